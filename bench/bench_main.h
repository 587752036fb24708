// bench_main.h - the main function of a benchmark program whose code needs
// platform support started: psp_init before the benchmarks, psp_term after.
#pragma once

#include <benchmark/benchmark.h>

#include "psp.h"

#define KIV_BENCH_MAIN()                                                                                               \
    int main(int argc, char **argv) {                                                                                  \
        if (psp_init() != sOKAY) return 1;                                                                             \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                              \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        psp_term();                                                                                                    \
        return 0;                                                                                                      \
    }
