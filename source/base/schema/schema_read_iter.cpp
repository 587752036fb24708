// schema_read_iter.cpp - iterators and lookups of the schema model, and the
// three structures a schema builds on first use: the by-name table array and
// the database-wide key and large-object column lists.
//
// Schemas are shared by worker threads once finalised, so the first use of a
// lazy structure may come from several threads at once. Each is published
// through an atomic pointer: readers load it with acquire order; a thread
// that finds it missing builds it under one process-wide lock, checks again
// first, and stores it with release order. Building is rare (once per
// schema), so a single lock for all schemas costs nothing. Superseded
// by-name arrays stay in the schema's tag, so a reader still holding one
// never sees freed memory.
#include <strings.h>

#include <atomic>
#include <mutex>

#include "base/containers/btree.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "psp/psp_lock.h"

namespace {

// Guards the first build of all three lazy structures, for every schema in the process. A
// std::mutex must not be locked again by the thread that holds it, so the build functions, which
// run under it, must not call sch_find_table_by_name, sch_find_key_by_name or the database-wide
// list iterators.
std::mutex lazyBuildLock;

template <class T>
T loadAcquire(T &field) {
    // Pairs with storeRelease: a thread that sees the pointer here also sees the array or list
    // contents written before it was stored. The field itself is a plain pointer, so shared
    // accesses to it have to go through these two helpers.
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <class T>
void storeRelease(T &field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_release);
}

// A slot iterator: the next filled slot after prev's index (or from the
// first or last slot when prev is none) in the direction asked, between
// first and bound - 1, for which keep(item) holds.
template <class T, class Keep>
T *slotIterate(T *const *slots, uint32_t first, uint32_t bound, bool hasPrev, uint32_t prevNdx, KIV_DIRECTION dir,
               Keep keep) {
    // An owner with nothing of this kind may have no slot array at all.
    if (!slots) return nullptr;
    // Signed and wider than the indexes, so a reverse walk can step below slot 0 and stop: after
    // slot 0, or with bound 0, i is -1. In uint32_t it would wrap to a huge index.
    int64_t i;
    if (dir == KIV_REVERSE) {
        i = hasPrev ? static_cast<int64_t>(prevNdx) - 1 : static_cast<int64_t>(bound) - 1;
        // A previous index past the end is pulled back to the last slot instead of reading beyond
        // the array: with bound 5 and prevNdx 9, i goes from 8 to 4.
        if (i >= static_cast<int64_t>(bound)) i = static_cast<int64_t>(bound) - 1;
        for (; i >= static_cast<int64_t>(first); i--) {
            // Empty slots are tested first, so the keep functions may read the item without a NULL
            // check.
            if (slots[i] && keep(slots[i])) return slots[i];
        }
    } else {
        i = hasPrev ? static_cast<int64_t>(prevNdx) + 1 : static_cast<int64_t>(first);
        // A previous item from below the range starts the walk at its first slot: with first 5 and
        // prevNdx 2, i goes from 3 to 5.
        if (i < static_cast<int64_t>(first)) i = first;
        for (; i < static_cast<int64_t>(bound); i++) {
            if (slots[i] && keep(slots[i])) return slots[i];
        }
    }
    return nullptr;
}

// Takes const void * so that one function serves every record type passed to slotIterate.
constexpr auto kKeepAll = [](const void *) { return true; };

// A list iterator over an array of pointers: the neighbour of prev, or the
// first or last item when prev is none.
template <class T>
T *listIterate(T *const *items, uint32_t count, const void *prev, KIV_DIRECTION dir) {
    if (!items || count == 0) return nullptr;
    if (!prev) return dir == KIV_REVERSE ? items[count - 1] : items[0];
    // The position of prev is not stored for these arrays, so each step searches for it from the
    // start. The walk relies on each pointer occurring once: in A, B, A a forward step from the
    // second A would find the first and return to B.
    for (uint32_t i = 0; i < count; i++) {
        if (items[i] != prev) continue;
        if (dir == KIV_REVERSE) return i > 0 ? items[i - 1] : nullptr;
        return i + 1 < count ? items[i + 1] : nullptr;
    }
    // An item that is not in this list ends the walk.
    return nullptr;
}

// The same over an array of records held by value.
template <class T>
const T *arrayIterate(const T *items, uint32_t count, const T *prev, KIV_DIRECTION dir) {
    if (!items || count == 0) return nullptr;
    if (!prev) return dir == KIV_REVERSE ? &items[count - 1] : &items[0];
    // The position comes from pointer arithmetic, so prev must be the record inside this array. A
    // copy of it held elsewhere falls outside the range and ends the walk.
    if (prev < items || prev >= items + count) return nullptr;
    uint32_t i = static_cast<uint32_t>(prev - items);
    if (dir == KIV_REVERSE) return i > 0 ? &items[i - 1] : nullptr;
    return i + 1 < count ? &items[i + 1] : nullptr;
}

// Callers hold read-only handles, yet a first read stores the by-name array or a list in the
// schema and numbers the tables through nameNdx. Only those lazy paths need the cast.
SCH_INFO writable(SCH_INFO_C sch) { return const_cast<SCH_INFO>(sch); }

// ---- the by-name table array ----------------------------------------------------
//
// The array is preceded by its count, so that a lookup never reads past it
// even when the table count has changed since it was built; a stale array
// is rebuilt.

size_t byNameCount(SCH_TBL_INFO *arr) { return reinterpret_cast<size_t *>(arr)[-1]; }

// Returns the pointer just after the stored count, so the start of the allocation is one size_t
// before it. Runs under lazyBuildLock, and gives NULL with everything released when memory or the
// tree fails.
SCH_TBL_INFO *buildByName(SCH_INFO sch) {
    size_t n = sch_num_user_tables(sch);
    void *block = nullptr;
    if (psp_getMem_rc(sizeof(size_t) + n * sizeof(SCH_TBL_INFO), sch->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr,
                      &block, __FILE__, __LINE__) != sOKAY ||
        !block) {
        return nullptr;
    }
    *static_cast<size_t *>(block) = n;
    auto *arr = reinterpret_cast<SCH_TBL_INFO *>(static_cast<size_t *>(block) + 1);

    // The tree serves only to sort: tables go in by index and come out by name, case ignored. It
    // holds pointers to the records and is destroyed once the array is filled.
    B_BT tree = nullptr;
    if (B_BT_CREATE("tablesByName", tbl_name_cmp, 16, 0, nullptr, &tree) != sOKAY) {
        psp_freeMem(block, sch->tag, __FILE__, __LINE__);
        return nullptr;
    }
    bool ok = true;
    // Starts at 1 because slot 0 is not a user table. Tables without a name are left out, since
    // both the tree's comparison and the later search read the name.
    for (KIV_TBL_INDEX i = 1; i < sch->next_table && ok; i++) {
        SCH_TBL_INFO t = sch->tables[i];
        if (t && t->name) ok = b_btAdd(tree, t) == sOKAY;
    }
    size_t got = 0;
    if (ok) {
        // The block has room for n pointers, so the walk stops there even if the tree holds more.
        // Tables beta, Alpha and gamma give the array Alpha, beta, gamma with nameNdx 0, 1 and 2.
        for (void *p = b_btFirst(tree); p && got < n; p = b_btNext(tree)) {
            auto *t = static_cast<SCH_TBL_INFO>(p);
            t->nameNdx = static_cast<uint32_t>(got);
            arr[got++] = t;
        }
    }
    b_btDestroy(tree);
    if (!ok) {
        psp_freeMem(block, sch->tag, __FILE__, __LINE__);
        return nullptr;
    }
    *static_cast<size_t *>(block) = got;
    return arr;
}

// Gives the sorted array, or NULL when it cannot be built, in which case the caller compares the
// tables one by one and the next lookup tries the build again.
SCH_TBL_INFO *tablesByName(SCH_INFO sch) {
    size_t want = sch_num_user_tables(sch);
    SCH_TBL_INFO *arr = loadAcquire(sch->tablesByName);
    // The count shows only that the number of tables changed. Replacing one table by another
    // leaves it equal, so such a step has to drop the array through schForgetLookups.
    if (arr && byNameCount(arr) == want) return arr;
    kiv::psp::ScopedLock<kiv::psp::StdMutex> guard(&lazyBuildLock, kiv::psp::LockRank::SchemaBuild);
    // Another thread may have built the array while this one waited for the lock, so the field is
    // read again before building.
    arr = loadAcquire(sch->tablesByName);
    if (arr && byNameCount(arr) == want) return arr;
    arr = buildByName(sch);
    if (arr) storeRelease(sch->tablesByName, arr);
    return arr;
}

// ---- the database-wide lists -------------------------------------------------------

B_LL buildKeyList(SCH_INFO sch) {
    B_LL list = nullptr;
    return kiv::schBuildKeyList(sch, &list) == sOKAY ? list : nullptr;
}

// Unlike the key list this starts at index 0 and goes through sch_find_table_by_ndx, which answers
// the system-files index with the built-in table rather than with the schema's slot.
B_LL buildBlobList(SCH_INFO sch) {
    B_LL list = nullptr;
    if (b_llCreate(KIV_FALSE, sch->tag, &list) != sOKAY) return nullptr;
    for (KIV_TBL_INDEX t = 0; t < sch->next_table; t++) {
        SCH_TBL_INFO_C tbl = sch_find_table_by_ndx(sch, t);
        if (!tbl || !tbl->cols) continue;
        for (KIV_COL_INDEX c = 0; c < tbl->next_col; c++) {
            SCH_COL_INFO col = tbl->cols[c];
            // Columns without a name are left out. A failed add discards the whole list, so a
            // partial one is never published.
            if (col && col->name && kiv::schColIsLob(col) && b_llAddTail(list, col) != sOKAY) {
                b_llDestroy(list);
                return nullptr;
            }
        }
    }
    return list;
}

// A failed build is not stored, so the next call tries again. An empty list is stored like any
// other and, with no count to compare as for the by-name array, stays in use until
// schForgetLookups drops it.
B_LL lazyList(SCH_INFO sch, B_LL &field, B_LL (*build)(SCH_INFO)) {
    B_LL list = loadAcquire(field);
    if (list) return list;
    kiv::psp::ScopedLock<kiv::psp::StdMutex> guard(&lazyBuildLock, kiv::psp::LockRank::SchemaBuild);
    list = loadAcquire(field);
    if (!list) {
        list = build(sch);
        if (list) storeRelease(field, list);
    }
    return list;
}

// Only whether prev is NULL matters, since the list's own cursor holds the position. A second walk
// of the same list inside the first, even in one thread, moves that cursor and makes the outer
// walk go on from the wrong place.
void *listStep(B_LL list, const void *prev, KIV_DIRECTION dir) {
    if (!list) return nullptr;
    if (!prev) return dir == KIV_REVERSE ? b_llLast(list) : b_llFirst(list);
    return dir == KIV_REVERSE ? b_llPrev(list) : b_llNext(list);
}

} // namespace

