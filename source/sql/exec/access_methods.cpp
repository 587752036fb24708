// access_methods.cpp - the access methods of plan steps over the core's
// cursors: the row count, row-id scans, finds and lists, references to
// owners and members, key finds, key ranges, key lists and key prefixes.
// Each method is called first (status xpINITIAL) to position its cursor
// and then again to advance it; it answers whether the cursor stands on a
// row of the step.
//
// A step delivers exactly the rows its search describes: the plan may
// have taken the predicate out of the conditions, trusting the step. So a
// NULL search value finds nothing, exclusive bounds pass the rows equal
// to them, an IN list searches each distinct value once, and the rows of a
// key range whose key is NULL are passed. A text longer than its key
// column equals no row, and as a range bound it is cut to the column's
// characters with the comparison that keeps the same rows.
//
// Positioning answers "not found" for the statuses of a cursor that ran
// out or stands between rows, and for a row id or reference that names
// no row; every other failure of the core is raised with its own code.
#include <cstdint>
#include <cstring>

#include "base/paging/cbtree.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/eval/eval_ops.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/exec/row_caches.h"
#include "sql/sql_expr.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;
using kiv::exec::_keyFind;
using kiv::exec::resolveSearchValue;
using kiv::exec::tableIdOf;

bool isNull(const KIV_VALUE &v) { return v.status == vsNULL || v.status == vsNOVAL; }

// Whether a positioning call left the cursor on a row.
bool positioned(STMT_EXEC *sxp, KIV_RETCODE rc) {
    if (rc == sOKAY) return true;
    if (rc > 0) return false; // ran out, or stands between rows
    if (rc == eNOTLINKED || rc == eINVROWIDVAL || rc == eNOCURRENTROW) return false;
    raise(sxp->hstmt, rc, nullptr);
}

// A call that makes a cursor: its failure is raised.
void must(STMT_EXEC *sxp, KIV_RETCODE rc) {
    if (rc < 0) raise(sxp->hstmt, rc, nullptr);
}

int16_t compareValues(STMT_EXEC *sxp, const KIV_VALUE &a, const KIV_VALUE &b) {
    KIV_STMT hstmt = sxp->hstmt;
    EEE_DATA eee{sOKAY, hstmt->hErr, hstmt->rowtag};
    return eeeCompare(&a, &b, hstmt->hdbc->opts.roundingMode, &eee);
}

// ---- texts longer than their key column ------------------------------------------------

// The characters a narrow text column of byteLen bytes holds (four bytes a
// character and the terminator); 0 when the column is not narrow text.
size_t textRoom(uint32_t type, size_t byteLen) {
    if (!valIsNarrowText(static_cast<KIV_TYPE>(type)) || byteLen == 0) return 0;
    return (byteLen - 1) / 4;
}

// The characters the first column of the step's key holds; 0 when it is
// not narrow text.
size_t firstKeyColumnRoom(const XP_STEP *xp) {
    SCH_KEY_INFO_C k = xp->hDb != nullptr ? sch_find_key_by_constant(xp->hDb->sch, xp->data.keyinfo.keyId) : nullptr;
    SCH_ELEM_INFO_C el = k != nullptr ? sch_key_elem_c(k, 0) : nullptr;
    SCH_COL_INFO_C col = el != nullptr ? sch_elem_col(el) : nullptr;
    return col != nullptr ? textRoom(sch_col_data_type(col), sch_col_byte_len(col)) : 0;
}

// The bytes of the first room characters of text v when it holds more
// (room 0: no limit); SIZE_MAX when it fits.
size_t overflowAt(const KIV_VALUE &v, size_t room) {
    if (room == 0 || isNull(v) || !valIsNarrowText(v.type) || v.vt.cv == nullptr) return SIZE_MAX;
    const char *s = v.vt.cv;
    const size_t bytes = v.len != 0 ? strnlen(s, v.len) : std::strlen(s);
    size_t chars = 0;
    for (size_t i = 0; i < bytes; i++) {
        if ((static_cast<uint8_t>(s[i]) & 0xC0u) == 0x80u) continue;
        if (chars == room) return i;
        chars++;
    }
    return SIZE_MAX;
}

