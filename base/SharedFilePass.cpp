/*
 * Runs one shared pass over files for several analyses at once. Each file is opened through its
 * folder handle, read once and handed to every analysis's worker; the per-analysis ID lists are
 * interned as an answer set whose ID is memoised under the path's key. A caller asks for one file
 * on its own through answerSetOf(), using the caller's ThreadState under m_callerMutex, or
 * submit()s lists that a thread pool claims filesPerClaim at a time while wait() lets the caller
 * join in. begin() sets the analyses, thread count and hash seeds, and end() stops the threads and
 * clears every memo. acquireBytes() and releaseBytes() cap the bytes being read at once.
 */
#include "base/SharedFilePass.h"

#include "base/ThreadLogScope.h"
#include "base/Utility.h"
#include "platform/FolderHandle.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

namespace {
Q_LOGGING_CATEGORY(lcSharedFilePass, "tessaly.base.filepass")

const QString threadsKey = QStringLiteral("Scan/WorkerThreads");
// How often a waiting walk asks whether the scan was cancelled.
constexpr std::chrono::milliseconds cancelPollInterval {20};
// Files a thread takes at once: neighbours in a list mostly share a folder, which the thread
// then opens once, and the threads meet on the job's counter less often.
constexpr qsizetype filesPerClaim = 16;
// Bytes of read buffer a thread keeps between files.
constexpr qsizetype keptBufferBytes = 4 * 1024 * 1024;

// Example: answers {{1,4},{}} with alias false give "1,4,;;"; with alias true, "A1,4,;;".
QByteArray answerSetKey(const std::vector<std::vector<int>> &answers, bool alias)
{
    QByteArray key(alias ? "A" : "");
    for (const std::vector<int> &ids : answers) {
        for (const int id : ids)
            key += QByteArray::number(id) + ',';
        key += ';';
    }
    return key;
}
} // namespace

// The files of one submit() call; workers take them in order, a few at a time.
struct SharedFilePass::Job
{
    Job(qsizetype count, std::function<QString(qsizetype)> pathOf,
        std::function<void(qsizetype, quint32)> heard)
        : pathAt(std::move(pathOf))
        , answered(std::move(heard))
        , size(count)
    {
    }
    const std::function<QString(qsizetype)> pathAt;
    const std::function<void(qsizetype, quint32)> answered;
    const qsizetype size;
    // Index of the first file not yet claimed; fetch_add may move it past size, which only means
    // nothing is left.
    std::atomic<qsizetype> next {0};
};

SharedFilePass &SharedFilePass::instance()
{
    static SharedFilePass pass;
    return pass;
}

SharedFilePass::SharedFilePass() = default;

SharedFilePass::~SharedFilePass()
{
    end();
}

int SharedFilePass::configuredThreads()
{
    // hardware_concurrency() may return 0, so it is raised to at least 1.
    const int cores = int(std::max(1U, std::thread::hardware_concurrency()));
    bool ok = false;
    const int threads = ProductSettings::value(threadsKey, cores).toInt(&ok);
    // A missing, non-numeric or non-positive setting falls back to the core count; the result is
    // clamped to 1..maximumThreads.
    return std::clamp(ok && threads > 0 ? threads : cores, 1, maximumThreads);
}

void SharedFilePass::begin(const std::vector<const Analysis *> &analyses,
                           std::function<bool()> cancelled, int threads)
{
    // A begin() during a pass first stops its threads and drops its memo.
    end();
    // Null analyses are dropped, so the positions in an answer set follow the non-null analyses in
    // order.
    std::copy_if(analyses.cbegin(), analyses.cend(), std::back_inserter(m_analyses),
                 [](const Analysis *analysis) { return analysis != nullptr; });
    m_cancelled = std::move(cancelled);
    ++m_generation;
    m_threadCount = std::clamp(threads > 0 ? threads : configuredThreads(), 1, maximumThreads);
    // Fresh seeds per pass feed keyOf(); two paths share a memo entry only if both of their hashes
    // collide.
    m_seeds[0] = size_t(QRandomGenerator::system()->generate64());
    m_seeds[1] = size_t(QRandomGenerator::system()->generate64());
    // The progress listener is only ever called on this thread (see tellProgress()).
    m_progressThread = std::this_thread::get_id();
}

