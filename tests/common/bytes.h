#pragma once
// Whole files as bytes, and the bytes of a Windows program. Shared by every test family.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fixtest {

// Empty when the file cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file, making its folders first; throws when it cannot be written.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        const std::u8string name = path.u8string();
        throw std::runtime_error("cannot write " + std::string(name.begin(), name.end()));
    }
}

// A minimal Windows x64 program header: enough for the loader's first checks, not to run.
inline std::string WindowsProgram(size_t size = 4096, uint16_t characteristics = 0x0022) {
    std::string exe(size, '\0');
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[0x3C] = 0x40;
    exe.replace(0x40, 4, std::string("PE\0\0", 4));
    exe[0x44] = static_cast<char>(0x64);
    exe[0x45] = static_cast<char>(0x86);
    exe[0x56] = static_cast<char>(characteristics & 0xFF);
    exe[0x57] = static_cast<char>(characteristics >> 8);
    for (size_t i = 0x200; i < size; ++i) exe[i] = static_cast<char>((i * 131) >> 5);
    return exe;
}

}  // namespace fixtest
