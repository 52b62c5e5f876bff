/*
 * Drives DownloadManager::downloadFile against the ServiceTest fixture's local HTTPS server and
 * checks what ends up on disk. The download helper starts a download whose completion callback
 * fills a shared Outcome, then runs the event loop until that callback has fired, so each test
 * reads a finished code and error in order. The tests cover a whole payload, HTTP, file and
 * network failures, refused non-https addresses, and redirect chains bounded in count, time and
 * size. They also cover progress reporting with a chosen target, and answers whose end cannot be
 * proven. Every failing case also checks that no partial file is left at the target.
 */
#include "webservices/DownloadManager.h"

#include "ServiceFixture.h"

#include <QFile>

namespace {
// Served path used by most tests; requests reach it through url(), and the target file reuses its
// last segment.
const QString downloadPath = QStringLiteral("/downloads/signatures.ref");

// Filled in by the completion callback. done stays false until the callback runs, so
// runEventsUntil can wait on it, and code starts at -1 so a status that was never reported stays
// visible.
struct Outcome
{
    bool done = false;
    int code = -1;
    std::optional<DownloadError> error;
};

// Returns the Outcome through a shared_ptr because the callback lambda holds its own reference and
// may run after this frame is gone. If downloadFile refuses to start, the event loop is not run
// and the Outcome stays at done false, code -1; the caller learns of the refusal only through
// started.
std::shared_ptr<Outcome> download(const QUrl &url, const QString &localPath,
                                  bool *started = nullptr)
{
    auto outcome = std::make_shared<Outcome>();
    const bool result = DownloadManager::instance().downloadFile(
        url, localPath, [outcome](int code, const std::optional<DownloadError> &error) {
            *outcome = Outcome {true, code, error};
        });
    if (started)
        *started = result;
    if (result) {
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; a timeout records a failure and the unfinished Outcome is still
        // returned.
        EXPECT_TRUE(runEventsUntil([outcome] { return outcome->done; }));
    }
    return outcome;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A marker in place of the contents makes a missing file compare unequal to any expected
    // payload, instead of equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Each answer, served in turn at the address, is a network failure that leaves no file behind.
void expectEachFailsLeavingNoFile(LocalHttpsServer &server, const QUrl &address,
                                  const QString &target,
                                  const QList<LocalHttpsServer::NamedRoute> &answers)
{
    for (const auto &answer : answers) {
        // Every answer is served at the same address and written to the same target, so a file
        // left by an earlier answer would also fail the later checks.
        server.setRoute(address.path(), answer.route);
        const auto outcome = download(address, target);
        // ASSERT stops at the first answer that wrongly succeeds, since the domain check below
        // reads through the error.
        ASSERT_TRUE(outcome->error) << answer.name;
        EXPECT_EQ(outcome->error->domain, DownloadError::Network) << answer.name;
        EXPECT_FALSE(QFile::exists(target)) << answer.name;
    }
}
} // namespace

TEST_F(ServiceTest, DownloadWritesTheFileWhole)
{
    // 300000 bytes, then a NUL and a tail. The explicit length 4 keeps the NUL that the C-string
    // constructor would stop at, so a write that ends at a zero byte would lose "end" and fail the
    // comparison.
    const QByteArray payload = QByteArray(300000, 'r') + QByteArray("\0end", 4);
    server->setRoute(downloadPath,
                     LocalHttpsServer::Route {200, payload, "application/octet-stream"});
    const QString target = mac.scratch() + "/signatures.ref";
    const auto outcome = download(QUrl(url(downloadPath)), target);
    EXPECT_EQ(outcome->code, 200);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(contentOf(target), payload);
}

TEST_F(ServiceTest, DownloadFailuresAreReported)
{
    const QString target = mac.scratch() + "/signatures.ref";
    // A 404 becomes an HTTP-domain error that carries the status, and no file is created for it.
    server->setRoute(downloadPath, LocalHttpsServer::json(404, R"({"status":"missing"})"));
    auto outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::Http);
    EXPECT_EQ(outcome->code, 404);
    EXPECT_FALSE(QFile::exists(target));

