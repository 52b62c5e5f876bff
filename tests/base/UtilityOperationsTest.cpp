/*
 * Tests for the Utility helpers, each run inside its own FakeMac sandbox that maps mac-style paths
 * to real ones through mac.path. The areas covered are pattern search by folder depth, text
 * matching across file encodings, the pattern time limit, time-interval formatting, bundle version
 * strings, localized strings, folder walks, XML and JSON validity, and the rule that documents
 * load nothing from outside. The remaining tests cover simple text checks and network probes
 * against a local server. writeSearchTree builds the fixed tree shared by the first two tests.
 * FifoWatch reports whether parsing opened an outside file for reading.
 */
#include "FakeMac.h"
#include "LogCapture.h"
#include "base/MainBundle.h"
#include "base/PatternMatcher.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing::UnorderedElementsAreArray;

namespace {
// Maps each mac-style path into the sandbox, so expectations compare equal to the real paths that
// egrep returns.
QStringList paths(const FakeMac &mac, const QStringList &macPaths)
{
    QStringList result;
    for (const QString &p : macPaths)
        result.append(mac.path(p));
    return result;
}

// /Search with a hit at every depth, a miss, a FIFO, a linked hit and other encodings.
void writeSearchTree(const FakeMac &mac)
{
    // One hit per depth: top.txt at the root, one.txt one level down and two.txt two levels down,
    // each with a different letter case.
    mac.writeFile("/Search/top.txt", "the EvilAd loader");
    mac.writeFile("/Search/miss.txt", "nothing here");
    // A dot file still counts as a hit; it is in the top-level expectation.
    mac.writeFile("/Search/.hidden", "evilad");
    mac.writeFile("/Search/a/one.txt", "evilad one");
    mac.writeFile("/Search/a/b/two.txt", "EVILAD two");
    // UTF-16LE with a byte-order mark, so the reader can tell the encoding from the first bytes.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    mac.writeFile("/Search/a/utf16.txt", utf16.encode(QStringLiteral("wide EvilAd text")));
    // Latin-1 bytes with no byte-order mark; the match case below searches for "café" in this
    // file.
    mac.writeFile("/Search/a/latin1.txt", QByteArray("caf\xe9 EvilAd na\xefve"));
    // Text between binary noise (not UTF-8, no byte-order mark) and an even-length binary file.
    mac.writeFile("/Search/a/noise.bin",
                  QByteArray("\x7f\x45\x4c\x46\x02\x01\x00\x00\x91\xc3\x28\xfe\x80\x00", 14)
                      + "https://dl.evilad.example/get"
                      + QByteArray("\x00\xa0\xa1\xe2\x28\xa1\x00", 7));
    ::mkfifo(mac.path("/Search/a/pipe").toLocal8Bit().constData(), 0600);
    // A link to top.txt inside a; it is not in the level-one expectation, so a linked file is not
    // reported again.
    mac.makeLink(mac.path("/Search/top.txt"), "/Search/a/link.txt");
}

// A FIFO that notices a reader: a reader's open blocks until a writer comes, so the watcher
// polls a non-blocking writer open, which succeeds only while someone has it open for reading,
// and closes again at once (the reader sees an empty file instead of hanging).
class FifoWatch
{
public:
    // Creates the FIFO and starts polling at once, before the code under test runs.
    explicit FifoWatch(const QString &path)
        : m_path(path.toLocal8Bit())
    {
        ::mkfifo(m_path.constData(), 0600);
        // The thread reads only m_path and the two atomics, so it needs no lock.
        m_thread = std::thread([this] {
            while (!m_stop) {
                // A non-blocking write-only open of a FIFO fails while no process has it open for
                // reading, so success means a reader is present.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    // Sticky: once set it stays true, even if the reader has already gone when
                    // stop() is called.
                    m_opened = true;
                    ::close(fd);
                }
                // Polls every millisecond, so a reader that opens and closes quickly is still
                // likely to be seen.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Joins the thread before the members it uses are destroyed.
    ~FifoWatch() { stop(); }
    // True when anything opened the FIFO for reading.
    bool stop()
    {
        // The loop sees this flag on its next pass, so join waits at most about one poll interval.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        // Read after the join, so every open the thread saw is counted.
        return m_opened;
    }

private:
    QByteArray m_path;
    // Written by stop() and read by the polling thread.
    std::atomic<bool> m_stop {false};
    // Written by the polling thread and read by stop() after the join.
    std::atomic<bool> m_opened {false};
    std::thread m_thread;
};
} // namespace

TEST(UtilityOperations, EgrepByDepth)
{
    FakeMac mac;
    writeSearchTree(mac);
    // The expected hits at each level below /Search; miss.txt, the pipe and the link never appear.
    const QStringList top {"/Search/top.txt", "/Search/.hidden"};
    const QStringList level1 {"/Search/a/one.txt", "/Search/a/utf16.txt", "/Search/a/latin1.txt",
                              "/Search/a/noise.bin"};
    const QStringList level2 {"/Search/a/b/two.txt"};
    struct Case
    {
        int limit, depth;
        QStringList expected;
    };
    // Matching is case-insensitive. The rows show that limit counts the levels searched below the
    // start, a negative limit is unbounded, and the depth argument is counted against it: limit 1
    // at depth 1 gives only the top level.
    const Case cases[] = {
        {0, 0, top}, {1, 0, top + level1},          {-1, 0, top + level1 + level2},
        {1, 1, top}, {2, 0, top + level1 + level2},
    };
    for (const Case &c : cases)
        EXPECT_THAT(Utility::egrep("evilad", mac.path("/Search"), c.limit, c.depth),
                    UnorderedElementsAreArray(paths(mac, c.expected)))
            << c.limit << "/" << c.depth;

    // The boolean form searches every level, giving the same result as a limit of -1.
    EXPECT_THAT(Utility::egrep("evilad", mac.path("/Search"), true),
                UnorderedElementsAreArray(paths(mac, top + level1 + level2)));
    // A file as the start path is searched by itself and returned alone.
    EXPECT_EQ(Utility::egrep("evilad", mac.path("/Search/top.txt"), true),
              paths(mac, {"/Search/top.txt"}));
    // A missing start path gives an empty list rather than an error.
    EXPECT_TRUE(Utility::egrep("evilad", mac.path("/Search/nothing"), true).isEmpty());
    // A pattern that does not compile gives an empty list.
    EXPECT_TRUE(Utility::egrep("([unclosed", mac.path("/Search"), true).isEmpty());
}

TEST(UtilityOperations, FileContainsTextAcrossEncodings)
{
    FakeMac mac;
    writeSearchTree(mac);
    struct Case
    {
        QString macPath, pattern;
        bool expected;
    };
    // Each row decodes the file by its own encoding. The two noise.bin rows show that text between
    // binary bytes is still found, and that bytes which are not UTF-8 still match as characters.
    // The pipe, a missing file and an invalid pattern all give false rather than hanging or
    // failing.
    const Case cases[] = {
        {"/Search/top.txt", "evil[a-z]+ loader", true},
        {"/Search/a/utf16.txt", "wide evilad", true},
        {"/Search/a/latin1.txt", "café evilad", true},
        {"/Search/a/noise.bin", "https?://dl\\.evilad\\.example/", true},
        {"/Search/a/noise.bin", "\\x{00e2}\\(\\x{00a1}", true},
        {"/Search/miss.txt", "evilad", false},
        {"/Search/a/pipe", ".", false},
        {"/Search/none.txt", ".", false},
        {"/Search/top.txt", "(", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::fileContainsText(mac.path(c.macPath), c.pattern), c.expected)
            << c.macPath.toStdString() << " " << c.pattern.toStdString();
}

// A pattern that backtracks without end is stopped at the time limit, logged with its subject
// and taken as no match; the next search runs normally.
TEST(UtilityOperations, PatternSearchesStopAtTheTimeLimit)
{
    FakeMac mac;
    // Sets the limit to half a second, so the runaway searches below end quickly.
    mac.setProductSetting("Scan/PatternTimeLimit", 0.5);
    // The limit is read only on reload, so the setting takes effect only after this call.
    PatternMatcher::reloadTimeLimit();
    // 30000 "a" followed by "!", so "(a+)+$" cannot match and backtracks through every split of
    // the run.
    const QString file = mac.writeFile("/Search/aaa.txt", QByteArray(30000, 'a') + "!");
    LogCapture log;
    EXPECT_FALSE(Utility::fileContainsText(file, "(a+)+$"));
    // The second argument is the subject name that appears in the log line, checked just below.
    EXPECT_FALSE(PatternMatcher("^(a|aa)+$").matches(QString(5000, 'a') + "!", "a long name"));
    EXPECT_TRUE(log.text().contains("stopped after 0.5 s on " + file)) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains("on a long name"));
    // search reports a stopped search as no result (nullopt), the same as no match.
    EXPECT_EQ(PatternMatcher("(a+)+$").search(QString(30000, 'a') + "!"), std::nullopt);
    // A simple pattern on the same file still matches after the timeouts.
    EXPECT_TRUE(Utility::fileContainsText(file, "a!"));
    // Reloads the limit so later tests read it again instead of keeping the half-second value.
    PatternMatcher::reloadTimeLimit();
}

TEST(UtilityOperations, FormatTimeInterval)
{
    // Fractions are truncated: 90061.5 is 86400 + 3600 + 60 + 1.5, which gives 1d 01:01:01. Days
    // are not capped at two digits, as the 100d row shows.
    const std::pair<double, const char *> cases[] = {
        {0, "0d 00:00:00"},      {59.9, "0d 00:00:59"},      {60, "0d 00:01:00"},
        {3600, "0d 01:00:00"},   {86400, "1d 00:00:00"},     {90061.5, "1d 01:01:01"},
        {863999, "9d 23:59:59"}, {8640000, "100d 00:00:00"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(Utility::formatTimeInterval(seconds), text) << seconds;
}

TEST(UtilityOperations, AppVersions)
{
    struct Case
    {
        QVariant shortVersion, build;
        QString app, raw, product;
    };
    const Case cases[] = {
        {"3.1", "1234", "3.1b1234", "3.1", "3.1.1234"},
        {"1.3.1", "1.2.3.4", "1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {"3.1", {}, "", "3.1", "3.1."},
        {{}, "1.2", "", "1.2", "1.2"},
    };
    for (const Case &c : cases) {
        QVariantMap info;
        if (c.shortVersion.isValid())
            info.insert("CFBundleShortVersionString", c.shortVersion);
        if (c.build.isValid())
            info.insert("CFBundleVersion", c.build);
        // Replaces the bundle's info dictionary for the whole process, so each row sees only its
        // own keys.
        MainBundle::setInfo(info);
        EXPECT_EQ(Utility::getAppVersion(), c.app);
        EXPECT_EQ(Utility::getRawAppVersion(), c.raw);
        EXPECT_EQ(Utility::getProductVersion(), c.product);
    }
    // Clears the info so later tests do not see the last row.
    MainBundle::setInfo({});
}

TEST(UtilityOperations, LocalizedStringsFallBackToTheKey)
{
    FakeMac mac;
    // With no string table loaded, the key itself is returned.
    EXPECT_EQ(Utility::localizedString("OKButton"), "OKButton");
    const QString table = mac.scratch() + "/strings.json";
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // "Empty" maps to an empty string, to check that an empty value is not treated as missing.
    file.write(R"({"OKButton": "Fine", "Empty": ""})");
    file.close();
    MainBundle::setStringTable(table);
    EXPECT_EQ(Utility::localizedString("OKButton"), "Fine");
    // An empty translation is returned as it is, without falling back to the key.
    EXPECT_EQ(Utility::localizedString("Empty"), "");
    EXPECT_EQ(Utility::localizedString("Missing"), "Missing");
    // Points the table at a file that does not exist, so later tests again get keys back.
    MainBundle::setStringTable(mac.scratch() + "/none.json");
}

TEST(UtilityOperations, FolderWalks)
{
    FakeMac mac;
    // A folder that holds only a symbolic link counts as empty.
    mac.makeLink(mac.path("/Users"), "/OnlyLink/link");
    mac.writeFile("/Full/file");
    EXPECT_TRUE(Utility::folderIsEmpty(mac.path("/OnlyLink")));
    // A path to a file is reported as empty, not as an error.
    EXPECT_TRUE(Utility::folderIsEmpty(mac.path("/Full/file")));
    EXPECT_FALSE(Utility::folderIsEmpty(mac.path("/Full")));
    // A name that is no UTF-8 is still something there: the folder is not removed as empty.
    mac.makeFolder("/Odd");
    // The name is one byte, 0xfe, which is not valid UTF-8; it is built with raw bytes because a
    // QString path could not name it.
    const QByteArray odd = QFile::encodeName(mac.path("/Odd")) + "/\xfe";
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The odd name still makes the folder non-empty.
    EXPECT_FALSE(Utility::folderIsEmpty(mac.path("/Odd")));

    struct Case
    {
        QString path, folder, expected;
    };
    // From the rows, the result is the ancestor just below or at the folder level. An ancestor
    // with a different prefix, or a folder string that is not a whole path component, gives an
    // empty string.
    const Case cases[] = {
        {"/Users/a/Library/X/y/z.plist", "/Users/a/Library/", "/Users/a/Library/X"},
        {"/f/x", "/f/", "/f"},
        {"/f/x/", "/f/", "/f"}, // a trailing "/" is no level
        {"/f/x/y/", "/f/", "/f/x"},
        {"/g/x", "/f/", QString()},
        {"/Users/a/Library/x", "/Users/a/Lib", QString()}, // no whole ancestor: stops at "/"
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::getNextFolderLevelPath(c.path, c.folder), c.expected)
            << c.path.toStdString();

    mac.makeFolder("/Applications/Bad.app/Contents/MacOS");
    // Climbs from a path inside the bundle up to the enclosing .app folder.
    EXPECT_EQ(Utility::findAppBundleFromPath(mac.path("/Applications/Bad.app/Contents/MacOS/bad")),
              mac.path("/Applications/Bad.app"));
    // A path with no .app above it gives an empty string.
    EXPECT_EQ(Utility::findAppBundleFromPath(mac.path("/Users/alice")), QString());
}

TEST(UtilityOperations, DocumentValidity)
{
    struct Case
    {
        QByteArray xml;
        bool valid;
    };
    // A lone XML declaration, a mismatched tag and empty input are all invalid. An inline document
    // type is enforced, so an undeclared child fails. An outside document type alone is accepted
    // without being fetched.
    const Case cases[] = {
        {"<zelkmsigs version=\"1\"><a><![CDATA[x < y]]></a></zelkmsigs>", true},
        {"<?xml version=\"1.0\"?>", false},
        {"<a><b></a>", false},
        {"", false},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a><b/></a>", true},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a><c/></a>", false},
        {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>", true},
        // The entity is never loaded; the document type declares no elements, so it fails.
        {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utility::isValidXMLData(c.xml), c.valid) << c.xml.constData();
    // A null byte array is invalid, like the empty one above.
    EXPECT_FALSE(Utility::isValidXMLData(QByteArray()));

    FakeMac mac;
    // Only an object or an array at the top level counts as valid JSON; a bare number, a bare
    // string or a cut-off document does not.
    const std::pair<QByteArray, bool> json[]
        = {{"{\"a\": 1}", true}, {"[1, 2]", true}, {"1", false}, {"\"x\"", false}, {"{", false}};
    for (const auto &[text, valid] : json)
        EXPECT_EQ(Utility::isValidJSONFile(mac.writeFile("/doc.json", text)), valid)
            << text.constData();
    // A missing file is reported as invalid, not as an error.
    EXPECT_FALSE(Utility::isValidJSONFile(mac.path("/missing.json")));
    EXPECT_TRUE(Utility::isValidXMLFile(mac.writeFile("/doc.xml", "<a/>")));
    EXPECT_FALSE(Utility::isValidXMLFile(mac.path("/missing.xml")));
}

TEST(UtilityOperations, DocumentsLoadNothingOutside)
{
    FakeMac mac;
    // The outside document type is this FIFO, so any attempt to read it shows up in FifoWatch.
    const QString fifo = mac.path("/outside.dtd");
    // A file URL, because file access needs no network and the reader is easy to detect.
    const QByteArray url = "file://" + fifo.toUtf8();
    struct Case
    {
        QByteArray xml;
        bool valid;
    };
    // The ATTLIST row fails because the internal subset declares no element a. The last two rows
    // name the FIFO through parameter and general entities; they pass because a is declared ANY.
    const Case cases[] = {
        // A document type of its own plus an outside one: only its own is checked.
        {"<!DOCTYPE a SYSTEM \"" + url + "\" [<!ELEMENT a EMPTY>]><a/>", true},
        {"<!DOCTYPE a SYSTEM \"" + url + "\" [<!ATTLIST a x CDATA #IMPLIED>]><a/>", false},
        {"<!DOCTYPE a PUBLIC \"-//X//Y\" \"" + url + "\" [<!ELEMENT a EMPTY>]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a/>", true},
        {"<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY e SYSTEM \"" + url + "\">]><a>&e;</a>", true},
    };
    for (const Case &c : cases) {
        // A new watch per case, because each case removes the FIFO at its end.
        FifoWatch watch(fifo);
        EXPECT_EQ(Utility::isValidXMLData(c.xml), c.valid) << c.xml.constData();
        // Even with the flags that ask for entity substitution and outside document type loading,
        // the document must still parse without touching the FIFO.
        EXPECT_NE(XMLDocumentExtensions::readMemory(
                      c.xml, XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_DTDLOAD),
                  nullptr)
            << c.xml.constData();
        // stop() joins the polling thread first, so an open made during the calls above is
        // counted.
        EXPECT_FALSE(watch.stop()) << "read " << c.xml.constData();
        // Removes the FIFO so the next watch's mkfifo creates a fresh one.
        QFile::remove(fifo);
    }
}

TEST(UtilityOperations, TextTests)
{
    const std::pair<const char *, bool> urls[]
        = {{"http://x", true},  {"https://x", true}, {"www.x", true},
           {"HTTP://x", false}, {"ftp://x", false},  {"wwwx", false}};
    for (const auto &[text, expected] : urls)
        EXPECT_EQ(Utility::isURL(text), expected) << text;
    // The array search ignores case, and an empty array finds nothing.
    EXPECT_TRUE(Utility::searchArrayWithString({"x", "abc"}, "ABC"));
    EXPECT_FALSE(Utility::searchArrayWithString({}, "ABC"));
    // This lookup needs an exact, whole-string match: "abcd" does not contain a hit for "abc".
    EXPECT_TRUE(Utility::findNSStringInArray({"abc"}, "abc"));
    EXPECT_FALSE(Utility::findNSStringInArray({"abcd"}, "abc"));
    // The expected architecture string is fixed as "x64".
    EXPECT_EQ(Utility::getSystemArchitecture(), "x64");
}

TEST(UtilityOperations, NetworkProbesStayLocal)
{
    FakeMac mac;
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    // Qt networking needs an application object for its event loop, and argc must outlive it.
    QCoreApplication application(argc, argv);

    // A one-shot HTTP server on 127.0.0.1 in its own thread.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Each new connection answers once, after its request arrives.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Content-Length and Connection: close let the client read the whole body, "hello",
            // and see the end of the reply.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            socket->disconnectFromHost();
        });
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    QString content;
    // Port 0 from listen is resolved here, so base names the actual port.
    EXPECT_TRUE(Utility::canConnectToURL(base));
    EXPECT_TRUE(Utility::getURLPageContent(base, &content));
    EXPECT_EQ(content, "hello");
    // A null output pointer gives false even though the server answers.
    EXPECT_FALSE(Utility::getURLPageContent(base, nullptr));

    // With the server closed, the port refuses connections, so both probes below fail.
    server.close();
    EXPECT_FALSE(Utility::canConnectToURL(base));
    EXPECT_FALSE(Utility::getURLPageContent(base, &content));
    // Points the probe at the closed port, so hasNetworkConnection is judged without leaving the
    // machine.
    mac.setProductSetting("Network/ProbeHost",
                          QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    EXPECT_FALSE(Utility::hasNetworkConnection());
}
