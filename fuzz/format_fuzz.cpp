// format_fuzz.cpp - formatted conversion of numbers, dates and times under
// random format texts and display widths 0 to 300: every call gives a
// text or eSQL_BADFORMAT, never a write past a buffer (the sanitizers
// watch the working buffers and the result), and a text never runs past
// its width (or, with width 0, past the working buffer).
//
// Input: byte 0 chooses the value's kind (an integer, a double, a
// decimal, a date, a time, a timestamp); bytes 1-2 the width (modulo
// 301); bytes 3-10 the value's bits; the rest is the format text (a NUL
// byte reads as '#', the text is cut at 2048 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kivbcd.h"
#include "kivdate.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "sql/values/format.h"

namespace {

constexpr size_t kMaxFormat = 2048;

void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "format_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 11) return 0;
    const uint8_t kind = data[0] % 6;
    const size_t width = static_cast<size_t>(data[1] | (data[2] << 8)) % 301;
    uint64_t bits = 0;
    std::memcpy(&bits, data + 3, sizeof bits);
    std::string fmt(reinterpret_cast<const char *>(data + 11), std::min(size - 11, kMaxFormat));
    for (char &c : fmt)
        if (c == '\0') c = '#';

    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr, "tag");
    char *text = nullptr;
    KIV_RETCODE rc = sOKAY;
    KIV_VALUE v;
    kiv_valueInit(&v);
    KIV_BCD_T bcd{};
    const KIV_PACKED_DATE_T day = static_cast<KIV_PACKED_DATE_T>(bits % KIV_MAX_PACKED_DATE) + 1;
    const auto time = static_cast<KIV_PACKED_TIME_T>((bits >> 24) % KIV_TIME_TICKS_PER_DAY);
    switch (kind) {
        case 0:
            kiv_valueSetInt64(&v, static_cast<int64_t>(bits));
            rc = numericFormat(&v, width, fmt.c_str(), tag, &text);
            break;
        case 1: {
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            kiv_valueSetDouble(&v, d);
            rc = numericFormat(&v, width, fmt.c_str(), tag, &text);
            break;
        }
        case 2: {
            // A decimal of up to 18 digits with a scale from the low bits.
            const double d = static_cast<double>(static_cast<int64_t>(bits) >> 4) / 10000.0;
            if (kiv_bcdFromDouble(d, &bcd) != sOKAY) break;
            v.status = vsOKAY;
            v.type = KIV_BCD;
            v.vt.bcd = &bcd;
            rc = numericFormat(&v, width, fmt.c_str(), tag, &text);
            break;
        }
        case 3:
            rc = _dateTimeFormat(KIV_DATE, day, 0, width, fmt.c_str(), &text, tag);
            break;
        case 4:
            rc = _dateTimeFormat(KIV_TIME, 0, time, width, fmt.c_str(), &text, tag);
            break;
        default:
            rc = _dateTimeFormat(KIV_TIMESTAMP, day, time, width, fmt.c_str(), &text, tag);
            break;
    }
    check(rc == sOKAY || rc == eSQL_BADFORMAT, "unexpected result code");
    if (rc == sOKAY && text != nullptr) {
        const size_t len = std::strlen(text);
        check(width > 0 ? len <= width : len < kFormatBufSize, "text longer than its width");
    }
    PSP_FREE_TAG(tag);
    return 0;
}
