// format_bench.cpp - the engine's psp_snprintf beside the C library's snprintf on
// the same formats and values: integers, doubles at full precision (%.17g),
// short strings with padding, and a log-line mix. Compare the pairs by ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "psp/psp.h"

namespace {

// Length of each number list. The loops index modulo this, so a run of any length cycles through
// the same values.
constexpr size_t kValues = 1024;

const std::vector<int64_t> &integers() {
    static const std::vector<int64_t> v = [] {
        std::mt19937_64 rng(1);
        std::vector<int64_t> out(kValues);
        // The random right shift varies the digit count: a shift of 60 leaves 0 to 15, while a
        // small one leaves up to 19 digits or so. Without it nearly all the numbers would be long.
        for (auto &x : out) x = static_cast<int64_t>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1);
        return out;
    }();
    return v;
}

const std::vector<double> &doubles() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(2);
        std::uniform_real_distribution<double> mant(1.0, 10.0);
        std::vector<double> out(kValues);
        // The cast comes before the subtraction, so the exponent runs from -20 to 19 instead of
        // wrapping as unsigned. With %.17g this covers both output styles: near 1e-3 prints in
        // fixed form, near 1e18 with an exponent.
        for (auto &x : out) x = mant(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        return out;
    }();
    return v;
}

// Durations in milliseconds, for the log line.
const std::vector<double> &durations() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(3);
        // A rate of 0.05 gives a mean of 1 / 0.05 = 20 ms, with many short durations and a few
        // long ones.
        std::exponential_distribution<double> ms(0.05);
        std::vector<double> out(kValues);
        for (auto &x : out) x = ms(rng);
        return out;
    }();
    return v;
}

// The loops index this with a literal 8, which has to change together with the number of words.
const char *const kWords[] = {"a", "table", "customer_orders", "x", "primary key", "idx", "2024-06-07", "ok"};

// The formatter is a parameter, so both libraries run the same loop over the same values and
// differ just in the function called.
template <class Fmt>
void integersWith(benchmark::State &state, Fmt format) {
    char buf[64];
    const auto &v = integers();
    size_t i = 0;
    for (auto _ : state) {
        // Keeping the returned length and clobbering memory stop the compiler from dropping the
        // call or its writes to buf. The longest %lld text is 20 characters, so nothing is cut
        // off.
        benchmark::DoNotOptimize(format(buf, sizeof buf, "%lld", static_cast<long long>(v[i++ % kValues])));
        benchmark::ClobberMemory();
    }
}

template <class Fmt>
void doublesWith(benchmark::State &state, Fmt format) {
    char buf[64];
    const auto &v = doubles();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(buf, sizeof buf, "%.17g", v[i++ % kValues]));
        benchmark::ClobberMemory();
    }
}

template <class Fmt>
void stringsWith(benchmark::State &state, Fmt format) {
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        // The offset of 3 pairs two different words: i = 6 gives "2024-06-07" and "table". The
        // longest word has 15 characters, so the 16-wide column pads each one.
        benchmark::DoNotOptimize(format(buf, sizeof buf, "%-16s|%s", kWords[i % 8], kWords[(i + 3) % 8]));
        ++i;
        benchmark::ClobberMemory();
    }
}

template <class Fmt>
void logLineWith(benchmark::State &state, Fmt format) {
    char buf[160];
    const auto &iv = integers();
    const auto &dv = durations();
    size_t i = 0;
    for (auto _ : state) {
        // The casts match the argument types that %u, %d and %#x expect. Narrowing to int keeps
        // the low 32 bits, so the row count may print negative. %#x adds 0x except for zero: i = 0
        // prints 0, i = 3 prints 0x15.
        benchmark::DoNotOptimize(format(buf, sizeof buf, "page %u of %s: %d rows, %.3f ms, flags %#x",
                                        static_cast<unsigned>(i), kWords[i % 8], static_cast<int>(iv[i % kValues]),
                                        dv[i % kValues], static_cast<unsigned>(i * 7)));
        ++i;
        benchmark::ClobberMemory();
    }
}

void BM_Integers_psp(benchmark::State &s) { integersWith(s, psp_snprintf); }
void BM_Integers_libc(benchmark::State &s) { integersWith(s, std::snprintf); }
void BM_Doubles17g_psp(benchmark::State &s) { doublesWith(s, psp_snprintf); }
void BM_Doubles17g_libc(benchmark::State &s) { doublesWith(s, std::snprintf); }
void BM_Strings_psp(benchmark::State &s) { stringsWith(s, psp_snprintf); }
void BM_Strings_libc(benchmark::State &s) { stringsWith(s, std::snprintf); }
void BM_LogLine_psp(benchmark::State &s) { logLineWith(s, psp_snprintf); }
void BM_LogLine_libc(benchmark::State &s) { logLineWith(s, std::snprintf); }

// Each psp benchmark is registered right before its libc partner, which puts the two times to be
// divided on neighbouring lines of the report.
BENCHMARK(BM_Integers_psp);
BENCHMARK(BM_Integers_libc);
BENCHMARK(BM_Doubles17g_psp);
BENCHMARK(BM_Doubles17g_libc);
BENCHMARK(BM_Strings_psp);
BENCHMARK(BM_Strings_libc);
BENCHMARK(BM_LogLine_psp);
BENCHMARK(BM_LogLine_libc);

} // namespace

BENCHMARK_MAIN();
