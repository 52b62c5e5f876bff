/*
 * Covers shared parts of the command-line front end. These are how OptionParser separates leading
 * options from the command word, and how ConsoleApplication routes status and error lines by
 * output mode and by terminal. They also include how a command shows its usage text and how the
 * signature stamp renews and expires. The output mode and the settings are static, process-wide
 * state, so the cases that change them set them back.
 */
#include "ConsoleCapture.h"
#include "FakeMac.h"
#include "cmdline/Cmd.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/OptionParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {
// The table of long names, short letters and value kinds that the parse cases below run against.
OptionParser dispatcherOptions()
{
    OptionParser parser;
    parser.addOption("update", 'u', OptionParser::NoValue);
    parser.addOption("version", 'v', OptionParser::NoValue);
    parser.addOption("scan", 's', OptionParser::OptionalValue);
    parser.addOption("errorout", 'e', OptionParser::OptionalValue);
    parser.addOption("quarantine", 'q', OptionParser::OptionalValue);
    parser.addOption("snapshot", 'n', OptionParser::OptionalValue);
    return parser;
}
} // namespace

TEST(OptionParserTest, OnlyOptionsBeforeTheCommandWordAreConsumed)
{
    struct Case
    {
        QStringList arguments;
        QStringList expected;
    };
    // parse drops the leading options and returns everything from the first plain word on. For
    // {"-s","scan"}, "scan" becomes the value of -s, which leaves nothing. Unknown options before
    // the word are dropped, "--" ends the options so a following "-u" is a word, and a lone "-"
    // counts as a word.
    const Case cases[] = {
        {{}, {}},
        {{"--version"}, {}},
        {{"-s", "scan"}, {}}, // an optional value takes the following plain word
        {{"-s", "-v", "version"}, {"version"}}, // but never another option
        {{"--scan=x", "version"}, {"version"}},
        {{"-x", "--unknown", "update"}, {"update"}},
        {{"-u", "update", "-x"}, {"update", "-x"}},
        {{"scan", "-stdout", "off"}, {"scan", "-stdout", "off"}},
        {{"--", "-u"}, {"-u"}},
        {{"-", "update"}, {"-", "update"}},
    };
    const OptionParser parser = dispatcherOptions();
    for (const Case &testCase : cases)
        EXPECT_EQ(parser.parse(testCase.arguments), testCase.expected)
            << testCase.arguments.join(' ').toStdString();
}

TEST(ConsoleOutputTest, StatusLinesFollowTheOutputModeWhileErrorsAlwaysShow)
{
    struct Case
    {
        qint32 mode;
        bool statusShown;
    };
    // Modes 99 and 1 show the status line and modes 0 and 2 hide it, while the error line,
    // prefixed with "Error: ", appears in every mode.
    for (const Case testCase :
         {Case {99, true}, Case {1, true}, Case {0, false}, Case {2, false}}) {
        const ConsoleCapture output = ConsoleCapture::of([&] {
            ConsoleApplication::setStdOutType(testCase.mode);
            ConsoleApplication::statusOut("status");
            ConsoleApplication::errorOut("broken");
        });
        EXPECT_EQ(output.out, testCase.statusShown ? "status\n" : "") << testCase.mode;
        EXPECT_EQ(output.err, "Error: broken\n") << testCase.mode;
    }
    // Restored because the mode persists in ConsoleApplication into later cases.
    ConsoleApplication::setStdOutType(ConsoleApplication::StdOutDefault);
}

TEST(ConsoleOutputTest, ColoursGoToATerminalOnly)
{
    // On a terminal, the header and error lines are wrapped in ANSI escape sequences. The same
    // calls captured to a file, below, give plain text.
    const QByteArray terminal = ConsoleCapture::onTerminal([] {
        ConsoleApplication::showHeaders();
        ConsoleApplication::errorOut("broken");
    });
    EXPECT_TRUE(terminal.startsWith("\x1b[1;37mTessaly Anti-Malware ")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("\x1b[1;37mCopyright (C) Tessaly. All rights reserved.\x1b[0;0m\n"
                                  "\x1b[1;31mError: broken\x1b[0;0m\n"))
        << terminal.toStdString();

    const ConsoleCapture file = ConsoleCapture::of([] {
        ConsoleApplication::showHeaders();
        ConsoleApplication::errorOut("broken");
    });
    EXPECT_TRUE(file.out.startsWith("Tessaly Anti-Malware ")) << file.out.toStdString();
    EXPECT_TRUE(file.out.endsWith("\nCopyright (C) Tessaly. All rights reserved.\n"));
    EXPECT_EQ(file.err, "Error: broken\n");
}

TEST(ConsoleOutputTest, TextOutsideAsciiIsWrittenAsUtf8)
{
    const ConsoleCapture output = ConsoleCapture::of([] {
        ConsoleApplication::statusOut(QString::fromUtf8("caf\u00e9"));
        ConsoleApplication::errorOut(QString::fromUtf8("\u2603"));
    });
    EXPECT_EQ(output.out, "caf\u00e9\n");
    EXPECT_EQ(output.err, "Error: \u2603\n");
}

TEST(ConsoleOutputTest, UsageResetsTheOutputModeSoItAlwaysShows)
{
    class Probe : public Cmd
    {
    public:
        QString getUsage() const override { return "  probe\n"; }
    };
    const ConsoleCapture output = ConsoleCapture::of([] {
        ConsoleApplication::setStdOutType(ConsoleApplication::StdOutOff);
        // showUsage prints "Usage:", the command's getUsage text and a blank line, and resets the
        // mode to default, so even StdOutOff does not hide it.
        Probe().showUsage();
    });
    EXPECT_EQ(output.out, "Usage:\n  probe\n\n");
    EXPECT_EQ(ConsoleApplication::stdOutType(), ConsoleApplication::StdOutDefault);
}

TEST(RulesExpiryTest, StampRenewsForTheTimeToLiveAndExpiresAtItsMoment)
{
    FakeMac mac;
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    // The settings are the process-wide singleton, so the stamp and the TTL are reset here. With
    // no stamp, the signatures count as expired.
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    settings.setSignatureTimestamp({});
    settings.setDbTTL(48);
    EXPECT_TRUE(Cmd::checkSignaturesExpired());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // The stamp becomes now plus dbTTL hours (48 * 3600 seconds) and is saved at once to
    // settings.dat in the working directory.
    Cmd::updateSignatureTimestamp();
    const QDateTime stamp = settings.signatureTimestamp();
    EXPECT_GE(stamp, before.addSecs(48 * 3600));
    EXPECT_LE(stamp, QDateTime::currentDateTimeUtc().addSecs(48 * 3600));
    EXPECT_TRUE(QFile::exists(work.filePath("settings.dat")));

    // Expiry starts exactly at the stamp: one millisecond earlier, the signatures are still valid.
    EXPECT_FALSE(Cmd::checkSignaturesExpired(stamp.addMSecs(-1)));
    EXPECT_TRUE(Cmd::checkSignaturesExpired(stamp));
    EXPECT_TRUE(Cmd::checkSignaturesExpired(stamp.addSecs(1)));
    QDir::setCurrent(previous);
}
