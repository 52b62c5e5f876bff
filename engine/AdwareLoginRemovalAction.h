#pragma once

#include "engine/AdwareRemovalAction.h"
#include "engine/LoginItemEntry.h"

#include <QStringList>

// The "login" rule item: finds a login item by exact name among the items enumerated at scan
// start, and removes it for every user that has it, queueing for the helper what it cannot.
class AdwareLoginRemovalAction : public AdwareRemovalAction
{
public:
    AdwareLoginRemovalAction() = default;
    AdwareLoginRemovalAction(const QString &familyName, const QString &loginItemName);
    AdwareLoginRemovalAction(const QString &familyName, const QString &loginItemName,
                             const QString &user);

    static QString staticClassName() { return QStringLiteral("AdwareLoginRemovalAction"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    bool exists() override;
    bool remove() override;
    QString description() const override;
    // One "Login item named: ... for user: ..." text per user, in the order of adwareUsers().
    QStringList findingTexts() const override;
    int adwareClass() const override { return LoginKind; }

    QString loginItemName() const { return m_loginItemName; }
    void setLoginItemName(const QString &value) { m_loginItemName = value; }
    QString loginItemUser() const { return m_loginItemUser; }
    void setLoginItemUser(const QString &value) { m_loginItemUser = value; }
    LoginItemEntry loginItemEntry() const { return m_loginItemEntry; }
    void setLoginItemEntry(const LoginItemEntry &value) { m_loginItemEntry = value; }
    QStringList adwareUsers() const { return m_adwareUsers; }
    void setAdwareUsers(const QStringList &value) { m_adwareUsers = value; }

private:
    QString m_loginItemName;
    QString m_loginItemUser;
    LoginItemEntry m_loginItemEntry; // never coded
    QStringList m_adwareUsers;
};
