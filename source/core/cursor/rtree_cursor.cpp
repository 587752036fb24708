// rtree_cursor.cpp - R-tree cursors (rtree_cursor.h): filling, the window
// search's moves through its own key currency, the nearest-neighbour
// search's result and moves over it, clone, free and the checker.
//
// A window search hands the key floor its search as a search value whose
// one value is the context's copy of the box, so every step filters the
// entries the same way; it keeps the rows its walk handed out, so that a
// walk whose tree changed shape can start again and pass over them. A nearest-neighbour search walks each union
// member's tree (the index floor's walk keeps that member's nearest rows)
// and merges the members' results into one ordered set of (distance, row
// id): the member number stays with each row, and equal distances are
// told apart by row id.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cursor/cursor_update.h"
#include "core/cursor/rtree_cursor.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kInitFn[] = "initializeRtreeCursor";
constexpr char kScanInitFn[] = "cursorRtreeScanInitialize";
constexpr char kFirstFn[] = "rtreeCursorFirst";
constexpr char kLastFn[] = "rtreeCursorLast";
constexpr char kNextFn[] = "rtreeCursorNext";
constexpr char kPreviousFn[] = "rtreeCursorPrevious";
constexpr char kMoveToKeyFn[] = "rtreeCursorMoveToKey";
constexpr char kCompareFn[] = "rtreeCursorComparePosition";
constexpr char kCloneFn[] = "rtreeCursorClone";
constexpr char kCountFn[] = "rtreeKNNCursorGetCount";

// Entries of a node of the result's B-tree.
constexpr uint32_t kNeighborSlots = 32;

DB_RTREE_CURSOR_CTX *contextOf(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_RTREE_SCAN);
    return static_cast<DB_RTREE_CURSOR_CTX *>(cursor->ctx);
}

bool isNearest(const DB_RTREE_CURSOR_CTX *ctx) { return ctx->sv.type == KIV_RTREE_NEAREST; }

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr ? cursor->db->head.hErr : nullptr; }

KIV_DIRECTION opposite(KIV_DIRECTION dir) { return dir == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD; }

bool sameTable(SCH_TBL_INFO_C a, SCH_TBL_INFO_C b) {
    return a == b || (a != nullptr && b != nullptr && sch_tbl_index(a) == sch_tbl_index(b));
}

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    return a == b || (a != nullptr && b != nullptr && sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) &&
                      sch_key_ndx(a) == sch_key_ndx(b));
}

SCH_COL_INFO_C boxColumn(SCH_KEY_INFO_C ki) { return sch_elem_col(sch_key_elem_c(ki, 0)); }

// The context of a cursor whose key is still there, or the refusal of a
// cursor whose key was dropped.
KIV_RETCODE liveContext(KIV_CURSOR cursor, const char *info, DB_RTREE_CURSOR_CTX **pctx) {
    DB_RTREE_CURSOR_CTX *ctx = contextOf(cursor);
    if (ctx == nullptr || ctx->ki == nullptr || cursor->status == CURSOR_STATUS_DROPPED)
        return cursorSetErrorStatus(cursor, eDROPPED, info);
    KIV_ASSERT(cursor->db != nullptr);
    *pctx = ctx;
    return sOKAY;
}

KIV_RETCODE atRow(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    KIV_ASSERT(rowId != 0);
    cursor->curr_row = rowId;
    cursor->status = CURSOR_STATUS_AT_ROW;
    KIV_CHECK(rtreeCursorCheck(cursor));
    return sOKAY;
}

// A walk that ran off its end going the natural way (forward) stands after
// the last row, going the other way before the first.
KIV_RETCODE ranOff(KIV_CURSOR cursor, bool naturalForward) {
    cursor->curr_row = 0;
    cursor->status = naturalForward ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    KIV_CHECK(rtreeCursorCheck(cursor));
    return cursorSetErrorStatus(cursor, sENDOFCURSOR, nullptr);
}

// What a move of the currency arrived at: a row, the end, or a failure
// the floor below raised already.
KIV_RETCODE landed(KIV_CURSOR cursor, KIV_RETCODE rc, KIV_ROWID_T rowId, bool naturalForward) {
    if (rc == sOKAY) return atRow(cursor, rowId);
    if (rc == sNOTFOUND) return ranOff(cursor, naturalForward);
    return rc;
}

// ---- the window's search -------------------------------------------------------

// The relation of the window as the index floor tests it.
KIV_RETCODE windowSearch(const DB_RTREE_CURSOR_CTX *ctx, const R_TREE_CURR *rt, KIV_ERR hErr, R_TREE_SEARCH *out) {
    KIV_TRY(rtree_search_value(rt, const_cast<KIV_SEARCH_VAL>(&ctx->search), out, hErr));
    out->slot = ctx->sv.slot;
    return sOKAY;
}

// Whether a row's box value lies in the window: a NULL box never does (it
// is not indexed).
KIV_RETCODE boxInWindow(const DB_RTREE_CURSOR_CTX *ctx, const R_TREE_CURR *rt, const KIV_VALUE *value, KIV_ERR hErr,
                        bool *inside) {
    *inside = false;
    if (value->status != vsOKAY) return sOKAY;
    R_TREE_SEARCH search;
    KIV_TRY(windowSearch(ctx, rt, hErr, &search));
    KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
    KIV_TRY(getBoundaryFromValue(rt, value, box, hErr));
    *inside = rtBranchMatchesCriteria(rt->dims, box, search.slot, true, &search);
    return sOKAY;
}

