// set_cursor_position.cpp - putting a set cursor on a member by row id, by
// key value or at another cursor's position, and comparing its place with
// another cursor's (set_cursor.h).
//
// A member the cursor arrives at gives its sort values (read from the row
// into the context's spare, taken over on arrival): they are the place
// next and previous go on from. Another set cursor of the same reference
// and owner hands over, and compares by, its own place, which may no longer
// be its row's (the row re-sorted, unlinked or deleted under it).
#include "core/cursor/set_cursor.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kRowIdFn[] = "setCursorMoveToRowId";
constexpr char kKeyFn[] = "setCursorMoveToKey";
constexpr char kPositionFn[] = "setCursorMoveToPosition";
constexpr char kValidateFn[] = "setCursorValidateCompare";
constexpr char kSortValueFn[] = "setCursorCompareSortValue";

using kiv::setcursor::arriveFromSpare;
using kiv::setcursor::copySortValue;
using kiv::setcursor::readMember;
using kiv::setcursor::sameRef;
using kiv::setcursor::walkable;

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

bool sameTable(SCH_TBL_INFO_C a, SCH_TBL_INFO_C b) {
    return a != nullptr && b != nullptr && (a == b || sch_tbl_index(a) == sch_tbl_index(b));
}

// The join currency of other when it is a set cursor of the same database
// over jc's reference, else NULL.
const JOIN_CURR *peerOf(const KIV_CURSOR_S *cursor, const JOIN_CURR *jc, const KIV_CURSOR_S *other) {
    if (other->type != CURSOR_TYPE_SET_SCAN || other->ctx == nullptr || other->db != cursor->db) return nullptr;
    const auto *ojc = static_cast<const JOIN_CURR *>(other->ctx);
    return sameRef(ojc->ri, jc->ri) ? ojc : nullptr;
}

// The cursor arrives at rowId when that live row is the owner's member; a
// cursor without owner takes the row's (an unlinked row is nobody's).
KIV_RETCODE arriveAtRow(KIV_CURSOR cursor, JOIN_CURR *jc, KIV_ROWID_T rowId, const char *fn) {
    bool live = false;
    KIV_ROWID_T owner = 0;
    const KIV_RETCODE rc = readMember(cursor->db, jc->ri, rowId, &live, &owner, jc->tempInfo.newSrtv);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, fn);
    if (!live || owner == 0 || (jc->owner != 0 && owner != jc->owner))
        return cursorSetErrorStatus(cursor, eNOTINCURSOR, fn);
    jc->owner = owner;
    arriveFromSpare(cursor, jc, rowId);
    return sOKAY;
}

// The order of two sort values of ri: column by column in the reference's
// order, a descending column inverted; 0 when every column is equal.
int compareSortValues(SCH_REF_INFO_C ri, KIV_SORT_VALUE a, KIV_SORT_VALUE b) {
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(ri); ++i) {
        const KIV_COMPARE c = sch_col_cmp_fcn(sch_ref_sort_col(ri, i), 0, &a->values[i], &b->values[i]);
        if (c != KIV_EQ) return sch_sort_dir(sch_ref_sort(ri, i)) == KIV_REVERSE ? -c : c;
    }
    return 0;
}

KIV_CURSOR_COMPARE inDirection(int raw, KIV_DIRECTION dir) {
    KIV_ASSERT(raw >= -1 && raw <= 1);
    return static_cast<KIV_CURSOR_COMPARE>(raw * static_cast<int>(dir));
}

// A sort value of the calling thread's tag, destroyed when the comparison
// is over.
class ScratchSortValue {
  public:
    ScratchSortValue() = default;
    ~ScratchSortValue() { srtv_destroy(sv_); }
    ScratchSortValue(const ScratchSortValue &) = delete;
    ScratchSortValue &operator=(const ScratchSortValue &) = delete;
    KIV_RETCODE create(SCH_REF_INFO_C ri) { return srtv_create(&sv_, ri, PSP_TAG_THREAD); }
    KIV_SORT_VALUE get() const { return sv_; }

