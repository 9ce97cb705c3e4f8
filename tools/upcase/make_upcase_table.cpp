// Writes src/core/upcase_table.cpp from the system's own upper case of every UTF-16 unit
// (RtlUpcaseUnicodeChar, by which the file systems compare names), as runs of one delta: a run of
// stride 1 holds every unit from first to last, one of stride 2 every other unit (the paired
// letters of the Latin, Greek and Cyrillic blocks). Run under Wine by tools/make_upcase_table.sh.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

namespace {

using UpcaseFn = WCHAR(NTAPI*)(WCHAR);

struct Run {
    unsigned first, last, stride;
    int delta;
};

}  // namespace

int wmain() {
    const auto upcase = reinterpret_cast<UpcaseFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    if (!upcase) return 1;
    const auto delta = [&](unsigned c) { return static_cast<int>(upcase(static_cast<WCHAR>(c))) - static_cast<int>(c); };
    std::vector<Run> runs;
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        if (delta(c) == 0) continue;
        Run run{c, c, 1, delta(c)};
        unsigned next = c + 1;
        while (next <= 0xFFFF && delta(next) == 0) ++next;
        if (next <= 0xFFFF && delta(next) == run.delta && next - c <= 2) {
            run.stride = next - c;
            while (next <= 0xFFFF && delta(next) == run.delta) {
                run.last = next;
                // The units between two of a stride-2 run must be unchanged.
                if (run.stride == 2 && (next + 1 > 0xFFFF || delta(next + 1) != 0)) break;
                next += run.stride;
            }
        }
        runs.push_back(run);
        c = run.last;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("// Made by tools/make_upcase_table.sh from the system's RtlUpcaseUnicodeChar: do not edit.\n"
                "#include \"core/upcase.h\"\n\nnamespace fix::upcase_detail {\n\n"
                "extern const UpcaseRun kUpcaseRuns[] = {\n");
    for (const Run& r : runs)
        std::printf("    {0x%04X, 0x%04X, %u, %d},\n", r.first, r.last, r.stride, r.delta);
    std::printf("};\nextern const size_t kUpcaseRunCount = std::size(kUpcaseRuns);\n\n}  // namespace fix::upcase_detail\n");
    return 0;
}
