// Timed by bench/run.py from outside. Modes:
//   extract <archive> <folder>      our reader, as the program unpacks (progress handler attached)
//   floor-mem <archive>             inflate + CRC-32 of every entry in memory, nothing written
//   floor-write <archive> <folder>  the same, each entry written under its stored name (no checks)
//   isal-floor-mem, isal-floor-write  the same two with ISA-L's inflate and CRC-32 for zlib's
#include "common/utf8.h"
#include "core/error.h"
#include "core/zip_format.h"
#include "core/zip_reader.h"
#include "plain_inflate.h"
#include "posix/file_source.h"
#include "posix/output_tree.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace fix::zip;

namespace {

// mkdir -p for the parent of path; the floor trusts the names.
void MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
}

int Extract(const std::string& archive, std::string folder) {
    if (folder.back() != '/') folder += '/';
    PosixFileSource source(archive);
    PosixOutputTree tree(folder);
    uint64_t reports = 0;
    ExtractAll(source, std::wstring(folder.begin(), folder.end()), tree,
               [&](const ProgressReport&) { ++reports; });
    std::printf("reports %llu\n", static_cast<unsigned long long>(reports));
    return 0;
}

// The least any extractor must do: inflate and check every entry, optionally writing it.
template <class Engine>
int Floor(const std::string& archive, const char* folder) {
    PosixFileSource source(archive);
    std::vector<uint8_t> in(kInputBlockSize), out(kWritePieceSize);
    CentralDirectoryReader reader(source, FindCentralDirectory(source));
    CentralEntry entry;
    uint64_t total = 0;
    while (reader.Next(entry)) {
        const LocalHeader local = ReadLocalHeader(source, entry.localHeaderOffset);
        const std::string path = std::string(folder ? folder : "") + "/" + entry.name;
        if (!entry.name.empty() && entry.name.back() == '/') {
            if (folder) MakeParents(path);
            continue;
        }
        int fd = -1;
        if (folder) {
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 && errno == ENOENT) {
                MakeParents(path);
                fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            }
            if (fd < 0) return 2;
        }
        bool ok = true;
        const uint32_t crc = fixbench::PlainInflate<Engine>(source, entry, local, in, out, [&](const uint8_t* data, size_t piece) {
            if (fd >= 0 && write(fd, data, piece) != static_cast<ssize_t>(piece)) return false;
            total += piece;
            return true;
        }, ok);
        if (!ok) return 2;
        if (fd >= 0) close(fd);
        if (crc != entry.crc32) return 3;
    }
    std::printf("bytes %llu\n", static_cast<unsigned long long>(total));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && !std::strcmp(argv[1], "extract")) return Extract(argv[2], argv[3]);
        if (argc == 3 && !std::strcmp(argv[1], "floor-mem")) return Floor<fixbench::Zlib>(argv[2], nullptr);
        if (argc == 4 && !std::strcmp(argv[1], "floor-write")) return Floor<fixbench::Zlib>(argv[2], argv[3]);
        if (argc == 3 && !std::strcmp(argv[1], "isal-floor-mem")) return Floor<fixbench::Isal>(argv[2], nullptr);
        if (argc == 4 && !std::strcmp(argv[1], "isal-floor-write")) return Floor<fixbench::Isal>(argv[2], argv[3]);
    } catch (const fix::Error& e) {
        std::fprintf(stderr, "%s\n", fixtest::Utf8(e.message()).c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: zip_bench extract|floor-mem|floor-write <archive> [folder]\n");
    return 64;
}
