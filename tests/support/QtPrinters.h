/*
 * GoogleTest uses these PrintTo overloads to show QString and QStringList values in failures, each
 * text quoted and converted to UTF-8.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable GoogleTest messages for Qt texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "{ ";
    for (const QString &text : list)
        *out << '"' << text.toStdString() << "\" ";
    *out << '}';
}
