#pragma once

#include "cmdline/Cmd.h"

// The "scan" command.
// TODO(scan command): scans with the full-screen display and the scan-result writers.
class ScanCmd : public Cmd
{
public:
    static const ScanCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

private:
    ScanCmd() = default;
};
