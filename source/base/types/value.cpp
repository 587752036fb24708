/*
 * value.cpp - the value interface: initialisation, setters and getters,
 * length, comparison with a constant, shallow and deep copies, equality, sign
 * changes, the value range of a type and export into a caller's buffer.
 * Conversion to another type is in value_convert.cpp.
 *
 * A value of a pointer type may hold a NULL pointer (an initialiser with
 * status vsOKAY makes one); nothing here reads through such a pointer.
 */
#include "base/types/value.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/types/bcd.h"
#include "base/types/datetime.h"
#include "psp/psp.h"
#include "base/types/typeinfo.h"

using kiv::isLob;
using kiv::isUtf8Text;
using kiv::typeClass;

namespace {

// These three types are held by pointer and have a size that does not depend on the value; the
// copies, comparisons and exports below take their byte counts from here.
constexpr size_t kBcdSize = sizeof(KIV_BCD_T);
constexpr size_t kUuidSize = sizeof(KIV_UUID_T);
constexpr size_t kTimestampTzSize = sizeof(KIV_PACKED_TIMESTAMPTZ_T);
// Payloads are moved as raw bytes of these sizes, so a struct that gained padding or a member
// would change what a caller's buffer receives. The build stops instead.
static_assert(kBcdSize == 37 && kUuidSize == 16 && kTimestampTzSize == 12, "payload sizes of the pointer types");

// The mode decides what the block starts with: a duplicate of the text in data, a copy of size
// bytes of data, zeroes, or nothing in particular. A nullptr result is treated as out of memory by
// the callers here.
void *tagAlloc(size_t size, PSP_MEMTAG tag, int32_t mode, const void *data) {
    return PSP_GET_MEM(size, tag, mode, data);
}

/* Every character kind: the UTF-8 ones, the wide ones (also held as UTF-8)
 * and the large objects. */
bool isText(KIV_TYPE type) { return typeClass(type) == kiv::kClassChar; }

// Resets everything but the tag, which stays so that a later pointer setter can still copy into
// it. A pointer held before is overwritten, not freed.
void setScalar(KIV_VALUE *value, KIV_TYPE type) {
    value->status = vsOKAY;
    value->type = type;
    value->elts = 0;
    value->len = 0;
    // Clears the full eight bytes before a setter writes a narrower member, so the remaining bytes
    // are zero: after setting the INT8 value -1 just one byte is nonzero.
    value->vt.u64v = 0;
}

/* Sets value to a pointer payload after an optional copy into its tag. */
KIV_RETCODE setPointer(KIV_VALUE *value, KIV_TYPE type, const void *data, size_t size, int32_t mode, size_t len) {
    // Without a tag the value borrows the caller's pointer, which must then stay valid as long as
    // the value uses it.
    const void *p = data;
    if (value->tag != nullptr && data != nullptr) {
        // An empty payload gets a NULL pointer rather than a block of no bytes. Text is exempt,
        // since even an empty string has a terminator to copy.
        if (size == 0 && mode != PSP_MEM_STRDUP) {
            p = nullptr;
        } else {
            // The block is obtained before the value is touched, so eNOMEMORY leaves the value as
            // it was.
            p = tagAlloc(size, value->tag, mode, data);
            if (p == nullptr) return eNOMEMORY;
        }
    }
    // The header reset also zeroes len and the payload, so both have to be written after it.
    setScalar(value, type);
    value->vt.pv = p;
    value->len = len;
    return sOKAY;
}

} // namespace

/* ---- initialisation ---------------------------------------------------- */

extern "C" KIV_EXPORT void kiv_valueInitWithStatusAndType(KIV_VALUE *value, VAL_STATUS status, KIV_TYPE type) {
    // Unlike the setters, this writes every field used here, the tag included, and reads nothing
    // first, so it can run on raw memory. With the tag at nullptr, pointer setters borrow instead
    // of copying until a tag is put in.
    if (value == nullptr) return;
    value->status = status;
    value->type = type;
    value->elts = 0;
    value->len = 0;
    value->vt.u64v = 0;
    value->tag = nullptr;
}

extern "C" KIV_EXPORT void kiv_valueInit(KIV_VALUE *value) {
    kiv_valueInitWithStatusAndType(value, vsNOVAL, KIV_NOVAL);
}

extern "C" KIV_EXPORT void kiv_valueInitAndSetNull(KIV_VALUE *value) {
    kiv_valueInitWithStatusAndType(value, vsNULL, KIV_NOVAL);
}

// Gives the value a type before it has a value, for code that looks at the type to decide what to
// store.
extern "C" KIV_EXPORT void kiv_valueInitWithType(KIV_VALUE *value, KIV_TYPE type) {
    kiv_valueInitWithStatusAndType(value, vsNOVAL, type);
}

/* ---- scalar setters ---------------------------------------------------- */

#define KIV_SCALAR_SETTER(name, argtype, code, member)                                                                 \
    extern "C" KIV_EXPORT void name(KIV_VALUE *value, argtype v) {                                                     \
        if (value == nullptr) return;                                                                                  \
        setScalar(value, code);                                                                                        \
        value->vt.member = v;                                                                                          \
    }