    // The write fails: the folder is missing.
    server->setRoute(downloadPath, LocalHttpsServer::json(200, "rules"));
    // The server answers 200, but the target folder does not exist, so the failure is in the File
    // domain.
    outcome = download(QUrl(url(downloadPath)), mac.scratch() + "/missing/signatures.ref");
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::File);

    // Short timeouts make the stalled route fail quickly as a Network error instead of waiting out
    // the normal limit.
    useShortTimeouts();
    server->setRoute(downloadPath, LocalHttpsServer::stalled());
    outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::Network);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ServiceTest, DownloadRefusesAddressesThatAreNotHttps)
{
    // Plain http, a file URL and an empty URL are each refused before any request: downloadFile
    // returns false and logs an exception line.
    for (const QString &address :
         {QString("http://127.0.0.1/x"), QString("file:///etc/hostname"), QString()}) {
        LogCapture log;
        bool started = true;
        download(QUrl(address), mac.scratch() + "/x", &started);
        EXPECT_FALSE(started) << address.toStdString();
        EXPECT_TRUE(log.text().contains("EXCEPTION: DownloadManager:downloadFile:"));
    }
    // No address reached the server, not even the http one on the loopback host.
    EXPECT_TRUE(server->requests().isEmpty());
}

// A download service and its CDN may each redirect again: up to ten redirects are followed,
// across servers, and only the last answer is written.
TEST_F(ServiceTest, DownloadFollowsAChainOfRedirectsWithinItsBound)
{
    LocalHttpsServer other;
    // Both servers' certificates go into an extra CA bundle, so hops that cross to the second
    // server pass TLS verification.
    mac.setProductSetting(
        QStringLiteral("Network/ExtraCAFile"),
        LocalHttpsServer::caBundle(mac.scratch() + "/cas.pem", {server.get(), &other}));
    const QString target = mac.scratch() + "/signatures.ref";
    // Two and five hops both stay within the bound. The target is removed after each pass so the
    // next content check cannot read a stale file.
    for (const int hops : {2, 5}) {
        const QByteArray payload = "rules after " + QByteArray::number(hops) + " redirects";
        LocalHttpsServer::redirectChain({server.get(), &other}, downloadPath, hops,
                                        {200, payload, "application/octet-stream"});
        const auto outcome = download(QUrl(url(downloadPath)), target);
        EXPECT_FALSE(outcome->error)
            << hops << " redirects: " << outcome->error->description.toStdString();
        EXPECT_EQ(outcome->code, 200) << hops << " redirects";
        EXPECT_EQ(contentOf(target), payload) << hops << " redirects";
        QFile::remove(target);
    }

    // Eleven hops is one past the bound of ten: the download fails as a Network error naming 10
    // redirects and writes nothing.
    LocalHttpsServer::redirectChain({server.get(), &other}, downloadPath, 11,
                                    {200, "too far", "application/octet-stream"});
    auto outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::Network);
    EXPECT_TRUE(outcome->error->description.contains("after 10 redirects"))
        << outcome->error->description.toStdString();
    EXPECT_FALSE(QFile::exists(target));

    // A redirect from https to plain http on the other server's port is refused with a message
    // naming both addresses.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/hop2").arg(other.port());
    LocalHttpsServer::redirectChain({server.get(), &other}, downloadPath, 1,
                                    LocalHttpsServer::redirectTo(plain, 301));
    outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->description,
              "the server " + other.baseURL() + " redirected to " + plain
                  + ", which is not an https address: not followed");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(other.tlsFailures(), 0) << "nothing went to it in the clear";

    // A redirect's body counts for nothing: one that only the connection's end ends is followed.
    LocalHttpsServer::Route unframed = LocalHttpsServer::redirectTo(url("/hop1"), 302);
    unframed.framing = LocalHttpsServer::Framing::None;
    // The framing is None, so the redirect's body has no length and ends only when the connection
    // closes; the Location must still be taken and followed to /hop1.
    server->setRoute(downloadPath, unframed);
    server->setRoute("/hop1", {200, "rules", "application/octet-stream"});
    outcome = download(QUrl(url(downloadPath)), target);
    EXPECT_FALSE(outcome->error) << outcome->error->description.toStdString();
    EXPECT_EQ(contentOf(target), "rules");
}

