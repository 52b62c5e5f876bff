/*
 * Opens or reveals the test log in the product's data folder; both go through logFileExistsOrAlert
 * first and do nothing when it returns false.
 */
#include "base/TestLogger.h"

#include "base/Utility.h"

#include <QFileInfo>
#include <QUrl>

TestLogger &TestLogger::instance()
{
    static TestLogger shared(defaultLogFilePath());
    return shared;
}

QString TestLogger::defaultLogFilePath()
{
    return logFolder() + QStringLiteral("Testlog.txt");
}

void TestLogger::openLogFile()
{
    const QString path = defaultLogFilePath();
    if (logFileExistsOrAlert(path))
        Utility::openFilePath(path);
}

void TestLogger::revealLogFile()
{
    const QString path = defaultLogFilePath();
    if (logFileExistsOrAlert(path))
        Utility::openFilePath(QFileInfo(path).absolutePath());
}
