#pragma once
#include <string>
#include <string_view>

namespace fix {

// Invalid sequences become U+FFFD, one per maximal invalid subpart, as Windows decodes them.
std::wstring DecodeUtf8(std::string_view bytes);
// The other way, for the archive tools and the tests; an unpaired surrogate is encoded on its own.
std::string EncodeUtf8(std::wstring_view text);

}  // namespace fix
