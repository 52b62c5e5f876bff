/*
 * Checks that kavo's "scan -remove" followed by "quarantine -restoreall" brings a detected folder
 * back exactly as it was, and that each kavo run stays under a memory bound. Each test builds a
 * kit on the fake machine `mac`, installs a rule naming the kit's path, runs the removal, checks
 * that the kit is gone, runs the restore and compares. snapshot() turns a folder tree into a map
 * from relative path to one line of metadata, content, extended attributes and immutable flag. The
 * first test compares the map taken before removal with the map taken after restore. Every test
 * skips unless the effective uid is 0.
 */
#include "ImmutableFlag.h"
#include "KavoTestSupport.h"
#include "Sanitizers.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QRandomGenerator>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// QFile::encodeName gives the local 8-bit form that the POSIX calls below need.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool immutableFlag(const QString &path, bool *on)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps the open of a FIFO
    // from blocking. In both cases the function returns false without touching *on.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    // If the ioctl fails, flags stays 0, so *on becomes false and the false return tells the
    // caller not to trust it.
    const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    *on = flags & FS_IMMUTABLE_FL;
    return ok;
}

using testsupport::setImmutable;

// One line per entry below the folder (the folder itself included): kind, mode, owner, whole
// seconds, link target or bytes, extended attributes and the immutable flag.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> entries;
    // The folder itself comes first so that its own attributes are recorded. Its key becomes the
    // empty string.
    QStringList paths {folder};
    // Hidden and System add dot-files, links and special files. Without FollowSymlinks the walk
    // does not descend through a linked folder.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(walk.next());
    for (const QString &path : std::as_const(paths)) {
        struct stat info
        {
        };
        // lstat describes a link itself rather than its target. An entry that vanished after the
        // listing is skipped.
        if (::lstat(encoded(path).constData(), &info) != 0)
            continue;
        // Both fields are printed in octal: a regular file has kind 100000, and the helper's 06755
        // prints as "mode 6755", which the test later looks for.
        QString line = QStringLiteral("kind %1 mode %2 owner %3:%4")
                           .arg(info.st_mode & S_IFMT, 0, 8)
                           .arg(info.st_mode & 07777, 0, 8)
                           .arg(info.st_uid)
                           .arg(info.st_gid);
        // Folders carry no time, so writing their entries back, which changes a folder's time, is
        // not counted as a difference.
        if (!S_ISDIR(info.st_mode))
            line += QStringLiteral(" time %1").arg(qint64(info.st_mtime));
        // Links get only their target. The else branch, with content, attributes and immutable
        // flag, covers everything that is not a link.
        if (S_ISLNK(info.st_mode)) {
            // readlink does not terminate its result. Reading at most 4095 bytes into a zeroed
            // buffer keeps a terminator.
            char target[4096] = {};
            ::readlink(encoded(path).constData(), target, sizeof target - 1);
            line += QStringLiteral(" -> %1").arg(QString::fromLocal8Bit(target));
        } else {
            if (S_ISREG(info.st_mode)) {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                // The whole content is written as hex, so bytes such as the NUL inside "bytes\0and
                // more" compare exactly.
                line += " bytes " + QString::fromLatin1(file.readAll().toHex());
            }
            char names[4096] = {};
            // Names come back NUL-separated. A failure returns -1, which is clamped to 0 and so
            // gives no names.
            const ssize_t size = ::llistxattr(encoded(path).constData(), names, sizeof names);
            for (const QByteArray &name :
                 QByteArray(names, int(std::max<ssize_t>(size, 0))).split('\0')) {
                // Splitting on the trailing NUL leaves an empty last piece.
                if (name.isEmpty())
                    continue;
                char value[4096] = {};
                // The value is taken raw up to 4096 bytes; a failed read records an empty value.
                const ssize_t length
                    = ::lgetxattr(encoded(path).constData(), name.constData(), value, sizeof value);
                line += " xattr " + QString::fromLatin1(name) + "="
                    + QString::fromLatin1(QByteArray(value, int(std::max<ssize_t>(length, 0))));
            }
            bool immutable = false;
            if (immutableFlag(path, &immutable) && immutable)
                line += " immutable";
        }
        // Keys are paths relative to the folder, such as "/helper" or "/inner/tagged.txt", so
        // trees at the same place before and after compare key by key.
        entries.insert(path.mid(folder.size()), line);
    }
    return entries;
}

void setTime(const QString &path, time_t seconds)
{
    // Access and modification times are both set to whole seconds. AT_SYMLINK_NOFOLLOW sets a
    // link's own time rather than its target's.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// An empty fixture, so that these tests get a name of their own on top of KavoMachineTest.
class RemovalRoundTripTest : public KavoMachineTest
{
};
} // namespace

