// time_of_day.cpp - the TIME and TIME WITH TIME ZONE types: packing and
// unpacking, the field accessors, time text in the seven time formats (with
// 12-hour input), zone displacements as text, conversion of a time with zone
// to a local time, and the time format-name strings.
//
// A time is a count of 1/10000 s since midnight; in text the fraction is
// written and read as decimal digits of a second. A time with zone keeps the
// UTC time beside the displacement (minutes) of the zone it was written in.
#include <strings.h>

#include "base/types/datetime.h"
#include "psp/psp.h"

namespace kiv::dt {

// The order is part of the contract: kiv_timeParseFormatString turns an index into a format by
// adding 1, and kiv_timeCreateFormatString reads entry tf - 1.
const char *const timeFormats[7] = {"HH",          "HH:MM",        "HH:MM:SS",     "HH:MM:SS.F",
                                    "HH:MM:SS.FF", "HH:MM:SS.FFF", "HH:MM:SS.FFFF"};

// The hour comes straight from the ticks, minute and second from the whole seconds. For 495302500,
// secs is 49530, which gives hour 13, minute 2730 / 60 = 45, second 30 and fraction 2500. When it
// returns false, tu is left untouched.
bool splitTime(KIV_PACKED_TIME_T time, KIV_TIME_T *tu) {
    if (time >= kTicksPerDay) return false;
    const uint32_t secs = time / kTicksPerSecond;
    tu->hour = static_cast<uint16_t>(time / kTicksPerHour);
    tu->minute = static_cast<uint16_t>(secs % 3600 / 60);
    tu->second = static_cast<uint16_t>(secs % 60);
    tu->fraction = static_cast<uint16_t>(time % kTicksPerSecond);
    return true;
}

} // namespace kiv::dt

using namespace kiv::dt;

namespace {

bool validTimeFormat(int32_t tf) { return tf >= KIV_HH && tf <= KIV_HHMMSSFFFF; }

// The fields are unsigned, so upper bounds are enough. A second of 60 and an hour of 24 are
// refused, which keeps each accepted time below kTicksPerDay.
bool validTimeFields(const KIV_TIME_T &tu) {
    return tu.hour <= 23 && tu.minute <= 59 && tu.second <= 59 && tu.fraction <= 9999;
}

// Checks nothing itself, so the fields must have passed validTimeFields. The largest valid input,
// 23:59:59.9999, gives 863999999, which fits the 32-bit arithmetic.
KIV_PACKED_TIME_T packFields(const KIV_TIME_T &tu) {
    return (static_cast<uint32_t>(tu.hour) * 3600 + tu.minute * 60u + tu.second) * kTicksPerSecond + tu.fraction;
}

// A time moved by tz minutes, wrapped into one day.
KIV_PACKED_TIME_T wrapTime(KIV_PACKED_TIME_T time, int32_t tz) {
    // Signed 64-bit arithmetic is needed because a negative tz can take the sum below zero. 01:00
    // moved by -120 minutes is 36000000 - 72000000 = -36000000, and adding a day gives 828000000,
    // which is 23:00.
    int64_t t = static_cast<int64_t>(time) + static_cast<int64_t>(tz) * kTicksPerMinute;
    t %= kTicksPerDay;
    // The remainder keeps the sign of the dividend, so a negative sum is still negative here and
    // needs one day added.
    if (t < 0) t += kTicksPerDay;
    return static_cast<KIV_PACKED_TIME_T>(t);
}

// The fraction as shown with `digits` digits, rounded half up but kept within
// those digits: 9999 shows as .9 rather than .10, since the rounding does not
// carry into the seconds.
uint16_t shownFraction(uint16_t fraction, int digits) {
    static constexpr uint16_t kDivisor[4] = {1000, 100, 10, 1};
    static constexpr uint16_t kLargest[4] = {9, 99, 999, 9999};
    // digits must be 1 to 4, since it indexes both tables without a check.
    const uint16_t div = kDivisor[digits - 1];
    // Adding half the divisor rounds half up: 1250 with 2 digits is (1250 + 50) / 100 = 13. For
    // 9999 the same sum gives 100, which would need a third digit and is held at 99.
    const uint32_t shown = (fraction + div / 2u) / div;
    return static_cast<uint16_t>(shown > kLargest[digits - 1] ? kLargest[digits - 1] : shown);
}

// The digits after the point of a time are a decimal fraction of a second,
// as the formats write them: ".5" is half a second, ".0005" 5/10000 s.
// Digits past the fourth are cut. At least one digit is required.
bool parseFraction(const char **str, uint16_t *fraction) {
    const char *p = *str;
    if (*p < '0' || *p > '9') return false;
    uint32_t value = 0;
    uint32_t scale = kTicksPerSecond;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // After four digits scale is 1. Later digits are still stepped over, so that *str ends
        // behind the whole number, but they add nothing. "25" gives 2 * 1000 + 5 * 100 = 2500.
        if (scale == 1) continue;
        scale /= 10;
        value += static_cast<uint32_t>(*p - '0') * scale;
    }
    *fraction = static_cast<uint16_t>(value);
    *str = p;
    return true;
}

} // namespace

