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
 *
 * Every converter walks the source elements in order (an array, or one
 * value). The clock is read once per conversion, so all elements of an
 * array that take a part from it get the same moment.
 */
#include "base/types/convert.h"

#include <cstring>
#include <utility>

#include "base/types/datetime.h"

static_assert(sizeof(KIV_PACKED_DATE_T) == 4 && sizeof(KIV_PACKED_TIME_T) == 4 && sizeof(KIV_PACKED_TIMETZ_T) == 8 &&
                  sizeof(KIV_PACKED_TIMESTAMP_T) == 8 && sizeof(KIV_PACKED_TIMESTAMPTZ_T) == 12,
              "destination sizes of the date and time conversions");

namespace {

size_t elementCount(const CNVCB *cb) { return cb->uSrcNumElems != 0 ? cb->uSrcNumElems : 1; }

/* Source element i; payloads need not be aligned. */
template <typename T>
T sourceAt(const CNVCB *cb, size_t i) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(cb->pvSrc) + i * sizeof v, sizeof v);
    return v;
}

/* The frame every converter here shares, over the source elements in order
 * (an array, or one value). Without a destination only the size is
 * reported: the clock is not read and the source not looked at, unless
 * checkOnSizeQuery asks for the elements to be built (and so checked) all
 * the same. A destination holds tDstLen / width elements; a tDstLen of 0 is
 * a value's own storage, room for one. A smaller nonzero room is lost data
 * and nothing is written; a room for fewer elements than the source has
 * receives the first ones and the result is lost data, as for the
 * same-type copies. build(Src, Dst *) makes one element; its error ends the
 * conversion with the elements before it written. */
template <typename Src, typename Dst, typename Build>
KIV_RETCODE convertEach(CNVCB *cb, bool checkOnSizeQuery, Build &&build) {
    size_t n = elementCount(cb);
    if (cb->pvDst == nullptr) {
        if (checkOnSizeQuery) {
            if (cb->pvSrc == nullptr) return eINVARG;
            for (size_t i = 0; i < n; i++) {
                Dst unused{};
                KIV_TRY(build(sourceAt<Src>(cb, i), &unused));
            }
        }
        cb->tSize = n * sizeof(Dst);
        return sOKAY;
    }
    if (cb->tDstLen != 0 && cb->tDstLen < sizeof(Dst)) return eDATALOST;
    if (cb->pvSrc == nullptr) return eINVARG;
    const size_t room = cb->tDstLen == 0 ? 1 : cb->tDstLen / sizeof(Dst);
    KIV_RETCODE result = sOKAY;
    if (n > room) {
        n = room;
        result = eDATALOST;
    }
    auto *out = static_cast<uint8_t *>(cb->pvDst);
    for (size_t i = 0; i < n; i++) {
        Dst v{}; /* padding bytes of the zone forms go out as 0 */
        KIV_TRY(build(sourceAt<Src>(cb, i), &v));
        memcpy(out + i * sizeof v, &v, sizeof v);
        cb->tSize = (i + 1) * sizeof v;
    }
    return result;
}

template <typename Src, typename Dst, typename Build>
KIV_RETCODE convertEach(CNVCB *cb, Build &&build) {
    return convertEach<Src, Dst>(cb, false, std::forward<Build>(build));
}

/* A reading of the clock taken for the first element that needs it and
 * given to the others, so that every element of an array gets the same
 * moment. read(T *) takes the reading; its error is returned each time. */
template <typename T>
class ClockOnce {
  public:
    template <typename Read>
    KIV_RETCODE get(Read &&read, T *out) {
        if (!have_) {
            KIV_TRY(read(&value_));
            have_ = true;
        }
        *out = value_;
        return sOKAY;
    }

  private:
    bool have_ = false;
    T value_{};
};

/* A time with zone on today's UTC date. The value's zone is checked by
 * reading the time in it, though that reading is not kept: the stored time
 * is already UTC. */
KIV_RETCODE timeTZToTimestampTZ(const KIV_PACKED_TIMETZ_T *pTmzv, ClockOnce<KIV_PACKED_DATE_T> *utcToday,
                                KIV_PACKED_TIMESTAMPTZ_T *pTszv) {
    KIV_PACKED_TIME_T local;
    KIV_TRY(kiv_timetzToTime(*pTmzv, pTmzv->tz, &local));
    KIV_PACKED_DATE_T today;
    KIV_TRY(utcToday->get([](KIV_PACKED_DATE_T *d) { return kiv_dateToday(0, d); }, &today));
    pTszv->date = today;
    pTszv->time = pTmzv->time;
    pTszv->tz = pTmzv->tz;
    return sOKAY;
}

