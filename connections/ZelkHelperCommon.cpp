/*
 * Builds the table that maps the helper's scan and move request selectors to the polkit action
 * each one needs. Each entry has admin authentication as its default rule and a localized
 * description, and the file answers lookups over the table. setupAuthorizationRights only checks
 * that every action in the table is among those installed for the helper's label, logging each one
 * that is missing; it changes nothing. authorizationForBusName writes a caller's unique bus name
 * as a polkit system-bus-name subject.
 */
#include "connections/ZelkHelperCommon.h"

#include "base/MainBundle.h"
#include "connections/GardwellAgent.h"
#include "connections/InstalledRights.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHelperRights, "tessaly.connections.rights")

const QString ZelkHelperCommon::MoveFilesRight
    = QStringLiteral("com.tessaly.Zelk.moveFilesToQuarantine");
const QString ZelkHelperCommon::ScanFilesRight = QStringLiteral("com.tessaly.Zelk.scanFiles");
const QString ZelkHelperCommon::InstallRight = QStringLiteral("com.tessaly.Gardwell.InstallTool");

namespace {
QVariantMap entry(const QString &right, const QString &descriptionKey)
{
    const QString description = MainBundle::localizedText(descriptionKey);
    return {{QStringLiteral("authRightName"), right},
            {QStringLiteral("authRightDefault"), QStringLiteral("authenticate-admin")},
            {QStringLiteral("authRightDescription"),
             description.isNull() ? QStringLiteral("") : description}};
}
} // namespace

QVariantMap ZelkHelperCommon::commandInfo()
{
    // The scan request runs as root over every user's files, so it needs a right of its own.
    static const QVariantMap table {
        {QStringLiteral(
             "moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:"),
         entry(MoveFilesRight, QStringLiteral("GardwellMoveFilesAuthRightDesc"))},
        {QStringLiteral("scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:"),
         entry(ScanFilesRight, QStringLiteral("GardwellScanFilesAuthRightDesc"))},
    };
    return table;
}

QString ZelkHelperCommon::authorizationRightForCommand(const QString &selector)
{
    const QVariant info = commandInfo().value(selector);
    // A selector not in the table gives a null QString; "removeFiles:", for example, has no
    // action.
    if (!info.isValid())
        return {};
    return info.toMap().value(QStringLiteral("authRightName")).toString();
}

void ZelkHelperCommon::enumerateRights(
    const std::function<void(const QString &, const QString &, const QString &)> &visit)
{
    const QVariantMap table = commandInfo();
    // QVariantMap iterates in key order, so the moveFilesToQuarantine right is visited before the
    // scanFiles right.
    for (const QVariant &value : table) {
        const QVariantMap info = value.toMap();
        visit(info.value(QStringLiteral("authRightName")).toString(),
              info.value(QStringLiteral("authRightDefault")).toString(),
              info.value(QStringLiteral("authRightDescription")).toString());
    }
}

int ZelkHelperCommon::setupAuthorizationRights(const QByteArray &authRef)
{
    if (authRef.isEmpty()) {
        qCWarning(lcHelperRights) << "no authorization to set up the helper's rights with";
        return EmptyReferenceStatus;
    }
    // The installed action ids are read once, and each right in the table is checked against that
    // list.
    const QStringList installed = InstalledRights::actionIds(GardwellAgent::Label);
    int status = RightsReady;
    enumerateRights([&](const QString &right, const QString &, const QString &) {
        if (installed.contains(right))
            return;
        qCWarning(lcHelperRights).noquote()
            << "the right" << right << "is not installed; blessing the helper installs it";
        // The loop keeps going after a miss, so every missing right is logged; the result is
        // RightsReady only when both rights are installed.
        status = RightMissingStatus;
    });
    return status;
}

QByteArray ZelkHelperCommon::authorizationForBusName(const QString &busName)
{
    // For example, the unique name ":1.42" gives "system-bus-name::1.42". The double colon is
    // correct, because unique names begin with a colon.
    return QByteArrayLiteral("system-bus-name:") + busName.toUtf8();
}
