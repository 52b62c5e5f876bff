/*
 * Tests the web service client against a local HTTPS server. It covers the header sets,
 * pretty-printed JSON parameters, the health check, synchronous and asynchronous POSTs, time-outs,
 * deadline and size caps, redirect rules, coded answers, certificate checks and calls from another
 * thread. Most tests use the ServiceTest fixture, which points the product settings at the server
 * and trusts its CA, so each test only sets a route and then compares what the client returned
 * with what the server recorded. Asynchronous calls go through await, which runs the event loop
 * until the callback has stored its answer. A synchronous call returns whether any answer arrived,
 * and it fills a results map.
 */
#include "webservices/WebService.h"

#include "ServiceFixture.h"
#include "base/Utility.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

#include <thread>

namespace {
// The same path is written out in full where a test builds a URL to a server other than the
// fixture's.
const QString healthPath = QStringLiteral("/api/v1/health.json");
// Tests set a different route on this path and then read back the requests the server recorded for
// it.
const QString echoPath = QStringLiteral("/echo");

// A recorded body that is empty or not a JSON object gives an empty map rather than an error, so a
// comparison against the expected parameters fails visibly.
QVariantMap bodyOf(const QVariantMap &record)
{
    return QJsonDocument::fromJson(record.value("body").toString().toUtf8()).toVariant().toMap();
}

// A port that nothing listens on.
quint16 closedPort()
{
    // The OS picks a free localhost port, and the listener closes when the probe leaves scope at
    // return, so a later connection to that port is refused instead of answered.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}
} // namespace

// The one-argument form gives only the three token headers. Passing a second argument, even an
// empty QVariant, switches to the fuller set with a Bearer token, a versioned User-Agent and
// gzip/deflate.
TEST(WebServiceHeaders, TokenSetAndDevelopmentSet)
{
    FakeMac mac;
    WebService service;
    // The whole map is compared, so any extra header in the plain set fails the test.
    const QVariantMap plain = service.requestHeaders("abc123");
    EXPECT_EQ(plain,
              (QVariantMap {{"Authorization", "Token token=abc123"},
                            {"Accept", "*/*"},
                            {"Content-Type", "application/json"}}));

    const QVariantMap dev = service.requestHeaders("abc123", QVariant());
    EXPECT_EQ(dev.value("Authorization"), "Bearer abc123");
    EXPECT_EQ(dev.value("Accept"), "application/json");
    EXPECT_EQ(dev.value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(dev.value("Accept-Encoding"), "gzip, deflate");
    // Only the presence of Host is checked, not its value.
    EXPECT_FALSE(dev.value("Host").toString().isEmpty());
    EXPECT_EQ(dev.value("User-Agent"),
              QStringLiteral("Tessaly XPC Service/%1 (%2)")
                  .arg(Utility::getAppVersion(), Utility::getSystemVersion()));
    // An empty token drops Authorization altogether rather than sending a Bearer header with no
    // token.
    EXPECT_FALSE(service.requestHeaders("", QVariant()).contains("Authorization"));
}

TEST(WebServiceHeaders, JsonParameterStringIsPrettyPrinted)
{
    WebService service;
    // The nested list checks that values other than scalars survive the round trip.
    const QString text = service.buildJSONParameterString({{"a", 1}, {"b", QVariantList {"x"}}});
    // A newline is the sign of indented output, because compact JSON for this map would fit on one
    // line.
    EXPECT_TRUE(text.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap(),
              (QVariantMap {{"a", 1}, {"b", QVariantList {"x"}}}));
}

TEST_F(ServiceTest, HealthCheckReadsTheStatusInAnyCase)
{
    struct Case
    {
        const char *name;
        LocalHttpsServer::Route route;
        bool well;
    };
    // One service and one path serve every case, with the route swapped each time. Only a JSON
    // object whose status is "ok" in any letter case counts as healthy. A wrong value, a missing
    // key, HTML, an empty body and a body with an invalid UTF-8 byte all fail.
    const Case cases[] = {
        {"ok", LocalHttpsServer::json(200, R"({"status":"ok"})"), true},
        {"OK in capitals", LocalHttpsServer::json(200, R"({"status":"OK"})"), true},
        {"not ok", LocalHttpsServer::json(200, R"({"status":"maintenance"})"), false},
        {"no status", LocalHttpsServer::json(200, R"({"state":"ok"})"), false},
        {"not JSON", LocalHttpsServer::Route {200, "<html>ok</html>", "text/html"}, false},
        {"empty", LocalHttpsServer::json(200, ""), false},
        {"not UTF-8", LocalHttpsServer::json(200, "{\"status\":\"ok\xff\"}"), false},
    };
    WebService service;
    for (const Case &c : cases) {
        server->setRoute(healthPath, c.route);
        // The case name is streamed into the failure message, so a failing row names itself.
        EXPECT_EQ(service.healthCheckStatus(url(healthPath)), c.well) << c.name;
    }
}

TEST_F(ServiceTest, HealthCheckOfAnUnreachableOrStalledServiceIsFalse)
{
    // Without the short settings, the stalled case would wait for the configured default time-out.
    useShortTimeouts();
    WebService service;
    // A refused connection must give false and not block.
    EXPECT_FALSE(service.healthCheckStatus(
        QStringLiteral("https://127.0.0.1:%1/api/v1/health.json").arg(closedPort())));
    // A stalled route accepts the connection but never answers, so only the time-out ends the
    // call.
    server->setRoute(healthPath, LocalHttpsServer::stalled());
    EXPECT_FALSE(service.healthCheckStatus(url(healthPath)));
}

TEST_F(ServiceTest, SyncPostSendsHeadersAndJsonBodyAndFillsTheResults)
{
    // A 404 with a JSON body still counts as an answer. The return value reports that an answer
    // arrived, not that HTTP succeeded.
    server->setRoute(echoPath,
                     LocalHttpsServer::json(404, R"({"status":"error","message":"gone"})"));
    WebService service;
    QVariantMap results;
    // ASSERT stops the test here, so the checks on results below are skipped when no answer came.
    ASSERT_TRUE(service.postSyncRequest(url(echoPath), service.requestHeaders("t0k"),
                                        {{"product", "vosk"}, {"n", 3}}, results));
    // Results carry the numeric status, the top-level JSON fields copied in, the raw body under
    // "response" and the response headers as a map.
    EXPECT_EQ(results.value("statusCode"), 404);
    EXPECT_EQ(results.value("status"), "error");
    EXPECT_EQ(results.value("message"), "gone");
    EXPECT_EQ(results.value("response"), R"({"status":"error","message":"gone"})");
    EXPECT_EQ(results.value("headers").toMap().value("Content-Type"), "application/json");

    // Exactly one POST reached the path, carrying the token headers and the parameters as a JSON
    // body.
    const QList<QVariantMap> sent = server->requests(echoPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("method"), "POST");
    const QVariantMap headers = sent[0].value("headers").toMap();
    EXPECT_EQ(headers.value("Authorization"), "Token token=t0k");
    EXPECT_EQ(headers.value("Accept"), "*/*");
    EXPECT_EQ(headers.value("Content-Type"), "application/json");
    EXPECT_EQ(bodyOf(sent[0]), (QVariantMap {{"product", "vosk"}, {"n", 3}}));
}

TEST_F(ServiceTest, SyncPostWithoutAnswerLeavesTheResultsUntouched)
{
    useShortTimeouts();
    WebService service;
    // The key filled in beforehand shows whether a failed call cleared or overwrote the map.
    QVariantMap results {{"kept", true}};
    EXPECT_FALSE(service.postSyncRequest(QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort()),
                                         {}, {{"a", 1}}, results));
    server->setRoute(echoPath, LocalHttpsServer::stalled());
    EXPECT_FALSE(service.postSyncRequest(url(echoPath), {}, {{"a", 1}}, results));
    // A sixth argument gives this call its own time-out (0.5 here). Against a stalled server it
    // must also end in false.
    EXPECT_FALSE(service.postSyncRequest(url(echoPath), {}, {{"a", 1}}, results, 0.5));
    EXPECT_EQ(results, (QVariantMap {{"kept", true}}));
}

TEST_F(ServiceTest, AnAnswerPastTheDeadlineOrTheSizeCapIsNoAnswer)
{
    // The deadline bounds the whole exchange and the byte cap bounds the body. Unlike the idle
    // time-out, both stop a server that keeps sending.
    mac.setProductSetting(QStringLiteral("Network/RequestDeadline"), 1);
    mac.setProductSetting(QStringLiteral("Network/MaxResponseBytes"), 100);
    WebService service;
    // A 100-byte body arrives while a 1000-byte one does not, so a body exactly as large as the
    // cap is accepted.
    const struct
    {
        const char *name;
        LocalHttpsServer::Route route;
        bool arrives;
    } cases[] = {
        // A byte every 0.2 s is never idle, but the whole answer would take 8 s.
        {"trickled", LocalHttpsServer::trickled(QByteArray(40, 'x'), 0.2), false},
        {"too large", LocalHttpsServer::json(200, QByteArray(1000, 'x')), false},
        {"within both", LocalHttpsServer::json(200, QByteArray(100, 'x')), true},
    };
    for (const auto &c : cases) {
        server->setRoute(echoPath, c.route);
        QVariantMap results;
        EXPECT_EQ(service.postSyncRequest(url(echoPath), {}, {{"a", 1}}, results), c.arrives)
            << c.name;
        // A refused answer leaves no "response" entry, so part of a body never reaches the caller.
        EXPECT_EQ(results.contains("response"), c.arrives) << c.name;
    }
}

TEST_F(ServiceTest, SyncPostWithTimeoutSendsNoBodyForNoParameters)
{
    // The json route serves plain text here, so the status is set but no parsed fields such as
    // "status" appear.
    server->setRoute(echoPath, LocalHttpsServer::json(200, "plain text"));
    WebService service;
    QVariantMap results;
    // An empty parameter map, with an explicit time-out of 30.
    ASSERT_TRUE(service.postSyncRequest(url(echoPath), {}, {}, results, 30));
    EXPECT_EQ(results.value("statusCode"), 200);
    EXPECT_FALSE(results.contains("status"));
    // The recorded body is an empty string, not "{}". If nothing had been recorded, value(0) would
    // give an empty map and this comparison would fail too.
    EXPECT_EQ(server->requests(echoPath).value(0).value("body"), "");
}

TEST_F(ServiceTest, AsyncPostReportsSuccessAndFailureWithTheParsedBody)
{
    struct Case
    {
        const char *name;
        LocalHttpsServer::Route route;
        int status;
        QVariant object;
    };
    // A status outside 2xx still delivers the parsed body. A body that is not JSON gives an
    // invalid QVariant next to the status.
    const Case cases[] = {
        {"JSON success", LocalHttpsServer::json(201, R"({"id":7})"), 201, QVariantMap {{"id", 7}}},
        {"error status with JSON", LocalHttpsServer::json(422, R"({"message":"bad"})"), 422,
         QVariantMap {{"message", "bad"}}},
        {"success that is no JSON", LocalHttpsServer::Route {200, "<html/>", "text/html"}, 200,
         QVariant()},
    };
    WebService service;
    for (const Case &c : cases) {
        server->setRoute(echoPath, c.route);
        // The lambda hands await's callback to postRequest and returns postRequest's result, which
        // await treats as whether the request started.
        const Answer answer = await([&](WebService::Callback callback) {
            return service.postRequest(url(echoPath), service.requestHeaders("t"), {{"k", "v"}},
                                       callback);
        });
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.object, c.object) << c.name;
    }
    const QList<QVariantMap> sent = server->requests(echoPath);
    // Three cases gave three requests, so nothing was retried or sent twice.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value("headers").toMap().value("Authorization"), "Token token=t");
    EXPECT_EQ(bodyOf(sent[0]), (QVariantMap {{"k", "v"}}));
}

