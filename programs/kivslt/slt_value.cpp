// slt_value.cpp - the text of a result value (slt_value.h). Numbers go
// through std::to_chars, which formats exactly as the C library's %f and
// %g would.
#include "slt_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "kivbcd.h"
#include "kivdate.h"
#include "kivuuid.h"

namespace kiv::slt {

namespace {

// Stands in for a value that has no text under the asked letter. It shows the numeric type code,
// so such a value stays visible in a result instead of being dropped.
std::string typeMark(const KIV_VALUE &v) { return "<type:" + std::to_string(static_cast<uint32_t>(v.type)) + ">"; }

// Pads to two digits: 7 gives "07" and 12 stays "12". A longer number is not cut.
std::string twoDigits(unsigned n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

std::string dateText(KIV_PACKED_DATE_T date) {
    KIV_DATE_T d{};
    // A packed date that does not unpack is shown by its raw number, so the record can still be
    // compared and reported.
    if (kiv_dateUnpack(date, &d) != sOKAY) return "<date:" + std::to_string(date) + ">";
    // The year is padded to four digits, so year 33, month 4, day 3 gives "0033-04-03".
    std::string y = std::to_string(d.year);
    while (y.size() < 4) y.insert(0, "0");
    return y + "-" + twoDigits(d.month) + "-" + twoDigits(d.day);
}

std::string timeText(KIV_PACKED_TIME_T time) {
    KIV_TIME_T t{};
    if (kiv_timeUnpack(time, &t) != sOKAY) return "<time:" + std::to_string(time) + ">";
    std::string s = twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
    // A zero fraction is left out altogether. Otherwise it is padded on the left to four digits,
    // so a fraction of 50 gives ".0050", and its trailing zeros stay.
    if (t.fraction != 0) {
        std::string f = std::to_string(t.fraction);
        while (f.size() < 4) f.insert(0, "0");
        s += "." + f;
    }
    return s;
}

// A decimal's plain text: no exponent, no trailing fraction zeros, no bare
// point, and no sign on a zero.
std::string bcdText(const KIV_BCD_T *bcd) {
    char buf[128] = "";
    size_t n = 0;
    // A negative result means failure here, unlike the date and time calls, which are compared
    // with sOKAY.
    if (bcd == nullptr || kiv_bcdToString(bcd, KIV_FALSE, buf, sizeof buf, &n) < 0) return "<bcd>";
    std::string s = buf;
    // Zeros are stripped just when there is a point, or "100" would shrink to "1". "1.500" becomes
    // "1.5", and "2.00" becomes "2." and then "2".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // "-0.00" has become "-0" by now and must read like any other zero.
    if (s == "-0" || s.empty()) s = "0";
    return s;
}

// A decimal cut toward zero: its plain text up to the point.
std::string bcdTruncated(const KIV_BCD_T *bcd) {
    // Works on text rather than through a double, so no digits are lost: "-12.75" gives "-12". The
    // "<bcd>" mark has no point and passes through unchanged.
    std::string s = bcdText(bcd);
    const size_t dot = s.find('.');
    if (dot != std::string::npos) s.erase(dot);
    // Cutting "-0.5" leaves "-0", and a text starting with its point would leave "-" or nothing.
    // All of these mean zero.
    if (s == "-0" || s == "-" || s.empty()) s = "0";
    return s;
}

// Gives 0 for a null pointer, so a missing decimal prints as "0.000" under R, while bcdText()
// shows it as "<bcd>".
double bcdDouble(const KIV_BCD_T *bcd) {
    double d = 0;
    if (bcd != nullptr) (void)kiv_bcdToDouble(bcd, &d); // the nearest double even when it reads back otherwise
    return d;
}

// integerText() and integerDouble() read the unsigned 64-bit member for any type they do not name,
// so they rely on this test having been made first. A type added here needs a case in both of
// them.
bool isInteger(KIV_TYPE t) {
    switch (t) {
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
            return true;
        default:
            return false;
    }
}

bool isText(KIV_TYPE t) {
    switch (t) {
        case KIV_CHAR:
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_VARCHAR:
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
            return true;
        default:
            return false;
    }
}

// An integer scalar or element as signed or unsigned 64 bits.
std::string integerText(const KIV_VALUE &v) {
    switch (v.type) {
        case KIV_INT8:
            return std::to_string(v.vt.i8v);
        case KIV_UINT8:
            return std::to_string(v.vt.u8v);
        case KIV_INT16:
            return std::to_string(v.vt.i16v);
        case KIV_UINT16:
            return std::to_string(v.vt.u16v);
        case KIV_INT32:
            return std::to_string(v.vt.i32v);
        case KIV_UINT32:
            return std::to_string(v.vt.u32v);
        case KIV_INT64:
            return std::to_string(v.vt.i64v);
        default:
            return std::to_string(v.vt.u64v);
    }
}

// 64-bit integers beyond 2^53 may be rounded to the nearest double, so under R their last digits
// can differ from those integerText() prints.
double integerDouble(const KIV_VALUE &v) {
    switch (v.type) {
        case KIV_INT8:
            return v.vt.i8v;
        case KIV_UINT8:
            return v.vt.u8v;
        case KIV_INT16:
            return v.vt.i16v;
        case KIV_UINT16:
            return v.vt.u16v;
        case KIV_INT32:
            return v.vt.i32v;
        case KIV_UINT32:
            return v.vt.u32v;
        case KIV_INT64:
            return static_cast<double>(v.vt.i64v);
        default:
            return static_cast<double>(v.vt.u64v);
    }
}

// Element i of an array as text: integers in decimal, floating "%.3f".
std::string elementText(const KIV_VALUE &v, uint32_t i) {
    // The caller guarantees that the array pointer is set and i is below elts. The "?" is not
    // reached through arrayText(), which lets through just the types listed here.
    switch (v.type) {
        case KIV_BOOL:
            return v.vt.ba[i] != KIV_FALSE ? "1" : "0";
        case KIV_INT8:
            return std::to_string(v.vt.i8a[i]);
        case KIV_UINT8:
            return std::to_string(v.vt.u8a[i]);
        case KIV_INT16:
            return std::to_string(v.vt.i16a[i]);
        case KIV_UINT16:
            return std::to_string(v.vt.u16a[i]);
        case KIV_INT32:
            return std::to_string(v.vt.i32a[i]);
        case KIV_UINT32:
            return std::to_string(v.vt.u32a[i]);
        case KIV_INT64:
            return std::to_string(v.vt.i64a[i]);
        case KIV_UINT64:
            return std::to_string(v.vt.u64a[i]);
        case KIV_FLOAT:
            return fixed3(v.vt.fa[i]);
        case KIV_DOUBLE:
            return fixed3(v.vt.da[i]);
        default:
            return "?";
    }
}

std::string arrayText(const KIV_VALUE &v) {
    // An array without storage, or of an element type with no text here, gives the type mark
    // instead of a partial list.
    if (v.vt.pv == nullptr) return typeMark(v);
    switch (v.type) {
        case KIV_BOOL:
        case KIV_FLOAT:
        case KIV_DOUBLE:
            break;
        default:
            if (!isInteger(v.type)) return typeMark(v);
    }
    // Elements are joined by a comma without a blank, so the whole array stays one value: integers
    // 1 and 2 give "[1,2]", doubles 1.5 and 2 give "[1.500,2.000]".
    std::string s = "[";
    for (uint32_t i = 0; i < v.elts; ++i) {
        if (i > 0) s += ',';
        s += elementText(v, i);
    }
    return s + "]";
}

std::string textOf(const KIV_VALUE &v) {
    // The narrow types keep their pointer in cv, the other text types in wcv. Both are read as
    // plain bytes, and a null pointer prints like an empty text.
    const char *p = v.type == KIV_CHAR || v.type == KIV_VARCHAR ? v.vt.cv : v.vt.wcv;
    if (p == nullptr) return textBytes("");
    // len counts the terminator; a text cut short of it ends at its NUL.
    size_t n = v.len > 0 ? v.len - 1 : strlen(p);
    // With len 11 but "abc" and a NUL in the buffer, n starts at 10 and is cut to 3 here. The
    // search stays inside the n bytes.
    const void *nul = memchr(p, '\0', n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const char *>(nul) - p);
    return textBytes(std::string_view(p, n));
}

} // namespace

std::string fixed3(double d) {
    // The largest double has 309 digits before the point. With a sign, the point and three
    // decimals that is 314 characters, so 400 are enough.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("<real>");
}

std::string general15(double d) {
    // Fifteen significant digits with a sign, a point and an exponent fit easily, as the general
    // format turns to an exponent for very large or small numbers.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("<real>");
}

std::string truncated(double d) {
    // Infinities and NaN have no integer part, so they keep the text the general format gives
    // them.
    if (!std::isfinite(d)) return general15(d);
    const double t = std::trunc(d);
    // Catches negative zero too: -0.5 truncates to -0.0, which would otherwise print as "-0".
    if (t == 0) return "0";
    char buf[400];
    // Printing the double itself avoids a cast to an integer type, which would be undefined for a
    // value out of range: 1e20 gives "100000000000000000000".
    const auto r = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("<real>");
}

std::string textBytes(std::string_view bytes) {
    if (bytes.empty()) return "(empty)";
    std::string s(bytes);
    for (char &c : s) {
        // Plain char may be signed, so without the cast bytes from 0x80 up could compare as
        // negative. The replacement goes byte by byte: a two-byte UTF-8 character becomes "@@",
        // and a line feed becomes '@', which keeps the value on one line.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) c = '@';
    }
    return s;
}

std::string hexBytes(const void *bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < n; ++i) {
        // High half first, and every byte gives two digits: 0x0F is "0f".
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 0xF];
    }
    return s;
}

