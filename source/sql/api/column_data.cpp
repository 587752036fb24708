/*
 * column_data.cpp - reading the columns of the current row of a query as
 * typed scalars, into a KIV_VALUE, or, for large objects, piece by piece.
 * After a rowset fetch the current row is the rowset's row the cursor
 * stands on (stmt_columns.h), and kiv_stmtGetDataAt reads a large object
 * of any row of the rowset, named by its row id.
 *
 * A typed getter stores the payload of the column's value as the type it
 * names, so it reads only a column of that type: any other is refused with
 * eTYPEMISMATCH (the decimal and UUID getters would otherwise follow an
 * integer as a pointer). A NULL column gives sNULLVAL and leaves the
 * caller's buffer alone.
 *
 * The executor does not read large objects: such a column of the current
 * row has no value, and the execution state keeps a core cursor on its row
 * with a read offset. Each read takes the next piece at the offset and
 * moves it on; the piece lives in the statement's row memory, one per
 * column (the previous piece of the column is freed), until the next read
 * of the column or the statement's next execution.
 *
 * The scalar getters are frameless: after the entry check a refusal is
 * raised with the details text "in " and the public name and returned. The
 * reads of a value run in a call frame, since they allocate.
 */
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "base/errors/errorapi.h"
#include "base/types/value.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "sql/api/stmt_columns.h"
#include "sql/api/stmt_cursor.h"
#include "sql/exec/plan_steps.h"
#include "sql/frame/sql_frame.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"
#include "sql/values/value_ops.h"

