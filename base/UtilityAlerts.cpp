/*
 * Shows the modal alerts of Utility: each helper makes a list of button titles, turning the keys
 * into titles with localizedString unless the titles are given, and hands it together with the
 * message and information text to the current AlertService's runAlert, returning its answer
 * unchanged.
 */
#include "base/AlertService.h"
#include "base/Utility.h"

void Utility::showAlert(const QString &message, const QString &information)
{
    // With one button there is nothing to choose, so runAlert's answer is dropped.
    AlertService::current()->runAlert(message, information,
                                      {localizedString(QStringLiteral("OKButton"))});
}

int Utility::showAlertYesNoPrompt(const QString &message, const QString &information)
{
    return AlertService::current()->runAlert(message, information,
                                             {localizedString(QStringLiteral("YesButton")),
                                              localizedString(QStringLiteral("NoButton"))});
}

int Utility::showAlertOKCancelPrompt(const QString &message, const QString &information)
{
    return AlertService::current()->runAlert(message, information,
                                             {localizedString(QStringLiteral("OKButton")),
                                              localizedString(QStringLiteral("CancelButton"))});
}

int Utility::showAlertPromptWithButtons(const QString &message, const QString &information,
                                        const QString &button1, const QString &button2)
{
    return AlertService::current()->runAlert(message, information, {button1, button2});
}
