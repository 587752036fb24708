/*
 * txh_ops.h - the hybrid operation table: the 45 operations a default
 * file-server handle carries. The handle hosts an embedded server (built
 * without slots of its own, tfst_init with bNoFcns) and may later also log
 * in to servers elsewhere; each operation decides per call which of the two
 * does the work.
 *
 * How they choose:
 *  - a login goes to the embedded server unless its connection context names
 *    a server location (has_tfsloc);
 *  - every operation on a login follows the kind recorded in the login's
 *    head (TFS_USER.tfsIntType): TFSINT_TYPE_EMBED runs the embedded
 *    operation of the same name, TFSINT_TYPE_REMOTE the remote client's
 *    (client/txr_ops.h), with the arguments untouched; any other kind gives
 *    eTFS_INVTYPE;
 *  - ping and shutdown with a connection context go to that server through
 *    the remote client; without one they are the embedded server's (sOKAY);
 *  - operations on the server itself (listener, options, encryption object,
 *    free, version) always concern the embedded server.
 *
 * A remote login answers encryptInitialize, discon and verify without its
 * server (sOKAY, nothing done); an embedded login's dbNames is
 * eNOTIMPLEMENTED without asking the embedded server.
 *
 * Login handles are not checked here beyond reading their kind: the tx_*
 * entry points of the dispatch have vouched for them, and the embedded
 * operations check them again. The table keeps no state; thread safety is
 * that of the operations it calls.
 *
 * C++ only (it reads the embedded server's record).
 */
#ifndef KIV_TFS_TXH_OPS_H
#define KIV_TFS_TXH_OPS_H

#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* The table, in slot order from txh_login to txh_drawerGetTimestamp. */
extern const TFS_FCNS txh_hybridFcns;

/* Server operations. txh_tfsFree stops a running listener (its failure is
 * returned and the handle stays), logs out the remote logins left on
 * connList, ends the server and drops the platform reference the server
 * held. txh_tfsGetVersion reports TFS_TYPE_HYBRID. */
KIV_NODISCARD KIV_RETCODE txh_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *userID,
                                    KIV_UUID_T *uuid);
KIV_NODISCARD KIV_RETCODE txh_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx);
KIV_NODISCARD KIV_RETCODE txh_tfsDisableListener(KIV_TFS hTFS);
KIV_NODISCARD KIV_RETCODE txh_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone);
KIV_NODISCARD KIV_RETCODE txh_tfsFree(KIV_TFS hTFS);
KIV_NODISCARD KIV_RETCODE txh_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
KIV_NODISCARD KIV_RETCODE txh_getOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                        size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txh_getOptions(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                         size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txh_tfsPing(const TX_CONN_CTX *connCtx);
KIV_NODISCARD KIV_RETCODE txh_tfsShutdown(const TX_CONN_CTX *connCtx);

/* Operations on a login, by its kind. txh_dbNames answers eNOTIMPLEMENTED
 * for an embedded login without asking the server. */
KIV_NODISCARD KIV_RETCODE txh_logout(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txh_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx);
KIV_NODISCARD KIV_RETCODE txh_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount);
KIV_NODISCARD KIV_RETCODE txh_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID);
KIV_NODISCARD KIV_RETCODE txh_tfsKillAllRemoteConnections(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txh_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                          size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txh_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                           size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txh_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString,
                                        size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txh_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString);
KIV_NODISCARD KIV_RETCODE txh_discon(TX_USER userID, void *arg);
KIV_NODISCARD KIV_RETCODE txh_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE txh_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE txh_verify(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txh_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                              KIV_DRAWER_TIMESTAMP *drawers, TXID *txID);
KIV_NODISCARD KIV_RETCODE txh_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid);
KIV_NODISCARD KIV_RETCODE txh_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                                     KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db);
KIV_NODISCARD KIV_RETCODE txh_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize,
                                      const uint8_t *digest);
KIV_NODISCARD KIV_RETCODE txh_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op);
KIV_NODISCARD KIV_RETCODE txh_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId);
KIV_NODISCARD KIV_RETCODE txh_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers);
KIV_NODISCARD KIV_RETCODE txh_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID,
                                                          KIV_FIRST_UNDELETED_ITEM_SLOT *item);
KIV_NODISCARD KIV_RETCODE txh_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia);
KIV_NODISCARD KIV_RETCODE txh_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                                             uint32_t encDigestSize, const uint8_t *encDigest);
KIV_NODISCARD KIV_RETCODE txh_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON);
KIV_NODISCARD KIV_RETCODE txh_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames);
KIV_NODISCARD KIV_RETCODE txh_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames);
KIV_NODISCARD KIV_RETCODE txh_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users);
KIV_NODISCARD KIV_RETCODE txh_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users);
KIV_NODISCARD KIV_RETCODE txh_dbReadItem(TX_USER userID, TX_DB dbID, KIV_ITEMS *items);
KIV_NODISCARD KIV_RETCODE txh_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem);
KIV_NODISCARD KIV_RETCODE txh_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers,
                                           const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                           KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted);
KIV_NODISCARD KIV_RETCODE txh_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString);
KIV_NODISCARD KIV_RETCODE txh_dbLockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE txh_dbFreeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE txh_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp);

KIV_EXTERN_C_END

#endif /* KIV_TFS_TXH_OPS_H */
