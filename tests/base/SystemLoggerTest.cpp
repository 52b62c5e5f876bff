/*
 * Checks the logger and its rolling file sink. SystemLogger puts a padded level name before each
 * record, escapes control characters, and cuts oversized text with a note saying so. It hands
 * records to a worker that writes them to its sinks, and errors are written before the call
 * returns. A record raised from inside a sink goes to standard error, and a sink that cannot write
 * is reported once while the other sinks go on. RollingFileSink names its files by prefix and
 * minute and rolls to a new file when the current one is full or its period is over. It continues
 * a young, small file in a new process, trims old files by count and total size, and never writes
 * through a link. The sink tests run on a clock the test moves by hand.
 */
#include "base/SystemLogger.h"

#include "FakeMac.h"
#include "base/RollingFileSink.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// The process's logger writes into the build tree's test home; bind it there before any FakeMac
// moves XDG_DATA_HOME into a folder that goes away (after static initialisation, so that the
// folder table is ready).
class BindProcessLogger : public ::testing::Environment
{
public:
    // instance() is called only to create the process logger.
    void SetUp() override { SystemLogger::instance(); }
};
// gtest owns the environment and runs SetUp before the first test. The variable exists only so
// that registration happens during static initialisation.
[[maybe_unused]] const auto *const processLoggerBinding
    = ::testing::AddGlobalTestEnvironment(new BindProcessLogger);

// Collects each record's payload, which already starts with the level name SystemLogger puts in
// front. base_sink locks mutex_ around sink_it_, so lines() takes the same lock.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QStringList lines()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        m_lines.append(
            QString::fromUtf8(message.payload.data(), qsizetype(message.payload.size())));
    }
    // Lines are kept in memory, so there is nothing to flush.
    void flush_() override { }

private:
    QStringList m_lines;
};

struct Captured
{
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
    // A logger that writes only to the capture sink, apart from the process logger.
    SystemLogger logger {{sink}};

    QStringList lines()
    {
        // Records pass through a worker, so flushing first lets lines() see every record handed
        // over.
        logger.flush();
        return sink->lines();
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A clock the test moves by hand.
struct FakeClock
{
    // Shared, so the clock function given to a sink sees every advance the test makes.
    std::shared_ptr<RollingFileSink::TimePoint> now = std::make_shared<RollingFileSink::TimePoint>(
        std::chrono::sys_days {std::chrono::year {2017} / 3 / 1} + 14h + 5min + 9s);
    RollingFileSink::Clock clock() const
    {
        // Captures the pointer rather than the time, so each call reads the current value.
        return [now = now] { return *now; };
    }
    void advance(std::chrono::seconds by) { *now += by; }
};

spdlog::details::log_msg message(std::string_view text)
{
    // A bare info message for driving a sink directly, without going through SystemLogger.
    return spdlog::details::log_msg(spdlog::source_loc {}, "test", spdlog::level::info,
                                    spdlog::string_view_t(text.data(), text.size()));
}

class RollingFileSinkTest : public ::testing::Test
{
protected:
    QString folder() const { return mac.scratch() + "/logs"; }
    std::shared_ptr<RollingFileSink> makeSink(RollingFileRules rules)
    {
        // All sinks in one test write into the same folder, so a sink made later sees the files of
        // earlier ones.
        return std::make_shared<RollingFileSink>(folder(), "com.tessaly.test", rules,
                                                 fakeClock.clock());
    }
    static void write(RollingFileSink &sink, const std::string &text) { sink.log(message(text)); }
    QStringList files() const
    {
        // QDir::System also lists broken links, which a plain file filter leaves out.
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::System, QDir::Name);
        return names;
    }

    FakeMac mac;
    FakeClock fakeClock;
};
} // namespace

TEST(SystemLogger, WritesLevelNameAndTextForAvailableLevels)
{
    Captured captured;
    captured.logger.error("disk %s failed (%d)", "sda", 5);
    captured.logger.warn("careful");
    captured.logger.info("caf\u00E9 %s", "ok");
    captured.logger.debug("never");
    // Raising the level to 5 still writes no debug line, as the expected lines show.
    captured.logger.setLogLevel(5);
    captured.logger.debug("still never");
    // Each level name is padded to seven characters and followed by one space, so the texts line
    // up.
    EXPECT_EQ(
        captured.lines(),
        QStringList({"ERROR   disk sda failed (5)", "WARNING careful", "INFO    caf\u00E9 ok"}));
}

