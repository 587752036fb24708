/*
 * type_compare.cpp - ordering and hashing of column values, per type. Index
 * keys, sort columns and key lookups order through cmp; hash-index keys hash
 * through hashfcn. Values that compare equal hash equal: the zones of times
 * and timestamps with zone are neither compared nor hashed, only their UTC
 * fields. Nothing here allocates; values are read in place.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "base/types/bcd.h"
#include "base/types/typeops.h"

namespace {

template <class T>
KIV_COMPARE order(T a, T b) {
    return a < b ? KIV_LT : (b < a ? KIV_GT : KIV_EQ);
}

KIV_COMPARE orderInt(int r) { return r < 0 ? KIV_LT : (r > 0 ? KIV_GT : KIV_EQ); }

/* NaN sorts above every number and equals another NaN. */
template <class T>
KIV_COMPARE orderFloat(T a, T b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na && nb ? KIV_EQ : (na ? KIV_GT : KIV_LT);
    return order(a, b);
}

template <class T>
KIV_COMPARE orderElem(T a, T b) {
    if constexpr (std::is_floating_point_v<T>)
        return orderFloat(a, b);
    else
        return order(a, b);
}

/* A NULL pointer is less than any value; two are equal. */
bool nullOrder(const KIV_VALUE *a, const KIV_VALUE *b, KIV_COMPARE *r) {
    if (a != nullptr && b != nullptr) return false;
    *r = a == b ? KIV_EQ : (a == nullptr ? KIV_LT : KIV_GT);
    return true;
}

template <class T>
T elemAt(const KIV_VALUE *v, uint32_t i) {
    T x{};
    if (v->elts == 0) {
        if (i == 0) memcpy(&x, &v->vt, sizeof(T));
    } else if (i < v->elts && v->vt.pv != nullptr) {
        memcpy(&x, static_cast<const uint8_t *>(v->vt.pv) + size_t{i} * sizeof(T), sizeof(T));
    }
    return x;
}

/* Element by element over the column's count; elements a value lacks read
 * as zero. */
template <class T>
KIV_COMPARE numCmp(SCH_TYPE_INFO_C pi, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    uint32_t n = pi->elems != 0 ? pi->elems : 1;
    for (uint32_t i = 0; i < n; ++i)
        if ((r = orderElem(elemAt<T>(a, i), elemAt<T>(b, i))) != KIV_EQ) return r;
    return KIV_EQ;
}

template <class T>
void emitBig(B_HASHCTX *h, T x) {
    uint64_t u = 0;
    memcpy(&u, &x, sizeof(T));
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) b_hashFcnEmit(h, static_cast<uint8_t>(u >> (8 * i)));
}

template <class T>
KIV_RETCODE numHash(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, B_HASHCTX *h) {
    uint32_t n = pi->elems != 0 ? pi->elems : 1;
    for (uint32_t i = 0; i < n; ++i) emitBig(h, elemAt<T>(v, i));
    return sOKAY;
}

void emitBytes(B_HASHCTX *h, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) b_hashFcnEmit(h, b[i]);
}

/* At most limit bytes of s, cut back so that no character is split. */
size_t utf8Prefix(const char *s, uint32_t limit) {
    size_t n = strnlen(s, limit);
    if (n == limit && s[n] != 0)
        while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The first n bytes of s as a terminated string: s itself when it ends there,
// else a copy on the stack when it fits, else on the heap. NULL when the heap
// copy cannot be had (a compare has no way to report it).
const char *cutPrefix(const char *s, size_t n, char *stack, size_t room, std::unique_ptr<char[]> *heap) {
    if (s[n] == 0) return s;
    char *to = stack;
    if (n >= room) {
        heap->reset(new (std::nothrow) char[n + 1]);
        if (*heap == nullptr) return nullptr;
        to = heap->get();
    }
    memcpy(to, s, n);
    to[n] = 0;
    return to;
}

KIV_COMPARE bytesCmp(const void *a, size_t na, const void *b, size_t nb) {
    size_t n = na < nb ? na : nb;
    int r = n ? memcmp(a, b, n) : 0;
    if (r != 0) return orderInt(r);
    return order(na, nb);
}

} // namespace

