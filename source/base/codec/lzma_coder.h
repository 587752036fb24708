/*
 * lzma_coder.h - what the parts of the LZMA coder share (lzma.cpp: the
 * calls, the callbacks and the reset; lzma_encode.cpp: the range encoder,
 * the match finder and the packet choices; lzma_decode.cpp: the range
 * decoder and the decode loop): the stream's constants, the probability
 * tables' set-up and the output of a decoded byte.
 *
 * What a decoded byte or a reset runs is inline here, so that the decode
 * loop keeps it inline. Internal to the codec: nothing here is usable from C.
 */
#ifndef KIV_BASE_CODEC_LZMA_CODER_H
#define KIV_BASE_CODEC_LZMA_CODER_H

#include <cstring>

#include "base/codec/lzma.h"
#include "psp/kiv_assert.h"
#include "psp/unwind.h"

namespace kiv::lzma {

constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbMax = 1u << kProbBits;
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kLitLen = 0x300u << 3; // 768 per context, lc = 3
constexpr uint32_t kPbMask = 3;           // pb = 2
constexpr uint32_t kLitContexts = kLitLen / 0x300u;
constexpr uint32_t kAllLitContexts = (1u << kLitContexts) - 1;
constexpr uint32_t kHashSize = 65536;
constexpr uint32_t kListGrowth = 32;
// Candidates the match finder visits per position. The chain holds every
// earlier position with the same two bytes, so on inputs of few distinct
// bytes a full walk visits thousands of entries at every position. At 128 the
// output is at most about 9% longer than with a full walk (random two-symbol
// data, which gains most from deep walks; text and row data 3 to 4%) and
// compression of such inputs stays below liblzma's time. 64 would cost 11% on
// two-symbol data; 256 would save 2 to 3% at up to 1.7 times the time.
constexpr uint32_t kChainDepth = 128;
constexpr size_t kOutputStep = 256;
// Reserved up front for a decompression; beyond it the output grows as it is
// produced, so a hostile length cannot claim memory the stream never fills.
constexpr size_t kDecompressReserve = 1u << 20;
// Items from this length on decode their plain literals, their distance and
// length trees and a distance's low bits without branches on the bits (see
// rd_decode_bit_branchless). Shorter items keep the branches: the benchmark
// decodes one item again and again, and a predictor learns the branches of a
// short one (even of 4 KiB of random bytes), which then beats the longer
// chain of conditional moves.
constexpr size_t kBranchlessFrom = 16384;

constexpr uint8_t lzma_next_state_LIT[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint8_t lzma_next_state_MATCH[12] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
constexpr uint8_t lzma_next_state_LONGREP[12] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};
constexpr uint8_t lzma_next_state_SHORTREP[12] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};

constexpr RANGE_PROB lzma_static_init_probs[64] = {
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};

[[noreturn]] inline void lzma_fail(PSP_UNWIND_TARGET *target, KIV_RETCODE rc) { kiv::unwindTo(target, rc); }

constexpr bool allEqual(const RANGE_PROB (&t)[64]) {
    for (RANGE_PROB v : t)
        if (v != t[0]) return false;
    return true;
}
static_assert(allEqual(lzma_static_init_probs));

// Every call resets about 16 KiB of probabilities, which for a small item
// costs as much as decoding it; since the table holds one value, plain
// stores of it (which the compiler widens) do the copy.
inline void fillProbs(RANGE_PROB *p, size_t n) {
    const RANGE_PROB v = lzma_static_init_probs[0];
    for (size_t i = 0; i < n; ++i) p[i] = v;
}

// Every array after `lit`, which are RANGE_PROB and contiguous.
inline void lzma_init_other_probs(LZMA_PROBS *probs) {
    auto *first = reinterpret_cast<RANGE_PROB *>(&probs->is_match);
    auto *end = reinterpret_cast<RANGE_PROB *>(probs + 1);
    fillProbs(first, static_cast<size_t>(end - first));
}

inline void lzma_init_probs(LZMA_PROBS *probs, size_t lit_len) {
    fillProbs(probs->lit, lit_len);
    lzma_init_other_probs(probs);
}

// ---- callbacks and set-up (lzma.cpp) ------------------------------------------

// Makes room for at least `need` bytes in the output, growing by multiples of
// kOutputStep, never past `cap` when one is given.
void lzma_grow_output(_LZMA *lzma, size_t need, size_t cap);
KIV_RETCODE lzma_compress_output_fcn(void *user_data, uint8_t byte);
// Reads the next input byte: sEOS at the end, sNOTFOUND for an empty buffer.
KIV_RETCODE lzmaInput(_LZMA *lzma, uint8_t *byte);
KIV_RETCODE lzma_decompress_input_fcn(void *user_data, uint8_t *byte);
// KIV_INPUT_FCN shape for the varint reader.
KIV_RETCODE lzmaVarintInput(KIV_INPUT_CTX ctx, uint32_t *byte);
// Resets the literal contexts of lit_dirty only and every other probability.
void lzmaReset(_LZMA *lzma);

inline void lzma_output_literal(_LZMA *lzma, uint8_t byte) {
    KIV_BUFFER *out = lzma->output;
    if (lzma->output_pos >= out->size) lzma_grow_output(lzma, size_t{lzma->output_pos} + 1, lzma->result_size);
    out->data.u8[lzma->output_pos++] = byte;
}

// ---- the encoder (lzma_encode.cpp) and the decoder (lzma_decode.cpp) ----------

KIV_RETCODE lzmaDict_create(_LZMA *lzma);
void lzmaDict_destroy(_LZMA *lzma);
// Places the next item's positions past every entry of the previous items.
void lzmaDict_begin(LZMA_DICT dict, uint32_t len);
KIV_RETCODE lzma_compress(_LZMA *lzma);
KIV_RETCODE lzma_decompress(_LZMA *lzma);

} // namespace kiv::lzma

#endif /* KIV_BASE_CODEC_LZMA_CODER_H */
