// key_read_ahead.cpp - a walk of a B-tree key reads the rows of its next
// entries ahead, in one batch, when they lie scattered over a table too
// large for the cache (item.h, "rows a key walk reads ahead").
//
// The entries ahead are found by a second walk from a copy of the walk's
// position, which shows the entries without loading anything ahead of its
// own and without touching the walk: the walk steps on exactly as before,
// and its row reads find the rows in the member's key run.
#include "core/key/key.h"

#include <algorithm>

#include "psp/kiv_assert.h"

namespace key_read_ahead {
namespace {

constexpr uint32_t kFirstRows = KIV_ITEMS_MAX;
constexpr uint32_t kMostRows = KIV_KEY_RUN_MAX;
// rows_read_ahead of a walk that reads no more ahead.
constexpr uint32_t kAheadOff = ~uint32_t{0};

// The entries the second walk showed: their rows' slots, up to the limit.
struct Ahead {
    KIV_SEARCH_VAL limit;
    KIV_DIRECTION dir;
    KIV_SLOT *slots;
    uint32_t count;
    bool done; // past the limit, or an entry that could not be compared
};

KIV_RETCODE takeEntry(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    auto *a = static_cast<Ahead *>(ctx);
    if (a->done) return sOKAY;
    KIV_ASSERT(a->count < KIV_KEY_RUN_MAX);
    if (a->limit != nullptr) {
        KIV_COMPARE cmp = KIV_EQ;
        // Beyond the limit as the step's own test sees it (keyscanMatch_union).
        if (sv_compare_to_key_buff(a->limit, data, &cmp) != sOKAY ||
            static_cast<int>(cmp) * static_cast<int>(a->dir) == -1) {
            a->done = true;
            return sOKAY;
        }
    }
    a->slots[a->count++] = id;
    return sOKAY;
}

// The key's operation table without its loading ahead, which would replace
// the walk's leaf copy.
B_TREE_FCNS quietFcns() {
    B_TREE_FCNS f = index_btree_fcns;
    f.ahead_fcn = nullptr;
    return f;
}

} // namespace
} // namespace key_read_ahead

void key_read_rows_ahead(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL limit) {
    using namespace key_read_ahead;
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->dbi != nullptr);
    KIV_ASSERT(sch_key_method(kic->kc->ki) == KIV_KEY_METHOD_BTREE && kic->lstat == KEYINSTFOUND);
    if (kic->kc->rows_read == KIV_FALSE || kic->kc->rows_read_ahead == kAheadOff) return;
    const KIV_SLOT at = kic->pos.slot;
    SCH_TBL_INFO_C ti = sch_key_table(kic->kc->ki);
    DB_INSTANCE *dbi = kic->dbi;
    if (at == 0 || dio_key_run_covers(ti, at, dbi) || dio_row_cached(ti, at, dbi) != sNOTFOUND ||
        dio_scan_run_state(ti, at, dbi) != 0)
        return;
    // A row of a table that references an owner is read through the cache
    // (row_read.cpp): reading it ahead would read it twice.
    if (sch_iterate_refs(ti, nullptr, KIV_FORWARD) != nullptr) return;
    KIV_SLOT next = 0;
    if (iz_getnext(sch_tbl_drawer(ti), &next, nullptr, dbi) != sOKAY || !dio_scan_run_suits(ti, next, dbi)) return;
    // The first read ahead of a walk takes one batch of the file server,
    // each later one twice the last: a walk that stops early (a LIMIT) reads
    // little it does not need, a long one few batches.
    KEY_CURR *kc = kic->kc;
    // A walk whose run another walk of the member took (a join's inner walk
    // reading ahead in turn) would read its rows again at every step: it
    // reads through the cache from then on.
    const void *owner = dio_key_run_owner(dbi);
    if (kc->rows_read_ahead != 0 && owner != nullptr && owner != kc) {
        kc->rows_read_ahead = kAheadOff;
        return;
    }
    const uint32_t want = kc->rows_read_ahead == 0 ? kFirstRows : std::min(2 * kc->rows_read_ahead, kMostRows);
    kc->rows_read_ahead = want;
    KIV_SLOT slots[kMostRows];
    slots[0] = at;
    Ahead a{limit, dir, slots, 1, false};
    static const B_TREE_FCNS fcns = quietFcns();
    B_TREE_CURR curr = kic->curr.bt;
    while (a.count < want && !a.done) {
        if (btree_adjacent(&fcns, kic, &curr, dir, KIV_TRUE, nullptr, takeEntry, &a) != sOKAY) break;
        // The rest of the leaf's entries in one read of it, not one each.
        uint32_t shown = 0;
        if (btree_adjacent_in_leaf(&fcns, kic, &curr, dir, want - a.count, nullptr, takeEntry, &a, &shown) != sOKAY)
            break;
    }
    (void)dio_key_run_read(ti, slots, a.count, kc, dbi); // a hint: the walk reads what failed
}
