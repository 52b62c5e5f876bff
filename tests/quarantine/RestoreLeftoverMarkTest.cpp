#include "quarantine/QuarantineZipArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// A ramfs over a folder while the object lives: it keeps no extended attributes of any
// namespace, yet makes files without a name.
class RamfsMount
{
public:
    explicit RamfsMount(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount("ramfs", m_folder.constData(), "ramfs", 0, "mode=0755") == 0)
            m_mounted = true;
        else
            m_why = QStringLiteral("ramfs cannot be mounted here: ")
                + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~RamfsMount()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    RamfsMount(const RamfsMount &) = delete;
    RamfsMount &operator=(const RamfsMount &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_why;
};

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray zipped(const QString &folder)
{
    QString error;
    const std::optional<QByteArray> zip = QuarantineZipArchive::zipFolderContents(folder, &error);
    EXPECT_TRUE(zip.has_value()) << error.toStdString();
    return zip.value_or(QByteArray());
}
} // namespace

// An entry a restore makes under a temporary name is swept after a kill only if it carries the
// mark; where none can be set nothing is made under such a name (the restore fails and says
// why), a user's entry that merely looks like a leftover stays, and a file, made without a name,
// still comes back.
TEST(RestoreLeftoverMarkTest, WhereNoMarkCanBeSetNothingIsMadeUnderATemporaryName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source");
    ASSERT_TRUE(QDir().mkpath(source + "/Kit.app/Contents"));
    ASSERT_TRUE(QDir().mkpath(source + "/links"));
    QFile file(source + "/Kit.app/Contents/a");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("bytes");
    file.close();
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(source + "/links/l").constData()), 0);
    const QByteArray folderItem = zipped(source + "/Kit.app");
    const QByteArray fileOnly = zipped(source + "/Kit.app/Contents");
    const QByteArray linkOnly = zipped(source + "/links");

    const QString ram = dir.filePath("ram");
    ASSERT_TRUE(QDir().mkpath(ram));
    const RamfsMount ramfs(ram);
    if (!ramfs.mounted())
        GTEST_SKIP() << ramfs.why().toStdString();
    const QString lookalike = ram + "/.Kit.app.restore-abc123";
    ASSERT_TRUE(QDir().mkpath(lookalike + "/Contents"));
    ASSERT_TRUE(QDir().mkpath(ram + "/existing"));

    QString error;
    EXPECT_FALSE(QuarantineZipArchive::unzipData(folderItem, ram + "/Kit.app", &error));
    EXPECT_TRUE(error.contains("Kit.app could not be marked as unfinished (Operation not "
                               "supported), so a stopped restore would leave it behind"))
        << error.toStdString();
    error.clear();
    EXPECT_FALSE(QuarantineZipArchive::unzipData(linkOnly, ram + "/existing", &error));
    EXPECT_TRUE(error.startsWith("the link l could not be marked as unfinished"))
        << error.toStdString();
    EXPECT_EQ(entries(ram), QStringList({".Kit.app.restore-abc123", "existing"}));
    EXPECT_EQ(entries(lookalike), QStringList {"Contents"});
    EXPECT_EQ(entries(ram + "/existing"), QStringList());

    error.clear();
    EXPECT_TRUE(QuarantineZipArchive::unzipData(fileOnly, ram + "/existing", &error))
        << error.toStdString();
    QFile back(ram + "/existing/a");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "bytes");
}
