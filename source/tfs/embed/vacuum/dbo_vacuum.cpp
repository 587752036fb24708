// dbo_vacuum.cpp - vacuum requests on a database object: the options of the
// vacuum operation, the default vacuum (is one due, and of which pack; then
// a pass over that pack), the vacuum of one chosen pack until it is done,
// the drawers vacuum, and the check that follows a user's commit.
//
// Every pass runs under the object's semaphore and leaves it before the
// next, so users' transactions interleave with a vacuum pass by pass. A pass
// that changes nothing of its pack (its file, size, live blocks and resume
// position all as they were) ends a loop: a pack the check keeps choosing
// but that cannot be moved or deleted yet (a snapshot holds it, it lies
// behind the last ID-index flush) must not make a request or the thread
// spin.
//
// A pass that empties its pack while no ID-index flush lies past it writes
// one when it is done: pack files go only behind a flush, and without one
// the vacuum would add copies and remove nothing until a user's flush came.
// Packs a snapshot holds are vacuumed like the others: their files stay
// until the hold ends either way, the moves are due then anyway, and the
// end finds them empty and behind the flush, so it deletes them at once.
// (Skipping them would starve the vacuum while snapshots overlap, as every
// pack with live items lies at or above the lowest hold.) An emptied pack
// has no size and leaves the order the check chooses from, so a held one
// is not chosen again.
//
// Lock order: the database record's sem (to copy the options), left before
// the object's sem is taken.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/vacuum/vacuum.h"
#include "base/options/option_keys.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp_time.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// The keys of a vacuum request, sorted by name. "new_pack" asks for a new
// pack file before the vacuum, so that the moved items start one.
constexpr KIV_OPTS kOptNewPack = static_cast<KIV_OPTS>(4);
constexpr KIV_CONFIG_OPT_KEY dboVacuumOpts[] = {
    {"best", static_cast<KIV_OPTS>(VACUUM_BEST)},
    {"drawers", static_cast<KIV_OPTS>(VACUUM_DRAWERS)},
    {"first", static_cast<KIV_OPTS>(VACUUM_FIRST)},
    {"new_pack", kOptNewPack},
};
constexpr uint32_t kVacuumOptCount = sizeof dboVacuumOpts / sizeof dboVacuumOpts[0];

// The options a pass uses, copied under the record's sem; chunk sizes in
// blocks.
struct VacuumConfig {
    uint32_t percentage;
    uint64_t dbSize;
    uint32_t readBlocks;
    uint32_t writeBlocks;
    uint32_t packWriteBlocks;
    KIV_TRANS_DURABILITY durability;
};

// Vacuum commits and the flushes they bring are consistent on a durable
// database, as the pack layer's rounds are.
KIV_TRANS_DURABILITY vacuumDurability(KIV_TRANS_DURABILITY d) {
    return d == KIV_TRANS_DURABLE ? KIV_TRANS_CONSISTENT : d;
}

KIV_RETCODE readConfig(DB_REC *db, VacuumConfig *c) {
    SemLock sem(db->sem, LockRank::TfsDatabase);
    KIV_TRY(sem.status());
    const KIV_DB_TFS_CONFIGURATION &k = db->config;
    c->percentage = k.vacuum_percentage;
    c->dbSize = k.db_size;
    c->readBlocks = k.vacuum_read_chunk_size / PACK_BLOCK_SIZE;
    c->writeBlocks = k.vacuum_write_chunk_size / PACK_BLOCK_SIZE;
    c->packWriteBlocks = k.pack_write_chunk_size / PACK_BLOCK_SIZE;
    c->durability = k.durability;
    return sOKAY;
}

// What a pass may change of its pack; equal before and after: no progress.
struct PackState {
    bool exists = false;
    uint32_t size = 0;
    uint32_t inUse = 0;
    uint64_t resume = 0;
    bool operator==(const PackState &) const = default;
};

KIV_RETCODE packState(DBO *dbo, KIV_PACK_ID id, PackState *s) {
    s->exists = pack_find_file(dbo->data.d->pack, id) != nullptr;
    return idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo->idindex, id, &s->size, &s->inUse,
                                                                           &s->resume);
}

