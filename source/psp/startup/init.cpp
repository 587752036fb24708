// init.cpp - start-up and shut-down of platform support, on the top floor
// since it builds and tears down every floor below: the semaphore table, the
// memory tags, the registry of named globals and the log.
//
// psp_init and psp_term are reference counted: the first psp_init builds the
// process-wide state and the last psp_term tears it down, both entirely inside
// the critical section (system/process_state.cpp). Lock order: critical
// section, then what the floors below take.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "psp/psp_internal.h"

namespace {

// Soft open-file limit: at least 1,024 under an unlimited hard limit, else
// raised to the hard limit. Results are ignored: the process runs with what
// it has.
void raiseOpenFileLimit() {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_max == RLIM_INFINITY) {
        if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= 1024) return;
        rl.rlim_cur = 1024;
    } else if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
    } else {
        return;
    }
    (void)setrlimit(RLIMIT_NOFILE, &rl);
}

// Undoes everything psp_init built before the standard-stream stacks.
void teardownCore() {
    psp_terminating.store(1);
    psp_globalTerm();
    psp_syncShutdown();
    psp_memTerm();
    psp_sync_inited.store(0);
    psp_terminating.store(0);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_init(void) {
    KIV_API_TRY(void) psp_enterCritSec(); // blocks until held
    if (psp_inited.fetch_add(1) != 0) {
        psp_exitCritSec();
        return sOKAY;
    }
    // The count is already 1 so that the layer's own services work while it
    // is being built; every failure below puts it back to 0.
    auto fail = [](KIV_RETCODE rc) {
        psp_inited.store(0);
        psp_exitCritSec();
        return rc;
    };

    // The semaphore table sits below the memory tags and the log, so those
    // floors hand it their services before it is used.
    kiv::psp::setSyncServices({psp_syncChunkAlloc, psp_syncChunkFree, psp_log});
    psp_syncInit();
    KIV_RETCODE rc = psp_memInit();
    if (rc != sOKAY) {
        psp_sync_inited.store(0);
        return fail(rc);
    }

    rc = psp_globalStart();
    if (rc != sOKAY) {
        teardownCore();
        return fail(rc);
    }

    raiseOpenFileLimit();
    signal(SIGPIPE, SIG_IGN);
    const long clockSelection = sysconf(_SC_CLOCK_SELECTION);
    gUseMonotonicClock.store(clockSelection > INT32_MAX ? INT32_MAX : static_cast<int32_t>(clockSelection));

    rc = psp_logInit();
    if (rc != sOKAY) {
        teardownCore();
        return fail(rc);
    }
    psp_exitCritSec();
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT void psp_term(void) {
    (void)psp_enterCritSec(); // blocks until held
    const uint32_t count = psp_inited.load();
    if (count == 1) {
        psp_logTerm();
        psp_tmpdirTerm();
        teardownCore();
    }
    if (count != 0) psp_inited.store(count - 1);
    psp_exitCritSec();
}

} // extern "C"