void SharedFilePass::end()
{
    // Threads are stopped before the memo and answer sets are cleared, so no worker writes into
    // them meanwhile.
    stopThreads();
    {
        std::lock_guard lock(m_callerMutex);
        m_caller = ThreadState();
    }
    for (MemoShard &shard : m_memo) {
        std::lock_guard lock(shard.mutex);
        shard.setOfFile.clear();
    }
    m_memoisedFiles = 0;
    {
        std::lock_guard lock(m_setsMutex);
        m_answerSets.clear();
        m_idOfAnswerSet.clear();
    }
    m_analyses.clear();
    ++m_generation;
    m_cancelled = nullptr;
    m_jobs.clear();
    m_firstOpenJob = 0;
    m_filesSubmitted = 0;
    m_filesAnswered = 0;
    // Set by stopThreads() and by a cancelled wait(); cleared here so the next pass can submit
    // again.
    m_stop = false;
    m_progressListener = nullptr;
    m_progressAsked = 0;
    m_progressAnswered = 0;
    m_progressRead = 0;
}

void SharedFilePass::setProgressListener(std::function<void(const Progress &)> listener)
{
    m_progressListener = std::move(listener);
    // The first report comes no sooner than one interval after the listener is set.
    m_nextProgress = std::chrono::steady_clock::now() + progressInterval;
}

SharedFilePass::Progress SharedFilePass::progress() const
{
    return {m_progressAsked.load(), m_progressAnswered.load(), m_progressRead.load()};
}

void SharedFilePass::tellProgress(bool now)
{
    // Calls from other threads return at once, so the listener runs only on the thread that called
    // begin().
    if (!m_progressListener || std::this_thread::get_id() != m_progressThread)
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time < m_nextProgress)
        return;
    m_nextProgress = time + progressInterval;
    m_progressListener(progress());
}

void SharedFilePass::release(const Analysis *analysis)
{
    // Releasing any one of the pass's analyses ends the whole pass; an analysis not in it changes
    // nothing.
    if (std::find(m_analyses.cbegin(), m_analyses.cend(), analysis) != m_analyses.cend())
        end();
}

SharedFilePass::Key SharedFilePass::keyOf(const QString &path) const
{
    return {qHash(QStringView(path), m_seeds[0]), qHash(QStringView(path), m_seeds[1])};
}

std::optional<quint32> SharedFilePass::memoised(const Key &key) const
{
    MemoShard &shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.setOfFile.find(key);
    if (found == shard.setOfFile.cend())
        return std::nullopt;
    return found->second;
}

quint32 SharedFilePass::store(const Key &key, Answers answers, ThreadState &state)
{
    const quint32 set = idOfAnswerSet(std::move(answers), state);
    MemoShard &shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    // An existing entry is replaced without counting; a new one that would pass memoisedFilesLimit
    // is erased again, so past the limit files are still analysed but not remembered.
    const auto [at, added] = shard.setOfFile.insert_or_assign(key, set);
    if (added && ++m_memoisedFiles > memoisedFilesLimit) {
        shard.setOfFile.erase(at);
        --m_memoisedFiles;
    }
    return set;
}

quint32 SharedFilePass::idOfAnswerSet(Answers answers, ThreadState &state)
{
    const QByteArray setKey = answerSetKey(answers.ofAnalysis, answers.alias);
    // The thread's own cache is tried first, so m_setsMutex is taken only for a set this thread
    // has not seen; equal answer sets always get one ID.
    const auto known = state.knownSets.constFind(setKey);
    if (known != state.knownSets.cend())
        return *known;
    std::lock_guard lock(m_setsMutex);
    auto set = m_idOfAnswerSet.constFind(setKey);
    if (set == m_idOfAnswerSet.cend()) {
        // The new ID is the index the set takes in m_answerSets.
        set = m_idOfAnswerSet.insert(setKey, quint32(m_answerSets.size()));
        m_answerSets.push_back(std::move(answers));
    }
    state.knownSets.insert(setKey, *set);
    return *set;
}

SharedFilePass::Workers SharedFilePass::newWorkers() const
{
    Workers workers;
    for (const Analysis *analysis : m_analyses)
        workers.push_back(analysis->newWorker());
    return workers;
}

