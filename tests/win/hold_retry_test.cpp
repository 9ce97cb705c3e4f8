// The run's bound on all its waiting for other programs' holds, across its steps.
#include "win/hold_retry.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A step that another program holds for its first `held` attempts (for ever with -1), counting them.
struct HeldStep {
    int held;
    int attempts = 0;
    bool operator()() {
        ++attempts;
        if (held < 0 || attempts <= held) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        return true;
    }
};

bool Retry(HeldStep& step) {
    return fix::win::RetryWhileHeld([&step] { return step(); });
}

// Once a run has waited its bound in all, the next hold fails at its first refusal, with the hold's
// own error; a step that is not refused still goes through; a new run waits again. Counted in
// attempts, not in time: each pause is the step's own.
TEST(RunWaiting, AllTheStepsOfARunShareOneBound) {
    fix::win::BeginRunWaiting(300);
    HeldStep forever{-1};
    EXPECT_FALSE(Retry(forever));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_GT(forever.attempts, 1) << "the first hold was not waited for";

    HeldStep brief{2};
    EXPECT_FALSE(Retry(brief));
    EXPECT_EQ(brief.attempts, 1) << "waited past the run's bound";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HeldStep free{0};
    EXPECT_TRUE(Retry(free));

    // Control: the next run waits out the same brief hold.
    fix::win::BeginRunWaiting(fix::win::kRunPatienceMs);
    HeldStep again{2};
    EXPECT_TRUE(Retry(again));
    EXPECT_EQ(again.attempts, 3);
    // The other tests run with no bound of a run, as before any run began.
    fix::win::BeginRunWaiting(INFINITE);
}

}  // namespace
