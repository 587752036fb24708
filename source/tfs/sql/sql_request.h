/*
 * sql_request.h - what the stubs of the SQL request server share: the
 * reading of one request's parameters with its handles translated through
 * the session table, the reply, the verbose line, and the list of the
 * operations in table order.
 *
 * A handle the session does not hold with the expected kind makes the
 * request's result eINVHANDLE; the stub reads the rest of its parameters
 * all the same (the stream stays in step) and calls nothing. Strings read
 * for a request live on its own tag, freed with the request. Used by the
 * files of this folder only, on the connection's worker thread.
 */
#ifndef KIV_TFS_SQL_REQUEST_H
#define KIV_TFS_SQL_REQUEST_H

#include "psp/psp.h"
#include "psp/psp_log.h"
#include "tfs/sql/sql_server.h"
#include "transport/conn/transport.h"

namespace kiv::tfssql {

// Largest buffer a request may make the server allocate for an output
// (error texts, large-object pieces); a larger size gets eNOMEMORY.
constexpr uint64_t kMaxOutputBuffer = 16u << 20;

// One request, from its handle to its verbose line. A stub builds it, reads every parameter in
// wire order, makes the call while ok() holds, then writes reply(), the outputs and done(). Two
// kinds of failure are kept apart: one in the operation is stored in result and travels to the
// client, while one in the stream, or one that leaves a parameter unread, is a method's return
// value and ends the stub at once. An unknown handle, for example, gives result eINVHANDLE but
// return value sOKAY.
class Request {
  public:
    // Neither ctx nor ctx->conn may be null; sqlRequestHandler checks both before it calls a stub.
    // Nothing is read or allocated here, so a request without strings or buffers never makes a
    // tag.
    explicit Request(ZHS_CONN_CTX *ctx) : ctx_(ctx), conn(ctx->conn) {}
    // A copy would hold the same tag_, and the second destructor would free it again.
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    // Runs on every way out of a stub, the early returns of KIV_TRY included, so stubs free none
    // of their strings or buffers themselves. Whatever lives on the tag must be sent before the
    // Request goes out of scope, and no pointer to it may outlive the stub.
    ~Request() {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }

    ZHS_CONN_CTX *ctx() const { return ctx_; }
    // Tests for sOKAY exactly, so sTRUNCATE does not count as ok. Stubs that still send data after
    // a truncation, such as call_kiv_stmtFetch, compare result themselves.
    bool ok() const { return result == sOKAY; }
    // The request's tag (made on first use; NULL when memory runs out).
    PSP_MEMTAG tag() {
        // The return code is dropped because callers test the tag itself for null. After a failure
        // tag_ is still null, so the next call tries again.
        if (tag_ == nullptr)
            (void)psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__);
        return tag_;
    }
    // Marks the request failed with code unless an earlier step failed.
    void fail(KIV_RETCODE code) {
        // The first cause wins: with eINVHANDLE stored, a later fail(eNOMEMORY) changes nothing.
        // Any other result than sOKAY blocks the new code too, which is why stubs set result back
        // to sOKAY after a sizing call, before they ask for a buffer.
        if (result == sOKAY) result = code;
    }

    // Reads a connection handle, which travels as a uint64, and has findConn turn it into the
    // context. The trailing underscore is needed because the class already has a field named conn.
    [[nodiscard]] KIV_RETCODE conn_(CONN_CTX **out) {
        uint64_t v = 0;
        KIV_TRY(tl_getParamUInt64(conn, &v));
        *out = findConn(ctx_, v);
        // An unknown handle is a failure of the request and not of the stream: the eight bytes
        // were read, so the stub goes on to the next parameter. *out is null from here on, and
        // only a call guarded by ok() may use it.
        if (*out == nullptr) fail(eINVHANDLE);
        return sOKAY;
    }
    // The statement counterpart of conn_(), with findStmt doing the lookup. The return value tells
    // only whether the number could be read; whether the statement exists is told by ok().
    [[nodiscard]] KIV_RETCODE stmt(STMT_CTX **out) {
        uint64_t v = 0;
        KIV_TRY(tl_getParamUInt64(conn, &v));
        *out = findStmt(ctx_, v);
        // Same rule as for a connection: record the failure, report sOKAY and let the caller read
        // on.
        if (*out == nullptr) fail(eINVHANDLE);
        return sOKAY;
    }
    // The handle of the kind out asks for.
    [[nodiscard]] KIV_RETCODE handle(CONN_CTX **out) { return conn_(out); }
    // The overloads let serveOn write r.handle(&c) for either kind; the type of c picks the
    // lookup. A further kind of context needs its own overload here before serveOn can be used
    // with it.
    [[nodiscard]] KIV_RETCODE handle(STMT_CTX **out) { return stmt(out); }
    // A string into a new allocation on the request's tag (NULL stays NULL).
    [[nodiscard]] KIV_RETCODE str(char **out) {
        *out = nullptr;
        // The tag is fetched before the stream is touched, since the string needs somewhere to go.
        PSP_MEMTAG t = tag();
        // Returned instead of stored with fail(), because the string is still unread. If the stub
        // went on, its next read would take the bytes of this string for another parameter.
        if (t == nullptr) return eNOMEMORY;
        return tl_getParamString(conn, out, t);
    }