TEST_F(ServiceTest, AsyncPostToAStalledServerEndsWithStatusZero)
{
    useShortTimeouts();
    server->setRoute(echoPath, LocalHttpsServer::stalled());
    WebService service;
    const Answer answer = await([&](WebService::Callback callback) {
        return service.postRequest(url(echoPath), {}, {{"k", "v"}}, callback);
    });
    EXPECT_TRUE(answer.arrived);
    // Even with no answer, the callback runs, with status 0 and no object.
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.object.isValid());
}

// A redirect resends the headers and, for 307 and 308, the body: a request that carries the
// tokens follows one only on its own origin (scheme, host, port), and none goes from https to
// http. A request without credentials (the health check) may follow one elsewhere.
TEST_F(ServiceTest, RedirectsNeverTakeCredentialsToAnotherOrigin)
{
    // Both servers' CAs are bundled into one trusted file, so TLS is never the reason a redirect
    // is refused.
    LocalHttpsServer other;
    mac.setProductSetting(
        QStringLiteral("Network/ExtraCAFile"),
        LocalHttpsServer::caBundle(mac.scratch() + "/cas.pem", {server.get(), &other}));
    other.setRoute(echoPath, LocalHttpsServer::json(200, R"({"status":"ok"})"));
    server->setRoute("/moved", LocalHttpsServer::json(200, R"({"status":"ok"})"));
    // This is other's port over plain http, so following it would downgrade from https.
    const QString plain = QStringLiteral("http://127.0.0.1:%1%2").arg(other.port()).arg(echoPath);
    const QString anotherHost
        = QStringLiteral("https://localhost:%1%2").arg(other.port()).arg(echoPath);
    const struct
    {
        const char *name;
        LocalHttpsServer::Route route;
    } refused[] = {
        {"307 to another port", LocalHttpsServer::redirectTo(other.baseURL() + echoPath)},
        {"308 to another host", LocalHttpsServer::redirectTo(anotherHost, 308)},
        {"307 to http", LocalHttpsServer::redirectTo(plain)},
    };
    WebService service;
    const QVariantMap parameters {{"installation_token", "inst-secret"}};
    // Each refused redirect is tried both ways: the synchronous call returns false and the
    // asynchronous one calls back with status 0.
    for (const auto &c : refused) {
        server->setRoute(echoPath, c.route);
        QVariantMap results;
        EXPECT_FALSE(service.postSyncRequest(url(echoPath), service.requestHeaders("t0k"),
                                             parameters, results))
            << c.name;
        const Answer answer = await([&](WebService::Callback callback) {
            return service.postRequest(url(echoPath), service.requestHeaders("t0k"), parameters,
                                       callback);
        });
        EXPECT_EQ(answer.status, 0) << c.name;
    }
    // Other saw no request at all, so neither the token header nor the installation token in the
    // body left the origin.
    EXPECT_TRUE(other.requests().isEmpty());

    // Without credentials: on the same origin and to another HTTPS server, never to http.
    server->setRoute(healthPath, LocalHttpsServer::redirectTo(url("/moved")));
    // A redirect on the same origin is followed.
    EXPECT_TRUE(service.healthCheckStatus(url(healthPath)));
    server->setRoute(healthPath, LocalHttpsServer::redirectTo(other.baseURL() + echoPath));
    // A move to another HTTPS origin is allowed, because the health check carries no credentials.
    EXPECT_TRUE(service.healthCheckStatus(url(healthPath)));
    server->setRoute(healthPath, LocalHttpsServer::redirectTo(plain));
    // A move from https to http is refused even without credentials.
    EXPECT_FALSE(service.healthCheckStatus(url(healthPath)));
    // The probe and the fetch of the health check that followed.
    EXPECT_EQ(other.requests().size(), 2);
    EXPECT_FALSE(other.sawCredentials("inst-secret"));
    // Nothing was sent in the clear either.
    EXPECT_EQ(other.tlsFailures(), 0);
}

