/*
 * sys_udfs.cpp - the system functions, which every connection has and
 * which SQL finds before any module's: query(text, arguments...) runs a
 * one-column SELECT and gives the first column of its first row (NULL
 * without a row), last_insert_id([table]) the row id of the connection's
 * (or that table's) last insert, new_guid() a new UUID, which becomes the
 * connection's last one, and last_insert_guid() that UUID.
 *
 * They are rows of callbacks like a module's and are called the same way,
 * under the raised nesting counters. query() runs its text through the
 * interface, so its callbacks live on the interface's floor
 * (api/udf_query.cpp) and this table's row forwards to them. A refusal is returned as its code with a text or SMALLINT
 * code result, which the caller raises (see exec/udf_call.cpp).
 */
#include <strings.h>

#include <atomic>
#include <cstring>

#include "kivsql.h"
#include "kivuuid.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_udfs.h"
#include "sql/frame/sql_frame.h"
#include "sql/values/value_ops.h"

namespace {
namespace sys_udfs {

// query() forwards to the row the interface floor installed: without it
// (no connect or execute call linked) the function is refused.
std::atomic<const UDFLOADTABLE *> gQuery{nullptr};

const UDFLOADTABLE *queryRow() { return gQuery.load(std::memory_order_acquire); }

KIV_RETCODE qryCheck(KIV_STMT hstmt, void *regCtx, uint16_t noargs, const KIV_VALUE *args, KIV_TYPE *resultType,
                     KIV_BOOL_T *determ) {
    const UDFLOADTABLE *q = queryRow();
    return q != nullptr ? q->udfCheck(hstmt, regCtx, noargs, args, resultType, determ) : eNOTIMPLEMENTED;
}

KIV_RETCODE qryInit(KIV_STMT hstmt, void *regCtx, void *fcnCtx) {
    const UDFLOADTABLE *q = queryRow();
    return q != nullptr ? q->udfInit(hstmt, regCtx, fcnCtx) : eNOTIMPLEMENTED;
}

void qryTerm(KIV_STMT hstmt, void *regCtx, void *fcnCtx) {
    const UDFLOADTABLE *q = queryRow();
    if (q != nullptr) q->udfTerm(hstmt, regCtx, fcnCtx);
}

KIV_RETCODE qryCall(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs, const KIV_VALUE *args,
                    KIV_VALUE *result) {
    const UDFLOADTABLE *q = queryRow();
    return q != nullptr ? q->udfScalarCall(hstmt, regCtx, fcnCtx, noargs, args, result)
                        : kiv::sysudf::refuseWithCode(result, eNOTIMPLEMENTED);
}

using kiv::sysudf::isText;
using kiv::sysudf::refuseWithCode;
using kiv::sysudf::refuseWithText;
using kiv::sysudf::typed;

KIV_RETCODE idCheck(KIV_STMT hstmt, void *regCtx, uint16_t noargs, const KIV_VALUE *args, KIV_TYPE *resultType,
                    KIV_BOOL_T *determ) {
    (void)regCtx;
    *determ = KIV_FALSE;
    *resultType = KIV_ROWID;
    if (noargs > 1) return eSQL_UDFNOARGS;
    if (noargs == 0 || !typed(args[0]) || args[0].status == vsNOVAL) return sOKAY;
    if (!isText(args[0]) || args[0].status != vsOKAY || args[0].vt.cv == nullptr) return eSQL_UDFARG;
    ZSQL_DBID dbno = 0;
    KIV_TBL_INDEX tblNdx = 0;
    return catGetTableInfo(hstmt, hstmt->hdbc, args[0].vt.cv, &dbno, &tblNdx);
}

// The row id of the last insert into the table named tableSpec, 0 when
// there was none or the table is not open.
KIV_ROWID_T tableLastRowId(KIV_STMT hstmt, const char *tableSpec) {
    KIV_SQL hdbc = hstmt->hdbc;
    ZSQL_DBID dbno = 0;
    KIV_TBL_INDEX tblNdx = 0;
    if (catGetTableInfo(hstmt, hdbc, tableSpec, &dbno, &tblNdx) != sOKAY) return 0;
    if (dbno >= hdbc->nodbs) return 0;
    const OPEN_DB &odb = hdbc->dbs[dbno];
    for (uint16_t i = 0; odb.tblInfo != nullptr && i < odb.tiCount; ++i)
        if (odb.tblInfo[i].tblNdx == tblNdx) return odb.tblInfo[i].lastRowId;
    return 0;
}

KIV_RETCODE idCall(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs, const KIV_VALUE *args,
                   KIV_VALUE *result) {
    (void)regCtx;
    (void)fcnCtx;
    KIV_ROWID_T rid = hstmt->hdbc->LastInsertRid;
    if (noargs == 1) {
        if (args[0].status != vsOKAY || !isText(args[0]) || args[0].vt.cv == nullptr)
            return refuseWithText(result, eSQL_UDFARG, "must be given a table name");
        rid = tableLastRowId(hstmt, args[0].vt.cv);
    }
    if (rid == 0) return refuseWithCode(result, eSQL_NOINSERTID);
    kiv_valueInit(result);
    kiv_valueSetRowId(result, rid);
    return sOKAY;
}

KIV_RETCODE guidCheck(KIV_STMT hstmt, void *regCtx, uint16_t noargs, const KIV_VALUE *args, KIV_TYPE *resultType,
                      KIV_BOOL_T *determ) {
    (void)hstmt;
    (void)regCtx;
    (void)args;
    *determ = KIV_FALSE;
    *resultType = KIV_UUID;
    return noargs == 0 ? sOKAY : eSQL_UDFNOARGS;
}

KIV_RETCODE guidCall(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs, const KIV_VALUE *args,
                     KIV_VALUE *result) {
    (void)regCtx;
    (void)fcnCtx;
    (void)noargs;
    (void)args;
    kiv_valueInit(result);
    // Referenced in place: the caller copies the result before anything
    // can change it.
    return kiv_valueSetUuid(result, &hstmt->hdbc->LastInsertGuid);
}

KIV_RETCODE newgCall(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs, const KIV_VALUE *args,
                     KIV_VALUE *result) {
    kiv_uuidCreate(&hstmt->hdbc->LastInsertGuid);
    return guidCall(hstmt, regCtx, fcnCtx, noargs, args, result);
}

} // namespace sys_udfs
} // namespace

extern "C" const UDFLOADTABLE SysUDFTable[ZSQL_SYSUDF_COUNT] = {
    {"query", KIV_NOVAL, sys_udfs::qryCheck, sys_udfs::qryInit, sys_udfs::qryTerm, sys_udfs::qryCall, nullptr, nullptr,
     nullptr},
    {"last_insert_id", KIV_ROWID, sys_udfs::idCheck, nullptr, nullptr, sys_udfs::idCall, nullptr, nullptr, nullptr},
    {"last_insert_guid", KIV_UUID, sys_udfs::guidCheck, nullptr, nullptr, sys_udfs::guidCall, nullptr, nullptr,
     nullptr},
    {"new_guid", KIV_UUID, sys_udfs::guidCheck, nullptr, nullptr, sys_udfs::newgCall, nullptr, nullptr, nullptr},
};

void catSetQueryUdf(const UDFLOADTABLE *row) { sys_udfs::gQuery.store(row, std::memory_order_release); }

const UDFLOADTABLE *catFindSysUdf(const char *name) {
    KIV_ASSERT(name != nullptr);
    for (const UDFLOADTABLE &row : SysUDFTable)
        if (strcasecmp(row.udfName, name) == 0) return &row;
    return nullptr;
}
