// convert_datetime_test.cpp - the converters of the conversion matrix among
// the five date and time types: the parts a destination takes from the
// source, the zone each value is read in, the parts taken from the clock
// (checked between two readings of the system clock, in UTC as CTest runs
// every test with TZ=UTC), and the frame every converter shares: size
// queries, rooms smaller than the value, and the room 0 that stands for a
// value's own storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/types/convert.h"
#include "base/types/datetime.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {

using namespace std::chrono;
using kivtest::Bytes;
using kivtest::hex;

constexpr int64_t kUnixEpochDay = 719163; // day number of 1970-01-01
constexpr int64_t kDay = 864000000;       // ticks of 1/10000 s in a day
constexpr int64_t kMinute = 600000;

class ConvertDateTimeTest : public kivtest::TagTest {};

KIV_PACKED_TIME_T hms(uint32_t h, uint32_t m, uint32_t s, uint32_t f = 0) {
    return ((h * 60 + m) * 60 + s) * 10000 + f;
}

KIV_PACKED_DATE_T ymd(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T n = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &n));
    return n;
}

int64_t ticksOf(KIV_PACKED_DATE_T date, KIV_PACKED_TIME_T time) { return static_cast<int64_t>(date) * kDay + time; }

// Now by the system clock, in the same ticks.
int64_t nowTicks() {
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 100 + kUnixEpochDay * kDay;
}

// A date or time value of one of the five types as its packed bytes; the
// padding of the zone forms is 0, as the converters write it.
struct DT {
    KIV_TYPE type;
    Bytes bytes;
};

template <typename T>
DT packed(KIV_TYPE type, const T &v) {
    Bytes b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return {type, b};
}
DT asDate(KIV_PACKED_DATE_T d) { return packed(KIV_DATE, d); }
DT asTime(KIV_PACKED_TIME_T t) { return packed(KIV_TIME, t); }
DT asTimeTZ(KIV_PACKED_TIME_T t, int16_t tz) {
    KIV_PACKED_TIMETZ_T v{};
    v.time = t;
    v.tz = tz;
    return packed(KIV_TIMETZ, v);
}
DT asTimestamp(KIV_PACKED_DATE_T d, KIV_PACKED_TIME_T t) {
    KIV_PACKED_TIMESTAMP_T v{};
    v.date = d;
    v.time = t;
    return packed(KIV_TIMESTAMP, v);
}
DT asTimestampTZ(KIV_PACKED_DATE_T d, KIV_PACKED_TIME_T t, int16_t tz) {
    KIV_PACKED_TIMESTAMPTZ_T v{};
    v.date = d;
    v.time = t;
    v.tz = tz;
    return packed(KIV_TIMESTAMPTZ, v);
}

size_t sizeOf(KIV_TYPE t) {
    switch (t) {
        case KIV_DATE:
        case KIV_TIME:
            return 4;
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
            return 8;
        case KIV_TIMESTAMPTZ:
            return 12;
        default:
            return 0;
    }
}

// Converts the packed bytes of src into a new value of dstType through the
// value interface, which hands the dispatch no room for the inline types.
KIV_RETCODE convertDT(const DT &src, KIV_TYPE dstType, int16_t tz, KIV_VALUE *dst, PSP_MEMTAG tag) {
    return kiv_valueConvertFromBuffer(dst, dstType, 0, src.bytes.data(), src.type, src.bytes.size(), KIV_YYYYMMDD, '-',
                                      KIV_HHMMSS, tz, tag);
}

// The packed bytes of a converted value.
Bytes payload(const KIV_VALUE &v) {
    const size_t n = sizeOf(v.type);
    const void *p = getKivValuePtr(&v, v.type);
    const auto *b = static_cast<const uint8_t *>(p);
    return Bytes(b, b + n);
}

template <typename T>
T read(const KIV_VALUE &v) {
    T out;
    EXPECT_EQ(sizeof out, sizeOf(v.type));
    memcpy(&out, getKivValuePtr(&v, v.type), sizeof out);
    return out;
}

