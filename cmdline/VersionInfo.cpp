/*
 * Reads the bundle's build version and, after loading the rules, either their version or a
 * not-found text.
 */
#include "cmdline/VersionInfo.h"

#include "base/MainBundle.h"
#include "cmdline/CommandLineRules.h"

QString VersionInfo::productVersion()
{
    return MainBundle::value(QStringLiteral("CFBundleVersion")).toString();
}

QString VersionInfo::signaturesVersion()
{
    CommandLineRules &rules = CommandLineRules::instance();
    // Loading comes first, so hasRuleDocument is asked only after the rules have been read.
    rules.loadSignatures();
    if (!rules.hasRuleDocument())
        return QStringLiteral("Rules not found.");
    return rules.signatureVersion();
}
