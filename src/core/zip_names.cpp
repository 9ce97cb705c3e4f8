#include "core/zip_names.h"

#include <optional>

#include "core/cp437.h"
#include "core/inflater.h"
#include "core/zip_format.h"

namespace fix::zip {

void ForEachUnicodePath(std::string_view localName, std::string_view localExtra,
                        const std::function<void(std::wstring text, bool belongs)>& fn) {
    const uint32_t nameCrc = Crc32(0, reinterpret_cast<const uint8_t*>(localName.data()), localName.size());
    ForEachExtraField(localExtra, [&](uint16_t tag, std::string_view data) {
        if (tag != kUnicodePathTag || data.size() < 5) return;
        FieldReader field(data);
        field.Skip(1);  // version
        const uint32_t stored = field.U32();
        fn(DecodeUtf8(field.Bytes(field.Left())), stored == nameCrc);
    });
}

std::wstring EntryName(std::string_view centralName, unsigned centralFlags, std::string_view localName,
                       std::string_view localExtra) {
    std::optional<std::wstring> name;
    ForEachUnicodePath(localName, localExtra, [&](std::wstring text, bool belongs) {
        // The first matching field wins; later ones are ignored.
        if (!name && belongs) name = std::move(text);
    });
    if (!name) name = (centralFlags & kUtf8NameFlag) ? DecodeUtf8(centralName) : DecodeCp437(centralName);
    // Done after decoding, so names from all three sources are treated alike.
    for (wchar_t& c : *name)
        if (c == L'/') c = L'\\';
    return *name;
}

}  // namespace fix::zip
