#include "app/SoftwareUpdater.h"

#include "AppTestSupport.h"
#include "FakeMac.h"
#include "FakeWorkspace.h"
#include "LocalHttpsServer.h"
#include "ScriptedAlertService.h"
#include "base/MainBundle.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(SoftwareUpdater, FeedsAreCheckedBeforeAnythingIsOffered)
{
    // Pairs each feed document with whether `parseFeed` should accept it. `error` must be set
    // exactly when the feed is rejected.
    struct Case
    {
        const char *document;
        bool usable;
    };
    // Rejected feeds: a plain http link, a file link, an empty version, a JSON array instead of an
    // object, and text that is not JSON.
    const Case cases[] = {
        {R"({"version":"1.4.0","url":"https://www.tessaly.com/download"})", true},
        {R"({"version":"1.4.0","url":"http://www.tessaly.com/download"})", false},
        {R"({"version":"1.4.0","url":"file:///bin/sh"})", false},
        {R"({"version":"","url":"https://www.tessaly.com/download"})", false},
        {R"(["1.4.0"])", false},
        {"not json", false},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_EQ(SoftwareUpdater::parseFeed(c.document, &error).has_value(), c.usable)
            << c.document;
        EXPECT_EQ(error.isEmpty(), c.usable);
    }
    EXPECT_TRUE(SoftwareUpdater::isNewer(QStringLiteral("1.3.2"), QStringLiteral("1.3.1.628")));
    EXPECT_TRUE(SoftwareUpdater::isNewer(QStringLiteral("1.10"), QStringLiteral("1.9.9")));
    EXPECT_FALSE(SoftwareUpdater::isNewer(QStringLiteral("1.3.1"), QStringLiteral("1.3.1.628")));
}

class SoftwareUpdaterServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixes the running short version and build version. `TearDown` clears them so later tests
        // see no Info values.
        MainBundle::setInfo(
            {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.3.1")},
             {QStringLiteral("CFBundleVersion"), QStringLiteral("1.3.1.628")}});
        // Points the updater at the local server's CA file and its feed route, so no outside host
        // is contacted.
        mac.setProductSetting(QStringLiteral("Network/ExtraCAFile"), server.caFile());
        mac.setProductSetting(QStringLiteral("Network/AppUpdateFeedURL"),
                              server.baseURL() + QStringLiteral("/feed.json"));
    }
    void TearDown() override { MainBundle::setInfo({}); }

    void check(bool userInitiated)
    {
        SoftwareUpdater updater;
        // The counter is attached before the check starts, so a `checkFinished` emitted during the
        // call is still counted.
        EmissionCounter finished(&updater, &SoftwareUpdater::checkFinished);
        userInitiated ? updater.checkForUpdates() : updater.checkForUpdatesInBackground();
        // Waits at most 20 seconds; the assertion fails if the check never finishes.
        ASSERT_TRUE(finished.wait(20000));
    }

    FakeMac mac;
    LocalHttpsServer server;
    ScopedScriptedAlerts alerts;
    ScopedFakeWorkspace workspace;
};

TEST_F(SoftwareUpdaterServerTest, ANewerVersionIsAnnouncedAndOnlyItsPageOpened)
{
    server.setRoute(QStringLiteral("/feed.json"),
                    LocalHttpsServer::json(
                        200, R"({"version":"1.4.0","url":"https://www.tessaly.com/download"})"));
    // Scripts the answer the announcement alert returns. With it, the single alert leads to
    // opening the feed's download page and nothing else.
    alerts->answers = {1000};
    check(false);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_TRUE(alerts->shown.first().information.contains(QStringLiteral("1.4.0")));
    ASSERT_EQ(workspace->opened.size(), 1);
    EXPECT_EQ(workspace->opened.first(), QUrl(QStringLiteral("https://www.tessaly.com/download")));
    // The check requests the feed exactly once.
    EXPECT_EQ(server.requests(QStringLiteral("/feed.json")).size(), 1);
}

TEST_F(SoftwareUpdaterServerTest, OnlyTheUserIsToldWhenNothingIsNewOrTheCheckFails)
{
    struct Case
    {
        int status;
        QByteArray body;
        bool userInitiated;
        const char *message; // "" for no alert
    };
    // This feed's version equals the running 1.3.1, so nothing is newer.
    const QByteArray current = R"({"version":"1.3.1","url":"https://www.tessaly.com/download"})";
    // "Up to date" and failure alerts come only when the user started the check. The `javascript:`
    // link is refused even though 2.0 is newer, and the check counts as failed.
    const Case cases[] = {
        {200, current, false, ""},
        {200, current, true, "Tessaly Anti-Malware is up to date"},
        {500, "{}", false, ""},
        {500, "{}", true, "Could not check for a new version"},
        {200, R"x({"version":"2.0","url":"javascript:alert(1)"})x", true,
         "Could not check for a new version"},
};
for (const Case &c : cases) {
    server.setRoute(QStringLiteral("/feed.json"), LocalHttpsServer::json(c.status, c.body));
    // Alerts are cleared per case but opened URLs are not, so the check below proves no case
    // opened anything.
    alerts->shown.clear();
    check(c.userInitiated);
    // An empty message string means no alert at all is expected.
    if (*c.message) {
        ASSERT_EQ(alerts->shown.size(), 1) << c.message;
        EXPECT_EQ(alerts->shown.first().message, QString::fromUtf8(c.message));
    } else {
        EXPECT_TRUE(alerts->shown.isEmpty());
    }
    EXPECT_TRUE(workspace->opened.isEmpty());
}
}
