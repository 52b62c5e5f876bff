/*
 * Tests of Processes against real child processes. ProbeProgram copies /bin/sleep under a unique
 * name into a temporary folder and starts children that run it for 300 seconds.
 * HostIsScannedMachine sets TESSALY_ROOT to "/" and reloads MachineRoot, so that lookups and quits
 * by name act on this host, and it restores both afterwards. The tests find and quit children by
 * exact name, refuse to act when another machine is scanned, refuse some pids, map browser
 * executables to names, and read this process's own entry and info.
 */
#include "base/Processes.h"

#include "FakeMac.h"
#include "platform/MachineRoot.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// Makes this host the scanned machine for the test's lifetime (quitting acts on the host only).
class HostIsScannedMachine
{
public:
    HostIsScannedMachine()
        : m_saved(qgetenv("TESSALY_ROOT"))
    {
        qputenv("TESSALY_ROOT", "/");
        // MachineRoot is reloaded after each change to the variable so that it sees the new value.
        MachineRoot::reload();
    }
    ~HostIsScannedMachine()
    {
        qputenv("TESSALY_ROOT", m_saved);
        MachineRoot::reload();
    }

private:
    QByteArray m_saved;
};

// A copy of sleep under a name no other process has, started as children of the test.
class ProbeProgram
{
public:
    ProbeProgram()
    {
        // Eight hex digits of a fresh UUID make a name that no other process is likely to have, so
        // lookups by name see only this test's children.
        name = "tessaly-probe-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        path = m_dir.path() + "/" + name;
        if (!QFile::copy("/bin/sleep", path))
            throw std::runtime_error("cannot copy sleep");
        // The copy can be read and run only by its owner.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }

    std::unique_ptr<QProcess> start(bool ownProcessGroup = false) const
    {
        auto process = std::make_unique<QProcess>();
        if (ownProcessGroup)
            process->setChildProcessModifier([] { ::setsid(); });
        process->start(path, {"300"});
        if (!process->waitForStarted())
            throw std::runtime_error("probe did not start");
        return process;
    }

    QString name;
    QString path;

private:
    QTemporaryDir m_dir;
};

bool ends(QProcess &process)
{
    // The wait is limited to 30 seconds; the result is false if the child is still running by
    // then.
    return process.waitForFinished(30000);
}
} // namespace

TEST(Processes, FindsAndQuitsAChildByExactName)
{
    HostIsScannedMachine host;
    ProbeProgram probe;
    auto child = probe.start();

    const auto apps = Processes::runningProcesses();
    const auto found = std::find_if(apps.begin(), apps.end(),
                                    [&](const auto &app) { return app.pid == child->processId(); });
    ASSERT_NE(found, apps.end());
    EXPECT_EQ(found->localizedName, probe.name);
    EXPECT_EQ(found->executablePath, probe.path);

    EXPECT_TRUE(Processes::isApplicationRunning(probe.name));
    // Matching by name is case-sensitive: the upper-cased name is neither found nor quit.
    EXPECT_FALSE(Processes::isApplicationRunning(probe.name.toUpper()));
    EXPECT_FALSE(Processes::terminateApplication(probe.name.toUpper()));

    EXPECT_TRUE(Processes::terminateApplication(probe.name));
    ASSERT_TRUE(ends(*child));
    // A child ended by a signal is reported as CrashExit, not as a normal exit.
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit); // ended by the signal
    EXPECT_FALSE(Processes::isApplicationRunning(probe.name));
}

TEST(Processes, QuitByNameAsksOnlyTheFirstOfTwo)
{
    HostIsScannedMachine host;
    ProbeProgram probe;
    auto first = probe.start();
    auto second = probe.start();
    // The test expects the first child started to have the lower pid, and a pid wrap would break
    // that.
    ASSERT_LT(first->processId(), second->processId()) << "pids wrapped; rerun";

    EXPECT_TRUE(Processes::terminateApplication(probe.name));
    ASSERT_TRUE(ends(*first));
    // After one quit, the second child still runs and the name still counts as running.
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_TRUE(Processes::isApplicationRunning(probe.name));
    second->kill();
    ends(*second);
}

TEST(Processes, NothingIsQuitWhenTheScannedMachineIsNotThisHost)
{
    FakeMac mac;
    ProbeProgram probe;
    auto child = probe.start();
    // With FakeMac the scanned machine is not this host, so both calls return false and the child
    // keeps running.
    ASSERT_FALSE(MachineRoot::isHostRoot());
    EXPECT_FALSE(Processes::isApplicationRunning(probe.name));
    EXPECT_FALSE(Processes::terminateApplication(probe.name));
    EXPECT_EQ(child->state(), QProcess::Running);
    child->kill();
    ends(*child);
}

TEST(Processes, TerminateByIdRefusesInitOurselvesAndOurGroup)
{
    ProbeProgram probe;
    auto sameGroup = probe.start();
    // Negative pids, 0, 1, this process and a child still in this process's group are all refused.
    for (const pid_t pid : {pid_t(-5), pid_t(0), pid_t(1), getpid(), pid_t(sameGroup->processId())})
        EXPECT_FALSE(Processes::terminateProcessById(pid)) << pid;
    EXPECT_EQ(sameGroup->state(), QProcess::Running);
    sameGroup->kill();
    ends(*sameGroup);

    // A child in its own process group may be terminated by id.
    auto ownGroup = probe.start(true);
    EXPECT_TRUE(Processes::terminateProcessById(ownGroup->processId()));
    EXPECT_TRUE(ends(*ownGroup));
}

TEST(Processes, BrowserExecutablesGetTheirApplicationNames)
{
    const std::pair<QString, QString> cases[] = {
        {"/opt/google/chrome/chrome", "Google Chrome"},
        {"/usr/bin/google-chrome-stable", "Google Chrome"},
        {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
        {"/usr/lib/firefox/firefox-bin", "Firefox"},
        {"/usr/bin/com.tessaly.Gardwell", "com.tessaly.Gardwell"},
        {"/usr/bin/chromium", "chromium"},
    };
    for (const auto &[executable, name] : cases)
        EXPECT_EQ(Processes::applicationName(executable), name) << executable.toStdString();
}

TEST(Processes, ProcessListAndInfoDescribeThisProcess)
{
    const auto list = Processes::getBSDProcessList();
    ASSERT_TRUE(list.has_value());
    const auto self = std::find_if(list->begin(), list->end(), [](const QVariantMap &entry) {
        return entry.value("processID").toInt() == getpid();
    });
    ASSERT_NE(self, list->end());
    EXPECT_EQ(self->value("userID").toUInt(), geteuid());
    EXPECT_FALSE(self->value("processName").toString().isEmpty());

    const ProcessInfo info = Processes::processInfo(getpid());
    // The info's userName is checked against the processName of this process's entry in the list.
    EXPECT_EQ(info.userName, self->value("processName").toString());
    EXPECT_GT(info.physicalMemory, 0u);
    EXPECT_GE(info.virtualMemory, info.physicalMemory);
    EXPECT_TRUE(info.responding);

    // pid -1 gives an empty info: an empty userName and zero memory.
    const ProcessInfo gone = Processes::processInfo(-1);
    EXPECT_EQ(gone.userName, "");
    EXPECT_EQ(gone.physicalMemory, 0u);
}
