// convert_roundtrip_test.cpp - value -> text -> value through kiv_valueConvert,
// as an application converts: for every type with a text form, values at the
// type's limits and random values from fixed seeds are converted to text
// (VARCHAR, CLOB and the wide UTF-8 kind, no length given) and back.
//
// What comes back:
// - exactly the value: integers (but an int8 of 0 to 9, whose text of one
//   character the value interface reads as that character's code, unless
//   the text is a large object), booleans, row ids below 2^63, decimals,
//   dates (in each date layout), times, times with zone, timestamps with and
//   without zone (times in the four-fraction-digit layout, which is the
//   resolution of a time), UUIDs and binary data;
// - floats and doubles are written with 7 and 15 significant digits: a value
//   that is the nearest to a decimal of at most 6 (float) or 15 (double)
//   significant digits comes back exactly; any other comes back as the
//   nearest value to its text, within half a unit of the last written digit,
//   and its text does not change on a second round (negative zero is
//   written as 0 and comes back as zero);
// - not at all (the text is refused): infinities and NaN, floats whose text
//   has an exponent beyond 38 either way, doubles whose text has one beyond
//   308, the largest doubles (their 15-digit text rounds above the largest
//   double), and row ids of 2^63 and above (their text is read as a signed
//   64-bit number).
// Times written with fewer than four fraction digits come back as the text
// shows them (".5" is half a second).
// The zone forms carry their zone in the text; nothing here depends on the
// process's time zone (the tests run with TZ=UTC).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "base/types/datetime.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {
namespace convert_roundtrip_test {

constexpr KIV_TYPE kTextKinds[] = {KIV_VARCHAR, KIV_CLOB, KIV_WCHAR_UTF8};

struct Layout {
    KIV_DATE_FORMAT date_format;
    char date_sep;
};
constexpr Layout kIso = {KIV_YYYYMMDD, '-'};

class RoundTrip : public kivtest::TagTest {
  public:
    // src as text of kind `kind`, and that text back as a value of src's type.
    KIV_RETCODE roundTrip(const KIV_VALUE &src, KIV_TYPE kind, std::string *text, KIV_VALUE *back, Layout layout = kIso,
                          KIV_TIME_FORMAT tf = KIV_HHMMSSFFFF) {
        KIV_VALUE t;
        KIV_RETCODE rc = kiv_valueConvert(&t, &src, kind, 0, layout.date_format, layout.date_sep, tf, 0, tag_);
        EXPECT_EQ(sOKAY, rc) << "to text";
        if (rc != sOKAY) return rc;
        EXPECT_EQ(kind, t.type);
        *text = t.vt.cv;
        EXPECT_EQ(text->size() + 1, t.len);
        return kiv_valueConvert(back, &t, src.type, 0, layout.date_format, layout.date_sep, tf, 0, tag_);
    }

