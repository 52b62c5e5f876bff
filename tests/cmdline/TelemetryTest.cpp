/*
 * Checks how telemetry events describe themselves, the JSON record DuskanService builds from one,
 * and how the TelemetryEventCache singleton keeps unsent events in a file. Each test first
 * constructs a FakeMac before touching the rule loader or the cache.
 */
#include "FakeMac.h"
#include "RuleFileWriter.h"
#include "cmdline/CommandLineRules.h"
#include "cmdline/DuskanService.h"
#include "cmdline/TelemetryEvent.h"
#include "cmdline/TelemetryEventCache.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(TelemetryEventTest, ComponentsNameTheLoadedRules)
{
    FakeMac mac;
    // An empty version string yields a single space.
    EXPECT_EQ(TelemetryEvent::convertSignatureToComponentString({}), " ");

    // After loading this rule file, the component string joins the version and the modified date,
    // with the date's dashes turned into dots: "rules:v1.0.240.2017.03.30".
    RuleFileWriter::write(CommandLineRules::signatureFilePath(),
                          "<zelkmsigs version=\"1.0.240\" modified=\"2017-03-30\">"
                          "<adware name=\"A\"/></zelkmsigs>");
    CommandLineRules::instance().loadSignatures();
    EXPECT_EQ(TelemetryEvent::convertSignatureToComponentString("1.0.240"),
              "rules:v1.0.240.2017.03.30");
    const TelemetryEvent event(QDateTime::currentDateTimeUtc(), TelemetryEvent::RulesUpdate);
    EXPECT_EQ(event.components(), "rules:v1.0.240.2017.03.30");
}

TEST(TelemetryEventTest, NameAndTriggerFollowTheEventType)
{
    FakeMac mac;
    const TelemetryEvent update(QDateTime::currentDateTimeUtc(), TelemetryEvent::RulesUpdate);
    const TelemetryEvent scan(QDateTime::currentDateTimeUtc(), TelemetryEvent::Scan);
    EXPECT_EQ(update.name(), "updater");
    EXPECT_EQ(update.trigger(), "update");
    EXPECT_EQ(scan.name(), "scanner");
    EXPECT_EQ(scan.trigger(), "scan");
    EXPECT_EQ(update.program(), "kavo");
    EXPECT_EQ(update.build(), "consumer");
    // Codes 1 and 2 map to "db_update" and "scan", and any other code, such as 3, to an empty
    // string.
    EXPECT_EQ(TelemetryEvent::eventTypeString(1), "db_update");
    EXPECT_EQ(TelemetryEvent::eventTypeString(2), "scan");
    EXPECT_EQ(TelemetryEvent::eventTypeString(3), "");
}

TEST(TelemetryEventTest, RecordPutsTheHeaderBeforeTheClient)
{
    FakeMac mac;
    const TelemetryEvent event(QDateTime::currentDateTimeUtc(), TelemetryEvent::Scan);
    const QByteArray json = DuskanService::recordJSON(event);
    // Key order can only be checked on the raw bytes: once parsed into a QVariantMap, the keys
    // come back sorted, so "client" precedes "header".
    ASSERT_TRUE(json.startsWith("{\"header\":{")) << json.constData();
    const QVariantMap record = QJsonDocument::fromJson(json).toVariant().toMap();
    EXPECT_EQ(record.keys(), (QStringList {"client", "header"}));
    const QVariantMap client = record.value("client").toMap();
    EXPECT_EQ(client.value("caller").toMap(),
              (QVariantMap {{"name", "scanner"}, {"trigger", "scan"}}));
    EXPECT_EQ(client.value("components").toList(), (QVariantList {event.components()}));
    EXPECT_EQ(client.value("program"), "kavo");
    EXPECT_TRUE(
        QDateTime::fromString(record.value("header").toMap().value("time").toString(), Qt::ISODate)
            .isValid());
}

TEST(TelemetryEventCacheTest, EventsWaitInTheFileOldestFirst)
{
    FakeMac mac; // no telemetry address: nothing can be sent
    TelemetryEventCache &cache = TelemetryEventCache::instance();
    // With no cache file, load() leaves the cache empty.
    cache.load();
    ASSERT_EQ(cache.count(), 0);
    cache.addTelemetryEvent(
        std::make_shared<TelemetryEvent>(QDateTime::currentDateTimeUtc(), TelemetryEvent::Scan));
    cache.addTelemetryEvent(std::make_shared<TelemetryEvent>(QDateTime::currentDateTimeUtc(),
                                                             TelemetryEvent::RulesUpdate));
    // Posting fails, and both events stay cached in the file.
    EXPECT_FALSE(cache.postCachedTelemetryEvents());
    const QString path = TelemetryEventCache::telemetryEventCacheDataFilePath();
    EXPECT_TRUE(QFile::exists(path));

    cache.load();
    // Reloading from the file restores the events in the order they were added. An index past the
    // end returns nullptr rather than failing.
    ASSERT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.telemetryEventAtIndex(0)->name(), "scanner");
    EXPECT_EQ(cache.telemetryEventAtIndex(1)->name(), "updater");
    EXPECT_TRUE(cache.telemetryEventAtIndex(1)->time().isValid());
    EXPECT_EQ(cache.telemetryEventAtIndex(2), nullptr);

    QFile::remove(path);
    // load() replaces the cache's contents, so with the file gone it holds no events.
    cache.load();
    EXPECT_EQ(cache.count(), 0);
}
