// decoder.cpp - the decoder object: reads back what the encoder writes
// (forms described in codec.h) through the caller's input callbacks.
//
// Stored items come from disk and from other processes, so nothing read is
// trusted: values are range-checked against their types, string lengths
// against the room given and the input left, and array groups against the
// array, all before anything is stored. When the context is a byte buffer
// (the usual case) the decoder knows exactly how many bytes remain and refuses
// a length that claims more with eDBCORRUPTED, without allocating for it.
// Over any other reader the end is found only by reading, so a string's
// block grows with the bytes that really arrive instead of trusting its
// length.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

size_t kiv::decoderInputLeft(B_DECODER decoder) {
    if (decoder->fcn != &b_buffInputByte) return kInputUnknown;
    return buffUnread(static_cast<const KIV_BUFFER *>(decoder->ctx));
}

namespace {

using kiv::kInputUnknown;

// A byte buffer's view: its unread bytes.
const uint8_t *buffView(KIV_INPUT_CTX ctx, size_t *avail) {
    const auto *b = static_cast<const KIV_BUFFER *>(ctx);
    *avail = kiv::buffUnread(b);
    return b->data.u8 + b->pos;
}
void buffSkip(KIV_INPUT_CTX ctx, size_t n) {
    auto *b = static_cast<KIV_BUFFER *>(ctx);
    KIV_ASSERT(n <= kiv::buffUnread(b)); // only what the view lent
    b->pos += n;
}

// One varint: in place when the input lends its bytes and the whole
// encoding is in view, else a byte per callback. Whatever the in-place read
// does not decode (short of bytes, or invalid) the callback path reads
// again, so errors and the bytes they consume are the same either way.
KIV_RETCODE decodeVarint(B_DECODER d, uintmax_t *u) {
    // Over a byte buffer (every stored item's decode) its bytes are read in
    // place without the view's calls, a one-byte encoding (counts, column
    // numbers, small values) without the table walk.
    if (d->fcn == &b_buffInputByte && d->ctx != nullptr) {
        auto *b = static_cast<KIV_BUFFER *>(d->ctx);
        const size_t avail = kiv::buffUnread(b);
        if (avail != 0) {
            const uint8_t *p = b->data.u8 + b->pos;
            if (p[0] <= 0x7F) {
                *u = p[0];
                ++b->pos;
                return sOKAY;
            }
            size_t used = 0;
            if (psp_vintDecodeBytes(p, avail, u, &used) == sOKAY) {
                b->pos += used;
                return sOKAY;
            }
        }
        return psp_vintDecodeUIntmax(d->fcn, d->ctx, u);
    }
    if (d->view_fcn != nullptr) {
        size_t avail = 0;
        const uint8_t *p = d->view_fcn(d->ctx, &avail);
        size_t used = 0;
        if (p != nullptr && psp_vintDecodeBytes(p, avail, u, &used) == sOKAY) {
            d->skip_fcn(d->ctx, used);
            return sOKAY;
        }
    }
    return psp_vintDecodeUIntmax(d->fcn, d->ctx, u);
}

template <class T>
KIV_RETCODE decodeScalar(B_DECODER d, T *out) {
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        uint8_t bytes[sizeof(T)];
        KIV_TRY(b_decoderDecodeBytes(d, bytes, sizeof bytes));
        Bits bits = 0;
        for (uint8_t b : bytes) bits = static_cast<Bits>((bits << 8) | b);
        *out = std::bit_cast<T>(bits);
        return sOKAY;
    } else {
        uintmax_t u = 0;
        KIV_TRY(decodeVarint(d, &u));
        if constexpr (std::is_signed_v<T>) {
            const int64_t v = psp_vintConvertToSigned(u);
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return eDBCORRUPTED;
            *out = static_cast<T>(v);
        } else {
            if (u > std::numeric_limits<T>::max()) return eDBCORRUPTED;
            *out = static_cast<T>(u);
        }
        return sOKAY;
    }
}

// The fewest bytes one element can take on the wire.
template <class T>
constexpr size_t minWireSize() {
    return std::is_floating_point_v<T> ? sizeof(T) : 1;
}

// Reads the group form into val[0..size). Each group's count and gap are
// checked against the slots left before its elements are read, so nothing is
// stored past the array whatever the input claims. More groups than slots
// cannot come from a writer (every group but the lone group of an empty array
// covers at least one slot), and over a byte buffer every group must have its
// two varints and every element its bytes still to come.
template <class T>
KIV_RETCODE decodeGroups(B_DECODER d, uint32_t size, T *val) {
    uint64_t groups = 0;
    KIV_TRY(decodeScalar(d, &groups));
    if (groups > std::max<uint64_t>(size, 1)) return eDBCORRUPTED;
    if (const size_t left = kiv::decoderInputLeft(d); left != kInputUnknown && groups > left / 2) return eDBCORRUPTED;
    uint64_t pos = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        uint64_t count = 0;
        uint64_t gap = 0;
        KIV_TRY(decodeScalar(d, &count));
        KIV_TRY(decodeScalar(d, &gap));
        if (count > size - pos || gap > size - pos - count) return eDBCORRUPTED;
        if (const size_t left = kiv::decoderInputLeft(d); left != kInputUnknown && count > left / minWireSize<T>())
            return eDBCORRUPTED;
        for (uint64_t i = 0; i < count; ++i) KIV_TRY(decodeScalar(d, &val[pos + i]));
        pos += count + gap;
        // The checks above keep every group inside the array.
        KIV_ASSERT_MSG(pos <= size, "array groups reach slot %llu of %u", static_cast<unsigned long long>(pos), size);
    }
    return sOKAY;
}

