// api_tfs.cpp - the public calls on a file-server handle (kivtfs.h): each
// is bracketed by the dispatch's tfs_enter and tfs_exit, which return the
// code bare (a file-server handle has no error callback).
#include "db/db.h"
#include "db/tfs_calls.h"
#include "dispatch/tx_dispatch.h"
#include "guard/tfs_guard.h"
#include "kivtfs.h"
#include "psp.h"
#include "unwind.h"

extern "C" {

// Runs the operations of a file-server handle between tfs_enter and tfs_exit, with one result code
// passed along. The work goes partly to tfs functions and partly straight to the dispatch's tx_
// functions, and the memory query asks the platform layer instead. A refused handle skips the
// work, so output pointers stay as they were. The exit step takes no call id, unlike its database
// and cursor counterparts. Freeing is the special case: the handle must not be used afterwards,
// and platform support is released only once the server has ended.
KIV_EXPORT KIV_RETCODE kiv_tfsAllocDatabase(KIV_TFS tfs, KIV_DB *out) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSALLOCDATABASE);
    // The null test sits behind the guard, so a bad handle is reported before a null out, and
    // tfsAllocDatabase is never entered with a null pointer.
    if (rc == sOKAY) rc = out != nullptr ? tfsAllocDatabase(tfs, out) : eINVNULLARG;
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsDropDatabase(KIV_TFS tfs, const char *name) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSDROPDATABASE);
    if (rc == sOKAY) rc = tfsDropDatabase(tfs, name);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsSetOptions(KIV_TFS tfs, const char *options) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSSETOPTIONS);
    if (rc == sOKAY) rc = tfsSetOptions(tfs, options);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsSetOption(KIV_TFS tfs, const char *keyword, const char *value) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSSETOPTION);
    if (rc == sOKAY) rc = tfsSetOption(tfs, keyword, value);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// bytesIn is passed by value and bytesOut by pointer, so the step can report a length back; value
// and bytesOut are not tested in this function.
KIV_EXPORT KIV_RETCODE kiv_tfsGetOption(KIV_TFS tfs, const char *keyword, char *value, size_t bytesIn,
                                        size_t *bytesOut) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETOPTION);
    if (rc == sOKAY) rc = tfsGetOption(tfs, keyword, value, bytesIn, bytesOut);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetOptions(KIV_TFS tfs, char *text, size_t bytesIn, size_t *bytesOut) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETOPTIONS);
    if (rc == sOKAY) rc = tfsGetOptions(tfs, text, bytesIn, bytesOut);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetEncrypt(KIV_TFS tfs, KIV_ENCRYPT *out) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETENCRYPT);
    if (rc == sOKAY) rc = tfsGetEncrypt(tfs, out);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetVersion(KIV_TFS tfs, uint16_t *major, uint16_t *minor, TFS_TYPE *type) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETVERSION);
    if (rc == sOKAY) rc = tx_tfsGetVersion(tfs, major, minor, type);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetMemUsage(KIV_TFS tfs, size_t *current, size_t *maximum) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETMEMUSAGE);
    if (rc == sOKAY) {
        // Both start at zero, so the copies below have a defined value whatever the platform call
        // fills in.
        uint64_t now = 0, peak = 0;
        // The call is given no handle: the figures are not tied to this tfs, which serves only to
        // pass the guard. It also returns nothing that is looked at, so rc stays sOKAY.
        psp_getMemUsage(&now, &peak);
        // Each output is optional and tested separately, so a caller can ask for the peak alone by
        // passing null for current.
        if (current != nullptr) *current = static_cast<size_t>(now);
        if (maximum != nullptr) *maximum = static_cast<size_t>(peak);
    }
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsEnableListener(KIV_TFS tfs) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSENABLELISTENER);
    // The null stands for the done pointer that kiv_tfsEnableListenerEx lets the caller supply.
    // Both public calls share this one step, so a change to how a listener starts applies to both.
    if (rc == sOKAY) rc = tx_tfsEnableListener(tfs, nullptr);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsEnableListenerEx(KIV_TFS tfs, uint16_t **done) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSENABLELISTENEREX);
    if (rc == sOKAY) rc = tx_tfsEnableListener(tfs, done);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsDisableListener(KIV_TFS tfs) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSDISABLELISTENER);
    if (rc == sOKAY) rc = tx_tfsDisableListener(tfs);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsPing(KIV_TFS tfs, const char *uri) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSPING);
    if (rc == sOKAY) rc = tfsPing(tfs, uri);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetConnections(KIV_TFS tfs, const char *uri, const char ***userIds, uint32_t *count) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSGETCONNECTIONS);
    if (rc == sOKAY) rc = tfsGetConnections(tfs, uri, userIds, count);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Selects by uri alone. kiv_tfsKillRemoteConnection below takes a user id as well, and each has
// its own step.
KIV_EXPORT KIV_RETCODE kiv_tfsKillAllRemoteConnections(KIV_TFS tfs, const char *uri) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSKILLALLREMOTECONNECTIONS);
    if (rc == sOKAY) rc = tfsKillAllRemoteConnections(tfs, uri);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsKillRemoteConnection(KIV_TFS tfs, const char *uri, const char *userId) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSKILLREMOTECONNECTION);
    if (rc == sOKAY) rc = tfsKillRemoteConnection(tfs, uri, userId);
    return tfs_exit(tfs, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_tfsFree(KIV_TFS tfs) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSFREE);
    if (rc == sOKAY) {
        // Comes before psp_term because the server still needs platform support while it ends.
        rc = tx_tfsFree(tfs);
        // The allocation's reference on platform support goes only with
        // the handle: a server that refused to end keeps it running.
        if (rc == sOKAY) psp_term();
    }
    // Null is passed whatever the outcome, also when the guard or tx_tfsFree refused, so the exit
    // step never gets a pointer that may have been freed. The code itself still reaches the
    // caller.
    return tfs_exit(nullptr, rc); // the handle is gone
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
