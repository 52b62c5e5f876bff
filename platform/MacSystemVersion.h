#pragma once

#include <QString>

// The scanned machine's own system version, from its
// "/System/Library/CoreServices/SystemVersion.plist" (the machine's data: read through real
// folders only, bounded, and taken only when it looks like a version).
class MacSystemVersion
{
public:
    struct Fields
    {
        QString productVersion; // "10.12.1"; empty when unknown
        QString buildVersion; // "16B2657"; empty when unknown
    };

    static Fields read();
    // As a Mac writes it: "Version 10.12.1 (Build 16B2657)", "Version 10.12.1" without a build,
    // "Version unknown" when the machine names no version.
    static QString text();
    static QString text(const Fields &fields);

    static constexpr qint64 maxFileSize = 64 * 1024;
};
