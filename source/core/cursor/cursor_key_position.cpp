// cursor_key_position.cpp - where a key cursor stands against other
// positions: the key value of a position (get_sv), the range test, the
// comparison of two positions, moves to another cursor's position, and the
// copy of a currency from one cursor to another (cursor_key.h).
//
// Positions are compared in the key's natural order (value, then row id,
// then which side of a row or value a position stands on) and the result
// turned by the cursor's direction. The private statuses already speak of
// the natural order; a position between keys stands, in the walking order
// of its cursor, before the entries of its value.
#include "core/cursor/cursor_key.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace kiv::keycursor {

namespace {

uint16_t counted(const _KIV_SEARCH_VAL *sv) {
    return sv->num == 0 || sv->num > sv->num_elems ? sv->num_elems : sv->num;
}

} // namespace

DB_KEY_CURSOR_CTX *context(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->type == CURSOR_TYPE_KEY_SCAN && cursor->ctx != nullptr);
    return static_cast<DB_KEY_CURSOR_CTX *>(cursor->ctx);
}

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    if (a == nullptr || b == nullptr) return false;
    return a == b || (sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b));
}

bool sameTable(SCH_TBL_INFO_C a, SCH_TBL_INFO_C b) {
    if (a == nullptr || b == nullptr) return false;
    return a == b || sch_tbl_index(a) == sch_tbl_index(b);
}

bool isKeyCursorOn(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki) {
    if (cursor->type != CURSOR_TYPE_KEY_SCAN || cursor->ctx == nullptr || cursor->status == CURSOR_STATUS_DROPPED)
        return false;
    return sameKey(static_cast<const DB_KEY_CURSOR_CTX *>(cursor->ctx)->ki, ki);
}

KIV_COMPARE keyValueOrder(KIV_SEARCH_VAL a, KIV_SEARCH_VAL b, bool *equal) {
    KIV_ASSERT(a != nullptr && b != nullptr && equal != nullptr && a->num_elems == b->num_elems);
    const uint16_t na = counted(a);
    const uint16_t nb = counted(b);
    const uint16_t n = na < nb ? na : nb;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(a->ki, i);
        uint32_t limit = 0;
        if (i + 1u == n) {
            // A prefix counts on the last column either value gives.
            const uint32_t la = i + 1u == na ? a->strlen : 0u;
            const uint32_t lb = i + 1u == nb ? b->strlen : 0u;
            limit = la == 0 ? lb : (lb == 0 ? la : (la < lb ? la : lb));
        }
        const KIV_COMPARE c = sch_col_cmp_fcn(sch_elem_col(e), limit, &a->values[i], &b->values[i]);
        if (c != KIV_EQ) {
            *equal = false;
            return sch_elem_dir(e) == KIV_REVERSE ? static_cast<KIV_COMPARE>(-c) : c;
        }
    }
    *equal = true;
    return KIV_EQ;
}

KIV_COMPARE boundOrder(KIV_SEARCH_VAL bound, KIV_SEARCH_VAL sv, bool *equal) {
    const KIV_COMPARE c = keyValueOrder(bound, sv, equal);
    if (*equal && bound->range == KIV_RANGE_CLOSED) return bound->closed_cmp;
    return c;
}

KIV_COMPARE rowBoundOrder(KIV_SEARCH_VAL bound, KIV_ROWID_T rid) {
    KIV_ASSERT(bound != nullptr && sch_key_method(bound->ki) == KIV_KEY_METHOD_ROWID && bound->num_elems >= 1);
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_ROWID;
    v.vt.ridv = rid;
    const KIV_COMPARE c = sch_col_cmp_fcn(sch_elem_col(sch_key_elem_c(bound->ki, 0)), 0, &bound->values[0], &v);
    if (c == KIV_EQ && bound->range == KIV_RANGE_CLOSED) return bound->closed_cmp;
    return c;
}

int rowIdInCursorRange(const KIV_CURSOR_S *cursor, KIV_ROWID_T rid) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    const int dir = static_cast<int>(cursor->order);
    if (ctx->range_start != nullptr && static_cast<int>(rowBoundOrder(ctx->range_start, rid)) * dir == 1) return -1;
    if (ctx->range_end != nullptr && static_cast<int>(rowBoundOrder(ctx->range_end, rid)) * dir == -1) return 1;
    return 0;
}

