// lzma_encode.cpp - the LZMA encoder: the range encoder, the match finder
// over a hash chain of two-byte prefixes, and the choice of literal, match
// or repeated match at each position (lzma_coder.h).

#include "base/codec/lzma_coder.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"
#include "psp/unwind.h"

namespace kiv::lzma {

// ---- range encoder -------------------------------------------------------

inline void re_output_byte(RANGE_ENCODER re, uint8_t byte) {
    // A failing output_fcn does not return an error here; lzma_fail unwinds through error_buf to
    // the frame set up in lzma_compress, so no caller in the encoder checks for it.
    if (KIV_RETCODE rc = re->output_fcn(re->user_data, byte); rc != sOKAY) lzma_fail(re->error_buf, rc);
}

// One shift: settle the cached byte (with a possible carry) unless low could
// still carry into it.
void re_normalize_output(RANGE_ENCODER re) {
    // cache_size counts the cached byte plus the 0xFF bytes held back behind it, so it is at least
    // 1 from re_start onward.
    KIV_ASSERT(re->cache_size >= 1);
    // A low below 0xFF000000 can no longer carry into the held bytes, and one above 0xFFFFFFFF has
    // just done so; either way they are final. With cache 0x4F, cache_size 3 and low 0x123456789,
    // the carry is 1, so 0x50, 0x00, 0x00 go out, 0x23 becomes the cache and low ends as
    // 0x45678900.
    if (re->low < 0xFF000000u || re->low > 0xFFFFFFFFu) {
        const uint8_t carry = static_cast<uint8_t>(re->low >> 32);
        re_output_byte(re, static_cast<uint8_t>(re->cache + carry));
        for (uint64_t i = 1; i < re->cache_size; ++i) re_output_byte(re, static_cast<uint8_t>(0xFF + carry));
        re->cache_size = 1;
        re->cache = static_cast<uint8_t>(re->low >> 24);
    } else {
        // The top byte of low is 0xFF here, and a later carry would turn it into 0x00 and ripple
        // into the cached byte. It is only counted until that is decided.
        ++re->cache_size;
    }
    // The top byte now lives in cache or in the count, and the carry has been spent, so both are
    // dropped from low.
    re->low = (re->low << 8) & 0xFFFFFFFFu;
    re->range <<= 8;
}

// Must run before each split of the range. One shift is enough to bring range back to kTopValue,
// which the bit coders assert right after.
inline void re_normalize(RANGE_ENCODER re) {
    if (re->range < kTopValue) re_normalize_output(re);
}

inline void re_encode_context_zero_bit(RANGE_ENCODER re, RANGE_PROB *p) {
    KIV_ASSERT(*p > 0 && *p < kProbMax);
    re_normalize(re);
    KIV_ASSERT(re->range >= kTopValue);
    // A zero bit takes the lower part of the range, so low stays as it is. The probability then
    // moves up by a fraction of its distance to kProbMax and so stays below it, as the assertion
    // above requires.
    re->range = (re->range >> kProbBits) * *p;
    *p = static_cast<RANGE_PROB>(*p + ((kProbMax - *p) >> kMoveBits));
}

inline void re_encode_context_one_bit(RANGE_ENCODER re, RANGE_PROB *p) {
    KIV_ASSERT(*p > 0 && *p < kProbMax);
    re_normalize(re);
    KIV_ASSERT(re->range >= kTopValue);
    // The bound must be computed exactly as for a zero bit, and from the probability before its
    // update, or the decoder would split the range elsewhere. A one bit takes the part above the
    // bound, which is why low moves up and may pass 32 bits.
    const uint32_t bound = (re->range >> kProbBits) * *p;
    re->low += bound;
    re->range -= bound;
    *p = static_cast<RANGE_PROB>(*p - (*p >> kMoveBits));
}

// The bit and the adapted probability go together: the decoder repeats the same update after each
// bit, so the order of calls is part of the format.
inline void re_encode_bit(RANGE_ENCODER re, RANGE_PROB *p, uint32_t bit) {
    if (bit)
        re_encode_context_one_bit(re, p);
    else
        re_encode_context_zero_bit(re, p);
}

// Writes the low nbits of value, highest first, at even odds and without any probability. The
// range is halved for each bit and a one takes the upper half.
void re_encode_direct_bits(RANGE_ENCODER re, uint32_t value, uint32_t nbits) {
    KIV_ASSERT(nbits < 32 && (value >> nbits) == 0);
    while (nbits-- > 0) {
        re_normalize(re);
        re->range >>= 1;
        if ((value >> nbits) & 1) re->low += re->range;
    }
}

// Most significant bit first; node m from 1, probability m - 1.
void re_encode_rctree(RANGE_ENCODER re, RANGE_PROB *probs, uint32_t nbits, uint32_t value) {
    KIV_ASSERT_MSG(nbits <= 8 && (value >> nbits) == 0, "%u does not fit a tree of %u bits", value, nbits);
    uint32_t m = 1;
    while (nbits-- > 0) {
        // Each prefix of the value has its own probability. The value 5 in 3 bits (101) visits
        // nodes 1, 3 and 6, so it uses probs[0], probs[2] and probs[5]; a tree of n bits needs 2^n
        // - 1 entries.
        const uint32_t bit = (value >> nbits) & 1;
        re_encode_bit(re, &probs[m - 1], bit);
        m = 2 * m + bit;
    }
}

// Same tree walk, but lowest bit first. The value 6 in 3 bits gives the bits 0, 1, 1 and visits
// nodes 1, 2 and 5.
void re_encode_rctree_reverse(RANGE_ENCODER re, RANGE_PROB *probs, uint32_t nbits, uint32_t value) {
    KIV_ASSERT_MSG(nbits <= 8 && (value >> nbits) == 0, "%u does not fit a tree of %u bits", value, nbits);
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
    // The first shift sends out this zero cache byte. Since low + range starts at 0xFFFFFFFF and
    // coding only narrows that interval, no carry reaches it, and the stream begins with a zero
    // byte.
    re->cache = 0;
    re->cache_size = 1;
}

void re_flush(RANGE_ENCODER re) {
    // Five bytes are still outstanding: the cached one and the four in low. Each shift moves one
    // along, and the fifth also releases held 0xFF bytes, since low is zero by then.
    for (int i = 0; i < 5; ++i) re_normalize_output(re);
}

// ---- match finder --------------------------------------------------------

inline const uint8_t *inputBytes(const _LZMA *lzma) { return lzma->input->data.u8; }
// Positions and lengths are 32-bit throughout the encoder, so the input length has to fit in 32
// bits.
inline uint32_t inputLen(const _LZMA *lzma) { return static_cast<uint32_t>(lzma->input->len); }

// The first two bytes at pos; the last byte pairs with 0.
uint16_t lzma_hash(uint32_t position, _LZMA *ctx) {
    KIV_ASSERT(position < inputLen(ctx));
    const uint8_t *in = inputBytes(ctx);
    // The key holds both bytes in full (0x12, 0x34 gives 0x1234), so equal keys mean equal bytes
    // and need no check. The last byte may meet an earlier pair whose second byte is 0;
    // lzma_decode then reports length 1, which lzmaDict_findMatches drops.
    const uint32_t second = position + 1 < inputLen(ctx) ? in[position + 1] : 0;
    return static_cast<uint16_t>(in[position] * 256u + second);
}

// Distance and length of the match of pos1 against the earlier pos2, whose
// first two bytes agree by their hash key. Inlined into the chain walk, which
// calls it once per candidate: a call there costs as much as the comparison.
[[gnu::always_inline]] inline void lzma_decode(_LZMA *ctx, uint32_t pos1, uint32_t pos2, LZ77_SEQ *seq) {
    KIV_ASSERT(pos2 < pos1 && pos1 < inputLen(ctx));
    const uint32_t left = inputLen(ctx) - pos1;
    // Distances are stored less one, as the format codes them: the byte directly before pos1 has
    // pos 0.
    seq->pos = pos1 - 1 - pos2;
    // With one or two bytes left, the equal key has already proved all of them.
    if (left < 3) {
        seq->len = left;
        return;
    }
    const uint32_t max = left < LZMA_MATCH_LEN_MAX ? left : LZMA_MATCH_LEN_MAX;
    const uint8_t *a = inputBytes(ctx) + pos1;
    const uint8_t *b = inputBytes(ctx) + pos2;
    // The first two bytes are known to agree from the key, so comparison starts at the third.
    uint32_t n = 2;
    // The bound keeps the 8-byte loads at a inside the input; b lies before a, so its loads are
    // inside too. The ranges may overlap, which is how runs match themselves.
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            // On a little-endian machine the lowest differing bit lies in the first differing
            // byte. If it is bit 17, then 17 >> 3 = 2 more bytes agree.
            seq->len = n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
            return;
        }
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    seq->len = n;
}

