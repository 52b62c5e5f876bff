#pragma once

#include <QString>

// Ctrl+C during a quarantine command: the command asks its work to stop, and each step (the
// wait for the lock, a file being restored, the next item) ends at the next point where it can
// leave nothing behind. Set from the interrupt's own thread; read anywhere.
class QuarantineInterruption
{
public:
    static void requestStop();
    static bool stopRequested();
    // Tests only: forget an earlier request.
    static void reset();
    // Why a step stopped, for the lines that report it.
    static QString stoppedText();
};
