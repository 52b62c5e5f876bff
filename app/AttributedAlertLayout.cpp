/*
 * Computes the alert panel's content size and every subview frame from measured sizes and
 * text-height callbacks, without touching any widget. layout first settles the width: the button
 * row, then a three-button row, then the accessory view. It then asks the text callbacks for
 * heights at the final text width and sums the height from the bottom up. Last it places the
 * buttons along the bottom, and the icon, texts and accessory from the top down. contentWidth and
 * thirdButtonX are shared by the width passes and the framing.
 */
#include "app/AttributedAlertLayout.h"

#include <algorithm>

double AttributedAlertLayout::contentWidth(double width, const std::optional<QSizeF> &icon)
{
    // Example: a width of 420 with a 64-point icon gives 420 − 60 − (64 + 20) = 276.
    double result = width - contentWidthMargin;
    if (icon)
        result -= icon->width() + gapAfterIcon;
    return result;
}

double AttributedAlertLayout::thirdButtonX(const std::optional<QSizeF> &icon)
{
    // With the default 64-point icon this is 32 + 84 = 116; without an icon it is 32.
    return thirdButtonLeft + (icon ? icon->width() + gapAfterIcon : 0);
}

AttributedAlertLayout::Result AttributedAlertLayout::layout(const Input &input)
{
    Result result;
    double width = initialContentWidth;

    // Buttons: widen the panel until the row fits.
    double total = -buttonRowSlack;
    for (const QSizeF &button : input.buttonSizes)
        total += button.width();
    if (contentWidth(width, input.iconSize) < total)
        width += total - contentWidth(width, input.iconSize);
    // The slack lets a third button, which stands apart at the left, run into the other two.
    if (input.buttonSizes.size() == 3) {
        // The row runs from the third button's x through all three widths to the right margin, and
        // the panel is made at least that wide.
        double row = thirdButtonX(input.iconSize) + buttonRightMargin;
        for (const QSizeF &button : input.buttonSizes)
            row += button.width();
        width = std::max(width, row);
    }

    // Texts take the content width, or the accessory view's when that is wider.
    double textWidth = contentWidth(width, input.iconSize);
    // The panel and the text column grow by the same amount, so the texts and the accessory view
    // keep one left edge and one width.
    if (input.accessorySize && input.accessorySize->width() > textWidth) {
        width += input.accessorySize->width() - textWidth;
        textWidth = input.accessorySize->width();
    }
    // Heights are asked for only now, after the width is final, because wrapped text depends on
    // it. A missing callback counts as zero height.
    const double messageHeight
        = input.messageVisible && input.messageHeight ? input.messageHeight(textWidth) : 0;
    const double informationHeight = input.informationVisible && input.informationHeight
        ? input.informationHeight(textWidth)
        : 0;

    double height = topMargin;
    if (input.messageVisible)
        height += messageHeight + gapAfterView;
    if (input.informationVisible)
        height += informationHeight + gapAfterView;
    if (input.accessorySize)
        height += input.accessorySize->height() + gapAfterView;
    // All buttons share one row, so one height counts: the first added button's, or the default
    // button's when none was added.
    height += input.buttonSizes.isEmpty() ? input.defaultButtonSize.height()
                                          : input.buttonSizes.first().height();
    height += buttonBottomMargin;
    result.contentSize = QSizeF(width, height);

    // The first button is the rightmost; each next one stands to the left of the previous.
    double right = width - buttonRightMargin;
    if (input.buttonSizes.isEmpty()) {
        const QSizeF size = input.defaultButtonSize;
        result.defaultButtonFrame
            = QRectF(right - size.width(), buttonBottomMargin, size.width(), size.height());
    }
    for (const QSizeF &size : input.buttonSizes) {
        const double x = right - size.width();
        result.buttonFrames.append(QRectF(x, buttonBottomMargin, size.width(), size.height()));
        right = x;
    }
    // The third button leaves the right-to-left run and moves to thirdButtonX, keeping its width
    // and its bottom margin.
    if (result.buttonFrames.size() == 3)
        result.buttonFrames[2].moveLeft(thirdButtonX(input.iconSize));

    // Because y grows upward, the top of the content is the height less the top margin, and each
    // view hangs down from there.
    double top = height - topMargin;
    double left = iconLeftMargin;
    if (input.iconSize) {
        result.iconFrame
            = QRectF(QPointF(iconLeftMargin, top - input.iconSize->height()), *input.iconSize);
        // Texts start past the icon and twice the gap, which is 64 + 40 = 104 with the default
        // icon. Without an icon they start at the icon's left margin, 20.
        left = input.iconSize->width() + 2 * gapAfterIcon;
    }
    if (input.messageVisible) {
        result.messageFrame = QRectF(left, top - messageHeight, textWidth, messageHeight);
        // Moves the running top below the message, so the information text sits a gap lower.
        top -= messageHeight + gapAfterView;
    }
    if (input.informationVisible) {
        result.informationFrame
            = QRectF(left, top - informationHeight, textWidth, informationHeight);
        top -= informationHeight + gapAfterView;
    }
    // The accessory view comes last, below whichever texts are visible, at its own measured size.
    if (input.accessorySize)
        result.accessoryFrame
            = QRectF(QPointF(left, top - input.accessorySize->height()), *input.accessorySize);
    return result;
}
