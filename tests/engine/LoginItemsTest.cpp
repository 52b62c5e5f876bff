/*
 * Tests property-list reading and writing and the login-item layer built on it. That layer reads
 * each user's com.apple.loginitems.plist, resolves alias data to file URLs below the fake root,
 * and removes items by name for one user or for the running user. The removal action falls back to
 * a quarantine queue when an item is no longer in the lists. Helpers build lists whose entries
 * carry alias records, so targets can be resolved or left dangling. Tests that change owners or
 * the effective user run only as root.
 */
#include "engine/LoginItems.h"

#include "FakeMac.h"
#include "base/FolderPaths.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/LoginItemQuarantine.h"
#include "engine/ScanState.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Format = PropertyList::Format;

// A minimal alias record: the fixed 150-byte part, then the POSIX-path field and the end mark.
QByteArray aliasTo(const QString &macPath)
{
    QByteArray record(150, '\0');
    // Writes the value 2 big-endian at offset 6 of the fixed part; the record's total size goes in
    // at offset 4 once it is known.
    qToBigEndian<quint16>(2, record.data() + 6);
    const QByteArray path = macPath.toUtf8();
    QByteArray field(4, '\0');
    qToBigEndian<qint16>(18, field.data());
    qToBigEndian<quint16>(quint16(path.size()), field.data() + 2);
    // An odd-length path gets one zero byte of padding, so the end mark starts at an even offset.
    // For "/Applications/Real.app" (22 bytes) there is no pad, and the record is 150 + 4 + 22 + 4
    // = 180 bytes.
    record += field + path + (path.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    record += QByteArray::fromHex("ffff0000");
    qToBigEndian<quint16>(quint16(record.size()), record.data() + 4);
    return record;
}

// Without a target the entry has no "Alias" key, so it reads back with an empty URL.
QVariantMap item(const QString &name, const QString &target = {})
{
    QVariantMap entry {{"Name", name}};
    if (!target.isEmpty())
        entry.insert("Alias", aliasTo(target));
    return entry;
}

// Writes the SessionItems → CustomListItems nesting under the given home, creating Preferences
// first. EXPECT is used instead of ASSERT because the helper returns a value.
QString writeLoginList(const FakeMac &mac, const QString &home, const QVariantList &items,
                       Format format)
{
    const QString path = mac.path(home + "/Library/Preferences/com.apple.loginitems.plist");
    mac.makeFolder(home + "/Library/Preferences");
    const QVariantMap list {{"SessionItems", QVariantMap {{"CustomListItems", items}}}};
    EXPECT_TRUE(PropertyList::write(path, list, format));
    return path;
}

// User names in the order the scanned machine lists "/Users".
QStringList usersInListingOrder(const QStringList &wanted)
{
    QStringList ordered;
    for (const QString &folder : FolderPaths::getUserFolderPaths()) {
        const QString user = QFileInfo(folder).fileName();
        if (wanted.contains(user))
            ordered.append(user);
    }
    return ordered;
}

QStringList names(const QList<LoginItemEntry> &entries)
{
    QStringList result;
    for (const LoginItemEntry &entry : entries)
        result.append(entry.user() + ":" + entry.name());
    return result;
}
} // namespace

// Each value type must come back equal through toBytes and fromBytes in both formats, and
// fromBytes must report the format it saw. Bytes that are not a property list, and empty input,
// give no value.
TEST(PropertyList, RoundTripsEveryTypeInBothFormats)
{
    const QVariantMap value {
        {"text", "héllo"},
        {"yes", true},
        {"number", qint64(42)},
        {"real", 1.5},
        {"data", QByteArray("\x00\x01", 2)},
        {"date", QDateTime(QDate(2020, 5, 1), QTime(12, 0), QTimeZone::utc())},
        {"list", QVariantList {"a", QVariantMap {{"b", false}}}},
    };
    for (Format format : {Format::Xml, Format::Binary}) {
        Format seen {};
        const auto back = PropertyList::fromBytes(PropertyList::toBytes(value, format), &seen);
        ASSERT_TRUE(back);
        EXPECT_EQ(seen, format);
        EXPECT_EQ(back->toMap(), value);
    }
    EXPECT_FALSE(PropertyList::fromBytes("not a list"));
    EXPECT_FALSE(PropertyList::fromBytes({}));
}

