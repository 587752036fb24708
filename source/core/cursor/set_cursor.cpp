// set_cursor.cpp - the life and the walk of a set cursor (set_cursor.h):
// initialisation, clone and free, the walk over an owner's members (first,
// last, next, previous), the member count, the table id, unlinking the
// current row, the checker, and the helpers the kind's positioning file
// shares.
//
// Every move searches with the context's spare sort value and takes it over
// only when it arrives at a member: the current sort values are the place
// next and previous go on from, so a move that fails half-way (a read, a
// copy of a character value) must not leave them half-changed.
#include <cstring>
#include <utility>

#include "core/cursor/set_cursor.h"
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kInitFn[] = "initializeSetCursor";
constexpr char kBoundaryFn[] = "_setCursorBoundary";
constexpr char kAdjacentFn[] = "_setCursorAdjacent";
constexpr char kCountFn[] = "setCursorGetCount";
constexpr char kDisconnectFn[] = "setCursorDisconnect";
constexpr char kTableIdFn[] = "setCursorGetTableId";
constexpr char kCloneFn[] = "refCursorClone";

using kiv::setcursor::arriveFromSpare;
using kiv::setcursor::contextOf;
using kiv::setcursor::copySortValue;
using kiv::setcursor::readMember;
using kiv::setcursor::walkable;

JOIN_CURR *joinOf(const KIV_CURSOR_S *cursor) { return static_cast<JOIN_CURR *>(cursor->ctx); }

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

KIV_DIRECTION opposite(KIV_DIRECTION dir) { return dir == KIV_FORWARD ? KIV_REVERSE : KIV_FORWARD; }

// The statuses with a place among the members (curr_row set).
bool onMember(KIV_PRIVATE_CURSOR_STATUS status) {
    return status == CURSOR_STATUS_AT_ROW || status == CURSOR_STATUS_DELETED || status == CURSOR_STATUS_UNLINKED ||
           status == CURSOR_STATUS_RELINKED;
}

// Where the owner's members live: the owner's union member and slot.
struct OwnerPlace {
    KIV_UNO uno;
    KIV_SLOT slot;
    DB_INSTANCE *dbi;
};

OwnerPlace ownerPlace(const KIV_CURSOR_S *cursor, const JOIN_CURR *jc) {
    OwnerPlace p{};
    p.slot = kiv_rowidDecode(jc->owner, &p.uno);
    KIV_ASSERT(p.uno < cursor->db->no_of_unions);
    p.dbi = &cursor->db->db_inst[p.uno];
    return p;
}

// The levels of a join index position that a move reads or leaves behind:
// those down to its own (the rest is scratch, written before it is read).
// A move works on a copy and takes it over once it arrives, and a copy of
// the few levels in use costs a fraction of the whole path's.
// A level beyond the path (no position the index left) copies it whole, for
// the step to refuse as before.
void copyPath(B_TREE_CURR *dst, const B_TREE_CURR &src) {
    dst->level = src.level;
    const uint32_t levels = src.level < B_TREE_MAX_LEVELS ? src.level + 1u : B_TREE_MAX_LEVELS;
    std::memcpy(dst->node_path, src.node_path, levels * sizeof(B_TREE_NODE_PATH));
}

// The end a walk in dir runs into: after the last member going forward,
// before the first in reverse.
KIV_RETCODE toEnd(KIV_CURSOR cursor, KIV_DIRECTION dir) {
    // Recording the status can fail (its text needs memory): the cursor
    // then stays where it was.
    const KIV_RETCODE rc = cursorSetErrorStatus(cursor, sENDOFCURSOR, nullptr);
    if (rc < 0) return rc;
    cursor->curr_row = 0;
    cursor->status = dir == KIV_FORWARD ? CURSOR_STATUS_AFTER_LAST : CURSOR_STATUS_BEFORE_FIRST;
    KIV_CHECK(setCursorCheck(cursor));
    return rc;
}

