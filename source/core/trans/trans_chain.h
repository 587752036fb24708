/*
 * trans_chain.h - small readers of a handle's chain of transaction marks,
 * shared by the files of the transaction floor: the kind of a mark, the
 * handle's mode, and walks along the chain. Internal to trans/.
 *
 * The chain: db->trmark is the newest mark, trnext leads to older marks,
 * trprev back to newer ones. The handle's excl_mark may stand at the old
 * end of the chain (an exclusive handle's "no transaction"); the walks stop
 * there, since it is no part of any transaction.
 *
 * C++ only.
 */
#ifndef KIV_CORE_TRANS_CHAIN_H
#define KIV_CORE_TRANS_CHAIN_H

#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"
#include "txenums.h"

namespace kiv::trans {

inline bool isUpdate(KIV_TRANS_TYPE t) { return (static_cast<uint32_t>(t) & KIV_TRANS_BIT_UPDATE) != 0; }
inline bool isRoot(KIV_TRANS_TYPE t) { return (static_cast<uint32_t>(t) & KIV_TRANS_BIT_ROOT) != 0; }
inline bool isRootUpdate(KIV_TRANS m) { return m->transType == KIV_TRANS_ROOT_UPDATE; }
inline bool holdsLocks(KIV_TRANS m) { return m->numReadLocks != 0 || m->numWriteLocks != 0; }

// The low two bits of the open mode: 0 shared, 1 exclusive, 2 read-only.
inline uint32_t modeKind(KIV_DB_C db) { return static_cast<uint32_t>(db->mode) & 3u; }
inline bool exclusiveMode(KIV_DB_C db) { return modeKind(db) == KIV_OPEN_EXCLUSIVE; }
inline bool simpleServer(KIV_DB_C db) { return db->hTFS != nullptr && db->hTFS->type == TFS_TYPE_SIMPLE; }

// Whether a root update is refused on this handle: a read-only mode, or an
// exclusive handle that is read-only (an exclusive handle asks the lock
// manager nothing, so only this check keeps it from writing). Applies to an
// update on top of a read transaction as much as to one of its own.
inline bool updateRefused(KIV_DB_C db) {
    return modeKind(db) == KIV_OPEN_READONLY || (exclusiveMode(db) && db->db_read_only != DB_READ_WRITE);
}

// A mark of a transaction (not the exclusive placeholder), checked.
inline bool liveMark(KIV_DB_C db, KIV_TRANS m) {
    return m != nullptr && m != db->excl_mark && m->magic == KIV_TRANS_MAGIC && m->db == db;
}

// The oldest mark of the running transaction (its root), or NULL.
inline KIV_TRANS oldestMark(KIV_DB_C db) {
    KIV_TRANS m = db->trmark;
    if (m == nullptr || m == db->excl_mark) return nullptr;
    while (m->trnext != nullptr && m->trnext != db->excl_mark) m = m->trnext;
    return m;
}

// The root update that stands newer than mark in the chain, or NULL.
inline KIV_TRANS rootUpdateAbove(KIV_TRANS mark) {
    for (KIV_TRANS m = mark->trprev; m != nullptr; m = m->trprev)
        if (isRootUpdate(m)) return m;
    return nullptr;
}

// Whether mark is in the handle's chain (a failure path may have ended the
// whole transaction under a caller that still holds one of its marks).
inline bool chainHolds(KIV_DB_C db, KIV_TRANS mark) {
    for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
        if (m == mark) return true;
    return false;
}

// The newest mark whose identifier is tid, or NULL.
KIV_TRANS findMarkById(KIV_DB_C db, const char *tid);

/* Deletes every mark newer than trans, then trans, going on past a failure;
 * the first failure is the answer. */
KIV_RETCODE deleteMarksThrough(KIV_TRANS trans);

} // namespace kiv::trans

#endif /* KIV_CORE_TRANS_CHAIN_H */
