/*
 * stmt_alloc.cpp - making, closing and releasing a statement
 * (kiv_sqlAllocStmt, kiv_sqlAllocStmtJNI; stmtClose and stmtFree, which
 * the public close and free calls of api/ and the release of a connection
 * use).
 *
 * A statement's execution state belongs to the executor, on a floor above
 * this one: the executor installs the function that closes a state
 * (sqlSetExecClose) when it builds one, and closing or releasing a
 * statement calls it, so that every way a statement goes (its close, its
 * release, the release or disconnection of its connection, a database
 * closed under it) lets its read locks, core cursors and sorts go too.
 *
 * A statement's tags carry the allocation's unwind target while it is
 * built: a failed allocation (or a failed tag or registration) frees every
 * tag made so far, releases the connection's memory reserve
 * (errSqlNoMemory) and returns eNOMEMORY, leaving the connection as it was.
 */
#include <atomic>

#include "sql/compiler/sql_compiler.h"
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/registry/handle_registry.h"
#include "psp/tag_new.h"
#include "psp/unwind.h"

namespace {

// The tags of a statement in the order they are made; freed in reverse,
// so the record's own tag goes last.
struct StmtTags {
    PSP_MEMTAG hndl = nullptr;
    PSP_MEMTAG stmt = nullptr;
    PSP_MEMTAG exec = nullptr;
    PSP_MEMTAG row = nullptr;
    PSP_MEMTAG parse = nullptr;
    void freeAll() {
        for (PSP_MEMTAG *t : {&parse, &row, &exec, &stmt, &hndl}) {
            if (*t != nullptr) PSP_FREE_TAG(*t);
            *t = nullptr;
        }
    }
};

#if KIV_ASSERTIONS_ON
// The connection's statement list: links agree both ways, the head has no
// newer and the tail no older statement, and numbers fall from head to tail.
void checkStmtList(KIV_SQL hdbc) {
    KIV_STMT prev = nullptr;
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; prev = s, s = s->next) {
        KIV_ASSERT(s->hdbc == hdbc && s->prev == prev);
        KIV_ASSERT(prev == nullptr || prev->hstmt_no > s->hstmt_no);
    }
    KIV_ASSERT(hdbc->hstmttail == prev);
}
#else
void checkStmtList(KIV_SQL) {}
#endif

[[nodiscard]] KIV_RETCODE buildStatement(KIV_SQL hdbc, PSP_UNWIND_TARGET *exit, StmtTags *tags, KIV_STMT *out) {
    KIV_TRY(psp_createTagEx_rc(exit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tags->hndl, __FILE__, __LINE__));
    auto *hstmt = kiv::tagNew<STMT_DATA_S>(tags->hndl);
    hstmt->hzsql.htype = HTYPE_HSTMT;
    hstmt->hzsql.h = hstmt;
    hstmt->stmthndltag = tags->hndl;
    KIV_TRY(psp_createTagEx_rc(exit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tags->stmt, __FILE__, __LINE__));
    KIV_TRY(psp_createTagEx_rc(exit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tags->exec, __FILE__, __LINE__));
    KIV_TRY(psp_createTagEx_rc(exit, 0, STACK_ALLOCATOR, nullptr, nullptr, &tags->row, __FILE__, __LINE__));
    hstmt->stmttag = tags->stmt;
    hstmt->exectag = tags->exec;
    hstmt->rowtag = tags->row;
    hstmt->hdbc = hdbc;
    hstmt->hErr = hdbc->hErr;
    hstmt->use_btree = true;
    hstmt->lineNum = 0;
    hstmt->fileName = nullptr;
    hstmt->errStat.code = sOKAY;
    // The parser: its tag, its state and record, bound to the SQL grammar.
    KIV_TRY(psp_createTagEx_rc(exit, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tags->parse, __FILE__, __LINE__));
    KIV_TRY(sqlParseBind(hstmt, tags->parse));
    KIV_ASSERT(hstmt->state == SS_LIMBO && hstmt->stype == sqlNOSTMT);
    *out = hstmt;
    return sOKAY;
}

