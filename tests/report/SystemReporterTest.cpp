/*
 * Tests a reporter that builds a text report of startup items, browser extensions, the hosts file
 * and the scan log from a fake Mac tree. Header values come from injected lambdas, so the whole
 * report can be matched byte for byte against a golden text. Other tests check that links pointing
 * off the scanned disk read nothing and that the helper version comes from the program its
 * activation file names. They also check that line breaks in names are escaped, not copied into
 * the report. The last tests read the OS version from the disk's SystemVersion.plist and keep an
 * uptime only when the running system is the one scanned.
 */
#include "report/SystemReporter.h"

#include "FakeMac.h"
#include "base/Logger.h"
#include "platform/HostRoot.h"
#include "platform/MachineRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Used unchanged as the extension's folder name under the Chrome profile.
const QString extensionId = QStringLiteral("gmbrsearchaaaaaaaaaaaaaaaaaaaaaa");
// Bob's login items have names but no paths, so the golden report prints an empty "Path:" line for
// each.
const QByteArray loginItems = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>SessionItems</key><dict><key>CustomListItems</key><array>
<dict><key>Name</key><string>Calendar Sync</string></dict>
<dict><key>Name</key><string>CouponPilot Agent</string></dict>
</array></dict></dict></plist>
)";
// The bundle id fills %1. Only the com.example kext shows in the golden report, so the kext with a
// com.apple id is left out.
const QByteArray kextInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>%1</string></dict></plist>
)";

// Sets both access and modification time. With flags 0, a link is followed, so its target's times
// change.
void setModified(const QString &path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A machine with something in every section, laid out as a Mac is: "/etc" is an absolute link to
// "/private/etc".
class SystemReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The C locale fixes the header date as "Monday, 14 December 2026", whatever the machine's
        // language is.
        QLocale::setDefault(QLocale::c());
        mac.writeFile("/Users/alice/Library/Application Support/Google/Chrome/Local State",
                      R"({"profile":{"info_cache":{"Default":{"name":"Alice"}}}})");
        mac.writeFile("/Users/alice/Library/Application Support/Google/Chrome/Default/Extensions/"
                          + extensionId + "/2.1.0_0/manifest.json",
                      R"({"name":"Glimmerbar Search","version":"2.1.0","manifest_version":2})");
        // The report shows this folder's time: 1488450030 is 60 days and 37230 s past 2017-01-01
        // UTC, which is "2017-03-02 10:20:30 +0000".
        setModified(extensionFolder(), 1488450030);
        mac.writeFile("/Users/bob/Library/Preferences/com.apple.loginitems.plist", loginItems);
        mac.makeFolder("/Library/StartupItems/LegacyThing");
        mac.writeFile(userLibrary() + "/LaunchAgents/com.example.agent.plist", "<plist/>");
        mac.writeFile("/Library/LaunchAgents/com.example.sysagent.plist", "<plist/>");
        mac.writeFile("/Library/LaunchDaemons/com.example.daemon.plist", "<plist/>");
        // This link in LaunchDaemons points at an agent plist. The golden daemons section lists
        // only com.example.daemon.plist, so the link is not reported there.
        mac.makeLink(mac.path("/Library/LaunchAgents/com.example.sysagent.plist"),
                     "/Library/LaunchDaemons/linked.plist");
        mac.writeFile("/Library/Extensions/Foo.kext/Contents/Info.plist",
                      QString::fromUtf8(kextInfo).arg("com.example.foo").toUtf8());
        mac.writeFile("/Library/Extensions/Apple.kext/Contents/Info.plist",
                      QString::fromUtf8(kextInfo).arg("com.apple.driver").toUtf8());
        mac.writeFile("/private/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
        // "/etc" is an absolute link, as on a Mac; the golden hosts section shows the file under
        // "/private/etc", so the link's target is read inside the fake root.
        mac.makeLink("/private/etc", "/etc");
        // The log's text appears as the report's "Scan log" section.
        QFile log(Logger::instance().logFilePath());
        QDir().mkpath(QFileInfo(log).path());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("2026-12-14 15:00:00 : Scan started\n");
    }

    QString extensionFolder() const
    {
        return mac.path("/Users/alice/Library/Application Support/Google/Chrome/Default/"
                        "Extensions/"
                        + extensionId);
    }
    // The running user's home with the fake root cut off, so it can be passed to mac.writeFile and
    // mac.path like the other tree paths.
    QString userLibrary() const
    {
        return mac.runningUserHome().mid(mac.root().size()) + "/Library";
    }

    // The lambdas give, in turn, the report time, program version, OS version, uptime, helper
    // version and signatures version. The golden header prints the last five in that order.
    static SystemReporter::HeaderSources fixedSources(const QString &helperVersion)
    {
        return {[] { return QDateTime(QDate(2026, 12, 14), QTime(15, 4, 5), Qt::UTC); },
                [] { return QStringLiteral("1.3.1.628"); },
                [] { return QStringLiteral("Version 10.12.1 (Build 16B2657)"); },
                [] { return QStringLiteral("0d 01:02:03"); },
                [helperVersion] { return helperVersion; },
                [] { return QStringLiteral("1.0.100"); }};
    }

    FakeMac mac;
};
} // namespace

