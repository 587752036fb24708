/*
 * insert_exec.cpp - the INSERT executor: the rows of a value list or of an
 * embedded query written into the target table through the core's row
 * interface, inside the statement's part of the SQL transaction, with the
 * generated row-id keys recorded for the application and large-object
 * parameters left for data at execution.
 *
 * An INSERT packet names its target's database by name (the packet's one
 * database name) and is bound to the open database of that name here,
 * which is opened when it is not. INSERT ... SELECT runs its query with
 * the statement standing in for the query (its type and packet) while the
 * rows are read; whatever way the statement ends, it gets its own packet
 * and execution state back, so it can run again.
 *
 * A failure leaves nothing of the statement behind: under autocommit its
 * transaction is rolled back, otherwise its statement savepoint
 * (ModRollback, also used by UPDATE and DELETE), which a row trigger's
 * statement always sets. An INSERT of one row of values inside a
 * transaction sets no savepoint when the row is its only change and the
 * core makes it whole or not at all: no trigger, CHECK constraint,
 * subquery, function or large object, and values the core stores as given
 * (a text it would cut is stored, then deleted again). Its savepoint, a
 * record and a nested mark per database made and merged again, was a
 * tenth of such an INSERT.
 */
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/errors/errorapi.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "base/types/value.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/handle/sql_handle.h"
#include "sql/sql_params.h"
#include "sql/trans/sql_trans.h"
#include "sql/values/value_ops.h"

namespace {
namespace insert_exec {

using kiv::exec::packetData;
using kiv::exec::raise;

// Generated keys are recorded in steps of this many.
constexpr uint32_t kRowIdGrowth = 10;

bool charType(KIV_TYPE t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR || t == KIV_WVARCHAR || t == KIV_WCHAR_UTF8 ||
           t == KIV_WVARCHAR_UTF8;
}

// The first open database named name (ignoring case), or -1.
int openDbNamed(KIV_SQL hdbc, const char *name) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odb = hdbc->dbs[i];
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, name) == 0) return i;
    }
    return -1;
}

// The first active row-id key of the table with one element, a column of
// type KIV_ROWID: that column's name (its values are generated), or NULL.
const char *generatedKeyColumn(SCH_TBL_INFO_C tbl) {
    for (SCH_KEY_INFO_C key = sch_iterate_keys_active(tbl, nullptr, KIV_FORWARD); key != nullptr;
         key = sch_iterate_keys_active(tbl, key, KIV_FORWARD)) {
        if (sch_key_method(key) != KIV_KEY_METHOD_ROWID || sch_key_num_elems(key) != 1) continue;
        SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(key, 0));
        if (col != nullptr && sch_col_data_type(col) == KIV_ROWID) return sch_col_name(col);
    }
    return nullptr;
}

// Room in the statement's list of generated keys (exectag) for one more,
// made before the row so that recording its key cannot fail after it. A
// list that cannot grow fails the statement: an insert whose key the
// application is never told of is not reported as a success.
KIV_RETCODE reserveRowId(KIV_STMT hstmt, const char *colName) {
    KIV_ASSERT(hstmt->numRowIds <= hstmt->maxRowIds && (hstmt->maxRowIds == 0 || hstmt->rowIds != nullptr));
    if (hstmt->numRowIds == hstmt->maxRowIds) {
        const uint32_t max = hstmt->maxRowIds + kRowIdGrowth;
        auto *grown = kiv::tagNewArray<KIV_ROWID_T>(hstmt->exectag, max, PSP_MEM_PLAIN);
        if (grown == nullptr) return eNOMEMORY;
        if (hstmt->numRowIds > 0) std::memcpy(grown, hstmt->rowIds, sizeof(KIV_ROWID_T) * hstmt->numRowIds);
        if (hstmt->rowIds != nullptr) PSP_FREE_MEM(hstmt->rowIds, hstmt->exectag);
        hstmt->rowIds = grown;
        hstmt->maxRowIds = max;
    }
    if (hstmt->rowIdColName == nullptr) {
        hstmt->rowIdColName = kiv::tagStrdup(hstmt->exectag, colName);
        if (hstmt->rowIdColName == nullptr) return eNOMEMORY;
    }
    return sOKAY;
}

// Appends a generated key to the list reserveRowId made room in.
void recordRowId(KIV_STMT hstmt, KIV_ROWID_T rid) {
    KIV_ASSERT(hstmt->numRowIds < hstmt->maxRowIds && hstmt->rowIdColName != nullptr);
    static_cast<KIV_ROWID_T *>(hstmt->rowIds)[hstmt->numRowIds++] = rid;
}

// The INSERT's target: its open database and table.
struct Target {
    OPEN_DB *odb;
    uint16_t tblNdx;
};

