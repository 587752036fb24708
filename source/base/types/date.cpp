// date.cpp - the calendar and the DATE type: day numbers of the proleptic
// Gregorian calendar, packing and unpacking, the calendar accessors, date
// text in the three date formats, the date format-name strings, and the text
// scanners shared with the time and timestamp sources.
//
// Day 1 is 0001-01-01 and day 3652059 is 9999-12-31. Years past 9999 are
// refused when packing: their day numbers would not unpack again.
#include <cstring>

#include "base/types/datetime.h"
#include "psp/psp.h"

namespace kiv::dt {

// Indexed by the day number modulo 7. Day 1 (0001-01-01) is a Monday, so remainder 0 is Sunday and
// the table must start there.
const char *const dayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const dayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const monthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
const char *const monthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Common-year lengths, so February holds 28. lastDayOfMonth supplies the 29 of a leap year.
const uint16_t daysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// Days of the months before each month in a common year.
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Days from 0000-03-01 to the day before day 1 (0001-01-01): March-based
// years put the leap day last, which makes the arithmetic of queryDate exact.
constexpr int64_t kMarchEpochShift = 305;

// Plain ASCII ranges, so the result does not depend on the locale, and a negative char is simply
// not a letter.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the n bytes at text equal name, ignoring ASCII case.
bool equalsIgnoringCase(const char *text, size_t n, const char *name) {
    // Comparing lengths first means a mere prefix such as "Ma" never matches, and it keeps name[i]
    // inside the name in the loop below.
    if (std::strlen(name) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (foldCase(text[i]) != foldCase(name[i])) return false;
    }
    return true;
}

} // namespace

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table directly.
uint16_t lastDayOfMonth(int32_t year, uint16_t month) {
    return (month == 2 && isLeapYear(year)) ? 29 : daysPerMonth[month - 1];
}

// Counts the days of the years before this one, then the days within it. For 2000-03-01, y is 1999
// and the days in the year are 1 + 59 + 1 = 61, giving 61 + 729635 + 499 - 19 + 4 = 730180. Month
// must be 1 to 12. The day is added unchecked, so callers check its range.
int64_t makeDate(int32_t year, uint16_t month, uint16_t day) {
    const int64_t y = static_cast<int64_t>(year) - 1;
    int64_t days = day + kDaysBeforeMonth[month - 1];
    // The month table is for a common year, so dates after February of a leap year need one more
    // day.
    if (month > 2 && isLeapYear(year)) ++days;
    return days + y * 365 + y / 4 - y / 100 + y / 400;
}

// Closed form over 400-year eras of years starting in March, so that the
// leap day falls last; it gives the same dates as searching forward year by
// year, in constant time.
KIV_DATE_T queryDate(KIV_PACKED_DATE_T date) {
    // There is no way to report an error here, so a number out of range reads as 0001-01-01.
    // Callers that must tell the difference check the range first, as kiv_dateUnpack does.
    if (date < 1 || date > KIV_MAX_PACKED_DATE) return KIV_DATE_T{1, 1, 1};
    // Day 1 becomes z = 306, which gives year of era 0, day of year 306 and mp 10, hence January 1
    // of year 1.
    const int64_t z = static_cast<int64_t>(date) + kMarchEpochShift;
    // 146097 is the number of days in 400 Gregorian years, after which the leap pattern repeats.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;                                      // day of era, 0 to 146096
    // The divisions take out the leap days so that 365 divides evenly into years. The last term
    // matters only on the final day of an era: for doe 146096 the sum is 146096 - 100 + 4 - 1 =
    // 145999, which gives year 399. Without it the sum would be 146000 and the year 400, one too
    // many.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // year of era
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // day of March-based year
    // From March on, each run of five months has 153 days (31, 30, 31, 30, 31), so integer
    // division finds the month without a table. Day 30 gives 152 / 153 = 0, March, and day 31
    // gives 157 / 153 = 1, April.
    const int64_t mp = (5 * doy + 2) / 153;                                    // month from March, 0 to 11
    KIV_DATE_T du;
    du.day = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
    du.month = static_cast<uint16_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    du.year = static_cast<int32_t>(yoe + era * 400 + (du.month <= 2 ? 1 : 0));
    return du;
}

