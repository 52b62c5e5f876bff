#pragma once

#include "webservices/RulesVersionSource.h"

#include <QString>

// What the command line needs of the process's scanner: the installed rule file's version and
// modified date, and installing a downloaded rule file. Everything is the shared scanner's
// (AdwareScanner::instance()), so a missing or invalid rule file falls back to the bundled copy.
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
    // and reloads; false leaves the installed file untouched (error: why it could not be
    // written, empty when the file was not valid).
    bool updateSignatureFile(const QString &pathOrAddress, QString *error = nullptr);

private:
    CommandLineRules() = default;
};