// The order of the tests matters. The status comes first, since a NULL has no value to read; then
// arrays, since they share their type codes with scalars but use the pointer members of the union.
std::string formatValue(const KIV_VALUE &v, char letter) {
    if (v.status == vsNULL) return "NULL";
    if (v.status != vsOKAY) return "<status:" + std::to_string(static_cast<int>(v.status)) + ">";
    // elts above 0 marks an array, which has a text under T alone.
    if (v.elts > 0) return letter == 'T' ? arrayText(v) : typeMark(v);
    if (v.type == KIV_BOOL) {
        const bool b = v.vt.bv != KIV_FALSE;
        return letter == 'R' ? (b ? "1.000" : "0.000") : (b ? "1" : "0");
    }
    if (isInteger(v.type)) return letter == 'R' ? fixed3(integerDouble(v)) : integerText(v);
    if (v.type == KIV_FLOAT || v.type == KIV_DOUBLE) {
        // A float is widened first, so under T it can show digits beyond its own precision: 0.1f
        // gives "0.100000001490116".
        const double d = v.type == KIV_FLOAT ? static_cast<double>(v.vt.fv) : v.vt.dv;
        return letter == 'I' ? truncated(d) : letter == 'R' ? fixed3(d) : general15(d);
    }
    if (v.type == KIV_BCD)
        return letter == 'I' ? bcdTruncated(v.vt.bcd) : letter == 'R' ? fixed3(bcdDouble(v.vt.bcd)) : bcdText(v.vt.bcd);
    // The rest has a text only.
    if (letter != 'T') return typeMark(v);
    if (isText(v.type)) return textOf(v);
    switch (v.type) {
        case KIV_DATE:
            return dateText(v.vt.dtv);
        case KIV_TIME:
            return timeText(v.vt.tmv);
        case KIV_TIMESTAMP:
            // The two halves are unpacked separately, so a bad date shows its mark beside a good
            // time.
            return dateText(v.vt.tsv.date) + " " + timeText(v.vt.tsv.time);
        case KIV_UUID: {
            char buf[48] = "";
            // A null pointer or a failed conversion falls back to the type mark.
            if (v.vt.uuid == nullptr || kiv_uuidToString(v.vt.uuid, buf, sizeof buf, KIV_FALSE) != sOKAY)
                return typeMark(v);
            return buf;
        }
        case KIV_BINARY:
        case KIV_VARBINARY:
            // An empty value would read as the end of the results.
            return v.vt.pv == nullptr || v.len == 0 ? std::string("(empty)") : hexBytes(v.vt.pv, v.len);
        default:
            return typeMark(v);
    }
}

} // namespace kiv::slt