const struct Pair {
    KIV_TYPE src, dst;
    CNV_FCN fcn;
} kPairs[] = {
    {KIV_DATE, KIV_TIMESTAMP, cnv_dateToTimestamp},
    {KIV_DATE, KIV_TIMESTAMPTZ, cnv_dateToTimestampTZ},
    {KIV_TIME, KIV_TIMETZ, cnv_timeToTimeTZ},
    {KIV_TIME, KIV_TIMESTAMP, cnv_timeToTimestamp},
    {KIV_TIME, KIV_TIMESTAMPTZ, cnv_timeToTimestampTZ},
    {KIV_TIMETZ, KIV_TIME, cnv_timeTZToTime},
    {KIV_TIMETZ, KIV_TIMESTAMP, cnv_timeTZToTimestamp},
    {KIV_TIMETZ, KIV_TIMESTAMPTZ, cnv_timeTZToTimestampTZ},
    {KIV_TIMESTAMP, KIV_DATE, cnv_timestampToDate},
    {KIV_TIMESTAMP, KIV_TIME, cnv_timestampToTime},
    {KIV_TIMESTAMP, KIV_TIMETZ, cnv_timestampToTimeTZ},
    {KIV_TIMESTAMP, KIV_TIMESTAMPTZ, cnv_timestampToTimestampTZ},
    {KIV_TIMESTAMPTZ, KIV_DATE, cnv_timestampTZToDate},
    {KIV_TIMESTAMPTZ, KIV_TIME, cnv_timestampTZToTime},
    {KIV_TIMESTAMPTZ, KIV_TIMETZ, cnv_timestampTZToTimeTZ},
    {KIV_TIMESTAMPTZ, KIV_TIMESTAMP, cnv_timestampTZToTimestamp},
};

// A valid value of each source type.
DT sample(KIV_TYPE t) {
    switch (t) {
        case KIV_DATE:
            return asDate(ymd(2020, 6, 15));
        case KIV_TIME:
            return asTime(hms(10, 0, 0));
        case KIV_TIMETZ:
            return asTimeTZ(hms(10, 0, 0), 60);
        case KIV_TIMESTAMP:
            return asTimestamp(ymd(2020, 6, 15), hms(10, 0, 0));
        default:
            return asTimestampTZ(ymd(2020, 6, 15), hms(10, 0, 0), 60);
    }
}

CNVCB context(const DT &src, void *dst, size_t dstLen, int16_t tz) {
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = src.bytes.data();
    cb.pvDst = dst;
    cb.tDstLen = dstLen;
    cb.tz_disp = tz;
    cb.tSize = 77;
    return cb;
}

TEST(ConvertDateTime, SlotsHoldTheirConverters) {
    for (const auto &p : kPairs) {
        CNVCODE code = 0;
        ASSERT_EQ(sOKAY, b_convertVerify(p.src, p.dst, &code));
        EXPECT_EQ(p.fcn, cnvFcns[code]) << static_cast<int>(p.src) << " -> " << static_cast<int>(p.dst);
    }
    // A date has no time of day to give, a time no date.
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_DATE, KIV_TIME, nullptr));
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_TIME, KIV_DATE, nullptr));
    EXPECT_EQ(eINVCONVERT, b_convertVerify(KIV_TIMETZ, KIV_DATE, nullptr));
}

// ---- the frame every converter shares ------------------------------------------

