#pragma once

#include <QString>

// The root of the scanned machine: every Mac path of the rules ("/Users", "/Library") lies below
// it. Read from TESSALY_ROOT (default "/") and made canonical once, so link tests never see a
// link in front of every path.
class MachineRoot
{
public:
    // The canonical root without trailing "/" ("" when the root is "/").
    static QString root();
    // True when the scanned machine is this host.
    static bool isHostRoot();
    // Why TESSALY_ROOT names no folder to scan (set but empty, missing, not a folder); empty
    // when the root is usable. A scan of such a root would find nothing and prove nothing.
    static QString problem();
    // A Mac path ("/Users/alice") as a host path below the root; relative paths are kept.
    static QString hostPath(const QString &macPath);
    // A host path below the root back as the Mac path; other paths are returned unchanged.
    static QString macPath(const QString &hostPath);
    // Reads TESSALY_ROOT again (tests change it between cases).
    static void reload();
};