void SharedFilePass::acquireBytes(qint64 bytes)
{
    // A file larger than the whole allowance waits until it can be read alone.
    const auto take = [&] {
        // A reservation is taken whenever nothing is held, even beyond the limit, or when it fits.
        // Example: with nothing held, 2×limit bytes are taken; with 1 byte held, limit bytes wait.
        qint64 held = m_bytesInFlight.load();
        while (held == 0 || held + bytes <= bytesInFlightLimit) {
            if (m_bytesInFlight.compare_exchange_weak(held, held + bytes))
                return true;
        }
        return false;
    };
    if (take())
        return;
    std::unique_lock lock(m_bytesMutex);
    ++m_bytesWaiters;
    // The predicate retests take() under the lock on every wake-up.
    m_bytesFreed.wait(lock, take);
    --m_bytesWaiters;
}

void SharedFilePass::releaseBytes(qint64 bytes)
{
    m_bytesInFlight -= bytes;
    // A waiter counts itself under the lock before it tests, so it either sees these bytes
    // given back or is counted here and woken.
    if (m_bytesWaiters.load() > 0) {
        {
            std::lock_guard lock(m_bytesMutex);
        }
        m_bytesFreed.notify_all();
    }
}

SharedFilePass::Answers SharedFilePass::analyseFile(const QString &path, ThreadState &state)
{
    // Opened through its folder's handle, reached as the listings reach it: no link followed.
    const qsizetype slash = path.lastIndexOf(u'/');
    // Example: "/a/b.txt" gives folder "/a" and name "b.txt"; "/b.txt" gives "/"; "b.txt" gives
    // ".".
    const QString folderPath = slash > 0 ? path.left(slash)
        : slash == 0                     ? QStringLiteral("/")
                                         : QStringLiteral(".");
    // The handle is kept while consecutive files share a folder, which claiming neighbours
    // together makes common.
    if (!state.folder.valid() || folderPath != state.folderPath) {
        state.folder
            = FolderHandle::openInMachine(QFile::encodeName(folderPath), state.machineRoot);
        state.folderPath = folderPath;
    }
    // Counted as read even when the folder or file cannot be opened, so progress moves on failures
    // too.
    ++m_progressRead;
    // An unopenable folder or file gives empty answers for every analysis, which are memoised like
    // any other.
    if (!state.folder.valid())
        return {std::vector<std::vector<int>>(m_analyses.size()), false};
    const RegularFile::Opened file
        = RegularFile::openAt(state.folder.get(), QFile::encodeName(path.mid(slash + 1)), path);
    if (!file.ok())
        return {std::vector<std::vector<int>>(m_analyses.size()), false};
    return analyseOpened(file, path, state);
}

