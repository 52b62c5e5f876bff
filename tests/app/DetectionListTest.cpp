/*
 * Tests the adware detection sheet and its table model on findings built by the helpers below:
 * removal actions grouped by family become one header row per family, followed by indented rows
 * for files and one for each user of a login item. The fixture loads two sample families into a
 * sheet before each test, and the tests read rows, tick states, markers, counts and text back
 * through the controller, its model and its widgets. Further tests check the codes the sheet
 * returns to its callers, its save, copy and print output, its cell layout and how duplicate
 * findings merge.
 */
#include "AppTestSupport.h"
#include "FakeMac.h"
#include "FakeWorkspace.h"
#include "ScriptedAlertService.h"
#include "app/AdwareDetectionWindowController.h"
#include "app/DockTile.h"
#include "base/Utility.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace {
// Builds a file-removal finding of one family listing the given paths; an optional finding is
// expected to start unticked in the list.
AdwareRemovalActionPtr files(const QString &family, const QStringList &paths, bool optional = false)
{
    auto item = std::make_shared<AdwareFileRemovalAction>(family);
    item->setAdwareFiles(paths);
    item->setIsOptional(optional);
    return item;
}

// Builds a login-item finding; the login item's own user is the last one listed, or empty when
// there are none.
AdwareRemovalActionPtr login(const QString &family, const QString &name, const QStringList &users)
{
    auto item = std::make_shared<AdwareLoginRemovalAction>(family, name);
    item->setAdwareUsers(users);
    item->setLoginItemUser(users.isEmpty() ? QString() : users.last());
    return item;
}

// Builds a family group of kind adware with the findings appended in order; the compromise address
// is empty unless given, and a non-empty one marks the family's header.
AdwareDetectionGroupPtr group(const QString &family, const QList<AdwareRemovalActionPtr> &items,
                              const QString &compromiseURL = {})
{
    auto result = std::make_shared<AdwareDetectionGroup>(family, QStringLiteral("adware"));
    result->setCompromiseURL(compromiseURL);
    for (const AdwareRemovalActionPtr &item : items)
        result->appendAdware(item);
    return result;
}

// Two families: Glimmerbar repeats glimmer.js within one finding and has an optional plist and a
// login item for alice and bob; TabNudge lists the same glimmer.js again. The tests rely on the
// resulting row order.
QList<AdwareDetectionGroupPtr> sampleGroups()
{
    return {group("Glimmerbar",
                  {files("Glimmerbar",
                         {"/Users/alice/Library/Glimmer, Inc/agent",
                          "/Users/alice/Library/glimmer.js", "/Users/alice/Library/glimmer.js"}),
                   files("Glimmerbar", {"/Library/LaunchAgents/com.glimmer.plist"}, true),
                   login("Glimmerbar", "Glimmer Helper", {"alice", "bob"})},
                  "https://support.example/glimmer"),
            group("TabNudge", {files("TabNudge", {"/Users/alice/Library/glimmer.js"})})};
}

// Display names of the rows in order, header rows included.
QStringList names(const QList<AdwareDetectionItemPtr> &rows)
{
    QStringList result;
    for (const AdwareDetectionItemPtr &row : rows)
        result.append(row->name());
    return result;
}

class DetectionListTest : public ::testing::Test
{
protected:
    // windowDidLoad runs after the findings are set, so the sheet's widgets are built over a
    // filled model.
    void SetUp() override
    {
        sheet.setDetectedAdware(sampleGroups());
        sheet.windowDidLoad();
    }
    // Index into the fixture sheet's model, for the tick, marker and name columns.
    QModelIndex index(int row, int column) { return sheet.model()->index(row, column); }

    FakeMac mac;
    AdwareDetectionWindowController sheet;
};
} // namespace

