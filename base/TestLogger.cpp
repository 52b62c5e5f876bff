#include "base/TestLogger.h"

#include "platform/Workspace.h"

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
        Workspace::current()->openURL(QUrl::fromLocalFile(path));
}

void TestLogger::revealLogFile()
{
    const QString path = defaultLogFilePath();
    if (logFileExistsOrAlert(path))
        Workspace::current()->openURL(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