    // Writes the result.
    [[nodiscard]] KIV_RETCODE reply() { return tl_putParamFcnRet(conn, result); }
    // Flushes the reply and writes the verbose line "<result>=<call>(<handle>)".
    [[nodiscard]] KIV_RETCODE done(const char *call, const void *handle) {
        // The flush comes first, so a reply that could not be sent leaves no verbose line. It also
        // happens while the Request is alive, hence before the buffers on its tag are freed.
        KIV_TRY(tl_send(conn));
        // Both globalCtx and its params may be absent; the request is then served without a log
        // line.
        const ZHS_PARAMS *p = ctx_->globalCtx != nullptr ? ctx_->globalCtx->params : nullptr;
        if (p != nullptr && p->verbose != 0)
            (void)psp_logEx_with_time(p->pl_ctx, "%d=%s(%p)\n", result, call, handle); // the log's answer is not needed
        // Success here means that the reply went out, whatever result holds. A call that failed
        // with an error still ends in sOKAY, since the client already has the code, and
        // sqlRequestHandler passes this value up as its own.
        return sOKAY;
    }
    // reply() and done() for a request without outputs.
    [[nodiscard]] KIV_RETCODE answer(const char *call, const void *handle) {
        // The result has to be in the stream before done() flushes it. A stub with outputs must
        // call the two itself and write its outputs in between, as serveOn does.
        KIV_TRY(reply());
        return done(call, handle);
    }

    // What the client will be told. Stubs assign the outcome of their call directly, which
    // overwrites, whereas fail() only fills in a first failure; assign only after ok() was tested,
    // or an earlier eINVHANDLE is lost.
    KIV_RETCODE result = sOKAY;

  private:
    // Borrowed from the dispatcher; the destructor leaves it alone.
    ZHS_CONN_CTX *ctx_;
    // Owned by the request. Null means that no tag has been made, and the destructor then has
    // nothing to free.
    PSP_MEMTAG tag_ = nullptr;

  public:
    // Taken from ctx->conn, and public because the stubs read their further parameters from it and
    // write their outputs to it directly.
    TX_CONN conn;
};

// Fills the read slot of serveOn for an operation whose only parameter is the handle.
[[nodiscard]] inline KIV_RETCODE readNothing(Request &) { return sOKAY; }
// Fills the send slot for an operation whose reply is the result alone.
[[nodiscard]] inline KIV_RETCODE sendNothing(Request &) { return sOKAY; }

// The common shape of a stub: its handle (Ctx: a connection or a statement
// context), what read(r) reads after it, call(context) when every handle was
// found, the result, what send(r) writes after it (send sees the result),
// then the flush and the verbose line.
template <class Ctx, class Read, class Call, class Send>
KIV_RETCODE serveOn(ZHS_CONN_CTX *ctx, const char *name, Read read, Call call, Send send) {
    // Lives until serveOn returns, so strings that read() places on its tag are still valid in
    // call() and send().
    Request r(ctx);
    // Stays null when the handle is unknown; done() then logs a null pointer.
    Ctx *c = nullptr;
    // Ctx has to be named by the caller, as no argument reveals it. It selects the handle()
    // overload and the type that call() receives.
    KIV_TRY(r.handle(&c));
    // Not guarded by ok(): parameters after a bad handle are still in the stream and must be
    // consumed. An error from read() ends the request without any reply.
    KIV_TRY(read(r));
    // Skipped after a bad handle, so call() never gets a null context and needs no check of its
    // own.
    if (r.ok()) r.result = call(c);
    // The client reads the result first and decides from it which outputs follow, so this must
    // come before send().
    KIV_TRY(r.reply());
    // Runs for a failed request as well. Each send() therefore has to test the result itself and
    // write nothing where the client expects nothing.
    KIV_TRY(send(r));
    return r.done(name, c);
}