TEST(SystemLogger, ARecordIsOneLineWhateverItsTextHolds)
{
    Captured captured;
    // The newline and the escape byte are escaped, so the forged text stays inside one WARNING
    // record.
    captured.logger.warn("cannot move %s", "/Users/a/evil\nERROR   forged\x1b[2J");
    // A name that looks like an escape reads back as itself.
    captured.logger.warn("cannot move %s", "/Users/a/evil\\nERROR");
    // The second text's backslash is doubled, so it reads back differently from a real newline.
    EXPECT_EQ(captured.lines(),
              QStringList({"WARNING cannot move /Users/a/evil\\nERROR   forged\\x1b[2J",
                           "WARNING cannot move /Users/a/evil\\\\nERROR"}));
}

TEST(SystemLogger, AnOversizedTextIsCutAndSaysSo)
{
    Captured captured;
    // Four-byte characters, so the cut must fall between two of them.
    const QString huge = QString("\U0001F600").repeated(300 * 1024);
    captured.logger.warn("class %s is not allowed here", qUtf8Printable(huge));
    const QStringList lines = captured.lines();
    ASSERT_EQ(lines.size(), 1);
    const QByteArray line = lines.first().toUtf8();
    // The line may exceed maximumTextBytes only by the level name and the note about the cut.
    EXPECT_LE(line.size(), SystemLogger::maximumTextBytes + 64);
    EXPECT_TRUE(line.startsWith("WARNING class \xf0\x9f\x98\x80")) << line.left(40).constData();
    const QRegularExpression note(" \\[(\\d+) more bytes cut\\]$");
    const QRegularExpressionMatch cut = note.match(lines.first());
    ASSERT_TRUE(cut.hasMatch()) << line.right(60).constData();
    // Bytes written, less the note, plus the bytes the note reports, must equal the full text, so
    // no byte is lost or counted twice. Each emoji is four UTF-8 bytes.
    EXPECT_EQ(line.size() - cut.capturedLength() + cut.captured(1).toLongLong(),
              QByteArray("WARNING class  is not allowed here").size() + huge.toUtf8().size());
}

TEST(SystemLogger, LevelAndSwitchDecideWhatIsWritten)
{
    Captured captured;
    // Level 2 writes errors and warnings but not info. Level 0 writes nothing, and a disabled
    // logger writes nothing at any level.
    captured.logger.setLogLevel(2);
    captured.logger.info("info");
    captured.logger.warn("warn");
    captured.logger.setLogLevel(0);
    captured.logger.error("none");
    captured.logger.setLogLevel(3);
    captured.logger.setEnable(false);
    captured.logger.error("disabled");
    EXPECT_FALSE(captured.logger.isErrorAvailable());
    EXPECT_FALSE(captured.logger.isDebugAvailable());
    EXPECT_EQ(captured.lines(), QStringList({"WARNING warn"}));
}

TEST(SystemLogger, ErrorsAreWrittenBeforeTheCallReturnsAndInOrder)
{
    Captured captured;
    // 200 info records are queued first. The error after them must be written, together with all
    // of them and in order, before error() returns.
    for (int i = 0; i < 200; ++i)
        captured.logger.info("queued %d", i);
    captured.logger.error("now");
    // No flush: the error and everything handed over before it are already written.
    const QStringList lines = captured.sink->lines();
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.first(), "INFO    queued 0");
    EXPECT_EQ(lines.at(199), "INFO    queued 199");
    EXPECT_EQ(lines.last(), "ERROR   now");
}

TEST(SystemLogger, QueuedMessagesAreWrittenWhenTheLoggerEnds)
{
    // The sink outlives the logger, so it can be read after the logger's scope ends.
    auto sink = std::make_shared<CaptureSink>();
    {
        SystemLogger logger({sink});
        for (int i = 0; i < 50; ++i)
            logger.warn("w%d", i);
    }
    // Destroying the logger writes all 50 queued warnings.
    EXPECT_EQ(sink->lines().size(), 50);
}

