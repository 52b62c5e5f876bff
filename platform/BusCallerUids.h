#pragma once

#include <QCache>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The uids behind callers' unique names on one bus connection, asked of the bus without
// blocking and kept: a unique name never passes to another connection, so a kept answer stays
// true. So are names the bus said have no owner: a caller that left never comes back under its
// name, and is not asked about again. Only the most recently used names are kept; a name asked
// again is asked once. A question the bus did not answer in time (it is busy with others'
// floods) is asked again: a caller that is still there always learns its uid.
class BusCallerUids : public QObject
{
    Q_OBJECT

public:
    static constexpr int namesKept = 4096;
    // uid: nullopt when the bus cannot tell (the caller left).
    using Answer = std::function<void(std::optional<uint> uid)>;

    // Asks the bus daemon, waiting the bus's time-out for each answer; tests name a stand-in
    // daemon and a shorter wait.
    explicit BusCallerUids(const QDBusConnection &bus, QObject *parent = nullptr,
                           const QString &daemon = QStringLiteral("org.freedesktop.DBus"),
                           int questionTimeoutMs = -1);

    std::optional<uint> known(const QString &name) const;
    // True when the bus said no connection has the name (its caller left).
    bool departed(const QString &name) const;
    // answer runs in this object's thread: at once when the uid is kept or the name departed,
    // else when the bus answers.
    void lookUp(const QString &name, Answer answer);
    // The kept uid, else the bus's answer waited for (calls made in-process, not off the bus).
    std::optional<uint> uidNow(const QString &name);

private:
    void ask(const QString &name);
    void keep(const QString &name, uint uid);
    void answered(const QString &name, std::optional<uint> uid);

    QDBusConnection m_bus;
    QString m_daemon;
    int m_questionTimeoutMs;
    QCache<QString, uint> m_kept;
    QCache<QString, bool> m_departed;
    QHash<QString, QList<Answer>> m_asking;
};
