/*
 * txr_ops.cpp - the operations of a remote login (client/txr_ops.h): the
 * requests about the server and about open databases, forwarded through the
 * request builders on the login's connection, and what a remote login
 * answers without asking its server.
 */
#include <cstring>

#include "tfs/remote/client/txr_ops.h"
#include "tx/handle/tfs_handle.h"
#include "tx/handle/tfs_registry.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/rpc_wire.h"
#include "psp/tag_new.h"
#include "tfs/remote/wire/rpc_client.h"

namespace {

using kiv::tfsr::dbOf;
using kiv::tfsr::userOf;

// The login's connection. The dispatch has vouched for the login.
TX_CONN connOf(TX_USER userID) {
    // The connection comes out of the record itself, so a call needs nothing but the login handle
    // to find its way to the server.
    const USER_INFO *u = userOf(userID);
    // A login that is not remote, or one without a connection, stops at the assertion instead of
    // sending a request on a null connection.
    KIV_ASSERT(u->magic == TFS_USER_MAGIC && u->tfsIntType == TFSINT_TYPE_REMOTE && u->conn != nullptr);
    return u->conn;
}

// The login record behind a handle the dispatch has vouched for: a live
// remote login, complete since its login ended (id and document root kept,
// the handle it was made through).
const USER_INFO *loginOf(TX_USER userID) {
    const USER_INFO *u = userOf(userID);
    KIV_ASSERT(u->magic == TFS_USER_MAGIC && u->tfsIntType == TFSINT_TYPE_REMOTE);
    // The handle matters as much as the login here: callers take its memory tag for what they
    // allocate and free, and txr_tfsGetConnections keeps its list on it.
    KIV_ASSERT(u->pTFS != nullptr && u->pTFS->magic == KIV_TFS_MAGIC);
    // docRootLen is stored next to the text, so code that changes docRoot must change both or this
    // check fails.
    KIV_ASSERT(u->dbuserid != nullptr && u->docRoot != nullptr && std::strlen(u->docRoot) == u->docRootLen);
    return u;
}

// Runs call(conn, server's db handle) with the database record pinned; a
// handle that is no live database record is eTFS_INVDBID, nothing sent.
template <class Call>
KIV_RETCODE onDb(TX_USER userID, TX_DB dbID, Call call) {
    // The value comes from the caller and may be anything, so zero and misaligned values are
    // turned away before dbOf, which asserts the same two conditions. With an alignment of 8,
    // handle 20 leaves a remainder of 4 and is refused.
    if (dbID == 0 || dbID % alignof(DB_INFO) != 0) return eTFS_INVDBID;
    // The pin lasts until this function returns, so it covers the whole exchange made by call. It
    // is const because these operations leave the record registered; dropDbRecord needs one it can
    // retire.
    const kiv::tfs::PinnedHandle pin(TFS_HANDLE_DB, dbID);
    if (!pin.pinned()) return eTFS_INVDBID;
    // A registered record is complete: it joined the registry after its
    // name was copied and the server opened it.
    KIV_ASSERT(dbOf(dbID)->name != nullptr);
    // Two handles are in play: dbID names the local record, and the db inside it is what the
    // server knows. Only the second one may go into a request.
    return call(connOf(userID), dbOf(dbID)->db);
}

// Copes with a record whose name was never allocated, which is how txr_dbOpen uses it when memory
// runs out. The name goes first because its pointer is inside the record.
void freeDbRecord(DB_INFO *d, PSP_MEMTAG tag) {
    if (d->name != nullptr) PSP_FREE_MEM(d->name, tag);
    PSP_FREE_MEM(d, tag);
}

// Retires a pinned database record and frees it: its handle is gone.
void dropDbRecord(kiv::tfs::PinnedHandle &pin, TX_USER userID, TX_DB dbID) {
    // The memory is released only when retire() reports success; otherwise the record is left
    // alone. The tag has to be the one txr_dbOpen allocated on, which is the tag of the login's
    // file-server handle.
    if (pin.retire()) freeDbRecord(dbOf(dbID), userOf(userID)->pTFS->tag);
}

// Copies text into the caller's buffer (cut and terminated when a buffer
// and a size are given) and reports its length plus one.
KIV_RETCODE copyOut(const char *text, char *buf, uint32_t bufLen, uint32_t *actualLen) {
    // A cut text is still sOKAY, so the caller finds out by comparing the reported length with its
    // buffer. For "alice" and a bufLen of 4 the buffer gets "ali" with its terminator and
    // *actualLen becomes 6.
    const size_t len = std::strlen(text);
    if (buf != nullptr && bufLen != 0) {
        // One byte is held back for the terminator. A text exactly as long as the buffer therefore
        // loses its last character: len 4 and bufLen 4 keep 3.
        const size_t keep = len < bufLen ? len : bufLen - 1;
        std::memcpy(buf, text, keep);
        buf[keep] = '\0';
        KIV_ASSERT(keep < bufLen && std::strlen(buf) == keep);
    }
    // The length is that of the full text, also when no buffer was given, so a first call with a
    // null buffer can be used to learn the size to allocate.
    if (actualLen != nullptr) *actualLen = static_cast<uint32_t>(len + 1);
    return sOKAY;
}

} // namespace

