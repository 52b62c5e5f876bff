/*
 * Reads a property-list dictionary from an ELF executable without running it. read opens the file,
 * checks its type and size, and hands it to libelf in read mode. sectionBytes then finds the named
 * section, and PropertyList parses its bytes. Every failure goes through fail, which fills the
 * optional reason and yields nullopt, while success clears the reason. informationValue builds on
 * read and keeps only text values.
 */
#include "platform/EmbeddedPropertyList.h"

#include "platform/FileDescriptor.h"
#include "platform/PropertyList.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <memory>
#include <sys/stat.h>

namespace {
// Deleter so that an ElfHandle calls elf_end on every return path of read, early failures
// included.
struct ElfCloser
{
    void operator()(Elf *elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

std::optional<QVariantMap> fail(QString *error, const QString &reason)
{
    // error may be null, since callers such as informationValue ask for no reason.
    if (error)
        *error = reason;
    return std::nullopt;
}

QString elfError()
{
    // -1 asks libelf for the message of its most recent error.
    return QString::fromUtf8(elf_errmsg(-1));
}

// The section's bytes, or nullopt with a reason when it is absent or unusable.
std::optional<QByteArray> sectionBytes(Elf *elf, const QByteArray &wanted, QString *reason)
{
    size_t namesIndex = 0;
    // Section names live in a string table whose index comes from the ELF header; without it no
    // name can be compared.
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) {
        *reason = elfError();
        return std::nullopt;
    }
    for (Elf_Scn *section = elf_nextscn(elf, nullptr); section;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        // A section whose header cannot be read is skipped rather than ending the search.
        if (!gelf_getshdr(section, &header))
            continue;
        const char *name = elf_strptr(elf, namesIndex, header.sh_name);
        // elf_strptr gives null for an offset outside the table, and such a section is skipped.
        // The first section with the wanted name is the one used.
        if (!name || wanted != name)
            continue;
        // SHT_NOBITS sections take no space in the file, so they hold no bytes to parse.
        if (header.sh_type == SHT_NOBITS || header.sh_size == 0) {
            *reason = QStringLiteral("the section %1 is empty").arg(QString::fromUtf8(wanted));
            return std::nullopt;
        }
        // Checked against the header before any data is read, so a hostile size never drives a
        // large read.
        if (header.sh_size > quint64(EmbeddedPropertyList::maxSectionSize)) {
            *reason = QStringLiteral("the section %1 is too large").arg(QString::fromUtf8(wanted));
            return std::nullopt;
        }
        Elf_Data *data = elf_rawdata(section, nullptr);
        // The data size must match the header exactly, so a short read cannot yield a truncated
        // list.
        if (!data || !data->d_buf || data->d_size != header.sh_size) {
            *reason = elfError();
            return std::nullopt;
        }
        // Copied out because the buffer belongs to the Elf handle, which read ends on return.
        return QByteArray(static_cast<const char *>(data->d_buf), qsizetype(data->d_size));
    }
    *reason = QStringLiteral("no section %1").arg(QString::fromUtf8(wanted));
    return std::nullopt;
}
} // namespace

QString EmbeddedPropertyList::sectionName(Kind kind)
{
    return kind == Kind::Information ? QStringLiteral(".tessaly_info_plist")
                                     : QStringLiteral(".tessaly_launchd_plist");
}

std::optional<QVariantMap> EmbeddedPropertyList::read(const QString &executablePath, Kind kind,
                                                      QString *error)
{
    if (executablePath.isEmpty())
        return fail(error, QStringLiteral("no program named"));
    const QByteArray native = executablePath.toLocal8Bit();
    // O_NONBLOCK: a FIFO put in the program's place must not hang the reader.
    FileDescriptor fd(
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return fail(
            error,
            QStringLiteral("%1: %2").arg(executablePath, QString::fromLocal8Bit(strerror(errno))));
    struct stat info
    {
    };
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names later.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(error, QStringLiteral("%1 is not a regular file").arg(executablePath));
    if (info.st_size > maxExecutableSize)
        return fail(error, QStringLiteral("%1 is too large").arg(executablePath));

    // libelf must be told its version before elf_begin; EV_NONE means it cannot serve this one.
    if (elf_version(EV_CURRENT) == EV_NONE)
        return fail(error, elfError());
    // ELF_C_READ reads what it needs (never a mapping a shrinking file could fault).
    ElfHandle elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        return fail(error, QStringLiteral("%1 is not an ELF program").arg(executablePath));

    QString reason;
    const auto bytes = sectionBytes(elf.get(), sectionName(kind).toUtf8(), &reason);
    if (!bytes)
        return fail(error, QStringLiteral("%1: %2").arg(executablePath, reason));
    const auto value = PropertyList::fromBytes(*bytes);
    // Only a dictionary at the top level is accepted, so an array or a lone value fails here.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return fail(error,
                    QStringLiteral("%1: the section %2 is not a dictionary property list")
                        .arg(executablePath, sectionName(kind)));
    if (error)
        error->clear();
    return value->toMap();
}

QString EmbeddedPropertyList::informationValue(const QString &executablePath, const QString &key)
{
    const auto dictionary = read(executablePath, Kind::Information);
    if (!dictionary)
        return {};
    const QVariant value = dictionary->value(key);
    // A non-text value, such as a number, gives an empty string just like an absent key.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
