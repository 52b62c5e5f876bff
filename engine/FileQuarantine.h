#pragma once

#include <QMutex>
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

private:
    FileQuarantine() = default;

    mutable QMutex m_lock;
    QStringList m_queue;
    QStringList m_errors;
};