// A transaction of the instance's own would be committed with the moves.
KIV_RETCODE instanceIdle(const DBOI_DISK *dd) {
    if (b_btCount(dd->btChanges) != 0 || b_arrCount(dd->arrChanges) != 0 ||
        dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS)
        return eTRACTIVE;
    return sOKAY;
}

// After a failed pass: whatever of its round is left in the instance (moves
// not committed, partial marks written for them) is dropped, so the
// instance's writer counts in no file and the next pass starts clean. The
// caller holds the object's semaphore.
struct ReleaseCtx {
    DBO_FREE_CHANGE_FCN release;
    void *ctx;
};

void releaseTrampoline(void *change, void *ctx) {
    const auto *r = static_cast<const ReleaseCtx *>(ctx);
    r->release(static_cast<KIV_CHANGE_DISK *>(change), r->ctx);
}

void endFailedRound(DBOI_DISK *dd, DBO_FREE_CHANGE_FCN free_fcn, void *ctx) {
    // A round's buffered moves are the ones btChanges holds: given back once,
    // from the tree.
    dboi_clear_change_buffer(dd, nullptr, nullptr);
    if (b_btCount(dd->btChanges) != 0 || dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS) {
        ReleaseCtx r{free_fcn, ctx};
        (void)pack_mark_abort(dd->pack_mark, dd->btChanges, releaseTrampoline,
                              &r); // the pass's own failure is the one reported
    }
    KIV_ASSERT(b_btCount(dd->btChanges) == 0);
}

// One pass of the pack vacuum over id with the instance dd. The caller holds
// the object's semaphore. *progressed tells whether the pack changed;
// *awaitsFlush whether the pass emptied it (no usage, no size) and its file
// stays only because no ID-index flush lies past it.
KIV_RETCODE passLocked(DBO *dbo, DBOI_DISK *dd, KIV_PACK_ID id, const VacuumConfig &c,
                       DBO_ALLOCATE_CHANGE_FCN alloc_fcn, DBO_FREE_CHANGE_FCN free_fcn, void *ctx, bool *progressed,
                       bool *awaitsFlush) {
    KIV_ASSERT(b_btCount(dd->btChanges) == 0 && b_arrCount(dd->arrChanges) == 0); // no transaction of its own
    *progressed = *awaitsFlush = false;
    PackState before, after;
    KIV_TRY(packState(dbo, id, &before));
    const KIV_RETCODE rc = pack_vacuum_pack(dbo->data.d->pack, dd, dbo->idindex, id, c.packWriteBlocks, c.readBlocks,
                                            c.writeBlocks, alloc_fcn, free_fcn, ctx, c.durability);
    if (rc != sOKAY && rc != sNOTFOUND) {
        endFailedRound(dd, free_fcn, ctx);
        return rc;
    }
    KIV_ASSERT(b_btCount(dd->btChanges) == 0); // every round's moves were committed and given back
    KIV_TRY(packState(dbo, id, &after));
    *progressed = rc == sOKAY && !(before == after);
    const bool emptied = after.inUse == 0 && after.size == 0 && (before.inUse != 0 || before.size != 0);
    *awaitsFlush = *progressed && emptied && after.exists && id >= dbo->data.d->pack->flush_packId_plus_one;
    return rc;
}

// After a pass that emptied its pack: an ID-index flush with the instance's
// writer (as dbo_flush_idindex_disk writes one), which deletes the files
// nothing needs any more (a held one stays for its snapshot's end). Written
// in the pass's hold of the object's semaphore: a committer then waits once
// for both, not once for the pass and again for the flush.
KIV_RETCODE flushAfterEmptiedLocked(DBO *dbo, DBOI_DISK *dd, const VacuumConfig &c) {
    KIV_ASSERT(dd->pack_mark != nullptr && instanceIdle(dd) == sOKAY);
    KIV_TRY(kiv::tfs::writable(dbo));
    if (dbo->idindex->data.d.flush_object_count == 0) return sOKAY; // nothing changed since the last one
    return pack_mark_idindex_flush(dd->pack_mark, vacuumDurability(c.durability));
}

