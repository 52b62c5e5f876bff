/*
 * Shows alerts through QMessageBox. makeAlert builds the box with the fixed window title, a
 * 64-pixel icon, plain texts and one button for each title, the first being the default; runAlert
 * runs it modally and maps the pressed button to a code.
 */
#include "app/StandardAlertService.h"

#include "app/AppIcon.h"

#include <QPushButton>

std::unique_ptr<QMessageBox> StandardAlertService::makeAlert(const QString &message,
                                                             const QString &information,
                                                             const QStringList &buttonTitles)
{
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(QStringLiteral("Tessaly Anti-Malware"));
    box->setIconPixmap(QPixmap::fromImage(AppIcon::image(64)));
    box->setText(message);
    box->setInformativeText(information);
    // Plain text, so markup in either text shows as typed.
    box->setTextFormat(Qt::PlainText);
    // One role for every button keeps them in the order added.
    for (const QString &title : buttonTitles)
        box->addButton(title, QMessageBox::ActionRole);
    if (!box->buttons().isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton *>(box->buttons().first()));
    return box;
}

int StandardAlertService::runAlert(const QString &message, const QString &information,
                                   const QStringList &buttonTitles)
{
    const std::unique_ptr<QMessageBox> box = makeAlert(message, information, buttonTitles);
    box->exec();
    // Buttons of one role keep the order they were added in.
    const qsizetype index = box->buttons().indexOf(box->clickedButton());
    // No pressed button gives index -1 and so 0; pressing the second title gives firstButtonCode +
    // 1.
    return index < 0 ? 0 : firstButtonCode + int(index);
}
