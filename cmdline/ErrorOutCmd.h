#pragma once

#include "cmdline/Cmd.h"

// The "errorout" command: shows and changes the error-output values kept in "settings.dat":
// console on or off (on also appends every error line to the error-output file), a delete flag
// and the error log file, which "-delete" removes.
class ErrorOutCmd : public Cmd
{
public:
    static const ErrorOutCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

    // Relative to the working directory, like "settings.dat".
    static QString defaultErrorLog();

    static void saveSettings(bool console, bool deleteFlag, const QString &errorLog);
    static void resetSettings();
    static void deleteErrLogFile();

private:
    ErrorOutCmd() = default;
};
