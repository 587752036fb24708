// cursor_insert.cpp - inserting rows (cursor_insert.h): the single inserts
// from a row struct and from column values, the bulk insert from row
// structs, the choice of the new row's id, and the cursors they hand back.
//
// Who owns the row values. A single insert makes its row value in the
// handle's tag and destroys it on every path. The bulk insert's array of
// row values is the call's until the status cursor takes it over; from then
// on only that cursor frees it (freed with the cursor, or when the cursor
// is filled again), so the call destroys the array only while it still
// owns it.
//
// Why the cursors come first. A cursor that cannot be had after a row was
// made would turn a made row into a failed call. A single insert that hands
// back a cursor therefore makes its row inside a nested mark of its own and
// rolls it back when the cursor cannot be initialised; the bulk insert
// initialises both of its cursors before its first row.
#include "core/cursor/cursor_insert.h"

#include <cstring>

#include "core/cursor/cursor.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "core/db_structs.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp.h"
#include "psp/psp_utf8.h"
#include "core/row/row_engine.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "base/types/value.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

constexpr char kInsertRowFn[] = "dbInsertRow";
constexpr char kByValueFn[] = "dbInsertRowByValue";
constexpr char kRegularFn[] = "insertRegularRow";
constexpr char kRowsFn[] = "dbInsertRows";
constexpr char kMarkFn[] = "insertRow";

// Rows are made in the first union member; a row id naming another is not
// one a caller may ask for.
constexpr unsigned kMemberShift = 56;

KIV_ERR errOf(KIV_DB db) { return db->head.hErr; }

uint32_t bytesPerChar(KIV_DB_C db) {
    const uint32_t mult = db->config.bytes_per_utf8_char;
    KIV_ASSERT(mult >= 1 && mult <= 4);
    return mult;
}

// The column of ti's row-id primary key, or NULL.
SCH_COL_INFO_C rowIdKeyColumn(SCH_TBL_INFO_C ti) {
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(ti);
    if (pk == nullptr || sch_key_method(pk) != KIV_KEY_METHOD_ROWID) return nullptr;
    SCH_ELEM_INFO_C e = sch_key_elem_c(pk, 0);
    return e != nullptr ? sch_elem_col(e) : nullptr;
}

// Whether some trigger of ti reads column ci.
bool triggerNamesColumn(SCH_TBL_INFO_C ti, SCH_COL_INFO_C ci) {
    for (SCH_TRIG_INFO_C trig = sch_tbl_triggers(ti); trig != nullptr; trig = trig->next) {
        for (uint16_t i = 0; i < sch_trig_num_colrefs(trig); ++i) {
            SCH_TRIG_COL_INFO_C tc = sch_trig_colref(trig, i);
            if (tc != nullptr && sch_trigcol_colid(tc) == sch_col_ndx(ci)) return true;
        }
    }
    return false;
}

void setRowIdValue(KIV_VALUE *v, KIV_ROWID_T rowId) {
    v->status = vsOKAY;
    v->type = KIV_ROWID;
    v->elts = 0;
    v->len = 0;
    v->vt.ridv = rowId;
}

// A value that may be copied into column ci: NULL and unset values always,
// a present one when its type is the column's or both are character types.
bool typeFits(SCH_COL_INFO_C ci, const KIV_VALUE &v) {
    if (v.status != vsOKAY) return true;
    const KIV_TYPE colType = sch_col_data_type(ci);
    return v.type == colType ||
           (kiv::typeClass(v.type) == kiv::kClassChar && kiv::typeClass(colType) == kiv::kClassChar);
}

// The bytes of the first chars characters of the text of v when it holds
// more than that many, else 0. Invalid text is left to the copy to refuse.
size_t cutLength(const KIV_VALUE &v, size_t chars) {
    const char *s = v.vt.cv;
    if (s == nullptr) return 0;
    const size_t size = v.len != 0 ? strnlen(s, v.len) : strlen(s);
    const size_t have = psp_countUTF8chars(s, size, PSP_UTF8_ERROR_BREAK);
    if (have <= chars) return 0;
    const size_t bytes = psp_countUTF8bytes(s, size, chars, PSP_UTF8_ERROR_BREAK);
    return bytes == SIZE_MAX ? 0 : bytes;
}

