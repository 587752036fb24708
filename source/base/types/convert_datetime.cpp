/*
 * convert_datetime.cpp - the converters of the conversion matrix between the
 * five date and time types (date, time, time with zone, timestamp, timestamp
 * with zone), other than the same-type copies of convert_identity.cpp.
 *
 * Where the destination needs a part the source lacks, it comes from the
 * clock: a date becomes a timestamp at the current time of day in the
 * context's display zone, a time becomes a timestamp on today's date in that
 * zone, and a time with zone is put on today's UTC date. A value with zone
 * converted to a type without one is read in its own zone (the local time
 * where it was recorded); the display zone plays no part there. Zone checks
 * and the clock are the date and time module's (datetime.h).
 */
#include "convert.h"

#include <cstring>
#include <utility>

#include "datetime.h"

static_assert(sizeof(KIV_PACKED_DATE_T) == 4 && sizeof(KIV_PACKED_TIME_T) == 4 &&
                  sizeof(KIV_PACKED_TIMETZ_T) == 8 && sizeof(KIV_PACKED_TIMESTAMP_T) == 8 &&
                  sizeof(KIV_PACKED_TIMESTAMPTZ_T) == 12,
              "destination sizes of the date and time conversions");

namespace {

/* The source value; payloads need not be aligned. */
template <typename T>
T sourceOf(const CNVCB *cb) {
    T v;
    memcpy(&v, cb->pvSrc, sizeof v);
    return v;
}

/* The frame every converter here shares. Without a destination only the
 * size is reported: the clock is not read and the source not looked at,
 * unless checkOnSizeQuery asks for the value to be built (and so checked)
 * all the same. A destination of tDstLen 0 is a value's own storage, room
 * for one value; a smaller nonzero room is lost data and nothing is written.
 * build(Dst *) makes the value; its error is returned. */
template <typename Dst, typename Build>
KIV_RETCODE convertOne(CNVCB *cb, bool checkOnSizeQuery, Build &&build) {
    if (cb->pvDst == nullptr) {
        if (checkOnSizeQuery) {
            if (cb->pvSrc == nullptr) return eINVARG;
            Dst unused{};
            KIV_TRY(build(&unused));
        }
        cb->tSize = sizeof(Dst);
        return sOKAY;
    }
    if (cb->tDstLen != 0 && cb->tDstLen < sizeof(Dst)) return eDATALOST;
    if (cb->pvSrc == nullptr) return eINVARG;
    Dst out{}; /* padding bytes of the zone forms go out as 0 */
    KIV_TRY(build(&out));
    memcpy(cb->pvDst, &out, sizeof out);
    cb->tSize = sizeof out;
    return sOKAY;
}

template <typename Dst, typename Build>
KIV_RETCODE convertOne(CNVCB *cb, Build &&build) {
    return convertOne<Dst>(cb, false, std::forward<Build>(build));
}

/* A time with zone on today's UTC date. The value's zone is checked by
 * reading the time in it, though that reading is not kept: the stored time
 * is already UTC. */
KIV_RETCODE timeTZToTimestampTZ(const KIV_PACKED_TIMETZ_T *pTmzv, KIV_PACKED_TIMESTAMPTZ_T *pTszv) {
    KIV_PACKED_TIME_T local;
    KIV_TRY(kiv_timetzToTime(*pTmzv, pTmzv->tz, &local));
    KIV_PACKED_DATE_T today;
    KIV_TRY(kiv_dateToday(0, &today));
    pTszv->date = today;
    pTszv->time = pTmzv->time;
    pTszv->tz = pTmzv->tz;
    return sOKAY;
}

/* The source timestamp with zone as the local date and time in its own zone;
 * stored in ptsDst when that is not NULL. */
KIV_RETCODE timestampTZToTimestamp(const CNVCB *cb, KIV_PACKED_TIMESTAMP_T *ptsDst) {
    const auto tstz = sourceOf<KIV_PACKED_TIMESTAMPTZ_T>(cb);
    KIV_PACKED_TIMESTAMP_T local;
    KIV_TRY(kiv_timestamptzToTimestamp(tstz, tstz.tz, &local));
    if (ptsDst != nullptr) *ptsDst = local;
    return sOKAY;
}

} // namespace

/* ---- from a date ---- */

/* The date at the current time of day in the display zone. */
KIV_RETCODE cnv_dateToTimestamp(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMP_T>(cb, [cb](KIV_PACKED_TIMESTAMP_T *out) {
        KIV_PACKED_TIMETZ_T now;
        KIV_TRY(kiv_timetzNow(cb->tz_disp, &now));
        KIV_PACKED_TIME_T local;
        KIV_TRY(kiv_timetzToTime(now, cb->tz_disp, &local));
        out->date = sourceOf<KIV_PACKED_DATE_T>(cb);
        out->time = local;
        return sOKAY;
    });
}

/* The date beside the current UTC time of day, zone the display zone. */
KIV_RETCODE cnv_dateToTimestampTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMPTZ_T>(cb, [cb](KIV_PACKED_TIMESTAMPTZ_T *out) {
        KIV_PACKED_TIMETZ_T now;
        KIV_TRY(kiv_timetzNow(cb->tz_disp, &now));
        out->date = sourceOf<KIV_PACKED_DATE_T>(cb);
        out->time = now.time;
        out->tz = cb->tz_disp;
        return sOKAY;
    });
}

/* ---- from a time ---- */

