/*
 * txh_ops.cpp - the hybrid operations (hybrid/txh_ops.h): each reads which
 * server a call belongs to and forwards the arguments untouched.
 */
#include "tfs/hybrid/txh_ops.h"

#include "tfs/remote/client/txr_ops.h"
#include "base/containers/list.h"
#include "tx/handle/tfs_registry.h"

#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/embed/txt_ops.h"
#include "transport/uri/conn_uri.h"

namespace {

// The kind recorded in the head of a login handle. The dispatch has vouched
// that the handle is a live login before the slot runs.
TFSINT_TYPE kindOf(TX_USER userID) {
    // Login handles here are nonzero multiples of the alignment of TFS_USER, so 0 or a misaligned
    // value is a caller's error. The assertion does not replace a check where such values can turn
    // up: txh_tfsFree tests the same two conditions itself before it comes here.
    KIV_ASSERT(userID != 0 && userID % alignof(TFS_USER) == 0);
    // Reads only the head through TFS_USER, which embedded and remote login records share, so the
    // kind is known before anything specific to one side is touched.
    return static_cast<const TFS_USER *>(tfs_handleRecord(userID))->tfsIntType;
}

// The head every login record starts with (of a handle vouched for, as above).
const TFS_USER *headOf(TX_USER userID) { return static_cast<const TFS_USER *>(tfs_handleRecord(userID)); }

// Runs the embedded operation for an embedded login and the remote one
// for a remote login.
template <class Embedded, class Remote>
KIV_RETCODE byKind(TX_USER userID, Embedded embedded, Remote remote) {
    // The dispatch has vouched for a live login: its head is whole.
    KIV_ASSERT(headOf(userID)->magic == TFS_USER_MAGIC && headOf(userID)->hTFS != nullptr);
    // The login alone picks the side; a database handle among the arguments plays no part. A TX_DB
    // must therefore be used with a login of the side that opened it, since nothing here compares
    // the two.
    switch (kindOf(userID)) {
        // Just one of the two callables runs, and its code is returned unchanged. The lambdas
        // capture by reference, which is sound because they are called before byKind returns and
        // are not kept.
        case TFSINT_TYPE_EMBED:
            return embedded();
        case TFSINT_TYPE_REMOTE:
            return remote();
        default:
            // Reached when the head holds a kind that is neither embedded nor remote; neither
            // callable has run then, so no output argument has been written.
            return eTFS_INVTYPE;
    }
}

// Both a null context and a context without has_tfsloc mean the embedded server, so a caller may
// pass a context for other reasons and still log in locally.
bool namesServer(const TX_CONN_CTX *connCtx) { return connCtx != nullptr && connCtx->has_tfsloc; }

} // namespace

extern "C" {

// ---- the server itself ---------------------------------------------------------

KIV_RETCODE txh_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *userID,
                      KIV_UUID_T *uuid) {
    // The new handle goes into a local first, because the assertions below need it even when the
    // caller passes a null userID.
    TX_USER made = 0;
    // Decided once, so that the branch and the later check of the kind agree. With has_tfsloc
    // false, remote is false and the embedded login receives nullptr in place of the context.
    const bool remote = namesServer(connCtx);
    if (remote)
        KIV_TRY(txr_login(hTFS, connCtx, dbuserid, &made, uuid));
    else
        KIV_TRY(txt_login(hTFS, nullptr, dbuserid, &made, uuid));
    // The login is of the side chosen, issued through this handle, so that
    // every later call on it finds that side again by its kind.
    KIV_ASSERT(made != 0 && headOf(made)->magic == TFS_USER_MAGIC);
    KIV_ASSERT(kindOf(made) == (remote ? TFSINT_TYPE_REMOTE : TFSINT_TYPE_EMBED));
    KIV_ASSERT(headOf(made)->hTFS == hTFS);
    // Reached only after a successful login: on a failure KIV_TRY has already returned and the
    // caller's userID keeps its old value.
    if (userID != nullptr) *userID = made;
    return sOKAY;
}

// Takes the server handle and no login, so there is no kind to go by; the embedded server's
// encryption context is the one returned.
KIV_RETCODE txh_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx) { return txt_encryptGet(hTFS, pEncCtx); }

// The listener belongs to the server in this process, so this and its counterpart below go to the
// embedded side without a choice.
KIV_RETCODE txh_tfsDisableListener(KIV_TFS hTFS) { return txt_tfsDisableListener(hTFS); }

