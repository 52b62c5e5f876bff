/*
 * Shares one process-wide atomic flag: requestStop sets it, stopRequested reads it, reset clears
 * it, and stoppedText is the fixed wording reports use.
 */
#include "quarantine/QuarantineInterruption.h"

#include <atomic>

namespace {
std::atomic<bool> stopped {false};
} // namespace

void QuarantineInterruption::requestStop()
{
    stopped = true;
}

bool QuarantineInterruption::stopRequested()
{
    return stopped.load();
}

void QuarantineInterruption::reset()
{
    stopped = false;
}

QString QuarantineInterruption::stoppedText()
{
    return QStringLiteral("the command was interrupted");
}
