// timestamp.cpp - the TIMESTAMP and TIMESTAMP WITH TIME ZONE types: packing
// and unpacking, the calendar accessors of timestamps, whole days between two
// timestamps, comparison, conversion between UTC and local time with the date
// carried across midnight, and timestamp text.
//
// A timestamp is a day number and a time of day; the zone form holds both in
// UTC beside the displacement in minutes of the zone it was written in.
#include "base/types/datetime.h"
#include "psp/psp.h"

namespace kiv::dt {

// Carries at most one day, so tz must lie within 1440 minutes either way; the callers check it
// with validTimezone first. 23:30 at +60 is 846000000 + 36000000 = 882000000, and taking off a day
// leaves 18000000, which is 00:30 on the next day.
KIV_RETCODE shiftTimestamp(KIV_PACKED_DATE_T *date, KIV_PACKED_TIME_T *time, int32_t tz) {
    if (*time >= kTicksPerDay) return eINVLITERAL;
    int64_t t = static_cast<int64_t>(*time) + static_cast<int64_t>(tz) * kTicksPerMinute;
    // The date is moved in a copy, because setDate can fail at either end of the calendar. Day 1
    // at 00:30 shifted by -60 fails, and *date and *time then keep their values.
    KIV_PACKED_DATE_T d = *date;
    if (t >= kTicksPerDay) {
        t -= kTicksPerDay;
        KIV_TRY(setDate(&d, 1));
    } else if (t < 0) {
        t += kTicksPerDay;
        KIV_TRY(setDate(&d, -1));
    }
    *date = d;
    *time = static_cast<KIV_PACKED_TIME_T>(t);
    return sOKAY;
}

// Uses the displacement stored in the value itself, where kiv_timestamptzToTimestamp uses one
// given by the caller.
KIV_RETCODE timestamptzToLocalTimestamp(const KIV_PACKED_TIMESTAMPTZ_T *tstz, KIV_PACKED_TIMESTAMP_T *ts) {
    if (!validTimezone(tstz->tz)) return eBASE_INVTIMEZONE;
    KIV_PACKED_TIMESTAMP_T local{tstz->date, tstz->time};
    KIV_TRY(shiftTimestamp(&local.date, &local.time, tstz->tz));
    *ts = local;
    return sOKAY;
}

} // namespace kiv::dt

using namespace kiv::dt;

namespace {

// Works on the plain and the zone form alike, since it reads only date and time. Day numbers rise
// with the calendar, so comparing integers gives the order in time.
template <typename T>
KIV_COMPARE compareDateTime(const T *a, const T *b) {
    if (a->date != b->date) return a->date < b->date ? KIV_LT : KIV_GT;
    if (a->time != b->time) return a->time < b->time ? KIV_LT : KIV_GT;
    return KIV_EQ;
}

// Everything a timestamp format checks, so that a failure emits nothing.
KIV_RETCODE checkTimestampFormat(KIV_PACKED_TIMESTAMP_T ts, KIV_DATE_FORMAT date_fmt, char date_sep,
                                 KIV_TIME_FORMAT time_fmt) {
    // The order of the checks decides which error is reported when several arguments are bad:
    // separator, date format, date, time format, then time.
    KIV_TRY(kiv_dateValidateSeparator(date_sep));
    KIV_TRY(kiv_dateValidateFormat(date_fmt));
    // Day numbers start at 1, so 0 is not a date.
    if (ts.date < 1 || ts.date > KIV_MAX_PACKED_DATE) return eBASE_INVDATE;
    KIV_TRY(kiv_timeValidateFormat(time_fmt));
    if (ts.time >= kTicksPerDay) return eINVLITERAL;
    return sOKAY;
}

} // namespace

