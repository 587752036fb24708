// vacuum_thread.cpp - the thread "vacuum" of a database object on disk
// opened for sharing. It sleeps on the object's event, woken by a commit
// that found a vacuum due or after vacuum_wait milliseconds, and then runs
// default vacuum passes with the object's own connection instance until
// none is due (or one changes nothing). The object's free asks it to end
// (close_requested, the event signalled) and joins it. On a record opened
// for reading the first commit starts it, not the open.
//
// Lock order: the database record's sem (to read vacuum_wait), left before
// the vacuum takes the object's sem.

#include <algorithm>
#include <atomic>

#include "tfs/embed/vacuum/vacuum.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"

namespace {

bool closeRequested(DBO_DISK *d) {
    return std::atomic_ref<KIV_BOOL_T>(d->close_requested).load(std::memory_order_acquire) != KIV_FALSE;
}

uint32_t vacuumWait(DB_REC *db) {
    kiv::psp::SemLock sem(db->sem, kiv::psp::LockRank::TfsDatabase);
    // A wait of 0 would make the thread check without pause.
    return std::max<uint32_t>(db->config.vacuum_wait, 1);
}

KIV_RETCODE vacuumThreadFcn(void *arg) {
    auto *dbo = static_cast<DBO *>(arg);
    DBO_DISK *d = dbo->data.d;
    KIV_ASSERT(dbo->type == DBO_TYPE_DISK && d != nullptr && d->eventSem != PSP_SEM_INVALID);
    while (!closeRequested(d)) {
        const KIV_RETCODE w = psp_syncWait(d->eventSem, vacuumWait(dbo->db));
        if (w != sOKAY && w != sTIMEOUT) return w;
        // Reset before the burst, not after it: a commit that signals while
        // the burst runs then wakes the thread again instead of being lost.
        psp_syncStart(d->eventSem);
        if (closeRequested(d)) break;
        KIV_BOOL_T vacuumed = KIV_TRUE;
        while (vacuumed && !closeRequested(d)) {
            const KIV_RETCODE rc = dboi_vacuum(d->dboi, nullptr, KIV_FALSE, &vacuumed);
            if (rc != sOKAY) {
                // Kept where a caller can see why the thread is gone.
                __atomic_store_n(&d->vacuumThreadResult, rc, __ATOMIC_RELEASE);
                return rc;
            }
        }
    }
    return sOKAY;
}

KIV_RETCODE launch(DBO_DISK *d, DBO *dbo) {
    KIV_ASSERT(d->eventSem != PSP_SEM_INVALID && !d->vacuumThreadEnabled);
    psp_syncStart(d->eventSem);
    d->vacuumThread.fcn = vacuumThreadFcn;
    d->vacuumThread.arg = dbo;
    KIV_TRY(psp_threadLaunch(&d->vacuumThread, 0, "vacuum"));
    d->vacuumThreadEnabled = KIV_TRUE;
    return sOKAY;
}

// The first commit's check on a record opened for reading: the thread
// started (under the object's semaphore, which the commit holds, so that
// one committer starts it), then the plain check from then on. A start that
// fails is the check's failure, counted by the commit; the next one tries
// again.
KIV_RETCODE launchThenCheck(DBO *dbo, uint32_t vacuum_percentage, uint64_t db_size, KIV_BOOL_T *due) {
    *due = KIV_FALSE;
    DBO_DISK *d = dbo->data.d;
    KIV_TRY(launch(d, dbo));
    d->vacuumDue = dbo_vacuum_due_locked;
    return dbo_vacuum_due_locked(dbo, vacuum_percentage, db_size, due);
}

} // namespace

extern "C" {

KIV_RETCODE dbo_vacuum_thread_start(DBO *dbo) {
    if (dbo == nullptr) return eINVNULLARG;
    // In memory, and opened exclusively (no event): no thread.
    if (dbo->type != DBO_TYPE_DISK || db_rec_exclusive(dbo->db)) return sOKAY;
    DBO_DISK *d = dbo->data.d;
    KIV_ASSERT(d != nullptr && d->dboi != nullptr && d->eventSem != PSP_SEM_INVALID && !d->vacuumThreadEnabled);
    // Set before any user of the open can commit: the open is not done yet.
    // A record opened for reading has nothing to vacuum until a later
    // opener of it commits: the first commit starts the thread, so that a
    // read-only open neither starts nor joins one.
    if (db_rec_read_only(dbo->db)) {
        d->vacuumDue = launchThenCheck;
        return sOKAY;
    }
    d->vacuumDue = dbo_vacuum_due_locked;
    return launch(d, dbo);
}

} // extern "C"
