#include "core/inflater.h"

#include "core/error.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace fix::zip {

struct Inflater::State {
    inflate_state s;
    const wchar_t* failed = nullptr;  // met by ISA-L past what it has handed out
};

Inflater::Inflater() : state_(std::make_unique<State>()) { Reset(); }
Inflater::~Inflater() = default;

void Inflater::Reset() {
    isal_inflate_init(&state_->s);
    state_->failed = nullptr;
    state_->s.crc_flag = ISAL_DEFLATE;  // the CRC is the reader's, over exactly what it writes
}

void Inflater::GiveInput(const uint8_t* data, size_t size) {
    state_->s.next_in = const_cast<uint8_t*>(data);
    state_->s.avail_in = static_cast<uint32_t>(size);
}

size_t Inflater::InputLeft() const { return state_->s.avail_in; }

uint64_t Inflater::TotalOut() const { return state_->s.total_out; }

size_t Inflater::Inflate(uint8_t* out, size_t room, bool& ended) {
    inflate_state& s = state_->s;
    if (state_->failed) Fail(ErrorKind::Inflate, state_->failed);
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(room);
    const int rc = isal_inflate(&s);
    const size_t made = room - s.avail_out;
    // The texts zlib gave the same failures, so that the user reads what they read before.
    if (rc == ISAL_INVALID_BLOCK || rc == ISAL_INVALID_SYMBOL || rc == ISAL_INVALID_LOOKBACK || rc == ISAL_NEED_DICT)
        state_->failed = L"data error";
    else if (rc < 0)
        state_->failed = L"stream error";
    // ISA-L decodes ahead of what it hands out: the bytes before a bad symbol come first, and the
    // failure with the next call, as zlib reached it, so that a reader that stops at the declared size
    // never meets what lies past it.
    if (state_->failed && made == 0) Fail(ErrorKind::Inflate, state_->failed);
    ended = s.block_state == ISAL_BLOCK_FINISH;
    return made;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) { return crc32_gzip_refl(crc, data, size); }

}  // namespace fix::zip