namespace {
namespace column_data {

// The checks every typed getter makes, in order: a buffer, a query, a
// current row, the column number, then NULL (sNULLVAL, returned as a
// status) and the column's type against the getter's types. On sOKAY
// *ppVal is a present value of one of the types.
KIV_RETCODE scalarColumn(KIV_STMT hstmt, uint16_t colno, const void *data, const char *name,
                         std::initializer_list<KIV_TYPE> types, const KIV_VALUE **ppVal) {
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    KIV_STMT s = colStmt(hstmt);
    if (data == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, name);
    if (s->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, name);
    if (s->state != SS_FETCHING) return errSqlRefuse(hstmt->hErr, eSQL_CURSTATE, name);
    KIV_VALUE *v = nullptr;
    const KIV_RETCODE rc = colCurrentValue(s, colno, &v);
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, name);
    if (v->status == vsNULL) return sNULLVAL;
    bool typed = false;
    for (KIV_TYPE t : types) typed = typed || v->type == t;
    // An array holds a pointer to its elements whatever its element type.
    if (!typed || v->elts != 0 || v->status != vsOKAY) return errSqlRefuse(hstmt->hErr, eTYPEMISMATCH, name);
    *ppVal = v;
    return sOKAY;
}

// A getter of a payload stored inline in the value.
template <class T>
KIV_RETCODE getInline(KIV_STMT hstmt, uint16_t colno, T *data, const char *name, std::initializer_list<KIV_TYPE> types,
                      T KIV_COLUMN::*member) {
    const KIV_VALUE *v = nullptr;
    const KIV_RETCODE rc = scalarColumn(hstmt, colno, data, name, types, &v);
    if (rc != sOKAY) return rc;
    *data = v->vt.*member;
    return sOKAY;
}

// A getter of a payload the value points to.
template <class T>
KIV_RETCODE getPointed(KIV_STMT hstmt, uint16_t colno, T *data, const char *name, KIV_TYPE type,
                       const T *KIV_COLUMN::*member) {
    const KIV_VALUE *v = nullptr;
    const KIV_RETCODE rc = scalarColumn(hstmt, colno, data, name, {type}, &v);
    if (rc != sOKAY) return rc;
    const T *p = v->vt.*member;
    KIV_ASSERT(p != nullptr);
    if (p == nullptr) return errSqlRefuse(hstmt->hErr, eTYPEMISMATCH, name);
    std::memcpy(data, p, sizeof(T));
    return sOKAY;
}

// A read of a value: the checks the getters make, in order, refused as
// codes (the frame is not entered yet).
KIV_RETCODE readRefusal(KIV_STMT hstmt, KIV_STMT s, const char *name) {
    if (s->stype != sqlSELECT) return errSqlRefuse(hstmt->hErr, eSQL_NOTSELECT, name);
    if (s->state != SS_FETCHING) return errSqlRefuse(hstmt->hErr, eSQL_CURSTATE, name);
    return sOKAY;
}

// The value becomes "no value": nothing more to read.
KIV_RETCODE noMoreData(KIV_VALUE *value, uint64_t *remlen) {
    if (value != nullptr) {
        kiv_valueSetNoVal(value);
        value->len = 0;
    }
    *remlen = 0;
    return sNODATA;
}

// The object's cursor on the row rowId, its read starting again from the
// beginning when it has to move there; false when it cannot get there.
// A large object read from a rowset may belong to any of its rows, so
// each read first makes sure its cursor stands on the right one.
bool blobOnRow(KIV_STMT s, BLOB_DATA &blob, KIV_ROWID_T rowId) {
    kiv::CatchSuspended aside(s->hErr); // the core's refusals come back as codes
    KIV_ROWID_T here = 0;
    if (kiv_cursorGetRowId(blob.cursor, &here) == sOKAY && here == rowId) return true;
    if (kiv_cursorMoveToRowId(blob.cursor, rowId) != sOKAY) return false;
    blob.offset = 0;
    return true;
}

// Visible column colno of the row of the current rowset of s whose row id
// is rowId. sOKAY; eSQL_COLNUMBER; eSQL_ROWVALUE when no row of the
// rowset carries it (or no rowset is current).
KIV_RETCODE rowsetValue(KIV_STMT s, uint16_t colno, KIV_ROWID_T rowId, KIV_VALUE **ppVal) {
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    if (sxp == nullptr) return eSQL_CURSTATE;
    uint16_t ndx = 0;
    KIV_TRY(colResultIndex(static_cast<const SELECT_STMT *>(sxp->ssp), colno, &ndx));
    ZSQL_CURSOR *cur = stmtOpenCursor(s);
    if (cur == nullptr || colRowsetRow(s) == nullptr) return eSQL_ROWVALUE;
    auto *rows = static_cast<ZSQL_ROW *>(cur->pRowset);
    for (uint32_t i = 0; i < cur->rowCount; ++i) {
        ZSQL_ROW &row = rows[i];
        if (row.rowId != rowId || row.pVals == nullptr) continue;
        if (colno > row.usValCount) return eSQL_COLNUMBER;
        *ppVal = &row.pVals[colno - 1];
        return sOKAY;
    }
    return eSQL_ROWVALUE;
}

// Column colno of the current row of s into value, inside the call's frame
// (failures raise). A large object yields its next piece of at most
// maxBytes bytes, and *remlen takes what remained of it before the piece;
// maxBytes 0 reads nothing and only reports that; without a value only
// *remlen is set. sOKAY; sNULLVAL for a NULL column; sNODATA when the
// object has nothing more (or cannot be sized or read).
//
// With rowId the column is read from the row of the current rowset that
// carries that row id (the row id locating its large objects), and the
// object's cursor moves to that row when it stands elsewhere; a row id no
// row of the rowset carries is refused (eSQL_ROWVALUE).
KIV_RETCODE readValue(KIV_STMT s, uint16_t colno, const KIV_ROWID_T *rowId, KIV_VALUE *value, size_t maxBytes,
                      uint64_t *remlen) {
    KIV_VALUE *v = nullptr;
    KIV_RETCODE rc = rowId != nullptr ? rowsetValue(s, colno, *rowId, &v) : colCurrentValue(s, colno, &v);
    if (rc != sOKAY) return errStmtExec(s, rc, nullptr);
    *remlen = 0;
    if (v->status == vsNULL) return sNULLVAL;
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    uint16_t ndx = 0;
    KIV_TRY(colResultIndex(q, colno, &ndx));
    if (!kiv::isLob(v->type)) {
        if (value == nullptr) return sOKAY;
        rc = valCopy(value, v, s->exectag);
        if (rc != sOKAY) return errStmtExec(s, rc, nullptr);
        return sOKAY;
    }
    const RCOL_DATA &rcol = sxp->rcols[ndx];
    if (rcol.tcolno < 0) return errStmtExec(s, eSQL_BLOBEXPR, nullptr);
    const TCOL_REF &tcol = sxp->tcols[rcol.tcolno];
    if (sxp->blobs == nullptr || tcol.blobno < 0 || sxp->blobs[tcol.blobno].cursor == nullptr)
        return noMoreData(value, remlen);
    BLOB_DATA &blob = sxp->blobs[tcol.blobno];
    const KIV_COLUMN_ID colId = kiv::exec::columnIdOf(tcol.tblNdx, tcol.colNdx);
    const bool chars = v->type != KIV_BLOB;
    KIV_ROWID_T target = 0;
    if (rowId != nullptr)
        target = *rowId;
    else if (const ZSQL_ROW *row = colRowsetRow(s); row != nullptr)
        target = row->rowId;
    if (target != 0 && !blobOnRow(s, blob, target)) return noMoreData(value, remlen);
    BLOBSIZE_T size = 0;
    rc = kiv_cursorGetBlobSize(blob.cursor, colId, &size);
    if (rc != sOKAY || blob.offset >= size) return noMoreData(value, remlen);
    const uint64_t left = size - blob.offset;
    if (value == nullptr || maxBytes == 0) {
        *remlen = left;
        if (value != nullptr) {
            *value = *v;
            value->len = 0;
        }
        return sOKAY;
    }
    // No larger than what is left: a size in characters is at most four
    // bytes each.
    const uint64_t most = chars ? left * 4 : left;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(maxBytes, most));
    auto *buf = kiv::tagNewArray<uint8_t>(s->rowtag, room + (chars ? 1 : 0)); // unwinds when it fails
    if (buf == nullptr) return errStmtExec(s, eNOMEMORY, nullptr);
    size_t bytes = 0;
    size_t advance = 0;
    if (chars) {
        size_t nchars = 0;
        rc = kiv_cursorReadClob(blob.cursor, colId, blob.offset, reinterpret_cast<char *>(buf), room, &bytes, &nchars);
        advance = nchars;
    } else {
        rc = kiv_cursorReadBlob(blob.cursor, colId, blob.offset, buf, room, &bytes);
        advance = bytes;
    }
    if (rc != sOKAY || bytes == 0) {
        PSP_FREE_MEM(buf, s->rowtag);
        return noMoreData(value, remlen);
    }
    KIV_ASSERT(bytes <= room && advance > 0 && advance <= left);
    if (chars) buf[bytes] = 0;
    // The column holds this piece in place of the previous one.
    if (v->status == vsOKAY && v->vt.pv != nullptr) PSP_FREE_MEM(const_cast<void *>(v->vt.pv), s->rowtag);
    v->status = vsOKAY;
    v->vt.pv = buf;
    v->len = chars ? bytes + 1 : bytes;
    blob.offset += advance;
    *remlen = left;
    *value = *v;
    return sOKAY;
}

