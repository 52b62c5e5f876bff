#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Shows a modal alert and answers which button was pressed. The desktop application installs the
// real panel at start-up; programs without a desktop keep the default, which logs the alert and
// answers 0 (no button pressed), so a prompt is never taken as agreed. Tests install a scripted
// fake.
class AlertService
{
public:
    // Alert response codes: the first button added answers 1000, the second 1001.
    static constexpr int firstButtonCode = 1000;

    virtual ~AlertService() = default;
    // Window title "Tessaly Anti-Malware", informational style, buttons in the order given (the
    // first is the default button). Answers firstButtonCode + the pressed button's index.
    virtual int runAlert(const QString &message, const QString &information,
                         const QStringList &buttonTitles)
        = 0;

    static std::shared_ptr<AlertService> current();
    // Replaces the service for the whole process (the desktop application, tests).
    static void install(std::shared_ptr<AlertService> service);
};
