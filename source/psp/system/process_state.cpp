// process_state.cpp - the process-wide flags of platform support, the
// critical section and the version. Every floor reads the flags (whether the
// layer is started, read-only and diskless modes, the clock choice); start-up
// (startup/init.cpp) and shut-down write them.
#include <pthread.h>

#include "psp/psp_internal.h"

std::atomic<uint32_t> psp_inited{0};
std::atomic<int32_t> psp_sync_inited{0};
std::atomic<int32_t> psp_terminating{0};
std::atomic<int32_t> psp_readonly{0};
std::atomic<int32_t> psp_diskless{0};
std::atomic<int32_t> psp_background{0};
KIV_EXPORT std::atomic<int32_t> gUseMonotonicClock{-1};

namespace {

pthread_mutex_t globalMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 0;
constexpr uint16_t kVersionBuild = 0;

} // namespace

extern "C" {

KIV_RETCODE psp_enterCritSec(void) {
    pthread_mutex_lock(&globalMutex);
    return sOKAY;
}

void psp_exitCritSec(void) { pthread_mutex_unlock(&globalMutex); }

void psp_rdonly(void) { psp_readonly.store(1); }

void psp_nodisk(void) { psp_diskless.store(1); }

KIV_EXPORT void psp_version(uint16_t *major, uint16_t *minor, uint16_t *build) {
    if (major) *major = kVersionMajor;
    if (minor) *minor = kVersionMinor;
    if (build) *build = kVersionBuild;
}

} // extern "C"
