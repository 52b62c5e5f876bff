#pragma once

#include <QString>
#include <QVariantList>

// Property-list arrays (QVariantList). Equality is QVariant's: a text never equals a number.
class ArrayExtensions
{
public:
    // Pretty-printed JSON; "" when an element cannot be represented in JSON.
    static QString jsonString(const QVariantList &array);
    // The elements in order, each kept at its first occurrence only.
    static QVariantList uniqueItems(const QVariantList &array);
    // Appends the object unless it is a text already held; any other object is appended.
    static void addUniqueObject(QVariantList &array, const QVariant &object);
    // True when some element is a text equal to the given one.
    static bool containsString(const QVariantList &array, const QString &text);

    // True when the value holds only what JSON can represent (used by the JSON texts).
    static bool isJsonRepresentable(const QVariant &value);
};