extern "C" {

const KIV_PACKED_TIME_T kiv_timeZero = 0;
const KIV_PACKED_TIMETZ_T kiv_timetzZero = {0, 0};

// ---- pack and unpack ----

KIV_EXPORT KIV_RETCODE kiv_timePack(const KIV_TIME_T *tu, KIV_PACKED_TIME_T *time) {
    if (tu == nullptr || time == nullptr) return eINVNULLARG;
    if (!validTimeFields(*tu)) return eINVLITERAL;
    *time = packFields(*tu);
    return sOKAY;
}

// A time of 24 hours or more gives eINVLITERAL and leaves tu unchanged.
KIV_EXPORT KIV_RETCODE kiv_timeUnpack(KIV_PACKED_TIME_T time, KIV_TIME_T *tu) {
    if (tu == nullptr) return eINVNULLARG;
    return splitTime(time, tu) ? sOKAY : eINVLITERAL;
}

// The fields are packed as they stand, with no shift by tz, and kiv_timetzUnpack hands them back
// the same way. Turning a local time into UTC is done by dt_timetzFromString, not here.
KIV_EXPORT KIV_RETCODE kiv_timetzPack(const KIV_TIMETZ_T *tzu, KIV_PACKED_TIMETZ_T *timetz) {
    if (tzu == nullptr || timetz == nullptr) return eINVNULLARG;
    if (!validTimezone(tzu->tz)) return eBASE_INVTIMEZONE;
    const KIV_TIME_T tu{tzu->hour, tzu->minute, tzu->second, tzu->fraction};
    if (!validTimeFields(tu)) return eINVLITERAL;
    timetz->time = packFields(tu);
    timetz->tz = tzu->tz;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timetzUnpack(KIV_PACKED_TIMETZ_T timetz, KIV_TIMETZ_T *tzu) {
    if (tzu == nullptr) return eINVNULLARG;
    if (!validTimezone(timetz.tz)) return eBASE_INVTIMEZONE;
    KIV_TIME_T tu;
    // tzu is filled only after both the zone and the time have passed, so a failure leaves it
    // unchanged.
    if (!splitTime(timetz.time, &tu)) return eINVLITERAL;
    *tzu = KIV_TIMETZ_T{tu.hour, tu.minute, tu.second, tu.fraction, timetz.tz};
    return sOKAY;
}

// ---- accessors ----

KIV_EXPORT uint16_t kiv_timeHour(KIV_PACKED_TIME_T time) { return static_cast<uint16_t>(time / kTicksPerHour); }

// There is no error code to return, so a time of 24 hours or more reads as 0, just as a real
// minute of 0 does. The second and fraction accessors do the same.
KIV_EXPORT uint16_t kiv_timeMinute(KIV_PACKED_TIME_T time) {
    KIV_TIME_T tu;
    return splitTime(time, &tu) ? tu.minute : 0;
}

KIV_EXPORT uint16_t kiv_timeSecond(KIV_PACKED_TIME_T time) {
    KIV_TIME_T tu;
    return splitTime(time, &tu) ? tu.second : 0;
}

KIV_EXPORT uint16_t kiv_timeFraction(KIV_PACKED_TIME_T time) {
    KIV_TIME_T tu;
    return splitTime(time, &tu) ? tu.fraction : 0;
}

// ---- zones ----

KIV_EXPORT KIV_RETCODE kiv_timetzToTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone, KIV_PACKED_TIME_T *time) {
    // The target zone is the caller's local_timezone; the displacement stored in timetz is not
    // read. A result past midnight wraps, and the change of day is lost: 23:30 UTC at +60 gives
    // 00:30.
    if (!validTimezone(local_timezone)) return eBASE_INVTIMEZONE;
    if (time == nullptr) return eINVNULLARG;
    // This has to come before wrapTime, which would fold an out-of-range time into a valid one and
    // hide the error.
    if (timetz.time >= kTicksPerDay) return eINVLITERAL;
    *time = wrapTime(timetz.time, local_timezone);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timetzToKivTime(KIV_PACKED_TIMETZ_T timetz, int16_t local_timezone, KIV_TIME_T *time) {
    if (!validTimezone(local_timezone)) return eBASE_INVTIMEZONE;
    if (time == nullptr) return eINVNULLARG;
    KIV_PACKED_TIME_T local;
    KIV_TRY(kiv_timetzToTime(timetz, local_timezone, &local));
    // The result can be ignored because wrapTime always returns a time below one day, so splitTime
    // cannot fail here.
    splitTime(local, time);
    return sOKAY;
}

// ---- text ----

KIV_RETCODE convertStringToTimePortion(const char **str, KIV_PACKED_TIME_T *time) {
    // Scanning goes through a copy of the pointer; *str and *time are written only at the end, so
    // a failed scan leaves both as they were.
    const char *p = *str;
    skipSpaces(&p);
    KIV_TIME_T tu{};
    char sep = 0;
    // Hour, minute and second are all required, so "12:30" fails. Whatever code a helper returns,
    // the caller sees eINVLITERAL.
    if (parseUInt16(&p, &tu.hour) != sOKAY || getSeparator(&p, isTimeSeparator, &sep) != sOKAY ||
        parseUInt16(&p, &tu.minute) != sOKAY || getSeparator(&p, isTimeSeparator, &sep) != sOKAY ||
        parseUInt16(&p, &tu.second) != sOKAY)
        return eINVLITERAL;
    // The point is optional, and without it the fraction stays 0 from the initialisation of tu.
    // Once a point is read a digit must follow, so "10:20:30." fails.
    if (getSeparator(&p, isFractionSeparator, &sep) == sOKAY && !parseFraction(&p, &tu.fraction)) return eINVLITERAL;
    // The suffix must follow the digits directly, and its m is optional. With p, 1 becomes 13
    // while 12 stays 12; with a, 12 becomes 0.
    if (*p == 'p' || *p == 'P') {
        if (tu.hour < 12) tu.hour = static_cast<uint16_t>(tu.hour + 12);
        ++p;
        if (*p == 'm' || *p == 'M') ++p;
    } else if (*p == 'a' || *p == 'A') {
        if (tu.hour == 12) tu.hour = 0;
        ++p;
        if (*p == 'm' || *p == 'M') ++p;
    }
    // The range check waits until the suffix has been applied, so it judges the 24-hour value that
    // gets packed.
    if (!validTimeFields(tu)) return eINVLITERAL;
    *time = packFields(tu);
    *str = p;
    return sOKAY;
}

KIV_RETCODE convertStringToTimezonePortion(const char **str, int16_t *tz_disp) {
    const char *p = *str;
    skipSpaces(&p);
    char sign = 0;
    char colon = 0;
    uint16_t hours = 0;
    uint16_t minutes = 0;
    KIV_TRY(getSeparator(&p, isTimezoneSign, &sign));
    KIV_TRY(parseUInt16(&p, &hours));
    KIV_TRY(getSeparator(&p, isTimeSeparator, &colon));
    KIV_TRY(parseUInt16(&p, &minutes));
    // These limits allow up to 24:59, or 1499 minutes, which fits int16_t. Whether the
    // displacement is an accepted zone is a separate question, which dt_timetzFromString and
    // dt_timestamptzFromString settle with validTimezone.
    if (minutes > 59 || hours > 24) return eINVLITERAL;
    // The sign applies to hours and minutes together: "-05:30" is 5 * 60 + 30 = 330, stored as
    // -330.
    const int32_t disp = hours * 60 + minutes;
    *tz_disp = static_cast<int16_t>(sign == '-' ? -disp : disp);
    *str = p;
    return sOKAY;
}

// Only the local copy of str moves, so the caller does not learn where the time ended.
KIV_EXPORT KIV_RETCODE kiv_timeFromString(const char *str, KIV_PACKED_TIME_T *time) {
    if (str == nullptr || time == nullptr) return eINVNULLARG;
    return convertStringToTimePortion(&str, time);
}

KIV_EXPORT KIV_RETCODE kiv_timezoneFromString(const char *str, int16_t *tz_disp) {
    if (str == nullptr || tz_disp == nullptr) return eINVNULLARG;
    return convertStringToTimezonePortion(&str, tz_disp);
}

KIV_RETCODE dt_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz) {
    KIV_PACKED_TIME_T local;
    int16_t tz;
    // This call moves str past the time, and the zone scanner carries on from there. The order of
    // the two calls must match the text.
    KIV_TRY(convertStringToTimePortion(&str, &local));
    KIV_TRY(convertStringToTimezonePortion(&str, &tz));
    if (!validTimezone(tz)) return eBASE_INVTIMEZONE;
    // Local time minus the displacement gives UTC, wrapped because there is no date to carry into:
    // "01:00:00 +02:00" is stored as 23:00 with tz 120.
    timetz->time = wrapTime(local, -tz);
    timetz->tz = tz;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timetzFromString(const char *str, KIV_PACKED_TIMETZ_T *timetz) {
    if (str == nullptr || timetz == nullptr) return eINVNULLARG;
    return dt_timetzFromString(str, timetz);
}

KIV_RETCODE dt_timeFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIME_T time, KIV_TIME_FORMAT time_fmt) {
    KIV_TRY(kiv_timeValidateFormat(time_fmt));
    KIV_TIME_T tu;
    if (!splitTime(time, &tu)) return eINVLITERAL;
    // Parts the format leaves out are cut, not rounded: 13:59:59 in KIV_HH prints "13". Only a
    // shortened fraction is rounded, by shownFraction.
    switch (time_fmt) {
        case KIV_HH:
            return psp_fnprintf(fcn, ctx, "%02hu", tu.hour);
        case KIV_HHMM:
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu", tu.hour, tu.minute);
        case KIV_HHMMSS:
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu:%02hu", tu.hour, tu.minute, tu.second);
        case KIV_HHMMSSF:
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu:%02hu.%hu", tu.hour, tu.minute, tu.second,
                                shownFraction(tu.fraction, 1));
        case KIV_HHMMSSFF:
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu:%02hu.%02hu", tu.hour, tu.minute, tu.second,
                                shownFraction(tu.fraction, 2));
        case KIV_HHMMSSFFF:
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu:%02hu.%03hu", tu.hour, tu.minute, tu.second,
                                shownFraction(tu.fraction, 3));
        case KIV_HHMMSSFFFF:
            // Four digits hold each tick exactly, so the fraction needs no rounding.
            return psp_fnprintf(fcn, ctx, "%02hu:%02hu:%02hu.%04hu", tu.hour, tu.minute, tu.second, tu.fraction);
    }
    return eINVTIMEFMT;
}