  private:
    KIV_SORT_VALUE sv_ = nullptr;
};

// other's row, as a cursor that is not of this set compares: it must be
// the owner's member, its sort values read into sv.
KIV_RETCODE otherMember(KIV_CURSOR cursor, const JOIN_CURR *jc, const KIV_CURSOR_S *other, const JOIN_CURR *peer,
                        KIV_SORT_VALUE sv) {
    // A relinked cursor's row left its owner and may have come to ours.
    if (other->status != CURSOR_STATUS_RELINKED) {
        if (peer != nullptr) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kValidateFn);
        if (other->db != cursor->db || !sameTable(other->ti, cursor->ti))
            return cursorSetErrorStatus(cursor, eNOTRELATED, kValidateFn);
        if (other->status != CURSOR_STATUS_AT_ROW) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kValidateFn);
    }
    if (other->curr_row == 0) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kValidateFn);
    bool live = false;
    KIV_ROWID_T owner = 0;
    const KIV_RETCODE rc = readMember(cursor->db, jc->ri, other->curr_row, &live, &owner, sv);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kSortValueFn);
    if (!live) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kSortValueFn);
    if (owner != jc->owner) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kValidateFn);
    return sOKAY;
}

} // namespace

KIV_RETCODE setCursorMoveToRowId(KIV_CURSOR cursor, KIV_ROWID_T rowId) {
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kRowIdFn, &jc));
    // Classified bare: a row id that names no row is simply not a member.
    const KIV_RETCODE rc = dbCheckRowId(cursor->db, rowId, cursor->ti, nullptr, nullptr);
    if (rc == eINVROWIDVAL || rc == eDELETED) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kRowIdFn);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kRowIdFn);
    return arriveAtRow(cursor, jc, rowId, kRowIdFn);
}

KIV_RETCODE setCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(ki != nullptr && sv != nullptr);
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kKeyFn, &jc));
    if (!sameTable(sch_key_table(ki), cursor->ti)) return cursorSetErrorStatus(cursor, eINVCURSORCOL, kKeyFn);
    KIV_DB db = cursor->db;
    KEY_CURR *kc = nullptr;
    KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kKeyFn);
    // A unique key holds one row of the value: when that is another owner's
    // there is no other to try.
    const bool unique = sch_key_type(ki) == KIV_KEY_TYPE_UNIQUE || sch_key_type(ki) == KIV_KEY_TYPE_PRIMARY;
    KIV_ROWID_T row = 0;
    rc = key_find(kc, KIV_FORWARD, sv, &row, errOf(cursor), db);
    while (rc == sOKAY) {
        bool live = false;
        KIV_ROWID_T owner = 0;
        rc = readMember(db, jc->ri, row, &live, &owner, jc->tempInfo.newSrtv);
        if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kKeyFn);
        if (live && owner != 0 && (jc->owner == 0 || owner == jc->owner)) {
            jc->owner = owner;
            arriveFromSpare(cursor, jc, row);
            return sOKAY;
        }
        if (unique) break;
        // The next row of the same value (sv bounds the step).
        rc = key_nextprev(kc, KIV_FORWARD, sv, &row, errOf(cursor), db);
    }
    if (rc == sOKAY || rc == sNOTFOUND) return cursorSetErrorStatus(cursor, eNOTINCURSOR, kKeyFn);
    return rc; // raised by the key floor
}

