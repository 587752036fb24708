// cursor_key.cpp - key cursors: filling, the walk (first, last, next,
// previous), moves to a row id and to a key value, clone, free and close,
// the range count, key reads and updates through the row defaults, and the
// bounds built from the interface's range structs (cursor_key.h).
//
// Every move of the cursor's own currency is given the walking direction
// (the currency itself keeps walking forward); "s" below is +1 for a move
// with the walk (first, next) and -1 against it (last, previous), so that
// one piece of code serves both: the bound the move starts from is the
// lower one in that direction and the one it stops at the upper one.
#include <utility>

#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

using kiv::ScopedValue;
using kiv::keycursor::boundOrder;
using kiv::keycursor::context;
using kiv::keycursor::entryRowId;
using kiv::keycursor::keyValueOrder;
using kiv::keycursor::restorePosition;
using kiv::keycursor::rowBoundOrder;
using kiv::keycursor::rowKeyValue;
using kiv::keycursor::sameKey;
using kiv::keycursor::sameTable;
using kiv::keycursor::saveBetween;
using kiv::keycursor::settleReported;

namespace {

constexpr char kInitFn[] = "initializeKeyCursor";
constexpr char kRowIdFn[] = "_keyCursorMove";
constexpr char kFirstFn[] = "keyCursorFirst";
constexpr char kLastFn[] = "keyCursorLast";
constexpr char kNextFn[] = "keyCursorNext";
constexpr char kPreviousFn[] = "keyCursorPrevious";
constexpr char kMoveToRowIdFn[] = "keyCursorMoveToRowId";
constexpr char kMoveToKeyFn[] = "keyCursorMoveToKey";
constexpr char kRangeMoveToKeyFn[] = "keyRangeCursorMoveToKey";
constexpr char kRangeOtherKeyFn[] = "keyRangeMoveToKey";
constexpr char kInRangeFn[] = "check_for_row_in_range";
constexpr char kCountFn[] = "keyRangeCursorCount";
constexpr char kReadKeyFn[] = "keyCursorReadTableKey";
constexpr char kCloneFn[] = "keyCursorClone";
constexpr char kSetKeyFn[] = "setCurrentKey";

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db != nullptr ? cursor->db->head.hErr : nullptr; }

bool dropped(const KIV_CURSOR_S *cursor) {
    return cursor->status == CURSOR_STATUS_DROPPED || context(cursor)->ki == nullptr;
}

bool isRowIdKey(SCH_KEY_INFO_C ki) { return sch_key_method(ki) == KIV_KEY_METHOD_ROWID; }

bool bounded(const DB_KEY_CURSOR_CTX *ctx) { return ctx->range_start != nullptr || ctx->range_end != nullptr; }

// The direction of a move with the walk (s = 1) or against it (s = -1).
KIV_DIRECTION walkDir(const KIV_CURSOR_S *cursor, int s) {
    return static_cast<KIV_DIRECTION>(static_cast<int>(cursor->order) * s);
}

// The end a move in walking direction s runs off into, in the natural
// order's terms.
KIV_PRIVATE_CURSOR_STATUS endStatus(const KIV_CURSOR_S *cursor, int s) {
    return walkDir(cursor, s) == KIV_FORWARD ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
}

// The bound a move in walking direction s starts from and the one it stops
// at.
KIV_SEARCH_VAL lowerOf(const DB_KEY_CURSOR_CTX *ctx, int s) { return s > 0 ? ctx->range_start : ctx->range_end; }
KIV_SEARCH_VAL upperOf(const DB_KEY_CURSOR_CTX *ctx, int s) { return s > 0 ? ctx->range_end : ctx->range_start; }

// Whether entry lies beyond bound going w (a NULL bound: never).
bool beyond(KIV_SEARCH_VAL bound, KIV_SEARCH_VAL entry, KIV_DIRECTION w) {
    if (bound == nullptr) return false;
    bool equal = false;
    return static_cast<int>(boundOrder(bound, entry, &equal)) * static_cast<int>(w) == -1;
}

// The entry the currency handed out last.
KIV_SEARCH_VAL currentEntry(const KEY_CURR *kc) {
    KIV_ASSERT(kc->curr != nullptr && kc->curr->pos.sv != nullptr);
    return kc->curr->pos.sv;
}

// The cursor stands on row rid, its currency on the row's entry.
KIV_RETCODE atRow(KIV_CURSOR cursor, KIV_ROWID_T rid) {
    KIV_ASSERT(rid != 0);
    cursor->curr_row = rid;
    cursor->status = CURSOR_STATUS_AT_ROW;
    KIV_CHECK(keyCursorCheck(cursor));
    return sOKAY;
}

// The end of a move: rc from the currency with rid on sOKAY. A miss runs
// off into the end that lies in direction s.
// saved: the value a cursor between keys stood at (saveBetween).
KIV_RETCODE finishMove(KIV_CURSOR cursor, int s, KIV_RETCODE rc, KIV_ROWID_T rid, const char *info,
                       KIV_SEARCH_VAL saved = nullptr) {
    if (rc == sOKAY) return atRow(cursor, rid);
    if (rc == sNOTFOUND) return settleReported(cursor, sENDOFCURSOR, info, endStatus(cursor, s), 0, saved);
    restorePosition(cursor, saved);
    return cursorSetErrorStatus(cursor, rc, info);
}

