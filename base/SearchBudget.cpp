/*
 * Implements time budgets for rule items: each budget holds the time left as an atomic duration
 * that searches shorten with charge(), and deadline() caps a search's own limit by what is left. A
 * thread_local pointer, set and restored by Scope, tells a search on that thread which budget
 * applies. The configured seconds are read from product settings once and cached in an atomic
 * until reloadConfiguredSeconds() clears them.
 */
#include "base/SearchBudget.h"

#include "base/ScanSkips.h"
#include "platform/ProductSettings.h"

#include <algorithm>

namespace {
thread_local SearchBudget *currentBudget = nullptr;
// Negative means not read yet; configuredSeconds() reads the setting on its next call.
std::atomic<double> configured {-1.0};

SearchBudget::Clock::duration durationOf(double seconds)
{
    return std::chrono::duration_cast<SearchBudget::Clock::duration>(
        std::chrono::duration<double>(seconds));
}
} // namespace

SearchBudget::SearchBudget(QString item, double seconds)
    : m_item(std::move(item))
    , m_seconds(seconds)
    , m_left(durationOf(seconds))
{
}

std::optional<SearchBudget::Clock::time_point> SearchBudget::deadline(double limit)
{
    if (spent()) {
        noteSpent();
        return std::nullopt;
    }
    // Example: a 10 s search limit with 4 s left gives a deadline 4 s from now; with 30 s left it
    // gives 10 s.
    return Clock::now() + std::min(durationOf(limit), m_left.load());
}

void SearchBudget::charge(Clock::duration spent)
{
    Clock::duration left = m_left.load();
    // Retried until no other thread changed the value in between; the result may drop below zero,
    // which spent() counts as spent.
    while (!m_left.compare_exchange_weak(left, left - spent)) { }
}

void SearchBudget::noteSpent()
{
    // exchange lets only the first caller, on any thread, log and count the item.
    if (m_noted.exchange(true))
        return;
    ScanSkips::instance().note(
        QStringLiteral("rule item \"%1\"").arg(m_item),
        QStringLiteral("its searches used up their time budget of %1 s (Scan/ItemTimeLimit); it "
                       "finds nothing more")
            .arg(m_seconds));
}

SearchBudget::Scope::Scope(SearchBudget *budget)
    : m_previous(currentBudget)
{
    currentBudget = budget;
}

SearchBudget::Scope::~Scope()
{
    // Restoring the previous pointer lets scopes nest on one thread.
    currentBudget = m_previous;
}

SearchBudget *SearchBudget::current()
{
    return currentBudget;
}

double SearchBudget::configuredSeconds()
{
    double seconds = configured.load();
    // Two threads may both find it unread and both read the setting; each stores what it read.
    if (seconds < 0) {
        seconds = ProductSettings::positiveSeconds(QStringLiteral("Scan/ItemTimeLimit"),
                                                   defaultSeconds);
        configured = seconds;
    }
    return seconds;
}

void SearchBudget::reloadConfiguredSeconds()
{
    configured = -1.0;
}
