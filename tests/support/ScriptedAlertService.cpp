/*
 * Records every alert and answers from the scripted list, front first. ScopedScriptedAlerts
 * installs a fresh service for its lifetime and then reinstalls whichever service was current
 * before.
 */
#include "ScriptedAlertService.h"

int ScriptedAlertService::runAlert(const QString &message, const QString &information,
                                   const QStringList &buttonTitles)
{
    shown.append({message, information, buttonTitles});
    return answers.isEmpty() ? firstButtonCode : answers.takeFirst();
}

ScopedScriptedAlerts::ScopedScriptedAlerts()
    : m_service(std::make_shared<ScriptedAlertService>())
    , m_previous(AlertService::current())
{
    AlertService::install(m_service);
}

ScopedScriptedAlerts::~ScopedScriptedAlerts()
{
    AlertService::install(m_previous);
}