// ---- the walk of the row-id key ----
// Its values are the row ids: the table's row steps walk it and the bounds
// limit it; the currency is not used. (Without bounds the table scan's
// moves serve it directly.)

// Whether row id rid lies beyond bound going w (a NULL bound: never).
bool rowBeyond(KIV_SEARCH_VAL bound, KIV_ROWID_T rid, KIV_DIRECTION w) {
    if (bound == nullptr) return false;
    return static_cast<int>(rowBoundOrder(bound, rid)) * static_cast<int>(w) == -1;
}

// Row rid is inside the range going w from lower to upper.
bool rowInside(KIV_SEARCH_VAL lower, KIV_SEARCH_VAL upper, KIV_ROWID_T rid, KIV_DIRECTION w) {
    return !rowBeyond(lower, rid, static_cast<KIV_DIRECTION>(-w)) && !rowBeyond(upper, rid, w);
}

// The first live row of the range going in walking direction s: the lower
// bound's row, or the nearest one after it; without a row id to start from
// the first row from the table's edge. sNOTFOUND (unraised) when that row
// lies outside the range or there is none.
KIV_RETCODE rowIdEdge(const KIV_CURSOR_S *cursor, int s, KIV_ROWID_T *rid) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KIV_ASSERT(isRowIdKey(ctx->ki) && (s == 1 || s == -1) && rid != nullptr);
    const KIV_DIRECTION w = walkDir(cursor, s);
    KIV_SEARCH_VAL lower = lowerOf(ctx, s);
    KIV_SEARCH_VAL upper = upperOf(ctx, s);
    KIV_ROWID_T found = 0;
    KIV_RETCODE rc = sOKAY;
    if (lower != nullptr && lower->values[0].status == vsOKAY) {
        const KIV_ROWID_T from = lower->values[0].vt.ridv;
        rc = dbCheckRowId(cursor->db, from, cursor->ti, nullptr, nullptr);
        if (rc == sOKAY && rowInside(lower, nullptr, from, w)) {
            found = from;
        } else if (rc == sOKAY || rc == eDELETED || rc == eINVROWIDVAL) {
            rc = recCursorRowNextTo(cursor, w, &from, &found);
        }
    } else {
        rc = recCursorRowNextTo(cursor, w, nullptr, &found);
    }
    if (rc != sOKAY) return rc;
    if (!rowInside(lower, upper, found, w)) return sNOTFOUND;
    KIV_ASSERT(found != 0);
    *rid = found;
    return sOKAY;
}

// The next live row of the range from row id from going w (from outside
// the range below it: the range's first row).
KIV_RETCODE rowIdNext(const KIV_CURSOR_S *cursor, int s, KIV_ROWID_T from, KIV_ROWID_T *rid) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    const KIV_DIRECTION w = walkDir(cursor, s);
    KIV_ROWID_T found = 0;
    KIV_TRY(recCursorRowNextTo(cursor, w, &from, &found));
    if (rowBeyond(lowerOf(ctx, s), found, static_cast<KIV_DIRECTION>(-w))) return rowIdEdge(cursor, s, rid);
    if (rowBeyond(upperOf(ctx, s), found, w)) return sNOTFOUND;
    *rid = found;
    return sOKAY;
}

// One row on in walking direction s from a position on, next to or
// between rows.
KIV_RETCODE rowIdStep(KIV_CURSOR cursor, int s, const char *info) {
    const KIV_DIRECTION w = walkDir(cursor, s);
    const KIV_PRIVATE_CURSOR_STATUS st = cursor->status;
    // The ends are the walk's own business; every other position names a
    // row id to go on from.
    KIV_ASSERT(st != CURSOR_STATUS_BEFORE_FIRST && st != CURSOR_STATUS_AFTER_LAST);
    KIV_ASSERT((st & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0);
    KIV_ROWID_T rid = 0;
    if ((st == CURSOR_STATUS_JUST_BEFORE && w == KIV_FORWARD) || (st == CURSOR_STATUS_JUST_AFTER && w == KIV_REVERSE)) {
        // Facing the row next to the position: it becomes current while it
        // is still there; once deleted the walk goes on from its place.
        const KIV_RETCODE rc = dbCheckRowId(cursor->db, cursor->curr_row, cursor->ti, nullptr, nullptr);
        const DB_KEY_CURSOR_CTX *ctx = context(cursor);
        if (rc == sOKAY && rowInside(lowerOf(ctx, s), upperOf(ctx, s), cursor->curr_row, w))
            return atRow(cursor, cursor->curr_row);
        if (rc != sOKAY && rc != eDELETED && rc != eINVROWIDVAL) return cursorSetErrorStatus(cursor, rc, info);
    }
    const KIV_RETCODE rc = rowIdNext(cursor, s, cursor->curr_row, &rid);
    return finishMove(cursor, s, rc, rid, info);
}

// The rows of a row-id key's range.
KIV_RETCODE rowIdCount(const KIV_CURSOR_S *cursor, uint64_t *count) {
    uint64_t n = 0;
    KIV_ROWID_T rid = 0;
    KIV_RETCODE rc = rowIdEdge(cursor, 1, &rid);
    while (rc == sOKAY) {
        ++n;
        rc = rowIdNext(cursor, 1, rid, &rid);
    }
    if (rc != sNOTFOUND) return rc;
    *count = n;
    return sOKAY;
}

// ---- the walk of an indexed key ----

// Puts kc on the first entry of the range going in walking direction s:
// the lower bound found, or the nearest entry after it; without one the
// first entry. sNOTFOUND when that entry lies beyond the upper bound.
KIV_RETCODE positionAtEdge(const KIV_CURSOR_S *cursor, KEY_CURR *kc, int s, KIV_ROWID_T *rid) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (isRowIdKey(ctx->ki)) return rowIdEdge(cursor, s, rid);
    const KIV_DIRECTION w = walkDir(cursor, s);
    KIV_SEARCH_VAL lower = lowerOf(ctx, s);
    KIV_SEARCH_VAL upper = upperOf(ctx, s);
    KIV_RETCODE rc = sOKAY;
    if (lower != nullptr) {
        rc = key_find(kc, w, lower, rid, errOf(cursor), cursor->db);
        if (rc == sNOTFOUND) return key_nextprev(kc, w, upper, rid, errOf(cursor), cursor->db);
    } else {
        rc = key_firstlast(kc, w, nullptr, rid, errOf(cursor), cursor->db);
    }
    // A first entry past the upper bound (or a lower bound above the upper
    // one) leaves nothing in the range.
    if (rc == sOKAY && beyond(upper, currentEntry(kc), w)) return sNOTFOUND;
    return rc;
}

