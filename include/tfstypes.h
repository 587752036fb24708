/*
 * tfstypes.h - the file-server operation table and the records that cross it.
 *
 * The core engine and the encryption library reach a file server only
 * through a table of 45 operations (TFS_FCNS) carried in the file-server
 * handle. The file-server library fills it when it makes a handle: with the
 * embedded server, the remote client or the hybrid switch. Callers never
 * call a slot directly but through the dispatch library's tx_* entry points,
 * which check the handles first.
 *
 * Every login record, whichever implementation made it, begins with
 * TFS_USER, so the dispatch can check it. The item, batch, lock and
 * timestamp records are built by the core, which owns their memory; the
 * file server reads their request fields and fills their answer fields in
 * place. They are passed by pointer within one process and have no byte
 * layout beyond their field order and widths; the assertions at the end
 * freeze what both sides rely on.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIV_TFSTYPES_H
#define KIV_TFSTYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kivtypes.h"
#include "kivuuidtypes.h"
#include "txconnctx.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* Magic numbers of a valid file-server handle and of a valid login record. */
#define KIV_TFS_MAGIC 0xCBCE6B4Au
#define TFS_USER_MAGIC 0x874686FAu

/* The growable byte buffer of the base services (data, size, length,
 * position, tag); the records below only point at one. */
struct KIV_BUFFER;

/* The head of every login record. */
typedef struct _tfs_user_s {
    uint32_t magic;         /* TFS_USER_MAGIC while the login is valid */
    KIV_TFS hTFS;           /* the file-server handle that issued the login */
    TFSINT_TYPE tfsIntType; /* the implementation that owns the record */
} TFS_USER;

/* One login of database handles on a file server, an item of the handle's
 * connList. The core makes it; the dispatch reads only userID. */
struct KIV_DB_S;
typedef struct _rt_conn_info {
    TX_USER userID;
    uint32_t count;      /* union members sharing the login */
    struct KIV_DB_S *db; /* the database handle */
    KIV_UUID_T uuid;     /* the file server's UUID */
} RT_CONN_INFO;

/* ---- items ---------------------------------------------------------------- */

/* Capacity of a batch read and of a first-item request. */
#define KIV_ITEMS_MAX 63

/* One stored item. In a read request the core names drawer, slot and
 * version (0: the latest committed) and hands an empty buffer; the file
 * server sets state and appends the stored bytes. In a write list the core
 * fills everything but version, which the file server stamps. */
typedef struct KIV_ITEM_S {
    KIV_DRAWER_TYPE drawerType;
    KIV_DRAWER drawerId;
    KIV_SLOT slot;
    TXID version;
    KIV_ITEM_STATE state;
    KIV_ITEM_FORMAT format; /* the core's reader records the format found in the header */
    struct KIV_BUFFER *buffer;
} KIV_ITEM;

/* A batch of items of one drawer read in one call: items[0 .. count - 1]. */
typedef struct KIV_ITEMS_S {
    KIV_DRAWER_TYPE drawerType;
    KIV_DRAWER drawerId;
    uint32_t count; /* 1 to KIV_ITEMS_MAX */
    KIV_ITEM items[KIV_ITEMS_MAX];
} KIV_ITEMS;

/* The first existing item among candidate slots of one drawer: sOKAY with
 * which and buffer filled, or sNOTFOUND. */
typedef struct KIV_FIRST_ITEM_S {
    KIV_DRAWER drawerId;
    KIV_SLOT slots[KIV_ITEMS_MAX]; /* candidates in the order they are tried */
    uint32_t count;                /* 1 to KIV_ITEMS_MAX */
    uint32_t which;                /* answer: index into slots */
    TXID version;
    struct KIV_BUFFER *buffer;
} KIV_FIRST_ITEM;

/* The first live item of a slot range: sOKAY with foundSlot, or sNOTFOUND.
 * A lastSlot below firstSlot scans downward and never examines lastSlot. */