extern "C" {

/* ---- numbers ------------------------------------------------------------------------ */

#define KIV_NUM_CMP(w, T)                                                                                              \
    KIV_COMPARE b_type_cmp_##w(SCH_TYPE_INFO_C pi, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {                 \
        return numCmp<T>(pi, a, b);                                                                                    \
    }                                                                                                                  \
    KIV_RETCODE b_type_hash_##w(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, B_HASHCTX *h) { return numHash<T>(pi, v, h); }
KIV_NUM_CMP(bool, uint32_t)
KIV_NUM_CMP(int16, int16_t)
KIV_NUM_CMP(uint16, uint16_t)
KIV_NUM_CMP(int32, int32_t)
KIV_NUM_CMP(uint32, uint32_t)
KIV_NUM_CMP(int64, int64_t)
KIV_NUM_CMP(uint64, uint64_t)
KIV_NUM_CMP(float, float)
KIV_NUM_CMP(double, double)
#undef KIV_NUM_CMP

/* One-byte integers hash as their bytes (emitBig of one byte is the byte). */
KIV_COMPARE b_type_cmp_int8(SCH_TYPE_INFO_C pi, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    return numCmp<int8_t>(pi, a, b);
}
KIV_RETCODE b_type_hash_int8(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, B_HASHCTX *h) { return numHash<int8_t>(pi, v, h); }
KIV_COMPARE b_type_cmp_uint8(SCH_TYPE_INFO_C pi, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    return numCmp<uint8_t>(pi, a, b);
}
KIV_RETCODE b_type_hash_uint8(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, B_HASHCTX *h) {
    return numHash<uint8_t>(pi, v, h);
}

/* ---- dates and times ----------------------------------------------------------------- */

KIV_COMPARE b_type_cmp_date(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    return nullOrder(a, b, &r) ? r : order(a->vt.dtv, b->vt.dtv);
}
KIV_COMPARE b_type_cmp_time(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    return nullOrder(a, b, &r) ? r : order(a->vt.tmv, b->vt.tmv);
}
KIV_COMPARE b_type_cmp_timetz(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    return nullOrder(a, b, &r) ? r : order(a->vt.tmzv.time, b->vt.tmzv.time);
}
KIV_COMPARE b_type_cmp_timestamp(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    if ((r = order(a->vt.tsv.date, b->vt.tsv.date)) != KIV_EQ) return r;
    return order(a->vt.tsv.time, b->vt.tsv.time);
}
KIV_COMPARE b_type_cmp_timestamptz(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    if ((r = order(a->vt.tszv->date, b->vt.tszv->date)) != KIV_EQ) return r;
    return order(a->vt.tszv->time, b->vt.tszv->time);
}

/* The zone is left out: values equal in UTC must hash equal. */
KIV_RETCODE b_type_hash_timetz(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    emitBig(h, v->vt.tmzv.time);
    return sOKAY;
}
KIV_RETCODE b_type_hash_timestamp(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    emitBig(h, v->vt.tsv.date);
    emitBig(h, v->vt.tsv.time);
    return sOKAY;
}
KIV_RETCODE b_type_hash_timestamptz(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    emitBig(h, v->vt.tszv->date);
    emitBig(h, v->vt.tszv->time);
    return sOKAY;
}

/* ---- decimal and UUID ----------------------------------------------------------------- */

KIV_COMPARE b_type_cmp_bcd(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    r = kiv_bcdCompare(a->vt.bcd, b->vt.bcd);
    return r < 0 ? KIV_LT : (r > 0 ? KIV_GT : KIV_EQ);
}
KIV_RETCODE b_type_hash_bcd(SCH_TYPE_INFO_C pi, const KIV_VALUE *v, B_HASHCTX *h) {
    KIV_PACKED_BCD_T scratch[KIV_PACKED_BCD_SIZE(255)];
    if (v->vt.bcd == nullptr || kiv_bcdPack(v->vt.bcd, scratch, pi->x.dec.prec, pi->x.dec.scale) < 0) return eINVBCD;
    emitBytes(h, scratch, KIV_PACKED_BCD_SIZE(pi->x.dec.prec));
    return sOKAY;
}