/* A timestamp with zone as the local date and time in its own zone. */
KIV_RETCODE timestampTZToTimestamp(const KIV_PACKED_TIMESTAMPTZ_T &tstz, KIV_PACKED_TIMESTAMP_T *ptsDst) {
    return kiv_timestamptzToTimestamp(tstz, tstz.tz, ptsDst);
}

} // namespace

/* ---- from a date ---- */

/* The date at the current time of day in the display zone. */
KIV_RETCODE cnv_dateToTimestamp(CNVCB *cb) {
    ClockOnce<KIV_PACKED_TIME_T> now;
    const int16_t tz = cb->tz_disp;
    const auto readLocalTime = [tz](KIV_PACKED_TIME_T *t) {
        KIV_PACKED_TIMETZ_T utc;
        KIV_TRY(kiv_timetzNow(tz, &utc));
        return kiv_timetzToTime(utc, tz, t);
    };
    return convertEach<KIV_PACKED_DATE_T, KIV_PACKED_TIMESTAMP_T>(
        cb, [&](KIV_PACKED_DATE_T date, KIV_PACKED_TIMESTAMP_T *out) {
            KIV_PACKED_TIME_T local;
            KIV_TRY(now.get(readLocalTime, &local));
            out->date = date;
            out->time = local;
            return sOKAY;
        });
}

/* The date beside the current UTC time of day, zone the display zone. */
KIV_RETCODE cnv_dateToTimestampTZ(CNVCB *cb) {
    ClockOnce<KIV_PACKED_TIMETZ_T> now;
    const int16_t tz = cb->tz_disp;
    return convertEach<KIV_PACKED_DATE_T, KIV_PACKED_TIMESTAMPTZ_T>(
        cb, [&](KIV_PACKED_DATE_T date, KIV_PACKED_TIMESTAMPTZ_T *out) {
            KIV_PACKED_TIMETZ_T utc;
            KIV_TRY(now.get([tz](KIV_PACKED_TIMETZ_T *t) { return kiv_timetzNow(tz, t); }, &utc));
            out->date = date;
            out->time = utc.time;
            out->tz = tz;
            return sOKAY;
        });
}

/* ---- from a time ---- */

/* The time as UTC, zone 0. */
KIV_RETCODE cnv_timeToTimeTZ(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIME_T, KIV_PACKED_TIMETZ_T>(cb,
                                                               [](KIV_PACKED_TIME_T time, KIV_PACKED_TIMETZ_T *out) {
                                                                   out->time = time;
                                                                   out->tz = 0;
                                                                   return sOKAY;
                                                               });
}

/* Today's date in the display zone at the time. */
KIV_RETCODE cnv_timeToTimestamp(CNVCB *cb) {
    ClockOnce<KIV_PACKED_DATE_T> today;
    const int16_t tz = cb->tz_disp;
    return convertEach<KIV_PACKED_TIME_T, KIV_PACKED_TIMESTAMP_T>(
        cb, [&](KIV_PACKED_TIME_T time, KIV_PACKED_TIMESTAMP_T *out) {
            KIV_PACKED_DATE_T date;
            KIV_TRY(today.get([tz](KIV_PACKED_DATE_T *d) { return kiv_dateToday(tz, d); }, &date));
            out->date = date;
            out->time = time;
            return sOKAY;
        });
}

/* Today's date in the display zone, the time, zone the display zone. */
KIV_RETCODE cnv_timeToTimestampTZ(CNVCB *cb) {
    ClockOnce<KIV_PACKED_DATE_T> today;
    const int16_t tz = cb->tz_disp;
    return convertEach<KIV_PACKED_TIME_T, KIV_PACKED_TIMESTAMPTZ_T>(
        cb, [&](KIV_PACKED_TIME_T time, KIV_PACKED_TIMESTAMPTZ_T *out) {
            KIV_PACKED_DATE_T date;
            KIV_TRY(today.get([tz](KIV_PACKED_DATE_T *d) { return kiv_dateToday(tz, d); }, &date));
            out->date = date;
            out->time = time;
            out->tz = tz;
            return sOKAY;
        });
}

/* ---- from a time with zone ---- */