// Mode 0640 and, when running as root, owner 1234:5678 must survive the rewrite. Afterwards the
// folder holds only the list, so no temporary file is left beside it.
TEST(PropertyList, WriteIsAtomicAndKeepsModeAndOwner)
{
    FakeMac mac;
    const QString path = mac.writeFile("/Users/alice/x.plist", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 1234, 5678), 0);
    }
    ASSERT_TRUE(PropertyList::write(path, QVariantMap {{"k", "v"}}, Format::Binary));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
    }
    EXPECT_EQ(PropertyList::readDictionary(path)->value("k"), "v");
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Hidden | QDir::Files).size(), 1);
    // A folder in place of the list is refused, not read.
    EXPECT_FALSE(PropertyList::read(mac.makeFolder("/Users/alice/dir.plist")));
}

// A user who plants a link, at the list's place or for a folder above it, must not make root
// write elsewhere: the rewrite is refused and the link's target keeps its bytes.
TEST(PropertyList, WriteNeverGoesThroughAPlantedLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user is made as root";
    FakeMac mac;
    const QString outside = mac.scratch() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QFile target(outside + QStringLiteral("/com.apple.loginitems.plist"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("host bytes");
    target.close();

    // One row puts the link at the list itself and the other in place of a parent folder; both
    // writes must fail.
    struct Row
    {
        const char *name;
        QString link;
        QString linkTarget;
        QString written;
    };
    const QList<Row> rows {
        {"link at the list", "/Users/alice/Library/Preferences/com.apple.loginitems.plist",
         target.fileName(), "/Users/alice/Library/Preferences/com.apple.loginitems.plist"},
        {"link for a parent folder", "/Users/bob/Library/Preferences", outside,
         "/Users/bob/Library/Preferences/com.apple.loginitems.plist"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString link = mac.makeLink(row.linkTarget, row.link);
        // The user's link (root's own, in a folder only root writes, would be followed).
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 501, 20), 0);
        EXPECT_FALSE(
            PropertyList::write(mac.path(row.written), QVariantMap {{"k", "v"}}, Format::Binary));
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), QByteArray("host bytes"));
        target.close();
        // The outside folder still holds only its one file, so the refused write left nothing
        // beside the target.
        EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// The first user's list mixes a resolvable alias, a name-only item and an entry with neither. All
// three are read back: "Helper.app" returns as "Helper" with its URL and list path, and the last
// entry has a null name. The second user's list is empty, and the third user has no list.
TEST(LoginItems, ReadsEveryUsersListBinaryOrXml)
{
    FakeMac mac;
    mac.writeFile("/Applications/Helper.app/Contents/Info.plist");
    writeLoginList(
        mac, "/Users/alice",
        {item("Helper.app", "/Applications/Helper.app"), item("Plain"), QVariantMap {{"Other", 1}}},
        Format::Binary);
    writeLoginList(mac, "/Users/bob", {}, Format::Xml);
    mac.makeFolder("/Users/carol/Library");

    QList<LoginItemEntry> entries;
    for (const LoginItemEntry &entry : LoginItems::enumerateLoginItems()) {
        if (entry.user() == "alice")
            entries.append(entry);
    }
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name(), "Helper");
    EXPECT_EQ(entries[0].url(), QUrl::fromLocalFile(mac.path("/Applications/Helper.app")));
    EXPECT_EQ(entries[0].plistFilePath(),
              mac.path("/Users/alice/Library/Preferences/com.apple.loginitems.plist"));
    EXPECT_EQ(entries[1].name(), "Plain");
    EXPECT_TRUE(entries[1].url().isEmpty());
    EXPECT_TRUE(entries[2].name().isNull());
    EXPECT_EQ(LoginItems::enumerateLoginItems().size(), 3); // bob's list is empty, carol has none

    QMap<QString, QList<LoginItemEntry>> perUser;
    QStringList order;
    // Each element is a one-key map from user to entries, in listing order. An empty list still
    // gets an element, and a user with no list gets none.
    for (const auto &user : LoginItems::enumerateLoginItemsForUsers()) {
        ASSERT_EQ(user.size(), 1);
        order.append(user.firstKey());
        perUser.insert(user.firstKey(), user.first());
    }
    EXPECT_EQ(order, usersInListingOrder({"alice", "bob"}));
    EXPECT_EQ(perUser.value("alice").size(), 3);
    EXPECT_TRUE(perUser.value("bob").isEmpty());
}