// The currency goes on from a given row of the window: the row (live, its
// box in the window) becomes the currency's place. sNOTINCURSOR (reported)
// for a row outside the window; eNOTINCURSOR for one that is gone.
KIV_RETCODE setCurrencyToRow(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_ROWID_T rowId) {
    KIV_DB db = cursor->db;
    KIV_ERR hErr = errOf(cursor);
    KEY_CURR *kc = &ctx->data.scan.kc;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    KIV_ASSERT(uno < db->no_of_unions && uno < kc->num_inst);
    DB_INSTANCE *dbi = &db->db_inst[uno];
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(cursor->ti, slot, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || (st & KIV_DB_OBJ_DELETED) != 0 || row == nullptr) {
        return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToKeyFn);
    }
    KIV_VALUE box{};
    KIV_RETCODE rc = row_get_column(row, boxColumn(ctx->ki), &box);
    if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kMoveToKeyFn);
    bool inside = false;
    if (rc == sOKAY) rc = boxInWindow(ctx, &keyInstance(kc, uno)->curr.rt, &box, hErr, &inside);
    if (rc == sOKAY && !inside) rc = cursorSetErrorStatus(cursor, sNOTINCURSOR, kMoveToKeyFn);
    if (rc == sOKAY) {
        rc = dbiSetCurrentKeyFromRow(dbi, kc, row, slot);
        if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kMoveToKeyFn);
    }
    h.release();
    if (rc != sOKAY) return rc;
    // The currency finds the row's entry now, going the cursor's way, so
    // that in a union the members before it count as walked and the ones
    // after it as not yet begun; it then stands on the row as if a step had
    // handed it out.
    keyInstance(kc, uno)->lastdir = cursor->order;
    rc = key_repos_union(kc, db, hErr);
    if (rc == sNOTFOUND) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToKeyFn); // not indexed
    KIV_TRY(rc);
    KIV_ASSERT(kc->curr == keyInstance(kc, uno) && kc->curr->pos.slot == slot);
    kc->lstat = KEYFOUND;
    return sOKAY;
}

// A step from between keys: the currency's saved value is found again in
// dir (on a copy: a find that misses copies the value it sought into the
// currency). sNOTFOUND lets the step go on.
KIV_RETCODE findSavedValue(KIV_CURSOR cursor, KEY_CURR *kc, KIV_DIRECTION dir, KIV_ROWID_T *rowId) {
    if (kc->sv == nullptr || kc->sv->num_elems < 1 || kc->sv->values[0].status != vsOKAY) return sNOTFOUND;
    KIV_SEARCH_VAL saved = nullptr;
    KIV_RETCODE rc = sv_create(&saved, kc->ki, PSP_TAG_THREAD);
    if (rc == sOKAY) rc = sv_copy(saved, kc->sv);
    if (rc != sOKAY) {
        sv_destroy(saved);
        return cursorSetErrorStatus(cursor, rc, cursor->order == dir ? kNextFn : kPreviousFn);
    }
    rc = key_find(kc, dir, saved, rowId, errOf(cursor), cursor->db);
    sv_destroy(saved);
    return rc;
}

// ---- the rows a walk handed out ---------------------------------------------------
//
// A walk goes in the tree's order, which holds only while the tree keeps
// its shape: a split or a reinsertion moves entries to other nodes, before
// or after the walk's place. So the walk keeps the rows it handed out, and
// after such a change it starts again at its end and passes over them.

// Places of a walk's first set; it doubles as the walk goes on.
constexpr uint32_t kSeenFirstRoom = 64;

uint32_t seenHome(KIV_ROWID_T id, uint32_t room) {
    KIV_ASSERT(room != 0 && (room & (room - 1)) == 0);
    // The product's high half spreads ids that differ in their low bits.
    return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & (room - 1);
}

// Where id is in the set, or the free place where it would go.
uint32_t seenPlace(const KIV_ROWID_T *slots, uint32_t room, KIV_ROWID_T id) {
    uint32_t i = seenHome(id, room);
    while (slots[i] != 0 && slots[i] != id) i = (i + 1) & (room - 1);
    return i;
}

bool seenHas(const DB_RTREE_CURSOR_CTX *ctx, KIV_ROWID_T id) {
    const auto &w = ctx->data.scan;
    return w.seenRoom != 0 && w.seen[seenPlace(w.seen, w.seenRoom, id)] == id;
}

// Records a row handed out; seenReserve made room for it before the move.
void seenAdd(DB_RTREE_CURSOR_CTX *ctx, KIV_ROWID_T id) {
    auto &w = ctx->data.scan;
    KIV_ASSERT(id != 0 && 2u * (w.seenCount + 1u) <= w.seenRoom);
    const uint32_t i = seenPlace(w.seen, w.seenRoom, id);
    if (w.seen[i] == id) return;
    w.seen[i] = id;
    ++w.seenCount;
}

// Room for two more rows (a turn records the row it leaves and the one it
// finds), made before a move so that the move cannot fail after it found
// its row. fresh: a new walk begins, which keeps none of the rows.
KIV_RETCODE seenReserve(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, bool fresh, const char *info) {
    auto &w = ctx->data.scan;
    const uint32_t keep = fresh ? 0 : w.seenCount;
    if (2u * (keep + 2u) <= w.seenRoom) return sOKAY;
    if (w.seenRoom >= (1u << 31)) return cursorSetErrorStatus(cursor, eNOMEMORY, info);
    const uint32_t room = w.seenRoom == 0 ? kSeenFirstRoom : 2u * w.seenRoom;
    auto *slots = kiv::tagNewArray<KIV_ROWID_T>(cursor->tag, room);
    if (slots == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, info);
    for (uint32_t i = 0; !fresh && i < w.seenRoom; ++i)
        if (w.seen[i] != 0) slots[seenPlace(slots, room, w.seen[i])] = w.seen[i];
    if (w.seen != nullptr) PSP_FREE_MEM(w.seen, cursor->tag);
    w.seen = slots;
    w.seenRoom = room;
    if (fresh) w.seenCount = 0;
    return sOKAY;
}

// A walk begins going dir (after seenReserve): it has handed out nothing
// but the row it leaves (0: none), and trusts the tree's shape as it is
// now. fromEdge: it begins at an end of the window. The large set of a
// long walk before it gives way to a small one when memory allows.
void beginWalk(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_DIRECTION dir, bool fromEdge, KIV_ROWID_T leaving) {
    auto &w = ctx->data.scan;
    if (w.seenRoom > kSeenFirstRoom) {
        if (auto *slots = kiv::tagNewArray<KIV_ROWID_T>(cursor->tag, kSeenFirstRoom); slots != nullptr) {
            PSP_FREE_MEM(w.seen, cursor->tag);
            w.seen = slots;
            w.seenRoom = kSeenFirstRoom;
            w.seenCount = 0;
        }
    }
    if (w.seenCount != 0) std::memset(w.seen, 0, sizeof(KIV_ROWID_T) * w.seenRoom);
    w.seenCount = 0;
    w.walkDir = dir;
    w.walkFromEdge = fromEdge ? KIV_TRUE : KIV_FALSE;
    w.kc.reshaped = KIV_FALSE;
    if (leaving != 0) seenAdd(ctx, leaving);
}