// Moves the date by a signed number of days. The sum is taken in 64 bits so that it cannot wrap
// before the range check, and *date keeps its old value on failure.
KIV_RETCODE setDate(KIV_PACKED_DATE_T *date, int32_t days) {
    const int64_t moved = static_cast<int64_t>(*date) + days;
    if (moved < 1 || moved > KIV_MAX_PACKED_DATE) return eBASE_INVDATE;
    *date = static_cast<KIV_PACKED_DATE_T>(moved);
    return sOKAY;
}

// ---- text scanning ----

void skipSpaces(const char **str) {
    while (**str == ' ') ++*str;
}

// Reads unsigned decimal digits up to the first other character. It accepts neither a sign nor
// leading blanks, and on failure both the cursor and the value stay as they were.
KIV_RETCODE parseInt32(const char **str, int32_t *value) {
    const char *p = *str;
    if (*p < '0' || *p > '9') return eRANGE;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v never grows far past the 32-bit range and the 64-bit sum
        // cannot overflow, however long the digit string.
        if (v > INT32_MAX) return eRANGE;
    }
    *value = static_cast<int32_t>(v);
    *str = p;
    return sOKAY;
}

// Works on its own cursor, so a number that fits 32 bits but not 16, such as 70000, leaves the
// caller's position unchanged.
KIV_RETCODE parseUInt16(const char **str, uint16_t *value) {
    const char *p = *str;
    int32_t v = 0;
    KIV_TRY(parseInt32(&p, &v));
    if (v > UINT16_MAX) return eRANGE;
    *value = static_cast<uint16_t>(v);
    *str = p;
    return sOKAY;
}

KIV_RETCODE getSeparator(const char **str, bool (*pred)(char), char *sep) {
    // The terminator is tested before the predicate, so the cursor can never step past the end of
    // the text.
    if (**str == '\0' || !pred(**str)) return eRANGE;
    *sep = **str;
    ++*str;
    return sOKAY;
}

} // namespace kiv::dt

using namespace kiv::dt;

namespace {

constexpr int32_t kMaxYear = 9999;
// Largest value of each number of the numeric date form.
constexpr uint16_t kMaxDateNumber = 32767;

// Numbers of the form "a-b-c" with one separator kind, no blanks between.
KIV_RETCODE scanNumericDate(const char **str, uint16_t num[3]) {
    const char *p = *str;
    char first = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            char sep = 0;
            if (getSeparator(&p, isDateSeparator, &sep) != sOKAY) return eBASE_INVDATE;
            // The first separator fixes the kind for the second, so a text that mixes two of them
            // is refused.
            if (i == 1)
                first = sep;
            else if (sep != first)
                return eBASE_INVDATE;
        }
        if (parseUInt16(&p, &num[i]) != sOKAY || num[i] > kMaxDateNumber) return eBASE_INVDATE;
    }
    *str = p;
    return sOKAY;
}