// An alias resolves only when its target exists below the fake root. A missing target, bytes too
// short to be a record, or a relative path all give an empty URL.
TEST(LoginItems, AliasResolvesBelowTheRootOnlyWhenTheTargetIsThere)
{
    FakeMac mac;
    mac.writeFile("/Applications/Real.app");
    EXPECT_EQ(LoginItems::getFileURLFromAliasData(aliasTo("/Applications/Real.app")),
              QUrl::fromLocalFile(mac.path("/Applications/Real.app")));
    EXPECT_TRUE(LoginItems::getFileURLFromAliasData(aliasTo("/Applications/Gone.app")).isEmpty());
    EXPECT_TRUE(LoginItems::getFileURLFromAliasData("short").isEmpty());
    EXPECT_TRUE(LoginItems::getFileURLFromAliasData(aliasTo("relative")).isEmpty());
}

// The second user has no "Evil", so that call returns false. Both "Evil.app" entries of the first
// user go when "Evil" is removed. The rewrite keeps the binary format and mode 0600, and the other
// user's file keeps every byte.
TEST(LoginItems, RemovalRewritesOnlyTheUsersListKeepingFormatAndMode)
{
    FakeMac mac;
    const QString alice = writeLoginList(
        mac, "/Users/alice", {item("Evil.app"), item("Keep"), item("Evil.app")}, Format::Binary);
    ::chmod(QFile::encodeName(alice).constData(), 0600);
    const QString bob = writeLoginList(mac, "/Users/bob", {item("Keep")}, Format::Xml);
    const QByteArray bobBefore = [&] {
        QFile f(bob);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    EXPECT_FALSE(LoginItems::removeLoginItemName("Evil", "bob"));
    EXPECT_TRUE(LoginItems::removeLoginItemName("Evil", "alice"));
    QStringList left = names(LoginItems::enumerateLoginItems());
    left.sort();
    EXPECT_EQ(left, QStringList({"alice:Keep", "bob:Keep"}));
    PropertyList::Format format {};
    ASSERT_TRUE(PropertyList::read(alice, &format));
    EXPECT_EQ(format, Format::Binary);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(alice).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    QFile after(bob);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(after.readAll(), bobBefore);
}

// Removing one item rewrites the whole list: the others' integers keep their value and sign,
// those of 2^63 and above included.
TEST(LoginItems, RemovalKeepsTheOtherItemsIntegers)
{
    const QByteArray xml
        = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SessionItems</key><dict>"
          "<key>CustomListItems</key><array><dict><key>Name</key><string>Evil</string></dict>"
          "<dict><key>Name</key><string>Keep</string>"
          "<key>Top</key><integer>18446744073709551615</integer>"
          "<key>Edge</key><integer>9223372036854775808</integer>"
          "<key>Low</key><integer>-5</integer></dict></array></dict></dict></plist>";
    for (const Format format : {Format::Xml, Format::Binary}) {
        SCOPED_TRACE(format == Format::Xml ? "xml" : "binary");
        FakeMac mac;
        const QString path
            = mac.path("/Users/alice/Library/Preferences/com.apple.loginitems.plist");
        mac.makeFolder("/Users/alice/Library/Preferences");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The binary file is converted from the same XML text, so both rounds start from identical
        // values.
        file.write(format == Format::Xml
                       ? xml
                       : PropertyList::toBytes(*PropertyList::fromBytes(xml), Format::Binary));
        file.close();

        ASSERT_TRUE(LoginItems::removeLoginItemName("Evil", "alice"));
        const std::optional<QVariantMap> list = PropertyList::readDictionary(path);
        ASSERT_TRUE(list);
        const QVariantList items
            = list->value("SessionItems").toMap().value("CustomListItems").toList();
        ASSERT_EQ(items.size(), 1);
        const QVariantMap kept = items.first().toMap();
        // Compared as text so the check holds past the signed 64-bit range: "Top" is 2^64 − 1 and
        // "Edge" is 2^63.
        EXPECT_EQ(kept.value("Top").toString(), "18446744073709551615");
        EXPECT_EQ(kept.value("Edge").toString(), "9223372036854775808");
        EXPECT_EQ(kept.value("Low").toString(), "-5");
    }
}

// loginItems() holds only the running user's entries whose alias resolves, with an empty user
// field, so the names start with ":". "%20" stays literal in the name, and removing "Agent" a
// second time finds nothing.
TEST(LoginItems, SessionItemsAreTheRunningUsersResolvedItems)
{
    FakeMac mac;
    const QString home = mac.runningUserHome().mid(mac.root().size());
    mac.writeFile("/Applications/My%20Tool.app");
    mac.writeFile("/Applications/Agent");
    writeLoginList(mac, home,
                   {item("x", "/Applications/My%20Tool.app"), item("Gone", "/Applications/Gone"),
                    item("y", "/Applications/Agent")},
                   Format::Xml);
    const QList<LoginItemEntry> session = LoginItems::loginItems();
    EXPECT_EQ(names(session), QStringList({":My%20Tool", ":Agent"}));
    EXPECT_TRUE(LoginItems::removeLoginItemName("Agent"));
    EXPECT_FALSE(LoginItems::removeLoginItemName("Agent"));
    EXPECT_EQ(LoginItems::loginItemNames(), QStringList({"My%20Tool"}));
}

TEST(LoginItemEntry, DictionaryFormHoldsOnlyTheFieldsThatAreSet)
{
    // A name-and-user entry turns into a dictionary with just those two keys, and rebuilding from
    // it leaves URL and list path empty.
    const LoginItemEntry byName = LoginItemEntry::withNameAndUser("Evil", "alice");
    EXPECT_EQ(byName.dictionary().keys(), QStringList({"name", "user"}));
    const LoginItemEntry back = LoginItemEntry::fromDictionary(byName.dictionary());
    EXPECT_TRUE(back.url().isEmpty());
    EXPECT_TRUE(back.plistFilePath().isNull());
    EXPECT_EQ(back.name(), "Evil");
    const LoginItemEntry byUrl(QUrl::fromLocalFile("/x"));
    // An entry built from a URL alone still writes name, plistFilePath and user keys beside url.
    EXPECT_EQ(byUrl.dictionary().keys(), QStringList({"name", "plistFilePath", "url", "user"}));
}

TEST(AdwareLoginRemovalAction, RemovesPerUserAndQueuesWhatItCannotRewrite)
{
    FakeMac mac;
    // Drains the queue so that the counts checked later are this test's alone.
    LoginItemQuarantine::instance().takeLoginItemArray();
    writeLoginList(mac, "/Users/alice", {item("Evil")}, Format::Binary);
    writeLoginList(mac, "/Users/bob", {item("Evil")}, Format::Binary);
    // The action reads its candidates from the scan state, so it must hold the freshly listed
    // entries.
    ScanState::instance().setLoginItems(LoginItems::enumerateLoginItems());

    AdwareLoginRemovalAction action("Family", "Evil");
    ASSERT_TRUE(action.exists());
    const QStringList users = usersInListingOrder({"alice", "bob"});
    EXPECT_EQ(action.adwareUsers(), users);
    // The last user in listing order is the one kept as the action's login-item user.
    EXPECT_EQ(action.loginItemUser(), users.last());
    EXPECT_TRUE(action.remove());
    EXPECT_TRUE(action.removed());
    EXPECT_TRUE(LoginItems::enumerateLoginItems().isEmpty());
    EXPECT_TRUE(LoginItemQuarantine::instance().loginItemArray().isEmpty());

    // The item is gone from the lists: removing again queues one dictionary per user.
    EXPECT_FALSE(action.remove());
    EXPECT_FALSE(action.removed());
    const QList<QVariantMap> queued = LoginItemQuarantine::instance().takeLoginItemArray();
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0], (QVariantMap {{"name", "Evil"}, {"user", users.first()}}));
    // Resets the shared scan state so its login items do not reach later tests.
    ScanState::instance().reset();
}
