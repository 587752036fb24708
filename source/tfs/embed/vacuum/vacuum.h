/*
 * vacuum.h - reclaiming the space of dead item versions. Pack files are
 * append-only, so updates and deletes leave old copies behind; a vacuum
 * copies the live items of an old pack (or every item of a drawer) to the
 * end of the newest pack and commits the moves like any transaction, with
 * the action KIV_VACUUM_MOVE_ACTION. The commit's usage bookkeeping brings
 * the old file's usage to 0, and the file is then deleted.
 *
 * Two layers live here:
 * - the pack vacuum: choosing a pack, scanning its marks for live items in
 *   bounded rounds, copying them through a connection instance's change
 *   buffer and committing each round, progress kept as the pack's resume
 *   position in the ID index (so a close or a crash loses at most the round
 *   that was running); and the drawer vacuum, which moves a drawer's lowest
 *   slots;
 * - the requests: the vacuum operation with its options ("best", "first",
 *   "drawers", "new_pack"), the default vacuum the commit triggers, and the
 *   per-object vacuum thread.
 *
 * Callers of the pack layer functions (pack_vacuum_*) hold the database
 * object's semaphore; the request functions (dbo_vacuum, dboi_vacuum,
 * vacuumDrawerFcn) take it themselves, pass by pass, and hold nothing
 * between passes, so users' transactions interleave with a vacuum at pass
 * granularity. Vacuum commits never sync on their own: a durable database's
 * vacuum commits are consistent. A failure inside a round applies none of
 * that round's moves (its partial marks, if written, are never committed);
 * earlier rounds stay committed.
 *
 * Usable from C.
 */
#ifndef KIV_TFS_VACUUM_H
#define KIV_TFS_VACUUM_H

#include "tfs/embed/dbo/dbo_write.h"
#include "base/options/keyvalue.h"

KIV_EXTERN_C_BEGIN

/* ---- the pack vacuum ------------------------------------------------------ */

/* The context of one round of a pack vacuum: the pack layer, the instance's
 * change set and the caller's change allocation and release. */
typedef struct PACK_VACUUM_ENTRY_CONTEXT_S {
    PACK *pack;
    ID_INDEX *idindex;
    DBOI_DISK *dboi_d;
    B_BT btChanges;
    DBO_ALLOCATE_CHANGE_FCN alloc_fcn;
    DBO_FREE_CHANGE_FCN free_fcn;
    void *ctx;
} PACK_VACUUM_ENTRY_CONTEXT;

/* The context of a drawer vacuum. */
typedef struct VACUUM_DRAWER_CTX_S {
    DBO *dbo;
    DBOI_DISK *dboi_d;
    DBO_ALLOCATE_CHANGE_FCN alloc_fcn;
    DBO_FREE_CHANGE_FCN free_fcn;
    void *ctx;
} VACUUM_DRAWER_CTX;

/* Whether a vacuum is due and of which pack: *do_vacuum false when none.
 * vacuum_percentage as the option (0-100), db_size_max in bytes. */
KIV_NODISCARD KIV_RETCODE pack_vacuum_check(PACK *pack, ID_INDEX *idindex, uint32_t vacuum_percentage,
                                            uint64_t db_size_max, KIV_BOOL_T *do_vacuum, KIV_PACK_ID *pack_id);

/* One vacuum pass over pack_id with the instance dboi_d: rounds of at most
 * vacuum_write_chunk_blocks moved, within vacuum_read_chunk_blocks read
 * from the resume position, partial marks every pack_write_chunk_blocks,
 * each round committed with the resume position after it. sNOTFOUND when
 * the pack has nothing left to do (usage 0 and size 0) or has no final size
 * yet; eDBCORRUPTED when a mark cannot be decoded within the pack, usage is
 * left with the resume position at the pack's end, or a round's moves take
 * more blocks than the pack's usage records (pack_vacuum_check_moves);
 * eTRACTIVE when the
 * instance holds changes of its own. Chunk sizes below one block count as
 * one block, so every round reads at least one mark. Items of 0 bytes
 * count one block of usage (pack_usage_blocks), so the pass has found every
 * live item once it has moved the pack's usage; eFILEIO once the pack
 * layer refuses writes. */
KIV_NODISCARD KIV_RETCODE pack_vacuum_pack(PACK *pack, DBOI_DISK *dboi_d, ID_INDEX *idindex, KIV_PACK_ID pack_id,
                                           uint32_t pack_write_chunk_blocks, uint32_t vacuum_read_chunk_blocks,
                                           uint32_t vacuum_write_chunk_blocks, DBO_ALLOCATE_CHANGE_FCN alloc_fcn,
                                           DBO_FREE_CHANGE_FCN free_fcn, void *ctx, KIV_TRANS_DURABILITY durability);

/* sOKAY when the vacuum moves among changes take no pack's live blocks
 * below empty; eDBCORRUPTED when they would take more off a pack than its
 * usage records (the ID index and the usage disagree, as damaged files can
 * leave them), eNOMEMORY. Checked before moves are written or committed. */
KIV_NODISCARD KIV_RETCODE pack_vacuum_check_moves(ID_INDEX *idindex, B_BT changes);

/* Copies the items of the pending moves of dboi_d->btChanges into the
 * instance's change buffer and writes them as partial marks whenever the
 * buffer holds minBlocksToWrite blocks, the rest at the end. A failure
 * clears the buffer. */