// dst (without value) becomes a copy of src in tag, with the column's copy.
// A text longer than the column's declared characters is cut to them first
// (the copy itself would refuse it): sTRUNCATE. The copy's own sTRUNCATE
// (a binary value padded) is passed on. Any failure leaves dst without
// value.
KIV_RETCODE copyGivenValue(SCH_COL_INFO_C ci, KIV_VALUE *dst, const KIV_VALUE *src, PSP_MEMTAG tag) {
    KIV_ASSERT(dst->status == vsNOVAL);
    KIV_VALUE cut{};
    char *text = nullptr;
    size_t bytes = 0;
    SCH_TYPE_INFO_C type = sch_col_type_c(ci);
    // The characters a text field holds: four bytes each and the terminator.
    if (src->status == vsOKAY && kiv::isUtf8Text(sch_type_data_type(type)) && kiv::isUtf8Text(src->type) &&
        sch_type_byte_len(type) != 0)
        bytes = cutLength(*src, (sch_type_byte_len(type) - 1u) / 4u);
    if (bytes != 0) {
        text = kiv::tagNewArray<char>(tag, bytes + 1);
        if (text == nullptr) return eNOMEMORY;
        std::memcpy(text, src->vt.cv, bytes);
        text[bytes] = '\0';
        cut = *src;
        cut.vt.cv = text;
        cut.len = bytes + 1;
        src = &cut;
    }
    // A decimal as the row stores it, so that the row held in memory reads
    // as the one written.
    KIV_VALUE bound{};
    KIV_BCD_T digits{};
    KIV_RETCODE rc = kiv::values::storedDecimal(ci, src, &bound, &digits, &src);
    if (rc == sOKAY) rc = sch_col_copy_fcn(ci, dst, src, SIZE_MAX, tag);
    if (text != nullptr) PSP_FREE_MEM(text, tag);
    if (rc < 0) {
        // The type's copy sets the status before it copies the payload.
        dst->status = vsNOVAL;
        dst->elts = 0;
        dst->len = 0;
        dst->vt.u64v = 0;
        return rc;
    }
    if (rc == sOKAY && bytes != 0) rc = sTRUNCATE;
    return rc;
}

// Every given value into its column's entry of rv. sTRUNCATE when a value
// was cut and the rest went in; the first failure stops, unraised.
KIV_RETCODE fillFromValues(KIV_DB db, KIV_ROW_VALUE rv, const KIV_COLUMN_VALUE *colValues, uint32_t numCols) {
    rv_release(rv);
    KIV_RETCODE result = sOKAY;
    for (uint32_t i = 0; i < numCols; ++i) {
        const KIV_COLUMN_VALUE &given = colValues[i];
        SCH_COL_INFO_C ci = sch_find_col_by_constant(db->sch, given.columnId);
        KIV_COL_VALUE *cv = ci != nullptr ? rv_find_col(rv, ci) : nullptr;
        if (cv == nullptr) return KIV_RAISE_DETAIL(errOf(db), eINVCOLID, kRegularFn, "column id %u", given.columnId);
        // A column given twice: the later value counts.
        if (cv->value.status != vsNOVAL) sch_col_free_fcn(cv->ci, &cv->value, rv->tag);
        cv->value.status = vsNOVAL;
        if (!typeFits(cv->ci, given.value))
            return KIV_RAISE_DETAIL(errOf(db), eTYPEMISMATCH, kRegularFn, "column %s", sch_col_name(cv->ci));
        const KIV_RETCODE rc = copyGivenValue(cv->ci, &cv->value, &given.value, rv->tag);
        if (rc == sTRUNCATE) {
            result = sTRUNCATE;
        } else if (rc != sOKAY) {
            return rc;
        }
    }
    return result;
}

// A virtual table's row goes to its registration's insert callback; the
// cursor asked for is a virtual singleton, which holds no row id. Without
// a registration there is no row to stand on: no cursor is made for the
// refusal (a caller's cursor is only validated).
KIV_RETCODE insertVirtualRow(KIV_DB db, SCH_TBL_INFO_C ti, const KIV_COLUMN_VALUE *colValues, uint32_t numCols,
                             KIV_CURSOR *pCursor) {
    const VTLOADTABLE *lt = dbFindVirtualTable(db, ti);
    KIV_CURSOR cursor = pCursor != nullptr ? *pCursor : nullptr;
    const bool wantCursor = pCursor != nullptr && (cursor != nullptr || lt != nullptr);
    KIV_RETCODE rc = wantCursor ? dbAllocOrValidateCursor(db, &cursor) : sOKAY;
    if (rc == sOKAY) {
        if (lt == nullptr) {
            rc = KIV_RAISE(errOf(db), sNOTFOUND, nullptr);
        } else if (lt->vtInsertRow == nullptr) {
            rc = KIV_RAISE(errOf(db), eNOTIMPLEMENTED, nullptr);
        } else {
            // The cursor first: the application's row cannot be taken back
            // should the cursor not be had after it.
            if (cursor != nullptr) rc = initializeSingletonCursor(db, ti, 0, cursor);
            if (rc == sOKAY) {
                rc = lt->vtInsertRow(db, lt->tableId, colValues, numCols, db->pVT->regCtx);
                if (rc != sOKAY) rc = KIV_RAISE(errOf(db), rc, nullptr);
            }
        }
    }
    return handleAllocatedCursor(rc, cursor, pCursor);
}

