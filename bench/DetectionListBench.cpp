// Times findings reaching the desktop application's list: the detection sheet built from N
// findings, each a file that exists (as a scan reports them), in families of many items. Prints
// one line per N with the median of the runs and the time per finding, which should stay flat
// as N grows.
//
//   tessaly-list-bench [N ...]   (default: 1000 5000 10000; offscreen unless QT_QPA_PLATFORM says)

#include "app/AdwareDetectionWindowController.h"
#include "engine/AdwareFileRemovalAction.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr int familyCount = 10;
constexpr int pathsPerItem = 20;
constexpr int runs = 3;

// N findings over the families, every path a file of its own under the folder.
QList<AdwareDetectionGroupPtr> findings(const QString &folder, int count)
{
    QList<AdwareDetectionGroupPtr> groups;
    for (int family = 0; family < familyCount; ++family)
        groups.append(std::make_shared<AdwareDetectionGroup>(QStringLiteral("Family%1").arg(family),
                                                             QStringLiteral("adware")));
    for (int first = 0; first < count; first += pathsPerItem) {
        const AdwareDetectionGroupPtr &group = groups[(first / pathsPerItem) % familyCount];
        QStringList paths;
        for (int index = first; index < std::min(count, first + pathsPerItem); ++index) {
            const QString path = folder + QStringLiteral("/finding-%1.dat").arg(index);
            QFile file(path);
            if (!file.exists() && file.open(QIODevice::WriteOnly))
                file.write("x");
            paths.append(path);
        }
        auto item = std::make_shared<AdwareFileRemovalAction>(group->adwareName());
        item->setAdwareFiles(paths);
        group->appendAdware(item);
    }
    return groups;
}

// Seconds from the findings to the filled sheet.
double timeSheet(const QList<AdwareDetectionGroupPtr> &groups, int expected)
{
    QElapsedTimer clock;
    clock.start();
    AdwareDetectionWindowController sheet;
    sheet.setDetectedAdware(groups);
    sheet.windowDidLoad();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (sheet.model()->threatFileCount() != expected)
        std::fprintf(stderr, "listed %d findings of %d\n", sheet.model()->threatFileCount(),
                     expected);
    return seconds;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<int> counts;
    for (int index = 1; index < argc; ++index)
        counts.push_back(std::max(1, std::atoi(argv[index])));
    if (counts.empty())
        counts = {1000, 5000, 10000};
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    for (const int count : counts) {
        const QList<AdwareDetectionGroupPtr> groups = findings(folder.path(), count);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(timeSheet(groups, count));
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("findings=%d seconds=%.3f per_finding_us=%.1f\n", count, median,
                    median * 1e6 / count);
    }
    return 0;
}