template <class T>
KIV_RETCODE decodeFreshArray(B_DECODER d, uint32_t size, T **pval, PSP_MEMTAG tag) {
    // Zero-filled, so that slots a gap skips hold 0 rather than stale memory.
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(size_t{size} * sizeof(T), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO | PSP_MEM_ZEROOK, nullptr, &mem,
                          __FILE__, __LINE__));
    auto *arr = static_cast<T *>(mem);
    if (KIV_RETCODE rc = decodeGroups(d, size, arr); rc != sOKAY) {
        psp_freeMem(arr, tag, __FILE__, __LINE__);
        return rc;
    }
    *pval = arr;
    return sOKAY;
}

// The length of a string: eDBCORRUPTED beyond 32 bits or beyond the input left.
KIV_RETCODE decodeStringLength(B_DECODER d, uint32_t *plen) {
    uint64_t n = 0;
    KIV_TRY(decodeScalar(d, &n));
    if (n > UINT32_MAX) return eDBCORRUPTED;
    if (const size_t left = kiv::decoderInputLeft(d); left != kInputUnknown && n > left) return eDBCORRUPTED;
    *plen = static_cast<uint32_t>(n);
    return sOKAY;
}

// Longest string whose block is taken before its bytes are seen when the
// input's end is unknown.
constexpr uint32_t kTrustedStringLength = 64 * 1024;

