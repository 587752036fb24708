// api_tfs.cpp - the public calls on a file-server handle (kivtfs.h): each
// is bracketed by the dispatch's tfs_enter and tfs_exit, which return the
// code bare (a file-server handle has no error callback).
#include "core/api/api_call.h"
#include "tx/guard/tfs_guard.h"
#include "core/db/db.h"
#include "core/db/tfs_calls.h"
#include "tx/dispatch/tx_dispatch.h"
#include "kivtfs.h"
#include "psp/psp.h"
#include "psp/unwind.h"

extern "C" {

// The null test for out sits inside the bracketed call, so eINVNULLARG leaves through the same
// exit step as any other code.
KIV_EXPORT KIV_RETCODE kiv_tfsAllocDatabase(KIV_TFS tfs, KIV_DB *out) {
    return kiv::tfsCall(tfs, KIV_TFSALLOCDATABASE,
                        [&] { return out != nullptr ? tfsAllocDatabase(tfs, out) : eINVNULLARG; });
}

KIV_EXPORT KIV_RETCODE kiv_tfsDropDatabase(KIV_TFS tfs, const char *name) {
    return kiv::tfsCall(tfs, KIV_TFSDROPDATABASE, [&] { return tfsDropDatabase(tfs, name); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsSetOptions(KIV_TFS tfs, const char *options) {
    return kiv::tfsCall(tfs, KIV_TFSSETOPTIONS, [&] { return tfsSetOptions(tfs, options); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsSetOption(KIV_TFS tfs, const char *keyword, const char *value) {
    return kiv::tfsCall(tfs, KIV_TFSSETOPTION, [&] { return tfsSetOption(tfs, keyword, value); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetOption(KIV_TFS tfs, const char *keyword, char *value, size_t bytesIn,
                                        size_t *bytesOut) {
    return kiv::tfsCall(tfs, KIV_TFSGETOPTION, [&] { return tfsGetOption(tfs, keyword, value, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetOptions(KIV_TFS tfs, char *text, size_t bytesIn, size_t *bytesOut) {
    return kiv::tfsCall(tfs, KIV_TFSGETOPTIONS, [&] { return tfsGetOptions(tfs, text, bytesIn, bytesOut); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetEncrypt(KIV_TFS tfs, KIV_ENCRYPT *out) {
    return kiv::tfsCall(tfs, KIV_TFSGETENCRYPT, [&] { return tfsGetEncrypt(tfs, out); });
}

// Goes to the transaction dispatch (tx_) directly, as the listener calls below do, where most
// calls here go through the tfs functions of core/db.
KIV_EXPORT KIV_RETCODE kiv_tfsGetVersion(KIV_TFS tfs, uint16_t *major, uint16_t *minor, TFS_TYPE *type) {
    return kiv::tfsCall(tfs, KIV_TFSGETVERSION, [&] { return tx_tfsGetVersion(tfs, major, minor, type); });
}

// The figures come from the platform layer, which is not told the handle: tfs serves only the
// guard, and the numbers are not specific to this server.
KIV_EXPORT KIV_RETCODE kiv_tfsGetMemUsage(KIV_TFS tfs, size_t *current, size_t *maximum) {
    return kiv::tfsCall(tfs, KIV_TFSGETMEMUSAGE, [&] {
        // Zeroed first, so the copies below never read an unset value.
        uint64_t now = 0, peak = 0;
        psp_getMemUsage(&now, &peak);
        // Either pointer may be null when the caller wants only one of the two figures.
        if (current != nullptr) *current = static_cast<size_t>(now);
        if (maximum != nullptr) *maximum = static_cast<size_t>(peak);
        return sOKAY;
    });
}

// Shares tx_tfsEnableListener with the Ex form below; the null stands for its done argument, and
// each form enters under its own id.
KIV_EXPORT KIV_RETCODE kiv_tfsEnableListener(KIV_TFS tfs) {
    return kiv::tfsCall(tfs, KIV_TFSENABLELISTENER, [&] { return tx_tfsEnableListener(tfs, nullptr); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsEnableListenerEx(KIV_TFS tfs, uint16_t **done) {
    return kiv::tfsCall(tfs, KIV_TFSENABLELISTENEREX, [&] { return tx_tfsEnableListener(tfs, done); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsDisableListener(KIV_TFS tfs) {
    return kiv::tfsCall(tfs, KIV_TFSDISABLELISTENER, [&] { return tx_tfsDisableListener(tfs); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsPing(KIV_TFS tfs, const char *uri) {
    return kiv::tfsCall(tfs, KIV_TFSPING, [&] { return tfsPing(tfs, uri); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsGetConnections(KIV_TFS tfs, const char *uri, const char ***userIds, uint32_t *count) {
    return kiv::tfsCall(tfs, KIV_TFSGETCONNECTIONS, [&] { return tfsGetConnections(tfs, uri, userIds, count); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsKillAllRemoteConnections(KIV_TFS tfs, const char *uri) {
    return kiv::tfsCall(tfs, KIV_TFSKILLALLREMOTECONNECTIONS, [&] { return tfsKillAllRemoteConnections(tfs, uri); });
}

KIV_EXPORT KIV_RETCODE kiv_tfsKillRemoteConnection(KIV_TFS tfs, const char *uri, const char *userId) {
    return kiv::tfsCall(tfs, KIV_TFSKILLREMOTECONNECTION, [&] { return tfsKillRemoteConnection(tfs, uri, userId); });
}

// Written out instead of using kiv::tfsCall, because the handle does not outlive a successful
// call: the exit step must not be given it, and platform support is released between the free and
// the exit. The order is fixed: enter on the live handle, free it, then psp_term.
KIV_EXPORT KIV_RETCODE kiv_tfsFree(KIV_TFS tfs) {
    KIV_API_TRY
    KIV_RETCODE rc = tfs_enter(tfs, KIV_TFSFREE);
    // When the entry is refused nothing is freed and no reference is dropped; its code goes
    // straight to the exit step.
    if (rc == sOKAY) {
        rc = tx_tfsFree(tfs);
        // The allocation's reference on platform support goes only with
        // the handle: a server that refused to end keeps it running.
        if (rc == sOKAY) psp_term();
    }
    // rc is the entry's refusal, the failure of the free, or sOKAY. Only the last means that the
    // caller's handle has ended.
    return tfs_exit(nullptr, rc); // the handle is gone
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
