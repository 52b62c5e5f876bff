/*
 * Tests OrvastService's check for updated signatures. The plain tests need no network: they check
 * how the loaded rules version becomes a three-part semver, and when an offered version counts as
 * the loaded one. They also check how parseCheckUpdatedSignatures sets or clears the download
 * address. The fixture tests point checkSignatures at the local HTTPS server in both forms,
 * synchronous with a results map and asynchronous with an awaited callback. They check the request
 * sent, the status mapping and log lines, the refusal of non-https addresses and of an unwell
 * service, and that a stalled request ends.
 */
#include "webservices/OrvastService.h"

#include "FakeRules.h"
#include "ServiceFixture.h"

namespace {
const QString manifestPath = QStringLiteral("/api/v1/updates/manifest.json");
const QString healthPath = QStringLiteral("/api/v1/health.json");
// Sent in the request body; several tests check that it never appears in the log.
const QString installationToken = QStringLiteral("inst-7f3a9c1d-secret");

// Wraps any package list in the manifest shape, for answers manifestOffering cannot build.
QVariantMap manifestWith(const QVariantList &packages)
{
    return {{"manifest", QVariantMap {{"packages", packages}}}};
}
} // namespace

TEST(OrvastServiceRules, SignatureSemverHasThreeParts)
{
    struct Case
    {
        bool document;
        QString version;
        QString semver;
    };
    const Case cases[] = {
        {true, "2024.1.5", "2024.1.5"},   {true, "2024.05", "1.1.2024.05"},
        {true, "1.2.3.4", "1.1.1.2.3.4"}, {true, "", "0.0.0"},
        {false, "2024.1.5", "0.0.0"},
    };
    OrvastService service;
    EXPECT_EQ(service.getSignatureSemver(), "0.0.0");
    for (const Case &c : cases) {
        FakeRules rules(c.version, c.document);
        service.setRulesVersionSource(&rules);
        EXPECT_EQ(service.getSignatureSemver(), c.semver) << c.version.toStdString();
        // One getSignatureSemver call loads the new source exactly once, even when it has no rule
        // document.
        EXPECT_EQ(rules.loads, 1);
    }
}