TEST_F(DetectionListTest, RowsComeFromTheStructuredFindings)
{
    // Row numbers used throughout: 0 Glimmerbar header, 1 agent, 2 glimmer.js, 3 optional plist, 4
    // and 5 the login item for each user, 6 TabNudge header, 7 TabNudge's glimmer.js.
    const QList<AdwareDetectionItemPtr> rows = sheet.adwareItems();
    EXPECT_EQ(
        names(rows),
        QStringList({"Glimmerbar", "/Users/alice/Library/Glimmer, Inc/agent",
                     "/Users/alice/Library/glimmer.js", "/Library/LaunchAgents/com.glimmer.plist",
                     "Login item named: Glimmer Helper for user: alice",
                     "Login item named: Glimmer Helper for user: bob", "TabNudge",
                     "/Users/alice/Library/glimmer.js"}));
    // The same text in another family is listed again; within one family once.
    EXPECT_EQ(sheet.model()->threatFileCount(), 6);
    // Login rows carry the user each stands for, and file rows carry their family's name.
    EXPECT_TRUE(rows[0]->isGroupItem());
    EXPECT_EQ(rows[4]->user(), QStringLiteral("alice"));
    EXPECT_EQ(rows[5]->user(), QStringLiteral("bob"));
    EXPECT_EQ(rows[1]->groupName(), QStringLiteral("Glimmerbar"));
    // The exported text puts each header flush left and each child indented by three spaces, every
    // line ending in a newline, the last included.
    EXPECT_EQ(sheet.model()->tableViewText(),
              "Glimmerbar\n   /Users/alice/Library/Glimmer, Inc/agent\n"
              "   /Users/alice/Library/glimmer.js\n   /Library/LaunchAgents/com.glimmer.plist\n"
              "   Login item named: Glimmer Helper for user: alice\n"
              "   Login item named: Glimmer Helper for user: bob\n"
              "TabNudge\n   /Users/alice/Library/glimmer.js\n");
    // The status line and the dock badge both show six, the non-header rows, login rows included.
    EXPECT_EQ(sheet.threatStatusTextField()->text(), QStringLiteral("6 threat files detected"));
    EXPECT_EQ(DockTile::instance().badgeLabel(), QStringLiteral("6"));
}

