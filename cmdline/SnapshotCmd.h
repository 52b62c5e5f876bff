#pragma once

#include "cmdline/Cmd.h"

// The "snapshot" command. It needs the system report, which the command line does not have yet.
// TODO(system report): copy the report and the log files into the snapshot file.
class SnapshotCmd : public Cmd
{
public:
    static const SnapshotCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

private:
    SnapshotCmd() = default;
};
