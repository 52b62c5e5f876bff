#include "helper/CallerScope.h"

#include "base/Logger.h"
#include "base/SystemLogger.h"
#include "helper/CallerFileAccess.h"
#include "platform/MachineRoot.h"
#include "platform/ThreadMountView.h"

std::unique_ptr<ThreadMountView>
CallerScope::viewWithoutOthersMounts(uid_t caller, ThreadMountView::Lifetime lifetime)
{
    // The system log's writer starts with its first line: never inside a view that this thread
    // leaves again, where it would keep the thread from leaving.
    SystemLogger::instance();
    auto view = std::make_unique<ThreadMountView>(
        ThreadMountView::Choice::othersMounts(caller, MachineRoot::root()), lifetime);
    if (!view->error().isEmpty())
        SystemLogger::instance().error("the request of uid %u fails: root's view of the disk "
                                       "cannot be made: %s",
                                       caller, qUtf8Printable(view->error()));
    return view;
}

std::shared_ptr<Logger> CallerScope::callersLog(const QString &path, uid_t uid)
{
    auto log = std::make_shared<Logger>(path);
    log->setFileOpener([access = CallerFileAccess(uid)](const QString &file) {
        return access.openForAppend(file);
    });
    return log;
}