// The deadline and the byte cap bound the whole chain of redirects, not each hop: hops that each
// end well within the deadline, or each stay under the cap, cannot add up past it.
TEST_F(ServiceTest, DownloadThroughRedirectsEndsWithinOneDeadlineAndOneCap)
{
    const QString target = mac.scratch() + "/signatures.ref";
    // Each hop's redirect sends its body a byte every 0.25 s: a second a hop, never idle.
    const auto chain = [&](int hops, const QByteArray &hopBody, double secondsPerByte) {
        // Builds downloadPath -> /slow1 -> ... -> /slowN, each a 302 whose body trickles out, and
        // returns the last path, which serves the real content.
        QString path = downloadPath;
        for (int hop = 1; hop <= hops; ++hop) {
            const QString next = QStringLiteral("/slow%1").arg(hop);
            LocalHttpsServer::Route route = LocalHttpsServer::redirectTo(next, 302);
            route.body = hopBody;
            route.trickle = secondsPerByte;
            server->setRoute(path, route);
            path = next;
        }
        server->setRoute(path, {200, "rules at the end", "application/octet-stream"});
        return path;
    };

    // With a 2 s deadline and about 1 s per hop (4 bytes at 0.25 s), a deadline that restarted per
    // hop would let all 8 hops finish. One deadline for the whole chain must stop it early, so the
    // final path is never asked for and fewer than 6 requests arrive.
    mac.setProductSetting(QStringLiteral("Network/RequestDeadline"), 2);
    const QString end = chain(8, "slow", 0.25);
    auto outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::Network);
    EXPECT_TRUE(outcome->error->description.contains("within 2 s"))
        << outcome->error->description.toStdString();
    EXPECT_TRUE(server->requests(end).isEmpty()) << "the chain was followed to its end";
    EXPECT_LT(server->requests().size(), 6) << "hops went on past the deadline";
    EXPECT_FALSE(QFile::exists(target));

    // Five redirects of 30 bytes each stay under a cap of 100 bytes; together they do not.
    mac.setProductSetting(QStringLiteral("Network/RequestDeadline"), 60);
    mac.setProductSetting(QStringLiteral("Network/MaxResponseBytes"), 100);
    // secondsPerByte 0 sends each 30-byte redirect body at once. Five of them total 150 bytes
    // against a cap of 100, so the count must run across hops and stop the chain before its last
    // path.
    const QString last = chain(5, QByteArray(30, 'r'), 0);
    outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(outcome->error->description.contains("larger than 100 bytes"))
        << outcome->error->description.toStdString();
    EXPECT_TRUE(server->requests(last).isEmpty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ServiceTest, DownloadReportsProgressAndAsksWhereToWriteWithTheSuggestedName)
{
    const QByteArray payload(200000, 's');
    server->setRoute("/downloads/rules.xml",
                     LocalHttpsServer::Route {200, payload, "application/octet-stream"});
    const QString target = mac.scratch() + "/chosen.xml";
    QStringList suggested;
    QList<double> fractions;
    auto outcome = std::make_shared<Outcome>();
    // This overload asks for the target through a callback, passing a suggested name that here
    // equals the URL's last segment, and reports progress as fractions.
    ASSERT_TRUE(DownloadManager::instance().downloadFile(
        QUrl(url("/downloads/rules.xml")),
        [&](const QString &name) {
            suggested << name;
            return target;
        },
        [&](double fraction) { fractions << fraction; },
        [outcome](int code, const std::optional<DownloadError> &error) {
            *outcome = Outcome {true, code, error};
        }));
    ASSERT_TRUE(runEventsUntil([outcome] { return outcome->done; }));
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(suggested, QStringList({"rules.xml"}));
    ASSERT_FALSE(fractions.isEmpty());
    // Fractions never go backwards and end at exactly 1.0 once all 200000 bytes are in.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.last(), 1.0);
    EXPECT_EQ(contentOf(target), payload);
}