// ppDone is handed through as it is; what it points to afterwards is set by the embedded server
// alone.
KIV_RETCODE txh_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone) { return txt_tfsEnableListener(hTFS, ppDone); }

// The listener stops first (its failure keeps the handle); then the remote
// logins the core left on connList are logged out, as the embedded server's
// end does with its own: their connections close and their handles go.
KIV_RETCODE txh_tfsFree(KIV_TFS hTFS) {
    // The public handle and the embedded server's DB_TFST are two views of the same object: the
    // listener state is read through s, the connection list through hTFS.
    auto *s = reinterpret_cast<DB_TFST *>(hTFS);
    // Must come before connList or listenerStatus is read, since both are trusted from here on. A
    // refused handle returns with nothing stopped or logged out.
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    KIV_ASSERT(hTFS->connList != nullptr); // every handle keeps its list from its start
    // Skipped when the listener is already stopped, for instance by an earlier call to free that
    // got this far. Stopping it before the walk keeps it from accepting connections while the list
    // is being read.
    if (s->listenerStatus != TFS_LISTENER_STOPPED) KIV_TRY(tfst_stopListener(s));
    KIV_ASSERT(s->listenerStatus == TFS_LISTENER_STOPPED);
    // b_llNext takes only the list, so the position of the walk is kept in the list itself. The
    // body must not start another walk over connList, or this one would lose its place; it clears
    // entries and does not unlink them.
    for (auto *ci = static_cast<RT_CONN_INFO *>(b_llFirst(hTFS->connList)); ci != nullptr;
         ci = static_cast<RT_CONN_INFO *>(b_llNext(hTFS->connList))) {
        // An entry without a login, or with a value that cannot be a handle, is passed over. This
        // has to precede kindOf, whose assertion would fail on the same values.
        if (ci->userID == 0 || ci->userID % alignof(TFS_USER) != 0) continue;
        // Holds the login handle while its record is read, so that a logout running elsewhere
        // cannot retire it between the check and the reading of its kind.
        kiv::tfs::PinnedHandle pin(TFS_HANDLE_LOGIN, ci->userID);
        // A handle that can't be pinned is no longer a live login. Embedded logins are left in
        // place, with their userID intact, for txt_tfsFree below. On this continue the pin is
        // released by its destructor.
        if (!pin.pinned() || kindOf(ci->userID) != TFSINT_TYPE_REMOTE) continue;
        // A login on this handle's list was issued through it.
        KIV_ASSERT(headOf(ci->userID)->hTFS == hTFS);
        // The order matters: the kind and the owner are read while pinned, and the pin is given up
        // before the logout that has to retire the same handle.
        pin.unpin();                  // the logout retires the handle
        (void)txr_logout(ci->userID); // its answer does not stop the free
        ci->userID = 0;               // nothing left for the server's end to log out
    }
    // Ends the embedded server together with the logins still on the list. It has to be last,
    // because the walk above uses hTFS and its connList; its code is the result of the whole free.
    return txt_tfsFree(hTFS);
}

KIV_RETCODE txh_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    // The version numbers are the embedded server's. Its own type is not asked for, hence the
    // nullptr, because this table reports a different one.
    KIV_TRY(txt_tfsGetVersion(pMajorV, pMinorV, nullptr));
    // Written only once the version call has succeeded; a caller not interested in the type passes
    // null.
    if (pTfsType != nullptr) *pTfsType = TFS_TYPE_HYBRID;
    return sOKAY;
}

KIV_RETCODE txh_getOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn, size_t *bytesOut) {
    // Options of the server handle, as opposed to those of a database, have no login to go by and
    // are answered by the embedded server.
    return txt_getOption(pTFS, optString, valueString, bytesIn, bytesOut);
}

KIV_RETCODE txh_getOptions(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn, size_t *bytesOut) {
    return txt_getOptions(pTFS, optString, valueString, bytesIn, bytesOut);
}

// Without a context the call is the embedded server's, which answers sOKAY.
KIV_RETCODE txh_tfsPing(const TX_CONN_CTX *connCtx) {
    // The test is on the pointer alone, unlike txh_login, which also looks at has_tfsloc. A
    // context with has_tfsloc false logs in locally, yet a ping with it goes to the remote client.
    return connCtx != nullptr ? txr_tfsPing(connCtx) : txt_tfsPing(connCtx);
}

