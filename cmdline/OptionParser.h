#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// The option parser of the command line: "--name", "-n", a value attached with "=" or, for an
// option with a value, taken from the next argument. Unknown options are skipped. Parsing stops
// at the first argument that is not an option: it and everything after it, whatever their form,
// are the argument list. Option values are not kept; nothing reads them.
class OptionParser
{
public:
    enum ValueKind { NoValue, OptionalValue, RequiredValue };

    void addOption(const QString &longName, QChar shortName, ValueKind kind);
    // The argument list (arguments without the program path).
    QStringList parse(const QStringList &arguments) const;

private:
    struct Option
    {
        QString longName;
        QChar shortName;
        ValueKind kind;
    };
    const Option *find(const QString &name, bool isLong) const;
    static bool isOption(const QString &argument);

    QList<Option> m_options;
};
