/*
 * sort_rows.cpp - ORDER BY and DISTINCT through the external sort: the
 * sort record of a result row (its layout, encoding and decoding, see
 * exec/sort_record.h), the sort's set-up at execution start and the sort
 * pass that loads every result row.
 *
 * The sort orders records on one key field, the key region, compared byte
 * for byte; so does the bounded sort of ORDER BY ... LIMIT n ROWS, which
 * keeps only the n best rows in a heap while the rows come and hands just
 * those to the sort. The row limit of a sorted query counts the rows read
 * back (exec/result_rows.cpp); a time limit bounds the rows entering.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/paging/sort.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/result_state.h"
#include "sql/exec/sort_record.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kiv::exec {

namespace {

// Records beyond this are refused by the sort.
constexpr uint64_t kMaxSortRecord = uint64_t{1} << 30;
// The bounded sort keeps its rows in memory up to this many bytes; a larger
// limit sorts every row and stops reading at the limit.
constexpr uint64_t kMaxBoundedBytes = uint64_t{32} << 20;
// The decimal key: class, exponent, 32 digits.
constexpr uint32_t kBcdKeyWidth = 2 + KIV_BCD_MAXPREC;

constexpr uint8_t kFlagNull = 0;
constexpr uint8_t kFlagValue = 1;

bool isTextType(uint32_t t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR || t == KIV_WVARCHAR || t == KIV_WCHAR_UTF8 ||
           t == KIV_WVARCHAR_UTF8;
}
bool isLobType(uint32_t t) { return t == KIV_BLOB || t == KIV_CLOB || t == KIV_WCLOB || t == KIV_WCLOB_UTF8; }

// Kind and value width of a column type; the longest text or byte string
// comes from the column's maxlen.
SortKind kindOf(uint32_t type, uint64_t maxlen, uint32_t *width) {
    switch (type) {
        case KIV_INT8:
            *width = 1;
            return SortKind::Signed;
        case KIV_INT16:
            *width = 2;
            return SortKind::Signed;
        case KIV_INT32:
        case KIV_BOOL:
            *width = 4;
            return SortKind::Signed;
        case KIV_INT64:
            *width = 8;
            return SortKind::Signed;
        case KIV_UINT8:
            *width = 1;
            return SortKind::Unsigned;
        case KIV_UINT16:
            *width = 2;
            return SortKind::Unsigned;
        case KIV_UINT32:
        case KIV_DATE:
        case KIV_TIME:
            *width = 4;
            return SortKind::Unsigned;
        case KIV_UINT64:
        case KIV_ROWID:
            *width = 8;
            return SortKind::Unsigned;
        case KIV_FLOAT:
            *width = 4;
            return SortKind::Float;
        case KIV_DOUBLE:
            *width = 8;
            return SortKind::Double;
        case KIV_TIMESTAMP:
            *width = 8;
            return SortKind::Timestamp;
        case KIV_TIMETZ:
            *width = sizeof(KIV_PACKED_TIMETZ_T);
            return SortKind::TimeTz;
        case KIV_TIMESTAMPTZ:
            *width = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
            return SortKind::TimestampTz;
        case KIV_BCD:
            *width = sizeof(KIV_BCD_T);
            return SortKind::Bcd;
        case KIV_UUID:
            *width = sizeof(KIV_UUID_T);
            return SortKind::Uuid;
        case KIV_BINARY:
        case KIV_VARBINARY:
            *width = static_cast<uint32_t>(std::min<uint64_t>(maxlen, kMaxSortRecord));
            return SortKind::Binary;
        default:
            break;
    }
    if (isTextType(type)) {
        // Room for the longest text and its terminator, whichever way the
        // column counted it.
        *width = static_cast<uint32_t>(std::min<uint64_t>(maxlen + 1, kMaxSortRecord));
        if (*width < 2) *width = 2;
        return SortKind::Text;
    }
    if (isLobType(type)) {
        *width = sizeof(KIV_ROWID_T);
        return SortKind::Lob;
    }
    *width = 0;
    return SortKind::None;
}

// Bytes of the key form and whether it gives the value back.
uint32_t keyWidthOf(const SortField &f, bool *reversible) {
    *reversible = true;
    switch (f.kind) {
        case SortKind::TimeTz:
            *reversible = false;
            return 4;
        case SortKind::TimestampTz:
            *reversible = false;
            return 8;
        case SortKind::Bcd:
            *reversible = false;
            return kBcdKeyWidth;
        case SortKind::Lob:
            *reversible = false;
            return 8;
        case SortKind::Uuid:
            // Read in place from the payload, where it is aligned.
            *reversible = false;
            return f.width;
        case SortKind::Binary:
            return f.width + 4;
        default:
            return f.width;
    }
}

uint32_t dataWidthOf(const SortField &f) { return f.kind == SortKind::Binary ? f.width + 4 : f.width; }

// Kinds whose decoded value points at a record of alignment 4.
bool readInPlace(SortKind k) { return k == SortKind::TimestampTz || k == SortKind::Uuid; }

inline void putBE(uint8_t *p, uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
inline uint64_t getBE(const uint8_t *p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

int64_t signedOf(const KIV_VALUE &v, uint32_t width) {
    switch (width) {
        case 1:
            return v.vt.i8v;
        case 2:
            return v.vt.i16v;
        case 4:
            return v.vt.i32v;
        default:
            return v.vt.i64v;
    }
}
uint64_t unsignedOf(const KIV_VALUE &v, uint32_t width) {
    switch (width) {
        case 1:
            return v.vt.u8v;
        case 2:
            return v.vt.u16v;
        case 4:
            return v.vt.u32v;
        default:
            return v.vt.u64v;
    }
}

// Floating bits whose unsigned order is the numeric order; -0.0 is 0.0 and
// every NaN the one quiet NaN, which lands after +infinity.
uint64_t orderedDouble(double d) {
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    if (d == 0.0) d = 0.0;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    if (std::signbit(d)) return ~u;
    return u | (uint64_t{1} << 63);
}
double doubleOfOrdered(uint64_t u) {
    u = (u >> 63) != 0 ? u & ~(uint64_t{1} << 63) : ~u;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}
uint32_t orderedFloat(float f) {
    if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
    if (f == 0.0f) f = 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    if (std::signbit(f)) return ~u;
    return u | (uint32_t{1} << 31);
}
float floatOfOrdered(uint32_t u) {
    u = (u >> 31) != 0 ? u & ~(uint32_t{1} << 31) : ~u;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A decimal by class (negative, zero, positive, not a number), then its
// exponent and significant digits, so that equal values (1.5 and 1.50)
// have one form and the byte order is the numeric order.
void bcdKey(const KIV_BCD_T &b, uint8_t *out) {
    std::memset(out, 0, kBcdKeyWidth);
    if ((b.flags & KIV_BCD_FLAG_NAN) != 0) {
        out[0] = 4;
        return;
    }
    // Digits from the carry digit on: value 0.c d1 d2 ... times 10^(exp + 1).
    const uint32_t prec = std::min<uint32_t>(b.prec, KIV_BCD_MAXPREC);
    uint32_t first = 0;
    while (first <= prec && b.data[first] == 0) first++;
    if (first > prec) {
        out[0] = 2;
        return;
    }
    uint32_t last = prec;
    while (b.data[last] == 0) last--;
    const int32_t exp = int32_t{b.exp} + 1 - static_cast<int32_t>(first);
    const bool neg = b.sign < 0;
    out[0] = neg ? 1 : 3;
    const auto biased = static_cast<uint8_t>(std::clamp(exp + 128, 0, 255));
    out[1] = neg ? static_cast<uint8_t>(~biased) : biased;
    uint32_t at = 2;
    for (uint32_t i = first; i <= last && at < kBcdKeyWidth; i++, at++)
        out[at] = neg ? static_cast<uint8_t>(9 - b.data[i]) : b.data[i];
    if (neg)
        for (; at < kBcdKeyWidth; at++) out[at] = 9;
}

bool typeFits(const SortField &f, uint32_t type) {
    if (type == f.type) return true;
    if (f.kind == SortKind::Text) return isTextType(type);
    if (f.kind == SortKind::Binary) return type == KIV_BINARY || type == KIV_VARBINARY;
    if (f.kind == SortKind::Lob) return isLobType(type);
    return false;
}

// A large object read without its data has no value but is no NULL.
bool isNull(const SortField &f, const KIV_VALUE &v) {
    return v.status == vsNULL || v.type == KIV_NOVAL || (v.status == vsNOVAL && f.kind != SortKind::Lob);
}

// The value's own bytes (payload form) into out, dataWidth bytes.
KIV_RETCODE writeData(const SortField &f, const KIV_VALUE &v, uint8_t *out) {
    switch (f.kind) {
        case SortKind::Text: {
            const size_t n = std::strlen(v.vt.cv) + 1;
            if (n > f.width) return eSQL_SYSTEM;
            std::memcpy(out, v.vt.cv, n);
            std::memset(out + n, 0, f.width - n);
            return sOKAY;
        }
        case SortKind::Binary: {
            if (v.len > f.width) return eSQL_SYSTEM;
            const auto n = static_cast<uint32_t>(v.len);
            std::memcpy(out, &n, 4);
            if (n > 0) std::memcpy(out + 4, v.vt.pv, n);
            std::memset(out + 4 + n, 0, f.width - n);
            return sOKAY;
        }
        case SortKind::TimestampTz:
            std::memcpy(out, v.vt.tszv, sizeof(KIV_PACKED_TIMESTAMPTZ_T));
            return sOKAY;
        case SortKind::Bcd:
            std::memcpy(out, v.vt.bcd, sizeof(KIV_BCD_T));
            return sOKAY;
        case SortKind::Uuid:
            std::memcpy(out, v.vt.uuid, sizeof(KIV_UUID_T));
            return sOKAY;
        case SortKind::None:
            return sOKAY;
        default:
            std::memcpy(out, &v.vt, f.width);
            return sOKAY;
    }
}

// The key form into out, keyWidth bytes (not yet inverted for DESC).
KIV_RETCODE writeKey(const SortField &f, const KIV_VALUE &v, uint8_t *out) {
    switch (f.kind) {
        case SortKind::Signed:
            putBE(out, static_cast<uint64_t>(signedOf(v, f.width)) ^ (uint64_t{1} << (8 * f.width - 1)), f.width);
            return sOKAY;
        case SortKind::Unsigned:
            putBE(out, unsignedOf(v, f.width), f.width);
            return sOKAY;
        case SortKind::Float:
            putBE(out, orderedFloat(v.vt.fv), 4);
            return sOKAY;
        case SortKind::Double:
            putBE(out, orderedDouble(v.vt.dv), 8);
            return sOKAY;
        case SortKind::Timestamp:
            putBE(out, v.vt.tsv.date, 4);
            putBE(out + 4, v.vt.tsv.time, 4);
            return sOKAY;
        case SortKind::TimeTz:
            // Zones take no part in the order, nor in equality.
            putBE(out, v.vt.tmzv.time, 4);
            return sOKAY;
        case SortKind::TimestampTz:
            putBE(out, v.vt.tszv->date, 4);
            putBE(out + 4, v.vt.tszv->time, 4);
            return sOKAY;
        case SortKind::Bcd:
            bcdKey(*v.vt.bcd, out);
            return sOKAY;
        case SortKind::Uuid:
            std::memcpy(out, v.vt.uuid, sizeof(KIV_UUID_T));
            return sOKAY;
        case SortKind::Lob:
            putBE(out, v.vt.ridv, 8);
            return sOKAY;
        case SortKind::Text: {
            const size_t n = std::strlen(v.vt.cv) + 1;
            if (n > f.width) return eSQL_SYSTEM;
            std::memcpy(out, v.vt.cv, n);
            std::memset(out + n, 0, f.width - n);
            return sOKAY;
        }
        case SortKind::Binary: {
            // Padded bytes, then the length: a shorter string that is a
            // prefix of a longer one orders first, as byte strings do.
            if (v.len > f.width) return eSQL_SYSTEM;
            const auto n = static_cast<uint32_t>(v.len);
            if (n > 0) std::memcpy(out, v.vt.pv, n);
            std::memset(out + n, 0, f.width - n);
            putBE(out + f.width, n, 4);
            return sOKAY;
        }
        case SortKind::None:
            return sOKAY;
    }
    return sOKAY;
}

void invert(uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(~p[i]);
}

// The value from its key form (a reversible kind).
void readKey(const SortField &f, uint8_t *p, KIV_VALUE *v) {
    if (f.desc) invert(p, f.keyWidth);
    switch (f.kind) {
        case SortKind::Signed: {
            const uint64_t u = getBE(p, f.width) ^ (uint64_t{1} << (8 * f.width - 1));
            switch (f.width) {
                case 1:
                    v->vt.i8v = static_cast<int8_t>(u);
                    break;
                case 2:
                    v->vt.i16v = static_cast<int16_t>(u);
                    break;
                case 4:
                    v->vt.i32v = static_cast<int32_t>(u);
                    break;
                default:
                    v->vt.i64v = static_cast<int64_t>(u);
                    break;
            }
            break;
        }
        case SortKind::Unsigned: {
            const uint64_t u = getBE(p, f.width);
            switch (f.width) {
                case 1:
                    v->vt.u8v = static_cast<uint8_t>(u);
                    break;
                case 2:
                    v->vt.u16v = static_cast<uint16_t>(u);
                    break;
                case 4:
                    v->vt.u32v = static_cast<uint32_t>(u);
                    break;
                default:
                    v->vt.u64v = u;
                    break;
            }
            break;
        }
        case SortKind::Float:
            v->vt.fv = floatOfOrdered(static_cast<uint32_t>(getBE(p, 4)));
            break;
        case SortKind::Double:
            v->vt.dv = doubleOfOrdered(getBE(p, 8));
            break;
        case SortKind::Timestamp:
            v->vt.tsv.date = static_cast<uint32_t>(getBE(p, 4));
            v->vt.tsv.time = static_cast<uint32_t>(getBE(p + 4, 4));
            break;
        case SortKind::Text:
            v->vt.cv = reinterpret_cast<const char *>(p);
            v->len = std::strlen(v->vt.cv) + 1;
            break;
        case SortKind::Binary:
            v->len = static_cast<uint32_t>(getBE(p + f.width, 4));
            v->vt.pv = p;
            break;
        default:
            KIV_ASSERT(!"a key form that does not give the value back");
            break;
    }
}

// The value from its payload form.
void readData(const SortField &f, uint8_t *p, KIV_VALUE *v) {
    switch (f.kind) {
        case SortKind::Text:
            v->vt.cv = reinterpret_cast<const char *>(p);
            v->len = std::strlen(v->vt.cv) + 1;
            break;
        case SortKind::Binary: {
            uint32_t n;
            std::memcpy(&n, p, 4);
            v->len = n;
            v->vt.pv = p + 4;
            break;
        }
        case SortKind::TimestampTz:
            v->vt.tszv = reinterpret_cast<const KIV_PACKED_TIMESTAMPTZ_T *>(p);
            break;
        case SortKind::Bcd:
            v->vt.bcd = reinterpret_cast<const KIV_BCD_T *>(p);
            v->len = sizeof(KIV_BCD_T);
            break;
        case SortKind::Uuid:
            v->vt.uuid = reinterpret_cast<const KIV_UUID_T *>(p);
            v->len = sizeof(KIV_UUID_T);
            break;
        case SortKind::Lob:
            std::memcpy(&v->vt, p, f.width);
            break;
        case SortKind::None:
            break;
        default:
            std::memcpy(&v->vt, p, f.width);
            break;
    }
}

// The layout's whole shape: every form inside the record, key forms inside
// the key region and in key order without overlap, payload forms after it.
void checkLayout(const SortLayout *lay) {
    if (!KIV_ASSERTIONS_ON) return;
    KIV_ASSERT(lay->keylen >= 1 && lay->keylen <= lay->statusAt && lay->statusAt + lay->nofields <= lay->reclen);
    uint64_t keyBytes = 0;
    uint64_t dataEnd = uint64_t{lay->statusAt} + lay->nofields;
    for (uint16_t i = 0; i < lay->nofields; i++) {
        const SortField &f = lay->fields[i];
        if (f.keyAt != kSortNoPlace) {
            KIV_ASSERT(uint64_t{f.keyAt} + 1 + f.keyWidth <= lay->keylen);
            keyBytes += 1 + uint64_t{f.keyWidth};
        }
        if (f.dataAt != kSortNoPlace) {
            KIV_ASSERT(f.dataAt >= lay->statusAt + lay->nofields && f.dataValue > f.dataAt);
            KIV_ASSERT(uint64_t{f.dataValue} + f.dataWidth <= lay->reclen);
            KIV_ASSERT(!readInPlace(f.kind) || f.dataValue % 4 == 0);
            dataEnd = std::max<uint64_t>(dataEnd, uint64_t{f.dataValue} + f.dataWidth);
        }
        KIV_ASSERT(f.keyAt != kSortNoPlace || f.dataAt != kSortNoPlace || f.kind == SortKind::None ||
                   lay->nofields == 0);
    }
    KIV_ASSERT(keyBytes == lay->keylen || (keyBytes == 0 && lay->keylen == 1));
    KIV_ASSERT(dataEnd == lay->reclen);
}

} // namespace

SortLayout *sortLayoutBuild(const RCOL_DATA *rcols, const SORTDESCR *descr, uint16_t norcols, bool distinct,
                            PSP_MEMTAG tag, KIV_RETCODE *rc) {
    *rc = sOKAY;
    auto *lay = kiv::tagNew<SortLayout>(tag);
    if (lay == nullptr) return nullptr;
    lay->nofields = norcols;
    lay->distinct = distinct;
    lay->rowLimit = UINT64_MAX;
    lay->fields = kiv::tagNewArray<SortField>(tag, std::max<size_t>(norcols, 1));
    if (lay->fields == nullptr) return nullptr;
    // Key order: by key number, then (DISTINCT) the columns without one.
    auto *order = kiv::tagNewArray<uint16_t>(tag, std::max<size_t>(norcols, 1));
    if (order == nullptr) return nullptr;
    // The packet keeps its descriptors 4-aligned: each is copied out.
    auto *keyno = kiv::tagNewArray<uint32_t>(tag, std::max<size_t>(norcols, 1));
    if (keyno == nullptr) return nullptr;
    for (uint16_t i = 0; i < norcols; i++) {
        SORTDESCR d;
        std::memcpy(&d, reinterpret_cast<const uint8_t *>(descr) + sizeof(SORTDESCR) * i, sizeof d);
        keyno[i] = d.keyno;
        lay->fields[i].desc = d.keyno != 0 && d.desc != 0 ? 1 : 0;
    }
    uint16_t nokeys = 0;
    for (uint32_t k = 1; k <= norcols; k++)
        for (uint16_t i = 0; i < norcols; i++)
            if (keyno[i] == k) order[nokeys++] = i;
    for (uint16_t i = 0; i < norcols; i++) {
        SortField &f = lay->fields[i];
        f.type = rcols[i].type;
        f.kind = kindOf(f.type, rcols[i].maxlen, &f.width);
        f.keyAt = kSortNoPlace;
        f.dataAt = kSortNoPlace;
        if (distinct && keyno[i] == 0) order[nokeys++] = i;
    }
    uint64_t at = 0;
    for (uint16_t k = 0; k < nokeys; k++) {
        SortField &f = lay->fields[order[k]];
        bool reversible = true;
        f.keyWidth = keyWidthOf(f, &reversible);
        f.keyAt = static_cast<uint32_t>(at);
        at += 1 + uint64_t{f.keyWidth};
        if (!reversible) f.dataAt = 0; // placed below
    }
    // A sort needs a key: a record without one sorts on one zero byte.
    if (at == 0) at = 1;
    lay->keylen = static_cast<uint32_t>(std::min<uint64_t>(at, kMaxSortRecord));
    lay->statusAt = lay->keylen;
    at += norcols;
    for (uint16_t i = 0; i < norcols; i++) {
        SortField &f = lay->fields[i];
        if (f.keyAt != kSortNoPlace && f.dataAt == kSortNoPlace) continue;
        f.dataWidth = dataWidthOf(f);
        f.dataAt = static_cast<uint32_t>(std::min<uint64_t>(at, kMaxSortRecord));
        at += 1;
        if (readInPlace(f.kind)) at = (at + 3) & ~uint64_t{3};
        f.dataValue = static_cast<uint32_t>(std::min<uint64_t>(at, kMaxSortRecord));
        at += f.dataWidth;
    }
    if (at > kMaxSortRecord) {
        *rc = eSQL_SYSTEM;
        return lay;
    }
    lay->reclen = static_cast<uint32_t>(at);
    checkLayout(lay);
    return lay;
}

KIV_RETCODE sortEncodeRow(const SortLayout *lay, const KIV_VALUE *row, uint8_t *rec, uint16_t *column) {
    KIV_ASSERT(rec != nullptr && column != nullptr && (row != nullptr || lay->nofields == 0));
    rec[0] = 0; // the one zero byte of a record without keys
    for (uint16_t i = 0; i < lay->nofields; i++) {
        const SortField &f = lay->fields[i];
        const KIV_VALUE &v = row[i];
        const bool null = isNull(f, v);
        rec[lay->statusAt + i] = null ? 0 : static_cast<uint8_t>(v.status);
        if (!null && !typeFits(f, v.type)) {
            *column = i;
            return f.kind == SortKind::None ? eSQL_SYSTEM : eTYPEMISMATCH;
        }
        if (f.keyAt != kSortNoPlace) {
            uint8_t *p = rec + f.keyAt;
            p[0] = null ? kFlagNull : kFlagValue;
            if (null) {
                std::memset(p + 1, 0, f.keyWidth);
            } else if (writeKey(f, v, p + 1) != sOKAY) {
                *column = i;
                return eSQL_SYSTEM;
            }
            if (f.desc) invert(p, 1 + f.keyWidth);
        }
        if (f.dataAt != kSortNoPlace) {
            uint8_t *p = rec + f.dataAt;
            p[0] = null ? kFlagNull : kFlagValue;
            std::memset(p + 1, 0, f.dataValue - f.dataAt - 1); // alignment
            if (null) {
                std::memset(rec + f.dataValue, 0, f.dataWidth);
            } else if (writeData(f, v, rec + f.dataValue) != sOKAY) {
                *column = i;
                return eSQL_SYSTEM;
            }
        }
    }
    return sOKAY;
}

void sortDecodeRow(const SortLayout *lay, uint8_t *rec, KIV_VALUE *row) {
    KIV_ASSERT(rec != nullptr && (row != nullptr || lay->nofields == 0));
    for (uint16_t i = 0; i < lay->nofields; i++) {
        const SortField &f = lay->fields[i];
        KIV_VALUE *v = &row[i];
        *v = KIV_VALUE{};
        const bool fromKey = f.dataAt == kSortNoPlace;
        uint8_t *p = rec + (fromKey ? f.keyAt : f.dataAt);
        const uint8_t flag = fromKey && f.desc ? static_cast<uint8_t>(~p[0]) : p[0];
        if (flag == kFlagNull) {
            kiv_valueSetNull(v);
            continue;
        }
        v->status = static_cast<VAL_STATUS>(rec[lay->statusAt + i]);
        v->type = static_cast<KIV_TYPE>(f.type);
        if (fromKey)
            readKey(f, p + 1, v);
        else
            readData(f, rec + f.dataValue, v);
    }
}

int sortKeyCompare(const SortLayout *lay, const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, lay->keylen); }

} // namespace kiv::exec

// ---- the sort of a query ------------------------------------------------------------

namespace {

using kiv::exec::raise;
using kiv::exec::raiseFmt;
using kiv::exec::SortLayout;

// Opens the external sort in the state's sort tag; when memory runs short
// the sort is tried again with a smaller cache, down to 500 pages.
void openSort(STMT_EXEC *sxp, const B_SORTATTR *attrs, B_SORTCB *out) {
    KIV_STMT hstmt = sxp->hstmt;
    if (sxp->sorttag == nullptr) {
        if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &sxp->sorttag, __FILE__, __LINE__) !=
            sOKAY)
            raise(hstmt, eNOMEMORY, "for GROUP/ORDER BY sort");
    } else {
        psp_freeTagMem(sxp->sorttag, KIV_FALSE, __FILE__, __LINE__);
    }
    uint32_t cache = hstmt->hdbc->opts.orderByCacheSize;
    for (;;) {
        const KIV_RETCODE rc = b_sortOpen(attrs, cache, sxp->sorttag, out);
        if (rc == sOKAY) return;
        if (rc != eNOMEMORY) raise(hstmt, rc, "ORDER BY sort setup failure");
        if (cache < 1000) raise(hstmt, eNOMEMORY, "for GROUP/ORDER BY sort");
        cache = cache == 1000 ? 500 : cache - 1000;
        psp_freeTagMem(sxp->sorttag, KIV_FALSE, __FILE__, __LINE__);
    }
}

// The row in the sort record; a value of another type than its column is
// converted to the column's type first.
void encodeRow(STMT_EXEC *sxp, const SortLayout *lay) {
    uint16_t column = 0;
    KIV_RETCODE rc = kiv::exec::sortEncodeRow(lay, sxp->row, sxp->sortrec, &column);
    while (rc == eTYPEMISMATCH) {
        KIV_VALUE converted{};
        (void)valConvert(&converted, &sxp->row[column], static_cast<KIV_TYPE>(lay->fields[column].type), 0,
                         sxp->hstmt->rowtag, sxp->hstmt);
        if (converted.type != lay->fields[column].type) raise(sxp->hstmt, eTYPEMISMATCH, "ORDER BY column");
        sxp->row[column] = converted;
        rc = kiv::exec::sortEncodeRow(lay, sxp->row, sxp->sortrec, &column);
    }
    if (rc != sOKAY) raise(sxp->hstmt, rc, "sort record: a value does not fit its column");
}

// The bounded sort: a max-heap of record slots by key, the worst on top.
bool heapLess(const SortLayout *lay, uint32_t a, uint32_t b) {
    return kiv::exec::sortKeyCompare(lay, lay->heapRecs + uint64_t{a} * lay->reclen,
                                     lay->heapRecs + uint64_t{b} * lay->reclen) < 0;
}

void siftDown(SortLayout *lay, uint64_t at) {
    const uint64_t n = lay->heapCount;
    for (;;) {
        uint64_t worst = at;
        const uint64_t l = 2 * at + 1;
        const uint64_t r = l + 1;
        if (l < n && heapLess(lay, lay->heap[worst], lay->heap[l])) worst = l;
        if (r < n && heapLess(lay, lay->heap[worst], lay->heap[r])) worst = r;
        if (worst == at) return;
        std::swap(lay->heap[at], lay->heap[worst]);
        at = worst;
    }
}

void siftUp(SortLayout *lay, uint64_t at) {
    while (at > 0) {
        const uint64_t up = (at - 1) / 2;
        if (!heapLess(lay, lay->heap[up], lay->heap[at])) return;
        std::swap(lay->heap[at], lay->heap[up]);
        at = up;
    }
}

// The heap's shape: no slot below holds a worse key than its parent, and
// the slots are distinct. Whole checks only while the heap is small.
void checkHeap(const SortLayout *lay) {
    if (!KIV_ASSERTIONS_ON) return;
    KIV_ASSERT(lay->heapCount <= lay->rowLimit);
    if (lay->heapCount > 64) return;
    for (uint64_t i = 1; i < lay->heapCount; i++) {
        KIV_ASSERT(!heapLess(lay, lay->heap[(i - 1) / 2], lay->heap[i]));
        KIV_ASSERT(lay->heap[i] < lay->heapCount);
        for (uint64_t j = 0; j < i; j++) KIV_ASSERT(lay->heap[i] != lay->heap[j]);
    }
}

// Keeps the record when it is among the rowLimit best so far.
void heapOffer(SortLayout *lay, const uint8_t *rec) {
    if (lay->rowLimit == 0) return;
    if (lay->heapCount < lay->rowLimit) {
        const auto slot = static_cast<uint32_t>(lay->heapCount);
        std::memcpy(lay->heapRecs + uint64_t{slot} * lay->reclen, rec, lay->reclen);
        lay->heap[lay->heapCount++] = slot;
        siftUp(lay, lay->heapCount - 1);
        checkHeap(lay);
        return;
    }
    uint8_t *top = lay->heapRecs + uint64_t{lay->heap[0]} * lay->reclen;
    if (kiv::exec::sortKeyCompare(lay, rec, top) >= 0) return;
    std::memcpy(top, rec, lay->reclen);
    siftDown(lay, 0);
    checkHeap(lay);
}

} // namespace

extern "C" void initSortRec(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_ASSERT(ssp->sortpos != 0 && sxp->rcols != nullptr);
    RESULT_STATE_S *rs = kiv::exec::resultState(sxp);
    SortLayout *lay = rs->sort;
    if (lay == nullptr) {
        // Once per execution: a subquery run again sorts again into the
        // same record.
        uint8_t *data = kiv::exec::packetData(ssp);
        sxp->pSort = reinterpret_cast<SORTDESCR *>(data + ssp->sortpos);
        const bool distinct = (ssp->flags & ZSQL_SF_QUANTIFIER) == 1;
        KIV_RETCODE rc = sOKAY;
        lay = kiv::exec::sortLayoutBuild(sxp->rcols, sxp->pSort, ssp->norcols, distinct, hstmt->exectag, &rc);
        if (lay == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        if (rc != sOKAY) raise(hstmt, rc, "ORDER BY sort setup failure");
        // The row limit counts sorted rows; FIRST is a limit of one.
        if (ssp->unit == uROWS) lay->rowLimit = ssp->limit;
        if ((ssp->flags & ZSQL_SF_QUANTIFIER) == 2) lay->rowLimit = std::min<uint64_t>(lay->rowLimit, 1);
        lay->bounded = !distinct && lay->rowLimit != UINT64_MAX &&
                       lay->rowLimit <= kiv::exec::kMaxBoundedBytes / std::max<uint32_t>(lay->reclen, 1);
        sxp->sortrec = kiv::tagNewArray<uint8_t>(hstmt->exectag, lay->reclen);
        if (sxp->sortrec == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        if (distinct) {
            sxp->distrec = kiv::tagNewArray<uint8_t>(hstmt->exectag, lay->reclen);
            if (sxp->distrec == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        }
        rs->sort = lay;
    }
    // The bounded sort's heap lives in the sort tag, which opening empties.
    lay->heapRecs = nullptr;
    lay->heap = nullptr;
    lay->heapCount = 0;
    lay->haveDist = false;
    lay->loaded = false;
    const B_SORTATTR attrs[1] = {{nullptr, nullptr, &hstmt->hdbc->uTempFileNo}};
    openSort(sxp, attrs, &sxp->hSort);
    // One key field over the key region; the payload is carried.
    SORTDESCR fields[2] = {};
    fields[0].keyno = 1;
    fields[0].len = lay->keylen;
    fields[0].offset = 0;
    fields[0].type = SORT_TYPE_UUID;
    fields[1].keyno = 0;
    fields[1].offset = lay->keylen;
    fields[1].len = lay->reclen - lay->keylen;
    fields[1].type = SORT_TYPE_NOVAL;
    const KIV_RETCODE rc = b_sortStart(sxp->hSort, fields[1].len > 0 ? 2 : 1, fields);
    if (rc != sOKAY) raise(hstmt, rc, "ORDER BY sort setup failure");
}

extern "C" void cxpSortPass(STMT_EXEC *sxp, SELECT_STMT *) {
    KIV_STMT hstmt = sxp->hstmt;
    SortLayout *lay = sxp->resstate != nullptr ? sxp->resstate->sort : nullptr;
    KIV_ASSERT(lay != nullptr && sxp->hSort != nullptr);
    if (lay->bounded) {
        lay->heapCount = 0;
        if (lay->heapRecs == nullptr && lay->rowLimit > 0) {
            lay->heapRecs = kiv::tagNewArray<uint8_t>(sxp->sorttag, lay->rowLimit * lay->reclen, PSP_MEM_PLAIN);
            lay->heap = kiv::tagNewArray<uint32_t>(sxp->sorttag, lay->rowLimit, PSP_MEM_PLAIN);
            if (lay->heapRecs == nullptr || lay->heap == nullptr) raise(hstmt, eNOMEMORY, "for GROUP/ORDER BY sort");
        }
    }
    sxp->sorting = true;
    // LIMIT 0 rows (or FIRST of nothing): nothing needs to be read.
    while (lay->rowLimit > 0) {
        if (sxp->subqp == nullptr) psp_recycleTagMem(hstmt->rowtag);
        if (fetchResultRow(sxp) == sNODATA) break;
        encodeRow(sxp, lay);
        if (lay->bounded) {
            heapOffer(lay, sxp->sortrec);
            continue;
        }
        const KIV_RETCODE rc = b_sortStore(sxp->sortrec, sxp->hSort);
        if (rc != sOKAY) raiseFmt(hstmt, rc, "sort store failure, status = %d", static_cast<int>(rc));
    }
    if (lay->bounded) {
        for (uint64_t i = 0; i < lay->heapCount; i++) {
            const KIV_RETCODE rc = b_sortStore(lay->heapRecs + uint64_t{lay->heap[i]} * lay->reclen, sxp->hSort);
            if (rc != sOKAY) raiseFmt(hstmt, rc, "sort store failure, status = %d", static_cast<int>(rc));
        }
    }
    const KIV_RETCODE rc = b_sortComplete(sxp->hSort);
    if (rc != sOKAY) raiseFmt(hstmt, rc, "ORDER BY sort completion failure, status = %d", static_cast<int>(rc));
    sxp->norawrows = 0;
    sxp->sorting = false;
    sxp->totrows = 0;
    sxp->stepno = 0;
    lay->haveDist = false;
    lay->loaded = true;
}
