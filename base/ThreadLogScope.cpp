/*
 * Sets the thread's scan log and budget counting for this scope's lifetime, and puts the previous
 * counting flag back on destruction.
 */
#include "base/ThreadLogScope.h"

ThreadLogScope::ThreadLogScope(std::shared_ptr<Logger> log, bool counted)
    : m_log(std::move(log))
    , m_previouslyCounted(ScanLineBudget::countsThisThread())
{
    ScanLineBudget::setCountsThisThread(counted);
}

ThreadLogScope::~ThreadLogScope()
{
    ScanLineBudget::setCountsThisThread(m_previouslyCounted);
}
