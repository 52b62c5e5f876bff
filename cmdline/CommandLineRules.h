#pragma once

#include "webservices/RulesVersionSource.h"

#include <QMutex>
#include <QString>

// What the command line needs of the process's scanner: the installed rule file's version and
// modified date, and installing a downloaded rule file.
// TODO(AdwareScanner): stand-in until engine/AdwareScanner lands. Then forward these to
// AdwareScanner::instance() (loadSignatures, signatureData's signatureVersion and
// loadedSigMofifiedDate, updateSignatureFile) and drop the reading and installing below; the
// stand-in only reads the root element of "signatures.ref" and has no bundled copy to fall back
// to.
class CommandLineRules : public RulesVersionSource
{
public:
    static CommandLineRules &instance();

    // "signatures.ref" in the product's data folder.
    static QString signatureFilePath();

    void loadSignatures() override;
    bool hasRuleDocument() const override;
    QString signatureVersion() const override;
    QString loadedSigMofifiedDate() const;

    // Validates the file (a path or a "file://" address), installs a copy, removes the source
    // and reloads; false leaves the installed file untouched.
    bool updateSignatureFile(const QString &pathOrAddress);

private:
    CommandLineRules() = default;

    mutable QMutex m_mutex;
    bool m_loaded = false;
    QString m_version;
    QString m_modified;
};
