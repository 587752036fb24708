// tfs_guard.cpp - tfs_enter and tfs_exit, which bracket every public call on
// a file-server handle, and tfsSetupEncryption.
//
// tfsSetupEncryption takes no lock of its own: the walk over connList holds
// the list's lock (when it was created synchronised), so the encInit calls
// of the open logins run under it. Two threads may both push an object at
// the same time; the flag only stops later calls.
#include "base/containers/list.h"
#include "tx/guard/tfs_guard.h"
#include "tx/handle/tfs_handle.h"
#include "tx/dispatch/tx_dispatch.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace {

// The login "test" through which an object reaches a server that has no
// open login yet.
constexpr const char *kSetupUser = "test";

KIV_RETCODE initOneLogin(void *item, void *ctx) {
    const auto *conn = static_cast<const RT_CONN_INFO *>(item);
    KIV_ASSERT(conn != nullptr && conn->userID != 0); // the list holds open logins
    return tx_tfsEncryptionInitialize(conn->userID, static_cast<KIV_ENCRYPT_C>(ctx));
}

} // namespace

KIV_EXPORT KIV_RETCODE tfs_enter(KIV_TFS_C tfs, KIV_TFS_API) {
    if (tfs == nullptr) return eINVNULLARG;
    if (tfs->magic != KIV_TFS_MAGIC) return eINVTFSID;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tfs_exit(KIV_TFS_C, KIV_RETCODE code) { return code; }

KIV_EXPORT KIV_RETCODE tfsSetupEncryption(KIV_TFS hTFS, KIV_ENCRYPT_C enc) {
    // A handle that is not one is refused before any field is read.
    if (hTFS == nullptr) return eINVNULLARG;
    if (hTFS->magic != KIV_TFS_MAGIC) return eTFS_INVHANDLE;
    if (hTFS->encInitialized) return sOKAY;

    if (hTFS->connList != nullptr && b_llFirst(hTFS->connList) != nullptr) {
        // The walk stops at the first failing login; the object then counts
        // as not handed over.
        KIV_TRY(b_llIterate(hTFS->connList, initOneLogin, const_cast<void *>(static_cast<const void *>(enc))));
        hTFS->encInitialized = KIV_TRUE;
        return sOKAY;
    }
    if (hTFS->type == TFS_TYPE_REMOTE) {
        // A remote server gets the object with each login it is asked for.
        hTFS->encInitialized = KIV_TRUE;
        return sOKAY;
    }

    TX_USER user = 0;
    KIV_TRY(tx_login(hTFS, nullptr, kSetupUser, &user, nullptr));
    KIV_ASSERT(user != 0); // a login that succeeded names its handle
    const KIV_RETCODE encRc = tx_tfsEncryptionInitialize(user, enc);
    if (encRc == sOKAY) hTFS->encInitialized = KIV_TRUE;
    // The temporary login goes whatever the push gave; a failed logout
    // cannot undo the push and is not the caller's concern.
    (void)tx_logout(user);
    return encRc;
}
