// trans_mark.cpp - the chain of transaction marks of a handle: what is
// active, making a mark or a root, taking marks off the chain (deleting one
// anywhere, cleaning up the newest at the end of a transaction), merging a
// freed nested mark into the enclosing one, and ending a nested mark while
// keeping its changes.
//
// A mark with the update bit owns a mark of the same identity (its address)
// in every member's item cache; the versions of items changed under it
// belong to that cache mark. Taking a mark off the chain therefore releases
// its cache mark too, which merges those versions into the enclosing level.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/tag_new.h"
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

KIV_TABLE_ID **listOf(KIV_TRANS t, TRANS_TABLE_LIST which, uint32_t **num, uint32_t **size) {
    switch (which) {
        case TRANS_READ_LOCKS:
            *num = &t->numReadLocks;
            *size = &t->sizeReadLocks;
            return &t->readLocks;
        case TRANS_WRITE_LOCKS:
            *num = &t->numWriteLocks;
            *size = &t->sizeWriteLocks;
            return &t->writeLocks;
        case TRANS_SNAPSHOT_TABLES:
            break;
    }
    *num = &t->numSnapshotTables;
    *size = &t->sizeSnapshotTables;
    return &t->snapshotTables;
}

void freeList(KIV_DB db, KIV_TABLE_ID *&list, uint32_t &num, uint32_t &size) {
    if (list != nullptr) PSP_FREE_MEM(list, db->head.mtag);
    list = nullptr;
    num = size = 0;
}

// Records of marks the application held are retired instead of going back
// to the pool. The application may still pass its handle after the mark is
// gone (after kiv_transFree merged it, or its transaction ended), and the
// public calls must then answer eINVTRANSID by reading the record's magic:
// the record has to stay readable and must not turn into a live mark at
// once. A retired record keeps magic 0 and freed set, lives on in the
// handle's tag (so reading it is never a read of freed memory while the
// handle lives), and is reused for a new mark only once more than
// KIV_TRANS_RETIRED_KEPT others wait behind it, oldest first: a stale
// handle reads as freed at least until that many more of the
// application's marks have gone, and the records never outnumber the
// most marks the application held at once plus those kept, however many
// transactions a handle runs. A pool would hand the newest record out
// again at the very next start, and free records beyond its limit. A
// registry of live handles would need the database to look in, which a
// stale handle cannot be trusted to name.
void retire(KIV_DB db, KIV_TRANS m) {
    m->freed = KIV_TRUE;
    m->trnext = m->trprev = nullptr;
    if (db->retiredMarksEnd != nullptr)
        db->retiredMarksEnd->trnext = m;
    else
        db->retiredMarks = m;
    db->retiredMarksEnd = m;
    ++db->numRetiredMarks;
}

// Gives a mark record back: its id to the pool, the record to the pool or,
// when the application held it, to the retired records.
void giveBack(KIV_DB db, KIV_TRANS m) {
    if (m->id != nullptr) psp_poolPut(db->trmark_pool, m->id);
    m->id = nullptr;
    m->magic = 0;
    if (m->heldByCaller)
        retire(db, m);
    else
        psp_poolPut(db->trmark_pool, m);
}

// A zeroed record for a new mark: the oldest retired one when more than
// KIV_TRANS_RETIRED_KEPT wait, else one from the pool.
KIV_TRANS takeRecord(KIV_DB db) {
    if (db->numRetiredMarks <= KIV_TRANS_RETIRED_KEPT) return kiv::poolNew<KIV_TRANS_S>(db->trmark_pool);
    KIV_TRANS m = db->retiredMarks;
    KIV_ASSERT(m != nullptr && m->magic == 0 && m->freed);
    db->retiredMarks = m->trnext;
    if (db->retiredMarks == nullptr) db->retiredMarksEnd = nullptr;
    --db->numRetiredMarks;
    *m = KIV_TRANS_S{};
    return m;
}

// Releases the mark's cache mark into the enclosing level, when it has one.
KIV_RETCODE releaseCacheMark(KIV_TRANS m) {
    if (!m->hasMark) return sOKAY;
    m->hasMark = KIV_FALSE;
    return dio_cleanup_mark(m->db, m);
}

// Queues the release of the locks a mark holds. A mark that holds none (every
// mark of an exclusive handle) has nothing to queue.
KIV_RETCODE queueReleases(KIV_TRANS m) { return holdsLocks(m) ? transBuildFreeLockPackets(m) : sOKAY; }

// A mark that transFree can merge: a nested mark holding no lock.
bool mergeable(KIV_TRANS m) { return !isRoot(m->transType) && !holdsLocks(m); }

} // namespace

KIV_TRANS kiv::trans::findMarkById(KIV_DB_C db, const char *tid) {
    if (tid == nullptr) return nullptr;
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
        if (m->id != nullptr && std::strcmp(m->id, tid) == 0) return m;
    return nullptr;
}

