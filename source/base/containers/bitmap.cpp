// bitmap.cpp - the fixed-size bit map (bitmap.h). Every operation on a bit
// goes through setOrClearBit's bounds check, so an index from a caller's
// arithmetic can never reach past the last chunk.
#include "base/containers/bitmap.h"

#include <bit>

#include "psp/psp.h"
#include "psp/tag_new.h"

extern "C" {

KIV_RETCODE b_bmCreate(uint64_t size, PSP_MEMTAG tag, B_BITMAP *bm) {
    if (bm == nullptr) return eINVNULLARG;
    *bm = nullptr;
    // Rounds up without computing size + 31, which could wrap for a huge size: 33 bits give 1 + 1
    // = 2 chunks, 64 bits give 2.
    const uint64_t chunks = size / 32 + (size % 32 != 0 ? 1 : 0);
    // Keeps the byte count within size_t, and with it the narrowing cast of chunks below.
    if (chunks > SIZE_MAX / sizeof(uint32_t)) return eNOMEMORY;
    auto *map = kiv::tagNew<BITMAP_CTX>(tag);
    if (map == nullptr) return eNOMEMORY;
    if (chunks > 0) {
        map->data = kiv::tagNewArray<uint32_t>(tag, static_cast<size_t>(chunks));
        if (map->data == nullptr) {
            // The record is not yet in *bm, so it has to be freed here or it would leak.
            PSP_FREE_MEM(map, tag);
            return eNOMEMORY;
        }
    }
    map->size = size;
    map->numChunks = chunks;
    map->tag = tag;
    *bm = map;
    return sOKAY;
}

void b_bmDestroy(B_BITMAP bm) {
    if (bm == nullptr) return;
    const PSP_MEMTAG tag = bm->tag;
    if (bm->data != nullptr) PSP_FREE_MEM(bm->data, tag);
    PSP_FREE_MEM(bm, tag);
}

KIV_BOOL_T setOrClearBit(B_BITMAP bm, KIV_BIT_OP op, uint64_t bit) {
    // Also covers a map of no bits: its data is null, but every index fails the size test before
    // data is used.
    if (bm == nullptr || bit >= bm->size) return KIV_FALSE;
    uint32_t &chunk = bm->data[bit / 32];
    // Bit 37, for example, is in chunk 1 under mask 1 << 5.
    const uint32_t mask = uint32_t{1} << (bit % 32);
    // Taken before the switch changes the chunk, since callers get the previous value.
    const KIV_BOOL_T old = (chunk & mask) != 0 ? KIV_TRUE : KIV_FALSE;
    switch (op) {
        case KIV_SET_BIT:
            chunk |= mask;
            break;
        case KIV_CLR_BIT:
            chunk &= ~mask;
            break;
        case KIV_NEG_BIT:
            chunk ^= mask;
            break;
        default:
            break; // no such operation: the bit stays
    }
    return old;
}

KIV_BOOL_T b_bmSetBit(B_BITMAP bm, uint64_t bit) { return setOrClearBit(bm, KIV_SET_BIT, bit); }
KIV_BOOL_T b_bmClearBit(B_BITMAP bm, uint64_t bit) { return setOrClearBit(bm, KIV_CLR_BIT, bit); }
KIV_BOOL_T b_bmNegateBit(B_BITMAP bm, uint64_t bit) { return setOrClearBit(bm, KIV_NEG_BIT, bit); }

KIV_BOOL_T b_bmTestBit(B_BITMAP bm, uint64_t bit) {
    // Reads the chunk directly instead of through setOrClearBit, so it needs the same null and
    // bounds test.
    if (bm == nullptr || bit >= bm->size) return KIV_FALSE;
    return (bm->data[bit / 32] >> (bit % 32)) & 1u ? KIV_TRUE : KIV_FALSE;
}

uint64_t b_bmCount(B_BITMAP bm) {
    if (bm == nullptr) return 0;
    uint64_t count = 0;
    // Counts whole chunks, including spare bits past size (31 of them in a 33-bit map). Those must
    // stay zero for the total to be right, which holds because the setters refuse such indexes.
    for (uint64_t i = 0; i < bm->numChunks; ++i) count += static_cast<uint64_t>(std::popcount(bm->data[i]));
    return count;
}

} // extern "C"