TEST_F(ServiceTest, DownloadCutShortLeavesNoFile)
{
    // Larger than the cap: the part already written is removed.
    mac.setProductSetting(QStringLiteral("Network/MaxResponseBytes"), 50000);
    server->setRoute(
        downloadPath,
        LocalHttpsServer::Route {200, QByteArray(400000, 'x'), "application/octet-stream"});
    const QString target = mac.scratch() + "/signatures.ref";
    // 400000 bytes against a cap of 50000: the download stops as a Network error and the part
    // already on disk is deleted.
    auto outcome = download(QUrl(url(downloadPath)), target);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::Network);
    EXPECT_FALSE(QFile::exists(target));

    // No place to write: nothing is downloaded into the void.
    mac.setProductSetting(QStringLiteral("Network/MaxResponseBytes"), 1000000);
    outcome = std::make_shared<Outcome>();
    // An empty path from the name callback means there is nowhere to write. The download still
    // starts (returns true) but ends as a File error. The progress callback is left empty.
    ASSERT_TRUE(DownloadManager::instance().downloadFile(
        QUrl(url(downloadPath)), [](const QString &) { return QString(); }, {},
        [outcome](int code, const std::optional<DownloadError> &error) {
            *outcome = Outcome {true, code, error};
        }));
    ASSERT_TRUE(runEventsUntil([outcome] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, DownloadError::File);
}

TEST_F(ServiceTest, DownloadThatEndsBeforeTheAnnouncedLengthFailsAndLeavesNoFile)
{
    const QByteArray payload = QByteArray(300000, 'r') + "end";
    // Each answer promises more than it delivers: 300003 bytes cut after 100000, cut before the
    // first byte, or announced one byte longer than sent.
    expectEachFailsLeavingNoFile(
        *server, QUrl(url(downloadPath)), mac.scratch() + "/signatures.ref",
        {{"connection dropped mid-body", LocalHttpsServer::cutShort(payload, 100000)},
         {"connection dropped before the body", LocalHttpsServer::cutShort(payload, 0)},
         {"body shorter than announced",
          LocalHttpsServer::shortBody(payload, payload.size() + 1)}});
}

TEST_F(ServiceTest, DownloadCountsOnlyWhenItsEndIsProven)
{
    const QByteArray payload = QByteArray(300000, 'r') + "end";
    // Answers whose end is not proven; entries 1 (chunked) and 2 (no length) are also the bases
    // for the variants below.
    QList<LocalHttpsServer::NamedRoute> cases = LocalHttpsServer::unprovenAnswers(payload);
    LocalHttpsServer::Route chunkedReset = cases[1].route;
    chunkedReset.ending = LocalHttpsServer::Ending::Reset;
    // A whole, valid gzip body still fails, because the request asks for identity encoding, as the
    // last check confirms.
    LocalHttpsServer::Route wholeGzip {200, LocalHttpsServer::gzip(payload),
                                       "application/octet-stream"};
    wholeGzip.headers.insert("Content-Encoding", "gzip");
    // Without a length only the connection's end marks the body's: not even a TLS close proves
    // it here.
    LocalHttpsServer::Route closedCleanly = cases[2].route;
    // cutAfter -1 sends the whole body, so only the missing length, not lost bytes, makes this
    // answer unproven.
    closedCleanly.cutAfter = -1;
    closedCleanly.ending = LocalHttpsServer::Ending::Tls;
    cases += {{"chunked body cut by a reset", chunkedReset},
              {"gzip stream that was not asked for", wholeGzip},
              {"whole body without length, TLS close", closedCleanly}};
    const QString target = mac.scratch() + "/signatures.ref";
    expectEachFailsLeavingNoFile(*server, QUrl(url(downloadPath)), target, cases);
    // A chunked body that got its last chunk is whole.
    LocalHttpsServer::Route chunked {200, payload, "application/octet-stream"};
    chunked.framing = LocalHttpsServer::Framing::Chunked;
    server->setRoute(downloadPath, chunked);
    const auto outcome = download(QUrl(url(downloadPath)), target);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(contentOf(target), payload);
    // The request carries Accept-Encoding: identity, so any compressed body is one the manager did
    // not ask for.
    EXPECT_EQ(
        server->requests(downloadPath).last().value("headers").toMap().value("Accept-Encoding"),
        "identity");
}
