#pragma once

#include <QStringList>

class ArrayStrip
{
public:
    // Splits every element at blanks and at each occurrence of stringToStrip, keeping the
    // order; blanks and tabs at the two ends of the whole are dropped first, so two separators
    // in a row give an empty piece and an empty array gives one empty text.
    static QStringList arrayByStrippingArray(const QStringList &array,
                                             const QString &stringToStrip);
};
