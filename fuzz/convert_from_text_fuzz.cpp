// convert_from_text_fuzz.cpp - libFuzzer target for the converters from text
// to every other storage type (the KIV_CHAR row of the conversion matrix).
//
// Byte 0 chooses the context: bits 0-1 the date format (the three formats and
// one that does not exist), bits 2-3 the date separator ('-', '/', '.', ' '),
// bits 4-7 the room of a binary destination. The rest is the text, handed
// over without a terminator so that a read past tSrcLen is caught.
//
// Every converter must give the same result for a terminated copy of the
// text, keep to its width, and agree with a size query; the integer, row-id,
// boolean and double converters must agree with one another on the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/types/convert.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

struct Result {
    KIV_RETCODE rc = sOKAY;
    size_t size = 0;
    alignas(8) uint8_t out[64];
};

struct Input {
    const char *text;
    size_t length;
    KIV_DATE_FORMAT format;
    char sep;
    size_t binaryRoom;
};

CNV_FCN converterTo(KIV_TYPE dst) {
    CNVCODE code = 0;
    check(getConvertCode(KIV_CHAR, dst, &code) == sOKAY);
    check(cnvFcns[code] != nullptr);
    return cnvFcns[code];
}

Result run(KIV_TYPE dst, const Input &in, const char *src, size_t srcLen, bool withDst) {
    Result r;
    std::memset(r.out, 0, sizeof r.out);
    CNVCB cb{};
    cb.pvSrc = src;
    cb.tSrcLen = srcLen;
    cb.pvDst = withDst ? r.out : nullptr;
    cb.tDstLen = dst == KIV_BINARY ? in.binaryRoom : sizeof r.out;
    cb.date_format = in.format;
    cb.date_sep = in.sep;
    cb.time_format = KIV_HHMMSSFFFF;
    r.rc = converterTo(dst)(&cb);
    r.size = cb.tSize;
    return r;
}

size_t widthOf(KIV_TYPE dst) {
    switch (dst) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
        case KIV_DATE:
        case KIV_TIME:
            return 4;
        case KIV_BCD:
            return sizeof(KIV_BCD_T);
        case KIV_TIMESTAMPTZ:
            return sizeof(KIV_PACKED_TIMESTAMPTZ_T);
        case KIV_UUID:
            return sizeof(KIV_UUID_T);
        case KIV_BINARY:
            return 0;
        default:
            return 8;
    }
}

// Runs one converter every way and checks what must hold for any text.
Result convertAll(KIV_TYPE dst, const Input &in) {
    // The text as given (unterminated), and a terminated copy of it.
    const std::string copy(in.text, in.length);
    Result r = in.length != 0 ? run(dst, in, in.text, in.length, true) : run(dst, in, copy.c_str(), 1, true);
    const Result again = run(dst, in, copy.c_str(), copy.size() + 1, true);
    check(r.rc == again.rc);
    if (r.rc < 0) return r;
    check(r.rc == sOKAY || r.rc == sTRUNCATE || (dst == KIV_BCD && r.rc == sPRECISIONLOSS));
    check(r.size == again.size && std::memcmp(r.out, again.out, r.size) == 0);

    const Result query = run(dst, in, copy.c_str(), copy.size() + 1, false);
    check(query.rc >= 0);
    if (dst == KIV_BINARY) {
        check(r.size <= in.binaryRoom && r.size <= query.size);
        check((r.rc == sTRUNCATE) == (r.size < query.size));
    } else {
        check(r.size == widthOf(dst) && query.size == r.size);
    }
    if (dst == KIV_BOOL) check(r.out[0] <= 1);
    return r;
}

template <typename T>
T as(const Result &r) {
    T v;
    std::memcpy(&v, r.out, sizeof v);
    return v;
}

// A narrower integer type that accepts the text gives the value of the
// widest one, with the same result.
template <typename Narrow, typename Wide>
void checkNarrow(const Result &narrow, const Result &wide) {
    if (narrow.rc < 0) return;
    check(wide.rc == narrow.rc);
    check(static_cast<Wide>(as<Narrow>(narrow)) == as<Wide>(wide));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const KIV_DATE_FORMAT formats[4] = {KIV_YYYYMMDD, KIV_MMDDYYYY, KIV_DDMMYYYY, 0};
    static const char seps[4] = {'-', '/', '.', ' '};
    const Input in{reinterpret_cast<const char *>(data + 1), size - 1, formats[data[0] & 3], seps[(data[0] >> 2) & 3],
                   static_cast<size_t>(data[0] >> 4)};

    const Result i8 = convertAll(KIV_INT8, in);
    const Result i16 = convertAll(KIV_INT16, in);
    const Result i32 = convertAll(KIV_INT32, in);
    const Result i64 = convertAll(KIV_INT64, in);
    const Result u8 = convertAll(KIV_UINT8, in);
    const Result u16 = convertAll(KIV_UINT16, in);
    const Result u32 = convertAll(KIV_UINT32, in);
    const Result u64 = convertAll(KIV_UINT64, in);
    checkNarrow<int8_t, int64_t>(i8, i64);
    checkNarrow<int16_t, int64_t>(i16, i64);
    checkNarrow<int32_t, int64_t>(i32, i64);
    checkNarrow<uint8_t, uint64_t>(u8, u64);
    checkNarrow<uint16_t, uint64_t>(u16, u64);
    checkNarrow<uint32_t, uint64_t>(u32, u64);
    if (i64.rc >= 0 && as<int64_t>(i64) >= 0) {
        check(u64.rc == i64.rc);
        check(as<uint64_t>(u64) == static_cast<uint64_t>(as<int64_t>(i64)));
    }

    const Result rowid = convertAll(KIV_ROWID, in);
    if (rowid.rc >= 0) check(i64.rc == sOKAY && as<uint64_t>(rowid) == static_cast<uint64_t>(as<int64_t>(i64)));

    const Result b = convertAll(KIV_BOOL, in);
    if (i64.rc >= 0) check(b.rc == sOKAY && b.out[0] == (as<int64_t>(i64) != 0 ? 1 : 0));

    const Result dbl = convertAll(KIV_DOUBLE, in);
    const int64_t exact = INT64_C(1) << 53;
    if (i64.rc == sOKAY && as<int64_t>(i64) < exact && as<int64_t>(i64) > -exact)
        check(dbl.rc == sOKAY && as<double>(dbl) == static_cast<double>(as<int64_t>(i64)));

    for (KIV_TYPE dst :
         {KIV_BINARY, KIV_FLOAT, KIV_BCD, KIV_DATE, KIV_TIME, KIV_TIMETZ, KIV_TIMESTAMP, KIV_TIMESTAMPTZ, KIV_UUID})
        (void)convertAll(dst, in); // checked inside
    return 0;
}