// "March5, 2020", "mar5 2020": a month name or abbreviation, the day right
// after it, then optional blanks and comma before the year.
KIV_RETCODE scanNamedDate(const char **str, KIV_DATE_T *du) {
    // Bounds the scan of a long run of letters. The longest month name has 9.
    constexpr size_t kMaxWord = 49;
    const char *p = *str;
    size_t n = 0;
    while (isAlpha(p[n])) {
        if (++n > kMaxWord) return eBASE_INVDATE;
    }
    int month = 0;
    for (int m = 0; m < 12 && month == 0; ++m) {
        // The whole word must match, so "Sept5" is refused although "Sep5" and "September5" are
        // accepted.
        if (equalsIgnoringCase(p, n, monthNames[m]) || equalsIgnoringCase(p, n, monthAbbrev[m])) month = m + 1;
    }
    if (month == 0) return eBASE_INVDATE;
    p += n;
    uint16_t day = 0;
    // The day takes every digit that follows: "mar52020" reads as day 52020 and then fails for
    // want of a year.
    if (parseUInt16(&p, &day) != sOKAY) return eBASE_INVDATE;
    skipSpaces(&p);
    if (*p == ',') ++p;
    skipSpaces(&p);
    int32_t year = 0;
    if (parseInt32(&p, &year) != sOKAY) return eBASE_INVDATE;
    du->year = year;
    du->month = static_cast<uint16_t>(month);
    du->day = day;
    *str = p;
    return sOKAY;
}

// A range test on the enumeration values: a new format numbered outside these two ends would be
// refused before any switch sees it.
bool validDateFormat(int32_t df) { return df >= KIV_MMDDYYYY && df <= KIV_DDMMYYYY; }

} // namespace

extern "C" {

// The lowest valid day number, 0001-01-01. The value 0 itself does not unpack.
const KIV_PACKED_DATE_T kiv_dateZero = 1;

// ---- pack and unpack ----

KIV_EXPORT KIV_RETCODE kiv_datePack(const KIV_DATE_T *du, KIV_PACKED_DATE_T *date) {
    if (du == nullptr || date == nullptr) return eINVNULLARG;
    // These checks must come before makeDate, which indexes its month table with month - 1.
    if (du->year < 1 || du->year > kMaxYear || du->month < 1 || du->month > 12 || du->day < 1 || du->day > 31)
        return eBASE_INVDATE;
    const int64_t n = makeDate(du->year, du->month, du->day);
    if (n > KIV_MAX_PACKED_DATE) return eBASE_INVDATE; // 9999-12-32 and the like
    *date = static_cast<KIV_PACKED_DATE_T>(n);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_dateUnpack(KIV_PACKED_DATE_T date, KIV_DATE_T *du) {
    if (du == nullptr) return eINVNULLARG;
    if (date < 1 || date > KIV_MAX_PACKED_DATE) return eBASE_INVDATE;
    *du = queryDate(date);
    return sOKAY;
}

// ---- accessors ----

KIV_EXPORT int32_t kiv_dateYear(KIV_PACKED_DATE_T date) { return queryDate(date).year; }
KIV_EXPORT uint16_t kiv_dateMonth(KIV_PACKED_DATE_T date) { return queryDate(date).month; }
KIV_EXPORT uint16_t kiv_dateDayOfMonth(KIV_PACKED_DATE_T date) { return queryDate(date).day; }

// The distance from January 1 of the same year, counted from 1: 2000-03-01 is 730180 - 730120 + 1
// = 61.
KIV_EXPORT uint16_t kiv_dateDayOfYear(KIV_PACKED_DATE_T date) {
    return static_cast<uint16_t>(date - makeDate(queryDate(date).year, 1, 1) + 1);
}

// Sunday is 1 and Saturday 7, one more than the index into the day name tables.
KIV_EXPORT uint16_t kiv_dateDayOfWeek(KIV_PACKED_DATE_T date) { return static_cast<uint16_t>(date % 7 + 1); }

// Weeks are blocks of seven days counted from January 1, whatever weekday that is, so December 31
// falls in week 53.
KIV_EXPORT uint16_t kiv_dateWeek(KIV_PACKED_DATE_T date) {
    return static_cast<uint16_t>((date - makeDate(queryDate(date).year, 1, 1)) / 7 + 1);
}

KIV_EXPORT uint16_t kiv_dateQuarter(KIV_PACKED_DATE_T date) {
    return static_cast<uint16_t>((queryDate(date).month + 2) / 3);
}

KIV_EXPORT const char *kiv_dateDayName(KIV_PACKED_DATE_T date) { return dayNames[date % 7]; }
KIV_EXPORT const char *kiv_dateDayAbr(KIV_PACKED_DATE_T date) { return dayAbbreviations[date % 7]; }
KIV_EXPORT const char *kiv_dateMonthName(KIV_PACKED_DATE_T date) { return monthNames[queryDate(date).month - 1]; }
KIV_EXPORT const char *kiv_dateMonthAbr(KIV_PACKED_DATE_T date) { return monthAbbrev[queryDate(date).month - 1]; }

// ---- text ----

KIV_RETCODE convertStringToDatePortion(const char **str, KIV_DATE_FORMAT date_fmt, KIV_DATE_T *du) {
    // Scans on a copy and commits the cursor and the date together at the end, so a failure
    // changes neither. On success *str stands just after the date, where a caller can go on
    // reading.
    const char *p = *str;
    skipSpaces(&p);
    KIV_DATE_T d{};
    // A leading letter selects the month-name form, which needs no date format, so date_fmt is not
    // even validated for it.
    if (isAlpha(*p)) {
        KIV_TRY(scanNamedDate(&p, &d));
    } else {
        if (!validDateFormat(date_fmt)) return eINVDATEFMT;
        uint16_t num[3];
        KIV_TRY(scanNumericDate(&p, num));
        switch (date_fmt) {
            case KIV_MMDDYYYY:
                // The three numbers are put into year, month, day order: 3, 4, 2020 is March 4
                // here but April 3 under KIV_DDMMYYYY.
                d = KIV_DATE_T{num[2], num[0], num[1]};
                break;
            case KIV_YYYYMMDD:
                d = KIV_DATE_T{num[0], num[1], num[2]};
                break;
            case KIV_DDMMYYYY:
                d = KIV_DATE_T{num[2], num[1], num[0]};
                break;
        }
    }
    // Only the lower limit of the year is checked here. The upper limit is left to kiv_datePack.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return eBASE_INVDATE;
    *du = d;
    *str = p;
    return sOKAY;
}

// Advances only its own copy of str, so the caller does not learn where the date ended. Neither
// pointer is checked here, unlike in kiv_dateFromString.
KIV_RETCODE dt_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_DATE_T *date) {
    KIV_DATE_T du;
    KIV_TRY(convertStringToDatePortion(&str, date_fmt, &du));
    return kiv_datePack(&du, date);
}

KIV_EXPORT KIV_RETCODE kiv_dateFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_DATE_T *date) {
    if (str == nullptr || date == nullptr) return eINVNULLARG;
    return dt_dateFromString(str, date_fmt, date);
}

