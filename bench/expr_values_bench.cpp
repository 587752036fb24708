// expr_values_bench.cpp - the typed value operations of SQL expressions
// beside plain C++ operations on the same numbers: three-way comparison
// (eeeCompare against (a > b) - (a < b)) and addition (eeeAddVal against
// an overflow-checked + ), over one set of pairs that mixes BIGINT, INTEGER
// and DOUBLE operands. The ratio engine/plain is the price of dispatching
// on the operand classes and of exact cross-class comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "kivvalue.h"
#include "sql/values/value_ops.h"

namespace {

// A pass walks the same pairs kRepeat times, so it does 4096 * 50 = 204,800 operations. The loops
// and the divisor given to rounds both use these constants, which keeps the time per operation
// right when one of them changes.
constexpr size_t kPairs = 4096;
constexpr int kRounds = 21;
constexpr int kRepeat = 50; // passes over the pairs in one round

// Each operand is held twice, as an engine value and as a plain number, and the two must stay
// equal or the sign check in BM_Compare fails. A flag picks the plain field that counts: dl when
// realL is true, il when it is false, and likewise on the right.
struct Pair {
    KIV_VALUE l, r;
    // The same numbers for plain C++: integers in i, doubles in d.
    bool realL, realR;
    int64_t il, ir;
    double dl, dr;
};

// Built on the first call and shared by both benchmarks. They call it before their passes are
// defined, so drawing the numbers stays out of the measured loops, and the fixed seed repeats the
// same pairs in the next run.
const std::vector<Pair> &pairs() {
    static const std::vector<Pair> v = [] {
        std::mt19937_64 rng(7);
        // The bound of 2^40 lies far below 2^53, so these integers convert to double without
        // rounding. plainCompare relies on that to give the same sign as an exact comparison. A
        // sum of two reaches at most 2^41 in size, well inside int64_t.
        std::uniform_int_distribution<int64_t> big(-(int64_t{1} << 40), int64_t{1} << 40);
        std::uniform_int_distribution<int32_t> small(-100000, 100000);
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        std::vector<Pair> out(kPairs);
        // Writes one number to both forms of an operand. Kind 0 is a 64-bit integer, 1 a 32-bit
        // integer and 2 a double; just the plain field that matches the kind is assigned.
        auto fill = [&](KIV_VALUE *value, bool *isReal, int64_t *i, double *d, int kind) {
            *isReal = kind == 2;
            if (kind == 0) {
                *i = big(rng);
                kiv_valueSetInt64(value, *i);
            } else if (kind == 1) {
                *i = small(rng);
                kiv_valueSetInt32(value, static_cast<int32_t>(*i));
            } else {
                *d = real(rng);
                kiv_valueSetDouble(value, *d);
            }
        };
        for (size_t k = 0; k < kPairs; ++k) {
            Pair &p = out[k];
            kiv_valueInit(&p.l);
            kiv_valueInit(&p.r);
            // The kind is drawn before the number itself, and separately for each side, so the
            // nine class combinations come up about equally often, some 455 pairs each.
            fill(&p.l, &p.realL, &p.il, &p.dl, static_cast<int>(rng() % 3));
            fill(&p.r, &p.realR, &p.ir, &p.dr, static_cast<int>(rng() % 3));
        }
        return out;
    }();
    return v;
}

int plainCompare(const Pair &p) {
    // Subtracting two truth values gives the sign without subtracting the operands, which could
    // overflow: 3 against 5 is 0 - 1 = -1, and equal numbers give 0.
    if (!p.realL && !p.realR) return (p.il > p.ir) - (p.il < p.ir);
    // One double is enough to move the comparison to double. An integer 7 against 7.5 becomes 7.0
    // against 7.5 and gives -1.
    const double a = p.realL ? p.dl : static_cast<double>(p.il);
    const double b = p.realR ? p.dr : static_cast<double>(p.ir);
    return (a > b) - (a < b);
}

// Integer pairs are added as integers and converted afterwards, so both paths return a double that
// the caller can sum.
double plainAdd(const Pair &p) {
    if (!p.realL && !p.realR) {
        int64_t s = 0;
        // The range of the pairs keeps this branch from being taken; the check is there for its
        // cost, as part of the plain side's work.
        if (__builtin_add_overflow(p.il, p.ir, &s)) return 0;
        return static_cast<double>(s);
    }
    return (p.realL ? p.dl : static_cast<double>(p.il)) + (p.realR ? p.dr : static_cast<double>(p.ir));
}

void BM_Compare(benchmark::State &state) {
    const std::vector<Pair> &v = pairs();
    EEE_DATA cx{sOKAY, nullptr, nullptr};
    int64_t engineSum = 0;
    int64_t plainSum = 0;
    const kivbench::Pass engine{"engine", nullptr, [&](int) {
                                    int64_t sum = 0;
                                    for (int k = 0; k < kRepeat; ++k)
                                        for (const Pair &p : v)
                                            sum += eeeCompare(&p.l, &p.r, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &cx);
                                    // Assigned, not added, so after the rounds it holds the sum of
                                    // one pass and can be compared with plainSum however many
                                    // rounds ran.
                                    engineSum = sum;
                                    benchmark::DoNotOptimize(sum);
                                }};
    const kivbench::Pass plain{"plain", nullptr, [&](int) {
                                   int64_t sum = 0;
                                   for (int k = 0; k < kRepeat; ++k)
                                       for (const Pair &p : v) sum += plainCompare(p);
                                   plainSum = sum;
                                   benchmark::DoNotOptimize(sum);
                               }};
    kivbench::rounds(state, {engine, plain}, static_cast<double>(kPairs) * kRepeat, kRounds, "ns", 1e9);
    // Neither side may skip work: both see the same signs.
    benchCheck(engineSum == plainSum ? sOKAY : eSYS_ERROR, "the same signs");
}

void BM_Add(benchmark::State &state) {
    const std::vector<Pair> &v = pairs();
    EEE_DATA cx{sOKAY, nullptr, nullptr};
    const kivbench::Pass engine{"engine", nullptr, [&](int) {
                                    double sum = 0;
                                    KIV_VALUE res;
                                    kiv_valueInit(&res);
                                    for (int k = 0; k < kRepeat; ++k)
                                        for (const Pair &p : v) {
                                            (void)eeeAddVal(&p.l, &p.r, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &res, &cx);
                                            // The result's class varies with the operands, so the
                                            // field to read is chosen from res.type on each
                                            // addition. This read is part of the engine's measured
                                            // time.
                                            sum +=
                                                res.type == KIV_DOUBLE ? res.vt.dv : static_cast<double>(res.vt.i64v);
                                        }
                                    benchmark::DoNotOptimize(sum);
                                }};
    const kivbench::Pass plain{"plain", nullptr, [&](int) {
                                   double sum = 0;
                                   for (int k = 0; k < kRepeat; ++k)
                                       for (const Pair &p : v) sum += plainAdd(p);
                                   benchmark::DoNotOptimize(sum);
                               }};
    kivbench::rounds(state, {engine, plain}, static_cast<double>(kPairs) * kRepeat, kRounds, "ns", 1e9);
    // The loop drops the status of each single addition. The verdict comes from cx, which starts
    // at sOKAY and is shared by the engine passes.
    benchCheck(cx.stat, "no addition failed");
}

} // namespace

// One iteration is enough because the kRounds repetitions happen inside the call to rounds.
BENCHMARK(BM_Compare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add)->Iterations(1)->Unit(benchmark::kMillisecond);

KIV_BENCH_MAIN();
