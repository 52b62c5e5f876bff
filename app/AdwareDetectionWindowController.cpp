/*
 * Runs the detection sheet. The constructor lays out a table over the model, the buttons and a
 * context menu, and wires their signals. setDetectedAdware stores the groups, and windowDidLoad
 * hands them to the model, then fills the texts, the count, the dock badge and the Touch Bar
 * strip. The model's selectionChanged drives enableOptions, so Remove is enabled only while some
 * finding is ticked. Menu actions save the model's plain text to a file or the clipboard, render
 * its rows as HTML to a PDF, or reveal the current row's path.
 */
#include "app/AdwareDetectionWindowController.h"

#include "app/DockTile.h"
#include "app/SheetLayout.h"
#include "app/TouchBarStrip.h"
#include "base/Utility.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "platform/SafeFileWrite.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
// Every row stays on one line: header rows lose their end, finding rows (paths) their middle,
// so the start and the file name of a long path are both seen.
class DetectionRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Wrapping is turned off so elision applies, and the group role from the model picks which
        // end of the text is cut.
        option->features &= ~QStyleOptionViewItem::WrapText;
        option->textElideMode = index.data(AdwareDetectionTableModel::IsGroupItemRole).toBool()
            ? Qt::ElideRight
            : Qt::ElideMiddle;
    }
};
} // namespace

