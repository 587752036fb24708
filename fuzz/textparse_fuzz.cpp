// textparse_fuzz.cpp - libFuzzer target for the text parsers of decimals,
// dates, times and timestamps.
//
// Each parser gets the input as a NUL-terminated text. A decimal or date a
// parser accepts must format back into text that the same parser accepts
// again as an equal value; nothing may be read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/types/bcd.h"
#include "base/types/datetime.h"

namespace {

void checkDecimal(const char *text) {
    KIV_BCD_T value;
    if (kiv_bcdFromString(text, &value) < 0) return;
    char out[128];
    size_t n = 0;
    if (kiv_bcdToString(&value, KIV_TRUE, out, sizeof out, &n) < 0) abort();
    KIV_BCD_T again;
    if (kiv_bcdFromString(out, &again) < 0 || kiv_bcdCompare(&value, &again) != KIV_EQ) abort();
}

void checkDates(const char *text) {
    for (KIV_DATE_FORMAT fmt : {KIV_MMDDYYYY, KIV_YYYYMMDD, KIV_DDMMYYYY}) {
        KIV_PACKED_DATE_T date;
        if (kiv_dateFromString(text, fmt, &date) >= 0) {
            char out[64];
            if (kiv_dateToString(date, fmt, '-', out, sizeof out, nullptr) < 0) abort();
            KIV_PACKED_DATE_T again;
            if (kiv_dateFromString(out, fmt, &again) < 0 || again != date) abort();
        }
        KIV_PACKED_TIMESTAMP_T ts;
        (void)kiv_timestampFromString(text, fmt, &ts);
        KIV_PACKED_TIMESTAMPTZ_T tstz;
        (void)kiv_timestamptzFromString(text, fmt, &tstz);
    }
    KIV_PACKED_TIME_T time;
    (void)kiv_timeFromString(text, &time);
    KIV_PACKED_TIMETZ_T timetz;
    (void)kiv_timetzFromString(text, &timetz);
    int16_t zone = 0;
    (void)kiv_timezoneFromString(text, &zone);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    checkDecimal(text.c_str());
    checkDates(text.c_str());
    return 0;
}
