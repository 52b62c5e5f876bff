#include "base/TestLogger.h"

TestLogger &TestLogger::instance()
{
    static TestLogger shared(defaultLogFilePath());
    return shared;
}

QString TestLogger::defaultLogFilePath()
{
    return logFolder() + QStringLiteral("Testlog.txt");
}