// The owner's first (dir forward) or last member. A failure of the join
// index leaves the cursor where it was.
KIV_RETCODE boundary(KIV_CURSOR cursor, JOIN_CURR *jc, KIV_DIRECTION dir) {
    const OwnerPlace owner = ownerPlace(cursor, jc);
    if (owner.slot == 0) return toEnd(cursor, dir); // no owner known: no members
    // The search takes its path from the root: nothing of the cursor's own
    // is read.
    JOIN_CURR_INFO probe;
    probe.srtv = jc->tempInfo.newSrtv;
    probe.btcurr.level = 0;
    KIV_SLOT member = 0;
    const KIV_RETCODE rc = joinindex_boundary(jc->ri, dir, owner.slot, &member, &probe, errOf(cursor), owner.dbi);
    if (rc == sNOTFOUND) return toEnd(cursor, dir);
    if (rc != sOKAY) return rc; // raised by the index
    KIV_ASSERT(member != 0);
    copyPath(&jc->info.btcurr, probe.btcurr);
    arriveFromSpare(cursor, jc, kiv_rowidEncode(owner.uno, member));
    return sOKAY;
}

KIV_RETCODE boundaryMove(KIV_CURSOR cursor, KIV_DIRECTION dir) {
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kBoundaryFn, &jc));
    return boundary(cursor, jc, dir);
}

// The member after (dir forward) or before the cursor's place, found by
// the place's sort values and row id: the member itself need not be there
// any more (unlinked, re-sorted, deleted).
KIV_RETCODE adjacent(KIV_CURSOR cursor, KIV_DIRECTION dir) {
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kAdjacentFn, &jc));
    if (cursor->curr_row == 0) {
        // At the end a walk in dir has reached there is nothing further.
        if ((dir == KIV_REVERSE && cursor->status == CURSOR_STATUS_BEFORE_FIRST) ||
            (dir == KIV_FORWARD && cursor->status == CURSOR_STATUS_AFTER_LAST))
            return cursorSetErrorStatus(cursor, eINVITERATION, kAdjacentFn);
        return boundary(cursor, jc, dir);
    }
    const OwnerPlace owner = ownerPlace(cursor, jc);
    KIV_UNO uno = 0;
    const KIV_SLOT current = kiv_rowidDecode(cursor->curr_row, &uno);
    KIV_ASSERT(owner.slot != 0 && uno == owner.uno && current != 0);
    JOIN_CURR_INFO probe;
    probe.srtv = jc->tempInfo.newSrtv;
    copyPath(&probe.btcurr, jc->info.btcurr);
    KIV_RETCODE rc = copySortValue(probe.srtv, jc->info.srtv);
    if (rc != sOKAY) return cursorSetErrorStatus(cursor, rc, kAdjacentFn);
    KIV_SLOT member = 0;
    rc = joinindex_adjacent(jc->ri, dir, owner.slot, current, &member, &probe, errOf(cursor), owner.dbi);
    if (rc == sNOTFOUND) return toEnd(cursor, dir);
    if (rc != sOKAY) return rc; // raised by the index
    KIV_ASSERT(member != 0);
    copyPath(&jc->info.btcurr, probe.btcurr);
    arriveFromSpare(cursor, jc, kiv_rowidEncode(owner.uno, member));
    return sOKAY;
}

// Owner and member row ids must name rows of the handle's union members,
// of one member when both are given.
KIV_RETCODE checkRowIds(KIV_DB db, KIV_ROWID_T owner, KIV_ROWID_T member) {
    KIV_UNO ouno = 0;
    KIV_UNO muno = 0;
    const KIV_SLOT oslot = kiv_rowidDecode(owner, &ouno);
    const KIV_SLOT mslot = kiv_rowidDecode(member, &muno);
    if (owner != 0 && (ouno >= db->no_of_unions || oslot == 0)) return KIV_RAISE(db->head.hErr, eINVROWIDVAL, kInitFn);
    if (member != 0 && (muno >= db->no_of_unions || mslot == 0)) return KIV_RAISE(db->head.hErr, eINVROWIDVAL, kInitFn);
    if (owner != 0 && member != 0 && ouno != muno) return KIV_RAISE(db->head.hErr, eUNOMISMATCH, kInitFn);
    return sOKAY;
}

