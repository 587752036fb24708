// lzma.cpp - the LZMA coder of stored items: range coder, match finder,
// the encoder's packet choices and the decoder (see lzma.h).
//
// Errors inside the coders (a failing callback, buffer growth, match-list
// growth, corrupt input) unwind to the frame of lzma_compress or
// lzma_decompress, which turns them back into a result code. An unwind aimed
// at a frame further out (the output buffer's tag may have one) passes through
// to it, with the output put back as it was.

#include "base/codec/lzma.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"
#include "psp/unwind.h"

namespace {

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

[[noreturn]] void lzma_fail(PSP_UNWIND_TARGET *target, KIV_RETCODE rc) { kiv::unwindTo(target, rc); }

constexpr bool allEqual(const RANGE_PROB (&t)[64]) {
    for (RANGE_PROB v : t)
        if (v != t[0]) return false;
    return true;
}
static_assert(allEqual(lzma_static_init_probs));

// Every call resets about 16 KiB of probabilities, which for a small item
// costs as much as decoding it; since the table holds one value, plain
// stores of it (which the compiler widens) do the copy.
void fillProbs(RANGE_PROB *p, size_t n) {
    const RANGE_PROB v = lzma_static_init_probs[0];
    for (size_t i = 0; i < n; ++i) p[i] = v;
}

// Every array after `lit`, which are RANGE_PROB and contiguous.
void lzma_init_other_probs(LZMA_PROBS *probs) {
    auto *first = reinterpret_cast<RANGE_PROB *>(&probs->is_match);
    auto *end = reinterpret_cast<RANGE_PROB *>(probs + 1);
    fillProbs(first, static_cast<size_t>(end - first));
}

void lzma_init_probs(LZMA_PROBS *probs, size_t lit_len) {
    fillProbs(probs->lit, lit_len);
    lzma_init_other_probs(probs);
}

// ---- range encoder -------------------------------------------------------

inline void re_output_byte(RANGE_ENCODER re, uint8_t byte) {
    if (KIV_RETCODE rc = re->output_fcn(re->user_data, byte); rc != sOKAY) lzma_fail(re->error_buf, rc);
}

// One shift: settle the cached byte (with a possible carry) unless low could
// still carry into it.
void re_normalize_output(RANGE_ENCODER re) {
    if (re->low < 0xFF000000u || re->low > 0xFFFFFFFFu) {
        const uint8_t carry = static_cast<uint8_t>(re->low >> 32);
        re_output_byte(re, static_cast<uint8_t>(re->cache + carry));
        for (uint64_t i = 1; i < re->cache_size; ++i) re_output_byte(re, static_cast<uint8_t>(0xFF + carry));
        re->cache_size = 1;
        re->cache = static_cast<uint8_t>(re->low >> 24);
    } else {
        ++re->cache_size;
    }
    re->low = (re->low << 8) & 0xFFFFFFFFu;
    re->range <<= 8;
}

inline void re_normalize(RANGE_ENCODER re) {
    if (re->range < kTopValue) re_normalize_output(re);
}

inline void re_encode_context_zero_bit(RANGE_ENCODER re, RANGE_PROB *p) {
    re_normalize(re);
    re->range = (re->range >> kProbBits) * *p;
    *p = static_cast<RANGE_PROB>(*p + ((kProbMax - *p) >> kMoveBits));
}

inline void re_encode_context_one_bit(RANGE_ENCODER re, RANGE_PROB *p) {
    re_normalize(re);
    const uint32_t bound = (re->range >> kProbBits) * *p;
    re->low += bound;
    re->range -= bound;
    *p = static_cast<RANGE_PROB>(*p - (*p >> kMoveBits));
}

inline void re_encode_bit(RANGE_ENCODER re, RANGE_PROB *p, uint32_t bit) {
    if (bit)
        re_encode_context_one_bit(re, p);
    else
        re_encode_context_zero_bit(re, p);
}

void re_encode_direct_bits(RANGE_ENCODER re, uint32_t value, uint32_t nbits) {
    while (nbits-- > 0) {
        re_normalize(re);
        re->range >>= 1;
        if ((value >> nbits) & 1) re->low += re->range;
    }
}

// Most significant bit first; node m from 1, probability m - 1.
void re_encode_rctree(RANGE_ENCODER re, RANGE_PROB *probs, uint32_t nbits, uint32_t value) {
    uint32_t m = 1;
    while (nbits-- > 0) {
        const uint32_t bit = (value >> nbits) & 1;
        re_encode_bit(re, &probs[m - 1], bit);
        m = 2 * m + bit;
    }
}

void re_encode_rctree_reverse(RANGE_ENCODER re, RANGE_PROB *probs, uint32_t nbits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < nbits; ++i) {
        const uint32_t bit = (value >> i) & 1;
        re_encode_bit(re, &probs[m - 1], bit);
        m = 2 * m + bit;
    }
}

void re_start(RANGE_ENCODER re) {
    re->low = 0;
    re->range = 0xFFFFFFFFu;
    re->cache = 0;
    re->cache_size = 1;
}

void re_flush(RANGE_ENCODER re) {
    for (int i = 0; i < 5; ++i) re_normalize_output(re);
}

// ---- range decoder -------------------------------------------------------

// The range decoder's registers while a stream is decoded. The decoder keeps
// them in a local of the decode loop, so that the compiler holds them in
// machine registers, reads input bytes straight from the input buffer, and
// writes range and code back to the context's RANGE_DECODER when the run ends.
struct RdRegs {
    uint32_t range;
    uint32_t code;
    const uint8_t *in;
    const uint8_t *end;
    PSP_UNWIND_TARGET *error_buf;
};

// Input exhausted: the stream ended before the recorded length.
[[noreturn, gnu::cold, gnu::noinline]] void rd_eos(PSP_UNWIND_TARGET *target) { lzma_fail(target, sEOS); }

[[gnu::always_inline]] inline uint32_t rd_input_byte(RdRegs &r) {
    if (r.in == r.end) [[unlikely]]
        rd_eos(r.error_buf);
    return *r.in++;
}

[[gnu::always_inline]] inline void rd_normalize(RdRegs &r) {
    if (r.range < kTopValue) {
        r.range <<= 8;
        r.code = (r.code << 8) | rd_input_byte(r);
    }
}

