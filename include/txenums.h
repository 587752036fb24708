/*
 * txenums.h - the enumerations and identifiers of the file-server interface.
 *
 * Every value here crosses the file-server operation table (tfstypes.h)
 * between the core engine and whichever file server fills the table, and
 * some are stored or sent to remote peers: the numbers are frozen. The base
 * services, the dispatch and the file servers all take these declarations
 * from here, so each type exists once.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIV_TXENUMS_H
#define KIV_TXENUMS_H

#include <stdint.h>

/* ---- identifiers ---------------------------------------------------------- */

/* Number of a drawer within one database. */
typedef uint32_t KIV_DRAWER;

/* Number of an item within a drawer; slot 0 holds the drawer's item zero. */
typedef uint64_t KIV_SLOT;

/* Public table id: 0x10000 combined with the low 15 bits of the table index;
 * 0x10000 itself is the system-files table. */
typedef uint32_t KIV_TABLE_ID;

/* Transaction id given by the file server at commit: the version of every
 * item the commit wrote, and the id of a snapshot. */
typedef uint64_t TXID;

/* A login on a file server and one database opened through it. Opaque to the
 * caller; within one process a login is the address of its login record,
 * which begins with TFS_USER (tfstypes.h). */
typedef uint64_t TX_USER;
typedef uint64_t TX_DB;

/* The login handle that stands for "no login" (all ones). */
#define TX_USER_NONE ((TX_USER)0xFFFFFFFFFFFFFFFFull)

/* A file-server handle and an encryption object. Their records belong to
 * the libraries that make them; everyone else passes the pointers on. The
 * _C forms are read-only views. */
struct KIV_TFS_S;
typedef struct KIV_TFS_S *KIV_TFS;
typedef const struct KIV_TFS_S *KIV_TFS_C;

struct KIV_ENCRYPT_S;
typedef struct KIV_ENCRYPT_S *KIV_ENCRYPT;
typedef const struct KIV_ENCRYPT_S *KIV_ENCRYPT_C;

/* ---- file servers --------------------------------------------------------- */

/* The kind of file server behind a handle. The option "tfstype" names every
 * kind but the simple one; DEFAULT lets the allocation choose. */
typedef enum TFS_TYPE_E {
    TFS_TYPE_EMBED = 0,
    TFS_TYPE_REMOTE = 1,
    TFS_TYPE_SIMPLE = 2,
    TFS_TYPE_HYBRID = 3,
    TFS_TYPE_DEFAULT = 4
} TFS_TYPE;

/* Which implementation owns a login record; the hybrid switch dispatches on
 * it. */
typedef enum TFSINT_TYPE_E { TFSINT_TYPE_UNKNOWN = 0, TFSINT_TYPE_EMBED = 1, TFSINT_TYPE_REMOTE = 2 } TFSINT_TYPE;

/* Identifiers of the public file-server handle calls, handed to tfs_enter. */
typedef enum E_KIV_TFS_API {
    KIV_TFSALLOCDATABASE = 7001,
    KIV_TFSALLOCENCRYPT = 7002,
    KIV_TFSALLOCTASK = 7003,
    KIV_TFSDISABLELISTENER = 7004,
    KIV_TFSDROPDATABASE = 7005,
    KIV_TFSENABLELISTENER = 7006,
    KIV_TFSENABLELISTENEREX = 7007,
    KIV_TFSGETCONNECTIONS = 7008,
    KIV_TFSGETENCRYPT = 7009,
    KIV_TFSGETMEMUSAGE = 7010,
    KIV_TFSGETVERSION = 7011,
    KIV_TFSKILLALLREMOTECONNECTIONS = 7012,
    KIV_TFSKILLREMOTECONNECTION = 7013,
    KIV_TFSPING = 7014,
    KIV_TFSFREE = 7015,
    KIV_TFSCOMPILESCHEMA = 7016,
    KIV_TFSSETOPTIONS = 7017,
    KIV_TFSSETOPTION = 7018,
    KIV_TFSGETOPTIONS = 7019,
    KIV_TFSGETOPTION = 7020
} KIV_TFS_API;

/* ---- databases on a file server ------------------------------------------- */

/* The plain modes a database is opened in (the low two bits). Flag bits
 * ride in the same value (the file server's create bit 0x40, for one), so
 * the type spans every 31-bit value. The combinations of shared or
 * exclusive with append (0x10), create (0x20), truncate (0x100) and
 * exclusive create (0x200) are named too; a database handle opens in the
 * three plain modes only. */
typedef enum KIV_OPEN_MODE_E {
    KIV_OPEN_SHARED = 0,
    KIV_OPEN_EXCLUSIVE = 1,
    KIV_OPEN_READONLY = 2,
    KIV_OPEN_SHARED_APPEND = 16,
    KIV_OPEN_EXCLUSIVE_APPEND = 17,
    KIV_OPEN_SHARED_CREAT = 32,
    KIV_OPEN_EXCLUSIVE_CREAT = 33,
    KIV_OPEN_SHARED_CREAT_TRUNC = 288,
    KIV_OPEN_EXCLUSIVE_CREAT_TRUNC = 289,
    KIV_OPEN_SHARED_CREAT_EXCL = 544,
    KIV_OPEN_EXCLUSIVE_CREAT_EXCL = 545,
    KIV_OPEN_MODE_ALL_BITS_ = 0x7FFFFFFF
} KIV_OPEN_MODE;