// On failure of an add the list is destroyed and *out stays as it was; *out is set only once the
// list is complete. The list points at the table's own key records and does not copy them.
KIV_RETCODE kiv::schBuildKeyList(SCH_INFO sch, B_LL *out) {
    B_LL list = nullptr;
    KIV_TRY(b_llCreate(KIV_FALSE, sch->tag, &list));
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; t++) {
        SCH_TBL_INFO tbl = sch->tables[t];
        if (!tbl || !tbl->keys) continue;
        for (KIV_KEY_INDEX k = 0; k < tbl->next_key; k++) {
            // Only empty slots are skipped. A key without a name still enters the list, which is
            // why sch_find_key_by_name tests the name before comparing.
            if (tbl->keys[k] == nullptr) continue;
            if (const KIV_RETCODE rc = b_llAddTail(list, tbl->keys[k]); rc != sOKAY) {
                b_llDestroy(list);
                return rc;
            }
        }
    }
    *out = list;
    return sOKAY;
}

extern "C" {

// ---- iterators ----------------------------------------------------------------------

SCH_TBL_INFO_C _sch_iterate_tables(SCH_INFO_C sch, KIV_BOOL_T all, SCH_TBL_INFO_C prev, KIV_DIRECTION dir) {
    // Without a schema the system-files table is the only one, so the walk over all tables gives
    // it once and then ends.
    if (!sch) return (all && !prev) ? sch_get_sysfiles_table() : nullptr;
    return slotIterate(sch->tables, all ? 0u : 1u, sch->next_table, prev != nullptr, prev ? prev->ndx : 0, dir,
                       kKeepAll);
}
SCH_TBL_INFO_C sch_iterate_tables(SCH_INFO_C sch, SCH_TBL_INFO_C prev, KIV_DIRECTION dir) {
    return _sch_iterate_tables(sch, KIV_FALSE, prev, dir);
}
SCH_TBL_INFO_C sch_iterate_all_tables(SCH_INFO_C sch, SCH_TBL_INFO_C prev, KIV_DIRECTION dir) {
    return _sch_iterate_tables(sch, KIV_TRUE, prev, dir);
}

SCH_DRAWER_INFO_C _sch_iterate_drawers(SCH_INFO_C sch, KIV_BOOL_T system, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir) {
    uint32_t first = system ? SCH_SYSFILES_TABLE_DRAWER : SCH_FIRST_USER_DRAWER;
    // The system flag means that system drawers are included along with the user drawers, not that
    // they come alone. Without a schema only the system ones are left to walk.
    if (!sch) return system ? sch_iterate_system_drawers(nullptr, prev, dir) : nullptr;
    return slotIterate(sch->drawers, first, sch->next_drawer, prev != nullptr, prev ? prev->ndx : 0, dir, kKeepAll);
}
SCH_DRAWER_INFO_C sch_iterate_user_drawers(SCH_INFO_C sch, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir) {
    return _sch_iterate_drawers(sch, KIV_FALSE, prev, dir);
}
SCH_DRAWER_INFO_C sch_iterate_all_drawers(SCH_INFO_C sch, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir) {
    return _sch_iterate_drawers(sch, KIV_TRUE, prev, dir);
}
SCH_DRAWER_INFO_C sch_iterate_system_drawers(SCH_INFO_C, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir) {
    // The system-files table's drawer list holds drawers 2, 3 and 4 at
    // positions 0 to 2.
    SCH_TBL_INFO_C sys = sch_get_sysfiles_table();
    // Drawer numbers are turned into list positions: after drawer 3, prevNdx is 1, and a forward
    // step takes position 2, which is drawer 4.
    return slotIterate(sys->drawers, 0, sys->num_drawers, prev != nullptr,
                       prev ? prev->ndx - SCH_SYSFILES_TABLE_DRAWER : 0, dir, kKeepAll);
}

SCH_DOMAIN_INFO_C sch_iterate_domains(SCH_INFO_C sch, SCH_DOMAIN_INFO_C prev, KIV_DIRECTION dir) {
    if (!sch) return nullptr;
    return slotIterate(sch->domains, 0, sch->next_domain, prev != nullptr, prev ? prev->ndx : 0, dir, kKeepAll);
}

SCH_COL_INFO_C sch_iterate_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->cols, 0, tbl->next_col, prev != nullptr, prev ? prev->ndx : 0, dir, kKeepAll);
}
// A column record can stay in its slot without a name. sch_iterate_cols still returns such a
// record; this walk skips it.
SCH_COL_INFO_C sch_iterate_cols_active(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->cols, 0, tbl->next_col, prev != nullptr, prev ? prev->ndx : 0, dir,
                       [](SCH_COL_INFO_C c) { return c->name != nullptr; });
}
// Only the type is tested here, not the name, so callers that want active columns must check the
// name themselves. The database-wide list from buildBlobList does check it.
SCH_COL_INFO_C sch_iterate_lob_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->cols, 0, tbl->next_col, prev != nullptr, prev ? prev->ndx : 0, dir,
                       [](SCH_COL_INFO_C c) { return kiv::schColIsLob(c); });
}
SCH_COL_INFO_C sch_iterate_non_lob_cols(SCH_TBL_INFO_C tbl, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->cols, 0, tbl->next_col, prev != nullptr, prev ? prev->ndx : 0, dir,
                       [](SCH_COL_INFO_C c) { return !kiv::schColIsLob(c); });
}
SCH_KEY_INFO_C sch_iterate_keys(SCH_TBL_INFO_C tbl, SCH_KEY_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->keys, 0, tbl->next_key, prev != nullptr, prev ? prev->ndx : 0, dir, kKeepAll);
}
SCH_KEY_INFO_C sch_iterate_keys_active(SCH_TBL_INFO_C tbl, SCH_KEY_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->keys, 0, tbl->next_key, prev != nullptr, prev ? prev->ndx : 0, dir,
                       [](SCH_KEY_INFO_C k) { return k->name != nullptr; });
}
SCH_REF_INFO_C sch_iterate_refs(SCH_TBL_INFO_C tbl, SCH_REF_INFO_C prev, KIV_DIRECTION dir) {
    return slotIterate(tbl->refs, 0, tbl->next_ref, prev != nullptr, prev ? prev->ndx : 0, dir, kKeepAll);
}
SCH_REF_INFO_C sch_iterate_ref_owners(SCH_TBL_INFO_C tbl, SCH_REF_INFO_C prev, KIV_DIRECTION dir) {
    // A reference has a position in its table's refs (ndx) and another in the owners array walked
    // here (owner_ndx). Stepping by ndx would continue from an unrelated slot.
    return slotIterate(tbl->owners, 0, tbl->next_own, prev != nullptr, prev ? prev->owner_ndx : 0, dir, kKeepAll);
}
SCH_DRAWER_INFO_C sch_iterate_table_drawers(SCH_TBL_INFO_C tbl, SCH_DRAWER_INFO_C prev, KIV_DIRECTION dir) {
    // The step uses the drawer's position in its table's list, tbl_ndx, not its database-wide
    // number ndx. The previous drawer must therefore come from the same table.
    return slotIterate(tbl->drawers, 0, tbl->num_drawers, prev != nullptr, prev ? prev->tbl_ndx : 0, dir, kKeepAll);
}
SCH_ELEM_INFO_C sch_iterate_key_elems(SCH_KEY_INFO_C key, SCH_ELEM_INFO_C prev, KIV_DIRECTION dir) {
    return arrayIterate<_SCH_ELEM_INFO>(key->elems, key->num_elems, prev, dir);
}
SCH_SORT_INFO_C sch_iterate_sort_cols(SCH_REF_INFO_C ref, SCH_SORT_INFO_C prev, KIV_DIRECTION dir) {
    return arrayIterate<_SCH_SORT_INFO>(ref->sort_cols, ref->num_sort_cols, prev, dir);
}
SCH_COL_INFO_C sch_iterate_ref_cols(SCH_REF_INFO_C ref, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    return listIterate(ref->cols, ref->num_cols, prev, dir);
}
SCH_KEY_INFO_C sch_iterate_col_keys(SCH_COL_INFO_C col, SCH_KEY_INFO_C prev, KIV_DIRECTION dir) {
    return listIterate(col->keys, col->num_keys, prev, dir);
}
SCH_REF_INFO_C sch_iterate_col_refs(SCH_COL_INFO_C col, SCH_REF_INFO_C prev, KIV_DIRECTION dir) {
    return listIterate(col->refs, col->num_refs, prev, dir);
}
SCH_REF_INFO_C sch_iterate_sortcol_refs(SCH_COL_INFO_C col, SCH_REF_INFO_C prev, KIV_DIRECTION dir) {
    return listIterate(col->sortrefs, col->num_sortrefs, prev, dir);
}

