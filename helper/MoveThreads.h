#pragma once

#include <QHash>
#include <QThreadPool>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/types.h>

// The threads the helper's moves run on. A move may wait without end on a file system of its
// caller's own, so each caller uid runs at most runningPerUid moves at once: its further moves
// wait behind its own, at most waitingPerUid of them, and take their turn on the threads after
// other uids' moves. A move of another uid finds a thread while fewer than
// maxThreads / runningPerUid uids hold theirs. Threads are made as moves need them and end when
// idle.
class MoveThreads
{
public:
    static constexpr int runningPerUid = 2;
    static constexpr std::size_t waitingPerUid = 64;
    static constexpr int maxThreads = 32;
    using Move = std::function<void()>;

    MoveThreads();
    ~MoveThreads();
    MoveThreads(const MoveThreads &) = delete;
    MoveThreads &operator=(const MoveThreads &) = delete;

    // False, and move is not run, when waitingPerUid moves of the uid wait already.
    bool start(uid_t uid, Move move);
    // Returns once every move started has run, the waiting ones too.
    void waitForDone();

private:
    struct UidMoves
    {
        int running = 0;
        std::deque<Move> waiting;
    };

    void run(uid_t uid, const Move &move);

    std::mutex m_lock;
    QHash<uid_t, UidMoves> m_uids;
    QThreadPool m_pool;
};
