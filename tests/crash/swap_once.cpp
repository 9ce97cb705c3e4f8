// Replaces one installed file as the tool does, for the power-cut model: the outcome goes to stdout,
// "swap: ok" or "swap: failed <text>". Success is also told to the model, by looking up
// DEST.reported-ok, so that it knows which of its cuts came after it.
//   swap_once SOURCE DEST KEEP_FOLDER   (KEEP_FOLDER is made; its parent must exist)
#include "base/handle.h"
#include "core/error.h"
#include "win/file_copy.h"
#include "win/work_folder.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: swap_once SOURCE DEST KEEP_FOLDER\n", stderr);
        return 2;
    }
    const std::wstring sourcePath = argv[1], dest = argv[2], keepPath = argv[3];
    fix::win::CopySource source{fix::base::UniqueFile(CreateFileW(sourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                                 nullptr, OPEN_EXISTING, 0, nullptr)),
                                sourcePath};
    const fix::base::UniqueFile work(fix::win::CreateHeldAdminOnlyFolder(keepPath));
    if (!source.file || !work) {
        std::printf("swap: failed to set up (error %lu)\n", GetLastError());
        return 2;
    }
    const fix::win::FolderRef held{work.get(), keepPath + L"\\"};
    const fix::win::KeptCopy keep{&held, L"previous\\app.exe"};
    try {
        fix::win::CopyOver(source, dest, &keep);
    } catch (const fix::Error& e) {
        std::printf("swap: failed %ls\n", e.message().c_str());
        return 1;
    }
    GetFileAttributesW((dest + L".reported-ok").c_str());
    std::puts("swap: ok");
    std::fflush(stdout);
    return 0;
}
