#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

// The alert panel's geometry as a pure function of what it shows. Frames are in the content
// view's coordinates with the origin at its lower left and y growing upward; the panel turns
// them into widget geometry.
class AttributedAlertLayout
{
public:
    static constexpr double initialContentWidth = 420;
    static constexpr double initialContentHeight = 200;
    static constexpr double topMargin = 18;
    static constexpr double iconLeftMargin = 20;
    static constexpr double gapAfterIcon = 20;
    static constexpr double gapAfterView = 10;
    static constexpr double buttonRightMargin = 16;
    static constexpr double buttonBottomMargin = 16;
    static constexpr double contentWidthMargin = 60;
    static constexpr double buttonRowSlack = 27;
    static constexpr double thirdButtonLeft = 32;
    static constexpr double buttonHeight = 30;
    static constexpr double buttonPadding = 80;
    static constexpr double iconSize = 64;
    // Code of the first added button; the second answers one more, and so on.
    static constexpr int firstButtonCode = 1000;

    struct Input
    {
        // Null: the icon view shows no image.
        std::optional<QSizeF> iconSize
            = QSizeF(AttributedAlertLayout::iconSize, AttributedAlertLayout::iconSize);
        bool messageVisible = false;
        bool informationVisible = false;
        // Height of each text laid out in a column of the given width.
        std::function<double(double width)> messageHeight;
        std::function<double(double width)> informationHeight;
        std::optional<QSizeF> accessorySize;
        // Added buttons (sized: title width + 80), in the order added.
        QList<QSizeF> buttonSizes;
        QSizeF defaultButtonSize = QSizeF(80, buttonHeight);
    };

    struct Result
    {
        QSizeF contentSize;
        std::optional<QRectF> iconFrame;
        std::optional<QRectF> messageFrame;
        std::optional<QRectF> informationFrame;
        std::optional<QRectF> accessoryFrame;
        QList<QRectF> buttonFrames;
        // Only when no button was added.
        std::optional<QRectF> defaultButtonFrame;
    };

    static Result layout(const Input &input);
    // Content width less the margins and the icon column.
    static double contentWidth(double width, const std::optional<QSizeF> &iconSize);
    // Where a third button stands: at the left of the row, past the icon column.
    static double thirdButtonX(const std::optional<QSizeF> &iconSize);
};
