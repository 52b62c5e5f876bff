/*
 * Builds telemetry events and converts them to and from a dictionary and the keyed archive. The
 * constructor loads the rules, then fills every text field from machine, system and rules facts.
 * Every text field lives in one hash under the keys below, and textKeys fixes which keys are
 * written and read. The time is kept apart as a date. Reads, dictionary and encoding take the
 * mutex; decoding and fromDictionary fill a new object without it. registerArchiveClass must have
 * run before archived events can be decoded as this class.
 */
#include "cmdline/TelemetryEvent.h"

#include "base/MachineInfo.h"
#include "base/Utility.h"
#include "cmdline/CommandLineRules.h"
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QMutexLocker>

namespace {
// The same strings are used as dictionary keys and archive keys. Renaming one makes already cached
// events come back without that field.
const QString uuidKey = QStringLiteral("uuid");
const QString timeKey = QStringLiteral("time");
const QString programKey = QStringLiteral("program");
const QString buildKey = QStringLiteral("build");
const QString nameKey = QStringLiteral("name");
const QString triggerKey = QStringLiteral("trigger");
const QString architectureKey = QStringLiteral("architecture");
const QString osVersionKey = QStringLiteral("os_version");
const QString languageKey = QStringLiteral("language");
const QString filesystemKey = QStringLiteral("filesystem");
const QString componentsKey = QStringLiteral("components");
const QString versionKey = QStringLiteral("version");
} // namespace

TelemetryEvent::TelemetryEvent(const QDateTime &, qint32 eventType)
    : m_time(QDateTime::currentDateTimeUtc())
{
    // The rules are loaded first so that the version and modified date read below come from the
    // rule file. Without a rule document the version is empty, and components becomes a single
    // blank.
    CommandLineRules &rules = CommandLineRules::instance();
    rules.loadSignatures();
    const QString rulesVersion = rules.hasRuleDocument() ? rules.signatureVersion() : QString();
    m_texts = {
        {uuidKey, MachineInfo::getMachineID()},
        {programKey, QStringLiteral("kavo")},
        {buildKey, QStringLiteral("consumer")},
        {nameKey, convertToEventName(eventType)},
        {triggerKey, convertToEventTrigger(eventType)},
        {architectureKey, Utility::getSystemArchitecture()},
        {osVersionKey, Utility::getSystemVersion()},
        {languageKey, Utility::getLanguage()},
        {filesystemKey, Utility::getFileSystemVersion()},
        {componentsKey, convertSignatureToComponentString(rulesVersion)},
        {versionKey, Utility::getProductVersion()},
    };
}

QString TelemetryEvent::convertToEventName(qint32 eventType)
{
    // Any type other than RulesUpdate counts as a scan, so 2 and also 7 both give "scanner".
    return eventType == RulesUpdate ? QStringLiteral("updater") : QStringLiteral("scanner");
}

QString TelemetryEvent::convertToEventTrigger(qint32 eventType)
{
    return eventType == RulesUpdate ? QStringLiteral("update") : QStringLiteral("scan");
}

QString TelemetryEvent::convertSignatureToComponentString(const QString &rulesVersion)
{
    if (rulesVersion.isEmpty())
        return QStringLiteral(" ");
    QString modified = CommandLineRules::instance().loadedSigMofifiedDate();
    // replace edits the local copy in place. With version "5" and a modified date "a-b-c" the
    // result is "rules:v5.a.b.c".
    return QStringLiteral("rules:v") + rulesVersion + QLatin1Char('.')
        + modified.replace(QLatin1Char('-'), QLatin1Char('.'));
}

QString TelemetryEvent::eventTypeString(qint32 eventType)
{
    // Unlike the name and trigger conversions, an unknown type gives "" here rather than the scan
    // value.
    switch (eventType) {
    case RulesUpdate:
        return QStringLiteral("db_update");
    case Scan:
        return QStringLiteral("scan");
    default:
        return QStringLiteral("");
    }
}

QStringList TelemetryEvent::textKeys()
{
    // timeKey is left out because the time is a date, handled apart from the text hash.
    return {uuidKey,      programKey,  buildKey,      nameKey,       triggerKey, architectureKey,
            osVersionKey, languageKey, filesystemKey, componentsKey, versionKey};
}