// The walk starts again at its end in dir; passSeen then passes over the
// rows it handed out.
KIV_RETCODE restartWalk(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_DIRECTION dir, KIV_ROWID_T *rowId) {
    KEY_CURR *kc = &ctx->data.scan.kc;
    kc->reshaped = KIV_FALSE;
    return key_firstlast(kc, dir, &ctx->search, rowId, errOf(cursor), cursor->db);
}

// A move arrived at a row (rc sOKAY): while the walk handed it out before,
// it goes on in dir.
KIV_RETCODE passSeen(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_DIRECTION dir, KIV_RETCODE rc,
                     KIV_ROWID_T *rowId) {
    KEY_CURR *kc = &ctx->data.scan.kc;
    while (rc == sOKAY && seenHas(ctx, *rowId))
        rc = key_nextprev(kc, dir, &ctx->search, rowId, errOf(cursor), cursor->db);
    return rc;
}

// The walk hands out the row a move arrived at.
KIV_RETCODE handOut(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_RETCODE rc, KIV_ROWID_T rowId,
                    bool naturalForward) {
    if (rc == sOKAY) seenAdd(ctx, rowId);
    return landed(cursor, rc, rowId, naturalForward);
}

// Whether the leaf a currency's path ends in is still one: a deletion that
// leaves a leaf under its fill gives the leaf away (its slot is not used
// again) and inserts its other entries anew.
KIV_RETCODE pathLeafStands(const KEY_INST_CURR *kic, KIV_ERR hErr, bool *stands) {
    const R_TREE_CURR &rt = kic->curr.rt;
    KIV_ASSERT(rt.pathlevel < R_TREE_MAX_DEPTH);
    KIV_RTREE_NODE *node = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_rtree_node(kic->kc->ki, rt.node_path[rt.pathlevel].addr, PGHOLD_R, &node, h.out(), &st, hErr,
                               kic->dbi));
    *stands = (st & KIV_DB_OBJ_CONTENT) != 0 && (st & KIV_DB_OBJ_DELETED) == 0 && node != nullptr && node->level == 0 &&
              node->dim == rt.dims;
    return sOKAY;
}

// A step from a row deleted since the cursor stood on it (or whose box
// changed through the cursor: its entry went too). Finding the gone entry
// again by its value finds nothing, and an R-tree has no place between
// entries to go on from. But while the tree kept its shape the currency's
// path still leads to the entry's leaf, whose removals only closed gaps
// (the entries after them moved up) and whose additions went to its end.
// A walk that began at its end handed out every entry before the place:
// the step goes back from the place over entries not handed out yet (ones
// that moved up past it) and on from the last one it handed out. A walk
// that began at a row goes back one entry, which is right when the row's
// entry was the leaf's only removal. A reshaped tree, or a leaf given away
// (its other entries inserted anew, anywhere in the walk's order), starts
// the walk again. A currency that is not on the row's entry finds its
// place by value as any other.
KIV_RETCODE stepOverDeleted(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_DIRECTION dir, KIV_ROWID_T *rowId) {
    KEY_CURR *kc = &ctx->data.scan.kc;
    KIV_DB db = cursor->db;
    KIV_ERR hErr = errOf(cursor);
    if (kc->reshaped) return restartWalk(cursor, ctx, dir, rowId);
    const KEY_INST_CURR *cur = kc->curr;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    const bool onRow = cur != nullptr && cur->lstat == KEYINSTFOUND && cur->value_used && cur->dbi->uno == uno &&
                       cur->pos.slot == slot && cur->curr.rt.pathlevel < R_TREE_MAX_DEPTH &&
                       (kc->lstat == KEYFOUND || kc->lstat == KEYREPOS);
    if (!onRow) {
        keycurr_reset(kc, db);
        return key_nextprev(kc, dir, &ctx->search, rowId, hErr, db);
    }
    bool stands = false;
    KIV_TRY(pathLeafStands(cur, hErr, &stands));
    if (!stands) return restartWalk(cursor, ctx, dir, rowId);
    kc->lstat = KEYFOUND;
    const auto &w = ctx->data.scan;
    if (w.walkFromEdge && dir == w.walkDir) {
        KIV_ROWID_T back = 0;
        KIV_RETCODE rc = sOKAY;
        do {
            rc = key_nextprev(kc, opposite(dir), &ctx->search, &back, hErr, db);
        } while (rc == sOKAY && !seenHas(ctx, back));
        if (rc != sOKAY && rc != sNOTFOUND) return rc;
    } else if (dir == KIV_FORWARD) {
        KIV_ROWID_T before = 0;
        const KIV_RETCODE rc = key_nextprev(kc, KIV_REVERSE, &ctx->search, &before, hErr, db);
        if (rc != sOKAY && rc != sNOTFOUND) return rc;
    }
    return key_nextprev(kc, dir, &ctx->search, rowId, hErr, db);
}

// A step from the row the cursor stands on, or from where a move left the
// currency. A change that kept the tree's shape kept the walk order: the
// currency finds its row's entry again and goes on from it. One whose
// entry is gone (the row's box changed through another cursor) has lost
// its place as a reshaped tree does.
KIV_RETCODE stepOn(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, KIV_DIRECTION dir, KIV_ROWID_T *rowId) {
    KEY_CURR *kc = &ctx->data.scan.kc;
    // A currency that handed out no entry (a find that missed) has no
    // place to lose: its step goes on from the value it kept.
    if (kc->curr == nullptr) kc->reshaped = KIV_FALSE;
    if (!kc->reshaped && kc->lstat == KEYREPOS && kc->curr != nullptr) {
        const KIV_RETCODE rc = key_repos_union(kc, cursor->db, errOf(cursor));
        if (rc == sNOTFOUND) {
            kc->reshaped = KIV_TRUE;
        } else {
            KIV_TRY(rc);
            kc->lstat = KEYFOUND;
        }
    }
    if (kc->reshaped) return restartWalk(cursor, ctx, dir, rowId);
    return key_nextprev(kc, dir, &ctx->search, rowId, errOf(cursor), cursor->db);
}