// Reads len bytes whose arrival is not guaranteed: into scratch memory that
// grows with what arrives, then one exact block from tag.
KIV_RETCODE decodeUntrustedString(B_DECODER d, uint32_t len, char **pstr, PSP_MEMTAG tag) {
    std::vector<char> scratch;
    size_t have = 0;
    try {
        while (have < len) {
            const size_t want = std::min<size_t>(len, std::max<size_t>(2 * have, kTrustedStringLength));
            scratch.resize(want);
            KIV_TRY(b_decoderDecodeBytes(d, scratch.data() + have, want - have));
            have = want;
            KIV_ASSERT(have <= len);
        }
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(size_t{len} + 1, tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    auto *str = static_cast<char *>(mem);
    memcpy(str, scratch.data(), len);
    str[len] = '\0';
    *pstr = str;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_decoderCreate(KIV_INPUT_FCN fcn, KIV_BULK_INPUT_FCN bulk_fcn, KIV_INPUT_CTX ctx,
                                       PSP_MEMTAG tag, B_DECODER *pdecoder) {
    if (pdecoder == nullptr || fcn == nullptr) return eINVNULLARG;
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(_B_DECODER), tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    auto *d = static_cast<_B_DECODER *>(mem);
    d->fcn = fcn;
    d->bulk_fcn = bulk_fcn;
    d->ctx = ctx;
    d->tag = tag;
    const bool buffer = fcn == &b_buffInputByte && ctx != nullptr;
    d->view_fcn = buffer ? &buffView : nullptr;
    d->skip_fcn = buffer ? &buffSkip : nullptr;
    *pdecoder = d;
    return sOKAY;
}

KIV_EXPORT void b_decoderDestroy(B_DECODER decoder) {
    if (decoder == nullptr) return;
    psp_freeMem(const_cast<_B_DECODER *>(decoder), decoder->tag, __FILE__, __LINE__);
}

KIV_EXPORT KIV_RETCODE b_decoderSeek(B_DECODER decoder, size_t newPos) {
    return b_buffSeek(static_cast<KIV_BUFFER *>(decoder->ctx), newPos);
}

KIV_INPUT_CTX b_decoderGetCtx(B_DECODER decoder) { return decoder->ctx; }

KIV_EXPORT void b_decoderSetView(B_DECODER decoder, B_DECODER_VIEW_FCN view_fcn, B_DECODER_SKIP_FCN skip_fcn) {
    KIV_ASSERT((view_fcn == nullptr) == (skip_fcn == nullptr)); // a view needs its skip
    auto *d = const_cast<_B_DECODER *>(decoder);
    d->view_fcn = view_fcn;
    d->skip_fcn = skip_fcn;
}

KIV_RETCODE decoderDecodeUintmax(B_DECODER decoder, uintmax_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE decoderDecodeIntmax(B_DECODER decoder, intmax_t *val) { return decodeScalar(decoder, val); }

KIV_RETCODE b_decoderDecodeUint8(B_DECODER decoder, uint8_t *val) { return decodeScalar(decoder, val); }
KIV_EXPORT KIV_RETCODE b_decoderDecodeUint16(B_DECODER decoder, uint16_t *val) { return decodeScalar(decoder, val); }
KIV_EXPORT KIV_RETCODE b_decoderDecodeUint32(B_DECODER decoder, uint32_t *val) { return decodeScalar(decoder, val); }
KIV_EXPORT KIV_RETCODE b_decoderDecodeUint64(B_DECODER decoder, uint64_t *val) { return decodeScalar(decoder, val); }
KIV_EXPORT KIV_RETCODE b_decoderDecodeSlot(B_DECODER decoder, KIV_SLOT *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeSize_t(B_DECODER decoder, size_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeInt8(B_DECODER decoder, int8_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeInt16(B_DECODER decoder, int16_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeInt32(B_DECODER decoder, int32_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeInt64(B_DECODER decoder, int64_t *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeFloat(B_DECODER decoder, float *val) { return decodeScalar(decoder, val); }
KIV_RETCODE b_decoderDecodeDouble(B_DECODER decoder, double *val) { return decodeScalar(decoder, val); }

KIV_RETCODE b_decoderDecodeBytes(B_DECODER decoder, void *data, size_t size) {
    if (size == 0) return sOKAY;
    // Over a byte buffer the bytes are copied in one go; a short input
    // leaves the same bytes read and the same eEOD as byte by byte.
    if (decoder->fcn == &b_buffInputByte && decoder->ctx != nullptr)
        return b_buffInputBytesBulk(decoder->ctx, size, data, nullptr);
    // Runs the input lends are copied whole; the callback reads the rest,
    // and brings the next run into view.
    auto *bytes = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < size;) {
        size_t avail = 0;
        const uint8_t *p = decoder->view_fcn != nullptr ? decoder->view_fcn(decoder->ctx, &avail) : nullptr;
        if (p != nullptr && avail != 0) {
            const size_t n = std::min(avail, size - i);
            memcpy(bytes + i, p, n);
            decoder->skip_fcn(decoder->ctx, n);
            i += n;
            continue;
        }
        uint32_t unit = 0;
        KIV_TRY(decoder->fcn(decoder->ctx, &unit));
        bytes[i++] = static_cast<uint8_t>(unit);
    }
    return sOKAY;
}

KIV_RETCODE b_decoderDecodeBytesBulk(B_DECODER decoder, size_t bytesRequested, void *data, size_t *bytesRead) {
    if (decoder->bulk_fcn == nullptr) return eNOTIMPLEMENTED;
    return decoder->bulk_fcn(decoder->ctx, bytesRequested, data, bytesRead);
}

KIV_RETCODE b_decoderDecodeString(B_DECODER decoder, char **pstr, uint32_t *plen, PSP_MEMTAG tag) {
    uint32_t len = 0;
    KIV_TRY(decodeStringLength(decoder, &len));
    if (len > kTrustedStringLength && kiv::decoderInputLeft(decoder) == kInputUnknown) {
        KIV_TRY(decodeUntrustedString(decoder, len, pstr, tag));
        *plen = len;
        return sOKAY;
    }
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(size_t{len} + 1, tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    auto *str = static_cast<char *>(mem);
    if (KIV_RETCODE rc = b_decoderDecodeBytes(decoder, str, len); rc != sOKAY) {
        psp_freeMem(str, tag, __FILE__, __LINE__);
        return rc;
    }
    str[len] = '\0';
    *pstr = str;
    *plen = len;
    return sOKAY;
}

KIV_RETCODE b_decoderDecodeStringToBuffN(B_DECODER decoder, char *str, uint32_t size, uint32_t *plen) {
    uint32_t len = 0;
    KIV_TRY(decodeStringLength(decoder, &len));
    if (len >= size) return eDBCORRUPTED;
    KIV_TRY(b_decoderDecodeBytes(decoder, str, len));
    str[len] = '\0';
    *plen = len;
    return sOKAY;
}

#define KIV_DECODE_ARRAY(Name, T)                                                                                      \
    KIV_RETCODE b_decoderDecode##Name##Array(B_DECODER decoder, uint32_t size, T **pval, PSP_MEMTAG tag) {             \
        return decodeFreshArray(decoder, size, pval, tag);                                                             \
    }                                                                                                                  \
    KIV_RETCODE b_decoderDecode##Name##ArrayBuffer(B_DECODER decoder, uint32_t size, T *val) {                         \
        return decodeGroups(decoder, size, val);                                                                       \
    }
KIV_DECODE_ARRAY(Uint8, uint8_t)
KIV_DECODE_ARRAY(Uint16, uint16_t)
KIV_DECODE_ARRAY(Uint32, uint32_t)
KIV_DECODE_ARRAY(Uint64, uint64_t)
KIV_DECODE_ARRAY(Int8, int8_t)
KIV_DECODE_ARRAY(Int16, int16_t)
KIV_DECODE_ARRAY(Int32, int32_t)
KIV_DECODE_ARRAY(Int64, int64_t)
KIV_DECODE_ARRAY(Float, float)
KIV_DECODE_ARRAY(Double, double)
#undef KIV_DECODE_ARRAY

} // extern "C"