QVariantMap TelemetryEvent::dictionary() const
{
    QMutexLocker lock(&m_mutex);
    QVariantMap dictionary;
    for (const QString &key : textKeys()) {
        // value() returns a null QString for a missing key, so absent fields are skipped, while a
        // present empty string is kept.
        if (!m_texts.value(key).isNull())
            dictionary.insert(key, m_texts.value(key));
    }
    // A default, invalid time is left out of the dictionary.
    if (m_time.isValid())
        dictionary.insert(timeKey, m_time);
    return dictionary;
}

std::shared_ptr<TelemetryEvent> TelemetryEvent::fromDictionary(const QVariantMap &dictionary)
{
    // The default-constructed event starts with no fields. Only keys present in the dictionary are
    // filled, and a missing time leaves m_time invalid.
    auto event = std::make_shared<TelemetryEvent>();
    for (const QString &key : textKeys()) {
        if (dictionary.contains(key))
            event->m_texts.insert(key, dictionary.value(key).toString());
    }
    event->m_time = dictionary.value(timeKey).toDateTime();
    return event;
}

void TelemetryEvent::registerArchiveClass()
{
    // The function-local static makes the registration run once per process, however often this is
    // called.
    static const bool registered = KeyedArchiveClassRegistry::registerClass<TelemetryEvent>(
        QStringLiteral("TelemetryEvent"), QStringLiteral("NSObject"));
    Q_UNUSED(registered)
}

void TelemetryEvent::encodeWithCoder(KeyedArchiver &coder) const
{
    QMutexLocker lock(&m_mutex);
    // Every key is encoded, and a missing field is written as the null QString that value()
    // returns.
    for (const QString &key : textKeys())
        coder.encodeString(key, m_texts.value(key));
    // An invalid time is encoded as an empty QVariant instead of a date.
    coder.encodeObject(timeKey, m_time.isValid() ? QVariant(m_time) : QVariant());
}

bool TelemetryEvent::initWithCoder(KeyedUnarchiver &coder)
{
    const KeyedClassSet texts {QStringLiteral("NSString")};
    // Each text key is read with only the string class allowed. An invalid result leaves that
    // field out of the hash.
    for (const QString &key : textKeys()) {
        const QVariant value = coder.decodeObjectOfClasses(key, texts);
        if (value.isValid())
            m_texts.insert(key, value.toString());
    }
    m_time = coder.decodeObjectOfClasses(timeKey, {QStringLiteral("NSDate")}).toDateTime();
    // Success is judged once, after all keys are read, from the coder's failure flag.
    return !coder.hasFailed();
}

QString TelemetryEvent::text(const QString &key) const
{
    // All text getters go through here and share the mutex with the encoders.
    QMutexLocker lock(&m_mutex);
    return m_texts.value(key);
}

QString TelemetryEvent::uuid() const
{
    return text(uuidKey);
}
QDateTime TelemetryEvent::time() const
{
    QMutexLocker lock(&m_mutex);
    return m_time;
}
QString TelemetryEvent::program() const
{
    return text(programKey);
}
QString TelemetryEvent::build() const
{
    return text(buildKey);
}
QString TelemetryEvent::name() const
{
    return text(nameKey);
}
QString TelemetryEvent::trigger() const
{
    return text(triggerKey);
}
QString TelemetryEvent::architecture() const
{
    return text(architectureKey);
}
QString TelemetryEvent::osVersion() const
{
    return text(osVersionKey);
}
QString TelemetryEvent::language() const
{
    return text(languageKey);
}
QString TelemetryEvent::filesystem() const
{
    return text(filesystemKey);
}
QString TelemetryEvent::components() const
{
    return text(componentsKey);
}
QString TelemetryEvent::version() const
{
    return text(versionKey);
}
// Read without the mutex, unlike the text fields and the time.
qint32 TelemetryEvent::eventType() const
{
    return m_eventType;
}
qint64 TelemetryEvent::eventCounter() const
{
    return m_eventCounter;
}
