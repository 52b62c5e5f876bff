#include "KavoTestSupport.h"

#include <QRandomGenerator>

namespace {
const char *kitRules = R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
    <item type="path">/Library/Evil/Kit.app</item></adware></zelkmsigs>)";

class QuarantineStopTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
        installRules(kitRules);
    }
    // Quarantines the folder item Kit.app, its large file last so a restore takes a while.
    QString quarantineKit(int largeBytes)
    {
        QByteArray large(largeBytes, Qt::Uninitialized);
        QRandomGenerator(17).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                       large.size() / sizeof(quint32));
        const QString bundle = mac.makeFolder("/Library/Evil/Kit.app");
        mac.writeFile("/Library/Evil/Kit.app/Contents/a-small", "small");
        mac.writeFile("/Library/Evil/Kit.app/Contents/b-large", large);
        EXPECT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(bundle));
        return bundle;
    }
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

class SignalledRestoreTest : public QuarantineStopTest, public ::testing::WithParamInterface<int>
{
};

// SIGTERM and SIGHUP stop a restore as Ctrl+C does: the folder a user made where the item was,
// moved aside for it, goes back, nothing unfinished stays, the item stays in the quarantine; the
// command then ends by the signal, as a killed command would.
TEST_P(SignalledRestoreTest, ASignalledRestorePutsBackWhatItMovedAside)
{
    const int signal = GetParam();
    const QString bundle = quarantineKit(96 << 20);
    const QString folder = QFileInfo(bundle).path();
    const QString hers = mac.writeFile("/Library/Evil/Kit.app/hers.txt", "hers");

    QProcess restore;
    restore.setWorkingDirectory(work.path());
    restore.start(kavoProgram, {"quarantine", "-restoreall"});
    ASSERT_TRUE(restore.waitForStarted());
    // Her folder is aside once the item's own folder is being put together under a temporary
    // name.
    const auto begun = [&] {
        for (const QString &name : entries(folder))
            if (name.startsWith(".Kit.app.restore-")
                && QFileInfo::exists(folder + "/" + name + "/Contents"))
                return true;
        return false;
    };
    while (!begun() && !restore.waitForFinished(1))
        ;
    if (restore.state() == QProcess::NotRunning)
        GTEST_SKIP() << "the restore ended before it could be stopped";
    ::kill(pid_t(restore.processId()), signal);
    ASSERT_TRUE(restore.waitForFinished(300000));
    const QString out = QString::fromUtf8(restore.readAllStandardOutput());

    EXPECT_EQ(restore.exitStatus(), QProcess::CrashExit) << out.toStdString();
    EXPECT_EQ(restore.exitCode(), signal) << out.toStdString();
    QFile back(hers);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << out.toStdString();
    EXPECT_EQ(back.readAll(), "hers");
    EXPECT_EQ(entries(bundle), QStringList {"hers.txt"});
    EXPECT_EQ(entries(folder), QStringList {"Kit.app"});
    EXPECT_TRUE(out.contains(" Existing item moved back to: " + bundle + "\n"))
        << out.toStdString();
    EXPECT_TRUE(out.contains(" Not restored, kept in the quarantine: the command was "
                             "interrupted:  "
                             + bundle + "\n"))
        << out.toStdString();
    EXPECT_EQ(entries(quarantineFolder + "Recovered Files"), QStringList());
    EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, SignalledRestoreTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

} // namespace
