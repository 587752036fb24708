// bcd_bench.cpp - the DECIMAL arithmetic (kiv_bcdAdd, kiv_bcdMult, kiv_bcdDiv, kiv_bcdCompare at 32
// digits) beside GCC's _Decimal128 (std::decimal::decimal128, the decimal
// floating point of libgcc, 34 digits) on the same operands. libmpdec cannot
// be linked here, so decimal128 is the peer. Compare each pair by ratio
// (items per second).
#include <benchmark/benchmark.h>

#include <decimal/decimal>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "bench_check.h"

namespace {

constexpr size_t kValues = 1024;

// Operands with 1 to 18 significant digits and 0 to 8 of them after the
// point, so that both sides hold them exactly: coefficient and scale.
struct Operand {
    int64_t coefficient;
    int scale;
};

const std::vector<Operand> &operands() {
    static const std::vector<Operand> v = [] {
        std::mt19937_64 rng(42);
        std::vector<Operand> out(kValues);
        for (auto &o : out) {
            const int digits = 1 + static_cast<int>(rng() % 18);
            int64_t c = 0;
            for (int i = 0; i < digits; ++i) c = c * 10 + static_cast<int64_t>(i == 0 ? 1 + rng() % 9 : rng() % 10);
            o.coefficient = rng() % 2 ? -c : c;
            o.scale = static_cast<int>(rng() % 9);
        }
        return out;
    }();
    return v;
}

const std::vector<KIV_BCD_T> &bcds() {
    static const std::vector<KIV_BCD_T> v = [] {
        std::vector<KIV_BCD_T> out;
        for (const Operand &o : operands()) {
            KIV_BCD_T b;
            const std::string s = std::to_string(o.coefficient) + "e-" + std::to_string(o.scale);
            benchCheck(kiv_bcdFromString(s.c_str(), &b), "kiv_bcdFromString");
            out.push_back(b);
        }
        return out;
    }();
    return v;
}

const std::vector<std::decimal::decimal128> &decimals() {
    static const std::vector<std::decimal::decimal128> v = [] {
        std::vector<std::decimal::decimal128> out;
        for (const Operand &o : operands())
            out.push_back(std::decimal::make_decimal128(static_cast<long long>(o.coefficient), -o.scale));
        return out;
    }();
    return v;
}

template <class Op>
void kivBinary(benchmark::State &state, Op op) {
    const auto &v = bcds();
    KIV_BCD_T r;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(op(&v[i % kValues], &v[(i + 1) % kValues], KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &r));
        benchmark::ClobberMemory();
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Op>
void decBinary(benchmark::State &state, Op op) {
    const auto &v = decimals();
    size_t i = 0;
    for (auto _ : state) {
        std::decimal::decimal128 r = op(v[i % kValues], v[(i + 1) % kValues]);
        benchmark::DoNotOptimize(r);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Add_kiv(benchmark::State &s) { kivBinary(s, kiv_bcdAdd); }
void BM_Add_decimal128(benchmark::State &s) {
    decBinary(s, [](std::decimal::decimal128 a, std::decimal::decimal128 b) { return a + b; });
}
void BM_Mult_kiv(benchmark::State &s) { kivBinary(s, kiv_bcdMult); }
void BM_Mult_decimal128(benchmark::State &s) {
    decBinary(s, [](std::decimal::decimal128 a, std::decimal::decimal128 b) { return a * b; });
}
void BM_Div_kiv(benchmark::State &s) { kivBinary(s, kiv_bcdDiv); }
void BM_Div_decimal128(benchmark::State &s) {
    decBinary(s, [](std::decimal::decimal128 a, std::decimal::decimal128 b) { return a / b; });
}

// Three-way order on the kiv side; the peer only answers a < b.
void BM_Compare_kiv(benchmark::State &state) {
    const auto &v = bcds();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kiv_bcdCompare(&v[i % kValues], &v[(i + 1) % kValues]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_Compare_decimal128(benchmark::State &state) {
    const auto &v = decimals();
    size_t i = 0;
    for (auto _ : state) {
        const bool r = v[i % kValues] < v[(i + 1) % kValues];
        benchmark::DoNotOptimize(r);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Add_kiv);
BENCHMARK(BM_Add_decimal128);
BENCHMARK(BM_Mult_kiv);
BENCHMARK(BM_Mult_decimal128);
BENCHMARK(BM_Div_kiv);
BENCHMARK(BM_Div_decimal128);
BENCHMARK(BM_Compare_kiv);
BENCHMARK(BM_Compare_decimal128);

} // namespace

BENCHMARK_MAIN();
