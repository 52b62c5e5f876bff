#pragma once

#include <QString>

// Where the quarantine says what it did: the installed console sink (paths may hold any
// character, so control characters are escaped there), the scan log and the system log.
namespace QuarantineConsole {

void statusOut(const QString &text);
void errorOut(const QString &text);
// The work went on after a part of it failed: the program's outcome says so.
void reportPartialFailure();
void debugLog(const QString &text);
void warnLog(const QString &text);
void errorLog(const QString &text);
void scanLog(const QString &text);

} // namespace QuarantineConsole