KIV_RETCODE kiv::trans::deleteMarksThrough(KIV_TRANS trans) {
    KIV_DB db = trans->db;
    KIV_ASSERT(chainHolds(db, trans));
    KIV_RETCODE rc = sOKAY;
    for (;;) {
        KIV_TRANS m = db->trmark;
        const bool last = m == trans;
        const KIV_RETCODE deleted = deleteMark(m);
        if (rc == sOKAY) rc = deleted;
        if (last) return rc;
    }
}

KIV_BOOL_T is_trans_active(KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    return db->trmark != nullptr && db->trmark != db->excl_mark ? KIV_TRUE : KIV_FALSE;
}

KIV_BOOL_T dbUpdateActive(KIV_DB_C db) {
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
        if (isRootUpdate(m)) return KIV_TRUE;
    return KIV_FALSE;
}

KIV_BOOL_T dbSnapshotActive(KIV_DB_C db) {
    if (db->rot) return KIV_TRUE;
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
        if (m->transType == KIV_TRANS_ROOT_SNAPSHOT) return KIV_TRUE;
    return KIV_FALSE;
}

KIV_RETCODE dbTransActive(KIV_DB_C db, KIV_BOOL_T *active) {
    KIV_ASSERT(db != nullptr && active != nullptr);
    *active = dbUpdateActive(db);
    return sOKAY;
}

KIV_RETCODE transAddTable(KIV_TRANS trans, TRANS_TABLE_LIST which, KIV_TABLE_ID table) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    uint32_t *num = nullptr, *size = nullptr;
    KIV_TABLE_ID **list = listOf(trans, which, &num, &size);
    KIV_ASSERT(*num <= *size);
    if (*num == *size) {
        const uint32_t grown = *size == 0 ? 4 : *size * 2;
        auto *bigger = kiv::tagNewArray<KIV_TABLE_ID>(trans->db->head.mtag, grown);
        if (bigger == nullptr) return eNOMEMORY;
        if (*num != 0) std::memcpy(bigger, *list, *num * sizeof(KIV_TABLE_ID));
        if (*list != nullptr) PSP_FREE_MEM(*list, trans->db->head.mtag);
        *list = bigger;
        *size = grown;
    }
    (*list)[(*num)++] = table;
    return sOKAY;
}

KIV_RETCODE dbTransMark(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out) {
    KIV_ASSERT(db != nullptr && db->trmark_pool != nullptr);
    if (db->rot) return KIV_RAISE(hErr, eSNAPSHOTACTIVE, "dbTransMark");
    // Nothing nests inside a snapshot; the starts refuse that before here.
    KIV_ASSERT(db->trmark == nullptr || db->trmark->transType != KIV_TRANS_ROOT_SNAPSHOT);
    const char *text = tid != nullptr ? tid : "";
    const size_t len = std::strlen(text) + 1;
    KIV_TRANS m = takeRecord(db);
    char *id =
        m != nullptr
            ? static_cast<char *>(psp_poolGetMem(db->trmark_pool, len, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__))
            : nullptr;
    if (id == nullptr) {
        if (m != nullptr) psp_poolPut(db->trmark_pool, m);
        return KIV_RAISE(hErr, eNOMEMORY, "dbTransMark");
    }
    std::memcpy(id, text, len);
    m->id = id;
    m->db = db;
    m->transType = type;
    m->magic = KIV_TRANS_MAGIC;
    if (isUpdate(type)) {
        const KIV_RETCODE rc = dio_set_mark(db, m);
        if (rc != sOKAY) {
            // The members before the failing one opened the mark: close it
            // there again, or their caches would keep a mark whose owner is
            // gone (and a later release or rollback would never find it).
            (void)dio_cleanup_mark(db, m); // releasing an empty mark cannot fail
            giveBack(db, m);
            return KIV_RAISE(hErr, rc, "dbTransMark");
        }
        m->hasMark = KIV_TRUE;
    }
    m->trnext = db->trmark;
    if (db->trmark != nullptr) db->trmark->trprev = m;
    db->trmark = m;
    if (out != nullptr) {
        m->hasReference = KIV_TRUE;
        *out = m;
    }
    KIV_CHECK(dbCheckTransChain(db));
    return sOKAY;
}

namespace {

// Whether a commit would write anything: changed items in a member's cache,
// or items precommitted already.
bool holdsChanges(KIV_DB_C db) {
    if (db->tr_precommitted != 0) return true;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i)
        if (b_vcacheGetModifiedCount(db->db_inst[i].cache) > 0) return true;
    return false;
}

} // namespace

KIV_RETCODE dbTransBegin(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out) {
    KIV_ASSERT(db != nullptr && isRoot(type));
    if (db->rot) return KIV_RAISE(hErr, eSNAPSHOTACTIVE, "dbTransBegin");
    if (type == KIV_TRANS_ROOT_UPDATE && updateRefused(db)) return KIV_RAISE(hErr, eREADONLY, "dbTransBegin");
    if (dbUpdateActive(db)) return KIV_RAISE(hErr, eTRACTIVE, "dbTransBegin");
    // An exclusive handle may change data outside transactions: those
    // changes are committed before a transaction takes over the cache (a
    // cache without them has nothing to commit, and a read start then costs
    // no call to the file servers).
    if (exclusiveMode(db) && db->db_read_only == DB_READ_WRITE && holdsChanges(db)) KIV_TRY(dio_flush(db));
    return dbTransMark(db, tid, type, hErr, out);
}

