// datetime_now.cpp - the current date and time: today's date, the time and
// timestamp of now in a given zone, the zone forms of now, now as text, and
// the nanosecond clock in seconds.
//
// The clock is read in UTC from the platform (broken-down time plus the
// fraction in 1/10000 s) and shifted by the caller's displacement.
#include <ctime>

#include "base/types/datetime.h"
#include "psp/psp.h"

namespace kiv::dt {

KIV_RETCODE getCurrentUTC(KIV_PACKED_DATE_T *date, KIV_PACKED_TIME_T *time) {
    struct tm tm_info;
    uint16_t fraction = 0;
    if (psp_timeUTC(&tm_info, &fraction) == nullptr) return ePSP_FAILURE;
    // A leap second would make a time of a whole day; hold it at :59.
    const uint32_t second = tm_info.tm_sec > 59 ? 59 : static_cast<uint32_t>(tm_info.tm_sec);
    *date = static_cast<KIV_PACKED_DATE_T>(makeDate(tm_info.tm_year + 1900, static_cast<uint16_t>(tm_info.tm_mon + 1),
                                                    static_cast<uint16_t>(tm_info.tm_mday)));
    *time = (static_cast<uint32_t>(tm_info.tm_hour) * 3600 + static_cast<uint32_t>(tm_info.tm_min) * 60 + second) *
                kTicksPerSecond +
            fraction;
    return sOKAY;
}

} // namespace kiv::dt

using namespace kiv::dt;

namespace {

// Now in UTC shifted by tz minutes.
KIV_RETCODE localNow(int16_t tz, KIV_PACKED_TIMESTAMP_T *ts) {
    KIV_PACKED_TIMESTAMP_T now;
    KIV_TRY(getCurrentUTC(&now.date, &now.time));
    KIV_TRY(shiftTimestamp(&now.date, &now.time, tz));
    *ts = now;
    return sOKAY;
}

// Formats into (buf, buflen); a short buffer keeps what fit, unreported.
template <typename Format>
void nowToBuffer(char *buf, size_t buflen, Format &&format) {
    size_t size = 0;
    (void)formatToBuffer(buf, buflen, &size, format); // a short buffer keeps what fit
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_dateToday(int16_t time_zone, KIV_PACKED_DATE_T *date) {
    if (!validTimezone(time_zone)) return eBASE_INVTIMEZONE;
    if (date == nullptr) return sOKAY;
    KIV_PACKED_TIMESTAMP_T now;
    KIV_TRY(localNow(time_zone, &now));
    *date = now.date;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timeNow(int16_t time_zone, KIV_PACKED_TIME_T *time) {
    if (!validTimezone(time_zone)) return eBASE_INVTIMEZONE;
    if (time == nullptr) return sOKAY;
    KIV_PACKED_TIMESTAMP_T now;
    KIV_TRY(localNow(time_zone, &now));
    *time = now.time;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestampNow(int16_t time_zone, KIV_PACKED_TIMESTAMP_T *ts) {
    if (!validTimezone(time_zone)) return eBASE_INVTIMEZONE;
    if (ts == nullptr) return sOKAY;
    return localNow(time_zone, ts);
}

KIV_EXPORT KIV_RETCODE kiv_timetzNow(int16_t tz, KIV_PACKED_TIMETZ_T *timetz) {
    if (!validTimezone(tz)) return eBASE_INVTIMEZONE;
    if (timetz == nullptr) return sOKAY;
    KIV_PACKED_DATE_T date;
    KIV_PACKED_TIME_T time;
    KIV_TRY(getCurrentUTC(&date, &time));
    kiv::dt::setTimeTZ(timetz, time, tz);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestamptzNow(int16_t tz, KIV_PACKED_TIMESTAMPTZ_T *tstz) {
    if (!validTimezone(tz)) return eBASE_INVTIMEZONE;
    if (tstz == nullptr) return sOKAY;
    KIV_PACKED_DATE_T date;
    KIV_PACKED_TIME_T time;
    KIV_TRY(getCurrentUTC(&date, &time));
    kiv::dt::setTimestampTZ(tstz, date, time, tz);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_dateNowAsString(int16_t tz, char *buf, size_t buflen) {
    KIV_PACKED_DATE_T date;
    KIV_TRY(kiv_dateToday(tz, &date));
    nowToBuffer(buf, buflen, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_dateFormat(fcn, ctx, date, KIV_YYYYMMDD, '-');
    });
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timeNowAsString(int16_t tz, char *buf, size_t buflen) {
    KIV_PACKED_TIME_T time;
    KIV_TRY(kiv_timeNow(tz, &time));
    nowToBuffer(buf, buflen,
                [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) { return dt_timeFormat(fcn, ctx, time, KIV_HHMMSSFFFF); });
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timetzNowAsString(int16_t tz, char *buf, size_t buflen) {
    KIV_PACKED_TIMETZ_T timetz;
    KIV_TRY(kiv_timetzNow(tz, &timetz));
    nowToBuffer(buf, buflen, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timetzFormat(fcn, ctx, timetz, KIV_HHMMSSFFFF);
    });
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestampNowAsString(int16_t tz, char *buf, size_t buflen) {
    KIV_PACKED_TIMESTAMP_T ts;
    KIV_TRY(kiv_timestampNow(tz, &ts));
    nowToBuffer(buf, buflen, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timestampFormat(fcn, ctx, ts, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF);
    });
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_timestamptzNowAsString(int16_t tz, char *buf, size_t buflen) {
    KIV_PACKED_TIMESTAMPTZ_T tstz;
    KIV_TRY(kiv_timestamptzNow(tz, &tstz));
    nowToBuffer(buf, buflen, [&](KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx) {
        return dt_timestamptzFormat(fcn, ctx, tstz, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF);
    });
    return sOKAY;
}

KIV_EXPORT double kiv_timestampNowAsDouble(void) { return static_cast<double>(psp_timeNanoSecs()) / 1e9; }

} // extern "C"