// Normalizes and returns range >> kProbBits for a bit's bound. When range
// was below kTopValue the shifted range is (range << 8) >> 11, which is
// range >> 3 since range << 8 cannot overflow; taking it from the old range
// keeps the shift by 8 off the chain from one bit's bound to the next.
[[gnu::always_inline]] inline uint32_t rd_normalized_scale(RdRegs &r) {
    if (r.range < kTopValue) {
        const uint32_t scale = r.range >> (kProbBits - 8);
        r.range <<= 8;
        r.code = (r.code << 8) | rd_input_byte(r);
        return scale;
    }
    return r.range >> kProbBits;
}

// One bit at probability *p, which adapts toward the bit read. Long items
// decode their plain literals and their distance and length trees by
// rd_decode_bit_branchless instead; matched literals keep this form, which
// measured faster on two-symbol data, where most literals follow a match and
// six of their eight bits agree with the match byte.
[[gnu::always_inline]] inline uint32_t rd_decode_context_bit(RdRegs &r, RANGE_PROB *p) {
    const uint32_t scale = rd_normalized_scale(r);
    const uint32_t prob = *p;
    const uint32_t bound = scale * prob;
    if (r.code < bound) {
        r.range = bound;
        *p = static_cast<RANGE_PROB>(prob + ((kProbMax - prob) >> kMoveBits));
        return 0;
    }
    r.code -= bound;
    r.range -= bound;
    *p = static_cast<RANGE_PROB>(prob - (prob >> kMoveBits));
    return 1;
}

// One bit at probability prob (read by the caller from *p) without a branch
// on the bit: conditional moves pick the new range, code, probability and the
// next node's probability (next1 after a 1, next0 after a 0, both read by the
// caller before the bit is known, so that no load waits for the bit). On bits
// a predictor cannot guess this saves a misprediction per two bits; on bits it
// guesses (or learns, when one item is decoded again and again) the chain from
// one bit to the next makes it slower than rd_decode_context_bit.
[[gnu::always_inline]] inline uint32_t rd_decode_bit_branchless(RdRegs &r, RANGE_PROB *p, uint32_t prob, uint32_t next0,
                                                                uint32_t next1, uint32_t &next) {
    const uint32_t bound = rd_normalized_scale(r) * prob;
    // Both adaptations in one formula: p - ((p - target) >> 5), shifting
    // arithmetically, moves p toward 0 after a 1 (target 0) and equals
    // p + ((kProbMax - p) >> 5) after a 0 (target kProbMax - 31).
    constexpr uint32_t kTarget0 = kProbMax - (1u << kMoveBits) + 1;
    const uint32_t rest = r.range - bound;
    const uint32_t code1 = r.code - bound;
    uint32_t bit;
    uint32_t target = kTarget0;
#if defined(__x86_64__)
    // The compiler turns the selects below into branches; cmov keeps them flat.
    uint32_t range = bound;
    next = next0;
    bit = 0;
    const uint32_t zero = 0;
    __asm__("cmpl %[bound], %[code]\n\t"
            "cmovael %[rest], %[range]\n\t"
            "cmovael %[code1], %[code]\n\t"
            "cmovael %[next1], %[next]\n\t"
            "cmovael %[zero], %[target]\n\t"
            "setae %b[bit]"
            : [range] "+r"(range), [code] "+r"(r.code), [next] "+r"(next), [target] "+r"(target), [bit] "+q"(bit)
            : [bound] "r"(bound), [rest] "r"(rest), [code1] "r"(code1), [next1] "r"(next1), [zero] "r"(zero)
            : "cc");
    r.range = range;
#else
    bit = r.code >= bound ? 1u : 0u;
    const uint32_t mask = 0u - bit;
    r.range = bound ^ ((bound ^ rest) & mask);
    r.code = r.code ^ ((r.code ^ code1) & mask);
    next = next0 ^ ((next0 ^ next1) & mask);
    target &= ~mask;
#endif
    *p = static_cast<RANGE_PROB>(prob - static_cast<uint32_t>(static_cast<int32_t>(prob - target) >> kMoveBits));
    return bit;
}

// Bits at probability one half. The code's chain from one bit to the next is
// a subtraction and a conditional move (the subtraction computed beside the
// comparison), rather than the comparison, a mask and a subtraction in turn.
[[gnu::always_inline]] inline uint32_t rd_decode_direct_bits(RdRegs &r, uint32_t nbits) {
    uint32_t value = 0;
    while (nbits-- > 0) {
        rd_normalize(r);
        r.range >>= 1;
        const uint32_t code1 = r.code - r.range;
        uint32_t bit;
#if defined(__x86_64__)
        bit = 0;
        __asm__("cmpl %[range], %[code]\n\t"
                "cmovael %[code1], %[code]\n\t"
                "setae %b[bit]"
                : [code] "+r"(r.code), [bit] "+q"(bit)
                : [range] "r"(r.range), [code1] "r"(code1)
                : "cc");
#else
        bit = r.code >= r.range ? 1u : 0u;
        r.code = bit != 0 ? code1 : r.code;
#endif
        value = (value << 1) | bit;
    }
    return value;
}

// Most significant bit first; node m from 1, probability m - 1.
template <uint32_t kBits>
[[gnu::always_inline]] inline uint32_t rd_decode_rctree(RdRegs &r, RANGE_PROB *probs) {
    uint32_t m = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBits; ++i) m = 2 * m + rd_decode_context_bit(r, &probs[m - 1]);
    return m - (1u << kBits);
}

// A bit tree without branches on its bits; node m's children are read while
// its bit is decoded. kReverse gives the bits least significant first (the 1
// to 5 low bits of a distance below 128, or the 4 align bits of a longer
// one), else most significant first as rd_decode_rctree.
template <uint32_t kBits, bool kReverse>
[[gnu::always_inline]] inline uint32_t rd_decode_bits_branchless(RdRegs &r, RANGE_PROB *probs) {
    uint32_t m = 1;
    uint32_t value = 0;
    uint32_t prob = probs[0];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBits; ++i) {
        uint32_t next0 = 0, next1 = 0;
        if (i + 1 < kBits) {
            next0 = probs[2 * m - 1];
            next1 = probs[2 * m];
        }
        const uint32_t bit = rd_decode_bit_branchless(r, &probs[m - 1], prob, next0, next1, prob);
        m = 2 * m + bit;
        if constexpr (kReverse) value |= bit << i;
    }
    if constexpr (kReverse) return value;
    return m - (1u << kBits);
}