extern "C" {

// The date is 1, not 0, because day 1 is the first valid day; an all-zero timestamp would be
// refused by checkTimestampFormat.
const KIV_PACKED_TIMESTAMP_T kiv_timestampZero = {1, 0};
const KIV_PACKED_TIMESTAMPTZ_T kiv_timestamptzZero = {1, 0, 0};

// ---- pack and unpack ----

KIV_EXPORT KIV_RETCODE kiv_timestampPack(const KIV_TIMESTAMP_T *tsu, KIV_PACKED_TIMESTAMP_T *ts) {
    if (tsu == nullptr || ts == nullptr) return eINVNULLARG;
    const KIV_DATE_T du{tsu->year, tsu->month, tsu->day};
    const KIV_TIME_T tu{tsu->hour, tsu->minute, tsu->second, tsu->fraction};
    KIV_PACKED_TIMESTAMP_T packed;
    // Both parts are packed into a local value, so a valid date followed by a bad time leaves *ts
    // unchanged. If both are bad, the error for the date is returned.
    KIV_TRY(kiv_datePack(&du, &packed.date));
    KIV_TRY(kiv_timePack(&tu, &packed.time));
    *ts = packed;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestampUnpack(KIV_PACKED_TIMESTAMP_T ts, KIV_TIMESTAMP_T *tsu) {
    if (tsu == nullptr) return eINVNULLARG;
    KIV_DATE_T du;
    KIV_TIME_T tu;
    // The date is checked before the time, and tsu is filled only when both could be unpacked.
    KIV_TRY(kiv_dateUnpack(ts.date, &du));
    KIV_TRY(kiv_timeUnpack(ts.time, &tu));
    *tsu = KIV_TIMESTAMP_T{du.year, du.month, du.day, tu.hour, tu.minute, tu.second, tu.fraction};
    return sOKAY;
}

// The fields are stored as they stand and tz is only recorded beside them. To store a local time
// use kiv_timestamptzFromTimestamp, which shifts it to UTC.
KIV_EXPORT KIV_RETCODE kiv_timestamptzPack(const KIV_TIMESTAMPTZ_T *tsu, KIV_PACKED_TIMESTAMPTZ_T *tstz) {
    if (tsu == nullptr || tstz == nullptr) return eINVNULLARG;
    if (!validTimezone(tsu->tz)) return eBASE_INVTIMEZONE;
    const KIV_TIMESTAMP_T fields{tsu->year, tsu->month, tsu->day, tsu->hour, tsu->minute, tsu->second, tsu->fraction};
    KIV_PACKED_TIMESTAMP_T ts;
    KIV_TRY(kiv_timestampPack(&fields, &ts));
    kiv::dt::setTimestampTZ(tstz, ts.date, ts.time, tsu->tz);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestamptzUnpack(KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_TIMESTAMPTZ_T *tsu) {
    if (tsu == nullptr) return eINVNULLARG;
    if (!validTimezone(tstz.tz)) return eBASE_INVTIMEZONE;
    KIV_TIMESTAMP_T f;
    // The fields come back as stored, in UTC. timestamptzToLocalTimestamp gives the local reading.
    KIV_TRY(kiv_timestampUnpack(KIV_PACKED_TIMESTAMP_T{tstz.date, tstz.time}, &f));
    *tsu = KIV_TIMESTAMPTZ_T{f.year, f.month, f.day, f.hour, f.minute, f.second, f.fraction, tstz.tz};
    return sOKAY;
}

// ---- accessors ----

KIV_EXPORT int32_t kiv_timestampYear(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateYear(ts.date); }
// The calendar accessors pass on only the day number, so the time of day plays no part. For the
// local calendar of a value with zone, convert it first, as the shift may change the day.
KIV_EXPORT uint16_t kiv_timestampMonth(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateMonth(ts.date); }
KIV_EXPORT uint16_t kiv_timestampDayOfMonth(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateDayOfMonth(ts.date); }
KIV_EXPORT uint16_t kiv_timestampDayOfYear(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateDayOfYear(ts.date); }
KIV_EXPORT uint16_t kiv_timestampDayOfWeek(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateDayOfWeek(ts.date); }
KIV_EXPORT uint16_t kiv_timestampWeek(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateWeek(ts.date); }
KIV_EXPORT uint16_t kiv_timestampQuarter(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateQuarter(ts.date); }
KIV_EXPORT const char *kiv_timestampDayName(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateDayName(ts.date); }
KIV_EXPORT const char *kiv_timestampDayAbr(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateDayAbr(ts.date); }
KIV_EXPORT const char *kiv_timestampMonthName(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateMonthName(ts.date); }
KIV_EXPORT const char *kiv_timestampMonthAbr(KIV_PACKED_TIMESTAMP_T ts) { return kiv_dateMonthAbr(ts.date); }
KIV_EXPORT uint16_t kiv_timestampHour(KIV_PACKED_TIMESTAMP_T ts) { return kiv_timeHour(ts.time); }
// Minute, second and fraction read as 0 when the time is 24 hours or more.
KIV_EXPORT uint16_t kiv_timestampMinute(KIV_PACKED_TIMESTAMP_T ts) { return kiv_timeMinute(ts.time); }
KIV_EXPORT uint16_t kiv_timestampSecond(KIV_PACKED_TIMESTAMP_T ts) { return kiv_timeSecond(ts.time); }
KIV_EXPORT uint16_t kiv_timestampFraction(KIV_PACKED_TIMESTAMP_T ts) { return kiv_timeFraction(ts.time); }

// The result is a distance without a sign: swapping start and end gives the same number. From day
// 100 at 18:00 to day 103 at 06:00 the dates differ by 3, but only 2 whole days have passed.
KIV_EXPORT KIV_RETCODE kiv_timestampDaysDiff(KIV_PACKED_TIMESTAMP_T start, KIV_PACKED_TIMESTAMP_T end, uint32_t *diff) {
    if (diff == nullptr) return eINVNULLARG;
    // Putting the earlier value first keeps the unsigned subtraction below from wrapping around.
    const bool ordered = compareDateTime(&start, &end) != KIV_GT;
    const KIV_PACKED_TIMESTAMP_T &early = ordered ? start : end;
    const KIV_PACKED_TIMESTAMP_T &late = ordered ? end : start;
    uint32_t days = late.date - early.date;
    // A day is whole only once the later time of day has caught up.
    if (days > 0 && late.time < early.time) --days;
    *diff = days;
    return sOKAY;
}

KIV_COMPARE dt_timestampCompare(const KIV_PACKED_TIMESTAMP_T *a, const KIV_PACKED_TIMESTAMP_T *b) {
    return compareDateTime(a, b);
}

// There is no date here, so only the UTC times count: 10:00 at +02:00 and 08:00 at +00:00 are both
// stored as 08:00 and compare equal.
KIV_COMPARE dt_timetzCompare(const KIV_PACKED_TIMETZ_T *a, const KIV_PACKED_TIMETZ_T *b) {
    if (a->time != b->time) return a->time < b->time ? KIV_LT : KIV_GT;
    return KIV_EQ;
}

// KIV_EQ means the same instant, not the same bytes, because the two displacements may differ.
KIV_COMPARE dt_timestamptzCompare(const KIV_PACKED_TIMESTAMPTZ_T *a, const KIV_PACKED_TIMESTAMPTZ_T *b) {
    return compareDateTime(a, b);
}

// ---- zones ----

KIV_EXPORT KIV_RETCODE kiv_timestamptzToTimestamp(KIV_PACKED_TIMESTAMPTZ_T tstz, int16_t local_tz,
                                                  KIV_PACKED_TIMESTAMP_T *ts) {
    // Only the caller's zone is checked, since the displacement stored in tstz is not used for the
    // result.
    if (!validTimezone(local_tz)) return eBASE_INVTIMEZONE;
    if (ts == nullptr) return eINVNULLARG;
    KIV_PACKED_TIMESTAMP_T local{tstz.date, tstz.time};
    KIV_TRY(shiftTimestamp(&local.date, &local.time, local_tz));
    *ts = local;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestamptzFromTimestamp(KIV_PACKED_TIMESTAMP_T ts, int16_t tz,
                                                    KIV_PACKED_TIMESTAMPTZ_T *tstz) {
    if (!validTimezone(tz)) return eBASE_INVTIMEZONE;
    if (tstz == nullptr) return eINVNULLARG;
    // Going from local time to UTC subtracts the displacement: 00:30 at +60 becomes 23:30 on the
    // day before. ts is a by-value parameter, so shifting it in place does not touch the caller's
    // value, and tstz is written only if the shift succeeds.
    KIV_TRY(shiftTimestamp(&ts.date, &ts.time, -tz));
    kiv::dt::setTimestampTZ(tstz, ts.date, ts.time, tz);
    return sOKAY;
}

// ---- text ----

KIV_RETCODE dt_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMP_T *ts) {
    const char *p = str;
    // These defaults fill in the part the text lacks: a date alone gets kiv_timeZero, a time alone
    // gets kiv_dateZero.
    KIV_PACKED_TIMESTAMP_T value{kiv_dateZero, kiv_timeZero};
    KIV_DATE_T du;
    const KIV_RETCODE rc = convertStringToDatePortion(&p, date_fmt, &du);
    // Only eBASE_INVDATE leads to a second attempt. An unknown format gives another code, which is
    // returned below. If the text is no time either, the caller gets the time scanner's error.
    if (rc == eBASE_INVDATE) {
        // No date: the text must hold a time, read from its start.
        p = str;
        KIV_TRY(convertStringToTimePortion(&p, &value.time));
    } else {
        if (rc != sOKAY) return rc;
        // A failure here is returned directly; the text is not tried again as a time.
        KIV_TRY(kiv_datePack(&du, &value.date));
        skipSpaces(&p);
        // After the date and any blanks the text must end or go on with a valid time, so other
        // text there is an error. What follows the time is not examined.
        if (*p != '\0') KIV_TRY(convertStringToTimePortion(&p, &value.time));
    }
    *ts = value;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestampFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMP_T *ts) {
    if (str == nullptr || ts == nullptr) return eINVNULLARG;
    return dt_timestampFromString(str, date_fmt, ts);
}

KIV_RETCODE dt_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt, KIV_PACKED_TIMESTAMPTZ_T *tstz) {
    KIV_DATE_T du;
    KIV_PACKED_TIMESTAMP_T local;
    int16_t tz;
    // Date, time and zone are all required, unlike in dt_timestampFromString. Each scanner moves
    // str to where the next one starts, so the calls must stay in this order.
    KIV_TRY(convertStringToDatePortion(&str, date_fmt, &du));
    KIV_TRY(kiv_datePack(&du, &local.date));
    KIV_TRY(convertStringToTimePortion(&str, &local.time));
    KIV_TRY(convertStringToTimezonePortion(&str, &tz));
    if (!validTimezone(tz)) return eBASE_INVTIMEZONE;
    // The text holds local time, so this last step shifts it to UTC and may change the day. It
    // writes tstz only on success.
    return kiv_timestamptzFromTimestamp(local, tz, tstz);
}

KIV_EXPORT KIV_RETCODE kiv_timestamptzFromString(const char *str, KIV_DATE_FORMAT date_fmt,
                                                 KIV_PACKED_TIMESTAMPTZ_T *tstz) {
    if (str == nullptr || tstz == nullptr) return eINVNULLARG;
    return dt_timestamptzFromString(str, date_fmt, tstz);
}

KIV_RETCODE dt_timestampFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMP_T ts,
                               KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt) {
    // The time has to be checked now, because dt_timeFormat would find a bad one only after the
    // date had gone out.
    KIV_TRY(checkTimestampFormat(ts, date_fmt, date_sep, time_fmt));
    KIV_TRY(dt_dateFormat(fcn, ctx, ts.date, date_fmt, date_sep));
    KIV_TRY(fcn(ctx, ' '));
    return dt_timeFormat(fcn, ctx, ts.time, time_fmt);
}

KIV_RETCODE dt_timestamptzFormat(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, KIV_PACKED_TIMESTAMPTZ_T tstz,
                                 KIV_DATE_FORMAT date_fmt, char date_sep, KIV_TIME_FORMAT time_fmt) {
    KIV_PACKED_TIMESTAMP_T local;
    // The text shows the local reading, so 23:30 UTC with tz 60 prints as 00:30 of the next day,
    // followed by "+01:00". A value whose local date leaves the calendar fails here, before any
    // output.
    KIV_TRY(timestamptzToLocalTimestamp(&tstz, &local));
    KIV_TRY(checkTimestampFormat(local, date_fmt, date_sep, time_fmt));
    KIV_TRY(dt_timestampFormat(fcn, ctx, local, date_fmt, date_sep, time_fmt));
    KIV_TRY(fcn(ctx, ' '));
    // The zone was already checked by timestamptzToLocalTimestamp, as dt_timezoneFormat does not
    // check it.
    return dt_timezoneFormat(fcn, ctx, tstz.tz);
}

KIV_EXPORT KIV_RETCODE kiv_timestampToString(KIV_PACKED_TIMESTAMP_T ts, KIV_DATE_FORMAT date_fmt, char date_sep,
                                             KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize, size_t *puSize) {
    return formatToBuffer(buf, bufSize, puSize, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timestampFormat(fcn, ctx, ts, date_fmt, date_sep, time_fmt);
    });
}

// Errors from the formatter come back through formatToBuffer unchanged, while text that does not
// fit gives sTRUNCATE.
KIV_EXPORT KIV_RETCODE kiv_timestamptzToString(KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_DATE_FORMAT date_fmt, char date_sep,
                                               KIV_TIME_FORMAT time_fmt, char *buf, size_t bufSize, size_t *puSize) {
    return formatToBuffer(buf, bufSize, puSize, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timestamptzFormat(fcn, ctx, tstz, date_fmt, date_sep, time_fmt);
    });
}

} // extern "C"