    // Every text kind gives the same text and the value back exactly.
    template <class Same>
    void expectExact(const KIV_VALUE &src, Same same, Layout layout = kIso) {
        std::string first;
        for (KIV_TYPE kind : kTextKinds) {
            std::string text;
            KIV_VALUE back;
            ASSERT_EQ(sOKAY, roundTrip(src, kind, &text, &back, layout)) << text;
            EXPECT_EQ(src.type, back.type);
            EXPECT_EQ(vsOKAY, back.status);
            EXPECT_TRUE(same(back)) << "text " << text;
            if (first.empty()) first = text;
            EXPECT_EQ(first, text);
        }
    }
};

std::mt19937_64 seeded(uint64_t seed) { return std::mt19937_64(seed); }

// ---- integers, booleans, row ids -----------------------------------------------------

template <class T>
void setInt(KIV_VALUE *v, T x) {
    if constexpr (std::is_same_v<T, int8_t>) kiv_valueSetInt8(v, x);
    if constexpr (std::is_same_v<T, uint8_t>) kiv_valueSetUInt8(v, x);
    if constexpr (std::is_same_v<T, int16_t>) kiv_valueSetInt16(v, x);
    if constexpr (std::is_same_v<T, uint16_t>) kiv_valueSetUInt16(v, x);
    if constexpr (std::is_same_v<T, int32_t>) kiv_valueSetInt32(v, x);
    if constexpr (std::is_same_v<T, uint32_t>) kiv_valueSetUInt32(v, x);
    if constexpr (std::is_same_v<T, int64_t>) kiv_valueSetInt64(v, x);
    if constexpr (std::is_same_v<T, uint64_t>) kiv_valueSetUInt64(v, x);
}

template <class T>
void integerRoundTrips(RoundTrip *test, uint64_t seed) {
    using L = std::numeric_limits<T>;
    std::vector<T> values = {L::min(), L::max(), T(0), T(1), T(L::max() - 1), T(L::min() + 1)};
    if constexpr (L::is_signed) values.push_back(T(-1));
    auto rng = seeded(seed);
    std::uniform_int_distribution<T> any(L::min(), L::max());
    for (int i = 0; i < 300; i++) values.push_back(any(rng));
    for (T x : values) {
        SCOPED_TRACE(std::to_string(x));
        KIV_VALUE v;
        kiv_valueInit(&v);
        setInt(&v, x);
        std::string text;
        KIV_VALUE back;
        if (std::is_same_v<T, int8_t> && x >= 0 && x <= 9) {
            // The value interface reads a text of one character into an
            // int8 as that character's code; a large object is not read so.
            ASSERT_EQ(sOKAY, test->roundTrip(v, KIV_VARCHAR, &text, &back));
            EXPECT_EQ('0' + x, back.vt.i8v);
            ASSERT_EQ(sOKAY, test->roundTrip(v, KIV_CLOB, &text, &back));
            EXPECT_EQ(x, back.vt.i8v);
            continue;
        }
        ASSERT_EQ(sOKAY, test->roundTrip(v, KIV_VARCHAR, &text, &back));
        EXPECT_EQ(std::to_string(x), text); // plain decimal digits
        EXPECT_EQ(0, memcmp(&v.vt, &back.vt, sizeof(T)));
        test->expectExact(v, [&](const KIV_VALUE &b) { return memcmp(&v.vt, &b.vt, sizeof(T)) == 0; });
    }
}

TEST_F(RoundTrip, IntegersAtTheirLimitsAndAtRandom) {
    integerRoundTrips<int8_t>(this, 1);
    integerRoundTrips<uint8_t>(this, 2);
    integerRoundTrips<int16_t>(this, 3);
    integerRoundTrips<uint16_t>(this, 4);
    integerRoundTrips<int32_t>(this, 5);
    integerRoundTrips<uint32_t>(this, 6);
    integerRoundTrips<int64_t>(this, 7);
    integerRoundTrips<uint64_t>(this, 8);
}

TEST_F(RoundTrip, BooleansAndRowIds) {
    for (KIV_BOOL_T b : {KIV_FALSE, KIV_TRUE}) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetBoolean(&v, b);
        expectExact(v, [&](const KIV_VALUE &back) { return back.vt.bv == b; });
    }
    auto rng = seeded(9);
    std::uniform_int_distribution<uint64_t> any(1, 0x7FFFFFFFFFFFFFFFull);
    std::vector<KIV_ROWID_T> ids = {1, 0x7FFFFFFFFFFFFFFFull, 0x7F00000000000001ull};
    for (int i = 0; i < 300; i++) ids.push_back(any(rng));
    for (KIV_ROWID_T id : ids) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetRowId(&v, id);
        expectExact(v, [&](const KIV_VALUE &back) { return back.vt.ridv == id; });
    }
}

// ---- floating values -------------------------------------------------------------------

// The text the to-text converters write: significant digits as "%.7G" and
// "%.15G" format them. The engine rounds a tie (a binary value exactly
// halfway between two texts) up in magnitude where the C library rounds it
// to even, and writes negative zero without its sign.
std::string printed(double x, int digits) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*G", digits, x == 0 ? 0.0 : x);
    return buf;
}

