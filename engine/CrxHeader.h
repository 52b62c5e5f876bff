#pragma once

#include <QByteArray>
#include <QString>

// The header in front of the ZIP archive of a Chrome package: "Cr24", a version, then either
// the public key and signature lengths (version 2) or the length of a signed header
// (version 3). Every length is bounded by the package's size.
class CrxHeader
{
public:
    // Reads the header from the package's bytes; check ok() before using the offsets.
    static CrxHeader parse(const QByteArray &package);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    quint32 version() const { return m_version; }
    // Where the ZIP archive begins.
    qint64 payloadOffset() const { return m_payloadOffset; }

private:
    quint32 m_version = 0;
    qint64 m_payloadOffset = 0;
    QString m_error;
};