template <uint32_t kBits>
[[gnu::always_inline]] inline uint32_t rd_decode_rctree_branchless(RdRegs &r, RANGE_PROB *probs) {
    return rd_decode_bits_branchless<kBits, false>(r, probs);
}

template <uint32_t kBits>
[[gnu::always_inline]] inline uint32_t rd_decode_reverse_branchless(RdRegs &r, RANGE_PROB *probs) {
    return rd_decode_bits_branchless<kBits, true>(r, probs);
}

// Least significant bit first. A distance reads 1 to 5 bits of it (or the 4
// align bits); each count enters the chain of steps at its own place, so
// every step is a branch of its own, as in the unrolled trees.
[[gnu::always_inline]] inline uint32_t rd_decode_rctree_reverse(RdRegs &r, RANGE_PROB *probs, uint32_t nbits) {
    uint32_t m = 1;
    uint32_t value = 0;
    uint32_t i = 0;
    auto step = [&] {
        const uint32_t bit = rd_decode_context_bit(r, &probs[m - 1]);
        m = 2 * m + bit;
        value |= bit << i++;
    };
    switch (nbits) {
        case 5:
            step();
            [[fallthrough]];
        case 4:
            step();
            [[fallthrough]];
        case 3:
            step();
            [[fallthrough]];
        case 2:
            step();
            [[fallthrough]];
        case 1:
            step();
            break;
        default:
            while (i < nbits) step();
    }
    return value;
}

// range all ones, then five bytes shifted into code (the first, always 0,
// falls out).
void rd_start(RdRegs &r) {
    r.range = 0xFFFFFFFFu;
    r.code = 0;
    for (int i = 0; i < 5; ++i) r.code = (r.code << 8) | rd_input_byte(r);
}
// ---- callbacks -----------------------------------------------------------

// Makes room for at least `need` bytes in the output, growing by multiples of
// kOutputStep (and at least by half, so long outputs grow in few steps), never
// past `cap` when one is given.
void lzma_grow_output(_LZMA *lzma, size_t need, size_t cap) {
    KIV_BUFFER *out = lzma->output;
    size_t want = out->size + out->size / 2;
    if (want < need) want = need;
    want = (want + kOutputStep - 1) / kOutputStep * kOutputStep;
    if (cap != 0 && want > cap) want = cap < need ? need : cap;
    if (KIV_RETCODE rc = b_buffIncreaseSize(out, want); rc != sOKAY) lzma_fail(lzma->error_buf, rc);
}

KIV_RETCODE lzma_compress_output_fcn(void *user_data, uint8_t byte) {
    auto *lzma = static_cast<_LZMA *>(user_data);
    KIV_BUFFER *out = lzma->output;
    if (lzma->output_pos >= out->size) lzma_grow_output(lzma, size_t{lzma->output_pos} + 1, 0);
    out->data.u8[lzma->output_pos++] = byte;
    return sOKAY;
}

// Reads the next input byte: sEOS at the end, sNOTFOUND for an empty buffer.
KIV_RETCODE lzmaInput(_LZMA *lzma, uint8_t *byte) {
    const KIV_BUFFER *in = lzma->input;
    if (in->len == 0) return sNOTFOUND;
    if (lzma->input_pos >= in->len) return sEOS;
    *byte = in->data.u8[lzma->input_pos++];
    return sOKAY;
}

KIV_RETCODE lzma_decompress_input_fcn(void *user_data, uint8_t *byte) {
    return lzmaInput(static_cast<_LZMA *>(user_data), byte);
}

// KIV_INPUT_FCN shape for the varint reader.
KIV_RETCODE lzmaVarintInput(KIV_INPUT_CTX ctx, uint32_t *byte) {
    uint8_t b = 0;
    KIV_RETCODE rc = lzmaInput(static_cast<_LZMA *>(ctx), &b);
    if (rc == sOKAY) *byte = b;
    return rc;
}

inline void lzma_output_literal(_LZMA *lzma, uint8_t byte) {
    KIV_BUFFER *out = lzma->output;
    if (lzma->output_pos >= out->size) lzma_grow_output(lzma, size_t{lzma->output_pos} + 1, lzma->result_size);
    out->data.u8[lzma->output_pos++] = byte;
}

// ---- match finder --------------------------------------------------------

inline const uint8_t *inputBytes(const _LZMA *lzma) { return lzma->input->data.u8; }
inline uint32_t inputLen(const _LZMA *lzma) { return static_cast<uint32_t>(lzma->input->len); }

// The first two bytes at pos; the last byte pairs with 0.
uint16_t lzma_hash(uint32_t position, _LZMA *ctx) {
    const uint8_t *in = inputBytes(ctx);
    const uint32_t second = position + 1 < inputLen(ctx) ? in[position + 1] : 0;
    return static_cast<uint16_t>(in[position] * 256u + second);
}

// Distance and length of the match of pos1 against the earlier pos2, whose
// first two bytes agree by their hash key. Inlined into the chain walk, which
// calls it once per candidate: a call there costs as much as the comparison.
[[gnu::always_inline]] inline void lzma_decode(_LZMA *ctx, uint32_t pos1, uint32_t pos2, LZ77_SEQ *seq) {
    const uint32_t left = inputLen(ctx) - pos1;
    seq->pos = pos1 - 1 - pos2;
    if (left < 3) {
        seq->len = left;
        return;
    }
    const uint32_t max = left < LZMA_MATCH_LEN_MAX ? left : LZMA_MATCH_LEN_MAX;
    const uint8_t *a = inputBytes(ctx) + pos1;
    const uint8_t *b = inputBytes(ctx) + pos2;
    uint32_t n = 2;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            seq->len = n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
            return;
        }
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    seq->len = n;
}

