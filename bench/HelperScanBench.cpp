// A helper scan without its bus: the helper's side of one scan (ScanWorkerProcess running the
// built helper as its scan worker, the worker scanning the machine of TESSALY_ROOT with the
// given rule file as the caller's rules) and what the helper does with the answer: it records
// the findings the caller may move and makes the reply's archive of the groups, as the bus
// adaptor sends it. Prints one line of key=value results: seconds, this process's peak resident
// memory (the worker's is its own), groups, findings, the archive's bytes and the
// notifications relayed.
//
//   TESSALY_ROOT=<machine> tessaly-helper-scan-bench <helper program> <signatures.ref> <log>

#include "connections/ProtocolCoding.h"
#include "helper/ReportedFindings.h"
#include "helper/ScanWorkerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: tessaly-helper-scan-bench <helper program> <signatures.ref> <log>\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    ScanWorkerProcess::setProgram(QString::fromLocal8Bit(argv[1]));
    ReportedFindings findings;
    qsizetype notifications = 0;
    qsizetype groups = 0;
    qsizetype paths = 0;
    qsizetype archiveBytes = 0;
    bool ok = false;
    auto *worker = new ScanWorkerProcess(
        [&notifications](const QString &, const QVariantMap &) { ++notifications; },
        [&](const std::optional<ScanWorkerProcess::Result> &result, const QString &failure) {
            if (!result) {
                std::fprintf(stderr, "the scan failed: its worker %s\n", qUtf8Printable(failure));
                application.exit(1);
                return;
            }
            findings.record(::getuid(), result->groups);
            const QByteArray archive = result->encodedGroups.isEmpty()
                ? ProtocolCoding::encodeGroups(result->groups)
                : result->encodedGroups;
            ok = result->success;
            groups = result->groups.size();
            paths = ReportedFindings::pathsOf(result->groups).size();
            archiveBytes = archive.size();
            application.exit(ok ? 0 : 1);
        },
        nullptr);
    worker->start({::getuid(), QStringLiteral("BENCH"), QString::fromLocal8Bit(argv[2]),
                   QString::fromLocal8Bit(argv[3])});
    const QPointer<ScanWorkerProcess> running(worker);
    const int code = application.exec();
    // The worker reaped, and its temporary folder removed, as the helper does after each scan.
    while (running) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ok=%d seconds=%.3f peak_kib=%ld groups=%lld findings=%lld archive_bytes=%lld "
                "notifications=%lld\n",
                ok ? 1 : 0, seconds, usage.ru_maxrss, static_cast<long long>(groups),
                static_cast<long long>(paths), static_cast<long long>(archiveBytes),
                static_cast<long long>(notifications));
    return code;
}
