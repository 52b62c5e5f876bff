#include "QuarantineTestSupport.h"
#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>

// The catalog is read back by its whole path, which the kernel takes only below PATH_MAX.
namespace {

// Removes the entry and all below it through handles: its path may pass what the kernel takes.
void removeTree(int parent, const QByteArray &name)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR *folder = ::fdopendir(fd);
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(folder)) {
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..")
                names.append(child);
        }
        for (const QByteArray &child : names)
            removeTree(::dirfd(folder), child);
        ::closedir(folder);
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
        return;
    }
    ::unlinkat(parent, name.constData(), 0);
}

class QuarantineFolderLengthTest : public QuarantineFixture
{
protected:
    void TearDown() override
    {
        QuarantineFixture::TearDown();
        const FileDescriptor base(::open(QFile::encodeName(m_base).constData(), O_RDONLY));
        removeTree(base.get(), level);
    }

    const QByteArray level = QByteArray(200, 'd');
};

} // namespace

// The catalog is saved into a folder past the limit (through handles) but no later command could
// read it: the item is not counted as removed and stays whole where it was.
TEST_F(QuarantineFolderLengthTest, AnEntryThatDoesNotReadBackLeavesTheItemInPlace)
{
    QString folder = m_base;
    for (int depth = 0; depth < 24; ++depth)
        folder += '/' + QString::fromLatin1(level);
    useFolder(folder);
    const QString item = original("agent.bin");
    writeFile(item, "agent");
    QuarantineCatalog catalog;

    EXPECT_FALSE(quarantined(catalog, item, false));
    EXPECT_EQ(readFile(item), "agent");
    EXPECT_TRUE(catalog.quarantineContents().isEmpty());
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_TRUE(m_errors.first().startsWith("Error: Not removed: " + item
                                            + ": the quarantine could not record it: the saved "
                                              "catalog "))
        << m_errors.first().toStdString();
}