// One step of a window cursor: next (natural true) or previous. A step
// against the way the walk went begins a new walk there.
KIV_RETCODE windowStep(KIV_CURSOR cursor, bool next) {
    const char *info = next ? kNextFn : kPreviousFn;
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, info, &ctx));
    const bool forward = cursor->order == KIV_FORWARD;
    // The end this step moves away from and the one it moves towards, in
    // the natural order.
    const bool towardsEnd = next == forward;
    const KIV_PRIVATE_CURSOR_STATUS leaving = towardsEnd ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    const KIV_PRIVATE_CURSOR_STATUS starting = towardsEnd ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    if (cursor->status == leaving) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    if (cursor->status == starting) return next ? rtreeCursorFirst(cursor) : rtreeCursorLast(cursor);
    const KIV_DIRECTION dir = next ? cursor->order : opposite(cursor->order);
    const bool turn = dir != ctx->data.scan.walkDir;
    KIV_TRY(seenReserve(cursor, ctx, turn, info));
    if (turn) beginWalk(cursor, ctx, dir, false, cursor->curr_row);
    if (forward && cursor->status == (next ? CURSOR_STATUS_JUST_BEFORE : CURSOR_STATUS_JUST_AFTER))
        return handOut(cursor, ctx, sOKAY, cursor->curr_row, towardsEnd);
    KIV_ROWID_T rowId = 0;
    KIV_RETCODE rc = sNOTFOUND;
    if (cursor->status == CURSOR_STATUS_DELETED || cursor->status == CURSOR_STATUS_KEY_CHANGED) {
        // A row whose box changed through this cursor left its entry as a
        // deleted row does (its new entry is somewhere else in the tree):
        // the walk goes on from the old entry's place.
        rc = stepOverDeleted(cursor, ctx, dir, &rowId);
    } else {
        if (cursor->status == CURSOR_STATUS_BETWEEN_KEYS) rc = findSavedValue(cursor, &ctx->data.scan.kc, dir, &rowId);
        if (rc == sNOTFOUND) rc = stepOn(cursor, ctx, dir, &rowId);
    }
    rc = passSeen(cursor, ctx, dir, rc, &rowId);
    return handOut(cursor, ctx, rc, rowId, towardsEnd);
}

// The first match in dir, beginning a walk; either way an empty window
// leaves the cursor at the end of its own direction.
KIV_RETCODE windowEdge(KIV_CURSOR cursor, KIV_DIRECTION dir, const char *info) {
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, info, &ctx));
    KIV_TRY(seenReserve(cursor, ctx, true, info));
    beginWalk(cursor, ctx, dir, true, 0);
    KIV_ROWID_T rowId = 0;
    const KIV_RETCODE rc = key_firstlast(&ctx->data.scan.kc, dir, &ctx->search, &rowId, errOf(cursor), cursor->db);
    return handOut(cursor, ctx, rc, rowId, cursor->order == KIV_FORWARD);
}

// After an update through the cursor: when the update moved an entry of
// the cursor's key (its currency was voided), the cursor reports that the
// key of its row changed.
KIV_RETCODE afterUpdate(KIV_CURSOR cursor, KIV_RETCODE rc) {
    if (rc < 0 || cursor->status == CURSOR_STATUS_DROPPED) return rc;
    const DB_RTREE_CURSOR_CTX *ctx = contextOf(cursor);
    KIV_ASSERT(ctx != nullptr && !isNearest(ctx));
    if (ctx->data.scan.kc.lstat != KEYREPOS || (cursor->status & CURSOR_FLAG_WRITABLE) == 0 || cursor->curr_row == 0)
        return rc;
    cursor->status = CURSOR_STATUS_KEY_CHANGED;
    KIV_CHECK(rtreeCursorCheck(cursor));
    return rc;
}

// ---- the nearest-neighbour result ----------------------------------------------

KIV_COMPARE neighborCompare(const void *a, const void *b, void *) {
    const auto *x = static_cast<const KIV_RTREE_NEIGHBOR_ROW *>(a);
    const auto *y = static_cast<const KIV_RTREE_NEIGHBOR_ROW *>(b);
    if (x->distance < y->distance) return KIV_LT;
    if (x->distance > y->distance) return KIV_GT;
    if (x->rowId < y->rowId) return KIV_LT;
    return x->rowId > y->rowId ? KIV_GT : KIV_EQ;
}

