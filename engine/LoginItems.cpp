/*
 * Reads and edits the login-item property lists of the scanned machine's users. Each item comes
 * from SessionItems, then CustomListItems: its "Name" without ".app", plus its "Alias" data. The
 * alias data is parsed for its path fields and mapped onto the host through MachineRoot. The
 * running user's list backs loginItems and the removals by URL or by name alone.
 * enumerateLoginItemsForUsers walks every user Library. Each removal re-reads the file, edits the
 * item array and writes the whole dictionary back in the format it was read in.
 */
#include "LoginItems.h"

#include "base/FolderPaths.h"
#include "platform/MachineRoot.h"
#include "platform/PropertyList.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

namespace {
Q_LOGGING_CATEGORY(lcLoginItems, "tessaly.engine.loginitems")

const QString sessionItemsKey = QStringLiteral("SessionItems");
const QString customListItemsKey = QStringLiteral("CustomListItems");

QString runningUserLibrary()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
}

QString itemName(const QVariantMap &item)
{
    const QVariant value = item.value(QStringLiteral("Name"));
    // A Name that is missing or not a string gives a null name rather than a converted value.
    if (value.typeId() != QMetaType::QString)
        return {};
    QString name = value.toString();
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    return name;
}

QList<LoginItemEntry> entriesOfList(const QString &plistPath, const QVariantMap &list,
                                    const QString &user)
{
    QList<LoginItemEntry> entries;
    // A missing SessionItems or CustomListItems key converts to an empty list, so the list yields
    // no entries.
    const QVariantList items
        = list.value(sessionItemsKey).toMap().value(customListItemsKey).toList();
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        const QVariant alias = item.value(QStringLiteral("Alias"));
        // An Alias that is not raw data gives an empty URL; the entry is still listed under its
        // name.
        const QUrl url = alias.typeId() == QMetaType::QByteArray
            ? LoginItems::getFileURLFromAliasData(alias.toByteArray())
            : QUrl();
        LoginItemEntry entry(url, itemName(item), user);
        entry.setPlistFilePath(plistPath);
        entries.append(entry);
    }
    return entries;
}

QString userOfLibrary(const QString &libraryFolder)
{
    // The user is the name of the folder that holds the Library, so "/Users/u/Library" gives "u".
    return QFileInfo(QFileInfo(libraryFolder).path()).fileName();
}

// Extended fields of an alias record: a big-endian tag, a length and the data padded to even.
QByteArray aliasField(const QByteArray &alias, qint16 wanted)
{
    constexpr qsizetype firstField = 150;
    // The loop stops once fewer than 4 bytes remain for a tag-and-length header.
    for (qsizetype at = firstField; at + 4 <= alias.size();) {
        const qint16 tag = qFromBigEndian<qint16>(alias.constData() + at);
        const quint16 length = qFromBigEndian<quint16>(alias.constData() + at + 2);
        // A tag of -1 ends the field list. A length that runs past the end of the data also stops
        // the walk, so a field is never cut short.
        if (tag == -1 || at + 4 + length > alias.size())
            break;
        if (tag == wanted)
            return alias.mid(at + 4, length);
        // Each field is padded to an even length. For example, a field at 150 with length 5 holds
        // bytes 154 to 158, and the next field starts at 150 + 4 + 5 + 1 = 160.
        at += 4 + length + (length % 2);
    }
    return {};
}

// Puts the edited item list back into the property list and rewrites the file in its format.
bool writeCustomListItems(const QString &plistPath, QVariantMap list, const QVariantList &items,
                          PropertyList::Format format)
{
    // value().toMap() returns copies, so the edited inner map must be put back into each level
    // before the write.
    QVariantMap session = list.value(sessionItemsKey).toMap();
    session.insert(customListItemsKey, items);
    list.insert(sessionItemsKey, session);
    QString error;
    if (PropertyList::write(plistPath, list, format, &error))
        return true;
    qWarning().noquote() << "Could not rewrite" << plistPath << ":" << error;
    return false;
}
} // namespace

QString LoginItems::propertyListPath(const QString &libraryFolder)
{
    if (libraryFolder.isEmpty())
        return QStringLiteral(""); // no Library, no list: never one of this host's
    return libraryFolder + QStringLiteral("/Preferences/com.apple.loginitems.plist");
}

QUrl LoginItems::getFileURLFromAliasData(const QByteArray &alias)
{
    constexpr qint16 posixPathTag = 18;
    constexpr qint16 mountPointTag = 19;
    // Records shorter than the 150-byte fixed part are rejected. So are records whose length word
    // at offset 4 is larger than the data given.
    if (alias.size() < 150 || qFromBigEndian<quint16>(alias.constData() + 4) > alias.size())
        return {};
    const QString path = QString::fromUtf8(aliasField(alias, posixPathTag));
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    QString mountPoint = QString::fromUtf8(aliasField(alias, mountPointTag));
    // A root mount point is dropped so the joined path keeps one leading slash. "/Volumes/D" with
    // "/x" gives "/Volumes/D/x", and "/" with "/x" gives "/x".
    if (mountPoint == QLatin1String("/"))
        mountPoint.clear();
    QString why;
    // A path that MachineRoot will not map is logged with its reason and gives no URL.
    const std::optional<QString> hostPath = MachineRoot::pathFromData(mountPoint + path, &why);
    if (!hostPath) {
        qCWarning(lcLoginItems).noquote() << "Login item target not used:" << why;
        return {};
    }
    // The target must exist on the host; a record pointing at a missing file gives an empty URL.
    if (!QFileInfo::exists(*hostPath))
        return {};
    return QUrl::fromLocalFile(*hostPath);
}

