/*
 * Recognises a program by its headers alone: the DOS header leads to the PE header, whose machine
 * and flags decide. Whatever is too short or does not fit gives false.
 */
#include "core/windows_program.h"

#include "core/field_reader.h"

#include <cstdint>

namespace fix {

bool IsWindowsProgram(std::string_view head) {
    constexpr uint16_t kI386 = 0x014C, kAmd64 = 0x8664;
    constexpr uint16_t kExecutableImage = 0x0002, kDll = 0x2000;
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
    FieldReader dos(head);
    dos.Skip(0x3C);
    const uint32_t pe = dos.U32();
    // Comparing pe with the size first keeps the subtraction from wrapping. The 24 bytes are the
    // 4-byte signature and the 20-byte file header.
    if (pe > head.size() || head.size() - pe < 24) return false;
    FieldReader header(head.substr(pe, 24));
    if (header.U32() != 0x00004550) return false;  // "PE\0\0"
    const uint16_t machine = header.U16();
    header.Skip(2 + 4 + 4 + 4 + 2);  // sections, time stamp, symbol table, symbols, optional header size
    const uint16_t characteristics = header.U16();
    return (machine == kI386 || machine == kAmd64) && (characteristics & kExecutableImage) && !(characteristics & kDll);
}

}  // namespace fix
