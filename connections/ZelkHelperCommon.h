#pragma once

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
    static void
    enumerateRights(const std::function<void(const QString &right, const QString &defaultRule,
                                             const QString &description)> &visit);
};