KIV_SEARCH_VAL naturalLower(const KIV_CURSOR_S *cursor) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    return cursor->order == KIV_FORWARD ? ctx->range_start : ctx->range_end;
}

KIV_SEARCH_VAL naturalUpper(const KIV_CURSOR_S *cursor) {
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    return cursor->order == KIV_FORWARD ? ctx->range_end : ctx->range_start;
}

KIV_ROWID_T entryRowId(const KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr && kic->dbi != nullptr);
    return kiv_rowidEncode(kic->dbi->uno, kic->pos.slot);
}

KIV_RETCODE rowKeyValue(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki, KIV_ROWID_T rowId, const char *info,
                        KIV_SEARCH_VAL *out) {
    KIV_ASSERT(cursor->db != nullptr && out != nullptr && *out == nullptr);
    KIV_DB db = cursor->db;
    KIV_TRY(sv_create(out, ki, PSP_TAG_THREAD));
    if (sch_key_method(ki) == KIV_KEY_METHOD_ROWID) {
        // The row id is the key: nothing to read.
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_ROWID;
        v.vt.ridv = rowId;
        return sv_update_col(*out, sch_elem_col(sch_key_elem_c(ki, 0)), &v);
    }
    uint8_t uno = 0;
    const auto slot = static_cast<KIV_SLOT>(kiv_rowidDecode(rowId, &uno));
    if (slot == 0 || uno >= db->no_of_unions) return cursorSetErrorStatus(cursor, eINVROWIDVAL, info);
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_key_table(ki), slot, PGHOLD_R, &row, h.out(), &st, db->head.hErr, &db->db_inst[uno]));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return cursorSetErrorStatus(cursor, eDELETED, info);
    const KIV_RETCODE rc = sv_assign_from_row(*out, row);
    return rc;
}

KIV_RETCODE saveBetween(KIV_CURSOR cursor, const char *info, ScopedValue *saved) {
    KIV_ASSERT(saved != nullptr && saved->get() == nullptr);
    if (cursor->status != CURSOR_STATUS_BETWEEN_KEYS) return sOKAY;
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    KIV_RETCODE rc = sv_create(saved->out(), ctx->ki, PSP_TAG_THREAD);
    if (rc == sOKAY) rc = sv_copy(saved->get(), ctx->kc.sv);
    return rc == sOKAY ? sOKAY : cursorSetErrorStatus(cursor, rc, info);
}

void restorePosition(KIV_CURSOR cursor, KIV_SEARCH_VAL saved) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor);
    if (cursor->status == CURSOR_STATUS_BETWEEN_KEYS) {
        // The next move finds the value again: only the value matters.
        if (saved == nullptr || sv_copy(ctx->kc.sv, saved) == sOKAY) return;
    } else if ((cursor->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) == 0 || cursor->curr_row == 0) {
        return; // at an end the next move starts afresh
    } else if (sch_key_method(ctx->ki) == KIV_KEY_METHOD_ROWID) {
        return; // a row-id walk keeps no currency
    } else if (setKeyToRowId(cursor->curr_row, &ctx->kc, cursor->db->head.hErr, cursor->db) == sOKAY) {
        return;
    }
    cursor->curr_row = 0;
    cursor->status = cursor->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
}

KIV_RETCODE settleReported(KIV_CURSOR cursor, KIV_RETCODE code, const char *info, KIV_PRIVATE_CURSOR_STATUS status,
                           KIV_ROWID_T row, KIV_SEARCH_VAL saved) {
    KIV_ASSERT(code > 0);
    const KIV_RETCODE rc = cursorSetErrorStatus(cursor, code, info);
    if (rc < 0) {
        restorePosition(cursor, saved);
        return rc;
    }
    cursor->status = status;
    cursor->curr_row = row;
    KIV_CHECK(keyCursorCheck(cursor));
    return rc;
}

} // namespace kiv::keycursor