Target targetOf(const STMT_EXEC *sxp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    const TABLE_ACCESS &tab = sxp->tabdata[0];
    KIV_ASSERT(tab.dbno > 0 && tab.dbno < hdbc->nodbs && hdbc->dbs[tab.dbno].hDb != nullptr);
    return Target{&hdbc->dbs[tab.dbno], tab.tblNdx};
}

// n values (at least one), zeroed, in the execution's memory.
KIV_VALUE *execValues(KIV_STMT hstmt, uint32_t n) {
    auto *v = kiv::tagNewArray<KIV_VALUE>(hstmt->exectag, std::max<uint32_t>(n, 1));
    if (v == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    return v;
}

// The column values of one row: room for every column of the table.
KIV_COLUMN_VALUE *columnValues(KIV_STMT hstmt, uint16_t n) {
    auto *values = kiv::tagNewArray<KIV_COLUMN_VALUE>(hstmt->exectag, std::max<uint16_t>(n, 1));
    if (values == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    return values;
}

// The lock requests of an INSERT: every entry write-locks a table of the
// target's database, so they form one request.
void assignInsertLocks(STMT_EXEC *sxp, const MOD_STMT *m, KIV_DB hDb) {
    if (m->noLEntries == 0) return;
    KIV_STMT hstmt = sxp->hstmt;
    const auto *entries = reinterpret_cast<const LOCK_ENTRY *>(packetData(m) + m->lrpktpos);
    auto *td = kiv::tagNew<TRANS_DATA>(hstmt->exectag);
    auto *ids = kiv::tagNewArray<KIV_TABLE_ID>(hstmt->exectag, m->noLEntries);
    if (td == nullptr || ids == nullptr) raise(hstmt, eNOMEMORY, "cxpAssignLockEntries");
    td->hDb = hDb;
    td->pWLkTabs = ids;
    for (uint32_t e = 0; e < m->noLEntries; ++e) {
        const auto id = static_cast<KIV_TABLE_ID>(0x10000u | (entries[e].tblNdx & 0x7FFFu));
        if (std::find(ids, ids + td->noWLkTabs, id) == ids + td->noWLkTabs) ids[td->noWLkTabs++] = id;
    }
    sxp->pTrans = td;
    sxp->noTrans = 1;
}

// ---- the row as the statement's only change ----------------------------------

// What the statement's code alone tells: one row of values, computed
// without a subquery (its read locks would join the transaction's records)
// or a function (which may change rows itself), by a statement of a
// transaction outside a row trigger.
bool mayDeferSavepoint(const STMT_EXEC *sxp, const MOD_STMT *m) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    return (m->flags & ZSQL_SF_INSERTQUERY) == 0 && m->nosubqs == 0 && m->noudfs == 0 && !hdbc->opts.autocommit &&
           hdbc->rowTrigNest == 0;
}

// What the target tells, once its triggers are loaded: no statement
// trigger, no row trigger the core would fire (nor one it could still load
// for a database holding trigger texts), no CHECK constraint to verify
// after the row is made, a stored table. The core's insert of a row is then
// whole or nothing.
bool targetInsertsAtomically(STMT_EXEC *sxp, const Target &t) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    KIV_DB db = t.odb->hDb;
    SCH_TBL_INFO_C tbl = sch_table(db->sch, t.tblNdx);
    if (tbl == nullptr || sch_tbl_type(tbl) == KIV_TABLE_VIRTUAL) return false;
    // As the statement's BEFORE triggers would load them next.
    if (const KIV_RETCODE rc = catTriggersOn(hdbc, db, tbl); rc < 0)
        raise(sxp->hstmt, rc, "in statement-level trigger");
    const ZSQL_TBL_INFO *ti = cxpTableInfo(t.odb, t.tblNdx);
    if (ti == nullptr || ti->stmttrigs >= 0) return false;
    if (db->trigCheck != KIV_FALSE || sch_tbl_triggers(tbl) != nullptr) return false;
    return !cxpHasRowChecks(sxp);
}

