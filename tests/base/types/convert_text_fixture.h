// convert_text_fixture.h - helpers of the tests of the converters from
// text: a text run through the converter the table holds for KIV_CHAR to a
// type, with or without a destination, in a chosen date format, and the same
// over bytes that end exactly where their heap block ends (no terminator), so
// that the address sanitizer sees any read past tSrcLen.
#ifndef KIV_TESTS_CONVERT_TEXT_FIXTURE_H
#define KIV_TESTS_CONVERT_TEXT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/types/convert.h"

namespace cnvtest {

inline CNV_FCN converterTo(KIV_TYPE dst) {
    CNVCODE code = 0;
    EXPECT_EQ(sOKAY, getConvertCode(KIV_CHAR, dst, &code));
    return cnvFcns[code];
}

struct Result {
    KIV_RETCODE rc = sOKAY;
    size_t size = 0;
    alignas(8) uint8_t out[64];
    Result() { memset(out, 0xA5, sizeof out); }
    template <typename T>
    T as() const {
        T v;
        memcpy(&v, out, sizeof v);
        return v;
    }
};

struct Options {
    KIV_DATE_FORMAT format = KIV_YYYYMMDD;
    char sep = '-';
    size_t dstLen = 64;
    bool withDst = true;
};

// Converts the text (its terminator counted in tSrcLen, as a value holds it).
inline Result convert(KIV_TYPE dst, std::string_view text, Options o = {}) {
    const std::string src(text);
    Result r;
    CNVCB cb{};
    cb.pvSrc = src.c_str();
    cb.tSrcLen = src.size() + 1;
    cb.pvDst = o.withDst ? r.out : nullptr;
    cb.tDstLen = o.dstLen;
    cb.date_format = o.format;
    cb.date_sep = o.sep;
    cb.time_format = KIV_HHMMSS;
    const CNV_FCN fcn = converterTo(dst);
    if (fcn == nullptr) {
        ADD_FAILURE() << "no converter to " << dst;
        r.rc = eINVCONVERT;
        return r;
    }
    r.rc = fcn(&cb);
    r.size = cb.tSize;
    return r;
}

// Runs a converter over bytes that end exactly where the heap block ends, so
// that the address sanitizer catches any read past tSrcLen.
inline Result convertExact(KIV_TYPE dst, const std::string &bytes, size_t srcLen) {
    std::unique_ptr<char[]> block(new char[bytes.size()]);
    memcpy(block.get(), bytes.data(), bytes.size());
    Result r;
    CNVCB cb{};
    cb.pvSrc = block.get();
    cb.tSrcLen = srcLen;
    cb.pvDst = r.out;
    cb.tDstLen = sizeof r.out;
    cb.date_format = KIV_YYYYMMDD;
    cb.date_sep = '-';
    r.rc = converterTo(dst)(&cb);
    r.size = cb.tSize;
    return r;
}

// n fill characters, then the tail.
inline std::string longText(char fill, size_t n, std::string_view tail) {
    return std::string(n, fill) + std::string(tail);
}

} // namespace cnvtest

#endif /* KIV_TESTS_CONVERT_TEXT_FIXTURE_H */
