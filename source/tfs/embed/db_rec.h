/*
 * db_rec.h - the file server's record of one open database (DB_REC), the
 * handle of one user on it (USER_DB_XSEC), and the table of files the
 * database's ID index has open (FILE_REC).
 *
 * The record is shared by every user of the database; the storage layers
 * take its directory, its open mode (an exclusive open needs no mutexes)
 * and its options (durability, cache size) from it, the lock manager keeps
 * its tables and the drawers' timestamps in it. Its files are named
 * relative to the directory and kept in a list at the record's head; asking
 * for a name already open gives the same record back (names compared
 * without regard to case).
 *
 * Usable from C.
 */
#ifndef KIV_TFS_DB_REC_H
#define KIV_TFS_DB_REC_H

#include "base/containers/btree.h"
#include "base/options/db_tfs_config.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "base/containers/list.h"
#include "base/containers/map.h"
#include "psp/psp_file.h"
#include "psptypes.h"
#include "base/containers/strbuilder.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

#define DB_REC_MAGIC 0x7E91A349u
#define FILE_REC_MAGIC 0xCF54A1AFu
#define USER_DB_XSEC_MAGIC 0x64DC0B72u
/* Low bits of the open mode: KIV_OPEN_EXCLUSIVE opens the database
 * exclusively (no other user, so no mutexes). */
#define DB_OPEN_MODE_ACCESS_MASK 3u
#define DB_OPEN_MODE_EXCLUSIVE 1u
#define DB_OPEN_MODE_READ_ONLY 2u
/* The bit of the open mode that creates a database that does not exist. */
#define DB_OPEN_MODE_CREATE 0x40u

typedef struct DB_REC_S DB_REC;
typedef struct _file_rec FILE_REC;
typedef struct _user_db_xsec USER_DB_XSEC;
struct _user_rec; /* the login (tfs_server.h) */
struct _DBO;      /* the database object (dbo.h) */
struct _DBOI;     /* a user's connection instance on it */

/* The lock manager's state of one database. */
typedef struct KIV_LM_DATA_S {
    uint32_t locksRejected;       /* requests of calls that failed before queueing */
    uint32_t locksFreed;          /* not counted */
    uint32_t locksGranted;        /* requests of calls that got all their locks */
    uint32_t locksTimedout;       /* requests undone after a wait ran out */
    B_BT btTables;                /* "tables": one TABLE_REC per table id, under lmSem and every shard */
    PSP_SEM lmSem;                /* the lock manager's mutex */
    uint32_t waiting;             /* waiting requests of all handles (their pendingLocks) */
    struct _lock_rec *spareLocks; /* freed lock records kept for the next requests, under lmSem */
    uint32_t spareCount;
    struct _lm_shard *shards; /* the tables by id hash, each part with its own mutex (lock_manager.h) */
    void *shardMemory;        /* the allocation the shards are aligned in */
} KIV_LM_DATA;

/* The lock manager's state of one user's handle on a database: the
 * requests of the handle's lock call that wait, ordered by table id (at most
 * one per table), those granted since that call began, and the event the
 * call waits on. Kept per handle, not per login, so that calls of one login
 * on two databases at once neither mix their requests nor wake each other. */
typedef struct USER_LOCK_DATA_S {
    PSP_SEM lmUserEvent;            /* the event the handle's lock call waits on */
    B_BT pendingLocks;              /* "lock info": waiting requests by table id */
    struct _lock_rec *grantedLocks; /* granted since the current lock call began, newest first (linked by next) */
} USER_LOCK_DATA;

/* Snapshot bookkeeping of the remote server; not used by the embedded one. */
typedef struct _rot_rec {
    TXID txid;
    struct _rot_rec *next;
} ROT_REC;

/* One open file of a database, in the global memory tag. */
struct _file_rec {
    char *name; /* as asked for */
    PSP_FH desc;
    uint32_t magic; /* FILE_REC_MAGIC */
    uint32_t count; /* uses counted by the ID index; starts at 0 */
    uint16_t xflags;
    DB_REC *db;
    FILE_REC *next;
    FILE_REC *prev;
};

