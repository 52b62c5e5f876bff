/*
 * Tests ScanWorkerProcess, which starts a worker program, reads framed messages from it as
 * ScanWorkerChannel encodes them, and ends by calling its end callback with either a Result or a
 * reason. Most tests replace the program with a generated shell script that writes prepared frames
 * and then sleeps, so only the helper's reading of those frames can end the scan. Because the
 * program is static state shared by all instances, TearDown sets it back after each test. Other
 * tests start the real program to check the name of its log file, and to check that abandoning a
 * worker stuck on a stalled mount leaves no temporary folders.
 */
#include "helper/ScanWorkerProcess.h"

#include "BundleInfo.h"
#include "FakeMac.h"
#include "QtTestLoop.h"
#include "RuleFileWriter.h"
#include "StalledFuseMount.h"
#include "base/FolderPaths.h"
#include "base/ZelkNotification.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/DetectedThreatsCoding.h"
#include "helper/ScanWorker.h"
#include "helper/ScanWorkerChannel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct WorkerCase
{
    const char *name;
    // What the stand-in worker does; "$FRAMES" is a file holding `frames`.
    const char *script;
    QList<QVariantMap> frames;
    // Text that must appear in the reason when the scan fails; it is empty for cases that succeed.
    const char *failure;
};

class ScanWorkerProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ensureCoreApplication(); }
    // setProgram changes static state used by every ScanWorkerProcess, so each test ends by
    // restoring the program given by TESSALY_GARDWELL.
    void TearDown() override { ScanWorkerProcess::setProgram(QStringLiteral(TESSALY_GARDWELL)); }

    // A stand-in worker running the script, ended as the helper sees it.
    std::pair<std::optional<ScanWorkerProcess::Result>, QString>
    run(const WorkerCase &c, QList<QVariantMap> *notified = nullptr)
    {
        // Frames are encoded exactly as the channel encodes them and stored in a file, so the
        // script can cat the raw bytes to its output.
        QByteArray frames;
        for (const QVariantMap &frame : c.frames)
            frames += ScanWorkerChannel::frame(frame);
        QFile framesFile(m_folder.filePath("frames"));
        EXPECT_TRUE(framesFile.open(QIODevice::WriteOnly));
        framesFile.write(frames);
        framesFile.close();
        const QString program = m_folder.filePath("worker");
        QFile script(program);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The frames path is single-quoted into FRAMES ahead of the case's own script, which is
        // how "$FRAMES" in that script resolves.
        script.write(QByteArray("#!/bin/sh\nFRAMES='") + QFile::encodeName(framesFile.fileName())
                     + "'\n" + c.script + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        ScanWorkerProcess::setProgram(program);

        bool ended = false;
        std::pair<std::optional<ScanWorkerProcess::Result>, QString> outcome;
        // The object deletes itself once it has ended; QPointer becomes null at that point, so the
        // test can wait for the deletion instead of holding a dangling pointer.
        QPointer<ScanWorkerProcess> worker = new ScanWorkerProcess(
            [notified](const QString &, const QVariantMap &parameters) {
                if (notified)
                    notified->append(parameters);
            },
            [&](const std::optional<ScanWorkerProcess::Result> &result, const QString &why) {
                // A second call to the end callback would be a failure: each worker must report
                // its end exactly once.
                EXPECT_FALSE(ended) << "ended once";
                ended = true;
                outcome = {result, why};
            },
            nullptr);
        // The request uses uid 1000, a fixed guid and rules path, and an empty log path.
        worker->start({1000, QStringLiteral("GUID"), QStringLiteral("/rules"), QString()});
        EXPECT_TRUE(runEventsUntil([&] { return ended; })) << c.name;
        // Nothing waits for the worker: it is killed and reaped, and its object goes.
        EXPECT_TRUE(runEventsUntil([&] { return worker.isNull(); })) << c.name;
        return outcome;
    }

    QTemporaryDir m_folder;
};

