/*
 * Tests CirraneOrvastWebService: addresses, tokens and version strings built from product
 * settings, plug-in manifest comparison with no network, and, through the local HTTPS server of
 * ServiceTest, the requests it sends and the statuses it reports for agent, plug-in and signature
 * checks, including error answers and an unwell health endpoint. The fixture's offer sets the JSON
 * answer at the manifest path, and the tests then read the recorded requests back with their
 * headers and JSON bodies.
 */
#include "webservices/CirraneOrvastWebService.h"

#include "FakeRules.h"
#include "ServiceFixture.h"

#include <QRegularExpression>

namespace {
const QString cloudPath = QStringLiteral("/api/v1/updates/manifest");
const QString healthPath = QStringLiteral("/api/v1/health.json");

// A missing or non-JSON body decodes to an empty map, so the field checks that follow fail rather
// than crash.
QVariantMap bodyOf(const QVariantMap &record)
{
    return QJsonDocument::fromJson(record.value("body").toString().toUtf8()).toVariant().toMap();
}
} // namespace

TEST(CirraneOrvastWebServiceBasics, AddressesTokensAndVersions)
{
    FakeMac mac;
    mac.setProductSetting("Network/UpdateServiceURL", "https://svc.example/");
    CirraneOrvastWebService service;
    // The configured base ends in a slash, yet every expected address has just one slash between
    // base and path.
    for (int method : {300, 350, 400, 401})
        EXPECT_EQ(service.urlForMethod(method), "https://svc.example/api/v1/updates/manifest");
    EXPECT_EQ(service.urlForMethod(0), "https://svc.example/api/v1/updates/manifest.json");
    EXPECT_EQ(service.urlForMethod(1), "https://svc.example/api/v1/health.json");
    EXPECT_TRUE(service.urlForMethod(2).isNull());

    EXPECT_EQ(service.orvastToken(), "_RbqnGqTekvLyDoKjcWm");
    EXPECT_EQ(service.channel(), "release");
    // These two change from machine to machine, so only their shape is checked: a prefix, and
    // three dot-separated numbers.
    EXPECT_TRUE(service.getInstallationToken().startsWith("local_uuid:"));
    EXPECT_TRUE(
        QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(service.getOSVersion()).hasMatch());

    // A fresh instance is made after the setting changes; the first one is not checked again.
    mac.setProductSetting("Tokens/CloudAgent", "configured");
    EXPECT_EQ(CirraneOrvastWebService().orvastToken(), "configured");
}

TEST(CirraneOrvastWebServiceBasics, PluginParseComparesOnlyWhenAskedTo)
{
    CirraneOrvastWebService service;
    const QVariantMap answer = manifestOffering("2.0.0", "dl.example/p.pkg", "kesh.plugin");
    const auto installed = [](const char *name, const char *semver) {
        return std::optional<QVariantList>(
            QVariantList {QVariantMap {{"name", name}, {"semver", semver}}});
    };
    struct Case
    {
        const char *name;
        std::optional<QVariantList> installed;
        bool newer;
    };
    // Without an installed list, or with an empty one, the offer counts as newer; otherwise it is
    // newer only when an entry has the offered name and a lower semver, so 1.9.9 against 2.0.0 is
    // true, while an entry of another name alone gives false.
    const Case cases[] = {
        {"not compared", std::nullopt, true},
        {"nothing installed", QVariantList {}, true},
        {"older installed", installed("kesh.plugin", "1.9.9"), true},
        {"same installed", installed("kesh.plugin", "2.0.0"), false},
        {"newer installed", installed("kesh.plugin", "2.1.0"), false},
        {"another plug-in", installed("kesh.other", "1.0.0"), false},
    };
    for (const Case &c : cases) {
        QString url = "stale";
        EXPECT_EQ(service.parseCheckUpdatedPluginResponse(answer, c.installed, url), c.newer)
            << c.name;
        EXPECT_EQ(url, c.newer ? "https://dl.example/p.pkg" : "") << c.name;
    }
    QString url;
    EXPECT_FALSE(service.parseCheckUpdatedPluginResponse(QVariant(), std::nullopt, url));
    EXPECT_FALSE(service.parseCheckUpdatedPluginResponse(
        manifestOffering("2.0.0", "http://dl.example/p"), std::nullopt, url));
}

class CirraneTest : public ServiceTest
{
protected:
    void offer(int status, const QVariant &answer)
    {
        // The route is replaced on every call, so each loop round sees only the answer it set.
        server->setRoute(cloudPath, LocalHttpsServer::json(status, jsonBytes(answer)));
    }
    CirraneOrvastWebService service;
};

