#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fix::zip {

// The raw deflate stream of one entry at a time, over ISA-L: the reader's one tie to an inflater.
// The reader alone decides how much input it hands over and how much output it takes.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void Reset();  // for the next entry's stream
    void GiveInput(const uint8_t* data, size_t size);
    size_t InputLeft() const;
    uint64_t TotalOut() const;  // of the stream since Reset
    // Inflates into out, never more than room bytes, and returns how many it wrote; ended says the
    // stream's last block is done. Data that is not deflate fails (ErrorKind::Inflate).
    size_t Inflate(uint8_t* out, size_t room, bool& ended);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// CRC-32 as ZIP stores it, continued from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace fix::zip