// Whether the core stores each value as given: a NULL; a boolean, integer,
// floating or row id value without elements; a UTF-8 text for a UTF-8 text
// column whose bytes are no more than the characters the column holds (so
// that the core cannot cut it and report sTRUNCATE after the row is made).
// Any other value is left to the savepoint.
bool valuesStoredAsGiven(const KIV_COLUMN_VALUE *values, uint32_t count, SCH_INFO_C sch) {
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_VALUE &v = values[i].value;
        if (v.status == vsNULL) continue;
        if (v.status != vsOKAY) return false;
        const uint32_t cls = kiv::typeClass(v.type);
        if (cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat || cls == kiv::kClassRowid) {
            if (v.elts != 0 || kiv::isLob(v.type)) return false;
            continue;
        }
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, values[i].columnId);
        if (col == nullptr || !kiv::isUtf8Text(v.type) || v.vt.cv == nullptr) return false;
        SCH_TYPE_INFO_C type = sch_col_type_c(col);
        const size_t room = sch_type_byte_len(type);
        if (!kiv::isUtf8Text(sch_type_data_type(type)) || room == 0) return false;
        // A character takes at most four bytes of the field, which ends in
        // its terminator; a text of n bytes has at most n characters.
        const size_t bytes = v.len != 0 ? strnlen(v.vt.cv, v.len) : std::strlen(v.vt.cv);
        if (bytes > (room - 1) / 4) return false;
    }
    return true;
}

// While INSERT ... SELECT reads its rows the statement stands for its
// query: type, code, packet and execution state are the query's. However
// the reading ends, the query's state is closed and the statement gets
// its own back.
class QueryStandIn {
  public:
    QueryStandIn(KIV_STMT hstmt, STMT_EXEC *own, SELECT_STMT *query)
        : hstmt_(hstmt), own_(own), stype_(hstmt->stype), scode_(hstmt->scode), pkt_(hstmt->stmtpkt),
          size_(hstmt->stmtsz) {
        hstmt->stype = sqlSELECT;
        hstmt->scode = static_cast<SQL_SCODE>(21);
        hstmt->stmtpkt = query;
        hstmt->stmtsz = query->pktsz;
        hstmt->execpkt = nullptr;
    }
    ~QueryStandIn() {
        if (query_ != nullptr) {
            try {
                (void)cxpCloseState(query_); // a failure on its way is the one reported
            } catch (...) {
                // A close that raised has recorded its own condition.
            }
        }
        hstmt_->stype = stype_;
        hstmt_->scode = scode_;
        hstmt_->stmtpkt = pkt_;
        hstmt_->stmtsz = size_;
        hstmt_->execpkt = own_;
    }
    QueryStandIn(const QueryStandIn &) = delete;
    QueryStandIn &operator=(const QueryStandIn &) = delete;
    void setQuery(STMT_EXEC *q) {
        KIV_ASSERT(q != nullptr && q->ssp == hstmt_->stmtpkt && query_ == nullptr);
        query_ = q;
        hstmt_->execpkt = q;
    }

  private:
    KIV_STMT hstmt_;
    STMT_EXEC *own_;
    STMT_EXEC *query_ = nullptr;
    STMT_TYPE stype_;
    SQL_SCODE scode_;
    void *pkt_;
    uint32_t size_;
};

// Whether the query reads the table the statement inserts into: its rows
// are then read whole before the first is inserted, so that the query
// sees the table as it was when the statement started.
bool queryReadsTarget(const STMT_EXEC *q, const Target &t) {
    KIV_SQL hdbc = q->hstmt->hdbc;
    const auto *head = static_cast<const SELECT_STMT *>(q->ssp);
    for (uint16_t i = 0; i < head->notabs; ++i) {
        const TABLE_ACCESS &tab = q->tabdata[i];
        if (tab.vt_flag != 0 || tab.dbno >= hdbc->nodbs) continue;
        if (hdbc->dbs[tab.dbno].hDb == t.odb->hDb && tab.tblNdx == t.tblNdx) return true;
    }
    return false;
}

// The query's rows read whole, each row's values copied (exectag).
struct HeldRows {
    KIV_VALUE *vals = nullptr;
    uint64_t count = 0;
    uint64_t max = 0;
};

void holdRow(KIV_STMT hstmt, HeldRows *held, const KIV_VALUE *row, uint16_t n) {
    KIV_ASSERT(held->count <= held->max && row != nullptr);
    if (held->count == held->max) {
        const uint64_t max = held->max == 0 ? 64 : held->max * 2;
        auto *grown = kiv::tagNewArray<KIV_VALUE>(hstmt->exectag, static_cast<size_t>(max * n), PSP_MEM_PLAIN);
        if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        if (held->count > 0) std::memcpy(grown, held->vals, sizeof(KIV_VALUE) * held->count * n);
        if (held->vals != nullptr) PSP_FREE_MEM(held->vals, hstmt->exectag);
        held->vals = grown;
        held->max = max;
    }
    KIV_VALUE *dst = held->vals + held->count * n;
    for (uint16_t k = 0; k < n; ++k) {
        kiv_valueInit(&dst[k]);
        if (row[k].status != vsOKAY) {
            dst[k] = row[k];
            continue;
        }
        const KIV_RETCODE rc = valCopy(&dst[k], &row[k], hstmt->exectag);
        if (rc != sOKAY) raise(hstmt, rc, nullptr);
    }
    ++held->count;
}

