// tx_dispatch.cpp - the tx_* entry points: check the handle, call the slot.
//
// Each entry point is a few comparisons and a tail call; the arguments go to
// the slot untouched (no copy of items or batches), and nothing is logged or
// raised here: a slot's result, success or failure, comes back unchanged.
#include <cstdint>
#include <type_traits>

#include "tx/handle/tfs_handle.h"
#include "tx/handle/tfs_registry.h"
#include "tx/dispatch/tx_dispatch.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace {

// Tests for null before the magic is read, so a null handle and a wrong one get different codes.
// The magic is read straight through the pointer with no registry lookup, so a non-null hTFS must
// point to readable memory. The slot is not looked at here; viaServer tests it afterwards.
KIV_RETCODE checkServer(KIV_TFS_C hTFS) {
    if (hTFS == nullptr) return eINVNULLARG;
    if (hTFS->magic != KIV_TFS_MAGIC) return eTFS_INVHANDLE;
    return sOKAY;
}

// Within the process a login handle is the address of a login record that
// begins with TFS_USER, but a caller may still hold one whose record a
// logout freed, or make one up. Only a handle the registry vouches for as a
// live login is read, and only while it is pinned, so that no logout frees
// the record meanwhile; the pin is given back before the slot runs (a
// logout through the slot waits for every other pin). An address that no
// record could have (0, or one not aligned for it, such as TX_USER_NONE) is
// refused without a lookup.
template <auto Slot>
KIV_RETCODE checkLogin(TX_USER userID, std::remove_cvref_t<decltype(TFS_FCNS{}.*Slot)> *fcn) {
    // Example with an alignment of 8: 4100 leaves remainder 4 and is refused at once, while 4104
    // leaves 0 and goes on to the lookup.
    if (userID == 0 || userID % alignof(TFS_USER) != 0) return eTFS_INVUSERID;
    // A null pin means the registry knows no such live login, and then there is nothing to give
    // back. Once a pin is held, the code below must not return early: each outcome is collected in
    // rc so that the single registryUnpin is always reached. A pin left behind would keep a later
    // logout of this login waiting.
    kiv::tfs::RegistryPin *pin = kiv::tfs::registryPin(TFS_HANDLE_LOGIN, userID);
    if (pin == nullptr) return eTFS_INVUSERID;
    const auto *login = static_cast<const TFS_USER *>(tfs_handleRecord(userID));
    KIV_RETCODE rc = sOKAY;
    // The order matters, because each test makes the next read valid: the login magic before hTFS
    // is used, hTFS against null before its magic, the server magic before its slot table. The
    // last test also copies the slot into *fcn while the record is still pinned. On the earlier
    // failures *fcn stays as the caller set it, and on eTFS_NOTINITIALIZED it is null, so it may
    // be called only after sOKAY.
    if (login->magic != TFS_USER_MAGIC)
        rc = eTFS_INVUSERID;
    else if (login->hTFS == nullptr)
        rc = eINVNULLARG;
    else if (login->hTFS->magic != KIV_TFS_MAGIC)
        rc = eTFS_INVHANDLE;
    else if ((*fcn = login->hTFS->fcns.*Slot) == nullptr)
        rc = eTFS_NOTINITIALIZED;
    // From here on login must not be read, since a logout may now free the record. What is still
    // needed, the slot pointer and rc, has already been copied out.
    kiv::tfs::registryUnpin(pin);
    return rc;
}

// Calls slot Slot of the checked server handle with args.
template <auto Slot, typename... Args>
KIV_RETCODE viaServer(KIV_TFS_C hTFS, Args... args) {
    KIV_TRY(checkServer(hTFS));
    KIV_ASSERT(hTFS->magic == KIV_TFS_MAGIC);
    // Read only after the magic has passed. The pointer is copied to a local, so nothing of the
    // handle is read once the slot has started.
    const auto fcn = hTFS->fcns.*Slot;
    if (fcn == nullptr) return eTFS_NOTINITIALIZED;
    // Only args reach the slot; hTFS is not added to them. An entry point whose slot wants the
    // handle therefore passes it a second time.
    return fcn(args...);
}