using kiv::ScopedValue;
using kiv::keycursor::context;
using kiv::keycursor::isKeyCursorOn;
using kiv::keycursor::keyValueOrder;
using kiv::keycursor::naturalLower;
using kiv::keycursor::naturalUpper;
using kiv::keycursor::restorePosition;
using kiv::keycursor::rowKeyValue;
using kiv::keycursor::sameTable;
using kiv::keycursor::saveBetween;
using kiv::keycursor::settleReported;

namespace {

constexpr char kGetSvFn[] = "get_key_from_row";
constexpr char kCompareFn[] = "keyCursorComparePosition";
constexpr char kMoveFn[] = "keyCursorMoveToPosition";
constexpr char kBetweenFn[] = "keyCursorMoveFromBetweenKeys";
constexpr char kAtRowFn[] = "keyCursorMoveFromAtRow";
constexpr char kBeforeFirstFn[] = "handleBeforeFirst";
constexpr char kAfterLastFn[] = "handleAfterLast";

KIV_RETCODE copyOf(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL src, KIV_SEARCH_VAL *out) {
    KIV_TRY(sv_create(out, ki, PSP_TAG_THREAD));
    return sv_copy(*out, src);
}

bool hasRow(const KIV_CURSOR_S *c) {
    return (c->status & (CURSOR_FLAG_ON_ROW | CURSOR_FLAG_NEAR_ROW)) != 0 && c->curr_row != 0;
}

bool isEnd(KIV_PRIVATE_CURSOR_STATUS st) { return st == CURSOR_STATUS_BEFORE_FIRST || st == CURSOR_STATUS_AFTER_LAST; }

// Which side of its value a position stands on, in the natural order: -1
// before, 1 after, 0 on it.
int sideOf(const KIV_CURSOR_S *c) {
    if (c->status == CURSOR_STATUS_BETWEEN_KEYS) return c->order == KIV_FORWARD ? -1 : 1;
    if ((c->status & CURSOR_FLAG_BEFORE) != 0) return -1;
    if ((c->status & CURSOR_FLAG_AFTER) != 0) return 1;
    return 0;
}

// The value of c's position on key ki for a comparison: get_sv, or at an
// end of a key cursor on ki the bound that lies there (NULL: none).
KIV_RETCODE positionValue(const KIV_CURSOR_S *c, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL *out) {
    if (isEnd(c->status) && isKeyCursorOn(c, ki)) {
        KIV_SEARCH_VAL bound = c->status == CURSOR_STATUS_BEFORE_FIRST ? naturalLower(c) : naturalUpper(c);
        return bound != nullptr ? copyOf(ki, bound, out) : sOKAY;
    }
    KIV_BOOL_T needsFree = KIV_FALSE;
    return get_sv(c, ki, &needsFree, out);
}

// Whether a position at value v (NULL: an unbounded end on side) lies in
// cursor's range.
bool inRange(const KIV_CURSOR_S *cursor, KIV_SEARCH_VAL v, int side) {
    if (v != nullptr) return isSearchValueInCursorRange(cursor, v, nullptr, nullptr) == 0;
    return (side < 0 ? naturalLower(cursor) : naturalUpper(cursor)) == nullptr;
}

// Whether v equals the cursor's natural bound on side.
bool atBound(const KIV_CURSOR_S *cursor, KIV_SEARCH_VAL v, int side) {
    KIV_SEARCH_VAL bound = side < 0 ? naturalLower(cursor) : naturalUpper(cursor);
    if (bound == nullptr || v == nullptr) return false;
    bool equal = false;
    (void)keyValueOrder(bound, v, &equal);
    return equal;
}

// c1 at the natural end on side.
KIV_RETCODE toEnd(KIV_CURSOR c1, int side, KIV_SEARCH_VAL saved) {
    return settleReported(c1, sENDOFCURSOR, nullptr, side < 0 ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST,
                          0, saved);
}

// c1 next to value v on side (-1 before its entries, 1 after them): next
// to the nearest entry of the value, or between keys where it would stand.
KIV_RETCODE nextToValue(KIV_CURSOR c1, KIV_SEARCH_VAL v, int side, const char *info, KIV_SEARCH_VAL saved) {
    DB_KEY_CURSOR_CTX *ctx = context(c1);
    if (sch_key_method(ctx->ki) == KIV_KEY_METHOD_ROWID) {
        // The row-id key: next to the row of that id while it lives, else
        // between rows at the id.
        const KIV_ROWID_T rid = v->values[0].status == vsOKAY ? v->values[0].vt.ridv : 0;
        const KIV_RETCODE rc = dbCheckRowId(c1->db, rid, c1->ti, nullptr, nullptr);
        if (rc == sOKAY)
            return settleReported(c1, sNOTFOUND, nullptr,
                                  side < 0 ? CURSOR_STATUS_JUST_BEFORE : CURSOR_STATUS_JUST_AFTER, rid, saved);
        if (rc == eDELETED || rc == eINVROWIDVAL)
            return settleReported(c1, sNOTFOUND, nullptr, CURSOR_STATUS_BETWEEN_ROWS, rid, saved);
        return cursorSetErrorStatus(c1, rc, info);
    }
    // An open copy: a closed bound compares unequal with its own entries.
    ScopedValue open;
    KIV_RETCODE rc = copyOf(ctx->ki, v, open.out());
    if (rc != sOKAY) return cursorSetErrorStatus(c1, rc, info);
    // The currency keeps walking forward: the direction is the natural one.
    KIV_ROWID_T rid = 0;
    rc = key_find(&ctx->kc, side < 0 ? KIV_FORWARD : KIV_REVERSE, open.get(), &rid, c1->db->head.hErr, c1->db);
    if (rc == sOKAY)
        return settleReported(c1, sNOTFOUND, nullptr, side < 0 ? CURSOR_STATUS_JUST_BEFORE : CURSOR_STATUS_JUST_AFTER,
                              rid, saved);
    if (rc == sNOTFOUND) return settleReported(c1, sNOTFOUND, nullptr, CURSOR_STATUS_BETWEEN_KEYS, 0, saved);
    restorePosition(c1, saved);
    return cursorSetErrorStatus(c1, rc, info);
}

// c2 stands at one of its ends (side -1 the natural start, 1 the end).
KIV_RETCODE moveFromEnd(KIV_CURSOR c1, const KIV_CURSOR_S *c2, int side, KIV_SEARCH_VAL saved) {
    const char *info = side < 0 ? kBeforeFirstFn : kAfterLastFn;
    KIV_SEARCH_VAL bound = side < 0 ? naturalLower(c2) : naturalUpper(c2);
    if (!inRange(c1, bound, side)) return cursorSetErrorStatus(c1, eNOTINCURSOR, info);
    if (bound == nullptr || atBound(c1, bound, side)) return toEnd(c1, side, saved);
    return nextToValue(c1, bound, side, info, saved);
}

} // namespace

