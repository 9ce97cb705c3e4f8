// Control for the kill tests: writes one file over another in place, a piece at a time, as a copy
// over the installed exe once did.  in_place_writer SOURCE DEST
#include <windows.h>

#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE from = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE to = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE || to == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> piece(1 << 20);
    for (DWORD got = 0; ReadFile(from, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0;) {
        DWORD written = 0;
        if (!WriteFile(to, piece.data(), got, &written, nullptr)) return 1;
        Sleep(5);
    }
    return 0;
}
