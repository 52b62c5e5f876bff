/*
 * Runs moves on one QThreadPool capped at maxThreads, keeping per uid in m_uids how many run and
 * which wait. start() hands a move to the pool or queues it, and run(), after each move, passes
 * the uid's next waiting move to the pool on the same share. All bookkeeping is done under m_lock.
 */
#include "helper/MoveThreads.h"

MoveThreads::MoveThreads()
{
    m_pool.setMaxThreadCount(maxThreads);
}

MoveThreads::~MoveThreads()
{
    waitForDone();
}

bool MoveThreads::start(uid_t uid, Move move)
{
    std::lock_guard lock(m_lock);
    UidMoves &moves = m_uids[uid];
    if (moves.running < runningPerUid) {
        ++moves.running;
        m_pool.start([this, uid, move = std::move(move)] { run(uid, move); });
        return true;
    }
    if (moves.waiting.size() >= waitingPerUid)
        return false;
    moves.waiting.push_back(std::move(move));
    return true;
}

void MoveThreads::waitForDone()
{
    m_pool.waitForDone();
}

void MoveThreads::run(uid_t uid, const Move &move)
{
    move();
    std::lock_guard lock(m_lock);
    UidMoves &moves = m_uids[uid];
    if (moves.waiting.empty()) {
        // A uid's entry goes once nothing of it runs or waits, so m_uids holds only active uids.
        if (--moves.running == 0)
            m_uids.remove(uid);
        return;
    }
    // The uid's next move queues behind what other uids started meanwhile, on this uid's share.
    m_pool.start([this, uid, next = std::move(moves.waiting.front())] { run(uid, next); });
    moves.waiting.pop_front();
}
