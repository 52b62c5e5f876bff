#pragma once

#include "quarantine/QuarantineItem.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QString>

class QuarantineCatalog;

// How an item comes back: its archive read only after the trust checks and only under its own
// entry's binding, checked whole and against the free space before anything moves, whatever
// stands at its path moved aside, then unpacked in place; the archive and entry go last.
class QuarantineItemRestorer
{
public:
    explicit QuarantineItemRestorer(QuarantineCatalog &catalog);

    bool restore(const QString &uuid);

private:
    // `original` is where the item goes back now: its path on the disk named now.
    bool restoreFromArchive(const QuarantineItemPtr &item, const QString &archive,
                            const QString &original);
    static QuarantineZipArchive::ItemFinish itemFinish(const QuarantineItemPtr &item,
                                                       const QString &original);
    QString moveExistingAside(const QString &path, QString *error);
    // A restore that could not put the item in place gives its path back to what stood there.
    static void putBackMovedAside(const QString &movedTo, const QString &original);
    void reportDamagedArchive(const QString &archive, bool kept, const QString &uuid);

    QuarantineCatalog &m_catalog;
};
