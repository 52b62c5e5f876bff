#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Property lists (binary or XML) as QVariant trees: dictionaries as QVariantMap, arrays as
// QVariantList, strings, booleans, integers, reals, QDateTime and QByteArray; a UID becomes a
// map with the single key "CF$UID".
class PropertyList
{
public:
    enum class Format { Xml, Binary };

    // Binary lists are checked before libplist reads them; XML lists are read by
    // XmlPropertyListReader. nullopt (and a reason) for anything malformed or over the bounds.
    static std::optional<QVariant> fromBytes(const QByteArray &bytes, Format *format = nullptr,
                                             QString *error = nullptr);
    // Empty (and a reason) when a text holds U+0000: it cannot be written whole.
    static QByteArray toBytes(const QVariant &value, Format format, QString *error = nullptr);

    // Reads a regular file of at most maxFileSize bytes; nullopt (and a reason) when it is not
    // there, too big or not a property list.
    static std::optional<QVariant> read(const QString &path, Format *format = nullptr,
                                        QString *error = nullptr);
    static std::optional<QVariantMap> readDictionary(const QString &path, Format *format = nullptr);
    // Writes through a temporary file in the same folder renamed over the target, so readers
    // see the old or the new list; an existing file keeps its mode and owner. No link on the
    // way is followed and a link at the file's place is refused (SafeFileWrite).
    static bool write(const QString &path, const QVariant &value, Format format,
                      QString *error = nullptr);

    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;
};
