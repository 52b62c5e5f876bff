#pragma once

#include "cmdline/Cmd.h"

// The "errorout" command: shows and changes the error-output values kept in "settings.dat":
// console on or off (on also appends every error line to the error log file), a delete flag
// and the error log file, which "-delete" removes.
class ErrorOutCmd : public Cmd
{
public:
    static const ErrorOutCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

    // An empty error log stands for the default file, wherever the running user's data folder is.
    static void saveSettings(bool console, bool deleteFlag, const QString &errorLog);
    static void resetSettings();
    // A file that stays is an error line and makes the run fail.
    static void deleteErrLogFile();

private:
    ErrorOutCmd() = default;
};