// Bytes read and written per piece when a large object is copied.
constexpr size_t kLobPiece = 64 * 1024;

// Copies the stored large object v, result column j of the query q (a
// column of a row of its table), into column col of the row dst stands
// on. A result column that is not a plain column, or a column of another
// kind of large object, is refused (eNOTIMPLEMENTED with the column's
// name); the core's codes.
KIV_RETCODE copyStoredLob(KIV_STMT hstmt, const STMT_EXEC *q, uint16_t j, const KIV_VALUE &v, SCH_COL_INFO_C col,
                          KIV_CURSOR dst) {
    const KIV_TYPE dstType = sch_col_data_type(col);
    const bool blob = dstType == KIV_BLOB;
    auto *buf = kiv::tagNewArray<char>(hstmt->exectag, kLobPiece, PSP_MEM_PLAIN);
    if (buf == nullptr) return eNOMEMORY;
    const KIV_COLUMN_ID to = sch_col_constant(col);
    KIV_RETCODE r = sOKAY;
    {
        // The core's refusal is reported with the column's name.
        kiv::CatchSuspended aside(hstmt->hErr);
        kiv::exec::StoredLobReader src(hstmt, q);
        BLOBSIZE_T size = 0;
        r = src.open(j, v, &size);
        if ((r == sOKAY || r == sNULLVAL) &&
            (blob ? src.type() != KIV_BLOB : !kiv::exec::charLobType(src.type()) || !kiv::exec::charLobType(dstType)))
            r = eNOTIMPLEMENTED;
        if (r == sOKAY) r = blob ? kiv_cursorSetBlobSize(dst, to, 0) : kiv_cursorSetClobSize(dst, to, 0);
        // Offsets count bytes of a blob, characters of a character object.
        for (BLOBSIZE_T at = 0; r == sOKAY && at < size;) {
            size_t bytes = 0;
            size_t units = 0;
            r = src.read(at, buf, kLobPiece, &bytes, &units);
            if (r == sOKAY)
                r = blob ? kiv_cursorUpdateBlob(dst, to, at, buf, bytes)
                         : kiv_cursorUpdateClob(dst, to, at, buf, bytes);
            at += units;
        }
    }
    PSP_FREE_MEM(buf, hstmt->exectag);
    if (r < 0) return setStmtLastError(hstmt, r, sch_col_name(col));
    return sOKAY;
}

// Inserts one row from the query's result values qrow (n of them). The
// stored large objects among them are copied into the new row after it is
// made.
KIV_RETCODE insertQueryRow(STMT_EXEC *sxp, const STMT_EXEC *q, const Target &t, const KIV_VALUE *qrow, uint16_t n) {
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    // A parameter whose data would come at execution has no row to go to.
    if (n > 0 && qrow[0].type == KIV_PARAMREF)
        return setStmtLastError(hstmt, eSQL_DATAATEXEC, "Data-at-exec params only allowed with INSERT VALUES/UPDATE");
    ZSQL_TBL_INFO *ti = cxpTableInfo(t.odb, t.tblNdx);
    if (ti == nullptr) return setStmtLastError(hstmt, eTABNOTFOUND, t.odb->name);
    ti->lastRowId = 0;
    SCH_INFO_C sch = t.odb->hDb->sch;
    KIV_COLUMN_VALUE *values = columnValues(hstmt, m->norcols);
    uint32_t count = 0;
    bool lobs = false;
    for (uint16_t k = 0; k < m->norcols; ++k) {
        const RCOL_DATA &rc = sxp->rcols[k];
        if (rc.tcolno <= 0 || rc.tcolno > n) continue;
        const KIV_VALUE &v = qrow[rc.tcolno - 1];
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(t.tblNdx, rc.colNdx));
        if (col == nullptr) continue; // dropped since the statement was compiled
        if (kiv::exec::storedLobValue(v)) {
            if (!sch_col_is_lob(col)) return setStmtLastError(hstmt, eTYPEMISMATCH, sch_col_name(col));
            lobs = true;
            continue;
        }
        if (v.status == vsNOVAL) continue;
        if (v.type == KIV_PARAMREF && sch_col_is_lob(col)) continue;
        KIV_TRY(addValToColumnValues(hstmt, col, &v, values, &count));
    }
    KIV_ROWID_T rid = 0;
    const KIV_RETCODE rc = insertRowFromValues(hstmt, t.odb, t.tblNdx, values, count, &rid);
    PSP_FREE_MEM(values, hstmt->exectag);
    if (rc < 0) return rc;
    for (uint16_t k = 0; lobs && k < m->norcols; ++k) {
        const RCOL_DATA &r = sxp->rcols[k];
        if (r.tcolno <= 0 || r.tcolno > n || !kiv::exec::storedLobValue(qrow[r.tcolno - 1])) continue;
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(t.tblNdx, r.colNdx));
        if (col == nullptr) continue;
        KIV_TRY(
            copyStoredLob(hstmt, q, static_cast<uint16_t>(r.tcolno - 1), qrow[r.tcolno - 1], col, t.odb->tmpCursor));
    }
    cxpVerifyRowChecks(sxp, t.odb->tmpCursor);
    ti->lastRowId = rid;
    hdbc->LastInsertRid = rid;
    ++sxp->totrows;
    return sOKAY;
}

