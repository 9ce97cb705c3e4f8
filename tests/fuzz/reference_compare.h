#pragma once
// The tool's reading of an archive's structure against the reference reading: the same entries, or
// both refuse it. Used by the fuzz target and by the reader's tests.
#include "fuzz/reference_zip.h"
#include "core/error.h"
#include "core/zip_format.h"

#include <optional>
#include <string>
#include <vector>

namespace reference {

inline std::optional<std::vector<Entry>> ToolReads(fix::zip::ByteSource& source) {
    std::vector<Entry> entries;
    try {
        fix::zip::CentralEntry entry;
        for (fix::zip::CentralDirectoryReader reader(source, fix::zip::FindCentralDirectory(source)); reader.Next(entry);)
            entries.push_back({entry.name, entry.crc32, entry.compressedSize, entry.uncompressedSize, entry.localHeaderOffset});
    } catch (const fix::Error&) {
        return std::nullopt;
    }
    return entries;
}

// Empty when the two readings agree; otherwise what differs.
inline std::string Disagreement(fix::zip::ByteSource& source, std::string_view bytes) {
    const auto tool = ToolReads(source);
    const auto ref = Read(bytes);
    if (tool.has_value() != ref.has_value()) return tool ? "the tool reads it, the reference refuses it" : "the tool refuses it, the reference reads it";
    if (!tool) return "";
    if (tool->size() != ref->size()) return "entry count " + std::to_string(tool->size()) + " against " + std::to_string(ref->size());
    for (size_t i = 0; i < tool->size(); ++i)
        if (!((*tool)[i] == (*ref)[i])) return "entry " + std::to_string(i) + " differs in name, CRC-32, size or offset";
    return "";
}

}  // namespace reference