TEST(ConvertDateTime, RoomAndSizeQueries) {
    for (const auto &p : kPairs) {
        SCOPED_TRACE(std::to_string(static_cast<int>(p.src)) + " -> " + std::to_string(static_cast<int>(p.dst)));
        const DT src = sample(p.src);
        const size_t size = sizeOf(p.dst);
        uint8_t out[16];

        // No destination: the size only.
        CNVCB cb = context(src, nullptr, 0, 0);
        ASSERT_EQ(sOKAY, p.fcn(&cb));
        EXPECT_EQ(size, cb.tSize);

        // A room one byte short: lost data, nothing written.
        memset(out, 0xAA, sizeof out);
        cb = context(src, out, size - 1, 0);
        EXPECT_EQ(eDATALOST, p.fcn(&cb));
        EXPECT_EQ(77u, cb.tSize);
        EXPECT_EQ(hex(Bytes(16, 0xAA)), hex(out, sizeof out));

        // No room given is a value's own storage: one value, no more.
        cb = context(src, out, 0, 0);
        ASSERT_EQ(sOKAY, p.fcn(&cb));
        EXPECT_EQ(size, cb.tSize);
        EXPECT_NE(hex(Bytes(size, 0xAA)), hex(out, size));
        EXPECT_EQ(hex(Bytes(16 - size, 0xAA)), hex(out + size, 16 - size));
        const Bytes first(out, out + size);

        // More room than needed: the same value, the rest untouched.
        memset(out, 0xAA, sizeof out);
        cb = context(src, out, sizeof out, 0);
        ASSERT_EQ(sOKAY, p.fcn(&cb));
        EXPECT_EQ(size, cb.tSize);
        if (p.src == KIV_TIMESTAMP || p.src == KIV_TIMESTAMPTZ) { // the others read the clock
            EXPECT_EQ(hex(first), hex(out, size));
        }
        EXPECT_EQ(hex(Bytes(16 - size, 0xAA)), hex(out + size, 16 - size));
    }
}

// A size query reads no clock, so a bad display zone goes unnoticed; a
// conversion reports it. The converters that read a value with zone in its
// own zone check that zone even for a size query.
TEST(ConvertDateTime, ZoneErrors) {
    const struct {
        DT src;
        KIV_TYPE dst;
        int16_t tz;
        KIV_RETCODE sizeRc, rc;
    } cases[] = {
        {asDate(ymd(2020, 1, 1)), KIV_TIMESTAMP, 900, sOKAY, eBASE_INVTIMEZONE},
        {asDate(ymd(2020, 1, 1)), KIV_TIMESTAMPTZ, -841, sOKAY, eBASE_INVTIMEZONE},
        {asTime(hms(1, 0, 0)), KIV_TIMESTAMP, 841, sOKAY, eBASE_INVTIMEZONE},
        {asTime(hms(1, 0, 0)), KIV_TIMESTAMPTZ, -900, sOKAY, eBASE_INVTIMEZONE},
        {asTimeTZ(hms(1, 0, 0), 0), KIV_TIMESTAMP, 900, sOKAY, eBASE_INVTIMEZONE},
        // The display zone plays no part here.
        {asTime(hms(1, 0, 0)), KIV_TIMETZ, 900, sOKAY, sOKAY},
        {asTimeTZ(hms(1, 0, 0), 60), KIV_TIME, 900, sOKAY, sOKAY},
        // Zones held by the values.
        {asTimeTZ(hms(1, 0, 0), 900), KIV_TIME, 0, sOKAY, eBASE_INVTIMEZONE},
        {asTimeTZ(hms(1, 0, 0), 900), KIV_TIMESTAMPTZ, 0, sOKAY, eBASE_INVTIMEZONE},
        {asTimeTZ(hms(1, 0, 0), -841), KIV_TIMESTAMP, 0, sOKAY, eBASE_INVTIMEZONE},
        {asTimestampTZ(ymd(2020, 1, 1), 0, 900), KIV_DATE, 0, eBASE_INVTIMEZONE, eBASE_INVTIMEZONE},
        {asTimestampTZ(ymd(2020, 1, 1), 0, 900), KIV_TIME, 0, eBASE_INVTIMEZONE, eBASE_INVTIMEZONE},
        {asTimestampTZ(ymd(2020, 1, 1), 0, -900), KIV_TIMESTAMP, 0, eBASE_INVTIMEZONE, eBASE_INVTIMEZONE},
        // The stored time and zone go across as they are.
        {asTimestampTZ(ymd(2020, 1, 1), 0, 900), KIV_TIMETZ, 0, sOKAY, sOKAY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.src.type)) + " -> " + std::to_string(static_cast<int>(c.dst)) +
                     " at " + std::to_string(c.tz));
        CNVCODE code = 0;
        ASSERT_EQ(sOKAY, b_convertVerify(c.src.type, c.dst, &code));
        CNVCB cb = context(c.src, nullptr, 0, c.tz);
        EXPECT_EQ(c.sizeRc, cnvFcns[code](&cb));
        uint8_t out[16];
        memset(out, 0xAA, sizeof out);
        cb = context(c.src, out, sizeof out, c.tz);
        EXPECT_EQ(c.rc, cnvFcns[code](&cb));
        if (c.rc < 0) {
            EXPECT_EQ(hex(Bytes(16, 0xAA)), hex(out, sizeof out));
        }
    }
}

