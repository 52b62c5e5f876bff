#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A file's extended attributes (name -> bytes), following symbolic links. Values are read into a
// fixed 32768-byte buffer and names into a 4096-byte one; anything larger is not read.
class ExtendedFileAttributes
{
public:
    static constexpr qsizetype maximumValueSize = 0x8000;
    static constexpr qsizetype maximumNameListSize = 0x1000;

    // Writes a text (its UTF-8 bytes, no NUL) or bytes; false for any other value or when the
    // write fails.
    static bool setValue(const QVariant &value, const QString &name, const QString &path);
    // The value, or none when it is missing, unreadable or longer than maximumValueSize.
    static std::optional<QByteArray> getDataValueForName(const QString &name, const QString &path);
    // Every readable attribute, name -> QByteArray; none when the names cannot be listed.
    static std::optional<QVariantMap> getAllValuesOnFile(const QString &path);
    // Writes every pair; true when all writes succeeded (an empty map or path writes nothing).
    static bool setAllValuesOnFile(const QString &path, const QVariantMap &attributes);
    // The same through an open handle; `label` names the file in warnings.
    static bool setAllValuesOnDescriptor(int fd, const QVariantMap &attributes,
                                         const QString &label);
};