extern "C" {

// ---- answered without the server --------------------------------------------------

KIV_RETCODE txr_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx) {
    (void)userID;
    (void)encCtx;
    return sOKAY;
}

KIV_RETCODE txr_discon(TX_USER userID, void *arg) {
    (void)userID;
    (void)arg;
    return sOKAY;
}

// The same-machine check happens inside the login.
KIV_RETCODE txr_verify(TX_USER userID) {
    (void)userID;
    return sOKAY;
}

KIV_RETCODE txr_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen) {
    // Answers from the id kept in the login record; rpc_getDbUserId is the request that asks the
    // server for it.
    return copyOut(loginOf(userID)->dbuserid, dbuserid, bufLen, actualLen);
}

KIV_RETCODE txr_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen) {
    return copyOut(loginOf(userID)->docRoot, docroot, bufLen, actualLen);
}

// ---- the server ---------------------------------------------------------------------

KIV_RETCODE txr_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount) {
    // Checked before the exchange, since the new list replaces the handle's old one and the caller
    // would have no way to receive it.
    if (ppszUserIDs == nullptr || puUserCount == nullptr) return eINVNULLARG;
    KIV_TFS h = loginOf(userID)->pTFS;
    const char **ids = nullptr;
    uint32_t count = 0;
    // A failed request returns here with the handle's previous list still in place and the
    // caller's outputs unchanged.
    KIV_TRY(rpc_tfsGetConnections(connOf(userID), h->tag, &ids, &count));
    KIV_ASSERT(count == 0 || ids != nullptr);
    // The handle keeps the latest list; the one before goes now.
    freeUserList(h->user_list, h->user_count, h->tag);
    // Pointer and count change together, because the next call frees the list using both. The
    // caller gets the same pointer, so an array from an earlier call is dead once this one
    // succeeds.
    h->user_list = ids;
    h->user_count = count;
    *ppszUserIDs = ids;
    *puUserCount = count;
    return sOKAY;
}

KIV_RETCODE txr_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID) {
    return rpc_tfsKillRemoteConnection(connOf(userID), dbUserID);
}

KIV_RETCODE txr_tfsKillAllRemoteConnections(TX_USER userID) { return rpc_tfsKillAllRemoteConnections(connOf(userID)); }

KIV_RETCODE txr_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames) {
    // The names and their array are allocated on the handle's tag and belong to the caller, unlike
    // the list of txr_tfsGetConnections. They go back through txr_dbNamesFree.
    return rpc_dbNames(connOf(userID), userOf(userID)->pTFS->tag, num_dbs, dbnames);
}