typedef struct KIV_FIRST_UNDELETED_ITEM_SLOT_S {
    KIV_DRAWER drawerId;
    KIV_SLOT firstSlot;
    KIV_SLOT lastSlot;
    TXID version;
    KIV_SLOT foundSlot; /* answer */
} KIV_FIRST_UNDELETED_ITEM_SLOT;

/* Change counts of one drawer in a write request. The three item arrays of
 * the request list each drawer's items in the order of these records. */
typedef struct KIV_DRAWER_UPDATES_S {
    KIV_DRAWER drawerId;
    uint32_t num_inserts;
    uint32_t num_updates;
    uint32_t num_deletes;
} KIV_DRAWER_UPDATES;

/* ---- locks, stamps and snapshots -------------------------------------------- */

/* A drawer and its change stamp: the id of the last committed transaction
 * that changed it, or 1 when none did. The core fills drawer, the file
 * server timestamp. */
typedef struct KIV_DRAWER_TIMESTAMP_S {
    KIV_DRAWER drawer;
    uint64_t timestamp;
} KIV_DRAWER_TIMESTAMP;

typedef struct KIV_LOCK_REQ_S {
    KIV_TABLE_ID tableId;
    KIV_LOCK_TYPE type;
} KIV_LOCK_REQ;

/* Request packets kept in the database handle and reused: each array grows
 * to the largest count so far (size) and is refilled from the start (num).
 * The timestamps list the drawers of each table named, table by table. */
typedef struct KIV_LOCK_REQ_PKT_S {
    uint32_t sizeLocks;
    uint32_t numLocks;
    KIV_LOCK_REQ *locks;
    uint32_t sizeTimestamps;
    uint32_t numTimestamps;
    KIV_DRAWER_TIMESTAMP *timestamps;
} KIV_LOCK_REQ_PKT;

typedef struct KIV_LOCK_FREE_PKT_S {
    uint32_t sizeTables;
    uint32_t numTables;
    KIV_TABLE_ID *tableId;
    uint32_t sizeTimestamps;
    uint32_t numTimestamps;
    KIV_DRAWER_TIMESTAMP *timestamps;
} KIV_LOCK_FREE_PKT;

typedef struct KIV_SNAPSHOT_REQ_PKT_S {
    uint32_t sizeDrawers;
    uint32_t numDrawers;
    KIV_DRAWER_TIMESTAMP *drawers;
} KIV_SNAPSHOT_REQ_PKT;

/* ---- the operation slots ---------------------------------------------------- */

typedef KIV_RETCODE (*TX_LOGIN_FCN)(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *user,
                                    KIV_UUID_T *uuid);
