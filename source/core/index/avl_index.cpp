// avl_index.cpp - the AVL index: searches, insertion and deletion in a
// threaded AVL tree whose nodes are a table's rows.
//
// An insertion or deletion gets every row it touches once, held for
// writing, into one node list, changes the decoded copies there, and at the
// end sets the root in item zero (when it moved) and writes the changed
// link records back; a failure before that releases every hold unwritten,
// so nothing changed. The copies keep explicit child flags while the
// rebalancing moves links around; the leaf bit is derived from them when a
// record is written, and a record that would not describe its children (a
// damaged tree can lead there) ends the operation as eDBCORRUPTED.
//
// Stored links are untrusted: a link to slot 0 or to the row itself, flags
// outside the three bits, a path that meets a row twice or runs deeper than
// AVL_MAX_LEVELS, and a missing child where the balance promises one give
// eDBCORRUPTED, never an index beyond the path or the node list.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "psp/kiv_assert.h"
#include "core/values/values.h"

namespace {

constexpr char kFnNode[] = "avl_nodeGet";
constexpr char kFnLocate[] = "avl_locate";
constexpr char kFnWrite[] = "avl_writeNodeList";
constexpr KIV_SLOT kHighestSlot = ~KIV_SLOT{0};

KIV_RETCODE readRow(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, bool decode, AVL_NODE *node, KIV_ERR hErr,
                    DB_INSTANCE *dbi);

// How a link record reads: sound, flags outside the three bits, or links
// that do not describe the children.
enum class LinkCheck { kSound, kBadFlags, kBadLinks };
// Decodes e, the record of row addr, into node's links and balance (left
// as decoded so far when the record is not sound).
LinkCheck decodeLinks(const KIV_AVL *e, KIV_SLOT addr, AVL_NODE *node);

// The link on side d (-1 left, +1 right) and whether it is a child.
KIV_SLOT &link(AVL_NODE *n, int d) { return d < 0 ? n->left : n->right; }
KIV_BOOL_T &child(AVL_NODE *n, int d) { return d < 0 ? n->has_left : n->has_right; }

void setLink(AVL_NODE *n, int d, KIV_SLOT to, bool isChild) {
    KIV_ASSERT(to != 0 || !isChild);
    link(n, d) = to;
    child(n, d) = isChild ? KIV_TRUE : KIV_FALSE;
    n->modified = KIV_TRUE;
}

KIV_COMPARE compareIds(KIV_SLOT id, KIV_SLOT slot) {
    if (id == slot) return KIV_EQ;
    return id < slot ? KIV_LT : KIV_GT;
}

// The side a descent toward the first (forward) or last row takes.
int sideOf(KIV_DIRECTION dir) { return dir == KIV_FORWARD ? -1 : 1; }
KIV_DIRECTION toward(int d) { return d < 0 ? KIV_FORWARD : KIV_REVERSE; }

// One insertion or deletion: its key and the rows it holds (the list also
// keeps the root it leaves, set in item zero before the rows are written).
struct Op {
    SCH_KEY_INFO_C ki;
    DB_INSTANCE *dbi;
    KIV_ERR hErr;
    AVL_NODE_LIST *list; // NULL: a search, which holds one row at a time
    AVL_NODE scratch;    // the row a search holds
};

// The row at addr in the list: the copy there, or read with the hold and
// appended. A row about to be linked in (decode false) is not decoded.
KIV_RETCODE listGet(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, bool decode, KIV_ERR hErr, AVL_NODE **pnode,
                    AVL_NODE_LIST *l, DB_INSTANCE *dbi) {
    KIV_ASSERT(l != nullptr && l->count <= AVL_MAX_NODES);
    for (uint32_t i = 0; i < l->count; ++i) {
        if (l->nodes[i].addr == addr) {
            *pnode = &l->nodes[i];
            return sOKAY;
        }
    }
    if (l->count >= AVL_MAX_NODES) return KIV_RAISE(hErr, eDBCORRUPTED, kFnNode);
    KIV_TRY(readRow(ki, addr, hold, decode, &l->nodes[l->count], hErr, dbi));
    *pnode = &l->nodes[l->count++];
    return sOKAY;
}

// The row at addr: from the node list (taken with a write hold when new),
// or for a search into the scratch node with a read hold the caller ends.
KIV_RETCODE fetch(Op &op, KIV_SLOT addr, AVL_NODE **pnode) {
    if (op.list == nullptr) *pnode = &op.scratch;
    return avl_nodeGet(op.ki, addr, op.list == nullptr ? PGHOLD_R : PGHOLD_W, op.hErr, pnode, op.list, op.dbi);
}

void unfetch(Op &op) {
    if (op.list == nullptr) avl_nodeRelease(&op.scratch);
}

// Records addr at the stack's next level; a level beyond the stack or a
// row already on the path (a cycle) is a damaged tree.
KIV_RETCODE push(AVL_STACK *st, KIV_SLOT addr, int8_t pos, KIV_ERR hErr) {
    if (st->level >= AVL_MAX_LEVELS) return KIV_RAISE(hErr, eDBCORRUPTED, kFnLocate);
    for (uint16_t l = 0; l < st->level; ++l)
        if (st->addr[l] == addr) return KIV_RAISE(hErr, eDBCORRUPTED, kFnLocate);
    st->addr[st->level] = addr;
    st->pos[st->level] = pos;
    ++st->level;
    return sOKAY;
}

// Searches (sv, id) from the root, recording the path. sOKAY with *paddr
// the row; sNOTFOUND with *pnext the row after the place and *pprev the row
// before it (0 at either end).
KIV_RETCODE locateIn(Op &op, AVL_STACK *st, KIV_SEARCH_VAL sv, KIV_SLOT id, KIV_SLOT *paddr, KIV_SLOT *pnext,
                     KIV_SLOT *pprev) {
    st->level = 0;
    *paddr = *pnext = *pprev = 0;
    KIV_SLOT cur = 0;
    KIV_TRY(avl_getRoot(op.ki, &cur, op.hErr, op.dbi));
    while (cur != 0) {
        KIV_TRY(push(st, cur, 0, op.hErr));
        AVL_NODE *n = nullptr;
        KIV_TRY(fetch(op, cur, &n));
        KIV_COMPARE c = KIV_EQ;
        const KIV_RETCODE rc = sv_compare_to_row(sv, n->row, &c);
        if (rc != sOKAY) {
            unfetch(op);
            return rc;
        }
        if (c == KIV_EQ) c = compareIds(id, cur);
        st->pos[st->level - 1] = static_cast<int8_t>(c);
        KIV_SLOT down = 0;
        if (c == KIV_EQ) {
            *paddr = cur;
        } else if (c == KIV_GT) {
            if (n->has_right)
                down = n->right;
            else
                *pprev = cur, *pnext = n->right;
        } else {
            if (n->has_left)
                down = n->left;
            else
                *pnext = cur, *pprev = n->left;
        }
        unfetch(op);
        if (c == KIV_EQ) return sOKAY;
        cur = down;
    }
    return sNOTFOUND;
}

KIV_RETCODE insertIn(Op &op, KIV_SEARCH_VAL sv, KIV_SLOT id) {
    AVL_STACK st;
    KIV_SLOT addr = 0, next = 0, prev = 0;
    const KIV_RETCODE rc = locateIn(op, &st, sv, id, &addr, &next, &prev);
    if (rc == sOKAY) return KIV_RAISE(op.hErr, eDUPLICATE, "avl_insert");
    if (rc != sNOTFOUND) return rc;
    for (uint16_t l = 0; l < st.level; ++l)
        if (st.addr[l] == id) return KIV_RAISE(op.hErr, eDBCORRUPTED, "avl_insert"); // linked elsewhere
    AVL_NODE *x = nullptr;
    KIV_TRY(listGet(op.ki, id, PGHOLD_W, false, op.hErr, &x, op.list, op.dbi)); // its old links mean nothing
    setLink(x, -1, prev, false);
    setLink(x, 1, next, false);
    x->balance = 0;
    KIV_TRY(avl_updateParent(op.ki, &st, st.level, id, false, op.list, op.hErr, op.dbi));
    for (int l = st.level - 1; l >= 0; --l) {
        AVL_NODE *n = nullptr;
        KIV_TRY(fetch(op, st.addr[l], &n));
        n->balance = static_cast<int16_t>(n->balance + st.pos[l]);
        n->modified = KIV_TRUE;
        if (n->balance == 0) break;
        if (n->balance == 1 || n->balance == -1) continue;
        AVL_NODE *top = nullptr;
        bool done = false;
        KIV_TRY(avl_rotate(op.ki, n, op.list, op.hErr, &top, &done, op.dbi));
        KIV_TRY(avl_updateParent(op.ki, &st, static_cast<uint16_t>(l), top->addr, false, op.list, op.hErr, op.dbi));
        break;
    }
    return sOKAY;
}

KIV_RETCODE deleteIn(Op &op, KIV_SEARCH_VAL sv, KIV_SLOT id) {
    static const char kFn[] = "avl_delete";
    AVL_STACK st;
    KIV_SLOT addr = 0, next = 0, prev = 0;
    KIV_TRY(locateIn(op, &st, sv, id, &addr, &next, &prev)); // sNOTFOUND passes up
    KIV_ASSERT(addr == id && st.level > 0 && st.addr[st.level - 1] == id);
    const uint16_t t = static_cast<uint16_t>(st.level - 1);
    AVL_NODE *x = nullptr;
    KIV_TRY(fetch(op, id, &x));
    int from = 0; // the walk up starts here, with the side st.pos[from] lost height
    if (!x->has_left || !x->has_right) {
        const int d = x->has_left ? -1 : 1; // the side of the child, if any
        if (child(x, d)) {
            // The only child of an AVL row has no children: it takes X's
            // place and X's thread on the other side.
            AVL_NODE *c = nullptr;
            KIV_TRY(fetch(op, link(x, d), &c));
            if (c->has_left || c->has_right || link(c, -d) != id) return KIV_RAISE(op.hErr, eDBCORRUPTED, kFn);
            setLink(c, -d, link(x, -d), false);
            KIV_TRY(avl_updateParent(op.ki, &st, t, c->addr, false, op.list, op.hErr, op.dbi));
        } else {
            // The parent's link on X's side becomes X's neighbour on that
            // side; X alone at the root leaves an empty tree.
            const KIV_SLOT thread = t == 0 ? 0 : link(x, st.pos[t - 1]);
            KIV_TRY(avl_updateParent(op.ki, &st, t, thread, true, op.list, op.hErr, op.dbi));
        }
        from = t - 1;
    } else {
        // The neighbour on X's heavier side (the successor when balanced)
        // takes X's place, so that side's height shrinks.
        const int h = x->balance < 0 ? -1 : 1;
        st.pos[t] = static_cast<int8_t>(h);
        const KIV_SLOT k = link(x, h);
        AVL_NODE *p = nullptr;
        KIV_TRY(avl_adjacentDown(op.ki, &st, k, toward(-h), &p, op.list, op.hErr, op.dbi));
        if (p->addr == k) {
            from = t;
        } else {
            AVL_NODE *q = nullptr;
            KIV_TRY(fetch(op, st.addr[st.level - 1], &q));
            // P's inner subtree takes P's place; without one Q's link
            // becomes a thread to P, its neighbour once P stands for X.
            if (child(p, h))
                setLink(q, -h, link(p, h), true);
            else
                setLink(q, -h, p->addr, false);
            setLink(p, h, link(x, h), true);
            from = st.level - 1;
        }
        // The row on the other side next to X threads to P instead.
        AVL_NODE *e = nullptr;
        KIV_TRY(avl_adjacentDown(op.ki, nullptr, link(x, -h), toward(h), &e, op.list, op.hErr, op.dbi));
        if (link(e, h) != id || e == p) return KIV_RAISE(op.hErr, eDBCORRUPTED, kFn);
        setLink(e, h, p->addr, false);
        setLink(p, -h, link(x, -h), true);
        p->balance = x->balance;
        st.addr[t] = p->addr;
        KIV_TRY(avl_updateParent(op.ki, &st, t, p->addr, false, op.list, op.hErr, op.dbi));
    }
    for (int l = from; l >= 0; --l) {
        AVL_NODE *n = nullptr;
        KIV_TRY(fetch(op, st.addr[l], &n));
        n->balance = static_cast<int16_t>(n->balance - st.pos[l]);
        n->modified = KIV_TRUE;
        if (n->balance == 1 || n->balance == -1) break;
        if (n->balance == 0) continue;
        AVL_NODE *top = nullptr;
        bool done = false;
        KIV_TRY(avl_rotate(op.ki, n, op.list, op.hErr, &top, &done, op.dbi));
        KIV_TRY(avl_updateParent(op.ki, &st, static_cast<uint16_t>(l), top->addr, false, op.list, op.hErr, op.dbi));
        if (done) break;
    }
    return sOKAY;
}

void releaseList(AVL_NODE_LIST *list) {
    for (uint32_t i = 0; i < list->count; ++i) avl_nodeRelease(&list->nodes[i]);
    list->count = 0;
}

// Encodes a changed copy: the leaf bit from the child flags, which must
// agree with the balance as the stored form requires.
bool encode(const AVL_NODE *n, KIV_AVL *out) {
    if (n->balance < -1 || n->balance > 1) return false;
    const bool leaf = !(n->has_left && n->has_right);
    if (leaf &&
        (static_cast<bool>(n->has_left) != (n->balance == -1) || static_cast<bool>(n->has_right) != (n->balance == 1)))
        return false;
    if ((n->has_left && n->left == 0) || (n->has_right && n->right == 0)) return false;
    out->flags = static_cast<uint16_t>(static_cast<uint32_t>(n->balance + 1) | (leaf ? AVL_FLAG_LEAF : 0u));
    out->left = n->left;
    out->right = n->right;
    return true;
}

// Sets the root (when it moved) and writes the changed rows back; every
// hold is ended whatever happens.
KIV_RETCODE finish(Op &op) {
    AVL_NODE_LIST *list = op.list;
    for (uint32_t i = 0; i < list->count; ++i) {
        KIV_AVL scratch{};
        if (list->nodes[i].modified && !encode(&list->nodes[i], &scratch)) {
            releaseList(list);
            return KIV_RAISE(op.hErr, eDBCORRUPTED, kFnWrite);
        }
    }
    if (list->rootChanged) {
        const KIV_DRAWER drawer = sch_tbl_drawer(sch_key_table(op.ki));
        const KIV_RETCODE rc = iz_setAvlRoot(drawer, sch_key_ndx(op.ki), list->newRoot, op.hErr, op.dbi);
        if (rc != sOKAY) {
            releaseList(list);
            return rc;
        }
    }
    return avl_writeNodeList(op.ki, list);
}

template <class Body>
KIV_RETCODE runChange(SCH_KEY_INFO_C ki, KIV_ERR hErr, DB_INSTANCE *dbi, Body body) {
    KIV_ASSERT(ki != nullptr && dbi != nullptr && sch_key_method(ki) == KIV_KEY_METHOD_AVL);
    AVL_NODE_LIST list;
    list.count = 0;
    list.rootChanged = KIV_FALSE;
    list.newRoot = 0;
    Op op{ki, dbi, hErr, &list, AVL_NODE{}};
    const KIV_RETCODE rc = body(op);
    if (rc != sOKAY) {
        releaseList(&list);
        return rc;
    }
    return finish(op);
}

} // namespace

