#include "base/ExtendedFileAttributes.h"

#include "base/SystemLogger.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

bool ExtendedFileAttributes::setValue(const QVariant &value, const QString &name,
                                      const QString &path)
{
    QByteArray bytes;
    switch (value.typeId()) {
    case QMetaType::QString:
        bytes = value.toString().toUtf8();
        break;
    case QMetaType::QByteArray:
        bytes = value.toByteArray();
        break;
    default:
        return false;
    }
    return ::setxattr(QFile::encodeName(path).constData(), name.toUtf8().constData(),
                      bytes.constData(), size_t(bytes.size()), 0)
        == 0;
}

std::optional<QByteArray> ExtendedFileAttributes::getDataValueForName(const QString &name,
                                                                      const QString &path)
{
    QByteArray buffer(maximumValueSize, Qt::Uninitialized);
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name.toUtf8().constData(),
                                    buffer.data(), size_t(buffer.size()));
    if (size < 0)
        return std::nullopt;
    buffer.truncate(size);
    return buffer;
}

std::optional<QVariantMap> ExtendedFileAttributes::getAllValuesOnFile(const QString &path)
{
    QByteArray names(maximumNameListSize, Qt::Uninitialized);
    const ssize_t size
        = ::listxattr(QFile::encodeName(path).constData(), names.data(), size_t(names.size()));
    if (size < 0)
        return std::nullopt;
    QVariantMap attributes;
    for (const QByteArray &rawName : names.left(size).split('\0')) {
        if (rawName.isEmpty())
            continue;
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString name = utf8(rawName);
        if (utf8.hasError())
            continue;
        if (const std::optional<QByteArray> value = getDataValueForName(name, path))
            attributes.insert(name, *value);
    }
    return attributes;
}

bool ExtendedFileAttributes::setAllValuesOnFile(const QString &path, const QVariantMap &attributes)
{
    if (path.isEmpty() || attributes.isEmpty())
        return true;
    bool allWritten = true;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        errno = 0;
        if (!setValue(it.value(), it.key(), path)) {
            const char *reason
                = errno ? std::strerror(errno) : "the value is neither text nor data";
            SystemLogger::instance().warn("Cannot set the attribute %s on %s: %s",
                                          qUtf8Printable(it.key()), qUtf8Printable(path), reason);
            allWritten = false;
        }
    }
    return allWritten;
}
