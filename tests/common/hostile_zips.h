#pragma once
// Archives that common readers unpack otherwise than their central directory says: each one a way to
// make what a maker looked at differ from what is installed. The tool and fixpack's check must refuse
// them all, before anything is written. Shared by the reader's tests, the check's and the differential.
#include "common/zip_builder.h"
#include "core/error.h"

#include <string>
#include <vector>

namespace ziptest {

struct Hostile {
    const char* what;
    std::string archive;
    fix::ErrorKind kind;
    std::wstring subject = {};  // the entry the refusal names
    std::wstring reason = {};   // for Format: the reason the maker reads
};

// The first bytes of a Windows program, enough for the tool's test of one.
inline std::string ProgramBytes(char mark) {
    std::string pe(512, mark);
    pe[0] = 'M', pe[1] = 'Z';
    const uint32_t at = 0x80;
    for (int i = 0; i < 4; ++i) pe[0x3C + i] = static_cast<char>(at >> (8 * i));
    pe.replace(at, 6, std::string("PE\0\0\x64\x86", 6));
    return pe;
}

inline uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}
inline void Set16(std::string& s, size_t at, uint32_t v) { s[at] = static_cast<char>(v), s[at + 1] = static_cast<char>(v >> 8); }
inline void Set32(std::string& s, size_t at, uint32_t v) { Set16(s, at, v & 0xFFFF), Set16(s, at + 2, v >> 16); }

// BuildZip's output in its parts: the local headers with data, the central directory, the end record.
struct ZipParts {
    std::string locals, central, end;
};
inline ZipParts Split(const std::string& zip) {
    const size_t endAt = zip.size() - 22;
    const uint32_t centralAt = Get32(zip, endAt + 16);
    return {zip.substr(0, centralAt), zip.substr(centralAt, endAt - centralAt), zip.substr(endAt)};
}
inline std::string EndRecord(uint32_t count, uint32_t size, uint32_t offset, uint16_t count16 = 0, uint16_t comment = 0) {
    std::string e;
    Put32(e, 0x06054b50);
    Put32(e, 0);
    Put16(e, count16 ? count16 : count);
    Put16(e, count16 ? count16 : count);
    Put32(e, size);
    Put32(e, offset);
    Put16(e, comment);
    return e;
}
inline std::string Zip64Records(uint64_t recordOffset, uint64_t count, uint64_t size, uint64_t offset) {
    std::string r;
    Put32(r, 0x06064b50);
    Put32(r, 44), Put32(r, 0);
    Put16(r, 45), Put16(r, 45);
    Put32(r, 0), Put32(r, 0);
    for (uint64_t v : {count, count, size, offset}) Put32(r, static_cast<uint32_t>(v)), Put32(r, static_cast<uint32_t>(v >> 32));
    Put32(r, 0x07064b50);
    Put32(r, 0);
    Put32(r, static_cast<uint32_t>(recordOffset)), Put32(r, static_cast<uint32_t>(recordOffset >> 32));
    Put32(r, 1);
    return r;
}

// The Zip64 records and locator inside the last central entry's comment, before an end record that is
// not saturated; the Zip64 record points to a second directory that lists another program.
inline std::string Zip64InComment(bool agreeing) {
    const ZipParts good = Split(BuildZip({{.name = "kordavo.Tovi.exe", .data = ProgramBytes('g')}}));
    ZipParts evil = Split(BuildZip({{.name = "kordavo.Tovi.exe", .data = ProgramBytes('e')}}));
    const auto evilAt = static_cast<uint32_t>(good.locals.size());
    Set32(evil.central, 42, evilAt);
    const auto secondAt = static_cast<uint32_t>(good.locals.size() + evil.locals.size());
    const auto firstAt = static_cast<uint32_t>(secondAt + evil.central.size());
    std::string first = good.central;
    const uint64_t recordAt = firstAt + first.size();
    const std::string records = agreeing ? Zip64Records(recordAt, 1, first.size() + 76, firstAt)
                                         : Zip64Records(recordAt, 1, evil.central.size(), secondAt);
    Set16(first, 32, static_cast<uint32_t>(records.size()));
    first += records;
    return good.locals + evil.locals + evil.central + first + EndRecord(1, static_cast<uint32_t>(first.size()), firstAt);
}

