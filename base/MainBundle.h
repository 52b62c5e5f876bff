#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

// The running executable's bundle: its information values ("CFBundleIdentifier",
// "CFBundleDisplayName", "CFBundleShortVersionString", "CFBundleVersion") and its string table
// (<resources>/strings/<executable>.json, key -> text). Chosen by the executable's file name; the
// helper and unknown executables have no table.
class MainBundle
{
public:
    static QVariant value(const QString &key);
    // The table's text for the key; null when the table does not hold it.
    static QString localizedText(const QString &key);

    // A resource the executable ships ("signatures", "ref" -> ".../signatures.ref") in
    // resourcesFolder(). Null when it is missing or the executable ships none (the helper,
    // programs that are not the product's).
    static QString pathForResource(const QString &name, const QString &type);

    // The product's resources beside the running executable, never a path of the build
    // machine: <prefix>/share/tessaly for a program in <prefix>/bin, <prefix>/libexec/tessaly or
    // <prefix>/libexec/tessaly/PrivilegedHelperTools (the build tree is laid out the same way).
    static QString resourcesFolder();
    static QString resourcesFolderFor(const QString &executablePath);

    // Tests and tools that are not one of the product's executables.
    // The one folder pathForResource looks in; an empty folder restores the default search.
    static void setResourceFolder(const QString &folder);
    static void setInfo(const QVariantMap &info);
    static void setStringTable(const QString &jsonPath);
};