KIV_RETCODE lzmaDict_create(_LZMA *lzma) {
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, LIST_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    void *d = nullptr, *h = nullptr, *c = nullptr;
    if (psp_getMem_rc(sizeof(_LZMA_DICT), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &d, __FILE__, __LINE__) !=
            sOKAY ||
        psp_getMem_rc(kHashSize * sizeof(uint32_t), tag, PSP_MEM_PLAIN, nullptr, &h, __FILE__, __LINE__) != sOKAY ||
        psp_getMem_rc(LZMA_DICT_SIZE * sizeof(uint32_t), tag, PSP_MEM_PLAIN, nullptr, &c, __FILE__, __LINE__) !=
            sOKAY) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    auto *dict = static_cast<_LZMA_DICT *>(d);
    dict->ctx = lzma;
    dict->dict_size = LZMA_DICT_SIZE;
    dict->hash = static_cast<uint32_t *>(h);
    dict->chain = static_cast<uint32_t *>(c);
    dict->hash_fcn = lzma_hash;
    dict->decode_fcn = lzma_decode;
    dict->tag = tag;
    std::memset(dict->hash, 0xFF, kHashSize * sizeof(uint32_t));
    std::memset(dict->chain, 0xFF, LZMA_DICT_SIZE * sizeof(uint32_t));
    dict->base = 0;
    dict->end = 0;
    lzma->dict = dict;
    return sOKAY;
}

void lzmaDict_destroy(_LZMA *lzma) {
    if (lzma->dict == nullptr) return;
    psp_freeTagMem(lzma->dict->tag, KIV_TRUE, __FILE__, __LINE__);
    lzma->dict = nullptr;
}

// Places the next item's positions past every entry of the previous items by
// more than the window; the tables are cleared only when the offsets would
// run out.
void lzmaDict_begin(LZMA_DICT dict, uint32_t len) {
    uint64_t next = (uint64_t{dict->end} + 2 * uint64_t{LZMA_DICT_SIZE}) / LZMA_DICT_SIZE * LZMA_DICT_SIZE;
    if (next + len + uint64_t{LZMA_DICT_SIZE} >= LZMA_DICT_EMPTY) {
        std::memset(dict->hash, 0xFF, kHashSize * sizeof(uint32_t));
        std::memset(dict->chain, 0xFF, LZMA_DICT_SIZE * sizeof(uint32_t));
        next = 0;
    }
    dict->base = static_cast<uint32_t>(next);
    dict->end = static_cast<uint32_t>(next + len);
}

inline void lzmaDict_insert(LZMA_DICT dict, uint32_t p) {
    const uint16_t key = lzma_hash(p, dict->ctx);
    const uint32_t at = dict->base + p;
    const uint32_t prev = dict->hash[key];
    dict->hash[key] = at;
    dict->chain[at % LZMA_DICT_SIZE] = prev < at ? prev : LZMA_DICT_EMPTY;
}

void lzmaDict_growList(LZMA_DICT_MATCHES *m, PSP_MEMTAG tag, PSP_UNWIND_TARGET *error_buf) {
    void *mem = nullptr;
    const uint32_t size = m->size + kListGrowth;
    if (psp_extendMem_rc(m->lz77, size * sizeof(LZ77_SEQ), tag, PSP_MEM_PLAIN, 0, nullptr, &mem, __FILE__, __LINE__) !=
        sOKAY)
        lzma_fail(error_buf, eNOMEMORY);
    m->lz77 = static_cast<LZ77_SEQ *>(mem);
    m->size = size;
}

// Lists the matches of input position `lookup`: earlier positions with the
// same two-byte key within the window, newest first, except those 4 or more
// shorter than the longest found before them. The walk visits at most
// kChainDepth candidates and stops at the first match of the longest possible
// length (no later, farther candidate can beat it), so a position costs a
// bounded amount of work whatever the input.
void lzmaDict_findMatches(LZMA_DICT dict, uint32_t lookup, LZMA_DICT_MATCHES *matches, PSP_MEMTAG tag) {
    matches->num = 0;
    matches->best = nullptr;
    matches->best_ndx = 0;
    const uint32_t at = dict->base + lookup;
    const uint32_t left = inputLen(dict->ctx) - lookup;
    const uint32_t longest = left < LZMA_MATCH_LEN_MAX ? left : LZMA_MATCH_LEN_MAX;
    uint32_t best_len = 0;
    uint32_t depth = kChainDepth;
    for (uint32_t c = dict->hash[lzma_hash(lookup, dict->ctx)]; c < at && at - c <= dict->dict_size && depth > 0;
         c = dict->chain[c % LZMA_DICT_SIZE], --depth) {
        LZ77_SEQ seq;
        lzma_decode(dict->ctx, lookup, c - dict->base, &seq);
        if (seq.len < 2 || seq.len + 4 <= best_len) continue;
        if (matches->num == matches->size) lzmaDict_growList(matches, tag, dict->error_buf);
        matches->lz77[matches->num] = seq;
        if (seq.len > best_len) {
            best_len = seq.len;
            matches->best_ndx = matches->num;
        }
        ++matches->num;
        if (best_len >= longest) break;
    }
    if (matches->num > 0) matches->best = &matches->lz77[matches->best_ndx];
}

// ---- encoder -------------------------------------------------------------

inline uint32_t posState(const _LZMA *lzma, uint32_t pos) { return pos & lzma->pb_mask; }

void lzma_encode_len(_LZMA *lzma, uint32_t len, uint32_t pos_state) {
    RANGE_ENCODER re = lzma->encoder;
    LZMA_PROBS *pr = &lzma->probs;
    if (len < 10) {
        re_encode_context_zero_bit(re, &pr->choice);
        re_encode_rctree(re, pr->low[pos_state], 3, len - 2);
    } else if (len < 18) {
        re_encode_context_one_bit(re, &pr->choice);
        re_encode_context_zero_bit(re, &pr->choice2);
        re_encode_rctree(re, pr->mid[pos_state], 3, len - 10);
    } else {
        re_encode_context_one_bit(re, &pr->choice);
        re_encode_context_one_bit(re, &pr->choice2);
        re_encode_rctree(re, pr->high, 8, len - 18);
    }
}

uint32_t distSlot(uint32_t d) {
    if (d < 4) return d;
    const uint32_t top = 31u - static_cast<uint32_t>(__builtin_clz(d));
    return 2 * top + ((d >> (top - 1)) & 1);
}

