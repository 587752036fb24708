// key_position.cpp - positioning one instance currency in its member's
// index: locating a value, reading the entry under the position, going to
// an edge, stepping to a neighbour, recording a move's outcome, advancing
// one entry and finding the place again after the index changed.
//
// Each method keeps its own position in the instance's union `curr`:
// B-tree a node path, hash a bucket entry, AVL the current row (or, after a
// failed locate, the rows on either side of the place), R-tree a node path
// of a depth-first walk. The entry under a position is copied into pos
// (value and row slot) so that the merge across members and a later
// repositioning never need the index again.
//
// B-tree paths: a level above the current one records, for a walk going
// forward, the entry that follows the child it went down through, and for
// a walk going backward the entry that precedes it. A walk that turns
// around shifts those levels by one so that climbing back up meets the
// right entry.
//
// AVL walks read the rows' link records with read holds, one row at a time:
// a scan never takes a write hold.
//
// A move takes the entry it arrives at from the node or row it holds there
// (the instance's memo), so that recording the outcome does not read it a
// second time; an AVL step also keeps the links of the row it arrived at,
// so that the next step starts without reading that row again. Every move
// starts the memo afresh, and links are trusted only while the currency
// stands on a position no change has voided (KEYFOUND, KEYNOTFOUND).
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

constexpr char kNoIndex[] = "key method not implemented";
constexpr char kUnknown[] = "unknown key method";
constexpr uint16_t kBefore = B_TREE_BEFORE_FIRST;

KIV_ERR errOf(const KEY_INST_CURR *kic, KIV_ERR hErr) { return hErr != nullptr ? hErr : kic->kc->db->head.hErr; }

void checkInst(const KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->kc->ki != nullptr && kic->dbi != nullptr);
    KIV_ASSERT(kic->pos.sv != nullptr);
}

bool validDir(KIV_DIRECTION dir) { return dir == KIV_FORWARD || dir == KIV_REVERSE; }

// The answer for a method whose keys have no index to move through.
KIV_RETCODE refuseMethod(KIV_KEY_METHOD m, KIV_ERR hErr) {
    if (static_cast<uint32_t>(m) > KEY_METHOD_MAX) return KIV_RAISE(hErr, eSYS_ERROR, kUnknown);
    return KIV_RAISE(hErr, eNOTIMPLEMENTED, kNoIndex);
}

HASH_INFO hashInfo(const KEY_INST_CURR *kic) { return HASH_INFO{kic->kc->ki, kic->dbi, kic->depth, nullptr, nullptr}; }

// ---- what a move learns ----------------------------------------------------

// Where the position stands: the B-tree node, level and entry, or the AVL
// row (other methods fill no memo).
struct At {
    KIV_SLOT addr = 0;
    uint16_t slot = 0;
    uint16_t level = 0;
};

At positionOf(const KEY_INST_CURR *kic) {
    if (sch_key_method(kic->kc->ki) == KIV_KEY_METHOD_AVL) return At{kic->curr.avl.current, 0, 0};
    const B_TREE_CURR &bt = kic->curr.bt;
    if (bt.level >= B_TREE_MAX_LEVELS) return At{};
    return At{bt.node_path[bt.level].addr, bt.node_path[bt.level].slot, bt.level};
}

// The move read the entry it arrived at, at; rc is how decoding it went.
void memoFill(KEY_INST_CURR *kic, KIV_RETCODE rc, At at) {
    kic->memo.filled = KIV_TRUE;
    kic->memo.filledRc = rc;
    kic->memo.filledAddr = at.addr;
    kic->memo.filledSlot = at.slot;
    kic->memo.filledLevel = at.level;
}

// Whether the memo holds the entry under the position (and no later read
// replaced it).
bool memoFilled(const KEY_INST_CURR *kic) {
    if (!kic->memo.filled) return false;
    const At at = positionOf(kic);
    return at.addr != 0 && at.addr == kic->memo.filledAddr && at.slot == kic->memo.filledSlot &&
           at.level == kic->memo.filledLevel;
}

// The name an entry's failed read is raised with (as key_get_state's).
const char *stateFn(KIV_KEY_METHOD m) { return m == KIV_KEY_METHOD_AVL ? "avl_get_state" : "btree_get_state"; }

// The found callback of the B-tree moves: the entry the move arrives at,
// read while its node is held, goes into pos as btreeState puts it there.
// The move itself went well whatever the entry holds: a failure is kept
// for the outcome's record, which raises it as the entry's read would.
KIV_RETCODE btreeFound(void *ctx, const void *data, uint16_t, KIV_SLOT id) {
    auto *kic = static_cast<KEY_INST_CURR *>(ctx);
    KIV_ASSERT(kic != nullptr && data != nullptr);
    // No row lives in slot 0 (item zero): a damaged leaf entry.
    const KIV_RETCODE rc = id == 0 ? eDBCORRUPTED : sv_assign_from_key_buff(kic->pos.sv, data);
    if (rc == sOKAY) kic->pos.slot = id;
    memoFill(kic, rc, positionOf(kic)); // the walk stands on the entry it shows
    return sOKAY;
}

// Keeps the links of row n (just read) for the step from it.
void avlMemoLinks(KEY_INST_CURR *kic, const AVL_NODE &n) {
    KIV_ASSERT(n.addr != 0);
    kic->memo.avlRow = n.addr;
    kic->memo.avlLeft = n.left;
    kic->memo.avlRight = n.right;
    kic->memo.avlHasLeft = n.has_left;
    kic->memo.avlHasRight = n.has_right;
}

// The entry of the row a move arrived at (held by the caller), as avlState
// reads it.
void avlFill(KEY_INST_CURR *kic, KIV_SLOT slot, KIV_ROW *row) {
    KIV_ASSERT(slot != 0 && row != nullptr);
    const KIV_RETCODE rc = sv_assign_from_row(kic->pos.sv, row);
    if (rc == sOKAY) kic->pos.slot = slot;
    memoFill(kic, rc, At{slot, 0, 0}); // the move makes slot the current row
}

// Whether the memo's links may stand for the current row: the currency's
// positions are valid (any change of the index since made it KEYREPOS).
bool avlLinksKnown(const KEY_INST_CURR *kic, const KEY_MOVE_MEMO &memo, KIV_SLOT row) {
    const KEY_STATUS st = kic->kc->lstat;
    return row != 0 && memo.avlRow == row && (st == KEYFOUND || st == KEYNOTFOUND);
}

// ---- B-tree ------------------------------------------------------------------