AdwareDetectionWindowController::AdwareDetectionWindowController(QWidget *parent)
    : ModalSheetWindowController(parent)
    , m_model(new AdwareDetectionTableModel(this))
    , m_infoLabel(SheetLayout::makeMessageLabel(this))
    , m_tableView(new QTableView(this))
    , m_statusLabel(new QLabel(this))
    , m_selectAllButton(new QPushButton(this))
    , m_deselectAllButton(new QPushButton(this))
    , m_cancelButton(new QPushButton(this))
    , m_removeButton(new QPushButton(this))
    , m_contextMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("AdwareDetectionWindow"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(20, 20, 20, 16);
    content->addWidget(m_infoLabel);
    content->addWidget(m_tableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_statusLabel);
    buttons->addWidget(m_selectAllButton);
    buttons->addWidget(m_deselectAllButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_removeButton);
    content->addLayout(buttons);
    outer->addLayout(content, 1);
    // The Touch Bar strip is added to the outer layout after the content, outside the content's
    // margins.
    m_touchBarStrip = SheetLayout::addTouchBarStrip(this, outer);
    resize(640, 420);

    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new DetectionRowDelegate(m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setShowGrid(false);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(AdwareDetectionTableModel::NameColumn,
                                                          QHeaderView::Stretch);
    // The check and important columns get fixed 28-pixel widths, while the name column takes the
    // rest.
    m_tableView->setColumnWidth(AdwareDetectionTableModel::CheckboxColumn, 28);
    m_tableView->setColumnWidth(AdwareDetectionTableModel::ImportantColumn, 28);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint &point) {
        // The menu's enabled state is refreshed for the current row just before it pops up at the
        // click point, mapped from viewport to screen coordinates.
        menuNeedsUpdate(m_contextMenu);
        m_contextMenu->popup(m_tableView->viewport()->mapToGlobal(point));
    });
    connect(m_model, &AdwareDetectionTableModel::selectionChanged, this,
            &AdwareDetectionWindowController::enableOptions);

    // Each action's text is the localized string named by the key. The slot may be a member
    // function or a lambda, and both are bound with this as the receiver.
    const auto addAction = [this](const char *key, auto slot) {
        QAction *action
            = m_contextMenu->addAction(Utility::localizedString(QString::fromLatin1(key)));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addAction("MenuSaveAsText", &AdwareDetectionWindowController::menuClickSaveAsText);
    addAction("MenuCopyToClipboard", &AdwareDetectionWindowController::menuClickCopyToClipboard);
    addAction("MenuPrint", &AdwareDetectionWindowController::menuClickPrint);
    m_contextMenu->addSeparator();
    addAction("MenuSelectAll", [this] { selectAllItems(true); });
    addAction("MenuDeselectAll", [this] { selectAllItems(false); });
    m_contextMenu->addSeparator();
    QAction *show
        = addAction("MenuShowInFolder", &AdwareDetectionWindowController::menuClickShowInFinder);
    // The tag lets menuNeedsUpdate find this action among the menu's actions; the other actions
    // carry no data, so theirs reads as 0.
    show->setData(showInFolderTag);

    connect(m_selectAllButton, &QPushButton::clicked, this, [this] { selectAllItems(true); });
    connect(m_deselectAllButton, &QPushButton::clicked, this, [this] { selectAllItems(false); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { clickCancelButton(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { clickRemoveAdwareButton(); });
}

void AdwareDetectionWindowController::windowDidLoad()
{
    SheetLayout::setSheetTitle(this,
                               Utility::localizedString(QStringLiteral("AdwareDetectionTitle")));
    m_infoLabel->setText(Utility::localizedString(QStringLiteral("AdwareDetectionInfo")));
    m_cancelButton->setText(Utility::localizedString(QStringLiteral("CancelButton")));
    m_removeButton->setText(Utility::localizedString(QStringLiteral("RemoveSelectedAdwareButton")));
    m_selectAllButton->setText(Utility::localizedString(QStringLiteral("SelectAllButton")));
    m_deselectAllButton->setText(Utility::localizedString(QStringLiteral("DeselectAllButton")));
    // The select and deselect buttons are hidden, and the same commands stay reachable from the
    // context menu.
    m_selectAllButton->hide();
    m_deselectAllButton->hide();
    m_removeButton->setDefault(true);

    // Rows must be built before the count is read and before enableOptions checks the ticks.
    m_model->setDetectedAdware(m_groups);
    // Clears the current row, so currentRow answers null until the user picks one.
    m_tableView->setCurrentIndex(QModelIndex());
    const int count = m_model->threatFileCount();
    // The localized format's %d is replaced as plain text by the finding count, so 3 findings put
    // 3 in its place. Repeats dropped by the model are not counted.
    m_statusLabel->setText(Utility::localizedString(QStringLiteral("ThreatFilesDetectedFormatMsg"))
                               .replace(QLatin1String("%d"), QString::number(count)));
    DockTile::instance().setBadgeLabel(QString::number(count));
    DockTile::instance().display();
    enableOptions();
    m_touchBarStrip->setProvider(this);
    m_touchBarStrip->updateVisibility();
}

void AdwareDetectionWindowController::enableOptions()
{
    m_removeButton->setEnabled(m_model->anyItemsSelected());
}

void AdwareDetectionWindowController::selectAllItems(bool select)
{
    m_model->selectAllItems(select);
    enableOptions();
}

void AdwareDetectionWindowController::clickCancelButton(QObject *)
{
    // The close request runs first, when the opener set one, and then the sheet ends with
    // ReturnCancel.
    if (m_closeService)
        m_closeService();
    closeSheetWindow(ReturnCancel);
}

void AdwareDetectionWindowController::clickRemoveAdwareButton(QObject *)
{
    // With nothing ticked the call does nothing and the sheet stays open, even when the call comes
    // from somewhere other than the disabled button.
    if (m_model->anyItemsSelected())
        closeSheetWindow(ReturnOK);
}

bool AdwareDetectionWindowController::saveAsText(const QString &path)
{
    // The user's own choice, saved with the user's rights: links on the way are theirs to
    // follow. The old file stays whole when the new text cannot be written.
    QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        target = SafeFileWrite::inResolvedFolder(path);
    // This message is shown as it stands only when no target is found; otherwise error is handed
    // to replaceContents.
    QString error = QStringLiteral("its folder does not exist");
    if (!target.isEmpty()
        && SafeFileWrite::replaceContents(target, m_model->tableViewText().toUtf8(), &error))
        return true;
    Utility::showAlert(
        Utility::localizedString(QStringLiteral("SaveScanResultsFailedTitle")),
        Utility::localizedString(QStringLiteral("SaveScanResultsFailedMessage")).arg(path, error));
    return false;
}

void AdwareDetectionWindowController::menuClickSaveAsText()
{
    // After a failed save the dialog comes back with the name the user chose.
    QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/ScanResults.txt");
    for (;;) {
        const QString path = QFileDialog::getSaveFileName(this, QString(), proposed,
                                                          QStringLiteral("Text (*.txt)"));
        // An empty path means the dialog was cancelled. A failed save has already shown its alert,
        // so the loop just reopens the dialog.
        if (path.isEmpty() || saveAsText(path))
            return;
        proposed = path;
    }
}

void AdwareDetectionWindowController::copyToClipboard()
{
    QApplication::clipboard()->setText(m_model->tableViewText());
}

void AdwareDetectionWindowController::menuClickCopyToClipboard()
{
    copyToClipboard();
}

QString AdwareDetectionWindowController::printableHtml() const
{
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">");
    // Headers span both columns in bold. Finding rows show a ballot box, ticked or empty, and the
    // name, escaped so that a path with < or & prints as written.
    for (const AdwareDetectionItemPtr &row : m_model->adwareItems()) {
        if (row->isGroupItem()) {
            html += QStringLiteral("<tr><td colspan=\"2\"><b>%1</b></td></tr>")
                        .arg(row->name().toHtmlEscaped());
        } else {
            html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                        .arg(row->selected() ? QStringLiteral("\u2611") : QStringLiteral("\u2610"),
                             row->name().toHtmlEscaped());
        }
    }
    return html + QStringLiteral("</table>");
}

bool AdwareDetectionWindowController::printToPdf(const QString &path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    QTextDocument document;
    document.setHtml(printableHtml());
    document.print(&printer);
    // Success is judged by a non-empty file existing at the path after printing.
    return QFile::exists(path) && QFileInfo(path).size() > 0;
}

void AdwareDetectionWindowController::menuClickPrint()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QString(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + QStringLiteral("/ScanResults.pdf"),
        QStringLiteral("PDF (*.pdf)"));
    // A cancelled dialog gives an empty path and no alert. A failed print gives the same alert as
    // a failed save, with an empty detail.
    if (!path.isEmpty() && !printToPdf(path))
        Utility::showAlert(Utility::localizedString(QStringLiteral("SaveScanResultsFailedTitle")),
                           Utility::localizedString(QStringLiteral("SaveScanResultsFailedMessage"))
                               .arg(path, QString()));
}

AdwareDetectionItemPtr AdwareDetectionWindowController::currentRow() const
{
    const QModelIndex current = m_tableView->currentIndex();
    // Bounds are checked against the model, so a stale current index yields null rather than an
    // out-of-range row.
    if (!current.isValid() || current.row() >= m_model->adwareItems().size())
        return nullptr;
    return m_model->adwareItems().at(current.row());
}

void AdwareDetectionWindowController::menuClickShowInFinder()
{
    const AdwareDetectionItemPtr row = currentRow();
    // Header rows have no path. A finding row's name is its finding text, which is handed over as
    // the path to reveal.
    if (row && !row->isGroupItem())
        Utility::revealFilePath(row->name());
}

void AdwareDetectionWindowController::menuNeedsUpdate(QMenu *menu)
{
    const AdwareDetectionItemPtr row = currentRow();
    // Without a current row, the menu is left as it was.
    if (!row)
        return;
    // Login items have no file to show.
    const bool hasFile = !row->isGroupItem()
        && !std::dynamic_pointer_cast<AdwareLoginRemovalAction>(row->adwareRemovalAction());
    for (QAction *action : menu->actions()) {
        if (action->data().toInt() == showInFolderTag)
            action->setEnabled(hasFile);
    }
}
