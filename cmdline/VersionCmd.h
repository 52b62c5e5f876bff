#pragma once

#include "cmdline/Cmd.h"

// The "version" command: the program version, the rules version and the machine identifier.
class VersionCmd : public Cmd
{
public:
    static const VersionCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;

private:
    VersionCmd() = default;
};
