/*
 * type_storage.cpp - the storage operations of every type: copying a value,
 * its buffer form (the field of a row or key buffer), its compact packed form
 * (written through an encoder, read through a decoder) and freeing what a
 * value took from a memory tag.
 *
 * The schema model's column and key wrappers reach these through the type
 * information records; each receives the column's or key element's type
 * record and reads the element count, field length, declared length,
 * precision and scale from it. Readers of stored bytes never write past the
 * field or block they fill: stored lengths and counts are bounded by the
 * column's and give eDBCORRUPTED when they do not fit.
 */
#include <algorithm>
#include <cstring>

#include "base/types/bcd.h"
#include "psp/psp.h"
#include "psp/psp_utf8.h"
#include "base/types/typeops.h"

namespace {

/* ---- helpers ------------------------------------------------------------ */

KIV_RETCODE allocBlock(size_t len, PSP_MEMTAG tag, void **out) {
    // The zero fill is part of the contract. The UTF-8 paths copy only the characters and get
    // their terminator from it, copyMemory gets its padding from it, and recCopy gets a zero
    // record for a NULL source.
    return psp_getMem_rc(len, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO | PSP_MEM_ZEROOK, nullptr, out, __FILE__, __LINE__);
}

// Payload pointers in KIV_VALUE are const because they may also point into a caller's buffer; the
// cast is needed to hand one to psp_freeMem. NULL is skipped, so a value whose pointer was already
// reset can be freed again.
void freeBlock(const void *p, PSP_MEMTAG tag) {
    if (p != nullptr) psp_freeMem(const_cast<void *>(p), tag, __FILE__, __LINE__);
}

/* Writes len bytes into dst (when not NULL): srcLen of them from src, zeros
 * after. With a size: a room of 0 or at least len takes all and *size becomes
 * len; a smaller room takes *size bytes and gives sTRUNCATE. */
KIV_RETCODE fillToBuff(void *dst, size_t *size, const void *src, size_t srcLen, size_t len) {
    size_t n = len;
    KIV_RETCODE rc = sOKAY;
    if (size != nullptr) {
        // A room of 0 counts as "not given", so the caller must then have len bytes at dst. For
        // len 8 and a room of 4, four bytes are written, *size stays 4 and sTRUNCATE comes back.
        if (*size != 0 && *size < len) {
            n = *size;
            rc = sTRUNCATE;
        } else {
            *size = len;
        }
    }
    // Without a destination the call only answers the size question: with *size 0 on entry, *size
    // leaves as len and no byte is moved.
    if (dst != nullptr) {
        size_t c = std::min(n, srcLen);
        // The source may be shorter than the bytes to write. With srcLen 6 and n 8, six bytes are
        // copied and two are zeroed. With c at 0 the source pointer is not touched.
        if (c) memcpy(dst, src, c);
        if (n > c) memset(static_cast<uint8_t *>(dst) + c, 0, n - c);
    }
    return rc;
}

// The source must hold all len bytes, as no padding happens here; the room rules of fillToBuff
// still apply.
KIV_RETCODE copy_to_buff(void *dst, size_t *size, const void *src, size_t len) {
    return fillToBuff(dst, size, src, len, len);
}

// Sets neither the type nor the payload. Each caller fills vt itself, and only the unpack
// functions set the type.
void setOkay(KIV_VALUE *v, uint32_t elts, size_t len) {
    v->status = vsOKAY;
    v->elts = elts;
    v->len = len;
}

// The outcome of a copy that needs memory when maxExtra is 0. Those copies still return sOKAY, so
// a caller has to look at the status to learn that no value came across.
void setNoValue(KIV_VALUE *v) {
    v->status = vsNOVAL;
    v->elts = 0;
    v->len = 0;
    v->vt.pv = nullptr;
}

// The flag is raised only on sOKAY. On any other code it keeps what it held before, so a row whose
// field failed to decode is not marked as having a value.
KIV_RETCODE done(KIV_RETCODE rc, KIV_HAS_VALUE_T *hasValue) {
    if (rc == sOKAY && hasValue != nullptr) *hasValue = 1;
    return rc;
}

/* ---- numeric family ------------------------------------------------------ */

template <class T>
struct Num;
// Ties a C type to its encoder and decoder functions by pasting W into their names, so
// Num<int16_t>::enc calls b_encoderEncodeInt16. A type used with KIV_NUM_OPS below needs a
// specialization here, or its pack and unpack templates do not compile.
#define KIV_NUM_CODEC(T, W)                                                                                            \
    template <>                                                                                                        \
    struct Num<T> {                                                                                                    \
        static KIV_RETCODE enc(B_ENCODER e, T v) { return b_encoderEncode##W(e, v); }                                  \
        static KIV_RETCODE dec(B_DECODER d, T *v) { return b_decoderDecode##W(d, v); }                                 \
        static KIV_RETCODE decArr(B_DECODER d, uint32_t n, T **p, PSP_MEMTAG tag) {                                    \
            return b_decoderDecode##W##Array(d, n, p, tag);                                                            \
        }                                                                                                              \
        static KIV_RETCODE decBuf(B_DECODER d, uint32_t n, T *p) { return b_decoderDecode##W##ArrayBuffer(d, n, p); }  \
    };
KIV_NUM_CODEC(int8_t, Int8)
KIV_NUM_CODEC(uint8_t, Uint8)
KIV_NUM_CODEC(int16_t, Int16)
KIV_NUM_CODEC(uint16_t, Uint16)
KIV_NUM_CODEC(int32_t, Int32)
KIV_NUM_CODEC(uint32_t, Uint32)
KIV_NUM_CODEC(int64_t, Int64)
KIV_NUM_CODEC(uint64_t, Uint64)
KIV_NUM_CODEC(float, Float)
KIV_NUM_CODEC(double, Double)
#undef KIV_NUM_CODEC

template <class T>
T inlineOf(const KIV_VALUE *v) {
    // Meant for values with elts 0, whose number lies at the start of the union itself. For an
    // array the same bytes are a pointer.
    T x;
    memcpy(&x, &v->vt, sizeof(T));
    return x;
}

template <class T>
void setInline(KIV_VALUE *v, T x) {
    // Clearing the eight bytes first keeps remains of an earlier payload out of the union when T
    // is narrower, as with a two-byte integer.
    v->vt.u64v = 0;
    memcpy(&v->vt, &x, sizeof(T));
}

/* kColCount: the destination of a copy of an array takes the column's
 * element count (else the source's). */
template <class T, bool kColCount>
KIV_RETCODE numCopy(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra, PSP_MEMTAG tag) {
    constexpr size_t w = sizeof(T);
    // A scalar travels inside the union, so it takes no memory and maxExtra does not matter to it.
    if (src->elts == 0) {
        setOkay(dst, 0, 0);
        dst->vt = src->vt;
        return sOKAY;
    }
    // A source array larger than the column's field is refused outright; truncation applies only
    // to the maxExtra limit below. The product is formed in size_t, so a large count does not wrap
    // in 32 bits.
    if (size_t{src->elts} * w > pi->byte_len) return eBADDATALEN;
    if (maxExtra == 0) {
        setNoValue(dst);
        return sOKAY;
    }
    uint32_t n = (kColCount && pi->elems != 0) ? pi->elems : src->elts;
    KIV_RETCODE res = sOKAY;
    // Only whole elements are kept. With four-byte elements, a count of 4 and maxExtra 10, n
    // becomes 2 and the result is sTRUNCATE. A maxExtra smaller than one element is an error, not
    // an empty array.
    if (size_t{n} * w > maxExtra) {
        n = static_cast<uint32_t>(maxExtra / w);
        if (n == 0) return eBADDATALEN;
        res = sTRUNCATE;
    }
    const void *p = nullptr;
    // The source size and the block size are passed apart because either may be larger. A source
    // of 3 four-byte elements going into a column count of 5 copies 12 bytes, leaves 8 zero and
    // yields sTRUNCATE. A block cut by maxExtra yields sOKAY here, which is why res remembers the
    // cut.
    KIV_RETCODE rc = copyMemory(src->vt.pv, size_t{src->elts} * w, &p, size_t{n} * w, tag);
    if (rc < 0) return rc;
    // Arrays are sized by elts, and len stays 0. numFree later goes by elts to tell that vt.pv is
    // a block to release.
    setOkay(dst, n, 0);
    dst->vt.pv = p;
    return rc == sTRUNCATE ? sTRUNCATE : res;
}

/* An array value shorter than the column fills the rest of the field with
 * zeros rather than reading past its own elements. */
template <class T>
KIV_RETCODE numCopyToBuff(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {
    constexpr size_t w = sizeof(T);
    if (src->elts != 0) {
        size_t have = size_t{src->elts} * w;
        // The field always receives byte_len bytes, so an array that is too long is refused before
        // anything is written.
        if (have > pi->byte_len) return eBADDATALEN;
        return fillToBuff(dst, size, src->vt.pv, have, pi->byte_len);
    }
    if (pi->byte_len < w) return eBADDATALEN;
    // The number is read from the union, and a field wider than T is filled up with zeros.
    return fillToBuff(dst, size, &src->vt, w, pi->byte_len);
}

template <class T>
KIV_RETCODE numFromBuff(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG tag, bool copy) {
    constexpr size_t w = sizeof(T);
    if (pi->elems != 0) {
        // Without copying, the value points into the buffer. The buffer must hold the column's
        // full element count, outlive the value, and stay out of numFree, which would hand it to
        // the allocator.
        if (!copy) {
            setOkay(dst, pi->elems, 0);
            dst->vt.pv = buff;
            return sOKAY;
        }
        const void *p = nullptr;
        // A size of 0 means the buffer holds the whole array. A smaller size still produces a full
        // block, padded with zeros, and the sTRUNCATE is passed on with the value filled in.
        KIV_RETCODE rc = copyMemory(buff, size, &p, size_t{pi->elems} * w, tag);
        if (rc < 0) return rc;
        setOkay(dst, pi->elems, 0);
        dst->vt.pv = p;
        return rc;
    }
    // Unlike the array case, a short scalar leaves dst untouched. A size of 0 is taken as unknown
    // and w bytes are read, so the caller must have them; the same holds for the path without
    // copying.
    if (copy && size != 0 && size < w) return sTRUNCATE;
    T x;
    // The field may lie at any address in a row buffer, so the number is copied out bytewise
    // instead of being read through a T pointer.
    memcpy(&x, buff, w);
    setOkay(dst, 0, 0);
    setInline(dst, x);
    return sOKAY;
}

/* kColCount: whether an array is written, and how long, follows the
 * column's element count (else the value's). Never more elements are read
 * than the value holds; missing ones are written as zeros. */
template <class T, bool kColCount>
KIV_RETCODE numPack(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, B_ENCODER e) {
    uint32_t n;
    if (kColCount) {
        // The column's count decides the stored length whatever the value holds: 3 elements in a
        // column of 5 are written as 5, the last two zero. With elems 0 a scalar is written.
        n = pi->elems;
    } else {
        n = value->elts;
        // The value's own count decides, but never beyond the column's: 7 elements in a column of
        // 5 are written as 5, while 3 stay 3.
        if (pi->elems != 0 && n > pi->elems) n = pi->elems;
    }
    if (n == 0) return Num<T>::enc(e, inlineOf<T>(value));
    // An array is preceded by three uint32 fields: 1, the count and 0. numUnpack does not read
    // them itself but hands the stream to the array decoder at this point, so they belong to the
    // stored form and cannot change on one side alone.
    KIV_TRY(b_encoderEncodeUint32(e, 1));
    KIV_TRY(b_encoderEncodeUint32(e, n));
    KIV_TRY(b_encoderEncodeUint32(e, 0));
    // A value with elts 0 in an array column makes have 0. Then a[i] is not evaluated, which
    // matters because vt holds a number there and not a pointer.
    uint32_t have = std::min(value->elts, n);
    const T *a = static_cast<const T *>(value->vt.pv);
    for (uint32_t i = 0; i < n; ++i) KIV_TRY(Num<T>::enc(e, i < have ? a[i] : T{}));
    return sOKAY;
}

// The column's element count, not one found in the stream, is what the decoder is told to expect.
// Both branches decode before they touch the value, so a failure leaves it as it was.
template <class T>
KIV_RETCODE numUnpack(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    if (pi->elems != 0) {
        T *a = nullptr;
        // The decoder takes the array from the tag. The value owns it from here on and numFree
        // gives it back.
        KIV_TRY(Num<T>::decArr(d, pi->elems, &a, tag));
        setOkay(value, pi->elems, 0);
        value->type = pi->type;
        value->vt.pv = a;
        return sOKAY;
    }
    T x;
    KIV_TRY(Num<T>::dec(d, &x));
    setOkay(value, 0, 0);
    value->type = pi->type;
    setInline(value, x);
    return sOKAY;
}

template <class T>
KIV_RETCODE numUnpackToBuff(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    constexpr size_t w = sizeof(T);
    if (pi->elems != 0) {
        // The decoder is told only an element count, so the field's byte length has to be checked
        // first. The size_t product keeps a large count from wrapping past the test.
        if (size_t{pi->elems} * w > pi->byte_len) return eDBCORRUPTED;
        return done(Num<T>::decBuf(d, pi->elems, static_cast<T *>(col)), hv);
    }
    if (pi->byte_len < w) return eDBCORRUPTED;
    // Decoding into a local keeps the field unchanged when the decoder fails, and the memcpy asks
    // no alignment of the field.
    T x;
    KIV_RETCODE rc = Num<T>::dec(d, &x);
    if (rc == sOKAY) memcpy(col, &x, w);
    return done(rc, hv);
}

// elts tells the two payload forms apart: with 0 the union holds the number itself, and freeing it
// would pass that number off as an address. Code that holds an array value must therefore keep
// elts intact until this call.
void numFree(KIV_VALUE *value, PSP_MEMTAG tag) {
    if (value->elts != 0) {
        freeBlock(value->vt.pv, tag);
        value->vt.pv = nullptr;
    }
}

/* ---- inline dates and times ------------------------------------------------ */

template <size_t W>
KIV_RETCODE inlineFromBuff(KIV_VALUE *dst, const void *buff, size_t size) {
    // A known size below W is refused with dst untouched, since part of a date or time is no
    // usable value. A size of 0 means that W bytes are there.
    if (size != 0 && size < W) return sTRUNCATE;
    setOkay(dst, 0, 0);
    // The four-byte kinds fill only half of these eight bytes; the rest must not keep what was
    // there before.
    dst->vt.u64v = 0;
    memcpy(&dst->vt, buff, W);
    return sOKAY;
}

/* The packed fields of each date and time kind, in stored order. */
KIV_RETCODE packTimes(KIV_TYPE t, const void *rec, B_ENCODER e) {
    // The record is copied into a local first, as it may sit unaligned. Fields are then encoded
    // one by one, so bytes of the record that belong to no field do not reach the stored form.
    switch (t) {
        case KIV_DATE:
        case KIV_TIME: {
            uint32_t x;
            memcpy(&x, rec, 4);
            return b_encoderEncodeUint32(e, x);
        }
        case KIV_TIMETZ: {
            KIV_PACKED_TIMETZ_T x;
            memcpy(&x, rec, sizeof x);
            KIV_TRY(b_encoderEncodeUint32(e, x.time));
            return b_encoderEncodeInt16(e, x.tz);
        }
        case KIV_TIMESTAMP: {
            KIV_PACKED_TIMESTAMP_T x;
            memcpy(&x, rec, sizeof x);
            KIV_TRY(b_encoderEncodeUint32(e, x.date));
            return b_encoderEncodeUint32(e, x.time);
        }
        // Taken for KIV_TIMESTAMPTZ, the one remaining kind that is passed in. A new date or time
        // kind needs its own case, or it would be read as this larger record.
        default: {
            KIV_PACKED_TIMESTAMPTZ_T x;
            memcpy(&x, rec, sizeof x);
            KIV_TRY(b_encoderEncodeUint32(e, x.date));
            KIV_TRY(b_encoderEncodeUint32(e, x.time));
            return b_encoderEncodeInt16(e, x.tz);
        }
    }
}

/* Decodes into a zero-filled record of the kind (4, 8 or 12 bytes). */
KIV_RETCODE unpackTimes(KIV_TYPE t, void *rec, B_DECODER d) {
    // Fields are decoded in the order packTimes wrote them; a change to one switch needs the same
    // change in the other. The record is written only after every field has decoded, so a failure
    // leaves rec alone.
    switch (t) {
        case KIV_DATE:
        case KIV_TIME: {
            uint32_t x = 0;
            KIV_TRY(b_decoderDecodeUint32(d, &x));
            memcpy(rec, &x, 4);
            return sOKAY;
        }
        case KIV_TIMETZ: {
            KIV_PACKED_TIMETZ_T x;
            // Bytes of the record outside its two fields would otherwise be copied out undefined.
            // Cleared, equal times give byte-identical records.
            memset(&x, 0, sizeof x);
            KIV_TRY(b_decoderDecodeUint32(d, &x.time));
            KIV_TRY(b_decoderDecodeInt16(d, &x.tz));
            memcpy(rec, &x, sizeof x);
            return sOKAY;
        }
        case KIV_TIMESTAMP: {
            KIV_PACKED_TIMESTAMP_T x;
            KIV_TRY(b_decoderDecodeUint32(d, &x.date));
            KIV_TRY(b_decoderDecodeUint32(d, &x.time));
            memcpy(rec, &x, sizeof x);
            return sOKAY;
        }
        default: {
            KIV_PACKED_TIMESTAMPTZ_T x;
            // Same reason as for the time with zone: the whole 12-byte record goes to the
            // destination, not just its three fields.
            memset(&x, 0, sizeof x);
            KIV_TRY(b_decoderDecodeUint32(d, &x.date));
            KIV_TRY(b_decoderDecodeUint32(d, &x.time));
            KIV_TRY(b_decoderDecodeInt16(d, &x.tz));
            memcpy(rec, &x, sizeof x);
            return sOKAY;
        }
    }
}

// The operations shared by the kinds that fit into the value's union. T selects the packed fields
// and W is the byte length in a row or key buffer. W must match the size of the record that
// unpackTimes writes for T, because unpackToBuff checks the field against W alone.
template <KIV_TYPE T, size_t W>
struct InlineTime {
    static KIV_RETCODE copy(SCH_TYPE_INFO_C, KIV_VALUE *dst, const KIV_VALUE *src, size_t, PSP_MEMTAG) {
        setOkay(dst, 0, 0);
        // The whole union is carried over. No block is taken, so maxExtra and the tag go unused
        // and the copy needs no freeing.
        dst->vt = src->vt;
        return sOKAY;
    }
    static KIV_RETCODE toBuff(SCH_TYPE_INFO_C, void *dst, size_t *size, const KIV_VALUE *src) {
        return copy_to_buff(dst, size, &src->vt, W);
    }
    static KIV_RETCODE fromBuff(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG) {
        return inlineFromBuff<W>(dst, buff, size);
    }
    static KIV_RETCODE assign(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size) {
        return inlineFromBuff<W>(dst, buff, size);
    }
    static KIV_RETCODE pack(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_ENCODER e) { return packTimes(T, &v->vt, e); }
    static KIV_RETCODE unpack(SCH_TYPE_INFO_C pi, KIV_VALUE *v, PSP_MEMTAG, B_DECODER d) {
        KIV_COLUMN c;
        // Decoding goes into a cleared spare union, so a failure leaves v as it was and the
        // four-byte kinds end up with zeros in their upper half.
        c.u64v = 0;
        KIV_TRY(unpackTimes(T, &c, d));
        setOkay(v, 0, 0);
        v->type = pi->type;
        v->vt = c;
        return sOKAY;
    }
    static KIV_RETCODE unpackToBuff(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
        // unpackTimes writes the full record without knowing the field, so the room has to be
        // proved here.
        if (pi->byte_len < W) return eDBCORRUPTED;
        return done(unpackTimes(T, col, d), hv);
    }
};

/* ---- fixed records held through a pointer ------------------------------- */

/* Timestamp with zone (12), UUID (16) and decimal (37 bytes). */
template <size_t W>
KIV_RETCODE recCopy(KIV_VALUE *dst, const KIV_VALUE *src, size_t len, PSP_MEMTAG tag) {
    // A source without a payload yields a zeroed record, not a NULL pointer, so the copy can be
    // read like any other. The block belongs to dst and is released through payloadFree.
    void *p = nullptr;
    KIV_TRY(allocBlock(W, tag, &p));
    if (src->vt.pv != nullptr) memcpy(p, src->vt.pv, W);
    setOkay(dst, 0, len);
    dst->vt.pv = p;
    return sOKAY;
}

template <size_t W>
KIV_RETCODE recFromBuff(KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG tag, bool copy) {
    const void *p = buff;
    KIV_RETCODE rc = sOKAY;
    // A buffer shorter than W still gives a full record: with W 16 and size 10, ten bytes are
    // copied, six are zero and sTRUNCATE is returned with the value set. Only negative codes leave
    // dst untouched.
    if (copy && (rc = copyMemory(buff, size, &p, W, tag)) < 0) return rc;
    setOkay(dst, 0, 0);
    // Without copying, p is still the caller's buffer, which must hold W bytes, outlive the value
    // and never reach payloadFree.
    dst->vt.pv = p;
    return rc;
}

// Called once a record has been decoded into a local, so a failed decode has no block to give
// back. The value is changed only after the allocation succeeded.
KIV_RETCODE recKeep(const void *rec, size_t w, KIV_VALUE *v, SCH_TYPE_INFO_C pi, PSP_MEMTAG tag) {
    void *p = nullptr;
    KIV_TRY(allocBlock(w, tag, &p));
    memcpy(p, rec, w);
    setOkay(v, 0, 0);
    v->type = pi->type;
    v->vt.pv = p;
    return sOKAY;
}

// For types whose payload is a pointer in every value: no count or length is consulted, only NULL.
// Values filled by an assign function point into a buffer and must not come here.
void payloadFree(KIV_VALUE *value, PSP_MEMTAG tag) {
    freeBlock(value->vt.pv, tag);
    value->vt.pv = nullptr;
}

/* ---- decimal -------------------------------------------------------------- */

constexpr size_t kPackedBcdMax = KIV_PACKED_BCD_SIZE(255);

KIV_RETCODE bcdUnpackRec(SCH_TYPE_INFO_C pi, KIV_BCD_T *out, B_DECODER d) {
    KIV_PACKED_BCD_T scratch[kPackedBcdMax];
    // The packed length is not stored; it follows from the column's precision. The record must be
    // read with the precision it was packed with, or the decoder stops at the wrong place for the
    // next field.
    size_t n = KIV_PACKED_BCD_SIZE(pi->x.dec.prec);
    KIV_TRY(b_decoderDecodeBytes(d, scratch, n));
    // The record is cleared before unpacking, so bytes that kiv_bcdUnpack may leave alone are
    // defined when the callers copy the whole record onward.
    memset(out, 0, sizeof *out);
    if (kiv_bcdUnpack(scratch, out, pi->x.dec.prec, pi->x.dec.scale) < 0) return eINVBCD;
    return sOKAY;
}

/* ---- UTF-8 text ------------------------------------------------------------ */

/* Checks the characters of the first n bytes (up to a terminator) and counts
 * them; eINVUTF for a bad lead byte or a missing continuation byte. */
KIV_RETCODE utf8Count(const char *s, size_t n, size_t *chars) {
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    size_t count = 0;
    size_t i = 0;
    while (i < n && b[i] != 0) {
        uint8_t c = b[i];
        // The high bits of the lead byte give the sequence length: 0x41 gives 1, 0xC3 gives 2,
        // 0xE2 gives 3 and 0xF0 gives 4. A continuation byte such as 0xA9 in lead position matches
        // none, gives 0 and is refused.
        size_t k = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (k == 0) return eINVUTF;
        // A sequence that runs past n is as bad as a wrong byte: 0xC3 as the last of n bytes gives
        // eINVUTF, and nothing is read beyond n.
        for (size_t j = 1; j < k; ++j)
            if (i + j >= n || (b[i + j] & 0xC0) != 0x80) return eINVUTF;
        i += k;
        ++count;
    }
    *chars = count;
    // The count is handed out only when all characters passed; after eINVUTF *chars is unchanged.
    return sOKAY;
}

// A type record without a schema counts as UTF-8. Otherwise the schema's locale text decides, and
// for other encodings the copy skips the character check and the character limit.
bool schemaIsUtf8(SCH_TYPE_INFO_C pi) {
    return pi->sch == nullptr || psp_locale_validate_utf8(b_typeSchemaLocaleText(pi->sch));
}

/* A block of the first bytes of src for a value cut to maxExtra bytes. */
KIV_RETCODE truncatedBlock(const void *src, size_t maxExtra, KIV_VALUE *dst, PSP_MEMTAG tag) {
    // The caller must have made sure that src holds more than maxExtra bytes, since that many are
    // read without a check. Success is reported as sTRUNCATE with the value set; sOKAY is never
    // returned.
    void *p = nullptr;
    KIV_TRY(allocBlock(maxExtra, tag, &p));
    memcpy(p, src, maxExtra);
    setOkay(dst, 0, maxExtra);
    dst->vt.pv = p;
    return sTRUNCATE;
}

KIV_RETCODE utf8FromBuff(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG tag, bool copy) {
    // The given size bounds the search for the terminator, else the field length does. With both 0
    // the text is read up to its terminator, which must then exist.
    size_t limit = size != 0 ? size : pi->byte_len;
    const char *s = static_cast<const char *>(buff);
    size_t count = limit != 0 ? strnlen(s, limit) : strlen(s);
    // Reaching the limit means no terminator was found inside it. With a limit of 8, seven
    // characters pass and eight give eBADDATALEN.
    if (limit != 0 && count == limit) return eBADDATALEN;
    const void *p = buff;
    if (copy) {
        void *m = nullptr;
        // The extra byte is already zero and becomes the terminator, so only the characters are
        // copied.
        KIV_TRY(allocBlock(count + 1, tag, &m));
        memcpy(m, s, count);
        p = m;
    }
    // The length of a text value includes the terminator: "abc" has length 4. The copy and buffer
    // functions below count on that.
    setOkay(dst, 0, static_cast<uint32_t>(count + 1));
    dst->vt.pv = p;
    return sOKAY;
}

/* ---- varbinary ------------------------------------------------------------- */

KIV_RETCODE varbinFromBuff(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG tag,
                           bool copy) {
    // The form is a two-byte length followed by the bytes, so a single byte cannot even hold the
    // length. A size of 0 means unknown.
    if (size == 1) return eBADDATALEN;
    uint16_t len;
    memcpy(&len, buff, 2);
    // An empty value is a value, not a missing one. Its pointer is not set here, so the length has
    // to be looked at before the payload, as lenFree does.
    if (len == 0) {
        setOkay(dst, 0, 0);
        return sOKAY;
    }
    // The length read from the buffer is checked against what can follow it: a size of 10 leaves
    // 8, so a stored length of 9 gives eBADDATALEN. With size 0 the field length takes its place.
    size_t room = size != 0 ? size - 2 : (pi->byte_len >= 2 ? pi->byte_len - 2u : 0);
    if ((size != 0 || pi->byte_len >= 2) && room < len) return eBADDATALEN;
    // The payload starts after the length. Uncopied, the value points there, into the middle of
    // the field, and not at its start.
    const void *p = static_cast<const uint8_t *>(buff) + 2;
    if (copy) {
        void *m = nullptr;
        KIV_TRY(allocBlock(len, tag, &m));
        memcpy(m, p, len);
        p = m;
    }
    setOkay(dst, 0, len);
    dst->vt.pv = p;
    return sOKAY;
}

KIV_RETCODE lobCopy(KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra, PSP_MEMTAG tag) {
    // An empty object needs no block, whatever maxExtra says, and gets a NULL pointer with status
    // vsOKAY.
    if (src->len == 0) {
        setOkay(dst, 0, 0);
        dst->vt.pv = nullptr;
        return sOKAY;
    }
    // Here a maxExtra of 0 means no limit, whereas the array, text and binary copies answer it
    // with a value of status vsNOVAL.
    if (maxExtra != 0 && maxExtra < src->len) return truncatedBlock(src->vt.pv, maxExtra, dst, tag);
    void *p = nullptr;
    KIV_TRY(allocBlock(src->len, tag, &p));
    memcpy(p, src->vt.pv, src->len);
    setOkay(dst, 0, src->len);
    dst->vt.pv = p;
    return sOKAY;
}

KIV_RETCODE lobFromBuff(KIV_VALUE *dst, const void *buff, size_t size, PSP_MEMTAG tag, bool copy) {
    // A large object has no length of its own in the buffer, so size is its length. Size 0 thus
    // means no value, while for the fixed-size types it means that the size is not given.
    if (size == 0) {
        dst->status = vsNOVAL;
        dst->elts = 0;
        dst->len = 0;
        return sOKAY;
    }
    // An assigned object shares the caller's buffer and must not outlive it; a copied one owns a
    // block that lenFree releases.
    const void *p = buff;
    if (copy) {
        void *m = nullptr;
        KIV_TRY(allocBlock(size, tag, &m));
        memcpy(m, buff, size);
        p = m;
    }
    setOkay(dst, 0, size);
    dst->vt.pv = p;
    return sOKAY;
}

void lenFree(KIV_VALUE *value, PSP_MEMTAG tag) {
    // The length says whether there is a block. Empty values may carry a pointer that was never
    // set, as after varbinFromBuff with a stored length of 0, and it must not be freed. So len has
    // to stay unchanged between filling and freeing.
    if (value->len != 0) freeBlock(value->vt.pv, tag);
    value->vt.pv = nullptr;
}

} // namespace

extern "C" {

// Makes a block of len bytes, whatever the source holds. A buffsize of 0 means that buff has all
// len bytes. With buffsize 10 and len 16, ten bytes are copied, six stay zero and the result is
// sTRUNCATE. *pptr is set in that case too, so callers must test for a negative code and not for
// anything but sOKAY, or they would lose the block.
KIV_RETCODE copyMemory(const void *buff, size_t buffsize, const void **pptr, size_t len, PSP_MEMTAG tag) {
    void *p = nullptr;
    KIV_TRY(allocBlock(len, tag, &p));
    size_t n = len;
    KIV_RETCODE res = sOKAY;
    if (buffsize != 0 && buffsize < len) {
        n = buffsize;
        res = sTRUNCATE;
    }
    if (n) memcpy(p, buff, n);
    *pptr = p;
    return res;
}

/* ---- numeric entry points ------------------------------------------------ */

#define KIV_NUM_OPS(w, T, COPYCOL, PACKCOL)                                                                            \
    KIV_RETCODE b_type_schema_copy_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,      \
                                       PSP_MEMTAG tag) {                                                               \
        return numCopy<T, COPYCOL>(pi, dst, src, maxExtra, tag);                                                       \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_copy_to_buff_##w(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {    \
        return numCopyToBuff<T>(pi, dst, size, src);                                                                   \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_copy_from_buff_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size,    \
                                                 PSP_MEMTAG tag) {                                                     \
        return numFromBuff<T>(pi, dst, buff, size, tag, true);                                                         \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_assign_from_buff_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff,               \
                                                   size_t size) {                                                      \
        return numFromBuff<T>(pi, dst, buff, size, nullptr, false);                                                    \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_pack_##w(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, B_ENCODER e) {                      \
        return numPack<T, PACKCOL>(pi, value, e);                                                                      \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_unpack_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {          \
        return numUnpack<T>(pi, value, tag, d);                                                                        \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_unpack_to_buff_##w(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {    \
        return numUnpackToBuff<T>(pi, col, hv, d);                                                                     \
    }                                                                                                                  \
    void b_type_schema_free_##w(KIV_VALUE *value, PSP_MEMTAG tag) { numFree(value, tag); }

// The two flags choose whose element count rules an array: the first when copying, the second when
// packing; true stands for the column's. uint32 arrays thus keep their own count in a copy but are
// packed with the column's. Changing a pack flag changes stored data: 3 elements in a column of 5
// are written as 5 with true and as 3 with false.
KIV_NUM_OPS(bool, KIV_BOOL_T, true, true)
KIV_NUM_OPS(int8, int8_t, false, false)
KIV_NUM_OPS(uint8, uint8_t, false, false)
KIV_NUM_OPS(int16, int16_t, false, false)
KIV_NUM_OPS(uint16, uint16_t, false, false)
KIV_NUM_OPS(int32, int32_t, true, true)
KIV_NUM_OPS(uint32, uint32_t, false, true)
KIV_NUM_OPS(int64, int64_t, false, true)
KIV_NUM_OPS(uint64, uint64_t, false, true)
KIV_NUM_OPS(float, float, true, true)
KIV_NUM_OPS(double, double, true, true)
#undef KIV_NUM_OPS

/* ---- dates and times ------------------------------------------------------- */

#define KIV_TIME_OPS(w, K)                                                                                             \
    KIV_RETCODE b_type_schema_copy_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,      \
                                       PSP_MEMTAG tag) {                                                               \
        return K::copy(pi, dst, src, maxExtra, tag);                                                                   \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_copy_to_buff_##w(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {    \
        return K::toBuff(pi, dst, size, src);                                                                          \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_copy_from_buff_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size,    \
                                                 PSP_MEMTAG tag) {                                                     \
        return K::fromBuff(pi, dst, buff, size, tag);                                                                  \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_assign_from_buff_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff,               \
                                                   size_t size) {                                                      \
        return K::assign(pi, dst, buff, size);                                                                         \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_pack_##w(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, B_ENCODER e) {                      \
        return K::pack(pi, value, e);                                                                                  \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_unpack_##w(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {          \
        return K::unpack(pi, value, tag, d);                                                                           \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_unpack_to_buff_##w(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {    \
        return K::unpackToBuff(pi, col, hv, d);                                                                        \
    }

using DateOps = InlineTime<KIV_DATE, 4>;
using TimeOps = InlineTime<KIV_TIME, 4>;
using TimetzOps = InlineTime<KIV_TIMETZ, 8>;
using TimestampOps = InlineTime<KIV_TIMESTAMP, 8>;
// No free function is generated for these four kinds, because their values live in the union and
// take nothing from a tag.
KIV_TIME_OPS(date, DateOps)
KIV_TIME_OPS(time, TimeOps)
KIV_TIME_OPS(timetz, TimetzOps)
KIV_TIME_OPS(timestamp, TimestampOps)
#undef KIV_TIME_OPS

/* ---- timestamp with zone ----------------------------------------------------- */

KIV_RETCODE b_type_schema_copy_timestamptz(SCH_TYPE_INFO_C, KIV_VALUE *dst, const KIV_VALUE *src, size_t,
                                           PSP_MEMTAG tag) {
    // The record is held through a pointer, as its 12 bytes exceed the eight of the inline kinds.
    // Its len stays 0.
    return recCopy<12>(dst, src, 0, tag);
}
KIV_RETCODE b_type_schema_copy_to_buff_timestamptz(SCH_TYPE_INFO_C, void *dst, size_t *size, const KIV_VALUE *src) {
    // The 12 bytes come from behind the pointer, so with a destination the value must have a
    // payload.
    return copy_to_buff(dst, size, src->vt.pv, 12);
}
KIV_RETCODE b_type_schema_copy_from_buff_timestamptz(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size,
                                                     PSP_MEMTAG tag) {
    return recFromBuff<12>(dst, buff, size, tag, true);
}
KIV_RETCODE b_type_schema_assign_from_buff_timestamptz(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size) {
    // No tag is needed, since nothing is allocated: the value points at the 12 bytes in the
    // buffer.
    return recFromBuff<12>(dst, buff, size, nullptr, false);
}
KIV_RETCODE b_type_schema_pack_timestamptz(SCH_TYPE_INFO_C, const KIV_VALUE *value, B_ENCODER e) {
    // The pointer itself goes to packTimes, not the address of the union as for the inline kinds.
    return packTimes(KIV_TIMESTAMPTZ, value->vt.pv, e);
}
KIV_RETCODE b_type_schema_unpack_timestamptz(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    KIV_PACKED_TIMESTAMPTZ_T x;
    // Decoding comes before allocation, so a stream that ends early leaves neither a block behind
    // nor a changed value.
    KIV_TRY(unpackTimes(KIV_TIMESTAMPTZ, &x, d));
    return recKeep(&x, sizeof x, value, pi, tag);
}
KIV_RETCODE b_type_schema_unpack_to_buff_timestamptz(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    // unpackTimes writes 12 bytes at col and cannot see the field's length.
    if (pi->byte_len < 12) return eDBCORRUPTED;
    return done(unpackTimes(KIV_TIMESTAMPTZ, col, d), hv);
}
/* The one date and time kind held through a pointer: copies, copies from a
 * buffer and unpacked values take a 12-byte block from the tag. */
void b_type_schema_free_timestamptz(KIV_VALUE *value, PSP_MEMTAG tag) { payloadFree(value, tag); }

/* ---- UUID ------------------------------------------------------------------------ */

KIV_RETCODE b_type_schema_copy_uuid(SCH_TYPE_INFO_C, KIV_VALUE *dst, const KIV_VALUE *src, size_t, PSP_MEMTAG tag) {
    // As with the zoned timestamp, a source without a payload becomes a record of zeros; the copy
    // has its own 16-byte block.
    return recCopy<16>(dst, src, 0, tag);
}
KIV_RETCODE b_type_schema_copy_to_buff_uuid(SCH_TYPE_INFO_C, void *dst, size_t *size, const KIV_VALUE *src) {
    return copy_to_buff(dst, size, src->vt.pv, 16);
}
KIV_RETCODE b_type_schema_copy_from_buff_uuid(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size,
                                              PSP_MEMTAG tag) {
    // A size of 0 stands for the full 16 bytes; a shorter one gives a zero-padded UUID and
    // sTRUNCATE.
    return recFromBuff<16>(dst, buff, size, tag, true);
}
KIV_RETCODE b_type_schema_assign_from_buff_uuid(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size) {
    return recFromBuff<16>(dst, buff, size, nullptr, false);
}
KIV_RETCODE b_type_schema_pack_uuid(SCH_TYPE_INFO_C, const KIV_VALUE *value, B_ENCODER e) {
    // The 16 bytes are written in the order they have in memory, the same order in which
    // b_type_hash_uuid feeds them to the hash.
    return b_encoderEncodeBytes(e, value->vt.pv, 16);
}
KIV_RETCODE b_type_schema_unpack_uuid(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    uint8_t x[16];
    // The bytes pass through a local, and recKeep allocates only once they have all arrived.
    KIV_TRY(b_decoderDecodeBytes(d, x, 16));
    return recKeep(x, 16, value, pi, tag);
}
KIV_RETCODE b_type_schema_unpack_to_buff_uuid(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    if (pi->byte_len < 16) return eDBCORRUPTED;
    // The local keeps a partly read UUID out of the field; the field is written only when all 16
    // bytes were decoded.
    uint8_t x[16];
    KIV_RETCODE rc = b_decoderDecodeBytes(d, x, 16);
    if (rc == sOKAY) memcpy(col, x, 16);
    return done(rc, hv);
}
void b_type_schema_free_uuid(KIV_VALUE *value, PSP_MEMTAG tag) { payloadFree(value, tag); }

/* ---- decimal ---------------------------------------------------------------------- */

KIV_RETCODE b_type_schema_copy_bcd(SCH_TYPE_INFO_C, KIV_VALUE *dst, const KIV_VALUE *src, size_t, PSP_MEMTAG tag) {
    // The source's len is carried over into the copy, while a decimal read from a buffer or a
    // decoder gets len 0. The record's size never depends on it.
    return recCopy<sizeof(KIV_BCD_T)>(dst, src, src->len, tag);
}
KIV_RETCODE b_type_schema_copy_to_buff_bcd(SCH_TYPE_INFO_C, void *dst, size_t *size, const KIV_VALUE *src) {
    // The buffer form is the full KIV_BCD_T record. Only the encoder form written by the pack
    // function depends on the precision.
    return copy_to_buff(dst, size, src->vt.pv, sizeof(KIV_BCD_T));
}
KIV_RETCODE b_type_schema_copy_from_buff_bcd(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size,
                                             PSP_MEMTAG tag) {
    return recFromBuff<sizeof(KIV_BCD_T)>(dst, buff, size, tag, true);
}
KIV_RETCODE b_type_schema_assign_from_buff_bcd(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size) {
    return recFromBuff<sizeof(KIV_BCD_T)>(dst, buff, size, nullptr, false);
}
KIV_RETCODE b_type_schema_pack_bcd(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, B_ENCODER e) {
    KIV_PACKED_BCD_T scratch[kPackedBcdMax];
    // The check and the packing come before the encoder is touched, so a value that cannot be
    // packed at the column's precision and scale leaves no partial field in the output.
    if (value->vt.bcd == nullptr || kiv_bcdPack(value->vt.bcd, scratch, pi->x.dec.prec, pi->x.dec.scale) < 0)
        return eINVBCD;
    // The length is a function of the precision alone and is not written, so bcdUnpackRec must
    // compute the same number. b_type_hash_bcd hashes these same packed bytes.
    return b_encoderEncodeBytes(e, scratch, KIV_PACKED_BCD_SIZE(pi->x.dec.prec));
}
KIV_RETCODE b_type_schema_unpack_bcd(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    KIV_BCD_T b;
    KIV_TRY(bcdUnpackRec(pi, &b, d));
    return recKeep(&b, sizeof b, value, pi, tag);
}
KIV_RETCODE b_type_schema_unpack_to_buff_bcd(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    // The field holds the unpacked record, so it is measured against KIV_BCD_T and not against the
    // shorter packed length.
    if (pi->byte_len < sizeof(KIV_BCD_T)) return eDBCORRUPTED;
    KIV_BCD_T b;
    // The record reaches the field only after both decoding and unpacking succeeded.
    KIV_RETCODE rc = bcdUnpackRec(pi, &b, d);
    if (rc == sOKAY) memcpy(col, &b, sizeof b);
    return done(rc, hv);
}
void b_type_schema_free_bcd(KIV_VALUE *value, PSP_MEMTAG tag) { payloadFree(value, tag); }

/* ---- character types ------------------------------------------------------------ */

KIV_RETCODE b_type_schema_copy_utf8(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,
                                    PSP_MEMTAG tag) {
    const char *s = src->vt.cv != nullptr ? src->vt.cv : "";
    // A nonzero len already includes the terminator; 0 asks for measuring. Either way n is at
    // least 1, so the subtractions below cannot wrap.
    size_t n = src->len != 0 ? src->len : strlen(s) + 1;
    if (n > pi->byte_len) return eBADDATALEN;
    if (schemaIsUtf8(pi)) {
        size_t chars = 0;
        KIV_TRY(utf8Count(s, n, &chars));
        // The field length allows four bytes for each character plus the terminator: a byte_len of
        // 41 means 10 characters. Eleven ASCII letters take only 12 bytes and pass the byte check,
        // yet are refused here. byte_len is at least n, hence at least 1.
        if (chars > (pi->byte_len - 1u) / 4u) return eSTRTOOLONG;
    }
    // The checks above come first, so text that is too long or malformed is reported even when no
    // room is offered.
    if (maxExtra == 0) {
        setNoValue(dst);
        return sOKAY;
    }
    size_t keep = n - 1;
    KIV_RETCODE res = sOKAY;
    // maxExtra counts the terminator. Take the bytes 61 62 C3 A9 00 with maxExtra 4: keep starts
    // at 3, where A9 is a continuation byte, and steps back to 2, so "ab" is kept and the two-byte
    // character is dropped whole.
    if (n > maxExtra) {
        // Cut before the character that would not fit whole.
        keep = maxExtra - 1;
        while (keep > 0 && (static_cast<uint8_t>(s[keep]) & 0xC0) == 0x80) --keep;
        res = sTRUNCATE;
    }
    void *p = nullptr;
    // Only keep bytes are copied; the last byte of the block is the terminator by the zero fill.
    // That makes a cut text properly ended too.
    KIV_TRY(allocBlock(keep + 1, tag, &p));
    memcpy(p, s, keep);
    setOkay(dst, 0, res == sOKAY ? n : keep + 1);
    dst->vt.pv = p;
    return res;
}
KIV_RETCODE b_type_schema_copy_to_buff_utf8(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {
    const char *s = src->vt.cv != nullptr ? src->vt.cv : "";
    size_t n = src->len != 0 ? src->len : strlen(s) + 1;
    // n counts the terminator, so the text must fit into the field together with it. A field
    // length of 0 sets no bound.
    if (pi->byte_len != 0 && n > pi->byte_len) return eBADDATALEN;
    return copy_to_buff(dst, size, s, n);
}
KIV_RETCODE b_type_schema_copy_from_buff_utf8(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size,
                                              PSP_MEMTAG tag) {
    return utf8FromBuff(pi, dst, buff, size, tag, true);
}
KIV_RETCODE b_type_schema_assign_from_buff_utf8(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size) {
    return utf8FromBuff(pi, dst, buff, size, nullptr, false);
}
KIV_RETCODE b_type_schema_pack_utf8(SCH_TYPE_INFO_C, const KIV_VALUE *value, B_ENCODER e) {
    // The text goes out as a string up to its terminator; value->len plays no part. A NULL pointer
    // is stored as empty text.
    return b_encoderEncodeString(e, value->vt.cv != nullptr ? value->vt.cv : "");
}
KIV_RETCODE b_type_schema_unpack_utf8(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    char *s = nullptr;
    uint32_t n = 0;
    KIV_TRY(b_decoderDecodeString(d, &s, &n, tag));
    // The decoder returns the length without the terminator, while len includes it. Widening
    // before the addition keeps the largest uint32 from wrapping to 0.
    setOkay(value, 0, size_t{n} + 1);
    value->type = pi->type;
    value->vt.cv = s;
    return sOKAY;
}
KIV_RETCODE b_type_schema_unpack_to_buff_utf8(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    uint32_t n = 0;
    // The field length goes to the decoder as the bound, so the check that the other types make
    // beforehand is left to that call.
    return done(b_decoderDecodeStringToBuffN(d, static_cast<char *>(col), pi->byte_len, &n), hv);
}
void b_type_schema_free_utf8(KIV_VALUE *value, PSP_MEMTAG tag) { payloadFree(value, tag); }

/* ---- binary ------------------------------------------------------------------------ */

KIV_RETCODE b_type_schema_copy_binary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,
                                      PSP_MEMTAG tag) {
    size_t decl = pi->x.bin.len;
    // Only a source larger than the field is an error; one that is shorter than the declared
    // length is padded further down.
    if (src->len > pi->byte_len) return eBADDATALEN;
    if (maxExtra == 0) {
        setNoValue(dst);
        return sOKAY;
    }
    if (maxExtra < src->len) return truncatedBlock(src->vt.pv, maxExtra, dst, tag);
    const void *p = nullptr;
    // The copy takes the declared length whatever the source length is. Ten bytes for a declared
    // 16 give a 16-byte block with six zeros, len 16 and sTRUNCATE. A source len of 0 is read as
    // the full declared length.
    KIV_RETCODE rc = copyMemory(src->vt.pv, src->len, &p, decl, tag);
    if (rc < 0) return rc;
    setOkay(dst, 0, decl);
    dst->vt.pv = p;
    return rc;
}
KIV_RETCODE b_type_schema_copy_to_buff_binary(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {
    // A len of 0 stands for the declared length, so the payload must hold that many bytes.
    size_t n = src->len != 0 ? src->len : pi->x.bin.len;
    if (pi->byte_len != 0 && n > pi->byte_len) return eBADDATALEN;
    return copy_to_buff(dst, size, src->vt.pv, n);
}
KIV_RETCODE b_type_schema_copy_from_buff_binary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size,
                                                PSP_MEMTAG tag) {
    const void *p = nullptr;
    // The value ends up with the declared length even when the buffer is shorter; the missing
    // bytes are zero and sTRUNCATE says so.
    KIV_RETCODE rc = copyMemory(buff, size, &p, pi->x.bin.len, tag);
    if (rc < 0) return rc;
    setOkay(dst, 0, pi->x.bin.len);
    dst->vt.pv = p;
    return rc;
}
KIV_RETCODE b_type_schema_assign_from_buff_binary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t) {
    // The size argument is not used, so the buffer must hold the declared length and stay alive as
    // long as the value.
    setOkay(dst, 0, pi->x.bin.len);
    dst->vt.pv = buff;
    return sOKAY;
}
/* Exactly the declared length; a shorter value is padded with zeros. */
KIV_RETCODE b_type_schema_pack_binary(SCH_TYPE_INFO_C pi, const KIV_VALUE *value, B_ENCODER e) {
    static const uint8_t zeros[256] = {};
    size_t decl = pi->x.bin.len;
    // A longer value is cut to the declared length, and a len of 0 is taken as the full length.
    // Without a payload pointer nothing is read and the whole field is written as zeros.
    size_t have = value->len != 0 ? std::min(value->len, decl) : decl;
    if (value->vt.pv == nullptr) have = 0;
    KIV_RETCODE rc = b_encoderEncodeBytesBulk(e, value->vt.pv, have);
    // Padding goes out in pieces no larger than the zero block: with 600 declared and 20 present,
    // 580 bytes are left and go as 256, 256 and 68. The first failing write ends the loop and its
    // code is returned.
    for (size_t left = decl - have; rc == sOKAY && left > 0;) {
        size_t c = std::min(left, sizeof zeros);
        rc = b_encoderEncodeBytesBulk(e, zeros, c);
        left -= c;
    }
    return rc;
}
// The bulk decoder reports how much it delivered, and a short delivery becomes eEOD here, so
// callers get all n bytes or a failure. Zero bytes are done without touching the decoder.
static KIV_RETCODE readBulk(B_DECODER d, void *p, size_t n) {
    if (n == 0) return sOKAY;
    size_t got = 0;
    KIV_TRY(b_decoderDecodeBytesBulk(d, n, p, &got));
    return got == n ? sOKAY : eEOD;
}
KIV_RETCODE b_type_schema_unpack_binary(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    size_t decl = pi->x.bin.len;
    void *p = nullptr;
    KIV_TRY(allocBlock(decl, tag, &p));
    if (KIV_RETCODE rc = readBulk(d, p, decl); rc != sOKAY) {
        // The bytes are decoded straight into the block, so it exists before the read can fail.
        // The value does not know of it yet, and nobody else would free it.
        freeBlock(p, tag);
        return rc;
    }
    setOkay(value, 0, decl);
    value->type = pi->type;
    value->vt.pv = p;
    return sOKAY;
}
KIV_RETCODE b_type_schema_unpack_to_buff_binary(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    // The declared length is what gets written to the field, so a type record whose declared
    // length exceeds its field is refused before any byte is read.
    if (pi->x.bin.len > pi->byte_len) return eDBCORRUPTED;
    return done(readBulk(d, col, pi->x.bin.len), hv);
}
void b_type_schema_free_binary(KIV_VALUE *value, PSP_MEMTAG tag) { payloadFree(value, tag); }

/* ---- varbinary ----------------------------------------------------------------------- */

KIV_RETCODE b_type_schema_copy_varbinary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,
                                         PSP_MEMTAG tag) {
    // Tested before the limits, so an empty value stays a value of status vsOKAY even with
    // maxExtra 0, where a longer one would become vsNOVAL.
    if (src->len == 0) {
        setOkay(dst, 0, 0);
        dst->vt.pv = nullptr;
        return sOKAY;
    }
    if (src->len > pi->byte_len) return eBADDATALEN;
    if (maxExtra == 0) {
        setNoValue(dst);
        return sOKAY;
    }
    if (maxExtra < src->len) return truncatedBlock(src->vt.pv, maxExtra, dst, tag);
    const void *p = nullptr;
    // Both sizes are the source length, so no padding takes place and the result is sOKAY or an
    // error.
    KIV_RETCODE rc = copyMemory(src->vt.pv, src->len, &p, src->len, tag);
    if (rc < 0) return rc;
    setOkay(dst, 0, src->len);
    dst->vt.pv = p;
    return rc;
}
KIV_RETCODE b_type_schema_copy_to_buff_varbinary(SCH_TYPE_INFO_C pi, void *dst, size_t *size, const KIV_VALUE *src) {
    size_t room = size != nullptr ? *size : 0;
    // One byte cannot hold the length prefix, so nothing is written.
    if (room == 1) return sTRUNCATE;
    auto len = static_cast<uint16_t>(src->len & 0xFFFF);
    // The two bytes of the prefix count against the field. The sum is formed in size_t and cannot
    // wrap in 16 bits.
    if (pi->byte_len != 0 && size_t{len} + 2 > pi->byte_len) return eBADDATALEN;
    // The length is stored in the machine's own byte order and varbinFromBuff reads it back the
    // same way.
    if (dst != nullptr) memcpy(dst, &len, 2);
    if (len == 0) return sOKAY;
    // The prefix just fits and no payload byte does. This must be caught here, because the
    // remaining room would be 0, which copy_to_buff takes as no limit.
    if (room == 2) return sTRUNCATE;
    // The prefix keeps the full length even when the payload is cut: with room 10 and length 12,
    // the prefix says 12, eight bytes follow and the result is sTRUNCATE.
    size_t r = room != 0 ? room - 2 : 0;
    return copy_to_buff(dst != nullptr ? static_cast<uint8_t *>(dst) + 2 : nullptr, &r, src->vt.pv, len);
}
KIV_RETCODE b_type_schema_copy_from_buff_varbinary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff, size_t size,
                                                   PSP_MEMTAG tag) {
    return varbinFromBuff(pi, dst, buff, size, tag, true);
}
KIV_RETCODE b_type_schema_assign_from_buff_varbinary(SCH_TYPE_INFO_C pi, KIV_VALUE *dst, const void *buff,
                                                     size_t size) {
    return varbinFromBuff(pi, dst, buff, size, nullptr, false);
}
KIV_RETCODE b_type_schema_pack_varbinary(SCH_TYPE_INFO_C, const KIV_VALUE *value, B_ENCODER e) {
    auto len = static_cast<uint16_t>(value->len & 0xFFFF);
    KIV_RETCODE rc = b_encoderEncodeUint16(e, len);
    // An empty value consists of its length alone; the payload pointer is not read, and may be
    // NULL.
    if (rc != sOKAY || len == 0) return rc;
    return b_encoderEncodeBytes(e, value->vt.pv, len);
}
KIV_RETCODE b_type_schema_unpack_varbinary(SCH_TYPE_INFO_C pi, KIV_VALUE *value, PSP_MEMTAG tag, B_DECODER d) {
    uint16_t len = 0;
    KIV_TRY(b_decoderDecodeUint16(d, &len));
    void *p = nullptr;
    // For length 0 no block is taken and p stays NULL, which agrees with lenFree. A 16-bit length
    // bounds the block to 65535 bytes.
    if (len != 0) {
        KIV_TRY(allocBlock(len, tag, &p));
        if (KIV_RETCODE rc = b_decoderDecodeBytes(d, p, len); rc != sOKAY) {
            freeBlock(p, tag);
            return rc;
        }
    }
    setOkay(value, 0, len);
    value->type = pi->type;
    value->vt.pv = p;
    return sOKAY;
}
KIV_RETCODE b_type_schema_unpack_to_buff_varbinary(SCH_TYPE_INFO_C pi, void *col, KIV_HAS_VALUE_T *hv, B_DECODER d) {
    uint16_t len = 0;
    KIV_TRY(b_decoderDecodeUint16(d, &len));
    // The stored length is checked against the field before anything is written: a byte_len of 32
    // takes up to 30 bytes, and 31 give eDBCORRUPTED.
    if (size_t{len} + 2 > pi->byte_len) return eDBCORRUPTED;
    memcpy(col, &len, 2);
    // The length is already in the field by now. If the payload then fails to decode, the
    // has-value flag is not raised, and only the flag tells that the field does not count.
    return done(b_decoderDecodeBytes(d, static_cast<uint8_t *>(col) + 2, len), hv);
}
void b_type_schema_free_varbinary(KIV_VALUE *value, PSP_MEMTAG tag) { lenFree(value, tag); }

/* ---- large objects ---------------------------------------------------------------------- */

#define KIV_LOB_OPS(w)                                                                                                 \
    KIV_RETCODE b_type_schema_copy_##w(SCH_TYPE_INFO_C, KIV_VALUE *dst, const KIV_VALUE *src, size_t maxExtra,         \
                                       PSP_MEMTAG tag) {                                                               \
        return lobCopy(dst, src, maxExtra, tag);                                                                       \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_copy_from_buff_##w(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size,       \
                                                 PSP_MEMTAG tag) {                                                     \
        return lobFromBuff(dst, buff, size, tag, true);                                                                \
    }                                                                                                                  \
    KIV_RETCODE b_type_schema_assign_from_buff_##w(SCH_TYPE_INFO_C, KIV_VALUE *dst, const void *buff, size_t size) {   \
        return lobFromBuff(dst, buff, size, nullptr, false);                                                           \
    }                                                                                                                  \
    void b_type_schema_free_##w(KIV_VALUE *value, PSP_MEMTAG tag) { lenFree(value, tag); }

// Both kinds get the same byte handling: clob text receives no terminator and no character check,
// and a cut falls at the byte limit. Only copy, copy from a buffer, assign and free are generated,
// with no packed form.
KIV_LOB_OPS(blob)
KIV_LOB_OPS(clob)
#undef KIV_LOB_OPS

} // extern "C"
