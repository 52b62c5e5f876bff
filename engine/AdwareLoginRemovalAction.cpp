/*
 * Looks up a login item by exact name among the login items enumerated for the scan, and remembers
 * each user that has it. It then removes the item for each of those users and sends failures to
 * login-item quarantine. exists() must run before remove() and description(), because it fills the
 * user list they walk; that list is also archived.
 */
#include "AdwareLoginRemovalAction.h"

#include "base/Logger.h"
#include "base/StringExtensions.h"
#include "engine/LoginItemQuarantine.h"
#include "engine/LoginItems.h"
#include "engine/ScanState.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

AdwareLoginRemovalAction::AdwareLoginRemovalAction(const QString &familyName,
                                                   const QString &loginItemName)
    : AdwareRemovalAction(familyName)
    , m_loginItemName(loginItemName)
{
}

AdwareLoginRemovalAction::AdwareLoginRemovalAction(const QString &familyName,
                                                   const QString &loginItemName,
                                                   const QString &user)
    : AdwareLoginRemovalAction(familyName, loginItemName)
{
    m_loginItemUser = user;
}

void AdwareLoginRemovalAction::encodeWithCoder(KeyedArchiver &coder) const
{
    AdwareRemovalAction::encodeWithCoder(coder);
    // These keys must match the ones read in initWithCoder. The login entry is not written, so
    // after decoding it stays default until exists() or a failed remove() sets it.
    coder.encodeString(QStringLiteral("loginItemName"), m_loginItemName);
    coder.encodeString(QStringLiteral("loginItemUser"), m_loginItemUser);
    coder.encodeObject(QStringLiteral("adwareUsers"), QVariant(m_adwareUsers));
}

bool AdwareLoginRemovalAction::initWithCoder(KeyedUnarchiver &coder)
{
    AdwareRemovalAction::initWithCoder(coder);
    m_loginItemName = coder.decodeString(QStringLiteral("loginItemName"));
    m_loginItemUser = coder.decodeString(QStringLiteral("loginItemUser"));
    m_adwareUsers = coder.decodeArrayOfStrings(
        QStringLiteral("adwareUsers"), {QStringLiteral("NSString"), QStringLiteral("NSArray")});
    return !coder.hasFailed();
}

bool AdwareLoginRemovalAction::exists()
{
    // Clearing first keeps users from an earlier scan from lingering. With matching entries for
    // users a then b, the list becomes [a, b], and the user and entry fields keep b, the last
    // match.
    m_adwareUsers.clear();
    for (const LoginItemEntry &entry : ScanState::instance().loginItems()) {
        if (entry.name() != m_loginItemName)
            continue;
        m_loginItemUser = entry.user();
        m_loginItemEntry = entry;
        m_adwareUsers.append(entry.user());
    }
    return !m_adwareUsers.isEmpty();
}

bool AdwareLoginRemovalAction::remove()
{
    bool removedAll = false;
    for (const QString &user : std::as_const(m_adwareUsers)) {
        Logger::instance().writeLog(
            QStringLiteral(" Removing login item for user: %1 : %2")
                .arg(user, StringExtensions::escapingControlCharacters(m_loginItemName)));
        // The return value and removed() hold only the latest user's result. With users [a, b],
        // where a fails and b succeeds, the method returns true; an empty list returns false.
        removedAll = LoginItems::removeLoginItemName(m_loginItemName, user);
        setRemoved(removedAll);
        if (!removedAll) {
            // The entry is rebuilt from the name and the failing user, replacing whatever exists()
            // stored, before it is queued.
            m_loginItemEntry = LoginItemEntry::withNameAndUser(m_loginItemName, user);
            LoginItemQuarantine::instance().addLoginItemToQuarantine(m_loginItemEntry);
        }
    }
    return removedAll;
}

QString AdwareLoginRemovalAction::description() const
{
    QStringList lines;
    for (const QString &user : m_adwareUsers)
        lines.append(
            QStringLiteral("Login item named: %1 for user: %2").arg(m_loginItemName, user));
    return lines.join(QLatin1Char(','));
}
