// lzw.cpp - the LZW byte-stream coder (see lzw.h): the chunked compressor
// and decompressor and the whole-block forms over them.
//
// The compressor keeps its dictionary as an open-addressed hash table keyed
// by (prefix code, byte); the decompressor indexes the same array by code and
// rebuilds strings by following parent links, pushing the bytes on a stack
// and popping them in order. The decompressor's dictionary lags one code
// behind the compressor's, which is why a code equal to the next free code is
// legal (the string just being defined) and anything above it is corrupt.
#include "base/codec/lzw.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kStackStep = 256;
constexpr uint32_t kOutputStep = 512;

inline KIV_RETCODE emit(LZDATA *lz, uint8_t byte) { return lz->outputFcn(lz->userData, LZBYTE, byte); }

// Dictionary reset, for the direction the context runs in.
void initialize(LZDATA *lz) {
    lz->next_code = LZ_FIRST_CODE;
    lz->current_code_bits = LZ_MIN_BITS;
    if (lz->type == LZCOMPRESSION) {
        lz->next_bump_code = (1u << LZ_MIN_BITS) - 1;
        std::memset(lz->dict, 0xFF, sizeof lz->dict);
    } else {
        std::memset(lz->dict, 0, sizeof lz->dict);
        lz->count = LZ_MIN_BITS;
        lz->initialized = 1;
    }
}

// Appends the low `bits` bits of code, most significant first, filling rack
// from its highest free bit and sending each full byte.
KIV_RETCODE outputbits(LZDATA *lz, uint32_t code, uint32_t bits) {
    KIV_ASSERT_MSG(bits <= LZ_MAX_BITS && (code >> bits) == 0, "code %u in %u bits", code, bits);
    KIV_ASSERT(lz->bitsleft >= 1 && lz->bitsleft <= 8);
    while (bits > 0) {
        const uint32_t n = bits < lz->bitsleft ? bits : lz->bitsleft;
        const uint32_t chunk = (code >> (bits - n)) & ((1u << n) - 1);
        lz->rack = static_cast<uint8_t>(lz->rack | (chunk << (lz->bitsleft - n)));
        lz->bitsleft = static_cast<uint8_t>(lz->bitsleft - n);
        bits -= n;
        if (lz->bitsleft == 0) {
            const uint8_t full = lz->rack;
            lz->rack = 0;
            lz->bitsleft = 8;
            KIV_TRY(emit(lz, full));
        }
    }
    return sOKAY;
}

// Slot of (string_code, c): the slot holding it, or the empty slot where it
// goes. Double hashing over a prime-sized table visits every slot, and at
// most LZ_CODE_LIMIT - LZ_FIRST_CODE slots are ever taken, so an empty slot
// is always reached.
uint32_t findSlot(const LZDATA *lz, uint32_t c) {
    const uint32_t first = (c << 7) ^ lz->string_code;
    KIV_ASSERT(first < LZ_DICT_SIZE && c <= 0xFF);
    const uint32_t step = first == 0 ? 1 : LZ_DICT_SIZE - first;
    uint32_t slot = first;
    for (;;) {
        const DICT_ENTRY &e = lz->dict[slot];
        if (e.value == LZ_EMPTY_SLOT) return slot;
        if (e.parent == lz->string_code && e.byte_val == c) return slot;
        slot = slot >= step ? slot - step : slot + LZ_DICT_SIZE - step;
    }
}

