#pragma once

#include "base/XMLDocumentExtensions.h"

#include <QString>
#include <QVariantMap>

// Property-list dictionaries (QVariantMap): JSON text, XML element, typed accessors.
class DictionaryExtensions
{
public:
    // Pretty-printed JSON; "" when a value cannot be represented in JSON.
    static QString jsonString(const QVariantMap &dictionary);
    // <name><key>value</key>...</name>, one child per key in the dictionary's key order.
    static XmlNodePtr xmlElementWithName(const QVariantMap &dictionary, const QString &name);
    // The value as a boolean / 32-bit integer; false / 0 when absent or not convertible.
    static bool boolForKey(const QVariantMap &dictionary, const QString &key);
    static void setBool(QVariantMap &dictionary, bool value, const QString &key);
    static qint32 intForKey(const QVariantMap &dictionary, const QString &key);
    static void setInt(QVariantMap &dictionary, qint32 value, const QString &key);
    static bool containsKey(const QVariantMap &dictionary, const QString &key);
};