KIV_RETCODE avl_getRoot(SCH_KEY_INFO_C ki, KIV_SLOT *proot, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && proot != nullptr);
    *proot = 0;
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard h;
    const KIV_RETCODE rc = dio_get_iz(sch_tbl_drawer(sch_key_table(ki)), PGHOLD_R, &iz, h.out(), hErr, dbi);
    if (rc == sNOTFOUND) return sOKAY; // no drawer yet: an empty tree
    KIV_TRY(rc);
    // A shorter root array reads as roots of 0: no need to grow it under a
    // read hold.
    const KIV_KEY_INDEX ndx = sch_key_ndx(ki);
    if (ndx < iz->numAvls && iz->avlRoots != nullptr) *proot = iz->avlRoots[ndx];
    return sOKAY;
}

KIV_RETCODE avl_nodeRead(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, AVL_NODE *node, KIV_ERR hErr,
                         DB_INSTANCE *dbi) {
    return readRow(ki, addr, hold, true, node, hErr, dbi);
}

KIV_BOOL_T avl_nodePeek(SCH_KEY_INFO_C ki, KIV_SLOT addr, AVL_NODE *node, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && node != nullptr);
    return readRow(ki, addr, PGHOLD_R, true, node, nullptr, dbi) == sOKAY ? KIV_TRUE : KIV_FALSE;
}

