/*
 * dbo.h - the database object: the store behind one open database record,
 * on disk (pack layer, ID index on disk, a mark writer and connection
 * instance of its own, a vacuum thread that the database's open starts
 * and the object's free ends) or in memory (an ID index whose
 * entries hold the items' bytes), the connection instances of its users,
 * and batch reads of items.
 *
 * The object's semaphore serialises every use of its pack layer and ID
 * index: the index takes no mutex of its own and names the semaphore as its
 * guard from the end of the open to the start of the close, so that
 * assertion builds check it is held. An exclusively opened database has no
 * semaphores and no vacuum thread: its single user calls one at a time, by
 * contract. A connection instance is used by one user at a time.
 *
 * Failed file operations on disk. A write that fails leaves nothing behind
 * in the pack files (the next mark goes over its bytes); the object goes on.
 * A sync that fails may have lost bytes that a later sync would not bring
 * back (the system may drop the dirty pages it could not write): from then
 * on every write call, commit, flush, new-file request, rebuild and vacuum
 * on the object answers eFILEIO, and no flush is written at close, until
 * the object is closed and opened again, when recovery decides which
 * commits survived. Reads, aborts and ending snapshots go on.
 *
 * Usable from C.
 */
#ifndef KIV_TFS_DBO_H
#define KIV_TFS_DBO_H

#include "tfs/embed/db_rec.h"
#include "tfs/embed/idindex/idindex_ops.h"
#include "base/containers/array.h"
#include "base/containers/list.h"
#include "base/codec/lzma.h"
#include "base/containers/map.h"
#include "tfs/embed/mark/pack_mark.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

typedef enum DBO_TYPE_E { DBO_TYPE_DISK = 1, DBO_TYPE_MEM = 2 } DBO_TYPE;

typedef struct _DBO DBO;
typedef struct _DBOI DBOI;

/* The disk part of an object, zero-filled in the object's tag. */
typedef struct _DBO_DISK {
    PACK *pack;
    PACK_MARK *dbo_pack_mark; /* the object's own mark writer */
    DBOI *dboi;               /* the object's own connection instance (vacuum) */
    KIV_BOOL_T close_requested;
    PSP_SEM eventSem; /* wakes the vacuum thread; invalid when open exclusively */
    KIV_BOOL_T vacuumThreadEnabled;
    /* The thread and its start record (function and object), kept until
     * the join: the open does not wait for the thread to run. */
    PSP_THREAD_LAUNCH vacuumThread;
    /* eRECOVERYFAILED while the ID index may be incomplete: from the start
     * of the open until it succeeds, and after a rebuild that failed (it may
     * have written its rebuild mark and emptied part of the index) until
     * one succeeds. Meanwhile items are neither read nor written, nothing
     * commits and no mark but another rebuild's is written, so no commit or
     * flush mark follows an unfinished rebuild mark and the next open
     * rebuilds from the packs; abort and close stay possible. sOKAY
     * otherwise. */
    KIV_RETCODE idindexIncomplete;
    /* Vacuums run after a successful commit that failed (the commits stood
     * and reported success), and the last one's code; atomic. */
    uint32_t vacuumFailures;
    KIV_RETCODE vacuumLastFailure;
    /* The failure that ended the vacuum thread, sOKAY while it runs (then
     * commits keep waking nothing and only requests vacuum); atomic. */
    KIV_RETCODE vacuumThreadResult;
    /* Whether a vacuum is due, for the commit to ask under the semaphore it
     * already holds (so that committers take it once, not again after
     * their sync): set with the vacuum thread, which a due commit wakes
     * (on a record opened for reading, the first commit starts it).
     * The thresholds are the committer's (DBOI_DISK). */
    KIV_RETCODE (*vacuumDue)(DBO *dbo, uint32_t vacuum_percentage, uint64_t db_size, KIV_BOOL_T *due);
} DBO_DISK;

struct _DBO {
    DBO_TYPE type;
    DB_REC *db;
    ID_INDEX *idindex;
    ID_INDEX *idindex_new; /* in memory: a fresh index installed at the next commit */
    PSP_MEMTAG tag;        /* owns the object and, in memory, the items' bytes */
    PSP_SEM sem;           /* invalid when the database is open exclusively */
    KIV_PRIVATE_STORAGE_MEDIA storage_media;
    union {
        DBO_DISK *d;
    } data;
    KIV_BOOL_T initialized; /* in memory: idindex_new is ready */
    KIV_BOOL_T needsLoad;   /* in memory: the full load from disk is still to come */
    /* in memory: the transaction that prepared idindex_new. It alone writes
     * to and reads from it; its commit installs it, its abort drops it. */
    struct _DBOI_MEM *initializedBy;
};

