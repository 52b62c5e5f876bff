#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The helper's code signature: a detached CMS signature over the program's bytes, made by a
// certificate that chains to the trust anchor and whose common name is the maker's (product
// settings "Install/TrustAnchor", a PEM file, and "Install/SignerCommonName"); the program's
// embedded information list must name the expected identifier.
class HelperSignature
{
public:
    static QString trustAnchorPath();
    static QString signerCommonName();

    static bool verify(const QByteArray &program, const QByteArray &signature,
                       const QString &identifier, QString *why);
    // Reads both files (regular files only, links refused) and verifies them.
    static bool verifyFile(const QString &programPath, const QString &signaturePath,
                           const QString &identifier, QString *why);

    // The whole of a regular file reached without following a link in its last component.
    static std::optional<QByteArray> readFile(const QString &path, qint64 cap, QString *why);

    static constexpr qint64 maxProgramSize = 512 * 1024 * 1024;
    static constexpr qint64 maxSignatureSize = 1024 * 1024;
};
