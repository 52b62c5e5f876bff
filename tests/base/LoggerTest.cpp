/*
 * Tests of Logger. Each test makes a FakeMac so that paths lie in a scratch folder, builds loggers
 * on files there, writes lines, and reads the file back with readFile. The tests check the stamped
 * line format, the default paths, that links are refused, how several writers and threads behave,
 * and that a held lock or a stalled open does not block other lines. Tests that point the shared
 * Logger::instance() at another file put the previous path back, because that instance outlives
 * each test.
 */
#include "base/Logger.h"

#include "FakeMac.h"
#include "base/SystemLogger.h"
#include "base/TestLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// See SystemLoggerTest.cpp: the process's leveled log is bound to the build tree's test home.

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as an empty array, so a log that was never created
    // compares as empty instead of stopping the test.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(Logger, AppendsStampedLinesCreatingTheFolder)
{
    FakeMac mac;
    const QString path = mac.scratch() + "/new/folder/log.txt";
    Logger logger(path);
    logger.writeLog("Scan started");
    // writeLogFormat takes printf-style arguments; the accented text checks that the line reaches
    // the file as UTF-8.
    logger.writeLogFormat("Found %d items in %s", 3, "caf\u00E9");
    logger.writeLog("two\nlines");

    const QStringList lines = QString::fromUtf8(readFile(path)).split('\n');
    // Three writes split on '\n' give five elements. The newline inside "two\nlines" makes an
    // element "lines" with no stamp, and the final newline leaves an empty last element: [stamp
    // Scan started], [stamp Found 3 items in café], [stamp two], [lines], [""].
    ASSERT_EQ(lines.size(), 5);
    // A stamp is a date and a time to the second, then " : " before the message.
    const QRegularExpression stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : )");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" : Scan started"));
    EXPECT_TRUE(lines[1].endsWith(" : Found 3 items in caf\u00E9"));
    EXPECT_TRUE(lines[2].endsWith(" : two"));
    EXPECT_EQ(lines[3], "lines");
    EXPECT_EQ(lines[4], "");
}

TEST(Logger, NullPathWritesNothing)
{
    FakeMac mac;
    // A logger built with no path has a null path, and writing to it creates no file, not even at
    // the default path.
    Logger logger;
    logger.writeLog("lost");
    EXPECT_TRUE(logger.logFilePath().isNull());
    EXPECT_FALSE(QFileInfo::exists(Logger::defaultLogFilePath()));
}

TEST(Logger, DefaultPathsLieInTheProductDataFolder)
{
    FakeMac mac;
    // The expected folder lies under the scratch folder's xdg/data, so the default paths follow
    // the data home that FakeMac sets.
    const QString folder = mac.scratch() + "/xdg/data/Tessaly/";
    EXPECT_EQ(Logger::defaultLogFilePath(), folder + "log.txt");
    EXPECT_EQ(TestLogger::defaultLogFilePath(), folder + "Testlog.txt");

    // The helper points the shared loggers at the user's files; the defaults stay.
    const QString received = mac.scratch() + "/user/log.txt";
    // The path is saved first because the shared instance lives on into later tests.
    const QString previous = Logger::instance().logFilePath();
    Logger::instance().setLogFilePath(received);
    Logger::instance().writeLog("from the helper");
    Logger::instance().setLogFilePath(previous);
    EXPECT_TRUE(readFile(received).endsWith(" : from the helper\n"));
    // Pointing the instance at another file does not move defaultLogFilePath.
    EXPECT_EQ(Logger::defaultLogFilePath(), folder + "log.txt");
}

TEST(Logger, NeverWritesThroughALink)
{
    FakeMac mac;
    const QString target = mac.scratch() + "/target";
    const QString link = mac.scratch() + "/log.txt";
    // The link's target does not exist, so a write that followed the link would create it.
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    Logger(link).writeLog("redirected?");
    EXPECT_FALSE(QFileInfo::exists(target));
}

// Root's data folder in a user's folder (sudo -E): her link named as the data folder, to a
// folder only root may write, is not followed; root's own link in a root-only folder is.
TEST(Logger, RootWritesThroughNoLinkOnTheWayThatAnotherUserMayChange)
{
    // Only root can give a link another owner with lchown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user are made as root";
    // This is a uid other than root's. It owns the users folder and the first row's link.
    constexpr uid_t nobody = 65534;
    FakeMac mac;
    const QString guarded = mac.scratch() + "/guarded";
    const QString users = mac.scratch() + "/home";
    ASSERT_TRUE(QDir().mkpath(guarded) && QDir().mkpath(users));
    // guarded can be written only by its owner; users is open for reading and belongs to nobody.
    ASSERT_EQ(::chmod(QFile::encodeName(guarded).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(users).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(users).constData(), nobody, nobody), 0);
    const struct
    {
        QString link;
        uid_t owner;
        bool followed;
    } rows[] = {{users + "/Tessaly", nobody, false}, {mac.scratch() + "/Tessaly", 0, true}};
    for (const auto &row : rows) {
        const QByteArray link = QFile::encodeName(row.link);
        ASSERT_EQ(::symlink(QFile::encodeName(guarded).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), row.owner, row.owner), 0);
        Logger(row.link + "/log.txt").writeLog("a line of the user's");
        EXPECT_EQ(QFileInfo::exists(guarded + "/log.txt"), row.followed) << link.constData();
        // The file is removed between rows, so the second row's check sees only its own write.
        QFile::remove(guarded + "/log.txt");
    }
}

