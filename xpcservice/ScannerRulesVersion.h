#pragma once

#include "webservices/RulesVersionSource.h"

// The rules of the process's shared scanner, as the update service client asks about them.
class ScannerRulesVersion : public RulesVersionSource
{
public:
    void loadSignatures() override;
    bool hasRuleDocument() const override;
    QString signatureVersion() const override;
};
