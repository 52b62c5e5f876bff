/*
 * Adapts the process's shared scanner to the rules-version interface the update service reads:
 * each method forwards to AdwareScanner::instance() and keeps no state of its own.
 */
#include "cmdline/CommandLineRules.h"

#include "engine/AdwareScanner.h"

CommandLineRules &CommandLineRules::instance()
{
    static CommandLineRules rules;
    return rules;
}

QString CommandLineRules::signatureFilePath()
{
    return AdwareScanner::defaultSignatureFilePath();
}

void CommandLineRules::loadSignatures()
{
    AdwareScanner::instance().loadSignatures();
}

bool CommandLineRules::hasRuleDocument() const
{
    const SignatureDataPtr rules = AdwareScanner::instance().signatureData();
    // Loaded rules count only when they hold at least one adware signature; null data or zero
    // signatures give false.
    return rules && rules->loadedAdwareSigCount() > 0;
}

QString CommandLineRules::signatureVersion() const
{
    const SignatureDataPtr rules = AdwareScanner::instance().signatureData();
    // No signature data gives a null string rather than a version.
    return rules ? rules->signatureVersion() : QString();
}

QString CommandLineRules::loadedSigMofifiedDate() const
{
    const SignatureDataPtr rules = AdwareScanner::instance().signatureData();
    return rules ? rules->loadedSigMofifiedDate() : QString();
}

bool CommandLineRules::updateSignatureFile(const QString &pathOrAddress, QString *error)
{
    return AdwareScanner::instance().updateSignatureFile(pathOrAddress, error);
}