TEST(Logger, LinesOfSeveralWritersNeverInterleave)
{
    // Separate loggers on one file stand for separate processes.
    FakeMac mac;
    const QString path = mac.scratch() + "/log.txt";
    // With 2000-character bodies, any line made from pieces of two writes fails the whole-line
    // match below.
    const QString body(2000, 'x');
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            Logger logger(path);
            for (int i = 0; i < 50; ++i)
                logger.writeLog(QString::number(w) + body);
        });
    }
    for (std::thread &writer : writers)
        writer.join();

    // 4 writers × 50 lines gives 200 lines. SkipEmptyParts drops the empty element after the final
    // newline.
    const QStringList lines = QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 200);
    // The match is anchored at both ends: a stamp, the writer's digit from 0 to 3, then exactly
    // 2000 x characters and nothing more.
    const QRegularExpression whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} : [0-3]x{2000}$)");
    for (const QString &line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.left(60).toStdString();
}

TEST(Logger, ALockSomeoneHoldsOnTheFileStallsNoWriter)
{
    // Anyone who can open the log may lock it; a writer that waited for the lock would stall
    // every scan. The wait is bounded here so the test fails instead of hanging.
    FakeMac mac;
    const QString path = mac.scratch() + "/log.txt";
    Logger(path).writeLog("first");
    // flock needs only a descriptor, so a read-only open is enough to hold an exclusive lock.
    const int holder = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The second write runs on its own thread, so this thread can limit how long it waits.
    auto written = std::async(std::launch::async, [&] { Logger(path).writeLog("second"); });
    const bool finished = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::close(holder);
    // The holder is closed before this unbounded wait, so a writer stuck on the lock would still
    // finish and the test would not hang.
    written.wait();
    EXPECT_TRUE(finished);
    // The line is appended even though someone else held the lock the whole time.
    EXPECT_TRUE(readFile(path).endsWith(" : second\n"));
}

TEST(Logger, AnOpenThatNeverReturnsHoldsNoOtherLine)
{
    // A caller's log on her own file system that never answers: the line's open waits, and
    // another line of the same logger is written meanwhile. The wait is bounded here so the test
    // fails instead of hanging.
    FakeMac mac;
    const QString path = mac.scratch() + "/log.txt";
    Logger logger(path);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> opens = 0;
    // The opener replaces how the logger opens its file. The first open signals entered and blocks
    // until release; every later open appends at once.
    logger.setFileOpener([&](const QString &file) {
        // The atomic post-increment singles out exactly one first caller, even when opens race.
        if (opens++ == 0) {
            entered.set_value();
            released.wait();
        }
        return ::open(QFile::encodeName(file).constData(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    });
    auto stalled = std::async(std::launch::async, [&] { logger.writeLog("stalled"); });
    // "other" starts only once "stalled" is inside its blocked open.
    entered.get_future().wait();
    auto other = std::async(std::launch::async, [&] { logger.writeLog("other"); });
    const bool finished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Release is given after the bounded wait whether or not "other" finished, so "stalled" can
    // end and the futures below do not hang the test.
    release.set_value();
    stalled.wait();
    other.wait();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(readFile(path).contains(" : other\n"));
}

TEST(Logger, EachThreadWritesIntoItsOwnLoggerWhileItsScopeLives)
{
    FakeMac mac;
    const QString processLog = mac.scratch() + "/process.txt";
    const QString previous = Logger::instance().logFilePath();
    Logger::instance().setLogFilePath(processLog);
    std::vector<std::thread> requests;
    for (int request = 0; request < 3; ++request) {
        requests.emplace_back([&, request] {
            const QString own = mac.scratch() + QStringLiteral("/caller%1.txt").arg(request);
            // While the scope lives, Logger::instance() on this thread writes into the given
            // logger; the scope ends when the thread's lambda returns.
            const Logger::ThreadScope scope(std::make_shared<Logger>(own));
            for (int line = 0; line < 20; ++line)
                Logger::instance().writeLog(QStringLiteral("request %1").arg(request));
        });
    }
    for (std::thread &request : requests)
        request.join();
    Logger::instance().writeLog("the process's own");
    Logger::instance().setLogFilePath(previous);

    for (int request = 0; request < 3; ++request) {
        const QString own = QString::fromUtf8(
            readFile(mac.scratch() + QStringLiteral("/caller%1.txt").arg(request)));
        // The first count finds this request's 20 lines. The second count matches any request's
        // line, so a result of 20 also means no other request's line leaked into this file.
        EXPECT_EQ(own.count(QStringLiteral(" : request %1\n").arg(request)), 20);
        EXPECT_EQ(own.count(" : request "), 20) << own.toStdString();
    }
    // Only the one line written after the threads ended reaches the process log; none of the 60
    // request lines do.
    EXPECT_EQ(QString::fromUtf8(readFile(processLog)).count(" : "), 1);
}

TEST(Logger, TimeStampsHaveTheirFormats)
{
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)")
                    .match(Logger::dateTimeStamp())
                    .hasMatch());
    // The millisecond stamp adds a dot and four digits after the seconds; both patterns must match
    // the whole string.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{4}$)")
                    .match(Logger::dateTimeStampMilliseconds())
                    .hasMatch());
}