// A range bound that may be longer than the key column: a cut text p of
// t is below t and every shorter column value is at most p exactly when
// it is below t, so a low bound becomes "> p" and a high one "<= p".
void fitBound(STMT_EXEC *sxp, KIV_VALUE &bound, int32_t &op, bool low, size_t room) {
    const size_t cut = overflowAt(bound, room);
    if (cut == SIZE_MAX) return;
    auto *buf = kiv::tagNewArray<char>(sxp->hstmt->exectag, cut + 1, PSP_MEM_PLAIN);
    if (buf == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    std::memcpy(buf, bound.vt.cv, cut);
    buf[cut] = '\0';
    valAssign(&bound, bound.type, buf, cut + 1);
    op = low ? OP_GT : OP_LE;
}

KIV_CURSOR *ownerCursorOf(XP_STEP *xp) { return reinterpret_cast<KIV_CURSOR *>(&xp->data.keyfind.cursor); }

// ---- row count and row ids ----------------------------------------------------------

// The rows of a cursor counted one by one (a virtual table that keeps no
// count of its own).
KIV_RETCODE countByWalking(KIV_CURSOR cursor, uint64_t *count) {
    KIV_RETCODE rc = kiv_cursorMoveToFirst(cursor);
    for (; rc == sOKAY; rc = kiv_cursorMoveToNext(cursor)) ++*count;
    return rc == sENDOFCURSOR ? sOKAY : rc;
}

bool rowCount(STMT_EXEC *sxp, XP_STEP *xp) {
    const KIV_TABLE_ID tid = tableIdOf(xp->tblNdx);
    KIV_TRANS trans = nullptr;
    KIV_RETCODE rc = kiv_dbStartRead(xp->hDb, &tid, 1, &trans);
    if (rc < 0) raise(sxp->hstmt, rc, nullptr);
    rc = kiv_dbGetRows(xp->hDb, tid, &xp->cursor);
    uint64_t count = 0;
    if (rc >= 0) rc = kiv_cursorGetCount(xp->cursor, &count);
    if (rc == eNOTIMPLEMENTED && sxp->tabdata[xp->tabdataNdx].vt_flag != 0) {
        count = 0;
        rc = countByWalking(xp->cursor, &count);
    }
    const KIV_RETCODE end = trans != nullptr ? kiv_transEnd(trans) : sOKAY;
    if (rc < 0) raise(sxp->hstmt, rc, nullptr);
    if (end < 0) raise(sxp->hstmt, end, nullptr);
    xp->norows = count;
    return true;
}

// The row id of the step's cursor is within the far bound of its scan.
bool withinRowIdBound(STMT_EXEC *sxp, XP_STEP *xp) {
    const DBASCAN_INFO &d = xp->data.dbascan;
    const int32_t op = xp->scandir == 0 ? d.hi_op : d.lo_op;
    if (op == 0) return true;
    KIV_ROWID_T rid = 0;
    must(sxp, kiv_cursorGetRowId(xp->cursor, &rid));
    if (xp->scandir == 0) return rid < xp->rowid || (rid == xp->rowid && op != OP_LT);
    return rid > xp->rowid || (rid == xp->rowid && op != OP_GT);
}

bool rowIdScan(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    const bool forward = xp->scandir == 0;
    if (!first) {
        const KIV_RETCODE rc = forward ? kiv_cursorMoveToNext(xp->cursor) : kiv_cursorMoveToPrevious(xp->cursor);
        return positioned(sxp, rc) && withinRowIdBound(sxp, xp);
    }
    const DBASCAN_INFO &d = xp->data.dbascan;
    KIV_VALUE lo{}, hi{};
    if (d.lo_op != 0) resolveSearchValue(sxp, d.chkvals[0], KIV_ROWID, &lo);
    if (d.hi_op != 0) resolveSearchValue(sxp, d.chkvals[1], KIV_ROWID, &hi);
    if ((d.lo_op != 0 && isNull(lo)) || (d.hi_op != 0 && isNull(hi))) return false;
    must(sxp, kiv_dbGetRows(xp->hDb, tableIdOf(xp->tblNdx), &xp->cursor));
    // The near bound positions the cursor, the far one ends the scan.
    const int32_t nearOp = forward ? d.lo_op : d.hi_op;
    const KIV_VALUE &nearVal = forward ? lo : hi;
    xp->rowid = forward ? hi.vt.ridv : lo.vt.ridv;
    KIV_RETCODE rc;
    if (nearOp == 0) {
        rc = forward ? kiv_cursorMoveToFirst(xp->cursor) : kiv_cursorMoveToLast(xp->cursor);
    } else {
        rc = kiv_cursorMoveToRowId(xp->cursor, nearVal.vt.ridv);
        const int32_t exclusive = forward ? OP_GT : OP_LT;
        if ((rc == sOKAY && nearOp == exclusive) || rc == sNOTFOUND || rc == eINVROWIDVAL)
            rc = forward ? kiv_cursorMoveToNext(xp->cursor) : kiv_cursorMoveToPrevious(xp->cursor);
    }
    return positioned(sxp, rc) && withinRowIdBound(sxp, xp);
}

bool rowIdFind(STMT_EXEC *sxp, XP_STEP *xp) {
    KIV_VALUE rid{};
    resolveSearchValue(sxp, xp->data.dbafind.rid, KIV_ROWID, &rid);
    if (isNull(rid)) return false;
    return positioned(sxp,
                      kiv_dbGetRowsAtRowId(xp->hDb, tableIdOf(xp->data.dbafind.ownTblNdx), rid.vt.ridv, &xp->cursor));
}

// The working entries of a list whose values change with the rows around
// the step: resolved from the entries as bound, then ordered again.
void resolveList(STMT_EXEC *sxp, LIST_VALUE &l, uint32_t type, bool desc) {
    bool late = false;
    for (int16_t k = 0; k < l.novals && !late; k++) late = kiv::exec::isLateValue(l.chkvals[l.novals + k].value);
    if (!late) return;
    for (int16_t k = 0; k < l.novals; k++)
        resolveSearchValue(sxp, l.chkvals[l.novals + k].value, type, &l.chkvals[k].value);
    kiv::exec::linkList(sxp, l, desc);
}

// The entries from idx on along the search order until a row id names a
// row.
bool rowIdListFrom(STMT_EXEC *sxp, XP_STEP *xp, int16_t idx) {
    LIST_VALUE &l = xp->data.dbalist.inlist;
    for (; idx >= 0; idx = l.chkvals[idx].next) {
        KIV_ASSERT(idx < l.novals);
        if (positioned(sxp, kiv_cursorMoveToRowId(xp->cursor, l.chkvals[idx].value.vt.ridv))) {
            l.currval = idx;
            return true;
        }
    }
    l.currval = -1;
    return false;
}

bool rowIdList(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    LIST_VALUE &l = xp->data.dbalist.inlist;
    if (!first) return l.currval >= 0 && rowIdListFrom(sxp, xp, l.chkvals[l.currval].next);
    resolveList(sxp, l, KIV_ROWID, false);
    must(sxp, kiv_dbGetRows(xp->hDb, tableIdOf(xp->tblNdx), &xp->cursor));
    return rowIdListFrom(sxp, xp, l.startval);
}

// ---- references ------------------------------------------------------------------------

bool _findMem(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KIV_RETCODE rc;
    if (first)
        rc = xp->scandir == 1 ? kiv_cursorMoveToLast(xp->cursor) : kiv_cursorMoveToFirst(xp->cursor);
    else
        rc = xp->scandir == 1 ? kiv_cursorMoveToPrevious(xp->cursor) : kiv_cursorMoveToNext(xp->cursor);
    return positioned(sxp, rc);
}

// The step's cursor becomes the member rows of the owner row it stands on.
bool keythru_initializeAndPositionCursor(STMT_EXEC *sxp, XP_STEP *xp, KIV_REF_ID refId) {
    KIV_CURSOR clone = nullptr;
    must(sxp, kiv_cursorGetClone(xp->cursor, &clone));
    const KIV_RETCODE rc = kiv_cursorGetMemberRows(clone, refId, &xp->cursor);
    const KIV_RETCODE freed = kiv_cursorFree(clone);
    const bool ok = positioned(sxp, rc);
    must(sxp, freed);
    return ok;
}

bool thruRowId(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    if (!first) return _findMem(sxp, xp, false);
    DBAFIND_INFO &d = xp->data.dbafind;
    KIV_VALUE rid{};
    resolveSearchValue(sxp, d.rid, KIV_ROWID, &rid);
    if (isNull(rid)) return false;
    auto *owner = reinterpret_cast<KIV_CURSOR *>(&d.set_info.refCursor);
    if (!positioned(sxp, kiv_dbGetRowsAtRowId(xp->hDb, tableIdOf(d.ownTblNdx), rid.vt.ridv, owner))) return false;
    if (!positioned(sxp, kiv_cursorGetMemberRows(*owner, d.set_info.refId, &xp->cursor))) return false;
    return _findMem(sxp, xp, true);
}

bool ownerOf(STMT_EXEC *sxp, XP_STEP *xp) {
    KIV_ASSERT(xp->depstep >= 0 && sxp->xplan[xp->depstep].cursor != nullptr);
    const XP_STEP &dep = sxp->xplan[xp->depstep];
    if (!positioned(sxp, kiv_cursorGetOwnerRow(dep.cursor, xp->data.set.refId, &xp->cursor))) return false;
    KIV_CURSOR_STATUS status{};
    must(sxp, kiv_cursorGetStatus(xp->cursor, &status));
    return status == CURSOR_AT_ROW || positioned(sxp, kiv_cursorMoveToFirst(xp->cursor));
}

bool membersOf(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    if (!first) return _findMem(sxp, xp, false);
    KIV_ASSERT(xp->depstep >= 0 && sxp->xplan[xp->depstep].cursor != nullptr);
    const XP_STEP &dep = sxp->xplan[xp->depstep];
    if (!positioned(sxp, kiv_cursorGetMemberRows(dep.cursor, xp->data.set.refId, &xp->cursor))) return false;
    return _findMem(sxp, xp, true);
}

// The members of the owners a key find delivers, owner after owner.
bool thruKey(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KEYFIND_INFO &k = xp->data.keyfind;
    KIV_CURSOR *owner = ownerCursorOf(xp);
    const KIV_REF_ID refId = k.set_info.refId;
    bool onOwner;
    if (first) {
        if (*owner != nullptr) {
            must(sxp, kiv_cursorFree(*owner));
            *owner = nullptr;
        }
        onOwner = _keyFind(xp, sxp, true) == sOKAY;
    } else {
        if (_findMem(sxp, xp, false)) return true;
        onOwner = false;
        if (*owner != nullptr && k.keyinfo.method != KIV_KEY_METHOD_HASH) {
            must(sxp, kiv_cursorGetClone(*owner, &xp->cursor));
            onOwner = _keyFind(xp, sxp, false) == sOKAY;
        }
    }
    while (onOwner) {
        must(sxp, kiv_cursorGetClone(xp->cursor, owner));
        if (keythru_initializeAndPositionCursor(sxp, xp, refId) && _findMem(sxp, xp, true)) return true;
        if (k.keyinfo.method == KIV_KEY_METHOD_HASH) return false; // one owner per value
        must(sxp, kiv_cursorGetClone(*owner, &xp->cursor));
        onOwner = _keyFind(xp, sxp, false) == sOKAY;
    }
    return false;
}

// ---- keys -------------------------------------------------------------------------------

// Searches key keyId for the rows whose leading columns equal sv.
KIV_RETCODE searchKeyValue(STMT_EXEC *sxp, XP_STEP *xp, const KIV_SEARCH_VALUE &sv) {
    const ALLKEY_INFO &h = xp->data.keyinfo;
    if (h.method == KIV_KEY_METHOD_HASH) {
        const KIV_RETCODE rc = kiv_dbGetRowsByKeyAtSearchValue(xp->hDb, h.keyId, &sv, &xp->cursor);
        return positioned(sxp, rc) ? sOKAY : sNOTFOUND;
    }
    if (!positioned(sxp, kiv_dbGetRowsByKeyInSearchValueRange(xp->hDb, h.keyId, &sv, &sv, &xp->cursor)))
        return sNOTFOUND;
    if (xp->scandir == 1) must(sxp, kiv_cursorGetRowsInReverseOrder(xp->cursor, &xp->cursor));
    return positioned(sxp, kiv_cursorMoveToSearchValue(xp->cursor, h.keyId, &sv)) ? sOKAY : sNOTFOUND;
}

// Whether the step's key lookup binds every column of a unique (or
// primary) key: no two rows share a value of it. A lookup never searches
// for a NULL, which a unique key may hold more than once.
bool oneRowPerValue(const XP_STEP *xp) {
    const KEYFIND_INFO &k = xp->data.keyfind;
    if (xp->hDb == nullptr) return false;
    SCH_KEY_INFO_C key = sch_find_key_by_constant(xp->hDb->sch, k.keyinfo.keyId);
    if (key == nullptr) return false;
    const KIV_KEY_TYPE type = sch_key_type(key);
    return (type == KIV_KEY_TYPE_UNIQUE || type == KIV_KEY_TYPE_PRIMARY) && k.numCols >= sch_key_num_elems(key);
}

// The first key column of the row the step's cursor stands on.
KIV_VALUE firstKeyColumn(STMT_EXEC *sxp, XP_STEP *xp) {
    KIV_COLUMN_VALUE cv{};
    const KIV_RETCODE rc = kiv_cursorReadKeyIntoValue(xp->cursor, xp->data.keyinfo.keyId, &cv, 1);
    if (rc < 0) raise(sxp->hstmt, rc, "error reading the record");
    return cv.value;
}

// Whether a row of the core's range of r may still be passed. A NULL sorts
// below every value (above it in a descending element), at one end of the
// key: a range with both bounds (never NULL here) holds no NULL key, and
// with both bounds inclusive it passes no row, so its rows' keys need no
// read.
bool mayPass(const kiv::exec::KeyRange &r) {
    if (r.op[0] == 0 && r.op[1] == 0) return false;
    return r.op[0] == 0 || r.op[1] == 0 || r.op[0] == OP_GT || r.op[1] == OP_LT;
}

// The rows of a key range from the cursor's position on: rows with a NULL
// key, and rows equal to an exclusive bound, are passed.
bool keyRangeRow(STMT_EXEC *sxp, XP_STEP *xp, KIV_RETCODE rc) {
    const auto &r = *static_cast<const kiv::exec::KeyRange *>(xp->data.keyscan.stopVal);
    while (positioned(sxp, rc)) {
        if (!mayPass(r)) return true;
        const KIV_VALUE key = firstKeyColumn(sxp, xp);
        const bool pass = isNull(key) || (r.op[0] == OP_GT && compareValues(sxp, key, r.bound[0]) == 0) ||
                          (r.op[1] == OP_LT && compareValues(sxp, key, r.bound[1]) == 0);
        if (!pass) return true;
        rc = kiv_cursorMoveToNext(xp->cursor);
    }
    return false;
}

bool keyScan(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KEYSCAN_INFO &k = xp->data.keyscan;
    if (!first) return keyRangeRow(sxp, xp, kiv_cursorMoveToNext(xp->cursor));
    auto *range = static_cast<kiv::exec::KeyRange *>(k.stopVal);
    KIV_ASSERT(range != nullptr);
    KIV_VALUE *bounds = range->bound;
    bounds[0] = KIV_VALUE{};
    bounds[1] = KIV_VALUE{};
    range->op[0] = k.lo_op;
    range->op[1] = k.hi_op;
    if (k.lo_op != 0) resolveSearchValue(sxp, k.chkvals[0], k.keyinfo.type, &bounds[0]);
    if (k.hi_op != 0) resolveSearchValue(sxp, k.chkvals[1], k.keyinfo.type, &bounds[1]);
    if ((k.lo_op != 0 && isNull(bounds[0])) || (k.hi_op != 0 && isNull(bounds[1]))) return false;
    if (k.lo_op != 0 && k.hi_op != 0 && compareValues(sxp, bounds[0], bounds[1]) > 0) {
        // BETWEEN SYMMETRIC takes its bounds in either order; any other
        // range whose low bound lies above its high bound is empty.
        if (k.sym == 0) return false;
        std::swap(bounds[0], bounds[1]);
    }
    const size_t room = firstKeyColumnRoom(xp);
    if (room != 0) {
        if (k.lo_op != 0) fitBound(sxp, bounds[0], range->op[0], true, room);
        if (k.hi_op != 0) fitBound(sxp, bounds[1], range->op[1], false, room);
    }
    // The core's range runs in key order, inclusive: a key whose first
    // element descends holds the high bound first.
    const bool descendingKey = (k.desc != 0) != (xp->scandir == 1);
    KIV_SEARCH_VALUE lo{&bounds[0], 1, 0}, hi{&bounds[1], 1, 0};
    const KIV_SEARCH_VALUE *loSv = k.lo_op != 0 ? &lo : nullptr;
    const KIV_SEARCH_VALUE *hiSv = k.hi_op != 0 ? &hi : nullptr;
    const KIV_SEARCH_VALUE *start = descendingKey ? hiSv : loSv;
    const KIV_SEARCH_VALUE *end = descendingKey ? loSv : hiSv;
    if (!positioned(sxp, kiv_dbGetRowsByKeyInSearchValueRange(xp->hDb, k.keyinfo.keyId, start, end, &xp->cursor)))
        return false;
    if (xp->scandir == 1) must(sxp, kiv_cursorGetRowsInReverseOrder(xp->cursor, &xp->cursor));
    return keyRangeRow(sxp, xp, kiv_cursorMoveToFirst(xp->cursor));
}

// The entries of a key list from idx on until one finds rows.
// Texts longer than the key column equal no row and are passed over.
bool keyListFrom(STMT_EXEC *sxp, XP_STEP *xp, int16_t idx) {
    LIST_VALUE &l = xp->data.keylist.inlist;
    const size_t room = firstKeyColumnRoom(xp);
    for (; idx >= 0; idx = l.chkvals[idx].next) {
        KIV_ASSERT(idx < l.novals);
        KIV_VALUE &v = l.chkvals[idx].value;
        if (overflowAt(v, room) != SIZE_MAX) continue;
        const KIV_SEARCH_VALUE sv{&v, 1, 0};
        KIV_RETCODE rc;
        if (xp->data.keyinfo.method == KIV_KEY_METHOD_HASH)
            rc = positioned(sxp, kiv_dbGetRowsByKeyAtValue(xp->hDb, xp->data.keyinfo.keyId, &v, 1, &xp->cursor))
                     ? sOKAY
                     : sNOTFOUND;
        else
            rc = searchKeyValue(sxp, xp, sv);
        if (rc == sOKAY) {
            l.currval = idx;
            return true;
        }
    }
    l.currval = -1;
    return false;
}

// ---- key lists over a subquery's values ----------------------------------------------
//
// A key list whose one entry is a subquery (column IN a subquery that reads
// no enclosing query) walks the subquery's value set, made once per
// execution and ordered ascending, and searches the key for each value:
// the rows come value after value, in no order of the key. The set is
// shared with the IN's own test, which moves the set's position, so the
// step keeps a copy of the value it stands on (in colValue; its search
// value, converted to the key's type, in the working entry) and finds its
// way back to it before stepping on. A value of another type is searched
// by its exact conversion (none when it has none: no key value equals it);
// where the types do not convert by value alone (dates and texts, say) the
// step reads the whole key and the IN's test, which the plan always keeps,
// picks the rows. currval is 0 while the step stands on rows, -1 after
// them; startval 1 when the step reads the whole key.

bool isSubquerySet(const LIST_VALUE &l) { return l.novals == 1 && l.chkvals[1].value.type == KIV_SUBQUERY; }

bool isNumeric(KIV_TYPE t) {
    const EXPR_TYPE x = valXType(t);
    return t != KIV_BOOL && x >= E_INT8 && x <= E_BCD;
}

// A payload of v that lives apart from it back to the execution tag.
void freeSearchPayload(STMT_EXEC *sxp, KIV_VALUE &v) {
    size_t n = 0;
    if (v.status == vsOKAY && kiv::exec::separateData(&v, &n))
        psp_freeMem(const_cast<void *>(v.vt.pv), sxp->hstmt->exectag, __FILE__, __LINE__);
    v = KIV_VALUE{};
}

enum class SetSearch { Value, NoRow, WholeKey };

// Set value v as a search value of the key's first column, into out: v
// itself, or its exact conversion. NoRow when no key value can equal it.
SetSearch setSearchValue(STMT_EXEC *sxp, XP_STEP *xp, const KIV_VALUE &v, size_t room, KIV_VALUE *out) {
    const auto type = static_cast<KIV_TYPE>(xp->data.keyinfo.type);
    if (v.type == type || (valIsNarrowText(v.type) && valIsNarrowText(type))) {
        if (overflowAt(v, room) != SIZE_MAX) return SetSearch::NoRow;
        *out = v;
        return SetSearch::Value;
    }
    if (!isNumeric(v.type) || !isNumeric(type)) return SetSearch::WholeKey;
    KIV_VALUE c{};
    if (valConvert(&c, &v, type, 0, sxp->hstmt->exectag, nullptr) != sOKAY || c.status != vsOKAY)
        return SetSearch::NoRow;
    if (compareValues(sxp, c, v) != 0) {
        freeSearchPayload(sxp, c);
        return SetSearch::NoRow;
    }
    *out = c;
    return SetSearch::Value;
}

// The rows of the whole key, for a set whose values do not convert to the
// key's type by value.
bool setWholeKey(STMT_EXEC *sxp, XP_STEP *xp) {
    LIST_VALUE &l = xp->data.keylist.inlist;
    l.startval = 1;
    l.currval = -1;
    if (!positioned(sxp, kiv_dbGetRowsByKey(xp->hDb, xp->data.keyinfo.keyId, &xp->cursor))) return false;
    if (!positioned(sxp, kiv_cursorMoveToFirst(xp->cursor))) return false;
    l.currval = 0;
    return true;
}

// The set's values from item on until one finds rows; the value found
// kept in colValue, its search value in the working entry.
bool setListFrom(STMT_EXEC *sxp, XP_STEP *xp, B_CBT set, const KIV_VALUE *item) {
    KEYLIST_INFO &k = xp->data.keylist;
    LIST_VALUE &l = k.inlist;
    const size_t room = firstKeyColumnRoom(xp);
    for (; item != nullptr; item = static_cast<const KIV_VALUE *>(b_cbtNext(set))) {
        KIV_ASSERT(item->status == vsOKAY);
        KIV_VALUE probe{};
        const SetSearch how = setSearchValue(sxp, xp, *item, room, &probe);
        if (how == SetSearch::WholeKey) return setWholeKey(sxp, xp);
        if (how == SetSearch::NoRow) continue;
        const bool converted = probe.vt.pv != item->vt.pv || probe.type != item->type;
        const KIV_SEARCH_VALUE sv{&probe, 1, 0};
        if (searchKeyValue(sxp, xp, sv) != sOKAY) {
            if (converted) freeSearchPayload(sxp, probe);
            continue;
        }
        // The item is the set's only until its next call: the step's own
        // copies of it and of its search value.
        freeSearchPayload(sxp, k.colValue);
        freeSearchPayload(sxp, l.chkvals[0].value);
        if (valCopy(&k.colValue, item, sxp->hstmt->exectag) != sOKAY) raise(sxp->hstmt, eNOMEMORY, nullptr);
        if (!converted && valCopy(&probe, item, sxp->hstmt->exectag) != sOKAY) raise(sxp->hstmt, eNOMEMORY, nullptr);
        l.chkvals[0].value = probe;
        l.currval = 0;
        return true;
    }
    l.currval = -1;
    return false;
}

bool subquerySetList(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KEYLIST_INFO &k = xp->data.keylist;
    LIST_VALUE &l = k.inlist;
    const int16_t code = l.chkvals[1].value.vt.i16v;
    if (first) {
        freeSearchPayload(sxp, k.colValue);
        freeSearchPayload(sxp, l.chkvals[0].value);
        l.startval = 0;
        B_CBT set = cxpSubqueryValueSet(sxp, code);
        if (set == nullptr) {
            l.currval = -1;
            return false;
        }
        return setListFrom(sxp, xp, set, static_cast<const KIV_VALUE *>(b_cbtFirst(set)));
    }
    if (l.currval < 0) return false;
    if (positioned(sxp, kiv_cursorMoveToNext(xp->cursor))) return true;
    if (l.startval == 1) {
        l.currval = -1;
        return false;
    }
    // Back to the value the step stood on, then on to the next.
    B_CBT set = cxpSubqueryValueSet(sxp, code);
    if (set == nullptr || b_cbtFind(set, &k.colValue) == nullptr)
        raise(sxp->hstmt, eDBCORRUPTED, "subquery value set of a key list");
    return setListFrom(sxp, xp, set, static_cast<const KIV_VALUE *>(b_cbtNext(set)));
}

bool keyList(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KEYLIST_INFO &k = xp->data.keylist;
    LIST_VALUE &l = k.inlist;
    if (isSubquerySet(l)) return subquerySetList(sxp, xp, first);
    if (first) {
        resolveList(sxp, l, k.keyinfo.type, k.desc != 0);
        return keyListFrom(sxp, xp, l.startval);
    }
    if (l.currval < 0) return false;
    if (k.keyinfo.method != KIV_KEY_METHOD_HASH && positioned(sxp, kiv_cursorMoveToNext(xp->cursor))) return true;
    return keyListFrom(sxp, xp, l.chkvals[l.currval].next);
}

// The fixed prefix of a LIKE pattern: the bytes before its first
// wildcard (either set: the connection's and the standard ones) or escape
// character; its length in characters goes to pfxlen.
void likePrefix(STMT_EXEC *sxp, KEYLIKE_INFO &k, const KIV_VALUE &pattern) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    const char *p = pattern.vt.cv != nullptr ? pattern.vt.cv : "";
    size_t bytes = 0;
    uint16_t chars = 0;
    for (; p[bytes] != '\0'; bytes++) {
        const char c = p[bytes];
        if (c == hdbc->opts.wildAll || c == hdbc->opts.wildOne || c == '%' || c == '_' || c == '\\' ||
            (hdbc->escape != 0 && c == hdbc->escape))
            break;
        if ((static_cast<uint8_t>(c) & 0xC0u) != 0x80u) chars++;
    }
    auto *buf = kiv::tagNewArray<char>(sxp->hstmt->exectag, bytes + 1, PSP_MEM_PLAIN);
    if (buf == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    std::memcpy(buf, p, bytes);
    buf[bytes] = '\0';
    auto *prefix = static_cast<KIV_VALUE *>(k.keyVal);
    valAssign(prefix, KIV_CHAR, buf, bytes + 1);
    k.pfxlen = chars;
}

// The rows from the cursor's position on whose key starts with the
// prefix (the whole LIKE is the condition's).
bool keyLikeRow(STMT_EXEC *sxp, XP_STEP *xp, KIV_RETCODE rc) {
    const auto *prefix = static_cast<const KIV_VALUE *>(xp->data.keylike.keyVal);
    const size_t n = prefix->len > 0 ? prefix->len - 1 : 0;
    while (positioned(sxp, rc)) {
        const KIV_VALUE key = firstKeyColumn(sxp, xp);
        if (!isNull(key) && valIsNarrowText(key.type) && key.vt.cv != nullptr &&
            std::strncmp(key.vt.cv, prefix->vt.cv, n) == 0)
            return true;
        rc = kiv_cursorMoveToNext(xp->cursor);
    }
    return false;
}

bool keyLike(STMT_EXEC *sxp, XP_STEP *xp, bool first) {
    KEYLIKE_INFO &k = xp->data.keylike;
    if (!first) return keyLikeRow(sxp, xp, kiv_cursorMoveToNext(xp->cursor));
    // A pattern known when the plan was bound has its prefix made once.
    const auto *prefix = static_cast<const KIV_VALUE *>(k.keyVal);
    if (kiv::exec::isLateValue(k.pattern) || prefix->status != vsOKAY) {
        KIV_VALUE pattern{};
        resolveSearchValue(sxp, k.pattern, 0, &pattern);
        if (isNull(pattern)) return false;
        if (!valIsNarrowText(pattern.type)) raise(sxp->hstmt, eTYPEMISMATCH, "LIKE comparison");
        likePrefix(sxp, k, pattern);
    }
    // No value of the column is long enough to start with a longer prefix.
    const size_t room = firstKeyColumnRoom(xp);
    if (room != 0 && k.pfxlen > room) return false;
    KIV_RETCODE rc;
    if (k.pfxlen == 0) {
        rc = kiv_dbGetRowsByKey(xp->hDb, k.keyinfo.keyId, &xp->cursor);
    } else {
        const KIV_SEARCH_VALUE sv{static_cast<const KIV_VALUE *>(k.keyVal), 1, k.pfxlen};
        rc = kiv_dbGetRowsByKeyInSearchValueRange(xp->hDb, k.keyinfo.keyId, &sv, &sv, &xp->cursor);
    }
    if (!positioned(sxp, rc)) return false;
    if (xp->scandir == 1) must(sxp, kiv_cursorGetRowsInReverseOrder(xp->cursor, &xp->cursor));
    return keyLikeRow(sxp, xp, kiv_cursorMoveToFirst(xp->cursor));
}

} // namespace