KIV_RETCODE txr_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users) {
    return rpc_dbUsers(connOf(userID), dbname, userOf(userID)->pTFS->tag, num_users, users);
}

KIV_RETCODE txr_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames) {
    // num_dbs must be the count that came with the array, as it tells how many strings to free,
    // and the login must be on the same file-server handle so that the tag matches.
    freeUserList(dbnames, num_dbs, userOf(userID)->pTFS->tag);
    return sOKAY;
}

KIV_RETCODE txr_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users) {
    freeUserList(users, num_users, userOf(userID)->pTFS->tag);
    return sOKAY;
}

// ---- databases ------------------------------------------------------------------------

KIV_RETCODE txr_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                       KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db) {
    if (dbName == nullptr || db == nullptr) return eINVNULLARG;
    PSP_MEMTAG tag = loginOf(userID)->pTFS->tag;
    // The record and its name are allocated before the request, so running out of memory for them
    // cannot leave a database open on the server.
    auto *d = kiv::tagNew<DB_INFO>(tag);
    if (d != nullptr) d->name = kiv::tagStrdup(tag, dbName);
    // One test covers both allocations; if only the name failed, the record is still there and has
    // to be freed.
    if (d == nullptr || d->name == nullptr) {
        if (d != nullptr) freeDbRecord(d, tag);
        return eNOMEMORY;
    }
    // The result is held instead of returned at once, because the record must be freed on every
    // failing path.
    KIV_RETCODE rc = rpc_dbOpen(connOf(userID), dbName, mode, optString, encType, digestSize, digest, &d->db);
    const uint64_t handle = tfs_handleMake(d);
    // Registration comes last and only after a successful open: from then on other calls can pin
    // the handle, so name and server handle have to be in place.
    if (rc == sOKAY) rc = tfs_registryAdd(TFS_HANDLE_DB, handle);
    if (rc != sOKAY) {
        // A database the server opened but this side cannot hand out is
        // closed again; the connection's end would close it otherwise.
        if (d->db != 0) (void)rpc_dbClose(connOf(userID), d->db, KIV_ENC_NONE, 0, nullptr);
        freeDbRecord(d, tag);
        // This is the result of the step that failed first; the outcome of the closing request is
        // dropped so that it cannot hide the cause.
        return rc;
    }
    *db = handle;
    return sOKAY;
}

KIV_RETCODE txr_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest) {
    if (dbID == 0 || dbID % alignof(DB_INFO) != 0) return eTFS_INVDBID;
    // Does the checks of onDb itself because the pin has to be retired afterwards, and onDb's pin
    // is const and private to it.
    kiv::tfs::PinnedHandle pin(TFS_HANDLE_DB, dbID);
    if (!pin.pinned()) return eTFS_INVDBID;
    // The server's handle is read from the record here, while the record still exists; dropping it
    // first would leave nothing to send.
    const KIV_RETCODE rc = rpc_dbClose(connOf(userID), dbOf(dbID)->db, encType, digestSize, digest);
    // The record goes whatever the server answered.
    dropDbRecord(pin, userID, dbID);
    return rc;
}

KIV_RETCODE txr_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op) {
    if (dbID == 0 || dbID % alignof(DB_INFO) != 0) return eTFS_INVDBID;
    kiv::tfs::PinnedHandle pin(TFS_HANDLE_DB, dbID);
    if (!pin.pinned()) return eTFS_INVDBID;
    const KIV_RETCODE rc = rpc_dbOperation(connOf(userID), dbOf(dbID)->db, op);
    // A failed drop, or any other operation, keeps the record registered, so the caller can go on
    // using the handle and still has to close it.
    if (rc == sOKAY && op == DB_OP_DROP) dropDbRecord(pin, userID, dbID); // the server's handle is gone
    return rc;
}

