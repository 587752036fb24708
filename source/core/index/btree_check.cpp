// btree_check.cpp - the whole-tree checker of the B-tree: reads every node
// from the root down and checks the shape and the order the algorithm
// keeps (see index.h). Tests run it after every change; it also serves as
// a consistency check of a stored tree, so every fault is a code, not an
// assertion.
#include <vector>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"

namespace {

struct Bound {
    const void *data = nullptr; // NULL: open
    KIV_SLOT id = 0;
};

struct Checker {
    const B_TREE_FCNS *fcns = nullptr;
    void *ctx = nullptr;
    KIV_ERR hErr = nullptr;
    B_TREE_CURR path{}; // the nodes above, for cycles
    int leafLevel = -1; // depth of the first leaf met
    std::vector<KIV_SLOT> seen;
    B_TREE_CHECK_INFO info{};

    KIV_RETCODE fault() const { return KIV_RAISE(hErr, eDBCORRUPTED, "btree_check"); }

    // a < b in (data, id) order
    KIV_RETCODE less(const void *a, KIV_SLOT aid, const void *b, KIV_SLOT bid, bool *out) const {
        KIV_COMPARE c = KIV_EQ;
        KIV_TRY(fcns->check_data_fcn(ctx, a, aid, b, bid, &c));
        *out = c == KIV_LT;
        return sOKAY;
    }

    KIV_RETCODE inOrder(const Bound &lo, const void *data, KIV_SLOT id, bool *ok) const {
        *ok = true;
        if (lo.data == nullptr || fcns->check_data_fcn == nullptr) return sOKAY;
        return less(lo.data, lo.id, data, id, ok);
    }

    // Copies of separators are kept per level, as holds end before the
    // children are read.
    KIV_RETCODE node(KIV_SLOT slot, uint32_t level, Bound lo, const Bound &hi) {
        KIV_TRY(btree_path_enter(&path, level, slot, hErr));
        for (KIV_SLOT s : seen)
            if (s == slot) return fault();
        try {
            seen.push_back(slot);
        } catch (const std::bad_alloc &) {
            return eNOMEMORY;
        }
        KIV_NODE *n = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(btree_read_node(fcns, ctx, slot, PGHOLD_R, &n, h.out(), hErr));
        ++info.nodes;
        info.entries += n->used;
        const bool leaf = n->slotData->children[0] == 0;
        const uint16_t used = n->used;
        bool ok = level == 0 ? true : used >= B_TREE_MIN_ENTRIES;
        if (ok && leaf) {
            if (leafLevel < 0) leafLevel = static_cast<int>(level);
            ok = leafLevel == static_cast<int>(level);
        }
        std::vector<uint8_t> data;
        std::vector<KIV_SLOT> ids, children;
        try {
            data.assign(btree_entry(n, 0), btree_entry(n, 0) + size_t{used} * n->slotItemLen);
            ids.assign(n->slotData->ids, n->slotData->ids + used);
            children.assign(n->slotData->children, n->slotData->children + used + 1);
        } catch (const std::bad_alloc &) {
            return eNOMEMORY;
        }
        const size_t len = n->slotItemLen;
        if (h) h.release(); // an empty root comes without a hold
        if (!ok) return fault();
        for (uint16_t i = 0; i <= used; ++i) {
            const Bound upper = i < used ? Bound{data.data() + i * len, ids[i]} : hi;
            if (!leaf) KIV_TRY(node(children[i], level + 1, lo, upper));
            if (i < used) {
                KIV_TRY(inOrder(lo, upper.data, upper.id, &ok));
                if (!ok) return fault();
                lo = upper;
            }
        }
        if (hi.data != nullptr && lo.data != nullptr) {
            KIV_TRY(inOrder(lo, hi.data, hi.id, &ok));
            if (!ok) return fault();
        }
        return sOKAY;
    }
};

} // namespace

KIV_RETCODE btree_check(const B_TREE_FCNS *fcns, void *ctx, KIV_ERR hErr, B_TREE_CHECK_INFO *info) {
    KIV_ASSERT(fcns != nullptr);
    Checker c;
    c.fcns = fcns;
    c.ctx = ctx;
    c.hErr = hErr;
    KIV_TRY(c.node(B_TREE_ROOT_SLOT, 0, Bound{}, Bound{}));
    c.info.depth = static_cast<uint16_t>(c.leafLevel + 1);
    if (info != nullptr) *info = c.info;
    return sOKAY;
}
