#include "QuarantineFiles.h"

#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace QuarantineFiles {

namespace {

const QStringList reservedNames {QStringLiteral("RestoreList.xml"), recoveredFilesName,
                                 catalogFileName, QStringLiteral(".DS_Store")};

} // namespace

bool containsReservedName(const QString &name)
{
    for (const QString &reserved : reservedNames) {
        if (name.contains(reserved))
            return true;
    }
    return false;
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QuarantineFileError fileError(int code, const QString &description)
{
    return {QStringLiteral("NSPOSIXErrorDomain"), code, description};
}

bool listFolder(const QString &folder, QStringList *names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(QFile::decodeName(name));
    }
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    return saved == 0;
}

bool removeEntry(const QString &path, QString *error)
{
    return SafeFileMove::removeEntry(path, error);
}

bool writeAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    return SafeFileWrite::replaceContents(path, data, options, error);
}

} // namespace QuarantineFiles
