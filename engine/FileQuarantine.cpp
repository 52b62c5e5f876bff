#include "FileQuarantine.h"

FileQuarantine &FileQuarantine::instance()
{
    static FileQuarantine quarantine;
    return quarantine;
}

bool FileQuarantine::addFileToQuarantine(const QString &path)
{
    QMutexLocker lock(&m_lock);
    if (!m_queue.contains(path))
        m_queue.append(path);
    return true;
}

QStringList FileQuarantine::quarantineFileArray() const
{
    QMutexLocker lock(&m_lock);
    return m_queue;
}

QStringList FileQuarantine::errorQuarantineFileArray() const
{
    QMutexLocker lock(&m_lock);
    return m_errors;
}

QStringList FileQuarantine::takeQuarantineFileArray()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_queue, {});
}

QStringList FileQuarantine::takeErrorQuarantineFileArray()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_errors, {});
}