namespace {

// The row at addr with its link record decoded and checked; a row about to
// be linked in (decode false) has no links yet to check.
KIV_RETCODE readRow(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, bool decode, AVL_NODE *node, KIV_ERR hErr,
                    DB_INSTANCE *dbi) {
    KIV_ASSERT(hold == PGHOLD_R || hold == PGHOLD_W);
    *node = AVL_NODE{};
    if (addr == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFnNode);
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_key_table(ki), addr, hold, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return KIV_RAISE(hErr, eDELETED, kFnNode);
    if (row->format == KIV_ROW_FORMAT_COMPACT) KIV_TRY(row_convert(row, KIV_ROW_FORMAT_BUFFER));
    if (row->format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(hErr, eNOTIMPLEMENTED, "row_get_avl");
    const KIV_AVL *e = row_avl_entry(row, sch_avl_index(ki));
    if (e == nullptr) return KIV_RAISE(hErr, eDBCORRUPTED, kFnNode);
    node->addr = addr;
    node->row = row;
    if (decode) {
        switch (decodeLinks(e, addr, node)) {
            case LinkCheck::kSound:
                break;
            case LinkCheck::kBadFlags:
                return KIV_RAISE(hErr, eDBCORRUPTED, kFnNode);
            case LinkCheck::kBadLinks:
                *node = AVL_NODE{};
                return KIV_RAISE(hErr, eDBCORRUPTED, kFnNode);
        }
    }
    // The node keeps the hold until avl_nodeRelease.
    node->handle = h.handOff();
    return sOKAY;
}

LinkCheck decodeLinks(const KIV_AVL *e, KIV_SLOT addr, AVL_NODE *node) {
    const uint32_t bal = e->flags & AVL_FLAG_BALANCE_MASK;
    const bool leaf = (e->flags & AVL_FLAG_LEAF) != 0;
    if ((e->flags & ~(AVL_FLAG_BALANCE_MASK | AVL_FLAG_LEAF)) != 0 || bal == 3) return LinkCheck::kBadFlags;
    node->left = e->left;
    node->right = e->right;
    node->balance = static_cast<int16_t>(static_cast<int>(bal) - 1);
    node->has_left = (!leaf || node->balance == -1) ? KIV_TRUE : KIV_FALSE;
    node->has_right = (!leaf || node->balance == 1) ? KIV_TRUE : KIV_FALSE;
    // A child link must name another row; a thread may be 0 (an end).
    if ((node->has_left && (e->left == 0 || e->left == addr)) ||
        (node->has_right && (e->right == 0 || e->right == addr)) || (!node->has_left && e->left == addr) ||
        (!node->has_right && e->right == addr))
        return LinkCheck::kBadLinks;
    return LinkCheck::kSound;
}

} // namespace

KIV_BOOL_T avl_rowLinks(SCH_KEY_INFO_C ki, const KIV_ROW *row, KIV_SLOT addr, AVL_NODE *node) {
    KIV_ASSERT(ki != nullptr && node != nullptr);
    *node = AVL_NODE{};
    if (row == nullptr || addr == 0 || row->format != KIV_ROW_FORMAT_BUFFER) return KIV_FALSE;
    const KIV_AVL *e = row_avl_entry(row, sch_avl_index(ki));
    if (e == nullptr || decodeLinks(e, addr, node) != LinkCheck::kSound) {
        *node = AVL_NODE{};
        return KIV_FALSE;
    }
    node->addr = addr;
    return KIV_TRUE;
}

KIV_RETCODE avl_nodeTake(SCH_KEY_INFO_C ki, KIV_SLOT addr, AVL_NODE *node, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && node != nullptr);
    return readRow(ki, addr, PGHOLD_W, false, node, hErr, dbi);
}

