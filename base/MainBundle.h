#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

// The running executable's bundle: its information values ("CFBundleIdentifier",
// "CFBundleDisplayName", "CFBundleShortVersionString", "CFBundleVersion") and its string table
// (resources/strings/<executable>.json, key -> text). Chosen by the executable's file name; the
// helper and unknown executables have no table.
class MainBundle
{
public:
    static QVariant value(const QString &key);
    // The table's text for the key; null when the table does not hold it.
    static QString localizedText(const QString &key);

    // Tests and tools that are not one of the product's executables.
    static void setInfo(const QVariantMap &info);
    static void setStringTable(const QString &jsonPath);
};
