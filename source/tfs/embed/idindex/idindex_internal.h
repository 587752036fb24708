/*
 * idindex_internal.h - helpers shared by the sources of the ID index's
 * operations.
 */
#ifndef KIV_TFS_IDINDEX_INTERNAL_H
#define KIV_TFS_IDINDEX_INTERNAL_H

#include "tfs/embed/idindex/idindex_ops.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"

namespace kiv::tfs {

/* Whether the calling thread may use the index: it holds the index's guard
 * (the owning object's semaphore), or there is none. For KIV_ASSERT. */
inline bool idindexGuardHeld(const ID_INDEX *ix) {
    return ix->guard == PSP_SEM_INVALID || kiv::psp::lockOrderHolds(kiv::psp::LockRank::TfsObject, ix->guard);
}

/* Holds the page of a drawer's sequence: sNOTFOUND when the drawer has no
 * such page or the page does not exist. */
KIV_RETCODE holdDrawerPage(ID_INDEX *ix, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, BCACHE_HANDLE *handle,
                           uint8_t **page, uint64_t *pageID, ID_INDEX_PAGE_REQUESTED page_requested,
                           void *request_context);

/* Brings every page up to and including pageID into being, in order; a
 * directory page made on the way is initialised. */
KIV_RETCODE createPagesUpTo(ID_INDEX *ix, uint64_t pageID);

/* A new page's bytes from the index's arena, all zero: sNOTFOUND when the
 * arena cannot serve (the process takes its memory from a caller's area, or
 * the system maps nothing), eNOMEMORY when the charge is refused. */
KIV_RETCODE arenaTakeZeroPage(ID_INDEX *ix, uint8_t **page);
/* Gives a page of the arena back. */
void arenaGiveBack(ID_INDEX *ix, uint8_t *page);
/* Unmaps the arena; every page it handed out was given back. */
void arenaFree(ID_INDEX *ix);

/* Whether a drawer record is still needed by snapshots. */
bool drawerInUseBySnapshots(const ID_INDEX_DRAWER_INFO *drawer);

/* Frees every running snapshot (initialize, free). */
void freeAllSnapshots(ID_INDEX *ix);

/* Frees every drawer record. */
void freeAllDrawers(ID_INDEX *ix);

/* Creates the disk part's pack usage containers / frees them. */
KIV_RETCODE packUsageCreate(ID_INDEX *ix);
void packUsageDestroy(ID_INDEX *ix);

} // namespace kiv::tfs

#endif /* KIV_TFS_IDINDEX_INTERNAL_H */
