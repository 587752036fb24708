/*
 * tx_dispatch.h - the entry points through which the core engine and the
 * encryption library call a file server.
 *
 * One entry point per slot of the operation table (tfstypes.h), named tx_
 * plus the operation, with the slot's arguments in the slot's order. Each
 * checks the handle it is given and then calls the slot with its arguments
 * untouched, returning the slot's result; no entry point writes an output
 * argument itself.
 *
 * Server-handle entry points check, in this order: handle NULL
 * (eINVNULLARG), wrong magic (eTFS_INVHANDLE), empty slot
 * (eTFS_NOTINITIALIZED).
 *
 * Login-handle entry points check, in this order: login 0, a handle that
 * is no live login of this process (tfs_registry.h: never handed out, or
 * logged out since) or a record without the login magic (eTFS_INVUSERID),
 * a record without server (eINVNULLARG), a server with wrong magic
 * (eTFS_INVHANDLE), empty slot (eTFS_NOTINITIALIZED). Nothing is read
 * through a login handle before the registry has vouched for it, so a
 * stale or made-up handle is refused unread. tx_discon first answers sOKAY
 * for TX_USER_NONE.
 *
 * The dispatch keeps no state of its own; a login check takes the
 * registry's mutex for the lookup alone. Thread safety is the slot's.
 */
#ifndef KIV_TX_DISPATCH_H
#define KIV_TX_DISPATCH_H

#include "psptypes.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* The drawer updates of a write call as both sides keep them while they
 * fill it: num entries used of size allocated in tag, one per drawer run
 * of the call's item arrays. */
typedef struct KIV_DRAWER_UPDATE_LIST_S {
    uint32_t num;
    uint32_t size;
    KIV_DRAWER_UPDATES *array;
    PSP_MEMTAG tag;
} KIV_DRAWER_UPDATE_LIST;

/* ---- server-handle entry points ---------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid,
                                              TX_USER *user, KIV_UUID_T *uuid);
KIV_NODISCARD KIV_RETCODE tx_tfsEncryptionGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsDisableListener(KIV_TFS hTFS);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsFree(KIV_TFS hTFS);
/* The slot receives the three outputs only. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsGetVersion(KIV_TFS_C hTFS, uint16_t *pMajorV, uint16_t *pMinorV,
                                                      TFS_TYPE *pTfsType);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsGetOption(KIV_TFS_C pTFS, const char *optString, char *valueString,
                                                     size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsGetOptions(KIV_TFS_C pTFS, const char *optString, char *valueString,
                                                      size_t bytesIn, size_t *bytesOut);
/* The slot receives connCtx only. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsPing(KIV_TFS_C hTFS, const TX_CONN_CTX *connCtx);
KIV_NODISCARD KIV_RETCODE tx_tfsShutdown(KIV_TFS_C hTFS, const TX_CONN_CTX *connCtx);

/* ---- login-handle entry points ----------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_logout(TX_USER userID);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsEncryptionInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs,
                                                          uint32_t *puUserCount);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID);
/* A second entry point to the killRemoteConnection slot. */
KIV_NODISCARD KIV_RETCODE tx_tfsdisconnect(TX_USER userID, const char *dbUserID);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_tfsKillAllRemoteConnections(TX_USER userID);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString,
                                                    char *valueString, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString,
                                                     char *valueString, size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString,
                                                  size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString);
/* Handles the loss of a login's connection. */
KIV_NODISCARD KIV_RETCODE tx_discon(TX_USER userID, void *arg);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen,
                                                    uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE tx_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE tx_verify(TX_USER userID);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                                        KIV_DRAWER_TIMESTAMP *drawers, TXID *txID);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode,
                                               const char *optString, KIV_ENC_TYPE encType, uint32_t digestSize,
                                               const uint8_t *digest, TX_DB *db);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize,
                                                const uint8_t *digest);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                                      const KIV_DRAWER *drawers);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID,
                                                                    KIV_FIRST_UNDELETED_ITEM_SLOT *item);
KIV_NODISCARD KIV_RETCODE tx_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON,
                                                       KIV_ENC_TYPE encType, uint32_t encDigestSize,
                                                       const uint8_t *encDigest);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON);
KIV_NODISCARD KIV_RETCODE tx_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames);
KIV_NODISCARD KIV_RETCODE tx_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames);
KIV_NODISCARD KIV_RETCODE tx_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users);
KIV_NODISCARD KIV_RETCODE tx_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbReadItems(TX_USER userID, TX_DB dbID, KIV_ITEMS *items);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers,
                                                     const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                                     KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_lockTables(TX_USER userID, TX_DB dbID, uint32_t numTables,
                                                   const KIV_LOCK_REQ *locks, uint32_t numTimestamps,
                                                   KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tx_freeTables(TX_USER userID, TX_DB dbID, uint32_t numTables,
                                                   const KIV_TABLE_ID *tables, uint32_t numTimestamps,
                                                   KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE tx_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp);

KIV_EXTERN_C_END

#endif /* KIV_TX_DISPATCH_H */