typedef struct _DBOI_DISK {
    PACK_MARK *pack_mark; /* the user's mark writer */
    B_BT btChanges;       /* "Change list": changes already written as partial marks */
    KIV_BUFFER buffChangedData;
    uint32_t currBlocks;
    KIV_BUFFER buffReadData; /* scratch of batch reads */
    B_ARRAY arrChanges;      /* the buffered changes, in the order made */
    KIV_DRAWER_UPDATE_LIST drawerUpdateList;
    KIV_DRAWER_UPDATES *currDrawerUpdate;
    KIV_RETCODE abortOnly;           /* why the transaction can only be aborted (a partial mark holds a change btChanges
                                        refused); sOKAY */
    KIV_TRANS_DURABILITY durability; /* what the user's marks and commits sync: the user's own commit durability,
                                        set at the start of each of its calls (the database's at first) */
    uint32_t vacuum_percentage;      /* the database's vacuum thresholds as of the start of the user's call, */
    uint64_t db_size;                /* for the commit's check whether a vacuum is due */
} DBOI_DISK;

typedef struct _DBOI_MEM {
    B_LL llChanges;   /* ID_INDEX_DRAWER_ENTRY_MEM changed by the running transaction */
    B_MAP mapChanged; /* entry address -> 1 for each entry llChanges lists: whose pending change it is */
} DBOI_MEM;

struct _DBOI {
    DBO *dbo;
    PSP_MEMTAG tag;
    PSP_POOL poolChange; /* KIV_CHANGE_DISK records */
    union {
        DBOI_DISK *d;
        DBOI_MEM *m;
    } data;
    /* The handle's running snapshot counts in the ID index's record of its
     * txid (and on disk holds a pack); false for none, and for one over no
     * drawers, which needs no record. Under the object's semaphore. */
    KIV_BOOL_T snapshotCounted;
};

/* One planned read of a batch. */
typedef struct _PACK_READ {
    uint64_t offset; /* block address; all ones for an item not read */
    uint16_t blocks;
    uint32_t num; /* index of the item in the batch */
} PACK_READ;

/* True for the media kept in memory (bits 0x30000 equal to 0x20000). */
static inline KIV_BOOL_T dbo_media_in_memory(KIV_PRIVATE_STORAGE_MEDIA media) {
    return (((uint32_t)media & 0x30000u) == 0x20000u) ? KIV_TRUE : KIV_FALSE;
}

/* Orders changes by drawer, then slot; a delete range equals every slot it
 * covers. */
KIV_COMPARE compare_change_disk_by_slot(const void *a, const void *b, void *ctx);

/* Opens the store of db: recovery (with recover) or finding the end of the
 * packs, the create flag making the directory (and its missing parent) and
 * writing the initialize mark. sDBNOTFOUND (no database, no create),
 * eNODB (drop of a database without directory), eMKDIR, eINMEMMISMATCH (a
 * volatile in-memory open of a database that exists on disk), eNOMEMORY;
 * the layers' codes unchanged. A failed open leaves nothing behind. The
 * load and persist media give an empty object with needsLoad set: the
 * database's open fills it from the disk database (save/save.h). enc is
 * the database's encryption context, not used here. */
KIV_NODISCARD KIV_RETCODE dbo_open(KIV_PRIVATE_STORAGE_MEDIA media, DB_REC *db, KIV_BOOL_T createFlag,
                                   KIV_BOOL_T recover, KIV_ENCRYPT enc, DBO **pdbo);
/* Closes and frees the object. A persisting in-memory database is saved
 * first by the database's close (save/save.h), which the object's floor
 * lies below. */
KIV_NODISCARD KIV_RETCODE dbo_close(DBO *dbo, KIV_ENCRYPT enc);
/* Frees the object: on disk the vacuum thread ended, a flush mark written
 * when more ID-index objects changed than idindex_flush_threshold_on_close,
 * the pack files closed. NULL is ignored. */
void dbo_free(DBO *dbo);
/* Counts a vacuum that failed after a successful commit (the commit stood
 * and reported success) and keeps its code (vacuumFailures,
 * vacuumLastFailure). */
void dbo_note_vacuum_failure(DBO_DISK *d, KIV_RETCODE rc);
void dbo_free_disk(DBO *dbo);

KIV_NODISCARD KIV_RETCODE dboi_alloc(DBO *dbo, DBOI **pdboi);
void dboi_free(DBOI *dboi);
KIV_NODISCARD KIV_RETCODE dboi_disk_init(DBOI_DISK *dboi_d, PACK *pack, ID_INDEX *idindex, PSP_MEMTAG tag);
void dboi_disk_term(DBOI_DISK *dboi_d);
KIV_NODISCARD KIV_RETCODE dboi_allocate_change_disk(KIV_CHANGE_DISK **pchange, void *ctx);
void dboi_free_change_disk(KIV_CHANGE_DISK *change, void *ctx);
/* A zero-filled in-memory entry in the object's tag (ctx: the instance),
 * and its release. */
KIV_NODISCARD KIV_RETCODE dboi_allocate_entry_mem(ID_INDEX_DRAWER_ENTRY_MEM **pentry, void *ctx);
void dboi_free_entry_mem(ID_INDEX_DRAWER_ENTRY_MEM *entry, void *ctx);