// The leaf copy (KEY_LEAF_COPY) stands for the node a walk stands on while
// the position is the one the walk left there: the node and level it
// names, and positions still valid (any change of the index since made the
// currency KEYREPOS, and the locate that finds the place again forgets the
// copy). Within the leaf a step then takes its entry from the copy.
bool leafTrusted(const KEY_INST_CURR *kic) {
    const KEY_LEAF_COPY *l = kic->leaf;
    if (l == nullptr || l->addr == 0) return false;
    const KEY_STATUS st = kic->kc->lstat;
    const B_TREE_CURR &bt = kic->curr.bt;
    return (st == KEYFOUND || st == KEYNOTFOUND) && bt.level == l->level && bt.level < B_TREE_MAX_LEVELS &&
           bt.node_path[bt.level].addr == l->addr;
}

void leafForget(KEY_INST_CURR *kic) {
    if (kic->leaf == nullptr) return;
    kic->leaf->addr = 0;
    kic->leaf->fresh = KIV_FALSE;
}

// A move that ended well at the leaf it copied on its way: the copy now
// names that node (a move that ended elsewhere, or copied nothing, leaves
// no copy to trust).
void leafPlace(KEY_INST_CURR *kic) {
    KEY_LEAF_COPY *l = kic->leaf;
    if (l == nullptr || !l->fresh) return;
    l->fresh = KIV_FALSE;
    const B_TREE_CURR &bt = kic->curr.bt;
    if (bt.level >= B_TREE_MAX_LEVELS || bt.node_path[bt.level].slot >= l->used) return;
    l->addr = bt.node_path[bt.level].addr;
    l->level = bt.level;
}

// One entry on in dir within the trusted leaf copy, as btree_adjacent would
// step there (the entry reported, the rows ahead loaded); false, with
// nothing changed, when there is no copy to trust or the step leaves it.
bool leafStep(KEY_INST_CURR *kic, KIV_DIRECTION dir) {
    if (!leafTrusted(kic)) return false;
    const KEY_LEAF_COPY *l = kic->leaf;
    B_TREE_NODE_PATH &at = kic->curr.bt.node_path[kic->curr.bt.level];
    if (at.slot == kBefore || at.slot >= l->used) return false;
    const int pos = at.slot + (dir == KIV_FORWARD ? 1 : -1);
    if (pos < 0 || pos >= l->used) return false;
    const auto p = static_cast<uint16_t>(pos);
    const uint32_t len = sch_key_byte_len(kic->kc->ki);
    KIV_ASSERT(len <= KEY_LEAF_KEY_BYTES);
    at.slot = p;
    keyBtreeRowsAhead(kic, l->ids, l->used, p, dir);
    const KIV_RETCODE rc = btreeFound(kic, l->data + size_t{p} * len, static_cast<uint16_t>(len), l->ids[p]);
    KIV_ASSERT(rc == sOKAY);
    (void)rc; // the found callback keeps a failure for the outcome's record
    return true;
}

// The first (forward) or last entry: the root's edge entry, then down its
// edge child to the leaf.
KIV_RETCODE btreeEdge(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_ERR hErr) {
    B_TREE_CURR *bt = &kic->curr.bt;
    KIV_NODE *root = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(btree_read_node(&index_btree_fcns, kic, B_TREE_ROOT_SLOT, PGHOLD_R, &root, h.out(), hErr));
    if (root->used == 0) {
        bt->level = 0;
        bt->node_path[0] = B_TREE_NODE_PATH{B_TREE_ROOT_SLOT, dir == KIV_FORWARD ? uint16_t{0} : kBefore};
        return sNOTFOUND;
    }
    const uint16_t pos = dir == KIV_FORWARD ? uint16_t{0} : static_cast<uint16_t>(root->used - 1);
    const KIV_SLOT child = root->slotData->children[dir == KIV_FORWARD ? 0 : root->used];
    bt->level = 0;
    bt->node_path[0] = B_TREE_NODE_PATH{B_TREE_ROOT_SLOT, pos};
    if (child == 0) { // the root is the only leaf
        const KIV_RETCODE rc = btreeFound(kic, btree_entry(root, pos), root->slotItemLen, root->slotData->ids[pos]);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
    }
    h.release();
    if (child == 0) return sOKAY;
    return btree_adjacent_down(&index_btree_fcns, kic, bt, dir, child, hErr, btreeFound, kic);
}

