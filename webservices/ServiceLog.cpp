/*
 * Writes the update service clients' error and info lines, unquoted, to Qt's warning and info
 * streams.
 */
#include "webservices/ServiceLog.h"

#include <QDebug>

namespace ServiceLog {

void error(const QString &message)
{
    qWarning().noquote() << "ERROR  " << message;
}

void info(const QString &message)
{
    qInfo().noquote() << "INFO   " << message;
}

} // namespace ServiceLog