// Sections with nothing found still print their heading, rule and a blank line. Each extension and
// login item ends with a line holding one space.
TEST_F(SystemReporterTest, GoldenReport)
{
    const QString root = mac.root();
    const QString expected = QStringLiteral("Tessaly Anti-Malware 1.3.1.628 system report - "
                                            "Monday, 14 December 2026 15:04:05 UTC\n"
                                            "Mac OS X version Version 10.12.1 (Build 16B2657)\n"
                                            "System uptime: 0d 01:02:03\n"
                                            "Helper tool version: 1.3.1.628\n"
                                            "Signatures version: 1.0.100\n"
                                            "\n"
                                            "Safari extensions\n"
                                            "-----------------------\n"
                                            "\n"
                                            "Chrome extensions\n"
                                            "-----------------------\n"
                                            "alice\n"
                                            "    Default\n"
                                            "        Name: Glimmerbar Search\n"
                                            "        Path: %1\n"
                                            "        Modified: 2017-03-02 10:20:30 +0000\n"
                                            " \n"
                                            "\n"
                                            "Firefox extensions\n"
                                            "-----------------------\n"
                                            "\n"
                                            "User Login Items\n"
                                            "-----------------------\n"
                                            "User: bob\n"
                                            "  Name: Calendar Sync\n"
                                            "  Path: \n"
                                            " \n"
                                            "  Name: CouponPilot Agent\n"
                                            "  Path: \n"
                                            " \n"
                                            "\n"
                                            "System startup items\n"
                                            "-----------------------\n"
                                            "%2/Library/StartupItems/LegacyThing\n"
                                            "\n"
                                            "User launch agents\n"
                                            "-----------------------\n"
                                            "%3/LaunchAgents/com.example.agent.plist\n"
                                            "\n"
                                            "System launch agents\n"
                                            "-----------------------\n"
                                            "%2/Library/LaunchAgents/com.example.sysagent.plist\n"
                                            "\n"
                                            "System launch daemons\n"
                                            "-----------------------\n"
                                            "%2/Library/LaunchDaemons/com.example.daemon.plist\n"
                                            "\n"
                                            "Kernel extensions\n"
                                            "-----------------------\n"
                                            "%2/Library/Extensions/Foo.kext\n"
                                            "\n"
                                            "launchd.conf contents\n"
                                            "-----------------------\n"
                                            "\n"
                                            "\n"
                                            "Hosts file\n"
                                            "-----------------------\n"
                                            "127.0.0.1 localhost\n"
                                            "::1 localhost\n"
                                            "\n"
                                            "\n"
                                            "Scan log\n"
                                            "-----------------------\n"
                                            "2026-12-14 15:00:00 : Scan started\n"
                                            "\n"
                                            "\n")
                                 .arg(extensionFolder(), root, mac.path(userLibrary()));
    // The helper version passed here is the program version, so the header shows the same number
    // twice.
    const SystemReporter reporter(fixedSources("1.3.1.628"));
    EXPECT_EQ(reporter.getReport().toStdString(), expected.toStdString());
}

// The secret is written outside the fake root, and launchd.conf is made an absolute link to it.
TEST_F(SystemReporterTest, HostFilesStayOutOfTheReport)
{
    // A link on the scanned disk that names a file of this host leads nowhere.
    const QString secret = mac.scratch() + "/host-secret";
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("host secret\n");
    file.close();
    mac.makeLink(secret, "/private/etc/launchd.conf");
    const SystemReporter reporter(fixedSources(""));
    // The launchd.conf section is one empty line, as for a missing file, and not the host file's
    // text.
    EXPECT_EQ(reporter.systemInfo().value("launchd.conf contents"), QStringList {""});
    EXPECT_FALSE(reporter.getReport().contains("host secret"));
    // An empty helper version is shown as this message key instead of a blank.
    EXPECT_TRUE(reporter.getReport().contains("\nHelper tool version: GardwellNotInstalledMsg\n"));
}

