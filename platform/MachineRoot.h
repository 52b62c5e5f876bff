#pragma once

#include <QString>

#include <optional>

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
    // Why the root is no machine to scan (TESSALY_ROOT set but empty, missing, not a folder, or
    // a folder without "Users", which every macOS system disk has); empty when the root is
    // usable. A scan of such a root would find nothing and prove nothing.
    static QString problem();
    // A Mac path ("/Users/alice") as a host path below the root; relative paths are kept.
    static QString hostPath(const QString &macPath);
    // A host path below the root back as the Mac path; other paths are returned unchanged.
    static QString macPath(const QString &hostPath);
    // A path that comes from data (a rule, a preference, an alias record) as a host path below
    // the root: ".", ".." and "//" are resolved lexically and a relative path is taken from the
    // machine's "/". Nothing (with the reason) for an empty path and for one that climbs above
    // the root.
    static std::optional<QString> pathFromData(const QString &macPath, QString *why = nullptr);
    // A relative path from data below a host folder (a user's folder, a profile), resolved as
    // above; nothing when it is empty or climbs out of that folder.
    static std::optional<QString> pathBelowFolder(const QString &folder, const QString &relative,
                                                  QString *why = nullptr);
    // True when the host path lies below the root of a disk the run names (TESSALY_ROOT): such
    // entries are reached without following any link. With no disk named it is false: the
    // host's own paths and the program's files take the links writes take (FolderChain).
    static bool holdsPath(const QString &hostPath);
    // True when a folder between the root and the host path's last component is a symbolic
    // link (or cannot be examined), so the entry is not where its path says it is.
    static bool reachedThroughLink(const QString &hostPath);
    // Reads TESSALY_ROOT again (tests change it between cases).
    static void reload();
};