KIV_RETCODE get_sv(const KIV_CURSOR_S *cursor, SCH_KEY_INFO_C ki, KIV_BOOL_T *needsFree, KIV_SEARCH_VAL *psv) {
    KIV_ASSERT(cursor != nullptr && ki != nullptr && needsFree != nullptr && psv != nullptr);
    *psv = nullptr;
    *needsFree = KIV_FALSE;
    ScopedValue value;
    if (isKeyCursorOn(cursor, ki)) {
        const DB_KEY_CURSOR_CTX *ctx = context(cursor);
        const KEY_CURR *kc = &ctx->kc;
        const bool rowIdKey = sch_key_method(ki) == KIV_KEY_METHOD_ROWID;
        if (cursor->status == CURSOR_STATUS_BETWEEN_KEYS) {
            KIV_TRY(copyOf(ki, kc->sv, value.out()));
        } else if (hasRow(cursor)) {
            // The entry handed out is the position, except for a row whose
            // key this cursor changed: its next move starts from the row
            // (from the entry once the row is gone).
            bool fromEntry = !rowIdKey && cursor->status != CURSOR_STATUS_KEY_CHANGED && kc->curr != nullptr;
            if (!fromEntry) {
                const KIV_RETCODE rc = rowKeyValue(cursor, ki, cursor->curr_row, kGetSvFn, value.out());
                if (rc != sOKAY && (rc != eDELETED || rowIdKey || kc->curr == nullptr)) return rc;
                if (rc != sOKAY) {
                    sv_destroy(value.release());
                    fromEntry = true;
                }
            }
            if (fromEntry) KIV_TRY(copyOf(ki, kc->curr->pos.sv, value.out()));
        }
    } else if ((cursor->status & CURSOR_FLAG_ON_ROW) != 0 && cursor->curr_row != 0) {
        KIV_TRY(rowKeyValue(cursor, ki, cursor->curr_row, kGetSvFn, value.out()));
    }
    if (value.get() != nullptr) {
        *psv = value.release();
        *needsFree = KIV_TRUE;
    }
    return sOKAY;
}

