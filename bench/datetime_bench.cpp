// datetime_bench.cpp - dates and timestamps: packing a calendar date into a day
// number and back beside C++20 <chrono> civil-date conversion, formatting a
// date and a timestamp beside the C library's snprintf and strftime, and
// parsing a timestamp beside sscanf. Compare the pairs by ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "base/types/datetime.h"

namespace {

// Each value list below has exactly this many entries, so `i++ % kValues` stays in range however
// many iterations run. As a power of two, the modulo reduces to a bit mask and adds little to the
// timed loops.
constexpr size_t kValues = 1024;

// Day numbers spread over the whole calendar, with a time of day each.
const std::vector<KIV_PACKED_TIMESTAMP_T> &timestamps() {
    // Built at the first call and kept for the whole run; callers fetch the reference before their
    // timed loop, so construction is not measured. The fixed seed gives both sides of a pair the
    // same inputs.
    static const std::vector<KIV_PACKED_TIMESTAMP_T> v = [] {
        std::mt19937 rng(1);
        // Both bounds are inclusive: day 0 is not drawn, and the highest time is the last tick
        // before midnight.
        std::uniform_int_distribution<uint32_t> day(1, KIV_MAX_PACKED_DATE);
        std::uniform_int_distribution<uint32_t> time(0, KIV_TIME_TICKS_PER_DAY - 1);
        std::vector<KIV_PACKED_TIMESTAMP_T> out(kValues);
        // Braced initialisation evaluates left to right, so the day is drawn before the time and
        // the sequence is well defined.
        for (auto &x : out) x = KIV_PACKED_TIMESTAMP_T{day(rng), time(rng)};
        return out;
    }();
    return v;
}

const std::vector<KIV_DATE_T> &dates() {
    static const std::vector<KIV_DATE_T> v = [] {
        std::vector<KIV_DATE_T> out(kValues);
        // Entry i is the same day as timestamps()[i], so benchmarks over either list visit the
        // same dates in the same order.
        for (size_t i = 0; i < kValues; ++i)
            benchCheck(kiv_dateUnpack(timestamps()[i].date, &out[i]), "kiv_dateUnpack");
        return out;
    }();
    return v;
}

// The same values as text, "YYYY-MM-DD HH:MM:SS.FFFF".
const std::vector<std::string> &texts() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (const auto &ts : timestamps()) {
            // The text takes 10 + 1 + 8 + 1 + 4 = 24 characters plus the terminator, which fits.
            char buf[32];
            benchCheck(kiv_timestampToString(ts, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, buf, sizeof buf, nullptr),
                       "kiv_timestampToString");
            out.emplace_back(buf);
        }
        return out;
    }();
    return v;
}

// Bridges two day counts: <chrono> counts from 1970-01-01 as 0, the day numbers from 0001-01-01 as
// 1. So 1970-01-02 is 1 + 719163 = 719164, and day 1 becomes 1 - 719163 = -719162.
constexpr int64_t kUnixEpochDay = 719163; // day number of 1970-01-01

// ---- pack ----

void BM_DatePack_kiv(benchmark::State &state) {
    const auto &v = dates();
    size_t i = 0;
    for (auto _ : state) {
        KIV_PACKED_DATE_T n;
        benchmark::DoNotOptimize(kiv_datePack(&v[i++ % kValues], &n));
        // The result comes back through a pointer, so it is consumed separately from the return
        // code.
        benchmark::DoNotOptimize(n);
    }
}

void BM_DatePack_chrono(benchmark::State &state) {
    using namespace std::chrono;
    const auto &v = dates();
    size_t i = 0;
    for (auto _ : state) {
        const KIV_DATE_T &d = v[i++ % kValues];
        const year_month_day ymd{year{d.year}, month{d.month}, day{d.day}};
        // Building a year_month_day checks nothing; ok() is what tests that the day exists in its
        // month and year.
        benchmark::DoNotOptimize(ymd.ok());
        benchmark::DoNotOptimize(sys_days{ymd}.time_since_epoch().count() + kUnixEpochDay);
    }
}

// ---- unpack ----

void BM_DateUnpack_kiv(benchmark::State &state) {
    const auto &v = timestamps();
    size_t i = 0;
    for (auto _ : state) {
        KIV_DATE_T d;
        benchmark::DoNotOptimize(kiv_dateUnpack(v[i++ % kValues].date, &d));
        benchmark::DoNotOptimize(d);
    }
}

void BM_DateUnpack_chrono(benchmark::State &state) {
    using namespace std::chrono;
    const auto &v = timestamps();
    size_t i = 0;
    for (auto _ : state) {
        // The subtraction is signed because dates before 1970 give negative counts, which sys_days
        // accepts.
        const year_month_day ymd{sys_days{days{static_cast<int64_t>(v[i++ % kValues].date) - kUnixEpochDay}}};
        benchmark::DoNotOptimize(ymd);
    }
}

