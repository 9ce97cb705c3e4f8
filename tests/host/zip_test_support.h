/*
 * Unpacks an archive held in a string into an in-memory tree and returns the tree, the progress
 * reports and the failure together. Smaller helpers turn entry paths into native names and run
 * shell commands for tests that need real files.
 */
#pragma once
#include "core/error.h"
#include "common/bytes.h"
#include "common/failure.h"
#include "common/memory_source.h"
#include "common/memory_tree.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "common/zip_builder.h"
#include "posix/file_source.h"
#include "posix/output_tree.h"
#include "core/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ziptest {

using fixtest::ErrorText;
using fixtest::Expected;
using fixtest::Failure;
using Kind = fix::ErrorKind;
using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

using fixtest::MemorySource;

using fixtest::MemoryTree;

using Report = fix::zip::ProgressReport;
}  // namespace ziptest

namespace fix::zip {
// How GoogleTest shows a report: found by argument-dependent lookup.
inline void PrintTo(const ProgressReport& r, std::ostream* os) {
    *os << fixtest::Utf8(r.fileName) << " " << r.headerUncompressedSize << " " << r.position;
}
}  // namespace fix::zip

namespace ziptest {

struct Outcome {
    // After a failure the tree and the reports still hold what was gathered before it, so tests
    // can look at partial results.
    MemoryTree tree;
    std::vector<Report> reports;
    std::optional<Failure> error;
};

inline Outcome Extract(std::string archive, const std::wstring& folder = L"C:\\out\\",
                       std::optional<uint64_t> room = std::nullopt) {
    Outcome outcome;
    outcome.tree.room = room;
    MemorySource source(std::move(archive));
    outcome.error = fixtest::FailureFrom(
        [&] { fix::zip::ExtractAll(source, folder, outcome.tree, [&](const Report& r) { outcome.reports.push_back(r); }); });
    return outcome;
}

// A "\\"-separated entry path as a UTF-8 POSIX path.
inline std::string NativeName(std::wstring_view name) {
    std::string path = Utf8(name);
    // Replacing after the conversion is sound: bytes of multi-byte UTF-8 sequences are 0x80 or
    // above and cannot equal the backslash, 0x5C.
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

using fixtest::TempFolder;

// Runs a shell command; the test fails when it does.
inline void RunCommand(const std::string& command) {
    // A failed ASSERT_EQ returns from this function alone; the caller carries on with the failure
    // recorded.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace ziptest