void lzma_encode_dist(_LZMA *lzma, uint32_t dist, uint32_t len) {
    RANGE_ENCODER re = lzma->encoder;
    LZMA_PROBS *pr = &lzma->probs;
    const uint32_t slot = distSlot(dist);
    const uint32_t len_state = len - 2 < 3 ? len - 2 : 3;
    re_encode_rctree(re, pr->dist_slot[len_state], 6, slot);
    if (slot < 4) return;
    const uint32_t footer = slot / 2 - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    if (slot < 14) {
        re_encode_rctree_reverse(re, pr->dist_special + base - slot, footer, dist - base);
    } else {
        re_encode_direct_bits(re, (dist - base) >> 4, footer - 4);
        re_encode_rctree_reverse(re, pr->dist_align, 4, dist & 15);
    }
}

void lzma_encode_literal(_LZMA *lzma, uint32_t p) {
    const uint8_t *in = inputBytes(lzma);
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_zero_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    const uint8_t prev = p > 0 ? in[p - 1] : 0;
    RANGE_PROB *probs = lzma->probs.lit + 0x300u * (prev >> 5);
    const uint32_t byte = in[p];
    uint32_t node = 1;
    int i = 7;
    if (lzma->state >= 7) {
        const uint32_t match_byte = in[p - 1 - lzma->reps[0]];
        for (; i >= 0; --i) {
            const uint32_t mb = (match_byte >> i) & 1;
            const uint32_t bit = (byte >> i) & 1;
            re_encode_bit(re, &probs[256 * (1 + mb) + node - 1], bit);
            node = 2 * node + bit;
            if (mb != bit) {
                --i;
                break;
            }
        }
    }
    for (; i >= 0; --i) {
        const uint32_t bit = (byte >> i) & 1;
        re_encode_bit(re, &probs[node - 1], bit);
        node = 2 * node + bit;
    }
    lzma->state = lzma_next_state_LIT[lzma->state];
}

void lzma_encode_match(_LZMA *lzma, uint32_t p, uint32_t dist, uint32_t len) {
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_one_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    re_encode_context_zero_bit(re, &lzma->probs.rep[lzma->state]);
    lzma_encode_len(lzma, len, ps);
    lzma_encode_dist(lzma, dist, len);
    lzma->reps[3] = lzma->reps[2];
    lzma->reps[2] = lzma->reps[1];
    lzma->reps[1] = lzma->reps[0];
    lzma->reps[0] = dist;
    lzma->state = lzma_next_state_MATCH[lzma->state];
}

// The repeat-selection bits of long repeats 0 to 3.
void lzma_encode_LONGREP0(_LZMA *lzma, uint32_t ps) {
    re_encode_context_zero_bit(lzma->encoder, &lzma->probs.rep0[lzma->state]);
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep0_long[lzma->state][ps]);
}
void lzma_encode_LONGREP1(_LZMA *lzma, uint32_t) {
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep0[lzma->state]);
    re_encode_context_zero_bit(lzma->encoder, &lzma->probs.rep1[lzma->state]);
}
void lzma_encode_LONGREP2(_LZMA *lzma, uint32_t) {
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep0[lzma->state]);
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep1[lzma->state]);
    re_encode_context_zero_bit(lzma->encoder, &lzma->probs.rep2[lzma->state]);
}
void lzma_encode_LONGREP3(_LZMA *lzma, uint32_t) {
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep0[lzma->state]);
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep1[lzma->state]);
    re_encode_context_one_bit(lzma->encoder, &lzma->probs.rep2[lzma->state]);
}
constexpr void (*lzma_encode_LONGREP[4])(_LZMA *, uint32_t) = {lzma_encode_LONGREP0, lzma_encode_LONGREP1,
                                                               lzma_encode_LONGREP2, lzma_encode_LONGREP3};

void lzma_encode_longrep(_LZMA *lzma, uint32_t p, uint32_t k, uint32_t len) {
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_one_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    re_encode_context_one_bit(re, &lzma->probs.rep[lzma->state]);
    lzma_encode_LONGREP[k](lzma, ps);
    const uint32_t dist = lzma->reps[k];
    for (uint32_t i = k; i > 0; --i) lzma->reps[i] = lzma->reps[i - 1];
    lzma->reps[0] = dist;
    lzma_encode_len(lzma, len, ps);
    lzma->state = lzma_next_state_LONGREP[lzma->state];
}

KIV_RETCODE lzma_compress(_LZMA *lzma) {
    kiv::UnwindFrame frame;
    lzma->error_buf = frame.target();
    lzma->encoder->error_buf = frame.target();
    lzma->dict->error_buf = frame.target();
    const int rc = frame.run([&] {
        LZMA_DICT dict = lzma->dict;
        RANGE_ENCODER re = lzma->encoder;
        const uint32_t len = inputLen(lzma);
        re_start(re);
        bool have_next = false;
        uint32_t p = 0;
        while (p < len) {
            // 1. This position's matches, kept from the look-ahead or found now.
            if (have_next) {
                LZMA_MATCHES t = lzma->curr_byte;
                lzma->curr_byte = lzma->next_byte;
                lzma->next_byte = t;
                have_next = false;
            } else {
                lzmaDict_findMatches(dict, p, &lzma->curr_byte->matches, lzma->tag);
            }
            lzmaDict_insert(dict, p);
            const LZMA_DICT_MATCHES *m = &lzma->curr_byte->matches;
            // 2. No match: literal.
            if (m->num == 0) {
                lzma_encode_literal(lzma, p++);
                continue;
            }
            uint32_t main_len = m->best->len;
            uint32_t main_dist = m->best->pos;
            // 3. The longest listed entry at a repeat distance.
            uint32_t rep_len = 0, rep_k = 0;
            bool have_rep = false;
            for (uint32_t i = 0; i < m->num; ++i) {
                for (uint32_t k = 0; k < 4; ++k) {
                    if (m->lz77[i].pos != lzma->reps[k]) continue;
                    if (m->lz77[i].len > rep_len) {
                        rep_len = m->lz77[i].len;
                        rep_k = k;
                        have_rep = true;
                    }
                    break;
                }
            }
            uint32_t out_len = 0;
            bool use_rep = false;
            if (main_len > 63) {
                // 4. Long enough: take it without looking further.
                use_rep = have_rep;
            } else {
                // 5. A much closer match one byte shorter is cheaper.
                for (uint32_t i = 0; i < m->num && m->lz77[i].pos < main_dist / 128; ++i) {
                    if (m->lz77[i].len + 1 >= main_len) {
                        main_len = m->lz77[i].len;
                        main_dist = m->lz77[i].pos;
                    }
                }
                // 6. A far two-byte match costs more than two literals.
                if (main_len == 2 && main_dist >= 128) main_len = 1;
                // 7. A repeat nearly as long wins.
                if (have_rep && (rep_len + 1 >= main_len || (rep_len + 2 >= main_len && main_dist >= 512))) {
                    use_rep = true;
                } else if (main_len <= 1) {
                    // 8. Nothing worth a match.
                    lzma_encode_literal(lzma, p++);
                    continue;
                } else {
                    // 9. When the next position matches better, emit a literal.
                    LZMA_DICT_MATCHES *n = &lzma->next_byte->matches;
                    lzmaDict_findMatches(dict, p + 1, n, lzma->tag);
                    if (n->num > 0) {
                        const uint32_t len2 = n->best->len;
                        const uint32_t dist2 = n->best->pos;
                        if (len2 > main_len + 1 || (len2 == main_len + 1 && dist2 / 128 <= main_dist) ||
                            (len2 >= main_len && dist2 < main_dist) ||
                            (len2 + 1 >= main_len && main_len > 2 && dist2 < main_dist / 128)) {
                            lzma_encode_literal(lzma, p++);
                            have_next = true;
                            continue;
                        }
                    }
                    // 10.
                    use_rep = have_rep && rep_len + 1 >= main_len;
                }
            }
            if (use_rep) {
                lzma_encode_longrep(lzma, p, rep_k, rep_len);
                out_len = rep_len;
            } else {
                lzma_encode_match(lzma, p, main_dist, main_len);
                out_len = main_len;
            }
            // 11. The covered positions enter the dictionary unsearched.
            for (uint32_t i = 1; i < out_len; ++i) lzmaDict_insert(dict, p + i);
            p += out_len;
        }
        re_flush(re);
    });
    lzma->error_buf = nullptr;
    lzma->encoder->error_buf = nullptr;
    lzma->dict->error_buf = nullptr;
    return static_cast<KIV_RETCODE>(rc);
}

