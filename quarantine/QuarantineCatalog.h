#pragma once

#include "quarantine/QuarantineItem.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class FileDescriptor;

// A file system failure: domain, code and description.
struct QuarantineFileError
{
    QString domain;
    int code = 0;
    QString description;
};
using QuarantineFileErrorResult = std::optional<QuarantineFileError>;

// The command line's quarantine: "catalog.dat" (a keyed archive of QuarantineItem) and one
// enciphered ZIP archive "<UUID>.dat" per item in the quarantine folder. Nothing quarantined is
// ever lost: archives are deciphered and unpacked in memory, never over themselves; a damaged
// archive or catalog is set aside in "Recovered Files", never deleted; the original is removed
// only once its archive and the catalog entry are safely written.
class QuarantineCatalog
{
public:
    // The process's catalog, loaded on first use.
    static QuarantineCatalog &instance();

    // The settings' quarantine folder; the default folder below the scanned machine's root when
    // the settings hold none.
    static QString quarantineCatalogFolderPath();
    static QString quarantineCatalogFilePath();
    // Creates the quarantine folder when missing, 0700 from the start, without following links;
    // as root it is made root's and closed to others (unless it lies in a user's folder). False,
    // with an error line, when it cannot be reached or made.
    static bool ensureQuarantineFolder(const QString &folder);
    // True for "<canonical UUID>.dat" and "<canonical UUID>.xml": the only names the catalog
    // moves, deciphers or gives to root.
    static bool isCatalogArchiveName(const QString &name);
    // True when the path lies directly in the quarantine folder or in its "Recovered Files":
    // every archive path the catalog removes, moves or writes over must.
    static bool liesInQuarantine(const QString &path);

    // How long a change waits for another run's lock on the quarantine folder.
    static void setLockWaitMilliseconds(int milliseconds);
    // Called between archiving an item and deleting the original (tests swap folders there).
    static void setBeforeRemovingOriginalHook(std::function<void(const QString &)> hook);
    // Tests only: called with the item's path once it was measured, before any of it is read.
    static void setAfterMeasuringHook(std::function<void(const QString &)> hook);
    // Tests only: called with the item's path once a restore has unpacked it.
    static void setAfterUnpackingHook(std::function<void(const QString &)> hook);

    // A catalog loaded from the current folder (the shared one is instance()).
    QuarantineCatalog();

    void load();
    bool save();
    // Why the last save failed ("" when it did not).
    QString saveError() const { return m_saveError; }
    // Why the last load refused the catalog file (set aside or left untouched); "" when it was
    // taken or there was none. An empty list then says nothing about what is quarantined.
    QString refusal() const { return m_refusal; }

    bool addItemToQuarantine(const QString &path, const QString &threatFamily,
                             const QString &threatType, const QString &action, bool folder);
    bool restoreItemFromQuarantine(const QString &uuid);
    bool deleteItemFromQuarantine(const QString &uuid);
    QuarantineItemPtr findQuarantineItemByUUID(const QString &uuid) const;
    QuarantineItemPtr getQuarantineItemForFilePath(const QString &path) const;
    QList<QVariantMap> quarantineContents() const;
    QuarantineItemPtr lastQuarantinedItem() const;
    void deleteAllQuarantineContents();
    bool deleteQuarantineCatalogFile();

    bool encryptQuarantineFile(const QString &path);
    bool decryptQuarantineFile(const QString &path);
    bool checkDecryptQuarantineFile(const QString &archivePath);
    bool deleteOnErrorfileByUUID(const QString &archivePath);

    bool anyQuarantineFilesExist() const;
    bool checkFilesInQuarantine();
    bool confirmQuarantineItems(const QString &folder);
    bool fixQuarantineCatalog(const QString &folder);
    QuarantineFileErrorResult migrateRecoveredQuarantineItems(const QString &source,
                                                              const QString &destination);
    QuarantineFileErrorResult copyRecoveredQuarantineItems(const QString &source,
                                                           const QString &destination);
    QuarantineFileErrorResult migrateRecoveredQuarantineItem(const QString &source,
                                                             const QString &destination);
    QuarantineFileErrorResult unencryptRecoveredQuarantineItems(const QString &folder,
                                                                const QString &destination);
    bool rebuildQuarantineCatalogFile(const QString &folder);
    void setPermissionsOfQuarantineFolder();
    // Takes every archive in the folder that no catalog entry describes (a catalog older than
    // its archives, a removal cut short) into "Recovered Files", and says so for each. Nothing
    // happens while the catalog is refused: without it no archive can be told to be an orphan.
    void recoverArchivesWithoutEntries(const QString &folder);

    QList<QuarantineItemPtr> quarantineItems() const { return m_quarantineItems; }
    void setQuarantineItems(const QList<QuarantineItemPtr> &items) { m_quarantineItems = items; }

private:
    // How an item is written and how it comes back, each in a class of its own.
    friend class QuarantineItemWriter;
    friend class QuarantineItemRestorer;
    friend class QuarantineEntryRemoval;
    // What is set aside, repaired and recovered, likewise.
    friend class QuarantineSetAside;
    friend class QuarantineRepair;
    friend class QuarantineOrphanRecovery;

    // Locks the quarantine folder (waiting a bounded time) and reloads the catalog under the lock;
    // false, with an error line, when that is not possible.
    bool beginChange(FileDescriptor *lock);
    void removeItem(const QuarantineItemPtr &item);
    QString catalogProblem(const QString &path, QList<QuarantineItemPtr> *items) const;
    static QString recoveredFilesFolder(const QString &folder);
    // Why the path may not be archived, moved aside or restored over: it is, holds or lies
    // inside the quarantine, the settings or the program's own folders ("" when it may).
    static QString protectedReason(const QString &path);
    static void refuseInvalidUuid(const QString &uuid);

    QList<QuarantineItemPtr> m_quarantineItems;
    // Set when a catalog file could not be read and could not be set aside: it is then never
    // overwritten or removed.
    bool m_keepUnreadableCatalog = false;
    QString m_refusal;
    QString m_saveError;
    static int s_lockWaitMilliseconds;
    static std::function<void(const QString &)> s_beforeRemovingOriginal;
    static std::function<void(const QString &)> s_afterMeasuring;
    static std::function<void(const QString &)> s_afterUnpacking;
};