KIV_RETCODE avl_nodeGet(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, KIV_ERR hErr, AVL_NODE **pnode,
                        AVL_NODE_LIST *plist, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && pnode != nullptr);
    if (plist != nullptr) return listGet(ki, addr, hold, true, hErr, pnode, plist, dbi);
    KIV_ASSERT(*pnode != nullptr);
    return readRow(ki, addr, hold, true, *pnode, hErr, dbi);
}

KIV_RETCODE avl_adjacentDown(SCH_KEY_INFO_C ki, AVL_STACK *stack, KIV_SLOT addr, KIV_DIRECTION dir, AVL_NODE **pnode,
                             AVL_NODE_LIST *plist, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(plist != nullptr && pnode != nullptr);
    const int d = sideOf(dir);
    AVL_NODE *n = nullptr;
    KIV_TRY(avl_nodeGet(ki, addr, PGHOLD_W, hErr, &n, plist, dbi));
    for (uint32_t steps = 0; child(n, d); ++steps) {
        // The stack's own limit and cycle check bound a recorded descent.
        if (stack != nullptr)
            KIV_TRY(push(stack, n->addr, static_cast<int8_t>(d), hErr));
        else if (steps >= AVL_MAX_LEVELS)
            return KIV_RAISE(hErr, eDBCORRUPTED, "avl_adjacentDown");
        KIV_TRY(avl_nodeGet(ki, link(n, d), PGHOLD_W, hErr, &n, plist, dbi));
    }
    *pnode = n;
    return sOKAY;
}

