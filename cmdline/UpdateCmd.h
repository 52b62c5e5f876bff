#pragma once

#include "cmdline/Cmd.h"

// The "update" command: brings the rule file up to date and renews the rules expiry stamp.
class UpdateCmd : public Cmd
{
public:
    static const UpdateCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;
    // True when the update service can be reached; else the connection error line.
    static bool checkNetworkConnectWithError();

private:
    UpdateCmd() = default;
};