// The piece just read (its bytes, without a terminator) into data from
// offset bytes into it: never more than was read.
size_t copyPiece(const KIV_VALUE &piece, size_t offset, void *data, size_t bytesIn) {
    // Only a large object's piece is a run of bytes here; another column
    // has nothing to copy (its payload may be inline).
    if (!kiv::isLob(piece.type) || piece.status != vsOKAY || piece.vt.pv == nullptr) return 0;
    const size_t read = piece.type == KIV_BLOB ? piece.len : (piece.len > 0 ? piece.len - 1 : 0);
    if (offset >= read) return 0;
    const size_t n = std::min(read - offset, bytesIn);
    std::memcpy(data, static_cast<const uint8_t *>(piece.vt.pv) + offset, n);
    return n;
}

// The current-row value behind the buffer getters, after their checks:
// sOKAY with *ppVal, sNULLVAL, or a refusal (returned).
KIV_RETCODE bufferColumn(KIV_STMT hstmt, uint16_t colno, const char *name, KIV_VALUE **ppVal) {
    KIV_STMT s = colStmt(hstmt);
    KIV_TRY(readRefusal(hstmt, s, name));
    const KIV_RETCODE rc = colCurrentValue(s, colno, ppVal);
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, name);
    return (*ppVal)->status == vsNULL ? sNULLVAL : sOKAY;
}