// A sink that logs through its own logger while it writes a line, as a diagnostic raised inside
// the framework would.
class ReenteringSink : public CaptureSink
{
public:
    SystemLogger *logger = nullptr;

protected:
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        // Runs while the worker is writing a line, so this error is raised from inside the write.
        logger->error("raised while writing");
        CaptureSink::sink_it_(message);
    }
};

TEST(SystemLogger, AMessageRaisedWhileALineIsWrittenGoesToStandardError)
{
    auto sink = std::make_shared<ReenteringSink>();
    SystemLogger logger({sink});
    sink->logger = &logger;
    ::testing::internal::CaptureStderr();
    // Waits for the worker, which must not wait for itself.
    logger.error("outer");
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(sink->lines(), QStringList({"ERROR   outer"}));
    // The inner record goes to standard error and never reaches the sink, which holds only the
    // outer record.
    EXPECT_TRUE(err.endsWith(": ERROR   raised while writing\n")) << err.toStdString();
}

TEST(SystemLogger, AFileThatCannotBeWrittenIsReportedOnce)
{
    FakeMac mac;
    // A plain file stands where a folder is needed, so the sink cannot create its log folder
    // beneath it.
    const QString notAFolder = mac.scratch() + "/file";
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto sink = std::make_shared<CaptureSink>();
    // The failing file sink comes before the capture sink, so the test shows a failure in one does
    // not stop the next.
    SystemLogger logger({std::make_shared<RollingFileSink>(notAFolder + "/logs", "test"), sink});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        logger.error("lost %d", i);
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    // Three failed writes give one line on standard error, and that line names the folder.
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("cannot write the log: ")) << err.toStdString();
    EXPECT_TRUE(err.contains(notAFolder + "/logs")) << err.toStdString();
    EXPECT_EQ(sink->lines().size(), 3) << "the other sinks go on";
}

TEST(SystemLogger, LevelNamesAndTexts)
{
    EXPECT_EQ(SystemLogger::getLogLevelName(1), "ERROR  ");
    EXPECT_EQ(SystemLogger::getLogLevelName(2), "WARNING");
    EXPECT_EQ(SystemLogger::getLogLevelName(3), "INFO   ");
    EXPECT_EQ(SystemLogger::getLogLevelName(4), "DEBUG  ");
    // Levels 0 and 5 have no name.
    EXPECT_EQ(SystemLogger::getLogLevelName(0), "");
    EXPECT_EQ(SystemLogger::getLogLevelName(5), "");
    const std::pair<const char *, int> texts[]
        = {{"LogLevelNone", 0},  {"LogLevelError", 1}, {"LogLevelWarning", 2}, {"LogLevelInfo", 3},
           {"LogLevelDebug", 4}, {"LogLevelTrace", 5}, {"loglevelinfo", -1},   {"", -1}};
    // Names must match exactly, case included, and unknown or empty text gives -1.
    for (const auto &[text, level] : texts)
        EXPECT_EQ(SystemLogger::logLevelForStringValue(QString::fromLatin1(text)), level) << text;
}

TEST(SystemLogger, FormattingHelpers)
{
    EXPECT_EQ(SystemLogger::formatLogText(SystemLogger::LogLevelError, "disk full"),
              "ERROR   disk full");
    // Level 0 has an empty name, which leaves only the separating space.
    EXPECT_EQ(SystemLogger::formatLogText(0, "x"), " x");
    EXPECT_EQ(SystemLogger::formatLogText("%d files in %s", 3, "/a"), "3 files in /a");
    // formatLog uses a one-letter tag in brackets. A level without a tag gives empty brackets.
    EXPECT_EQ(SystemLogger::formatLog(SystemLogger::LogLevelError, "%s", "gone"), "(e) gone");
    EXPECT_EQ(SystemLogger::formatLog(SystemLogger::LogLevelWarning, "%d", 7), "(w) 7");
    EXPECT_EQ(SystemLogger::formatLog(SystemLogger::LogLevelTrace, "t"), "() t");
}

TEST(SystemLogger, ProcessLoggerWritesIntoTheProductDataFolder)
{
    // The folder is the process logger's, ending in the product's folder name.
    const QString folder = SystemLogger::systemLogFilePath();
    EXPECT_TRUE(folder.endsWith("/Tessaly"));
    SystemLogger::instance().error("marker %s", "7f3a");
    bool found = false;
    // The current file name is not known beforehand, so every .log file is searched for the marker
    // line.
    for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files))
        found = found || readFile(folder + "/" + name).contains("ERROR   marker 7f3a\n");
    EXPECT_TRUE(found);
}

