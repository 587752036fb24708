/*
 * txr_ops.h - the remote file-server client: the handle of type
 * TFS_TYPE_REMOTE and its 45 operations, which forward each call over the
 * login's transport connection to a file server elsewhere.
 *
 * Handle: a plain KIV_TFS_S (magic KIV_TFS_MAGIC, type TFS_TYPE_REMOTE) on a
 * mutexed memory tag of its own, with empty encList and connList and no
 * server location: each login names its target in its connection context.
 * tfsr_term logs out the logins the core left on connList and frees the tag
 * (everything of the handle with it); txr_tfsFree does that and then drops
 * the platform reference the allocation took.
 *
 * Logins (txr_login): one connection each, opened from the connection
 * context; the record (USER_INFO, tfsr.h) is registered as a live login
 * and is what the caller holds. A NULL id asks the server to make one up;
 * when the made-up id is taken (eTFS_DUPUSER) the login is asked again on
 * the same connection, at most kMaxNullIdTries times. On a writable server
 * the login proves that client and server share a file system by reading
 * the code the server left in a proof file under its document root and
 * sending it back ("verify"); the outcome sets same_machine and never fails
 * the login. txr_logout ends the login whatever the server answers.
 *
 * Databases (txr_dbOpen): a DB_INFO record on the login's handle tag,
 * registered as a live database handle, freed by txr_dbClose whatever the
 * server answers, or by a drop that succeeded. A database handle that is no
 * live record gives eTFS_INVDBID without a request.
 *
 * Answered without the server: encryptInitialize, discon and verify do
 * nothing (0); encryptGet stores NULL; the listener operations are
 * eTFS_INVOPERATION; getDbUserId and getDocroot copy from the login record;
 * getOption and getOptions know only "tfstype" (the server keys give no
 * value: sOPTIONIGNORED from getOption, skipped by getOptions); ping opens
 * and closes a connection; getVersion reports TFS_TYPE_REMOTE.
 *
 * A login is used by one thread at a time; different logins are
 * independent. Server results and transport failures are returned as they
 * come. C++ only.
 */
#ifndef KIV_TFS_REMOTE_TXR_OPS_H
#define KIV_TFS_REMOTE_TXR_OPS_H

#include "base/options/tfs_config.h"
#include "tfs/remote/tfsr.h"

KIV_EXTERN_C_BEGIN

/* The table, in slot order from txr_login to txr_drawerGetTimestamp. */
extern const TFS_FCNS txr_remoteFcns;

/* A new remote handle in *phTFS (tparams is not used). eINVNULLARG without
 * phTFS; eNOMEMORY, with nothing left. */
KIV_NODISCARD KIV_RETCODE tfsr_init(const KIV_TFS_CONFIGURATION *tparams, KIV_TFS *phTFS);
/* Releases a remote handle: detaches its encryption objects, logs out the
 * logins left on connList and frees the tag. eTFS_INVHANDLE for a handle
 * that is no remote handle. */
KIV_NODISCARD KIV_RETCODE tfsr_term(KIV_TFS pTFSR);
KIV_NODISCARD KIV_RETCODE tfsr_getVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
KIV_NODISCARD KIV_RETCODE tfsr_ping(const TX_CONN_CTX *connCtx);
KIV_NODISCARD KIV_RETCODE tfsr_shutdown(const TX_CONN_CTX *connCtx);

KIV_NODISCARD KIV_RETCODE txr_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *userID,
                                    KIV_UUID_T *uuid);
KIV_NODISCARD KIV_RETCODE txr_logout(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txr_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C encCtx);
KIV_NODISCARD KIV_RETCODE txr_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx);
KIV_NODISCARD KIV_RETCODE txr_tfsDisableListener(KIV_TFS hTFS);
KIV_NODISCARD KIV_RETCODE txr_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone);
KIV_NODISCARD KIV_RETCODE txr_tfsFree(KIV_TFS hTFS);
KIV_NODISCARD KIV_RETCODE txr_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
/* The returned array stays the handle's (user_list, user_count) until the
 * next call; the caller does not free it. */
KIV_NODISCARD KIV_RETCODE txr_tfsGetConnections(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount);
KIV_NODISCARD KIV_RETCODE txr_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID);
KIV_NODISCARD KIV_RETCODE txr_tfsKillAllRemoteConnections(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txr_getOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                        size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txr_getOptions(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                         size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txr_dbGetOption(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                          size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txr_dbGetOptions(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                           size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txr_dbGetInfo(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString,
                                        size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_RETCODE txr_dbSetOptions(TX_USER userID, TX_DB dbID, const char *optString);
KIV_NODISCARD KIV_RETCODE txr_discon(TX_USER userID, void *arg);
KIV_NODISCARD KIV_RETCODE txr_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE txr_getDocroot(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen);
KIV_NODISCARD KIV_RETCODE txr_tfsPing(const TX_CONN_CTX *connCtx);
KIV_NODISCARD KIV_RETCODE txr_tfsShutdown(const TX_CONN_CTX *connCtx);
KIV_NODISCARD KIV_RETCODE txr_verify(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txr_dbSnapshotStart(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                              KIV_DRAWER_TIMESTAMP *drawers, TXID *txID);
KIV_NODISCARD KIV_RETCODE txr_dbSnapshotEnd(TX_USER userID, TX_DB dbID, TXID txid);
KIV_NODISCARD KIV_RETCODE txr_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                                     KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db);
KIV_NODISCARD KIV_RETCODE txr_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize,
                                      const uint8_t *digest);
KIV_NODISCARD KIV_RETCODE txr_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op);
KIV_NODISCARD KIV_RETCODE txr_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId);
KIV_NODISCARD KIV_RETCODE txr_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers);
KIV_NODISCARD KIV_RETCODE txr_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID,
                                                          KIV_FIRST_UNDELETED_ITEM_SLOT *item);
KIV_NODISCARD KIV_RETCODE txr_dbGetStorageMedia(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia);
KIV_NODISCARD KIV_RETCODE txr_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                                             uint32_t encDigestSize, const uint8_t *encDigest);
KIV_NODISCARD KIV_RETCODE txr_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON);
KIV_NODISCARD KIV_RETCODE txr_dbNames(TX_USER userID, uint16_t *num_dbs, const char ***dbnames);
KIV_NODISCARD KIV_RETCODE txr_dbNamesFree(TX_USER userID, uint16_t num_dbs, const char **dbnames);
KIV_NODISCARD KIV_RETCODE txr_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users);
KIV_NODISCARD KIV_RETCODE txr_dbUsersFree(TX_USER userID, uint16_t num_users, const char **users);
KIV_NODISCARD KIV_RETCODE txr_dbReadItems(TX_USER userID, TX_DB dbID, KIV_ITEMS *items);
KIV_NODISCARD KIV_RETCODE txr_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem);
KIV_NODISCARD KIV_RETCODE txr_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers,
                                           const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                           KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted);
KIV_NODISCARD KIV_RETCODE txr_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString);
KIV_NODISCARD KIV_RETCODE txr_dbLockTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE txr_dbFreeTables(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
KIV_NODISCARD KIV_RETCODE txr_drawerGetTimestamp(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp);

KIV_EXTERN_C_END

#endif /* KIV_TFS_REMOTE_TXR_OPS_H */