KIV_RETCODE lzmaDict_create(_LZMA *lzma) {
    // The dictionary and both tables are allocated under one tag of their own, so freeing the tag
    // releases whatever was obtained, both on failure here and in lzmaDict_destroy.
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
    // Fills every entry with 0xFFFFFFFF, which is not below any position, so the walk's test c <
    // at reads it as the end of a chain. These two tables were not allocated zeroed, and zero
    // would be a valid position.
    std::memset(dict->hash, 0xFF, kHashSize * sizeof(uint32_t));
    std::memset(dict->chain, 0xFF, LZMA_DICT_SIZE * sizeof(uint32_t));
    dict->base = 0;
    dict->end = 0;
    // Set only once everything has succeeded, so a failed create leaves lzma->dict as it was.
    lzma->dict = dict;
    return sOKAY;
}

void lzmaDict_destroy(_LZMA *lzma) {
    if (lzma->dict == nullptr) return;
    psp_freeTagMem(lzma->dict->tag, KIV_TRUE, __FILE__, __LINE__);
    // The dictionary was itself freed with the tag; clearing the pointer makes a second call
    // harmless.
    lzma->dict = nullptr;
}

// Places the next item's positions past every entry of the previous items by
// more than the window; the tables are cleared only when the offsets would
// run out.
void lzmaDict_begin(LZMA_DICT dict, uint32_t len) {
    // Rounding down loses less than one window, so next lies more than one window past end. With a
    // window W and end = W + 5, next is 3W. Old entries then fail the distance test in
    // lzmaDict_findMatches and the tables need no clearing. The sum is 64-bit so that it cannot
    // wrap before the check below.
    uint64_t next = (uint64_t{dict->end} + 2 * uint64_t{LZMA_DICT_SIZE}) / LZMA_DICT_SIZE * LZMA_DICT_SIZE;
    if (next + len + uint64_t{LZMA_DICT_SIZE} >= LZMA_DICT_EMPTY) {
        std::memset(dict->hash, 0xFF, kHashSize * sizeof(uint32_t));
        std::memset(dict->chain, 0xFF, LZMA_DICT_SIZE * sizeof(uint32_t));
        next = 0;
    }
    // From here on, table entries are base plus the input position. len must be the length of the
    // input being compressed, since the gap before the next item is measured from end.
    dict->base = static_cast<uint32_t>(next);
    dict->end = static_cast<uint32_t>(next + len);
    // No position of this item reaches the empty mark, so the chain can tell
    // an entry from none.
    KIV_ASSERT(uint64_t{dict->end} < LZMA_DICT_EMPTY);
}

