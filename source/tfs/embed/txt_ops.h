/*
 * txt_ops.h - the embedded operations of the table beyond the server and its
 * logins: databases (open, close, options, information: db/), items and
 * commit, drops, and the save and load of in-memory databases (items/),
 * table locks (lock/), and the server's own operations (server/).
 */
#ifndef KIV_TFS_TXT_OPS_H
#define KIV_TFS_TXT_OPS_H

#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

KIV_NODISCARD KIV_RETCODE txt_dbOpen(TX_USER userID, const char *, KIV_OPEN_MODE, const char *, KIV_ENC_TYPE, uint32_t,
                                     const uint8_t *, TX_DB *);
KIV_NODISCARD KIV_RETCODE txt_dbClose(TX_USER userID, TX_DB, KIV_ENC_TYPE, uint32_t, const uint8_t *);
KIV_NODISCARD KIV_RETCODE txt_dbSetOptions(TX_USER userID, TX_DB, const char *);
KIV_NODISCARD KIV_RETCODE txt_dbGetOption(TX_USER userID, TX_DB, const char *, char *, size_t, size_t *);
KIV_NODISCARD KIV_RETCODE txt_dbGetOptions(TX_USER userID, TX_DB, const char *, char *, size_t, size_t *);
KIV_NODISCARD KIV_RETCODE txt_dbGetInfo(TX_USER userID, TX_DB, const char *, char *, size_t, size_t *);
KIV_NODISCARD KIV_RETCODE txt_dbGetStorageMedia(TX_USER userID, TX_DB, KIV_PRIVATE_STORAGE_MEDIA *);
KIV_NODISCARD KIV_RETCODE txt_dbReadItems(TX_USER userID, TX_DB, KIV_ITEMS *);
KIV_NODISCARD KIV_RETCODE txt_dbReadFirstItem(TX_USER userID, TX_DB, KIV_FIRST_ITEM *);
KIV_NODISCARD KIV_RETCODE txt_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB, KIV_FIRST_UNDELETED_ITEM_SLOT *);
KIV_NODISCARD KIV_RETCODE txt_dbWriteItems(TX_USER userID, TX_DB, uint32_t, const KIV_DRAWER_UPDATES *, KIV_ITEM *,
                                           KIV_ITEM *, KIV_ITEM *);
KIV_NODISCARD KIV_RETCODE txt_dbOperation(TX_USER userID, TX_DB, KIV_DB_OPERATION);
KIV_NODISCARD KIV_RETCODE txt_dbLockTables(TX_USER userID, TX_DB, uint32_t, const KIV_LOCK_REQ *, uint32_t,
                                           KIV_DRAWER_TIMESTAMP *);
KIV_NODISCARD KIV_RETCODE txt_dbFreeTables(TX_USER userID, TX_DB, uint32_t, const KIV_TABLE_ID *, uint32_t,
                                           KIV_DRAWER_TIMESTAMP *);
KIV_NODISCARD KIV_RETCODE txt_drawerGetTimestamp(TX_USER userID, TX_DB, KIV_DRAWER, uint64_t *);
KIV_NODISCARD KIV_RETCODE txt_dbVacuum(TX_USER userID, TX_DB, const char *);
/* The server's own encryption context (server/server_encryption.cpp): the
 * first object's creFcn makes it (eINVNULLARG without object, eINVARG
 * without creFcn, the slot's codes); later calls keep it (sOKAY). The get
 * gives it back, NULL before. eTFS_INVUSERID, eTFS_INVHANDLE,
 * eTFS_NOTINITIALIZED.
 * The connected logins' ids (server/server_connections.cpp), kept by the
 * handle until the next query; ending the remote connection of the login
 * with an id (sOKAY for none, and for the caller's own), or of every login
 * but the caller's, waiting for each to end. eINVNULLARG, eNOMEMORY,
 * eTFS_INVUSERID, eTFS_INVHANDLE, eTFS_NOTINITIALIZED.
 * The server's options as text (server/server_options.cpp): one value, or
 * "key=value" pairs joined by ";" for the keywords named (NULL: all but
 * "tfstype"); without a buffer, or with a size of 0, *bytesOut gets the
 * exact size needed; a buffer too small gets sTRUNCATE (one value: nothing
 * copied; a list: the pairs that fit). eINVOPTION, eSYNTAX, eINVNULLARG,
 * eTFS_INVHANDLE, eTFS_NOTINITIALIZED. */
KIV_NODISCARD KIV_RETCODE txt_encryptInitialize(TX_USER userID, KIV_ENCRYPT_C);
KIV_NODISCARD KIV_RETCODE txt_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *);
KIV_NODISCARD KIV_RETCODE txt_tfsGetConnections(TX_USER userID, const char ***, uint32_t *);
KIV_NODISCARD KIV_RETCODE txt_tfsKillRemoteConnection(TX_USER userID, const char *);
KIV_NODISCARD KIV_RETCODE txt_tfsKillAllRemoteConnections(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txt_getOption(KIV_TFS_C pTFS, const char *, char *, size_t, size_t *);
KIV_NODISCARD KIV_RETCODE txt_getOptions(KIV_TFS_C pTFS, const char *, char *, size_t, size_t *);
KIV_NODISCARD KIV_RETCODE txt_dbSnapshotStart(TX_USER userID, TX_DB, uint32_t, KIV_DRAWER_TIMESTAMP *, TXID *);
KIV_NODISCARD KIV_RETCODE txt_dbSnapshotEnd(TX_USER userID, TX_DB, TXID);
KIV_NODISCARD KIV_RETCODE txt_dbDropDrawer(TX_USER userID, TX_DB, KIV_DRAWER);
KIV_NODISCARD KIV_RETCODE txt_dbDropDrawers(TX_USER userID, TX_DB, uint32_t, const KIV_DRAWER *);
KIV_NODISCARD KIV_RETCODE txt_dbSaveInMemory(TX_USER userID, TX_DB, const char *, KIV_ENC_TYPE, uint32_t,
                                             const uint8_t *);
KIV_NODISCARD KIV_RETCODE txt_dbLoadInMemory(TX_USER userID, TX_DB, const char *);
/* The list of databases is not offered (eNOTIMPLEMENTED). The users of the
 * database open under a name (server/server_lists.cpp): a copy of each
 * user handle's login id, in the global tag, for txt_dbUsersFree.
 * eTFS_INVDBID when nobody has it open, eINVNULLARG, eNOMEMORY,
 * eTFS_INVUSERID, eTFS_NOTINITIALIZED. The frees check no handle and
 * ignore a NULL list. */
KIV_NODISCARD KIV_RETCODE txt_dbNames(TX_USER userID, uint16_t *, const char ***);
KIV_NODISCARD KIV_RETCODE txt_dbNamesFree(TX_USER userID, uint16_t, const char **);
KIV_NODISCARD KIV_RETCODE txt_dbUsers(TX_USER userID, const char *, uint16_t *, const char ***);
KIV_NODISCARD KIV_RETCODE txt_dbUsersFree(TX_USER userID, uint16_t, const char **);

KIV_EXTERN_C_END

#endif /* KIV_TFS_TXT_OPS_H */
