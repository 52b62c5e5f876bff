#pragma once

#include "quarantine/QuarantineConsoleSink.h"

// The quarantine's lines on kavo's console: they follow its output mode and error log, and
// each error line or partial failure counts towards the command's exit status.
class ConsoleQuarantineSink : public QuarantineConsoleSink
{
public:
    // Installed wherever kavo starts to use the quarantine: the dispatcher, the quarantine
    // command and the scan's removal.
    static void install();

    void statusLine(const QString &text) override;
    void errorLine(const QString &text) override;
    void partialFailure() override;
};
