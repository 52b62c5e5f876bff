#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// The process's queue of paths to move into the removal folder, and the list of moves that
// failed. Callers hand the lists on with the take operations, which also clear them, so a second
// removal in one process does not carry the first one's paths.
class FileQuarantine
{
public:
    static FileQuarantine &instance();

    // Appends the path unless an equal text is queued; always true.
    bool addFileToQuarantine(const QString &path);
    QStringList quarantineFileArray() const;
    QStringList errorQuarantineFileArray() const;
    QStringList takeQuarantineFileArray();
    QStringList takeErrorQuarantineFileArray();

    // What is moved: a finding never takes the quarantine or the program's own folders; a file
    // the product's uninstall lists name is the program's own and may go. Neither may be, hold
    // or lie inside the removal folder.
    enum class Origin { Finding, ProductFile };

    // Moves each path into the folder, whatever earlier moves gave; true when one was moved.
    bool moveFilesToQuarantine(const QStringList &paths, const QString &folder);
    // Moves one path into the folder under its own name or the next free one; a failure goes to
    // the failure list. Never follows a link, never replaces anything.
    bool moveFileToQuarantine(const QString &path, const QString &folder,
                              Origin origin = Origin::Finding);
    // The same into this process's removal folder, created when missing.
    bool moveFilesToQuarantine(const QStringList &paths);
    bool moveFileToQuarantine(const QString &path);

    // "Tessaly Removals" in the Trash of the user running this process.
    static QString quarantineFolderPath();
    static QString quarantineCatalogFolderPath() { return quarantineFolderPath(); }
    static void verifyQuarantinePath();
    // The path when nothing is there, else "<path without extension>_<n>.<extension>".
    static QString generateUniqueFilename(const QString &path);

private:
    FileQuarantine() = default;
    bool moveInto(const QString &path, const QString &folder, Origin origin);
    void recordFailure(const QString &path, const QString &why);

    mutable QMutex m_lock;
    QStringList m_queue;
    QSet<QString> m_queued; // what m_queue holds
    QStringList m_errors;
};
