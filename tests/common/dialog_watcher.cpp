/*
 * A background thread looks about every 20 ms for visible dialogs of this process, notes title,
 * texts and owner, then clicks a button. Each round lists the windows first, then updates the
 * record under the mutex that Seen also takes to copy it. A dialog handled once is skipped until
 * its handle dies.
 */
#include "common/dialog_watcher.h"

#include <chrono>

namespace fixtest {
namespace {

std::wstring ClassOf(HWND w) {
    wchar_t name[64];
    int n = GetClassNameW(w, name, 64);
    return std::wstring(name, n > 0 ? n : 0);
}

std::wstring TextOf(HWND w) {
    DWORD_PTR len = 0;
    // The window's own thread must answer, so each message waits at most a second; a hung window
    // yields an empty text.
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &len)) return L"";
    // The extra character holds the terminator that WM_GETTEXT writes; the resize below drops it.
    std::wstring text(len + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        1000, &got);
    text.resize(got);
    return text;
}

std::vector<HWND> OurDialogs() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(w) && ClassOf(w) == L"#32770")
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

std::wstring SeenDialog::Text() const {
    std::wstring out;
    for (const auto& t : texts) {
        if (!out.empty()) out += L"\n";
        out += t;
    }
    return out;
}

// thread_ is declared after the members that Run uses, so they exist before the thread starts.
DialogWatcher::DialogWatcher() : thread_([this] { Run(); }) {}

DialogWatcher::~DialogWatcher() {
    stop_ = true;
    thread_.join();
}

std::vector<SeenDialog> DialogWatcher::Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void DialogWatcher::Run() {
    while (!stop_) {
        Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void DialogWatcher::Poll() {
    std::vector<HWND> dialogs = OurDialogs();
    std::lock_guard lock(mutex_);
    // Forget closed boxes: their handles may come back for new ones.
    for (auto it = handled_.begin(); it != handled_.end();)
        it = IsWindow(*it) ? std::next(it) : handled_.erase(it);

    for (HWND dlg : dialogs) {
        if (handled_.count(dlg)) continue;
        SeenDialog seen;
        seen.title = TextOf(dlg);
        seen.owner = GetWindow(dlg, GW_OWNER);
        // A modal box normally disables its owner, so this is read before the click below can
        // close the box.
        seen.ownerEnabled = seen.owner && IsWindowEnabled(seen.owner);
        HWND ok = nullptr, firstButton = nullptr;
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            std::wstring cls = ClassOf(c);
            if (cls == L"Static") {
                std::wstring t = TextOf(c);
                if (!t.empty()) seen.texts.push_back(std::move(t));
            } else if (cls == L"Button") {
                if (!firstButton) firstButton = c;
                if (GetDlgCtrlID(c) == IDOK) ok = c;
            }
        }
        HWND press = ok ? ok : firstButton;
        if (!press) continue;  // not built yet: look again on the next round
        handled_.insert(dlg);
        seen_.push_back(std::move(seen));
        // Posted, not sent, so this thread does not wait for the box while holding the mutex. The
        // record is already made, so code that runs once the click has closed the box finds it in
        // Seen.
        PostMessageW(press, BM_CLICK, 0, 0);
    }
}

}  // namespace fixtest
