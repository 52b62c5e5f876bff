#pragma once

#include <QString>

// Where the quarantine's console lines go. The program installs its own (kavo's console counts
// error lines and partial failures towards its exit status); until then status lines go to
// standard output, error lines to standard error after "Error: ", and a partial failure is
// not recorded.
class QuarantineConsoleSink
{
public:
    virtual ~QuarantineConsoleSink() = default;

    virtual void statusLine(const QString &text) = 0;
    virtual void errorLine(const QString &text) = 0;
    // Part of the work failed while the rest went on.
    virtual void partialFailure() = 0;

    // The sink in use: the installed one, or the default.
    static QuarantineConsoleSink &current();
    // Must outlive every use; nullptr puts the default back.
    static void install(QuarantineConsoleSink *sink);
};