// INSERT ... SELECT: the query's rows inserted one by one.
void insertFromQuery(STMT_EXEC *sxp) {
    KIV_STMT hstmt = sxp->hstmt;
    auto *m = static_cast<MOD_STMT *>(sxp->ssp);
    auto *query = reinterpret_cast<SELECT_STMT *>(packetData(m) + m->pcodepos);
    const Target t = targetOf(sxp);
    QueryStandIn standIn(hstmt, sxp, query);
    STMT_EXEC *q = cxpInitStmtExec(hstmt, sqlSELECT, query);
    standIn.setQuery(q);
    if (query->notabs > 0) initSelectExec(q, query);
    const uint16_t n = query->norcols;
    KIV_ASSERT(hstmt->execpkt == q && hstmt->stype == sqlSELECT);
    if (queryReadsTarget(q, t)) {
        HeldRows held;
        while (cxpFetchRow(q) == sOKAY) holdRow(hstmt, &held, q->row, n);
        for (uint64_t r = 0; r < held.count; ++r) {
            psp_recycleTagMem(hstmt->rowtag);
            const KIV_RETCODE rc = insertQueryRow(sxp, q, t, held.vals + r * n, n);
            if (rc < 0) raise(hstmt, rc, hstmt->lastError);
        }
    } else {
        while (cxpFetchRow(q) == sOKAY) {
            const KIV_RETCODE rc = insertQueryRow(sxp, q, t, q->row, n);
            if (rc < 0) raise(hstmt, rc, hstmt->lastError);
        }
    }
}

} // namespace insert_exec
} // namespace

namespace kiv::exec {

void ModRollback::arm() { armed_ = true; }
void ModRollback::disarm() { armed_ = false; }

ModRollback::~ModRollback() {
    if (armed_) cxpRollbackModStmt(hstmt_);
}

} // namespace kiv::exec

using kiv::exec::packetData;
using kiv::exec::raise;

extern "C" void cxpRollbackModStmt(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    try {
        kiv::sql::TransScope scope(hdbc);
        // A row trigger's statement rolls back to its own savepoint: the
        // transaction and the outer statement's savepoint lie below the
        // marks the core still holds for the rows whose triggers run.
        if (hdbc->opts.autocommit && hdbc->rowTrigNest == 0) {
            if (hdbc->transType != transTypeNone) (void)transRollback(hdbc, hdbc->transType, hdbc->transId);
        } else if (const auto *sxp = static_cast<const STMT_EXEC *>(hstmt->execpkt);
                   sxp == nullptr || !sxp->savepointDeferred) {
            // Back to where the statement began; the transaction goes on.
            (void)transRollback(hdbc, transTypeSavepoint, sql_transid);
        }
    } catch (...) {
        // Every record is rolled back whatever the core answers; the
        // failure reported is the statement's.
    }
    cxpReleaseBlobParams(hstmt);
}

extern "C" void cxpAbandonModStmt(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    const auto *sxp = static_cast<const STMT_EXEC *>(hstmt->execpkt);
    if (sxp == nullptr || hstmt->state != SS_NEED_DATA) return;
    // A positioned UPDATE keeps waiting for data until its transaction
    // ends; an INSERT or a searched UPDATE whose data never came is undone.
    if (sxp->stype == sqlINSERT || (sxp->stype == sqlUPDATE && sxp->cursorName == nullptr)) cxpRollbackModStmt(hstmt);
}

extern "C" KIV_RETCODE setStmtLastError(KIV_STMT hstmt, KIV_RETCODE rc, const char *text) {
    KIV_ASSERT(hstmt != nullptr);
    hstmt->lastError = nullptr;
    // The text lives with the execution: the raise that reports it comes
    // before the execution's memory goes.
    if (text != nullptr) hstmt->lastError = kiv::tagStrdup(hstmt->exectag, text);
    return rc;
}

extern "C" ZSQL_TBL_INFO *cxpTableInfo(OPEN_DB *odb, uint16_t tblNdx) {
    for (uint16_t i = 0; odb->tblInfo != nullptr && i < odb->tiCount; ++i)
        if (odb->tblInfo[i].tblNdx == tblNdx) return &odb->tblInfo[i];
    return nullptr;
}