bool isText(KIV_TYPE t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR || t == KIV_WVARCHAR || t == KIV_WCHAR_UTF8 ||
           t == KIV_WVARCHAR_UTF8;
}

// The large object of the current row's column from its start into buf of
// room bytes (whole characters of a character object); the bytes read in
// *bytes and, in *whole, whether that was all of it.
KIV_RETCODE readLobStart(KIV_STMT hstmt, KIV_STMT s, uint16_t colno, const KIV_VALUE &v, void *buf, size_t room,
                         size_t *bytes, bool *whole, const char *name) {
    *bytes = 0;
    *whole = true;
    auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    uint16_t ndx = 0;
    KIV_TRY(colResultIndex(q, colno, &ndx));
    const RCOL_DATA &rcol = sxp->rcols[ndx];
    if (rcol.tcolno < 0) return errSqlRefuse(hstmt->hErr, eSQL_BLOBEXPR, name);
    const TCOL_REF &tcol = sxp->tcols[rcol.tcolno];
    if (sxp->blobs == nullptr || tcol.blobno < 0 || sxp->blobs[tcol.blobno].cursor == nullptr) return sOKAY;
    KIV_CURSOR cursor = sxp->blobs[tcol.blobno].cursor;
    const KIV_COLUMN_ID colId = kiv::exec::columnIdOf(tcol.tblNdx, tcol.colNdx);
    if (const ZSQL_ROW *row = colRowsetRow(s); row != nullptr && row->rowId != 0) {
        if (!blobOnRow(s, sxp->blobs[tcol.blobno], row->rowId)) return sOKAY; // nothing to read
    }
    BLOBSIZE_T size = 0;
    KIV_RETCODE rc = kiv_cursorGetBlobSize(cursor, colId, &size);
    if (rc != sOKAY || size == 0 || room == 0) {
        *whole = rc != sOKAY || size == 0;
        return sOKAY;
    }
    size_t units = 0;
    if (v.type == KIV_BLOB) {
        rc = kiv_cursorReadBlob(cursor, colId, 0, buf, room, bytes);
        units = *bytes;
    } else {
        rc = kiv_cursorReadClob(cursor, colId, 0, static_cast<char *>(buf), room, bytes, &units);
    }
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, name);
    *whole = units >= size;
    return sOKAY;
}

constexpr ZSQL_STMT_CALL kGetDataCall{"kiv_stmtGetData", nullptr, nullptr, nullptr};
constexpr ZSQL_STMT_CALL kGetDataAtCall{"kiv_stmtGetDataAt", nullptr, nullptr, nullptr};
constexpr ZSQL_STMT_CALL kGetBlobCall{"kiv_stmtGetColumnBlob", nullptr, nullptr, nullptr};
constexpr ZSQL_STMT_CALL kGetClobCall{"kiv_stmtGetColumnClob", nullptr, nullptr, nullptr};

KIV_RETCODE getLob(KIV_STMT hStmt, uint16_t colno, size_t offset, void *data, size_t bytesIn, size_t *bytesOut,
                   const ZSQL_STMT_CALL &call) {
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    char name[40] = "in ";
    std::strncat(name, call.name, sizeof name - 4);
    KIV_STMT s = colStmt(hStmt);
    KIV_TRY(readRefusal(hStmt, s, name));
    return kiv::sql::framedCall(s, call, [=](KIV_STMT st, KIV_SQL) -> KIV_RETCODE {
        uint64_t remlen = 0;
        // What is left, without moving the read position.
        KIV_RETCODE rc = readValue(st, colno, nullptr, nullptr, 0, &remlen);
        if (rc != sOKAY) return rc;
        if (data == nullptr) {
            if (bytesOut != nullptr) *bytesOut = static_cast<size_t>(remlen);
            return sOKAY;
        }
        if (bytesIn == 0) return sOKAY;
        KIV_VALUE piece;
        kiv_valueInit(&piece);
        rc = readValue(st, colno, nullptr, &piece, bytesIn, &remlen);
        if (rc != sOKAY) return rc;
        if (bytesOut != nullptr) *bytesOut = static_cast<size_t>(remlen);
        (void)copyPiece(piece, offset, data, bytesIn); // the count is min(remaining, bytesIn) less offset
        return sOKAY;
    });
}

} // namespace column_data
} // namespace