KIV_RETCODE dt_dateFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_DATE_T date, KIV_DATE_FORMAT date_fmt,
                          char date_sep) {
    // Separator, format and date are all checked before anything is written, so a refused call
    // produces no partial output.
    KIV_TRY(kiv_dateValidateSeparator(date_sep));
    KIV_TRY(kiv_dateValidateFormat(date_fmt));
    KIV_DATE_T du;
    KIV_TRY(kiv_dateUnpack(date, &du));
    const int sep = static_cast<unsigned char>(date_sep);
    switch (date_fmt) {
        case KIV_YYYYMMDD:
            // Unpacking limits the year to 1 to 9999, so the padded text is always 10 characters,
            // such as "0033-04-05".
            return psp_fnprintf(fcn, ctx, "%04d%c%02hu%c%02hu", du.year, sep, du.month, sep, du.day);
        case KIV_MMDDYYYY:
            return psp_fnprintf(fcn, ctx, "%02hu%c%02hu%c%04d", du.month, sep, du.day, sep, du.year);
        case KIV_DDMMYYYY:
            return psp_fnprintf(fcn, ctx, "%02hu%c%02hu%c%04d", du.day, sep, du.month, sep, du.year);
    }
    return eINVDATEFMT;
}

KIV_EXPORT KIV_RETCODE kiv_dateToString(KIV_PACKED_DATE_T date, KIV_DATE_FORMAT date_fmt, char date_sep, char *buf,
                                        size_t bufSize, size_t *puSize) {
    // Runs the same formatter as the streaming path, with the output directed into the buffer, so
    // both give identical text.
    return formatToBuffer(buf, bufSize, puSize, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_dateFormat(fcn, ctx, date, date_fmt, date_sep);
    });
}

