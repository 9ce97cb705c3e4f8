#include "win/hold_retry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace fix::win {

bool IsHoldError(DWORD code, bool targetHeld) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || (targetHeld && code == ERROR_ACCESS_DENIED);
}

namespace {

// What the current run may still wait, in all; UINT64_MAX outside a run. The run's steps follow one
// another on one thread.
std::atomic<ULONGLONG> runLeftMs{UINT64_MAX};

}  // namespace

void BeginRunWaiting(DWORD budgetMs) { runLeftMs = budgetMs; }

bool RetryWhileHeld(const std::function<bool()>& attempt, const HoldWait& wait) {
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG patience = std::min<ULONGLONG>(wait.patienceMs, runLeftMs);
    const auto spend = [start] {
        const ULONGLONG waited = GetTickCount64() - start;
        const ULONGLONG left = runLeftMs;
        if (left != UINT64_MAX) runLeftMs = left > waited ? left - waited : 0;
    };
    // 10 ms doubling to 500: a scanner's hold of a few milliseconds costs little, a long one few tries.
    for (DWORD pause = 10;; pause = pause >= 250 ? 500 : pause * 2) {
        if (attempt()) {
            spend();
            return true;
        }
        const DWORD code = GetLastError();
        const ULONGLONG waited = GetTickCount64() - start;
        if (!IsHoldError(code, wait.targetHeld) || waited >= patience) {
            spend();
            SetLastError(code);
            return false;
        }
        if (wait.beforePause) wait.beforePause();
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, patience - waited)));
    }
}

}  // namespace fix::win
