/*
 * column_data.cpp - reading the columns of the current row of a query as
 * typed scalars, and copying a value into the statement's execution memory
 * for user-defined-function code.
 *
 * A typed getter stores the payload of the column's value as the type it
 * names, so it reads only a column of that type: any other is refused with
 * eTYPEMISMATCH (the decimal and UUID getters would otherwise follow an
 * integer as a pointer). A NULL column gives sNULLVAL and leaves the
 * caller's buffer alone.
 *
 * Frameless calls: after the entry check a refusal is raised with the
 * details text "in " and the public name and returned.
 */
#include <cstring>
#include <initializer_list>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/api/stmt_columns.h"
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

} // namespace column_data
} // namespace

using column_data::getInline;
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

KIV_EXPORT KIV_RETCODE kiv_stmtValCopy(KIV_STMT hstmt, KIV_VALUE *pDest, const KIV_VALUE *pSource) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    constexpr const char *kName = "in kiv_stmtValCopy";
    if (pDest == nullptr || pSource == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, kName);
    // The copy's variable-length payload lives as long as the execution.
    const KIV_RETCODE rc = valCopy(pDest, pSource, hstmt->exectag);
    if (rc != sOKAY) return errSqlRefuse(hstmt->hErr, rc, kName);
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