// The operations in table order: {name, stub}.
#define KIV_SQL_OPERATIONS(X)                                                                                          \
    X("AllocConnect", call_kiv_tfsAllocSql)                                                                            \
    X("AllocConnectEx", call_kiv_tfsAllocSqlEx)                                                                        \
    X("AllocStmt", call_kiv_sqlAllocStmt)                                                                              \
    X("AllocStmtJNI", call_kiv_sqlAllocStmtJNI)                                                                        \
    X("AssignBinaryParam", call_kiv_stmtAssignBinaryParam)                                                             \
    X("AssignBlobParam", call_kiv_stmtAssignBlobParam)                                                                 \
    X("AssignClobParam", call_kiv_stmtAssignClobParam)                                                                 \
    X("AssignDateParam", call_kiv_stmtAssignDateParam)                                                                 \
    X("AssignDecimalParam", call_kiv_stmtAssignDecimalParam)                                                           \
    X("AssignDoubleParam", call_kiv_stmtAssignDoubleParam)                                                             \
    X("AssignFloatParam", call_kiv_stmtAssignFloatParam)                                                               \
    X("AssignGuidParam", call_kiv_stmtAssignGuidParam)                                                                 \
    X("AssignInt16Param", call_kiv_stmtAssignInt16Param)                                                               \
    X("AssignInt32Param", call_kiv_stmtAssignInt32Param)                                                               \
    X("AssignInt64Param", call_kiv_stmtAssignInt64Param)                                                               \
    X("AssignInt8Param", call_kiv_stmtAssignInt8Param)                                                                 \
    X("AssignNullParam", call_kiv_stmtAssignNullParam)                                                                 \
    X("AssignStringParam", call_kiv_stmtAssignStringParam)                                                             \
    X("AssignTimeParam", call_kiv_stmtAssignTimeParam)                                                                 \
    X("AssignTimestampParam", call_kiv_stmtAssignTimestampParam)                                                       \
    X("CloseDB", call_kiv_sqlCloseDatabase)                                                                            \
    X("CloseStmt", call_kiv_stmtClose)                                                                                 \
    X("Connect", call_kiv_sqlConnect)                                                                                  \
    X("Connected", call_kiv_sqlConnected)                                                                              \
    X("ConnectJNI", call_kiv_sqlConnectJNI)                                                                            \
    X("Disconnect", call_kiv_sqlDisconnect)                                                                            \
    X("End", call_kiv_sqlEnd)                                                                                          \
    X("EndRollbackEx", call_kiv_sqlEndRollbackEx)                                                                      \
    X("ExecDirect", call_kiv_stmtExecuteDirect)                                                                        \
    X("ExecDirectEx", call_kiv_stmtExecuteDirectEx)                                                                    \
    X("ExecProc", call_kiv_stmtExecuteProcedure)                                                                       \
    X("ExecuteEx", call_kiv_stmtExecuteEx)                                                                             \
    X("Fetch", call_kiv_stmtFetch)                                                                                     \
    X("FetchScroll", call_kiv_stmtFetchScroll)                                                                         \
    X("FreeConn", call_kiv_sqlFree)                                                                                    \
    X("FreeEncrypt", call_kiv_sqlFreeEncrypt)                                                                          \
    X("FreeStmt", call_kiv_stmtFree)                                                                                   \
    X("FreeDiagInfo", call_kiv_stmtFreeDiagInfo)                                                                       \
    X("GetColDescr", call_kiv_stmtGetColDescr)                                                                         \
    X("GetColumnBlob", call_kiv_stmtGetColumnBlob)                                                                     \
    X("GetColumnClob", call_kiv_stmtGetColumnClob)                                                                     \
    X("GetCurrentDbName", call_kiv_sqlGetCurrentDbName)                                                                \
    X("GetCursorName", call_kiv_stmtGetCursorName)                                                                     \
    X("GetData", call_kiv_stmtGetData)                                                                                 \
    X("GetDateTimeFormat", call_kiv_sqlGetDateTimeFormat)                                                              \
    X("GetDateSeparator", call_kiv_sqlGetDateSeparator)                                                                \
    X("GetDiagStack", call_kiv_stmtGetDiagStack)                                                                       \
    X("GetErrorInfo", call_kiv_stmtGetLastError)                                                                       \
    X("GetErrorMsg", call_kiv_getErrorMsg)                                                                             \
    X("GetCursorStatus", call_kiv_stmtGetCursorStatus)                                                                 \
    X("GetErrorStat", call_kiv_stmtGetErrorStat)                                                                       \
    X("GetLastError", call_kiv_sqlGetLastError)                                                                        \
    X("GetNumParams", call_kiv_stmtGetNumParams)                                                                       \
    X("GetNumResultCols", call_kiv_stmtGetNumResultCols)                                                               \
    X("GetOptions", call_kiv_sqlGetOptions)                                                                            \
    X("GetOption", call_kiv_sqlGetOption)                                                                              \
    X("GetParameterDescr", call_kiv_stmtGetParameterDescr)                                                             \
    X("GetParamName", call_kiv_stmtGetParamName)                                                                       \
    X("GetRowCount", call_kiv_stmtGetRowCount)                                                                         \
    X("GetRowid", call_kiv_stmtGetRowid)                                                                               \
    X("GetStmtType", call_kiv_stmtGetStmtType)                                                                         \
    X("GetTableName", call_kiv_stmtGetTableName)                                                                       \
    X("GetTimeFormat", call_kiv_sqlGetTimeFormat)                                                                      \
    X("InitDB", call_kiv_sqlInitDatabase)                                                                              \
    X("MoreResults", call_kiv_stmtMoreResults)                                                                         \
    X("OpenDatabase", call_kiv_sqlOpenDatabase)                                                                        \
    X("ParamData", call_kiv_stmtParamData)                                                                             \
    X("Prepare", call_kiv_stmtPrepare)                                                                                 \
    X("PrepareEx", call_kiv_stmtPrepareEx)                                                                             \
    X("PrepareJNI", call_kiv_stmtPrepareJNI)                                                                           \
    X("PutData", call_kiv_stmtPutData)                                                                                 \
    X("Release", call_kiv_sqlRelease)                                                                                  \
    X("Savepoint", call_kiv_sqlSavepoint)                                                                              \
    X("SetCatalog", call_kiv_sqlSetCatalog)                                                                            \
    X("SetCatalogFromFile", call_kiv_sqlSetCatalogFromFile)                                                            \
    X("SetCursorName", call_kiv_stmtSetCursorName)                                                                     \
    X("SetCursorPosition", call_kiv_stmtSetCursorPosition)                                                             \
    X("SetCursorSensitivity", call_kiv_stmtSetCursorSensitivity)                                                       \
    X("SetCursorType", call_kiv_stmtSetCursorType)                                                                     \
    X("SetCursorUpdateable", call_kiv_stmtSetCursorUpdateable)                                                         \
    X("SetEncrypt", call_kiv_sqlSetEncrypt)                                                                            \
    X("SetFilePath", call_kiv_stmtSetFilePath)                                                                         \
    X("SetOptions", call_kiv_sqlSetOptions)                                                                            \
    X("SetOption", call_kiv_sqlSetOption)                                                                              \
    X("SetQueryHandle", call_kiv_stmtSetQueryHandle)                                                                   \
    X("shutdown", call_kiv_sql_shutdown)                                                                               \
    X("Start", call_kiv_sqlStartUpdate)                                                                                \
    X("StartSnapshot", call_kiv_sqlStartSnapshot)                                                                      \
    X("Transact", call_kiv_sqlTransact)                                                                                \
    X("TransStatus", call_kiv_sqlTransStatus)

// Prototypes come from the same list that fills the table in the dispatcher, so the two cannot
// drift apart. A new operation needs its X line, a definition with this signature in kiv::tfssql,
// and a new number in the static_assert that counts the rows.
#define KIV_SQL_DECLARE_STUB(name, stub) [[nodiscard]] KIV_RETCODE stub(ZHS_CONN_CTX *ctx);
KIV_SQL_OPERATIONS(KIV_SQL_DECLARE_STUB)
#undef KIV_SQL_DECLARE_STUB

} // namespace kiv::tfssql

#endif /* KIV_TFS_SQL_REQUEST_H */