KIV_RETCODE btreeState(KEY_INST_CURR *kic, KIV_ERR hErr) {
    static const char kFn[] = "btree_get_state";
    const B_TREE_CURR &bt = kic->curr.bt;
    SCH_KEY_INFO_C ki = kic->kc->ki;
    if (bt.level >= B_TREE_MAX_LEVELS) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const B_TREE_NODE_PATH at = bt.node_path[bt.level];
    KIV_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_index_node(ki, at.addr, PGHOLD_R, &node, h.out(), &st, hErr, kic->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || node == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    if (node->type != KIV_INDEX_NODE || node->slotItemLen != sch_key_byte_len(ki) || node->used > B_TREE_MAX_ENTRIES) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    if (at.slot == kBefore || at.slot >= node->used) { // the entry is no longer there
        return KIV_RAISE(hErr, eDELETED, kFn);
    }
    // A leaf entry names a row, and no row lives in slot 0 (item zero): a
    // node whose count was raised over its unused room shows such entries.
    const KIV_SLOT row = node->slotData->ids[at.slot];
    if (row == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    const KIV_RETCODE rc = sv_assign_from_key_buff(kic->pos.sv, btree_entry(node, at.slot));
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    kic->pos.slot = row;
    return sOKAY;
}

// A walk that turns around: the levels above the current one name the
// entry beside the child taken in the old direction; in the new one they
// must name the entry on the other side of it.
void btreeTurn(B_TREE_CURR *bt, KIV_DIRECTION dir) {
    KIV_ASSERT(bt->level < B_TREE_MAX_LEVELS);
    for (uint16_t l = 0; l < bt->level && l < B_TREE_MAX_LEVELS; ++l)
        bt->node_path[l].slot = static_cast<uint16_t>(bt->node_path[l].slot + (dir == KIV_FORWARD ? 1 : -1));
}

// ---- hash --------------------------------------------------------------------

KIV_RETCODE hashState(KEY_INST_CURR *kic, KIV_ERR hErr) {
    static const char kFn[] = "hash_get_state";
    const HASH_CURR &hc = kic->curr.hash;
    SCH_KEY_INFO_C ki = kic->kc->ki;
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    if (hc.bucketSlot == 0) return KIV_RAISE(hErr, eDELETED, kFn);
    KIV_TRY(dio_get_item(ki, sch_key_drawer_ndx(ki), hc.bucketSlot, PGHOLD_R, dio_read_bucket, &o, h.out(), &st, hErr,
                         kic->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || o == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    KIV_BUCKET *b = &o->obj.bucket;
    HASH_INFO hi = hashInfo(kic);
    if (hash_check_bucket(&hi, b) != sOKAY) return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    if (hc.entry >= b->numEntries || hc.identry >= b->entries[hc.entry].numIds ||
        b->entries[hc.entry].ids[hc.identry] != hc.slot) {
        return KIV_RAISE(hErr, eDELETED, kFn);
    }
    if (hc.slot == 0) { // no row lives in item zero's slot
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    const KIV_RETCODE rc = sv_assign_from_key_buff(kic->pos.sv, b->entries[hc.entry].data);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    kic->pos.slot = hc.slot;
    return sOKAY;
}

// ---- AVL ---------------------------------------------------------------------

// The child of n on the walk's side (0 for a thread): the subtree a walk
// in dir enters once it has left n.
KIV_SLOT avlLaterChild(const AVL_NODE &n, KIV_DIRECTION dir) {
    const bool child = (dir == KIV_FORWARD ? n.has_right : n.has_left) != KIV_FALSE;
    return child ? (dir == KIV_FORWARD ? n.right : n.left) : 0;
}

// The rows of an AVL walk come in no order of slots, and each step's row is
// known only from the row before it: the loading of a child the walk enters
// later starts when a descent passes its parent (the slot's place in the
// item cache), and goes a stage further when the walk arrives at the
// parent (the cache entry), so that the step into it waits less.
void avlLoadLater(const KEY_INST_CURR *kic, const AVL_NODE &n, KIV_DIRECTION dir, uint32_t stage) {
    const KIV_SLOT later = avlLaterChild(n, dir);
    if (later == 0) return;
    BVSUBCACHE_C rows = dio_row_subcache(sch_key_table(kic->kc->ki), kic->dbi);
    if (rows != nullptr) dio_prefetch_row(rows, later, stage);
}

// From the row at addr down to the first (forward) or last row of its
// subtree, one read hold at a time; the row it arrives at fills the memo
// (entry and links) while it is held.
KIV_RETCODE avlDescend(KEY_INST_CURR *kic, KIV_SLOT addr, KIV_DIRECTION dir, KIV_SLOT *out, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = kic->kc->ki;
    for (uint32_t depth = 0; depth <= AVL_MAX_LEVELS; ++depth) {
        AVL_NODE n;
        KIV_TRY(avl_nodeRead(ki, addr, PGHOLD_R, &n, hErr, kic->dbi));
        const bool more = dir == KIV_FORWARD ? n.has_left != KIV_FALSE : n.has_right != KIV_FALSE;
        const KIV_SLOT down = dir == KIV_FORWARD ? n.left : n.right;
        avlLoadLater(kic, n, dir, more ? 0 : 1);
        if (!more) {
            avlFill(kic, addr, n.row);
            avlMemoLinks(kic, n);
            avl_nodeRelease(&n);
            *out = addr;
            return sOKAY;
        }
        avl_nodeRelease(&n);
        KIV_ASSERT(down != 0);
        addr = down;
    }
    return KIV_RAISE(hErr, eDBCORRUPTED, "avl_adjacent"); // deeper than any sound tree
}

void avlClear(AVL_CURR *a) { *a = AVL_CURR{}; }

KIV_RETCODE avlEdge(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = kic->kc->ki;
    KIV_SLOT root = 0;
    KIV_TRY(avl_getRoot(ki, &root, hErr, kic->dbi));
    avlClear(&kic->curr.avl);
    if (root == 0) return sNOTFOUND;
    KIV_SLOT found = 0;
    KIV_TRY(avlDescend(kic, root, dir, &found, hErr));
    kic->curr.avl.current = found;
    return sOKAY;
}

// ---- AVL walks read ahead -----------------------------------------------------
// A walk reads the rows it reaches next a subtree at a time, level by level
// (every row of a level starts loading before the first is read), instead
// of one row after the row whose links name it: a subtree of r rows then
// costs about as many waits as it has levels. Each row is read once; its
// key bytes and links wait on the ahead stack (KEY_AVL_AHEAD) until the
// walk arrives there. The subtrees below the last level read stay items of
// their own, read when the walk comes to them. A subtree's height follows
// from its parent's and the parent's balance, so a read takes the levels
// that leave the subtrees below it a whole number of full reads high: the
// many small subtrees at the bottom of the tree are then read whole, not a
// few rows at a time. The first read of a walk takes a few rows, each next
// one twice as many (up to kAheadMaxLevels levels), so that a short walk
// reads little past its end.

enum AheadKind : uint32_t { kAheadRow = 0, kAheadThread = 1, kAheadSubtree = 2 };

constexpr uint32_t kAheadFirstRows = 3;
constexpr uint32_t kAheadMaxLevels = 6;
constexpr uint32_t kAheadMaxRows = (1u << kAheadMaxLevels) - 1;
// The column data a row read ahead loads with its object: where the key's
// values of a short row lie.
constexpr size_t kAheadRowBytes = 128;

void aheadForget(KEY_INST_CURR *kic) {
    KEY_AVL_AHEAD *ah = kic->ahead;
    if (ah == nullptr) return;
    ah->after = 0;
    ah->count = 0;
    ah->budget = kAheadFirstRows;
}

// The instance's ahead stack, made on first use; NULL for a key whose
// entries are too long to keep, or without memory (the walk then reads
// each row as it comes).
KEY_AVL_AHEAD *aheadOf(KEY_INST_CURR *kic) {
    if (kic->ahead != nullptr) return kic->ahead;
    if (sch_key_byte_len(kic->kc->ki) > KEY_LEAF_KEY_BYTES) return nullptr;
    auto *ah = kiv::tagNew<KEY_AVL_AHEAD>(kic->kc->tag);
    if (ah == nullptr) return nullptr;
    if (sv_create(&ah->sv, kic->kc->ki, kic->kc->tag) != sOKAY) {
        PSP_FREE_MEM(ah, kic->kc->tag);
        return nullptr;
    }
    kic->ahead = ah;
    aheadForget(kic);
    return ah;
}

// Whether the stack goes on from the row the walk stands on, in dir.
bool aheadTrusted(const KEY_INST_CURR *kic, const KEY_AVL_AHEAD *ah, KIV_DIRECTION dir) {
    const KEY_STATUS st = kic->kc->lstat;
    return ah->after != 0 && ah->after == kic->curr.avl.current && ah->dir == dir &&
           (st == KEYFOUND || st == KEYNOTFOUND);
}

// The heights of a row's subtrees, from its own (0: not known) and its
// balance: the taller side one lower, the other side as the balance says.
uint32_t childHeight(uint32_t height, int16_t balance, uint32_t side) {
    const bool shorter = side == 0 ? balance > 0 : balance < 0;
    const uint32_t less = shorter ? 2u : 1u;
    return height > less ? height - less : 0;
}

// A row read ahead: its links, balance, key bytes, subtree height (0: not
// known) and the rows of its children read with it (-1: not read).
struct AheadRow {
    KIV_SLOT slot;
    KIV_SLOT left, right;
    KIV_BOOL_T hasLeft, hasRight;
    int16_t balance;
    uint32_t height;
    int32_t child[2]; // [0] the left child's row, [1] the right one's
    uint8_t key[KEY_LEAF_KEY_BYTES];
};

// A row of the level being read: its slot, its subtree's height, and the
// row above and the side it hangs from (-1 for the subtree's root).
struct AheadPending {
    KIV_SLOT slot;
    uint32_t height;
    int32_t parent;
    uint32_t side;
};

class AheadReader {
  public:
    AheadReader(KEY_INST_CURR *kic, KEY_AVL_AHEAD *ah, KIV_DIRECTION dir)
        : kic_(kic), ah_(ah), dir_(dir), len_(sch_key_byte_len(kic->kc->ki)),
          drawer_(sch_tbl_drawer(sch_key_table(kic->kc->ki))) {}

    // The height of the subtree at root, from the rows on its taller side
    // down to a leaf; 0 when one of them does not read soundly.
    uint32_t heightOf(KIV_SLOT root) const {
        uint32_t height = 0;
        for (KIV_SLOT at = root; at != 0 && height < AVL_MAX_LEVELS;) {
            Peeked p;
            if (!peek(at, &p)) return 0;
            const AVL_NODE &n = p.n;
            ++height;
            const bool right = n.balance > 0 ? n.has_right != KIV_FALSE : n.has_left == KIV_FALSE;
            const bool has = right ? n.has_right != KIV_FALSE : n.has_left != KIV_FALSE;
            at = has ? (right ? n.right : n.left) : 0;
        }
        return height;
    }

    // Pushes the rows of the subtree at root (height when known), in the
    // walk's order (the next one last), reading at most maxRows of them. A
    // row that does not read soundly is left as a subtree of its own, for
    // the step that reaches it to report; false, with nothing pushed, when
    // that is root.
    bool expand(KIV_SLOT root, uint32_t height, uint32_t maxRows) {
        KIV_ASSERT(maxRows >= 1 && maxRows <= kAheadMaxRows);
        // Whole levels within maxRows: 2^levels - 1 rows at most.
        uint32_t levels = static_cast<uint32_t>(std::bit_width(maxRows + 1)) - 1;
        // Leave the subtrees below a whole number of full reads high.
        if (height != 0) levels = std::min(levels, (height - 1) % kAheadMaxLevels + 1);
        AheadPending level[kAheadMaxRows + 1];
        uint32_t width = 1;
        level[0] = AheadPending{root, height, -1, 0};
        count_ = 0;
        uint32_t unread = 0; // rows that did not read soundly
        for (uint32_t depth = 0; depth < levels && width != 0 && count_ + width <= maxRows; ++depth) {
            loadLevel(level, width);
            AheadPending below[kAheadMaxRows + 1];
            uint32_t belowWidth = 0;
            for (uint32_t i = 0; i < width; ++i) {
                if (!readRow(level[i])) {
                    if (level[i].parent < 0) return false;
                    ++unread;
                    continue;
                }
                const AheadRow &r = rows_[count_ - 1];
                const auto at = static_cast<int32_t>(count_ - 1);
                // A level has at most one row more than the levels above it.
                KIV_ASSERT(belowWidth + 2 <= kAheadMaxRows + 1);
                if (r.hasLeft) below[belowWidth++] = AheadPending{r.left, childHeight(r.height, r.balance, 0), at, 0};
                if (r.hasRight) below[belowWidth++] = AheadPending{r.right, childHeight(r.height, r.balance, 1), at, 1};
            }
            width = belowWidth;
            for (uint32_t i = 0; i < width; ++i) level[i] = below[i];
        }
        // Each subtree not read is an item of its own.
        const uint32_t items = count_ + width + unread;
        KIV_ASSERT(items <= 2 * count_ + 1 && ah_->count + items <= KEY_AVL_AHEAD_ITEMS);
        next_ = ah_->count + items;
        emit(0);
        KIV_ASSERT(next_ == ah_->count);
        ah_->count += items;
        return true;
    }

  private:
    // A row read ahead with its links: held when it was read through the
    // item cache, not when it was taken from the rows at hand.
    struct Peeked {
        AVL_NODE n{};
        KIV_ROW *row = nullptr;
        Peeked() = default;
        Peeked(const Peeked &) = delete;
        Peeked &operator=(const Peeked &) = delete;
        ~Peeked() {
            if (n.handle != nullptr) avl_nodeRelease(&n);
        }
    };

    // Reads the row in slot and its links: from the table's rows kept at
    // hand when it is there (no find in the item cache, no hold), else
    // through the item cache, and then keeps it at hand, so that the next
    // walk over the same rows finds none of them; false when it does not
    // read soundly. The row is used before anything else reads the cache.
    bool peek(KIV_SLOT slot, Peeked *p) const {
        SCH_KEY_INFO_C ki = kic_->kc->ki;
        if (KIV_ROW *row = dio_row_at_hand(kic_->dbi, drawer_, slot); row != nullptr) {
            if (avl_rowLinks(ki, row, slot, &p->n) == KIV_FALSE) return false;
            p->row = row;
            return true;
        }
        if (avl_nodePeek(ki, slot, &p->n, kic_->dbi) == KIV_FALSE) return false;
        p->row = p->n.row;
        dio_keep_row_at_hand(kic_->dbi, drawer_, slot, p->n.handle->obj);
        return true;
    }

    // Starts loading the rows of a level, each stage across the level
    // before the next: a row at hand its object, its first bytes and its
    // link records, any other through the item cache's stages.
    void loadLevel(const AheadPending *level, uint32_t width) const {
        if (width < 2) return;
        const DB_INSTANCE *dbi = kic_->dbi;
        for (uint32_t i = 0; i < width; ++i) dio_prefetch_at_hand(dbi, drawer_, level[i].slot);
        bool atHand[kAheadMaxRows + 1];
        bool any = false;
        for (uint32_t i = 0; i < width; ++i) {
            atHand[i] = dio_load_at_hand(dbi, drawer_, level[i].slot, kAheadRowBytes);
            any = any || !atHand[i];
        }
        for (uint32_t i = 0; i < width; ++i) {
            if (!atHand[i]) continue;
            const KIV_ROW *row = dio_row_at_hand(dbi, drawer_, level[i].slot);
            if (row != nullptr && row->avls != nullptr) __builtin_prefetch(row->avls);
        }
        if (!any) return;
        BVSUBCACHE_C rows = dio_row_subcache(sch_key_table(kic_->kc->ki), dbi);
        if (rows == nullptr) return;
        for (uint32_t stage = 0; stage <= 4; ++stage)
            for (uint32_t i = 0; i < width; ++i)
                if (!atHand[i]) dio_prefetch_row(rows, level[i].slot, stage);
    }

    // Reads a row, its links and key bytes; false, nothing kept, when it
    // does not read soundly.
    bool readRow(const AheadPending &p) {
        Peeked peeked;
        if (!peek(p.slot, &peeked)) return false;
        const AVL_NODE &n = peeked.n;
        AheadRow &r = rows_[count_];
        r.slot = p.slot;
        r.left = n.left;
        r.right = n.right;
        r.hasLeft = n.has_left;
        r.hasRight = n.has_right;
        r.balance = n.balance;
        r.height = p.height;
        r.child[0] = r.child[1] = -1;
        KIV_RETCODE rc = sv_assign_from_row(ah_->sv, peeked.row);
        if (rc == sOKAY) rc = keyEntryBytes(ah_->sv, r.key);
        if (rc != sOKAY) return false;
        if (p.parent >= 0) rows_[p.parent].child[p.side] = static_cast<int32_t>(count_);
        ++count_;
        return true;
    }

    // Puts the items of row i's subtree on the stack from the top down, in
    // the walk's order: the side it comes to first, the row, the other side.
    void emit(int32_t i) {
        const AheadRow &r = rows_[i];
        const uint32_t first = dir_ == KIV_FORWARD ? 0 : 1;
        side(r, first);
        KIV_ASSERT(next_ > 0);
        ah_->items[--next_] = KEY_AVL_AHEAD_ITEM{r.slot, r.left, r.right, r.hasLeft, r.hasRight, kAheadRow, 0};
        std::memcpy(ah_->data + size_t{next_} * KEY_LEAF_KEY_BYTES, r.key, len_);
        side(r, 1 - first);
    }

    void side(const AheadRow &r, uint32_t s) {
        const bool has = (s == 0 ? r.hasLeft : r.hasRight) != KIV_FALSE;
        if (!has) return;
        if (r.child[s] >= 0) {
            emit(r.child[s]);
            return;
        }
        KIV_ASSERT(next_ > 0);
        ah_->items[--next_] = KEY_AVL_AHEAD_ITEM{
            s == 0 ? r.left : r.right, 0, 0, KIV_FALSE, KIV_FALSE, kAheadSubtree, childHeight(r.height, r.balance, s)};
    }

    KEY_INST_CURR *kic_;
    KEY_AVL_AHEAD *ah_;
    KIV_DIRECTION dir_;
    uint32_t len_;
    KIV_DRAWER drawer_; // the table's: the rows are the tree's nodes
    AheadRow rows_[kAheadMaxRows];
    uint32_t count_ = 0;
    uint32_t next_ = 0;
};

// From the current row, whose link on the walk's side is link (a child
// when hasChild), to the next row through the ahead stack. A row reached
// by a thread is not read here: the outcome's record reads it. A subtree
// whose root does not read soundly is entered as a walk without the stack
// enters it, so that its damage is reported as that walk reports it.
KIV_RETCODE avlAheadStep(KEY_INST_CURR *kic, KEY_AVL_AHEAD *ah, KIV_DIRECTION dir, bool hasChild, KIV_SLOT link,
                         KIV_ERR hErr) {
    AVL_CURR *a = &kic->curr.avl;
    if (!aheadTrusted(kic, ah, dir)) {
        ah->count = 0;
        ah->dir = dir;
    }
    ah->after = 0; // trusted again once the step arrives
    AheadReader reader(kic, ah, dir);
    if (ah->count == 0) {
        if (!hasChild && link == 0) { // the thread of the last (first) row
            avlClear(a);
            return sNOTFOUND;
        }
        ah->items[0] = hasChild ? KEY_AVL_AHEAD_ITEM{link, 0, 0, KIV_FALSE, KIV_FALSE, kAheadSubtree, 0}
                                : KEY_AVL_AHEAD_ITEM{link, 0, 0, KIV_FALSE, KIV_FALSE, kAheadThread, 0};
        // A subtree the walk enters from above: its height from its rows
        // (worth it once a walk reads whole subtrees).
        if (hasChild && ah->budget >= kAheadMaxRows) ah->items[0].height = reader.heightOf(link);
        ah->count = 1;
    }
    for (;;) {
        KIV_ASSERT(ah->count > 0);
        const uint32_t top = --ah->count;
        const KEY_AVL_AHEAD_ITEM it = ah->items[top];
        if (it.kind == kAheadSubtree) {
            // Room for the rows read and the subtrees below them: a sound
            // tree nests its subtrees no deeper than it is high.
            const uint32_t room = KEY_AVL_AHEAD_ITEMS - ah->count;
            if (room < 3) {
                ah->count = 0;
                return KIV_RAISE(hErr, eDBCORRUPTED, "avl_adjacent");
            }
            const uint32_t rows = std::min({ah->budget, (room - 1) / 2, kAheadMaxRows});
            ah->budget = std::min(ah->budget * 2 + 1, kAheadMaxRows);
            if (reader.expand(it.slot, it.height, rows)) continue;
            ah->count = 0;
            KIV_SLOT found = 0;
            KIV_TRY(avlDescend(kic, it.slot, dir, &found, hErr));
            avlClear(a);
            a->current = found;
            ah->after = found;
            return sOKAY;
        }
        avlClear(a);
        if (it.kind == kAheadRow) {
            const KIV_RETCODE rc = sv_assign_from_key_buff(kic->pos.sv, ah->data + size_t{top} * KEY_LEAF_KEY_BYTES);
            if (rc == sOKAY) kic->pos.slot = it.slot;
            memoFill(kic, rc, At{it.slot, 0, 0});
            kic->memo.avlRow = it.slot;
            kic->memo.avlLeft = it.left;
            kic->memo.avlRight = it.right;
            kic->memo.avlHasLeft = it.has_left;
            kic->memo.avlHasRight = it.has_right;
        }
        a->current = it.slot;
        ah->after = it.slot;
        return sOKAY;
    }
}

// In-order neighbour of the current row: the edge row of the subtree on the
// side of the walk when the row has a child there, else the row's thread.
// known: what the move before learnt (the current row's links, if kept).
KIV_RETCODE avlAdjacent(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_BOOL_T incr, const KEY_MOVE_MEMO &known,
                        KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = kic->kc->ki;
    AVL_CURR *a = &kic->curr.avl;
    if (a->current == 0) {
        // Between rows after a failed locate: the row on the walk's side.
        const KIV_SLOT to = dir == KIV_FORWARD ? a->next : a->prev;
        avlClear(a);
        if (to == 0) return sNOTFOUND;
        a->current = to;
        return sOKAY;
    }
    if (!incr) return sOKAY;
    bool hasChild = false;
    KIV_SLOT link = 0;
    if (avlLinksKnown(kic, known, a->current)) {
        hasChild = (dir == KIV_FORWARD ? known.avlHasRight : known.avlHasLeft) != KIV_FALSE;
        link = dir == KIV_FORWARD ? known.avlRight : known.avlLeft;
    } else {
        AVL_NODE n;
        KIV_TRY(avl_nodeRead(ki, a->current, PGHOLD_R, &n, hErr, kic->dbi));
        hasChild = (dir == KIV_FORWARD ? n.has_right : n.has_left) != KIV_FALSE;
        link = dir == KIV_FORWARD ? n.right : n.left;
        avl_nodeRelease(&n);
    }
    if (KEY_AVL_AHEAD *ah = aheadOf(kic); ah != nullptr) return avlAheadStep(kic, ah, dir, hasChild, link, hErr);
    if (hasChild) {
        KIV_ASSERT(link != 0);
        KIV_SLOT found = 0;
        KIV_TRY(avlDescend(kic, link, dir, &found, hErr));
        avlClear(a);
        a->current = found;
        return sOKAY;
    }
    avlClear(a);
    if (link == 0) return sNOTFOUND; // the thread of the last (first) row
    a->current = link;
    return sOKAY;
}

KIV_RETCODE avlState(KEY_INST_CURR *kic, KIV_ERR hErr) {
    static const char kFn[] = "avl_get_state";
    const KIV_SLOT slot = kic->curr.avl.current;
    if (slot == 0) return KIV_RAISE(hErr, eDELETED, kFn);
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_key_table(kic->kc->ki), slot, PGHOLD_R, &row, h.out(), &st, hErr, kic->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    const KIV_RETCODE rc = sv_assign_from_row(kic->pos.sv, row);
    // The row's links serve the step from it (a record that does not read
    // as sound is left for that step's own read to report).
    AVL_NODE n;
    if (rc == sOKAY && avl_rowLinks(kic->kc->ki, row, slot, &n)) {
        avlMemoLinks(kic, n);
        if (validDir(kic->lastdir)) avlLoadLater(kic, n, kic->lastdir, 1);
    }
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    kic->pos.slot = slot;
    return sOKAY;
}

// ---- R-tree ------------------------------------------------------------------

// The search of a scan: the relation and box of a search value, or every
// entry when there is none.
KIV_RETCODE rtreeSearchOf(const KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, R_TREE_SEARCH *out, KIV_ERR hErr) {
    *out = R_TREE_SEARCH{};
    out->type = KIV_RTREE_ALL;
    if (sv == nullptr) return sOKAY;
    return rtree_search_value(&kic->curr.rt, sv, out, hErr);
}

template <typename T>
void fillBox(T *dst, const KIV_RTREE_BOUNDARY *box, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<T>(box[i]);
}

// The key value of a box: the key's one array column in its own element
// type.
KIV_RETCODE rtreeBoxValue(KEY_INST_CURR *kic, const KIV_RTREE_BOUNDARY *box) {
    SCH_COL_INFO_C ci = sch_elem_col(sch_key_elem_c(kic->kc->ki, 0));
    const uint32_t n = 2u * kic->curr.rt.dims;
    KIV_ASSERT(n >= 2 && n <= R_TREE_MAX_COORDS);
    alignas(8) unsigned char buf[R_TREE_MAX_COORDS * sizeof(double)];
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = sch_col_data_type(ci);
    v.elts = n;
    v.vt.pv = buf;
    size_t width = 0;
    switch (v.type) {
        case KIV_INT8:
            fillBox(reinterpret_cast<int8_t *>(buf), box, n), width = 1;
            break;
        case KIV_UINT8:
            fillBox(reinterpret_cast<uint8_t *>(buf), box, n), width = 1;
            break;
        case KIV_INT16:
            fillBox(reinterpret_cast<int16_t *>(buf), box, n), width = 2;
            break;
        case KIV_UINT16:
            fillBox(reinterpret_cast<uint16_t *>(buf), box, n), width = 2;
            break;
        case KIV_INT32:
            fillBox(reinterpret_cast<int32_t *>(buf), box, n), width = 4;
            break;
        case KIV_UINT32:
            fillBox(reinterpret_cast<uint32_t *>(buf), box, n), width = 4;
            break;
        case KIV_INT64:
            fillBox(reinterpret_cast<int64_t *>(buf), box, n), width = 8;
            break;
        case KIV_UINT64:
            fillBox(reinterpret_cast<uint64_t *>(buf), box, n), width = 8;
            break;
        case KIV_FLOAT:
            fillBox(reinterpret_cast<float *>(buf), box, n), width = 4;
            break;
        case KIV_DOUBLE:
            fillBox(reinterpret_cast<double *>(buf), box, n), width = 8;
            break;
        default:
            return eTYPEMISMATCH;
    }
    v.len = width * n;
    return sv_update_col(kic->pos.sv, ci, &v);
}

KIV_RETCODE rtreeState(KEY_INST_CURR *kic, KIV_ERR hErr) {
    static const char kFn[] = "rtree_get_state";
    const R_TREE_CURR &rt = kic->curr.rt;
    if (rt.pathlevel >= R_TREE_MAX_DEPTH) return KIV_RAISE(hErr, eDELETED, kFn);
    const R_TREE_NODE_PATH at = rt.node_path[rt.pathlevel];
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_rtree_node(kic->kc->ki, at.addr, PGHOLD_R, &node, h.out(), &st, hErr, kic->dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || node == nullptr) return KIV_RAISE(hErr, eDELETED, kFn);
    if (node->slotData == nullptr || node->dim != rt.dims || node->used > R_TREE_MAX_ENTRIES) {
        return KIV_RAISE(hErr, eDBCORRUPTED, kFn);
    }
    if (node->level != 0 || at.slot >= node->used) { // not the leaf entry the walk stopped on
        return KIV_RAISE(hErr, eDELETED, kFn);
    }
    KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
    std::memcpy(box, rtreeEntryBox(node, at.slot), sizeof(KIV_RTREE_BOUNDARY) * 2u * rt.dims);
    const KIV_SLOT row = node->slotData->ids[at.slot];
    h.release();
    if (row == 0) return KIV_RAISE(hErr, eDBCORRUPTED, kFn); // no row lives in slot 0
    const KIV_RETCODE rc = rtreeBoxValue(kic, box);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    kic->pos.slot = row;
    return sOKAY;
}

KIV_RETCODE rtreeEdge(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL search, KIV_ERR hErr) {
    R_TREE_SEARCH s;
    KIV_TRY(rtreeSearchOf(kic, search, &s, hErr));
    R_TREE_CURR *rt = &kic->curr.rt;
    KIV_SLOT root = 0;
    KIV_TRY(rtree_root(rt, &root, hErr));
    rt->pathlevel = R_TREE_NO_PATH;
    rt->current = 0;
    const KIV_RETCODE rc = rtree_search(rt, root, true, &s, dir, hErr);
    if (rc == sNOTFOUND) rt->pathlevel = R_TREE_NO_PATH;
    return rc;
}

KIV_RETCODE rtreeLocate(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr) {
    R_TREE_CURR *rt = &kic->curr.rt;
    KIV_ASSERT(sv->num_elems >= 1);
    rt->pathlevel = R_TREE_NO_PATH;
    rt->current = 0;
    if (sv->values[0].status == vsNULL) return sNOTFOUND; // an all-null box is never indexed
    R_TREE_SEARCH s{};
    s.type = KIV_RTREE_EXACT;
    s.slot = slot;
    KIV_TRY(getBoundaryFromValue(rt, &sv->values[0], s.box, hErr));
    const KIV_RETCODE rc = rtree_locpos(rt, &s, dir, hErr);
    // A walk that found nothing stands nowhere: an R-tree has no place
    // between entries to go on from.
    if (rc == sNOTFOUND) rt->pathlevel = R_TREE_NO_PATH;
    return rc;
}

} // namespace

KIV_RETCODE key_locpos(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir) && sv != nullptr);
    hErr = errOf(kic, hErr);
    kic->memo = KEY_MOVE_MEMO{};
    leafForget(kic);
    aheadForget(kic);
    SCH_KEY_INFO_C ki = kic->kc->ki;
    const KIV_KEY_METHOD m = sch_key_method(ki);
    switch (m) {
        case KIV_KEY_METHOD_BTREE: {
            KEY_BTREE_SEARCH s;
            keyBtreeSearch(sv, &s);
            const KIV_RETCODE rc = btree_locpos(s.fcns, kic, &kic->curr.bt, dir, s.value, slot, hErr, btreeFound, kic);
            if (rc == sOKAY) keyBtreeRowFound(kic, kic->pos.slot);
            return rc;
        }
        case KIV_KEY_METHOD_HASH: {
            HASH_INFO hi = hashInfo(kic);
            const KIV_RETCODE rc = hash_locpos(&hi, &kic->curr.hash, dir, sv, slot, hErr);
            kic->depth = hi.depth;
            return rc;
        }
        case KIV_KEY_METHOD_AVL:
            return avl_locpos(ki, &kic->curr.avl, dir, sv, slot, hErr, kic->dbi);
        case KIV_KEY_METHOD_RTREE:
            return rtreeLocate(kic, dir, sv, slot, hErr);
        default:
            return refuseMethod(m, hErr);
    }
}

KIV_RETCODE key_get_state(KEY_INST_CURR *kic, KIV_ERR hErr) {
    checkInst(kic);
    hErr = errOf(kic, hErr);
    kic->memo.filled = KIV_FALSE; // the entry is read anew
    const KIV_KEY_METHOD m = sch_key_method(kic->kc->ki);
    switch (m) {
        case KIV_KEY_METHOD_BTREE:
            return btreeState(kic, hErr);
        case KIV_KEY_METHOD_HASH:
            return hashState(kic, hErr);
        case KIV_KEY_METHOD_AVL:
            return avlState(kic, hErr);
        case KIV_KEY_METHOD_RTREE:
            return rtreeState(kic, hErr);
        default:
            return refuseMethod(m, hErr);
    }
}

KIV_RETCODE key_edge(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL rtreeSearch, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir));
    hErr = errOf(kic, hErr);
    kic->memo = KEY_MOVE_MEMO{};
    leafForget(kic);
    aheadForget(kic);
    const KIV_KEY_METHOD m = sch_key_method(kic->kc->ki);
    switch (m) {
        case KIV_KEY_METHOD_BTREE: {
            const KIV_RETCODE rc = btreeEdge(kic, dir, hErr);
            if (rc == sOKAY) leafPlace(kic);
            return rc;
        }
        case KIV_KEY_METHOD_HASH:
            return KIV_RAISE(hErr, eNOTIMPLEMENTED, "hash_edge"); // hash keys have no order
        case KIV_KEY_METHOD_AVL:
            return avlEdge(kic, dir, hErr);
        case KIV_KEY_METHOD_RTREE:
            return rtreeEdge(kic, dir, rtreeSearch, hErr);
        default:
            return refuseMethod(m, hErr);
    }
}