using column_data::getInline;
using column_data::getLob;
using column_data::getPointed;

// Signed and unsigned integers of one width share their payload's bits.
KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt8(KIV_STMT hStmt, uint16_t colno, int8_t *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnInt8", {KIV_INT8, KIV_UINT8}, &KIV_COLUMN::i8v);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt16(KIV_STMT hStmt, uint16_t colno, int16_t *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnInt16", {KIV_INT16, KIV_UINT16}, &KIV_COLUMN::i16v);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt32(KIV_STMT hStmt, uint16_t colno, int32_t *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnInt32", {KIV_INT32, KIV_UINT32}, &KIV_COLUMN::i32v);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt64(KIV_STMT hStmt, uint16_t colno, int64_t *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnInt64", {KIV_INT64, KIV_UINT64}, &KIV_COLUMN::i64v);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnFloat(KIV_STMT hStmt, uint16_t colno, float *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnFloat", {KIV_FLOAT}, &KIV_COLUMN::fv);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDouble(KIV_STMT hStmt, uint16_t colno, double *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnDouble", {KIV_DOUBLE}, &KIV_COLUMN::dv);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDate(KIV_STMT hStmt, uint16_t colno, KIV_PACKED_DATE_T *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnDate", {KIV_DATE}, &KIV_COLUMN::dtv);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnTime(KIV_STMT hStmt, uint16_t colno, KIV_PACKED_TIME_T *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnTime", {KIV_TIME}, &KIV_COLUMN::tmv);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnTimestamp(KIV_STMT hStmt, uint16_t colno, KIV_PACKED_TIMESTAMP_T *data) {
    KIV_API_TRY
    return getInline(hStmt, colno, data, "in kiv_stmtGetColumnTimestamp", {KIV_TIMESTAMP}, &KIV_COLUMN::tsv);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDecimal(KIV_STMT hStmt, uint16_t colno, KIV_BCD_T *data) {
    KIV_API_TRY
    return getPointed(hStmt, colno, data, "in kiv_stmtGetColumnDecimal", KIV_BCD, &KIV_COLUMN::bcd);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnGuid(KIV_STMT hStmt, uint16_t colno, KIV_UUID_T *data) {
    KIV_API_TRY
    return getPointed(hStmt, colno, data, "in kiv_stmtGetColumnGuid", KIV_UUID, &KIV_COLUMN::uuid);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetData(KIV_STMT hstmt, uint16_t colno, KIV_VALUE *value, size_t maxBytes) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetData";
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, kName);
    if (value == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    KIV_TRY(column_data::readRefusal(hstmt, hstmt, kName));
    return kiv::sql::framedCall(hstmt, column_data::kGetDataCall, [=](KIV_STMT s, KIV_SQL) {
        uint64_t remlen = 0;
        return column_data::readValue(s, colno, nullptr, value, maxBytes, &remlen);
    });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetDataAt(KIV_STMT hstmt, uint16_t colno, KIV_ROWID_T blobRowId, KIV_VALUE *value,
                                         size_t maxBytes) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetDataAt";
    if (hstmt->udfNest > 0) return errSqlRefuse(hstmt->hErr, eSQL_NOTINUDF, kName);
    if (value == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    KIV_TRY(column_data::readRefusal(hstmt, hstmt, kName));
    return kiv::sql::framedCall(hstmt, column_data::kGetDataAtCall, [=](KIV_STMT s, KIV_SQL) {
        uint64_t remlen = 0;
        return column_data::readValue(s, colno, &blobRowId, value, maxBytes, &remlen);
    });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnBlob(KIV_STMT hStmt, uint16_t colno, size_t offset, void *data, size_t bytesIn,
                                             size_t *bytesOut) {
    KIV_API_TRY
    return getLob(hStmt, colno, offset, data, bytesIn, bytesOut, column_data::kGetBlobCall);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnClob(KIV_STMT hStmt, uint16_t colno, size_t offset, char *data, size_t bytesIn,
                                             size_t *bytesOut) {
    KIV_API_TRY
    return getLob(hStmt, colno, offset, data, bytesIn, bytesOut, column_data::kGetClobCall);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnBinary(KIV_STMT hStmt, uint16_t colno, void *data, size_t bytesIn,
                                               size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetColumnBinary";
    if ((data == nullptr && bytesOut == nullptr) || (data != nullptr && bytesIn < 2))
        return errSqlRefuse(hStmt->hErr, eINVNULLARG, kName);
    KIV_VALUE *v = nullptr;
    KIV_RETCODE rc = column_data::bufferColumn(hStmt, colno, kName, &v);
    if (rc != sOKAY) return rc;
    if (v->elts != 0) return errSqlRefuse(hStmt->hErr, eTYPEMISMATCH, kName);
    if (kiv::isLob(v->type)) {
        size_t bytes = 0;
        bool whole = true;
        if (data == nullptr) return errSqlRefuse(hStmt->hErr, eINVNULLARG, kName);
        rc = column_data::readLobStart(hStmt, colStmt(hStmt), colno, *v, data, bytesIn, &bytes, &whole, kName);
        if (rc != sOKAY) return rc;
        if (bytesOut != nullptr) *bytesOut = bytes;
        return whole ? sOKAY : sTRUNCATE;
    }
    // Only values whose payload is a run of bytes: any other would be read
    // through its inline payload as if it were a pointer.
    if (v->type != KIV_BINARY && v->type != KIV_VARBINARY && !column_data::isText(v->type))
        return errSqlRefuse(hStmt->hErr, eTYPEMISMATCH, kName);
    if (data == nullptr) {
        *bytesOut = v->len;
        return sOKAY;
    }
    const size_t n = std::min(bytesIn, v->len);
    if (n > 0) std::memcpy(data, v->vt.pv, n);
    if (bytesIn < v->len) return sTRUNCATE;
    if (bytesOut != nullptr) *bytesOut = v->len;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnString(KIV_STMT hStmt, uint16_t colno, char *data, size_t bytesIn,
                                               size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hStmt, nullptr));
    constexpr const char *kName = "in kiv_stmtGetColumnString";
    if ((data == nullptr && bytesOut == nullptr) || (data != nullptr && bytesIn == 0))
        return errSqlRefuse(hStmt->hErr, eINVNULLARG, kName);
    KIV_VALUE *v = nullptr;
    KIV_RETCODE rc = column_data::bufferColumn(hStmt, colno, kName, &v);
    if (rc != sOKAY) return rc;
    if (v->elts != 0) return errSqlRefuse(hStmt->hErr, eTYPEMISMATCH, kName);
    if (kiv::isLob(v->type)) {
        if (data == nullptr) return errSqlRefuse(hStmt->hErr, eINVNULLARG, kName);
        // Room for the terminator is kept back from the read.
        size_t bytes = 0;
        bool whole = true;
        rc = column_data::readLobStart(hStmt, colStmt(hStmt), colno, *v, data, bytesIn - 1, &bytes, &whole, kName);
        if (rc != sOKAY) return rc;
        data[bytes] = '\0';
        if (!whole) return sTRUNCATE;
        if (bytesOut != nullptr) *bytesOut = bytes;
        return sOKAY;
    }
    if (!column_data::isText(v->type) || v->vt.cv == nullptr) return errSqlRefuse(hStmt->hErr, eTYPEMISMATCH, kName);
    const size_t len = std::strlen(v->vt.cv);
    if (data == nullptr) {
        *bytesOut = len;
        return sOKAY;
    }
    if (bytesIn <= len) {
        std::memcpy(data, v->vt.cv, bytesIn - 1);
        data[bytesIn - 1] = '\0';
        return sTRUNCATE;
    }
    std::memcpy(data, v->vt.cv, len + 1);
    if (bytesOut != nullptr) *bytesOut = len;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