// The generated setters keep the tag as they find it, so the value must have been initialised
// once: kiv_valueSetString and its siblings read that tag later. They also drop any earlier array
// count, status and len.
KIV_SCALAR_SETTER(kiv_valueSetBoolean, KIV_BOOL_T, KIV_BOOL, bv)
KIV_SCALAR_SETTER(kiv_valueSetInt8, int8_t, KIV_INT8, i8v)
KIV_SCALAR_SETTER(kiv_valueSetUInt8, uint8_t, KIV_UINT8, u8v)
KIV_SCALAR_SETTER(kiv_valueSetInt16, int16_t, KIV_INT16, i16v)
KIV_SCALAR_SETTER(kiv_valueSetUInt16, uint16_t, KIV_UINT16, u16v)
KIV_SCALAR_SETTER(kiv_valueSetInt32, int32_t, KIV_INT32, i32v)
KIV_SCALAR_SETTER(kiv_valueSetUInt32, uint32_t, KIV_UINT32, u32v)
KIV_SCALAR_SETTER(kiv_valueSetInt64, int64_t, KIV_INT64, i64v)
KIV_SCALAR_SETTER(kiv_valueSetUInt64, uint64_t, KIV_UINT64, u64v)
KIV_SCALAR_SETTER(kiv_valueSetFloat, float, KIV_FLOAT, fv)
KIV_SCALAR_SETTER(kiv_valueSetDouble, double, KIV_DOUBLE, dv)
KIV_SCALAR_SETTER(kiv_valueSetDate, KIV_PACKED_DATE_T, KIV_DATE, dtv)
KIV_SCALAR_SETTER(kiv_valueSetTime, KIV_PACKED_TIME_T, KIV_TIME, tmv)
KIV_SCALAR_SETTER(kiv_valueSetTimeTZ, KIV_PACKED_TIMETZ_T, KIV_TIMETZ, tmzv)
KIV_SCALAR_SETTER(kiv_valueSetTimestamp, KIV_PACKED_TIMESTAMP_T, KIV_TIMESTAMP, tsv)
KIV_SCALAR_SETTER(kiv_valueSetRowId, KIV_ROWID_T, KIV_ROWID, ridv)
KIV_SCALAR_SETTER(kiv_valueSetParamRef, int16_t, KIV_PARAMREF, i16v)
KIV_SCALAR_SETTER(kiv_valueSetColRef, int16_t, KIV_COLREF, i16v)
KIV_SCALAR_SETTER(kiv_valueSetProcVar, int16_t, KIV_PROCVAR, i16v)
KIV_SCALAR_SETTER(kiv_valueSetResultCol, uint16_t, KIV_RESULTCOL, u16v)

#undef KIV_SCALAR_SETTER

extern "C" KIV_EXPORT void kiv_valueSetError(KIV_VALUE *value, KIV_RETCODE code) {
    if (value == nullptr) return;
    // A division by zero stays recognisable by type as well as by code; other errors carry no
    // type. setScalar marks the value vsOKAY, so the status has to be set after it.
    setScalar(value, code == eDIVBY0 ? KIV_ZERODIV : KIV_NOVAL);
    value->status = vsERROR;
    value->vt.err = code;
}

// Changes the status alone: type, len and payload stay, so an INT32 set to null is still typed
// INT32.
extern "C" KIV_EXPORT void kiv_valueSetNull(KIV_VALUE *value) {
    if (value != nullptr) value->status = vsNULL;
}

// Drops the type too, unlike kiv_valueSetNull, but leaves elts, len and the payload in place;
// readers have to go by the status.
extern "C" KIV_EXPORT void kiv_valueSetNoVal(KIV_VALUE *value) {
    if (value == nullptr) return;
    value->status = vsNOVAL;
    value->type = KIV_NOVAL;
}