KIV_RETCODE avl_updateParent(SCH_KEY_INFO_C ki, const AVL_STACK *stack, uint16_t level, KIV_SLOT addr, bool leaf,
                             AVL_NODE_LIST *plist, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(stack != nullptr && plist != nullptr && level <= stack->level);
    if (level == 0) {
        KIV_ASSERT(leaf == (addr == 0));
        plist->rootChanged = KIV_TRUE;
        plist->newRoot = addr;
        return sOKAY;
    }
    KIV_ASSERT(leaf || addr != 0);
    AVL_NODE *p = nullptr;
    KIV_TRY(avl_nodeGet(ki, stack->addr[level - 1], PGHOLD_W, hErr, &p, plist, dbi));
    KIV_ASSERT(stack->pos[level - 1] == -1 || stack->pos[level - 1] == 1);
    setLink(p, stack->pos[level - 1], addr, !leaf);
    return sOKAY;
}

KIV_RETCODE avl_rotate(SCH_KEY_INFO_C ki, AVL_NODE *nodeParent, AVL_NODE_LIST *plist, KIV_ERR hErr, AVL_NODE **ptop,
                       bool *pdone, DB_INSTANCE *dbi) {
    static const char kFn[] = "avl_rotate";
    AVL_NODE *n = nodeParent;
    KIV_ASSERT(plist != nullptr && (n->balance == -2 || n->balance == 2));
    const int h = n->balance < 0 ? -1 : 1; // the heavy side
    if (!child(n, h)) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    AVL_NODE *k = nullptr;
    KIV_TRY(avl_nodeGet(ki, link(n, h), PGHOLD_W, hErr, &k, plist, dbi));
    *pdone = false;
    if (k->balance != -h) {
        // K's inner subtree (or a thread to K, N's new neighbour) goes to N.
        avl_swapNodes(-h, n, k);
        if (k->balance == 0) {
            n->balance = static_cast<int16_t>(h);
            k->balance = static_cast<int16_t>(-h);
            *pdone = true;
        } else {
            n->balance = 0;
            k->balance = 0;
        }
        k->modified = KIV_TRUE;
        *ptop = k;
        return sOKAY;
    }
    if (!child(k, -h)) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    AVL_NODE *g = nullptr;
    KIV_TRY(avl_nodeGet(ki, link(k, -h), PGHOLD_W, hErr, &g, plist, dbi));
    avl_swapNodes(h, k, g);
    avl_swapNodes(-h, n, g);
    k->balance = static_cast<int16_t>(g->balance == -h ? h : 0);
    n->balance = static_cast<int16_t>(g->balance == h ? -h : 0);
    g->balance = 0;
    *ptop = g;
    return sOKAY;
}

