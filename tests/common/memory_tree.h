#pragma once
// An unpacking's output held in memory. Shared by the native test families.
#include "core/zip_reader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fixtest {

// Records what an extraction makes, in order; an unfinished file has no stamp.
class MemoryTree final : public fix::zip::OutputTree {
public:
    struct File {
        std::string data;
        std::optional<fix::zip::FileStamp> stamp;
    };
    std::set<std::wstring> folders;
    std::map<std::wstring, File> files;
    std::vector<std::wstring> log;  // "dir:" / "file:" + path, in creation order
    std::optional<uint64_t> room;   // what Room() answers

    void MakeFolders(std::wstring_view path) override {
        if (!path.empty() && folders.insert(std::wstring(path)).second) log.push_back(L"dir:" + std::wstring(path));
    }
    std::unique_ptr<fix::zip::OutputFile> CreateOutputFile(std::wstring_view path, const std::wstring&) override {
        File& file = files[std::wstring(path)] = File{};
        log.push_back(L"file:" + std::wstring(path));
        return std::make_unique<Handle>(file);
    }
    std::optional<uint64_t> Room() const override { return room; }
    std::wstring DiskFullText() const override { return L"Disk full"; }

private:
    struct Handle final : fix::zip::OutputFile {
        explicit Handle(File& f) : file(f) {}
        void Write(const uint8_t* data, size_t size) override { file.data.append(reinterpret_cast<const char*>(data), size); }
        void Finish(const fix::zip::FileStamp& stamp) override { file.stamp = stamp; }
        File& file;
    };
};

}  // namespace fixtest
