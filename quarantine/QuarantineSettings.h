#pragma once

#include <QString>

// What the quarantine takes from its program's settings. The program installs its own; until
// then the default folder below the scanned machine's root is used and no settings file is
// protected.
class QuarantineSettings
{
public:
    virtual ~QuarantineSettings() = default;

    // The quarantine folder in use.
    virtual QString quarantineFolderPath() const = 0;
    // The program's settings file, never archived, moved aside or restored over ("" for none).
    virtual QString protectedSettingsFile() const = 0;

    // The settings in use: the installed ones, or the defaults.
    static const QuarantineSettings &current();
    // Must outlive every use; nullptr puts the defaults back.
    static void install(const QuarantineSettings *settings);
};
