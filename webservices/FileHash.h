#pragma once

#include <QString>

// Download reference of an offered package.
struct FileHash
{
    QString url = QStringLiteral("");
    QString originalFilename = QStringLiteral("");
};
