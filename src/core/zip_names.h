#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace fix::zip {

// Names under kUtf8NameFlag and in Unicode Path fields are decoded with core/utf8.h.
inline constexpr unsigned kUtf8NameFlag = 1u << 11;

// Calls fn(text, belongs) for each Unicode Path field (0x7075) of a local header's extra data, in
// order: its name as written ("/" kept) and whether its CRC-32 is the local name's, the one test
// that tells a field the name's writer made from one a renaming program left behind.
void ForEachUnicodePath(std::string_view localName, std::string_view localExtra,
                        const std::function<void(std::wstring text, bool belongs)>& fn);

// The name an entry is unpacked under, with every "/" already turned into "\".
// The local Unicode Path field wins only while its CRC still matches the local name,
// since a tool that renamed the entry may have left a stale field behind.
std::wstring EntryName(std::string_view centralName, unsigned centralFlags, std::string_view localName,
                       std::string_view localExtra);

}  // namespace fix::zip