// ---- decoder -------------------------------------------------------------

template <uint32_t kBits, bool kBranchless>
[[gnu::always_inline]] inline uint32_t lzma_decode_tree(RdRegs &r, RANGE_PROB *probs) {
    if constexpr (kBranchless)
        return rd_decode_rctree_branchless<kBits>(r, probs);
    else
        return rd_decode_rctree<kBits>(r, probs);
}

template <bool kBranchless>
[[gnu::always_inline]] inline uint32_t lzma_decode_len(RdRegs &r, LZMA_PROBS *pr, uint32_t pos_state) {
    if (rd_decode_context_bit(r, &pr->choice) == 0) return 2 + lzma_decode_tree<3, kBranchless>(r, pr->low[pos_state]);
    if (rd_decode_context_bit(r, &pr->choice2) == 0)
        return 10 + lzma_decode_tree<3, kBranchless>(r, pr->mid[pos_state]);
    return 18 + rd_decode_rctree<8>(r, pr->high);
}

template <bool kBranchless>
uint32_t lzma_decode_dist(RdRegs &r, LZMA_PROBS *pr, uint32_t len) {
    const uint32_t len_state = len - 2 < 3 ? len - 2 : 3;
    const uint32_t slot = lzma_decode_tree<6, kBranchless>(r, pr->dist_slot[len_state]);
    if (slot < 4) return slot;
    const uint32_t footer = slot / 2 - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    if (slot < 14) {
        RANGE_PROB *special = pr->dist_special + base - slot;
        if constexpr (kBranchless) {
            switch (footer) {
                case 1:
                    return base + rd_decode_reverse_branchless<1>(r, special);
                case 2:
                    return base + rd_decode_reverse_branchless<2>(r, special);
                case 3:
                    return base + rd_decode_reverse_branchless<3>(r, special);
                case 4:
                    return base + rd_decode_reverse_branchless<4>(r, special);
                default: // 5, slots 12 and 13
                    return base + rd_decode_reverse_branchless<5>(r, special);
            }
        }
        return base + rd_decode_rctree_reverse(r, special, footer);
    }
    const uint32_t mid = rd_decode_direct_bits(r, footer - 4) << 4;
    if constexpr (kBranchless) return base + mid + rd_decode_reverse_branchless<4>(r, pr->dist_align);
    return base + mid + rd_decode_rctree_reverse(r, pr->dist_align, 4);
}

// A literal's byte through the tree of its context. After a match (state 7
// or above) the byte at distance reps[0] steers it: while the decoded bits
// agree with that byte's, each bit uses the probabilities of its match bit
// (offset 256 or 512); `offset` drops to 0 at the first disagreement, after
// which the plain tree goes on.
[[gnu::always_inline]] inline uint32_t lzma_decode_literal(RdRegs &r, RANGE_PROB *probs, uint32_t state,
                                                           uint32_t match_byte) {
    // Unrolled, each bit gets a branch of its own, which predicts better than
    // one branch taken eight times in a row.
    uint32_t sym = 1;
    if (state >= 7) {
        uint32_t offset = 0x100;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            match_byte <<= 1;
            const uint32_t mbit = match_byte & offset;
            const uint32_t bit = rd_decode_context_bit(r, &probs[offset + mbit + sym - 1]);
            sym = 2 * sym + bit;
            offset &= ~(mbit ^ (0u - bit));
        }
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) sym = 2 * sym + rd_decode_context_bit(r, &probs[sym - 1]);
    }
    return sym & 0xFF;
}

// Copies len bytes from distance dist (0: the previous byte) to out + pos,
// with cap bytes of room at out; the source may overlap the destination. At
// least 8 bytes back, 8-byte words copy it (each word reads only bytes already
// final); near the end of the room the last word overlaps the one before it
// instead of running past the end.
[[gnu::always_inline]] inline void lzma_copy_match(uint8_t *out, size_t cap, uint32_t pos, uint32_t dist,
                                                   uint32_t len) {
    uint8_t *d = out + pos;
    const uint8_t *s = d - 1 - dist;
    if (dist >= 7 && cap - pos >= size_t{len} + 16) {
        // Room behind the copy: whole words, the last one running past its
        // end into output not produced yet, which later bytes overwrite. The
        // first two words go unconditionally, so that the usual short match
        // leaves the loop without a branch whose count varies.
        std::memcpy(d, s, 8);
        std::memcpy(d + 8, s + 8, 8);
        for (uint32_t i = 16; i < len; i += 8) std::memcpy(d + i, s + i, 8);
    } else if (dist >= 7 && len >= 8) {
        uint32_t i = 0;
        for (; i + 8 <= len; i += 8) std::memcpy(d + i, s + i, 8);
        if (i < len) std::memcpy(d + len - 8, s + len - 8, 8);
    } else if (dist == 0) {
        std::memset(d, *s, len);
    } else {
        for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
    }
}

