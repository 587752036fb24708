/*
 * trans_structs.h - the records of transactions and table locks: a
 * transaction or nested mark (KIV_TRANS_S), a handle's lock record of one
 * table (TABLE_LOCK_INFO_S) with its private lock status, and a lock
 * request collected by a transaction start (KIV_LOCK_REQUEST_S).
 *
 * Marks come from the handle's trmark_pool and form the handle's chain:
 * trmark is the newest, trnext leads to older marks, the oldest is a root.
 * Lock records live in the handle's bumLockInfo, keyed by the table's index
 * (the low 15 bits of its id; 0 is the system-files table), on the handle's
 * tag. Mark table lists live on the handle's tag too.
 *
 * Records only; they stay plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_TRANS_STRUCTS_H
#define KIV_CORE_TRANS_STRUCTS_H

#include <type_traits>

#include "core/db_structs.h"
#include "kivlocktypes.h"
#include "base/options/sql_options.h"

KIV_EXTERN_C_BEGIN

/* magic of a valid mark; 0 once it is given back. */
#define KIV_TRANS_MAGIC 0x9D37964Cu

/* Bits of KIV_TRANS_TYPE. */
#define KIV_TRANS_BIT_NESTED 0x01u
#define KIV_TRANS_BIT_ROOT 0x02u
#define KIV_TRANS_BIT_UPDATE 0x20u
#define KIV_TRANS_BIT_READ 0x40u
#define KIV_TRANS_BIT_SNAPSHOT 0x80u

/* One transaction or nested mark. */
struct KIV_TRANS_S {
    uint32_t magic;   /* KIV_TRANS_MAGIC while valid */
    KIV_BOOL_T freed; /* the caller freed its handle while the mark had to stay */
    KIV_DB db;        /* the handle */
    KIV_TRANS trnext; /* next older (enclosing) mark; NULL for the outermost */
    KIV_TRANS trprev; /* next newer mark; NULL for the newest */
    char *id;         /* identifier text, a copy from trmark_pool */
    uint32_t numSnapshotTables;
    KIV_TABLE_ID *snapshotTables; /* tables snapshotted by this mark */
    uint32_t numReadLocks;
    KIV_TABLE_ID *readLocks; /* tables read-locked by this mark */
    uint32_t numWriteLocks;
    KIV_TABLE_ID *writeLocks; /* tables write-locked by this mark */
    KIV_BOOL_T hasMark;       /* the mark opened a mark in every member's item cache */
    KIV_BOOL_T hasReference;  /* the mark was handed to a caller as a handle */
    KIV_TRANS_TYPE transType;
    KIV_BOOL_T schemaChange; /* live DDL changed the schema under this mark */
    /* Entries allocated in the three table lists (on the handle's tag). */
    uint32_t sizeSnapshotTables;
    uint32_t sizeReadLocks;
    uint32_t sizeWriteLocks;
    /* The mark was handed to the application through the public interface:
     * when it goes, its record is retired (trans_mark.cpp) instead of
     * going back to the pool, so that the application's stale handle still
     * reads as freed. */
    KIV_BOOL_T heldByCaller;
};

/* What a handle holds on a table. Bits: 0x100 a lock is held on the server;
 * 0x200 a write lock is held; 0x020 released inside the running update
 * transaction (the server keeps it until the transaction ends); 0x040
 * upgraded from read to write; 0x080 a write lock used as a read lock; the
 * low four bits the kind: 1 read, 2 write, 4 snapshot, 8 exclusive. */
typedef enum KIV_PRIVATE_LOCK_STATUS_E {
    KIV_LOCK_STATUS_FREE = 0,
    KIV_LOCK_STATUS_READ = 257,
    KIV_LOCK_STATUS_WRITE = 770,
    KIV_LOCK_STATUS_SNAPSHOT = 260,
    KIV_LOCK_STATUS_EXCLUSIVE = 776,
    KIV_LOCK_STATUS_READ_RELEASED = 33,
    KIV_LOCK_STATUS_READ_UPGRADED = 833,
    KIV_LOCK_STATUS_READ_UPGRADED_RELEASED = 353,
    KIV_LOCK_STATUS_WRITE_RELEASED = 34,
    KIV_LOCK_STATUS_WRITE_DOWNGRADE = 386,
    KIV_LOCK_STATUS_SNAPSHOT_RELEASED = 36
} KIV_PRIVATE_LOCK_STATUS;

#define KIV_LOCK_BIT_HELD 0x100
#define KIV_LOCK_BIT_WRITE_HELD 0x200
#define KIV_LOCK_BIT_RELEASED 0x020
#define KIV_LOCK_BIT_UPGRADED 0x040
#define KIV_LOCK_BIT_DOWNGRADED 0x080
#define KIV_LOCK_KIND_MASK 0x00F

/* A handle's lock record of one table that it has touched. A new record is
 * free, with currType and prevType 'f' and keep false. */
typedef struct TABLE_LOCK_INFO_S {
    KIV_TABLE_ID tableId;
    SCH_TBL_INFO_C ti; /* the table in the handle's schema model */
    KIV_PRIVATE_LOCK_STATUS lockStatus;
    KIV_LOCK_TYPE currType; /* the lock the handle wants now: 'f', 'r' or 'w' */
    KIV_LOCK_TYPE prevType; /* currType before the last request */
    KIV_BOOL_T keep;        /* keep the read lock when the transaction ends */
    PSP_MEMTAG mtag;        /* tag of the record */
    uint32_t legacy_lock_count;
} TABLE_LOCK_INFO_S;
typedef TABLE_LOCK_INFO_S DB_TABLE_LOCK_INFO;
typedef TABLE_LOCK_INFO_S *KIV_TABLE_LOCK_INFO;
typedef const TABLE_LOCK_INFO_S *KIV_TABLE_LOCK_INFO_C;

/* One request collected by a transaction start, in the handle's lr. */
struct KIV_LOCK_REQUEST_S {
    KIV_TABLE_LOCK_INFO table;
    KIV_DB db;
    KIV_LOCK_TYPE type;
};

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<struct KIV_TRANS_S> &&
                  std::is_trivially_destructible_v<TABLE_LOCK_INFO_S> &&
                  std::is_trivially_destructible_v<KIV_LOCK_REQUEST>,
              "records in tag and pool memory run no destructors");

#endif /* KIV_CORE_TRANS_STRUCTS_H */