// Every request asks for its answer uncoded. One coded anyway is refused only where the whole
// body must be proven (rule downloads); elsewhere it is an answer whose bytes are no JSON.
TEST_F(ServiceTest, AnAnswerCodedAnywayIsAnAnswerButNoJson)
{
    // The server sends a gzip body and says so in Content-Encoding, although the client asks for
    // identity.
    LocalHttpsServer::Route coded = LocalHttpsServer::json(201, LocalHttpsServer::gzip("{}"));
    coded.headers.insert("Content-Encoding", "gzip");
    server->setRoute(echoPath, coded);
    WebService service;
    QVariantMap results;
    // The coded answer counts as an answer with status 201, but its bytes are not decoded, so no
    // JSON fields are copied into results.
    ASSERT_TRUE(service.postSyncRequest(url(echoPath), {}, {{"a", 1}}, results));
    EXPECT_EQ(results.value("statusCode"), 201);
    EXPECT_FALSE(results.contains("status"));
    const Answer answer = await([&](WebService::Callback callback) {
        return service.postRequest(url(echoPath), {}, {{"a", 1}}, callback);
    });
    EXPECT_EQ(answer.status, 201);
    EXPECT_FALSE(answer.object.isValid());
    // The route is reused with status 200 and a gzip "ok" body. The health check sees only coded
    // bytes, finds no JSON and reports false.
    coded.status = 200;
    coded.body = LocalHttpsServer::gzip(R"({"status":"ok"})");
    server->setRoute(healthPath, coded);
    EXPECT_FALSE(service.healthCheckStatus(url(healthPath)));
    // Every recorded request, on any path, asked for the identity encoding.
    for (const QVariantMap &request : server->requests())
        EXPECT_EQ(request.value("headers").toMap().value("Accept-Encoding"), "identity");
}

