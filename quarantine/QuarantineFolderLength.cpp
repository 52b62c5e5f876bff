#include "QuarantineFolderLength.h"

#include "quarantine/QuarantineFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

namespace QuarantineFolderLength {

QString refusal(const QString &folder)
{
    // The longest name the quarantine itself keeps below its folder: an archive set aside in
    // "Recovered Files".
    const QString longest
        = QStringLiteral("/%1/%2.dat")
              .arg(QuarantineFiles::recoveredFilesName, QString(36, QLatin1Char('0')));
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const qsizetype bytes = QFile::encodeName(absolute + longest).size();
    if (bytes < PATH_MAX)
        return {};
    return QStringLiteral("its path is too long: the paths of the quarantine's files in it would "
                          "pass the system's limit of %1 bytes")
        .arg(PATH_MAX - 1);
}

} // namespace QuarantineFolderLength
