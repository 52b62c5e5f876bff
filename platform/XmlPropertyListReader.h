#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Reads the XML form of property lists with libxml2 (no network, no entities, no outside DTD,
// nesting bounded) into the QVariant tree PropertyList describes. Anything that is not a
// well-formed list fails as a whole.
class XmlPropertyListReader
{
public:
    static constexpr int MaxDepth = 128;

    static std::optional<QVariant> read(const QByteArray &bytes, QString *error = nullptr);
};
