// avl_check.cpp - the whole-tree checker of the AVL index: reads every row
// of one key's tree and checks the shape the operations keep (balances and
// leaf bits against the children's heights, threads to the in-order
// neighbours, 0 at both ends, ascending (value, slot) order, no row twice,
// no path deeper than AVL_MAX_LEVELS). Read holds only.
#include <new>
#include <unordered_set>
#include <vector>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "core/values/values.h"

namespace {

constexpr char kFn[] = "avl_check";

struct Seen {
    KIV_SLOT addr;
    KIV_SLOT left, right;
    bool has_left, has_right;
};

struct Checker {
    SCH_KEY_INFO_C ki;
    KIV_ERR hErr;
    DB_INSTANCE *dbi;
    std::vector<Seen> inorder;
    std::unordered_set<KIV_SLOT> visited;

    KIV_RETCODE corrupt() { return KIV_RAISE(hErr, eDBCORRUPTED, kFn); }

    // The subtree at addr (depth its level), in order; *height its height.
    KIV_RETCODE subtree(KIV_SLOT addr, uint32_t depth, int *height) {
        if (depth >= AVL_MAX_LEVELS) return corrupt();
        if (!visited.insert(addr).second) return corrupt();
        AVL_NODE n;
        KIV_TRY(avl_nodeRead(ki, addr, PGHOLD_R, &n, hErr, dbi));
        const Seen s{addr, n.left, n.right, n.has_left != 0, n.has_right != 0};
        const int balance = n.balance;
        avl_nodeRelease(&n);
        int hl = 0, hr = 0;
        if (s.has_left) KIV_TRY(subtree(s.left, depth + 1, &hl));
        inorder.push_back(s);
        if (s.has_right) KIV_TRY(subtree(s.right, depth + 1, &hr));
        // The leaf bit was decoded into the child flags by the balance, so
        // the heights check both.
        if (hr - hl != balance) return corrupt();
        *height = 1 + (hl > hr ? hl : hr);
        return sOKAY;
    }

    KIV_RETCODE threads() {
        const size_t n = inorder.size();
        for (size_t i = 0; i < n; ++i) {
            const Seen &s = inorder[i];
            const KIV_SLOT before = i > 0 ? inorder[i - 1].addr : 0;
            const KIV_SLOT after = i + 1 < n ? inorder[i + 1].addr : 0;
            if (!s.has_left && s.left != before) return corrupt();
            if (!s.has_right && s.right != after) return corrupt();
        }
        return sOKAY;
    }

    // Each row's value against the next one's: ascending, or equal with a
    // higher slot.
    KIV_RETCODE order() {
        if (inorder.size() < 2) return sOKAY;
        KIV_SEARCH_VAL sv = nullptr;
        KIV_TRY(sv_create(&sv, ki, dbi->head.db->head.mtag));
        KIV_RETCODE rc = sOKAY;
        for (size_t i = 1; i < inorder.size() && rc == sOKAY; ++i) {
            AVL_NODE a, b;
            rc = avl_nodeRead(ki, inorder[i - 1].addr, PGHOLD_R, &a, hErr, dbi);
            if (rc != sOKAY) break;
            rc = sv_assign_from_row(sv, a.row);
            avl_nodeRelease(&a);
            if (rc != sOKAY) break;
            rc = avl_nodeRead(ki, inorder[i].addr, PGHOLD_R, &b, hErr, dbi);
            if (rc != sOKAY) break;
            KIV_COMPARE c = KIV_EQ;
            rc = sv_compare_to_row(sv, b.row, &c);
            avl_nodeRelease(&b);
            if (rc == sOKAY && (c == KIV_GT || (c == KIV_EQ && inorder[i - 1].addr >= inorder[i].addr))) rc = corrupt();
        }
        sv_destroy(sv);
        return rc;
    }
};

} // namespace

KIV_RETCODE avl_check(SCH_KEY_INFO_C ki, KIV_ERR hErr, DB_INSTANCE *dbi, AVL_CHECK_INFO *info) {
    KIV_ASSERT(ki != nullptr && dbi != nullptr);
    try {
        Checker c{ki, hErr, dbi, {}, {}};
        KIV_SLOT root = 0;
        KIV_TRY(avl_getRoot(ki, &root, hErr, dbi));
        int height = 0;
        if (root != 0) KIV_TRY(c.subtree(root, 0, &height));
        KIV_TRY(c.threads());
        KIV_TRY(c.order());
        if (info != nullptr) {
            info->rows = c.inorder.size();
            info->height = static_cast<uint16_t>(height);
        }
        return sOKAY;
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}
