// Draws every desktop widget into PNG files in the build tree's gallery folder, so a person can
// look at them; each picture must show more than one colour.
#include "AppTestSupport.h"
#include "FakeMac.h"
#include "app/AboutView.h"
#include "app/AboutWindowController.h"
#include "app/AdwareDetectionWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/AppIcon.h"
#include "app/AttributedStringExtensions.h"
#include "app/ContactSupportWindowController.h"
#include "app/DockProgressView.h"
#include "app/DockTile.h"
#include "app/HighlightButton.h"
#include "app/LicenseAgreementWindowController.h"
#include "app/MessageWindowController.h"
#include "app/NSAttributedAlert.h"
#include "app/ProgressWindowController.h"
#include "app/StandardAlertService.h"
#include "app/SysReportWindowController.h"
#include "app/TouchBarController.h"
#include "app/TouchBarProgressView.h"
#include "app/TouchBarStrip.h"
#include "app/WebLinkButton.h"
#include "base/MainBundle.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
// Counts distinct pixel values sampled on every second row and column, a quarter of the pixels: a
// 100 by 50 image samples 50 times 25, 1250 pixels. Alpha is part of each value, so two pixels
// differing only in transparency count as two colours.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// Fails the test on a null image and flags any picture with two colours or fewer, so a plain fill,
// or one colour on its background, counts as blank; the file is written as
// galleryFolder()/name.png.
void saveShot(const QImage &image, const QString &name)
{
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_GT(distinctColours(image), 2) << name.toStdString() << " is blank";
    EXPECT_TRUE(image.save(galleryFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void shoot(QWidget &widget, const QString &name)
{
    // Showing and then processing events lets layout and painting settle before the widget is
    // grabbed.
    widget.show();
    QApplication::processEvents();
    saveShot(widget.grab().toImage(), name);
}

// A window as the window manager frames it: a title bar with the window's title above it.
void shootWindow(QWidget &window, const QString &name)
{
    window.show();
    QApplication::processEvents();
    const QImage content = window.grab().toImage();
    // The grab holds only the window's contents, so the framed picture is 28 pixels taller, with
    // the title bar drawn across the top.
    const int bar = 28;
    QImage framed(content.width(), content.height() + bar, QImage::Format_ARGB32);
    framed.fill(QColor(214, 214, 214));
    QPainter painter(&framed);
    QFont font = QApplication::font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    // An empty title is drawn as (untitled), so the bar never looks bare.
    const QString title
        = window.windowTitle().isEmpty() ? QStringLiteral("(untitled)") : window.windowTitle();
    painter.drawText(QRect(0, 0, framed.width(), bar), Qt::AlignCenter, title);
    painter.drawImage(QPoint(0, bar), content);
    // Painting is ended before the image is checked and saved.
    painter.end();
    saveShot(framed, name);
}

// A white card around a control, so that small controls are seen at a readable size.
class Card : public QWidget
{
public:
    // The content becomes the card's child through the layout, so the card owns and deletes it.
    explicit Card(QWidget *content, const QSize &size = {})
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content);
        // A default QSize is invalid, so without a size the card keeps the size its layout gives.
        if (size.isValid())
            resize(size);
        // Filling the background from a white palette makes the card's margins white.
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
    }
};

// A dark magnifier on a transparent ground, as the window layouts' button images are.
QImage magnifier()
{
    // 32 by 32 on a transparent ground: a ring 17 pixels across at (4, 4) and a handle from (19,
    // 19) to (28, 28), both in a 4-pixel round-capped pen.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(4, 4, 17, 17));
    painter.drawLine(QPointF(19, 19), QPointF(28, 28));
    return image;
}

// Touch bar provider that reports a fixed context number and answers as its own responder, so a
// strip can be drawn for any context.
class Bar : public QObject, public TouchBarProvider
{
public:
    explicit Bar(int context)
        : m_context(context)
    {
    }
    int touchBarContext() const override { return m_context; }
    QObject *touchBarResponder() override { return this; }

private:
    int m_context;
};
} // namespace

