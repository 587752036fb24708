// btree_search.cpp - locating a (value, id) in a B-tree and walking from a
// position to the next entry either way.
//
// A search bisects each node from the root down and remembers the deepest
// node where an entry compared equal, so that a search with id 0 among
// duplicates ends on the first of them (forward) or the last (backward)
// even when they span several nodes. Positions at each level are kept in
// the path; a walk moves through the path without any other state.
//
// Searches and walks look at nodes (NOPGHOLD): a kind that can give a node
// without a hold does, and such a node is good until the next read only,
// so nothing here keeps one across another read.
#include <utility>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr uint16_t kBefore = B_TREE_BEFORE_FIRST;

// The child next to pos in the walk's direction (the place before the first
// entry has the first child on both sides); 0 beyond the node.
KIV_SLOT childToward(const KIV_NODE *node, uint16_t pos, KIV_DIRECTION dir) {
    if (node->used == 0) return 0;
    const uint32_t at = pos == kBefore ? 0u : (dir == KIV_FORWARD ? pos : pos + 1u);
    KIV_ASSERT(at <= node->used);
    return at <= node->used ? node->slotData->children[at] : 0;
}

// A walk at entry pos of a leaf: the kind may start loading what comes next.
void ahead(const B_TREE_FCNS *fcns, void *ctx, const KIV_NODE *node, uint16_t pos, KIV_DIRECTION dir) {
    KIV_ASSERT(pos < node->used);
    if (fcns->ahead_fcn != nullptr) fcns->ahead_fcn(ctx, node, pos, dir);
}

// Ends a hold where the read took one (a look may have taken none).
void letGo(kiv::ItemGuard &h) {
    if (h) h.release();
}

KIV_RETCODE report(B_TREE_FOUND_FCN found_fcn, void *found_ctx, const KIV_NODE *node, uint16_t pos, uint16_t offset) {
    KIV_ASSERT(pos < node->used);
    if (found_fcn == nullptr) return sOKAY;
    return found_fcn(found_ctx, btree_entry(node, pos), offset, node->slotData->ids[pos]);
}

struct NodeSearch {
    uint16_t pos = 0;
    bool equal = false;
};

