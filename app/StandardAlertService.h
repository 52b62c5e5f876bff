#pragma once

#include "base/AlertService.h"

#include <QMessageBox>

#include <memory>

// The desktop's standard alert panel behind Utility's alerts: informational, window title
// "Tessaly Anti-Malware", the buttons in the order given with the first as the default.
class StandardAlertService : public AlertService
{
public:
    int runAlert(const QString &message, const QString &information,
                 const QStringList &buttonTitles) override;

    // The panel as runAlert shows it (the gallery draws it without running it).
    static std::unique_ptr<QMessageBox>
    makeAlert(const QString &message, const QString &information, const QStringList &buttonTitles);
};
