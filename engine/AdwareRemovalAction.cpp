/*
 * Implements the state every rule item shares: flags, family name, threat type, id, rule text and
 * process name, written and read under fixed string keys. It also gives the default removal by
 * file quarantine and the default finding texts. Subclass coders call these base methods before
 * handling their own keys.
 */
#include "AdwareRemovalAction.h"

#include "engine/DetectionClassSets.h"
#include "engine/FileQuarantine.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QUuid>

namespace {
// Every rule item links this file, so the model's classes are known before anything is coded.
const bool registered = (DetectionClassSets::registerClasses(), true);
} // namespace

// Each item built this way gets a fresh id in upper case without braces; the default constructor
// leaves the id empty until decoding fills it.
AdwareRemovalAction::AdwareRemovalAction(const QString &familyName)
    : m_adwareName(familyName)
    , m_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
}

void AdwareRemovalAction::encodeWithCoder(KeyedArchiver &coder) const
{
    // These key strings are shared with initWithCoder and must stay identical; the action field is
    // not written.
    coder.encodeBool(QStringLiteral("checkLaunchd"), m_checkLaunchd);
    coder.encodeBool(QStringLiteral("isOptional"), m_isOptional);
    coder.encodeBool(QStringLiteral("needsUnloading"), m_needsUnloading);
    coder.encodeBool(QStringLiteral("needsRestart"), m_needsRestart);
    coder.encodeBool(QStringLiteral("pupItem"), m_pupItem);
    coder.encodeBool(QStringLiteral("removed"), m_removed);
    coder.encodeString(QStringLiteral("adwareName"), m_adwareName);
    coder.encodeString(QStringLiteral("threatType"), m_threatType);
    coder.encodeString(QStringLiteral("uuid"), m_uuid);
    coder.encodeString(QStringLiteral("yaraRule"), m_yaraRule);
    coder.encodeString(QStringLiteral("quitProcess"), m_quitProcess);
}

bool AdwareRemovalAction::initWithCoder(KeyedUnarchiver &coder)
{
    // Q_UNUSED names the registration flag so that it does not count as unused.
    Q_UNUSED(registered)
    m_checkLaunchd = coder.decodeBool(QStringLiteral("checkLaunchd"));
    m_isOptional = coder.decodeBool(QStringLiteral("isOptional"));
    m_needsUnloading = coder.decodeBool(QStringLiteral("needsUnloading"));
    m_needsRestart = coder.decodeBool(QStringLiteral("needsRestart"));
    m_pupItem = coder.decodeBool(QStringLiteral("pupItem"));
    m_removed = coder.decodeBool(QStringLiteral("removed"));
    m_adwareName = coder.decodeString(QStringLiteral("adwareName"));
    m_threatType = coder.decodeString(QStringLiteral("threatType"));
    m_uuid = coder.decodeString(QStringLiteral("uuid"));
    m_yaraRule = coder.decodeString(QStringLiteral("yaraRule"));
    m_quitProcess = coder.decodeString(QStringLiteral("quitProcess"));
    // Every field is assigned even when a decode fails; the caller learns of the failure only from
    // this return value.
    return !coder.hasFailed();
}

bool AdwareRemovalAction::removeFile(const QString &path, const QString &, const QString &,
                                     const QString &)
{
    // Only the path is used; the family, type and action arguments are ignored here.
    return FileQuarantine::instance().addFileToQuarantine(path);
}

QStringList AdwareRemovalAction::findingTexts() const
{
    const QStringList paths = filePathsForItem();
    // An item with no paths yields one entry holding its whole description, which may be empty.
    return paths.isEmpty() ? QStringList {description()} : paths;
}
