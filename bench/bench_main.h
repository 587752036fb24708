// bench_main.h - the main function of a benchmark program whose code needs
// platform support started: psp_init before the benchmarks, psp_term after.
#pragma once

#include <benchmark/benchmark.h>

#include "psp/psp.h"

// cleanup runs after the benchmarks and before platform support stops (a
// statement: what the benchmarks built and kept, given back).
#define KIV_BENCH_MAIN_THEN(cleanup)                                                                                   \
    int main(int argc, char **argv) {                                                                                  \
        if (psp_init() != sOKAY) return 1;                                                                             \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                              \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        cleanup;                                                                                                       \
        psp_term();                                                                                                    \
        return 0;                                                                                                      \
    }

#define KIV_BENCH_MAIN() KIV_BENCH_MAIN_THEN((void)0)
