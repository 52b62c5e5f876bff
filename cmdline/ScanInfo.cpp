/*
 * Formats a scan record's elapsed time as zero-padded minutes and seconds, so 125 seconds gives
 * "02:05".
 */
#include "cmdline/ScanInfo.h"

#include <cstdlib>

QString ScanInfo::elapsedTime(const QDateTime &now) const
{
    if (!startTime)
        return QStringLiteral("");
    const qint64 seconds = std::llabs(startTime->secsTo(now));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