// ---- format names ----

KIV_EXPORT KIV_RETCODE kiv_dateValidateFormat(KIV_DATE_FORMAT df) { return validDateFormat(df) ? sOKAY : eINVDATEFMT; }

KIV_EXPORT KIV_RETCODE kiv_dateValidateSeparator(char ds) { return isDateSeparator(ds) ? sOKAY : eINVDATESEP; }

KIV_EXPORT KIV_RETCODE kiv_dateParseFormatString(const char *format, KIV_DATE_FORMAT *df, char *sep_char) {
    if (format == nullptr || df == nullptr || sep_char == nullptr) return eINVNULLARG;
    const char *at = format;
    while (*at != '\0' && !isDateSeparator(*at)) ++at;
    // The first separator character found decides which one the whole string must use.
    if (*at == '\0') return eINVDATEFMT;
    const char sep = *at;
    // Exactly three non-empty parts between separators.
    const char *part[3];
    size_t len[3];
    const char *p = format;
    for (int i = 0; i < 3; ++i) {
        const char *end = std::strchr(p, sep);
        if (end == nullptr) end = p + std::strlen(p);
        // The first two parts must end at a separator and the third at the terminator. In
        // "MM/DD-YYYY" the separator is '/', so the second part runs to the end and is refused.
        if (end == p || (i < 2 && *end == '\0') || (i == 2 && *end != '\0')) return eINVDATEFMT;
        part[i] = p;
        len[i] = static_cast<size_t>(end - p);
        // After the third part this points one past the terminator, but the loop ends there and it
        // is not read.
        p = end + 1;
    }
    auto is = [&](const char *a, const char *b, const char *c) {
        return equalsIgnoringCase(part[0], len[0], a) && equalsIgnoringCase(part[1], len[1], b) &&
               equalsIgnoringCase(part[2], len[2], c);
    };
    // The outputs are written only once a layout has matched, so a refused string leaves both
    // untouched.
    KIV_DATE_FORMAT found;
    if (is("yyyy", "mm", "dd"))
        found = KIV_YYYYMMDD;
    else if (is("mm", "dd", "yyyy"))
        found = KIV_MMDDYYYY;
    else if (is("dd", "mm", "yyyy"))
        found = KIV_DDMMYYYY;
    else
        return eINVDATEFMT;
    *df = found;
    *sep_char = sep;
    return sOKAY;
}

// The counterpart of kiv_dateParseFormatString, which ignores case and so reads the upper-case
// result back to the same format and separator.
KIV_EXPORT KIV_RETCODE kiv_dateCreateFormatString(KIV_DATE_FORMAT df, char ds, char **fmtString, PSP_MEMTAG tag) {
    KIV_TRY(kiv_dateValidateFormat(df));
    KIV_TRY(kiv_dateValidateSeparator(ds));
    if (fmtString == nullptr) return eINVNULLARG;
    const int sep = static_cast<unsigned char>(ds);
    switch (df) {
        case KIV_YYYYMMDD:
            return psp_makeStrVA_rc(__FILE__, __LINE__, fmtString, tag, "YYYY%cMM%cDD", sep, sep);
        case KIV_MMDDYYYY:
            return psp_makeStrVA_rc(__FILE__, __LINE__, fmtString, tag, "MM%cDD%cYYYY", sep, sep);
        case KIV_DDMMYYYY:
            return psp_makeStrVA_rc(__FILE__, __LINE__, fmtString, tag, "DD%cMM%cYYYY", sep, sep);
    }
    return eINVDATEFMT;
}

} // extern "C"
