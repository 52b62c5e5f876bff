#pragma once

#include <QString>

// What the update service client needs of the process's scanner: the loaded rules and their
// version text. The scanner implements it; OrvastService is told which object to ask.
class RulesVersionSource
{
public:
    virtual ~RulesVersionSource() = default;
    // Loads the rule file (reinstalling the bundled one when the installed one is unusable).
    virtual void loadSignatures() = 0;
    // True when a rule document is loaded.
    virtual bool hasRuleDocument() const = 0;
    // The loaded document's version text, "" when it has none.
    virtual QString signatureVersion() const = 0;
};
