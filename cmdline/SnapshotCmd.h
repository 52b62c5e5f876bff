#pragma once

#include "cmdline/Cmd.h"

// The "snapshot" command: writes the system report to a file, "snapshot.txt" in the working
// directory unless "-path" names a file or a folder. Needs root, as the report reads every user's
// files.
class SnapshotCmd : public Cmd
{
public:
    static const SnapshotCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

    // The file a target names ("" for the default): "" with an error line when none can be
    // used. Missing folders are created.
    static QString snapshotFilePath(const QString &target);

private:
    SnapshotCmd() = default;
};
