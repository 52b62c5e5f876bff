#pragma once

#include "base/Logger.h"

// The same appender for the test log "Testlog.txt", whose path travels with every scan request.
class TestLogger : public Logger
{
public:
    static TestLogger &instance();
    // "Testlog.txt" in the product's data folder.
    static QString defaultLogFilePath();

    // As Logger's, for "Testlog.txt"; revealing opens the folder that holds it.
    static void openLogFile();
    static void revealLogFile();

    using Logger::Logger;
};