// Scratch arrays of one search, in the cursor's tag, given back when the
// search ends whichever way.
template <class T>
struct Scratch {
    PSP_MEMTAG tag;
    T *items = nullptr;
    uint32_t room = 0;
    explicit Scratch(PSP_MEMTAG t) : tag(t) {}
    ~Scratch() { release(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    void release() {
        if (items != nullptr) PSP_FREE_MEM(items, tag);
        items = nullptr;
        room = 0;
    }
    // Room for n items, the first keep of them kept.
    bool reserve(uint32_t n, uint32_t keep) {
        KIV_ASSERT(keep <= room && keep <= n);
        if (n <= room) return true;
        T *bigger = kiv::tagNewArray<T>(tag, n, PSP_MEM_PLAIN);
        if (bigger == nullptr) return false;
        if (keep != 0) std::memcpy(bigger, items, sizeof(T) * keep);
        release();
        items = bigger;
        room = n;
        return true;
    }
};

// The walk's first room for one member's results: a request for more rows
// than the tree holds takes memory for the rows there are, not for the
// request.
constexpr uint32_t kFirstRoom = 32;

// The first n rows (in order) become the result: rows holds exactly them.
// A row has one entry in its member's tree: the same row twice is a
// damaged tree.
KIV_RETCODE keepNeighbors(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, const KIV_RTREE_NEIGHBOR_ROW *rows, uint32_t n,
                          const char *info) {
    auto &knn = ctx->data.knn;
    KIV_ASSERT(knn.rows == nullptr && b_btCount(knn.btNeighbors) == 0 && n <= knn.maxNeighbors);
    if (n == 0) return sOKAY;
    knn.rows = kiv::tagNewArray<KIV_RTREE_NEIGHBOR_ROW>(cursor->tag, n, PSP_MEM_PLAIN);
    if (knn.rows == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, info);
    std::memcpy(knn.rows, rows, sizeof(KIV_RTREE_NEIGHBOR_ROW) * n);
    for (uint32_t i = 0; i < n; ++i) {
        KIV_RETCODE rc = b_btAdd(knn.btNeighbors, &knn.rows[i]);
        if (rc == eDUPLICATE) rc = eDBCORRUPTED;
        if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    }
    KIV_ASSERT(b_btCount(knn.btNeighbors) == n);
    return sOKAY;
}

// Every member's nearest rows to the search point, merged: each member's
// walk keeps that member's nearest (its room doubling while it comes back
// full and more were asked for), and the nearest of them all stay.
KIV_RETCODE searchNeighbors(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx) {
    const uint32_t want = ctx->data.knn.maxNeighbors;
    if (want == 0) return sOKAY;
    KIV_DB db = cursor->db;
    KIV_ERR hErr = errOf(cursor);
    Scratch<KIV_RTREE_NEIGHBOR_RESULT> walkRoom(cursor->tag);
    Scratch<KIV_RTREE_NEIGHBOR_ROW> found(cursor->tag);
    uint32_t foundCount = 0;
    if (!walkRoom.reserve(std::min(want, kFirstRoom), 0)) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    R_TREE_CURR rt;
    for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
        KIV_TRY(rtree_curr_init(&rt, ctx->ki, &db->db_inst[u], hErr));
        KIV_ASSERT(rt.dims == ctx->dims);
        KIV_RTREE_BOUNDARY point[R_TREE_MAX_COORDS];
        KIV_TRY(getBoundaryFromValue(&rt, &ctx->val, point, hErr));
        // A NaN has no distance to anything: every comparison of the
        // results would be false.
        for (uint16_t d = 0; d < rt.dims; ++d)
            if (std::isnan(point[d])) return cursorSetErrorStatus(cursor, eINVBOUNDARYVAL, kInitFn);
        DB_RTREE_KNN_CTX walk{};
        for (;;) {
            walk = DB_RTREE_KNN_CTX{walkRoom.items, walkRoom.room, 0};
            KIV_TRY(rtree_neighbors(&rt, point, &walk, hErr));
            KIV_ASSERT(walk.count <= walkRoom.room);
            if (walk.count < walkRoom.room || walkRoom.room == want) break;
            const auto room = static_cast<uint32_t>(std::min<uint64_t>(want, uint64_t{walkRoom.room} * 2));
            if (!walkRoom.reserve(room, 0)) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
        }
        if (walk.count == 0) continue;
        const uint64_t need = uint64_t{foundCount} + walk.count;
        if (need > found.room) {
            const uint64_t room = std::max<uint64_t>(need, uint64_t{found.room} * 2);
            if (room > UINT32_MAX || !found.reserve(static_cast<uint32_t>(room), foundCount))
                return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
        }
        for (uint32_t i = 0; i < walk.count; ++i) {
            KIV_ASSERT(walk.neighbors[i].slot != 0);
            found.items[foundCount++] =
                KIV_RTREE_NEIGHBOR_ROW{walk.neighbors[i].distance, kiv_rowidEncode(u, walk.neighbors[i].slot)};
        }
    }
    std::sort(found.items, found.items + foundCount,
              [](const KIV_RTREE_NEIGHBOR_ROW &a, const KIV_RTREE_NEIGHBOR_ROW &b) {
                  return neighborCompare(&a, &b, nullptr) == KIV_LT;
              });
    return keepNeighbors(cursor, ctx, found.items, std::min(foundCount, want), kInitFn);
}

struct CopyRows {
    KIV_RTREE_NEIGHBOR_ROW *rows;
    uint32_t n;
    uint32_t room;
};

// Another cursor's result, entry for entry.
KIV_RETCODE copyNeighbors(KIV_CURSOR cursor, DB_RTREE_CURSOR_CTX *ctx, const DB_RTREE_CURSOR_CTX *from) {
    KIV_ASSERT(ctx->data.knn.maxNeighbors == from->data.knn.maxNeighbors);
    const uint32_t n = b_btCount(from->data.knn.btNeighbors);
    if (n == 0) return sOKAY;
    Scratch<KIV_RTREE_NEIGHBOR_ROW> rows(cursor->tag);
    if (!rows.reserve(n, 0)) return cursorSetErrorStatus(cursor, eNOMEMORY, kCloneFn);
    CopyRows copy{rows.items, 0, n};
    b_btVisit(
        from->data.knn.btNeighbors,
        [](void *item, void *c) {
            auto *cp = static_cast<CopyRows *>(c);
            KIV_ASSERT(cp->n < cp->room);
            cp->rows[cp->n++] = *static_cast<const KIV_RTREE_NEIGHBOR_ROW *>(item);
        },
        &copy);
    KIV_ASSERT(copy.n == n);
    return keepNeighbors(cursor, ctx, rows.items, n, kCloneFn);
}

// The result's entry of a row, or NULL.
KIV_RTREE_NEIGHBOR_ROW *neighborOf(DB_RTREE_CURSOR_CTX *ctx, KIV_ROWID_T rowId) {
    const uint32_t n = b_btCount(ctx->data.knn.btNeighbors);
    for (uint32_t i = 0; i < n; ++i)
        if (ctx->data.knn.rows[i].rowId == rowId) return &ctx->data.knn.rows[i];
    return nullptr;
}

KIV_RETCODE knnLanded(KIV_CURSOR cursor, const void *item, bool naturalForward) {
    if (item == nullptr) return ranOff(cursor, naturalForward);
    return atRow(cursor, static_cast<const KIV_RTREE_NEIGHBOR_ROW *>(item)->rowId);
}

// The nearest (forward) or farthest entry.
KIV_RETCODE knnEdge(KIV_CURSOR cursor, KIV_DIRECTION dir, const char *info) {
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, info, &ctx));
    B_BT bt = ctx->data.knn.btNeighbors;
    return knnLanded(cursor, dir == KIV_FORWARD ? b_btFirst(bt) : b_btLast(bt), cursor->order == KIV_FORWARD);
}

KIV_RETCODE knnStep(KIV_CURSOR cursor, bool next) {
    const char *info = next ? kNextFn : kPreviousFn;
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, info, &ctx));
    const bool towardsEnd = next == (cursor->order == KIV_FORWARD);
    const KIV_PRIVATE_CURSOR_STATUS leaving = towardsEnd ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    const KIV_PRIVATE_CURSOR_STATUS starting = towardsEnd ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    if (cursor->status == leaving) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    if (cursor->status == starting) return next ? rtreeKNNCursorFirst(cursor) : rtreeKNNCursorLast(cursor);
    // The tree's own position is the cursor's: on its row, or on the place
    // of a row deleted since.
    B_BT bt = ctx->data.knn.btNeighbors;
    return knnLanded(cursor, towardsEnd ? b_btNext(bt) : b_btPrev(bt), towardsEnd);
}

