/*
 * convert_from_text_literals.cpp - the converters from text to dates,
 * times, timestamps, decimals, UUIDs and binary values written as
 * hexadecimal.
 *
 * Dates have a literal syntax of their own, read by a constant state table:
 * an optional keyword DATE or TIMESTAMP (or the prefix '@') before a quoted
 * date, four year digits, one or two month and day digits, and anything
 * after the day left alone, so that a timestamp's text gives its date. Text
 * in another field order or with another separator is first rewritten into
 * year-month-day order. Times, timestamps, decimals and UUIDs are read by
 * the parsers of their own modules; these converters give them a
 * terminated text and decide the result codes.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "base/types/convert_text.h"
#include "base/types/datetime.h"
#include "psp/psp_strutil.h"
#include "base/codec/uuid.h"

namespace {

using kiv::cnv::CString;
using kiv::cnv::ScanMatch;
using kiv::cnv::SourceText;

void store(CNVCB *cb, const void *value, size_t width) {
    if (cb->pvDst != nullptr) memcpy(cb->pvDst, value, width);
    cb->tSize = width;
}

// ---- the date literal ----------------------------------------------------------

enum class DateAct : uint8_t { None, Year, Month, Day, Error };
using DateEntry = kiv::cnv::ScanEntry<DateAct>;

constexpr uint8_t kDateEnd = 24;

constexpr DateEntry kError{ScanMatch::Any, 0, DateAct::Error, false, kDateEnd};

// A letter of a keyword, in either case.
constexpr std::array<DateEntry, 3> letter(char lower, uint8_t next) {
    return {{{ScanMatch::Char, lower, DateAct::None, true, next},
             {ScanMatch::Char, static_cast<char>(lower - 'a' + 'A'), DateAct::None, true, next},
             kError}};
}

constexpr std::array<DateEntry, 2> digit(DateAct act, uint8_t next) {
    return {{{ScanMatch::Digit, 0, act, true, next}, kError}};
}

constexpr std::array<DateEntry, 2> dash(uint8_t next) {
    return {{{ScanMatch::Char, '-', DateAct::None, true, next}, kError}};
}

constexpr DateEntry kDateStart[] = {
    {ScanMatch::Digit, 0, DateAct::None, false, 13},
    {ScanMatch::Char, 'd', DateAct::None, true, 1},
    {ScanMatch::Char, 'D', DateAct::None, true, 1},
    {ScanMatch::Char, 't', DateAct::None, true, 4},
    {ScanMatch::Char, 'T', DateAct::None, true, 4},
    {ScanMatch::Char, ' ', DateAct::None, true, 0},
    {ScanMatch::Char, '\t', DateAct::None, true, 0},
    {ScanMatch::Char, '\'', DateAct::None, true, 13},
    {ScanMatch::Char, '"', DateAct::None, true, 13},
    {ScanMatch::Char, '@', DateAct::None, true, 12},
    kError,
};
// After a keyword or '@': blanks, then the quote that opens the date.
constexpr DateEntry kDateQuote[] = {
    {ScanMatch::Char, ' ', DateAct::None, true, 12},
    {ScanMatch::Char, '\t', DateAct::None, true, 12},
    {ScanMatch::Char, '\'', DateAct::None, true, 13},
    {ScanMatch::Char, '"', DateAct::None, true, 13},
    kError,
};
constexpr auto kDate1 = letter('a', 2), kDate2 = letter('t', 3), kDate3 = letter('e', 12);
constexpr auto kStamp4 = letter('i', 5), kStamp5 = letter('m', 6), kStamp6 = letter('e', 7), kStamp7 = letter('s', 8),
               kStamp8 = letter('t', 9), kStamp9 = letter('a', 10), kStamp10 = letter('m', 11),
               kStamp11 = letter('p', 12);
constexpr auto kYear13 = digit(DateAct::Year, 14), kYear14 = digit(DateAct::Year, 15),
               kYear15 = digit(DateAct::Year, 16), kYear16 = digit(DateAct::Year, 17);
constexpr auto kDash17 = dash(18);
constexpr auto kMonth18 = digit(DateAct::Month, 19);
constexpr DateEntry kMonth19[] = {
    {ScanMatch::Digit, 0, DateAct::Month, true, 20}, {ScanMatch::Char, '-', DateAct::None, true, 21}, kError};
constexpr auto kDash20 = dash(21);
constexpr auto kDay21 = digit(DateAct::Day, 22);
// After the day: a closing quote is taken; anything else ends the date.
constexpr DateEntry kDay22[] = {
    {ScanMatch::Digit, 0, DateAct::Day, true, 23},
    {ScanMatch::Char, '\'', DateAct::None, true, kDateEnd},
    {ScanMatch::Char, '"', DateAct::None, true, kDateEnd},
    {ScanMatch::Any, 0, DateAct::None, false, kDateEnd},
};
constexpr DateEntry kDay23[] = {
    {ScanMatch::Char, '\'', DateAct::None, true, kDateEnd},
    {ScanMatch::Char, '"', DateAct::None, true, kDateEnd},
    {ScanMatch::Any, 0, DateAct::None, false, kDateEnd},
};

// 0 start; 1-3 the keyword DATE; 4-11 the keyword TIMESTAMP; 12 the opening
// quote; 13-16 the year; 17 '-'; 18-20 the month and '-'; 21-23 the day;
// 24 ends the scan.
constexpr std::span<const DateEntry> dateStateTable[] = {
    kDateStart, kDate1,  kDate2,  kDate3,  kStamp4, kStamp5, kStamp6,  kStamp7,  kStamp8, kStamp9, kStamp10, kStamp11,
    kDateQuote, kYear13, kYear14, kYear15, kYear16, kDash17, kMonth18, kMonth19, kDash20, kDay21,  kDay22,   kDay23,
};
static_assert(std::size(dateStateTable) == kDateEnd);

KIV_RETCODE scanDate(const char *chars, size_t length, KIV_DATE_T *du) {
    KIV_DATE_T d{0, 0, 0};
    size_t i = 0;
    uint8_t state = 0;
    while (state != kDateEnd) {
        const bool atEnd = i >= length;
        const char c = atEnd ? '\0' : chars[i];
        const DateEntry &e = kiv::cnv::scanEntry(dateStateTable[state], atEnd, c);
        const auto value = static_cast<uint16_t>(c - '0');
        switch (e.act) {
            case DateAct::None:
                break;
            case DateAct::Year:
                d.year = d.year * 10 + value;
                break;
            case DateAct::Month:
                d.month = static_cast<uint16_t>(d.month * 10 + value);
                break;
            case DateAct::Day:
                d.day = static_cast<uint16_t>(d.day * 10 + value);
                break;
            case DateAct::Error:
                return eINVLITERAL;
        }
        if (e.consume && !atEnd) ++i;
        state = e.next;
    }
    *du = d;
    return sOKAY;
}

constexpr size_t kMinDateText = 8;
constexpr size_t kMaxDateText = 25;
constexpr size_t kMaxRewritten = 24;

// Rewrites a date written in another field order or with another separator
// as year-month-day with '-': the text is cut at the first two separators;
// a text longer than 10 characters must have a blank in its third part,
// where it is cut (a time follows). Only bare digits come through.
KIV_RETCODE rewriteDate(const SourceText &text, KIV_DATE_FORMAT format, char sep, char *out, size_t *outLength) {
    const char *begin = text.chars;
    const char *end = begin + text.length;
    const auto *s1 = static_cast<const char *>(memchr(begin, sep, text.length));
    if (s1 == nullptr) return eINVLITERAL;
    const auto *s2 = static_cast<const char *>(memchr(s1 + 1, sep, static_cast<size_t>(end - s1 - 1)));
    if (s2 == nullptr) return eINVLITERAL;
    const std::string_view p1(begin, static_cast<size_t>(s1 - begin));
    const std::string_view p2(s1 + 1, static_cast<size_t>(s2 - s1 - 1));
    std::string_view p3(s2 + 1, static_cast<size_t>(end - s2 - 1));
    if (text.length > 10) {
        const size_t blank = p3.find(' ');
        if (blank == std::string_view::npos) return eINVLITERAL;
        p3 = p3.substr(0, blank);
    }
    std::string_view order[3];
    switch (format) {
        case KIV_YYYYMMDD:
            order[0] = p1, order[1] = p2, order[2] = p3;
            break;
        case KIV_MMDDYYYY:
            order[0] = p3, order[1] = p1, order[2] = p2;
            break;
        case KIV_DDMMYYYY:
            order[0] = p3, order[1] = p2, order[2] = p1;
            break;
        default:
            return eINVLITERAL;
    }
    size_t n = 0;
    for (int k = 0; k < 3; k++) {
        if (k != 0 && n < kMaxRewritten) out[n++] = '-';
        const size_t take = std::min(order[k].size(), kMaxRewritten - n);
        memcpy(out + n, order[k].data(), take);
        n += take;
    }
    *outLength = n;
    return sOKAY;
}

} // namespace

KIV_RETCODE cnv_stringToDate(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    if (text.length < kMinDateText || text.length > kMaxDateText) return eINVLITERAL;
    const char *chars = text.chars;
    size_t length = text.length;
    char rewritten[kMaxRewritten];
    if (cb->date_format != KIV_YYYYMMDD || cb->date_sep != '-') {
        KIV_TRY(rewriteDate(text, cb->date_format, cb->date_sep, rewritten, &length));
        chars = rewritten;
    }
    KIV_DATE_T du;
    KIV_TRY(scanDate(chars, length, &du));
    KIV_PACKED_DATE_T date = 0;
    KIV_TRY(kiv_datePack(&du, &date));
    store(cb, &date, sizeof date);
    return sOKAY;
}

// ---- times and timestamps: text after the value is ignored -----------------

KIV_RETCODE cnv_stringToTime(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    CString str;
    KIV_TRY(str.init(text));
    const char *p = str.get();
    KIV_PACKED_TIME_T time = 0;
    KIV_TRY(convertStringToTimePortion(&p, &time));
    store(cb, &time, sizeof time);
    return sOKAY;
}

KIV_RETCODE cnv_stringToTimeTZ(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    CString str;
    KIV_TRY(str.init(text));
    KIV_PACKED_TIMETZ_T timetz;
    memset(&timetz, 0, sizeof timetz); // the padding is stored too
    KIV_TRY(dt_timetzFromString(str.get(), &timetz));
    store(cb, &timetz, sizeof timetz);
    return sOKAY;
}

KIV_RETCODE cnv_stringToTimestamp(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    CString str;
    KIV_TRY(str.init(text));
    KIV_PACKED_TIMESTAMP_T ts{};
    KIV_TRY(dt_timestampFromString(str.get(), cb->date_format, &ts));
    store(cb, &ts, sizeof ts);
    return sOKAY;
}

KIV_RETCODE cnv_stringToTimestampTZ(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    CString str;
    KIV_TRY(str.init(text));
    KIV_PACKED_TIMESTAMPTZ_T tstz;
    memset(&tstz, 0, sizeof tstz); // the padding is stored too
    KIV_TRY(dt_timestamptzFromString(str.get(), cb->date_format, &tstz));
    store(cb, &tstz, sizeof tstz);
    return sOKAY;
}

// ---- decimals and UUIDs: a size query does not read the text ---------------

// A decimal the type cannot hold is reported like any malformed literal.
KIV_RETCODE cnv_stringToDecimal(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    cb->tSize = sizeof(KIV_BCD_T);
    if (cb->pvDst == nullptr) return sOKAY;
    CString str;
    KIV_TRY(str.init(text));
    KIV_BCD_T bcd;
    const KIV_RETCODE rc = kiv_bcdFromString(str.get(), &bcd);
    if (rc == eRANGE) return eINVLITERAL;
    if (rc < 0) return rc;
    store(cb, &bcd, sizeof bcd);
    return rc;
}

KIV_RETCODE cnv_stringToUuid(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    cb->tSize = sizeof(KIV_UUID_T);
    if (cb->pvDst == nullptr) return sOKAY;
    CString str;
    KIV_TRY(str.init(text));
    KIV_UUID_T uuid;
    if (kiv_uuidFromString(str.get(), &uuid) != sOKAY) return eINVLITERAL;
    store(cb, &uuid, sizeof uuid);
    return sOKAY;
}

// ---- hexadecimal binary ----------------------------------------------------------

// Pairs of hexadecimal digits, the first the high half of a byte, after an
// optional "0x". Every digit is checked before a byte is written. The bytes
// may be read in pieces: offset counts the bytes already delivered, a
// destination shorter than the rest takes what fits with sTRUNCATE, and a
// call after the last byte gives sNODATA (text of no digits is one empty
// piece, after which offset stands past the end).
KIV_RETCODE cnv_stringToBinary(CNVCB *cb) {
    SourceText text;
    KIV_TRY(kiv::cnv::sourceText(cb, &text));
    if (text.length % 2 != 0) return eINVBINLITERAL;
    const char *digits = text.chars;
    size_t count = text.length / 2;
    if (count != 0 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
        count -= 1;
    }
    for (size_t i = 0; i < 2 * count; i++)
        if (psp_hexdigit(static_cast<unsigned char>(digits[i])) > 15) return eINVBINLITERAL;

    const size_t remaining = cb->offset < count ? count - cb->offset : 0;
    if (remaining == 0 && cb->offset != 0) return sNODATA;
    if (cb->pvDst == nullptr) {
        cb->tSize = remaining;
        return sOKAY;
    }
    size_t n = remaining;
    KIV_RETCODE rc = sOKAY;
    if (cb->tDstLen < n) {
        n = cb->tDstLen;
        rc = sTRUNCATE;
    }
    auto *out = static_cast<uint8_t *>(cb->pvDst);
    const char *from = digits + 2 * cb->offset;
    for (size_t i = 0; i < n; i++) {
        const uint8_t high = psp_hexdigit(static_cast<unsigned char>(from[2 * i]));
        const uint8_t low = psp_hexdigit(static_cast<unsigned char>(from[2 * i + 1]));
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    cb->offset += count == 0 ? 1 : n;
    cb->tSize = n;
    return rc;
}