// The regular table's row from the values: the row value, the row id, the
// defaults, the row. The result is the caller's to raise again.
KIV_RETCODE insertRegularRow(KIV_DB db, SCH_TBL_INFO_C ti, const KIV_COLUMN_VALUE *colValues, uint32_t numCols,
                             KIV_ROWID_T absRowId, KIV_CURSOR *pCursor) {
    KIV_ROW_VALUE rv = nullptr;
    KIV_RETCODE rc = rv_create(&rv, ti, db->head.mtag);
    bool truncated = false;
    if (rc == sOKAY && colValues != nullptr) {
        rc = fillFromValues(db, rv, colValues, numCols);
        truncated = rc == sTRUNCATE;
        if (truncated) rc = sOKAY;
    }
    if (rc != sOKAY) {
        rv_destroy(rv);
        return KIV_RAISE(errOf(db), rc, kRegularFn);
    }
    KIV_ROWID_T rowId = 0;
    rc = getNewRowId(db, ti, rv, absRowId, &rowId);
    if (rc == sOKAY) rc = rv_set_defaults(rv, ti, &db->config);
    if (rc == sOKAY) rc = insertRow(db, ti, rv, rowId, nullptr, pCursor);
    rv_destroy(rv);
    if (rc == sOKAY && truncated) rc = sTRUNCATE;
    return rc;
}

// The first and the last row made, as the bounds of the rows cursor (both
// 0 when none was).
void setRowsBounds(KIV_CURSOR rows, const KIV_ROWSTAT *st, uint32_t num) {
    KIV_ASSERT(rows->type == CURSOR_TYPE_REC_RANGE && rows->ctx != nullptr);
    auto *range = static_cast<DB_RANGE_CURSOR_CTX *>(rows->ctx);
    range->start_row = 0;
    range->end_row = 0;
    for (uint32_t i = 0; i < num; ++i) {
        if (st[i].rc != sOKAY) continue;
        if (range->start_row == 0) range->start_row = st[i].rowId;
        range->end_row = st[i].rowId;
    }
    KIV_CHECK(recRangeCursorCheck(rows));
}

// Makes every row of rva in input order; each outcome goes to st. Whether
// some row failed.
bool makeRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE_ARRAY rva, KIV_ROWSTAT *st) {
    bool failed = false;
    DB_INSTANCE *dbi = &db->db_inst[0];
    for (uint32_t i = 0; i < rva->num; ++i) {
        KIV_SLOT slot = 0;
        st[i].rc = create_row(ti, rva->rv[i], 0, &slot, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                              errOf(db), dbi);
        st[i].rowId = st[i].rc == sOKAY ? kiv_rowidEncode(0, slot) : 0;
        if (st[i].rc != sOKAY) failed = true;
    }
    return failed;
}

} // namespace

KIV_RETCODE getNewRowId(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_ROWID_T absRowId, KIV_ROWID_T *newRowId) {
    KIV_ASSERT(db != nullptr && ti != nullptr && rv != nullptr && newRowId != nullptr);
    KIV_ROWID_T result = absRowId;
    KIV_VALUE *value = nullptr;
    if (getPrimaryKeyRowIdValue(ti, rv, &value) == sOKAY) {
        SCH_COL_INFO_C ci = rowIdKeyColumn(ti);
        KIV_ASSERT(ci != nullptr);
        if (value->status != vsOKAY && db->trigStatus == KIV_TRIGGERS_ON && triggerNamesColumn(ti, ci)) {
            // The trigger is to see the row id the row will get: the one
            // asked for, else the table's next slot.
            KIV_ROWID_T will = absRowId;
            if (will == 0) {
                KIV_SLOT next = 0;
                KIV_TRY(iz_getnext(sch_tbl_drawer(ti), &next, errOf(db), &db->db_inst[0]));
                will = kiv_rowidEncode(0, next);
            }
            setRowIdValue(value, will);
        }
        if (value->status == vsOKAY) {
            const KIV_ROWID_T given = value->vt.ridv;
            if (absRowId != 0 && given != 0 && given != absRowId) return KIV_RAISE(errOf(db), eROWIDMISMATCH, nullptr);
            if (absRowId == 0) result = given;
        }
    }
    // Checked whatever decided it: a row id of another member would
    // otherwise be made at its slot in the first member.
    if ((result >> kMemberShift) != 0) return KIV_RAISE(errOf(db), eINVROWIDVAL, nullptr);
    *newRowId = result;
    return sOKAY;
}