/* Reads a batch of at most KIV_ITEMS_MAX items of one drawer. dboi_d is
 * the reader's own disk instance (its changes answer with the EVICT
 * states) or a scratch one with no change list; NULL in memory. Each item's
 * buffer receives its bytes (an own copy, also in memory); deleted items
 * get an empty buffer. Adjacent items on disk are read with one call. In
 * memory only committed items are seen (dbo_read_items_mem, dbo_write.h,
 * shows a writer its own changes). */
KIV_NODISCARD KIV_RETCODE dbo_read_items(DBO *dbo, DBOI_DISK *dboi_d, KIV_ITEMS *items);
/* Reads num_blocks x 16 bytes at a block address into buffer (its length
 * set to that; 0 blocks gives an empty buffer), through the pack's chunk
 * cache (pack_read_cached). */
KIV_NODISCARD KIV_RETCODE dbo_read_item_data_disk(DBO *dbo, KIV_BUFFER *buffer, uint64_t block_offset,
                                                  uint32_t num_blocks);

/* The pass-code check at open: the item zero of every system drawer that
 * has one is read (into compress_buffer), decoded (into decode_buffer,
 * which decoder reads) and its check value tested: with enc, enc's check
 * slot must accept it; without, it must be 16 zero bytes. eINVENCRYPT on a
 * mismatch; the reads' and decoders' codes unchanged. */
KIV_NODISCARD KIV_RETCODE dboCheckEncInfo(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer,
                                          LZMA lzma, DBO *dbo, KIV_ENCRYPT enc, PSP_MEMTAG tag);

/* Whether the open decodes drawer's item zero (dboCheckEncInfo): the
 * drawers of the system schema. */
KIV_BOOL_T dbo_open_reads_item_zero(KIV_DRAWER drawer);
/* Whether bytes, written as an item zero, decode as one the way the open
 * reads it back (padded with zeros to whole blocks, as a pack file keeps
 * them): sOKAY, also for no bytes (the open skips an empty item zero);
 * eINVALID for bytes that do not; eNOMEMORY. Uses the thread's tag. */
KIV_NODISCARD KIV_RETCODE dbo_check_item_zero(const KIV_BUFFER *bytes);

/* The keys of one drawer for saving and loading an in-memory database. */
typedef struct KIV_DRAWER_ENC_INFO_S {
    KIV_DRAWER drawerId;
    KIV_ENCRYPT enc_in;  /* deciphers items read from the source store */
    KIV_ENCRYPT enc_out; /* enciphers items for the target store */
    KIV_ENCRYPT enc_db;  /* the database's key (not owned) */
} KIV_DRAWER_ENC_INFO;

/* The per-drawer keys of every drawer of sch that has an item zero, in a
 * new map (drawer -> KIV_DRAWER_ENC_INFO, global tag): the pass code
 * checked as by dboCheckEncInfo, then with enc the drawer's key deciphered
 * and its own object made by enc's create slot (enc_in = enc_out). A
 * missing item zero is skipped. eINVENCRYPT, eNOMEMORY, the reads' and
 * the create slot's codes; on failure nothing is left and *drawerMap is
 * NULL. */
KIV_NODISCARD KIV_RETCODE dboSetupEncInfo(B_UINTMAP *drawerMap, SCH_INFO_C sch, KIV_BUFFER *compress_buffer,
                                          B_DECODER decoder, KIV_BUFFER *decode_buffer, LZMA lzma, DBO *dbo,
                                          KIV_ENCRYPT enc, PSP_MEMTAG tag);
/* Deletes every entry's objects (enc_in when it differs from enc_out, then
 * enc_out), the entries and the map. NULL is ignored. */
void dboFreeEncInfo(B_UINTMAP drawerMap, PSP_MEMTAG tag);

/* What the information query reports of one pack file; sizes in bytes. */
typedef struct DBO_PACK_INFO_S {
    KIV_PACK_ID pack_file_id;
    uint32_t size;     /* the file's bytes: data blocks with their page headers */
    uint32_t in_use;   /* bytes of live items */
    uint32_t resume;   /* where a vacuum goes on within the file */
    uint32_t snapshot; /* snapshots holding the oldest held pack, for packs from it on */
    uint32_t trans;    /* unfinished transactions with marks in the file */
    uint32_t flush;    /* 1 when the file lies before the last ID-index flush */
} DBO_PACK_INFO;

/* The first pack file of an object on disk whose id is at least pack_id;
 * sNOTFOUND when there is none (always in memory). The caller holds the
 * object's mutex. */
KIV_NODISCARD KIV_RETCODE dbo_info_pack_file_or_next_disk(DBO *dbo, KIV_PACK_ID pack_id, DBO_PACK_INFO *info);

KIV_EXTERN_C_END

#endif /* KIV_TFS_DBO_H */