KIV_RETCODE compressBytes(LZDATA *lz, const uint8_t *in, uint32_t size) {
    uint32_t i = 0;
    if (!lz->started) {
        lz->started = 1;
        lz->type = LZCOMPRESSION;
        lz->bitsleft = 8;
        lz->string_code = in[0];
        initialize(lz);
        i = 1;
    }
    for (; i < size; ++i) {
        const uint8_t c = in[i];
        lz->byte_val = c;
        const uint32_t slot = findSlot(lz, c);
        DICT_ENTRY &e = lz->dict[slot];
        if (e.value != LZ_EMPTY_SLOT) {
            lz->string_code = e.value;
            continue;
        }
        e.value = lz->next_code++;
        e.parent = lz->string_code;
        e.byte_val = c;
        // Every code assigned so far fits the current width.
        KIV_ASSERT(lz->next_code - 1u < (1u << lz->current_code_bits));
        KIV_TRY(outputbits(lz, lz->string_code, lz->current_code_bits));
        lz->string_code = c;
        if (lz->next_code >= LZ_CODE_LIMIT) {
            KIV_TRY(outputbits(lz, LZ_RESET_CODE, lz->current_code_bits));
            initialize(lz);
        } else if (lz->next_code > lz->next_bump_code) {
            KIV_TRY(outputbits(lz, LZ_WIDEN_CODE, lz->current_code_bits));
            ++lz->current_code_bits;
            lz->next_bump_code = static_cast<uint16_t>(2u * lz->next_bump_code + 1u);
        }
    }
    return sOKAY;
}

KIV_RETCODE push_byte(LZDATA *lz, uint8_t byte) {
    if (lz->stack_offset == lz->stack_size) {
        void *grown = nullptr;
        KIV_TRY(psp_extendMem_rc(lz->stack, size_t{lz->stack_size} + kStackStep, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0,
                                 nullptr, &grown, __FILE__, __LINE__));
        lz->stack = static_cast<uint8_t *>(grown);
        lz->stack_size += kStackStep;
    }
    lz->stack[lz->stack_offset++] = byte;
    return sOKAY;
}

// Pushes the string of `code` (a byte or an assigned code) last byte first
// and leaves its first byte in prev_byte. Parents are always smaller codes
// than their children, so the walk ends at a byte.
KIV_RETCODE decode_string(LZDATA *lz, uint32_t code) {
    while (code >= LZ_FIRST_CODE) {
        const DICT_ENTRY &e = lz->dict[code];
        // A parent is defined before its child: the walk ends.
        KIV_ASSERT_MSG(e.parent < code, "code %u has parent %u", code, static_cast<uint32_t>(e.parent));
        KIV_TRY(push_byte(lz, e.byte_val));
        code = e.parent;
    }
    lz->prev_byte = static_cast<uint8_t>(code);
    return push_byte(lz, static_cast<uint8_t>(code));
}

KIV_RETCODE popStack(LZDATA *lz) {
    while (lz->stack_offset > 0) {
        // Taken off before the call: a failing output leaves no byte behind.
        const uint8_t b = lz->stack[--lz->stack_offset];
        KIV_TRY(emit(lz, b));
    }
    return sOKAY;
}

// One complete code read from the input.
KIV_RETCODE decodeCode(LZDATA *lz, uint32_t code) {
    if (lz->initialized) {
        if (code > 0xFF) return eDBCORRUPTED;
        lz->initialized = 0;
        lz->string_code = static_cast<uint16_t>(code);
        lz->prev_byte = static_cast<uint8_t>(code);
        return emit(lz, static_cast<uint8_t>(code));
    }
    if (code == LZ_RESET_CODE) {
        initialize(lz);
        return sOKAY;
    }
    if (code == LZ_WIDEN_CODE) {
        if (lz->current_code_bits >= LZ_MAX_BITS) return eDBCORRUPTED;
        ++lz->current_code_bits;
        return sOKAY;
    }
    // The dictionary never holds more codes than 15 bits can name; a stream
    // that goes on without a reset is corrupt.
    if (code > lz->next_code || lz->next_code >= LZ_CODE_LIMIT) return eDBCORRUPTED;
    lz->stack_offset = 0;
    if (code == lz->next_code) {
        // The string being defined: the previous string followed by its own
        // first byte. The stack pops last-pushed first, so that byte goes
        // in at the bottom, before the string, and is set once known.
        KIV_TRY(push_byte(lz, 0));
        KIV_TRY(decode_string(lz, lz->string_code));
        lz->stack[0] = lz->prev_byte;
    } else {
        KIV_TRY(decode_string(lz, code));
    }
    DICT_ENTRY &e = lz->dict[lz->next_code];
    e.parent = lz->string_code;
    e.byte_val = lz->prev_byte;
    ++lz->next_code;
    lz->string_code = static_cast<uint16_t>(code);
    return popStack(lz);
}