void avl_swapNodes(int dir, AVL_NODE *nodeX, AVL_NODE *nodeY) {
    KIV_ASSERT(dir == -1 || dir == 1); // X and Y may be one row in a damaged tree
    if (child(nodeY, dir))
        setLink(nodeX, -dir, link(nodeY, dir), true);
    else
        setLink(nodeX, -dir, nodeY->addr, false);
    setLink(nodeY, dir, nodeX->addr, true);
}

void avl_nodeRelease(AVL_NODE *node) {
    dio_release(node->handle);
    *node = AVL_NODE{};
}

KIV_RETCODE avl_writeNodeList(SCH_KEY_INFO_C ki, AVL_NODE_LIST *list) {
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; i < list->count; ++i) {
        AVL_NODE *n = &list->nodes[i];
        if (rc != sOKAY || !n->modified) {
            avl_nodeRelease(n);
            continue;
        }
        KIV_AVL *e = row_avl_entry(n->row, sch_avl_index(ki));
        KIV_ASSERT(e != nullptr && n->row->format == KIV_ROW_FORMAT_BUFFER);
        const bool ok = encode(n, e);
        KIV_ASSERT(ok); // finish() checked every record first
        (void)ok;
        rc = dio_write(n->handle);
        *n = AVL_NODE{};
    }
    list->count = 0;
    return rc;
}