TEST_F(CirraneTest, AgentCheck)
{
    struct Case
    {
        const char *installed;
        const char *offered;
        int status;
    };
    // The last case shows parts compare as numbers: 1.10.0 is above 1.9.0, though as text it would
    // sort lower and give 200.
    const Case cases[]
        = {{"1.2.0", "1.3.0", 200}, {"1.3.0", "1.3.0", 224}, {"1.10.0", "1.9.0", 224}};
    for (const Case &c : cases) {
        offer(200, manifestOffering(c.offered, "agent.example/a.pkg", "kesh.mac.daemon"));
        const Answer answer = await([&](WebService::Callback callback) {
            return service.checkUpdatedAgent("1.3.1", c.installed, callback);
        });
        EXPECT_EQ(answer.status, c.status) << c.installed;
        const QVariantMap object = answer.object.toMap();
        EXPECT_EQ(object.value("url").toString(),
                  c.status == 200 ? "https://agent.example/a.pkg" : "");
        EXPECT_EQ(object.value("version").toString(), c.status == 200 ? c.offered : "");
        // The manifest key is there whatever the status, so only url and version depend on whether
        // an update is offered.
        EXPECT_TRUE(object.contains("manifest"));
    }

    const QList<QVariantMap> sent = server->requests(cloudPath);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value("headers").toMap().value("Authorization"),
              "Token token=_RbqnGqTekvLyDoKjcWm");
    const QVariantMap body = bodyOf(sent[0]);
    EXPECT_EQ(body.value("product"), "kesh-mac");
    EXPECT_EQ(body.value("build"), "common");
    EXPECT_EQ(body.value("semver"), "1.3.1");
    EXPECT_EQ(body.value("os_version"), service.getOSVersion());
    EXPECT_EQ(body.value("installation_token"), service.getInstallationToken());
    // The version given as the first argument goes out as semver, while the installed one goes
    // into installed_packages with the release channel.
    EXPECT_EQ(body.value("installed_packages"),
              (QVariantList {QVariantMap {
                  {"name", "kesh.mac.daemon"}, {"semver", "1.2.0"}, {"channel", "release"}}}));
}

TEST_F(CirraneTest, ErrorStatusesAndUnwellServices)
{
    offer(500, QVariantMap {{"message", "broken"}});
    LogCapture log;
    Answer answer = await([&](WebService::Callback callback) {
        return service.checkUpdatedAgent("1.3.1", "1.0.0", callback);
    });
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(log.text().contains("checkUpdatedAgent error - status code: 500:"));
    // The log carries the status but never the installation token.
    EXPECT_FALSE(log.text().contains(service.getInstallationToken()));

    answer = await([&](WebService::Callback callback) {
        return service.checkUpdatedPlugin(QVariant(), std::nullopt, false, callback);
    });
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(log.text().contains(
        "CirransOrvastWebService:checkUpdatedPlugin error - status code: 500:"));

    // With the health endpoint at 503, neither asynchronous check starts and the synchronous one
    // returns false; the unchanged count at the manifest path shows no request went out.
    server->setRoute(healthPath, LocalHttpsServer::json(503, R"({"status":"down"})"));
    const int before = server->requests(cloudPath).size();
    bool started = true;
    await(
        [&](WebService::Callback callback) {
            return service.checkUpdatedAgent("1", "1", callback);
        },
        &started);
    EXPECT_FALSE(started);
    await(
        [&](WebService::Callback callback) {
            return service.checkUpdatedPlugin(QVariant(), std::nullopt, true, callback);
        },
        &started);
    EXPECT_FALSE(started);
    QVariantMap results;
    EXPECT_FALSE(service.checkUpdatedSignatures("tok", "1.3.1", results));
    EXPECT_EQ(server->requests(cloudPath).size(), before);
}

TEST_F(CirraneTest, PluginCheck)
{
    offer(200, manifestOffering("2.0.0", "dl.example/p.pkg", "kesh.plugin"));
    const QVariantList installed {QVariantMap {{"name", "kesh.plugin"}, {"semver", "2.0.0"}}};
    Answer answer = await([&](WebService::Callback callback) {
        return service.checkUpdatedPlugin(QVariant(), installed, false, callback);
    });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.object.toMap().value("url"), "https://dl.example/p.pkg");

    answer = await([&](WebService::Callback callback) {
        return service.checkUpdatedPlugin(QVariant(), installed, true, callback);
    });
    // Asking for the comparison turns the same answer, with 2.0.0 installed, from 200 with a url
    // into 225 without one.
    EXPECT_EQ(answer.status, 225);
    EXPECT_FALSE(answer.object.toMap().contains("url"));

    const QVariantMap body = bodyOf(server->requests(cloudPath).value(0));
    // The plug-in request carries semver 1.0.0, and the installed list exactly as it was passed
    // in.
    EXPECT_EQ(body.value("semver"), "1.0.0");
    EXPECT_EQ(body.value("installed_packages"), installed);
}

TEST_F(CirraneTest, SyncRulesCheckUsesTheManifestAddressAndTheCloudToken)
{
    // The rules version 3.2.1 matches the offer, which the check reports as 226; the token
    // argument lands in installation_token, while Authorization keeps the default cloud token.
    FakeRules rules("3.2.1");
    service.setRulesVersionSource(&rules);
    server->setRoute(
        "/api/v1/updates/manifest.json",
        LocalHttpsServer::json(200, jsonBytes(manifestOffering("3.2.1", "https://x/r"))));
    QVariantMap results;
    EXPECT_TRUE(service.checkUpdatedSignatures("tok-1", "1.3.1", results));
    EXPECT_EQ(results.value("statusCode"), 226);

    const QList<QVariantMap> sent = server->requests("/api/v1/updates/manifest.json");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("headers").toMap().value("Authorization"),
              "Token token=_RbqnGqTekvLyDoKjcWm");
    const QVariantMap body = bodyOf(sent[0]);
    EXPECT_EQ(body.value("product"), "kesh-mac");
    EXPECT_EQ(body.value("build"), "common");
    EXPECT_EQ(body.value("installation_token"), "tok-1");
    EXPECT_EQ(body.value("installed_packages").toList().value(0).toMap().value("semver"), "3.2.1");
}
