/*
 * Checks the drawing helpers: hex and derived colours from ColorExtensions, image inversion and
 * tinting, the hover images and border colours of HighlightButton, which addresses WebLinkButton
 * opens through a fake workspace, and the fill arithmetic of the two progress views. Images come
 * from a small red square on a transparent field, so one centre pixel and one corner pixel show
 * whether colour changed and transparency stayed. The fake workspace records the links opened in
 * place of a real browser.
 */
#include "AppTestSupport.h"
#include "FakeWorkspace.h"
#include "app/ColorExtensions.h"
#include "app/DockProgressView.h"
#include "app/HighlightButton.h"
#include "app/ImageExtensions.h"
#include "app/TouchBarProgressView.h"
#include "app/WebLinkButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace {
// Compares all four components within 1e-9; alpha defaults to opaque.
void expectColor(const RGBColor &color, double red, double green, double blue, double alpha = 1.0)
{
    EXPECT_NEAR(color.red, red, 1e-9);
    EXPECT_NEAR(color.green, green, 1e-9);
    EXPECT_NEAR(color.blue, blue, 1e-9);
    EXPECT_NEAR(color.alpha, alpha, 1e-9);
}

QImage redDot()
{
    // 16 × 16, fully transparent except an 8 × 8 red square from 4 to 11, so (8, 8) is red and (0,
    // 0) clear.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(4, 4, 8, 8, Qt::red);
    return image;
}
} // namespace

TEST(ColorExtensions, HexTextsReadAsTheyWouldBeScanned)
{
    struct Case
    {
        const char *text;
        int red, green, blue;
    };
    // Only leading hex digits count: "FFG123" stops at G and gives the value 0xFF, which lands in
    // the blue byte; text with no leading digit gives black.
    const Case cases[] = {
        {"#216DE2", 0x21, 0x6D, 0xE2},
        {"216DE2", 0x21, 0x6D, 0xE2},
        {"216de2", 0x21, 0x6D, 0xE2},
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"zz", 0, 0, 0},
        {"FFG123", 0, 0, 0xFF},
        {"1FFFFFFFFF", 0xFF, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        expectColor(ColorExtensions::colorWithHexString(QString::fromLatin1(c.text)), c.red / 255.0,
                    c.green / 255.0, c.blue / 255.0);
    }
}

TEST(ColorExtensions, VariantsAreOpaqueAndUnlimited)
{
    expectColor(ColorExtensions::appMainColor(), 0.12, 0.40, 0.69);
    const RGBColor halfTransparent {0.4, 0.6, 0.8, 0.5};
    // Darker halves each component and lighter multiplies by 1.5 (0.8 → 1.2), each dropping the
    // input alpha for 1.
    expectColor(ColorExtensions::darkerColor(halfTransparent), 0.2, 0.3, 0.4, 1.0);
    expectColor(ColorExtensions::lighterColor({0.8, 0.2, 0.0, 0.3}), 1.2, 0.3, 0.0, 1.0);
    // The mid colour averages the components: (1.0 + 0.0) / 2 = 0.5.
    expectColor(ColorExtensions::midColor({1.0, 0.0, 0.5, 0.2}, {0.0, 1.0, 0.5, 0.4}), 0.5, 0.5,
                0.5, 1.0);
    // Limited only when drawn.
    EXPECT_EQ(ColorExtensions::lighterColor({0.8, 0.2, 0.0}).toQColor().redF(), 1.0f);
}