// The context of a set cursor over ri that the cursor is filled again
// with, taken off it (its sort and search values made for ri are used
// again: a walk of each owner's members in turn fills one cursor anew for
// every owner); NULL when the cursor is of another kind or reference.
JOIN_CURR *takeContextFor(KIV_CURSOR cursor, SCH_REF_INFO_C ri) {
    if (cursor->type != CURSOR_TYPE_SET_SCAN) return nullptr;
    JOIN_CURR *jc = joinOf(cursor);
    if (jc == nullptr || jc->ri != ri || jc->tag != cursor->tag) return nullptr;
    cursor->ctx = nullptr;
    return jc;
}

// A context taken off a cursor set back as a new one holds it: no owner,
// no member, no place in the join index, no scratch state, and sort values
// without a value (their payloads freed, so that refilling holds no more
// memory than a new context).
void resetContext(JOIN_CURR *jc) {
    srtv_release(jc->info.srtv);
    srtv_release(jc->tempInfo.newSrtv);
    srtv_release(jc->tempInfo.oldSrtv);
    jc->owner = 0;
    jc->member = 0;
    jc->info.btcurr = B_TREE_CURR{};
    jc->tempInfo.changed = KIV_FALSE;
    jc->tempInfo.newOwner = 0;
    jc->hasMembers = KIV_FALSE;
}

// A set cursor over ri and owner before its first member.
KIV_RETCODE makeSetCursor(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T owner, KIV_CURSOR cursor) {
    JOIN_CURR *jc = takeContextFor(cursor, ri);
    if (const KIV_RETCODE rc = cursorInitialize(cursor, sch_ref_table(ri), db); rc != sOKAY) {
        freeJoinCurr(jc);
        return rc;
    }
    if (jc != nullptr) {
        resetContext(jc);
    } else {
        jc = kiv::tagNew<JOIN_CURR>(cursor->tag);
        if (jc == nullptr) return cursorSetErrorStatus(cursor, eNOMEMORY, kInitFn);
        if (const KIV_RETCODE rc = initJoinCurr(ri, jc, cursor->tag); rc != sOKAY) {
            PSP_FREE_MEM(jc, cursor->tag);
            return cursorSetErrorStatus(cursor, rc, kInitFn);
        }
    }
    jc->owner = owner;
    cursor->type = CURSOR_TYPE_SET_SCAN;
    cursor->fcns = &refCursorFcns;
    cursor->ctx = jc;
    cursor->curr_row = 0;
    cursor->status = CURSOR_STATUS_BEFORE_FIRST;
    return sOKAY;
}

// Takes the kind away again after a failure once the cursor was made: the
// cursor stays valid, without kind, as cursorInitialize leaves it.
void unmake(KIV_CURSOR cursor) {
    refCursorFree(cursor);
    cursor->type = CURSOR_TYPE_ALLOCATED;
    cursor->fcns = &invalidFcns;
    cursor->status = CURSOR_STATUS_NOT_AT_ROW;
    cursor->curr_row = 0;
    KIV_CHECK(cursorCheck(cursor));
}

} // namespace

// ---- shared by the kind's files --------------------------------------------------

