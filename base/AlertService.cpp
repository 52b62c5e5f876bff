#include "base/AlertService.h"

#include "base/SystemLogger.h"

#include <QMutex>

namespace {
// No desktop to show the alert on: the text goes to the log and no button counts as pressed.
class LoggedAlertService : public AlertService
{
public:
    int runAlert(const QString &message, const QString &information,
                 const QStringList &buttonTitles) override
    {
        SystemLogger::instance().warn("Alert not shown (no desktop): %s %s",
                                      qUtf8Printable(message), qUtf8Printable(information));
        return 0;
    }
};

QMutex serviceMutex;
std::shared_ptr<AlertService> installedService;
} // namespace

std::shared_ptr<AlertService> AlertService::current()
{
    QMutexLocker lock(&serviceMutex);
    if (!installedService)
        installedService = std::make_shared<LoggedAlertService>();
    return installedService;
}

void AlertService::install(std::shared_ptr<AlertService> service)
{
    QMutexLocker lock(&serviceMutex);
    installedService = std::move(service);
}