KIV_RETCODE txh_tfsShutdown(const TX_CONN_CTX *connCtx) {
    // Chosen as for the ping: a null context addresses the server in this process, a context the
    // one reached through the remote client.
    return connCtx != nullptr ? txr_tfsShutdown(connCtx) : txt_tfsShutdown(connCtx);
}

// ---- operations on a login -------------------------------------------------------

KIV_RETCODE txh_logout(TX_USER userID) {
    // The kind is read before the logout runs and the handle is not looked at afterwards, which
    // matters because the logout may retire it.
    return byKind(
        userID, [&] { return txt_logout(userID); }, [&] { return txr_logout(userID); });
}

KIV_RETCODE txh_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx) {
    // For a remote login nothing is done with encCtx and the answer is sOKAY, so success here
    // doesn't show that the context was taken over.
    return byKind(
        userID, [&] { return txt_encryptInitialize(userID, encCtx); }, [] { return sOKAY; });
}

KIV_RETCODE txh_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount) {
    return byKind(
        userID, [&] { return txt_tfsGetConnections(userID, ppszUserIDs, puUserCount); },
        [&] { return txr_tfsGetConnections(userID, ppszUserIDs, puUserCount); });
}

KIV_RETCODE txh_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID) {
    return byKind(
        userID, [&] { return txt_tfsKillRemoteConnection(userID, dbUserID); },
        [&] { return txr_tfsKillRemoteConnection(userID, dbUserID); });
}

KIV_RETCODE txh_tfsKillAllRemoteConnections(TX_USER userID) {
    return byKind(
        userID, [&] { return txt_tfsKillAllRemoteConnections(userID); },
        [&] { return txr_tfsKillAllRemoteConnections(userID); });
}

KIV_RETCODE txh_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString, size_t bytesIn,
                            size_t *bytesOut) {
    return byKind(
        userID, [&] { return txt_dbGetOption(userID, dbID, optString, valueString, bytesIn, bytesOut); },
        [&] { return txr_dbGetOption(userID, dbID, optString, valueString, bytesIn, bytesOut); });
}

KIV_RETCODE txh_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString, char *valueString, size_t bytesIn,
                             size_t *bytesOut) {
    return byKind(
        userID, [&] { return txt_dbGetOptions(userID, dbID, optString, valueString, bytesIn, bytesOut); },
        [&] { return txr_dbGetOptions(userID, dbID, optString, valueString, bytesIn, bytesOut); });
}

KIV_RETCODE txh_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString, size_t bytesIn,
                          size_t *bytesOut) {
    return byKind(
        userID, [&] { return txt_dbGetInfo(userID, dbID, infoString, valueString, bytesIn, bytesOut); },
        [&] { return txr_dbGetInfo(userID, dbID, infoString, valueString, bytesIn, bytesOut); });
}

KIV_RETCODE txh_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString) {
    return byKind(
        userID, [&] { return txt_dbSetOptions(userID, dbID, optString); },
        [&] { return txr_dbSetOptions(userID, dbID, optString); });
}

KIV_RETCODE txh_discon(TX_USER userID, void *arg) {
    // A remote login answers sOKAY without using arg and without calling the remote client; its
    // connection is closed by txh_logout instead.
    return byKind(
        userID, [&] { return txt_discon(userID, arg); }, [] { return sOKAY; });
}

KIV_RETCODE txh_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen) {
    return byKind(
        userID, [&] { return txt_getDbUserId(userID, dbuserid, bufLen, actualLen); },
        [&] { return txr_getDbUserId(userID, dbuserid, bufLen, actualLen); });
}

KIV_RETCODE txh_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen) {
    return byKind(
        userID, [&] { return txt_getDocroot(userID, docroot, bufLen, actualLen); },
        [&] { return txr_getDocroot(userID, docroot, bufLen, actualLen); });
}

// An embedded login proves nothing: it runs in this process. txt_verify
// refuses a handle that is no live login (eTFS_INVUSERID) and marks it.
KIV_RETCODE txh_verify(TX_USER userID) {
    // A remote login gets sOKAY at once, with no request sent, so this answer says nothing about
    // whether the remote server can still be reached.
    return byKind(
        userID, [&] { return txt_verify(userID); }, [] { return sOKAY; });
}