KIV_RETCODE dt_timezoneFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, int16_t tz) {
    // Dividing a negative tz would give negative parts, so the sign is printed on its own: -330
    // becomes "-05:30". It also keeps the sign for -30, printed as "-00:30", where the hour is 0.
    // Callers check the zone beforehand.
    const int32_t magnitude = tz < 0 ? -tz : tz;
    return psp_fnprintf(fcn, ctx, "%c%02hu:%02u", tz < 0 ? '-' : '+', static_cast<uint16_t>(magnitude / 60),
                        static_cast<unsigned>(magnitude % 60));
}

KIV_RETCODE dt_timetzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMETZ_T timetz,
                            KIV_TIME_FORMAT time_fmt) {
    if (!validTimezone(timetz.tz)) return eBASE_INVTIMEZONE;
    KIV_TRY(kiv_timeValidateFormat(time_fmt));
    // dt_timeFormat could not catch this, because it gets the wrapped time, which is always below
    // a day.
    if (timetz.time >= kTicksPerDay) return eINVLITERAL;
    KIV_TRY(dt_timeFormat(fcn, ctx, wrapTime(timetz.time, timetz.tz), time_fmt));
    KIV_TRY(fcn(ctx, ' '));
    return dt_timezoneFormat(fcn, ctx, timetz.tz);
}

