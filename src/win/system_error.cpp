#include "win/system_error.h"

#include "base/handle.h"
#include "core/text.h"

namespace fix::win {

std::wstring SystemMessage(DWORD code) {
    base::UniqueLocal<wchar_t*> buffer;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    return TrimSystemMessage(std::wstring_view(buffer ? buffer.get() : L"", len));
}

}  // namespace fix::win