KIV_RETCODE txh_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers,
                                TXID *txID) {
    // The TXID comes from the side that served the call, so the snapshot has to be ended through a
    // login of that same side.
    return byKind(
        userID, [&] { return txt_dbSnapshotStart(userID, dbID, numDrawers, drawers, txID); },
        [&] { return txr_dbSnapshotStart(userID, dbID, numDrawers, drawers, txID); });
}

KIV_RETCODE txh_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid) {
    return byKind(
        userID, [&] { return txt_dbSnapshotEnd(userID, dbID, txid); },
        [&] { return txr_dbSnapshotEnd(userID, dbID, txid); });
}

KIV_RETCODE txh_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                       KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db) {
    // The handle stored in db is issued by the login's side and has meaning only there; the calls
    // below that take a dbID rely on the caller pairing it with the right login.
    return byKind(
        userID, [&] { return txt_dbOpen(userID, dbName, mode, optString, encType, digestSize, digest, db); },
        [&] { return txr_dbOpen(userID, dbName, mode, optString, encType, digestSize, digest, db); });
}

KIV_RETCODE txh_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest) {
    return byKind(
        userID, [&] { return txt_dbClose(userID, dbID, encType, digestSize, digest); },
        [&] { return txr_dbClose(userID, dbID, encType, digestSize, digest); });
}

KIV_RETCODE txh_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op) {
    return byKind(
        userID, [&] { return txt_dbOperation(userID, dbID, op); }, [&] { return txr_dbOperation(userID, dbID, op); });
}

KIV_RETCODE txh_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId) {
    return byKind(
        userID, [&] { return txt_dbDropDrawer(userID, dbID, drawerId); },
        [&] { return txr_dbDropDrawer(userID, dbID, drawerId); });
}

KIV_RETCODE txh_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers) {
    return byKind(
        userID, [&] { return txt_dbDropDrawers(userID, dbID, numDrawers, drawers); },
        [&] { return txr_dbDropDrawers(userID, dbID, numDrawers, drawers); });
}

KIV_RETCODE txh_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    return byKind(
        userID, [&] { return txt_dbGetFirstUndeletedItemSlot(userID, dbID, item); },
        [&] { return txr_dbGetFirstUndeletedItemSlot(userID, dbID, item); });
}

KIV_RETCODE txh_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia) {
    return byKind(
        userID, [&] { return txt_dbGetStorageMedia(userID, dbID, storageMedia); },
        [&] { return txr_dbGetStorageMedia(userID, dbID, storageMedia); });
}

KIV_RETCODE txh_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                               uint32_t encDigestSize, const uint8_t *encDigest) {
    return byKind(
        userID, [&] { return txt_dbSaveInMemory(userID, dbID, catalogJSON, encType, encDigestSize, encDigest); },
        [&] { return txr_dbSaveInMemory(userID, dbID, catalogJSON, encType, encDigestSize, encDigest); });
}

KIV_RETCODE txh_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON) {
    return byKind(
        userID, [&] { return txt_dbLoadInMemory(userID, dbID, catalogJSON); },
        [&] { return txr_dbLoadInMemory(userID, dbID, catalogJSON); });
}

KIV_RETCODE txh_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames) {
    // An embedded login has no list of names: num_dbs and dbnames stay unwritten, so the caller
    // must check the code before reading or freeing them.
    return byKind(
        userID, [] { return eNOTIMPLEMENTED; }, [&] { return txr_dbNames(userID, num_dbs, dbnames); });
}

KIV_RETCODE txh_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames) {
    // The list must be freed with a login of the side that supplied it, as the release follows the
    // login's kind and not the pointer.
    return byKind(
        userID, [&] { return txt_dbNamesFree(userID, num_dbs, dbnames); },
        [&] { return txr_dbNamesFree(userID, num_dbs, dbnames); });
}

KIV_RETCODE txh_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users) {
    return byKind(
        userID, [&] { return txt_dbUsers(userID, dbname, num_users, users); },
        [&] { return txr_dbUsers(userID, dbname, num_users, users); });
}

KIV_RETCODE txh_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users) {
    return byKind(
        userID, [&] { return txt_dbUsersFree(userID, num_users, users); },
        [&] { return txr_dbUsersFree(userID, num_users, users); });
}

