#include "helper/ScanWorkerProcess.h"

#include "QtTestLoop.h"
#include "base/ZelkNotification.h"
#include "helper/ScanWorker.h"
#include "helper/ScanWorkerChannel.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct WorkerCase
{
    const char *name;
    // What the stand-in worker does; "$FRAMES" is a file holding `frames`.
    const char *script;
    QList<QVariantMap> frames;
    const char *failure;
};

class ScanWorkerProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ensureCoreApplication(); }
    void TearDown() override { ScanWorkerProcess::setProgram(QStringLiteral(TESSALY_GARDWELL)); }

    // A stand-in worker running the script, ended as the helper sees it.
    std::pair<std::optional<ScanWorkerProcess::Result>, QString> run(const WorkerCase &c)
    {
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
        script.write(QByteArray("#!/bin/sh\nFRAMES='") + QFile::encodeName(framesFile.fileName())
                     + "'\n" + c.script + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        ScanWorkerProcess::setProgram(program);

        bool ended = false;
        std::pair<std::optional<ScanWorkerProcess::Result>, QString> outcome;
        QPointer<ScanWorkerProcess> worker = new ScanWorkerProcess(
            [](const QString &, const QVariantMap &) {},
            [&](const std::optional<ScanWorkerProcess::Result> &result, const QString &why) {
                EXPECT_FALSE(ended) << "ended once";
                ended = true;
                outcome = {result, why};
            },
            nullptr);
        worker->start({1000, QStringLiteral("GUID"), QStringLiteral("/rules"), QString()});
        EXPECT_TRUE(runEventsUntil([&] { return ended; })) << c.name;
        // Nothing waits for the worker: it is killed and reaped, and its object goes.
        EXPECT_TRUE(runEventsUntil([&] { return worker.isNull(); })) << c.name;
        return outcome;
    }

    QTemporaryDir m_folder;
};

TEST_F(ScanWorkerProcessTest, AWorkerThatDiesOrSendsWhatItShouldNotFailsTheScanSayingWhy)
{
    const QVariantMap completed {
        {ScanWorker::notificationKey, ZelkNotification::ScanCompletedNotification},
        {ScanWorker::parametersKey, QVariantMap {{QStringLiteral("success"), true}}}};
    const QVariantMap undecodableGroups {{ScanWorker::successKey, true},
                                         {ScanWorker::groupsKey, QByteArray("not an archive")}};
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
        {"sends groups that do not decode",
         "cat \"$FRAMES\"; exec sleep 600",
         {undecodableGroups},
         "a result that does not decode"},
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
} // namespace