int isSearchValueInCursorRange(const KIV_CURSOR_S *cursor, KIV_SEARCH_VAL sv, KIV_BOOL_T *atStart, KIV_BOOL_T *atEnd) {
    KIV_ASSERT(sv != nullptr);
    const DB_KEY_CURSOR_CTX *ctx = context(cursor);
    const int dir = static_cast<int>(cursor->order);
    if (atStart != nullptr) *atStart = KIV_FALSE;
    if (atEnd != nullptr) *atEnd = KIV_FALSE;
    bool equal = false;
    if (ctx->range_start != nullptr) {
        const int c = static_cast<int>(kiv::keycursor::boundOrder(ctx->range_start, sv, &equal)) * dir;
        if (atStart != nullptr) *atStart = equal ? KIV_TRUE : KIV_FALSE;
        if (c == 1) return -1;
    }
    if (ctx->range_end != nullptr) {
        const int c = static_cast<int>(kiv::keycursor::boundOrder(ctx->range_end, sv, &equal)) * dir;
        if (atEnd != nullptr) *atEnd = equal ? KIV_TRUE : KIV_FALSE;
        if (c == -1) return 1;
    }
    return 0;
}

KIV_RETCODE keyCursorComparePosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(c2 != nullptr && pCompare != nullptr);
    if (c1->status == CURSOR_STATUS_DROPPED) return cursorSetErrorStatus(c1, eDROPPED, kCompareFn);
    const int dir = static_cast<int>(c1->order);
    // A status cursor has no row; an R-tree cursor's place is one of the
    // R-tree's order, which no key order can place (it refuses key
    // cursors the same way).
    if (c2->type == CURSOR_TYPE_STATUS || c2->type == CURSOR_TYPE_RTREE_SCAN)
        return cursorSetErrorStatus(c1, eINVCURSOROP, kCompareFn);
    KIV_CURSOR_COMPARE raw = CURSOR_EQUAL;
    if (cursorIsSentinel(c2)) {
        const KIV_RETCODE rc = compareSpecialPositions(c1, c2, &raw);
        KIV_ASSERT(rc == sOKAY);
        (void)rc; // a sentinel is always special
        *pCompare = static_cast<KIV_CURSOR_COMPARE>(static_cast<int>(raw) * dir);
        return sOKAY;
    }
    if (!sameTable(c1->ti, c2->ti) || c1->db != c2->db) return cursorSetErrorStatus(c1, eNOTRELATED, kCompareFn);
    SCH_KEY_INFO_C ki = context(c1)->ki;
    const bool keyed2 = isKeyCursorOn(c2, ki);
    if (!keyed2 && (c2->status & CURSOR_FLAG_ON_ROW) == 0) return cursorSetErrorStatus(c1, eNOTINCURSOR, kCompareFn);
    ScopedValue v1, v2;
    KIV_RETCODE rc = positionValue(c1, ki, v1.out());
    if (rc == sOKAY) rc = positionValue(c2, ki, v2.out());
    if (rc != sOKAY) return cursorSetErrorStatus(c1, rc, kCompareFn);
    // c2's position must be one c1's range holds.
    if (!inRange(c1, v2.get(), c2->status == CURSOR_STATUS_BEFORE_FIRST ? -1 : 1))
        return cursorSetErrorStatus(c1, eNOTINCURSOR, kCompareFn);
    int cmp = 0;
    if (v1.get() != nullptr && v2.get() != nullptr) {
        bool equal = false;
        cmp = static_cast<int>(keyValueOrder(v1.get(), v2.get(), &equal));
        if (cmp == 0 && hasRow(c1) && hasRow(c2) && c1->curr_row != c2->curr_row) {
            // Equal values go by member, then slot: the row id's order.
            cmp = c1->curr_row < c2->curr_row ? -1 : 1;
        } else if (cmp == 0) {
            const int d = sideOf(c1) - sideOf(c2);
            cmp = d < 0 ? -1 : (d > 0 ? 1 : 0);
        }
    } else if (v2.get() != nullptr) {
        cmp = c1->status == CURSOR_STATUS_BEFORE_FIRST ? -1 : (c1->status == CURSOR_STATUS_AFTER_LAST ? 1 : 0);
    } else if (v1.get() != nullptr) {
        cmp = c2->status == CURSOR_STATUS_BEFORE_FIRST ? 1 : (c2->status == CURSOR_STATUS_AFTER_LAST ? -1 : 0);
    } else if (compareSpecialPositions(c1, c2, &raw) == sOKAY) {
        cmp = static_cast<int>(raw);
    }
    *pCompare = static_cast<KIV_CURSOR_COMPARE>(cmp * dir);
    return sOKAY;
}