// ---- filling -----------------------------------------------------------------------

// Frees what a context holds and the context.
void releaseContext(PSP_MEMTAG tag, DB_RTREE_CURSOR_CTX *ctx) {
    if (ctx == nullptr) return;
    if (isNearest(ctx)) {
        b_btDestroy(ctx->data.knn.btNeighbors);
        if (ctx->data.knn.rows != nullptr) PSP_FREE_MEM(ctx->data.knn.rows, tag);
    } else {
        // A dropped key took the currency with it already.
        cleanupKeyCurr(&ctx->data.scan.kc);
        if (ctx->data.scan.seen != nullptr) PSP_FREE_MEM(ctx->data.scan.seen, tag);
    }
    // The copy's column is known while the key is: after a drop its
    // payload stays in the tag until the cursor goes.
    if (ctx->ki != nullptr) sch_col_free_fcn(boxColumn(ctx->ki), &ctx->val, tag);
    PSP_FREE_MEM(ctx, tag);
}

// The window cursor's currency becomes a copy of another's: its place in
// every member.
KIV_RETCODE copyCurrency(KEY_CURR *dst, const KEY_CURR *src) {
    KIV_ASSERT(dst->num_inst == src->num_inst && sameKey(dst->ki, src->ki));
    KIV_TRY(sv_copy(dst->sv, src->sv));
    dst->keydir = src->keydir;
    dst->lstat = src->lstat;
    dst->curr = src->curr != nullptr ? dst->key_inst_curr + (src->curr - src->key_inst_curr) : nullptr;
    for (KIV_UNO u = 0; u < src->num_inst; ++u) {
        KEY_INST_CURR *d = &dst->key_inst_curr[u];
        const KEY_INST_CURR *s = &src->key_inst_curr[u];
        KIV_ASSERT(d->dbi == s->dbi);
        KIV_TRY(sv_copy(d->pos.sv, s->pos.sv));
        d->pos.slot = s->pos.slot;
        d->lstat = s->lstat;
        d->value_used = s->value_used;
        d->lastdir = s->lastdir;
        d->curr = s->curr;
        d->cmp = s->cmp;
        d->depth = s->depth;
        d->memo = KEY_MOVE_MEMO{}; // a move's memo serves that move only
    }
    return sOKAY;
}

// initializeRtreeCursor, with from the context of a cursor being cloned:
// its currency (window) or its result (nearest) is taken instead of
// starting afresh.
KIV_RETCODE fill(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId, KIV_SEARCH_VAL sv, KIV_CURSOR cursor,
                 const DB_RTREE_CURSOR_CTX *from) {
    KIV_ASSERT(db != nullptr && ki != nullptr && sv != nullptr && cursor != nullptr);
    KIV_ASSERT(sch_key_method(ki) == KIV_KEY_METHOD_RTREE && sv->num_elems >= 1 && sv->values != nullptr);
    KIV_ASSERT(sv->type >= KIV_RTREE_ALL && sv->type <= KIV_RTREE_NEAREST);
    KIV_TRY(cursorInitialize(cursor, sch_key_table(ki), db));
    const bool nearest = sv->type == KIV_RTREE_NEAREST;
    // A window search walks from its edges only.
    if (!nearest && rowId != 0) return cursorSetErrorStatus(cursor, eNOTIMPLEMENTED, kScanInitFn);
    uint16_t dims = 0;
    if (const KIV_RETCODE rc = dio_rtree_dims(ki, &dims); rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kInitFn);
    KIV_ASSERT(dims >= 1 && dims <= R_TREE_MAX_DIMS);

    auto *ctx = kiv::tagNew<DB_RTREE_CURSOR_CTX>(cursor->tag);
    if (ctx == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    ctx->ki = ki;
    ctx->dims = dims;
    ctx->sv.type = sv->type;
    ctx->sv.colValues = &ctx->val;
    ctx->search.ki = ki;
    ctx->search.values = &ctx->val;
    ctx->search.num_elems = 1;
    ctx->search.type = sv->type;
    ctx->search.maxNeighbors = sv->maxNeighbors;
    ctx->search.tag = cursor->tag;
    // The column's own copy: the box lives as long as the cursor does.
    KIV_RETCODE rc = sch_col_copy_fcn(boxColumn(ki), &ctx->val, &sv->values[0], SIZE_MAX, cursor->tag);
    if (rc > 0) {
        sch_col_free_fcn(boxColumn(ki), &ctx->val, cursor->tag); // a copy cut short is no copy
        rc = eBADDATALEN;
    }
    if (rc != sOKAY) {
        ctx->val = KIV_VALUE{};
        releaseContext(cursor->tag, ctx);
        return cursorSetErrorStatus(cursor, rc, kInitFn);
    }

    if (nearest) {
        auto &knn = ctx->data.knn;
        knn.maxNeighbors = sv->maxNeighbors;
        rc = B_BT_CREATE("rtree_knn", neighborCompare, kNeighborSlots, 0, nullptr, &knn.btNeighbors);
        if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kInitFn);
        if (rc == sOKAY) rc = from != nullptr ? copyNeighbors(cursor, ctx, from) : searchNeighbors(cursor, ctx);
    } else {
        rc = initKeyCurr(ki, db, cursor->tag, &ctx->data.scan.kc);
        if (rc == eNOMEMORY) rc = cursorSetErrorStatus(cursor, rc, kInitFn);
        // A box the walk could not read is refused now, not at every step.
        R_TREE_SEARCH search;
        if (rc == sOKAY && ctx->data.scan.kc.num_inst != 0)
            rc = windowSearch(ctx, &ctx->data.scan.kc.key_inst_curr[0].curr.rt, errOf(cursor), &search);
        if (rc == sOKAY && from != nullptr) {
            rc = copyCurrency(&ctx->data.scan.kc, &from->data.scan.kc);
            if (rc != sOKAY) rc = cursorSetErrorStatus(cursor, rc, kCloneFn);
        }
    }
    if (rc != sOKAY) {
        releaseContext(cursor->tag, ctx);
        return rc;
    }
    cursor->type = CURSOR_TYPE_RTREE_SCAN;
    cursor->fcns = nearest ? &rtreeKNNCursorFcns : &rtreeCursorFcns;
    cursor->ctx = ctx;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    cursor->curr_row = 0;
    KIV_CHECK(rtreeCursorCheck(cursor));
    return sOKAY;
}