inline std::vector<Hostile> HostileArchives() {
    using K = fix::ErrorKind;
    const std::string exe = ProgramBytes('g'), other = ProgramBytes('e');
    const Entry good{.name = "kordavo.Tovi.exe", .data = exe};
    std::vector<Hostile> cases;

    // The end record counts fewer entries than its directory holds; readers that read the whole
    // directory unpack the later one, another program of the same name.
    {
        const std::string zip = BuildZip({good, {.name = "kordavo.Tovi.exe", .data = other}});
        ZipParts p = Split(zip);
        Set16(p.end, 8, 1), Set16(p.end, 10, 1);
        cases.push_back({"the end record counts fewer entries than the directory holds", p.locals + p.central + p.end,
                         K::Format, {}, L"its central directory holds more than the entries its end record counts"});
        Set16(p.end, 8, 3), Set16(p.end, 10, 3);
        cases.push_back({"the end record counts more entries than the directory holds", p.locals + p.central + p.end,
                         K::Format, {}, L"its central directory's entries run past the size its end record gives"});
    }
    {
        ZipParts p = Split(BuildZip({good}));
        Set32(p.end, 12, Get32(p.end, 12) - 1);
        cases.push_back({"the directory's size is one byte short", p.locals + p.central + p.end, K::Format, {},
                         L"its central directory does not end where its end record begins"});
        ZipParts q = Split(BuildZip({good}));
        Set16(q.end, 20, 5);
        cases.push_back({"a comment said to run past the end of the file", q.locals + q.central + q.end + "x", K::Format, {},
                         L"its end record's comment runs past the end of the file"});
        ZipParts r = Split(BuildZip({good}));
        cases.push_back({"a directory that ends before its end record", r.locals + r.central + std::string(4, '\0') + r.end,
                         K::Format, {}, L"its central directory does not end where its end record begins"});
    }
    cases.push_back({"Zip64 records in the last entry's comment point to another directory", Zip64InComment(false),
                     K::Format, {}, L"its Zip64 end record and its end record give different central directories"});
    cases.push_back({"Zip64 records in the last entry's comment, agreeing with the end record", Zip64InComment(true),
                     K::Format, {}, L"its central directory does not end where its Zip64 end record begins"});

    // Names.
    cases.push_back({"a central Unicode Path field names another entry as the program",
                     BuildZip({good, {.name = "x.exe", .data = other, .centralExtra = UnicodePathField("x.exe", "kordavo.Tovi.exe")}}),
                     K::OtherName, L"x.exe"});
    cases.push_back({"a local Unicode Path field names another entry as the program",
                     BuildZip({{.name = "x.exe", .data = other, .localExtra = UnicodePathField("x.exe", "kordavo.Tovi.exe")}, good}),
                     K::OtherName, L"x.exe"});
    cases.push_back({"a stale local Unicode Path field", BuildZip({good, {.name = "a.txt", .data = "1",
                                                                          .localExtra = UnicodePathField("old.txt", "old.txt")}}),
                     K::OtherName, L"a.txt"});
    cases.push_back({"a local name other than the central one",
                     BuildZip({{.name = "kordavo.Tovi.exe", .data = other, .localName = "x.exe"}}), K::OtherName,
                     L"kordavo.Tovi.exe"});

    // What the entry is.
    struct Kind { const char* what; uint32_t mode; K kind; } const kinds[] = {
        {"a Unix symbolic link", 0120777, K::SymbolicLink}, {"a Unix character device", 0020644, K::NotAFile},
        {"a Unix block device", 0060644, K::NotAFile},      {"a Unix fifo", 0010644, K::NotAFile},
        {"a Unix socket", 0140644, K::NotAFile},            {"a Unix folder under a file's name", 0040755, K::NotAFile},
    };
    for (const Kind& k : kinds)
        cases.push_back({k.what, BuildZip({{.name = "kordavo.Tovi.exe", .data = exe, .madeBy = 3 << 8, .attributes = k.mode << 16}}),
                         k.kind, L"kordavo.Tovi.exe"});
    cases.push_back({"a Windows reparse point", BuildZip({{.name = "kordavo.Tovi.exe", .data = exe, .madeBy = 10 << 8, .attributes = 0x420}}),
                     K::SymbolicLink, L"kordavo.Tovi.exe"});

    // How the entry is stored.
    cases.push_back({"flagged encrypted, its data plain deflate", BuildZip({good, {.name = "s.txt", .data = "1", .flags = 1}}),
                     K::Encrypted, L"s.txt"});
    cases.push_back({"a method the tool cannot read after a good entry",
                     BuildZip({good, {.name = "b.txt", .data = "b", .method = 12, .stored = "b"}}), K::UnsupportedMethod});
    {
        std::string zip = BuildZip({good});
        Set16(zip, 8, 0);  // the local header says stored, the central one deflate
        cases.push_back({"a local method other than the central one", zip, K::HeaderMismatch, L"kordavo.Tovi.exe"});
    }
    cases.push_back({"a local size other than the central one", BuildZip({{.name = "kordavo.Tovi.exe", .data = exe, .localSize = 7}}),
                     K::HeaderMismatch, L"kordavo.Tovi.exe"});
    return cases;
}

}  // namespace ziptest
