#pragma once

#include "webservices/FileHash.h"

#include <QString>

// A package the update service offers.
struct AvailablePackage
{
    FileHash fileHash;
    QString semver = QStringLiteral("1.0.0");
};
