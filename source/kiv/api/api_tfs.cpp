// api_tfs.cpp - the public calls on a file-server handle (kivtfs.h): each
// is bracketed by the dispatch's tfs_enter and tfs_exit, which return the
// code bare (a file-server handle has no error callback).
#include "db/db.h"
#include "dispatch/tx_dispatch.h"
#include "guard/tfs_guard.h"
#include "kivtfs.h"
#include "psp.h"
#include "unwind.h"

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_tfsAllocDatabase(KIV_TFS tfs, KIV_DB *out) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSALLOCDATABASE);
    if (rc == sOKAY) rc = out != nullptr ? tfsAllocDatabase(tfs, out) : eINVNULLARG;
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsFree(KIV_TFS tfs) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSFREE);
    if (rc == sOKAY) {
        rc = tx_tfsFree(tfs);
        // The allocation's reference on platform support goes only with
        // the handle: a server that refused to end keeps it running.
        if (rc == sOKAY) psp_term();
    }
    return tfs_exit(nullptr, rc); // the handle is gone
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
