#include "ui/memo.h"

namespace ui {

void Memo::AppendLine(const std::wstring& line) {
    int end = GetWindowTextLengthW(hwnd_);
    std::wstring text = line + L"\r\n";
    if (end > 0) {
        // Keep one line per entry even if the text was left without a final line break.
        std::wstring current = Text();
        if (current.size() < 2 || current.compare(current.size() - 2, 2, L"\r\n") != 0) text.insert(0, L"\r\n");
    }
    SendMessageW(hwnd_, EM_SETSEL, end, end);
    SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
}

std::optional<LRESULT> Memo::Reflected(UINT msg, WPARAM wp, LPARAM) {
    if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLOREDIT) return std::nullopt;
    // Read-only, the log still keeps the white of an editable one.
    const auto dc = reinterpret_cast<HDC>(wp);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace ui