inline void lzmaDict_insert(LZMA_DICT dict, uint32_t p) {
    const uint16_t key = lzma_hash(p, dict->ctx);
    const uint32_t at = dict->base + p;
    const uint32_t prev = dict->hash[key];
    dict->hash[key] = at;
    // The chain is a ring indexed by position modulo the window; a slot is reused only when its
    // old position is a full window back. Taking prev only when it is below at keeps the links
    // strictly descending, so a walk cannot loop.
    dict->chain[at % LZMA_DICT_SIZE] = prev < at ? prev : LZMA_DICT_EMPTY;
}

void lzmaDict_growList(LZMA_DICT_MATCHES *m, PSP_MEMTAG tag, PSP_UNWIND_TARGET *error_buf) {
    void *mem = nullptr;
    const uint32_t size = m->size + kListGrowth;
    if (psp_extendMem_rc(m->lz77, size * sizeof(LZ77_SEQ), tag, PSP_MEM_PLAIN, 0, nullptr, &mem, __FILE__, __LINE__) !=
        sOKAY)
        lzma_fail(error_buf, eNOMEMORY);
    // Reached only with new memory, as lzma_fail unwinds. The array may have moved, so pointers
    // into the old one are stale.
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
    // The test c < at comes first: it ends the walk at an empty entry and keeps at - c from
    // wrapping. The position looked up must not be inserted yet, or the walk would meet it at the
    // head and end at once with no matches.
    for (uint32_t c = dict->hash[lzma_hash(lookup, dict->ctx)]; c < at && at - c <= dict->dict_size && depth > 0;
         c = dict->chain[c % LZMA_DICT_SIZE], --depth) {
        LZ77_SEQ seq;
        // Entries of earlier items are more than a window away, so c is at or above base here and
        // the subtraction gives an input position.
        lzma_decode(dict->ctx, lookup, c - dict->base, &seq);
        // With a best of 10, a length of 7 is still listed and 6 is not. Length 1 occurs only at
        // the last input byte and cannot be coded as a match.
        if (seq.len < 2 || seq.len + 4 <= best_len) continue;
        if (matches->num == matches->size) lzmaDict_growList(matches, tag, dict->error_buf);
        matches->lz77[matches->num] = seq;
        // The strict comparison keeps the nearest of equally long matches, since the walk goes
        // from near to far. For the same reason the list is in order of rising distance, which
        // lzma_compress relies on.
        if (seq.len > best_len) {
            best_len = seq.len;
            matches->best_ndx = matches->num;
        }
        ++matches->num;
        if (best_len >= longest) break;
    }
    KIV_ASSERT(matches->num <= matches->size && (matches->num == 0 || matches->best_ndx < matches->num));
    // Set after the loop, because lzmaDict_growList may move the array during it; until then only
    // the index is kept.
    if (matches->num > 0) matches->best = &matches->lz77[matches->best_ndx];
}

