// Run by tests/demo/desktop-demo-test.sh in place of the application, inside the desktop demo's
// environment (TESSALY_DEMO_CHECK names the demo's folder); skipped anywhere else.
#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "base/FolderPaths.h"
#include "base/MainBundle.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(DemoEnvironment, WhatTheDemoMovesStaysInsideIt)
{
    const QString demo = qEnvironmentVariable("TESSALY_DEMO_CHECK");
    if (demo.isEmpty())
        GTEST_SKIP() << "runs inside the desktop demo";
    const QString folder = QFileInfo(demo).canonicalFilePath() + QLatin1Char('/');
    ASSERT_NE(folder, QStringLiteral("/"));
    const QString bundle = folder + QStringLiteral("install/share/tessaly");
    ASSERT_TRUE(QFileInfo(bundle).isDir()) << "the demo runs an installed copy";

    MainBundle::setResourceFolder(bundle);
    const std::optional<QStringList> listed = AppDelegate::uninstallListPaths();
    MainBundle::setResourceFolder(QString());
    ASSERT_TRUE(listed.has_value());
    const QStringList application = AppDelegate::applicationBundlePaths(bundle);
    EXPECT_GT(application.size(), 1) << "the bundle and the installed programs";

    // Where removals and uninstall put things, and the user's folder "~" of the uninstall list.
    QStringList moved = *listed + application;
    moved << FolderPaths::getSystemFolderPath(FolderPaths::Trash)
          << FolderPaths::getSystemFolderPath(FolderPaths::RemovalTrash)
          << FolderPaths::expandTilde(QStringLiteral("~/.local/share/Tessaly"))
          << FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
    for (const QString &path : std::as_const(moved))
        EXPECT_TRUE(QDir::cleanPath(path).startsWith(folder)) << path.toStdString();
}
