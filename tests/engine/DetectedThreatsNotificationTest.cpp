/*
 * Encodes two detection groups into keyed-archive bytes, posts them on a test bus as the
 * show-detected-threats notification and waits for them to come back. The received bytes must
 * equal those sent. Decoding them must rebuild both groups, including a file item and an extension
 * item. Last, lists archived by hand that mix a group with a detection row or a plain string must
 * decode to an empty list.
 */
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "base/ZelkNotification.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "engine/DetectedThreatsCoding.h"
#include "platform/KeyedArchiver.h"

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

namespace {
// A fixture with nothing of its own; it uses the bus set-up of BusTest.
class DetectedThreatsNotification : public BusTest
{
};

TEST_F(DetectedThreatsNotification, GroupsTravelAsArchiveBytesAndDecodeWithTheGroupClasses)
{
    auto file = std::make_shared<AdwareFileRemovalAction>("Family");
    file->setAdwareFiles({"/Users/alice/Library/Evil"});
    auto extension = std::make_shared<AdwareExtensionRemovalAction>(
        "Family",
        QList<std::shared_ptr<BrowserExtension>> {
            std::make_shared<ChromeExtension>("/Users/alice/ext")});
    auto first = std::make_shared<AdwareDetectionGroup>("Family", "adware");
    first->appendAdware(file);
    first->appendAdware(extension);
    auto second = std::make_shared<AdwareDetectionGroup>("Other", "pup");
    const QByteArray groups = DetectedThreatsCoding::encode({first, second});
    // "bplist00" is the header of a binary property list, so the group list is sent as such a
    // file.
    ASSERT_TRUE(groups.startsWith("bplist00"));

    QObject observer;
    QVariantMap received;
    // The callback keeps the whole info map, so the test can later read the byte array under
    // "detectedThreats".
    ASSERT_TRUE(ZelkNotification::registerNotification(
        &observer, [&](const QString &, const QVariantMap &info) { received = info; },
        ZelkNotification::ScanShowDetectedThreatNotification, NotificationSenders::anyone()));
    // A round trip, so the subscription is in place before the post.
    ZelkNotification::bus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.DBus"));
    // The groups go as a byte array under the key "detectedThreats", sent from the app notifier
    // instance.
    ASSERT_TRUE(ZelkNotification::postNotification(
        ZelkNotification::ScanShowDetectedThreatNotification,
        QVariantMap {{QStringLiteral("detectedThreats"), groups}}, AppNotifier::instance().get()));
    // waitFor polls until the callback has filled the map. If it never does, the assertion ends
    // the test.
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));

    const QByteArray bytes = received.value(QStringLiteral("detectedThreats")).toByteArray();
    EXPECT_EQ(bytes, groups);
    const QList<AdwareDetectionGroupPtr> decoded = DetectedThreatsCoding::decode(bytes);
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[0]->adwareName(), "Family");
    ASSERT_EQ(decoded[0]->adwareCount(), 2);
    EXPECT_EQ(decoded[0]->adwareRemovalActionAtIndex(0)->description(), file->description());
    // The decoded extension item is checked through filePathsForItem, which must give the
    // extension's folder path.
    EXPECT_EQ(decoded[0]->adwareRemovalActionAtIndex(1)->filePathsForItem(),
              QStringList {"/Users/alice/ext"});
    EXPECT_EQ(decoded[1]->threatType(), "pup");

    // Rows are not among the group classes; a list of anything but groups is refused too.
    const auto row = std::make_shared<AdwareDetectionItem>("/a");
    // Each bad list starts with a valid group, so the whole decode must be refused for one bad
    // element, not just that element skipped.
    for (const QVariant &intruder :
         {QVariant::fromValue(ArchivedObjectPtr(row)), QVariant(QStringLiteral("not a group"))})
        EXPECT_TRUE(DetectedThreatsCoding::decode(
                        KeyedArchiver::archivedData(QVariant(QVariantList {
                            QVariant::fromValue(ArchivedObjectPtr(first)), intruder})))
                        .isEmpty());
}
} // namespace
