/*
 * Builds the parts the sheets share. makeIconSheet puts them together: an outer column with no
 * margins holds a row with the icon and a column of texts, and the Touch Bar strip sits below that
 * row; the caller fills the returned column. setSheetTitle makes sure the window never goes
 * without a title.
 */
#include "app/SheetLayout.h"

#include "app/AppIcon.h"
#include "app/TouchBarStrip.h"
#include "base/MainBundle.h"

#include <QBoxLayout>
#include <QLabel>
#include <QStyle>

namespace SheetLayout {
QLabel *makeIconView(QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setPixmap(QPixmap::fromImage(AppIcon::image(64)));
    icon->setAlignment(Qt::AlignTop);
    // 72 pixels for a 64-pixel image leaves an 8-pixel gap before the texts.
    icon->setFixedWidth(72);
    return icon;
}

QLabel *makeSubjectLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    // A 13-point font becomes 14.95 points.
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QLabel *makeMessageLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    // Plain text, so markup in a message shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

int buttonSpacing(const QWidget *widget)
{
    // What a row layout of the widget puts between push buttons.
    QStyle *style = widget->style();
    const int spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, widget);
    // A negative value means the style sets no single gap, so the gap between two push buttons is
    // asked for instead.
    if (spacing >= 0)
        return spacing;
    // Clamped so a negative answer gives no gap rather than overlapping buttons.
    return qMax(0,
                style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                     Qt::Horizontal, nullptr, widget));
}

TouchBarStrip *addTouchBarStrip(QWidget *sheet, QBoxLayout *outer)
{
    auto *strip = new TouchBarStrip(sheet);
    outer->addWidget(strip);
    return strip;
}

QVBoxLayout *makeIconSheet(QWidget *sheet, TouchBarStrip **strip)
{
    auto *outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QHBoxLayout;
    content->setContentsMargins(20, 20, 20, 16);
    content->addWidget(makeIconView(sheet));
    auto *texts = new QVBoxLayout;
    content->addLayout(texts, 1);
    // Stretch 1 gives the spare height to the content, so the strip keeps only its own height.
    outer->addLayout(content, 1);
    *strip = addTouchBarStrip(sheet, outer);
    return texts;
}

void setSheetTitle(QWidget *sheet, const QString &title)
{
    if (!title.isEmpty()) {
        sheet->setWindowTitle(title);
        return;
    }
    // An empty title falls back to the bundle's display name, and to the fixed name when that is
    // empty as well.
    const QString product = MainBundle::value(QStringLiteral("CFBundleDisplayName")).toString();
    sheet->setWindowTitle(product.isEmpty() ? QStringLiteral("Tessaly Anti-Malware") : product);
}
} // namespace SheetLayout