KIV_RETCODE edgeMove(KIV_CURSOR cursor, int s, const char *info) {
    if (dropped(cursor)) return cursorSetErrorStatus(cursor, eDROPPED, info);
    ScopedValue saved;
    KIV_TRY(saveBetween(cursor, info, &saved));
    KIV_ROWID_T rid = 0;
    const KIV_RETCODE rc = positionAtEdge(cursor, &context(cursor)->kc, s, &rid);
    return finishMove(cursor, s, rc, rid, info, saved.get());
}

// From between keys: the value sought last. With the walk (s = 1) its
// first entry, or the entry that follows where it would stand; against the
// walk the entry before all its entries. The value is kept apart: a step
// limited by a bound writes the bound into the currency's value, and a
// failed move puts it back.
KIV_RETCODE fromBetweenKeys(KIV_CURSOR cursor, int s, const char *info) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KEY_CURR *kc = &ctx->kc;
    const KIV_DIRECTION w = walkDir(cursor, s);
    KIV_ERR hErr = errOf(cursor);
    ScopedValue saved;
    KIV_TRY(saveBetween(cursor, info, &saved));
    KIV_ROWID_T rid = 0;
    KIV_RETCODE rc = key_find(kc, w, saved.get(), &rid, hErr, cursor->db);
    if (rc == sNOTFOUND) {
        rc = key_nextprev(kc, w, upperOf(ctx, s), &rid, hErr, cursor->db);
    } else if (rc == sOKAY && s > 0) {
        // The value may reach past a bound (a prefix of it): an entry
        // beyond the upper bound ends the walk, one before the lower bound
        // gives way to the first entry of the range.
        if (beyond(upperOf(ctx, s), currentEntry(kc), w)) {
            rc = sNOTFOUND;
        } else if (beyond(lowerOf(ctx, s), currentEntry(kc), static_cast<KIV_DIRECTION>(-w))) {
            rc = positionAtEdge(cursor, kc, s, &rid);
        }
    } else if (rc == sOKAY) {
        // Entries of the value came in since: the position lies before all
        // of them in the walking order.
        bool equal = true;
        while (rc == sOKAY && equal) {
            (void)keyValueOrder(saved.get(), currentEntry(kc), &equal);
            if (equal) rc = key_nextprev(kc, w, upperOf(ctx, s), &rid, hErr, cursor->db);
        }
    }
    return finishMove(cursor, s, rc, rid, info, saved.get());
}

// A step from an entry that lies outside the range (a row whose key this
// cursor changed, deleted since or not): past the upper bound the walk is
// over, before the lower one it goes on at the range's first entry. False
// (nothing done) for an entry inside the range; else *rc is the move's.
bool outsideMove(KIV_CURSOR cursor, int s, const char *info, KIV_RETCODE *rc) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KEY_CURR *kc = &ctx->kc;
    if (!bounded(ctx) || kc->curr == nullptr || kc->curr->pos.sv == nullptr) return false;
    const KIV_DIRECTION w = walkDir(cursor, s);
    if (beyond(upperOf(ctx, s), currentEntry(kc), w)) {
        *rc = finishMove(cursor, s, sNOTFOUND, 0, info);
        return true;
    }
    if (!beyond(lowerOf(ctx, s), currentEntry(kc), static_cast<KIV_DIRECTION>(-w))) return false;
    KIV_ROWID_T rid = 0;
    const KIV_RETCODE found = positionAtEdge(cursor, kc, s, &rid);
    *rc = finishMove(cursor, s, found, rid, info);
    return true;
}