// ---- encoder -------------------------------------------------------------

inline uint32_t posState(const _LZMA *lzma, uint32_t pos) { return pos & lzma->pb_mask; }

void lzma_encode_len(_LZMA *lzma, uint32_t len, uint32_t pos_state) {
    KIV_ASSERT_MSG(len >= 2 && len <= LZMA_MATCH_LEN_MAX, "match length %u", len);
    KIV_ASSERT(pos_state <= kPbMask);
    RANGE_ENCODER re = lzma->encoder;
    LZMA_PROBS *pr = &lzma->probs;
    // Lengths 2 to 9 and 10 to 17 use 3-bit trees chosen by position state, and 18 to 273 share
    // one 8-bit tree. Length 12 is written as the choice bits 1, 0 and then the value 2 in the mid
    // tree.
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
    // These are their own slots; the guard also keeps zero from __builtin_clz, whose result would
    // be undefined.
    if (d < 4) return d;
    const uint32_t top = 31u - static_cast<uint32_t>(__builtin_clz(d));
    // The slot holds the index of the top bit and the bit below it. For 50 (110010) the top bit is
    // 5 and the next is 1, so the slot is 11. The largest 32-bit value gives 63, which fits the
    // 6-bit tree.
    return 2 * top + ((d >> (top - 1)) & 1);
}

