/*
 * pending_ops.cpp - the operations of the table whose engine is not built
 * yet: saving and loading in-memory databases.
 *
 * NOT IMPLEMENTED: each checks its login handle like the real
 * operation will, so a stale or made-up handle still gets eTFS_INVUSERID
 * unread, and then answers eNOTIMPLEMENTED. They stand in the table so that
 * every one of its 45 slots is filled from one constant table.
 */
#include "lock/lock_manager.h"
#include "server/server_internal.h"
#include "txt_ops.h"

namespace {

KIV_RETCODE pendingForLogin(TX_USER userID) {
    const kiv::tfs::LiveLogin live(userID);
    if (live.get() == nullptr) return eTFS_INVUSERID;
    return eNOTIMPLEMENTED;
}

} // namespace

extern "C" {

KIV_RETCODE txt_dbSaveInMemory(TX_USER userID, TX_DB, const char *, KIV_ENC_TYPE, uint32_t, const uint8_t *) {
    return pendingForLogin(userID);
}
KIV_RETCODE txt_dbLoadInMemory(TX_USER userID, TX_DB, const char *) { return pendingForLogin(userID); }

} // extern "C"