// One entry on in walking direction s from a position on or next to a
// row.
KIV_RETCODE step(KIV_CURSOR cursor, int s, const char *info) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KEY_CURR *kc = &ctx->kc;
    const KIV_DIRECTION w = walkDir(cursor, s);
    const KIV_PRIVATE_CURSOR_STATUS st = cursor->status;
    KIV_ERR hErr = errOf(cursor);
    if (isRowIdKey(ctx->ki)) return rowIdStep(cursor, s, info);
    if (st == CURSOR_STATUS_BETWEEN_KEYS) return fromBetweenKeys(cursor, s, info);
    if ((st == CURSOR_STATUS_JUST_BEFORE && w == KIV_FORWARD) || (st == CURSOR_STATUS_JUST_AFTER && w == KIV_REVERSE)) {
        // Facing the row next to the position: it becomes current while it
        // is still there; once deleted the walk goes on from its place.
        const KIV_RETCODE rc = dbCheckRowId(cursor->db, cursor->curr_row, cursor->ti, nullptr, nullptr);
        if (rc == sOKAY) return atRow(cursor, cursor->curr_row);
        if (rc != eDELETED && rc != eINVROWIDVAL) return cursorSetErrorStatus(cursor, rc, info);
        keycurr_reset(kc, cursor->db);
    } else if (st == CURSOR_STATUS_DELETED) {
        keycurr_reset(kc, cursor->db);
        // The row may have been carried out of the range by a change of its
        // key through this cursor before it went.
        if (KIV_RETCODE rc = sOKAY; outsideMove(cursor, s, info, &rc)) return rc;
    } else if (st == CURSOR_STATUS_KEY_CHANGED) {
        // This cursor changed the row's key: the walk goes on from the
        // row's new place (from its old one once the row is gone).
        const KIV_RETCODE rc = setKeyToRowId(cursor->curr_row, kc, hErr, cursor->db);
        if (rc == eDELETED) {
            keycurr_reset(kc, cursor->db);
        } else if (rc != sOKAY) {
            return cursorSetErrorStatus(cursor, rc, info);
        } else if (KIV_RETCODE moved = sOKAY; outsideMove(cursor, s, info, &moved)) {
            return moved;
        }
    }
    KIV_ROWID_T rid = 0;
    const KIV_RETCODE rc = key_nextprev(kc, w, upperOf(ctx, s), &rid, hErr, cursor->db);
    if (rc == eDELETED) {
        // The index moved under the step in a way it could not follow: the
        // walk is over for this call, the position stays.
        restorePosition(cursor);
        return cursorSetErrorStatus(cursor, sENDOFCURSOR, info);
    }
    return finishMove(cursor, s, rc, rid, info);
}

KIV_RETCODE walk(KIV_CURSOR cursor, int s, const char *info) {
    if (dropped(cursor)) return cursorSetErrorStatus(cursor, eDROPPED, info);
    // The end this move runs off into, and the one it starts from.
    const KIV_PRIVATE_CURSOR_STATUS toward = endStatus(cursor, s);
    const KIV_PRIVATE_CURSOR_STATUS from = endStatus(cursor, -s);
    if (cursor->status == toward) return cursorSetErrorStatus(cursor, eINVITERATION, info);
    if (cursor->status == from) return edgeMove(cursor, s, s > 0 ? kFirstFn : kLastFn);
    return step(cursor, s, info);
}

// The row's value of the cursor's own key lies inside the bounds.
KIV_RETCODE checkRowInRange(KIV_CURSOR cursor, KIV_ROWID_T rid, const char *readInfo, bool *inside) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    *inside = true;
    if (!bounded(ctx)) return sOKAY;
    ScopedValue value;
    KIV_TRY(rowKeyValue(cursor, ctx->ki, rid, readInfo, value.out()));
    *inside = isSearchValueInCursorRange(cursor, value.get(), nullptr, nullptr) == 0;
    return sOKAY;
}

// The cursor's own currency over row rid, found through another key; a row
// not there any more is not in the cursor.
KIV_RETCODE settleOnRow(KIV_CURSOR cursor, KIV_ROWID_T rid, const char *info) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (!isRowIdKey(ctx->ki)) {
        const KIV_RETCODE rc = setKeyToRowId(rid, &ctx->kc, errOf(cursor), cursor->db);
        if (rc == eDELETED || rc == eINVROWIDVAL) return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
        if (rc != sOKAY) {
            restorePosition(cursor);
            return cursorSetErrorStatus(cursor, rc, info);
        }
    }
    return atRow(cursor, rid);
}

// A key of the row-id method: sv's first value is the row id.
KIV_RETCODE moveToRowIdKey(KIV_CURSOR cursor, KIV_SEARCH_VAL sv, bool own, const char *info) {
    KIV_ASSERT(sv->num_elems >= 1);
    const KIV_VALUE &v = sv->values[0];
    const KIV_ROWID_T rid = v.status == vsOKAY ? v.vt.ridv : 0;
    KIV_RETCODE rc = rid != 0 ? dbCheckRowId(cursor->db, rid, cursor->ti, nullptr, nullptr) : eINVROWIDVAL;
    if (rc == eINVROWIDVAL || rc == eDELETED) {
        if (!own) return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
        // The row-id walk goes on from where the row would stand (no row
        // id: before its first row).
        KIV_PRIVATE_CURSOR_STATUS st = CURSOR_STATUS_BETWEEN_ROWS;
        if (rid == 0) st = cursor->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
        return settleReported(cursor, sNOTFOUND, nullptr, st, rid);
    }
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    bool inside = true;
    KIV_TRY(checkRowInRange(cursor, rid, kInRangeFn, &inside));
    if (!inside) return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
    return settleOnRow(cursor, rid, info);
}