void lzma_encode_dist(_LZMA *lzma, uint32_t dist, uint32_t len) {
    RANGE_ENCODER re = lzma->encoder;
    LZMA_PROBS *pr = &lzma->probs;
    const uint32_t slot = distSlot(dist);
    KIV_ASSERT_MSG(slot < 64, "distance %u", dist);
    // Lengths 2, 3 and 4 have their own slot trees and longer ones share the fourth. The decoder
    // needs the length to choose the tree, so it has to be written before the distance.
    const uint32_t len_state = len - 2 < 3 ? len - 2 : 3;
    re_encode_rctree(re, pr->dist_slot[len_state], 6, slot);
    if (slot < 4) return;
    // The footer is the number of bits below the two that the slot implies. For 50 in slot 11 it
    // is 4, base is 48, and the remainder 2 is written in 4 bits.
    const uint32_t footer = slot / 2 - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    if (slot < 14) {
        // Each slot's tree takes 2^footer - 1 entries, and base - slot packs them without gaps:
        // slots 4, 5, 6 and 7 start at 0, 1, 2 and 5.
        re_encode_rctree_reverse(re, pr->dist_special + base - slot, footer, dist - base);
    } else {
        // The middle bits are coded at even odds and the lowest four with adaptive probabilities.
        // Distance 1000 has slot 19, footer 8 and base 768; the remainder 232 gives 14 in 4 direct
        // bits, then 8. Base is a multiple of 16 here, so dist & 15 equals the low bits of the
        // remainder.
        re_encode_direct_bits(re, (dist - base) >> 4, footer - 4);
        re_encode_rctree_reverse(re, pr->dist_align, 4, dist & 15);
    }
}

