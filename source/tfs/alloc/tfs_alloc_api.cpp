/*
 * tfs_alloc_api.cpp - the exported allocators of file-server handles
 * (kivtfs.h). Each starts platform support with a reference of its own,
 * passes the handle-less entry guard, makes what it is asked for and hands
 * the reference on to the handle (released by kiv_tfsFree) or drops it.
 */
#include "tfs/alloc/tfs_alloc.h"
#include "core/api/api_guard.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "psp/psp.h"
#include "psp/unwind.h"

namespace {

// The reference an allocator's platform start took: dropped when the scope
// ends unless the new handle keeps it.
class PlatformRef {
  public:
    PlatformRef() = default;
    PlatformRef(const PlatformRef &) = delete;
    PlatformRef &operator=(const PlatformRef &) = delete;
    ~PlatformRef() {
        if (!kept_) psp_term();
    }
    void keep() { kept_ = true; }

  private:
    bool kept_ = false;
};

// What an allocator hands to platform support before it starts: a memory
// area and limit (kiv_kivAllocTFSWithMemBuf), or nothing. The allocators
// without an area leave the limit alone: handing over "no area, no limit"
// would lift a limit set earlier, and once an area is in use platform
// support refuses it, which would fail every later allocation.
struct MemoryGrant {
    bool given = false;
    void *area = nullptr;
    uint64_t limit = 0;
};

// Platform start, entry guard, work, exit guard. With keepOnSuccess the
// reference stays with what the work made.
template <class Work>
KIV_RETCODE allocCall(MemoryGrant grant, int32_t api, bool keepOnSuccess, Work &&work) noexcept {
    KIV_API_TRY
    // A refused start holds nothing.
    KIV_TRY(grant.given ? _initializePSP(grant.area, grant.limit) : psp_init());
    PlatformRef ref;
    KIV_RETCODE rc = kiv_enter(api);
    if (rc == sOKAY) rc = work();
    if (rc == sOKAY && keepOnSuccess) ref.keep();
    return kiv_exit(rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_kivAllocTFS(const char *pszOptions, KIV_TFS *phTFS) {
    return allocCall({}, KIV_KIVALLOCTFS, true, [&] { return tfsAlloc(pszOptions, phTFS); });
}

KIV_EXPORT KIV_RETCODE kiv_kivAllocTFSWithMemBuf(const char *pszOptions, void *pMemBuf, uint64_t memBufSize,
                                                 KIV_TFS *phTFS) {
    return allocCall({true, pMemBuf, memBufSize}, KIV_KIVALLOCTFSWITHMEMBUF, true,
                     [&] { return tfsAlloc(pszOptions, phTFS); });
}

KIV_EXPORT KIV_RETCODE kiv_kivAllocTFSWithParams(struct KIV_TFS_CONFIGURATION_S *tparams, KIV_TFS *phTFS) {
    return allocCall({}, KIV_KIVALLOCTFSWITHPARAMS, true, [&] {
        // Whatever kind the record names, this call makes a hybrid server.
        if (tparams != nullptr) tparams->type = TFS_TYPE_HYBRID;
        return _tfsAllocWithParams(tparams, nullptr, nullptr, nullptr, phTFS);
    });
}

KIV_EXPORT KIV_RETCODE kiv_kivAllocDatabase(KIV_DB *pDb) {
    // The file server holds its own reference; the call's goes in any case.
    return allocCall({}, KIV_KIVALLOCDATABASE, false, [&]() -> KIV_RETCODE {
        if (pDb == nullptr) return eINVNULLARG;
        KIV_TFS tfs = nullptr;
        KIV_TRY(tfsAlloc(nullptr, &tfs));
        const KIV_RETCODE rc = tfsAllocDatabaseWithDefaultTFS(tfs, pDb);
        // Through the server's own free, which drops the server's reference
        // alone: the call's reference is dropped once, on the way out.
        if (rc != sOKAY) (void)tx_tfsFree(tfs);
        return rc;
    });
}

KIV_EXPORT KIV_RETCODE kiv_kivAllocSql(KIV_SQL *pHconn) {
    // The connection frees its server with kiv_tfsFree, which gives back two
    // platform references (the server's and its allocator's), so the call's
    // reference stays with the server, as kiv_kivAllocTFS's does.
    return allocCall({}, KIV_KIVALLOCSQL, true, [&]() -> KIV_RETCODE {
        if (pHconn == nullptr) return eINVNULLARG;
        KIV_TFS tfs = nullptr;
        KIV_TRY(tfsAlloc("", &tfs));
        const KIV_RETCODE rc = kiv_tfsAllocSqlEx(tfs, KIV_TRUE, "", pHconn);
        // A connection that was not made owns nothing: its server goes too.
        if (rc != sOKAY) (void)tx_tfsFree(tfs);
        return rc;
    });
}

} // extern "C"
