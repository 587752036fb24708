// init.cpp - start-up and shut-down of platform support, the process-wide
// flags, the critical section and the registry of named process-wide objects.
//
// psp_init and psp_term are reference counted: the first psp_init builds the
// process-wide state and the last psp_term tears it down, both entirely inside
// the critical section. Lock order: critical section, then psp_globals_sem,
// then (inside a create callback) whatever the callback takes.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "psp/psp_internal.h"
#include "psp/tag_new.h"
#include "psp/psp_lock.h"

std::atomic<uint32_t> psp_inited{0};
std::atomic<int32_t> psp_sync_inited{0};
std::atomic<int32_t> psp_terminating{0};
std::atomic<int32_t> psp_readonly{0};
std::atomic<int32_t> psp_diskless{0};
std::atomic<int32_t> psp_background{0};
KIV_EXPORT std::atomic<int32_t> gUseMonotonicClock{-1};

namespace {

pthread_mutex_t globalMutex = PTHREAD_MUTEX_INITIALIZER;

// One named process-wide object.
struct PSP_GLOBAL_ENTRY {
    char *name;
    void *data;
    uint64_t size;
    PSP_GLOBAL_DELETE_FCN delete_fcn;
};

constexpr uint32_t kGlobalsGrowth = 5;

PSP_GLOBAL_ENTRY *psp_globals_list = nullptr;
uint32_t psp_globals_num = 0;
uint32_t psp_globals_max = 0;
PSP_SEM psp_globals_sem = PSP_SEM_INVALID;
// Set while a create callback runs. A callback that tries to create another
// global would move the entries under its own feet, so that is refused.
bool psp_globals_creating = false;

constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 0;
constexpr uint16_t kVersionBuild = 0;

void globalsReset() {
    psp_globals_list = nullptr;
    psp_globals_num = 0;
    psp_globals_max = 0;
}

// Binary search of the sorted registry: the index of `name`, or where it
// belongs (with *found false).
uint32_t globalsFind(const char *name, bool *found) {
    uint32_t lo = 0, hi = psp_globals_num;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = strcmp(psp_globals_list[mid].name, name);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = false;
    return lo;
}

void globalsRemoveAt(uint32_t at) {
    memmove(&psp_globals_list[at], &psp_globals_list[at + 1], sizeof(PSP_GLOBAL_ENTRY) * (psp_globals_num - at - 1));
    --psp_globals_num;
}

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

    psp_syncInit();
    KIV_RETCODE rc = psp_memInit();
    if (rc != sOKAY) {
        psp_sync_inited.store(0);
        return fail(rc);
    }

    globalsReset();
    psp_globals_sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (psp_globals_sem == PSP_SEM_INVALID) {
        teardownCore();
        return fail(ePSP_MUTEX_FAILURE);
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

KIV_EXPORT KIV_RETCODE psp_globalGet(const char *name, uint64_t size, PSP_GLOBAL_CREATE_FCN create_fcn,
                                     PSP_GLOBAL_DELETE_FCN delete_fcn, void **pglobal) {
    if (size == 0 || name == nullptr || pglobal == nullptr) return eINVNULLARG;
    if (!psp_isInited()) return ePSP_FAILURE;
    kiv::psp::SemLock lock(psp_globals_sem, kiv::psp::LockRank::PspGlobals);
    bool found = false;
    const uint32_t at = globalsFind(name, &found);
    if (found) {
        *pglobal = psp_globals_list[at].data;
        return sOKAY;
    }
    if (psp_globals_creating) return eINVFCNSEQ;
    if (psp_globals_num == psp_globals_max) {
        void *grown = psp_extendMem(psp_globals_list, sizeof(PSP_GLOBAL_ENTRY) * (psp_globals_max + kGlobalsGrowth),
                                    PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
        if (grown == nullptr) return eNOMEMORY;
        psp_globals_list = static_cast<PSP_GLOBAL_ENTRY *>(grown);
        psp_globals_max += kGlobalsGrowth;
    }
    memmove(&psp_globals_list[at + 1], &psp_globals_list[at], sizeof(PSP_GLOBAL_ENTRY) * (psp_globals_num - at));
    PSP_GLOBAL_ENTRY &e = psp_globals_list[at];
    e = PSP_GLOBAL_ENTRY{};
    ++psp_globals_num;

    e.size = size;
    e.data = psp_getMem(size, PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__);
    e.name = kiv::tagStrdup(PSP_TAG_GLOBAL, name);
    // The entry must be visible by name for the binary search of later calls,
    // so the name is in place before the callback runs.
    bool ok = e.data != nullptr && e.name != nullptr;
    if (ok && create_fcn != nullptr) {
        psp_globals_creating = true;
        ok = create_fcn(e.data) == 0;
        psp_globals_creating = false;
    }
    if (!ok) {
        PSP_GLOBAL_ENTRY &failed = psp_globals_list[at];
        psp_freeMem(failed.data, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_freeMem(failed.name, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        globalsRemoveAt(at);
        return eNOMEMORY;
    }
    psp_globals_list[at].delete_fcn = delete_fcn;
    *pglobal = psp_globals_list[at].data;
    return sOKAY;
}

void psp_globalTerm(void) {
    while (psp_globals_num > 0) {
        PSP_GLOBAL_ENTRY &e = psp_globals_list[psp_globals_num - 1];
        if (e.delete_fcn != nullptr) e.delete_fcn(e.data);
        psp_freeMem(e.name, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_freeMem(e.data, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        --psp_globals_num;
    }
    psp_freeMem(psp_globals_list, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    globalsReset();
    if (psp_globals_sem != PSP_SEM_INVALID) psp_syncDelete(psp_globals_sem);
    psp_globals_sem = PSP_SEM_INVALID;
}

} // extern "C"