KIV_COMPARE b_type_cmp_uuid(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    return nullOrder(a, b, &r) ? r : orderInt(memcmp(a->vt.uuid, b->vt.uuid, sizeof(KIV_UUID_T)));
}
KIV_RETCODE b_type_hash_uuid(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    emitBytes(h, v->vt.uuid, sizeof(KIV_UUID_T));
    return sOKAY;
}

/* ---- character types ---------------------------------------------------------------- */

/* Under a locale, a limit compares the limited prefixes (never splitting a
 * character) by the locale's collation. */
KIV_COMPARE b_type_cmp_utf8(SCH_TYPE_INFO_C pi, uint32_t limit, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    const char *sa = a->vt.cv != nullptr ? a->vt.cv : "";
    const char *sb = b->vt.cv != nullptr ? b->vt.cv : "";
    if (pi->x.chr.use_locale && pi->x.chr.locale != nullptr) {
        if (limit == 0) return orderInt(strcoll_l(sa, sb, pi->x.chr.locale));
        size_t na = utf8Prefix(sa, limit), nb = utf8Prefix(sb, limit);
        // Short prefixes are cut on the stack; long ones need a copy.
        char sta[256], stb[256];
        std::unique_ptr<char[]> la, lb;
        const char *pa = cutPrefix(sa, na, sta, sizeof sta, &la);
        const char *pb = cutPrefix(sb, nb, stb, sizeof stb, &lb);
        // Out of memory: the stack-sized prefixes decide, then the bytes, so
        // the answer is still deterministic and nothing is thrown.
        if (pa == nullptr || pb == nullptr) {
            const size_t cut = sizeof sta - 1;
            pa = cutPrefix(sa, utf8Prefix(sa, static_cast<uint32_t>(cut)), sta, sizeof sta, &la);
            pb = cutPrefix(sb, utf8Prefix(sb, static_cast<uint32_t>(cut)), stb, sizeof stb, &lb);
            if (const int c = strcoll_l(pa, pb, pi->x.chr.locale); c != 0) return orderInt(c);
            return orderInt(strncmp(sa, sb, limit));
        }
        return orderInt(strcoll_l(pa, pb, pi->x.chr.locale));
    }
    return orderInt(limit != 0 ? strncmp(sa, sb, limit) : strcmp(sa, sb));
}
KIV_RETCODE b_type_hash_utf8(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    if (v->vt.cv != nullptr) emitBytes(h, v->vt.cv, strlen(v->vt.cv));
    return sOKAY;
}

/* ---- binary ----------------------------------------------------------------------------- */

KIV_COMPARE b_type_cmp_binary(SCH_TYPE_INFO_C pi, uint32_t limit, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    size_t n = pi->x.bin.len;
    if (limit != 0 && limit < n) n = limit;
    // A value shorter than the declared length is not read past its bytes.
    size_t na = a->vt.pv == nullptr ? 0 : (a->len != 0 && a->len < n ? a->len : n);
    size_t nb = b->vt.pv == nullptr ? 0 : (b->len != 0 && b->len < n ? b->len : n);
    return bytesCmp(a->vt.pv, na, b->vt.pv, nb);
}
KIV_RETCODE b_type_hash_binary(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    if (v->vt.pv != nullptr) emitBytes(h, v->vt.pv, v->len);
    return sOKAY;
}

/* Bytes of the shorter length, then the shorter value first. */
KIV_COMPARE b_type_cmp_varbinary(SCH_TYPE_INFO_C, uint32_t, const KIV_VALUE *a, const KIV_VALUE *b) {
    KIV_COMPARE r;
    if (nullOrder(a, b, &r)) return r;
    size_t na = a->vt.pv != nullptr ? a->len : 0, nb = b->vt.pv != nullptr ? b->len : 0;
    return bytesCmp(a->vt.pv, na, b->vt.pv, nb);
}
KIV_RETCODE b_type_hash_varbinary(SCH_TYPE_INFO_C, const KIV_VALUE *v, B_HASHCTX *h) {
    if (v->vt.pv != nullptr) emitBytes(h, v->vt.pv, v->len);
    return sOKAY;
}

} // extern "C"