// ---- the checker -----------------------------------------------------------------

struct OrderCheck {
    const KIV_RTREE_NEIGHBOR_ROW *rows;
    uint32_t count;
    const KIV_RTREE_NEIGHBOR_ROW *prev;
    KIV_ROWID_T onRow;
    bool seen;
};

void checkNeighbor(void *item, void *c) {
    auto *oc = static_cast<OrderCheck *>(c);
    const auto *row = static_cast<const KIV_RTREE_NEIGHBOR_ROW *>(item);
    KIV_ASSERT_MSG(row >= oc->rows && row < oc->rows + oc->count, "a result that is not one of the first rows");
    KIV_ASSERT(row->rowId != 0 && row->distance >= 0.0);
    KIV_ASSERT_MSG(oc->prev == nullptr || neighborCompare(oc->prev, row, nullptr) == KIV_LT,
                   "results strictly ascending by distance, then row id");
    if (row->rowId == oc->onRow) oc->seen = true;
    oc->prev = row;
}

} // namespace

// ---- the interface ------------------------------------------------------------------

KIV_RETCODE initializeRtreeCursor(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId, KIV_SEARCH_VAL sv,
                                  KIV_CURSOR cursor) {
    return fill(db, ki, rowId, sv, cursor, nullptr);
}

KIV_RETCODE rtreeCursorFirst(KIV_CURSOR cursor) { return windowEdge(cursor, cursor->order, kFirstFn); }

KIV_RETCODE rtreeCursorLast(KIV_CURSOR cursor) { return windowEdge(cursor, opposite(cursor->order), kLastFn); }

KIV_RETCODE rtreeCursorNext(KIV_CURSOR cursor) { return windowStep(cursor, true); }

KIV_RETCODE rtreeCursorPrevious(KIV_CURSOR cursor) { return windowStep(cursor, false); }

KIV_RETCODE rtreeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(ki != nullptr && sv != nullptr);
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, kMoveToKeyFn, &ctx));
    if (!sameTable(sch_key_table(ki), cursor->ti)) return cursorSetErrorStatus(cursor, eINVCURSORKEY, kMoveToKeyFn);
    KIV_DB db = cursor->db;
    KIV_ERR hErr = errOf(cursor);
    KEY_CURR *own = &ctx->data.scan.kc;
    KIV_ROWID_T rowId = 0;
    // A move that lands begins a walk from the row it found.
    KIV_TRY(seenReserve(cursor, ctx, false, kMoveToKeyFn));
    if (!sameKey(ki, ctx->ki)) {
        // Through another key: the handle's currency finds the row, which
        // must be one of the window's.
        KEY_CURR *shared = nullptr;
        if (const KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &shared); rc != sOKAY)
            return cursorSetErrorStatus(cursor, rc, kMoveToKeyFn);
        KIV_TRY(key_find(shared, cursor->order, sv, &rowId, hErr, db));
        KIV_TRY(setCurrencyToRow(cursor, ctx, rowId));
        beginWalk(cursor, ctx, cursor->order, false, rowId);
        return atRow(cursor, rowId);
    }
    KIV_ASSERT(sv->num_elems >= 1 && own->num_inst >= 1);
    bool inside = false;
    KIV_TRY(boxInWindow(ctx, &own->key_inst_curr[0].curr.rt, &sv->values[0], hErr, &inside));
    if (!inside) return cursorSetErrorStatus(cursor, sNOTINCURSOR, kMoveToKeyFn);
    const KIV_RETCODE rc = key_find(own, cursor->order, sv, &rowId, hErr, db);
    if (rc == sNOTFOUND) {
        beginWalk(cursor, ctx, cursor->order, false, 0);
        cursor->curr_row = 0;
        cursor->status = CURSOR_STATUS_NOT_AT_ROW;
        KIV_CHECK(rtreeCursorCheck(cursor));
        return cursorSetErrorStatus(cursor, sNOTINCURSOR, kMoveToKeyFn);
    }
    KIV_TRY(rc);
    // A find leaves the other members where their own search missed; the
    // walk order (member after member) needs them placed around the found
    // one: before it walked, after it not begun.
    if (own->num_inst > 1) {
        const KIV_RETCODE repos = key_repos_union(own, db, hErr);
        KIV_ASSERT(repos != sNOTFOUND); // the entry was just found
        if (repos != sOKAY && repos != sNOTFOUND) return repos;
    }
    beginWalk(cursor, ctx, cursor->order, false, rowId);
    return atRow(cursor, rowId);
}

KIV_RETCODE rtreeCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *result) {
    KIV_ASSERT(other != nullptr && result != nullptr);
    if (!cursorIsSentinel(other)) return cursorSetErrorStatus(cursor, eINVCURSOROP, kCompareFn);
    return compareSpecialPositions(cursor, other, result);
}

KIV_RETCODE rtreeCursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value) {
    return afterUpdate(cursor, cursorUpdateTableColumnByValue(cursor, colId, value));
}

KIV_RETCODE rtreeCursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t count) {
    return afterUpdate(cursor, cursorUpdateTableColumnsByValue(cursor, values, count));
}

KIV_RETCODE rtreeCursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn) {
    return afterUpdate(cursor, cursorUpdateTableRow(cursor, row, bytesIn));
}

KIV_RETCODE rtreeKNNCursorFirst(KIV_CURSOR cursor) { return knnEdge(cursor, cursor->order, kFirstFn); }

KIV_RETCODE rtreeKNNCursorLast(KIV_CURSOR cursor) { return knnEdge(cursor, opposite(cursor->order), kLastFn); }

KIV_RETCODE rtreeKNNCursorNext(KIV_CURSOR cursor) { return knnStep(cursor, true); }

KIV_RETCODE rtreeKNNCursorPrevious(KIV_CURSOR cursor) { return knnStep(cursor, false); }

