#pragma once

#include <QString>

// The two version texts of the command line and its scan log.
class VersionInfo
{
public:
    // The bundle's build version.
    static QString productVersion();
    // The loaded rules' version (loading them first), or "Rules not found.".
    static QString signaturesVersion();
};