// Vacuums one chosen pack: passes until the pack is done (sNOTFOUND), a
// pass changes nothing, or, without loop, after the first.
KIV_RETCODE vacuumChosenPack(DBO *dbo, DBOI *dboi, KIV_PACK_ID id, KIV_BOOL_T loop) {
    DBOI_DISK *dd = dboi->data.d;
    for (;;) {
        VacuumConfig c{};
        KIV_TRY(readConfig(dbo->db, &c));
        bool progressed = false, awaitsFlush = false;
        KIV_RETCODE rc = sOKAY;
        {
            SemLock lock(dbo->sem, LockRank::TfsObject);
            KIV_TRY(lock.status());
            KIV_TRY(kiv::tfs::indexUsable(dbo));
            rc = passLocked(dbo, dd, id, c, dboi_allocate_change_disk, dboi_free_change_disk, dboi, &progressed,
                            &awaitsFlush);
            if (rc == sOKAY && awaitsFlush) rc = flushAfterEmptiedLocked(dbo, dd, c);
        }
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        if (!loop || !progressed) return sOKAY;
        psp_sleep(0);
    }
}

// The pack of a "best" or "first" request, under the object's semaphore;
// *found false when there is none.
KIV_RETCODE choosePack(DBO *dbo, DB_VACUUM_OPTS opt, KIV_PACK_ID *id, bool *found) {
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    *found = false;
    if (opt == VACUUM_BEST) {
        const auto *r =
            static_cast<const ID_INDEX_RELATIVE_IN_USE *>(b_btFirst(dbo->idindex->data.d.btPackRelativeInUse));
        if (r == nullptr) return sOKAY;
        *id = r->pack_id;
        *found = true;
        return sOKAY;
    }
    KIV_ASSERT(opt == VACUUM_FIRST);
    PACK *pack = dbo->data.d->pack;
    // Files with neither usage nor size only wait for their deletion (a
    // snapshot holds them, or no flush lies past them): the first pack is
    // the lowest with something to move.
    for (const PACK_FILE *f = pack_find_file_or_next(pack, 0); f != nullptr;
         f = pack_find_file_or_next(pack, f->pack_id + 1)) {
        // The file being written is no vacuum's: its moves would land in it.
        if (f == pack->current_pack_file) return sOKAY;
        uint32_t size = 0, inUse = 0;
        KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo->idindex, f->pack_id, &size, &inUse,
                                                                                nullptr));
        if (inUse == 0 && size == 0) continue;
        *id = f->pack_id;
        *found = true;
        return sOKAY;
    }
    return sOKAY;
}

// The state of option parsing: the request's options and the key's value.
KIV_RETCODE takeBoolean(B_KEYVALUE kv, const char *key, KIV_BOOL_T *flag) {
    *flag = KIV_FALSE;
    const KIV_RETCODE rc = b_keyvalueGetValueBoolean(kv, key, flag);
    if (rc == sKVNOVALUE) return sOKAY; // "key=": nothing asked
    return rc;
}

// One decimal drawer number of a "drawers" list.
KIV_RETCODE parseDrawer(const char *text, KIV_DRAWER *drawer) {
    if (text == nullptr || *text < '0' || *text > '9') return eINVOPTIONVALUE;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v > UINT32_MAX) return eINVOPTIONVALUE;
    *drawer = static_cast<KIV_DRAWER>(v);
    return sOKAY;
}

KIV_RETCODE takeDrawers(DBO_VACUUM_OPTS *o, const char *key) {
    uint32_t count = 0;
    char **list = nullptr;
    KIV_TRY(b_keyvalueGetValueList(o->kv, key, &count, PSP_TAG_THREAD, &list));
    KIV_RETCODE rc = sOKAY;
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // "drawers=" is one empty element: no drawer, nothing selected.
        if (list[i][0] == '\0') continue;
        KIV_DRAWER drawer = 0;
        if (rc == sOKAY) rc = parseDrawer(list[i], &drawer);
        if (rc == sOKAY) rc = b_arrAdd(o->drawers, reinterpret_cast<void *>(static_cast<uintptr_t>(drawer)), nullptr);
        if (rc == sOKAY) ++taken;
    }
    for (uint32_t i = 0; i < count; ++i) PSP_FREE_MEM(list[i], PSP_TAG_THREAD);
    if (list != nullptr) PSP_FREE_MEM(list, PSP_TAG_THREAD);
    KIV_TRY(rc);
    if (taken != 0) o->opt = VACUUM_DRAWERS;
    return sOKAY;
}