KIV_RETCODE insertRow(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_ROWID_T absRowId, KIV_SLOT *pSlot,
                      KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr && rv != nullptr && db->no_of_unions >= 1);
    KIV_ASSERT((absRowId >> kMemberShift) == 0);
    KIV_CURSOR cursor = pCursor != nullptr ? *pCursor : nullptr;
    KIV_RETCODE rc = pCursor != nullptr ? dbAllocOrValidateCursor(db, &cursor) : sOKAY;
    KIV_TRANS mark = nullptr;
    if (rc == sOKAY && cursor != nullptr) rc = dbTransMark(db, kMarkFn, KIV_TRANS_NESTED_UPDATE, errOf(db), &mark);
    KIV_SLOT slot = 0;
    if (rc == sOKAY) {
        rc = create_row(ti, rv, kiv_rowidDecode(absRowId, nullptr), &slot, KIV_TRUE, db->btKeyInfo, db->btJoinInfo,
                        db->btBlobInfo, errOf(db), &db->db_inst[0]);
    }
    if (mark != nullptr && rc != sOKAY) {
        // A row that could not be made keeps what its before-insert
        // triggers did, as it would without this mark; the merge's own
        // failure cannot be told apart from the insert's, whose code the
        // caller acts on.
        (void)transFree(mark);
    } else if (mark != nullptr) {
        rc = initializeSingletonCursor(db, ti, kiv_rowidEncode(0, slot), cursor);
        if (rc == sOKAY) {
            rc = transFree(mark);
        } else {
            // Without its cursor the row goes again (the same holds for the
            // rollback's own failure as for the merge's above).
            (void)transEndRollback(mark);
        }
    }
    if (rc == sOKAY && pSlot != nullptr) *pSlot = slot;
    return handleAllocatedCursor(rc, cursor, pCursor);
}

KIV_RETCODE dbInsertRow(KIV_DB db, SCH_TBL_INFO_C ti, const void *values, size_t bytesIn, KIV_ROWID_T absRowId,
                        KIV_SLOT *pSlot, KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    const uint32_t mult = bytesPerChar(db);
    if (bytesIn != 0 && bytesIn < sch_tbl_byte_len_ex(ti, mult)) return KIV_RAISE(errOf(db), eBADDATALEN, kInsertRowFn);
    KIV_TRY(dbValidateTableWrite(db, ti, errOf(db)));
    if (const KIV_RETCODE rc = validateTriggers(db, ti); rc != sOKAY) return KIV_RAISE(errOf(db), rc, nullptr);
    KIV_ROW_VALUE rv = nullptr;
    KIV_RETCODE rc = rv_create(&rv, ti, db->head.mtag);
    // Without a struct every column is unset and takes its default: a row
    // value the row engine refuses (no entry may be left unset) is no row.
    if (rc == sOKAY && values != nullptr) rc = rv_assign_user_struct(rv, values, mult);
    KIV_ROWID_T rowId = 0;
    if (rc == sOKAY) rc = getNewRowId(db, ti, rv, absRowId, &rowId);
    if (rc == sOKAY) rc = rv_set_defaults(rv, ti, &db->config);
    if (rc == sOKAY) rc = insertRow(db, ti, rv, rowId, pSlot, pCursor);
    rv_destroy(rv);
    if (rc != sOKAY) rc = KIV_RAISE(errOf(db), rc, kInsertRowFn);
    return rc;
}

KIV_RETCODE dbInsertRowByValue(KIV_DB db, SCH_TBL_INFO_C ti, const KIV_COLUMN_VALUE *colValues, uint32_t numCols,
                               KIV_ROWID_T absRowId, KIV_BOOL_T canGrow, KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    (void)canGrow; // a single insert always accepts a row id beyond the next slot
    if (numCols != 0 && colValues == nullptr) return KIV_RAISE(errOf(db), eINVNULLARG, kByValueFn);
    KIV_TRY(dbValidateTableWrite(db, ti, errOf(db)));
    if (const KIV_RETCODE rc = validateTriggers(db, ti); rc != sOKAY) return KIV_RAISE(errOf(db), rc, nullptr);
    if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) return insertVirtualRow(db, ti, colValues, numCols, pCursor);
    const KIV_RETCODE rc = insertRegularRow(db, ti, colValues, numCols, absRowId, pCursor);
    if (rc < 0) return KIV_RAISE(errOf(db), rc, nullptr);
    // The row is made: a status whose record cannot be saved (an allocation
    // failing) must not turn it into a failed call.
    if (rc != sOKAY) (void)KIV_RAISE(errOf(db), rc, nullptr);
    return rc;
}