// Every script that does not end by itself sleeps after writing, so the failure reason has to come
// from the helper judging what it read, not from the process exiting.
TEST_F(ScanWorkerProcessTest, AWorkerThatDiesOrSendsWhatItShouldNotFailsTheScanSayingWhy)
{
    const QVariantMap completed {
        {ScanWorker::notificationKey, ZelkNotification::ScanCompletedNotification},
        {ScanWorker::parametersKey, QVariantMap {{QStringLiteral("success"), true}}}};
    const QVariantMap undecodablePiece {
        {ScanWorker::findingsPieceKey, QByteArray("not an archive")}};
    const QVariantMap succeeded {{ScanWorker::successKey, true}};
    const QVariantMap shown {
        {ScanWorker::notificationKey, ZelkNotification::ScanShowDetectedThreatNotification},
        {ScanWorker::parametersKey,
         QVariantMap {{ScanWorker::detectedThreatsKey, QByteArray("its own")}}}};
    // In these cases, "kill -9 $$" kills the shell itself; four 0377 bytes announce a length of
    // 4294967295, past the channel's bound; the completed frame posts a notification reserved to
    // the helper; and the shown frame carries its own findings bytes without having sent any
    // pieces.
    const WorkerCase cases[] = {
        {"ends at once", "exit 0", {}, "ended without its result (exit code 0)"},
        {"is killed", "kill -9 $$", {}, "died without its result"},
        {"sends bytes that are no message",
         "printf '\\000\\000\\000\\005hello'; exec sleep 600",
         {},
         "a message that does not decode"},
        {"announces a message past the bound",
         "printf '\\377\\377\\377\\377'; exec sleep 600",
         {},
         "a message of 4294967295 bytes"},
        {"posts the scan's end itself",
         "cat \"$FRAMES\"; exec sleep 600",
         {completed},
         "a notification it does not post: ZelkScanCompletedNotification"},
        {"sends findings that do not decode",
         "cat \"$FRAMES\"; exec sleep 600",
         {undecodablePiece, succeeded},
         "findings that do not decode"},
        {"shows findings it never sent",
         "cat \"$FRAMES\"; exec sleep 600",
         {shown},
         "showed findings it did not send"},
    };
    for (const WorkerCase &c : cases) {
        const auto [result, why] = run(c);
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.failure)))
            << c.name << ": " << why.toStdString();
    }
}

TEST_F(ScanWorkerProcessTest, AWorkerThatEndsItsScanGivesItsResult)
{
    // The script exits right after writing its single result frame, and the scan still succeeds
    // because that frame was read first; with no findings sent, the result has no groups.
    const auto [result, why]
        = run({"reports",
               "cat \"$FRAMES\"",
               {{{ScanWorker::successKey, true}, {ScanWorker::adwareDetectedKey, false}}},
               ""});
    ASSERT_TRUE(result.has_value()) << why.toStdString();
    EXPECT_TRUE(result->success);
    EXPECT_FALSE(result->cancelled);
    EXPECT_TRUE(result->groups.isEmpty());
}

// However many findings a scan has, they come in pieces, each message under the channel's
// bound: put back together, they are what the notification shows and what the result holds.
TEST_F(ScanWorkerProcessTest, FindingsSentInPiecesAreShownAndReturnedWhole)
{
    // Small findings in three pieces, and findings past the bound of one message (and of one
    // archive from outside) in pieces of the worker's size.
    for (const qsizetype nameBytes : {qsizetype(10), ScanWorkerChannel::maximumMessageBytes}) {
        QList<AdwareDetectionGroupPtr> groups;
        for (int i = 0; i < 3; ++i) {
            auto group = std::make_shared<AdwareDetectionGroup>();
            // Only group 0 is padded with 'x' up to nameBytes, because a width of 0 leaves
            // "Family1" and "Family2" unchanged.
            group->setAdwareName(
                QStringLiteral("Family%1").arg(i).leftJustified(i == 0 ? nameBytes : 0, 'x'));
            groups.append(group);
        }
        const QByteArray encoded = DetectedThreatsCoding::encode(groups);
        // In the small case, size/3+1 gives three pieces; for example, 90 bytes split into 31, 31
        // and 28. The large case uses the worker's own piece size.
        const qsizetype pieceBytes
            = nameBytes > 10 ? ScanWorker::findingsPieceBytes : encoded.size() / 3 + 1;
        QList<QVariantMap> frames;
        for (qsizetype at = 0; at < encoded.size(); at += pieceBytes)
            frames.append({{ScanWorker::findingsPieceKey, encoded.mid(at, pieceBytes)}});
        ASSERT_GE(frames.size(), 3);
        // The show notification carries only the guid; the helper adds detectedThreatsKey with the
        // joined pieces, as the check on notified[0] confirms.
        frames.append(
            {{ScanWorker::notificationKey, ZelkNotification::ScanShowDetectedThreatNotification},
             {ScanWorker::parametersKey, QVariantMap {{"guid", "GUID"}}}});
        frames.append({{ScanWorker::successKey, true}, {ScanWorker::adwareDetectedKey, true}});

        QList<QVariantMap> notified;
        const auto [result, why]
            = run({"reports in pieces", "cat \"$FRAMES\"", frames, ""}, &notified);
        ASSERT_TRUE(result.has_value()) << nameBytes << ": " << why.toStdString();
        ASSERT_EQ(result->groups.size(), 3);
        EXPECT_EQ(result->groups[2]->adwareName(), groups[2]->adwareName());
        EXPECT_TRUE(result->encodedGroups == encoded);
        ASSERT_EQ(notified.size(), 1);
        EXPECT_TRUE(notified[0].value(ScanWorker::detectedThreatsKey).toByteArray() == encoded);
        EXPECT_EQ(notified[0].value("guid"), "GUID");
    }
}