extern "C" void cxpReleaseBlobParams(KIV_STMT hstmt) {
    auto *params = static_cast<PAR_BINDING *>(hstmt->params);
    for (uint16_t i = 0; params != nullptr && i < hstmt->nopars; ++i) {
        if (params[i].blobCursor == nullptr) continue;
        kiv::CatchSuspended aside(hstmt->hErr);
        (void)kiv_cursorFree(params[i].blobCursor); // a clone let go: nothing to report
        params[i].blobCursor = nullptr;
    }
}

extern "C" KIV_RETCODE addValToColumnValues(KIV_STMT hstmt, SCH_COL_INFO_C col, const KIV_VALUE *val,
                                            KIV_COLUMN_VALUE *cvals, uint32_t *count) {
    KIV_ASSERT(hstmt != nullptr && col != nullptr && val != nullptr && cvals != nullptr && count != nullptr);
    KIV_COLUMN_VALUE &cv = cvals[*count];
    cv.columnId = sch_col_constant(col);
    kiv_valueInit(&cv.value);
    // The converted value lives with the row.
    const KIV_RETCODE rc = valConvertToColumn(&cv.value, val, col, hstmt->rowtag, hstmt);
    if (rc < 0) return setStmtLastError(hstmt, rc, sch_col_name(col));
    if (cv.value.type == KIV_CLOB && cv.value.status == vsOKAY && cv.value.len > 0 && cv.value.vt.pv != nullptr &&
        static_cast<const char *>(cv.value.vt.pv)[cv.value.len - 1] == '\0')
        --cv.value.len; // the object's bytes, without the text's terminator
    ++*count;
    return sOKAY;
}

extern "C" KIV_RETCODE addValToBlobParameter(KIV_STMT hstmt, SCH_COL_INFO_C col, const KIV_VALUE *val,
                                             KIV_CURSOR cursor) {
    KIV_ASSERT(hstmt != nullptr && col != nullptr && val != nullptr && val->type == KIV_PARAMREF);
    const int16_t n = val->vt.i16v;
    if (n < 0 || n >= hstmt->nopars || hstmt->params == nullptr)
        return setStmtLastError(hstmt, eSQL_INVPARAM, sch_col_name(col));
    PAR_BINDING &par = static_cast<PAR_BINDING *>(hstmt->params)[n];
    const KIV_TYPE colType = sch_col_data_type(col);
    const bool fits = insert_exec::charType(par.ptype)
                          ? kiv::exec::charLobType(colType)
                          : par.ptype == colType || (par.ptype == KIV_BINARY && colType == KIV_BLOB);
    if (!fits) return setStmtLastError(hstmt, eSQL_BADBLOBPAR, sch_col_name(col));
    // The cursor of the previous row of a multi-row UPDATE goes.
    if (par.blobCursor != nullptr) {
        kiv::CatchSuspended aside(hstmt->hErr);
        (void)kiv_cursorFree(par.blobCursor); // a clone let go: nothing to report
        par.blobCursor = nullptr;
    }
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hstmt->hErr); // the core's refusal is reported with the column
        rc = kiv_cursorGetClone(cursor, &par.blobCursor);
    }
    if (rc < 0) {
        par.blobCursor = nullptr;
        return setStmtLastError(hstmt, rc, sch_col_name(col));
    }
    par.data_type = colType;
    par.blobColId = sch_col_constant(col);
    par.blobPos = 0;
    return sOKAY;
}

extern "C" KIV_RETCODE insertRowFromValues(KIV_STMT hstmt, OPEN_DB *odb, uint16_t tblNdx,
                                           const KIV_COLUMN_VALUE *values, uint32_t count, KIV_ROWID_T *pRowId) {
    KIV_ASSERT(hstmt != nullptr && odb != nullptr && odb->hDb != nullptr && pRowId != nullptr);
    SCH_TBL_INFO_C tbl = sch_table(odb->hDb->sch, tblNdx);
    if (tbl == nullptr) return setStmtLastError(hstmt, eTABNOTFOUND, odb->name);
    const char *tblName = sch_tbl_name(tbl);
    const char *keyCol = insert_exec::generatedKeyColumn(tbl);
    if (keyCol != nullptr) KIV_TRY(insert_exec::reserveRowId(hstmt, keyCol));
    KIV_RETCODE rc = sOKAY;
    KIV_ROWID_T rid = 0;
    {
        // The core's refusal comes back here, to be reported with the
        // table's name.
        kiv::CatchSuspended aside(hstmt->hErr);
        rc = kiv_dbInsertRowByValue(odb->hDb, kiv::exec::tableIdOf(tblNdx), values, count, &odb->tmpCursor);
        if (rc >= 0) {
            const KIV_RETCODE got = kiv_cursorGetRowId(odb->tmpCursor, &rid);
            if (got < 0) rc = got;
        }
    }
    if (rc == eNOCOLUMNVALUE) rc = eNOTNULL;
    // A text cut to its column's length is refused: the row would not
    // hold what the statement gave. The core has written it, cut; it goes
    // again at once, so that a refused row leaves nothing even where the
    // statement goes on (an IMPORT that passes over failed records).
    if (rc == sTRUNCATE) {
        kiv::CatchSuspended aside(hstmt->hErr);
        const KIV_RETCODE del = kiv_cursorDeleteRow(odb->tmpCursor);
        rc = del < 0 ? del : eSTRTOOLONG;
    }
    if (rc < 0) return setStmtLastError(hstmt, rc, tblName);
    if (keyCol != nullptr) insert_exec::recordRowId(hstmt, rid);
    odb->lastinstab = tblNdx;
    *pRowId = rid;
    return sOKAY;
}