KIV_RETCODE avl_locate(SCH_KEY_INFO_C ki, AVL_STACK *stack, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT id,
                       KIV_SLOT *paddr, KIV_SLOT *pnext, KIV_SLOT *pprev, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ki != nullptr && sv != nullptr && paddr != nullptr && pnext != nullptr && pprev != nullptr);
    AVL_STACK local;
    Op op{ki, dbi, hErr, nullptr, AVL_NODE{}};
    if (id == 0 && dir == KIV_REVERSE) id = kHighestSlot; // after the last row of the value
    const KIV_RETCODE rc = locateIn(op, stack != nullptr ? stack : &local, sv, id, paddr, pnext, pprev);
    if (rc == sNOTFOUND && dir == KIV_REVERSE) {
        const KIV_SLOT t = *pnext;
        *pnext = *pprev;
        *pprev = t;
    }
    return rc;
}

KIV_RETCODE avl_locpos(SCH_KEY_INFO_C ki, AVL_CURR *curr, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT id,
                       KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(curr != nullptr);
    // Whether the row at addr still holds the value sv.
    auto holds = [&](KIV_SLOT addr, bool *out) {
        AVL_NODE n;
        KIV_TRY(avl_nodeRead(ki, addr, PGHOLD_R, &n, hErr, dbi));
        KIV_COMPARE c = KIV_LT;
        const KIV_RETCODE rc = sv_compare_to_row(sv, n.row, &c);
        avl_nodeRelease(&n);
        *out = rc == sOKAY && c == KIV_EQ;
        return rc;
    };
    if (id != 0 && curr->current == id) {
        bool same = false;
        const KIV_RETCODE rc = holds(id, &same);
        if (rc == sOKAY && same) {
            curr->prev = curr->next = 0;
            return sOKAY;
        }
        if (rc != sOKAY && rc != eDELETED) return rc; // a row gone meanwhile is searched for
    }
    KIV_SLOT addr = 0, next = 0, prev = 0;
    KIV_RETCODE rc = avl_locate(ki, nullptr, dir, sv, id, &addr, &next, &prev, hErr, dbi);
    if (rc == sOKAY) {
        curr->current = addr;
        curr->prev = curr->next = 0;
        return sOKAY;
    }
    if (rc != sNOTFOUND) return rc;
    if (id == 0 && next != 0) {
        bool same = false;
        KIV_TRY(holds(next, &same));
        if (same) {
            curr->current = next;
            curr->prev = curr->next = 0;
            return sOKAY;
        }
    }
    curr->current = 0;
    curr->next = dir == KIV_FORWARD ? next : prev;
    curr->prev = dir == KIV_FORWARD ? prev : next;
    return sNOTFOUND;
}

KIV_RETCODE avl_insert(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_SLOT id, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(sv != nullptr && id != 0);
    return runChange(ki, hErr, dbi, [&](Op &op) { return insertIn(op, sv, id); });
}

KIV_RETCODE avl_delete(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_SLOT id, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(sv != nullptr && id != 0);
    return runChange(ki, hErr, dbi, [&](Op &op) { return deleteIn(op, sv, id); });
}