KIV_RETCODE rtreeKNNCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    DB_RTREE_CURSOR_CTX *ctx = nullptr;
    KIV_TRY(liveContext(cursor, kCountFn, &ctx));
    *count = b_btCount(ctx->data.knn.btNeighbors);
    return sOKAY;
}

KIV_RETCODE rtreeCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(dest != nullptr && dest != source);
    DB_RTREE_CURSOR_CTX *from = nullptr;
    KIV_TRY(liveContext(source, kCloneFn, &from));
    KIV_TRY(fill(source->db, from->ki, source->curr_row, &from->search, dest, from));
    DB_RTREE_CURSOR_CTX *ctx = contextOf(dest);
    ctx->sv.slot = from->sv.slot;
    KIV_ASSERT(ctx->sv.type == from->sv.type);
    if (reverse) {
        dest->order = opposite(source->order);
        dest->curr_row = 0;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        dest->order = source->order;
        dest->curr_row = source->curr_row;
        dest->status = source->status;
        // The result's own position is the walking position: the clone
        // stands on its source's row (or that row's place) in its copy.
        if (isNearest(ctx) && dest->curr_row != 0) {
            KIV_RTREE_NEIGHBOR_ROW *row = neighborOf(ctx, dest->curr_row);
            KIV_ASSERT(row != nullptr);
            void *found = row != nullptr ? b_btFind(ctx->data.knn.btNeighbors, row) : nullptr;
            KIV_ASSERT(found == row);
            (void)found;
        }
    }
    KIV_CHECK(rtreeCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void rtreeCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    releaseContext(cursor->tag, contextOf(cursor));
    cursor->ctx = nullptr;
}

void rtreeCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    cursorCheck(cursor);
    KIV_ASSERT(cursor->type == CURSOR_TYPE_RTREE_SCAN && cursor->db != nullptr);
    const DB_RTREE_CURSOR_CTX *ctx = contextOf(cursor);
    KIV_ASSERT(ctx != nullptr);
    const bool nearest = isNearest(ctx);
    KIV_ASSERT(ctx->sv.type >= KIV_RTREE_ALL && ctx->sv.type <= KIV_RTREE_NEAREST);
    KIV_ASSERT(cursor->fcns == (nearest ? &rtreeKNNCursorFcns : &rtreeCursorFcns));
    KIV_ASSERT(ctx->sv.colValues == &ctx->val && ctx->search.values == &ctx->val && ctx->search.num_elems == 1);
    KIV_ASSERT(ctx->search.type == ctx->sv.type);
    // The ends stand on no row; a row position names a member of the handle.
    if (cursor->status == CURSOR_STATUS_BEFORE_FIRST || cursor->status == CURSOR_STATUS_AFTER_LAST ||
        cursor->status == CURSOR_STATUS_NOT_AT_ROW)
        KIV_ASSERT_MSG(cursor->curr_row == 0, "an end or no position with a row 0x%llx",
                       static_cast<unsigned long long>(cursor->curr_row));
    if ((cursor->status & CURSOR_FLAG_ON_ROW) != 0) {
        uint8_t uno = 0;
        KIV_ASSERT(cursor->curr_row != 0 && kiv_rowidDecode(cursor->curr_row, &uno) != 0);
        KIV_ASSERT(uno < cursor->db->no_of_unions);
    }
    if (cursor->status == CURSOR_STATUS_DROPPED || ctx->ki == nullptr) {
        KIV_ASSERT(cursor->status == CURSOR_STATUS_DROPPED && ctx->ki == nullptr);
        if (!nearest) KIV_ASSERT(ctx->data.scan.kc.key_inst_curr == nullptr);
        return;
    }
    KIV_ASSERT(sch_key_method(ctx->ki) == KIV_KEY_METHOD_RTREE && sameTable(sch_key_table(ctx->ki), cursor->ti));
    KIV_ASSERT(ctx->search.ki == ctx->ki && ctx->dims >= 1 && ctx->dims <= R_TREE_MAX_DIMS);
    if (nearest) {
        const auto &knn = ctx->data.knn;
        KIV_ASSERT(knn.btNeighbors != nullptr && ctx->search.maxNeighbors == knn.maxNeighbors);
        b_btCheck(knn.btNeighbors);
        const uint32_t n = b_btCount(knn.btNeighbors);
        KIV_ASSERT(n <= knn.maxNeighbors && (n == 0 || knn.rows != nullptr));
        const bool onRow = (cursor->status & CURSOR_FLAG_ON_ROW) != 0 || cursor->status == CURSOR_STATUS_DELETED;
        OrderCheck oc{knn.rows, n, nullptr, onRow ? cursor->curr_row : 0, false};
        b_btVisit(knn.btNeighbors, checkNeighbor, &oc);
        KIV_ASSERT_MSG(!onRow || oc.seen, "a cursor on a row stands on one of its results");
        return;
    }
    const auto &w = ctx->data.scan;
    KIV_ASSERT((w.seen == nullptr) == (w.seenRoom == 0) && (w.seenRoom & (w.seenRoom - 1)) == 0);
    KIV_ASSERT(2u * w.seenCount <= w.seenRoom);
    KIV_ASSERT(w.walkDir == 0 || w.walkDir == KIV_FORWARD || w.walkDir == KIV_REVERSE);
    KIV_ASSERT_MSG(cursor->status != CURSOR_STATUS_AT_ROW || seenHas(ctx, cursor->curr_row),
                   "a row the walk stands on is one it handed out");
    const KEY_CURR &kc = w.kc;
    KIV_ASSERT(sameKey(kc.ki, ctx->ki) && kc.db == cursor->db && kc.tag == cursor->tag);
    KIV_ASSERT(kc.num_inst == cursor->db->no_of_unions && kc.key_inst_curr != nullptr);
    KIV_ASSERT(kc.keydir == KIV_FORWARD);
    KIV_ASSERT(kc.curr == nullptr || (kc.curr >= kc.key_inst_curr && kc.curr < kc.key_inst_curr + kc.num_inst));
    for (KIV_UNO u = 0; u < kc.num_inst; ++u) {
        const KEY_INST_CURR &kic = kc.key_inst_curr[u];
        KIV_ASSERT(kic.kc == &kc && kic.dbi == &cursor->db->db_inst[u] && kic.curr.rt.dims == ctx->dims);
    }
}
