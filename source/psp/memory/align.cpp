// align.cpp - rounding offsets and buffer sizes up to the alignment of the
// engine's scalar types, for records laid out by hand (row buffers, packets).
#include "psp/psp.h"

namespace {

// Alignment of ALN_CHAR .. ALN_DOUBLE.
constexpr uint32_t kAlignment[] = {1, 2, 4, 4, 4, 8, 8};

} // namespace

extern "C" {

KIV_EXPORT uint32_t psp_align(uint32_t offset, ALIGN_TYPE type) {
    const auto t = static_cast<uint32_t>(type);
    if (t >= sizeof(kAlignment) / sizeof(kAlignment[0])) return offset;
    const uint32_t a = kAlignment[t];
    return (offset + a - 1) & ~(a - 1);
}

uint32_t psp_alignBufferSize(uint32_t initialSize) { return (initialSize + 7) & ~uint32_t{7}; }

} // extern "C"
