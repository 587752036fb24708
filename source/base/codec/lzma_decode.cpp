// lzma_decode.cpp - the LZMA decoder: the range decoder, whose registers the
// decode loop keeps in locals, and the loop itself, branchless on the bits
// for long items (lzma_coder.h). It reads untrusted bytes: every length and
// distance is checked against what is there.

#include "base/codec/lzma_coder.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"
#include "psp/unwind.h"

namespace kiv::lzma {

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
} // namespace kiv::lzma
