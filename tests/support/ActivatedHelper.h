#pragma once

#include "PolkitMock.h"

#include <QStringList>

// The built helper as the test system bus activates it (as root): polkit's mock allows the
// given actions, the helper inherits this process's machine and settings variables, and it is
// stopped again when this object goes, so the next test starts a helper of its own.
class ActivatedHelper
{
public:
    ActivatedHelper() = default;
    ~ActivatedHelper();
    ActivatedHelper(const ActivatedHelper &) = delete;
    ActivatedHelper &operator=(const ActivatedHelper &) = delete;

    // machineRoot: the fake machine's root, whose parent the helper must be able to enter.
    bool prepare(const QString &machineRoot, const QStringList &allowedActions, QString *error);
    PolkitMock &authority() { return m_authority; }
    // What a front end's scans and removals need.
    static QStringList scanAndMoveRights();

private:
    PolkitMock m_authority;
};
