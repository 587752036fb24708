/*
 * rpc_client.h - the request builders of the remote client: each writes one
 * "TFS" request on a login's connection, waits for the reply and reads the
 * outputs the operation defines for the result into the caller's records.
 *
 * Every request about a login starts with the connection's current login
 * (the server's handle, tl_connGetUser); every request about a database
 * continues with the server's database handle db. The server's result is
 * returned unchanged; outputs are read only when the result is 0. A
 * transport failure while writing or reading is returned as it comes; the
 * connection stays as usable as the transport left it.
 *
 * Replies are never trusted beyond what the server can send: counts and
 * indexes that do not match the request, states no item has and lengths
 * over the server's limits (tfsr.h) give eDBCORRUPTED before anything is
 * allocated; content is read into the caller's buffers as it arrives.
 *
 * Used by the remote client and the hybrid switch, on the thread that owns
 * the login. C++ only.
 */
#ifndef KIV_TFS_REMOTE_RPC_CLIENT_H
#define KIV_TFS_REMOTE_RPC_CLIENT_H

#include "tfs/remote/tfsr.h"

KIV_EXTERN_C_BEGIN

/* Server-level requests of a login. */
KIV_NODISCARD KIV_RETCODE rpc_logout_kiv(TX_CONN conn);
/* "verify" with the 4 code bytes as they lie in memory. */
KIV_NODISCARD KIV_RETCODE rpc_verify(TX_CONN conn, uint32_t code);
/* "getDbUserId" with a buffer of size bytes (at least 1): the id, cut and
 * eTX_TRUNCATED when longer, and its size with the terminator. */
KIV_NODISCARD KIV_RETCODE rpc_getDbUserId(TX_CONN conn, char *id, uint32_t size, uint32_t *actual);
/* The id block, converted into a new array of new strings on tag. */
KIV_NODISCARD KIV_RETCODE rpc_tfsGetConnections(TX_CONN conn, PSP_MEMTAG tag, const char ***ids, uint32_t *count);
KIV_NODISCARD KIV_RETCODE rpc_tfsKillRemoteConnection(TX_CONN conn, const char *dbUserID);
KIV_NODISCARD KIV_RETCODE rpc_tfsKillAllRemoteConnections(TX_CONN conn);
/* "dbNames": on result 0 the names as a new array of new strings on tag. */
KIV_NODISCARD KIV_RETCODE rpc_dbNames(TX_CONN conn, PSP_MEMTAG tag, uint16_t *num_dbs, const char ***dbnames);
/* "dbUsers": on result 0 the ids as a new array of new strings on tag. */
KIV_NODISCARD KIV_RETCODE rpc_dbUsers(TX_CONN conn, const char *dbname, PSP_MEMTAG tag, uint16_t *num_users,
                                      const char ***users);

/* Requests about an open database; db is the server's handle. */
KIV_NODISCARD KIV_RETCODE rpc_dbOpen(TX_CONN conn, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                                     KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db);
KIV_NODISCARD KIV_RETCODE rpc_dbClose(TX_CONN conn, TX_DB db, KIV_ENC_TYPE encType, uint32_t digestSize,
                                      const uint8_t *digest);
KIV_NODISCARD KIV_RETCODE rpc_dbOperation(TX_CONN conn, TX_DB db, KIV_DB_OPERATION op);
KIV_NODISCARD KIV_RETCODE rpc_dbSetOptions(TX_CONN conn, TX_DB db, const char *optString);
KIV_NODISCARD KIV_RETCODE rpc_dbVacuum(TX_CONN conn, TX_DB db, const char *optString);
KIV_NODISCARD KIV_RETCODE rpc_dbLoadInMemory(TX_CONN conn, TX_DB db, const char *catalogJSON);
KIV_NODISCARD KIV_RETCODE rpc_dbSaveInMemory(TX_CONN conn, TX_DB db, const char *catalogJSON, KIV_ENC_TYPE encType,
                                             uint32_t encDigestSize, const uint8_t *encDigest);
KIV_NODISCARD KIV_RETCODE rpc_dbGetStorageMedia(TX_CONN conn, TX_DB db, KIV_PRIVATE_STORAGE_MEDIA *storageMedia);
KIV_NODISCARD KIV_RETCODE rpc_dbDropDrawer(TX_CONN conn, TX_DB db, KIV_DRAWER drawerId);
KIV_NODISCARD KIV_RETCODE rpc_dbDropDrawers(TX_CONN conn, TX_DB db, uint32_t numDrawers, const KIV_DRAWER *drawers);
KIV_NODISCARD KIV_RETCODE rpc_dbGetFirstUndeletedItemSlot(TX_CONN conn, TX_DB db, KIV_FIRST_UNDELETED_ITEM_SLOT *item);
KIV_NODISCARD KIV_RETCODE rpc_drawerGetTimestamp(TX_CONN conn, TX_DB db, KIV_DRAWER drawer, uint64_t *pTimestamp);
KIV_NODISCARD KIV_RETCODE rpc_dbSnapshotStart(TX_CONN conn, TX_DB db, uint32_t numDrawers,
                                              KIV_DRAWER_TIMESTAMP *drawers, TXID *txID);
KIV_NODISCARD KIV_RETCODE rpc_dbSnapshotEnd(TX_CONN conn, TX_DB db, TXID txid);
KIV_NODISCARD KIV_RETCODE rpc_dbLockTables(TX_CONN conn, TX_DB db, uint32_t numTables, const KIV_LOCK_REQ *locks,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE rpc_dbFreeTables(TX_CONN conn, TX_DB db, uint32_t numTables, const KIV_TABLE_ID *tables,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
/* Items: a batch of 1 to KIV_ITEMS_MAX (else eINVARG, nothing sent); each
 * item's buffer (required for the states that carry content) gets the
 * content. */
KIV_NODISCARD KIV_RETCODE rpc_dbReadItems(TX_CONN conn, TX_DB db, KIV_ITEMS *items);
KIV_NODISCARD KIV_RETCODE rpc_dbReadFirstItem(TX_CONN conn, TX_DB db, KIV_FIRST_ITEM *firstItem);
KIV_NODISCARD KIV_RETCODE rpc_dbWriteItems(TX_CONN conn, TX_DB db, uint32_t num_drawers,
                                           const KIV_DRAWER_UPDATES *drawerUpdates, const KIV_ITEM *itemsInserted,
                                           const KIV_ITEM *itemsUpdated, const KIV_ITEM *itemsDeleted);
/* Text queries: the value is read into the caller's buffer of bytesIn
 * bytes (cut and terminated; without a buffer it is read and dropped), the
 * size the server wrote into *bytesOut. "dbGetOptions" also sends the
 * caller's current text (valueString, when bytesIn is not 0) and current
 * size (*bytesOut). */
KIV_NODISCARD KIV_RETCODE rpc_dbGetOption(TX_CONN conn, TX_DB db, const char *optString, char *valueString,
                                          size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE rpc_dbGetInfo(TX_CONN conn, TX_DB db, const char *infoString, char *valueString,
                                        size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE rpc_dbGetOptions(TX_CONN conn, TX_DB db, const char *optString, char *valueString,
                                           size_t bytesIn, size_t *bytesOut);

KIV_EXTERN_C_END

#endif /* KIV_TFS_REMOTE_RPC_CLIENT_H */