KIV_RETCODE txr_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString) {
    // The lambda captures the caller's arguments by reference, which holds because onDb runs it
    // before returning. The forwarding operations below follow the same pattern: onDb supplies
    // connection and server handle, the request builder does the rest.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbSetOptions(c, db, optString); });
}

KIV_RETCODE txr_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString, size_t bytesIn,
                            size_t *bytesOut) {
    return onDb(userID, dbID,
                [&](TX_CONN c, TX_DB db) { return rpc_dbGetOption(c, db, optString, valueString, bytesIn, bytesOut); });
}

KIV_RETCODE txr_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString, char *valueString, size_t bytesIn,
                             size_t *bytesOut) {
    // Unlike the single-key query, this one also reads valueString and *bytesOut: they carry the
    // text and size gathered so far, so both must be initialised by the caller.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) {
        return rpc_dbGetOptions(c, db, optString, valueString, bytesIn, bytesOut);
    });
}

KIV_RETCODE txr_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString, size_t bytesIn,
                          size_t *bytesOut) {
    return onDb(userID, dbID,
                [&](TX_CONN c, TX_DB db) { return rpc_dbGetInfo(c, db, infoString, valueString, bytesIn, bytesOut); });
}

KIV_RETCODE txr_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers,
                                TXID *txID) {
    // The drawers array goes both ways: its drawer ids are sent and its timestamp fields are
    // filled from the reply.
    return onDb(userID, dbID,
                [&](TX_CONN c, TX_DB db) { return rpc_dbSnapshotStart(c, db, numDrawers, drawers, txID); });
}

KIV_RETCODE txr_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbSnapshotEnd(c, db, txid); });
}

KIV_RETCODE txr_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbDropDrawer(c, db, drawerId); });
}

KIV_RETCODE txr_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbDropDrawers(c, db, numDrawers, drawers); });
}

KIV_RETCODE txr_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    // The drawer, slot range and version in item are the question; foundSlot is the one field the
    // reply fills in.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbGetFirstUndeletedItemSlot(c, db, item); });
}

KIV_RETCODE txr_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbGetStorageMedia(c, db, storageMedia); });
}

KIV_RETCODE txr_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                               uint32_t encDigestSize, const uint8_t *encDigest) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) {
        return rpc_dbSaveInMemory(c, db, catalogJSON, encType, encDigestSize, encDigest);
    });
}

KIV_RETCODE txr_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbLoadInMemory(c, db, catalogJSON); });
}

KIV_RETCODE txr_dbReadItems(TX_USER userID, TX_DB dbID, KIV_ITEMS *items) {
    // The caller sets drawer, count, slots and versions; states and contents come back into the
    // same entries.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbReadItems(c, db, items); });
}

KIV_RETCODE txr_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbReadFirstItem(c, db, firstItem); });
}

KIV_RETCODE txr_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                             KIV_ITEM *itemsInserted, KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted) {
    // Each of the three item arrays is one flat run over all drawers, divided by the counts in
    // drawerUpdates. The builder takes them as const, so nothing is written back into them.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) {
        return rpc_dbWriteItems(c, db, num_drawers, drawerUpdates, itemsInserted, itemsUpdated, itemsDeleted);
    });
}

KIV_RETCODE txr_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_dbVacuum(c, db, optString); });
}

KIV_RETCODE txr_dbLockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    // The locks are only read, while the timestamps entries name the drawers whose current stamps
    // should come back with the reply.
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) {
        return rpc_dbLockTables(c, db, numTables, locks, numTimestamps, timestamps);
    });
}

KIV_RETCODE txr_dbFreeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                             uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) {
        return rpc_dbFreeTables(c, db, numTables, tables, numTimestamps, timestamps);
    });
}

KIV_RETCODE txr_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp) {
    return onDb(userID, dbID, [&](TX_CONN c, TX_DB db) { return rpc_drawerGetTimestamp(c, db, drawer, pTimestamp); });
}

} // extern "C"
