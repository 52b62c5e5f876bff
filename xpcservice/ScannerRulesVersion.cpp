/*
 * Forwards the update service client's questions about the rules to the shared AdwareScanner on
 * every call. A document counts as loaded only when it holds at least one adware signature.
 */
#include "xpcservice/ScannerRulesVersion.h"

#include "engine/AdwareScanner.h"

void ScannerRulesVersion::loadSignatures()
{
    AdwareScanner::instance().loadSignatures();
}

bool ScannerRulesVersion::hasRuleDocument() const
{
    const SignatureDataPtr rules = AdwareScanner::instance().signatureData();
    return rules && rules->loadedAdwareSigCount() > 0;
}

QString ScannerRulesVersion::signatureVersion() const
{
    const SignatureDataPtr rules = AdwareScanner::instance().signatureData();
    return rules ? rules->signatureVersion() : QString();
}
