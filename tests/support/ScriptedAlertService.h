#pragma once

#include "base/AlertService.h"

#include <QList>

#include <memory>

// Alerts without a desktop: each alert is recorded and answered with the next scripted code
// (1000, the first button, when the script has run out). Installed for the fixture's lifetime.
class ScriptedAlertService : public AlertService
{
public:
    struct Shown
    {
        QString message;
        QString information;
        QStringList buttonTitles;
    };

    int runAlert(const QString &message, const QString &information,
                 const QStringList &buttonTitles) override;

    QList<int> answers;
    QList<Shown> shown;
};

class ScopedScriptedAlerts
{
public:
    ScopedScriptedAlerts();
    ~ScopedScriptedAlerts();
    ScriptedAlertService &operator*() const { return *m_service; }
    ScriptedAlertService *operator->() const { return m_service.get(); }

private:
    std::shared_ptr<ScriptedAlertService> m_service;
    std::shared_ptr<AlertService> m_previous;
};
