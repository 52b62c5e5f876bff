#pragma once

#include "platform/FileDescriptor.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

// One scan's pass over file contents: each file that a rule item tests is read once (a regular
// file, opened without following links, up to a logged size cap) and handed to every analysis
// of the scan (content patterns, YARA rules); their answers are memoised for the rest of the
// scan (up to memoisedFilesLimit files), so the family walk only reads answers. Files a walk is
// about to test can be handed to a pool of worker threads ahead of it (product setting
// "Scan/WorkerThreads", default: the number of cores, the walk's own thread counted: it joins
// the pool while it waits; 1 analyses each file on the walk's thread when it is first asked
// about).
// Answers, their order and the walk's cancel points do not depend on the number of threads.
// One scan at a time per process.
class SharedFilePass
{
public:
    // The state one thread needs to analyse files (a scanner, a scratch space, ...).
    class Worker
    {
    public:
        virtual ~Worker() = default;
        // The sorted ids of what matched. `bytes` is null when the file is larger than the read
        // cap; `fd` is the file, opened for reading. `stop` is set when the scan is cancelled.
        virtual std::vector<int> analyse(const QByteArray *bytes, int fd, const QString &path,
                                         const std::atomic<bool> &stop)
            = 0;
    };
    class Analysis
    {
    public:
        virtual ~Analysis() = default;
        // Called once per thread; the worker never outlives the pass.
        virtual std::unique_ptr<Worker> newWorker() const = 0;
    };

    static SharedFilePass &instance();

    SharedFilePass();
    ~SharedFilePass();
    SharedFilePass(const SharedFilePass &) = delete;
    SharedFilePass &operator=(const SharedFilePass &) = delete;

    // A new pass with these analyses (null ones are left out); `cancelled` is asked only on the
    // thread that calls wait(). `threads` 0 takes the product setting.
    void begin(const std::vector<const Analysis *> &analyses, std::function<bool()> cancelled,
               int threads = 0);
    // Stops the workers and drops every answer.
    void end();
    // Ends the pass when it uses the analysis (which is about to change or go away).
    void release(const Analysis *analysis);
    bool isActive() const { return !m_analyses.empty(); }
    int threadCount() const { return m_threadCount; }

    // Hands `count` files named by `pathAt` to the pool and returns at once; the pool's threads
    // call `pathAt` (so the paths need not all be held at once) and `answered`, which hears
    // each file's answer-set index, until wait() returns: both must stay valid until then.
    // Files are taken in the order they were handed over, a few at a time. Does nothing with
    // one thread.
    void submit(qsizetype count, std::function<QString(qsizetype)> pathAt,
                std::function<void(qsizetype, quint32)> answered = nullptr);
    // Analyses files handed over on the calling thread too, and returns when every one is
    // answered, or the scan is cancelled (then the threads finish the files in hand first and
    // take no other).
    void wait();
    // The analysis's answers for the file, analysed now when not yet; no value when the pass
    // does not run that analysis. After a cancel, files not yet analysed answer nothing.
    std::optional<std::vector<int>> answers(const Analysis *analysis, const QString &path);
    // The index of the file's answers from every analysis, analysed now when not yet; no value
    // when no pass runs, or after a cancel for a file not analysed. Files with the same answers
    // share an index, valid until the pass ends (see generation()).
    std::optional<quint32> answerSetOf(const QString &path);
    // Whether the analysis found `id` in the answer set; no value when the pass does not run it.
    std::optional<bool> answerSetHas(quint32 set, const Analysis *analysis, int id) const;
    // Whether the files of the answer set are Finder aliases (analysed all the same, so that a
    // file named on its own is answered as before; listings leave aliases out).
    bool answerSetIsAlias(quint32 set) const;
    // Changes whenever a pass begins or ends, so answer-set indices kept elsewhere can be dropped.
    quint64 generation() const { return m_generation; }

    // What the pass has done since it began: files handed over or asked about, those of them
    // answered, and the files read for it (a file answered from the memo is not read again).
    struct Progress
    {
        qint64 filesAsked = 0;
        qint64 filesAnswered = 0;
        qint64 filesRead = 0;
    };
    // Heard on the thread that began the pass while it waits for files or analyses one itself,
    // at most every progressInterval, and at the end of every wait(); cleared by end(). The
    // listener must not call into the pass.
    void setProgressListener(std::function<void(const Progress &)> listener);
    Progress progress() const;
    static constexpr std::chrono::milliseconds progressInterval {200};

