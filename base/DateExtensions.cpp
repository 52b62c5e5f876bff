/*
 * Date and time helpers that hand Qt date values to ICU for pattern formatting and strict parsing,
 * with ICU set to the same system zone Qt uses. Field reads convert to local time first, so every
 * component is a local wall-clock value. The setters rebuild a date from local fields through
 * localDateTime, which carries overflow into the date. Parsing and formatting build a fresh
 * SimpleDateFormat on each call and give up with a null or empty result when the pattern does not
 * compile.
 */
#include "base/DateExtensions.h"

#include <QLoggingCategory>

#include <memory>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

Q_LOGGING_CATEGORY(lcDates, "tessaly.base.dates")

namespace {
icu::UnicodeString toUnicode(const QString &text)
{
    // Passes the same UTF-16 code units with no conversion; the length is given, so no terminator
    // is needed.
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()),
                              int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// A formatter in the default locale and the same local zone Qt uses.
std::unique_ptr<icu::SimpleDateFormat> formatter(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    // A pattern ICU rejects is logged and turns into a null formatter, which every caller checks.
    auto format = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), status);
    if (U_FAILURE(status)) {
        qCWarning(lcDates) << "bad date pattern" << pattern << ":" << u_errorName(status);
        return nullptr;
    }
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    // The formatter adopts the created zone. Without this, ICU's own default zone could differ
    // from the zone Qt reports.
    format->adoptTimeZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
    // Strict parsing rejects out-of-range fields such as month 13 instead of rolling them over.
    format->setLenient(false);
    return format;
}

int offsetFromGmt(const QDateTime &date)
{
    // Offset in seconds at that instant, so it follows daylight saving: one hour in winter and two
    // in summer for a zone at GMT+1.
    return QTimeZone::systemTimeZone().offsetFromUtc(date);
}

// The wall-clock fields set in the local zone, so a daylight-saving shift on that day does not
// move the time; seconds beyond one day carry into the date as a calendar does.
QDateTime localDateTime(const QDate &date, qint64 secondsIntoDay)
{
    constexpr qint64 secondsPerDay = 86400;
    // Floor division: -3600 seconds gives days -1 and rest 82800, which is 23:00 on the previous
    // day; 90000 gives days 1, 01:00 on the next day.
    qint64 days = secondsIntoDay / secondsPerDay;
    qint64 rest = secondsIntoDay % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    return QDateTime(date.addDays(days), QTime::fromMSecsSinceStartOfDay(int(rest * 1000)));
}
} // namespace

QDateTime DateExtensions::now()
{
    const QDateTime current = QDateTime::currentDateTimeUtc();
    // The result is still marked UTC, but its fields are shifted by the local offset.
    return current.addSecs(offsetFromGmt(current));
}

QDateTime DateExtensions::dateFromString(const QString &text, const QString &pattern)
{
    const auto format = formatter(pattern);
    if (!format)
        return {};
    const icu::UnicodeString unicode = toUnicode(text);
    icu::ParsePosition position(0);
    const UDate parsed = format->parse(unicode, position);
    // The parse must stop exactly at the end of the text: "2017-03-02x" with "yyyy-MM-dd" stops at
    // index 10 of 11, so the result is null.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length())
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(parsed));
}

QDateTime DateExtensions::parseExact(const QString &text, const QStringList &patterns)
{
    // Patterns are tried in order, so an earlier, looser pattern wins over a later one that would
    // also match.
    for (const QString &pattern : patterns) {
        const QDateTime date = dateFromString(text, pattern);
        if (date.isValid())
            return date;
    }
    return {};
}

qint64 DateExtensions::daysBetweenDate(const QDateTime &first, const QDateTime &second)
{
    // Only the local dates count, not the times: 23:59 to 00:01 on the next day gives 1.
    return first.toLocalTime().date().daysTo(second.toLocalTime().date());
}

bool DateExtensions::hasDateElapsed(const QDateTime &date)
{
    return date < QDateTime::currentDateTimeUtc();
}

bool DateExtensions::isFutureDate(const QDateTime &date)
{
    return date > QDateTime::currentDateTimeUtc();
}

qint64 DateExtensions::year(const QDateTime &date)
{
    return date.toLocalTime().date().year();
}

qint64 DateExtensions::month(const QDateTime &date)
{
    return date.toLocalTime().date().month();
}

qint64 DateExtensions::day(const QDateTime &date)
{
    return date.toLocalTime().date().day();
}

qint64 DateExtensions::weekday(const QDateTime &date)
{
    // Qt counts 1 = Monday to 7 = Sunday. Sunday 7 % 7 + 1 = 1, Monday 2, Saturday 7.
    return date.toLocalTime().date().dayOfWeek() % 7 + 1;
}

qint64 DateExtensions::hour(const QDateTime &date)
{
    return date.toLocalTime().time().hour();
}

qint64 DateExtensions::minute(const QDateTime &date)
{
    return date.toLocalTime().time().minute();
}

qint64 DateExtensions::second(const QDateTime &date)
{
    return date.toLocalTime().time().second();
}

QTimeZone DateExtensions::timezone(const QDateTime &)
{
    return QTimeZone::systemTimeZone();
}

QDateTime DateExtensions::setMonthDayYear(const QDateTime &date, qint64 month, qint64 day,
                                          qint64 year)
{
    // Counting from 1 January lets both fields roll over. Month 2, day 31, year 2017 becomes Feb 1
    // plus 30 days, which is 3 March; month 0 is December of the year before.
    const QDate first = QDate(int(year), 1, 1).addMonths(int(month - 1)).addDays(day - 1);
    const QTime time = date.toLocalTime().time();
    // Milliseconds are dropped; only whole seconds of the old local time are kept.
    return localDateTime(first, time.hour() * 3600 + time.minute() * 60 + time.second());
}

QDateTime DateExtensions::setHourMinuteSecond(const QDateTime &date, qint64 hour, qint64 minute,
                                              qint64 second)
{
    // Hour 25 becomes 01:00 on the next local day, and a negative total falls back to the day
    // before.
    return localDateTime(date.toLocalTime().date(), hour * 3600 + minute * 60 + second);
}

QString DateExtensions::formatDate(const QDateTime &date, const QString &pattern)
{
    const auto format = formatter(pattern);
    // An invalid date formats as an empty string rather than the epoch.
    if (!format || !date.isValid())
        return QStringLiteral("");
    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

QString DateExtensions::formatZDate(const QDateTime &date)
{
    // '' is a literal apostrophe in ICU patterns, and the quoted Z is literal text, not a zone
    // field.
    return formatDate(date, QStringLiteral("yyyy'-'MM'-'dd'T'HH''mm''ss'Z'"));
}

bool DateExtensions::isToday(const QDateTime &date)
{
    return date.toLocalTime().date() == QDate::currentDate();
}

QString DateExtensions::toString(const QDateTime &date)
{
    // The "+0000" is literal text; it stays true because the date is converted to UTC first.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

QDateTime DateExtensions::toLocalTime(const QDateTime &date)
{
    // These shift the instant by the offset at the date's own instant; they do not change its
    // zone.
    return date.addSecs(offsetFromGmt(date));
}

QDateTime DateExtensions::toGlobalTime(const QDateTime &date)
{
    return date.addSecs(-offsetFromGmt(date));
}
