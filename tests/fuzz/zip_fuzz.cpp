// Feeds arbitrary bytes to the reader, unpacking into a scratch folder on disk, and aborts when
// anything is created outside it or as a link, or when a failure escapes as anything but fix::Error.
#include "common/memory_source.h"
#include "common/utf8.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "core/zip_reader.h"
#include "posix/output_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace fix::zip;

namespace {

[[noreturn]] void Finding(const char* what, std::wstring_view path) {
    std::fprintf(stderr, "FINDING: %s: %s\n", what, fixtest::Utf8(path).c_str());
    std::abort();
}

// Every path handed to the file system must already be a plain relative one.
void CheckRelative(std::wstring_view path) {
    if (!path.empty() && (path.front() == L'\\' || path.back() == L'\\')) Finding("not relative", path);
    if (path.find(L':') != std::wstring_view::npos || path.find(L'/') != std::wstring_view::npos) Finding("separator or drive", path);
    size_t start = 0;
    while (start <= path.size() && !path.empty()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos) end = path.size();
        const std::wstring_view part = path.substr(start, end - start);
        if (part.empty() || part == L"." || part == L".." || part.back() == L'.' || part.back() == L' ')
            Finding("unnormalised component", path);
        start = end + 1;
    }
    if (fix::ResolveInsideFolder(path) != std::wstring(path)) Finding("not stable under normalisation", path);
}

// Caps what one input may write, so a small deflate bomb cannot stall the run.
constexpr uint64_t kWriteBudget = 64u << 20;

class CheckedTree final : public OutputTree {
public:
    explicit CheckedTree(const std::string& root) : disk_(root) {}
    void MakeFolders(std::wstring_view path) override {
        CheckRelative(path);
        disk_.MakeFolders(path);
    }
    std::unique_ptr<OutputFile> CreateOutputFile(std::wstring_view path, const std::wstring& display) override {
        CheckRelative(path);  // empty for "." or "": creating it fails on the folder, as it should
        return std::make_unique<Budgeted>(disk_.CreateOutputFile(path, display), written_);
    }

private:
    struct Budgeted final : OutputFile {
        Budgeted(std::unique_ptr<OutputFile> f, uint64_t& w) : file(std::move(f)), written(w) {}
        void Write(const uint8_t* data, size_t size) override {
            if ((written += size) > kWriteBudget) throw fix::Error(fix::ErrorKind::CannotWrite, L"", L"budget");
            file->Write(data, size);
        }
        void Finish(const FileStamp& stamp) override { file->Finish(stamp); }
        std::unique_ptr<OutputFile> file;
        uint64_t& written;
    };
    PosixOutputTree disk_;
    uint64_t written_ = 0;
};

fs::path Scratch() {
    // Leaked on purpose: the exit handler below still needs it after statics are gone.
    static const fs::path* root = [] {
        std::string pattern = (fs::temp_directory_path() / "zipfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] { std::error_code ec; fs::remove_all(Scratch().parent_path(), ec); });
        return new fs::path(fs::path(pattern) / "out");
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path out = Scratch();
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);

    fixtest::MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
    CheckedTree tree(out.string() + "/");
    try {
        ExtractAll(source, L"C:\\work\\", tree, [](const ProgressReport& report) {
            if (report.position < 0) std::abort();
        });
    } catch (const fix::Error&) {
    }

    // What is on disk agrees: only folders and regular files, all below the scratch folder.
    const fs::path parent = out.parent_path();
    for (const auto& sibling : fs::directory_iterator(parent))
        if (sibling.path() != out) Finding("created beside the folder", sibling.path().wstring());
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st) || !(fs::is_directory(st) || fs::is_regular_file(st))) Finding("not a plain file", it->path().wstring());
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    return 0;
}
