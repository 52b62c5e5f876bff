/*
 * Reads and writes a file's extended attributes through the Linux xattr calls, which follow
 * symbolic links; the descriptor form writes through an open handle instead. valueBytes turns a
 * value into bytes: text becomes UTF-8 and byte arrays are used as they are. setValue and both
 * bulk writers use that rule, and the bulk writers share setAll, which logs each failed pair and
 * carries on. Reading all values lists the names into a fixed buffer, keeps those that decode as
 * UTF-8, and reads each one through getDataValueForName.
 */
#include "base/ExtendedFileAttributes.h"

#include "base/SystemLogger.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/xattr.h>

namespace {

// A text's UTF-8 bytes (no NUL) or the bytes; none for any other value.
std::optional<QByteArray> valueBytes(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return std::nullopt;
    }
}

// Writes every pair with `write` (false with errno set, or errno 0 for a value of no kind
// that can be written); warns for each that fails.
bool setAll(const QVariantMap &attributes, const QString &label,
            const std::function<bool(const QByteArray &, const QByteArray &)> &write)
{
    bool allWritten = true;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        // errno is cleared before each pair because valueBytes makes no system call. A refused
        // value therefore leaves errno at 0, and the fallback reason is logged instead of a stale
        // error.
        errno = 0;
        const std::optional<QByteArray> bytes = valueBytes(it.value());
        if (!bytes || !write(it.key().toUtf8(), *bytes)) {
            const char *reason
                = errno ? std::strerror(errno) : "the value is neither text nor data";
            SystemLogger::instance().warn("Cannot set the attribute %s on %s: %s",
                                          qUtf8Printable(it.key()), qUtf8Printable(label), reason);
            // A failure does not stop the loop: the remaining pairs are still written, and only
            // the return value reports that one failed.
            allWritten = false;
        }
    }
    return allWritten;
}

} // namespace

bool ExtendedFileAttributes::setValue(const QVariant &value, const QString &name,
                                      const QString &path)
{
    const std::optional<QByteArray> bytes = valueBytes(value);
    // A value of no writable kind returns false before the file is touched. Flag 0 lets setxattr
    // create the attribute or replace an existing one.
    return bytes
        && ::setxattr(QFile::encodeName(path).constData(), name.toUtf8().constData(),
                      bytes->constData(), size_t(bytes->size()), 0)
        == 0;
}

std::optional<QByteArray> ExtendedFileAttributes::getDataValueForName(const QString &name,
                                                                      const QString &path)
{
    // getxattr fails with ERANGE rather than truncating when a value is longer than the buffer, so
    // a larger value reads as none.
    QByteArray buffer(maximumValueSize, Qt::Uninitialized);
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name.toUtf8().constData(),
                                    buffer.data(), size_t(buffer.size()));
    if (size < 0)
        return std::nullopt;
    // Trims the buffer to the bytes actually read: a 5-byte value leaves a 5-byte array, not a
    // 32768-byte one.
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
    // listxattr returns names that each end in NUL. For example, "a\0bc\0" splits into "a", "bc"
    // and a trailing empty piece, which the next check drops.
    for (const QByteArray &rawName : names.left(size).split('\0')) {
        if (rawName.isEmpty())
            continue;
        // A fresh stateless decoder is made for each name so an error does not carry over to the
        // next name. Names that are not valid UTF-8 are left out rather than stored garbled.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString name = utf8(rawName);
        if (utf8.hasError())
            continue;
        // An attribute removed between listing and reading, or one too long for the buffer, is
        // left out of the map.
        if (const std::optional<QByteArray> value = getDataValueForName(name, path))
            attributes.insert(name, *value);
    }
    return attributes;
}

bool ExtendedFileAttributes::setAllValuesOnFile(const QString &path, const QVariantMap &attributes)
{
    // An empty path or map counts as success, with nothing written and nothing logged.
    if (path.isEmpty() || attributes.isEmpty())
        return true;
    // The path is encoded once for every pair. Capturing it by reference holds because setAll runs
    // the lambda only before returning.
    const QByteArray encoded = QFile::encodeName(path);
    return setAll(attributes, path, [&encoded](const QByteArray &name, const QByteArray &value) {
        return ::setxattr(encoded.constData(), name.constData(), value.constData(),
                          size_t(value.size()), 0)
            == 0;
    });
}

bool ExtendedFileAttributes::setAllValuesOnDescriptor(int fd, const QVariantMap &attributes,
                                                      const QString &label)
{
    return setAll(attributes, label, [fd](const QByteArray &name, const QByteArray &value) {
        return ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) == 0;
    });
}