// Calls slot Slot of the login's server with the login and args.
template <auto Slot, typename... Args>
KIV_RETCODE viaLogin(TX_USER userID, Args... args) {
    // The member access on a temporary yields a reference type, so it is stripped to get a plain
    // function pointer that can be declared and assigned. The TFS_FCNS{} inside decltype is never
    // evaluated, so no table is built.
    std::remove_cvref_t<decltype(TFS_FCNS{}.*Slot)> fcn = nullptr;
    // Slot has to be named, as it cannot be deduced from the arguments. Past this line fcn is not
    // null.
    KIV_TRY(checkLogin<Slot>(userID, &fcn));
    // Unlike viaServer, this puts the handle in front of args itself, so the login entry points
    // below pass userID once. The slot gets the handle, not the record that was checked, and runs
    // without the pin.
    return fcn(userID, args...);
}

} // namespace

// ---- server-handle entry points -------------------------------------------

KIV_EXPORT KIV_RETCODE tx_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *user,
                                KIV_UUID_T *uuid) {
    // The first hTFS is the one checked, the second is the slot's own first argument. The check
    // takes it as KIV_TFS_C, while the slot receives the KIV_TFS the caller gave.
    return viaServer<&TFS_FCNS::login>(hTFS, hTFS, connCtx, dbuserid, user, uuid);
}

KIV_RETCODE tx_tfsEncryptionGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx) {
    return viaServer<&TFS_FCNS::encGet>(hTFS, hTFS, pEncCtx);
}

KIV_EXPORT KIV_RETCODE tx_tfsDisableListener(KIV_TFS hTFS) { return viaServer<&TFS_FCNS::disableListener>(hTFS, hTFS); }

KIV_EXPORT KIV_RETCODE tx_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone) {
    return viaServer<&TFS_FCNS::enableListener>(hTFS, hTFS, ppDone);
}

// The slot frees the handle, so hTFS must not be used after success. viaServer copes with this
// because it returns the slot's result without touching the handle again.
KIV_EXPORT KIV_RETCODE tx_tfsFree(KIV_TFS hTFS) { return viaServer<&TFS_FCNS::tfsFree>(hTFS, hTFS); }

KIV_EXPORT KIV_RETCODE tx_tfsGetVersion(KIV_TFS_C hTFS, uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    // hTFS is passed once, only to find the slot. Passing it again, as the neighbours do, would
    // not compile, because the slot has no parameter for it.
    return viaServer<&TFS_FCNS::getversion>(hTFS, pMajorV, pMinorV, pTfsType);
}

KIV_EXPORT KIV_RETCODE tx_tfsGetOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                       size_t *bytesOut) {
    return viaServer<&TFS_FCNS::getOption>(pTFS, pTFS, optString, valueString, bytesIn, bytesOut);
}

KIV_EXPORT KIV_RETCODE tx_tfsGetOptions(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                        size_t *bytesOut) {
    return viaServer<&TFS_FCNS::getOptions>(pTFS, pTFS, optString, valueString, bytesIn, bytesOut);
}

KIV_EXPORT KIV_RETCODE tx_tfsPing(KIV_TFS_C hTFS, const TX_CONN_CTX *connCtx) {
    // The handle only selects the implementation; what the slot learns about the target comes from
    // connCtx, which is passed on even when null.
    return viaServer<&TFS_FCNS::ping>(hTFS, connCtx);
}

KIV_RETCODE tx_tfsShutdown(KIV_TFS_C hTFS, const TX_CONN_CTX *connCtx) {
    return viaServer<&TFS_FCNS::shutdown>(hTFS, connCtx);
}

// ---- login-handle entry points --------------------------------------------

KIV_EXPORT KIV_RETCODE tx_logout(TX_USER userID) { return viaLogin<&TFS_FCNS::logout>(userID); }

// tfsSetupEncryption calls this for each open login it walks, or for its temporary one, and takes
// any result but sOKAY as a failed hand-over.
KIV_EXPORT KIV_RETCODE tx_tfsEncryptionInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx) {
    return viaLogin<&TFS_FCNS::encInit>(userID, encCtx);
}

