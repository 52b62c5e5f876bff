/*
 * Creates the folder, then gives it to the owner as both user and group and sets its mode. EXPECT
 * checks let the later steps run after one fails, and each failure message names the path.
 */
#include "OwnedFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

QString makeOwnedFolder(const QString &path, uid_t owner, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    EXPECT_TRUE(QDir().mkpath(path)) << name.constData();
    EXPECT_EQ(::chown(name.constData(), owner, owner), 0) << name.constData();
    EXPECT_EQ(::chmod(name.constData(), mode), 0) << name.constData();
    return path;
}
