// global_registry.cpp - the registry of named process-wide objects
// (psp_global.h): a sorted array in the global tag under psp_globals_sem,
// built by psp_init and emptied by the last psp_term (psp_globalTerm).
//
// Lock order: psp_globals_sem, then (inside a create callback) whatever the
// callback takes.
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_internal.h"
#include "psp/psp_lock.h"
#include "psp/tag_new.h"

namespace {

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

} // namespace

KIV_RETCODE psp_globalStart() {
    globalsReset();
    psp_globals_sem = psp_syncCreate(PSP_SYNC_MUTEX);
    return psp_globals_sem != PSP_SEM_INVALID ? sOKAY : ePSP_MUTEX_FAILURE;
}

extern "C" {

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
