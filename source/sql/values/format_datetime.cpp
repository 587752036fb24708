// format_datetime.cpp - dates, times and timestamps rendered through a
// format text into a display width.
//
// The format is read by a state machine driven by dtStateTable: in each
// state the first entry whose symbol matches the current character names
// up to two rules to run (before the character is consumed), whether to
// consume it and the next state. Date parts print at once; the letters of
// a time group (h, m, s, '.', f, am/pm) assemble a printf layout that is
// printed when the group ends, so that the hour can be shown in 12-hour
// form once an am/pm marker is known. Literal text inside a time group
// enters the layout with '%' doubled, so it never reads as a conversion.
#include <ctype.h>
#include <string.h>

#include <span>

#include "kivdate.h"
#include "psp/kiv_assert.h"
#include "sql/values/format.h"

namespace {

// Entry symbols besides plain characters.
constexpr char kEnd = 0;    // the end of the format
constexpr char kAny = 1;    // any character, the end included
constexpr char kLetter = 2; // isalpha
constexpr char kSep = 3;    // a blank or one of kSeps
constexpr char kQuote = '\'';
constexpr const char *kSeps = " -/:_,.|;[]{}()!@^&*+=";

// Next states besides 0 .. 35.
constexpr int8_t kError = -1;
constexpr int8_t kAccept = 36;

struct DT_ACTION {
    char symbol;
    uint8_t ruleno[2];
    uint8_t shift;
    int8_t state;
};

constexpr DT_ACTION E(char sym, uint8_t r1, uint8_t r2, uint8_t shift, int8_t next) {
    return DT_ACTION{sym, {r1, r2}, shift, next};
}
constexpr DT_ACTION kOtherwiseError = E(kAny, 0, 0, 0, kError);

// clang-format off
constexpr DT_ACTION kS0[] = {E('<', 0, 0, 1, 2), E('>', 0, 0, 1, 3), E(kQuote, 1, 0, 1, 4), E('m', 0, 0, 1, 5),
                             E('d', 0, 0, 1, 9), E('y', 0, 0, 1, 13), E('h', 0, 0, 1, 16), E(kSep, 2, 0, 1, 4),
                             kOtherwiseError};
constexpr DT_ACTION kS1[] = {E('<', 3, 0, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS3[] = {E('<', 4, 0, 1, 4), E('>', 5, 0, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS4[] = {E(kQuote, 1, 0, 1, 4), E('m', 0, 0, 1, 5), E('d', 0, 0, 1, 9), E('y', 0, 0, 1, 13),
                             E('h', 0, 0, 1, 16), E(kSep, 2, 0, 1, 4), E(kEnd, 0, 0, 0, kAccept), kOtherwiseError};
constexpr DT_ACTION kS5[] = {E('m', 0, 0, 1, 6), E('o', 0, 0, 1, 7), E(kAny, 6, 0, 0, 4)};
constexpr DT_ACTION kS6[] = {E('m', 0, 0, 1, 8), E(kAny, 7, 0, 0, 4)};
constexpr DT_ACTION kS7[] = {E('n', 0, 0, 1, 34), kOtherwiseError};
constexpr DT_ACTION kS8[] = {E('m', 9, 0, 1, 4), E(kAny, 8, 0, 0, 4)};
constexpr DT_ACTION kS9[] = {E('d', 0, 0, 1, 10), E('a', 0, 0, 1, 11), E(kAny, 10, 0, 0, 4)};
constexpr DT_ACTION kS10[] = {E('d', 0, 0, 1, 12), E(kAny, 11, 0, 0, 4)};
constexpr DT_ACTION kS11[] = {E('y', 12, 0, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS12[] = {E('d', 13, 0, 1, 4), E(kAny, 12, 0, 0, 4)};
constexpr DT_ACTION kS13[] = {E('y', 0, 0, 1, 14), kOtherwiseError};
constexpr DT_ACTION kS14[] = {E('y', 0, 0, 1, 15), E(kAny, 14, 0, 0, 4)};
constexpr DT_ACTION kS15[] = {E('y', 15, 0, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS16[] = {E('h', 16, 0, 1, 17), E('m', 17, 0, 1, 18), E('a', 17, 0, 1, 24), E('A', 17, 0, 1, 29),
                              E(kQuote, 17, 29, 1, 17), E(kLetter, 17, 18, 0, 4), E(kSep, 17, 30, 1, 17),
                              E(kEnd, 17, 18, 0, kAccept), kOtherwiseError};
constexpr DT_ACTION kS17[] = {E('m', 0, 0, 1, 18), E('a', 0, 0, 1, 24), E('A', 0, 0, 1, 29), E(kQuote, 29, 0, 1, 17),
                              E(kLetter, 18, 0, 0, 4), E(kSep, 30, 0, 1, 17), E(kEnd, 18, 0, 0, kAccept),
                              kOtherwiseError};
// A single 'm' that ends its group (a letter or the end follows) still
// prints the minutes.
constexpr DT_ACTION kS18[] = {E('m', 19, 0, 1, 19), E('s', 20, 0, 1, 20), E('a', 20, 0, 1, 24), E('A', 20, 0, 1, 29),
                              E(kQuote, 20, 29, 1, 19), E(kLetter, 20, 18, 0, 4), E(kSep, 20, 30, 1, 19),
                              E(kEnd, 20, 18, 0, kAccept), kOtherwiseError};
constexpr DT_ACTION kS19[] = {E('s', 0, 0, 1, 20), E('a', 0, 0, 1, 24), E('A', 0, 0, 1, 29), E(kQuote, 29, 0, 1, 19),
                              E(kLetter, 18, 0, 0, 4), E(kSep, 30, 0, 1, 19), E(kEnd, 18, 0, 0, kAccept),
                              kOtherwiseError};
constexpr DT_ACTION kS20[] = {E('s', 21, 0, 1, 21), E('.', 22, 23, 1, 22), E('a', 22, 0, 1, 24), E('A', 22, 0, 1, 29),
                              E(kQuote, 22, 29, 1, 21), E(kLetter, 22, 18, 0, 4), E(kSep, 22, 30, 1, 21),
                              E(kEnd, 22, 18, 0, kAccept), kOtherwiseError};
constexpr DT_ACTION kS21[] = {E('.', 23, 0, 1, 22), E('a', 0, 0, 1, 24), E('A', 0, 0, 1, 29), E(kQuote, 29, 0, 1, 21),
                              E(kLetter, 18, 0, 0, 4), E(kSep, 30, 0, 1, 21), E(kEnd, 18, 0, 0, kAccept),
                              kOtherwiseError};
constexpr DT_ACTION kS22[] = {E('f', 24, 0, 1, 22), E('a', 0, 0, 1, 24), E('A', 0, 0, 1, 29), E(kQuote, 29, 0, 1, 23),
                              E(kLetter, 18, 0, 0, 4), E(kSep, 30, 0, 1, 23), E(kEnd, 18, 0, 0, kAccept),
                              kOtherwiseError};
constexpr DT_ACTION kS23[] = {E('a', 0, 0, 1, 24), E('A', 0, 0, 1, 29), E(kQuote, 29, 0, 1, 23),
                              E(kLetter, 18, 0, 0, 4), E(kSep, 30, 0, 1, 23), E(kEnd, 18, 0, 0, kAccept),
                              kOtherwiseError};
constexpr DT_ACTION kS24[] = {E('/', 0, 0, 1, 25), E('m', 0, 0, 1, 26), kOtherwiseError};
constexpr DT_ACTION kS25[] = {E('p', 25, 18, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS26[] = {E('/', 0, 0, 1, 27), kOtherwiseError};
constexpr DT_ACTION kS27[] = {E('p', 0, 0, 1, 28), kOtherwiseError};
constexpr DT_ACTION kS28[] = {E('m', 26, 18, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS29[] = {E('/', 0, 0, 1, 30), E('M', 0, 0, 1, 31), kOtherwiseError};
constexpr DT_ACTION kS30[] = {E('P', 27, 18, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS31[] = {E('/', 0, 0, 1, 32), kOtherwiseError};
constexpr DT_ACTION kS32[] = {E('P', 0, 0, 1, 33), kOtherwiseError};
constexpr DT_ACTION kS33[] = {E('M', 28, 18, 1, 4), kOtherwiseError};
constexpr DT_ACTION kS34[] = {E('t', 0, 0, 1, 35), E(kAny, 8, 0, 0, 4)};
constexpr DT_ACTION kS35[] = {E('h', 9, 0, 1, 4), kOtherwiseError};

constexpr std::span<const DT_ACTION> dtStateTable[36] = {
    kS0, kS1, kS1, kS3, kS4, kS5, kS6, kS7, kS8, kS9, kS10, kS11, kS12, kS13, kS14, kS15, kS16, kS17,
    kS18, kS19, kS20, kS21, kS22, kS23, kS24, kS25, kS26, kS27, kS28, kS29, kS30, kS31, kS32, kS33, kS34, kS35};
// clang-format on

constexpr const char *ampm_text[8] = {"a", "am", "A", "AM", "p", "pm", "P", "PM"};

bool matches(char symbol, char c) {
    switch (symbol) {
        case kEnd:
            return c == '\0';
        case kAny:
            return true;
        case kLetter:
            return isalpha(static_cast<unsigned char>(c)) != 0;
        case kSep:
            return c != '\0' && strchr(kSeps, c) != nullptr;
        default:
            return symbol == c;
    }
}

// The state of one formatting run.
struct DtRun {
    KIV_TYPE type = KIV_DATE;
    KIV_PACKED_DATE_T date = 0;
    KIV_PACKED_TIME_T time = 0;
    const char *fmt = "";
    size_t pos = 0;
    FormatText out;
    FormatText layout; // the time group's printf layout
    int parts = 0;     // 1 hour, 2 minutes, 3 seconds, 4 fraction
    int fracDigits = 0;
    int ampm = 0; // style 1 .. 4, 0 none
    FormatJustify just = kJustifyNone;

    // Copies the quoted text that starts at pos (the opening quote) into
    // dst, leaving pos at the closing quote; doubles '%' when asked.
    bool quoted(FormatText *dst, bool percent) {
        size_t at = pos + 1;
        while (fmt[at] != kQuote) {
            if (fmt[at] == '\0') return false;
            if (percent && fmt[at] == '%') dst->put('%');
            dst->put(fmt[at++]);
        }
        pos = at;
        return dst->ok;
    }

    static const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

    // Prints the time group and starts a new one.
    bool emitTime() {
        const int hour = kiv_timeHour(time);
        const int shown = ampm != 0 && hour > 12 ? hour - 12 : hour;
        out.print(layout.text, shown, static_cast<int>(kiv_timeMinute(time)), static_cast<int>(kiv_timeSecond(time)));
        if (parts == 4 && fracDigits > 0) {
            // Digits of the fraction, cut (never rounded up into the next
            // second), zeros past the stored four.
            char four[5];
            psp_snprintf(four, sizeof four, "%04u", static_cast<unsigned>(kiv_timeFraction(time) % 10000u));
            out.put('.');
            for (int k = 0; k < fracDigits && out.ok; ++k) out.put(k < 4 ? four[k] : '0');
        }
        if (ampm != 0) out.add(ampm_text[hour < 12 ? ampm - 1 : ampm + 3]);
        layout = FormatText{};
        parts = 0;
        fracDigits = 0;
        ampm = 0;
        return out.ok;
    }

    bool rule(uint8_t r) {
        if (r >= 6 && r <= 15 && type == KIV_TIME) return false;
        if (r > 15 && type == KIV_DATE) return false;
        switch (r) {
            case 1:
                return quoted(&out, false);
            case 2:
                out.put(fmt[pos]);
                break;
            case 3:
                just = kJustifyLeft;
                break;
            case 4:
                just = kJustifyCentre;
                break;
            case 5:
                just = kJustifyRight;
                break;
            case 6:
                out.print("%d", kiv_dateMonth(date));
                break;
            case 7:
                out.print("%02d", kiv_dateMonth(date));
                break;
            case 8:
                out.add(orEmpty(kiv_dateMonthAbr(date)));
                break;
            case 9:
                out.add(orEmpty(kiv_dateMonthName(date)));
                break;
            case 10:
                out.print("%d", kiv_dateDayOfMonth(date));
                break;
            case 11:
                out.print("%02d", kiv_dateDayOfMonth(date));
                break;
            case 12:
                out.add(orEmpty(kiv_dateDayAbr(date)));
                break;
            case 13:
                out.add(orEmpty(kiv_dateDayName(date)));
                break;
            case 14: {
                const int year = kiv_dateYear(date);
                if (year >= 1950 && year <= 2049)
                    out.print("%02d", year % 100);
                else
                    out.print("%04d", year);
                break;
            }
            case 15:
                out.print("%04d", kiv_dateYear(date));
                break;
            case 16:
            case 17:
                layout.add(r == 16 ? "%02d" : "%d");
                parts = 1;
                break;
            case 18:
                return emitTime();
            case 19:
            case 20:
                layout.add(r == 19 ? "%02d" : "%d");
                parts = 2;
                break;
            case 21:
            case 22:
                layout.add(r == 21 ? "%02d" : "%d");
                parts = 3;
                break;
            case 23:
                parts = 4;
                fracDigits = 0;
                break;
            case 24:
                ++fracDigits;
                break;
            case 25:
            case 26:
            case 27:
            case 28:
                ampm = r - 24;
                break;
            case 29:
                return quoted(&layout, true);
            case 30:
                if (fmt[pos] == '%') layout.put('%');
                layout.put(fmt[pos]);
                break;
            default:
                KIV_ASSERT(false);
                return false;
        }
        return out.ok && layout.ok;
    }

    bool run() {
        int state = 0;
        while (state != kAccept) {
            KIV_ASSERT(state >= 0 && state < kAccept);
            const char c = fmt[pos];
            const DT_ACTION *hit = nullptr;
            for (const DT_ACTION &a : dtStateTable[state]) {
                if (matches(a.symbol, c)) {
                    hit = &a;
                    break;
                }
            }
            KIV_ASSERT(hit != nullptr); // every list ends with an entry for any character
            if (hit == nullptr || hit->state == kError) return false;
            for (uint8_t r : hit->ruleno)
                if (r != 0 && !rule(r)) return false;
            if (hit->shift != 0) {
                KIV_ASSERT(fmt[pos] != '\0');
                ++pos;
            }
            state = hit->state;
        }
        return true;
    }
};

} // namespace

KIV_RETCODE _dateTimeFormat(KIV_TYPE type, KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time, size_t width,
                            const char *format, char **result, PSP_MEMTAG tag) {
    if (type != KIV_DATE && type != KIV_TIME && type != KIV_TIMESTAMP) return eTYPEMISMATCH;
    DtRun run;
    run.type = type;
    run.date = date;
    run.time = time;
    run.fmt = format;
    if (!run.run()) return eSQL_BADFORMAT;
    return formatPlace(run.out.text, run.out.len, width, run.just, tag, result);
}
