/*
 * Keeps one process-wide list of failed-move paths behind a mutex. The take call swaps in an empty
 * list in one locked step.
 */
#include "QuarantineErrors.h"

QuarantineErrors &QuarantineErrors::sharedQuarantineErrorsArray()
{
    static QuarantineErrors errors;
    return errors;
}

QStringList QuarantineErrors::quarantineErrorsArray() const
{
    QMutexLocker lock(&m_lock);
    return m_errors;
}

void QuarantineErrors::setQuarantineErrorsArray(const QStringList &paths)
{
    QMutexLocker lock(&m_lock);
    m_errors = paths;
}

QStringList QuarantineErrors::takeQuarantineErrorsArray()
{
    QMutexLocker lock(&m_lock);
    return std::exchange(m_errors, {});
}