/* ---- pointer setters --------------------------------------------------- */

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueSetString(KIV_VALUE *value, const char *str) {
    // A NULL string is refused rather than turned into a null value; kiv_valueSetNull does that.
    if (value == nullptr || str == nullptr) return eINVNULLARG;
    // The stored len counts the terminator: "abc" gives 4 and an empty string gives 1.
    const size_t len = strlen(str) + 1;
    return setPointer(value, KIV_CHAR, str, len, PSP_MEM_STRDUP, len);
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueSetBinary(KIV_VALUE *value, const void *buf, size_t buflen) {
    // A NULL buffer is accepted together with length 0 and makes an empty binary value.
    if (value == nullptr || (buf == nullptr && buflen != 0)) return eINVNULLARG;
    return setPointer(value, KIV_BINARY, buf, buflen, PSP_MEM_COPY | PSP_MEM_PLAIN, buflen);
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueSetUuid(KIV_VALUE *value, const KIV_UUID_T *uuid) {
    if (value == nullptr || uuid == nullptr) return eINVNULLARG;
    // The len stays 0 because the type alone fixes the size; kiv::valueLength answers 16 for it.
    return setPointer(value, KIV_UUID, uuid, kUuidSize, PSP_MEM_COPY | PSP_MEM_PLAIN, 0);
}

/* ---- getters ----------------------------------------------------------- */

namespace {

/* A float or double truncated toward zero into 64 bits. Negative values wrap
 * as the signed integers do when read unsigned; NaN and values outside
 * [-2^63, 2^64) have no 64-bit form. */
KIV_RETCODE floatingToUInt64(double d, uint64_t *out) {
    // Both 2^63 and 2^64 are powers of two and therefore exact as doubles, so the comparisons have
    // no rounding at the edges.
    constexpr double two63 = 9223372036854775808.0;
    // -2^63 itself passes, as it fits a signed 64-bit integer, while 2^64 is already out. On
    // eRANGE the output is not written.
    if (std::isnan(d) || d >= 2.0 * two63 || d < -two63) return eRANGE;
    // A negative double has to go through int64_t, because converting it straight to an unsigned
    // type is undefined. So -1.5 truncates to -1 and comes out as 2^64 - 1, while -0.5 truncates
    // to 0. From 2^63 up, the top bit is split off and put back.
    if (d < 0) {
        *out = static_cast<uint64_t>(static_cast<int64_t>(d));
    } else if (d >= two63) {
        *out = static_cast<uint64_t>(d - two63) | (uint64_t{1} << 63);
    } else {
        *out = static_cast<uint64_t>(d);
    }
    return sOKAY;
}

/* The eight integer types read as their bits of the type's width. */
bool integerBits(const KIV_VALUE *value, uint64_t *out) {
    // Signed values are read through the unsigned member of the same width, so there is no sign
    // extension: INT8 -1 yields 255 and INT32 -1 yields 4294967295. For other types the output
    // stays untouched.
    switch (value->type) {
        case KIV_INT8:
        case KIV_UINT8:
            *out = value->vt.u8v;
            return true;
        case KIV_INT16:
        case KIV_UINT16:
            *out = value->vt.u16v;
            return true;
        case KIV_INT32:
        case KIV_UINT32:
            *out = value->vt.u32v;
            return true;
        case KIV_INT64:
        case KIV_UINT64:
            *out = value->vt.u64v;
            return true;
        default:
            return false;
    }
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueGetInt64(const KIV_VALUE *value, int64_t *out) {
    if (value == nullptr || out == nullptr) return eINVNULLARG;
    // With a nonzero elts the payload is a pointer to elements, so reading a scalar member would
    // return address bits. The other scalar getters refuse arrays for the same reason. The status
    // is not consulted.
    if (value->elts != 0) return eINVARGTYPE;
    switch (value->type) {
        case KIV_INT8:
            *out = value->vt.i8v;
            return sOKAY;
        case KIV_INT16:
            *out = value->vt.i16v;
            return sOKAY;
        case KIV_INT32:
            *out = value->vt.i32v;
            return sOKAY;
        case KIV_INT64:
            *out = value->vt.i64v;
            return sOKAY;
        case KIV_UINT8:
            *out = value->vt.u8v;
            return sOKAY;
        case KIV_UINT16:
            *out = value->vt.u16v;
            return sOKAY;
        case KIV_UINT32:
            *out = value->vt.u32v;
            return sOKAY;
        case KIV_UINT64:
            // Of the eight integer types, UINT64 is the one that can exceed int64_t: 2^63 - 1
            // passes and 2^63 gives eRANGE with the output unwritten.
            if (value->vt.u64v > static_cast<uint64_t>(INT64_MAX)) return eRANGE;
            *out = static_cast<int64_t>(value->vt.u64v);
            return sOKAY;
        default:
            return eINVARGTYPE;
    }
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueGetUInt64(const KIV_VALUE *value, uint64_t *out) {
    if (value == nullptr || out == nullptr) return eINVNULLARG;
    if (value->elts != 0) return eINVARGTYPE;
    // Integers are answered as zero-extended bits and cannot fail on range, unlike the floating
    // types below: INT8 -1 gives 255, but DOUBLE -1.0 gives 2^64 - 1.
    if (integerBits(value, out)) return sOKAY;
    switch (value->type) {
        case KIV_ROWID:
            *out = value->vt.ridv;
            return sOKAY;
        case KIV_FLOAT:
            return floatingToUInt64(value->vt.fv, out);
        case KIV_DOUBLE:
            return floatingToUInt64(value->vt.dv, out);
        default:
            return eINVARGTYPE;
    }
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueGetSizeT(const KIV_VALUE *value, size_t *out) {
    if (value == nullptr || out == nullptr) return eINVNULLARG;
    // The bits go through a local of exactly 64 bits because size_t may be a different type or
    // width. Row ids and floating values, which kiv_valueGetUInt64 takes, are refused here.
    uint64_t bits = 0;
    if (value->elts != 0 || !integerBits(value, &bits)) return eINVARGTYPE;
    *out = static_cast<size_t>(bits);
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueGetDouble(const KIV_VALUE *value, double *out) {
    if (value == nullptr || out == nullptr) return eINVNULLARG;
    if (value->elts != 0) return eINVARGTYPE;
    switch (value->type) {
        case KIV_INT8:
            *out = value->vt.i8v;
            return sOKAY;
        case KIV_INT16:
            *out = value->vt.i16v;
            return sOKAY;
        case KIV_INT32:
            *out = value->vt.i32v;
            return sOKAY;
        // 64-bit integers beyond 2^53 may be rounded, with no code to tell: 9007199254740993
        // becomes 9007199254740992.
        case KIV_INT64:
            *out = static_cast<double>(value->vt.i64v);
            return sOKAY;
        case KIV_UINT8:
            *out = value->vt.u8v;
            return sOKAY;
        case KIV_UINT16:
            *out = value->vt.u16v;
            return sOKAY;
        case KIV_UINT32:
            *out = value->vt.u32v;
            return sOKAY;
        case KIV_UINT64:
            *out = static_cast<double>(value->vt.u64v);
            return sOKAY;
        case KIV_FLOAT:
            *out = value->vt.fv;
            return sOKAY;
        case KIV_DOUBLE:
            *out = value->vt.dv;
            return sOKAY;
        // Dates and times are given as their packed number, not as a count of some unit.
        case KIV_DATE:
            *out = value->vt.dtv;
            return sOKAY;
        case KIV_TIME:
            *out = value->vt.tmv;
            return sOKAY;
        case KIV_BCD:
            // A decimal without a payload is an argument error, not a type error, so a caller can
            // tell the two apart.
            if (value->vt.bcd == nullptr) return eINVARG;
            return kiv_bcdToDouble(value->vt.bcd, out);
        default:
            return eINVARGTYPE;
    }
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueGetSign(const KIV_VALUE *value, int16_t *out) {
    if (value == nullptr || out == nullptr) return eINVNULLARG;
    if (value->elts != 0) return eINVARGTYPE;
    // The parameter is taken by value so that decltype(v) is the plain member type. The constexpr
    // test then drops the comparison with zero for unsigned types, where it could not be true.
    auto sign = [](auto v) -> int16_t {
        if constexpr (std::is_signed_v<decltype(v)>) {
            if (v < 0) return -1;
        }
        return v == 0 ? 0 : 1;
    };
    switch (value->type) {
        case KIV_INT8:
            *out = sign(value->vt.i8v);
            return sOKAY;
        case KIV_INT16:
            *out = sign(value->vt.i16v);
            return sOKAY;
        case KIV_INT32:
            *out = sign(value->vt.i32v);
            return sOKAY;
        case KIV_INT64:
            *out = sign(value->vt.i64v);
            return sOKAY;
        case KIV_UINT8:
            *out = sign(value->vt.u8v);
            return sOKAY;
        case KIV_UINT16:
            *out = sign(value->vt.u16v);
            return sOKAY;
        case KIV_UINT32:
            *out = sign(value->vt.u32v);
            return sOKAY;
        case KIV_UINT64:
            *out = sign(value->vt.u64v);
            return sOKAY;
        /* NaN is neither below nor equal to zero: it counts as positive. */
        case KIV_FLOAT:
            *out = sign(value->vt.fv);
            return sOKAY;
        case KIV_DOUBLE:
            *out = sign(value->vt.dv);
            return sOKAY;
        case KIV_BCD:
            if (value->vt.bcd == nullptr) return eINVARG;
            *out = kiv_bcdSign(value->vt.bcd);
            return sOKAY;
        default:
            return eINVARGTYPE;
    }
}

/* ---- queries ----------------------------------------------------------- */

extern "C" KIV_EXPORT KIV_BOOL_T kiv_valueIsZero(const KIV_VALUE *value) {
    if (value == nullptr) return KIV_FALSE;
    // The class is checked first because kiv_valueGetDouble takes more than plain numbers, dates
    // and times among them.
    const uint32_t cls = typeClass(value->type);
    if (cls != kiv::kClassInt && cls != kiv::kClassFloat && cls != kiv::kClassDecimal) return KIV_FALSE;
    // Starting from a nonzero value keeps a failed conversion from looking like zero.
    double d = 1.0;
    // Codes from 0 up count as success here, so a warning does not spoil the answer. Negative zero
    // compares equal to 0.0 and counts as zero.
    return kiv_valueGetDouble(value, &d) >= 0 && d == 0.0 ? KIV_TRUE : KIV_FALSE;
}

// Gives the payload size in bytes. It reads value without a NULL check, so callers must have
// tested it; kiv_valueLength is the checked entry.
size_t kiv::valueLength(const KIV_VALUE *value) {
    if (value->status == vsNOVAL || value->status == vsNULL) return 0;
    // Text is measured, whatever len says, and includes the terminator: "abc" gives 4. A NULL
    // pointer gives 0, which differs from the 1 of an empty string.
    if (isUtf8Text(value->type)) return value->vt.cv != nullptr ? strlen(value->vt.cv) + 1 : 0;
    if (value->type == KIV_BINARY || value->type == KIV_VARBINARY || isLob(value->type)) return value->len;
    // A decimal's own len wins when set; otherwise it is the full 37 bytes.
    if (value->type == KIV_BCD) return value->len != 0 ? value->len : kBcdSize;
    if (typeClass(value->type) == kClassUuid) return kUuidSize;
    // Inline scalars such as INT32 report 0: a length here concerns pointed-to payloads, not the
    // width of the number.
    return 0;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueLength(const KIV_VALUE *value, size_t *len) {
    if (value == nullptr) return eINVNULLARG;
    // A missing value is an error here, whereas kiv::valueLength returns 0 for it, so a caller can
    // tell it from an empty payload. The output pointer is optional.
    if (value->status == vsNOVAL || value->status == vsNULL) return eINVARG;
    if (len != nullptr) *len = kiv::valueLength(value);
    return sOKAY;
}

/* ---- comparison with a constant ---------------------------------------- */

namespace {

// The result places the value relative to the constant: value 3 against constant 5 is KIV_LT.
template <typename T>
KIV_COMPARE order(T v, T c) {
    if (c > v) return KIV_LT;
    if (v > c) return KIV_GT;
    return KIV_EQ;
}

} // namespace

// The type must match exactly, with no widening: an INT8 value given to kiv_valueCompareToInt32
// returns eTYPEMISMATCH. A NULL cmp turns the call into a type check.
#define KIV_COMPARE_TO(name, argtype, code, member)                                                                    \
    extern "C" KIV_EXPORT KIV_RETCODE name(const KIV_VALUE *value, argtype c, KIV_COMPARE *cmp) {                      \
        if (value == nullptr) return eINVNULLARG;                                                                      \
        if (value->type != (code) || value->elts != 0) return eTYPEMISMATCH;                                           \
        if (cmp != nullptr) *cmp = order<argtype>(value->vt.member, c);                                                \
        return sOKAY;                                                                                                  \
    }

KIV_COMPARE_TO(kiv_valueCompareToInt8, int8_t, KIV_INT8, i8v)
KIV_COMPARE_TO(kiv_valueCompareToUInt8, uint8_t, KIV_UINT8, u8v)
KIV_COMPARE_TO(kiv_valueCompareToInt16, int16_t, KIV_INT16, i16v)
KIV_COMPARE_TO(kiv_valueCompareToUInt16, uint16_t, KIV_UINT16, u16v)
KIV_COMPARE_TO(kiv_valueCompareToInt32, int32_t, KIV_INT32, i32v)
KIV_COMPARE_TO(kiv_valueCompareToUInt32, uint32_t, KIV_UINT32, u32v)
KIV_COMPARE_TO(kiv_valueCompareToInt64, int64_t, KIV_INT64, i64v)
KIV_COMPARE_TO(kiv_valueCompareToUInt64, uint64_t, KIV_UINT64, u64v)
KIV_COMPARE_TO(kiv_valueCompareToFloat, float, KIV_FLOAT, fv)
KIV_COMPARE_TO(kiv_valueCompareToDouble, double, KIV_DOUBLE, dv)

#undef KIV_COMPARE_TO

/* ---- copies ------------------------------------------------------------ */

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueCopy(KIV_VALUE *dst, const KIV_VALUE *src) {
    // A shallow copy: a pointer payload is shared, so the source's block must outlive dst's use of
    // it. The len and tag of dst are left as they were; kiv_valueToBuffer allows for that when it
    // reports a text's length.
    if (dst == nullptr || src == nullptr) return eINVNULLARG;
    dst->status = src->status;
    dst->type = src->type;
    dst->elts = src->elts;
    dst->vt = src->vt;
    return sOKAY;
}

namespace {

/* Copies up to maxLen - 1 bytes of text and a terminator into tag; maxLen 0
 * sets no limit. */
const char *copyText(const char *text, size_t maxLen, PSP_MEMTAG tag) {
    const size_t n = strlen(text);
    // The comparison leaves room for the terminator: with maxLen 4, "abc" (n = 3) is duplicated
    // whole, while "abcd" (n = 4) is cut to "abc".
    if (maxLen == 0 || n < maxLen) return static_cast<const char *>(tagAlloc(0, tag, PSP_MEM_STRDUP, text));
    char *p = static_cast<char *>(tagAlloc(maxLen, tag, PSP_MEM_PLAIN, nullptr));
    if (p != nullptr) {
        // The limit counts bytes, not characters. The block is not zeroed, so the terminator has
        // to be written explicitly.
        memcpy(p, text, maxLen - 1);
        p[maxLen - 1] = '\0';
    }
    return p;
}

/* A copy of size bytes in tag; no block for 0 bytes. */
bool copyBytes(const void *data, size_t size, PSP_MEMTAG tag, const void **out) {
    // Zero bytes is a success with a NULL result, so false means that the allocation failed and
    // nothing else.
    if (size == 0) {
        *out = nullptr;
        return true;
    }
    *out = tagAlloc(size, tag, PSP_MEM_COPY | PSP_MEM_PLAIN, data);
    return *out != nullptr;
}

/* The pointed-to payload of v copied into tag, for the types whose payload
 * is not inline. Returns false when a block cannot be had. */
bool deepCopyPayload(KIV_VALUE *v, const KIV_VALUE *src, size_t maxLen, PSP_MEMTAG tag) {
    // The caller has already filled in v's header and len and made sure that the source pointer is
    // not NULL. Only the text branch changes len, and the payload is stored once the copy exists.
    const KIV_TYPE type = src->type;
    const void *copy = nullptr;
    if (type == KIV_BCD) {
        /* A decimal is 37 bytes whatever len claims. */
        const size_t n = src->len == 0 || src->len > kBcdSize ? kBcdSize : src->len;
        // The block has the full 37 bytes and starts zeroed, so a shorter len leaves zeroes at the
        // end: with len 20, 20 bytes are copied and 17 stay zero.
        void *p = tagAlloc(kBcdSize, tag, PSP_MEM_ZERO | PSP_MEM_PLAIN, nullptr);
        if (p == nullptr) return false;
        memcpy(p, src->vt.bcd, n);
        copy = p;
    } else if (type == KIV_CLOB || type == KIV_WCLOB_UTF8 || type == KIV_WCLOB) {
        // Large texts are tested before the general text branch because isText is true for them
        // too. They are copied whole: maxLen does not apply and len stays as the caller worked it
        // out.
        copy = tagAlloc(0, tag, PSP_MEM_STRDUP, src->vt.cv);
        if (copy == nullptr) return false;
    } else if (isText(type)) {
        /* The UTF-8 kinds and the wide kinds, whose text is UTF-8 too. */
        const char *text = copyText(src->vt.cv, maxLen, tag);
        if (text == nullptr) return false;
        // The length is measured again because maxLen may have cut the text: "abcdef" with maxLen
        // 4 becomes "abc" with len 4.
        v->len = strlen(text) + 1;
        copy = text;
    } else if (type == KIV_BLOB) {
        // An empty object gets a NULL pointer and still counts as copied.
        if (!copyBytes(src->vt.pv, src->len, tag, &copy)) return false;
    } else if (typeClass(type) == kiv::kClassUuid) {
        if (!copyBytes(src->vt.pv, kUuidSize, tag, &copy)) return false;
    } else {
        /* Binary and varbinary. */
        if (!copyBytes(src->vt.pv, v->len, tag, &copy)) return false;
    }
    v->vt.pv = copy;
    return true;
}

} // namespace

// Copies src into dst, duplicating pointed-to payloads into tag. The tag serves this call and is
// not stored in dst, and a payload dst held before is not freed. Neither pointer is checked;
// kiv_valueCopyEx does that.
KIV_RETCODE kiv::valueCopy(KIV_VALUE *dst, const KIV_VALUE *src, size_t maxLen, PSP_MEMTAG tag) {
    if (src->status == vsNOVAL) {
        // The payload is saved before dst is initialised, because initialising zeroes it and dst
        // may be the same object as src.
        const KIV_COLUMN payload = src->vt;
        kiv_valueInitWithType(dst, src->type);
        /* A large object without a value still carries its id. */
        if (isLob(src->type)) dst->vt = payload;
        return sOKAY;
    }
    /* The result is built aside so that a failed allocation leaves dst as it
     * was. */
    KIV_VALUE v = *dst;
    // The local starts as a copy of dst, so dst's own tag survives the assignment at the end.
    v.type = src->type;
    v.elts = src->elts;
    v.status = src->status;
    // A null takes over type, elts and status only. The len and payload of dst remain, and nothing
    // is allocated.
    if (src->status == vsNULL) {
        *dst = v;
        return sOKAY;
    }
    const size_t vlen = valueLength(src);
    // A payload that measures 0 gets len 0 whatever src claims, as with a NULL text. Otherwise
    // src's len wins, and the measured one fills a gap: text "abc" with len 0 is copied with len
    // 4, and a UUID with len 0 gets 16.
    v.len = vlen == 0 ? 0 : (src->len != 0 ? src->len : vlen);
    // Without a tag there is nowhere to copy to, so dst shares the source's pointer and depends on
    // its lifetime.
    if (tag == nullptr) {
        v.vt = src->vt;
        *dst = v;
        return sOKAY;
    }
    const KIV_TYPE type = src->type;
    const uint32_t cls = typeClass(type);
    // Picks the types whose payload is a pointer to follow. Binary and text count even with len 0,
    // but a large object does so only with a length; without one its payload is carried over
    // unchanged by the last branch.
    const bool pointed = v.len != 0 || ((cls == kClassBinary || cls == kClassChar) && !isLob(type)) ||
                         cls == kClassUuid || cls == kClassDecimal;
    if (pointed && src->elts == 0 && src->vt.pv != nullptr) {
        // Returning here leaves dst untouched, since so far only the local v has been written.
        if (!deepCopyPayload(&v, src, maxLen, tag)) return eNOMEMORY;
    } else if (type == KIV_TIMESTAMPTZ && src->elts == 0 && src->vt.tszv != nullptr) {
        /* The only date and time kind held by pointer. */
        const void *copy = nullptr;
        if (!copyBytes(src->vt.tszv, kTimestampTzSize, tag, &copy)) return eNOMEMORY;
        v.vt.tszv = static_cast<const KIV_PACKED_TIMESTAMPTZ_T *>(copy);
    } else if (src->elts > 0 && src->vt.pv != nullptr && b_typeGetLength(type) != 0) {
        // Arrays are copied as flat bytes, count times element size: three elements of 4 bytes
        // take 12. The cast makes sure the product is formed in size_t.
        const void *copy = nullptr;
        if (!copyBytes(src->vt.pv, static_cast<size_t>(src->elts) * b_typeGetLength(type), tag, &copy))
            return eNOMEMORY;
        v.vt.pv = copy;
    } else {
        // Left here are inline scalars, NULL pointers, large objects without a length and arrays
        // whose type has no fixed length. The payload is taken as it stands, so a pointer among
        // them is shared.
        v.vt = src->vt;
    }
    *dst = v;
    return sOKAY;
}

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueCopyEx(KIV_VALUE *dst, const KIV_VALUE *src, size_t maxLen, PSP_MEMTAG tag) {
    if (dst == nullptr || src == nullptr) return eINVNULLARG;
    return kiv::valueCopy(dst, src, maxLen, tag);
}

/* ---- equality ---------------------------------------------------------- */

namespace {

/* Pointed-to payloads: two NULL pointers are equal, one is not. */
template <typename F>
bool pointedEqual(const void *a, const void *b, F &&same) {
    // The comparison callback runs only when both pointers can be read, so the callers' lambdas
    // need no checks of their own.
    if (a == nullptr || b == nullptr) return a == b;
    return same();
}

// Elements are compared with the == of T, not as bytes, so for floating types 0.0 equals -0.0 and
// a NaN makes the arrays unequal.
template <typename T>
bool arrayEqual(const void *a, const void *b, uint32_t n) {
    return pointedEqual(a, b, [&] {
        const T *x = static_cast<const T *>(a);
        const T *y = static_cast<const T *>(b);
        for (uint32_t i = 0; i < n; ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    });
}

/* Element by element; an array of a type without elements is equal. */
bool arraysEqual(const KIV_VALUE *a, const KIV_VALUE *b) {
    const void *x = a->vt.pv;
    const void *y = b->vt.pv;
    // Signed and unsigned types share one instantiation, since equality of integers of the same
    // width depends on their bits alone. The caller has already matched type and elts, so a's
    // fields serve for both.
    switch (a->type) {
        case KIV_INT8:
        case KIV_UINT8:
            return arrayEqual<uint8_t>(x, y, a->elts);
        case KIV_INT16:
        case KIV_UINT16:
            return arrayEqual<uint16_t>(x, y, a->elts);
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_BOOL:
            return arrayEqual<uint32_t>(x, y, a->elts);
        case KIV_INT64:
        case KIV_UINT64:
            return arrayEqual<uint64_t>(x, y, a->elts);
        case KIV_FLOAT:
            return arrayEqual<float>(x, y, a->elts);
        case KIV_DOUBLE:
            return arrayEqual<double>(x, y, a->elts);
        default:
            return true;
    }
}

bool textEqual(const char *a, const char *b) {
    return pointedEqual(a, b, [&] { return strcmp(a, b) == 0; });
}

bool bytesEqual(const void *a, const void *b, size_t n) {
    // The length test comes before the pointers: two empty payloads are equal even if one pointer
    // is NULL and the other is not.
    if (n == 0) return true;
    return pointedEqual(a, b, [&] { return memcmp(a, b, n) == 0; });
}

// Relies on kiv_valueEqual having matched type, elts and len, which is why a's type picks the
// member and a's len bounds the comparison of both binaries.
bool scalarsEqual(const KIV_VALUE *a, const KIV_VALUE *b) {
    const KIV_COLUMN &x = a->vt;
    const KIV_COLUMN &y = b->vt;
    switch (a->type) {
        case KIV_FLOAT:
            return x.fv == y.fv;
        case KIV_DOUBLE:
            return x.dv == y.dv;
        case KIV_INT8:
        case KIV_UINT8:
            return x.u8v == y.u8v;
        case KIV_INT16:
        case KIV_UINT16:
            return x.u16v == y.u16v;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_BOOL:
        case KIV_DATE:
        case KIV_TIME:
            return x.u32v == y.u32v;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_ROWID:
            return x.u64v == y.u64v;
        case KIV_TIMESTAMP:
            return x.tsv.date == y.tsv.date && x.tsv.time == y.tsv.time;
        /* Both hold UTC: the zone a value was written in does not change it. */
        case KIV_TIMETZ:
            return x.tmzv.time == y.tmzv.time;
        case KIV_TIMESTAMPTZ:
            return pointedEqual(x.tszv, y.tszv,
                                [&] { return x.tszv->date == y.tszv->date && x.tszv->time == y.tszv->time; });
        case KIV_UUID:
            return bytesEqual(x.pv, y.pv, kUuidSize);
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
            return bytesEqual(x.pv, y.pv, a->len);
        case KIV_BCD:
            // Decimals are compared by kiv_bcdCompare as numbers rather than with memcmp.
            return pointedEqual(x.bcd, y.bcd, [&] { return kiv_bcdCompare(x.bcd, y.bcd) == KIV_EQ; });
        default:
            /* Every text kind, wide ones and large objects included, is UTF-8
             * text. The pseudo types are equal once their headers match. */
            if (isText(a->type)) return textEqual(x.cv, y.cv);
            return true;
    }
}

} // namespace

extern "C" KIV_EXPORT KIV_BOOL_T kiv_valueEqual(const KIV_VALUE *first, const KIV_VALUE *second) {
    // Two NULL pointers count as equal; one alone does not.
    if (first == nullptr || second == nullptr) return first == second ? KIV_TRUE : KIV_FALSE;
    // The headers decide before any payload is read, and there is no conversion between types:
    // INT32 5 and INT64 5 are unequal. Matching len here also protects the byte comparison of
    // binaries from reading past the shorter one.
    if (first->status != second->status || first->type != second->type || first->elts != second->elts ||
        first->len != second->len)
        return KIV_FALSE;
    /* Without a value there is no payload to look at. */
    if (first->status == vsNOVAL || first->status == vsNULL) return KIV_TRUE;
    const bool same = first->elts > 0 ? arraysEqual(first, second) : scalarsEqual(first, second);
    return same ? KIV_TRUE : KIV_FALSE;
}

/* ---- sign change ------------------------------------------------------- */

extern "C" KIV_EXPORT void kiv_valueChangeSign(KIV_VALUE *value) {
    /* Nothing to negate without a value, and an array's payload is its
     * pointer. */
    if (value == nullptr || value->status == vsNOVAL || value->status == vsNULL || value->elts != 0) return;
    KIV_COLUMN &vt = value->vt;
    switch (value->type) {
        /* Two's complement in the same width: the most negative value stays. */
        case KIV_INT8:
            // The subtraction is done unsigned, where wrapping is defined, and then cut to the
            // width: 5 becomes 251, the bits of -5, and -128 (128 unsigned) comes back as 128.
            // Negating the signed minimum of int directly would overflow.
            vt.u8v = static_cast<uint8_t>(0u - vt.u8v);
            break;
        case KIV_INT16:
            vt.u16v = static_cast<uint16_t>(0u - vt.u16v);
            break;
        case KIV_INT32:
            vt.u32v = 0u - vt.u32v;
            break;
        case KIV_INT64:
            vt.u64v = 0u - vt.u64v;
            break;
        case KIV_FLOAT:
            vt.fv = -vt.fv;
            break;
        case KIV_DOUBLE:
            vt.dv = -vt.dv;
            break;
        case KIV_BCD:
            if (vt.bcd != nullptr) {
                // The decimal is changed in place, through the pointer. Other values that share
                // the block, such as shallow copies, see the new sign too.
                KIV_BCD_T *bcd = const_cast<KIV_BCD_T *>(vt.bcd);
                (void)kiv_bcdChgSign(bcd, bcd); // an invalid decimal keeps its value
            }
            break;
        case KIV_BOOL:
            // For a boolean the change of sign is a logical not.
            vt.bv = vt.bv ? KIV_FALSE : KIV_TRUE;
            break;
        /* Unsigned values move to the next wider signed type. */
        case KIV_UINT8: {
            // The result is computed before the payload is cleared, because all members share the
            // same bytes. A UINT8 200 becomes the INT16 -200, which INT8 could not hold.
            const int16_t v = static_cast<int16_t>(-static_cast<int16_t>(vt.u8v));
            vt.u64v = 0;
            vt.i16v = v;
            value->type = KIV_INT16;
            break;
        }
        case KIV_UINT16: {
            const int32_t v = -static_cast<int32_t>(vt.u16v);
            vt.u64v = 0;
            vt.i32v = v;
            value->type = KIV_INT32;
            break;
        }
        case KIV_UINT32:
            // No clearing is needed here, as the 64-bit member overwrites all eight bytes.
            vt.i64v = -static_cast<int64_t>(vt.u32v);
            value->type = KIV_INT64;
            break;
        case KIV_UINT64:
            // No wider type is left, so the magnitude decides: up to 2^63 - 1 the value is negated
            // as INT64, and exactly 2^63 needs just the new type.
            if (vt.u64v <= static_cast<uint64_t>(INT64_MAX)) {
                vt.i64v = -static_cast<int64_t>(vt.u64v);
                value->type = KIV_INT64;
            } else if (vt.u64v == (uint64_t{1} << 63)) {
                /* Already the bits of INT64_MIN. */
                value->type = KIV_INT64;
            } else {
                // Above 2^63 the negative has no 64-bit form. Type and payload stay as they were
                // and only the status reports the loss.
                value->status = vsDATALOSS;
            }
            break;
        default:
            break;
    }
}

/* ---- value range of a type --------------------------------------------- */

namespace {

// Bounds are returned as doubles for every type, so the 64-bit ones may be rounded. A type without
// a case gets 0 for both ends.
double typeBound(KIV_TYPE type, bool upper) {
    switch (type) {
        case KIV_INT8:
            return upper ? 127.0 : -128.0;
        case KIV_INT16:
            return upper ? 32767.0 : -32768.0;
        case KIV_INT32:
            return upper ? 2147483647.0 : -2147483648.0;
        /* INT64_MAX has no double; 2^63 is the nearest. */
        case KIV_INT64:
            return upper ? 9223372036854775808.0 : -9223372036854775808.0;
        // The binary types are given the range of one byte, not of the whole payload.
        case KIV_UINT8:
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
            return upper ? 255.0 : 0.0;
        case KIV_UINT16:
            return upper ? 65535.0 : 0.0;
        case KIV_UINT32:
            return upper ? 4294967295.0 : 0.0;
        // UINT64_MAX has no double either; 2^64 is the nearest.
        case KIV_UINT64:
        case KIV_ROWID:
            return upper ? 18446744073709551616.0 : 0.0;
        // The lower end is -FLT_MAX, because FLT_MIN is the smallest positive normal number, not
        // the most negative one. The same holds for DBL_MIN below.
        case KIV_FLOAT:
            return upper ? static_cast<double>(FLT_MAX) : -static_cast<double>(FLT_MAX);
        case KIV_DOUBLE:
            return upper ? DBL_MAX : -DBL_MAX;
        case KIV_BOOL:
            return upper ? 1.0 : 0.0;
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_CLOB:
            return upper ? 127.0 : 0.0;
        case KIV_DATE:
        case KIV_TIMESTAMP:
        case KIV_TIMESTAMPTZ: {
            // The upper end is the current day's packed date, so it changes from day to day. The
            // lower end is 0, and so is the upper one if today's date cannot be had.
            if (!upper) return 0.0;
            KIV_PACKED_DATE_T today = 0;
            if (kiv_dateToday(0, &today) != sOKAY) return 0.0;
            return today;
        }
        case KIV_TIME:
        case KIV_TIMETZ: {
            if (!upper) return 0.0;
            // The last moment of the day that is packed as the upper bound; if packing fails, both
            // ends are 0.
            const KIV_TIME_T last = {23, 59, 59, 9999};
            KIV_PACKED_TIME_T t = 0;
            if (kiv_timePack(&last, &t) != sOKAY) return 0.0;
            return t;
        }
        default:
            return 0.0;
    }
}

} // namespace

extern "C" KIV_EXPORT void kiv_valueTypeMin(KIV_VALUE *value, KIV_TYPE type) {
    // The result is a DOUBLE whatever type was asked about, and the setter ignores a NULL value.
    kiv_valueSetDouble(value, typeBound(type, false));
}

extern "C" KIV_EXPORT void kiv_valueTypeMax(KIV_VALUE *value, KIV_TYPE type) {
    kiv_valueSetDouble(value, typeBound(type, true));
}

/* ---- export into a buffer ---------------------------------------------- */

namespace {

/* Where a fixed-width value's bytes are and how many there are; NULL for a
 * type that has none. */
const void *fixedBytes(const KIV_VALUE *value, size_t *size) {
    // The size is written even when the pointer returned is NULL, which lets kiv_valueToBuffer
    // tell a missing payload from an unsupported type. For inline types the address of the union
    // will do, since its members all start there.
    const KIV_COLUMN &vt = value->vt;
    switch (value->type) {
        case KIV_INT8:
        case KIV_UINT8:
            *size = 1;
            return &vt;
        case KIV_INT16:
        case KIV_UINT16:
            *size = 2;
            return &vt;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
        case KIV_BOOL:
        case KIV_DATE:
        case KIV_TIME:
            *size = 4;
            return &vt;
        case KIV_ROWID:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
        case KIV_TIMESTAMP:
        case KIV_TIMETZ:
            *size = 8;
            return &vt;
        case KIV_TIMESTAMPTZ:
            *size = kTimestampTzSize;
            return vt.tszv;
        case KIV_UUID:
            *size = kUuidSize;
            return vt.uuid;
        case KIV_BCD:
            *size = kBcdSize;
            return vt.bcd;
        default:
            return nullptr;
    }
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE kiv_valueToBuffer(const KIV_VALUE *value, void *buffer, size_t maxLen,
                                                    size_t *outLen) {
    if (value == nullptr) return eINVNULLARG;
    size_t length = 0;
    KIV_RETCODE rc = sOKAY;
    if (value->status == vsNULL) {
        // SIZE_MAX marks a null in the reported length. The buffer is not touched and the call
        // succeeds, so the caller has to look at the length to notice.
        length = SIZE_MAX;
    } else if (value->elts != 0) {
        return eINVARGTYPE;
    } else if (value->type == KIV_BINARY || value->type == KIV_VARBINARY) {
        // The full length is reported even when less is copied: 10 bytes into a buffer of 4 copies
        // 4, reports 10 and returns sTRUNCATE. Without a buffer the call just asks for the length.
        length = value->len;
        if (buffer != nullptr) {
            if (length != 0 && value->vt.pv == nullptr) return eINVARG;
            const size_t n = maxLen < length ? maxLen : length;
            // Skipping a copy of 0 bytes avoids handing memcpy the NULL pointer an empty binary
            // may have.
            if (n != 0) memcpy(buffer, value->vt.pv, n);
            if (maxLen < length) rc = sTRUNCATE;
        }
    } else if (value->type == KIV_CHAR || value->type == KIV_VARCHAR) {
        const char *text = value->vt.cv;
        if (text == nullptr) return eINVARG;
        if (buffer == nullptr) {
            /* A value whose len was never set (a shallow copy) still knows
             * its text. */
            length = value->len != 0 ? value->len - 1 : strlen(text);
        } else {
            const size_t n = strlen(text);
            // The length reported is what was written, without the terminator: "abcdef" with
            // maxLen 4 stores "abc" and reports 3, unlike the binary case. With maxLen 0 nothing
            // is written, not even a terminator.
            if (maxLen != 0) {
                length = n < maxLen ? n : maxLen - 1;
                memcpy(buffer, text, length);
                static_cast<char *>(buffer)[length] = '\0';
            }
            // Equality is already too long, since the terminator needs a byte of its own: "abc"
            // fits from maxLen 4 on.
            if (n >= maxLen) rc = sTRUNCATE;
        }
    } else {
        const void *bytes = fixedBytes(value, &length);
        if (bytes == nullptr) {
            // A length still at 0 means that fixedBytes knew no such type; a length with a NULL
            // pointer means that the type is fine but its payload is missing.
            if (length == 0) return eINVARGTYPE;
            return eINVARG; /* a pointer type without its payload */
        }
        if (buffer != nullptr) {
            /* A room of 0 means the caller gave none; a smaller room than the
             * value cannot take any of it. */
            if (maxLen != 0 && maxLen < length) {
                // Unlike binary and text, a fixed-width value is copied whole or not at all. The
                // length is still reported below, so the caller learns the size it needs.
                rc = eDATALOST;
            } else {
                memcpy(buffer, bytes, length);
            }
        }
    }
    // Reached on success, truncation and eDATALOST alike; the early returns above leave the
    // caller's length unwritten.
    if (outLen != nullptr) *outLen = length;
    return rc;
}