TEST_F(SystemReporterTest, HelperVersionComesFromTheInstalledProgram)
{
    // The helper prefix setting decides where the D-Bus activation file is looked for.
    const QString prefix = mac.scratch() + "/prefix";
    mac.setProductSetting("Install/HelperPrefix", prefix);
    const QString activation
        = prefix + "/share/dbus-1/system-services/com.tessaly.Gardwell.service";
    EXPECT_EQ(SystemReporter::helperActivationFilePath(), activation);
    QDir().mkpath(QFileInfo(activation).path());
    const struct
    {
        const char *name;
        QByteArray content;
        QString version;
    } rows[] = {
        {"installed",
         "[D-BUS Service]\nName=com.tessaly.Gardwell\nExec=" TESSALY_TEST_PROGRAMS_DIR
         "/tessaly-test-stand-in-1.3.1.628 --daemon\nUser=root\n",
         "1.3.1.628"},
        {"no information list",
         "[D-BUS Service]\nExec=" TESSALY_TEST_PROGRAMS_DIR "/tessaly-test-stand-in-broken\n", ""},
        {"program missing", "[D-BUS Service]\nExec=/nonexistent/helper\n", ""},
        {"relative program", "[D-BUS Service]\nExec=tessaly-test-stand-in-1.3.1.628\n", ""},
        {"no activation file", {}, ""},
    };
    for (const auto &row : rows) {
        // The file is removed before each row so that one row's content never carries into the
        // next.
        QFile::remove(activation);
        // A null array marks the row with no activation file; an empty one would still create the
        // file.
        if (!row.content.isNull()) {
            QFile file(activation);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        EXPECT_EQ(SystemReporter::installedHelperVersion(), row.version) << row.name;
    }
}

// The forged name holds a line break followed by a fake "Hosts file" heading and a host line.
// Copied as it is, it would add a second section to the report.
TEST_F(SystemReporterTest, NamesWithLineBreaksForgeNoLinesOrHeadings)
{
    const QString forged = "x\nHosts file\n-----------------------\n6.6.6.6 bank.example";
    const struct
    {
        const char *where;
        std::function<void()> plant;
        QString heading;
    } cases[] = {
        {"launch agent file name",
         [&] { mac.writeFile(userLibrary() + "/LaunchAgents/" + forged, "<plist/>"); },
         "User launch agents"},
        {"startup item folder name", [&] { mac.makeFolder("/Library/StartupItems/" + forged); },
         "System startup items"},
        {"extension name in its manifest",
         [&] {
             mac.writeFile("/Users/alice/Library/Application Support/Google/Chrome/Default/"
                           "Extensions/"
                               + extensionId + "/2.1.0_0/manifest.json",
                           QJsonDocument(QJsonObject {{"name", forged}}).toJson());
         },
         "Chrome extensions"},
        {"hosts file line with a carriage return",
         [&] { mac.writeFile("/private/etc/hosts", "127.0.0.1 localhost\r\t6.6.6.6 bank\n"); },
         "Hosts file"},
    };
    // Rows are not undone, so each report also holds the earlier rows' planted names.
    for (const auto &row : cases) {
        row.plant();
        const SystemReporter reporter(fixedSources("1.3.1.628"));
        const QString report = reporter.getReport();
        EXPECT_EQ(report.count("\nHosts file\n"), 1) << row.where;
        EXPECT_FALSE(report.contains("\n6.6.6.6")) << row.where;
        // The section the name was planted in must show the break escaped as "\n" or "\r" text.
        const QStringList lines = reporter.systemInfo().value(row.heading);
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains("\\n") || line.contains("\\r");
        })) << row.where;
    }
}

TEST_F(SystemReporterTest, SystemVersionIsTheScannedMachines)
{
    // The helper prefix points into the scratch area, where no activation file is written in this
    // test.
    mac.setProductSetting("Install/HelperPrefix", mac.scratch() + "/prefix");
    // With no SystemVersion.plist on the disk, the version reads as unknown, not as this host's.
    EXPECT_TRUE(SystemReporter().getReport().contains("\nMac OS X version Version unknown\n"));
    mac.writeFile("/System/Library/CoreServices/SystemVersion.plist",
                  "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.11.6"
                  "</string><key>ProductBuildVersion</key><string>15G31</string></dict></plist>");
    EXPECT_TRUE(SystemReporter().getReport().contains(
        "\nMac OS X version Version 10.11.6 (Build 15G31)\n"));
}

// A disk that is only mounted gets the unknown uptime. Its running kernel's uptime is used only
// when the machine root is "/".
TEST_F(SystemReporterTest, UptimeIsKnownOnlyForTheRunningSystem)
{
    mac.setProductSetting("Install/HelperPrefix", mac.scratch() + "/prefix");
    // A mounted disk's system is not running: this host's uptime would be no answer.
    EXPECT_TRUE(SystemReporter().getReport().contains(
        "\nSystem uptime: " + SystemReporter::unknownUpTime + "\n"));

    // The running system's is kept (its kernel's answer, here a stand-in for /proc).
    const QString host = mac.scratch() + "/host";
    QDir().mkpath(host + "/proc");
    QFile uptime(host + "/proc/uptime");
    ASSERT_TRUE(uptime.open(QIODevice::WriteOnly));
    // 3723.5 s is 1 h 2 min 3.5 s; the fraction is dropped, giving "0d 01:02:03".
    uptime.write("3723.5 100.0\n");
    uptime.close();
    HostRoot::setRoot(host);
    const QByteArray savedRoot = qgetenv("TESSALY_ROOT");
    qputenv("TESSALY_ROOT", "/");
    MachineRoot::reload();
    const QString hostUpTime = SystemReporter::machineUpTime();
    // The environment, machine root and host root are put back before the check, so later tests
    // see the usual setup.
    qputenv("TESSALY_ROOT", savedRoot);
    MachineRoot::reload();
    HostRoot::setRoot(QString());
    EXPECT_EQ(hostUpTime, "0d 01:02:03");
}