SharedFilePass::Answers SharedFilePass::analyseOpened(const RegularFile::Opened &file,
                                                      const QString &path, ThreadState &state)
{
    Answers answers {std::vector<std::vector<int>>(m_analyses.size()), false};
    // Reserves the file's size up to the read cap; a negative size reserves nothing.
    const qint64 reserved = std::clamp<qint64>(file.info.st_size, 0, Utility::searchReadCap);
    acquireBytes(reserved);
    try {
        const RegularFile::Status status
            = RegularFile::readOpenedInto(file, path, Utility::searchReadCap, state.buffer);
        // A file over the cap is still analysed, with a null buffer beside the descriptor.
        if (status == RegularFile::Status::Ok || status == RegularFile::Status::TooLarge) {
            const QByteArray *bytes = status == RegularFile::Status::Ok ? &state.buffer : nullptr;
            answers.alias = Utility::isOpenFileAlias(file.fd.get(), bytes);
            for (size_t i = 0; i < state.workers.size(); ++i) {
                if (state.workers[i])
                    answers.ofAnalysis[i]
                        = state.workers[i]->analyse(bytes, file.fd.get(), path, m_stop);
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcSharedFilePass).noquote() << QStringLiteral("Contents of %1 not analysed: %2")
                                                     .arg(path, QString::fromUtf8(error.what()));
        // An exception from any worker clears every analysis's answers for the file, so no partial
        // set is memoised.
        answers.ofAnalysis.assign(m_analyses.size(), {});
    }
    // The buffer is kept for the next file unless an unusually large one grew it.
    if (state.buffer.capacity() > keptBufferBytes)
        state.buffer = QByteArray();
    // Reached on both paths, with or without a caught exception, so the reservation is always
    // given back.
    releaseBytes(reserved);
    return answers;
}

std::optional<std::vector<int>> SharedFilePass::answers(const Analysis *analysis,
                                                        const QString &path)
{
    const auto position = std::find(m_analyses.cbegin(), m_analyses.cend(), analysis);
    // An analysis not in the pass gives nullopt; a file left unanswered because the pass was
    // stopped gives an empty list.
    if (position == m_analyses.cend())
        return std::nullopt;
    const std::optional<quint32> set = answerSetOf(path);
    if (!set)
        return std::vector<int>();
    std::lock_guard lock(m_setsMutex);
    // Copied out under m_setsMutex because another thread may grow m_answerSets meanwhile.
    return m_answerSets[*set].ofAnalysis[size_t(position - m_analyses.cbegin())];
}

std::optional<quint32> SharedFilePass::answerSetOf(const QString &path)
{
    if (m_analyses.empty())
        return std::nullopt;
    const Key key = keyOf(path);
    // A memoised answer is returned even after a stop; only new analysis is refused.
    if (const std::optional<quint32> known = memoised(key))
        return known;
    if (m_stop)
        return std::nullopt;
    ++m_progressAsked;
    quint32 set = 0;
    {
        // The caller's ThreadState is shared by every thread asking directly and by
        // helpWithJobs(), so it is only used under m_callerMutex; its workers are made on first
        // use.
        std::lock_guard lock(m_callerMutex);
        if (m_caller.workers.empty())
            m_caller.workers = newWorkers();
        set = store(key, analyseFile(path, m_caller), m_caller);
    }
    ++m_progressAnswered;
    tellProgress(false);
    return set;
}

std::optional<bool> SharedFilePass::answerSetHas(quint32 set, const Analysis *analysis,
                                                 int id) const
{
    const auto position = std::find(m_analyses.cbegin(), m_analyses.cend(), analysis);
    if (position == m_analyses.cend())
        return std::nullopt;
    std::lock_guard lock(m_setsMutex);
    const std::vector<int> &ids
        = m_answerSets.at(set).ofAnalysis[size_t(position - m_analyses.cbegin())];
    // binary_search needs each worker's IDs in ascending order.
    return std::binary_search(ids.cbegin(), ids.cend(), id);
}

bool SharedFilePass::answerSetIsAlias(quint32 set) const
{
    std::lock_guard lock(m_setsMutex);
    return m_answerSets.at(set).alias;
}

void SharedFilePass::submit(qsizetype count, std::function<QString(qsizetype)> pathAt,
                            std::function<void(qsizetype, quint32)> answered)
{
    // With one thread, no analyses, a stop or an empty list, nothing is queued and answered is
    // never called.
    if (m_threadCount <= 1 || m_analyses.empty() || m_stop || count < 1)
        return;
    startThreads();
    {
        std::lock_guard lock(m_jobMutex);
        m_jobs.push_back(std::make_shared<Job>(count, std::move(pathAt), std::move(answered)));
        m_filesSubmitted += count;
        // Asked grows by the whole job at once; answered grows one file at a time in
        // analyseClaimed().
        m_progressAsked += count;
    }
    // One thread is woken; it wakes another while work is left over (see work()), so small
    // jobs do not wake every thread.
    m_jobReady.notify_one();
}

void SharedFilePass::wait()
{
    // The caller works through the queue first, then waits for the files other threads still hold.
    helpWithJobs();
    std::unique_lock lock(m_jobMutex);
    const auto allDone = [this] { return m_filesAnswered.load() == m_filesSubmitted.load(); };
    // Waits in 20 ms steps, testing for cancellation and reporting progress between them with the
    // job lock released.
    while (!m_jobDone.wait_for(lock, cancelPollInterval, allDone)) {
        lock.unlock();
        const bool cancelled = m_cancelled && m_cancelled();
        tellProgress(false);
        lock.lock();
        if (cancelled) {
            m_stop = true;
            // Waits until no thread is inside a claim, so no job callback runs once wait()
            // returns.
            m_jobDone.wait(lock, [this] { return m_busy.load() == 0; });
            break;
        }
    }
    // Jobs are dropped after every wait(), so the counters start from zero for the next submit().
    m_jobs.clear();
    m_firstOpenJob = 0;
    m_filesSubmitted = 0;
    m_filesAnswered = 0;
    lock.unlock();
    tellProgress(true);
}

// The waiting caller is the pool's last thread: it analyses files too until none is left to hand
// out, and asks between claims whether the scan was cancelled.
void SharedFilePass::helpWithJobs()
{
    std::lock_guard callerLock(m_callerMutex);
    // Set to now so the loop's first pass tests for cancellation at once.
    auto nextCancelTest = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() >= nextCancelTest) {
            // Returning leaves wait() to test cancellation itself and set the stop.
            if (m_cancelled && m_cancelled())
                return;
            nextCancelTest = std::chrono::steady_clock::now() + cancelPollInterval;
        }
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(m_jobMutex);
            if (m_stop)
                return;
            job = nextOpenJob();
        }
        if (!job)
            return;
        if (m_caller.workers.empty())
            m_caller.workers = newWorkers();
        // One batch at a time, so the cancellation test runs between batches.
        analyseNextClaim(*job, m_caller);
        tellProgress(false);
    }
}