KIV_RETCODE keyCursorMoveToPosition(KIV_CURSOR c1, const KIV_CURSOR_S *c2) {
    KIV_ASSERT(c2 != nullptr);
    if (c1->status == CURSOR_STATUS_DROPPED) return cursorSetErrorStatus(c1, eDROPPED, kMoveFn);
    if (c2 == c1) return getRetcodeForCursorStatus(c1); // already there
    if (cursorIsSentinel(c2)) {
        // The sentinels are the ends of c1's walk.
        const bool toStart = c2->type == CURSOR_TYPE_BEFORE_FIRST;
        const bool naturalStart = toStart == (c1->order == KIV_FORWARD);
        return toEnd(c1, naturalStart ? -1 : 1, nullptr);
    }
    if (c2->type == CURSOR_TYPE_STATUS || c2->type == CURSOR_TYPE_ALLOCATED)
        return cursorSetErrorStatus(c1, eINVCURSOROP, kMoveFn);
    if (!sameTable(c1->ti, c2->ti) || c1->db != c2->db) return cursorSetErrorStatus(c1, eNOTRELATED, kMoveFn);
    SCH_KEY_INFO_C ki = context(c1)->ki;
    const bool keyed2 = isKeyCursorOn(c2, ki);
    KIV_PRIVATE_CURSOR_STATUS st2 = c2->status;
    if ((st2 & CURSOR_FLAG_ON_ROW) != 0) {
        const KIV_RETCODE rc = dbCheckRowId(c1->db, c2->curr_row, c1->ti, nullptr, nullptr);
        if (rc == eDELETED || rc == eINVROWIDVAL)
            st2 = CURSOR_STATUS_DELETED;
        else if (rc != sOKAY)
            return cursorSetErrorStatus(c1, rc, kMoveFn);
    }
    if (!keyed2 && st2 != CURSOR_STATUS_AT_ROW) return cursorSetErrorStatus(c1, eNOTINCURSOR, kMoveFn);
    // A move that fails puts a cursor between keys back at its value.
    ScopedValue saved;
    KIV_TRY(saveBetween(c1, kMoveFn, &saved));
    switch (st2) {
        case CURSOR_STATUS_BEFORE_FIRST:
            return moveFromEnd(c1, c2, -1, saved.get());
        case CURSOR_STATUS_AFTER_LAST:
            return moveFromEnd(c1, c2, 1, saved.get());
        case CURSOR_STATUS_BETWEEN_KEYS:
        case CURSOR_STATUS_BETWEEN_ROWS: // a cursor of the row-id key at a row id without row
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_KEY_CHANGED:
        case CURSOR_STATUS_AT_ROW:
            break;
        default:
            return cursorSetErrorStatus(c1, eNOCURRENTROW, kMoveFn);
    }
    const char *info = st2 == CURSOR_STATUS_AT_ROW ? kAtRowFn : kBetweenFn;
    ScopedValue v2;
    KIV_BOOL_T needsFree = KIV_FALSE;
    KIV_RETCODE rc = get_sv(c2, ki, &needsFree, v2.out());
    if (rc != sOKAY) return cursorSetErrorStatus(c1, rc, info);
    if (v2.get() == nullptr || isSearchValueInCursorRange(c1, v2.get(), nullptr, nullptr) != 0)
        return cursorSetErrorStatus(c1, eNOTINCURSOR, info);
    // Next to a value at c1's own bound on the outer side: c1's end.
    const int side = sideOf(c2);
    if ((st2 == CURSOR_STATUS_BETWEEN_KEYS || st2 == CURSOR_STATUS_JUST_BEFORE || st2 == CURSOR_STATUS_JUST_AFTER) &&
        side != 0 && atBound(c1, v2.get(), side))
        return toEnd(c1, side, saved.get());
    rc = copyKeyCurrency(c1, c2, ki);
    if (rc != sOKAY) {
        restorePosition(c1, saved.get());
        return cursorSetErrorStatus(c1, rc, info);
    }
    if (st2 != CURSOR_STATUS_AT_ROW) return settleReported(c1, sNOTFOUND, nullptr, st2, c2->curr_row, saved.get());
    c1->curr_row = c2->curr_row;
    c1->status = st2;
    KIV_CHECK(keyCursorCheck(c1));
    return sOKAY;
}

