#pragma once

#include "quarantine/QuarantineArchiveStorage.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QString>
#include <QStringList>

// How an item comes back: a checked archive unpacked below a target folder reached (and made)
// without following any link. Nothing existing is replaced or written through; each file is
// written under a temporary name and renamed into place; every entry's owner, mode, times and
// attributes are set through the handle that wrote it, a folder's once its contents are written.
class QuarantineZipUnpacker
{
public:
    static bool unzip(QuarantineArchiveStorage &storage, const QString &folder,
                      const QuarantineZipArchive::ItemFinish &finish, QStringList *notes,
                      QString *error);
};