namespace kiv::setcursor {

KIV_RETCODE contextOf(KIV_CURSOR cursor, const char *fn, JOIN_CURR **jc) {
    KIV_ASSERT(cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC && jc != nullptr);
    if (cursor->status == CURSOR_STATUS_DROPPED) return cursorSetErrorStatus(cursor, eDROPPED, fn);
    if (cursor->db == nullptr || cursor->ctx == nullptr || cursor->type != CURSOR_TYPE_SET_SCAN)
        return cursorSetErrorStatus(cursor, eINVCURSOROP, fn);
    *jc = joinOf(cursor);
    KIV_ASSERT((*jc)->ri != nullptr && (*jc)->info.srtv != nullptr && (*jc)->tempInfo.newSrtv != nullptr);
    return sOKAY;
}

KIV_RETCODE walkable(KIV_CURSOR cursor, const char *fn, JOIN_CURR **jc) {
    KIV_TRY(contextOf(cursor, fn, jc));
    if (cursor->status == CURSOR_STATUS_SET_GONE) return cursorSetErrorStatus(cursor, eOWNERDELETED, fn);
    return sOKAY;
}

bool sameRef(SCH_REF_INFO_C a, SCH_REF_INFO_C b) {
    if (a == b) return true;
    return a != nullptr && b != nullptr && sch_ref_tbl_ndx(a) == sch_ref_tbl_ndx(b) && sch_ref_ndx(a) == sch_ref_ndx(b);
}

KIV_RETCODE readMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T rowId, bool *live, KIV_ROWID_T *owner,
                       KIV_SORT_VALUE into) {
    KIV_ASSERT(db != nullptr && ri != nullptr && live != nullptr && owner != nullptr);
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    KIV_ASSERT(uno < db->no_of_unions && slot != 0);
    *live = false;
    *owner = 0;
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), slot, PGHOLD_R, &row, h.out(), &st, db->head.hErr, &db->db_inst[uno]));
    KIV_RETCODE rc = sOKAY;
    if ((st & KIV_DB_OBJ_CONTENT) != 0 && row != nullptr) {
        *live = true;
        KIV_SLOT ownerSlot = 0;
        rc = row_get_join_owner(row, ri, &ownerSlot);
        if (rc == sOKAY && ownerSlot != 0) *owner = kiv_rowidEncode(uno, ownerSlot);
        if (rc == sOKAY && into != nullptr) rc = srtv_assign_from_row(into, row);
    }
    return rc;
}

void arriveFromSpare(KIV_CURSOR cursor, JOIN_CURR *jc, KIV_ROWID_T member) {
    KIV_ASSERT(member != 0 && jc == joinOf(cursor));
    std::swap(jc->info.srtv, jc->tempInfo.newSrtv);
    jc->member = member;
    cursor->curr_row = member;
    cursor->status = CURSOR_STATUS_AT_ROW;
    KIV_CHECK(setCursorCheck(cursor));
}

KIV_RETCODE copySortValue(KIV_SORT_VALUE dst, KIV_SORT_VALUE src) {
    KIV_ASSERT(dst != nullptr && src != nullptr && dst != src && sameRef(dst->ri, src->ri));
    srtv_release(dst);
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(dst->ri); ++i) {
        const KIV_VALUE *v = &src->values[i];
        if (v->status != vsOKAY) {
            dst->values[i].status = v->status; // no payload to copy
            continue;
        }
        if (const KIV_RETCODE rc = srtv_update_col(dst, sch_ref_sort_col(dst->ri, i), v); rc != sOKAY) {
            srtv_release(dst);
            return rc;
        }
    }
    return sOKAY;
}

} // namespace kiv::setcursor

// ---- life ------------------------------------------------------------------------

