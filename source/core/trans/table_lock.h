/*
 * table_lock.h - what the table-lock files of the transaction floor share:
 * the questions they ask of the handle and its mark chain, the walk over a
 * table's drawers in packet order, the growth of the packets' arrays, and
 * the whole-structure checker of the lock records.
 *
 * Internal to trans/ (lock_info.cpp, lock_request.cpp, lock_release.cpp,
 * snapshot.cpp, access_check.cpp, trans_status.cpp). The caller owns the handle
 * (one thread at a time).
 * C++ only.
 */
#ifndef KIV_CORE_TABLE_LOCK_H
#define KIV_CORE_TABLE_LOCK_H

#include <algorithm>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace kiv::lock {

/* Exclusive mode (the low two bits of the open mode 1): no table locks. */
inline bool exclusive(KIV_DB_C db) { return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_EXCLUSIVE; }

/* A handle that may not write: opened read-only, or read-only as a union
 * or because of triggers. */
inline bool readOnly(KIV_DB_C db) {
    return (static_cast<uint32_t>(db->mode) & 3u) == KIV_OPEN_READONLY || db->db_read_only == DB_READ_ONLY;
}

inline KIV_ERR errOf(KIV_DB_C db, KIV_ERR hErr) { return hErr != nullptr ? hErr : db->head.hErr; }

/* The low four bits of a status: 1 read, 2 write, 4 snapshot, 8 exclusive. */
inline uint32_t kindOf(KIV_PRIVATE_LOCK_STATUS s) { return static_cast<uint32_t>(s) & KIV_LOCK_KIND_MASK; }
inline bool has(KIV_PRIVATE_LOCK_STATUS s, uint32_t bits) { return (static_cast<uint32_t>(s) & bits) != 0; }

/* Calls f(drawer number) for each drawer of the table in the order the
 * packets list them: the table's own, each key's that has one (an AVL key
 * has none), each reference's it declares, each large-object column's.
 * The schema keeps exactly that list per table. The first failure of f
 * ends the walk. */
template <class F>
KIV_RETCODE forEachDrawer(SCH_TBL_INFO_C ti, F &&f) {
    KIV_ASSERT(ti != nullptr);
    for (SCH_DRAWER_INFO_C d = sch_iterate_table_drawers(ti, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_table_drawers(ti, d, KIV_FORWARD))
        KIV_TRY(f(sch_drawer_id(d)));
    return sOKAY;
}

inline uint32_t drawerCount(SCH_TBL_INFO_C ti) {
    uint32_t n = 0;
    (void)forEachDrawer(ti, [&](KIV_DRAWER) {
        ++n;
        return sOKAY;
    });
    return n;
}

/* Makes room for `need` entries in an array of the handle's tag that holds
 * *size; the used entries are kept. eNOMEMORY leaves the array as it was. */
template <class T>
KIV_RETCODE reserve(PSP_MEMTAG tag, T **array, uint32_t *size, uint32_t used, uint64_t need) {
    KIV_ASSERT(used <= *size && (used == 0 || *array != nullptr));
    if (need <= *size) return sOKAY;
    if (need > UINT32_MAX / 2) return eNOMEMORY;
    uint64_t grown = std::max<uint64_t>({need, uint64_t{*size} * 2, 8});
    T *fresh = kiv::tagNewArray<T>(tag, static_cast<size_t>(grown));
    if (fresh == nullptr) return eNOMEMORY;
    if (used != 0) std::memcpy(fresh, *array, used * sizeof(T));
    if (*array != nullptr) PSP_FREE_MEM(*array, tag);
    *array = fresh;
    *size = static_cast<uint32_t>(grown);
    return sOKAY;
}

/* The record of table when the handle has one, else NULL; nothing is made. */
KIV_TABLE_LOCK_INFO findRecord(KIV_DB_C db, KIV_TABLE_ID table);

/* Whether the server holds a write lock of the handle on the table: held
 * write (770, 776, 833), or released inside the update but kept by the
 * server until its end (34, 353), or used as a read (386). */
inline bool serverHoldsWrite(KIV_PRIVATE_LOCK_STATUS s) {
    switch (s) {
        case KIV_LOCK_STATUS_WRITE:
        case KIV_LOCK_STATUS_EXCLUSIVE:
        case KIV_LOCK_STATUS_READ_UPGRADED:
        case KIV_LOCK_STATUS_READ_UPGRADED_RELEASED:
        case KIV_LOCK_STATUS_WRITE_RELEASED:
        case KIV_LOCK_STATUS_WRITE_DOWNGRADE:
            return true;
        default:
            return false;
    }
}

/* catalogWriteLocked follows the system-files table's record: set while the
 * server holds the handle's write lock on it (every other handle's start
 * read-locks that table, so the write lock covers every table). */
void syncCatalogFlag(KIV_DB db);

/* Brings one drawer of a table just locked or snapshotted up to date with
 * the stamp the lock manager answered (lockmanager_ts): unless the cached
 * items are as new (a stamp not above subcache_ts), the drawer's key
 * cursors are marked for repositioning and its items dropped; for a drawer
 * of the system-files table (system), a changed catalog once cached sets
 * *schemaChange. The item floor's and the repositioning's codes. */
KIV_NODISCARD KIV_RETCODE refreshDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawer, bool system, bool *schemaChange);

/* Asserts the invariants of every lock record of the handle: a known
 * status, a currType that goes with it, prevType and currType among 'f',
 * 'r', 'w', the record keyed by its table's index, and catalogWriteLocked
 * only while the system-files table's record asks for a write. Does
 * nothing when assertions are compiled away. */
void checkRecords(KIV_DB_C db);

} // namespace kiv::lock

#endif /* KIV_CORE_TABLE_LOCK_H */