TEST(OrvastServiceRules, OfferedVersionEndingInTheLoadedOneIsCurrent)
{
    struct Case
    {
        const char *offered;
        const char *loaded;
        bool current;
    };
    // Current when offered equals loaded or ends with a dot followed by it. "1.0.240" matches
    // "240", but "1.0.1240" and "1.0.2400" do not, nor does an offer shorter than the loaded text,
    // one with a trailing dot, or an empty one.
    const Case cases[] = {
        {"1.0.240", "1.0.240", true}, {"1.0.240", "240", true},   {"1.1.2024.05", "2024.05", true},
        {"9.1.2.3", "1.2.3", true},   {"1.0.1240", "240", false}, {"1.0.240", "1.0.24", false},
        {"1.0.2400", "240", false},   {"240", "1.0.240", false},  {"1.0.240.", "240", false},
        {"", "240", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OrvastService::isCurrentVersion(c.offered, c.loaded), c.current)
            << c.offered << " / " << c.loaded;
}

TEST(OrvastServiceRules, ParseFindsNewerRulesAndTheirAddress)
{
    struct Case
    {
        const char *name;
        QVariant answer;
        std::optional<QString> loaded; // nullopt: no rule document
        bool newer;
        QString url;
    };
    const QString https = "https://dl.example/rules.ref";
    const Case cases[] = {
        {"null answer", QVariant(), QString("1.2.3"), false, {}},
        {"no packages", manifestWith({}), std::nullopt, false, {}},
        {"no available packages",
         manifestWith({QVariantMap {{"available_packages", QVariantList {}}}}),
         std::nullopt,
         false,
         {}},
        {"no file hash",
         manifestWith({QVariantMap {
             {"available_packages", QVariantList {QVariantMap {{"semver", "2.0.0"}}}}}}),
         std::nullopt,
         false,
         {}},
        {"no rules loaded", manifestOffering("1.0.0", https), std::nullopt, true, https},
        {"rules without version", manifestOffering("1.0.0", https), QString(""), true, https},
        {"equal version", manifestOffering("1.2.3", https), QString("1.2.3"), false, {}},
        {"1.1. and the loaded text",
         manifestOffering("1.1.2024.05", https),
         QString("2024.05"),
         false,
         {}},
        {"ends with the loaded text after a dot",
         manifestOffering("1.0.240", https),
         QString("240"),
         false,
         {}},
        {"merely ends with the loaded text", manifestOffering("12.3", https), QString("2.3"), true,
         https},
        {"other version", manifestOffering("1.2.4", https), QString("1.2.3"), true, https},
        {"address without scheme", manifestOffering("9", "dl.example/r.ref"), std::nullopt, true,
         "https://dl.example/r.ref"},
        {"https in capitals", manifestOffering("9", "HTTPS://dl.example/r"), std::nullopt, true,
         "HTTPS://dl.example/r"},
        {"plain http refused",
         manifestOffering("9", "http://dl.example/r"),
         std::nullopt,
         false,
         {}},
        {"ftp refused", manifestOffering("9", "ftp://dl.example/r"), std::nullopt, false, {}},
        {"empty address", manifestOffering("9", ""), std::nullopt, false, {}},
    };
    for (const Case &c : cases) {
        OrvastService service;
        // The optional gives both the version text and whether a rule document exists.
        FakeRules rules(c.loaded.value_or(QString()), c.loaded.has_value());
        service.setRulesVersionSource(&rules);
        // A stale address without a scheme is set first, so the check below proves that a case
        // that is not newer leaves no address with a scheme.
        service.setSignaturesUpdateURL("stale");
        LogCapture log;
        EXPECT_EQ(service.parseCheckUpdatedSignatures(c.answer), c.newer) << c.name;
        if (c.newer) {
            EXPECT_EQ(service.signaturesUpdateURL(), c.url) << c.name;
        } else {
            EXPECT_FALSE(service.signaturesUpdateURL().contains("://")) << c.name;
        }
        // Only the cases whose names end in "refused" may log "not https".
        EXPECT_EQ(log.text().contains("not https"), QString(c.name).endsWith("refused")) << c.name;
    }
}

TEST(OrvastServiceRules, CurrentRulesClearTheAddress)
{
    OrvastService service;
    FakeRules rules("1.2.3");
    service.setRulesVersionSource(&rules);
    EXPECT_FALSE(service.parseCheckUpdatedSignatures(manifestOffering("1.2.3", "https://x/r")));
    // A current offer leaves the address null, not just empty, and urlForMethod(2) then gives an
    // empty string.
    EXPECT_TRUE(service.signaturesUpdateURL().isNull());
    EXPECT_EQ(service.urlForMethod(2), QString());
}

class OrvastServiceTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        service.setRulesVersionSource(&rules);
    }
    void offer(int status, const QVariant &answer)
    {
        // Replaces the manifest route, so each call sets what the next check receives.
        server->setRoute(manifestPath, LocalHttpsServer::json(status, jsonBytes(answer)));
    }

    // Loaded version 2024.05, reported to the service as the package semver 1.1.2024.05.
    FakeRules rules {"2024.05"};
    OrvastService service;
};