// Through the cursor's own key.
KIV_RETCODE moveToOwnKey(KIV_CURSOR cursor, KIV_SEARCH_VAL sv, const char *info) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KEY_CURR *kc = &ctx->kc;
    ScopedValue saved;
    KIV_TRY(saveBetween(cursor, info, &saved));
    KIV_ROWID_T rid = 0;
    KIV_RETCODE rc = key_find(kc, cursor->order, sv, &rid, errOf(cursor), cursor->db);
    if (rc == sOKAY && bounded(ctx)) {
        const KIV_DIRECTION w = cursor->order;
        if (beyond(ctx->range_end, currentEntry(kc), w)) {
            // Every entry of the value lies past the end: the cursor stands
            // where the value would, and a step ends the walk.
            rc = sv_copy(kc->sv, sv);
            if (rc == sOKAY) rc = sNOTFOUND;
        } else if (beyond(ctx->range_start, currentEntry(kc), static_cast<KIV_DIRECTION>(-w))) {
            // The value reaches below the start (a prefix of it): its first
            // entry in the range, else the position just before the range.
            rc = positionAtEdge(cursor, kc, 1, &rid);
            if (rc == sOKAY) {
                bool equal = false;
                (void)keyValueOrder(sv, currentEntry(kc), &equal);
                if (!equal)
                    return settleReported(cursor, sNOTFOUND, info,
                                          w == KIV_FORWARD ? CURSOR_STATUS_JUST_BEFORE : CURSOR_STATUS_JUST_AFTER, rid,
                                          saved.get());
            } else if (rc == sNOTFOUND) {
                rc = sv_copy(kc->sv, sv);
                if (rc == sOKAY) rc = sNOTFOUND;
            }
        }
    }
    if (rc == sOKAY) return atRow(cursor, rid);
    if (rc == sNOTFOUND) return settleReported(cursor, sNOTFOUND, info, CURSOR_STATUS_BETWEEN_KEYS, 0, saved.get());
    restorePosition(cursor, saved.get());
    return cursorSetErrorStatus(cursor, rc, info);
}

// Through another key of the table: its first row of the value whose own
// key value lies inside the bounds.
KIV_RETCODE moveToOtherKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, bool ranged) {
    const char *info = ranged ? kRangeOtherKeyFn : kMoveToKeyFn;
    KIV_DB db = cursor->db;
    KEY_CURR *other = nullptr;
    KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &other);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    KIV_ROWID_T rid = 0;
    rc = key_find(other, cursor->order, sv, &rid, errOf(cursor), db);
    const bool unique = sch_key_type(ki) == KIV_KEY_TYPE_UNIQUE || sch_key_type(ki) == KIV_KEY_TYPE_PRIMARY;
    while (rc == sOKAY) {
        bool inside = true;
        KIV_TRY(checkRowInRange(cursor, rid, kInRangeFn, &inside));
        if (inside) break;
        // The next row of the value (a unique key has no other).
        rc = unique ? sNOTFOUND : key_nextprev(other, cursor->order, sv, &rid, errOf(cursor), db);
    }
    if (rc == sNOTFOUND) return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, info);
    return settleOnRow(cursor, rid, ranged ? kRangeMoveToKeyFn : kMoveToKeyFn);
}

KIV_RETCODE moveToKeyIn(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, bool ranged) {
    const char *info = ranged ? kRangeMoveToKeyFn : kMoveToKeyFn;
    KIV_ASSERT(ki != nullptr && sv != nullptr);
    if (dropped(cursor)) return cursorSetErrorStatus(cursor, eDROPPED, info);
    if (!sameTable(sch_key_table(ki), cursor->ti))
        return cursorSetErrorStatus(cursor, ranged ? eINVCURSORCOL : eINVCURSORKEY, info);
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    const bool own = sameKey(ki, ctx->ki);
    // A value of the own key outside the bounds names no row of the range
    // (nor a place between its rows).
    if (own && ranged && isSearchValueInCursorRange(cursor, sv, nullptr, nullptr) != 0)
        return cursorSetErrorStatus(cursor, eNOTINCURSOR, info);
    if (isRowIdKey(ki)) return moveToRowIdKey(cursor, sv, own, info);
    if (!own) return moveToOtherKey(cursor, ki, sv, ranged && bounded(ctx));
    return moveToOwnKey(cursor, sv, info);
}

// After an update through the row defaults: a voided currency means the
// key may have changed under the cursor's row.
KIV_RETCODE afterUpdate(KIV_CURSOR cursor, KIV_RETCODE rc) {
    if (rc < 0 || dropped(cursor)) return rc;
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (ctx->kc.lstat != KEYREPOS || (cursor->status & CURSOR_FLAG_WRITABLE) == 0 || cursor->curr_row == 0) return rc;
    cursor->status = CURSOR_STATUS_KEY_CHANGED;
    // The currency follows the row to its new entry; when the row cannot be
    // read now, the next move tries again.
    if (!isRowIdKey(ctx->ki)) (void)setKeyToRowId(cursor->curr_row, &ctx->kc, errOf(cursor), cursor->db);
    KIV_CHECK(keyCursorCheck(cursor));
    return rc;
}

