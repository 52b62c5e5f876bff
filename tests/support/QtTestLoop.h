#pragma once

#include <functional>

// Qt needs an application object for event loops and network access; tests that use them call
// this first. The object lives until the test program ends.
void ensureCoreApplication();

// Runs the event loop until the condition holds; false when the safety limit ran out first
// (a guard against a hanging test, not a timing check).
bool runEventsUntil(const std::function<bool()> &condition, int safetyLimitMs = 60000);