// Certificates are verified for every request, the asynchronous POST included.
TEST(WebServiceTls, CertificateForAnotherHostOrFromAnUnknownCaIsRefused)
{
    // There is no fixture here: the core application and the fake machine are set up by hand, and
    // each URL is given directly.
    ensureCoreApplication();
    FakeMac mac;
    // The certificate of otherHost names another host, and its CA is trusted in the loop, so only
    // the name check can refuse it. The CA of unknownCa is never trusted, because ExtraCAFile is
    // set to an empty string for it.
    LocalHttpsServer otherHost(LocalHttpsServer::Certificate::ForOtherHost);
    LocalHttpsServer unknownCa;
    WebService service;
    for (const LocalHttpsServer *server : {&otherHost, &unknownCa}) {
        mac.setProductSetting("Network/ExtraCAFile",
                              server == &otherHost ? otherHost.caFile() : QString());
        const QString echo = server->baseURL() + "/echo";
        QVariantMap results;
        EXPECT_FALSE(service.postSyncRequest(echo, {}, {{"a", 1}}, results));
        EXPECT_FALSE(service.healthCheckStatus(server->baseURL() + "/api/v1/health.json"));

        auto status = std::make_shared<int>(-1);
        // The status starts at -1, so "no callback yet" can be told apart from status 0. The
        // return value of postRequest is not checked.
        service.postRequest(echo, {}, {{"a", 1}},
                            [status](int code, const QVariant &) { *status = code; });
        ASSERT_TRUE(runEventsUntil([status] { return *status != -1; }));
        EXPECT_EQ(*status, 0);
        // No request got past the handshake. The wait that follows expects three failed
        // handshakes, one each for the synchronous POST, the health check and the asynchronous
        // POST.
        EXPECT_TRUE(server->requests().isEmpty());
        // The server notes a failed handshake a moment after the client gives up on it.
        EXPECT_TRUE(runEventsUntil([server] { return server->tlsFailures() >= 3; }));
    }
}