    static constexpr int maximumThreads = 32;
    static int configuredThreads();
    // Bytes that the workers may hold read at once; one larger file is read alone.
    static constexpr qint64 bytesInFlightLimit = 64 * 1024 * 1024;
    // Files whose answers are memoised by path; beyond it a file asked about again by path is
    // read again (callers of submit() keep what `answered` told them).
    static constexpr size_t memoisedFilesLimit = 500000;

private:
    // A path's memo key: two independent seeded hashes, so the memo holds no path text.
    struct Key
    {
        size_t first;
        size_t second;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const { return key.first; }
    };
    struct Answers
    {
        std::vector<std::vector<int>> ofAnalysis; // one sorted list per analysis
        bool alias = false;
    };
    using Workers = std::vector<std::unique_ptr<Worker>>;
    // What one thread keeps between files: its workers, its read buffer, the folder it last read
    // in, and the answer sets it has already seen (ids never change within a pass).
    struct ThreadState
    {
        Workers workers;
        QByteArray buffer;
        QString folderPath;
        FileDescriptor folder;
        FileDescriptor machineRoot; // opened once per pass and thread
        QHash<QByteArray, quint32> knownSets;
    };
    // The per-file memo, split so that threads storing answers seldom wait for each other.
    struct MemoShard
    {
        std::mutex mutex;
        std::unordered_map<Key, quint32, KeyHash> setOfFile;
    };
    static constexpr size_t memoShards = 64;
    struct Job;

    Key keyOf(const QString &path) const;
    std::optional<quint32> memoised(const Key &key) const;
    quint32 store(const Key &key, Answers answers, ThreadState &state);
    quint32 idOfAnswerSet(Answers answers, ThreadState &state);
    MemoShard &shardOf(const Key &key) const { return m_memo[key.second % memoShards]; }
    Workers newWorkers() const;
    Answers analyseFile(const QString &path, ThreadState &state);
    Answers analyseOpened(const RegularFile::Opened &file, const QString &path, ThreadState &state);
    void acquireBytes(qint64 bytes);
    void releaseBytes(qint64 bytes);
    void startThreads();
    void stopThreads();
    void work();
    std::shared_ptr<Job> nextOpenJob();
    bool moreThanOneClaimOpen(const Job &job) const;
    void analyseJob(Job &job, ThreadState &state);
    // Analyses the job's next few files; false once it has none left to hand out.
    bool analyseNextClaim(Job &job, ThreadState &state);
    void helpWithJobs();
    void analyseClaimed(Job &job, qsizetype index, ThreadState &state);
    // Tells the listener, on the thread that began the pass only.
    void tellProgress(bool now);

    std::vector<const Analysis *> m_analyses;
    std::function<bool()> m_cancelled;
    int m_threadCount = 1;
    quint64 m_generation = 0;
    size_t m_seeds[2] {};
    std::atomic<bool> m_stop {false};

    mutable std::array<MemoShard, memoShards> m_memo;
    std::atomic<size_t> m_memoisedFiles {0};
    // Distinct answer sets: most files share a few (most often: nothing matched).
    mutable std::mutex m_setsMutex;
    std::vector<Answers> m_answerSets;
    QHash<QByteArray, quint32> m_idOfAnswerSet;

    std::mutex m_callerMutex;
    ThreadState m_caller;

    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::vector<std::shared_ptr<Job>> m_jobs; // handed over since the last wait()
    size_t m_firstOpenJob = 0; // the jobs before it have handed out all their files
    std::atomic<int> m_busy {0}; // threads between taking a file and finishing it
    // Files handed over since the last wait(), and those answered: the wait ends when they meet.
    std::atomic<qint64> m_filesSubmitted {0};
    std::atomic<qint64> m_filesAnswered {0};
    bool m_quitting = false;
    std::vector<std::thread> m_threads;

    std::function<void(const Progress &)> m_progressListener;
    std::thread::id m_progressThread;
    std::chrono::steady_clock::time_point m_nextProgress;
    std::atomic<qint64> m_progressAsked {0};
    std::atomic<qint64> m_progressAnswered {0};
    std::atomic<qint64> m_progressRead {0};

    // Taken and given back without a lock; a thread that must wait sleeps on the condition.
    std::atomic<qint64> m_bytesInFlight {0};
    std::atomic<int> m_bytesWaiters {0};
    std::mutex m_bytesMutex;
    std::condition_variable m_bytesFreed;
};