SCH_KEY_INFO_C sch_iterate_all_keys(SCH_INFO_C sch, SCH_KEY_INFO_C prev, KIV_DIRECTION dir) {
    if (!sch) return nullptr;
    SCH_INFO w = writable(sch);
    return static_cast<SCH_KEY_INFO_C>(listStep(lazyList(w, w->llKeys, buildKeyList), prev, dir));
}
SCH_COL_INFO_C sch_iterate_all_lob_cols(SCH_INFO_C sch, SCH_COL_INFO_C prev, KIV_DIRECTION dir) {
    // Without a schema the only large-object column is the one of the system-files table, given
    // once.
    if (!sch) return prev ? nullptr : sch_get_sysfiles_blob_col();
    SCH_INFO w = writable(sch);
    return static_cast<SCH_COL_INFO_C>(listStep(lazyList(w, w->llBlobCols, buildBlobList), prev, dir));
}

// Triggers are linked one way through next, so the direction is ignored and both directions give
// the chain's order.
SCH_TRIG_INFO_C sch_iterate_all_triggers(SCH_TBL_INFO_C tbl, SCH_TRIG_INFO_C prev, KIV_DIRECTION) {
    return prev ? prev->next : tbl->triggers;
}
SCH_TRIG_INFO_C sch_iterate_triggers(SCH_TBL_INFO_C tbl, SCH_TRIG_INFO_C prev, KIV_TRIG_TIMING timing,
                                     KIV_TRIG_EVENT event) {
    for (SCH_TRIG_INFO_C t = prev ? prev->next : tbl->triggers; t; t = t->next) {
        // The event has to match exactly, as only the timing has a value that matches everything.
        if (t->event == event && (timing == KIV_TRIG_WHENEVER || t->timing == timing)) return t;
    }
    return nullptr;
}
SCH_TRIG_COL_INFO_C sch_iterate_trig_cols(SCH_TRIG_INFO_C trig, SCH_TRIG_COL_INFO_C prev, KIV_TRIG_COL_REF kind) {
    if (!trig->colrefs || trig->num_colrefs == 0) return nullptr;
    const _SCH_TRIG_COL_INFO *p = prev;
    // Starting from prev, the loop steps over column references of other kinds until one matches
    // or the array ends.
    while ((p = arrayIterate<_SCH_TRIG_COL_INFO>(trig->colrefs, trig->num_colrefs, p, KIV_FORWARD)) != nullptr) {
        if (kind == KIV_TRIG_OLDNEW || p->ref == kind) return p;
    }
    return nullptr;
}

