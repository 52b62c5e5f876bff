/*
 * Tests EntryFolder::open, which returns a FileDescriptor for the folder that would hold a path's
 * last entry, and EntryFolder::name, which yields that last entry. writeMarker puts a marker file
 * in each folder, and markerIn reads it back through the returned descriptor with openat. This
 * lets a test tell which folder was really opened even when links lie on the way. The first test
 * runs only as root and checks which links open follows and which errno it sets when it refuses.
 * The second checks relative paths, creation of missing folders and name's edge cases.
 */
#include "platform/EntryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Where the opened folder really is: its "marker" file tells.
QByteArray markerIn(const FileDescriptor &folder)
{
    // The buffer is zero-filled and read at most one byte short of its size, so a long marker
    // never overruns it; a missing marker or a failed read gives an empty array.
    char buffer[64] = {};
    const FileDescriptor file(::openat(folder.get(), "marker", O_RDONLY | O_CLOEXEC));
    const ssize_t length = file.valid() ? ::read(file.get(), buffer, sizeof buffer - 1) : -1;
    return length > 0 ? QByteArray(buffer, length) : QByteArray();
}

void writeMarker(const QString &folder, const QByteArray &text)
{
    QFile file(folder + "/marker");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

TEST(EntryFolder, LinksOnTheWayAreFollowedOnlyWhenNoOneElseCanChangeThem)
{
    const passwd *nobody = ::getpwnam("nobody");
    // Giving a link to another uid with lchown needs root, and the nobody account must exist to
    // supply that uid; otherwise the test is skipped rather than failed.
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "only root can give a link to another user";
    QTemporaryDir base;
    ASSERT_TRUE(QDir(base.path()).mkpath("target"));
    writeMarker(base.filePath("target"), "target");
    ASSERT_TRUE(QFile::link(base.filePath("target"), base.filePath("roots")));
    // A relative target is resolved against the link's own folder, base, so this link must reach
    // the same target as the absolute one.
    ASSERT_TRUE(QFile::link("target", base.filePath("relative")));
    ASSERT_TRUE(QFile::link(base.filePath("target"), base.filePath("others")));
    // Once nobody owns the link, someone other than root can change it, so open must refuse to
    // follow it and set ELOOP.
    ASSERT_EQ(::lchown(QFile::encodeName(base.filePath("others")).constData(), nobody->pw_uid,
                       nobody->pw_gid),
              0);
    for (const char *mode : {"open", "sticky"}) {
        ASSERT_TRUE(QDir(base.path()).mkpath(mode));
        ASSERT_TRUE(QFile::link(base.filePath("target"), base.filePath(mode) + "/roots"));
    }
    // Mode 0777 lets any user swap open/roots. Mode 01777 adds the sticky bit, which still lets
    // others add entries, so both roots links are refused.
    ASSERT_EQ(::chmod(QFile::encodeName(base.filePath("open")).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(base.filePath("sticky")).constData(), 01777), 0);
    QFile(base.filePath("file")).open(QIODevice::WriteOnly);

    struct Case
    {
        QString path;
        QByteArray marker; // empty: refused with the error
        int error;
    };
    const QList<Case> cases {
        {base.filePath("roots/e.txt"), "target", 0},
        {base.filePath("relative/e.txt"), "target", 0},
        {base.filePath("others/e.txt"), {}, ELOOP},
        {base.filePath("open/roots/e.txt"), {}, ELOOP},
        // Others may add links to a sticky folder, even if they cannot remove root's.
        {base.filePath("sticky/roots/e.txt"), {}, ELOOP},
        {base.filePath("file/e.txt"), {}, ENOTDIR},
        {base.filePath("missing/e.txt"), {}, ENOENT},
    };
    for (const Case &row : cases) {
        // Cleared first, so the errno checked for a refused row is the one open set and not one
        // left over from setup.
        errno = 0;
        const FileDescriptor folder = EntryFolder::open(row.path);
        EXPECT_EQ(folder.valid(), !row.marker.isEmpty()) << row.path.toStdString();
        if (folder.valid())
            EXPECT_EQ(markerIn(folder), row.marker) << row.path.toStdString();
        else
            EXPECT_EQ(errno, row.error) << row.path.toStdString();
    }
}

TEST(EntryFolder, ARelativePathStartsAtTheWorkingFolderAndCreateMakesTheFolders)
{
    QTemporaryDir base;
    ASSERT_TRUE(QDir(base.path()).mkpath("work"));
    writeMarker(base.path(), "base");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base.filePath("work")));
    // Resolved from the working folder work, so ../e.txt opens base, whose marker reads base.
    const FileDescriptor parent = EntryFolder::open("../e.txt");
    // Passing true makes open create the missing folders new and new/deeper under work.
    const FileDescriptor made = EntryFolder::open("new/deeper/e.txt", true);
    // The working folder is restored right after both opens, because the descriptors already hold
    // their folders; otherwise later tests would run inside work.
    QDir::setCurrent(previous);
    EXPECT_EQ(markerIn(parent), "base");
    EXPECT_TRUE(made.valid());
    EXPECT_TRUE(QFileInfo(base.filePath("work/new/deeper")).isDir());
    // Folders that open creates must not be writable by other users.
    EXPECT_FALSE(QFileInfo(base.filePath("work/new")).permissions().testFlag(QFile::WriteOther));
    EXPECT_EQ(EntryFolder::name("new/deeper/e.txt"), "e.txt");
    // A path ending in a slash, or one naming .., has no last entry, so name returns an empty
    // string.
    EXPECT_TRUE(EntryFolder::name("logs/").isEmpty());
    EXPECT_TRUE(EntryFolder::name("..").isEmpty());
}