typedef KIV_RETCODE (*TX_LOGOUT_FCN)(TX_USER userID);
typedef KIV_RETCODE (*TX_ENCINIT_FCN)(TX_USER userID, KIV_ENCRYPT_C encCtx);
typedef KIV_RETCODE (*TX_ENCGET_FCN)(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx);
typedef KIV_RETCODE (*TX_DISABLELISTENER_FCN)(KIV_TFS hTFS);
typedef KIV_RETCODE (*TX_ENABLELISTENER_FCN)(KIV_TFS hTFS, uint16_t **ppDone);
typedef KIV_RETCODE (*TX_FREE_FCN)(KIV_TFS hTFS);
typedef KIV_RETCODE (*TX_GETVERSION_FCN)(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
typedef KIV_RETCODE (*TX_GETCONNECTIONS_FCN)(TX_USER userID, const char ***ppszUserIDs, uint32_t *puUserCount);
typedef KIV_RETCODE (*TX_KILLREMOTEC_FCN)(TX_USER userID, const char *dbUserID);
typedef KIV_RETCODE (*TX_KILLALLREMOTEC_FCN)(TX_USER userID);
typedef KIV_RETCODE (*TX_GETOPTION_FCN)(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                        size_t *bytesOut);
typedef KIV_RETCODE (*TX_GETOPTIONS_FCN)(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn,
                                         size_t *bytesOut);
typedef KIV_RETCODE (*TX_DBGETOPTION_FCN)(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                          size_t bytesIn, size_t *bytesOut);
typedef KIV_RETCODE (*TX_DBGETOPTIONS_FCN)(TX_USER userID, TX_DB dbID, const char *optString, char *valueString,
                                           size_t bytesIn, size_t *bytesOut);
typedef KIV_RETCODE (*TX_DBGETINFO_FCN)(TX_USER userID, TX_DB dbID, const char *infoString, char *valueString,
                                        size_t bytesIn, size_t *bytesOut);
typedef KIV_RETCODE (*TX_DBSETOPTIONS_FCN)(TX_USER userID, TX_DB dbID, const char *optString);
typedef KIV_RETCODE (*TX_DISCON_FCN)(TX_USER userID, void *arg);
typedef KIV_RETCODE (*TX_GETDBUSERID_FCN)(TX_USER userID, char *dbuserid, uint32_t bufLen, uint32_t *actualLen);
typedef KIV_RETCODE (*TX_GETDOCROOT_FCN)(TX_USER userID, char *docroot, uint32_t bufLen, uint32_t *actualLen);
typedef KIV_RETCODE (*TX_PING_FCN)(const TX_CONN_CTX *connCtx);
typedef KIV_RETCODE (*TX_SHUTDOWN_FCN)(const TX_CONN_CTX *connCtx);
typedef KIV_RETCODE (*TX_VERIFY_FCN)(TX_USER userID);
typedef KIV_RETCODE (*TX_DBSNAPSHOTSTART_FCN)(TX_USER userID, TX_DB dbID, uint32_t numDrawers,
                                              KIV_DRAWER_TIMESTAMP *drawers, TXID *txID);
typedef KIV_RETCODE (*TX_DBSNAPSHOTEND_FCN)(TX_USER userID, TX_DB dbID, TXID txid);
typedef KIV_RETCODE (*TX_DBOPEN_FCN)(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                                     KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest, TX_DB *db);
typedef KIV_RETCODE (*TX_DBCLOSE_FCN)(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t digestSize,
                                      const uint8_t *digest);
typedef KIV_RETCODE (*TX_DBOPERATION_FCN)(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op);
typedef KIV_RETCODE (*TX_DBDROPDRAWER_FCN)(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId);
typedef KIV_RETCODE (*TX_DBDROPDRAWERS_FCN)(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers);
typedef KIV_RETCODE (*TX_DBGETFIRSTUNDELETEDITEMSLOT_FCN)(TX_USER userID, TX_DB dbID,
                                                          KIV_FIRST_UNDELETED_ITEM_SLOT *item);
typedef KIV_RETCODE (*TX_DBGETSTORAGEMEDIA_FCN)(TX_USER userID, TX_DB dbID, KIV_PRIVATE_STORAGE_MEDIA *storageMedia);
typedef KIV_RETCODE (*TX_DBSAVEINMEMORY_FCN)(TX_USER userID, TX_DB dbID, const char *catalogJSON, KIV_ENC_TYPE encType,
                                             uint32_t encDigestSize, const uint8_t *encDigest);
typedef KIV_RETCODE (*TX_DBLOADINMEMORY_FCN)(TX_USER userID, TX_DB dbID, const char *catalogJSON);
typedef KIV_RETCODE (*TX_DBNAMES_FCN)(TX_USER userID, uint16_t *num_dbs, const char ***dbnames);
typedef KIV_RETCODE (*TX_DBNAMESFREE_FCN)(TX_USER userID, uint16_t num_dbs, const char **dbnames);
typedef KIV_RETCODE (*TX_DBUSERS_FCN)(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users);
typedef KIV_RETCODE (*TX_DBUSERSFREE_FCN)(TX_USER userID, uint16_t num_users, const char **users);
typedef KIV_RETCODE (*TX_DBREADITEMS_FCN)(TX_USER userID, TX_DB dbID, KIV_ITEMS *items);
typedef KIV_RETCODE (*TX_DBREADFIRSTITEM_FCN)(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem);
typedef KIV_RETCODE (*TX_DBWRITEITEMS_FCN)(TX_USER userID, TX_DB dbID, uint32_t num_drawers,
                                           const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                           KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted);
typedef KIV_RETCODE (*TX_DBVACUUM_FCN)(TX_USER userID, TX_DB dbID, const char *optString);
typedef KIV_RETCODE (*TX_LMLOCKTABLES_FCN)(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_LOCK_REQ *locks,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
typedef KIV_RETCODE (*TX_LMFREETABLES_FCN)(TX_USER userID, TX_DB dbID, uint32_t numTables, const KIV_TABLE_ID *tables,
                                           uint32_t numTimestamps, KIV_DRAWER_TIMESTAMP *timestamps);
typedef KIV_RETCODE (*TX_DRAWERGETTS_FCN)(TX_USER userID, TX_DB dbID, KIV_DRAWER drawer, uint64_t *pTimestamp);

/* The table, in slot order. An implementation may leave a slot NULL; the
 * entry point then answers eTFS_NOTINITIALIZED. */
typedef struct _tfs_fcns {
    TX_LOGIN_FCN login;                                             /* 0 */
    TX_LOGOUT_FCN logout;                                           /* 1 */
    TX_ENCINIT_FCN encInit;                                         /* 2 */
    TX_ENCGET_FCN encGet;                                           /* 3 */
    TX_DISABLELISTENER_FCN disableListener;                         /* 4 */
    TX_ENABLELISTENER_FCN enableListener;                           /* 5 */
    TX_FREE_FCN tfsFree;                                            /* 6 */
    TX_GETVERSION_FCN getversion;                                   /* 7 */
    TX_GETCONNECTIONS_FCN getConnections;                           /* 8 */
    TX_KILLREMOTEC_FCN killRemoteConnection;                        /* 9 */
    TX_KILLALLREMOTEC_FCN killAllRemoteConnections;                 /* 10 */
    TX_GETOPTION_FCN getOption;                                     /* 11 */
    TX_GETOPTIONS_FCN getOptions;                                   /* 12 */
    TX_DBGETOPTION_FCN dbGetOption;                                 /* 13 */
    TX_DBGETOPTIONS_FCN dbGetOptions;                               /* 14 */
    TX_DBGETINFO_FCN dbGetInfo;                                     /* 15 */
    TX_DBSETOPTIONS_FCN dbSetOptions;                               /* 16 */
    TX_DISCON_FCN discon;                                           /* 17 */
    TX_GETDBUSERID_FCN getDbUserId;                                 /* 18 */
    TX_GETDOCROOT_FCN getDocroot;                                   /* 19 */
    TX_PING_FCN ping;                                               /* 20 */
    TX_SHUTDOWN_FCN shutdown;                                       /* 21 */
    TX_VERIFY_FCN verify;                                           /* 22 */
    TX_DBSNAPSHOTSTART_FCN dbSnapshotStart;                         /* 23 */
    TX_DBSNAPSHOTEND_FCN dbSnapshotEnd;                             /* 24 */
    TX_DBOPEN_FCN dbOpen;                                           /* 25 */
    TX_DBCLOSE_FCN dbClose;                                         /* 26 */
    TX_DBOPERATION_FCN dbOperation;                                 /* 27 */
    TX_DBDROPDRAWER_FCN dbDropDrawer;                               /* 28 */
    TX_DBDROPDRAWERS_FCN dbDropDrawers;                             /* 29 */
    TX_DBGETFIRSTUNDELETEDITEMSLOT_FCN dbGetFirstUndeletedItemSlot; /* 30 */
    TX_DBGETSTORAGEMEDIA_FCN dbGetStorageMedia;                     /* 31 */
    TX_DBSAVEINMEMORY_FCN dbSaveInMemory;                           /* 32 */
    TX_DBLOADINMEMORY_FCN dbLoadInMemory;                           /* 33 */
    TX_DBNAMES_FCN dbNames;                                         /* 34 */
    TX_DBNAMESFREE_FCN dbNamesFree;                                 /* 35 */
    TX_DBUSERS_FCN dbUsers;                                         /* 36 */
    TX_DBUSERSFREE_FCN dbUsersFree;                                 /* 37 */
    TX_DBREADITEMS_FCN dbReadItems;                                 /* 38 */
    TX_DBREADFIRSTITEM_FCN dbReadFirstItem;                         /* 39 */
    TX_DBWRITEITEMS_FCN dbWriteItems;                               /* 40 */
    TX_DBVACUUM_FCN dbVacuum;                                       /* 41 */
    TX_LMLOCKTABLES_FCN dbLockTables;                               /* 42 */
    TX_LMFREETABLES_FCN dbFreeTables;                               /* 43 */
    TX_DRAWERGETTS_FCN drawerGetTimestamp;                          /* 44 */
} TFS_FCNS;

/* Number of slots of TFS_FCNS. */
#define TFS_FCNS_COUNT 45

/* ---- frozen layout ---------------------------------------------------------- */

#if defined(__cplusplus)
#define KIV_TFS_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#else
#define KIV_TFS_STATIC_ASSERT(cond, name) typedef char kiv_tfs_static_assert_##name[(cond) ? 1 : -1]
#endif

KIV_TFS_STATIC_ASSERT(sizeof(TFS_FCNS) == TFS_FCNS_COUNT * sizeof(TX_LOGIN_FCN), tfs_fcns_holds_45_slots);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, login) == 0, tfs_fcns_login_is_slot_0);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, killRemoteConnection) == 9 * sizeof(TX_LOGIN_FCN), tfs_fcns_slot_9);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, discon) == 17 * sizeof(TX_LOGIN_FCN), tfs_fcns_slot_17);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, dbOpen) == 25 * sizeof(TX_LOGIN_FCN), tfs_fcns_slot_25);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, dbReadItems) == 38 * sizeof(TX_LOGIN_FCN), tfs_fcns_slot_38);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_FCNS, drawerGetTimestamp) == 44 * sizeof(TX_LOGIN_FCN), tfs_fcns_slot_44);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_USER, magic) == 0, tfs_user_magic_first);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_USER, hTFS) > offsetof(TFS_USER, magic), tfs_user_server_second);
KIV_TFS_STATIC_ASSERT(offsetof(TFS_USER, tfsIntType) > offsetof(TFS_USER, hTFS), tfs_user_kind_third);
KIV_TFS_STATIC_ASSERT(sizeof(TX_USER) == 8 && sizeof(TX_DB) == 8 && sizeof(TXID) == 8, tx_handles_are_64_bits);
KIV_TFS_STATIC_ASSERT(sizeof(((KIV_ITEMS *)0)->items) == 63 * sizeof(KIV_ITEM), kiv_items_holds_63);
KIV_TFS_STATIC_ASSERT(sizeof(((KIV_FIRST_ITEM *)0)->slots) == 63 * sizeof(KIV_SLOT), kiv_first_item_holds_63);
KIV_TFS_STATIC_ASSERT(sizeof(KIV_DRAWER_TYPE) == 4 && sizeof(KIV_ITEM_STATE) == 4 && sizeof(KIV_LOCK_TYPE) == 4 &&
                          sizeof(KIV_DB_OPERATION) == 4,
                      tx_enumerations_are_32_bits);

KIV_EXTERN_C_END

#endif /* KIV_TFSTYPES_H */