void SharedFilePass::startThreads()
{
    if (!m_threads.empty())
        return;
    // The caller's own thread works as the last one while it waits.
    for (int i = 1; i < m_threadCount; ++i)
        m_threads.emplace_back(ThreadLogScope::carry([this] { work(); }));
}

void SharedFilePass::stopThreads()
{
    {
        std::lock_guard lock(m_jobMutex);
        // m_quitting lets sleeping workers return; m_stop ends a claim in progress after its
        // current file.
        m_quitting = true;
        m_stop = true;
    }
    m_jobReady.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    std::lock_guard lock(m_jobMutex);
    // Cleared after the joins, so threads started later wait for work again.
    m_quitting = false;
}

// The first job with files left to hand out; called with m_jobMutex held.
std::shared_ptr<SharedFilePass::Job> SharedFilePass::nextOpenJob()
{
    // m_firstOpenJob only moves forward, past jobs whose files are all claimed, though some may
    // still be in analysis.
    while (m_firstOpenJob < m_jobs.size()) {
        const std::shared_ptr<Job> &job = m_jobs[m_firstOpenJob];
        if (job->next.load() < job->size)
            return job;
        ++m_firstOpenJob;
    }
    return nullptr;
}

// Whether the open jobs hold more than the claim a thread is about to take from `job`; called
// with m_jobMutex held.
bool SharedFilePass::moreThanOneClaimOpen(const Job &job) const
{
    // Example: a job with 40 files unclaimed and claims of 16 gives true; 10 unclaimed and no
    // later job gives false.
    return job.size - job.next.load() > filesPerClaim || m_firstOpenJob + 1 < m_jobs.size();
}

void SharedFilePass::work()
{
    ThreadState state;
    state.workers = newWorkers();
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_jobMutex);
            // Quitting is tested before stop, so a stopped pool that is not quitting keeps its
            // threads asleep.
            m_jobReady.wait(lock, [this, &job] {
                if (m_quitting)
                    return true;
                if (m_stop)
                    return false;
                job = nextOpenJob();
                return job != nullptr;
            });
            if (m_quitting)
                return;
            // One more thread is woken only when work remains past this claim, so wake-ups pass
            // along the pool as needed.
            if (moreThanOneClaimOpen(*job))
                m_jobReady.notify_one();
        }
        analyseJob(*job, state);
    }
}

void SharedFilePass::analyseJob(Job &job, ThreadState &state)
{
    while (analyseNextClaim(job, state)) { }
}

bool SharedFilePass::analyseNextClaim(Job &job, ThreadState &state)
{
    // Counted busy before the stop test, so a cancelled wait() waits for these files (their
    // paths belong to the caller) or this thread sees the stop.
    ++m_busy;
    // Under a stop the claim is empty, so the thread only counts itself busy and leaves; end is
    // clamped because fetch_add may overshoot size.
    const qsizetype first = m_stop ? job.size : job.next.fetch_add(filesPerClaim);
    const qsizetype end = std::min(first + filesPerClaim, job.size);
    for (qsizetype index = first; index < end && !m_stop; ++index)
        analyseClaimed(job, index, state);
    const bool idle = --m_busy == 0;
    // Notifies on the last answer, or when the last busy thread leaves a stopped pass: the two
    // conditions wait() waits for.
    if (m_filesAnswered.load() == m_filesSubmitted.load() || (idle && m_stop)) {
        std::lock_guard lock(m_jobMutex);
        m_jobDone.notify_all();
    }
    // True while the job has files past this claim, which makes analyseJob() claim again.
    return end < job.size;
}

void SharedFilePass::analyseClaimed(Job &job, qsizetype index, ThreadState &state)
{
    const QString path = job.pathAt(index);
    const Key key = keyOf(path);
    std::optional<quint32> set = memoised(key);
    if (!set)
        set = store(key, analyseFile(path, state), state);
    // Called on whichever thread handled the file, including the caller during helpWithJobs().
    if (job.answered)
        job.answered(index, *set);
    ++m_progressAnswered;
    ++m_filesAnswered;
}
