#include "cmdline/FindingHashes.h"

#include "FakeMac.h"
#include "base/FileManagerExtensions.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}
} // namespace

// A folder that two items report, and a file inside it that a third reports, are read once and
// hash alike whatever the number of threads; a pipe in the folder is never opened (it adds no
// text to the folder's hash), and a link, a missing path and a joined list of paths hash to
// nothing.
TEST(FindingHashesTest, EachDistinctFileIsReadOnce)
{
    FakeMac mac;
    const QString folder = mac.path("/Users/alice/Library/Application Support/Glimmerbar");
    const QString inner = mac.writeFile(
        "/Users/alice/Library/Application Support/Glimmerbar/engine/core.js", "core");
    mac.writeFile("/Users/alice/Library/Application Support/Glimmerbar/settings.txt", "toolbar");
    mac.makeFifo("/Users/alice/Library/Application Support/Glimmerbar/pipe");
    const QString link
        = mac.makeLink(inner, "/Users/alice/Library/Application Support/Glimmerbar.js");
    const QString missing = mac.path("/Users/alice/Library/Gone");
    const QStringList paths {folder, inner, folder, link, missing, folder + "," + inner};

    QString folderHash;
    for (const QString &file : FileManagerExtensions::enumerateFilesAtPath(folder, -1, 0)) {
        if (!file.endsWith("pipe"))
            folderHash += md5(file.endsWith("core.js") ? "core" : "toolbar");
    }
    for (const int threads : {1, 4}) {
        const FindingHashes hashes(paths, threads);
        EXPECT_EQ(hashes.filesRead(), 2) << threads << " threads";
        EXPECT_EQ(hashes.hashOf(folder), md5(folderHash.toLatin1())) << threads << " threads";
        EXPECT_EQ(hashes.hashOf(inner), md5("core"));
        for (const QString &nothing : {link, missing, paths.last()})
            EXPECT_EQ(hashes.hashOf(nothing), "") << nothing.toStdString();
    }
}

// Files across the piece boundaries, one of many pieces, and enough files for every thread to
// take some, hash as md5sum says.
TEST(FindingHashesTest, FilesHashWholeAsMd5sumDoes)
{
    FakeMac mac;
    const qsizetype piece = 128 * 1024;
    QList<qsizetype> sizes {0, 1, piece - 1, piece, piece + 1, 40 * piece + 7};
    for (qsizetype i = 1; i <= 40; ++i)
        sizes.append(i * 997);
    QStringList files;
    for (const qsizetype size : sizes)
        files.append(mac.writeFile(QStringLiteral("/Users/alice/Library/Big/%1.bin").arg(size),
                                   randomBytes(size)));
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), files);
    ASSERT_TRUE(md5sum.waitForFinished(60000)) << "md5sum did not end";
    const QStringList lines = QString::fromUtf8(md5sum.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), files.size());

    const FindingHashes hashes(files, 3);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(hashes.hashOf(files[i]), lines[i].section(' ', 0, 0)) << files[i].toStdString();
}

// A file that cannot be read within the time limit (a TiB without disk blocks) leaves its own
// finding and every folder that holds it without a hash, whatever the number of threads; a
// finding that the limit did not reach keeps its hash.
TEST(FindingHashesTest, TheTimeLimitLeavesUnfinishedFindingsWithoutAHash)
{
    FakeMac mac;
    const QString folder = mac.makeFolder("/Users/alice/Library/Hollow");
    const QString small = mac.writeFile("/Users/alice/Library/Hollow/agent.txt", "agent");
    const QString hollow = folder + "/hollow.bin";
    const int fd = ::open(QFile::encodeName(hollow).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, qint64(1) << 40), 0);
    ::close(fd);

    for (const int threads : {1, 4}) {
        const FindingHashes hashes({hollow, mac.path("/Users/alice/Library"), folder, hollow},
                                   threads, 0.3);
        EXPECT_EQ(hashes.unhashed(),
                  QStringList({hollow, mac.path("/Users/alice/Library"), folder}));
        for (const QString &path : hashes.unhashed())
            EXPECT_EQ(hashes.hashOf(path), "") << path.toStdString();
        EXPECT_EQ(hashes.timeLimitSeconds(), 0.3);
    }
    // A limit that is not reached changes nothing.
    const FindingHashes hashes({small}, 1, 3600);
    EXPECT_TRUE(hashes.unhashed().isEmpty());
    EXPECT_EQ(hashes.hashOf(small), md5("agent"));
}