// Takes one option of a request (ctx: DBO_VACUUM_OPTS). A key outside
// dboVacuumOpts fails with the lookup's code; a second kind of vacuum with
// eOPTIONINCOMPAT.
KIV_RETCODE dboVacuumProcessOption(void *ctx, const char *key) {
    auto *o = static_cast<DBO_VACUUM_OPTS *>(ctx);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(key, dboVacuumOpts, kVacuumOptCount, &row));
    if (row->value == kOptNewPack) return takeBoolean(o->kv, key, &o->newPack);
    const auto kind = static_cast<DB_VACUUM_OPTS>(row->value);
    if (kind == VACUUM_DRAWERS) {
        if (o->opt != VACUUM_DEFAULT && o->opt != VACUUM_DRAWERS) return eOPTIONINCOMPAT;
        return takeDrawers(o, key);
    }
    KIV_BOOL_T on = KIV_FALSE;
    KIV_TRY(takeBoolean(o->kv, key, &on));
    if (!on) return sOKAY; // false selects nothing
    if (o->opt != VACUUM_DEFAULT && o->opt != kind) return eOPTIONINCOMPAT;
    o->opt = kind;
    return sOKAY;
}

// The drawers vacuum: each listed drawer in order, the first failure the
// result.
KIV_RETCODE vacuumDrawers(DBO *dbo, DBOI *dboi, B_ARRAY_C drawers) {
    VACUUM_DRAWER_CTX vc{dbo, dboi->data.d, dboi_allocate_change_disk, dboi_free_change_disk, dboi};
    for (uint32_t i = 0; i < b_arrCount(drawers); ++i) {
        void *item = nullptr;
        KIV_TRY(b_arrLookup(drawers, i, &item));
        KIV_TRY(vacuumDrawerFcn(static_cast<KIV_DRAWER>(reinterpret_cast<uintptr_t>(item)), &vc));
    }
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE dbo_vacuum(DBO *dbo, DBOI_DISK *dboi_d, DBO_ALLOCATE_CHANGE_FCN alloc_fcn, DBO_FREE_CHANGE_FCN free_fcn,
                       void *ctx, KIV_BOOL_T loop, KIV_BOOL_T *pvacuumed) {
    if (pvacuumed != nullptr) *pvacuumed = KIV_FALSE;
    if (dbo == nullptr || dboi_d == nullptr || alloc_fcn == nullptr || free_fcn == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_DISK) return sOKAY;
    for (;;) {
        VacuumConfig c{};
        KIV_TRY(readConfig(dbo->db, &c));
        bool due = false, progressed = false;
        {
            SemLock lock(dbo->sem, LockRank::TfsObject);
            KIV_TRY(lock.status());
            KIV_TRY(kiv::tfs::indexUsable(dbo));
            KIV_TRY(instanceIdle(dboi_d));
            KIV_BOOL_T doVacuum = KIV_FALSE;
            KIV_PACK_ID id = 0;
            KIV_TRY(pack_vacuum_check(dbo->data.d->pack, dbo->idindex, c.percentage, c.dbSize, &doVacuum, &id));
            due = doVacuum != KIV_FALSE;
            if (due) {
                bool awaitsFlush = false;
                const KIV_RETCODE rc =
                    passLocked(dbo, dboi_d, id, c, alloc_fcn, free_fcn, ctx, &progressed, &awaitsFlush);
                if (rc != sNOTFOUND) KIV_TRY(rc); // a pack with nothing left counts as done
                if (awaitsFlush) KIV_TRY(flushAfterEmptiedLocked(dbo, dboi_d, c));
            }
        }
        // Due but unchanged is reported as not vacuumed, so that a caller
        // looping on this result stops too.
        if (pvacuumed != nullptr) *pvacuumed = due && progressed ? KIV_TRUE : KIV_FALSE;
        if (!loop || !due || !progressed) return sOKAY;
        psp_sleep(0);
    }
}

KIV_RETCODE dboi_vacuum(DBOI *dboi, const char *optString, KIV_BOOL_T loop, KIV_BOOL_T *pvacuumed) {
    if (pvacuumed != nullptr) *pvacuumed = KIV_FALSE;
    if (dboi == nullptr || dboi->dbo == nullptr) return eINVNULLARG;
    DBO *dbo = dboi->dbo;
    if (dbo->type != DBO_TYPE_DISK) return sOKAY; // nothing to reclaim in memory
    DBOI_DISK *dd = dboi->data.d;
    KIV_ASSERT(dd != nullptr && dd->pack_mark != nullptr);
    {
        SemLock lock(dbo->sem, LockRank::TfsObject);
        KIV_TRY(lock.status());
        KIV_TRY(instanceIdle(dd));
    }

    DBO_VACUUM_OPTS o{};
    o.pack = dbo->data.d->pack;
    o.idIndex = dbo->idindex;
    o.opt = VACUUM_DEFAULT;
    KIV_RETCODE rc = sOKAY;
    if (optString != nullptr && optString[0] != '\0') {
        rc = b_keyvalueCreate(optString, KIV_FALSE, &o.kv);
        if (rc == sOKAY) rc = b_arrCreate(&o.drawers, PSP_TAG_THREAD);
        if (rc == sOKAY) rc = b_keyvalueIterate(o.kv, &o, dboVacuumProcessOption);
    }
    if (rc == sOKAY && o.newPack) rc = dbo_request_next_pack_disk(dbo, dd->pack_mark, dd->durability);
    if (rc == sOKAY) {
        switch (o.opt) {
            case VACUUM_DEFAULT:
                rc = dbo_vacuum(dbo, dd, dboi_allocate_change_disk, dboi_free_change_disk, dboi, loop, pvacuumed);
                break;
            case VACUUM_BEST:
            case VACUUM_FIRST: {
                KIV_PACK_ID id = 0;
                bool found = false;
                rc = choosePack(dbo, o.opt, &id, &found);
                if (rc == sOKAY && found) rc = vacuumChosenPack(dbo, dboi, id, loop);
                break;
            }
            case VACUUM_DRAWERS:
                rc = vacuumDrawers(dbo, dboi, o.drawers);
                break;
        }
    }
    if (o.drawers != nullptr) b_arrDestroy(o.drawers);
    (void)b_keyvalueDestroy(o.kv); // always 0
    return rc;
}

KIV_RETCODE dbo_vacuum_due_locked(DBO *dbo, uint32_t vacuum_percentage, uint64_t db_size, KIV_BOOL_T *due) {
    if (dbo == nullptr || due == nullptr) return eINVNULLARG;
    *due = KIV_FALSE;
    KIV_ASSERT(dbo->type == DBO_TYPE_DISK);
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    KIV_PACK_ID id = 0;
    return pack_vacuum_check(dbo->data.d->pack, dbo->idindex, vacuum_percentage, db_size, due, &id);
}

KIV_RETCODE dbo_vacuum_after_commit(DBO *dbo, DBOI *dboi) {
    if (dbo == nullptr || dboi == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_DISK) return sOKAY;
    DBO_DISK *d = dbo->data.d;
    // Opened for sharing (an event), the commit itself asked whether a
    // vacuum is due, under the semaphore it held, and woke the thread
    // (vacuumDue), starting it first where the open left that to it.
    if (d->eventSem != PSP_SEM_INVALID) return sOKAY;
    // No thread (an exclusive open): the committer runs one pass itself.
    const KIV_RETCODE rc =
        dbo_vacuum(dbo, dboi->data.d, dboi_allocate_change_disk, dboi_free_change_disk, dboi, KIV_FALSE, nullptr);
    // The commit is done (and as durable as asked) whatever happens here:
    // a failed vacuum is counted in the object, and the next commit or
    // request tries again.
    if (rc != sOKAY) dbo_note_vacuum_failure(d, rc);
    return sOKAY;
}

} // extern "C"
