/*
 * Finds one key's value in os-release by scanning its lines for "KEY=" and stripping one pair of
 * matching quotes. version and prettyName are that lookup for VERSION_ID and PRETTY_NAME, read
 * afresh on each call.
 */
#include "platform/OsRelease.h"

#include "platform/HostRoot.h"

#include <QList>

namespace {
QByteArray osReleaseText()
{
    // A candidate that reads as empty falls through to the next.
    for (const char *candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
        const QByteArray text = HostRoot::readValue(QString::fromLatin1(candidate));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QString unquoted(QString value)
{
    value = value.trimmed();
    // Only matching outer quotes go: "x" becomes x, while "x' stays as it is.
    if (value.size() >= 2
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}
} // namespace

QString OsRelease::field(const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    const QList<QByteArray> lines = osReleaseText().split('\n');
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line).trimmed();
        // The prefix ends in "=", so the key VERSION matches "VERSION=..." but never
        // "VERSION_ID=...".
        if (text.startsWith(prefix))
            return unquoted(text.mid(prefix.size()));
    }
    return {};
}

std::optional<QVersionNumber> OsRelease::version()
{
    const QVersionNumber number = QVersionNumber::fromString(field(QStringLiteral("VERSION_ID")));
    // Text with no leading number, or none at all, gives a null number.
    if (number.isNull())
        return std::nullopt;
    return number;
}

QString OsRelease::prettyName()
{
    return field(QStringLiteral("PRETTY_NAME"));
}