KIV_EXPORT KIV_RETCODE kiv_timeToString(KIV_PACKED_TIME_T time, KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize,
                                        size_t *puSize) {
    return formatToBuffer(buf, bufSize, puSize, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timeFormat(fcn, ctx, time, time_fmt);
    });
}

// The lambda may capture by reference because formatToBuffer runs it before returning. If it
// fails, the error is returned and *puSize is not set.
KIV_EXPORT KIV_RETCODE kiv_timetzToString(KIV_PACKED_TIMETZ_T timetz, KIV_TIME_FORMAT time_fmt, char *buf,
                                          size_t bufSize, size_t *puSize) {
    return formatToBuffer(buf, bufSize, puSize, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timetzFormat(fcn, ctx, timetz, time_fmt);
    });
}

// ---- format names ----

KIV_EXPORT KIV_RETCODE kiv_timeValidateFormat(KIV_TIME_FORMAT tf) { return validTimeFormat(tf) ? sOKAY : eINVTIMEFMT; }

// The whole name must match, ignoring case: "hh:mm" is found at index 1 and gives format 2.
// Without a match *tf is unchanged.
KIV_EXPORT KIV_RETCODE kiv_timeParseFormatString(const char *format, KIV_TIME_FORMAT *tf) {
    if (format == nullptr || tf == nullptr) return eINVNULLARG;
    for (int i = 0; i < 7; ++i) {
        if (strcasecmp(format, timeFormats[i]) == 0) {
            *tf = static_cast<KIV_TIME_FORMAT>(i + 1);
            return sOKAY;
        }
    }
    return eINVTIMEFMT;
}

KIV_EXPORT KIV_RETCODE kiv_timeCreateFormatString(KIV_TIME_FORMAT tf, char **fmtString, PSP_MEMTAG tag) {
    // The check must come first, since tf - 1 is used as an index into timeFormats below.
    KIV_TRY(kiv_timeValidateFormat(tf));
    if (fmtString == nullptr) return eINVNULLARG;
    return psp_makeStrVA_rc(__FILE__, __LINE__, fmtString, tag, "%s", timeFormats[tf - 1]);
}

} // extern "C"