void lzma_encode_literal(_LZMA *lzma, uint32_t p) {
    KIV_ASSERT(p < inputLen(lzma) && lzma->state < 12);
    const uint8_t *in = inputBytes(lzma);
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_zero_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    const uint8_t prev = p > 0 ? in[p - 1] : 0;
    // The top three bits of the previous byte choose one of eight sets. Each set has 0x300
    // entries: a plain tree of 256, then one for each value of the match bit.
    RANGE_PROB *probs = lzma->probs.lit + 0x300u * (prev >> 5);
    const uint32_t byte = in[p];
    uint32_t node = 1;
    int i = 7;
    if (lzma->state >= 7) {
        // In states from 7 up the last step was a match or repeat, so reps[0] is its distance and
        // this is the byte that would have continued it. Its bits select the tree as long as they
        // agree with the byte being coded.
        const uint32_t match_byte = in[p - 1 - lzma->reps[0]];
        for (; i >= 0; --i) {
            const uint32_t mb = (match_byte >> i) & 1;
            const uint32_t bit = (byte >> i) & 1;
            re_encode_bit(re, &probs[256 * (1 + mb) + node - 1], bit);
            node = 2 * node + bit;
            if (mb != bit) {
                // The break skips the loop's own decrement; without this one the differing bit
                // would be coded twice. The plain loop goes on from the same node.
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
    // The state moves last, since the bits above are coded in the contexts of the old state.
    lzma->state = lzma_next_state_LIT[lzma->state];
}

void lzma_encode_match(_LZMA *lzma, uint32_t p, uint32_t dist, uint32_t len) {
    // The match starts inside the window and behind the position.
    KIV_ASSERT_MSG(dist < p && dist < LZMA_DICT_SIZE, "distance %u at %u", dist, p);
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_one_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    re_encode_context_zero_bit(re, &lzma->probs.rep[lzma->state]);
    lzma_encode_len(lzma, len, ps);
    lzma_encode_dist(lzma, dist, len);
    // Shifted from the oldest end, so that each distance is copied before it is overwritten.
    // reps[0] stays the most recently used distance, which lzma_encode_literal depends on.
    lzma->reps[3] = lzma->reps[2];
    lzma->reps[2] = lzma->reps[1];
    lzma->reps[1] = lzma->reps[0];
    lzma->reps[0] = dist;
    lzma->state = lzma_next_state_MATCH[lzma->state];
}

// The repeat-selection bits of long repeats 0 to 3.
void lzma_encode_LONGREP0(_LZMA *lzma, uint32_t ps) {
    re_encode_context_zero_bit(lzma->encoder, &lzma->probs.rep0[lzma->state]);
    // The one bit means a length follows. The format uses a zero bit here for a one-byte repeat,
    // which this encoder does not emit.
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
// Indexed by the repeat number, so all four functions share one signature although only the first
// uses the position state.
constexpr void (*lzma_encode_LONGREP[4])(_LZMA *, uint32_t) = {lzma_encode_LONGREP0, lzma_encode_LONGREP1,
                                                               lzma_encode_LONGREP2, lzma_encode_LONGREP3};

void lzma_encode_longrep(_LZMA *lzma, uint32_t p, uint32_t k, uint32_t len) {
    RANGE_ENCODER re = lzma->encoder;
    const uint32_t ps = posState(lzma, p);
    re_encode_context_one_bit(re, &lzma->probs.is_match[lzma->state][ps]);
    re_encode_context_one_bit(re, &lzma->probs.rep[lzma->state]);
    lzma_encode_LONGREP[k](lzma, ps);
    // Saved before the loop overwrites reps[k]. With k = 2, distances a, b, c, d become c, a, b,
    // d; entries beyond k keep their place.
    const uint32_t dist = lzma->reps[k];
    for (uint32_t i = k; i > 0; --i) lzma->reps[i] = lzma->reps[i - 1];
    lzma->reps[0] = dist;
    lzma_encode_len(lzma, len, ps);
    lzma->state = lzma_next_state_LONGREP[lzma->state];
}

KIV_RETCODE lzma_compress(_LZMA *lzma) {
    kiv::UnwindFrame frame;
    // Output, list growth and the coder itself can each fail deep in the loop, so all three
    // objects get the same unwind target.
    lzma->error_buf = frame.target();
    lzma->encoder->error_buf = frame.target();
    lzma->dict->error_buf = frame.target();
    const int rc = frame.run([&] {
        LZMA_DICT dict = lzma->dict;
        RANGE_ENCODER re = lzma->encoder;
        const uint32_t len = inputLen(lzma);
        // Only the range coder is reset here. State, reps, probabilities and the dictionary base
        // are used as they stand and must be set up before the call, the base by lzmaDict_begin
        // with this input's length.
        re_start(re);
        bool have_next = false;
        uint32_t p = 0;
        while (p < len) {
            // 1. This position's matches, kept from the look-ahead or found now.
            if (have_next) {
                // The look-ahead searched p + 1 and a literal then advanced p by one, so its list
                // is now the current one. Swapping the pointers keeps both arrays for reuse and
                // leaves each best pointing into its own list.
                LZMA_MATCHES t = lzma->curr_byte;
                lzma->curr_byte = lzma->next_byte;
                lzma->next_byte = t;
                have_next = false;
            } else {
                lzmaDict_findMatches(dict, p, &lzma->curr_byte->matches, lzma->tag);
            }
            // Inserted after its own search and before the search of p + 1, which can then find a
            // match at distance one.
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
                    // Only listed matches are compared with the repeat distances. If a distance
                    // occurs twice in reps, the break settles on the lowest k.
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
                    // main_len is at least 2 here, so p + 1 is still inside the input as lzma_hash
                    // requires. The result goes to next_byte because m is still in use.
                    lzmaDict_findMatches(dict, p + 1, n, lzma->tag);
                    if (n->num > 0) {
                        const uint32_t len2 = n->best->len;
                        const uint32_t dist2 = n->best->pos;
                        // With 5 bytes at distance 1000 now, the next position wins with 7 at any
                        // distance, with 6 when dist2 / 128 is at most 1000, with 5 when nearer
                        // than 1000, or with 4 when dist2 is below 7.
                        if (len2 > main_len + 1 || (len2 == main_len + 1 && dist2 / 128 <= main_dist) ||
                            (len2 >= main_len && dist2 < main_dist) ||
                            (len2 + 1 >= main_len && main_len > 2 && dist2 < main_dist / 128)) {
                            lzma_encode_literal(lzma, p++);
                            // Set only when p has moved by exactly one; after a match the
                            // look-ahead list is for the wrong position and is simply overwritten
                            // later.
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
        // No end marker is written, so decoding needs the length from elsewhere. Empty input comes
        // straight here and yields five zero bytes.
        re_flush(re);
    });
    // The frame ends with this function, so the pointers to its target are cleared on success and
    // failure alike. Bytes already passed to output_fcn before a failure are not taken back.
    lzma->error_buf = nullptr;
    lzma->encoder->error_buf = nullptr;
    lzma->dict->error_buf = nullptr;
    return static_cast<KIV_RETCODE>(rc);
}

} // namespace kiv::lzma