// Whether x lies exactly halfway between two texts of `digits` significant
// digits: its exact decimal digits after the first `digits` are a 5 and
// zeros.
bool isTie(double x, int digits) {
    char buf[900];
    snprintf(buf, sizeof buf, "%.800E", x);
    std::string m;
    for (const char *p = buf; *p != '\0' && *p != 'E'; p++)
        if (*p >= '0' && *p <= '9') m += *p;
    if (m.size() <= static_cast<size_t>(digits) || m[static_cast<size_t>(digits)] != '5') return false;
    return m.find_first_not_of('0', static_cast<size_t>(digits) + 1) == std::string::npos;
}

template <class F>
void floatingRoundTrips(RoundTrip *test, uint64_t seed) {
    constexpr bool isFloat = std::is_same_v<F, float>;
    constexpr int digits = isFloat ? 7 : 15; // written
    constexpr int exact = isFloat ? 6 : 15;  // that come back exactly
    const KIV_TYPE type = isFloat ? KIV_FLOAT : KIV_DOUBLE;
    auto make = [&](F x) {
        KIV_VALUE v;
        kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
        if constexpr (isFloat)
            v.vt.fv = x;
        else
            v.vt.dv = x;
        return v;
    };
    auto valueOf = [](const KIV_VALUE &v) -> F {
        if constexpr (isFloat)
            return v.vt.fv;
        else
            return v.vt.dv;
    };
    auto rng = seeded(seed);

    // Any value: the text has the written digits, reads back as the nearest
    // value to itself, within half a unit of its last digit, and stays.
    std::uniform_int_distribution<int> exponent(isFloat ? -37 : -307, isFloat ? 37 : 307);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::vector<F> values = {F(0),
                             F(-0.0),
                             F(1),
                             F(-1),
                             F(0.1),
                             F(1) / F(3),
                             std::numeric_limits<F>::min(),
                             std::numeric_limits<F>::epsilon()};
    if constexpr (isFloat) values.push_back(std::numeric_limits<F>::max());
    for (int i = 0; i < 300; i++) {
        const double m = (rng() & 1 ? -1 : 1) * mantissa(rng);
        values.push_back(static_cast<F>(m * std::pow(10.0, exponent(rng))));
    }
    for (F x : values) {
        SCOPED_TRACE(printed(x, 17));
        std::string text;
        KIV_VALUE back;
        ASSERT_EQ(sOKAY, test->roundTrip(make(x), KIV_VARCHAR, &text, &back));
        if (!isTie(double(x), digits)) {
            EXPECT_EQ(printed(x, digits), text);
        }
        const F y = valueOf(back);
        F nearest{};
        if constexpr (isFloat)
            nearest = std::strtof(text.c_str(), nullptr);
        else
            nearest = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(nearest, y);
        const double halfUnit =
            x == 0 ? 0 : 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(double(x)))) - (digits - 1));
        const double halfUlp = 0.5 * std::fabs(double(std::nextafter(y, std::numeric_limits<F>::infinity()) - y));
        EXPECT_LE(std::fabs(double(y) - double(x)), halfUnit + halfUlp);
        std::string again;
        KIV_VALUE twice;
        ASSERT_EQ(sOKAY, test->roundTrip(back, KIV_CLOB, &again, &twice));
        EXPECT_EQ(text, again);
        EXPECT_EQ(y, valueOf(twice));
    }

    // A value that is the nearest to a decimal of `exact` digits comes back
    // exactly, through every text kind.
    std::uniform_int_distribution<int64_t> digitsOf(0, static_cast<int64_t>(std::pow(10.0, exact)) - 1);
    for (int i = 0; i < 300; i++) {
        char dec[64];
        snprintf(dec, sizeof dec, "%s%lld.0e%d", rng() & 1 ? "-" : "", static_cast<long long>(digitsOf(rng)),
                 exponent(rng) - exact);
        F x{};
        if constexpr (isFloat)
            x = std::strtof(dec, nullptr);
        else
            x = std::strtod(dec, nullptr);
        if (x != 0 && std::fabs(double(x)) < double(std::numeric_limits<F>::min())) continue; // subnormal
        SCOPED_TRACE(dec);
        test->expectExact(make(x), [&](const KIV_VALUE &b) { return valueOf(b) == x; });
    }
}

TEST_F(RoundTrip, FloatsAndDoubles) {
    floatingRoundTrips<float>(this, 10);
    floatingRoundTrips<double>(this, 11);
}

