#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// One time budget for every search of a rule item (product setting "Scan/ItemTimeLimit",
// seconds): pattern searches charge the time they take to the budget in effect on their thread,
// none runs past what is left, and once it is spent the item's searches find nothing more. The
// first search refused so logs why and counts the item as not searched (ScanSkips).
class SearchBudget
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SearchBudget(QString item, double seconds = configuredSeconds());

    // The deadline of a search that may run `limit` seconds: never past what is left. None
    // when the budget is spent (logged and counted the first time).
    std::optional<Clock::time_point> deadline(double limit);
    void charge(Clock::duration spent);
    bool spent() const { return m_left.load() <= Clock::duration::zero(); }
    // Logs and counts the item as not searched, once.
    void noteSpent();

    // Makes the budget the one of this thread's searches while it lives (null: none).
    class Scope
    {
    public:
        explicit Scope(SearchBudget *budget);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SearchBudget *m_previous;
    };
    static SearchBudget *current();

    static constexpr double defaultSeconds = 30.0;
    // The configured budget, read again by reloadConfiguredSeconds() (a new scan).
    static double configuredSeconds();
    static void reloadConfiguredSeconds();

private:
    QString m_item;
    double m_seconds;
    std::atomic<Clock::duration> m_left;
    std::atomic<bool> m_noted {false};
};
