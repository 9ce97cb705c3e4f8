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

}  // namespace ui
