// Root's mount view start-up time beside a plain user's stalled FUSE mounts:
//   tessaly-mount-view-bench MOUNTS DEPTH NAME_BYTES ROUNDS
// makes MOUNTS dead mounts (as uid 65534) at the bottom of a chain of DEPTH folders named with
// NAME_BYTES bytes each, inside the disk, then takes ROUNDS views of the disk, each on a thread
// of its own, and prints the median and the slowest in milliseconds. Needs root and FUSE.
#include "platform/ThreadMountView.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// A dead mount at staged, moved to `name` in folder; its server's end stays open, unread.
bool deadMountMovedTo(const QByteArray &staged, int folder, const QByteArray &name)
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    const QByteArray options
        = "fd=" + QByteArray::number(device) + ",rootmode=40000,user_id=65534,group_id=65534";
    return device >= 0 && ::mkdir(staged.constData(), 0755) == 0
        && ::mkdirat(folder, name.constData(), 0755) == 0
        && ::mount("dead", staged.constData(), "fuse.dead", MS_NOSUID | MS_NODEV,
                   options.constData())
        == 0
        && ::move_mount(AT_FDCWD, staged.constData(), folder, name.constData(), 0) == 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MOUNTS DEPTH NAME_BYTES ROUNDS\n", argv[0]);
        return 2;
    }
    const int mounts = std::atoi(argv[1]);
    const int depth = std::atoi(argv[2]);
    const int nameBytes = std::max(1, std::atoi(argv[3]));
    const int rounds = std::max(1, std::atoi(argv[4]));
    char scratch[] = "/tmp/tessaly-view-bench.XXXXXX";
    if (!::mkdtemp(scratch))
        return 1;
    const QByteArray base(scratch);
    const QByteArray disk = base + "/disk";
    ::mkdir(disk.constData(), 0755);
    ::mkdir((base + "/staging").constData(), 0755);
    // The mounts live in a namespace of the bench's own: nothing is left on the machine.
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 1;
    int bottom = ::open(disk.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QByteArray name(nameBytes, 'd');
    for (int level = 0; level < depth; ++level) {
        ::mkdirat(bottom, name.constData(), 0755);
        const int next = ::openat(bottom, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(bottom);
        bottom = next;
    }
    for (int i = 0; i < mounts; ++i) {
        const QByteArray place = "m" + QByteArray::number(i);
        if (!deadMountMovedTo(base + "/staging/" + place, bottom, place)) {
            std::perror("cannot make a dead mount");
            return 1;
        }
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            const ThreadMountView view(
                ThreadMountView::Choice::inside(QFile::decodeName(disk), QFile::decodeName(base)));
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!view.error().isEmpty())
                std::fprintf(stderr, "view failed: %s\n", qPrintable(view.error().left(300)));
        }).join();
    }
    // The kernel's own share: the table read whole and thrown away, as often.
    std::vector<double> reads;
    std::vector<char> buffer(1 << 20);
    qint64 tableBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        tableBytes = 0;
        for (ssize_t got; (got = ::read(table, buffer.data(), buffer.size())) > 0;)
            tableBytes += got;
        ::close(table);
        reads.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    std::sort(reads.begin(), reads.end());
    std::printf("mounts=%d depth=%d name=%d: median %.1f ms, slowest %.1f ms (%d views); "
                "the %lld-byte table alone: median %.1f ms\n",
                mounts, depth, nameBytes, times[times.size() / 2], times.back(), rounds, tableBytes,
                reads[reads.size() / 2]);
    // The chain is left for the script to remove: its mounts end with this namespace.
    std::printf("%s\n", scratch);
    return 0;
}