TEST(RollingFileSink, NamesAndLinesHaveTheirFormats)
{
    const auto time
        = std::chrono::sys_days {std::chrono::year {2017} / 3 / 1} + 14h + 5min + 9s + 7ms;
    // The name is the prefix, the day, then the hour and minute joined by a hyphen.
    EXPECT_EQ(RollingFileSink::fileNameFor("com.tessaly.antimalware", time),
              "com.tessaly.antimalware 2017-03-01 14-05.log");
    const QString line = QString::fromUtf8(RollingFileSink::formatLine(time, "INFO    hello"));
    // Only the seconds and milliseconds are matched exactly, and the text follows after two blanks
    // and ends in a newline.
    const QRegularExpression format(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:09:007  INFO    hello\n$)");
    EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
}

TEST_F(RollingFileSinkTest, DefaultRulesAreOneMebibyteOneDaySevenFilesTwentyMebibytes)
{
    const RollingFileRules rules;
    EXPECT_EQ(rules.maximumFileSize, 1048576);
    EXPECT_EQ(rules.rollingPeriod, 86400s);
    EXPECT_EQ(rules.maximumNumberOfFiles, 7);
    EXPECT_EQ(rules.totalSizeQuota, 20971520);

    auto sink = makeSink(rules);
    // The second write of 600 KiB takes the file past 1 MiB. The file is archived at once, and a
    // new empty file with the suffix 2 opens in the same minute.
    write(*sink, std::string(600 * 1024, 'a'));
    write(*sink, std::string(600 * 1024, 'b'));
    EXPECT_EQ(files().size(), 2) << "a full file is archived at once";
    EXPECT_EQ(QFileInfo(sink->currentFilePath()).size(), 0);
    EXPECT_EQ(sink->currentFilePath(), folder() + "/com.tessaly.test 2017-03-01 14-05 2.log");
}

TEST_F(RollingFileSinkTest, RollsWhenTheFileIsFullOrTheDayIsOver)
{
    RollingFileRules rules;
    rules.maximumFileSize = 100;
    auto sink = makeSink(rules);
    write(*sink, "first");
    const QString first = sink->currentFilePath();
    // One second short of the rolling period keeps the same file, and the next second rolls to a
    // new one.
    fakeClock.advance(24h - 1s);
    write(*sink, "same day");
    EXPECT_EQ(sink->currentFilePath(), first);
    fakeClock.advance(1s);
    write(*sink, "next day");
    EXPECT_NE(sink->currentFilePath(), first);
    EXPECT_EQ(QFileInfo(sink->currentFilePath()).fileName(),
              "com.tessaly.test 2017-03-02 14-05.log");

    const QByteArray firstContent = readFile(first);
    // The first file holds "first" and "same day", while "next day" went into the new file.
    EXPECT_EQ(firstContent.count('\n'), 2);
    EXPECT_TRUE(firstContent.contains("  same day\n"));
    EXPECT_TRUE(readFile(sink->currentFilePath()).endsWith("  next day\n"));
}

TEST_F(RollingFileSinkTest, ANewProcessContinuesTheNewestFileWhileItIsYoungAndSmall)
{
    RollingFileRules rules;
    rules.maximumFileSize = 100;
    QString first;
    {
        auto sink = makeSink(rules);
        write(*sink, "one");
        first = sink->currentFilePath();
    }
    // An hour later the newest file is young and below the size limit, so a new sink appends to
    // it.
    fakeClock.advance(1h);
    {
        auto sink = makeSink(rules);
        write(*sink, "two");
        EXPECT_EQ(sink->currentFilePath(), first);
    }
    // A further day makes the file too old, so the third sink opens a new one and the first file
    // keeps its two lines.
    fakeClock.advance(24h);
    auto sink = makeSink(rules);
    write(*sink, "three");
    EXPECT_NE(sink->currentFilePath(), first);
    EXPECT_EQ(readFile(first).count('\n'), 2);
}