// Bisects one node for (value, id); on equality with id 0 slides over the
// equal entries toward the first (forward) or the last (backward).
KIV_RETCODE searchNode(const B_TREE_FCNS *fcns, void *ctx, const KIV_NODE *node, KIV_DIRECTION dir, const void *value,
                       KIV_SLOT id, NodeSearch *out) {
    const KIV_NODE_SLOT_DATA *d = node->slotData;
    if (node->used == 0) {
        out->pos = dir == KIV_FORWARD ? 0 : kBefore;
        return sOKAY;
    }
    int mid = 0;
    KIV_COMPARE c = KIV_EQ;
    if (fcns->bisect_fcn != nullptr) {
        KIV_TRY(fcns->bisect_fcn(ctx, value, id, node, &mid, &c));
        KIV_ASSERT(mid >= 0 && mid < node->used);
    } else {
        int lo = 0, hi = node->used - 1;
        while (lo <= hi) {
            mid = (lo + hi) / 2;
            const auto m = static_cast<uint16_t>(mid);
            KIV_TRY(fcns->compare_data_fcn(ctx, value, id, btree_entry(node, m), d->ids[m], &c));
            if (c == KIV_EQ) break;
            if (c == KIV_LT)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    auto pos = static_cast<uint16_t>(mid);
    if (c == KIV_EQ) {
        out->equal = true;
        while (id == 0) {
            const int next = dir == KIV_FORWARD ? pos - 1 : pos + 1;
            if (next < 0 || next >= node->used) break;
            const auto n = static_cast<uint16_t>(next);
            KIV_COMPARE e = KIV_EQ;
            KIV_TRY(fcns->compare_data_fcn(ctx, value, 0, btree_entry(node, n), d->ids[n], &e));
            if (e != KIV_EQ) break;
            pos = n;
        }
    } else if (c == KIV_GT) {
        if (dir == KIV_FORWARD) ++pos;
    } else if (dir == KIV_REVERSE) {
        pos = pos == 0 ? kBefore : static_cast<uint16_t>(pos - 1);
    }
    out->pos = pos;
    return sOKAY;
}

} // namespace

KIV_RETCODE btree_locpos(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir, const void *value,
                         KIV_SLOT id, KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx) {
    KIV_ASSERT(fcns != nullptr && curr != nullptr && (dir == KIV_FORWARD || dir == KIV_REVERSE));
    KIV_NODE *match = nullptr;
    kiv::ItemGuard matchHandle;
    uint16_t matchLevel = 0;
    KIV_SLOT child = B_TREE_ROOT_SLOT;
    uint16_t level = 0;
    KIV_RETCODE rc = sOKAY;
    for (;;) {
        rc = btree_path_enter(curr, level, child, hErr);
        if (rc != sOKAY) break;
        KIV_NODE *node = nullptr;
        kiv::ItemGuard h;
        rc = btree_read_node(fcns, ctx, child, NOPGHOLD, &node, h.out(), hErr);
        if (rc != sOKAY) break;
        NodeSearch s;
        rc = searchNode(fcns, ctx, node, dir, value, id, &s);
        if (rc != sOKAY) break;
        curr->node_path[level].slot = s.pos;
        child = childToward(node, s.pos, dir);
        if (s.equal) {
            match = node;
            matchHandle = std::move(h); // the match before it is given back
            matchLevel = level;
        }
        if ((s.equal && id != 0) || child == 0) break;
        ++level;
    }
    if (rc != sOKAY) return rc;
    if (match == nullptr) {
        curr->level = level;
        return sNOTFOUND;
    }
    curr->level = matchLevel;
    if (matchLevel != level && !matchHandle) {
        // Looked at without a hold above the last node read: looked at again.
        rc = btree_read_node(fcns, ctx, curr->node_path[matchLevel].addr, NOPGHOLD, &match, matchHandle.out(), hErr);
        if (rc != sOKAY) return rc;
    }
    return report(found_fcn, found_ctx, match, curr->node_path[matchLevel].slot, 0);
}

namespace {

// The levels of a tree from the root that btree_locate_together reads
// without loading them ahead.
constexpr uint16_t kWarmLevels = 2;

// Where one search of btree_locate_together stands: the node it reads next
// and the deepest level where an entry compared equal.
struct Descent {
    KIV_SLOT child = B_TREE_ROOT_SLOT;
    uint16_t level = 0;
    uint16_t matchLevel = 0;
    bool match = false;
    bool done = false;
};

// One level of a forward search: btree_locpos's loop body.
KIV_RETCODE descendOne(B_TREE_SEARCH &s, Descent &d, KIV_ERR hErr) {
    KIV_TRY(btree_path_enter(s.curr, d.level, d.child, hErr));
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(s.fcns, s.ctx, d.child, NOPGHOLD, &node, h.out(), hErr));
    NodeSearch ns;
    KIV_TRY(searchNode(s.fcns, s.ctx, node, KIV_FORWARD, s.value, s.id, &ns));
    s.curr->node_path[d.level].slot = ns.pos;
    d.child = childToward(node, ns.pos, KIV_FORWARD);
    if (ns.equal) {
        d.match = true;
        d.matchLevel = d.level;
    }
    if ((ns.equal && s.id != 0) || d.child == 0) {
        d.done = true;
        s.curr->level = d.match ? d.matchLevel : d.level;
        s.rc = d.match ? sOKAY : sNOTFOUND;
        return sOKAY;
    }
    ++d.level;
    return sOKAY;
}

} // namespace

KIV_RETCODE btree_locate_together(B_TREE_SEARCH *searches, uint32_t n, KIV_ERR hErr) {
    KIV_ASSERT(n <= B_TREE_TOGETHER_MAX && (n == 0 || searches != nullptr));
    if (n > B_TREE_TOGETHER_MAX) return KIV_RAISE(hErr, eSYS_ERROR, "btree_locate_together");
    Descent d[B_TREE_TOGETHER_MAX];
    for (uint32_t i = 0; i < n; ++i) {
        KIV_ASSERT(searches[i].fcns != nullptr && searches[i].curr != nullptr);
        searches[i].rc = sNOTFOUND;
    }
    for (uint32_t left = n; left > 0;) {
        // Each stage for every search before the next stage of any: the
        // misses of one stage are outstanding together.
        // The top levels, which every search of a tree reads, stay in the
        // processor's caches: loading them ahead would cost more than it
        // hides.
        B_TREE_PREFETCH_STATE ahead[B_TREE_TOGETHER_MAX] = {};
        for (uint32_t stage = 0; stage < B_TREE_PREFETCH_STAGES; ++stage)
            for (uint32_t i = 0; i < n; ++i)
                if (!d[i].done && d[i].level >= kWarmLevels && searches[i].prefetch != nullptr)
                    searches[i].prefetch(searches[i].ctx, d[i].child, stage, &ahead[i]);
        for (uint32_t i = 0; i < n; ++i) {
            if (d[i].done) continue;
            KIV_TRY(descendOne(searches[i], d[i], hErr));
            if (d[i].done) --left;
        }
    }
    return sOKAY;
}

