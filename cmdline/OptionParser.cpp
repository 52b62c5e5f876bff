/*
 * Walks the leading options of an argument list, skipping each option and any value it takes, and
 * returns what follows. find matches an option by its long name or by its single short character.
 */
#include "cmdline/OptionParser.h"

void OptionParser::addOption(const QString &longName, QChar shortName, ValueKind kind)
{
    m_options.append(Option {longName, shortName, kind});
}

bool OptionParser::isOption(const QString &argument)
{
    // "-" alone is not an option, so it begins the argument list.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-'));
}

const OptionParser::Option *OptionParser::find(const QString &name, bool isLong) const
{
    for (const Option &option : m_options) {
        if (isLong ? option.longName == name : QString(option.shortName) == name)
            return &option;
    }
    return nullptr;
}

QStringList OptionParser::parse(const QStringList &arguments) const
{
    qsizetype index = 0;
    while (index < arguments.size() && isOption(arguments.at(index))) {
        const QString &argument = arguments.at(index++);
        if (argument == QLatin1String("--"))
            break;
        const bool isLong = argument.startsWith(QLatin1String("--"));
        QString name = argument.mid(isLong ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool hasAttachedValue = equals >= 0;
        if (hasAttachedValue)
            name.truncate(equals);
        const Option *option = find(name, isLong);
        // An unknown option never takes the next argument. With "--out" required, ["--out", "-x",
        // "f"] returns ["f"], but an unknown "--z" in ["--z", "v"] leaves ["v"].
        if (!option || hasAttachedValue || option->kind == NoValue)
            continue;
        // The value, if any, is the next argument; an optional value is never another option.
        if (index < arguments.size()
            && (option->kind == RequiredValue || !isOption(arguments.at(index))))
            ++index;
    }
    return arguments.mid(index);
}
