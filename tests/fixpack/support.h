#pragma once
// Helpers of the fixpack tests: archives in memory, scratch folders, running commands.
#include "common/bytes.h"
#include "common/memory_source.h"
#include "common/memory_tree.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "core/error.h"
#include "core/zip_reader.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace fixpacktest {

namespace fs = std::filesystem;
using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

using fixtest::MemorySource;

class MemorySink final : public fix::zip::ByteSink {
public:
    std::string bytes;
    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        if (bytes.size() < offset + size) bytes.resize(offset + size);
        std::copy_n(data, size, bytes.data() + offset);
    }
    void Truncate(uint64_t size) override { bytes.resize(size); }
};

// What an unpacking made, by relative path, and the progress it reported.
struct Unpacked {
    std::map<std::wstring, fixtest::MemoryTree::File> files;
    std::vector<std::wstring> folders;           // in the order they were made
    std::map<std::wstring, int32_t> barMaximum;  // last header size reported per entry
    std::optional<std::wstring> error;
};

inline Unpacked Unpack(std::string archive) {
    Unpacked out;
    fixtest::MemoryTree tree;
    MemorySource source(std::move(archive));
    try {
        fix::zip::ExtractAll(source, L"W\\", tree, [&](const fix::zip::ProgressReport& report) {
            out.barMaximum[report.fileName.substr(2)] = report.headerUncompressedSize;
        });
    } catch (const fix::Error& e) {
        out.error = e.message();
    }
    out.files = std::move(tree.files);
    for (const std::wstring& made : tree.log)
        if (made.starts_with(L"dir:")) out.folders.push_back(made.substr(4));
    return out;
}

using fixtest::WindowsProgram;

// Zeros of any length, without the memory.
class Zeros final : public fix::zip::ByteSource {
public:
    explicit Zeros(uint64_t size) : size_(size) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        const size_t n = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
        std::memset(buffer, 0, n);
        return n;
    }

private:
    uint64_t size_;
};

// "big.bin", 4 GiB - 1 zero bytes (0xFFFFFFFF marks a Zip64 field, so the first size that needs
// Zip64), then "small.txt". Written once: deflating it takes seconds.
inline const std::string& BigArchive() {
    static const std::string archive = [] {
        MemorySink sink;
        fix::zip::ZipWriter writer(sink);
        Zeros zeros(0xFFFFFFFFull);
        MemorySource small("after the big one");
        EXPECT_TRUE(writer.AddFile({"big.bin"}, zeros).zip64);
        EXPECT_FALSE(writer.AddFile({"small.txt"}, small).zip64);
        writer.Finish();
        return sink.bytes;
    }();
    return archive;
}

using fixtest::TempFolder;

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace fixpacktest
