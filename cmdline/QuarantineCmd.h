#pragma once

#include "cmdline/Cmd.h"

// The "quarantine" command.
// TODO(quarantine command): shows and changes the quarantine folder and manages the catalog.
class QuarantineCmd : public Cmd
{
public:
    static const QuarantineCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;
    // "/Library/Application Support/com.tessaly.quarantine/" in the scanned machine.
    static QString defaultQuarantineFolderPath();

private:
    QuarantineCmd() = default;
};