TEST_F(OrvastServiceTest, SyncCheckSendsTheManifestRequest)
{
    LogCapture log;
    QVariantMap results;
    // Synchronous form: a results map and no callback. The fourth argument ends up in the header
    // as Token token=PT-42.
    ASSERT_TRUE(service.checkSignatures(installationToken, &results, "vosk", "PT-42", nullptr));

    const QList<QVariantMap> sent = server->requests(manifestPath);
    ASSERT_EQ(sent.size(), 1);
    const QVariantMap headers = sent[0].value("headers").toMap();
    EXPECT_EQ(headers.value("Authorization"), "Token token=PT-42");
    EXPECT_EQ(headers.value("Accept"), "*/*");
    EXPECT_EQ(headers.value("Content-Type"), "application/json");
    const QVariantMap body
        = QJsonDocument::fromJson(sent[0].value("body").toString().toUtf8()).toVariant().toMap();
    EXPECT_EQ(body.value("product"), "vosk");
    EXPECT_EQ(body.value("build"), "web");
    // The body's own semver is not taken from the rules; the rules version appears only under
    // installed_packages.
    EXPECT_EQ(body.value("semver"), "1.3.1");
    EXPECT_FALSE(body.value("os_version").toString().isEmpty());
    EXPECT_EQ(body.value("installation_token"), installationToken);
    EXPECT_EQ(
        body.value("installed_packages"),
        (QVariantList {QVariantMap {
            {"name", "vosk.database.web"}, {"semver", "1.1.2024.05"}, {"channel", "release"}}}));
    EXPECT_FALSE(log.text().contains(installationToken));
}

TEST_F(OrvastServiceTest, SyncCheckOutcomes)
{
    struct Case
    {
        const char *name;
        int status;
        QVariant answer;
        bool result;
        int resultsStatus;
        QString url;
    };
    const QString download = server->baseURL() + "/downloads/signatures.ref";
    // Synchronous outcomes: a newer offer gives statusCode 200 and stores the address. A current
    // offer or a 200 without a manifest returns true but reports 226. 503 and 404 return false
    // with their status. The address in results always matches the service's.
    const Case cases[] = {
        {"newer rules", 200, manifestOffering("1.1.2024.06", download), true, 200, download},
        {"current rules", 200, manifestOffering("1.1.2024.05", download), true, 226, {}},
        {"200 that is no manifest", 200, QVariantMap {{"x", 1}}, true, 226, {}},
        {"no updated signatures", 226, QVariantMap {}, true, 226, {}},
        {"maintenance", 503, QVariantMap {{"status", "down"}}, false, 503, {}},
        {"not registered", 404, QVariantMap {}, false, 404, {}},
    };
    for (const Case &c : cases) {
        offer(c.status, c.answer);
        QVariantMap results;
        EXPECT_EQ(service.checkSignatures(installationToken, &results, "vosk", "PT", nullptr),
                  c.result)
            << c.name;
        EXPECT_EQ(results.value("statusCode"), c.resultsStatus) << c.name;
        EXPECT_EQ(results.value("url").toString(), c.url) << c.name;
        EXPECT_EQ(service.signaturesUpdateURL(), c.url) << c.name;
    }
}

TEST_F(OrvastServiceTest, UnwellServiceGetsNoManifestRequest)
{
    // A health answer reporting maintenance stops both forms before the manifest request. The
    // synchronous form returns false and leaves results untouched, and the asynchronous form
    // refuses to start and never calls back.
    server->setRoute(healthPath, LocalHttpsServer::json(200, R"({"status":"maintenance"})"));
    QVariantMap results {{"kept", 1}};
    EXPECT_FALSE(service.checkSignatures(installationToken, &results, "vosk", "PT", nullptr));
    EXPECT_EQ(results, (QVariantMap {{"kept", 1}}));
    bool started = true;
    const Answer answer = await(
        [&](WebService::Callback callback) {
            return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
        },
        &started);
    EXPECT_FALSE(started);
    EXPECT_FALSE(answer.arrived);
    EXPECT_TRUE(server->requests(manifestPath).isEmpty());
}