TEST_F(RollingFileSinkTest, KeepsAtMostSevenFilesWithinTheQuota)
{
    RollingFileRules rules;
    // Every line exceeds 10 bytes, so each write fills a file and rolls. Twelve writes two minutes
    // apart would leave more files than the seven kept.
    rules.maximumFileSize = 10;
    auto sink = makeSink(rules);
    for (int i = 0; i < 12; ++i) {
        write(*sink, "a line longer than ten bytes");
        fakeClock.advance(2min);
    }
    const QStringList kept = files();
    ASSERT_EQ(kept.size(), 7);
    EXPECT_TRUE(kept.contains(QFileInfo(sink->currentFilePath()).fileName()));
    // Files are trimmed oldest first by name.
    EXPECT_FALSE(kept.contains("com.tessaly.test 2017-03-01 14-05.log")) << "oldest went first";

    // With the total held to 180 bytes, a new sink's write leaves at most four files, its own
    // among them.
    rules.totalSizeQuota = 3 * 60;
    auto quotaSink = makeSink(rules);
    fakeClock.advance(2min);
    write(*quotaSink, "another line longer than ten bytes");
    EXPECT_LE(files().size(), 4);
    EXPECT_TRUE(QFileInfo::exists(quotaSink->currentFilePath()));
}

TEST_F(RollingFileSinkTest, SetUpTrimsOldFilesAndLeavesOtherFilesAlone)
{
    QDir().mkpath(folder());
    // Ten files of this prefix, all older than the clock. Setting up a sink keeps seven and drops
    // the three oldest by name, so 10-13 comes first.
    for (int minute = 10; minute < 20; ++minute) {
        QFile file(folder() + QString("/com.tessaly.test 2017-02-01 10-%1.log").arg(minute));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Files with another prefix, or with no such name, are left alone.
    QFile other(folder() + "/log.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    QFile foreign(folder() + "/com.tessaly.other 2017-02-01 10-00.log");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));

    auto sink = makeSink({});
    QStringList ours = files().filter("com.tessaly.test ");
    EXPECT_EQ(ours.size(), 7);
    EXPECT_EQ(ours.first(), "com.tessaly.test 2017-02-01 10-13.log");
    EXPECT_TRUE(other.exists());
    EXPECT_TRUE(foreign.exists());
}

TEST_F(RollingFileSinkTest, NeverWritesThroughALink)
{
    QDir().mkpath(folder());
    const QString target = mac.scratch() + "/elsewhere";
    QFile(target).open(QIODevice::WriteOnly);
    const QString name = RollingFileSink::fileNameFor("com.tessaly.test", *fakeClock.now);
    // A link with the exact name the sink would choose, pointing at a file outside the folder.
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(),
                        (folder() + "/" + name).toLocal8Bit().constData()),
              0);
    auto sink = makeSink({});
    write(*sink, "secret");
    // Nothing reaches the link's target. The sink moves on to the numbered name instead.
    EXPECT_EQ(readFile(target), QByteArray());
    // chopped(4) drops ".log" before the suffix is added.
    EXPECT_EQ(QFileInfo(sink->currentFilePath()).fileName(), name.chopped(4) + " 2.log");
}

// The folder is walked again at every file opened: a user's link put in its place once the sink
// runs, to a folder only root may write, gets nothing.
TEST_F(RollingFileSinkTest, AFolderSwappedForAnotherUsersLinkGetsNoFile)
{
    // Giving a link another owner requires root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user are made as root";
    auto sink = makeSink({});
    write(*sink, "first");
    const QString guarded = mac.scratch() + "/guarded";
    ASSERT_TRUE(QDir().mkpath(guarded));
    // Only root can write into this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(guarded).constData(), 0700), 0);
    ASSERT_TRUE(QDir().rename(folder(), mac.scratch() + "/moved"));
    const QByteArray link = QFile::encodeName(folder());
    ASSERT_EQ(::symlink(QFile::encodeName(guarded).constData(), link.constData()), 0);
    // The link gets an owner other than the one running the sink.
    ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
    // 25 hours pass the one-day period, so the next write opens a new file and walks the folder
    // again.
    fakeClock.advance(std::chrono::hours(25));
    // The write throws instead of following the link.
    EXPECT_THROW(write(*sink, "second"), spdlog::spdlog_ex);
    EXPECT_EQ(QDir(guarded).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}
