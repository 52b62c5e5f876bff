#pragma once

#include "base/Logger.h"
#include "base/ScanLineBudget.h"

#include <memory>
#include <utility>

// Where a thread's lines go: its scan log (Logger::threadLogger) and whether the scan's line
// budget counts them. Work a scan hands to another thread runs within its starter's (carry), so
// the scan's workers write into the scan's own log and within its budget, and nobody else's.
class ThreadLogScope
{
public:
    // The work, to run on another thread with the calling thread's log and budget.
    template<typename Work> static auto carry(Work work)
    {
        return [log = Logger::threadLogger(), counted = ScanLineBudget::countsThisThread(),
                work = std::move(work)]() mutable {
            const ThreadLogScope scope(log, counted);
            return work();
        };
    }

    ThreadLogScope(std::shared_ptr<Logger> log, bool counted);
    ~ThreadLogScope();
    ThreadLogScope(const ThreadLogScope &) = delete;
    ThreadLogScope &operator=(const ThreadLogScope &) = delete;

private:
    Logger::ThreadScope m_log;
    bool m_previouslyCounted;
};