/* The local time in the value's own zone. */
KIV_RETCODE cnv_timeTZToTime(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMETZ_T, KIV_PACKED_TIME_T>(
        cb,
        [](KIV_PACKED_TIMETZ_T timetz, KIV_PACKED_TIME_T *out) { return kiv_timetzToTime(timetz, timetz.tz, out); });
}

/* Today's UTC date at the time, in the display zone. */
KIV_RETCODE cnv_timeTZToTimestamp(CNVCB *cb) {
    ClockOnce<KIV_PACKED_DATE_T> utcToday;
    const int16_t tz = cb->tz_disp;
    return convertEach<KIV_PACKED_TIMETZ_T, KIV_PACKED_TIMESTAMP_T>(
        cb, [&](KIV_PACKED_TIMETZ_T timetz, KIV_PACKED_TIMESTAMP_T *out) {
            KIV_PACKED_TIMESTAMPTZ_T tstz;
            KIV_TRY(timeTZToTimestampTZ(&timetz, &utcToday, &tstz));
            return kiv_timestamptzToTimestamp(tstz, tz, out);
        });
}

KIV_RETCODE cnv_timeTZToTimestampTZ(CNVCB *cb) {
    ClockOnce<KIV_PACKED_DATE_T> utcToday;
    return convertEach<KIV_PACKED_TIMETZ_T, KIV_PACKED_TIMESTAMPTZ_T>(
        cb, [&](KIV_PACKED_TIMETZ_T timetz, KIV_PACKED_TIMESTAMPTZ_T *out) {
            return timeTZToTimestampTZ(&timetz, &utcToday, out);
        });
}

/* ---- from a timestamp: its parts; the zone forms get zone 0 ---- */

KIV_RETCODE cnv_timestampToDate(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMP_T, KIV_PACKED_DATE_T>(
        cb, [](KIV_PACKED_TIMESTAMP_T ts, KIV_PACKED_DATE_T *out) {
            *out = ts.date;
            return sOKAY;
        });
}

KIV_RETCODE cnv_timestampToTime(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMP_T, KIV_PACKED_TIME_T>(
        cb, [](KIV_PACKED_TIMESTAMP_T ts, KIV_PACKED_TIME_T *out) {
            *out = ts.time;
            return sOKAY;
        });
}

KIV_RETCODE cnv_timestampToTimeTZ(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMP_T, KIV_PACKED_TIMETZ_T>(
        cb, [](KIV_PACKED_TIMESTAMP_T ts, KIV_PACKED_TIMETZ_T *out) {
            out->time = ts.time;
            out->tz = 0;
            return sOKAY;
        });
}

KIV_RETCODE cnv_timestampToTimestampTZ(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMP_T, KIV_PACKED_TIMESTAMPTZ_T>(
        cb, [](KIV_PACKED_TIMESTAMP_T ts, KIV_PACKED_TIMESTAMPTZ_T *out) {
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
    return convertEach<KIV_PACKED_TIMESTAMPTZ_T, KIV_PACKED_DATE_T>(
        cb, true, [](KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_PACKED_DATE_T *out) {
            KIV_PACKED_TIMESTAMP_T local;
            KIV_TRY(timestampTZToTimestamp(tstz, &local));
            *out = local.date;
            return sOKAY;
        });
}

KIV_RETCODE cnv_timestampTZToTime(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMPTZ_T, KIV_PACKED_TIME_T>(
        cb, true, [](KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_PACKED_TIME_T *out) {
            KIV_PACKED_TIMESTAMP_T local;
            KIV_TRY(timestampTZToTimestamp(tstz, &local));
            *out = local.time;
            return sOKAY;
        });
}

KIV_RETCODE cnv_timestampTZToTimestamp(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMPTZ_T, KIV_PACKED_TIMESTAMP_T>(
        cb, true,
        [](KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_PACKED_TIMESTAMP_T *out) { return timestampTZToTimestamp(tstz, out); });
}

/* The stored UTC time and the zone, as they are. */
KIV_RETCODE cnv_timestampTZToTimeTZ(CNVCB *cb) {
    return convertEach<KIV_PACKED_TIMESTAMPTZ_T, KIV_PACKED_TIMETZ_T>(
        cb, [](KIV_PACKED_TIMESTAMPTZ_T tstz, KIV_PACKED_TIMETZ_T *out) {
            out->time = tstz.time;
            out->tz = tstz.tz;
            return sOKAY;
        });
}
