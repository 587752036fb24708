/*
 * lock_manager.h - the table lock manager of the embedded file server:
 * shared read and exclusive write locks per table, granted in request order
 * from a queue per table, upgrades from read to write served first. The
 * state lives in the database record (lmData, bmDrawerTimestamps) and in
 * each user's handle on the database (lockData): a login may lock on
 * several databases at once, one call per database, and each call waits
 * for its own requests on its own event. Locks are held by the login: two
 * handles of one login on one database share them.
 *
 * The tables are spread over LM_SHARDS shards by id, each with its own
 * mutex, its tree of tables and its spare lock records. A lock call (of up
 * to 8 tables) whose requests neither upgrade nor downgrade, on tables that
 * nobody waits for and that it can have at once, is granted under the
 * tables' shard mutexes alone, and so is a free of a table nobody waits
 * for: users of different tables then share no mutex. Everything else
 * (queueing, waits, upgrades, downgrades, the grant pass, a first lock of a
 * table, a close) holds lmSem and every shard mutex (LmLock), so it sees
 * all tables still. A request joins a queue only under its shard's mutex,
 * so a shard-only grant never passes a queued request, and a free that
 * leaves a table with a waiting request runs the grant pass under lmSem.
 *
 * A grant to a waiting one-table call is handed over at once, but its
 * caller may sleep still; a write asked meanwhile on the table borrows it
 * under the shard mutex instead of waiting for the waiter to wake and be
 * done (lock_fast.cpp), and gives it back when it is freed. The waiter's
 * call ends only when its grant is back; a grant older than LM_LEND_NS is
 * not lent any more, so a waiter waits at most that long for borrowers.
 *
 * Lock order: the server's global mutex, then a database's sem or lmSem
 * (never both), then the shard mutexes in address order, then the database
 * object's. A user waiting for a lock holds none of them.
 *
 * C++ only (the login record).
 */
#ifndef KIV_TFS_LOCK_MANAGER_H
#define KIV_TFS_LOCK_MANAGER_H

#include <pthread.h>

#include "tfs/embed/db_rec.h"
#include "tfs/embed/tfs_server.h"

KIV_EXTERN_C_BEGIN

/* How a request relates to the lock its user already holds on the table. */
typedef enum KIV_LOCK_MODIFIER_E {
    KIV_LOCK_NONE = 0,
    KIV_LOCK_UPGRADE = 1,  /* read held, write asked */
    KIV_LOCK_DOWNGRADE = 2 /* write held, read asked */
} KIV_LOCK_MODIFIER;

/* The pseudo table (-4) every open of a database locks: read by a shared
 * opener, write by an exclusive one. */
#define LM_OPEN_PSEUDO_TABLE ((KIV_TABLE_ID)0xFFFFFFFCu)

/* The lock state of one table id ever locked on a database, in the record's
 * tag, kept in lmData.btTables by id. */
typedef struct _table_rec {
    KIV_TABLE_ID id;       /* LM_OPEN_PSEUDO_TABLE for the pseudo table of open */
    B_LL lockRequestQueue; /* waiting requests, head first (not synchronised) */
    B_BT btLocksActive;    /* "table locks": granted locks, one per user, by user */
    /* A grant its call has not taken up yet, lent to the write that holds
     * the table meanwhile (lock_fast.cpp); it goes back when that write is
     * freed. NULL when none is lent. */
    struct _lock_rec *lent;
} TABLE_REC;

/* One request or lock, zero-filled, on cache lines of its own in the
 * record's tag. */
typedef struct _lock_rec {
    USER_REC *user; /* the login that holds (or asks for) the lock */
    TABLE_REC *table;
    KIV_LOCK_TYPE type; /* 'r' read, 'w' write; a granted 'f' counts as no lock */
    KIV_LOCK_MODIFIER modifier;
    USER_DB_XSEC *handle; /* the handle whose lock call made the request */
    /* The request of a one-table call that held nothing on its table: once
     * granted, until its call takes the grant up, a write asked meanwhile
     * may borrow the table (TABLE_REC.lent) while the grant is younger than
     * LM_LEND_NS. */
    KIV_BOOL_T lendable;
    int64_t grantedAt; /* when a lendable request was granted (steady clock, ns) */
    /* The next record of its handle's grantedLocks while its call runs, or
     * of the spare records (the database's or a shard's) while it is one. */
    struct _lock_rec *next;
    void *block; /* the allocation the record lies in (lock_tables.cpp) */
} LOCK_REC;

/* How long after its grant a lendable request may be lent: a waiter that
 * sleeps until its grant is handed over would leave the table idle while
 * it wakes, so a running writer borrows the table meanwhile, but no longer
 * than this: a waiter's grant is its own then, and its wait is bounded. */
#define LM_LEND_NS 1000000

/* The shards of a database's tables. A table's shard is its id's low bits:
 * the ids a schema hands out are consecutive. */
#define LM_SHARDS 16u

/* One shard, on cache lines of its own. Its mutex guards its tree and
 * spare records, its counter, and every table record of the shard with the
 * table's queue and granted locks; the full path holds every shard's. */
typedef struct alignas(128) _lm_shard {
    pthread_mutex_t mutex;
    B_BT tables;                  /* the shard's TABLE_RECs by id (btTables has them too) */
    struct _lock_rec *spareLocks; /* freed lock records kept for the shard's calls */
    uint32_t spareCount;
    uint32_t granted; /* requests granted under the shard mutex alone */
} LM_SHARD;

/* The order of a handle's waiting requests (USER_LOCK_DATA.pendingLocks):
 * by the id of the request's table; a handle waits for at most one request
 * per table. */
KIV_COMPARE lockTableCompare(const void *a, const void *b, void *ctx);

/* Makes the lock manager's tables of a new database record (btTables and
 * the shards, in the record's tag); a failure leaves what it made for
 * lm_destroyTables. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE lm_initTables(DB_REC *db);
/* The requests granted on db so far (locksGranted and the shards' counts). */
uint32_t lm_locksGranted(DB_REC *db);

/* Makes the lock state of a new handle (its event, waiting requests and
 * granted list); a failure leaves none. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE lm_initHandle(USER_DB_XSEC *udb);
/* Frees the lock state of a handle whose calls have all ended; one never
 * made (or freed already) is ignored. */
void lm_freeHandle(USER_DB_XSEC *udb);

/* A closing user handle: under lmSem, frees every lock user holds on db's
 * tables, then runs the grant pass and wakes the users granted. */
void lm_releaseUser(DB_REC *db, USER_REC *user);
/* Frees every table record of db with its queue and granted locks,
 * btTables and the shards (the record is being freed; no user is left);
 * what lm_initTables did not make is skipped. */
void lm_destroyTables(DB_REC *db);

KIV_EXTERN_C_END

#endif /* KIV_TFS_LOCK_MANAGER_H */