KIV_RETCODE copyKeyCurrency(KIV_CURSOR cursor1, const KIV_CURSOR_S *cursor2, SCH_KEY_INFO_C ki) {
    DB_KEY_CURSOR_CTX *ctx = context(cursor1);
    KIV_ASSERT(kiv::keycursor::sameKey(ctx->ki, ki));
    if (isKeyCursorOn(cursor2, ki) && cursor2->db == cursor1->db)
        return copyKeyCurrencyFromKeyCursor(&ctx->kc, &context(cursor2)->kc);
    return copyKeyCurrencyFromOtherCursor(&ctx->kc, cursor2);
}

KIV_RETCODE copyKeyCurrencyFromKeyCursor(KEY_CURR *dst, const KEY_CURR *src) {
    KIV_ASSERT(dst != nullptr && src != nullptr && dst != src);
    KIV_ASSERT(kiv::keycursor::sameKey(dst->ki, src->ki) && dst->db == src->db && dst->num_inst == src->num_inst);
    KIV_TRY(sv_copy(dst->sv, src->sv));
    const bool rtree = sch_key_method(dst->ki) == KIV_KEY_METHOD_RTREE;
    for (KIV_UNO u = 0; u < dst->num_inst; ++u) {
        KEY_INST_CURR *d = &dst->key_inst_curr[u];
        const KEY_INST_CURR *s = &src->key_inst_curr[u];
        KIV_ASSERT(d->dbi == s->dbi);
        KIV_TRY(sv_copy(d->pos.sv, s->pos.sv));
        d->pos.slot = s->pos.slot;
        d->lstat = s->lstat;
        d->value_used = s->value_used;
        d->lastdir = s->lastdir;
        d->cmp = s->cmp;
        d->depth = s->depth;
        // The index position and what its last move learnt (an R-tree's
        // walk owns memory of its own and is not copied).
        if (!rtree) d->curr = s->curr;
        d->memo = s->memo;
        key_forget_leaf(d); // the leaf d copied stands for none of s's positions
    }
    dst->keydir = src->keydir;
    dst->lstat = src->lstat;
    dst->curr = src->curr != nullptr ? dst->key_inst_curr + (src->curr - src->key_inst_curr) : nullptr;
    return sOKAY;
}

KIV_RETCODE copyKeyCurrencyFromOtherCursor(KEY_CURR *dst, const KIV_CURSOR_S *cursor2) {
    KIV_ASSERT(dst != nullptr && cursor2 != nullptr);
    // Another cursor's position in this key is its row's entry.
    if (!hasRow(cursor2)) return eNOCURRENTROW;
    return setKeyToRowId(cursor2->curr_row, dst, nullptr, dst->db);
}
