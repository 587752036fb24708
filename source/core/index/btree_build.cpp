// btree_build.cpp - filling an empty B-tree bottom-up from entries that
// arrive in ascending (data, id) order: the shape is planned from the entry
// count, one node per level is open at a time, and every node is written
// once, when it is full. Building a tree this way costs one pass over the
// entries instead of a descent per entry.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr char kFn[] = "btree_build";

// One level of the plan, counted from the leaves: how many nodes it has and
// how many entries its nodes hold together.
struct LevelPlan {
    uint64_t nodes;
    uint64_t entries;
};

// The node open on one level while the entries stream past.
struct OpenNode {
    kiv::ItemGuard handle;
    KIV_NODE *node = nullptr;
    KIV_SLOT slot = 0;
    uint64_t index = 0;  // the node's number on its level
    uint16_t target = 0; // entries it is to hold
};

class Builder {
  public:
    Builder(const B_TREE_FCNS *fcns, void *ctx, KIV_ERR hErr) : fcns_(fcns), ctx_(ctx), hErr_(hErr) {}

    // The shape for n entries: a level of k nodes holds n - (k - 1) entries
    // and hands k - 1 separators to the level above, with k the least that
    // keeps every node at 32 entries or fewer. For k of 2 or more every node
    // then has at least 16; a single node is the root, with 1 to 32.
    KIV_RETCODE plan(uint64_t n) {
        for (uint64_t at = n;;) {
            if (levels_ == B_TREE_MAX_LEVELS) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
            const uint64_t k = at <= B_TREE_MAX_ENTRIES ? 1 : (at + 1 + B_TREE_MAX_ENTRIES) / (B_TREE_MAX_ENTRIES + 1);
            plan_[levels_++] = LevelPlan{k, at - (k - 1)};
            KIV_ASSERT(k == 1 || plan_[levels_ - 1].entries >= k * B_TREE_MIN_ENTRIES);
            KIV_ASSERT(plan_[levels_ - 1].entries <= k * B_TREE_MAX_ENTRIES);
            if (k == 1) return sOKAY;
            at = k - 1;
        }
    }

    // The next entry in order goes into the leaf level, or up as a
    // separator where the nodes below it are full.
    KIV_RETCODE place(uint16_t level, const void *data, KIV_SLOT id) {
        for (;; ++level) {
            if (level >= levels_) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
            OpenNode &o = open_[level];
            if (o.node == nullptr) KIV_TRY(openNode(level));
            if (o.node->used < o.target) {
                const uint16_t p = o.node->used;
                std::memcpy(btree_entry(o.node, p), data, o.node->slotItemLen);
                o.node->slotData->ids[p] = id;
                ++o.node->used;
                return sOKAY;
            }
            KIV_TRY(closeNode(level));
        }
    }

    // Writes the nodes still open, from the leaves up to the root.
    KIV_RETCODE finish() {
        for (uint16_t l = 0; l < levels_; ++l) {
            if (open_[l].node != nullptr) KIV_TRY(closeNode(l));
            KIV_ASSERT(open_[l].index == plan_[l].nodes);
        }
        return sOKAY;
    }

  private:
    KIV_RETCODE openNode(uint16_t level) {
        OpenNode &o = open_[level];
        const LevelPlan &p = plan_[level];
        if (o.index >= p.nodes) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
        if (level + 1 == levels_) {
            o.slot = B_TREE_ROOT_SLOT;
            KIV_TRY(btree_read_node(fcns_, ctx_, o.slot, PGHOLD_W, &o.node, o.handle.out(), hErr_));
            // Only an empty tree is built.
            if (o.node->used != 0) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
        } else {
            KIV_TRY(fcns_->alloc_node_fcn(ctx_, &o.slot, &o.node, o.handle.out(), hErr_));
            KIV_ASSERT(o.node->used == 0 && o.slot != B_TREE_ROOT_SLOT);
        }
        // The entries are spread evenly: the first (entries % nodes) nodes
        // take one more.
        const uint64_t share = p.entries / p.nodes + (o.index < p.entries % p.nodes ? 1 : 0);
        KIV_ASSERT(share >= 1 && share <= B_TREE_MAX_ENTRIES);
        o.target = static_cast<uint16_t>(share);
        return sOKAY;
    }

    // Writes a node and gives it to the open node above as its next child.
    KIV_RETCODE closeNode(uint16_t level) {
        OpenNode &o = open_[level];
        KIV_ASSERT(o.node != nullptr);
        if (o.node->used != o.target) return KIV_RAISE(hErr_, eDBCORRUPTED, kFn);
        const KIV_SLOT slot = o.slot;
        o.node = nullptr;
        ++o.index;
        KIV_TRY(o.handle.write());
        if (level + 1 == levels_) return sOKAY;
        OpenNode &up = open_[level + 1];
        if (up.node == nullptr) KIV_TRY(openNode(static_cast<uint16_t>(level + 1)));
        KIV_ASSERT(up.node->slotData->children[up.node->used] == 0);
        up.node->slotData->children[up.node->used] = slot;
        return sOKAY;
    }

    const B_TREE_FCNS *fcns_;
    void *ctx_;
    KIV_ERR hErr_;
    LevelPlan plan_[B_TREE_MAX_LEVELS]{};
    OpenNode open_[B_TREE_MAX_LEVELS];
    uint16_t levels_ = 0;
};

} // namespace

KIV_RETCODE btree_build(const B_TREE_FCNS *fcns, void *ctx, uint64_t count, B_TREE_NEXT_ENTRY_FCN next, void *src,
                        KIV_ERR hErr) {
    KIV_ASSERT(fcns != nullptr && next != nullptr);
    if (count == 0) return sOKAY;
    Builder b(fcns, ctx, hErr);
    KIV_TRY(b.plan(count));
    for (uint64_t i = 0; i < count; ++i) {
        const void *data = nullptr;
        KIV_SLOT id = 0;
        KIV_TRY(next(src, &data, &id));
        KIV_ASSERT(data != nullptr && id != 0);
        KIV_TRY(b.place(0, data, id));
    }
    return b.finish();
}
