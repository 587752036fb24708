// rtree_check.cpp - the R-tree's whole-structure checker: every node read
// once, its counts and level checked, every entry's box inside the box its
// parent entry gives it, every leaf at one depth.
#include <set>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

constexpr char kFn[] = "rtree_check";

struct Walk {
    R_TREE_CURR *curr;
    KIV_ERR hErr;
    R_TREE_CHECK_INFO *info;
    std::set<KIV_SLOT> *seen;
    uint16_t rootLevel;
};

KIV_RETCODE checkNode(Walk &w, KIV_SLOT slot, uint16_t level, const KIV_RTREE_BOUNDARY *cover, bool isRoot) {
    KIV_ASSERT(w.info != nullptr && w.seen != nullptr && level <= w.rootLevel);
    if (!w.seen->insert(slot).second) return KIV_RAISE(w.hErr, eDBCORRUPTED, kFn);
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(w.curr, slot, level, PGHOLD_R, &node, h.out(), w.hErr));
    const uint16_t dims = w.curr->dims;
    bool bad = !isRoot && node->used < w.curr->minfill;
    bad = bad || (isRoot && node->level > 0 && node->used < 2);
    for (uint32_t i = 0; !bad && i < node->used; ++i) {
        const KIV_RTREE_BOUNDARY *b = rtreeEntryBox(node, i);
        for (uint16_t d = 0; d < dims && !bad; ++d) bad = !(b[d] <= b[dims + d]);
        bad = bad || (cover != nullptr && !rtreeBoundaryContains(dims, cover, b));
        bad = bad || (node->level == 0 && node->slotData->ids[i] == 0);
    }
    if (!bad) {
        // The parent's box is exactly the cover of what it holds.
        KIV_RTREE_BOUNDARY c[R_TREE_MAX_COORDS];
        rtreeNodeGetCoverage(node, c);
        bad = cover != nullptr && node->used > 0 && !rtreeBoundaryContains(dims, c, cover);
    }
    if (bad) return KIV_RAISE(w.hErr, eDBCORRUPTED, kFn);
    KIV_ASSERT(node->level == level && node->used <= R_TREE_MAX_ENTRIES);
    ++w.info->nodes;
    if (node->level == 0) {
        w.info->entries += node->used;
        return sOKAY;
    }
    // Copies, so that one read hold is kept per level only for as long as
    // the node's entries are needed.
    KIV_SLOT ids[R_TREE_MAX_ENTRIES];
    KIV_RTREE_BOUNDARY boxes[R_TREE_MAX_ENTRIES * R_TREE_MAX_COORDS];
    const uint16_t used = node->used, clevel = static_cast<uint16_t>(node->level - 1u);
    for (uint16_t i = 0; i < used; ++i) {
        ids[i] = node->slotData->ids[i];
        for (uint32_t k = 0; k < 2u * dims; ++k) boxes[i * 2u * dims + k] = rtreeEntryBox(node, i)[k];
    }
    h.release();
    for (uint16_t i = 0; i < used; ++i) KIV_TRY(checkNode(w, ids[i], clevel, &boxes[i * 2u * dims], false));
    return sOKAY;
}

} // namespace

KIV_RETCODE rtree_check(R_TREE_CURR *curr, KIV_ERR hErr, R_TREE_CHECK_INFO *info) {
    R_TREE_CHECK_INFO local{};
    KIV_SLOT root = 0;
    KIV_TRY(rtree_root(curr, &root, hErr));
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dbi_rtree_read_node(curr, root, R_TREE_NO_PATH, PGHOLD_R, &node, h.out(), hErr));
    const uint16_t rootLevel = node->level;
    h.release();
    try {
        std::set<KIV_SLOT> seen;
        Walk w{curr, hErr, &local, &seen, rootLevel};
        KIV_TRY(checkNode(w, root, rootLevel, nullptr, true));
    } catch (const std::bad_alloc &) {
        return KIV_RAISE(hErr, eNOMEMORY, kFn);
    }
    local.depth = static_cast<uint16_t>(rootLevel + 1u);
    if (info != nullptr) *info = local;
    return sOKAY;
}