// The worker runs as /proc/self/exe: its lines still carry the helper's name.
TEST_F(ScanWorkerProcessTest, TheWorkersLogLinesCarryTheHelpersName)
{
    const QTemporaryDir data;
    QProcess worker;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fresh XDG_DATA_HOME ensures the only log file found below it is the one this worker wrote.
    environment.insert("XDG_DATA_HOME", data.path());
    worker.setProcessEnvironment(environment);
    // Started the way the helper starts it: through a link named "exe".
    const QString link = m_folder.filePath("exe");
    ASSERT_TRUE(QFile::link(QStringLiteral(TESSALY_GARDWELL), link));
    // Closing standard input means no request ever arrives, and the worker is expected to exit
    // with code 1.
    worker.start(link, {ScanWorker::argument});
    ASSERT_TRUE(worker.waitForStarted());
    worker.closeWriteChannel();
    ASSERT_TRUE(worker.waitForFinished());
    EXPECT_EQ(worker.exitCode(), 1) << "no request came";

    QStringList logs;
    for (QDirIterator it(data.path(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        logs.append(QFileInfo(it.next()).fileName());
    ASSERT_EQ(logs.size(), 1) << logs.join(", ").toStdString();
    // The log file name must begin with helperIdentifier and a space, even though the worker was
    // started through a link named "exe".
    EXPECT_TRUE(logs[0].startsWith(QString::fromLatin1(BundleInfo::helperIdentifier) + " "))
        << logs[0].toStdString();
}

// Every product folder named "tessaly-*" below a folder, and every worker folder.
QStringList temporaryFoldersBelow(const QString &folder)
{
    QStringList found;
    // QDir::Hidden makes folders whose names start with a dot match as well.
    for (QDirIterator it(folder, {"tessaly-*", "worker-*"}, QDir::Dirs | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        found.append(it.next());
    return found;
}

// A worker killed at the scan's time limit leaves nothing of its temporary files.
TEST_F(ScanWorkerProcessTest, AKilledWorkerLeavesNoTemporaryFolder)
{
    FakeMac mac;
    // The helper's own private folder is made before the worker's would land beside it.
    const QString helpers = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
    ASSERT_FALSE(helpers.isEmpty());
    const QTemporaryDir systems;
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    // TMPDIR is pointed at a fresh folder for the worker, and the scope guard restores or unsets
    // it on every exit from the test, including the skip.
    const auto restoreTemporary = qScopeGuard([&savedTemporary] {
        if (savedTemporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemporary);
    });
    qputenv("TMPDIR", QFile::encodeName(systems.path()));
    const QString stalledFolder = mac.makeFolder("/Users/bob/Library/Stalled");
    const QString rules = mac.path("/var/root/signatures.ref");
    // The rule names a path inside the folder that is about to be mounted, so the scan blocks when
    // it looks there.
    RuleFileWriter::write(
        rules,
        RuleFileWriter::document("<adware name=\"Stalled\"><item type=\"path\">"
                                 "/Users/bob/Library/Stalled/agent</item></adware>"));
    {
        // Root's own mount is entered: the scan waits there until it is killed.
        const StalledFuseMount stalled(stalledFolder, 0);
        // Without a working FUSE mount, nothing would make the scan wait, so the test is skipped
        // with the mount's reason.
        if (!stalled.mounted())
            GTEST_SKIP() << stalled.why().toStdString();
        ScanWorkerProcess::setProgram(QStringLiteral(TESSALY_GARDWELL));
        bool ended = false;
        QPointer<ScanWorkerProcess> worker = new ScanWorkerProcess(
            [](const QString &, const QVariantMap &) {},
            [&ended](const std::optional<ScanWorkerProcess::Result> &, const QString &why) {
                ended = true;
                ADD_FAILURE() << "it ended: " << why.toStdString();
            },
            nullptr);
        worker->start({0, QStringLiteral("GUID"), rules, mac.scratch() + "/log.txt"});
        // Its private folder is made as it copies the rules, before the scan.
        const auto made = [&] {
            return !temporaryFoldersBelow(systems.path()).isEmpty()
                || temporaryFoldersBelow(helpers).size() > 1;
        };
        // This waits until the worker's folder appears or the worker goes away early; an early end
        // fails the next assertion.
        ASSERT_TRUE(runEventsUntil([&] { return made() || worker.isNull(); }));
        ASSERT_FALSE(worker.isNull());
        // abandon kills the worker without calling the end callback, which is why the callback
        // flags any call as a failure.
        worker->abandon();
        EXPECT_TRUE(runEventsUntil([&] { return worker.isNull(); }));
        EXPECT_FALSE(ended) << "abandoned without a word";
    }
    // The checks run after the mount's scope has closed, and they cover both the TMPDIR folder and
    // the helper's own temporary folder.
    for (const QString &folder : {systems.path(), helpers}) {
        const QStringList left = temporaryFoldersBelow(folder);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
}
} // namespace
