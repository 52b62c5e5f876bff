#include "AdwareFileRemovalAction.h"

AdwareFileRemovalAction::AdwareFileRemovalAction(const QString &familyName)
    : AdwareRemovalAction(familyName)
{
}

void AdwareFileRemovalAction::encodeWithCoder(KeyedCoder &coder) const
{
    AdwareRemovalAction::encodeWithCoder(coder);
    coder.encodeStringList(QStringLiteral("adwareFiles"), m_adwareFiles);
}

void AdwareFileRemovalAction::initWithCoder(const KeyedCoder &coder)
{
    AdwareRemovalAction::initWithCoder(coder);
    m_adwareFiles = coder.decodeStringList(QStringLiteral("adwareFiles"));
}

bool AdwareFileRemovalAction::remove()
{
    bool queued = false;
    for (const QString &path : m_adwareFiles)
        queued = removeFile(path, adwareName(), threatType(), action()) || queued;
    return queued;
}
