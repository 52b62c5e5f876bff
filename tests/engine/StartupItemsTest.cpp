/*
 * Checks that StartupItems files startup entries under four fixed category keys and lists a user's
 * launch agent and a system launch daemon but no .DS_Store entry. Once the user agent is deleted,
 * it reports both agents from /Library/LaunchAgents, and launchAgents() agrees with the map.
 */
#include "engine/StartupItems.h"

#include "FakeMac.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(StartupItems, GathersAgentsDaemonsAndStartupItemsWithoutDsStore)
{
    FakeMac mac;
    const QString agent = mac.writeFile("/Users/alice/Library/LaunchAgents/com.a.plist");
    mac.writeFile("/Users/alice/Library/LaunchAgents/.DS_Store");
    const QString daemon = mac.writeFile("/Library/LaunchDaemons/com.d.plist");
    StartupItems items;
    QVariantMap found = items.getStartupItems();
    // QVariantMap keys come back sorted, and Login Item is present even though nothing was written
    // for it.
    EXPECT_EQ(found.keys(),
              QStringList({"Launch Agent", "Launch Daemon", "Login Item", "Startup Item"}));
    EXPECT_EQ(found.value("Launch Agent").toStringList(), QStringList({agent}));
    EXPECT_EQ(found.value("Launch Daemon").toStringList(), QStringList({daemon}));
    EXPECT_TRUE(found.value("Startup Item").toStringList().isEmpty());
    EXPECT_TRUE(found.value("Login Item").toStringList().isEmpty());

    // Only local agents: both are listed.
    mac.writeFile("/Library/LaunchAgents/one.plist");
    mac.writeFile("/Library/LaunchAgents/two.plist");
    QFile::remove(agent);
    found = items.getStartupItems();
    QStringList agents = found.value("Launch Agent").toStringList();
    // Sorted because the order of the two local agents is not fixed here. The last check compares
    // unsorted lists, so it needs launchAgents() to give the same order as the map.
    agents.sort();
    EXPECT_EQ(agents,
              QStringList({mac.path("/Library/LaunchAgents/one.plist"),
                           mac.path("/Library/LaunchAgents/two.plist")}));
    EXPECT_EQ(items.launchAgents(), found.value("Launch Agent").toStringList());
}
