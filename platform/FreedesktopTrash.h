#pragma once

#include <QDateTime>
#include <QString>

// The freedesktop Trash that file managers show: entries in "<trash>/files", each with a
// "<trash>/info/<name>.trashinfo" telling where it came from and when it was trashed. An entry in
// "files" without its info file is invisible to them.
class FreedesktopTrash
{
public:
    // True when the folder is the "files" folder of a Trash ("<...>/Trash/files").
    static bool isFilesFolder(const QString &folder);
    // The info file's text for an entry that was at `originalPath`.
    static QByteArray infoText(const QString &originalPath, const QDateTime &deleted);
    // Writes the info file of the entry `name` of the files folder, never through a link, owned
    // by the owner of the files folder (a root process writes into a user's Trash). An info file
    // left over for a name that is free again is replaced.
    static bool writeInfo(const QString &filesFolder, const QString &name,
                          const QString &originalPath, QString *error = nullptr);
};