// ---- lookups --------------------------------------------------------------------------

SCH_TBL_INFO_C sch_find_table_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX ndx) {
    // Tested before the schema is looked at, so this table is found even with a NULL schema.
    if (ndx == SCH_SYSFILES_TABLE_INDEX) return sch_get_sysfiles_table();
    return (sch && sch->tables && ndx < sch->next_table) ? sch->tables[ndx] : nullptr;
}

SCH_TBL_INFO_C sch_find_table(SCH_INFO_C sch, KIV_DRAWER drawer) {
    // Walks all tables, so the system-files table can be found too, even without a schema. Tables
    // with no drawer of their own are passed over.
    for (SCH_TBL_INFO_C t = sch_iterate_all_tables(sch, nullptr, KIV_FORWARD); t;
         t = sch_iterate_all_tables(sch, t, KIV_FORWARD)) {
        if (t->drawer && t->drawer->ndx == drawer) return t;
    }
    return nullptr;
}

// On a miss *ndx still tells something: KIV_NO_INDEX for an id that is not a table's, the id's own
// index when there is no schema or it has no table slots, and otherwise the highest index that
// holds a table. With the last table at 5, an id for index 9 gives NULL and 5.
SCH_TBL_INFO_C sch_find_table_by_constant(SCH_INFO_C sch, KIV_TABLE_ID id, KIV_TBL_INDEX *ndx) {
    KIV_TBL_INDEX dummy;
    if (!ndx) ndx = &dummy;
    if (id == KIV_SYSFILES_TABLE_ID) {
        *ndx = SCH_SYSFILES_TABLE_INDEX;
        return sch_get_sysfiles_table();
    }
    if (sch_id_kind(id) != KIV_ID_KIND_TABLE) {
        *ndx = KIV_NO_INDEX;
        return nullptr;
    }
    KIV_TBL_INDEX want = sch_id_ndx(id);
    if (sch && sch->tables && want < sch->next_table && sch->tables[want]) {
        *ndx = want;
        return sch->tables[want];
    }
    if (!sch || sch->next_table == 0) {
        *ndx = want;
        return nullptr;
    }
    // Not found: the highest index that holds a table.
    SCH_TBL_INFO_C last = sch_iterate_all_tables(sch, nullptr, KIV_REVERSE);
    *ndx = last ? last->ndx : 0;
    return nullptr;
}