/* The time as UTC, zone 0. */
KIV_RETCODE cnv_timeToTimeTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMETZ_T>(cb, [cb](KIV_PACKED_TIMETZ_T *out) {
        out->time = sourceOf<KIV_PACKED_TIME_T>(cb);
        out->tz = 0;
        return sOKAY;
    });
}

/* Today's date in the display zone at the time. */
KIV_RETCODE cnv_timeToTimestamp(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMP_T>(cb, [cb](KIV_PACKED_TIMESTAMP_T *out) {
        KIV_PACKED_DATE_T today;
        KIV_TRY(kiv_dateToday(cb->tz_disp, &today));
        out->date = today;
        out->time = sourceOf<KIV_PACKED_TIME_T>(cb);
        return sOKAY;
    });
}

/* Today's date in the display zone, the time, zone the display zone. */
KIV_RETCODE cnv_timeToTimestampTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMPTZ_T>(cb, [cb](KIV_PACKED_TIMESTAMPTZ_T *out) {
        KIV_PACKED_DATE_T today;
        KIV_TRY(kiv_dateToday(cb->tz_disp, &today));
        out->date = today;
        out->time = sourceOf<KIV_PACKED_TIME_T>(cb);
        out->tz = cb->tz_disp;
        return sOKAY;
    });
}

/* ---- from a time with zone ---- */

/* The local time in the value's own zone. */
KIV_RETCODE cnv_timeTZToTime(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIME_T>(cb, [cb](KIV_PACKED_TIME_T *out) {
        const auto timetz = sourceOf<KIV_PACKED_TIMETZ_T>(cb);
        return kiv_timetzToTime(timetz, timetz.tz, out);
    });
}

/* Today's UTC date at the time, in the display zone. */
KIV_RETCODE cnv_timeTZToTimestamp(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMP_T>(cb, [cb](KIV_PACKED_TIMESTAMP_T *out) {
        const auto timetz = sourceOf<KIV_PACKED_TIMETZ_T>(cb);
        KIV_PACKED_TIMESTAMPTZ_T tstz;
        KIV_TRY(timeTZToTimestampTZ(&timetz, &tstz));
        return kiv_timestamptzToTimestamp(tstz, cb->tz_disp, out);
    });
}

KIV_RETCODE cnv_timeTZToTimestampTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMPTZ_T>(cb, [cb](KIV_PACKED_TIMESTAMPTZ_T *out) {
        const auto timetz = sourceOf<KIV_PACKED_TIMETZ_T>(cb);
        return timeTZToTimestampTZ(&timetz, out);
    });
}

/* ---- from a timestamp: its parts; the zone forms get zone 0 ---- */

KIV_RETCODE cnv_timestampToDate(CNVCB *cb) {
    return convertOne<KIV_PACKED_DATE_T>(cb, [cb](KIV_PACKED_DATE_T *out) {
        *out = sourceOf<KIV_PACKED_TIMESTAMP_T>(cb).date;
        return sOKAY;
    });
}

KIV_RETCODE cnv_timestampToTime(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIME_T>(cb, [cb](KIV_PACKED_TIME_T *out) {
        *out = sourceOf<KIV_PACKED_TIMESTAMP_T>(cb).time;
        return sOKAY;
    });
}

KIV_RETCODE cnv_timestampToTimeTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMETZ_T>(cb, [cb](KIV_PACKED_TIMETZ_T *out) {
        out->time = sourceOf<KIV_PACKED_TIMESTAMP_T>(cb).time;
        out->tz = 0;
        return sOKAY;
    });
}

KIV_RETCODE cnv_timestampToTimestampTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMPTZ_T>(cb, [cb](KIV_PACKED_TIMESTAMPTZ_T *out) {
        const auto ts = sourceOf<KIV_PACKED_TIMESTAMP_T>(cb);
        out->date = ts.date;
        out->time = ts.time;
        out->tz = 0;
        return sOKAY;
    });
}

/* ---- from a timestamp with zone ----
 * To the types without a zone: the local date and time in the value's own
 * zone, checked even when only the size is asked. */

KIV_RETCODE cnv_timestampTZToDate(CNVCB *cb) {
    return convertOne<KIV_PACKED_DATE_T>(cb, true, [cb](KIV_PACKED_DATE_T *out) {
        KIV_PACKED_TIMESTAMP_T local;
        KIV_TRY(timestampTZToTimestamp(cb, &local));
        *out = local.date;
        return sOKAY;
    });
}

KIV_RETCODE cnv_timestampTZToTime(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIME_T>(cb, true, [cb](KIV_PACKED_TIME_T *out) {
        KIV_PACKED_TIMESTAMP_T local;
        KIV_TRY(timestampTZToTimestamp(cb, &local));
        *out = local.time;
        return sOKAY;
    });
}

KIV_RETCODE cnv_timestampTZToTimestamp(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMESTAMP_T>(
        cb, true, [cb](KIV_PACKED_TIMESTAMP_T *out) { return timestampTZToTimestamp(cb, out); });
}

/* The stored UTC time and the zone, as they are. */
KIV_RETCODE cnv_timestampTZToTimeTZ(CNVCB *cb) {
    return convertOne<KIV_PACKED_TIMETZ_T>(cb, [cb](KIV_PACKED_TIMETZ_T *out) {
        const auto tstz = sourceOf<KIV_PACKED_TIMESTAMPTZ_T>(cb);
        out->time = tstz.time;
        out->tz = tstz.tz;
        return sOKAY;
    });
}