// ---- arrays ----------------------------------------------------------------------

// Three different values of a source type, as one array.
DT threeOf(KIV_TYPE t) {
    DT a;
    switch (t) {
        case KIV_DATE:
            a = asDate(ymd(2020, 6, 15));
            break;
        case KIV_TIME:
            a = asTime(hms(10, 0, 0));
            break;
        case KIV_TIMETZ:
            a = asTimeTZ(hms(10, 0, 0), 60);
            break;
        case KIV_TIMESTAMP:
            a = asTimestamp(ymd(2020, 6, 15), hms(10, 0, 0));
            break;
        default:
            a = asTimestampTZ(ymd(2020, 6, 15), hms(10, 0, 0), 60);
            break;
    }
    const DT more[] = {
        t == KIV_DATE        ? asDate(ymd(1999, 12, 31))
        : t == KIV_TIME      ? asTime(hms(23, 59, 59, 9999))
        : t == KIV_TIMETZ    ? asTimeTZ(hms(23, 30, 0), -300)
        : t == KIV_TIMESTAMP ? asTimestamp(ymd(1999, 12, 31), hms(23, 59, 59, 9999))
                             : asTimestampTZ(ymd(2019, 12, 31), hms(23, 30, 0), 90),
        t == KIV_DATE        ? asDate(ymd(2024, 2, 29))
        : t == KIV_TIME      ? asTime(hms(0, 0, 0, 1))
        : t == KIV_TIMETZ    ? asTimeTZ(hms(1, 0, 0), 840)
        : t == KIV_TIMESTAMP ? asTimestamp(ymd(2024, 2, 29), hms(0, 0, 0, 1))
                             : asTimestampTZ(ymd(2024, 3, 1), hms(1, 0, 0), -840),
    };
    for (const DT &m : more) a.bytes.insert(a.bytes.end(), m.bytes.begin(), m.bytes.end());
    return a;
}

// The bytes of a destination element that come from the clock: the time of
// day a date gets, or the date a time gets (its local time is the value's).
std::pair<size_t, size_t> clockBytes(KIV_TYPE src, KIV_TYPE dst) {
    if (dst != KIV_TIMESTAMP && dst != KIV_TIMESTAMPTZ) return {0, 0};
    if (src == KIV_DATE) return {4, 4};
    if (src == KIV_TIME || src == KIV_TIMETZ) return {0, 4};
    return {0, 0};
}

