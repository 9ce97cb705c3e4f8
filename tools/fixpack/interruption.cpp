#include "interruption.h"

#include "files.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fixpack {
namespace {

#if defined(_WIN32)
struct Section {
    CRITICAL_SECTION section;
    Section() { InitializeCriticalSection(&section); }
};
CRITICAL_SECTION& Guard() {
    static Section guard;
    return guard.section;
}
void Lock() { EnterCriticalSection(&Guard()); }
void Unlock() { LeaveCriticalSection(&Guard()); }
#else
pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
void Lock() { pthread_mutex_lock(&guard); }
void Unlock() { pthread_mutex_unlock(&guard); }
#endif

fs::path staging;  // under guard
bool committed = false;
std::atomic<bool> ending{false};

#if defined(_WIN32)
// Set once the build's thread, interrupted, holds no file open.
HANDLE Quiet() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
#endif
std::atomic<int> late{0};

[[noreturn]] void End(int code) {
    std::fflush(stderr);
#if defined(_WIN32)
    ExitProcess(static_cast<UINT>(code));
#else
    _exit(code);
#endif
}

// Returns only when the archives have begun to move: the build then finishes first.
void Interrupted(int signal, const char* name) {
    Lock();
    if (committed) {
        late = signal;
        Unlock();
        return;
    }
    ending = true;
    if (staging.empty()) {
        std::fprintf(stderr, "\nfixpack: interrupted (%s)\n", name);
        End(128 + signal);
    }
#if defined(_WIN32)
    // The build holds a file open in the staging folder, which Windows cannot remove: it stops at its
    // next write, or before the moves, closes its files and removes what it staged, then waits here.
    const fs::path folder = staging;
    Unlock();
    WaitForSingleObject(Quiet(), 60000);
    Lock();
    staging = folder;
#endif
    // The build may still be writing there: a file made between the listing and the removal stays.
    std::error_code ec;
    for (int i = 0; i < 20 && fs::exists(staging, ec); ++i) fs::remove_all(staging, ec);
    if (fs::exists(staging, ec))
        std::fprintf(stderr, "\nfixpack: interrupted (%s): the tree is as it was, but %s could not be removed: remove it\n",
                     name, PathText(staging).c_str());
    else
        std::fprintf(stderr, "\nfixpack: interrupted (%s): nothing was put in place and what was written aside is "
                     "removed; the tree is as it was\n", name);
    End(128 + signal);
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    Interrupted(2, event == CTRL_C_EVENT ? "Ctrl+C" : event == CTRL_BREAK_EVENT ? "Ctrl+Break" : "console closed");
    return TRUE;  // the build finishes its moves and ends with LateInterruption
}
#else
sigset_t watched;

void* Watch(void*) {
    for (;;) {
        int signal = 0;
        if (sigwait(&watched, &signal) != 0) continue;
        Interrupted(signal, signal == SIGINT ? "SIGINT" : "SIGTERM");
    }
}
#endif

}  // namespace

void WatchInterruptions() {
#if defined(_WIN32)
    Guard();
    Quiet();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Watch, nullptr) == 0) pthread_detach(thread);
    else pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
#endif
}

Staged::Staged(const fs::path& folder) {
    Lock();
    staging = folder;
    Unlock();
}

Staged::~Staged() {
    Lock();
    staging.clear();
    Unlock();
}

Committing::Committing() {
    Lock();
    if (!ending) return;
    Unlock();
    throw Failure("interrupted");
}

Committing::~Committing() {
    // Set before the unlock, on failure too, so that a waiting interruption finds it true.
    committed = true;
    Unlock();
}

void NeverEndOnInterruption() {
    Lock();
    committed = true;
    Unlock();
}

int LateInterruption() { return late; }

bool Interrupting() { return ending; }

void WaitIfInterrupted() {
    if (!ending) return;
#if defined(_WIN32)
    SetEvent(Quiet());
#endif
    for (;;) {
#if defined(_WIN32)
        Sleep(1000);
#else
        pause();
#endif
    }
}

}  // namespace fixpack
