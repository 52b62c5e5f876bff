#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "base/ZelkNotification.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

namespace {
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
    const QByteArray groups = KeyedArchiver::archivedData(
        QVariant(QVariantList {QVariant::fromValue(ArchivedObjectPtr(first)),
                               QVariant::fromValue(ArchivedObjectPtr(second))}));
    ASSERT_FALSE(groups.isEmpty());

    QObject observer;
    QVariantMap received;
    ASSERT_TRUE(ZelkNotification::registerNotification(
        &observer, [&](const QString &, const QVariantMap &info) { received = info; },
        ZelkNotification::ScanShowDetectedThreatNotification, NotificationSenders::anyone()));
    // A round trip, so the subscription is in place before the post.
    ZelkNotification::bus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.DBus"));
    ASSERT_TRUE(ZelkNotification::postNotification(
        ZelkNotification::ScanShowDetectedThreatNotification,
        QVariantMap {{QStringLiteral("detectedThreats"), groups}}, AppNotifier::instance().get()));
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));

    const QByteArray bytes = received.value(QStringLiteral("detectedThreats")).toByteArray();
    EXPECT_EQ(bytes, groups);
    QString error;
    const QVariantList decoded
        = KeyedUnarchiver::unarchivedObject(bytes, DetectionClassSets::groupClasses(), &error)
              .toList();
    ASSERT_EQ(decoded.size(), 2) << error.toStdString();
    const auto family
        = std::dynamic_pointer_cast<AdwareDetectionGroup>(decoded[0].value<ArchivedObjectPtr>());
    ASSERT_TRUE(family);
    EXPECT_EQ(family->adwareName(), "Family");
    ASSERT_EQ(family->adwareCount(), 2);
    EXPECT_EQ(family->adwareRemovalActionAtIndex(0)->description(), file->description());
    EXPECT_EQ(family->adwareRemovalActionAtIndex(1)->filePathsForItem(),
              QStringList {"/Users/alice/ext"});
    const auto other
        = std::dynamic_pointer_cast<AdwareDetectionGroup>(decoded[1].value<ArchivedObjectPtr>());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->threatType(), "pup");

    // The rows' class is not among the group classes.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(
                     KeyedArchiver::archivedData(std::make_shared<AdwareDetectionItem>("/a")),
                     DetectionClassSets::groupClasses())
                     .isValid());
}
} // namespace