// The decode loop, with the range decoder, the output position, the state
// and the repeats in locals; they go back to the context when it ends.
template <bool kBranchless>
void lzma_decode_run(_LZMA *lzma) {
    LZMA_PROBS *pr = &lzma->probs;
    const KIV_BUFFER *src = lzma->input;
    RdRegs r{0, 0, src->data.u8 + lzma->input_pos, src->data.u8 + src->len, lzma->error_buf};
    rd_start(r);
    KIV_BUFFER *dst = lzma->output;
    uint8_t *out = dst->data.u8;
    size_t cap = dst->size;
    const uint32_t total = static_cast<uint32_t>(lzma->result_size);
    uint32_t pos = lzma->output_pos;
    uint32_t state = lzma->state;
    // The three older repeats change only at matches and repeats 1 to 3; they
    // stay in the context, leaving registers to the hot values.
    uint32_t rep0 = lzma->reps[0];
    uint32_t *reps = lzma->reps;
    // Literal contexts read from; an unwind leaves lit_dirty at all of them.
    uint32_t litUsed = 0;
    KIV_ASSERT(state < 12 && total <= LZMA_MAX_ITEM_SIZE && lzma->pb_mask == kPbMask);
    while (pos < total) {
        const uint32_t ps = pos & kPbMask;
        if (rd_decode_context_bit(r, &pr->is_match[state][ps]) == 0) {
            const uint32_t prev = pos > 0 ? out[pos - 1] : 0;
            uint32_t match_byte = 0;
            if (state >= 7) {
                if (rep0 >= pos) lzma_fail(lzma->error_buf, eDBCORRUPTED);
                match_byte = out[pos - 1 - rep0];
            }
            litUsed |= 1u << (prev >> 5);
            RANGE_PROB *lit = pr->lit + 0x300u * (prev >> 5);
            uint32_t byte;
            if (kBranchless && state < 7)
                byte = rd_decode_rctree_branchless<8>(r, lit);
            else
                byte = lzma_decode_literal(r, lit, state, match_byte);
            if (pos >= cap) {
                lzma->output_pos = pos;
                lzma_grow_output(lzma, size_t{pos} + 1, total);
                out = dst->data.u8;
                cap = dst->size;
            }
            out[pos++] = static_cast<uint8_t>(byte);
            state = lzma_next_state_LIT[state];
            continue;
        }
        uint32_t len;
        if (rd_decode_context_bit(r, &pr->rep[state]) == 0) {
            len = lzma_decode_len<kBranchless>(r, pr, ps);
            const uint32_t dist = lzma_decode_dist<kBranchless>(r, pr, len);
            reps[3] = reps[2];
            reps[2] = reps[1];
            reps[1] = rep0;
            rep0 = dist;
            state = lzma_next_state_MATCH[state];
        } else if (rd_decode_context_bit(r, &pr->rep0[state]) == 0) {
            if (rd_decode_context_bit(r, &pr->rep0_long[state][ps]) == 0) {
                len = 1;
                state = lzma_next_state_SHORTREP[state];
            } else {
                len = lzma_decode_len<kBranchless>(r, pr, ps);
                state = lzma_next_state_LONGREP[state];
            }
        } else {
            uint32_t dist;
            if (rd_decode_context_bit(r, &pr->rep1[state]) == 0) {
                dist = reps[1];
            } else {
                if (rd_decode_context_bit(r, &pr->rep2[state]) == 0) {
                    dist = reps[2];
                } else {
                    dist = reps[3];
                    reps[3] = reps[2];
                }
                reps[2] = reps[1];
            }
            reps[1] = rep0;
            rep0 = dist;
            len = lzma_decode_len<kBranchless>(r, pr, ps);
            state = lzma_next_state_LONGREP[state];
        }
        // The copy must start inside the output and end within the recorded
        // length; anything else is a corrupt stream.
        if (rep0 >= pos || len > total - pos) lzma_fail(lzma->error_buf, eDBCORRUPTED);
        if (size_t{pos} + len > cap) {
            lzma->output_pos = pos;
            lzma_grow_output(lzma, size_t{pos} + len, total);
            out = dst->data.u8;
            cap = dst->size;
        }
        lzma_copy_match(out, cap, pos, rep0, len);
        pos += len;
    }
    lzma->output_pos = pos;
    lzma->input_pos = static_cast<uint32_t>(r.in - src->data.u8);
    lzma->state = state;
    reps[0] = rep0;
    lzma->decoder->range = r.range;
    lzma->decoder->code = r.code;
    lzma->lit_dirty = litUsed;
}

KIV_RETCODE lzma_decompress(_LZMA *lzma) {
    kiv::UnwindFrame frame;
    lzma->error_buf = frame.target();
    lzma->decoder->error_buf = frame.target();
    int rc = frame.run([&] {
        if (lzma->result_size >= kBranchlessFrom)
            lzma_decode_run<true>(lzma);
        else
            lzma_decode_run<false>(lzma);
    });
    lzma->error_buf = nullptr;
    lzma->decoder->error_buf = nullptr;
    // The stream ended before the recorded length was produced.
    if (rc == sEOS) rc = eDBCORRUPTED;
    return static_cast<KIV_RETCODE>(rc);
}

