#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>

// The rights of the helper's commands: one entry per request selector, naming the polkit action
// ("authRightName") that the shipped policy declares, its default rule and its description. The
// helper asks polkit for the action of each scan and move request.
class ZelkHelperCommon
{
public:
    static const QString MoveFilesRight;
    static const QString ScanFilesRight;
    static const QString InstallRight;

    // Selector -> {"authRightName", "authRightDefault", "authRightDescription"}.
    static QVariantMap commandInfo();
    // The action of a request's selector; null for a command not in the table.
    static QString authorizationRightForCommand(const QString &selector);
    // Answers of setupAuthorizationRights.
    static constexpr int RightsReady = 0;
    static constexpr int RightMissingStatus = -60005;
    static constexpr int EmptyReferenceStatus = -60002;

    // Makes sure every right of the table exists for the holder of authRef (a polkit subject, see
    // GardwellAgent::initAuth). Polkit takes new actions only from root's policy files, which
    // blessing installs, so a missing right is named in the log and answered with
    // RightMissingStatus; an empty reference checks nothing and gets EmptyReferenceStatus.
    static int setupAuthorizationRights(const QByteArray &authRef);

    // The authorization data of a front end: polkit's text form of its system-bus-name subject
    // ("system-bus-name:<unique name>"), which the helper checks against the caller itself.
    static QByteArray authorizationForBusName(const QString &busName);

    static void
    enumerateRights(const std::function<void(const QString &right, const QString &defaultRule,
                                             const QString &description)> &visit);
};