KIV_RETCODE btree_adjacent_down(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir, KIV_SLOT addr,
                                KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx) {
    KIV_ASSERT(addr != 0);
    for (;;) {
        const uint32_t level = curr->level + 1u;
        KIV_TRY(btree_path_enter(curr, level, addr, hErr));
        curr->level = static_cast<uint16_t>(level);
        KIV_NODE *node = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(btree_read_node(fcns, ctx, addr, NOPGHOLD, &node, h.out(), hErr));
        if (node->used == 0) return KIV_RAISE(hErr, eDBCORRUPTED, "btree_adjacent_down"); // only the root may be empty
        const uint16_t pos = dir == KIV_FORWARD ? 0 : static_cast<uint16_t>(node->used - 1);
        curr->node_path[level].slot = pos;
        addr = node->slotData->children[dir == KIV_FORWARD ? 0 : node->used];
        if (addr == 0) {
            ahead(fcns, ctx, node, pos, dir);
            return report(found_fcn, found_ctx, node, pos, node->slotItemLen);
        }
    }
}

KIV_RETCODE btree_adjacent_up(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_ERR hErr,
                              B_TREE_FOUND_FCN found_fcn, void *found_ctx) {
    while (curr->level > 0) {
        --curr->level;
        KIV_NODE *node = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(btree_read_node(fcns, ctx, curr->node_path[curr->level].addr, NOPGHOLD, &node, h.out(), hErr));
        const uint16_t pos = curr->node_path[curr->level].slot;
        if (pos < node->used) // the before-first place counts as beyond
            return report(found_fcn, found_ctx, node, pos, node->slotItemLen);
    }
    return sNOTFOUND;
}

KIV_RETCODE btree_adjacent(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir, KIV_BOOL_T incr,
                           KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx) {
    KIV_ASSERT(fcns != nullptr && curr != nullptr && (dir == KIV_FORWARD || dir == KIV_REVERSE));
    if (curr->level >= B_TREE_MAX_LEVELS) return KIV_RAISE(hErr, eDBCORRUPTED, "btree_adjacent");
    B_TREE_NODE_PATH &at = curr->node_path[curr->level];
    if (incr) at.slot = static_cast<uint16_t>(at.slot + (dir == KIV_FORWARD ? 1 : -1)); // 0 - 1 is the place before
    // Forward from the place before the first entry (a backward search that
    // found nothing): the first entry is next.
    if (dir == KIV_FORWARD && at.slot == kBefore) at.slot = 0;
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(fcns, ctx, at.addr, NOPGHOLD, &node, h.out(), hErr));
    if (node->used == 0) return sNOTFOUND;
    const uint16_t pos = at.slot;
    // Beyond the children a walk may take from here (a forward position may
    // stand on used: the last child is still ahead).
    if (pos != kBefore && (pos > node->used || (dir == KIV_REVERSE && pos == node->used))) {
        letGo(h);
        return btree_adjacent_up(fcns, ctx, curr, hErr, found_fcn, found_ctx);
    }
    const KIV_SLOT child = childToward(node, pos, dir);
    if (child != 0) {
        letGo(h);
        return btree_adjacent_down(fcns, ctx, curr, dir, child, hErr, found_fcn, found_ctx);
    }
    if (pos != kBefore && pos < node->used) {
        ahead(fcns, ctx, node, pos, dir);
        return report(found_fcn, found_ctx, node, pos, node->slotItemLen);
    }
    letGo(h);
    return btree_adjacent_up(fcns, ctx, curr, hErr, found_fcn, found_ctx);
}

KIV_RETCODE btree_adjacent_in_leaf(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir,
                                   uint32_t most, KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx,
                                   uint32_t *shown) {
    KIV_ASSERT(fcns != nullptr && curr != nullptr && shown != nullptr && (dir == KIV_FORWARD || dir == KIV_REVERSE));
    *shown = 0;
    if (most == 0) return sOKAY;
    if (curr->level >= B_TREE_MAX_LEVELS) return KIV_RAISE(hErr, eDBCORRUPTED, "btree_adjacent_in_leaf");
    B_TREE_NODE_PATH &at = curr->node_path[curr->level];
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(fcns, ctx, at.addr, NOPGHOLD, &node, h.out(), hErr));
    while (*shown < most) {
        const uint16_t pos = at.slot;
        if (pos == kBefore || pos >= node->used || (dir == KIV_REVERSE && pos == 0)) break;
        const auto next = static_cast<uint16_t>(dir == KIV_FORWARD ? pos + 1 : pos - 1);
        // Past the leaf's entries, or a child between (not a leaf): a move
        // of btree_adjacent's.
        if (next >= node->used || childToward(node, next, dir) != 0) break;
        at.slot = next;
        ++*shown;
        KIV_TRY(report(found_fcn, found_ctx, node, next, node->slotItemLen));
    }
    return sOKAY;
}
