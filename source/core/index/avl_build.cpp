// avl_build.cpp - linking the rows of an empty AVL tree from their slots in
// ascending (value, slot) order. The tree takes the middle-split shape:
// each subtree's root is its middle row, the right half the larger when the
// rows do not split evenly. A subtree of n rows is then bit_width(n) high,
// so every balance follows from the two halves' sizes, and each row is
// read and written once instead of a descent and a rebalancing per row.
// A row's links are found from its place in the order by a descent through
// the shape, so the rows can be written in any order.
#include <algorithm>
#include <bit>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

constexpr char kFn[] = "avl_build";
// Rows loaded ahead of their writes (dio_prefetch_rows).
constexpr uint32_t kAheadStages = 5;

int height(uint64_t rows) { return static_cast<int>(std::bit_width(rows)); }

// The root of the rows [lo, hi) in the middle-split shape.
uint64_t middle(uint64_t lo, uint64_t hi) {
    KIV_ASSERT(lo < hi);
    return lo + (hi - lo - 1) / 2;
}

// A row's place in the sorted order, listed by slot.
struct Place {
    KIV_SLOT slot;
    uint64_t index;
};

class Builder {
  public:
    Builder(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint64_t count, KIV_ERR hErr, DB_INSTANCE *dbi)
        : ki_(ki), slots_(slots), count_(count), hErr_(hErr), dbi_(dbi) {}

    // Links the row at index of the sorted order: its subtree found by a
    // descent through the shape alone, which reads no row.
    KIV_RETCODE link(uint64_t index) {
        KIV_ASSERT(index < count_);
        uint64_t lo = 0, hi = count_;
        for (uint64_t mid = middle(lo, hi); mid != index; mid = middle(lo, hi)) {
            if (index < mid)
                hi = mid;
            else
                lo = mid + 1;
        }
        return linkRow(lo, index, hi);
    }

  private:
    // Writes the link record of row slots_[mid], the root of [lo, hi): a
    // child on each side that has rows, else a thread to the in-order
    // neighbour (0 at either end of the tree).
    KIV_RETCODE linkRow(uint64_t lo, uint64_t mid, uint64_t hi) {
        const uint64_t leftRows = mid - lo;
        const uint64_t rightRows = hi - mid - 1;
        const int balance = height(rightRows) - height(leftRows);
        KIV_ASSERT(balance == 0 || balance == 1); // the right half is never the smaller
        const bool leaf = leftRows == 0 || rightRows == 0;
        // A leaf's one child, if any, is on the side its balance leans to.
        KIV_ASSERT(!leaf || ((leftRows != 0) == (balance == -1) && (rightRows != 0) == (balance == 1)));
        KIV_AVL links{};
        links.flags = static_cast<uint16_t>(static_cast<uint32_t>(balance + 1) | (leaf ? AVL_FLAG_LEAF : 0u));
        links.left = leftRows != 0 ? slots_[middle(lo, mid)] : (mid > 0 ? slots_[mid - 1] : 0);
        links.right = rightRows != 0 ? slots_[middle(mid + 1, hi)] : (mid + 1 < count_ ? slots_[mid + 1] : 0);

        AVL_NODE n{};
        KIV_TRY(avl_nodeTake(ki_, slots_[mid], &n, hErr_, dbi_));
        KIV_ASSERT(links.left != n.addr && links.right != n.addr); // every slot is there once
        KIV_AVL *e = row_avl_entry(n.row, sch_avl_index(ki_));
        KIV_ASSERT(e != nullptr); // checked by the take
        *e = links;
        return dio_write(n.handle);
    }

    SCH_KEY_INFO_C ki_;
    const KIV_SLOT *slots_;
    uint64_t count_;
    KIV_ERR hErr_;
    DB_INSTANCE *dbi_;
};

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
    // The rows are written in slot order, the order in which the item
    // cache keeps a transaction's changes: each write then lands beside the
    // one before it.
    auto *places = kiv::tagNewArray<Place>(tag, count, PSP_MEM_PLAIN);
    if (places == nullptr) return KIV_RAISE(hErr, eNOMEMORY, kFn);
    for (uint64_t i = 0; i < count; ++i) places[i] = Place{slots[i], i};
    std::sort(places, places + count, [](const Place &a, const Place &b) { return a.slot < b.slot; });
    Builder b(ki, slots, count, hErr, dbi);
    KIV_RETCODE rc = sOKAY;
    for (uint64_t i = 0; i < count && rc == sOKAY; ++i) {
        // The rows written next start loading, each a stage further every
        // step: the next one at the last stage.
        KIV_SLOT ahead[kAheadStages];
        for (uint32_t stage = 0; stage < kAheadStages; ++stage) {
            const uint64_t at = i + (kAheadStages - stage);
            ahead[stage] = at < count ? places[at].slot : 0;
        }
        dio_prefetch_rows(sch_key_table(ki), ahead, kAheadStages, dbi);
        // A row's links are its neighbours in the sorted order (or near
        // them): the slot array around its place, far away from the last
        // row's, starts loading as its row does.
        if (i + kAheadStages < count) __builtin_prefetch(slots + places[i + kAheadStages].index);
        rc = b.link(places[i].index);
    }
    PSP_FREE_MEM(places, tag);
    KIV_TRY(rc);
    return iz_setAvlRoot(sch_tbl_drawer(sch_key_table(ki)), sch_key_ndx(ki), slots[middle(0, count)], hErr, dbi);
}