// When the login is refused, both outputs keep whatever the caller had in them, so they may be
// read only after checking the result.
KIV_EXPORT KIV_RETCODE tx_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount) {
    return viaLogin<&TFS_FCNS::getConnections>(userID, ppszUserIDs, puUserCount);
}

KIV_EXPORT KIV_RETCODE tx_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID) {
    return viaLogin<&TFS_FCNS::killRemoteConnection>(userID, dbUserID);
}

// Shares its slot with tx_tfsKillRemoteConnection, so a change to that slot shows in both.
KIV_RETCODE tx_tfsdisconnect(TX_USER userID, const char *dbUserID) {
    return viaLogin<&TFS_FCNS::killRemoteConnection>(userID, dbUserID);
}

KIV_EXPORT KIV_RETCODE tx_tfsKillAllRemoteConnections(TX_USER userID) {
    return viaLogin<&TFS_FCNS::killAllRemoteConnections>(userID);
}

// Only userID is checked. Here and in the calls below that take a dbID, it goes on as given, and
// refusing a bad one is up to the slot.
KIV_EXPORT KIV_RETCODE tx_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                      size_t bytesIn, size_t *bytesOut) {
    return viaLogin<&TFS_FCNS::dbGetOption>(userID, dbID, optString, valueString, bytesIn, bytesOut);
}

KIV_EXPORT KIV_RETCODE tx_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                       size_t bytesIn, size_t *bytesOut) {
    return viaLogin<&TFS_FCNS::dbGetOptions>(userID, dbID, optString, valueString, bytesIn, bytesOut);
}

KIV_EXPORT KIV_RETCODE tx_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString,
                                    size_t bytesIn, size_t *bytesOut) {
    return viaLogin<&TFS_FCNS::dbGetInfo>(userID, dbID, infoString, valueString, bytesIn, bytesOut);
}

KIV_EXPORT KIV_RETCODE tx_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString) {
    return viaLogin<&TFS_FCNS::dbSetOptions>(userID, dbID, optString);
}

// Without the early answer, TX_USER_NONE would fail the alignment test in checkLogin and come back
// as eTFS_INVUSERID. A userID of 0 still does.
KIV_RETCODE tx_discon(TX_USER userID, void *arg) {
    // "No login": nothing to disconnect, and nothing is read.
    if (userID == TX_USER_NONE) return sOKAY;
    return viaLogin<&TFS_FCNS::discon>(userID, arg);
}

KIV_EXPORT KIV_RETCODE tx_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen) {
    return viaLogin<&TFS_FCNS::getDbUserId>(userID, dbuserid, bufLen, actualLen);
}

KIV_RETCODE tx_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen) {
    return viaLogin<&TFS_FCNS::getDocroot>(userID, docroot, bufLen, actualLen);
}

KIV_RETCODE tx_verify(TX_USER userID) { return viaLogin<&TFS_FCNS::verify>(userID); }

KIV_EXPORT KIV_RETCODE tx_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                          KIV_DRAWER_TIMESTAMP *drawers, TXID *txID) {
    return viaLogin<&TFS_FCNS::dbSnapshotStart>(userID, dbID, numDrawers, drawers, txID);
}

KIV_EXPORT KIV_RETCODE tx_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid) {
    return viaLogin<&TFS_FCNS::dbSnapshotEnd>(userID, dbID, txid);
}

KIV_EXPORT KIV_RETCODE tx_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                                 KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db) {
    // digestSize and digest travel as a pair that is not compared here, so a null digest with a
    // non-zero size reaches the slot.
    return viaLogin<&TFS_FCNS::dbOpen>(userID, dbName, mode, optString, encType, digestSize, digest, db);
}

KIV_EXPORT KIV_RETCODE tx_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize,
                                  const uint8_t *digest) {
    return viaLogin<&TFS_FCNS::dbClose>(userID, dbID, encType, digestSize, digest);
}