KIV_RETCODE deleteMark(KIV_TRANS mark) {
    KIV_ASSERT(mark != nullptr && mark->magic == KIV_TRANS_MAGIC);
    KIV_DB db = mark->db;
    KIV_ASSERT(mark != db->excl_mark && chainHolds(db, mark));
    if (mark->trprev != nullptr)
        mark->trprev->trnext = mark->trnext;
    else
        db->trmark = mark->trnext;
    if (mark->trnext != nullptr) mark->trnext->trprev = mark->trprev;
    mark->trnext = mark->trprev = nullptr;
    KIV_RETCODE rc = releaseCacheMark(mark);
    KIV_ASSERT(rc == sOKAY); // a release finds its mark or has nothing to do
    if (!isRoot(mark->transType)) rc = queueReleases(mark);
    if (mark->numSnapshotTables != 0) {
        KIV_RETCODE r2 = dbSnapshotEnd(db);
        if (rc == sOKAY) rc = r2;
        r2 = dbFreeTableSnapshots(db, mark->numSnapshotTables, mark->snapshotTables);
        if (rc == sOKAY) rc = r2;
    }
    freeList(db, mark->readLocks, mark->numReadLocks, mark->sizeReadLocks);
    freeList(db, mark->writeLocks, mark->numWriteLocks, mark->sizeWriteLocks);
    freeList(db, mark->snapshotTables, mark->numSnapshotTables, mark->sizeSnapshotTables);
    giveBack(db, mark);
    KIV_CHECK(dbCheckTransChain(db));
    return rc;
}

void cleanupMark(KIV_TRANS mark) {
    KIV_ASSERT(mark != nullptr && mark->magic == KIV_TRANS_MAGIC);
    KIV_DB db = mark->db;
    KIV_ASSERT(mark == db->trmark);
    db->trmark = mark->trnext;
    if (db->trmark != nullptr) db->trmark->trprev = nullptr;
    mark->trnext = nullptr;
    // The whole transaction's releases are built after the last mark is
    // gone (dbBuildTransLockPackets), and they cover whatever could not be
    // queued here.
    (void)queueReleases(mark);
    freeList(db, mark->readLocks, mark->numReadLocks, mark->sizeReadLocks);
    freeList(db, mark->writeLocks, mark->numWriteLocks, mark->sizeWriteLocks);
    freeList(db, mark->snapshotTables, mark->numSnapshotTables, mark->sizeSnapshotTables);
    if (mark != db->excl_mark) {
        const KIV_RETCODE rc = releaseCacheMark(mark);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
        giveBack(db, mark);
    }
    KIV_CHECK(dbCheckTransChain(db));
}

KIV_RETCODE transFree(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    if (!mergeable(trans)) {
        // A root, or a mark holding locks, stays until its transaction ends.
        trans->freed = KIV_TRUE;
        return sOKAY;
    }
    KIV_TRANS m = trans;
    while (m != nullptr) {
        KIV_TRANS newer = m->trprev;
        KIV_TRANS older = m->trnext;
        if (m->hasMark && m->hasReference && older != nullptr && older != db->excl_mark && !older->hasMark) {
            // The enclosing mark has no cache mark of its own (a nested read
            // inside an update): it takes this one over, so that the changes
            // are its own and a rollback of it undoes them.
            for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
                const KIV_RETCODE rc = b_vcacheUpdateMarkCtx(db->db_inst[i].cache, m, older);
                KIV_ASSERT(rc == sOKAY); // fails only on NULL arguments
                (void)rc;
            }
            older->hasMark = KIV_TRUE;
            m->hasMark = KIV_FALSE;
        }
        KIV_TRY(deleteMark(m)); // releases the cache mark into the enclosing one
        if (newer == nullptr || newer->hasReference || !mergeable(newer)) break;
        m = newer;
    }
    return sOKAY;
}

KIV_RETCODE transDeleteMark(KIV_TRANS trans) {
    KIV_ASSERT(trans != nullptr && trans->magic == KIV_TRANS_MAGIC);
    KIV_DB db = trans->db;
    if (trans != db->trmark) {
        if (KIV_TRANS update = rootUpdateAbove(trans); update != nullptr) KIV_TRY(transCommit(update));
        while (db->trmark != trans) KIV_TRY(deleteMark(db->trmark));
    }
    return deleteMark(trans);
}

KIV_RETCODE dbTransDeleteMark(KIV_DB db, const char *tid, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr);
    if (!is_trans_active(db)) return KIV_RAISE(hErr, eNOSTART, "dbTransDeleteMark");
    KIV_TRANS m = findMarkById(db, tid);
    if (m == nullptr || m == oldestMark(db)) return KIV_RAISE(hErr, eINVTRANSID, "dbTransDeleteMark");
    return transDeleteMark(m);
}
