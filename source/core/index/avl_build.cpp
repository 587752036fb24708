// avl_build.cpp - linking the rows of an empty AVL tree from their slots in
// ascending (value, slot) order. The tree takes the middle-split shape:
// each subtree's root is its middle row, the right half the larger when the
// rows do not split evenly. A subtree of n rows is then bit_width(n) high,
// so every balance follows from the two halves' sizes, and each row is
// read and written once instead of a descent and a rebalancing per row.
//
// One in-order pass over the shape computes every row's link record from
// its place in the order, into a table in slot order (indexed by slot when
// the slots are dense, else sorted by slot); the rows are then written in
// slot order, the order in which the item cache keeps a transaction's
// changes, each write landing beside the one before it.
#include <algorithm>
#include <bit>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

constexpr char kFn[] = "avl_build";
// Rows loaded ahead of their writes (dio_prefetch_rows), a stage every
// kStageRows rows: a stage's loads have that many rows' work to arrive in.
constexpr uint32_t kAheadStages = 5;
constexpr uint32_t kStageRows = 4;
// The link table is indexed by slot while the highest slot is at most this
// many times the rows (and a little): a table with many rows deleted sorts
// its records by slot instead.
constexpr uint64_t kDenseFactor = 2;
constexpr uint64_t kDenseSlack = 1024;

int height(uint64_t rows) { return static_cast<int>(std::bit_width(rows)); }

// The root of the rows [lo, hi) in the middle-split shape.
uint64_t middle(uint64_t lo, uint64_t hi) {
    KIV_ASSERT(lo < hi);
    return lo + (hi - lo - 1) / 2;
}

// One row's link record and its slot (0: no row of the tree there).
struct RowLinks {
    KIV_SLOT slot;
    KIV_AVL links;
};

class Builder {
  public:
    Builder(const KIV_SLOT *slots, uint64_t count, RowLinks *table, bool dense)
        : slots_(slots), count_(count), table_(table), dense_(dense) {}

    // The records of the rows [lo, hi), in order: the left half, the root,
    // then the right half (walked in place), so that the slot array is read
    // near where it was read last. Recursion is as deep as the tree is high.
    // False at a slot that is 0 or comes twice.
    bool fill(uint64_t lo, uint64_t hi) {
        while (lo < hi) {
            const uint64_t mid = middle(lo, hi);
            if (!fill(lo, mid) || !emit(lo, mid, hi)) return false;
            lo = mid + 1;
        }
        return true;
    }

  private:
    // The record of row slots_[mid], the root of [lo, hi): a child on each
    // side that has rows, else a thread to the in-order neighbour (0 at
    // either end of the tree).
    bool emit(uint64_t lo, uint64_t mid, uint64_t hi) {
        const uint64_t leftRows = mid - lo;
        const uint64_t rightRows = hi - mid - 1;
        const int balance = height(rightRows) - height(leftRows);
        KIV_ASSERT(balance == 0 || balance == 1); // the right half is never the smaller
        const bool leaf = leftRows == 0 || rightRows == 0;
        // A leaf's one child, if any, is on the side its balance leans to.
        KIV_ASSERT(!leaf || ((leftRows != 0) == (balance == -1) && (rightRows != 0) == (balance == 1)));
        const KIV_SLOT slot = slots_[mid];
        if (slot == 0) return false;
        RowLinks *r = dense_ ? &table_[slot] : &table_[mid];
        if (r->slot != 0) return false; // a slot named twice
        r->slot = slot;
        r->links.flags = static_cast<uint16_t>(static_cast<uint32_t>(balance + 1) | (leaf ? AVL_FLAG_LEAF : 0u));
        r->links.left = leftRows != 0 ? slots_[middle(lo, mid)] : (mid > 0 ? slots_[mid - 1] : 0);
        r->links.right = rightRows != 0 ? slots_[middle(mid + 1, hi)] : (mid + 1 < count_ ? slots_[mid + 1] : 0);
        return true;
    }

    const KIV_SLOT *slots_;
    uint64_t count_;
    RowLinks *table_;
    bool dense_;
};

// The link records of all count rows, in slot order, in table[0 .. count)
// (table zeroed, tableLen records). False when a slot is 0 or comes twice.
bool linkTable(const KIV_SLOT *slots, uint64_t count, RowLinks *table, uint64_t tableLen, bool dense) {
    Builder b(slots, count, table, dense);
    if (!b.fill(0, count)) return false;
    if (!dense) {
        std::sort(table, table + count, [](const RowLinks &x, const RowLinks &y) { return x.slot < y.slot; });
        for (uint64_t i = 1; i < count; ++i)
            if (table[i].slot == table[i - 1].slot) return false;
        return true;
    }
    // Every slot came once, so the rows present are count: packed to the
    // front in slot order (each moves down, never over one not yet moved).
    uint64_t n = 0;
    for (uint64_t s = 1; s < tableLen; ++s)
        if (table[s].slot != 0) table[n++] = table[s];
    KIV_ASSERT(n == count);
    return n == count;
}

// Writes the link record of every row, in the table's order.
KIV_RETCODE writeRows(SCH_KEY_INFO_C ki, const RowLinks *table, uint64_t count, KIV_ERR hErr, DB_INSTANCE *dbi) {
    SCH_TBL_INFO_C ti = sch_key_table(ki);
    const uint32_t avlIndex = sch_avl_index(ki);
    for (uint64_t i = 0; i < count; ++i) {
        // The rows written next start loading, each a stage further every
        // kStageRows rows.
        KIV_SLOT ahead[kAheadStages];
        for (uint32_t stage = 0; stage < kAheadStages; ++stage) {
            const uint64_t at = i + (kAheadStages - stage) * kStageRows;
            ahead[stage] = at < count ? table[at].slot : 0;
        }
        dio_prefetch_rows(ti, ahead, kAheadStages, dbi);
        const RowLinks &r = table[i];
        KIV_ASSERT(r.links.left != r.slot && r.links.right != r.slot); // every slot is there once
        AVL_NODE n{};
        KIV_TRY(avl_nodeTake(ki, r.slot, &n, hErr, dbi));
        KIV_AVL *e = row_avl_entry(n.row, avlIndex);
        KIV_ASSERT(e != nullptr); // checked by the take
        *e = r.links;
        KIV_TRY(dio_write(n.handle));
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE avl_build(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint64_t count, PSP_MEMTAG tag, KIV_ERR hErr,
                      DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && dbi != nullptr && sch_key_method(ki) == KIV_KEY_METHOD_AVL);
    KIV_ASSERT(count == 0 || slots != nullptr);
    if (count == 0) return sOKAY;
    KIV_SLOT root = 0;
    KIV_TRY(avl_getRoot(ki, &root, hErr, dbi));
    // Only an empty tree is built.
    if (root != 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const KIV_SLOT highest = *std::max_element(slots, slots + count);
    const bool dense = highest <= kDenseFactor * count + kDenseSlack;
    const uint64_t tableLen = dense ? highest + 1 : count;
    auto *table = kiv::tagNewArray<RowLinks>(tag, tableLen);
    if (table == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFn);
    KIV_RETCODE rc = linkTable(slots, count, table, tableLen, dense) ? sOKAY : KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    if (rc == sOKAY) rc = writeRows(ki, table, count, hErr, dbi);
    PSP_FREE_MEM(table, tag);
    KIV_TRY(rc);
    return iz_setAvlRoot(sch_tbl_drawer(sch_key_table(ki)), sch_key_ndx(ki), slots[middle(0, count)], hErr, dbi);
}