namespace {

// The lookup without the sorted array (its memory could not be had): every
// table compared, the same answer and position.
SCH_TBL_INFO_C findByNameOneByOne(SCH_INFO_C sch, const char *name, uint32_t *pos) {
    SCH_TBL_INFO_C hit = nullptr;
    // The number of names that sort below the one sought is its position in the sorted array.
    // Among Alpha, beta and gamma, delta has two below it, so *pos is 2, as in the binary search.
    uint32_t before = 0;
    for (KIV_TBL_INDEX i = 1; i < sch->next_table; i++) {
        SCH_TBL_INFO_C t = sch->tables[i];
        if (!t || !t->name) continue;
        const int c = strcasecmp(t->name, name);
        if (c < 0) {
            before++;
        } else if (c == 0 && hit == nullptr) {
            hit = t;
        }
    }
    *pos = before;
    return hit;
}

} // namespace

// Both ways of searching use strcasecmp, the same comparison that tbl_name_cmp sorts by. A change
// to the order in one place only would make the binary search miss tables that exist.
SCH_TBL_INFO_C sch_find_table_by_name(SCH_INFO_C sch, const char *name, uint32_t *pos) {
    uint32_t dummy;
    if (!pos) pos = &dummy;
    *pos = 0;
    if (!sch || !name || sch_num_user_tables(sch) == 0) return nullptr;
    SCH_TBL_INFO *arr = tablesByName(writable(sch));
    if (!arr) return findByNameOneByOne(sch, name, pos);
    size_t lo = 0, hi = byNameCount(arr);
    // The name, if present, lies in lo to hi - 1. Seeking delta in Alpha, beta, gamma: mid 1 is
    // beta, so lo becomes 2; mid 2 is gamma, so hi becomes 2, and the loop ends with position 2.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strcasecmp(arr[mid]->name, name);
        if (c == 0) {
            *pos = static_cast<uint32_t>(mid);
            return arr[mid];
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    *pos = static_cast<uint32_t>(lo);
    return nullptr;
}

SCH_COL_INFO_C sch_find_col_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_COL_INDEX ndx) {
    SCH_TBL_INFO_C t = sch_find_table_by_ndx(sch, tbl);
    if (!t) return nullptr;
    SCH_COL_INFO_C c = sch_get_col_by_index(t, ndx);
    // A column without a name counts as not found. The key and reference lookups below make no
    // such test and return what the indexed access gives.
    return (c && c->name) ? c : nullptr;
}
SCH_KEY_INFO_C sch_find_key_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_KEY_INDEX ndx) {
    SCH_TBL_INFO_C t = sch_find_table_by_ndx(sch, tbl);
    return t ? sch_get_key_by_index(t, ndx) : nullptr;
}
SCH_REF_INFO_C sch_find_ref_by_ndx(SCH_INFO_C sch, KIV_TBL_INDEX tbl, KIV_REF_INDEX ndx) {
    SCH_TBL_INFO_C t = sch_find_table_by_ndx(sch, tbl);
    return t ? sch_get_ref_by_index(t, ndx) : nullptr;
}
SCH_COL_INFO_C sch_find_col_by_constant(SCH_INFO_C sch, KIV_COLUMN_ID id) {
    // An id carries its kind, its table's index and its own index. The kind is checked first,
    // because a key's or reference's id would otherwise be read as the position of some column.
    if (sch_id_kind(id) != KIV_ID_KIND_COLUMN) return nullptr;
    return sch_find_col_by_ndx(sch, sch_id_tbl_ndx(id), sch_id_ndx(id));
}
SCH_KEY_INFO_C sch_find_key_by_constant(SCH_INFO_C sch, KIV_KEY_ID id) {
    if (sch_id_kind(id) != KIV_ID_KIND_KEY) return nullptr;
    return sch_find_key_by_ndx(sch, sch_id_tbl_ndx(id), sch_id_ndx(id));
}
SCH_REF_INFO_C sch_find_ref_by_constant(SCH_INFO_C sch, KIV_REF_ID id) {
    if (sch_id_kind(id) != KIV_ID_KIND_REF) return nullptr;
    return sch_find_ref_by_ndx(sch, sch_id_tbl_ndx(id), sch_id_ndx(id));
}