extern "C" KIV_RETCODE cxpInsertRowFromValues(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->row != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    const insert_exec::Target t = insert_exec::targetOf(sxp);
    ZSQL_TBL_INFO *ti = cxpTableInfo(t.odb, t.tblNdx);
    if (ti == nullptr) return setStmtLastError(hstmt, eTABNOTFOUND, t.odb->name);
    ti->lastRowId = 0;
    // IMPORT's row was filled from its file; an INSERT's comes from its code.
    if (sxp->stype != sqlIMPORT) {
        for (uint16_t k = 0; k < m->norcols; ++k) kiv_valueInit(&sxp->row[k]);
        (void)eeeEvaluate(EVAL_COLUMNS, sxp);
    }

    SCH_INFO_C sch = t.odb->hDb->sch;
    KIV_COLUMN_VALUE *values = insert_exec::columnValues(hstmt, m->norcols);
    uint32_t count = 0;
    bool dataAtExec = false;
    for (uint16_t k = 0; k < m->norcols; ++k) {
        const KIV_VALUE &v = sxp->row[k];
        SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(t.tblNdx, sxp->rcols[k].colNdx));
        if (col == nullptr) continue; // dropped since the statement was compiled
        if (kiv::exec::storedLobValue(v)) return setStmtLastError(hstmt, eNOTIMPLEMENTED, sch_col_name(col));
        if (v.status == vsNOVAL) continue; // the column's default
        if (v.type == KIV_PARAMREF && sch_col_is_lob(col)) {
            dataAtExec = true;
            continue;
        }
        KIV_TRY(addValToColumnValues(hstmt, col, &v, values, &count));
    }
    // A row that may not be made whole or not at all goes under the
    // statement's savepoint after all.
    if (sxp->savepointDeferred && (dataAtExec || !insert_exec::valuesStoredAsGiven(values, count, sch)))
        KIV_TRY(cxp_transTakeDeferredSavepoint(sxp));
    KIV_ROWID_T rid = 0;
    KIV_TRY(insertRowFromValues(hstmt, t.odb, t.tblNdx, values, count, &rid));
    PSP_FREE_MEM(values, hstmt->exectag);
    cxpVerifyRowChecks(sxp, t.odb->tmpCursor);
    ti->lastRowId = rid;
    hdbc->LastInsertRid = rid;

    if (dataAtExec) {
        for (uint16_t k = 0; k < m->norcols; ++k) {
            const KIV_VALUE &v = sxp->row[k];
            if (v.status == vsNOVAL || v.type != KIV_PARAMREF) continue;
            SCH_COL_INFO_C col = sch_find_col_by_constant(sch, kiv::exec::columnIdOf(t.tblNdx, sxp->rcols[k].colNdx));
            if (col == nullptr || !sch_col_is_lob(col)) continue;
            KIV_TRY(addValToBlobParameter(hstmt, col, &v, t.odb->tmpCursor));
        }
        hstmt->state = SS_NEED_DATA;
    }
    ++sxp->totrows;
    return sOKAY;
}