// ---- decimals --------------------------------------------------------------------------

TEST_F(RoundTrip, Decimals) {
    std::vector<std::string> texts = {"0",
                                      "-1",
                                      "99999999999999999999999999999999",
                                      "-99999999999999999999999999999999",
                                      "0.00000000000000000000000000000001",
                                      "-0.12345678901234567890123456789012",
                                      "12.75"};
    auto rng = seeded(12);
    std::uniform_int_distribution<int> length(1, 32), digit(0, 9);
    for (int i = 0; i < 300; i++) {
        const int n = length(rng);
        std::uniform_int_distribution<int> point(0, n);
        const int intDigits = point(rng);
        std::string s = rng() & 1 ? "-" : "";
        std::string ds;
        for (int k = 0; k < n; k++) ds += static_cast<char>('0' + digit(rng));
        s += intDigits == 0 ? "0" : ds.substr(0, static_cast<size_t>(intDigits));
        if (intDigits < n) s += "." + ds.substr(static_cast<size_t>(intDigits));
        texts.push_back(s);
    }
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        KIV_BCD_T bcd{};
        ASSERT_EQ(sOKAY, kiv_bcdFromString(t.c_str(), &bcd));
        KIV_VALUE v;
        kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_BCD);
        v.vt.bcd = &bcd;
        v.len = sizeof bcd;
        expectExact(v, [&](const KIV_VALUE &b) { return kiv_bcdCompare(b.vt.bcd, &bcd) == KIV_EQ; });
    }
}

// ---- dates and times -------------------------------------------------------------------

constexpr KIV_PACKED_DATE_T kLastDay = 3652059; // 9999-12-31
constexpr KIV_PACKED_TIME_T kDay = 864000000;   // ten-thousandths of a second

TEST_F(RoundTrip, DatesInEveryLayout) {
    auto rng = seeded(13);
    std::uniform_int_distribution<KIV_PACKED_DATE_T> day(1, kLastDay);
    std::vector<KIV_PACKED_DATE_T> days = {1, kLastDay, 738921};
    for (int i = 0; i < 200; i++) days.push_back(day(rng));
    const Layout layouts[] = {{KIV_YYYYMMDD, '-'}, {KIV_DDMMYYYY, '/'}, {KIV_MMDDYYYY, '.'}};
    for (const Layout &l : layouts) {
        for (KIV_PACKED_DATE_T d : days) {
            SCOPED_TRACE(std::to_string(d) + " in layout " + std::to_string(l.date_format));
            KIV_VALUE v;
            kiv_valueInit(&v);
            kiv_valueSetDate(&v, d);
            expectExact(
                v, [&](const KIV_VALUE &b) { return b.vt.dtv == d; }, l);
        }
    }
}

TEST_F(RoundTrip, TimesAndTimestamps) {
    auto rng = seeded(14);
    std::uniform_int_distribution<KIV_PACKED_TIME_T> time(0, kDay - 1);
    // Dates a day inside the calendar, so that a zone never moves them out.
    std::uniform_int_distribution<KIV_PACKED_DATE_T> day(2, kLastDay - 1);
    std::uniform_int_distribution<int> zone(-840, 840);
    std::vector<KIV_PACKED_TIME_T> times = {0, kDay - 1, 378005000};
    for (int i = 0; i < 200; i++) times.push_back(time(rng));
    for (KIV_PACKED_TIME_T t : times) {
        SCOPED_TRACE(t);
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetTime(&v, t);
        expectExact(v, [&](const KIV_VALUE &b) { return b.vt.tmv == t; });

        const KIV_PACKED_TIMETZ_T tz = {t, static_cast<int16_t>(zone(rng))};
        kiv_valueSetTimeTZ(&v, tz);
        expectExact(v, [&](const KIV_VALUE &b) { return b.vt.tmzv.time == tz.time && b.vt.tmzv.tz == tz.tz; });

        const KIV_PACKED_TIMESTAMP_T ts = {day(rng), t};
        kiv_valueSetTimestamp(&v, ts);
        expectExact(v, [&](const KIV_VALUE &b) { return b.vt.tsv.date == ts.date && b.vt.tsv.time == ts.time; });
        expectExact(v, [&](const KIV_VALUE &b) { return b.vt.tsv.date == ts.date && b.vt.tsv.time == ts.time; },
                    {KIV_DDMMYYYY, '/'});

        const KIV_PACKED_TIMESTAMPTZ_T tstz = {day(rng), t, static_cast<int16_t>(zone(rng))};
        kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_TIMESTAMPTZ);
        v.vt.tszv = &tstz;
        expectExact(v, [&](const KIV_VALUE &b) {
            return b.vt.tszv->date == tstz.date && b.vt.tszv->time == tstz.time && b.vt.tszv->tz == tstz.tz;
        });
    }

    // A time written with one fraction digit reads back as written.
    KIV_VALUE t;
    kiv_valueInit(&t);
    kiv_valueSetTime(&t, 378005000); // 10:30:00.5
    std::string text;
    KIV_VALUE back;
    ASSERT_EQ(sOKAY, roundTrip(t, KIV_VARCHAR, &text, &back, kIso, KIV_HHMMSSF));
    EXPECT_EQ("10:30:00.5", text);
    EXPECT_EQ(378005000u, back.vt.tmv);
}

