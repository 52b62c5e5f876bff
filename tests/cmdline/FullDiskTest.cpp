#include "KavoTestSupport.h"
#include "SmallTmpfs.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
// kavo runs in a working folder on a small tmpfs that is full by the time the command runs.
class FullDiskTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        disk = std::make_unique<SmallTmpfs>(work.path());
        if (!disk->mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here";
        writeSettings(); // the one written before now lies under the mount
    }
    void TearDown() override { disk.reset(); }

    QString inWork(const QString &name) const
    {
        return QFileInfo(work.path()).canonicalFilePath() + '/' + name;
    }
    // Every entry of the working folder with its size and digest, folders with neither.
    QStringList workContents() const
    {
        QStringList contents;
        const QDir folder(work.path());
        for (const QString &name :
             folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                contents.append(name);
                continue;
            }
            const QByteArray bytes = file.readAll();
            contents.append(
                QStringLiteral("%1 %2 %3")
                    .arg(name)
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())));
        }
        return contents;
    }

    std::unique_ptr<SmallTmpfs> disk;
};
} // namespace

// Each command's file stays byte for byte as it was, the error names the file and the cause,
// and the exit status is the error's.
TEST_F(FullDiskTest, AWriteThatCannotFinishKeepsTheOldFileAndFails)
{
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="Glimmerbar">
      <item type="path">/Library/LaunchDaemons/com.glimmerbar.helper.plist</item>
      </adware></zelkmsigs>)");
    mac.writeFile("/Library/LaunchDaemons/com.glimmerbar.helper.plist", "<plist/>");
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    struct Case
    {
        QStringList arguments;
        QString oldFile; // besides settings.dat
        QString error;
    };
    const QList<Case> cases {
        {{"errorout", "-console:on"},
         "",
         "Settings could not be saved to " + inWork("settings.dat") + ": " + noSpace},
        {{"scan", "-stdout", "off"},
         "ScanResults.xml",
         "The scan results could not be written to " + inWork("ScanResults.xml") + ": " + noSpace
             + "."},
        {{"snapshot", "-path", inWork("snapshot.txt")},
         "snapshot.txt",
         "Snapshot failed to write to file.: " + inWork("snapshot.txt") + " (" + noSpace + ")"},
    };
    for (const Case &row : cases) {
        if (!row.oldFile.isEmpty()) {
            QFile old(work.filePath(row.oldFile));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("<old/>\n") == 7);
        }
    }
    ASSERT_TRUE(disk->fill());
    const QStringList before = workContents();
    ASSERT_FALSE(before.filter(QRegularExpression("^settings\\.dat [1-9]")).isEmpty())
        << before.join(", ").toStdString();

    for (const Case &row : cases) {
        const std::string name = row.arguments.join(' ').toStdString();
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << name << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.error)) << name << run.err.toStdString();
        EXPECT_EQ(workContents(), before) << name;
    }
}
