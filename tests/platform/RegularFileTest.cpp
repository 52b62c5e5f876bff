/*
 * Checks RegularFile::read and open, which return a status and the data for a path. A regular file
 * within the cap gives Ok with its bytes and one above it TooLarge. FIFOs, links to devices and
 * folders give NotRegular, and absent paths Missing. /proc files, whose size reads as 0, are still
 * read to the end and capped by what is read. An inotify watch shows a FIFO is judged without
 * being opened, and as root a device node is refused and logged.
 */
#include "platform/RegularFile.h"

#include "LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheCap)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/file";
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Exactly ten bytes: a cap of 10 gives Ok and a cap of 9 TooLarge, so a file as large as
        // the cap is accepted.
        out.write("0123456789");
    }
    const QString fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString zeroLink = dir.path() + "/zero";
    // A link to /dev/zero counts as NotRegular rather than being read.
    ASSERT_TRUE(QFile::link("/dev/zero", zeroLink));

    struct Case
    {
        QString path;
        qint64 cap;
        RegularFile::Status status;
    };
    const Case cases[] = {
        {file, 10, RegularFile::Status::Ok},
        {file, 9, RegularFile::Status::TooLarge},
        {fifo, 100, RegularFile::Status::NotRegular},
        {zeroLink, 100, RegularFile::Status::NotRegular},
        {dir.path(), 100, RegularFile::Status::NotRegular},
        {dir.path() + "/missing", 100, RegularFile::Status::Missing},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RegularFile::read(c.path, c.cap).status, c.status) << c.path.toStdString();
    EXPECT_EQ(RegularFile::read(file, 10).data, "0123456789");
}

TEST(RegularFile, ProcFilesAreReadToTheirEnd)
{
    // /proc reports size 0; the contents must still come back.
    const RegularFile::Contents contents = RegularFile::read("/proc/self/status", 1 << 20);
    ASSERT_TRUE(contents.ok());
    EXPECT_TRUE(contents.data.startsWith("Name:"));
    // A cap of 10 bytes on a file whose size reads as 0 still gives TooLarge, so the cap applies
    // to the bytes actually read.
    EXPECT_EQ(RegularFile::read("/proc/self/status", 10).status, RegularFile::Status::TooLarge);
}

// A FIFO or device node is judged by its type before anything opens it: opening one can have
// effects (a waiting writer released, a device acting on open), so no open event may occur.
TEST(RegularFile, SpecialFilesAreNeverOpened)
{
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Non-blocking, so the read below fails at once when no open event was queued instead of
    // waiting.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, fifo.toLocal8Bit().constData(), IN_OPEN), 0);

    EXPECT_EQ(RegularFile::read(fifo).status, RegularFile::Status::NotRegular);
    EXPECT_EQ(RegularFile::open(fifo).status, RegularFile::Status::NotRegular);
    char events[4096];
    // A negative result means the queue was empty, so neither call opened the FIFO.
    EXPECT_LT(::read(watcher, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watcher);

    if (::geteuid() != 0)
        GTEST_SKIP() << "device nodes need root";
    const QString device = dir.path() + "/null";
    // A character device node, which only root may create.
    ASSERT_EQ(::mknod(device.toLocal8Bit().constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    LogCapture log;
    EXPECT_EQ(RegularFile::read(device).status, RegularFile::Status::NotRegular);
    // The refusal is logged with the path and the kind of file.
    EXPECT_TRUE(log.text().contains("Skipped " + device + ": a device node"));
}