[[nodiscard]] KIV_RETCODE allocStmt(KIV_SQL hdbc, KIV_STMT *pHstmt, bool jni, KIV_BOOL_T scrollable,
                                    KIV_BOOL_T updateable) {
    KIV_TRY(hdbc_call_entry(hdbc));
    if (pHstmt == nullptr) return eINVNULLARG;
    *pHstmt = nullptr;

    StmtTags tags;
    KIV_STMT hstmt = nullptr;
    KIV_RETCODE rc = sOKAY;
    kiv::UnwindFrame frame;
    const int unwound = frame.run([&] { rc = buildStatement(hdbc, frame.target(), &tags, &hstmt); });
    if (unwound == 0 && rc == sOKAY) {
        for (PSP_MEMTAG t : {tags.hndl, tags.stmt, tags.exec, tags.row, tags.parse}) psp_resetTag(nullptr, t);
        rc = sqlRegistryAdd(hstmt, HTYPE_HSTMT);
    }
    if (unwound != 0 || rc != sOKAY) {
        KIV_ASSERT(unwound != 0 || rc == eNOMEMORY);
        tags.freeAll();
        return errSqlNoMemory(hdbc);
    }

    if (jni) {
        if (scrollable != KIV_FALSE) hstmt->cursorType = cursorTypeStatic;
        hstmt->cursorUpdateable = updateable != KIV_FALSE;
    }
    // Newest at the head; the first statement is also the tail.
    hstmt->next = hdbc->hstmtlist;
    if (hdbc->hstmtlist != nullptr) hdbc->hstmtlist->prev = hstmt;
    hdbc->hstmtlist = hstmt;
    if (hdbc->hstmttail == nullptr) hdbc->hstmttail = hstmt;
    hstmt->hstmt_no = hdbc->hstmtallocs++;
    checkStmtList(hdbc);
    *pHstmt = hstmt;
    return sOKAY;
}

} // namespace

namespace {

// Set once by the executor; read by every close. Atomic because
// connections of different threads may build their first states at once.
std::atomic<ZSQL_EXEC_CLOSE_FCN> gExecClose{nullptr};

} // namespace

void sqlSetExecClose(ZSQL_EXEC_CLOSE_FCN fcn) { gExecClose.store(fcn, std::memory_order_release); }

void closeCursor(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    if (hstmt->execpkt == nullptr) return;
    // A state exists only when the executor built it, and it installed
    // the close before that.
    ZSQL_EXEC_CLOSE_FCN fcn = gExecClose.load(std::memory_order_acquire);
    KIV_ASSERT(fcn != nullptr);
    if (fcn != nullptr) (void)fcn(hstmt); // closed all the same; the caller has no one to report a lock release to
}

void freeParserMemory(KIV_STMT hstmt) {
    // The FROM prescan's parse state comes with the query compiler.
    KIV_ASSERT(hstmt->psp != nullptr && hstmt->ts_psp == nullptr);
    psp_freeTagMem(hstmt->psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->psp->selstack = nullptr;
}

void stmtClose(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    const bool resultKind = hstmt->stype == sqlSELECT || hstmt->stype == sqlINSERT || hstmt->stype == sqlUPDATE ||
                            hstmt->stype == sqlDELETE;
    if (resultKind && hstmt->state > SS_PREPARED) {
        closeCursor(hstmt);
        if (hstmt->showplan != nullptr) {
            hstmt->showplan = nullptr;
            hstmt->state = SS_LIMBO;
        } else {
            hstmt->state = hstmt->pCall != nullptr ? SS_EXECUTED : SS_PREPARED;
        }
        hstmt->closeOnCommit = false;
    }
    freeErrorStat(hstmt);
}

void stmtFree(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hzsql.htype == HTYPE_HSTMT);
    KIV_SQL hdbc = hstmt->hdbc;
    stmtClose(hstmt);
    closeCursor(hstmt);
    if (hstmt->prev != nullptr)
        hstmt->prev->next = hstmt->next;
    else
        hdbc->hstmtlist = hstmt->next;
    if (hstmt->next != nullptr)
        hstmt->next->prev = hstmt->prev;
    else
        hdbc->hstmttail = hstmt->prev;
    if (hdbc->cleanupStmt == hstmt) stmtSetCleanup(hstmt, nullptr);
    if (hdbc->fireStmt == hstmt) {
        hdbc->fireStmt = hdbc->fireStmtFresh = nullptr;
        hdbc->fireStmtBusy = false;
    }
    sqlRegistryRemove(hstmt);
    // The error handle must not keep naming a statement that is gone.
    (void)kivErrorSetUserHandlerData(hdbc->hErr, hdbc); // the handle is not NULL: cannot fail
    hstmt->hzsql.htype = HTYPE_FREE;
    freeParserMemory(hstmt);
    StmtTags tags{hstmt->stmthndltag, hstmt->stmttag, hstmt->exectag, hstmt->rowtag, hstmt->psp->parsetag};
    tags.freeAll();
    checkStmtList(hdbc);
}

KIV_EXPORT KIV_RETCODE kiv_sqlAllocStmt(KIV_SQL hdbc, KIV_STMT *pHstmt) {
    KIV_API_TRY
    return allocStmt(hdbc, pHstmt, false, KIV_FALSE, KIV_FALSE);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlAllocStmtJNI(KIV_SQL hdbc, KIV_BOOL_T cursorScrollable, KIV_BOOL_T cursorUpdateable,
                                           KIV_STMT *pHstmt) {
    KIV_API_TRY
    return allocStmt(hdbc, pHstmt, true, cursorScrollable, cursorUpdateable);
    KIV_API_CATCH(eSYS_ERROR)
}