// Every element of an array converts, each as it would alone; the parts
// taken from the clock are one reading for the whole array.
TEST(ConvertDateTime, ArraysConvertEveryElement) {
    for (const auto &p : kPairs) {
        SCOPED_TRACE(std::to_string(static_cast<int>(p.src)) + " -> " + std::to_string(static_cast<int>(p.dst)));
        const DT src = threeOf(p.src);
        const size_t inSize = sizeOf(p.src), size = sizeOf(p.dst);
        const auto [clockAt, clockLen] = clockBytes(p.src, p.dst);

        CNVCB cb = context(src, nullptr, 0, -300);
        cb.uSrcNumElems = 3;
        ASSERT_EQ(sOKAY, p.fcn(&cb));
        EXPECT_EQ(3 * size, cb.tSize);

        Bytes out(3 * size + 4, 0xAA);
        cb = context(src, out.data(), out.size(), -300);
        cb.uSrcNumElems = 3;
        ASSERT_EQ(sOKAY, p.fcn(&cb));
        EXPECT_EQ(3 * size, cb.tSize);
        EXPECT_EQ(hex(Bytes(4, 0xAA)), hex(out.data() + 3 * size, 4));
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            DT one{p.src, Bytes(src.bytes.begin() + static_cast<ptrdiff_t>(i * inSize),
                                src.bytes.begin() + static_cast<ptrdiff_t>((i + 1) * inSize))};
            Bytes alone(size);
            CNVCB single = context(one, alone.data(), size, -300);
            ASSERT_EQ(sOKAY, p.fcn(&single));
            Bytes got(out.begin() + static_cast<ptrdiff_t>(i * size),
                      out.begin() + static_cast<ptrdiff_t>((i + 1) * size));
            // A time with zone read as a timestamp in the display zone may
            // move to the day before or after the clock's date.
            const bool sameClockPart = !(p.src == KIV_TIMETZ && p.dst == KIV_TIMESTAMP);
            if (clockLen != 0 && sameClockPart) {
                EXPECT_EQ(hex(Bytes(out.begin() + static_cast<ptrdiff_t>(clockAt),
                                    out.begin() + static_cast<ptrdiff_t>(clockAt + clockLen))),
                          hex(got.data() + clockAt, clockLen))
                    << "a second reading of the clock";
            }
            if (clockLen != 0) {
                std::fill_n(got.begin() + static_cast<ptrdiff_t>(clockAt), clockLen, 0);
                std::fill_n(alone.begin() + static_cast<ptrdiff_t>(clockAt), clockLen, 0);
            }
            EXPECT_EQ(hex(alone), hex(got));
        }
    }
}

// A room for fewer elements than the source has receives the first ones and
// reports lost data, as the same-type copies do; an element that fails ends
// the conversion with the ones before it written.
TEST(ConvertDateTime, ArraysShortOfRoomOrWithABadElement) {
    const DT src = threeOf(KIV_TIMESTAMP);
    Bytes out(12, 0xAA);
    CNVCB cb = context(src, out.data(), 8, 0);
    cb.uSrcNumElems = 3;
    EXPECT_EQ(eDATALOST, cnv_timestampToDate(&cb));
    EXPECT_EQ(hex(asDate(ymd(2020, 6, 15)).bytes) + " " + hex(asDate(ymd(1999, 12, 31)).bytes) + " AA AA AA AA",
              hex(out));

    DT bad = asTimestampTZ(ymd(2020, 1, 1), hms(23, 30, 0), 60);
    for (const DT &m : {asTimestampTZ(ymd(2020, 1, 1), 0, 900), asTimestampTZ(ymd(2020, 1, 1), 0, 0)})
        bad.bytes.insert(bad.bytes.end(), m.bytes.begin(), m.bytes.end());
    std::fill(out.begin(), out.end(), 0xAA);
    cb = context(bad, out.data(), out.size(), 0);
    cb.uSrcNumElems = 3;
    EXPECT_EQ(eBASE_INVTIMEZONE, cnv_timestampTZToDate(&cb));
    EXPECT_EQ(hex(asDate(ymd(2020, 1, 2)).bytes) + " AA AA AA AA AA AA AA AA", hex(out));
    // The converters that read a value in its own zone check every element
    // even for a size query.
    cb = context(bad, nullptr, 0, 0);
    cb.uSrcNumElems = 3;
    EXPECT_EQ(eBASE_INVTIMEZONE, cnv_timestampTZToDate(&cb));
}

// ---- results that do not depend on the clock -----------------------------------