namespace kiv::exec {

KIV_RETCODE _keyFind(XP_STEP *xp, STMT_EXEC *sxp, bool first) {
    KEYFIND_INFO &k = xp->data.keyfind;
    if (!first) {
        if (k.keyinfo.method == KIV_KEY_METHOD_HASH) return sNOTFOUND; // one row per value
        // A unique key with every column bound holds one row of the value
        // at most, the one the search found: no step to the range's end.
        if (oneRowPerValue(xp)) return sNOTFOUND;
        return positioned(sxp, kiv_cursorMoveToNext(xp->cursor)) ? sOKAY : sNOTFOUND;
    }
    for (uint16_t c = 0; c < k.numCols; c++) {
        resolveSearchValue(sxp, k.keyCols[c].chkval, k.keyCols[c].type, &k.colValues[c]);
        if (isNull(k.colValues[c])) return sNOTFOUND;
        // A text longer than its column equals none of its values.
        if (overflowAt(k.colValues[c], textRoom(k.keyCols[c].type, k.keyCols[c].len)) != SIZE_MAX) return sNOTFOUND;
    }
    const KIV_SEARCH_VALUE sv{k.colValues, k.numCols, 0};
    return searchKeyValue(sxp, xp, sv);
}

bool runAccessMethod(STMT_EXEC *sxp, XP_STEP *xp) {
    const bool first = xp->status == xpINITIAL;
    switch (xp->access) {
        case xpNOTABLE:
            return first;
        case xpRECTOT:
            return first && rowCount(sxp, xp);
        case xpVIRTUAL:
            return false;
        case xpDBASCAN:
            return rowIdScan(sxp, xp, first);
        case xpDBAFIND:
            return first && rowIdFind(sxp, xp);
        case xpDBALIST:
            return rowIdList(sxp, xp, first);
        case xpDBATHRU:
            return thruRowId(sxp, xp, first);
        case xpFINDOWN:
            return first && ownerOf(sxp, xp);
        case xpNEXTMEM:
            return membersOf(sxp, xp, first);
        case xpKEYFIND:
            return _keyFind(xp, sxp, first) == sOKAY;
        case xpKEYSCAN:
            return keyScan(sxp, xp, first);
        case xpKEYLIST:
            return keyList(sxp, xp, first);
        case xpKEYLIKE:
            return keyLike(sxp, xp, first);
        case xpKEYTHRU:
            return thruKey(sxp, xp, first);
        default:
            raise(sxp->hstmt, eDBCORRUPTED, "access method of a plan step");
    }
}

} // namespace kiv::exec