void destroyBounds(DB_KEY_CURSOR_CTX *ctx) {
    sv_destroy(ctx->range_start);
    sv_destroy(ctx->range_end);
    ctx->range_start = nullptr;
    ctx->range_end = nullptr;
}

// A bound as the builders make it.
void settleBound(KIV_SEARCH_VAL sv, KIV_RANGE range, KIV_BOOL_T isStart) {
    sv->range = range;
    // A closed bound keeps its equal entries inside the range, as an open
    // one does: a start compares below them and an end above.
    sv->closed_cmp = isStart ? KIV_LT : KIV_GT;
}

} // namespace

// ---- filling -------------------------------------------------------------------------

KIV_RETCODE initializeKeyCursor(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId, KIV_SEARCH_VAL svRangeStart,
                                KIV_SEARCH_VAL svRangeEnd, KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && ki != nullptr && cursor != nullptr);
    KIV_ASSERT(svRangeStart == nullptr || sameKey(svRangeStart->ki, ki));
    KIV_ASSERT(svRangeEnd == nullptr || sameKey(svRangeEnd->ki, ki));
    // The bounds are the cursor's from here on, whatever happens.
    auto dropBounds = [&] {
        sv_destroy(svRangeStart);
        sv_destroy(svRangeEnd);
    };
    KIV_RETCODE rc = cursorInitialize(cursor, sch_key_table(ki), db);
    if (rc != sOKAY) {
        dropBounds();
        return rc;
    }
    auto *ctx = kiv::tagNew<DB_KEY_CURSOR_CTX>(cursor->tag);
    if (ctx == nullptr) {
        dropBounds();
        return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
    }
    rc = initKeyCurr(ki, db, cursor->tag, &ctx->kc);
    if (rc != sOKAY) {
        PSP_FREE_MEM(ctx, cursor->tag);
        dropBounds();
        return cursorSetErrorStatus(cursor, rc, kInitFn);
    }
    ctx->ki = ki;
    ctx->kc.keydir = KIV_FORWARD;
    ctx->range_start = svRangeStart;
    ctx->range_end = svRangeEnd;
    cursor->ctx = ctx;
    cursor->type = CURSOR_TYPE_KEY_SCAN;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    cursor->curr_row = 0;
    if (bounded(ctx))
        cursor->fcns = &keyRangeCursorFcns;
    else if (isRowIdKey(ki))
        cursor->fcns = &rowIdKeyCursorFcns;
    else
        cursor->fcns = &keyCursorFcns;
    KIV_CHECK(keyCursorCheck(cursor));
    if (rowId == 0) return sOKAY;
    rc = dbCheckRowId(db, rowId, cursor->ti, nullptr, nullptr);
    if (rc == eINVROWIDVAL) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kRowIdFn);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kRowIdFn);
    if (!isRowIdKey(ki)) KIV_TRY(setKeyToRowId(rowId, &ctx->kc, db->head.hErr, db));
    return atRow(cursor, rowId);
}

KIV_RETCODE getRowsByKeyAtKey(KIV_DB db, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_CURSOR cursor) {
    KIV_TRY(initializeKeyCursor(db, ki, 0, nullptr, nullptr, cursor));
    return keyCursorMoveToKey(cursor, ki, sv);
}

KIV_RETCODE setKeyToRowId(KIV_ROWID_T rowId, KEY_CURR *kc, KIV_ERR hErr, KIV_DB db) {
    KIV_ASSERT(kc != nullptr && kc->ki != nullptr && db != nullptr);
    if (hErr == nullptr) hErr = db->head.hErr;
    uint8_t uno = 0;
    const auto slot = static_cast<KIV_SLOT>(kiv_rowidDecode(rowId, &uno));
    if (slot == 0 || uno >= db->no_of_unions || uno >= kc->num_inst) return KIV_RAISE(hErr, eINVROWIDVAL, kSetKeyFn);
    DB_INSTANCE *dbi = &db->db_inst[uno];
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_key_table(kc->ki), slot, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) {
        return KIV_RAISE(hErr, eDELETED, kSetKeyFn);
    }
    const KIV_RETCODE rc = dbiSetCurrentKeyFromRow(dbi, kc, row, slot);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kSetKeyFn);
    return sOKAY;
}

KIV_RETCODE createSearchValFromSearchKey(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_KEY *key, KIV_SEARCH_VAL *psv) {
    KIV_ASSERT(db != nullptr && ki != nullptr && psv != nullptr);
    if (key == nullptr || key->value == nullptr) {
        *psv = nullptr; // an open end
        return sOKAY;
    }
    const KIV_RETCODE rc =
        searchValFromStruct(db, ki, key->value, key->bytesIn, key->numKeyCols, key->stringLen, db->head.mtag, psv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "createSearchValFromSearchKey");
    return sOKAY;
}

KIV_RETCODE createSearchValFromSearchValue(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *value,
                                           KIV_SEARCH_VAL *psv) {
    KIV_ASSERT(db != nullptr && ki != nullptr && psv != nullptr);
    if (value == nullptr || value->colValues == nullptr || value->numKeyCols == 0) {
        *psv = nullptr;
        return sOKAY;
    }
    const KIV_RETCODE rc = searchValFromValues(ki, value, db->head.mtag, psv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "createSearchValFromSearchValue");
    return sOKAY;
}