KIV_RETCODE key_adjacent(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_BOOL_T incr, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir));
    hErr = errOf(kic, hErr);
    const KEY_MOVE_MEMO known = kic->memo;
    kic->memo = KEY_MOVE_MEMO{};
    const KIV_KEY_METHOD m = sch_key_method(kic->kc->ki);
    switch (m) {
        case KIV_KEY_METHOD_BTREE: {
            if (incr && leafStep(kic, dir)) return sOKAY;
            leafForget(kic);
            const KIV_RETCODE rc =
                btree_adjacent(&index_btree_fcns, kic, &kic->curr.bt, dir, incr, hErr, btreeFound, kic);
            if (rc == sOKAY) leafPlace(kic);
            return rc;
        }
        case KIV_KEY_METHOD_HASH:
            return KIV_RAISE(hErr, eNOTIMPLEMENTED, "hash_adjacent");
        case KIV_KEY_METHOD_AVL:
            return avlAdjacent(kic, dir, incr, known, hErr);
        case KIV_KEY_METHOD_RTREE: {
            R_TREE_SEARCH s;
            KIV_TRY(rtreeSearchOf(kic, ctx, &s, hErr));
            return rtree_next(&kic->curr.rt, &s, dir, hErr);
        }
        default:
            return refuseMethod(m, hErr);
    }
}