KIV_RETCODE txh_dbReadItem(TX_USER userID, TX_DB dbID, KIV_ITEMS *items) {
    // The slot is named for one item, but both sides are called through their plural operation;
    // how many items are read depends on the KIV_ITEMS passed in.
    return byKind(
        userID, [&] { return txt_dbReadItems(userID, dbID, items); },
        [&] { return txr_dbReadItems(userID, dbID, items); });
}

KIV_RETCODE txh_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem) {
    return byKind(
        userID, [&] { return txt_dbReadFirstItem(userID, dbID, firstItem); },
        [&] { return txr_dbReadFirstItem(userID, dbID, firstItem); });
}

KIV_RETCODE txh_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                             KIV_ITEM *itemsInserted, KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted) {
    return byKind(
        userID,
        [&] {
            // The three item arrays are passed as the caller's own pointers and are not const, so
            // whatever the server stores in them is seen by the caller without a copy back here.
            return txt_dbWriteItems(userID, dbID, num_drawers, drawerUpdates, itemsInserted, itemsUpdated,
                                    itemsDeleted);
        },
        [&] {
            return txr_dbWriteItems(userID, dbID, num_drawers, drawerUpdates, itemsInserted, itemsUpdated,
                                    itemsDeleted);
        });
}

KIV_RETCODE txh_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString) {
    // optString is not parsed here; a bad option is reported by the side that runs the vacuum.
    return byKind(
        userID, [&] { return txt_dbVacuum(userID, dbID, optString); },
        [&] { return txr_dbVacuum(userID, dbID, optString); });
}

KIV_RETCODE txh_dbLockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    return byKind(
        userID, [&] { return txt_dbLockTables(userID, dbID, numTables, locks, numTimestamps, timestamps); },
        [&] { return txr_dbLockTables(userID, dbID, numTables, locks, numTimestamps, timestamps); });
}

KIV_RETCODE txh_dbFreeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    return byKind(
        userID, [&] { return txt_dbFreeTables(userID, dbID, numTables, tables, numTimestamps, timestamps); },
        [&] { return txr_dbFreeTables(userID, dbID, numTables, tables, numTimestamps, timestamps); });
}

KIV_RETCODE txh_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp) {
    return byKind(
        userID, [&] { return txt_drawerGetTimestamp(userID, dbID, drawer, pTimestamp); },
        [&] { return txr_drawerGetTimestamp(userID, dbID, drawer, pTimestamp); });
}

// ---- the table --------------------------------------------------------------------

const TFS_FCNS txh_hybridFcns = {
    txh_login,                       // 0
    txh_logout,                      // 1
    txh_encryptInitialize,           // 2
    txh_encryptGet,                  // 3
    txh_tfsDisableListener,          // 4
    txh_tfsEnableListener,           // 5
    txh_tfsFree,                     // 6
    txh_tfsGetVersion,               // 7
    txh_tfsGetConnections,           // 8
    txh_tfsKillRemoteConnection,     // 9
    txh_tfsKillAllRemoteConnections, // 10
    txh_getOption,                   // 11
    txh_getOptions,                  // 12
    txh_dbGetOption,                 // 13
    txh_dbGetOptions,                // 14
    txh_dbGetInfo,                   // 15
    txh_dbSetOptions,                // 16
    txh_discon,                      // 17
    txh_getDbUserId,                 // 18
    txh_getDocroot,                  // 19
    txh_tfsPing,                     // 20
    txh_tfsShutdown,                 // 21
    txh_verify,                      // 22
    txh_dbSnapshotStart,             // 23
    txh_dbSnapshotEnd,               // 24
    txh_dbOpen,                      // 25
    txh_dbClose,                     // 26
    txh_dbOperation,                 // 27
    txh_dbDropDrawer,                // 28
    txh_dbDropDrawers,               // 29
    txh_dbGetFirstUndeletedItemSlot, // 30
    txh_dbGetStorageMedia,           // 31
    txh_dbSaveInMemory,              // 32
    txh_dbLoadInMemory,              // 33
    txh_dbNames,                     // 34
    txh_dbNamesFree,                 // 35
    txh_dbUsers,                     // 36
    txh_dbUsersFree,                 // 37
    txh_dbReadItem,                  // 38
    txh_dbReadFirstItem,             // 39
    txh_dbWriteItems,                // 40
    txh_dbVacuum,                    // 41
    txh_dbLockTables,                // 42
    txh_dbFreeTables,                // 43
    txh_drawerGetTimestamp,          // 44
};

} // extern "C"