// Resets the literal contexts of lit_dirty only: a decompression changes
// those it read literals in, often few of the eight (text uses about three).
void lzmaReset(_LZMA *lzma) {
    lzma->state = 0;
    for (uint32_t &r : lzma->reps) r = 0;
    KIV_ASSERT(lzma->lit_len == kLitLen);
    for (uint32_t ctx = 0; ctx < kLitContexts; ++ctx)
        if ((lzma->lit_dirty >> ctx) & 1) fillProbs(lzma->probs.lit + 0x300u * ctx, 0x300u);
    lzma->lit_dirty = 0;
    lzma_init_other_probs(&lzma->probs);
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE b_lzmaCreate(LZMA *plzma) {
    if (plzma == nullptr) return eINVNULLARG;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    auto get = [&](size_t size, void **mem) {
        return psp_getMem_rc(size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, mem, __FILE__, __LINE__);
    };
    void *ctx = nullptr, *lit = nullptr, *n1 = nullptr, *n2 = nullptr, *enc = nullptr, *dec = nullptr;
    KIV_RETCODE rc = get(sizeof(_LZMA), &ctx);
    if (rc == sOKAY) rc = get(kLitLen * sizeof(RANGE_PROB), &lit);
    if (rc == sOKAY) rc = get(sizeof(_LZMA_MATCHES), &n1);
    if (rc == sOKAY) rc = get(sizeof(_LZMA_MATCHES), &n2);
    if (rc == sOKAY) rc = get(sizeof(_RANGE_ENCODER), &enc);
    if (rc == sOKAY) rc = get(sizeof(_RANGE_DECODER), &dec);
    if (rc != sOKAY) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return rc;
    }
    auto *lzma = static_cast<_LZMA *>(ctx);
    lzma->tag = tag;
    lzma->props = {3, 0, 2};
    lzma->pb_mask = 3;
    lzma->lp_mask = 0;
    lzma->lit_len = kLitLen;
    lzma->probs.lit = static_cast<RANGE_PROB *>(lit);
    auto *a = static_cast<_LZMA_MATCHES *>(n1);
    auto *b = static_cast<_LZMA_MATCHES *>(n2);
    a->next = b;
    lzma->avail = a;
    lzma_init_probs(&lzma->probs, lzma->lit_len);
    auto *re = static_cast<_RANGE_ENCODER *>(enc);
    re->output_fcn = lzma_compress_output_fcn;
    re->user_data = lzma;
    re->tag = tag;
    lzma->encoder = re;
    auto *rd = static_cast<_RANGE_DECODER *>(dec);
    rd->input_fcn = lzma_decompress_input_fcn;
    rd->user_data = lzma;
    rd->tag = tag;
    lzma->decoder = rd;
    *plzma = lzma;
    return sOKAY;
}

extern "C" KIV_EXPORT void b_lzmaDestroy(LZMA_C lzma) {
    if (lzma == nullptr) return;
    lzmaDict_destroy(lzma);
    psp_freeTagMem(lzma->tag, KIV_TRUE, __FILE__, __LINE__);
}

namespace {

// One call's hold on the caller's buffers: however the call ends, including
// an unwind aimed at a frame further out, the context lets go of them and the
// output keeps its old length unless the call succeeded.
class CallScope {
  public:
    CallScope(LZMA lzma, KIV_BUFFER *dst) : lzma_(lzma), dst_(dst), saved_(dst->len) {}
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    ~CallScope() {
        if (!kept_) dst_->len = saved_;
        lzma_->input = nullptr;
        lzma_->output = nullptr;
    }
    // The call succeeded: the output ends at len.
    void keep(size_t len) {
        dst_->len = len;
        kept_ = true;
    }

  private:
    LZMA lzma_;
    KIV_BUFFER *dst_;
    size_t saved_;
    bool kept_ = false;
};

} // namespace

extern "C" KIV_RETCODE b_lzmaCompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst) {
    if (lzma == nullptr || src == nullptr || dst == nullptr) return eINVNULLARG;
    // Output positions are 32-bit.
    if (src->len > LZMA_MAX_ITEM_SIZE || dst->len > UINT32_MAX - 2 * size_t{LZMA_MAX_ITEM_SIZE}) return eRANGE;
    KIV_STD_TRY
    if (lzma->dict == nullptr && lzmaDict_create(lzma) != sOKAY) return eNOMEMORY;
    // The two match lists come off the free list once and stay with the context.
    if (lzma->curr_byte == nullptr) {
        lzma->curr_byte = lzma->avail;
        lzma->next_byte = lzma->avail->next;
        lzma->avail = nullptr;
        lzma->curr_byte->next = nullptr;
    }
    const uint32_t len = static_cast<uint32_t>(src->len);
    CallScope scope(lzma, dst);
    KIV_TRY(psp_vintEncodeUIntmax(src->len, b_buffEmitByte, dst));
    lzmaDict_begin(lzma->dict, len);
    lzmaReset(lzma);
    lzma->lit_dirty = kAllLitContexts; // the encoder does not track its literal contexts
    lzma->input = src;
    lzma->input_pos = 0;
    lzma->output = dst;
    lzma->output_pos = static_cast<uint32_t>(dst->len);
    const KIV_RETCODE rc = lzma_compress(lzma);
    if (rc == sOKAY) scope.keep(lzma->output_pos);
    return rc;
    KIV_STD_CATCH(eNOMEMORY)
}

extern "C" KIV_RETCODE b_lzmaDecompress(LZMA lzma, const KIV_BUFFER *src, KIV_BUFFER *dst) {
    if (lzma == nullptr || src == nullptr || dst == nullptr) return eINVNULLARG;
    KIV_STD_TRY
    CallScope scope(lzma, dst);
    lzma->input = src;
    lzma->input_pos = static_cast<uint32_t>(src->pos);
    size_t result_size = 0;
    KIV_RETCODE rc = psp_vintDecodeSize_t(lzmaVarintInput, lzma, &result_size);
    if (rc == sEOS || rc == eINVVARINT || rc == eRANGE) rc = eDBCORRUPTED;
    if (rc == sOKAY && result_size > LZMA_MAX_ITEM_SIZE) rc = eDBCORRUPTED;
    if (rc != sOKAY) return rc;
    lzma->result_size = result_size;
    lzma->output = dst;
    lzma->output_pos = 0;
    const size_t reserve = result_size < kDecompressReserve ? result_size : kDecompressReserve;
    rc = b_buffIncreaseSize(dst, reserve);
    if (rc == sOKAY) {
        lzmaReset(lzma);
        lzma->lit_dirty = kAllLitContexts; // until the decode loop ends normally
        rc = lzma_decompress(lzma);
    }
    if (rc == sOKAY) scope.keep(lzma->output_pos);
    return rc;
    KIV_STD_CATCH(eNOMEMORY)
}
