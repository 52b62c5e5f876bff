#pragma once

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

// Date helpers in the local time zone and the Gregorian calendar. Patterns are Unicode date
// patterns (ICU), formatted and parsed with the default locale; parsing is strict and must use
// the whole text.
class DateExtensions
{
public:
    // The current instant plus the local zone's offset from GMT: not a true instant, only for
    // durations (the difference of two such values).
    static QDateTime now();
    // Null when the text does not parse with the pattern.
    static QDateTime dateFromString(const QString &text, const QString &pattern);
    // The first pattern that parses the text; null when none does.
    static QDateTime parseExact(const QString &text, const QStringList &patterns);
    // Calendar days from the first to the second date (negative when the second is earlier).
    static qint64 daysBetweenDate(const QDateTime &first, const QDateTime &second);
    static bool hasDateElapsed(const QDateTime &date);
    static bool isFutureDate(const QDateTime &date);

    // Local components; weekday counts 1 = Sunday to 7 = Saturday.
    static qint64 year(const QDateTime &date);
    static qint64 month(const QDateTime &date);
    static qint64 day(const QDateTime &date);
    static qint64 weekday(const QDateTime &date);
    static qint64 hour(const QDateTime &date);
    static qint64 minute(const QDateTime &date);
    static qint64 second(const QDateTime &date);
    static QTimeZone timezone(const QDateTime &date);
    // The date with year, month and day (or hour, minute and second) replaced; out-of-range
    // values roll over as in a calendar (31 February -> 3 March).
    static QDateTime setMonthDayYear(const QDateTime &date, qint64 month, qint64 day, qint64 year);
    static QDateTime setHourMinuteSecond(const QDateTime &date, qint64 hour, qint64 minute,
                                         qint64 second);

    static QString formatDate(const QDateTime &date, const QString &pattern);
    // "2017-03-02T10'20'30Z" (local time, apostrophes between the time fields).
    static QString formatZDate(const QDateTime &date);
    static bool isToday(const QDateTime &date);
    static bool hasElapsed(const QDateTime &date) { return hasDateElapsed(date); }
    static bool isFuture(const QDateTime &date) { return isFutureDate(date); }
    // "2017-03-02 10:20:30 +0000" (GMT).
    static QString toString(const QDateTime &date);
    static QDateTime toLocalTime(const QDateTime &date);
    static QDateTime toGlobalTime(const QDateTime &date);
};
