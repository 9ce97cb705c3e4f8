#pragma once
#include <windows.h>

#include <functional>

namespace fix::win {

// On-access scanners, the indexer and backup agents open a file for a moment right after it is
// written and closed, and a program just before it is replaced. What such a hold refuses is tried
// again, with a growing pause, for at most this long per step; then the failure stands.
inline constexpr DWORD kHoldPatienceMs = 5000;

// What another program's open handle makes a step fail with: a sharing or lock violation; with
// targetHeld, also the access refusal a rename gets when the file it replaces is open.
bool IsHoldError(DWORD code, bool targetHeld = false);

// Calls attempt until it succeeds, fails with an error that is no hold's, or patienceMs have passed
// since the first call; returns the last outcome with its error code as the last error. Before each
// pause, beforePause runs (for a step that must leave nothing behind while it waits).
struct HoldWait {
    bool targetHeld = false;
    DWORD patienceMs = kHoldPatienceMs;
    std::function<void()> beforePause;
};
bool RetryWhileHeld(const std::function<bool()>& attempt, const HoldWait& wait = {});

// All the waiting of one repair run, across its steps: a scanner that holds each new file for a few
// seconds must not make a run of many files look hung for minutes. Once a run has waited this long
// in all, a hold fails at once, with its own failure.
inline constexpr DWORD kRunPatienceMs = 30000;

// Starts a run's waiting anew, with budgetMs to wait in all (tests give less); each RetryWhileHeld
// until the next call waits at most what is left of it. Before the first call there is no bound.
void BeginRunWaiting(DWORD budgetMs = kRunPatienceMs);

}  // namespace fix::win