KIV_RETCODE initializeSetCursor(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T curr_owner, KIV_ROWID_T curr_member,
                                KIV_CURSOR cursor) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && ri != nullptr && cursor != nullptr);
    KIV_TRY(checkRowIds(db, curr_owner, curr_member));
    KIV_TRY(makeSetCursor(db, ri, curr_owner, cursor));
    if (curr_member == 0) {
        KIV_CHECK(setCursorCheck(cursor));
        return sOKAY;
    }
    // The member's sort values are its place in the owner's order.
    JOIN_CURR *jc = joinOf(cursor);
    bool live = false;
    KIV_ROWID_T owner = 0;
    KIV_RETCODE rc = readMember(db, ri, curr_member, &live, &owner, jc->tempInfo.newSrtv);
    if (rc == sOKAY && !live)
        rc = cursorSetErrorStatus(cursor, eDELETED, kInitFn);
    else if (rc == sOKAY && (owner == 0 || (curr_owner != 0 && owner != curr_owner)))
        rc = cursorSetErrorStatus(cursor, eNOTINCURSOR, kInitFn);
    else if (rc != sOKAY)
        rc = cursorSetErrorStatus(cursor, rc, kInitFn);
    if (rc != sOKAY) {
        unmake(cursor);
        return rc;
    }
    jc->owner = owner;
    arriveFromSpare(cursor, jc, curr_member);
    return sOKAY;
}

KIV_RETCODE refCursorClone(KIV_CURSOR source, KIV_BOOL_T reverse, KIV_CURSOR dest) {
    KIV_ASSERT(source != nullptr && dest != nullptr && source != dest);
    JOIN_CURR *src = nullptr;
    // Turned round or not, a copy would walk a set that is gone.
    KIV_TRY(walkable(source, kCloneFn, &src));
    KIV_TRY(makeSetCursor(source->db, src->ri, src->owner, dest));
    JOIN_CURR *jc = joinOf(dest);
    jc->member = src->member;
    if (reverse) {
        dest->order = opposite(source->order);
        dest->curr_row = 0;
        dest->status = dest->order == KIV_FORWARD ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST;
    } else {
        // The source's place: its sort values go with its row.
        if (const KIV_RETCODE rc = copySortValue(jc->info.srtv, src->info.srtv); rc != sOKAY) {
            unmake(dest);
            return cursorSetErrorStatus(source, rc, kCloneFn);
        }
        jc->info.btcurr = src->info.btcurr;
        dest->order = source->order;
        dest->status = source->status;
        dest->curr_row = source->curr_row;
    }
    KIV_CHECK(setCursorCheck(dest));
    // The position's code; when even that cannot be recorded the copy fails.
    const KIV_RETCODE rc = getRetcodeForCursorStatus(dest);
    if (rc < 0) unmake(dest);
    return rc;
}

void refCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    JOIN_CURR *jc = joinOf(cursor);
    if (jc == nullptr) return;
    cleanupJoinCurr(jc);
    PSP_FREE_MEM(jc, cursor->tag);
    cursor->ctx = nullptr;
}

// ---- walk ------------------------------------------------------------------------

KIV_RETCODE setCursorFirst(KIV_CURSOR cursor) { return boundaryMove(cursor, cursor->order); }

KIV_RETCODE setCursorLast(KIV_CURSOR cursor) { return boundaryMove(cursor, opposite(cursor->order)); }

KIV_RETCODE setCursorNext(KIV_CURSOR cursor) { return adjacent(cursor, cursor->order); }

KIV_RETCODE setCursorPrevious(KIV_CURSOR cursor) { return adjacent(cursor, opposite(cursor->order)); }

// ---- the set as a whole ------------------------------------------------------------

KIV_RETCODE setCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kCountFn, &jc));
    if (jc->owner == 0) {
        *count = 0; // no owner known yet: no members
        return sOKAY;
    }
    return dbGetMemberCount(cursor->db, jc->owner, jc->ri, count, errOf(cursor));
}