KIV_RETCODE decompressBytes(LZDATA *lz, const uint8_t *in, uint32_t size) {
    if (!lz->started) {
        lz->started = 1;
        lz->type = LZDECOMPRESSION;
        initialize(lz);
    }
    for (uint32_t i = 0; i < size; ++i) {
        lz->rack = in[i];
        lz->bitsleft = 8;
        while (lz->bitsleft > 0) {
            const uint32_t n = lz->count < lz->bitsleft ? lz->count : lz->bitsleft;
            const uint32_t bits = (static_cast<uint32_t>(lz->rack) >> (lz->bitsleft - n)) & ((1u << n) - 1);
            lz->temp = static_cast<uint16_t>((static_cast<uint32_t>(lz->temp) << n) | bits);
            lz->bitsleft = static_cast<uint8_t>(lz->bitsleft - n);
            lz->count = static_cast<uint8_t>(lz->count - n);
            if (lz->count == 0) {
                const uint32_t code = lz->temp;
                lz->temp = 0;
                KIV_TRY(decodeCode(lz, code));
                lz->count = lz->current_code_bits;
            }
        }
    }
    return sOKAY;
}

void release(LZDATA *lz) {
    psp_freeMem(lz->stack, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_freeMem(lz, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

// Checks the common arguments of the chunk calls and the context's state.
KIV_RETCODE chunkGate(LZDATA *lz, const void *data, uint32_t size, LZTYPE type) {
    if (lz == nullptr || (data == nullptr && size > 0)) return eINVNULLARG;
    if (lz->started && lz->type != type) return eINVFCNSEQ;
    return lz->status;
}

// ---- whole blocks ------------------------------------------------------------

struct BlockOut {
    PSP_MEMTAG tag;
    uint8_t *data = nullptr;
    uint32_t len = 0;
    uint32_t cap = 0;
};

// Collects the output of b_lzCompress and b_lzDecompress. The block grows in
// steps of 512 bytes, by half its size once it is large, so that a long
// output is not copied over and over.
KIV_RETCODE writeByteLz2(void *userData, LZOPERATION op, uint8_t byte) {
    if (op != LZBYTE) return sOKAY;
    auto *out = static_cast<BlockOut *>(userData);
    if (out->len == out->cap) {
        if (out->cap == UINT32_MAX) return eNOMEMORY;
        uint64_t want = uint64_t{out->cap} + (out->cap / 2 > kOutputStep ? out->cap / 2 : kOutputStep);
        want = (want + kOutputStep - 1) / kOutputStep * kOutputStep;
        if (want > UINT32_MAX) want = UINT32_MAX;
        // A tag with an unwind target throws from here; the caller's guard
        // then frees the context and the block.
        void *grown = psp_extendMem(out->data, static_cast<size_t>(want), out->tag, PSP_MEM_PLAIN, 0, nullptr, __FILE__,
                                    __LINE__);
        if (grown == nullptr) return eNOMEMORY;
        out->data = static_cast<uint8_t *>(grown);
        out->cap = static_cast<uint32_t>(want);
    }
    out->data[out->len++] = byte;
    return sOKAY;
}

// Start, one chunk, finish, with the context and the block released on every
// way out that does not hand the block to the caller.
KIV_RETCODE wholeBlock(const void *src, uint32_t src_size, void **dst_buffer, uint32_t *dst_size, PSP_MEMTAG tag,
                       bool compress) {
    if (dst_buffer == nullptr || dst_size == nullptr || tag == nullptr || (src == nullptr && src_size > 0))
        return eINVNULLARG;
    *dst_buffer = nullptr;
    *dst_size = 0;
    BlockOut out{tag};
    struct Guard {
        BlockOut &out;
        LZCTX ctx = nullptr;
        bool keep = false;
        ~Guard() {
            if (ctx != nullptr) release(ctx);
            if (!keep) psp_freeMem(out.data, out.tag, __FILE__, __LINE__);
        }
    } guard{out};
    KIV_TRY(b_lzStart(&out, writeByteLz2, &guard.ctx));
    const KIV_RETCODE rc =
        compress ? b_lzCompressChunk(guard.ctx, src, src_size) : b_lzDecompressChunk(guard.ctx, src, src_size);
    LZCTX ctx = guard.ctx;
    guard.ctx = nullptr; // b_lzFinish frees it whatever it returns
    const KIV_RETCODE end = b_lzFinish(ctx);
    if (rc != sOKAY) return rc;
    if (end != sOKAY) return end;
    guard.keep = true;
    *dst_buffer = out.data;
    *dst_size = out.len;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE b_lzStart(const void *userData, LZOUTPUTFUNCTION *outputFcn, LZCTX *lzCtx) {
    if (outputFcn == nullptr || lzCtx == nullptr) return eINVNULLARG;
    // The context is stored only once it is started; a failure leaves the
    // caller's variable as it was.
    auto *lz = kiv::tagNew<LZDATA>(PSP_TAG_GLOBAL);
    if (lz == nullptr) return eNOMEMORY;
    lz->outputFcn = outputFcn;
    // The context is the caller's; the coder only hands it back.
    lz->userData = const_cast<void *>(userData);
    const KIV_RETCODE rc = outputFcn(lz->userData, LZBEGIN, 0);
    if (rc != sOKAY) {
        release(lz);
        return rc;
    }
    *lzCtx = lz;
    return sOKAY;
}

KIV_RETCODE b_lzCompressChunk(LZCTX lzCtx, const void *data, uint32_t size) {
    KIV_TRY(chunkGate(lzCtx, data, size, LZCOMPRESSION));
    if (size == 0) return sOKAY;
    const KIV_RETCODE rc = compressBytes(lzCtx, static_cast<const uint8_t *>(data), size);
    lzCtx->status = rc;
    return rc;
}

KIV_RETCODE b_lzDecompressChunk(LZCTX lzCtx, const void *data, uint32_t size) {
    KIV_TRY(chunkGate(lzCtx, data, size, LZDECOMPRESSION));
    if (size == 0) return sOKAY;
    const KIV_RETCODE rc = decompressBytes(lzCtx, static_cast<const uint8_t *>(data), size);
    lzCtx->status = rc;
    return rc;
}

KIV_RETCODE b_lzFinish(LZCTX lzCtx) {
    if (lzCtx == nullptr) return eINVNULLARG;
    // Freed on every way out, also when the output callback unwinds.
    struct Release {
        LZDATA *lz;
        ~Release() { release(lz); }
    } owner{lzCtx};
    LZDATA *lz = lzCtx;
    KIV_RETCODE rc = lz->status;
    if (rc == sOKAY && lz->started) {
        if (lz->type == LZCOMPRESSION) {
            rc = outputbits(lz, lz->string_code, lz->current_code_bits);
            if (rc == sOKAY && lz->bitsleft < 8) rc = emit(lz, lz->rack);
        } else {
            // What is left of the last code may only be the zero padding of
            // the last byte.
            const uint32_t read = static_cast<uint32_t>(lz->current_code_bits) - lz->count;
            if (read >= 8 || lz->temp != 0) rc = eDBCORRUPTED;
        }
    }
    const KIV_RETCODE end = lz->outputFcn(lz->userData, LZEND, 0);
    return rc != sOKAY ? rc : end;
}

KIV_RETCODE b_lzCompress(const void *src_buffer, uint32_t src_size, void **dst_buffer, uint32_t *dst_size,
                         PSP_MEMTAG tag) {
    return wholeBlock(src_buffer, src_size, dst_buffer, dst_size, tag, true);
}

KIV_RETCODE b_lzDecompress(const void *src_buffer, uint32_t src_size, void **dst_buffer, uint32_t *dst_size,
                           PSP_MEMTAG tag) {
    return wholeBlock(src_buffer, src_size, dst_buffer, dst_size, tag, false);
}

} // extern "C"