void key_keep_leaf(KEY_INST_CURR *kic, const KIV_NODE *leaf) {
    checkInst(kic);
    KIV_ASSERT(leaf != nullptr && leaf->slotData != nullptr);
    const uint32_t len = sch_key_byte_len(kic->kc->ki);
    if (len > KEY_LEAF_KEY_BYTES || leaf->slotItemLen != len || leaf->used > KIV_NODE_MAX_ENTRIES) {
        leafForget(kic);
        return;
    }
    if (kic->leaf == nullptr) {
        kic->leaf = kiv::tagNew<KEY_LEAF_COPY>(kic->kc->tag);
        if (kic->leaf == nullptr) return; // the steps read the node
    }
    KEY_LEAF_COPY *l = kic->leaf;
    l->addr = 0; // placed once the move ends well
    l->used = leaf->used;
    std::memcpy(l->ids, leaf->slotData->ids, sizeof(KIV_SLOT) * leaf->used);
    std::memcpy(l->data, leaf->slotData->node_data, size_t{len} * leaf->used);
    l->fresh = KIV_TRUE;
    l->afterStage = 0;
}

void key_forget_leaf(KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr);
    leafForget(kic);
    aheadForget(kic);
}

KIV_RETCODE key_handle_result(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_RETCODE rc, KEY_OP op, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir) && (op == OP_KEYFIND || op == OP_KEYFRSTLAST || op == OP_KEYNEXTPREV));
    // The entry the move arrived at, when the move read it already.
    const bool filled = memoFilled(kic);
    const KIV_RETCODE filledRc = kic->memo.filledRc;
    kic->memo.filled = KIV_FALSE;
    if (rc == sOKAY) {
        // An entry that cannot be read leaves the instance on nothing: the
        // position moved, and the entry it held before is no longer next.
        KIV_RETCODE src = sOKAY;
        if (!filled)
            src = key_get_state(kic, hErr);
        else if (filledRc != sOKAY)
            src = KIV_RAISE(errOf(kic, hErr), filledRc, stateFn(sch_key_method(kic->kc->ki)));
        if (src != sOKAY) {
            kic->lstat = KEYINSTINIT;
            kic->value_used = KIV_FALSE;
            return src;
        }
        kic->lstat = KEYINSTFOUND;
    } else if (rc == sNOTFOUND) {
        kic->lstat = op == OP_KEYFIND ? KEYINSTNOTFOUND : KEYINSTEOF;
    } else {
        return rc;
    }
    kic->value_used = KIV_FALSE;
    kic->lastdir = dir;
    return rc;
}