SCH_COL_INFO_C sch_find_col_by_name(SCH_TBL_INFO_C tbl, const char *name) {
    if (!name) return nullptr;
    // The active iterator skips columns without a name, so the comparison never reads a NULL one.
    // tbl itself must not be NULL.
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD)) {
        if (strcasecmp(c->name, name) == 0) return c;
    }
    return nullptr;
}

SCH_KEY_INFO_C sch_find_key_by_name(SCH_INFO_C sch, const char *name) {
    if (!sch || !name) return nullptr;
    SCH_INFO w = writable(sch);
    B_LL list = lazyList(w, w->llKeys, buildKeyList);
    // A list that could not be built gives the same NULL as a name that is not there, so the
    // caller cannot tell the two apart.
    if (!list) return nullptr;
    // Walks the nodes, not the list's cursor, so that lookups from several
    // threads do not disturb one another or an iteration in progress.
    for (const B_LL_NODE *n = list->head; n; n = n->next) {
        auto key = static_cast<SCH_KEY_INFO_C>(n->ptr);
        // Key names are compared across all user tables, and the first match in table and then key
        // order is returned.
        if (key->name && strcasecmp(key->name, name) == 0) return key;
    }
    return nullptr;
}

// Both results are cleared first, so a failure leaves 0 and NULL. On success the array belongs to
// the caller, who frees it with the same tag.
KIV_RETCODE sch_get_user_drawer_list(SCH_INFO_C sch, uint32_t *count, KIV_DRAWER **list, PSP_MEMTAG tag) {
    *count = 0;
    *list = nullptr;
    KIV_DRAWER n = sch ? sch_num_user_drawers(sch) : 0;
    if (n == 0) return sOKAY;
    void *mem = nullptr;
    KIV_RETCODE rc = psp_getMem_rc(n * sizeof(KIV_DRAWER), tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__);
    // Success without memory is also reported as eNOMEMORY, so sOKAY with a NULL list means only
    // that there are no user drawers.
    if (rc != sOKAY || !mem) return rc != sOKAY ? rc : eNOMEMORY;
    auto *out = static_cast<KIV_DRAWER *>(mem);
    uint32_t got = 0;
    // The room comes from the drawer count while the walk goes by filled slots. The bound on got
    // keeps the writes inside the array, and *count reports the entries really written.
    for (SCH_DRAWER_INFO_C d = sch_iterate_user_drawers(sch, nullptr, KIV_FORWARD); d && got < n;
         d = sch_iterate_user_drawers(sch, d, KIV_FORWARD)) {
        out[got++] = d->ndx;
    }
    *count = got;
    *list = out;
    return sOKAY;
}

// Reads both names without a NULL check, so only tables with a name may enter the tree;
// buildByName sees to that.
KIV_COMPARE tbl_name_cmp(const void *a, const void *b, void *) {
    int c = strcasecmp(static_cast<SCH_TBL_INFO_C>(a)->name, static_cast<SCH_TBL_INFO_C>(b)->name);
    return c < 0 ? KIV_LT : (c > 0 ? KIV_GT : KIV_EQ);
}

} // extern "C"