extern "C" STMT_EXEC *cxpInitInsert(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    auto *m = static_cast<MOD_STMT *>(hstmt->stmtpkt);
    if (m->notabs != 1) raise(hstmt, eSQL_SYSTEM, "INSERT packet without its table");
    // The stack, the row, the result columns and the code; an INSERT has
    // no plan and no column references.
    uint8_t *data = packetData(m);
    // Closing or releasing the statement, on the handle floor below,
    // reaches the state through this.
    sqlSetExecClose(cxpCloseStmtExec);
    auto *sxp = kiv::tagNew<STMT_EXEC>(hstmt->exectag);
    if (sxp == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->hstmt = hstmt;
    sxp->stype = hstmt->stype;
    sxp->ssp = m;
    sxp->xstack = insert_exec::execValues(hstmt, m->xstacksz);
    sxp->row = insert_exec::execValues(hstmt, m->norcols);
    sxp->rcols = reinterpret_cast<RCOL_DATA *>(data);
    sxp->pcode = data + m->pcodepos;
    if (m->noarrays > 0) sxp->arrays = reinterpret_cast<ARRAY_DATA *>(data + m->arraypos);
    sxp->curr_tcol = -1;
    // The table entry is the state's own, with this execution's database.
    sxp->tabdata = kiv::tagNew<TABLE_ACCESS>(hstmt->exectag);
    if (sxp->tabdata == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    std::memcpy(sxp->tabdata, data + m->tabpos, sizeof(TABLE_ACCESS));
    sxp->tabdata[0].corrnm = nullptr;

    const char *dbName = reinterpret_cast<const char *>(data + m->dbspos);
    int dbno = insert_exec::openDbNamed(hdbc, dbName);
    if (dbno < 0) {
        ZSQL_DBID opened = 0;
        const KIV_RETCODE rc = catOpenDatabase(hdbc, dbName, KIV_OPEN_SHARED, &opened);
        if (rc < 0) raise(hstmt, rc, dbName);
        dbno = opened;
    }
    OPEN_DB &odb = hdbc->dbs[dbno];
    sxp->tabdata[0].dbno = static_cast<ZSQL_DBID>(dbno);
    if (m->noudfs > 0) cxpInitUDF(m->noudfs, reinterpret_cast<const char *>(data + m->udfspos), sxp);
    if (sqlDbReadOnly(&odb)) raise(hstmt, eREADONLY, odb.name);
    if (sch_table(odb.hDb->sch, sxp->tabdata[0].tblNdx) == nullptr) raise(hstmt, eTABNOTFOUND, odb.name);
    insert_exec::assignInsertLocks(sxp, m, odb.hDb);
    hstmt->nocols = 0;
    return sxp;
}

extern "C" void cxpInsert(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    cxpRefuseInBeforeTrigger(hstmt);
    hstmt->lastError = nullptr;
    STMT_EXEC *sxp = cxpInitInsert(hstmt);
    hstmt->execpkt = sxp;
    const auto *m = static_cast<const MOD_STMT *>(sxp->ssp);
    KIV_SQL hdbc = hstmt->hdbc;
    const OPEN_DB &odb = hdbc->dbs[sxp->tabdata[0].dbno];

    kiv::exec::ModRollback rollback(hstmt);
    if (sxp->noTrans > 0) {
        sxp->savepointDeferred = insert_exec::mayDeferSavepoint(sxp, m);
        KIV_RETCODE rc = cxp_transStartByStmt(sxp);
        if (rc < 0) raise(hstmt, rc, odb.name);
        rollback.arm();
        // Nothing is changed yet: a failure here leaves nothing to undo.
        if (sxp->savepointDeferred && !insert_exec::targetInsertsAtomically(sxp, insert_exec::targetOf(sxp))) {
            rc = cxp_transTakeDeferredSavepoint(sxp);
            if (rc < 0) raise(hstmt, rc, odb.name);
        }
    }
    hstmt->state = SS_EXECREADY;
    sxp->totrows = 0;
    // A statement without its savepoint has no trigger (above).
    const bool triggers = !sxp->savepointDeferred;
    if (triggers) cxpStatementTrig(sxp, KIV_TRIG_BEFORE, KIV_TRIG_INSERT);

    if ((m->flags & ZSQL_SF_INSERTQUERY) != 0) {
        insert_exec::insertFromQuery(sxp);
        // The statement is its own again.
        KIV_ASSERT(hstmt->execpkt == sxp && hstmt->stype == sxp->stype && hstmt->stmtpkt == m);
        hstmt->state = SS_EXECREADY;
    } else {
        const KIV_RETCODE rc = cxpInsertRowFromValues(sxp);
        if (rc < 0) raise(hstmt, rc, hstmt->lastError);
    }

    if (hstmt->state == SS_NEED_DATA) {
        // The row waits for its large objects; the data's last piece ends
        // the statement's transaction part.
        rollback.disarm();
        cxpCleanupUDF(sxp);
        return;
    }
    if (triggers) cxpStatementTrig(sxp, KIV_TRIG_AFTER, KIV_TRIG_INSERT);
    if (sxp->noTrans > 0) {
        const KIV_RETCODE rc = cxp_transEndByStmt(sxp);
        if (rc < 0) raise(hstmt, rc, odb.name);
    }
    rollback.disarm();
    cxpCleanupUDF(sxp);
}
