#pragma once

class AdwareScanner;

// The command line's removal of what a scan found (the scanner's removeDetectedAdware): each
// finding's own removal runs (login lists and Chrome preferences included), then the files it
// queued are moved into the quarantine catalog. The outcome lands in the scanner's counters.
class CommandLineRemoval
{
public:
    // True when the removal ran (something was detected and the scanned machine's disk is
    // writable: a read-only one gets one error line and nothing is touched); counts removed and
    // failed items and the empty folders that were removed. Potentially unwanted programs the scan
    // was told to ignore are listed but kept.
    static bool removeDetectedAdware(AdwareScanner &scanner);
    // Asks a running removal to stop once the item being moved is done (Ctrl+C); safe from any
    // thread.
    static void requestStop();
    // True when the last removal stopped early on request.
    static bool stopped();
};
