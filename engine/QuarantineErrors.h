#pragma once

#include <QMutex>
#include <QStringList>

// The failed moves to show after a removal; null until something sets it.
class QuarantineErrors
{
public:
    static QuarantineErrors &sharedQuarantineErrorsArray();

    QStringList quarantineErrorsArray() const;
    void setQuarantineErrorsArray(const QStringList &paths);
    // Hands the list on and clears it, so the next removal shows only its own failures.
    QStringList takeQuarantineErrorsArray();

private:
    QuarantineErrors() = default;

    mutable QMutex m_lock;
    QStringList m_errors;
};
