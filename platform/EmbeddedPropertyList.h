#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The property lists a program carries in ELF sections of its executable (put there by
// tessaly_embed_property_lists in cmake/): its information dictionary ("CFBundleVersion"...) and
// its launchd job dictionary. Read from the file without running it, so a report or an installer
// can tell an installed program's version. The file may be hostile: only a regular file reached
// without following a link in its last component is opened, it is never mapped, and the file
// and the section are size-capped.
class EmbeddedPropertyList
{
public:
    enum class Kind { Information, Launchd };

    static QString sectionName(Kind kind);

    // The dictionary, or nullopt (and a reason) when the file is missing, not a regular ELF
    // file, has no such section or the section is not a dictionary property list.
    static std::optional<QVariantMap> read(const QString &executablePath, Kind kind,
                                           QString *error = nullptr);

    // A text value of the information dictionary ("CFBundleVersion"); empty when absent.
    static QString informationValue(const QString &executablePath, const QString &key);

    static constexpr qint64 maxExecutableSize = 512 * 1024 * 1024;
    static constexpr qint64 maxSectionSize = 1024 * 1024;
};