/* Where a database lives; the words are "" (unspecified), "ONDISK",
 * "INMEMORY_VOLATILE", "INMEMORY_LOAD", "INMEMORY_PERSIST", "INMEMORY_KEEP". */
typedef enum KIV_PRIVATE_STORAGE_MEDIA_E {
    KIV_PRIVATE_STORE_UNSPECIFIED = 0,
    KIV_PRIVATE_STORE_ON_DISK = 0x10000,
    KIV_PRIVATE_STORE_IN_MEM_VOLATILE = 0x20000,
    KIV_PRIVATE_STORE_IN_MEM_LOAD = 0x60000,
    KIV_PRIVATE_STORE_IN_MEM_PERSIST = 0xE0000,
    KIV_PRIVATE_STORE_IN_MEM_KEEP = 0x120000
} KIV_PRIVATE_STORAGE_MEDIA;

/* Encryption algorithm of a database or drawer. */
typedef enum KIV_ENC_TYPE_E {
    KIV_ENC_NONE = 0,
    KIV_ENC_XOR = 1,
    KIV_ENC_AES128 = 2,
    KIV_ENC_AES192 = 3,
    KIV_ENC_AES256 = 4,
    KIV_ENC_DEFAULT = 5
} KIV_ENC_TYPE;

/* Whole-database operations of the dbOperation slot. */
typedef enum _KIV_DB_OPERATION {
    DB_OP_CREATENEWPACKFILE = 200, /* start a new pack file */
    DB_OP_FLUSHIDINDEX = 201,      /* flush the ID index to disk */
    DB_OP_REBUILDIDINDEX = 202,    /* rebuild the ID index from the pack files */
    DB_OP_DROP = 203,              /* drop the database */
    DB_OP_COMMIT = 204,            /* commit the items written since the last commit or abort */
    DB_OP_ABORT = 205              /* discard the items written since the last commit */
} KIV_DB_OPERATION;

/* ---- drawers and items ---------------------------------------------------- */

/* The kind of a drawer, and so of the items in its slots 1 and up. */
typedef enum KIV_DRAWER_TYPE_E {
    KIV_DRAWER_BTREE = 0, /* B-tree nodes of one key; slot 1 is the root */
    KIV_DRAWER_HASH = 1,  /* hash buckets of one key */
    KIV_DRAWER_REF = 2,   /* join-index nodes of one reference; slot 1 is the root */
    KIV_DRAWER_BLOB = 3,  /* chunks of one large-object column and its blob index */
    KIV_DRAWER_TABLE = 4, /* rows of one table */
    KIV_DRAWER_RTREE = 5  /* R-tree nodes of one key */
} KIV_DRAWER_TYPE;

/* The kind of a decoded item in the core. It never crosses the operation
 * table: the file server stores opaque bytes. */
typedef enum KIV_DB_OBJ_TYPE_E {
    KIV_DB_ROW_OBJ = 0,
    KIV_DB_NODE_OBJ = 1, /* index, join and blob-index nodes */
    KIV_DB_BUCKET_OBJ = 2,
    KIV_DB_CHUNK_OBJ = 3,
    KIV_DB_IZ_OBJ = 4, /* item zero */
    KIV_DB_RTREE_OBJ = 5,
    KIV_DB_UNKNOWN_OBJ = 6
} KIV_DB_OBJ_TYPE;

/* Form of a stored item, recorded in its own framing header. */
typedef enum KIV_ITEM_FORMAT_E { KIV_ITEM_FORMAT_COMPACT = 16, KIV_ITEM_FORMAT_EXPANDED = 32 } KIV_ITEM_FORMAT;

/* State of one item in a read answer or a write list. The core sends only
 * EXIST and DELETED; the EVICT states answer a read of a slot that the
 * reader's own uncommitted writes changed. */
typedef enum KIV_ITEM_STATE_E {
    KIV_ITEM_EXIST = 0,
    KIV_ITEM_DELETED = 1,
    KIV_ITEM_EVICT_DELETE = 2,
    KIV_ITEM_EVICT_UPDATE = 3,
    KIV_ITEM_EVICT_INSERT = 4
} KIV_ITEM_STATE;

/* Table lock kinds; the values are ASCII letters. Requests carry READ or
 * WRITE; the other letters name states the core keeps per table. */
typedef enum KIV_LOCK_TYPE_E {
    KIV_LOCK_TYPE_FREE = 102,            /* 'f' */
    KIV_LOCK_TYPE_READ = 114,            /* 'r' */
    KIV_LOCK_TYPE_WRITE = 119,           /* 'w' */
    KIV_LOCK_TYPE_KEEP = 107,            /* 'k' */
    KIV_LOCK_TYPE_READ_KEEP = 75,        /* 'K' */
    KIV_LOCK_TYPE_OPENED_EXCLUSIVE = 88, /* 'X' */
    KIV_LOCK_TYPE_UNKNOWN = 117          /* 'u' */
} KIV_LOCK_TYPE;

#endif /* KIV_TXENUMS_H */