// ---- UUIDs and binary data -------------------------------------------------------------

TEST_F(RoundTrip, UuidsAndBinaryData) {
    auto rng = seeded(15);
    for (int i = 0; i < 200; i++) {
        KIV_UUID_T u;
        uint8_t raw[sizeof u];
        for (auto &b : raw) b = static_cast<uint8_t>(rng());
        memcpy(&u, raw, sizeof u);
        KIV_VALUE v;
        kiv_valueInit(&v);
        ASSERT_EQ(sOKAY, kiv_valueSetUuid(&v, &u));
        expectExact(v, [&](const KIV_VALUE &b) { return memcmp(b.vt.uuid, &u, sizeof u) == 0; });
    }
    std::uniform_int_distribution<size_t> length(0, 64);
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> bytes(i < 2 ? static_cast<size_t>(i) : length(rng));
        for (auto &b : bytes) b = static_cast<uint8_t>(rng());
        for (KIV_TYPE type : {KIV_BINARY, KIV_VARBINARY, KIV_BLOB}) {
            KIV_VALUE v;
            kiv_valueInit(&v);
            ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, bytes.data(), bytes.size()));
            v.type = type;
            expectExact(v, [&](const KIV_VALUE &b) {
                return b.len == bytes.size() && (bytes.empty() || memcmp(b.vt.pv, bytes.data(), bytes.size()) == 0);
            });
        }
    }
}

// ---- what does not come back -------------------------------------------------------------

TEST_F(RoundTrip, ValuesWhoseTextIsRefused) {
    auto floating = [](KIV_TYPE type, double x) {
        KIV_VALUE v;
        kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
        if (type == KIV_FLOAT)
            v.vt.fv = static_cast<float>(x);
        else
            v.vt.dv = x;
        return v;
    };
    KIV_VALUE rowid;
    kiv_valueInit(&rowid);
    kiv_valueSetRowId(&rowid, 0x8000000000000000ull);
    const struct {
        const char *text;
        KIV_VALUE value;
        KIV_RETCODE rc;
    } cases[] = {
        {"INF", floating(KIV_DOUBLE, HUGE_VAL), eINVLITERAL},
        {"-INF", floating(KIV_FLOAT, -HUGE_VAL), eINVLITERAL},
        {"NAN", floating(KIV_DOUBLE, std::nan("")), eINVLITERAL},
        {"1.79769313486232E+308", floating(KIV_DOUBLE, DBL_MAX), eRANGE},
        {"4.94065645841247E-324", floating(KIV_DOUBLE, 4.9406564584124654e-324), eRANGE},
        {"1.401298E-45", floating(KIV_FLOAT, 1.401298e-45), eRANGE},
        {"9223372036854775808", rowid, eRANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        KIV_VALUE back;
        EXPECT_EQ(c.rc, roundTrip(c.value, KIV_VARCHAR, &text, &back));
        EXPECT_EQ(c.text, text);
    }
}

} // namespace convert_roundtrip_test
} // namespace
