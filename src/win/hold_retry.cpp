#include "win/hold_retry.h"

#include <algorithm>

namespace fix::win {

bool IsHoldError(DWORD code, bool targetHeld) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || (targetHeld && code == ERROR_ACCESS_DENIED);
}

bool RetryWhileHeld(const std::function<bool()>& attempt, const HoldWait& wait) {
    const ULONGLONG start = GetTickCount64();
    // 10 ms doubling to 500: a scanner's hold of a few milliseconds costs little, a long one few tries.
    for (DWORD pause = 10;; pause = pause >= 250 ? 500 : pause * 2) {
        if (attempt()) return true;
        const DWORD code = GetLastError();
        const ULONGLONG waited = GetTickCount64() - start;
        if (!IsHoldError(code, wait.targetHeld) || waited >= wait.patienceMs) {
            SetLastError(code);
            return false;
        }
        if (wait.beforePause) wait.beforePause();
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, wait.patienceMs - waited)));
    }
}

}  // namespace fix::win