KIV_RETCODE dbInsertRows(KIV_DB db, SCH_TBL_INFO_C ti, const void *colValues, size_t bytesIn, uint32_t num,
                         KIV_ROWSTAT *rs, KIV_CURSOR *pCursorStatus, KIV_CURSOR *pCursorRows) {
    KIV_ASSERT(db != nullptr && ti != nullptr && db->no_of_unions >= 1);
    (void)bytesIn; // each struct is the table's row struct length
    // One cursor cannot be both: filling it the second time would drop the
    // first kind, and the outputs would name one cursor twice.
    if (pCursorStatus != nullptr && pCursorRows != nullptr &&
        (pCursorStatus == pCursorRows || (*pCursorStatus != nullptr && *pCursorStatus == *pCursorRows)))
        return KIV_RAISE(errOf(db), eINVARG, kRowsFn);
    KIV_CURSOR status = pCursorStatus != nullptr ? *pCursorStatus : nullptr;
    KIV_CURSOR rows = pCursorRows != nullptr ? *pCursorRows : nullptr;
    KIV_RETCODE rc = pCursorStatus != nullptr ? dbAllocOrValidateCursor(db, &status) : sOKAY;
    if (rc == sOKAY && pCursorRows != nullptr) rc = dbAllocOrValidateCursor(db, &rows);

    KIV_ROW_VALUE_ARRAY rva = nullptr;
    bool ownRva = false; // the array is the call's until the status cursor takes it
    KIV_ROWSTAT *own = nullptr;
    if (rc == sOKAY) {
        rc = validateTriggers(db, ti);
        if (rc == sOKAY && colValues == nullptr) rc = eINVNULLARG;
        if (rc == sOKAY && num != 0) {
            rc = rva_create(&rva, ti, num, db->head.mtag);
            ownRva = rc == sOKAY;
        }
        const uint32_t mult = bytesPerChar(db);
        const size_t rowLen = sch_tbl_byte_len_ex(ti, mult);
        const auto *bytes = static_cast<const uint8_t *>(colValues);
        for (uint32_t i = 0; rc == sOKAY && i < num; ++i)
            rc = rv_assign_user_struct(rva->rv[i], bytes + i * rowLen, mult);
        if (rc == sOKAY && rs == nullptr && num != 0) {
            own = kiv::tagNewArray<KIV_ROWSTAT>(db->head.mtag, num);
            if (own == nullptr) rc = eNOMEMORY;
        }
        if (rc != sOKAY) rc = KIV_RAISE(errOf(db), rc, nullptr);
    }
    // Both cursors before the first row: nothing after it may fail the call.
    if (rc == sOKAY && rows != nullptr) rc = initializeRecRangeCursor(db, ti, rows);
    if (rc == sOKAY && status != nullptr) {
        rc = initializeStatusCursor(db, ti, rva, status);
        if (rc == sOKAY) ownRva = false;
    }
    if (rc == sOKAY) {
        KIV_ROWSTAT *st = rs != nullptr ? rs : own;
        const bool failed = num != 0 && makeRows(db, ti, rva, st);
        if (status != nullptr) {
            for (uint32_t i = 0; i < num; ++i) {
                // An entry that cannot be added is left out: the rows are made.
                if (st[i].rc != sOKAY && statusCursorAddRowStatus(status, st[i].rc, i) != sOKAY) break;
            }
        }
        if (rows != nullptr) setRowsBounds(rows, st, num);
        if (failed) {
            // Rows are made: the status stands even when its record cannot
            // be saved (an allocation failing).
            (void)KIV_RAISE(errOf(db), sOKAYWITHINFO, nullptr);
            rc = sOKAYWITHINFO;
        }
    }
    if (own != nullptr) PSP_FREE_MEM(own, db->head.mtag);
    if (ownRva) rva_destroy(rva);
    rc = handleAllocatedCursor(rc, status, pCursorStatus);
    return handleAllocatedCursor(rc, rows, pCursorRows);
}