KIV_RETCODE key_posnextprev(KIV_DIRECTION dir, KEY_INST_CURR *kic, KIV_SEARCH_VAL ctx, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir));
    hErr = errOf(kic, hErr);
    const bool turning = kic->lastdir != dir;
    // An entry not handed out yet is still the next one this way, and an
    // instance that ran off the end this way stays there: a member of a
    // union that is done must not start again while the others go on. A
    // currency that starts over (KEYINIT) moves every instance.
    if (!kic->value_used && !turning && kic->kc->lstat != KEYINIT) {
        if (kic->lstat == KEYINSTFOUND) return sOKAY;
        if (kic->lstat == KEYINSTEOF) return sNOTFOUND;
    }
    if (turning && sch_key_method(kic->kc->ki) == KIV_KEY_METHOD_BTREE) btreeTurn(&kic->curr.bt, dir);
    KIV_RETCODE rc = sOKAY;
    switch (kic->lstat) {
        case KEYINSTFOUND:
            rc = key_adjacent(kic, dir, ctx, KIV_TRUE, hErr);
            break;
        case KEYINSTEOF:
        case KEYINSTINIT:
            rc = key_edge(kic, dir, ctx, hErr);
            break;
        case KEYINSTNOTFOUND:
            rc = key_adjacent(kic, dir, ctx, turning ? KIV_TRUE : KIV_FALSE, hErr);
            break;
        default:
            return KIV_RAISE(hErr, eSYS_ERROR, "key_posscan");
    }
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    return key_handle_result(kic, dir, rc, OP_KEYNEXTPREV, hErr);
}