// The scan service's check (with a callback) and kavo's (without) alike: an address that is not
// https gets no request, and the log names the setting.
TEST_F(OrvastServiceTest, AnAddressThatIsNotHttpsGetsNoRequest)
{
    mac.setProductSetting("Network/UpdateServiceURL",
                          QStringLiteral("http://127.0.0.1:%1/").arg(server->port()));
    LogCapture log;
    QVariantMap results;
    EXPECT_FALSE(service.checkSignatures(installationToken, &results, "vosk", "PT", nullptr));
    bool started = true;
    await(
        [&](WebService::Callback callback) {
            return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
        },
        &started);
    EXPECT_FALSE(started);
    EXPECT_TRUE(server->requests().isEmpty());
    // No TLS failures on the server: no plaintext request reached it.
    EXPECT_EQ(server->tlsFailures(), 0) << "nothing was sent in the clear";
    EXPECT_TRUE(log.text().contains("The update service address in Network/UpdateServiceURL "
                                    "(http://127.0.0.1:"))
        << log.text().toStdString();
}

TEST_F(OrvastServiceTest, AsyncCheckPassesEachStatusOnWithItsLogLine)
{
    struct Case
    {
        int status;
        const char *line; // nullptr: no line expected
    };
    // Each named status is logged with its name and code, and the callback gets the status and
    // JSON object unchanged; 418 has no named line.
    const Case cases[] = {
        {226, "***> EOrvastResponseCode_NoUpdatedSignatures parameters: 226"},
        {400, "***> EOrvastResponseCode_BadRequestResponseCode parameters: 400"},
        {403, "***> EOrvastResponseCode_IncorrectRequestResponseCode parameters: 403"},
        {404, "***> EOrvastResponseCode_ClientFileNotRegistered parameters: 404"},
        {422, "***> EOrvastResponseCode_InternalError422 parameters: 422"},
        {500, "***> EOrvastResponseCode_InternetError500 parameters: 500"},
        {503, "***> EOrvastResponseCode_MaintenanceMode parameters: 503"},
        {999, "***> EOrvastResponseCode_CannotConnect parameters: 999"},
        {418, nullptr},
    };
    for (const Case &c : cases) {
        offer(c.status, QVariantMap {{"message", "m"}});
        LogCapture log;
        const Answer answer = await([&](WebService::Callback callback) {
            return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
        });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.object, (QVariantMap {{"message", "m"}}));
        if (c.line) {
            EXPECT_TRUE(log.text().contains(c.line)) << c.line;
        } else {
            EXPECT_FALSE(log.text().contains("EOrvastResponseCode"));
        }
        EXPECT_FALSE(log.text().contains(installationToken));
    }
}

TEST_F(OrvastServiceTest, AsyncCheckOfferOrNot)
{
    const QString download = server->baseURL() + "/downloads/signatures.ref";
    // Async form: 2024.06 differs from the loaded 2024.05, so the callback sees 200 and the
    // address is stored. Offering 2024.05 turns the 200 into 226 and clears the address to null.
    offer(200, manifestOffering("2024.06", download));
    Answer answer = await([&](WebService::Callback callback) {
        return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
    });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(service.signaturesUpdateURL(), download);

    offer(200, manifestOffering("2024.05", download));
    answer = await([&](WebService::Callback callback) {
        return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
    });
    EXPECT_EQ(answer.status, 226);
    EXPECT_TRUE(service.signaturesUpdateURL().isNull());
}

TEST_F(OrvastServiceTest, StalledManifestRequestEndsWithoutHanging)
{
    // With short timeouts, a stalled manifest makes the synchronous form return false with empty
    // results, and the asynchronous form call back with status 0.
    useShortTimeouts();
    server->setRoute(manifestPath, LocalHttpsServer::stalled());
    QVariantMap results;
    EXPECT_FALSE(service.checkSignatures(installationToken, &results, "vosk", "PT", nullptr));
    EXPECT_TRUE(results.isEmpty());
    const Answer answer = await([&](WebService::Callback callback) {
        return service.checkSignatures(installationToken, nullptr, "vosk", "PT", callback);
    });
    EXPECT_EQ(answer.status, 0);
}
