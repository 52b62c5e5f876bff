#include "platform/RegularFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheCap)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/file";
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("0123456789");
    }
    const QString fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString zeroLink = dir.path() + "/zero";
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
    EXPECT_EQ(RegularFile::read("/proc/self/status", 10).status, RegularFile::Status::TooLarge);
}