TEST_F(RemovalRoundTripTest, ScanRemoveThenRestoreAllGivesBackEveryEntryExactly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo scans as root only";
    const QString evil = mac.makeFolder("/Library/Evil Kit");
    // The explicit length of 14 keeps the embedded NUL and the bytes after it.
    mac.writeFile("/Library/Evil Kit/inner/payload.bin", QByteArray("bytes\0and more", 14));
    mac.writeFile("/Library/Evil Kit/Other/readme", "other");
    // Three kinds of link: relative inside the kit, absolute to a file outside it, and one that
    // climbs two levels up from "inner", above the kit.
    mac.makeLink("inner/payload.bin", "/Library/Evil Kit/relative");
    mac.makeLink("/etc/hostname", "/Library/Evil Kit/absolute");
    mac.makeLink("../../Other/readme", "/Library/Evil Kit/inner/climbing");
    const QString suid = mac.writeFile("/Library/Evil Kit/helper", "#!/bin/sh\n");
    // chown comes before chmod because changing the owner of a regular file clears its setuid and
    // setgid bits.
    ASSERT_EQ(::chown(encoded(suid).constData(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(encoded(suid).constData(), 06755), 0);
    const QString tagged = mac.writeFile("/Library/Evil Kit/inner/tagged.txt", "tagged");
    // The file system may refuse user attributes. && stops at the first failure, and the flag
    // gates the attribute check below.
    const bool xattrs
        = ::setxattr(encoded(tagged).constData(), "user.origin", "download", 8, 0) == 0
        && ::setxattr(encoded(evil).constData(), "user.kit", "folder", 6, 0) == 0;
    const QString frozen = mac.writeFile("/Library/Evil Kit/inner/frozen.cfg", "frozen");
    // These files and two links are given a fixed time that the restored entries must carry too.
    for (const QString &path : {tagged, frozen, suid, mac.path("/Library/Evil Kit/relative"),
                                mac.path("/Library/Evil Kit/inner/climbing")})
        setTime(path, 1700000001);
    // The immutable flag is set last, since no later write or time change would succeed on the
    // file. It may fail on file systems without the flag.
    const bool immutable = setImmutable(frozen, true);

    // One rule names the whole kit, so the scan reports exactly one removed item.
    installRules(R"(<zelkmsigs version="2.0.2" modified="2026-12-02"><adware name="Kit">
        <item type="path">/Library/Evil Kit</item></adware></zelkmsigs>)");
    const QMap<QString, QString> kitBefore = snapshot(evil);

    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Items removed: 1\nItems that failed to Remove: 0\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(evil));

    run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QMap<QString, QString> kitAfter = snapshot(evil);
    // The flag is cleared only after the snapshot has recorded it, so the fixture can delete the
    // file later.
    setImmutable(frozen, false);
    // Equal key lists mean no entry is lost or added. The loop then compares each line and names
    // the key on a mismatch.
    EXPECT_EQ(kitAfter.keys(), kitBefore.keys());
    for (auto it = kitBefore.cbegin(); it != kitBefore.cend(); ++it)
        EXPECT_EQ(kitAfter.value(it.key()).toStdString(), it.value().toStdString())
            << it.key().toStdString();
    // These checks prove that the snapshot captured the special properties, so the comparison
    // above cannot pass by missing them.
    EXPECT_TRUE(kitBefore.value("/helper").contains("mode 6755 owner 4321:4321"));
    EXPECT_TRUE(kitBefore.value("/absolute").contains("-> /etc/hostname"));
    if (xattrs) {
        EXPECT_TRUE(kitBefore.value("/inner/tagged.txt").contains("xattr user.origin=download"));
    }
    if (immutable) {
        EXPECT_TRUE(kitBefore.value("/inner/frozen.cfg").contains("immutable"));
    }
    // As root the quarantine is root's alone.
    struct stat folder
    {
    };
    // quarantineFolder comes from the fixture and must be mode 0700 and owned by uid 0.
    ASSERT_EQ(::stat(encoded(quarantineFolder).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, 0u);
}

// A folder of one file and many hard links to it: each link is an entry of its own, but the
// quarantine holds the data once, and no run of kavo holds the whole item in memory.
TEST_F(RemovalRoundTripTest, AHardLinkedFolderComesBackWholeWithinBoundedMemory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo scans as root only";
    const QString kit = mac.makeFolder("/Library/Linked Kit");
    // 8 << 20 is 8,388,608 random bytes. The seed makes them repeatable, and random data does not
    // compress.
    QByteArray data(8 << 20, Qt::Uninitialized);
    // The range is counted in quint32s: 2,097,152 of them.
    QRandomGenerator(46).fillRange(reinterpret_cast<quint32 *>(data.data()),
                                   data.size() / sizeof(quint32));
    const QString first = mac.writeFile("/Library/Linked Kit/data.bin", data);
    // 121 names of 8 MiB each would be 968 MiB if held separately, far above the 128 MiB bound
    // below.
    const int links = 120;
    for (int i = 0; i < links; ++i) {
        const QString link = kit + QStringLiteral("/links/%1.bin").arg(i);
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_EQ(::link(encoded(first).constData(), encoded(link).constData()), 0);
    }
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    installRules(R"(<zelkmsigs version="2.0.2" modified="2026-12-02"><adware name="Kit">
        <item type="path">/Library/Linked Kit</item></adware></zelkmsigs>)");

    const MeasuredRun removal = kavoMeasured({"scan", "-remove", "-noreboot"});
    EXPECT_TRUE(removal.output.out.contains("Items removed: 1\n"))
        << removal.output.out.toStdString() << removal.output.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kit));
    const MeasuredRun restore = kavoMeasured({"quarantine", "-restoreall"});
    EXPECT_EQ(restore.output.exitCode, 0) << restore.output.err.toStdString();

    struct stat restored
    {
    };
    ASSERT_EQ(::stat(encoded(first).constData(), &restored), 0);
    // 121 links means the data file plus every hard link came back as links to one inode.
    EXPECT_EQ(restored.st_nlink, nlink_t(links + 1));
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256), digest);
    for (int i = 0; i < links; ++i) {
        struct stat link
        {
        };
        const QString path = kit + QStringLiteral("/links/%1.bin").arg(i);
        ASSERT_EQ(::lstat(encoded(path).constData(), &link), 0) << path.toStdString();
        // The same inode number shows that each name is a link, not a copy.
        EXPECT_EQ(link.st_ino, restored.st_ino) << path.toStdString();
    }

    // Each kavo run's own peak, in kilobytes.
    for (const MeasuredRun &run : {removal, restore}) {
        // A peak above 1 MiB shows the measurement works. The bound of 128 * 1024 KB, or 128 MiB,
        // is skipped under sanitizers.
        EXPECT_GT(run.peakKilobytes, 1024);
        if (!underSanitizers)
            EXPECT_LT(run.peakKilobytes, 128 * 1024);
    }
}

