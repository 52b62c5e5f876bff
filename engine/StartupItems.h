#pragma once

#include <QStringList>
#include <QVariantMap>

// Everything that starts by itself on the scanned machine: the session's login items, every
// user's and the local launch agents, the local launch daemons and the legacy startup items.
class StartupItems
{
public:
    // Keys "Login Item", "Launch Agent", "Launch Daemon", "Startup Item", each a list of paths;
    // also replaces the four fields.
    QVariantMap getStartupItems();
    static QStringList cleanUnwantedFiles(const QStringList &paths);

    QStringList loginItems() const { return m_loginItems; }
    QStringList launchAgents() const { return m_launchAgents; }
    QStringList launchDaemons() const { return m_launchDaemons; }
    QStringList startupItems() const { return m_startupItems; }

private:
    QStringList m_loginItems;
    QStringList m_launchAgents;
    QStringList m_launchDaemons;
    QStringList m_startupItems;
};
