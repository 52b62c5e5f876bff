#include "base/SharedFilePass.h"

#include "FakeMac.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace {
// An analysis that answers {size of the file} and counts what it read; `delay` slows each file.
class CountingAnalysis : public SharedFilePass::Analysis
{
public:
    class Worker : public SharedFilePass::Worker
    {
    public:
        explicit Worker(const CountingAnalysis &owner)
            : m_owner(owner)
        {
        }
        std::vector<int> analyse(const QByteArray *bytes, int, const QString &path,
                                 const std::atomic<bool> &) override
        {
            std::this_thread::sleep_for(m_owner.delay);
            std::lock_guard lock(m_owner.mutex);
            ++m_owner.readsOf[path];
            m_owner.threads.insert(std::this_thread::get_id());
            return {bytes ? int(bytes->size()) : -1};
        }

    private:
        const CountingAnalysis &m_owner;
    };

    std::unique_ptr<SharedFilePass::Worker> newWorker() const override
    {
        return std::make_unique<Worker>(*this);
    }
    int reads() const
    {
        std::lock_guard lock(mutex);
        int total = 0;
        for (const int count : readsOf)
            total += count;
        return total;
    }

    std::chrono::milliseconds delay {0};
    mutable std::mutex mutex;
    mutable QHash<QString, int> readsOf;
    mutable std::set<std::thread::id> threads;
};

QStringList writeFiles(const FakeMac &mac, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(
            mac.writeFile(QStringLiteral("/Library/Tree/file%1").arg(i), QByteArray(i, 'x')));
    return paths;
}
} // namespace

// Each file is read once for every analysis, whether the pool read it ahead or the walk asked
// first, and the answers do not depend on the number of threads.
TEST(SharedFilePass, EachFileIsReadOnceForAllAnalysesWithAnyNumberOfThreads)
{
    FakeMac mac;
    // Enough files that the threads take their few at a time more than once.
    const QStringList paths = writeFiles(mac, 400);
    for (const int threads : {1, 4}) {
        CountingAnalysis first;
        CountingAnalysis second;
        SharedFilePass pass;
        pass.begin(
            {&first, nullptr, &second}, [] { return false; }, threads);
        pass.submit(300, [&paths](qsizetype index) { return paths.at(index); });
        pass.wait();
        for (int i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(pass.answers(&first, paths[i]), std::vector<int>({i})) << threads;
            EXPECT_EQ(pass.answers(&second, paths[i]), std::vector<int>({i})) << threads;
        }
        EXPECT_EQ(pass.answers(&first, mac.path("/Library/Tree")), std::vector<int>());
        EXPECT_EQ(pass.answers(nullptr, paths[0]), std::nullopt);
        EXPECT_EQ(first.reads(), paths.size());
        EXPECT_EQ(second.reads(), paths.size());
        EXPECT_EQ(first.threads.size() > 1, threads > 1);
        pass.end();
        EXPECT_EQ(pass.answers(&first, paths[0]), std::nullopt);
    }
}

TEST(SharedFilePass, CancelStopsThePoolAndLeavesTheRestUnread)
{
    FakeMac mac;
    const QStringList paths = writeFiles(mac, 200);
    CountingAnalysis analysis;
    analysis.delay = std::chrono::milliseconds(5);
    std::atomic<bool> cancelled {false};
    SharedFilePass pass;
    pass.begin(
        {&analysis}, [&cancelled] { return cancelled.load(); }, 2);
    std::thread canceller([&] {
        while (analysis.reads() < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = true;
    });
    {
        // Paths handed out one at a time belong to the caller: none is asked for once wait()
        // has returned.
        const std::vector<QString> named(paths.cbegin(), paths.cend());
        const auto half = qsizetype(named.size() / 2);
        pass.submit(half, [&named](qsizetype index) { return named.at(size_t(index)); });
        pass.submit(qsizetype(named.size()) - half,
                    [&named, half](qsizetype index) { return named.at(size_t(half + index)); });
        pass.wait();
    }
    canceller.join();
    const int readBeforeStop = analysis.reads();
    EXPECT_LT(readBeforeStop, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(analysis.reads(), readBeforeStop); // the files in hand were finished before
    // Files not read before the cancel answer nothing and are not read now.
    EXPECT_EQ(pass.answers(&analysis, paths.last()), std::vector<int>());
    pass.end();
    EXPECT_EQ(analysis.reads(), readBeforeStop);
}