// The callback of an asynchronous POST runs on the main thread whoever started it; a
// synchronous POST works from a worker thread on its own.
TEST_F(ServiceTest, RequestsFromAWorkerThread)
{
    server->setRoute(echoPath, LocalHttpsServer::json(200, R"({"ok":true})"));
    WebService service;
    // A shared pointer keeps the slot alive for the callback, which runs after the worker has
    // finished. It stores the thread that ran the callback.
    auto callbackThread = std::make_shared<QThread *>(nullptr);
    QVariantMap results;
    bool syncArrived = false;
    // The worker starts an asynchronous POST and then a synchronous one. It has no event loop of
    // its own, so the synchronous call must finish without one.
    std::thread worker([&] {
        service.postRequest(url(echoPath), {}, {{"a", 1}}, [callbackThread](int, const QVariant &) {
            *callbackThread = QThread::currentThread();
        });
        syncArrived = service.postSyncRequest(url(echoPath), {}, {{"b", 2}}, results);
    });
    // After the join, only the main thread's event loop is left to deliver the asynchronous
    // callback.
    worker.join();
    EXPECT_TRUE(syncArrived);
    EXPECT_EQ(results.value("statusCode"), 200);
    ASSERT_TRUE(runEventsUntil([callbackThread] { return *callbackThread != nullptr; }));
    // The callback ran on the application's thread, not on the worker, which has already ended.
    EXPECT_EQ(*callbackThread, QCoreApplication::instance()->thread());
}