/* One open database, in a memory tag of its own, shared by its users. */
struct DB_REC_S {
    char *name;         /* as opened, backslashes turned into slashes */
    char *path;         /* the database directory; the document root for "" */
    KIV_OPEN_MODE mode; /* the first opener's open mode, without the create bit */
    B_LL userList;      /* USER_DB_XSEC of every user, in opening order (synchronised) */
    FILE_REC *files;    /* head of the list of open files */
    KIV_LM_DATA lmData;
    B_UINTMAP bmDrawerTimestamps; /* drawer -> txid of its last commit (synchronised) */
    /* The stamp of a drawer that no commit changed since the record was
     * opened: the last transaction id at the open, at least 1. Every later
     * commit has a higher id, so a reader that cached a drawer at this stamp
     * keeps its items until a commit changes the drawer. */
    TXID stampFloor;
    ROT_REC *rots;
    uint32_t magic;    /* DB_REC_MAGIC once complete */
    uint32_t count;    /* open user handles */
    PSP_SEM sem;       /* the database mutex; PSP_SEM_INVALID when open exclusively */
    KIV_BOOL_T open;   /* true once complete */
    KIV_ENCRYPT enc;   /* the first opener's encryption context, or NULL */
    char *catalogJSON; /* the catalog text of a full in-memory load */
    uint16_t xflags;
    KIV_DB_TFS_CONFIGURATION config;
    PSP_MEMTAG tag;   /* owns the record */
    struct _DBO *dbo; /* the database object; NULL for the empty name */
    DB_REC *next;     /* the server's database list, newest first */
    DB_REC *prev;
};

/* One user's handle on an open database (the TX_DB of the open), zero-
 * filled in the global memory tag. */
struct _user_db_xsec {
    struct _user_rec *user; /* the login */
    DB_REC *db;
    uint32_t lockTimeout; /* seconds a lock request waits; all ones: no limit */
    KIV_TRANS_DURABILITY durability;
    void *files;             /* not used by the embedded server */
    uint32_t magic;          /* USER_DB_XSEC_MAGIC */
    TXID ROTtxid;            /* the user's active snapshot, 0 when none */
    struct _DBOI *dboi;      /* the user's connection instance; NULL without object */
    USER_LOCK_DATA lockData; /* the lock manager's state of this handle */
    uint64_t handle;         /* the TX_DB handed out (tfs_handleMake) */
};

/* The open record of name in db's files, or a new one: the file db->path
 * "/" name opened with flags, linked at the head. eFILEINUSE when access is
 * denied, eFILEOPEN for another failure (errno tells why, ENOENT for a file
 * that does not exist), eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE getFileRec(const char *name, int32_t flags, DB_REC *db, FILE_REC **pf_rec);
/* Closes the file, unlinks the record from its database and frees it. NULL
 * is ignored. */
void freeFileRec(FILE_REC *f_rec);
/* *pFullName (made on a tag of its own when NULL, else emptied) receives
 * path, a '/' unless path ends in one, and name; the name alone when path
 * is NULL or empty. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE makeFullFilename(const char *name, const char *path, B_STR *pFullName);

/* The names of the server's own files in a database directory. */
extern const char *const DB_PACK_FILE_PATTERN;    /* "p########.pack" */
extern const char *const DB_IDINDEX_FILE_PATTERN; /* "i########.idindex" */
/* Pack files recovery set aside ("p########.pack.torn"). */
extern const char *const DB_SET_ASIDE_FILE_PATTERN;
/* Removes the files of path whose names match pattern (a directory that
 * does not exist has none); the first failure is returned, the others are
 * still tried. */
KIV_NODISCARD KIV_RETCODE db_removeFilesMatching(const char *path, const char *pattern);
/* Removes a database directory: its pack and ID-index files, then the
 * directory when nothing else is left in it (eFILEIO when something is). A
 * directory that does not exist is removed already. */
KIV_NODISCARD KIV_RETCODE db_removeDatabaseDirectory(const char *path);

/* True when the database is open exclusively. */
static inline KIV_BOOL_T db_rec_exclusive(const DB_REC *db) {
    return (((uint32_t)db->mode & DB_OPEN_MODE_ACCESS_MASK) == DB_OPEN_MODE_EXCLUSIVE) ? KIV_TRUE : KIV_FALSE;
}

/* True when the opener that made the record opened it read-only. */
static inline KIV_BOOL_T db_rec_read_only(const DB_REC *db) {
    return (((uint32_t)db->mode & DB_OPEN_MODE_ACCESS_MASK) == DB_OPEN_MODE_READ_ONLY) ? KIV_TRUE : KIV_FALSE;
}

KIV_EXTERN_C_END

#endif /* KIV_TFS_DB_REC_H */