QList<LoginItemEntry> LoginItems::loginItems()
{
    QList<LoginItemEntry> entries;
    const QString plistPath = propertyListPath(runningUserLibrary());
    const std::optional<QVariantMap> list = PropertyList::readDictionary(plistPath);
    if (!list)
        return entries;
    // Only items whose alias resolves are kept. Their names come from the URL rather than the
    // stored Name, and the user and path become empty strings.
    for (const LoginItemEntry &item : entriesOfList(plistPath, *list, QString())) {
        if (item.url().isEmpty())
            continue; // does not resolve
        // The last encoded path segment is decoded: ".../My%20App.app" gives "My App.app", and
        // completeBaseName then gives "My App".
        QString name = QUrl::fromPercentEncoding(item.url().toEncoded().split('/').last());
        if (name.endsWith(QLatin1String(".app")))
            name = QFileInfo(name).completeBaseName();
        entries.append(LoginItemEntry(item.url(), name));
    }
    return entries;
}

QStringList LoginItems::loginItemNames()
{
    QStringList names;
    for (const LoginItemEntry &entry : loginItems())
        names.append(entry.name());
    return names;
}

bool LoginItems::removeLoginItem(const LoginItemEntry &entry)
{
    return removeLoginItemURL(entry.url());
}

bool LoginItems::removeLoginItemName(const QString &name)
{
    for (const LoginItemEntry &entry : loginItems()) {
        if (entry.name() == name)
            return removeLoginItemURL(entry.url());
    }
    return false;
}

bool LoginItems::removeLoginItemURL(const QUrl &url)
{
    if (url.isEmpty())
        return false;
    const QString plistPath = propertyListPath(runningUserLibrary());
    // readDictionary reports the file's format through the pointer, so writeCustomListItems writes
    // it back as binary or XML, matching what it read.
    PropertyList::Format format = PropertyList::Format::Binary;
    std::optional<QVariantMap> list = PropertyList::readDictionary(plistPath, &format);
    if (!list)
        return false;
    QVariantList items = list->value(sessionItemsKey).toMap().value(customListItemsKey).toList();
    // Only the first item whose alias resolves to the same URL is removed. Items with unreadable
    // aliases never match.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant alias = items.at(i).toMap().value(QStringLiteral("Alias"));
        if (alias.typeId() != QMetaType::QByteArray
            || getFileURLFromAliasData(alias.toByteArray()) != url)
            continue;
        items.removeAt(i);
        return writeCustomListItems(plistPath, *list, items, format);
    }
    return false;
}

QList<LoginItemEntry> LoginItems::enumerateLoginItems()
{
    QList<LoginItemEntry> entries;
    // Each map holds one user, so first() is that user's entry list.
    for (const auto &user : enumerateLoginItemsForUsers())
        entries.append(user.first());
    return entries;
}

QList<QMap<QString, QList<LoginItemEntry>>> LoginItems::enumerateLoginItemsForUsers()
{
    QList<QMap<QString, QList<LoginItemEntry>>> users;
    for (const QString &library : FolderPaths::getUserLibraryFolderPaths()) {
        const QString plistPath = propertyListPath(library);
        const std::optional<QVariantMap> list = PropertyList::readDictionary(plistPath);
        if (!list)
            continue;
        const QString user = userOfLibrary(library);
        // A user appears only if their list could be read. Each entry carries that user's name and
        // the list's path.
        users.append({{user, entriesOfList(plistPath, *list, user)}});
    }
    return users;
}

bool LoginItems::removeLoginItemName(const QString &name, const QString &user)
{
    QString plistPath;
    // Entries from enumerateLoginItems carry the list's path. The first entry with that name and
    // user picks the file to edit.
    for (const LoginItemEntry &entry : enumerateLoginItems()) {
        if (entry.name() == name && entry.user() == user) {
            plistPath = entry.plistFilePath();
            break;
        }
    }
    if (plistPath.isEmpty())
        return false;
    PropertyList::Format format = PropertyList::Format::Binary;
    std::optional<QVariantMap> list = PropertyList::readDictionary(plistPath, &format);
    if (!list)
        return false;
    QVariantList items = list->value(sessionItemsKey).toMap().value(customListItemsKey).toList();
    // Matching is by the raw Name with ".app" removed, the same way the entries were named.
    const auto match = std::find_if(items.cbegin(), items.cend(), [&name](const QVariant &item) {
        return itemName(item.toMap()) == name;
    });
    if (match == items.cend())
        return false;
    // removeAll drops every item whose whole dictionary equals the first match. Other items with
    // the same name but different data stay.
    items.removeAll(*match);
    return writeCustomListItems(plistPath, *list, items, format);
}