TEST_F(DetectionListTest, TicksMarkersAndTooltips)
{
    AdwareDetectionTableModel &model = *sheet.model();
    const int check = AdwareDetectionTableModel::CheckboxColumn;
    const int important = AdwareDetectionTableModel::ImportantColumn;
    // The optional finding starts unticked and is marked; the family with a compromise address
    // is marked on its header only.
    EXPECT_EQ(model.data(index(3, check), Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model.data(index(1, check), Qt::CheckStateRole), Qt::Checked);
    // Headers have no tick state and cannot be ticked by the user.
    EXPECT_FALSE(model.data(index(0, check), Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model.flags(index(0, check)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.data(index(3, important), Qt::DecorationRole).isValid());
    EXPECT_TRUE(model.data(index(0, important), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(index(1, important), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(index(6, important), Qt::DecorationRole).isValid());
    // Each marker's tooltip is the localized text for its reason: an optional finding or a
    // compromised family.
    EXPECT_EQ(model.data(index(3, important), Qt::ToolTipRole),
              Utility::localizedString("ImportantAlertMalwareOptional"));
    EXPECT_EQ(model.data(index(0, important), Qt::ToolTipRole),
              Utility::localizedString("ImportantAlertMalwareCompromise"));
    // Column 1 holds the names; the header's is bold and the file row's is not.
    EXPECT_TRUE(model.data(index(0, 1), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model.data(index(1, 1), Qt::FontRole).value<QFont>().bold());

    EXPECT_TRUE(sheet.removeAdwareButton()->isEnabled());
    // Unticking everything disables removal, since nothing is left to remove.
    sheet.selectAllItems(false);
    EXPECT_FALSE(sheet.removeAdwareButton()->isEnabled());
    // setData on a header is refused and returns false, so the button stays disabled.
    EXPECT_FALSE(model.setData(index(0, check), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(sheet.removeAdwareButton()->isEnabled()) << "a header tick ticks nothing";
    // Ticking TabNudge's only file enables removal again.
    EXPECT_TRUE(model.setData(index(7, check), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(sheet.removeAdwareButton()->isEnabled());
    sheet.selectAllItems(true);
    // Select all also ticks the optional row that started unticked.
    EXPECT_EQ(model.data(index(3, check), Qt::CheckStateRole), Qt::Checked);
}

TEST_F(DetectionListTest, ReturnCodes)
{
    bool closed = false;
    // The close request is expected to run when the sheet is cancelled.
    sheet.setCloseServiceRequest([&] { closed = true; });
    QWidget window;
    AdwareDetectionWindowController other;
    other.setDetectedAdware(sampleGroups());
    other.windowDidLoad();
    int first = -1;
    int second = -1;
    // Both sheets ask for the same window; the second waits until the first ends and is shown
    // then.
    sheet.beginSheet(&window, [&](int code) { first = code; });
    other.beginSheet(&window, [&](int code) { second = code; });
    EXPECT_TRUE(sheet.isSheetShown());
    EXPECT_FALSE(other.isSheetShown()) << "one sheet per window at a time";
    // Cancel reports code 0 through the first sheet's callback and lets the waiting sheet appear.
    sheet.clickCancelButton();
    EXPECT_TRUE(closed);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(other.isSheetShown());
    other.selectAllItems(false);
    other.clickRemoveAdwareButton();
    EXPECT_EQ(second, -1) << "nothing ticked, nothing to remove";
    other.selectAllItems(true);
    // With items ticked, removal ends the sheet with code 1.
    other.clickRemoveAdwareButton();
    EXPECT_EQ(second, 1);
}

TEST_F(DetectionListTest, SaveCopyPrintAndShow)
{
    ScopedScriptedAlerts alerts;
    const QString saved = mac.scratch() + QStringLiteral("/ScanResults.txt");
    // The saved file holds the exported table text as UTF-8, and a successful save shows no alert.
    ASSERT_TRUE(sheet.saveAsText(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), sheet.model()->tableViewText());
    EXPECT_TRUE(alerts->shown.isEmpty());

    const QString unwritable = mac.scratch() + QStringLiteral("/missing/folder/ScanResults.txt");
    // A path under folders that do not exist cannot be written: the save returns false and alerts,
    // naming the path in the information text.
    EXPECT_FALSE(sheet.saveAsText(unwritable));
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("The scan results could not be saved"));
    EXPECT_TRUE(alerts->shown[0].information.contains(unwritable));

    // The clipboard receives the same exported text.
    sheet.copyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet.model()->tableViewText());

    const QString pdf = mac.scratch() + QStringLiteral("/ScanResults.pdf");
    ASSERT_TRUE(sheet.printToPdf(pdf));
    QFile printed(pdf);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    const QByteArray bytes = printed.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // Checks only the PDF header, at least one page object in either spacing, and the end-of-file
    // marker once trailing whitespace is trimmed.
    EXPECT_TRUE(bytes.contains("/Type /Page") || bytes.contains("/Type/Page"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));

    ScopedFakeWorkspace workspace;
    QMenu *menu = sheet.contextMenu();
    QAction *show = nullptr;
    // The Show in Folder action is found by its data tag, not by its position or title.
    for (QAction *action : menu->actions()) {
        if (action->data().toInt() == AdwareDetectionWindowController::showInFolderTag)
            show = action;
    }
    ASSERT_NE(show, nullptr);
    // Row and expected enabled state: header row 0 and login row 4 have no file to show, while
    // file row 1 has one.
    const std::pair<int, bool> cases[] = {{0, false}, {4, false}, {1, true}};
    for (const auto &[row, enabled] : cases) {
        sheet.adwareTableView()->setCurrentIndex(index(row, 1));
        // menuNeedsUpdate recomputes the enabled state from the current row.
        sheet.menuNeedsUpdate(menu);
        EXPECT_EQ(show->isEnabled(), enabled) << row;
    }
    // The current row is still 1 from the last case, so the reveal selects that row's file.
    sheet.menuClickShowInFinder();
    ASSERT_EQ(workspace->revealed.size(), 1);
    EXPECT_EQ(workspace->revealed[0],
              QList<QUrl> {QUrl::fromLocalFile("/Users/alice/Library/Glimmer, Inc/agent")});
}

namespace {
// Bands of rows holding dark pixels (lines of text) in a picture of a cell.
int textLines(const QImage &cell)
{
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < cell.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < cell.width() && !ink; ++x)
            ink = QColor(cell.pixel(x, y)).lightness() < 128;
        // A band starts where an inked row follows a blank one: rows blank, ink, ink, blank, ink
        // give 2.
        lines += ink && !inLine ? 1 : 0;
        inLine = ink;
    }
    return lines;
}
} // namespace

TEST(DetectionListLayout, TitledAndLongPathsStayOnOneLine)
{
    FakeMac mac;
    const QString path = QStringLiteral("/Users/alice/Library/Application Support/Glimmer Bar "
                                        "Helper/Caches/very deep folder/with a long name/cache.db");
    AdwareDetectionWindowController sheet;
    sheet.setDetectedAdware({group("Glimmerbar", {files("Glimmerbar", {path})})});
    sheet.windowDidLoad();
    EXPECT_EQ(sheet.windowTitle(), Utility::localizedString("AdwareDetectionTitle"));
    sheet.resize(480, 300);
    sheet.show();
    QTableView *table = sheet.adwareTableView();
    // Tall enough that a second line would be seen.
    table->setRowHeight(1, 3 * table->fontMetrics().height());
    QApplication::processEvents();
    const QRect cell = table->visualRect(sheet.model()->index(1, 1));
    // The path must be wider than its cell, so a single band of text shows it was not wrapped.
    ASSERT_GT(table->fontMetrics().horizontalAdvance(path), cell.width());
    // Grabs only that cell's area of the viewport and counts its bands of text.
    EXPECT_EQ(textLines(table->viewport()->grab(cell).toImage()), 1);
}

// Two spellings of one file (through a linked folder) are one row; a login item is one row per
// user.
TEST(DetectionListDuplicates, OneFindingIsOneRowHoweverItIsSpelled)
{
    FakeMac mac;
    // The path returned by writeFile is the first spelling, and the one the row is expected to
    // show.
    const QString file = mac.writeFile("/Users/alice/Library/Glimmer/agent.js", "x");
    // A link to the folder gives the same file a second path.
    ASSERT_TRUE(QFile::link(mac.path("/Users/alice/Library/Glimmer"),
                            mac.path("/Users/alice/Library/Linked")));
    const QString linked = mac.path("/Users/alice/Library/Linked/agent.js");
    AdwareDetectionTableModel model;
    // Within Glimmerbar the file appears under both spellings and again in a second finding, and
    // bob appears in two login findings; TabNudge, another family, lists the linked spelling.
    model.setDetectedAdware(
        {group("Glimmerbar",
               {files("Glimmerbar", {file, linked}), files("Glimmerbar", {linked}),
                login("Glimmerbar", "Glimmer Helper", {"alice", "bob"}),
                login("Glimmerbar", "Glimmer Helper", {"bob"})}),
         group("TabNudge", {files("TabNudge", {linked})})});
    // Each duplicate within a family collapses into the first row for it; TabNudge's row keeps the
    // spelling it was given.
    EXPECT_EQ(names(model.adwareItems()),
              QStringList({"Glimmerbar", file, "Login item named: Glimmer Helper for user: alice",
                           "Login item named: Glimmer Helper for user: bob", "TabNudge", linked}));
    // Four non-header rows: the file, the two login users and TabNudge's file.
    EXPECT_EQ(model.threatFileCount(), 4);
}
