#pragma once

#include "platform/ArchivedObject.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class KeyedUnarchiver;

// One telemetry event of the command line: who sent it, when, and what happened (a rules
// update or a scan), with the facts of this computer and of the loaded rules.
class TelemetryEvent : public ArchivedObject
{
public:
    enum EventType : qint32 { RulesUpdate = 1, Scan = 2 };

    // An empty event, for decoding.
    TelemetryEvent() = default;
    // The fields as of now; the date is not read (callers pass the current time).
    TelemetryEvent(const QDateTime &date, qint32 eventType);

    static QString convertToEventName(qint32 eventType);
    static QString convertToEventTrigger(qint32 eventType);
    // "rules:v<version>.<modified date with "-" as ".">", one blank without rules.
    static QString convertSignatureToComponentString(const QString &rulesVersion);
    static QString eventTypeString(qint32 eventType);

    // The keyed-coding fields; a missing value leaves its key out.
    QVariantMap dictionary() const;
    static std::shared_ptr<TelemetryEvent> fromDictionary(const QVariantMap &dictionary);

    static void registerArchiveClass();
    QString archiveClassName() const override { return QStringLiteral("TelemetryEvent"); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    QString uuid() const;
    QDateTime time() const;
    QString program() const;
    QString build() const;
    QString name() const;
    QString trigger() const;
    QString architecture() const;
    QString osVersion() const;
    QString language() const;
    QString filesystem() const;
    QString components() const;
    QString version() const;
    qint32 eventType() const;
    qint64 eventCounter() const;

private:
    static QStringList textKeys();
    QString text(const QString &key) const;

    mutable QMutex m_mutex;
    QDateTime m_time;
    // Every text field under its keyed-coding key.
    QHash<QString, QString> m_texts;
    qint32 m_eventType = 0;
    qint64 m_eventCounter = 0;
};

using TelemetryEventPtr = std::shared_ptr<TelemetryEvent>;