KIV_RETCODE createSearchValFromRangeKey(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_KEY *key, KIV_SEARCH_VAL *psv,
                                        KIV_BOOL_T isStart) {
    KIV_ASSERT(db != nullptr && ki != nullptr && psv != nullptr);
    if (key == nullptr || key->value == nullptr) {
        *psv = nullptr;
        return sOKAY;
    }
    KIV_SEARCH_VAL sv = nullptr;
    const KIV_RETCODE rc =
        searchValFromStruct(db, ki, key->value, key->bytesIn, key->numKeyCols, 0, db->head.mtag, &sv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "createSearchValFromRangeKey");
    settleBound(sv, key->range, isStart);
    *psv = sv;
    return sOKAY;
}

KIV_RETCODE createSearchValFromRangeValue(KIV_DB db, SCH_KEY_INFO_C ki, const KIV_RANGE_VALUE *value,
                                          KIV_SEARCH_VAL *psv, KIV_BOOL_T isStart) {
    KIV_ASSERT(db != nullptr && ki != nullptr && psv != nullptr);
    if (value == nullptr || value->colValues == nullptr || value->numKeyCols == 0) {
        *psv = nullptr;
        return sOKAY;
    }
    const KIV_SEARCH_VALUE given{value->colValues, value->numKeyCols, 0};
    KIV_SEARCH_VAL sv = nullptr;
    const KIV_RETCODE rc = searchValFromValues(ki, &given, db->head.mtag, &sv);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "createSearchValFromRangeValue");
    settleBound(sv, value->range, isStart);
    *psv = sv;
    return sOKAY;
}

KIV_RETCODE copy_range(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL *pdst, KIV_SEARCH_VAL src, PSP_MEMTAG tag) {
    KIV_ASSERT(ki != nullptr && pdst != nullptr);
    *pdst = nullptr;
    if (src == nullptr) return sOKAY;
    KIV_SEARCH_VAL sv = nullptr;
    KIV_TRY(sv_create(&sv, ki, tag));
    const KIV_RETCODE rc = sv_copy(sv, src);
    if (rc != sOKAY) {
        sv_destroy(sv);
        return rc;
    }
    sv->range = src->range;
    sv->closed_cmp = src->closed_cmp;
    *pdst = sv;
    return sOKAY;
}

// ---- the walk ---------------------------------------------------------------------------

KIV_RETCODE keyCursorFirst(KIV_CURSOR cursor) { return edgeMove(cursor, 1, kFirstFn); }

KIV_RETCODE keyCursorLast(KIV_CURSOR cursor) { return edgeMove(cursor, -1, kLastFn); }

KIV_RETCODE keyCursorNext(KIV_CURSOR cursor) { return walk(cursor, 1, kNextFn); }

KIV_RETCODE keyCursorPrevious(KIV_CURSOR cursor) { return walk(cursor, -1, kPreviousFn); }

// ---- moves -------------------------------------------------------------------------------

KIV_RETCODE keyCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    if (dropped(cursor)) return cursorSetErrorStatus(cursor, eDROPPED, kMoveToRowIdFn);
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, rowId, cursor->ti, nullptr, nullptr);
    if (rc == eINVROWIDVAL || rc == eDELETED) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToRowIdFn);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kMoveToRowIdFn);
    // A range cursor never stands on a row outside its range: its walk
    // would go on from there.
    bool inside = true;
    KIV_TRY(checkRowInRange(cursor, rowId, kMoveToRowIdFn, &inside));
    if (!inside) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kMoveToRowIdFn);
    return settleOnRow(cursor, rowId, kMoveToRowIdFn);
}

KIV_RETCODE keyCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    return moveToKeyIn(cursor, ki, sv, false);
}

KIV_RETCODE keyRangeCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    return moveToKeyIn(cursor, ki, sv, true);
}

// ---- count, reads and updates --------------------------------------------------------

KIV_RETCODE keyRangeCursorCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    if (dropped(cursor)) return cursorSetErrorStatus(cursor, eDROPPED, kCountFn);
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (isRowIdKey(ctx->ki)) {
        const KIV_RETCODE rc = rowIdCount(cursor, count);
        return rc == sOKAY ? sOKAY : cursorSetErrorStatus(cursor, rc, kCountFn);
    }
    // A currency of the count's own: the cursor keeps its place.
    KEY_CURR *kc = nullptr;
    KIV_RETCODE rc = allocKeyCurr(ctx->ki, cursor->db, PSP_TAG_THREAD, &kc);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kCountFn);
    uint64_t n = 0;
    KIV_ROWID_T rid = 0;
    rc = positionAtEdge(cursor, kc, 1, &rid);
    while (rc == sOKAY) {
        ++n;
        rc = key_nextprev(kc, cursor->order, ctx->range_end, &rid, errOf(cursor), cursor->db);
    }
    freeKeyCurr(kc);
    if (rc != sNOTFOUND) return cursorSetErrorStatus(cursor, rc, kCountFn);
    *count = n;
    return sOKAY;
}

