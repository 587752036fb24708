// bench_check.h - stops a benchmark program when a step it relies on fails:
// a figure measured over calls that failed would mean nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "kivretcodetypes.h"

inline void benchCheck(KIV_RETCODE rc, const char *what) {
    if (rc == sOKAY) return;
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(rc));
    std::abort();
}
