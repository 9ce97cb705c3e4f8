#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fixtest {

struct SeenDialog {
    std::wstring title;
    std::vector<std::wstring> texts;  // the non-empty Static children, in window order
    HWND owner = nullptr;             // while it showed
    bool ownerEnabled = false;
    std::wstring Text() const;        // texts joined with "\n"
};

// Watches this process for dialog boxes (#32770 windows), records their texts and presses
// their OK button (or the only button), so that code showing a modal box can be run in a test.
// Runs on its own thread while the tested code blocks in the box's modal loop.
class DialogWatcher {
public:
    DialogWatcher();
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    std::vector<SeenDialog> Seen() const;

private:
    void Run();
    void Poll();

    mutable std::mutex mutex_;
    std::vector<SeenDialog> seen_;
    std::set<HWND> handled_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace fixtest
