/*
 * Tests AppNotifier in three ways. Eight threads call instance() at once, and all of them must get
 * the one shared object, whose guid is an upper-case UUID. That object is archived with
 * KeyedArchiver and read back through KeyedUnarchiver, limited to the AppNotifier class, and must
 * come back as a separate object with the same guid. ForgedNotifier writes chosen contents under
 * the AppNotifier class name, so the decoder's handling of a wrong or missing guid entry can be
 * checked.
 */
#include "base/AppNotifier.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {
// The permitted-class set passed to each unarchiving call, holding only the notifier's class name.
const KeyedClassSet NotifierClass {QStringLiteral("AppNotifier")};

TEST(AppNotifier, SharedInstanceIsOneUpperCaseUuid)
{
    // Each thread writes only its own slot, so the list is sized before the threads start and
    // never grows while they run.
    QList<std::shared_ptr<AppNotifier>> seen(8);
    QList<QThread *> threads;
    for (int i = 0; i < seen.size(); ++i)
        threads.append(QThread::create([&seen, i] { seen[i] = AppNotifier::instance(); }));
    for (QThread *thread : threads)
        thread->start();
    // Each thread is waited for before it is deleted, because destroying a QThread that is still
    // running is an error in Qt.
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    for (const auto &notifier : seen)
        EXPECT_EQ(notifier, AppNotifier::instance());
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(AppNotifier::instance()->guid()).hasMatch());
    // A notifier built directly has a null guid, unlike the shared instance.
    EXPECT_TRUE(AppNotifier().guid().isNull());
    EXPECT_TRUE(AppNotifier::supportsSecureCoding());
}

TEST(AppNotifier, DecodesAsANewObjectWithTheSameGuid)
{
    const auto shared = AppNotifier::instance();
    const QByteArray data = KeyedArchiver::archivedData(ArchivedObjectPtr(shared));
    QString error;
    const auto copy
        = KeyedUnarchiver::unarchivedObjectOfClass<AppNotifier>(data, NotifierClass, &error);
    ASSERT_TRUE(copy) << error.toStdString();
    // Decoding builds a new object instead of handing back the shared one, so the pointers differ
    // while the guids match.
    EXPECT_NE(copy, shared);
    EXPECT_EQ(copy->guid(), shared->guid());
}

// Writes other contents under the notifier's class name.
class ForgedNotifier : public ArchivedObject
{
public:
    QVariant guid;
    QString archiveClassName() const override { return QStringLiteral("AppNotifier"); }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        // An invalid QVariant leaves the guid key out of the archive, which the second case uses
        // to test a missing entry.
        if (guid.isValid())
            coder.encodeObject(QStringLiteral("guid"), guid);
    }
};

TEST(AppNotifier, SecureDecodingOfTheGuidEntry)
{
    auto numberGuid = std::make_shared<ForgedNotifier>();
    // A number stored under "guid" must make decoding fail with a message instead of producing a
    // notifier.
    numberGuid->guid = qint64(7);
    QString error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<AppNotifier>(
        KeyedArchiver::archivedData(ArchivedObjectPtr(numberGuid)), NotifierClass, &error));
    EXPECT_FALSE(error.isEmpty());

    const auto missing = KeyedUnarchiver::unarchivedObjectOfClass<AppNotifier>(
        KeyedArchiver::archivedData(ArchivedObjectPtr(std::make_shared<ForgedNotifier>())),
        NotifierClass, &error);
    ASSERT_TRUE(missing) << error.toStdString();
    // A missing guid is accepted and decodes to a null guid.
    EXPECT_TRUE(missing->guid().isNull());
}
} // namespace