// A bundle larger than memory should hold (270 MiB that does not compress) and a folder nested
// deeper than any fixed bound are quarantined and come back whole, each kavo run within a
// bounded peak of its own memory.
TEST_F(RemovalRoundTripTest, ALargeBundleAndADeepFolderComeBackWholeWithinBoundedMemory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo scans as root only";
    const QString bundle = mac.makeFolder("/Applications/Big Installer.app");
    // 270 << 20 is 283,115,520 bytes of seeded random data.
    QByteArray noise(270 << 20, Qt::Uninitialized);
    QRandomGenerator(51).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                   noise.size() / sizeof(quint32));
    const QString payload
        = mac.writeFile("/Applications/Big Installer.app/Contents/payload.dmg", noise);
    const QByteArray digest = QCryptographicHash::hash(noise, QCryptographicHash::Sha256);
    // The buffer is freed before kavo runs; only the digest is kept.
    noise = QByteArray();
    // 30 MiB of zeros, which compress well; only their restored size is checked.
    mac.writeFile("/Applications/Big Installer.app/Contents/zeros.bin", QByteArray(30 << 20, '\0'));

    QString deep = mac.makeFolder("/Library/Deep Kit");
    // 260 nested folders named "d" under the kit.
    for (int level = 0; level < 260; ++level)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deep));
    QFile tip(deep + "/tip.txt");
    ASSERT_TRUE(tip.open(QIODevice::WriteOnly));
    tip.write("deepest");
    tip.close();
    installRules(R"(<zelkmsigs version="2.0.2" modified="2026-12-02"><adware name="Big">
        <item type="path">/Applications/Big Installer.app</item>
        <item type="path">/Library/Deep Kit</item></adware></zelkmsigs>)");

    const MeasuredRun removal = kavoMeasured({"scan", "-remove", "-noreboot"});
    // The bundle and the deep kit are two rule items, hence two removals.
    EXPECT_TRUE(removal.output.out.contains("Items removed: 2\n"))
        << removal.output.out.toStdString() << removal.output.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_FALSE(QFileInfo::exists(mac.path("/Library/Deep Kit")));
    const MeasuredRun restore = kavoMeasured({"quarantine", "-restoreall"});
    EXPECT_EQ(restore.output.exitCode, 0) << restore.output.err.toStdString();

    QFile restored(payload);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the restored file through the hash in pieces rather than loading 270 MiB at
    // once.
    ASSERT_TRUE(hash.addData(&restored));
    EXPECT_EQ(hash.result(), digest);
    EXPECT_EQ(QFileInfo(bundle + "/Contents/zeros.bin").size(), qint64(30 << 20));
    QFile restoredTip(deep + "/tip.txt");
    ASSERT_TRUE(restoredTip.open(QIODevice::ReadOnly));
    EXPECT_EQ(restoredTip.readAll(), "deepest");
    for (const MeasuredRun &run : {removal, restore})
        if (!underSanitizers)
            EXPECT_LT(run.peakKilobytes, 128 * 1024);
}
