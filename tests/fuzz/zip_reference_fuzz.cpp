// Feeds arbitrary bytes to the tool's reader and to the reference reading of tests/fuzz/reference_zip.h,
// and aborts on any disagreement about the entries: their count, names, sizes, CRC-32s or offsets, or
// whether the archive is read at all.
#include "common/memory_source.h"
#include "fuzz/reference_compare.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fixtest::MemorySource source(bytes);
    const std::string disagreement = reference::Disagreement(source, bytes);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "FINDING: %s\n", disagreement.c_str());
        std::abort();
    }
    return 0;
}
