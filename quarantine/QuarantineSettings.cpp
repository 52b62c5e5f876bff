/*
 * Keeps the installed settings as an atomic pointer, so current() and install() may run on
 * different threads; with none installed, a static default answers with the default quarantine
 * folder and no protected settings file.
 */
#include "QuarantineSettings.h"

#include "base/ProtectedFolders.h"

#include <atomic>

namespace {

class DefaultQuarantineSettings : public QuarantineSettings
{
public:
    QString quarantineFolderPath() const override
    {
        return ProtectedFolders::defaultQuarantineFolder();
    }
    QString protectedSettingsFile() const override { return {}; }
};

const DefaultQuarantineSettings defaultSettings;
std::atomic<const QuarantineSettings *> installed {nullptr};

} // namespace

const QuarantineSettings &QuarantineSettings::current()
{
    const QuarantineSettings *settings = installed.load();
    return settings ? *settings : defaultSettings;
}

void QuarantineSettings::install(const QuarantineSettings *settings)
{
    installed.store(settings);
}
