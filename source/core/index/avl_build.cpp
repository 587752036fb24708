// avl_build.cpp - linking the rows of an empty AVL tree from their slots in
// ascending (value, slot) order. The tree takes the middle-split shape:
// each subtree's root is its middle row, the right half the larger when the
// rows do not split evenly. A subtree of n rows is then bit_width(n) high,
// so every balance follows from the two halves' sizes, and each row is
// read and written once instead of a descent and a rebalancing per row.
#include <bit>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr char kFn[] = "avl_build";

int height(uint64_t rows) { return static_cast<int>(std::bit_width(rows)); }

// The root of the rows [lo, hi) in the middle-split shape.
uint64_t middle(uint64_t lo, uint64_t hi) {
    KIV_ASSERT(lo < hi);
    return lo + (hi - lo - 1) / 2;
}

class Builder {
  public:
    Builder(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint64_t count, KIV_ERR hErr, DB_INSTANCE *dbi)
        : ki_(ki), slots_(slots), count_(count), hErr_(hErr), dbi_(dbi) {}

    // Links the rows [lo, hi) as one subtree, its root first.
    KIV_RETCODE subtree(uint64_t lo, uint64_t hi, int depth) {
        KIV_ASSERT(lo < hi && hi <= count_);
        if (depth >= AVL_MAX_LEVELS) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
        const uint64_t mid = middle(lo, hi);
        KIV_TRY(linkRow(lo, mid, hi));
        if (lo < mid) KIV_TRY(subtree(lo, mid, depth + 1));
        if (mid + 1 < hi) KIV_TRY(subtree(mid + 1, hi, depth + 1));
        return sOKAY;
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

        const KIV_SLOT addr = slots_[mid];
        KIV_ROW *row = nullptr;
        kiv::ItemGuard h;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(dio_get_row(sch_key_table(ki_), addr, PGHOLD_W, &row, h.out(), &st, hErr_, dbi_));
        if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return KIV_RAISE(hErr_, eDELETED, kFn);
        if (row->format == KIV_ROW_FORMAT_COMPACT) KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
        if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(hErr_, eNOTIMPLEMENTED, "row_get_avl");
        KIV_AVL *e = row_avl_entry(row, sch_avl_index(ki_));
        if (e == nullptr) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
        KIV_ASSERT(links.left != addr && links.right != addr); // every slot is there once
        *e = links;
        return h.write();
    }

    SCH_KEY_INFO_C ki_;
    const KIV_SLOT *slots_;
    uint64_t count_;
    KIV_ERR hErr_;
    DB_INSTANCE *dbi_;
};

} // namespace

KIV_RETCODE avl_build(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint64_t count, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && dbi != nullptr && sch_key_method(ki) == KIV_KEY_METHOD_AVL);
    KIV_ASSERT(count == 0 || slots != nullptr);
    if (count == 0) return sOKAY;
    KIV_SLOT root = 0;
    KIV_TRY(avl_getRoot(ki, &root, hErr, dbi));
    // Only an empty tree is built.
    if (root != 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    Builder b(ki, slots, count, hErr, dbi);
    KIV_TRY(b.subtree(0, count, 0));
    return iz_setAvlRoot(sch_tbl_drawer(sch_key_table(ki)), sch_key_ndx(ki), slots[middle(0, count)], hErr, dbi);
}