TEST(Gallery, Alerts)
{
    NSAttributedAlert helper;
    helper.setWindowTitle(QStringLiteral("Tessaly Anti-Malware"));
    helper.setMessageText(QStringLiteral("Tessaly Anti-Malware needs to install a helper tool"));
    QTextDocumentFragment information = QTextDocumentFragment::fromPlainText(QStringLiteral(
        "The helper tool scans and removes adware in every user account. You will be asked for "
        "an administrator password. "));
    // The information text and a hyperlink fragment are joined in one document, so the link
    // follows the last sentence.
    QTextDocument combined;
    QTextCursor cursor(&combined);
    cursor.insertFragment(information);
    cursor.insertFragment(AttributedStringExtensions::hyperlinkFromString(
        QStringLiteral("Why is this needed?"),
        QUrl(QStringLiteral("https://www.tessaly.com/docs/DOC-1065"))));
    helper.setInformativeAttributedText(QTextDocumentFragment(&combined));
    helper.addButtonWithTitle(QStringLiteral("Authorize Now"));
    helper.addButtonWithTitle(QStringLiteral("Close"));
    // The alert's contents are laid out from its texts and buttons here, before it is shown.
    helper.setupContentIfNeeded();
    shoot(helper, QStringLiteral("alert-helper-authorization"));

    NSAttributedAlert three;
    three.setMessageText(QStringLiteral("A new version is available"));
    three.setInformativeText(QStringLiteral("Version 1.3.2 is ready.\nInstall it now?"), true);
    three.addButtonWithTitle(QStringLiteral("Install"));
    three.addButtonWithTitle(QStringLiteral("Remind Me Later"));
    three.addButtonWithTitle(QStringLiteral("Skip"));
    three.setupContentIfNeeded();
    shoot(three, QStringLiteral("alert-three-buttons"));

    // Only a message is set; no buttons are added to this alert.
    NSAttributedAlert plain;
    plain.setMessageText(QStringLiteral("The rules are up to date"));
    plain.setupContentIfNeeded();
    shoot(plain, QStringLiteral("alert-default-ok"));

    // makeAlert builds the alert that a standard prompt with these titles would show; it is
    // dereferenced to be shot like the others.
    const auto standard = StandardAlertService::makeAlert(
        QStringLiteral("Remove the selected items?"),
        QStringLiteral("They are moved into the removal folder."), {"Yes", "No"});
    shoot(*standard, QStringLiteral("alert-standard-yes-no"));
}

TEST(Gallery, Controls)
{
    // The buttons and link are created with new and owned by the row through its layout, and the
    // row by the card, which lives on the stack.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    auto *normal = new HighlightButton(magnifier(), QStringLiteral("Scan"));
    auto *highlighted = new HighlightButton(magnifier(), QStringLiteral("Scan"));
    auto *disabled = new HighlightButton(magnifier(), QStringLiteral("Scan"));
    // Three identical buttons show the normal, hovered and disabled looks side by side.
    disabled->setEnabled(false);
    for (QPushButton *button : {normal, highlighted, disabled}) {
        button->setMinimumSize(110, 48);
        layout->addWidget(button);
    }
    auto *link = new WebLinkButton(QStringLiteral("https://www.tessaly.com/antimalware/mac/"));
    layout->addWidget(link);
    Card card(row);
    card.show();
    // An enter event at a point inside the button, sent after the card is shown, stands for the
    // pointer resting on it.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(highlighted, &enter);
    shoot(card, QStringLiteral("controls-highlight-and-link-buttons"));

    AboutView about;
    about.resize(360, 200);
    // The label is a child placed at (24, 24) over the view's own drawing.
    auto *title
        = new QLabel(QStringLiteral("<b>Tessaly Anti-Malware</b><br>Version 1.3.1"), &about);
    title->move(24, 24);
    shoot(about, QStringLiteral("about-view"));
}

TEST(Gallery, ProgressAndDockTile)
{
    // Progress at 0.4 on a 240 by 16 bar over a light grey ground.
    auto *dock = new DockProgressView;
    dock->setBackgroundColor(QColor(230, 230, 230));
    dock->setDoubleValue(0.4);
    dock->setFixedSize(240, 16);
    Card dockCard(dock);
    shoot(dockCard, QStringLiteral("dock-progress-view"));

    auto *bar = new TouchBarProgressView;
    bar->setBackgroundColor(Qt::black);
    bar->setTextColor(Qt::white);
    bar->setStatusMessage(QStringLiteral("Scanning Chrome extensions"));
    bar->setDoubleValue(0.62);
    bar->setFixedSize(420, 30);
    Card barCard(bar);
    shoot(barCard, QStringLiteral("touchbar-progress-view"));

    // The tile gets a connection by a name this test never opens; only its picture is used.
    DockTile tile(QDBusConnection(QStringLiteral("none")));
    DockProgressView progress;
    progress.setDoubleValue(0.7);
    progress.setBackgroundColor(Qt::white);
    tile.setContentView(&progress);
    tile.setBadgeLabel(QStringLiteral("3"));
    // tileImage draws the tile at 128 pixels directly, so no widget has to be shown.
    saveShot(tile.tileImage(128), QStringLiteral("dock-tile"));
}

TEST(Gallery, TouchBarStrips)
{
    FakeMac mac;
    // The product setting and the controller are both switched on before drawing, and the
    // controller is switched off at the end so later tests start without it.
    mac.setProductSetting(QStringLiteral("Application/ShowTouchBar"), true);
    TouchBarController::instance().enableTouchBar(true);
    // These values go to the controller's single shared progress view, the same for every strip
    // below.
    TouchBarController::instance().touchBarProgressView()->setDoubleValue(0.35);
    TouchBarController::instance().touchBarProgressView()->setStatusMessage(
        QStringLiteral("Scanning"));
    // One strip for each context number 0 to 5, six pictures, with the provider and strip made
    // anew each time.
    for (int context = 0; context <= 5; ++context) {
        Bar provider(context);
        TouchBarStrip strip;
        strip.resize(720, 44);
        strip.setProvider(&provider);
        shoot(strip, QStringLiteral("touchbar-context-%1").arg(context));
    }
    TouchBarController::instance().enableTouchBar(false);
}