KIV_RETCODE setCursorDisconnect(KIV_CURSOR cursor, SCH_REF_INFO_C ri) {
    KIV_ASSERT(ri != nullptr);
    JOIN_CURR *jc = nullptr;
    KIV_TRY(walkable(cursor, kDisconnectFn, &jc));
    KIV_DB db = cursor->db;
    // Any reference of the member table will do, but its lock is not the
    // one the dispatcher checked.
    if (sch_ref_tbl_ndx(ri) != sch_tbl_index(cursor->ti))
        return cursorSetErrorStatus(cursor, eNOTRELATED, kDisconnectFn);
    KIV_TRY(dbValidateRefWrite(db, ri, errOf(cursor)));
    if (cursor->status == CURSOR_STATUS_DELETED) return cursorSetErrorStatus(cursor, eDELETED, kDisconnectFn);
    if ((cursor->status & CURSOR_FLAG_READABLE) == 0 || cursor->curr_row == 0)
        return cursorSetErrorStatus(cursor, eNOCURRENTROW, kDisconnectFn);
    KIV_UNO uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(cursor->curr_row, &uno);
    KIV_SLOT owner = 0;
    KIV_TRY(getOwnerOfSet(ri, slot, &owner, errOf(cursor), &db->db_inst[uno]));
    if (owner == 0) return cursorSetErrorStatus(cursor, eNOTLINKED, kDisconnectFn);
    return dbDisconnectMember(db, ri, kiv_rowidEncode(uno, owner), cursor->curr_row, nullptr, KIV_TRUE, errOf(cursor));
}

KIV_RETCODE setCursorGetTableId(KIV_CURSOR cursor, KIV_TABLE_ID *tableId) {
    KIV_ASSERT(cursor != nullptr && tableId != nullptr);
    if (cursor->ti == nullptr) return cursorSetErrorStatus(cursor, eINVCURSOROP, kTableIdFn);
    *tableId = sch_make_table_id(sch_tbl_index(cursor->ti));
    return sOKAY;
}

// ---- checker -------------------------------------------------------------------------

void setCursorCheck(const KIV_CURSOR_S *cursor) {
    if (!KIV_ASSERTIONS_ON) return;
    cursorCheck(cursor);
    KIV_ASSERT(cursor->type == CURSOR_TYPE_SET_SCAN && cursor->fcns == &refCursorFcns);
    const JOIN_CURR *jc = joinOf(cursor);
    if (cursor->status == CURSOR_STATUS_DROPPED) {
        KIV_ASSERT_MSG(jc == nullptr, "a dropped set cursor keeps no join currency");
        return;
    }
    KIV_ASSERT(jc != nullptr && jc->ri != nullptr && jc->tag == cursor->tag && cursor->db != nullptr);
    KIV_ASSERT(jc->info.srtv != nullptr && jc->tempInfo.newSrtv != nullptr && jc->info.srtv != jc->tempInfo.newSrtv);
    KIV_ASSERT(kiv::setcursor::sameRef(jc->info.srtv->ri, jc->ri));
    KIV_ASSERT_MSG(cursor->ti != nullptr && sch_tbl_index(cursor->ti) == sch_ref_tbl_ndx(jc->ri),
                   "a set cursor's table is its reference's member table");
    const KIV_PRIVATE_CURSOR_STATUS s = cursor->status;
    KIV_ASSERT_MSG(onMember(s) || s == CURSOR_STATUS_BEFORE_FIRST || s == CURSOR_STATUS_AFTER_LAST ||
                       s == CURSOR_STATUS_SET_GONE,
                   "set cursor status 0x%x", static_cast<unsigned>(s));
    KIV_ASSERT_MSG(onMember(s) == (cursor->curr_row != 0), "a set cursor has a current row exactly on a member");
    if (s == CURSOR_STATUS_SET_GONE) KIV_ASSERT(jc->owner == 0);
    KIV_UNO ouno = 0;
    const KIV_SLOT oslot = kiv_rowidDecode(jc->owner, &ouno);
    if (jc->owner != 0) KIV_ASSERT(oslot != 0 && ouno < cursor->db->no_of_unions);
    if (cursor->curr_row != 0) {
        KIV_UNO muno = 0;
        const KIV_SLOT mslot = kiv_rowidDecode(cursor->curr_row, &muno);
        KIV_ASSERT_MSG(jc->owner != 0 && muno == ouno && mslot != 0, "a member lives in its owner's union member");
        KIV_ASSERT(jc->member == cursor->curr_row);
    }
}
