/*
 * Tests DateExtensions: formatting and parsing, calendar day counts and component getters, setters
 * on daylight-saving days, shifts between UTC and local time, and past or future checks. Dates
 * built by local() carry the process's local zone. LocalZone sets TZ for one test, so the
 * daylight-saving rows run in Europe/Berlin on any machine, and it restores the previous setting
 * when it goes out of scope.
 */
#include "base/DateExtensions.h"

#include "QtPrinters.h"

#include <QTimeZone>

#include <ctime>
#include <gtest/gtest.h>

namespace {
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // No time spec is given, so the result is in local time, which is what the DateExtensions
    // results are compared against.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Runs the test in another local time zone and restores the one it found.
class LocalZone
{
public:
    // It records whether TZ was set at all, so the destructor can tell an unset variable apart
    // from an empty one and restore the right state.
    explicit LocalZone(const char *zone)
        : m_saved(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        // tzset makes the C library read TZ again. Without it, local-time conversion would keep
        // the zone it already had.
        qputenv("TZ", zone);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};
} // namespace

TEST(DateExtensions, FormatsAndParsesWithUnicodePatterns)
{
    const QDateTime date = local(2017, 3, 2, 10, 20, 30);
    // The apostrophes separate the time fields, and "Z" is printed after the local wall-clock time
    // without converting it to UTC.
    EXPECT_EQ(DateExtensions::formatZDate(date), "2017-03-02T10'20'30Z");
    EXPECT_EQ(DateExtensions::formatDate(date, "yyyy/MM/dd HH:mm"), "2017/03/02 10:20");
    EXPECT_EQ(DateExtensions::dateFromString("2017-03-02 10:20:30", "yyyy-MM-dd HH:mm:ss"), date);

    const struct
    {
        const char *text;
        const char *pattern;
    } unparsable[] = {{"2017-13-02", "yyyy-MM-dd"},
                      {"2017-03-02 trailing", "yyyy-MM-dd"},
                      {"", "yyyy-MM-dd"},
                      {"yesterday", "yyyy-MM-dd"}};
    // An out-of-range month, trailing text, empty text and a plain word each give an invalid date,
    // never a partial one.
    for (const auto &row : unparsable)
        EXPECT_FALSE(DateExtensions::dateFromString(row.text, row.pattern).isValid()) << row.text;

    // Patterns are tried in order. "yyyy-MM-dd" fails, and "dd.MM.yyyy" then gives 2 March, so the
    // February 3 reading of the last pattern is never reached.
    EXPECT_EQ(DateExtensions::parseExact("02.03.2017", {"yyyy-MM-dd", "dd.MM.yyyy", "MM.dd.yyyy"}),
              local(2017, 3, 2));
    EXPECT_FALSE(DateExtensions::parseExact("02.03.2017", {}).isValid());
}

TEST(DateExtensions, CalendarDaysAndComponents)
{
    // Calendar days are counted, not 24-hour spans. 23:00 to 01:00 the next day is 1, and the
    // reverse is -1. The leap day of 2016 makes 28 February to 1 March two days.
    EXPECT_EQ(DateExtensions::daysBetweenDate(local(2017, 3, 1, 23), local(2017, 3, 2, 1)), 1);
    EXPECT_EQ(DateExtensions::daysBetweenDate(local(2017, 3, 2, 1), local(2017, 3, 1, 23)), -1);
    EXPECT_EQ(DateExtensions::daysBetweenDate(local(2016, 2, 28), local(2016, 3, 1)), 2);

    const QDateTime date = local(2017, 3, 2, 10, 20, 30); // a Thursday
    const qint64 parts[]
        = {DateExtensions::year(date),    DateExtensions::month(date), DateExtensions::day(date),
           DateExtensions::weekday(date), DateExtensions::hour(date),  DateExtensions::minute(date),
           DateExtensions::second(date)};
    // weekday numbers Sunday as 1, so Thursday is 5.
    EXPECT_EQ(std::vector<qint64>(std::begin(parts), std::end(parts)),
              std::vector<qint64>({2017, 3, 2, 5, 10, 20, 30}));
    EXPECT_EQ(DateExtensions::weekday(local(2017, 3, 5)), 1); // Sunday

    EXPECT_EQ(DateExtensions::setMonthDayYear(date, 12, 24, 2020), local(2020, 12, 24, 10, 20, 30));
    // February 31 rolls over into 3 March in 2017, three days past a 28-day February.
    EXPECT_EQ(DateExtensions::setMonthDayYear(date, 2, 31, 2017), local(2017, 3, 3, 10, 20, 30));
    EXPECT_EQ(DateExtensions::setHourMinuteSecond(date, 1, 2, 3), local(2017, 3, 2, 1, 2, 3));
    EXPECT_EQ(DateExtensions::timezone(date), QTimeZone::systemTimeZone());
}

TEST(DateExtensions, SettersKeepTheWallClockOnDaylightSavingDays)
{
    // A fixed zone makes the rows fall on real daylight-saving shifts whatever zone the machine
    // uses.
    const LocalZone berlin("Europe/Berlin");
    // 2017-03-26 02:00 and 2017-10-29 03:00 are the shifts; times are set as calendar fields.
    const struct
    {
        QDateTime given, expected;
        bool setTime; // else the date is set
        int a, b, c;
    } rows[] = {
        {local(2017, 3, 26, 1), local(2017, 3, 26, 10, 20, 30), true, 10, 20, 30},
        {local(2017, 10, 29, 1), local(2017, 10, 29, 10, 20, 30), true, 10, 20, 30},
        {local(2017, 3, 26, 1), local(2017, 3, 27, 1, 0, 0), true, 25, 0, 0},
        {local(2017, 3, 2, 10, 20, 30), local(2017, 3, 26, 10, 20, 30), false, 3, 26, 2017},
        {local(2017, 10, 2, 23, 0, 0), local(2017, 10, 29, 23, 0, 0), false, 10, 29, 2017},
    };
    // Each result must keep the wall-clock fields given. Hour 25 rolls over to 01:00 the next day.
    // Moving a date onto a shift day keeps 10:20:30 or 23:00 instead of adding an hour.
    for (const auto &row : rows) {
        const QDateTime result = row.setTime
            ? DateExtensions::setHourMinuteSecond(row.given, row.a, row.b, row.c)
            : DateExtensions::setMonthDayYear(row.given, row.a, row.b, row.c);
        EXPECT_EQ(result, row.expected) << row.given.toString().toStdString();
    }
}

TEST(DateExtensions, ShiftsByTheLocalOffset)
{
    const QDateTime date = QDateTime(QDate(2017, 3, 2), QTime(10, 20, 30), Qt::UTC);
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(date);
    // toLocalTime moves the instant by the zone offset, so the seconds between the two equal that
    // offset, and toGlobalTime undoes the move.
    EXPECT_EQ(date.secsTo(DateExtensions::toLocalTime(date)), offset);
    EXPECT_EQ(DateExtensions::toGlobalTime(DateExtensions::toLocalTime(date)), date);
    // A UTC date prints with a "+0000" offset.
    EXPECT_EQ(DateExtensions::toString(date), "2017-03-02 10:20:30 +0000");

    const QDateTime current = QDateTime::currentDateTimeUtc();
    const qint64 shift = current.secsTo(DateExtensions::now());
    // now() is shifted by the same offset. The 60-second tolerance covers the time that passes
    // between the two reads.
    EXPECT_NEAR(double(shift), double(QTimeZone::systemTimeZone().offsetFromUtc(current)), 60.0);
}

TEST(DateExtensions, PastFutureAndToday)
{
    const QDateTime current = QDateTime::currentDateTime();
    EXPECT_TRUE(DateExtensions::hasDateElapsed(current.addDays(-1)));
    EXPECT_FALSE(DateExtensions::isFutureDate(current.addDays(-1)));
    EXPECT_TRUE(DateExtensions::isFuture(current.addDays(1)));
    EXPECT_FALSE(DateExtensions::hasElapsed(current.addDays(1)));
    EXPECT_TRUE(DateExtensions::isToday(current));
    EXPECT_FALSE(DateExtensions::isToday(current.addDays(-2)));
}
