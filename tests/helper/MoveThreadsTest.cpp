#include "helper/MoveThreads.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {
// Moves that wait at it until it opens, and what the others did meanwhile.
class Door
{
public:
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void note(const QString &what)
    {
        std::lock_guard lock(m_lock);
        m_noted.append(what);
        m_changed.notify_all();
    }
    // A guard, not a measurement: the note is expected at once.
    bool waitForNote(const QString &what)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_noted.contains(what); });
    }
    QStringList noted()
    {
        std::lock_guard lock(m_lock);
        return m_noted;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    QStringList m_noted;
};

TEST(MoveThreadsTest, AUidsMovesPastItsShareWaitBehindItsOwnAndAnotherUidsMoveRuns)
{
    Door door;
    MoveThreads threads;
    // Moves that wait hold every thread but one uid's share, each uid its whole share, hers too.
    constexpr uid_t her = 1000;
    for (uid_t uid = her; uid < her + MoveThreads::maxThreads / MoveThreads::runningPerUid - 1;
         ++uid) {
        for (int i = 0; i < MoveThreads::runningPerUid; ++i)
            ASSERT_TRUE(threads.start(uid, [&door] { door.pass(); }));
    }
    for (std::size_t i = 0; i < MoveThreads::waitingPerUid; ++i)
        ASSERT_TRUE(threads.start(her, [&door, i] { door.note(QString::number(i)); }));
    EXPECT_FALSE(threads.start(her, [&door] { door.note(QStringLiteral("past the bound")); }));

    ASSERT_TRUE(threads.start(2000, [&door] { door.note(QStringLiteral("another uid's")); }));
    ASSERT_TRUE(door.waitForNote(QStringLiteral("another uid's")));
    EXPECT_EQ(door.noted(), QStringList {QStringLiteral("another uid's")}) << "hers wait";

    door.open();
    threads.waitForDone();
    const QStringList noted = door.noted();
    EXPECT_EQ(noted.size(), qsizetype(MoveThreads::waitingPerUid) + 1);
    EXPECT_FALSE(noted.contains(QStringLiteral("past the bound")));
}
} // namespace