KIV_RETCODE key_repos_inst(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_ERR hErr) {
    checkInst(kic);
    KIV_ASSERT(validDir(dir));
    hErr = errOf(kic, hErr);
    KEY_CURR *kc = kic->kc;
    const KEY_INST_CURR *cur = kc->curr;
    KIV_SEARCH_VAL sv = nullptr;
    KIV_SLOT slot = 0;
    bool used = false;
    if (cur != nullptr) {
        // At the value handed out last: its own entry exactly, the other
        // members' entries of that value from their first (last).
        KIV_ASSERT(cur->kc == kc);
        sv = cur->pos.sv;
        slot = kic == cur ? cur->pos.slot : 0;
        used = slot != 0;
    } else if (kic->lstat == KEYINSTFOUND) {
        // No entry was handed out last (a find or a limited step ended
        // without one): an instance on an entry finds that entry again.
        sv = kic->pos.sv;
        slot = kic->pos.slot;
        used = kic->value_used != KIV_FALSE;
    } else if (kic->lstat == KEYINSTNOTFOUND) {
        sv = kc->sv; // where the value sought in vain would stand
    } else {
        return sNOTFOUND; // not started or run off the end: nothing to find again
    }
    KIV_ASSERT(sv != nullptr);
    KIV_RETCODE rc = key_locpos(kic, dir, sv, slot, hErr);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    rc = key_handle_result(kic, dir, rc, OP_KEYFIND, hErr);
    if (rc == sOKAY) kic->value_used = used ? KIV_TRUE : KIV_FALSE;
    return rc;
}
