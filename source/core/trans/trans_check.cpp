// trans_check.cpp - the whole-chain checker of a handle's transaction marks,
// run after every change of the chain in assertion builds.
//
// Cache marks: every update mark opens one in each member's cache, in chain
// order, so each member's open cache marks, newest first, are those of the
// chain's marks that have one. A precommit closes them early (the cache's
// commit walk merges every open mark of a member it wrote, and a member
// without changes releases the newest transaction's mark), so a member's
// cache marks are checked as the chain's in order with some left out: what
// may never happen is a cache mark the chain does not own, or one out of
// order.
//
// Retired records (trans_mark.cpp) are checked with the chain: they are
// what a stale handle of the application reads.
#include "core/trans/trans_chain.h"

using namespace kiv::trans;

namespace {

bool validType(KIV_TRANS_TYPE t) {
    switch (t) {
        case KIV_TRANS_NESTED_UPDATE:
        case KIV_TRANS_NESTED_READ:
        case KIV_TRANS_NESTED_SNAPSHOT:
        case KIV_TRANS_ROOT_UPDATE:
        case KIV_TRANS_ROOT_READ:
        case KIV_TRANS_ROOT_SNAPSHOT:
            return true;
    }
    return false;
}

bool isRead(KIV_TRANS m) { return m->transType == KIV_TRANS_ROOT_READ || m->transType == KIV_TRANS_NESTED_READ; }

void checkLists(KIV_TRANS m) {
    KIV_ASSERT(m->numReadLocks <= m->sizeReadLocks && (m->sizeReadLocks == 0) == (m->readLocks == nullptr));
    KIV_ASSERT(m->numWriteLocks <= m->sizeWriteLocks && (m->sizeWriteLocks == 0) == (m->writeLocks == nullptr));
    KIV_ASSERT(m->numSnapshotTables <= m->sizeSnapshotTables &&
               (m->sizeSnapshotTables == 0) == (m->snapshotTables == nullptr));
}

// The member's open cache marks, newest first, are the chain's marks with a
// cache mark, in the same order, some possibly closed by a precommit.
void checkCacheMarks(KIV_DB_C db, const DB_INSTANCE &dbi) {
    if (dbi.cache == nullptr) return;
    const VCACHE_MARK *cm = dbi.cache->curr_mark;
    const VCACHE_MARK *outer = &dbi.cache->default_mark;
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark && cm != outer; m = m->trnext)
        if (m->hasMark && cm->markCtx == m) cm = cm->older;
    KIV_ASSERT_MSG(cm == outer, "member %u holds a cache mark that no mark of the chain owns, or out of order",
                   static_cast<unsigned>(dbi.uno));
}

} // namespace

void dbCheckTransChain(KIV_DB_C db) {
    if (!KIV_ASSERTIONS_ON) return;
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_ASSERT(db->trmark == nullptr || db->trmark->trprev == nullptr);
    KIV_TRANS newer = nullptr;
    KIV_TRANS rootUpdate = nullptr;
    for (KIV_TRANS m = db->trmark; m != nullptr; newer = m, m = m->trnext) {
        KIV_ASSERT(m->magic == KIV_TRANS_MAGIC && m->db == db);
        KIV_ASSERT(m->trprev == newer);
        if (m == db->excl_mark) {
            // The exclusive placeholder only ever stands at the old end.
            KIV_ASSERT(m->trnext == nullptr);
            break;
        }
        KIV_ASSERT(validType(m->transType));
        KIV_ASSERT(m->id != nullptr);
        checkLists(m);
        const bool oldest = m->trnext == nullptr || m->trnext == db->excl_mark;
        // The oldest mark is a root, except on an exclusive handle, which
        // changes rows outside transactions: the row engine's nested update
        // is then the whole chain. The only root above another mark is an
        // update started inside a read transaction.
        KIV_ASSERT(!oldest || isRoot(m->transType) || (exclusiveMode(db) && m->transType == KIV_TRANS_NESTED_UPDATE));
        KIV_ASSERT(oldest || !isRoot(m->transType) || isRootUpdate(m));
        // Nothing stands on top of a root snapshot.
        KIV_ASSERT(m->transType != KIV_TRANS_ROOT_SNAPSHOT || newer == nullptr);
        if (isRootUpdate(m)) {
            KIV_ASSERT_MSG(rootUpdate == nullptr, "two root updates in one chain");
            rootUpdate = m;
        } else if (rootUpdate != nullptr) {
            // Below a root update stand only the reads it was started in.
            KIV_ASSERT(isRead(m));
        }
        // Every update mark has its cache mark; a mark without the update bit
        // has one only when it took over a freed nested update's (a read
        // nested inside an update).
        KIV_ASSERT(!isUpdate(m->transType) || m->hasMark);
        KIV_ASSERT(!m->hasMark || isUpdate(m->transType) || m->transType == KIV_TRANS_NESTED_READ);
    }
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) checkCacheMarks(db, db->db_inst[i]);
    // The retired records of marks the application held: dead (magic 0,
    // freed), each in no chain, as many as counted.
    uint32_t retired = 0;
    KIV_TRANS last = nullptr;
    for (KIV_TRANS m = db->retiredMarks; m != nullptr; last = m, m = m->trnext) {
        KIV_ASSERT(m->magic == 0 && m->freed && m->heldByCaller && m->trprev == nullptr && m->id == nullptr);
        KIV_ASSERT(m != db->trmark && m != db->excl_mark);
        ++retired;
    }
    KIV_ASSERT(retired == db->numRetiredMarks && last == db->retiredMarksEnd);
}