// ---- format ----

void BM_DateToString_kiv(benchmark::State &state) {
    const auto &v = timestamps();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kiv_dateToString(v[i++ % kValues].date, KIV_YYYYMMDD, '-', buf, sizeof buf, nullptr));
        // Makes the compiler assume buf is read here, so the characters written in each pass
        // cannot be dropped as dead stores.
        benchmark::ClobberMemory();
    }
}

// The C library from the unpacked fields, as the peer has no day numbers.
void BM_DateToString_snprintf(benchmark::State &state) {
    const auto &v = dates();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        const KIV_DATE_T &d = v[i++ % kValues];
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%04d-%02hu-%02hu", d.year, d.month, d.day));
        benchmark::ClobberMemory();
    }
}

void BM_DateToString_strftime(benchmark::State &state) {
    const auto &v = dates();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        const KIV_DATE_T &d = v[i++ % kValues];
        // The zeroed remaining fields do not matter, as this format reads only year, month and
        // day.
        struct tm tm {};
        // struct tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2, 5.
        tm.tm_year = d.year - 1900;
        tm.tm_mon = d.month - 1;
        tm.tm_mday = d.day;
        benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm));
        benchmark::ClobberMemory();
    }
}

void BM_TimestampToString_kiv(benchmark::State &state) {
    const auto &v = timestamps();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kiv_timestampToString(v[i++ % kValues], KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, buf, sizeof buf, nullptr));
        benchmark::ClobberMemory();
    }
}

// The peer unpacks with <chrono> and prints with snprintf.
void BM_TimestampToString_snprintf(benchmark::State &state) {
    using namespace std::chrono;
    const auto &v = timestamps();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        const KIV_PACKED_TIMESTAMP_T &ts = v[i++ % kValues];
        const year_month_day ymd{sys_days{days{static_cast<int64_t>(ts.date) - kUnixEpochDay}}};
        // Time is in ten-thousandths of a second. 450615000 gives 45061 seconds and a remainder of
        // 5000, printed as 12:31:01.5000.
        const uint32_t secs = ts.time / 10000;
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%04u",
                                               static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                               static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60,
                                               ts.time % 10000));
        benchmark::ClobberMemory();
    }
}

// ---- parse ----

void BM_TimestampFromString_kiv(benchmark::State &state) {
    const auto &v = texts();
    size_t i = 0;
    for (auto _ : state) {
        KIV_PACKED_TIMESTAMP_T ts;
        // Only the date order is passed in; neither the separator nor the time layout is.
        benchmark::DoNotOptimize(kiv_timestampFromString(v[i++ % kValues].c_str(), KIV_YYYYMMDD, &ts));
        benchmark::DoNotOptimize(ts);
    }
}

// The peer scans the fields with sscanf and packs them with <chrono>.
void BM_TimestampFromString_sscanf(benchmark::State &state) {
    using namespace std::chrono;
    const auto &v = texts();
    size_t i = 0;
    for (auto _ : state) {
        int y;
        unsigned mo, d, h, mi, s, f;
        // The seven conversions match the layout texts() produces. The fraction has four digits,
        // so it reads directly as ticks: ".0500" is 500.
        benchmark::DoNotOptimize(
            std::sscanf(v[i++ % kValues].c_str(), "%d-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &f));
        const year_month_day ymd{year{y}, month{mo}, day{d}};
        benchmark::DoNotOptimize(sys_days{ymd}.time_since_epoch().count());
        // Reverses the split in the snprintf peer: 12:31:01.5000 gives ((12 * 60 + 31) * 60 + 1) *
        // 10000 + 5000 = 450615000. The day's last tick, 863999999, fits in 32 bits.
        benchmark::DoNotOptimize(((h * 60 + mi) * 60 + s) * 10000 + f);
    }
}

// Registration order is the run order, which puts each kiv result next to its peers in the report.
BENCHMARK(BM_DatePack_kiv);
BENCHMARK(BM_DatePack_chrono);
BENCHMARK(BM_DateUnpack_kiv);
BENCHMARK(BM_DateUnpack_chrono);
BENCHMARK(BM_DateToString_kiv);
BENCHMARK(BM_DateToString_snprintf);
BENCHMARK(BM_DateToString_strftime);
BENCHMARK(BM_TimestampToString_kiv);
BENCHMARK(BM_TimestampToString_snprintf);
BENCHMARK(BM_TimestampFromString_kiv);
BENCHMARK(BM_TimestampFromString_sscanf);

} // namespace

// Expands to main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
