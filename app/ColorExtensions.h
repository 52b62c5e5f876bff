#pragma once

#include <QColor>
#include <QString>

// A colour as the drawing code computes it: components are kept unclamped (a lighter colour may
// exceed 1.0) until it is turned into a QColor.
struct RGBColor
{
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    // Components limited to 0..1.
    QColor toQColor() const;
    static RGBColor fromQColor(const QColor &color);
    bool operator==(const RGBColor &) const = default;
};

// The application's colours: its main colour, colours from hexadecimal text, and darker,
// lighter and middle variants (always opaque).
class ColorExtensions
{
public:
    // Red 0.12, green 0.40, blue 0.69.
    static RGBColor appMainColor();
    // "#216DE2" or "216DE2"; reading stops at the first non-hex character; unreadable text is 0
    // (black).
    static RGBColor colorWithHexString(const QString &text);
    // Each component halved, alpha 1.0.
    static RGBColor darkerColor(const RGBColor &color);
    // Each component times 1.5 (not limited here), alpha 1.0.
    static RGBColor lighterColor(const RGBColor &color);
    // The average of each component, alpha 1.0.
    static RGBColor midColor(const RGBColor &color, const RGBColor &other);
};
