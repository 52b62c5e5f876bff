/*
 * Converts between the unclamped RGBColor and QColor, and derives the application's colours by
 * arithmetic on components. Only toQColor limits the components to 0..1.
 */
#include "app/ColorExtensions.h"

#include <algorithm>

QColor RGBColor::toQColor() const
{
    // Clamping happens only here, so a lighter colour with a component of 1.5 shows at full
    // intensity.
    const auto limit = [](double value) { return float(std::clamp(value, 0.0, 1.0)); };
    return QColor::fromRgbF(limit(red), limit(green), limit(blue), limit(alpha));
}

RGBColor RGBColor::fromQColor(const QColor &color)
{
    // Converts to RGB first, so a colour held in another model still yields red, green and blue
    // components.
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

RGBColor ColorExtensions::appMainColor()
{
    return {0.12, 0.40, 0.69, 1.0};
}

RGBColor ColorExtensions::colorWithHexString(const QString &text)
{
    QString digits = text;
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // Too many digits saturate, as an overflowing hexadecimal scan does.
    quint32 value = 0;
    for (const QChar character : digits) {
        // Digits are looked up without regard to case. Any other character gives −1 and ends the
        // scan.
        const int digit = QStringLiteral("0123456789abcdef").indexOf(character.toLower());
        if (digit < 0)
            break;
        // Once the value exceeds 0x0FFFFFFF, one more digit would overflow 32 bits, so it sticks
        // at all ones; the low 24 bits then read as white.
        value = value > 0x0FFFFFFFu ? 0xFFFFFFFFu : value * 16 + quint32(digit);
    }
    // Only the low 24 bits are used: bits 16–23 give red, 8–15 green and 0–7 blue. Example:
    // "#216DE2" gives red 33/255 ≈ 0.13, green 109/255 ≈ 0.43 and blue 226/255 ≈ 0.89.
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
            1.0};
}

RGBColor ColorExtensions::darkerColor(const RGBColor &color)
{
    return {color.red * 0.5, color.green * 0.5, color.blue * 0.5, 1.0};
}

RGBColor ColorExtensions::lighterColor(const RGBColor &color)
{
    return {color.red * 1.5, color.green * 1.5, color.blue * 1.5, 1.0};
}

RGBColor ColorExtensions::midColor(const RGBColor &color, const RGBColor &other)
{
    return {(color.red + other.red) / 2, (color.green + other.green) / 2,
            (color.blue + other.blue) / 2, 1.0};
}
