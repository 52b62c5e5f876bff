// Runs the engine's whole scan (the helper loop, notifications discarded) over the scanned
// machine of TESSALY_ROOT with the given rule file, and prints one line of key=value results:
// seconds, peak resident memory, families, groups and rule items found, and the found families.
//
//   TESSALY_ROOT=<machine> tessaly-scan-bench <signatures.ref>

#include "base/Logger.h"
#include "engine/AdwareScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <sys/resource.h>

namespace {
class DiscardingPoster : public ScanNotificationPoster
{
public:
    bool post(const QString &, const QVariantMap &, const AppNotifier *) override { return true; }
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaly-scan-bench <signatures.ref>\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    AdwareScanner scanner(QString::fromLocal8Bit(argv[1]));
    scanner.setNotificationPoster(std::make_shared<DiscardingPoster>());
    if (!scanner.signatureData()) {
        std::fprintf(stderr, "the rule file does not load\n");
        return 1;
    }
    const bool ok = scanner.scanGUIRoot();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    QStringList found;
    qsizetype items = 0;
    for (const AdwareDetectionGroupPtr &group : scanner.detectedAdwareItems()) {
        found.append(group->adwareName());
        items += group->adwareCount();
    }
    std::printf("ok=%d seconds=%.3f peak_kib=%ld families=%lld groups=%lld items=%lld found=%s\n",
                ok ? 1 : 0, seconds, usage.ru_maxrss,
                static_cast<long long>(scanner.signatureData()->loadedAdwareSigCount()),
                static_cast<long long>(found.size()), static_cast<long long>(items),
                qUtf8Printable(found.join(QLatin1Char(','))));
    return ok ? 0 : 1;
}