TEST(ImageExtensions, InvertAndTintKeepTransparency)
{
    const QImage image = redDot();
    const QImage inverted = ImageExtensions::invert(image);
    // Red inverts to cyan while the clear corner keeps alpha 0.
    EXPECT_EQ(inverted.pixelColor(8, 8), QColor(0, 255, 255));
    EXPECT_EQ(inverted.pixelColor(0, 0).alpha(), 0);

    const QImage tinted = ImageExtensions::imageTintedWithColor(image, QColor(0, 0, 255));
    EXPECT_EQ(tinted.pixelColor(8, 8), QColor(0, 0, 255));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    // An invalid colour leaves the image as it was.
    EXPECT_EQ(ImageExtensions::imageTintedWithColor(image, QColor()).pixelColor(8, 8),
              QColor(255, 0, 0));

    // Grey of the red's luminance times 0.75, multiplied by the colour.
    const QImage multiplied = ImageExtensions::tint(image, QColor(255, 255, 255));
    // qGray(255, 0, 0) is 87; 87 × 0.75 = 65.25, plus 0.5 and truncated gives 65, and white leaves
    // that grey unchanged.
    const int grey = int(qGray(qRgb(255, 0, 0)) * 0.75 + 0.5);
    EXPECT_NEAR(multiplied.pixelColor(8, 8).red(), grey, 1);
    EXPECT_EQ(ImageExtensions::tint(image, QColor(), QSize(16, 16)).pixelColor(8, 8),
              QColor(255, 0, 0));
}

TEST(HighlightButton, HighlightsOnlyWhileEnabled)
{
    HighlightButton button(redDot(), QStringLiteral("Scan"));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // The highlight image paints the red square in the app's main colour.
    EXPECT_EQ(button.highlightImage().pixel(8, 8),
              ColorExtensions::appMainColor().toQColor().rgb());

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.shownImage(), button.highlightImage());
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.shownImage(), button.normalImage());

    button.setEnabled(false);
    // When disabled, entering keeps the normal image, the cursor stops being a pointing hand and
    // the border turns dark grey.
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.shownImage(), button.normalImage());
    EXPECT_NE(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button.borderColor(), QColor(Qt::darkGray));
    button.setEnabled(true);
    EXPECT_EQ(button.borderColor(), QColor(Qt::black));
}

TEST(WebLinkButton, OpensOnlyWebAddresses)
{
    ScopedFakeWorkspace workspace;
    WebLinkButton plain(QStringLiteral("Contact support"));
    EXPECT_TRUE(plain.url().isEmpty());
    // A title that is not an address leaves the URL empty, so clicking opens nothing.
    plain.click();
    EXPECT_TRUE(workspace->opened.isEmpty());

    WebLinkButton titled(QStringLiteral("https://www.tessaly.com/antimalware/mac/"));
    // A title that is an address becomes the URL and the tooltip.
    EXPECT_EQ(titled.toolTip(), titled.url());
    titled.click();
    ASSERT_EQ(workspace->opened.size(), 1);
    EXPECT_EQ(workspace->opened[0], QUrl("https://www.tessaly.com/antimalware/mac/"));

    WebLinkButton other(QStringLiteral("Guide"));
    other.setUrl(QStringLiteral("ftp://example.com/guide.pdf"));
    // An ftp address is not opened, so the count stays 1.
    other.click();
    EXPECT_EQ(workspace->opened.size(), 1);
    EXPECT_TRUE(titled.styleSheet().contains(QStringLiteral("#0000ff")));
    EXPECT_TRUE(titled.font().underline());
}

TEST(ProgressViews, FillTheirShareOfTheWidth)
{
    DockProgressView dock;
    dock.setDoubleValue(0.25);
    // A value of 0.25 fills 0.25 × 120 = 30 of the width from the left.
    EXPECT_EQ(dock.filledRect(QRectF(0, 0, 120, 20)), QRectF(0, 0, 30, 20));
    dock.setMinValue(1.0);
    dock.setMaxValue(1.0);
    // With min equal to max the range is zero, and the fill is zero wide.
    EXPECT_EQ(dock.filledRect(QRectF(0, 0, 120, 20)).width(), 0.0);

    TouchBarProgressView bar;
    bar.setDoubleValue(0.5);
    EXPECT_EQ(bar.filledWidth(200), 100.0);
    bar.setDoubleValue(0.456);
    // 0.456 shows as "45%", cut down rather than rounded up to 46.
    EXPECT_EQ(bar.percentText(), QStringLiteral("45%"));
    EXPECT_EQ(bar.cornerRadius(), 6.0);
    EXPECT_EQ(TouchBarProgressView(QRect(0, 0, 100, 30)).cornerRadius(), 8.0);
    EXPECT_EQ(bar.tintColor(), ColorExtensions::appMainColor().toQColor());
}
