// Loads each DLL named on its command line the unsafe way (by bare name, default search order),
// so that a test can show that a planted DLL beside an exe is really picked up on this system.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    int loaded = 0;
    for (int i = 1; i < argc; ++i)
        if (LoadLibraryW(argv[i])) ++loaded;
    return loaded;
}