KIV_RETCODE keyCursorReadTableKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, void *buffer, size_t bytesIn,
                                  size_t *bytesOut) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    const KEY_CURR *kc = &ctx->kc;
    // The currency's entry is the row's value while the cursor stands on
    // the entry it found and nothing changed the index since.
    const bool fromEntry = !dropped(cursor) && sameKey(ki, ctx->ki) && !isRowIdKey(ki) &&
                           cursor->status == CURSOR_STATUS_AT_ROW && kc->lstat == KEYFOUND && kc->curr != nullptr &&
                           entryRowId(kc->curr) == cursor->curr_row;
    // Otherwise the row default reads the row (the table scan's slots are
    // the row defaults).
    if (!fromEntry) return standardCursorFcns.readKey(cursor, ki, buffer, bytesIn, bytesOut);
    const uint32_t mult = cursor->db->config.bytes_per_utf8_char;
    const size_t size = bytesIn != 0 ? bytesIn : sch_key_byte_len_with_mult(ki, mult);
    const KIV_RETCODE rc = sv_assign_to_user_struct(kc->curr->pos.sv, buffer, size, bytesOut, mult);
    if (rc < 0) return cursorSetErrorStatus(cursor, rc, kReadKeyFn);
    return rc;
}

KIV_RETCODE keyCursorUpdateTableColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value) {
    return afterUpdate(cursor, standardCursorFcns.updateColByValue(cursor, colId, value));
}

KIV_RETCODE keyCursorUpdateTableColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t count) {
    return afterUpdate(cursor, standardCursorFcns.updateColsByValue(cursor, values, count));
}

KIV_RETCODE keyCursorUpdateTableRow(KIV_CURSOR cursor, const void *row, size_t bytesIn) {
    return afterUpdate(cursor, standardCursorFcns.updateRow(cursor, row, bytesIn));
}

namespace {

// Whether a column of ki is a referencing column of ri (records matched by
// index: a union's members share the schema's shape).
bool keyOverLink(SCH_KEY_INFO_C ki, SCH_REF_INFO_C ri) {
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_COL_INFO_C ci = sch_elem_col(sch_key_elem_c(ki, i));
        for (uint16_t r = 0; ci != nullptr && r < sch_ref_num_cols(ri); ++r) {
            SCH_COL_INFO_C rc = sch_ref_col(ri, r);
            if (rc == ci || (sch_col_tbl_ndx(rc) == sch_col_tbl_ndx(ci) && sch_col_ndx(rc) == sch_col_ndx(ci)))
                return true;
        }
    }
    return false;
}

} // namespace

void keyCursorRowLinkChanged(KIV_CURSOR cursor, SCH_REF_INFO_C ri) {
    KIV_ASSERT(cursor != nullptr && ri != nullptr);
    if (cursor->type != CURSOR_TYPE_KEY_SCAN || cursor->ctx == nullptr || dropped(cursor)) return;
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (isRowIdKey(ctx->ki) || !keyOverLink(ctx->ki, ri)) return;
    if ((cursor->status & CURSOR_FLAG_WRITABLE) == 0 || cursor->curr_row == 0) return;
    cursor->status = CURSOR_STATUS_KEY_CHANGED;
    // As after an update: when the row cannot be read now, the next move
    // tries again.
    (void)setKeyToRowId(cursor->curr_row, &ctx->kc, errOf(cursor), cursor->db);
    KIV_CHECK(keyCursorCheck(cursor));
}

// ---- clone, free, close ------------------------------------------------------------------

KIV_RETCODE keyCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(source != dest && source->type == CURSOR_TYPE_KEY_SCAN);
    if (dropped(source)) return cursorSetErrorStatus(source, eDROPPED, kCloneFn);
    const DB_KEY_CURSOR_CTX *src = context(source);
    SCH_KEY_INFO_C ki = src->ki;
    // The bounds are copied into the destination's tag before it is
    // filled (filling hands them over).
    KIV_SEARCH_VAL start = nullptr;
    KIV_SEARCH_VAL end = nullptr;
    KIV_RETCODE rc = copy_range(ki, &start, src->range_start, dest->tag);
    if (rc == sOKAY) rc = copy_range(ki, &end, src->range_end, dest->tag);
    if (rc != sOKAY) {
        sv_destroy(start);
        sv_destroy(end);
        return cursorSetErrorStatus(source, rc, kCloneFn);
    }
    if (reverse) std::swap(start, end);
    KIV_TRY(initializeKeyCursor(source->db, ki, 0, start, end, dest));
    dest->fcns = source->fcns; // a range cursor closed since keeps its table
    DB_KEY_CURSOR_CTX *dst = context(dest);
    rc = copyKeyCurrencyFromKeyCursor(&dst->kc, &src->kc);
    if (rc != sOKAY) return cursorSetErrorStatus(dest, rc, kCloneFn);
    if (reverse) {
        dest->order = source->order == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD;
        dest->curr_row = 0;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        dest->order = source->order;
        dest->curr_row = source->curr_row;
        dest->status = source->status;
    }
    KIV_CHECK(keyCursorCheck(dest));
    return getRetcodeForCursorStatus(dest);
}

void keyCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN);
    auto *ctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
    if (ctx == nullptr) return;
    destroyBounds(ctx);
    // A dropped key took the currency with it.
    if (cursor->status != CURSOR_STATUS_DROPPED) cleanupKeyCurr(&ctx->kc);
    PSP_FREE_MEM(ctx, cursor->tag);
    cursor->ctx = nullptr;
}

void keyCursorClose(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN);
    if (auto *ctx = static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx); ctx != nullptr) destroyBounds(ctx);
}