TEST(Gallery, Sheets)
{
    FakeMac mac;
    mac.setProductSetting(QStringLiteral("Application/ShowTouchBar"), true);
    TouchBarController::instance().enableTouchBar(true);

    MessageWindowController message;
    message.setTitle(QStringLiteral("An update is available"));
    message.setMessage(QStringLiteral("New rules were published today. Download them now?"));
    message.setUrlLink(URLLink {QStringLiteral("What is new"),
                                QUrl(QStringLiteral("https://www.tessaly.com/antimalware/mac/"))});
    message.setOkCancelMode(true);
    message.setTouchBarContext(3);
    message.windowDidLoad();
    shootWindow(message, QStringLiteral("sheet-message"));

    ProgressWindowController progress;
    // This sheet is built by windowDidLoad before its title, message and progress are set.
    progress.setEnableCancelButton(true);
    progress.windowDidLoad();
    progress.setTitle(QStringLiteral("Scanning"));
    progress.setMessage(QStringLiteral("/Users/alice/Library/Application Support/Google/Chrome"));
    progress.setProgress(0.42);
    shootWindow(progress, QStringLiteral("sheet-progress"));

    AdwareRemovalFollowUpWindowController followUp;
    // One path in the error list, so the follow-up sheet has an entry to show.
    followUp.setErrorQuarantineFileArray({QStringLiteral("/Users/alice/Library/stuck")});
    followUp.windowDidLoad();
    shootWindow(followUp, QStringLiteral("sheet-removal-follow-up"));

    // The resource folder points at the built bundle only while windowDidLoad runs and is cleared
    // before the shot, so later tests start from the default.
    MainBundle::setResourceFolder(QStringLiteral(TESSALY_BUNDLE));
    LicenseAgreementWindowController agreement;
    agreement.windowDidLoad();
    MainBundle::setResourceFolder(QString());
    shootWindow(agreement, QStringLiteral("sheet-license-agreement"));

    // Long paths, an optional finding and a login item for two users fill the list with each kind
    // of row.
    auto glimmer = std::make_shared<AdwareDetectionGroup>(QStringLiteral("Glimmerbar"),
                                                          QStringLiteral("adware"));
    glimmer->setCompromiseURL(QStringLiteral("https://support.example/glimmer"));
    auto found = std::make_shared<AdwareFileRemovalAction>(QStringLiteral("Glimmerbar"));
    found->setAdwareFiles({QStringLiteral("/Users/alice/Library/Application Support/Glimmer, Inc"),
                           QStringLiteral("/Users/alice/Library/Caches/com.glimmerbar.agent/"
                                          "very/deep/folder/with/a/long/name/cache.db"),
                           QStringLiteral("/Users/alice/Library/Application Support/Glimmer Bar "
                                          "Helper/Caches/very deep folder/with a long "
                                          "name/cache.db")});
    glimmer->appendAdware(found);
    auto optional = std::make_shared<AdwareFileRemovalAction>(QStringLiteral("Glimmerbar"));
    optional->setAdwareFiles({QStringLiteral("/Library/LaunchAgents/com.glimmerbar.helper.plist")});
    optional->setIsOptional(true);
    glimmer->appendAdware(optional);
    auto login = std::make_shared<AdwareLoginRemovalAction>(QStringLiteral("Glimmerbar"),
                                                            QStringLiteral("Glimmer Helper"));
    login->setAdwareUsers({QStringLiteral("alice"), QStringLiteral("bob")});
    glimmer->appendAdware(login);
    AdwareDetectionWindowController list;
    list.setDetectedAdware({glimmer});
    list.windowDidLoad();
    shootWindow(list, QStringLiteral("sheet-detection-list"));

    AboutWindowController about;
    about.windowDidLoad();
    shootWindow(about, QStringLiteral("window-about"));
    // Switched off again so later tests start without the touch bar.
    TouchBarController::instance().enableTouchBar(false);
}

TEST(Gallery, ReportAndSupportWindows)
{
    FakeMac mac;
    // Fake system contents give the report more than defaults: a hosts file with a second entry,
    // and a folder at a LaunchAgents plist path.
    mac.writeFile("/etc/hosts", "127.0.0.1 localhost\n0.0.0.0 ads.glimmerbar.example\n");
    mac.makeFolder("/Library/LaunchAgents/com.glimmerbar.agent.plist");

    SysReportWindowController report;
    report.windowDidLoad();
    shootWindow(report, QStringLiteral("window-system-report"));

    ContactSupportWindowController support;
    support.windowDidLoad();
    // A name is typed into the form after it loads, so the shot shows a filled field.
    support.userNameTextField()->setText(QStringLiteral("Ann"));
    shootWindow(support, QStringLiteral("window-contact-support"));
}