KIV_NODISCARD KIV_RETCODE pack_vacuum_flush_moves(PACK *pack, DBOI_DISK *dboi_d, uint32_t minBlocksToWrite,
                                                  KIV_TRANS_DURABILITY durability);

/* Writes the instance's buffered changes as one partial mark when there are
 * any, then clears the buffer, the current drawer record and the drawer
 * update list. */
KIV_NODISCARD KIV_RETCODE pack_vacuum_flush_change_buffer(DBOI_DISK *dboi_d, KIV_TRANS_DURABILITY durability);

/* ---- requests and the thread ---------------------------------------------- */

/* The kinds of vacuum a request selects. */
typedef enum DB_VACUUM_OPTS_E {
    VACUUM_DEFAULT = 0,
    VACUUM_BEST = 1,
    VACUUM_DRAWERS = 2,
    VACUUM_FIRST = 3
} DB_VACUUM_OPTS;

/* The parsed options of one vacuum request. */
typedef struct DBO_VACUUM_OPTS_S {
    B_KEYVALUE kv;
    PACK *pack;
    ID_INDEX *idIndex;
    B_ARRAY drawers; /* drawer numbers of a "drawers" vacuum */
    DB_VACUUM_OPTS opt;
    KIV_BOOL_T newPack; /* "new_pack=true": start a new pack file first */
} DBO_VACUUM_OPTS;

/* The default vacuum on dbo with the instance dboi_d: check whether a
 * vacuum is due and run one pass over the chosen pack, again while loop is
 * set, a vacuum was due and the pass changed the pack (its file, size, live
 * blocks or resume position): a pack that is chosen but cannot move on
 * ends the loop instead of spinning. A pass that empties its pack while no
 * ID-index flush lies past it is followed by one with dboi_d's writer,
 * under the same hold of the object's semaphore, which deletes the files
 * nothing needs any more (a pack a snapshot holds stays until the snapshot
 * ends, which deletes it). *pvacuumed (optional) tells whether the last
 * check found one due and its pass changed the pack. eTRACTIVE,
 * nothing done, when dboi_d has a transaction running (its changes would
 * be committed with the moves). sOKAY in memory. */
KIV_NODISCARD KIV_RETCODE dbo_vacuum(DBO *dbo, DBOI_DISK *dboi_d, DBO_ALLOCATE_CHANGE_FCN alloc_fcn,
                                     DBO_FREE_CHANGE_FCN free_fcn, void *ctx, KIV_BOOL_T loop, KIV_BOOL_T *pvacuumed);

/* One vacuum request on the object of dboi with its option string (NULL or
 * empty: the default vacuum). "best" and "first" (true) vacuum the pack
 * with the lowest relative usage or the lowest id among those with usage
 * or size (not the one being written), pass after pass while loop is set
 * until it is done or a pass changes nothing, with the flush dbo_vacuum
 * writes after a pass that emptied it; "drawers" lists drawer numbers for
 * vacuumDrawerFcn, in order; "new_pack" true first makes the next mark of the instance start a
 * new pack file. sOKAY in memory. eOPTIONINCOMPAT when the options select
 * two kinds; eINVOPTION for a key not among them, the option parser's codes
 * for bad values; eTRACTIVE when the instance has a transaction running. */
KIV_NODISCARD KIV_RETCODE dboi_vacuum(DBOI *dboi, const char *optString, KIV_BOOL_T loop, KIV_BOOL_T *pvacuumed);

/* Moves at most the smaller vacuum chunk size of the lowest slots of one
 * drawer (ctx: VACUUM_DRAWER_CTX); sOKAY for a drawer without items.
 * eNOTIMPLEMENTED for an entry with its top bit set; eTRACTIVE when the
 * instance holds changes of its own; eDBCORRUPTED, nothing moved, when the
 * moves take more blocks off a pack than its usage records. */
KIV_NODISCARD KIV_RETCODE vacuumDrawerFcn(KIV_DRAWER drawer, void *ctx);

/* Starts the vacuum thread of an object on disk opened for sharing (one
 * opened exclusively has none: its committers vacuum themselves; nothing
 * in memory). The thread sleeps on eventSem for at most the database's
 * vacuum_wait milliseconds, then runs default vacuum passes with the
 * object's own instance while they find work; a failure ends it. The
 * object's free stops it. On a record opened for reading the open only
 * sets vacuumDue: the first commit on it starts the thread. */
KIV_NODISCARD KIV_RETCODE dbo_vacuum_thread_start(DBO *dbo);

/* Whether a vacuum is due on dbo (on disk) with these thresholds; the
 * caller holds the object's semaphore. The commit asks it through the
 * object's vacuumDue, set with the vacuum thread. */
KIV_NODISCARD KIV_RETCODE dbo_vacuum_due_locked(DBO *dbo, uint32_t vacuum_percentage, uint64_t db_size,
                                                KIV_BOOL_T *due);

/* After a successful commit on disk: an object without a vacuum thread (an
 * exclusive open) runs one default pass with the committer's instance;
 * with one, the commit has already woken it when a vacuum was due. Always
 * sOKAY: the commit stands, so a failure here is counted in the object
 * (vacuumFailures, vacuumLastFailure) and the next commit or request tries
 * again. */
KIV_NODISCARD KIV_RETCODE dbo_vacuum_after_commit(DBO *dbo, DBOI *dboi);

KIV_EXTERN_C_END

#endif /* KIV_TFS_VACUUM_H */