KIV_RETCODE setCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other) {
    KIV_ASSERT(other != nullptr);
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kPositionFn, &jc));
    if (cursorIsSentinel(other)) {
        // Either end of this cursor's own walk: in reverse the walk starts
        // after the last member of the natural order.
        const bool atStart = other->type == CURSOR_TYPE_BEFORE_FIRST;
        const bool naturalFirst = atStart == (cursor->order == KIV_FORWARD);
        cursor->curr_row = 0;
        cursor->status = naturalFirst ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
        KIV_CHECK(setCursorCheck(cursor));
        return sOKAY;
    }
    if (const JOIN_CURR *peer = peerOf(cursor, jc, other); peer != nullptr) {
        // Another walk of this set hands over its place as it is.
        if (other->status == CURSOR_STATUS_SET_GONE || peer->owner != jc->owner)
            return cursorSetErrorStatus(cursor, eNOTINCURSOR, kPositionFn);
        if (other->curr_row == 0) {
            KIV_ASSERT(other->status == CURSOR_STATUS_BEFORE_FIRST || other->status == CURSOR_STATUS_AFTER_LAST);
            const KIV_RETCODE rc = cursorSetErrorStatus(cursor, sENDOFCURSOR, nullptr);
            if (rc < 0) return rc; // not recorded: the cursor stays
            cursor->curr_row = 0;
            cursor->status = other->status;
            KIV_CHECK(setCursorCheck(cursor));
            return rc;
        }
        // Taken first: other may be the cursor itself.
        const KIV_PRIVATE_CURSOR_STATUS status = other->status;
        const KIV_ROWID_T row = other->curr_row;
        if (const KIV_RETCODE rc = copySortValue(jc->tempInfo.newSrtv, peer->info.srtv); rc != sOKAY)
            return cursorSetErrorStatus(cursor, rc, kPositionFn);
        arriveFromSpare(cursor, jc, row);
        cursor->status = status;
        KIV_CHECK(setCursorCheck(cursor));
        return sOKAY;
    }
    if (other->db != cursor->db || !sameTable(other->ti, cursor->ti))
        return cursorSetErrorStatus(cursor, eNOTRELATED, kPositionFn);
    if ((other->status & CURSOR_FLAG_ON_ROW) == 0 || other->curr_row == 0)
        return cursorSetErrorStatus(cursor, eNOTINCURSOR, kPositionFn);
    return arriveAtRow(cursor, jc, other->curr_row, kPositionFn);
}

KIV_RETCODE setCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *pCompare) {
    KIV_ASSERT(other != nullptr && pCompare != nullptr);
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kValidateFn, &jc));
    // A status cursor stands on no row of any table: it compares with no
    // cursor.
    if (other->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(cursor, eINVCURSOROP, kValidateFn);
    KIV_CURSOR_COMPARE raw = CURSOR_EQUAL;
    if (cursorIsSentinel(other)) {
        const KIV_RETCODE rc = compareSpecialPositions(cursor, other, &raw);
        KIV_ASSERT(rc == sOKAY); // a sentinel is always special
        (void)rc;
        *pCompare = inDirection(raw, cursor->order);
        return sOKAY;
    }
    const JOIN_CURR *peer = peerOf(cursor, jc, other);
    const bool sameSet = peer != nullptr && other->status != CURSOR_STATUS_SET_GONE && peer->owner == jc->owner;
    ScratchSortValue read;
    if (!sameSet) {
        if (const KIV_RETCODE rc = read.create(jc->ri); rc != sOKAY)
            return cursorSetErrorStatus(cursor, rc, kSortValueFn);
        KIV_TRY(otherMember(cursor, jc, other, peer, read.get()));
    }
    if (compareSpecialPositions(cursor, other, &raw) == sOKAY) {
        *pCompare = inDirection(raw, cursor->order);
        return sOKAY;
    }
    if (cursor->curr_row == other->curr_row) {
        *pCompare = CURSOR_EQUAL;
        return sOKAY;
    }
    // Neither at an end: both have a place (a set cursor without one is at
    // an end, and any other cursor was checked to be at a row).
    KIV_ASSERT(cursor->curr_row != 0 && other->curr_row != 0);
    int c = compareSortValues(jc->ri, jc->info.srtv, sameSet ? peer->info.srtv : read.get());
    if (c == 0) c = cursor->curr_row < other->curr_row ? -1 : 1;
    *pCompare = inDirection(c, cursor->order);
    return sOKAY;
}