KIV_EXPORT KIV_RETCODE tx_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op) {
    return viaLogin<&TFS_FCNS::dbOperation>(userID, dbID, op);
}

KIV_EXPORT KIV_RETCODE tx_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId) {
    return viaLogin<&TFS_FCNS::dbDropDrawer>(userID, dbID, drawerId);
}

KIV_EXPORT KIV_RETCODE tx_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers) {
    return viaLogin<&TFS_FCNS::dbDropDrawers>(userID, dbID, numDrawers, drawers);
}

KIV_EXPORT KIV_RETCODE tx_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    return viaLogin<&TFS_FCNS::dbGetFirstUndeletedItemSlot>(userID, dbID, item);
}

KIV_RETCODE tx_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia) {
    return viaLogin<&TFS_FCNS::dbGetStorageMedia>(userID, dbID, storageMedia);
}

KIV_EXPORT KIV_RETCODE tx_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                                         uint32_t encDigestSize, const uint8_t *encDigest) {
    return viaLogin<&TFS_FCNS::dbSaveInMemory>(userID, dbID, catalogJSON, encType, encDigestSize, encDigest);
}

KIV_EXPORT KIV_RETCODE tx_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON) {
    return viaLogin<&TFS_FCNS::dbLoadInMemory>(userID, dbID, catalogJSON);
}

KIV_RETCODE tx_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames) {
    return viaLogin<&TFS_FCNS::dbNames>(userID, num_dbs, dbnames);
}

// Needs a live login like the rest: after tx_logout it answers eTFS_INVUSERID and the slot does
// not run, so a list must be given back before logging out.
KIV_RETCODE tx_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames) {
    return viaLogin<&TFS_FCNS::dbNamesFree>(userID, num_dbs, dbnames);
}

KIV_RETCODE tx_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users) {
    return viaLogin<&TFS_FCNS::dbUsers>(userID, dbname, num_users, users);
}

KIV_RETCODE tx_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users) {
    return viaLogin<&TFS_FCNS::dbUsersFree>(userID, num_users, users);
}

KIV_EXPORT KIV_RETCODE tx_dbReadItems(TX_USER userID, TX_DB dbID, KIV_ITEMS *items) {
    return viaLogin<&TFS_FCNS::dbReadItems>(userID, dbID, items);
}

KIV_EXPORT KIV_RETCODE tx_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem) {
    return viaLogin<&TFS_FCNS::dbReadFirstItem>(userID, dbID, firstItem);
}

KIV_EXPORT KIV_RETCODE tx_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers,
                                       const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                       KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted) {
    // The three item arrays carry no counts of their own; num_drawers counts the entries of
    // drawerUpdates, which describe the runs in them. All three have the same type, so swapping
    // two would compile unnoticed.
    return viaLogin<&TFS_FCNS::dbWriteItems>(userID, dbID, num_drawers, drawerUpdates, itemsInserted, itemsUpdated,
                                             itemsDeleted);
}

KIV_EXPORT KIV_RETCODE tx_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString) {
    return viaLogin<&TFS_FCNS::dbVacuum>(userID, dbID, optString);
}

KIV_EXPORT KIV_RETCODE tx_lockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                                     uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    // The slot is named dbLockTables, without a matching tx_db name. numTables belongs to locks
    // and numTimestamps to timestamps; both are uint32_t, so the compiler would not catch an
    // exchange.
    return viaLogin<&TFS_FCNS::dbLockTables>(userID, dbID, numTables, locks, numTimestamps, timestamps);
}

KIV_EXPORT KIV_RETCODE tx_freeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                                     uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    // Takes plain table ids where tx_lockTables takes lock requests; the rest of the argument
    // order is the same.
    return viaLogin<&TFS_FCNS::dbFreeTables>(userID, dbID, numTables, tables, numTimestamps, timestamps);
}

// The return value is only the status; the timestamp comes back through pTimestamp, which stays
// unwritten when the login is refused.
KIV_RETCODE tx_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp) {
    return viaLogin<&TFS_FCNS::drawerGetTimestamp>(userID, dbID, drawer, pTimestamp);
}
