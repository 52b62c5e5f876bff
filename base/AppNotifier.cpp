/*
 * Gives the process one shared notifier, made on the first call to instance(), whose guid is a
 * fresh upper-case UUID without braces. The class is registered under the archive name
 * "AppNotifier" with "NSObject" as its parent name. The guid is read and written under the mutex.
 * Encoding writes it under the key "guid", and decoding sets it back and succeeds unless the coder
 * reports a failure.
 */
#include "base/AppNotifier.h"

#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QUuid>

namespace {
const bool registered = KeyedArchiveClassRegistry::registerClass<AppNotifier>(
    QStringLiteral("AppNotifier"), QStringLiteral("NSObject"));
}

std::shared_ptr<AppNotifier> AppNotifier::instance()
{
    // A function-local static with a lambda initializer runs once, even when the first calls race,
    // so every caller gets the same guid.
    static const std::shared_ptr<AppNotifier> shared = [] {
        auto notifier = std::make_shared<AppNotifier>();
        notifier->setGuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        return notifier;
    }();
    return shared;
}

QString AppNotifier::guid() const
{
    QMutexLocker locker(&m_mutex);
    return m_guid;
}

void AppNotifier::setGuid(const QString &guid)
{
    QMutexLocker locker(&m_mutex);
    m_guid = guid;
}

void AppNotifier::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("guid"), guid());
}

bool AppNotifier::initWithCoder(KeyedUnarchiver &coder)
{
    Q_UNUSED(registered)
    setGuid(coder.decodeString(QStringLiteral("guid")));
    return !coder.hasFailed();
}
