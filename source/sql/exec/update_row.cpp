/*
 * update_row.cpp - writing the changed columns of one row through the
 * core: the row the first plan step's cursor stands on gets the values of
 * the execution state's row, each converted to its column's type, in one
 * core call, so that the row changes whole or not at all.
 *
 * The row holds one value per result column of the packet; a value
 * without a type (KIV_NOVAL) is a column the statement does not change.
 * A positioned update through a query's cursor puts its pending values
 * there; the UPDATE statement its evaluated SET items, among which a
 * large-object parameter whose data come at execution is set up to be
 * written through a cursor of its own (the statement then waits in
 * SS_NEED_DATA).
 */
#include <cstring>

#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "kivcursor.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/values/value_ops.h"

namespace {
namespace update_row {

uint16_t resultColumnCount(const STMT_EXEC *sxp) {
    if (kiv::exec::isQueryType(sxp->stype)) return static_cast<const SELECT_STMT *>(sxp->ssp)->norcols;
    return static_cast<const MOD_STMT *>(sxp->ssp)->norcols;
}

// The core's answer to the write as the statement reports it.
KIV_RETCODE writeCode(KIV_RETCODE rc) { return rc == sDUPLICATE ? eDUPLICATE : rc; }

} // namespace update_row
} // namespace

using kiv::exec::raise;

extern "C" void cxpUpdateRow(STMT_EXEC *sxp, SCH_INFO_C sch, uint16_t tblNdx) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr && sch != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    SCH_TBL_INFO_C tbl = sch_table(sch, tblNdx);
    if (tbl == nullptr) raise(hstmt, eTABNOTFOUND, nullptr);
    const char *tblName = sch_tbl_name(tbl);
    KIV_CURSOR cursor = sxp->xplan != nullptr ? sxp->xplan[0].cursor : nullptr;
    if (cursor == nullptr) raise(hstmt, eNOCURRENTROW, tblName);
    const uint16_t n = update_row::resultColumnCount(sxp);
    if (n == 0 || sxp->row == nullptr) return;

    auto *values = kiv::tagNewArray<KIV_COLUMN_VALUE>(hstmt->exectag, n); // unwinds when it fails
    if (values == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    const bool query = kiv::exec::isQueryType(sxp->stype);
    uint32_t count = 0;
    bool dataAtExec = false;
    for (uint16_t k = 0; k < n; ++k) {
        const KIV_VALUE &v = sxp->row[k];
        const RCOL_DATA &rc = sxp->rcols[k];
        // A query's result column changes a table column only when it is
        // a plain column; an UPDATE's SET item always names one.
        if (!cxpRowValueSet(v) || (query && rc.tcolno < 0)) continue;
        const KIV_COLUMN_ID colId = kiv::exec::columnIdOf(tblNdx, rc.colNdx);
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, colId);
        if (col == nullptr) continue; // a column dropped since the statement was compiled
        if (!query && kiv::exec::storedLobValue(v)) raise(hstmt, eNOTIMPLEMENTED, sch_col_name(col));
        if (v.type == KIV_PARAMREF) {
            // Its data come at execution, written through a cursor of their own.
            if (!sch_col_is_lob(col)) raise(hstmt, eSQL_BLOBPARSONLY, sch_col_name(col));
            dataAtExec = true;
            continue;
        }
        KIV_COLUMN_VALUE &cv = values[count];
        cv.columnId = colId;
        kiv_valueInit(&cv.value);
        // The converted value lives with the row, until the next fetch.
        const KIV_RETCODE conv = valConvertToColumn(&cv.value, &v, col, hstmt->rowtag, hstmt);
        if (conv < 0) raise(hstmt, conv, sch_col_name(col)); // the conversion raised already on a statement
        if (cv.value.type == KIV_CLOB && cv.value.status == vsOKAY && cv.value.len > 0 && cv.value.vt.pv != nullptr &&
            static_cast<const char *>(cv.value.vt.pv)[cv.value.len - 1] == '\0')
            --cv.value.len; // the object's bytes, without the text's terminator
        ++count;
    }
    if (count > 0) {
        KIV_RETCODE rc = sOKAY;
        {
            // The core's refusal comes back here, to be reported with the
            // table's name.
            kiv::CatchSuspended aside(hstmt->hErr);
            rc = kiv_cursorUpdateColumnsByValue(cursor, values, count);
        }
        rc = update_row::writeCode(rc);
        // The UPDATE statement refuses a text cut to its column's length
        // (its rollback puts the row back).
        if (rc == sTRUNCATE && !query) rc = eSTRTOOLONG;
        if (rc < 0) raise(hstmt, rc, tblName);
        // The row as written meets the table's constraints, or the
        // caller's rollback puts it back.
        cxpVerifyRowChecks(sxp, cursor);
    }
    if (dataAtExec) {
        for (uint16_t k = 0; k < n; ++k) {
            const KIV_VALUE &v = sxp->row[k];
            if (!cxpRowValueSet(v) || v.type != KIV_PARAMREF) continue;
            SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(tblNdx, sxp->rcols[k].colNdx));
            if (col == nullptr) continue;
            const KIV_RETCODE rc = addValToBlobParameter(hstmt, col, &v, cursor);
            if (rc < 0) raise(hstmt, rc, hstmt->lastError);
        }
        hstmt->state = SS_NEED_DATA;
    }
    // A query's row count is that of its result rows.
    if (!query && (count > 0 || dataAtExec)) ++sxp->totrows;
    PSP_FREE_MEM(values, hstmt->exectag);
}
