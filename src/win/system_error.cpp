#include "win/system_error.h"

#include "core/text.h"

namespace fix::win {

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = TrimSystemMessage(std::wstring_view(buffer ? buffer : L"", len));
    if (buffer) LocalFree(buffer);
    return text;
}

}  // namespace fix::win