TEST_F(ConvertDateTimeTest, PartsAndZones) {
    const struct {
        const char *what;
        DT src;
        KIV_TYPE dst;
        int16_t tz; // display zone
        KIV_RETCODE rc;
        DT expect;
    } cases[] = {
        {"time as UTC", asTime(hms(13, 5, 9, 1234)), KIV_TIMETZ, 300, sOKAY, asTimeTZ(hms(13, 5, 9, 1234), 0)},
        {"time with zone east, read in its zone", asTimeTZ(hms(23, 0, 0), 120), KIV_TIME, -300, sOKAY,
         asTime(hms(1, 0, 0))},
        {"time with zone west, read in its zone", asTimeTZ(hms(3, 0, 0), -300), KIV_TIME, 0, sOKAY,
         asTime(hms(22, 0, 0))},
        {"time with zone past a day", asTimeTZ(static_cast<KIV_PACKED_TIME_T>(kDay), 0), KIV_TIME, 0, eINVLITERAL,
         asTime(0)},
        {"timestamp's date", asTimestamp(ymd(2021, 3, 4), hms(5, 6, 7, 8)), KIV_DATE, 60, sOKAY,
         asDate(ymd(2021, 3, 4))},
        {"timestamp's time", asTimestamp(ymd(2021, 3, 4), hms(5, 6, 7, 8)), KIV_TIME, 60, sOKAY,
         asTime(hms(5, 6, 7, 8))},
        {"timestamp's time as UTC", asTimestamp(ymd(2021, 3, 4), hms(5, 6, 7, 8)), KIV_TIMETZ, 60, sOKAY,
         asTimeTZ(hms(5, 6, 7, 8), 0)},
        {"timestamp as UTC", asTimestamp(ymd(2021, 3, 4), hms(5, 6, 7, 8)), KIV_TIMESTAMPTZ, 60, sOKAY,
         asTimestampTZ(ymd(2021, 3, 4), hms(5, 6, 7, 8), 0)},
        {"local date east of UTC, a day after", asTimestampTZ(ymd(2020, 1, 1), hms(23, 30, 0), 60), KIV_DATE, -600,
         sOKAY, asDate(ymd(2020, 1, 2))},
        {"local date west of UTC, a day before", asTimestampTZ(ymd(2020, 1, 1), hms(0, 30, 0), -60), KIV_DATE, 600,
         sOKAY, asDate(ymd(2019, 12, 31))},
        {"local date across a year", asTimestampTZ(ymd(2019, 12, 31), hms(22, 0, 0), 840), KIV_DATE, 0, sOKAY,
         asDate(ymd(2020, 1, 1))},
        {"local time", asTimestampTZ(ymd(2020, 1, 1), hms(23, 30, 0), 60), KIV_TIME, 0, sOKAY, asTime(hms(0, 30, 0))},
        {"local timestamp", asTimestampTZ(ymd(2020, 1, 1), hms(23, 30, 0), 90), KIV_TIMESTAMP, -300, sOKAY,
         asTimestamp(ymd(2020, 1, 2), hms(1, 0, 0))},
        {"stored time and zone", asTimestampTZ(ymd(2020, 1, 1), hms(23, 30, 0), 90), KIV_TIMETZ, -300, sOKAY,
         asTimeTZ(hms(23, 30, 0), 90)},
        {"local timestamp past the calendar", asTimestampTZ(ymd(9999, 12, 31), hms(23, 0, 0), 120), KIV_TIMESTAMP, 0,
         eBASE_INVDATE, asTimestamp(0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_VALUE dst;
        ASSERT_EQ(c.rc, convertDT(c.src, c.dst, c.tz, &dst, tag_));
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.dst, dst.type);
        EXPECT_EQ(vsOKAY, dst.status);
        EXPECT_EQ(hex(c.expect.bytes), hex(payload(dst)));
    }
}

// ---- parts taken from the clock ------------------------------------------------

// Each case converts between two readings of the system clock; where the
// day turns between them, only what cannot move is checked.
TEST_F(ConvertDateTimeTest, DateTakesTheTimeOfDayNow) {
    const KIV_PACKED_DATE_T d = ymd(2001, 2, 3);
    for (int16_t tz : std::initializer_list<int16_t>{0, 120, -300, 840, -840}) {
        SCOPED_TRACE(tz);
        const int64_t shift = tz * kMinute;

        // To a timestamp: the time of day in the display zone.
        KIV_VALUE dst;
        int64_t before = nowTicks();
        ASSERT_EQ(sOKAY, convertDT(asDate(d), KIV_TIMESTAMP, tz, &dst, tag_));
        int64_t after = nowTicks();
        const auto ts = read<KIV_PACKED_TIMESTAMP_T>(dst);
        EXPECT_EQ(d, ts.date);
        if ((before + shift) / kDay == (after + shift) / kDay) {
            EXPECT_LE((before + shift) % kDay, ts.time);
            EXPECT_GE((after + shift) % kDay, ts.time);
        }

        // To a timestamp with zone: the UTC time of day, the display zone.
        before = nowTicks();
        ASSERT_EQ(sOKAY, convertDT(asDate(d), KIV_TIMESTAMPTZ, tz, &dst, tag_));
        after = nowTicks();
        const auto tstz = read<KIV_PACKED_TIMESTAMPTZ_T>(dst);
        EXPECT_EQ(d, tstz.date);
        EXPECT_EQ(tz, tstz.tz);
        if (before / kDay == after / kDay) {
            EXPECT_LE(before % kDay, tstz.time);
            EXPECT_GE(after % kDay, tstz.time);
        }
    }
}

TEST_F(ConvertDateTimeTest, TimeTakesTodaysDate) {
    const KIV_PACKED_TIME_T t = hms(6, 7, 8, 9);
    for (int16_t tz : std::initializer_list<int16_t>{0, 120, -300, 840, -840}) {
        SCOPED_TRACE(tz);
        const int64_t shift = tz * kMinute;

        // Today's date in the display zone.
        KIV_VALUE dst;
        int64_t before = nowTicks();
        ASSERT_EQ(sOKAY, convertDT(asTime(t), KIV_TIMESTAMP, tz, &dst, tag_));
        int64_t after = nowTicks();
        const auto ts = read<KIV_PACKED_TIMESTAMP_T>(dst);
        EXPECT_EQ(t, ts.time);
        EXPECT_LE((before + shift) / kDay, ts.date);
        EXPECT_GE((after + shift) / kDay, ts.date);

        before = nowTicks();
        ASSERT_EQ(sOKAY, convertDT(asTime(t), KIV_TIMESTAMPTZ, tz, &dst, tag_));
        after = nowTicks();
        const auto tstz = read<KIV_PACKED_TIMESTAMPTZ_T>(dst);
        EXPECT_EQ(t, tstz.time);
        EXPECT_EQ(tz, tstz.tz);
        EXPECT_LE((before + shift) / kDay, tstz.date);
        EXPECT_GE((after + shift) / kDay, tstz.date);
    }
}

// A time with zone goes on today's UTC date (not the date in its own zone:
// one of -840 and 840 is on another day at any hour); to a timestamp it is read
// in the display zone, so the date moves when the zone crosses midnight.
TEST_F(ConvertDateTimeTest, TimeWithZoneTakesTodaysUtcDate) {
    for (KIV_PACKED_TIME_T stored : {hms(3, 0, 0), hms(20, 0, 0)}) {
        for (int16_t own : std::initializer_list<int16_t>{0, -840, 840, 330}) {
            const DT src = asTimeTZ(stored, own);
            SCOPED_TRACE(std::to_string(stored) + " at " + std::to_string(own));

            KIV_VALUE dst;
            int64_t before = nowTicks();
            ASSERT_EQ(sOKAY, convertDT(src, KIV_TIMESTAMPTZ, 600, &dst, tag_));
            int64_t after = nowTicks();
            const auto tstz = read<KIV_PACKED_TIMESTAMPTZ_T>(dst);
            EXPECT_EQ(stored, tstz.time);
            EXPECT_EQ(own, tstz.tz);
            EXPECT_LE(before / kDay, tstz.date);
            EXPECT_GE(after / kDay, tstz.date);

            for (int16_t tz : std::initializer_list<int16_t>{0, -300, 120}) {
                SCOPED_TRACE(tz);
                before = nowTicks();
                ASSERT_EQ(sOKAY, convertDT(src, KIV_TIMESTAMP, tz, &dst, tag_));
                after = nowTicks();
                const auto ts = read<KIV_PACKED_TIMESTAMP_T>(dst);
                // UTC back from the local reading: today's UTC date at the
                // stored time.
                const int64_t utc = ticksOf(ts.date, ts.time) - tz * kMinute - stored;
                EXPECT_EQ(0, utc % kDay);
                EXPECT_LE(before / kDay, utc / kDay);
                EXPECT_GE(after / kDay, utc / kDay);
            }
        }
    }
}

} // namespace
