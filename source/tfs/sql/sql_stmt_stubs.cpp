/*
 * sql_stmt_stubs.cpp - the stubs of the SQL request server about
 * statements: allocation and release, preparation and execution with
 * parameter blocks, procedure calls, data at execution, parameter
 * assignment, and the cursor settings.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "tfs/sql/sql_request.h"

namespace {

using namespace kiv::tfssql;

// A statement handle, then what read() reads; call(s) runs when every
// handle was found; nothing follows the result.
template <class Read, class Call>
KIV_RETCODE onStmt(ZHS_CONN_CTX *ctx, const char *name, Read read, Call call) {
    // The callables share the stub's local variables by reference: read fills them from the stream
    // and call uses them afterwards, so call must not depend on anything read has not set.
    return serveOn<STMT_CTX>(ctx, name, read, call, sendNothing);
}

// Builds the statement in three steps, each run only if the one before succeeded: the SQL
// statement, its context, the session entry. Until the entry exists this function owns the first
// two and must undo them itself. scroll and upd count only when jni is true.
KIV_RETCODE allocStatement(Request &r, CONN_CTX *c, const char *call, KIV_BOOL_T scroll, KIV_BOOL_T upd, bool jni) {
    KIV_STMT h = nullptr;
    STMT_CTX *s = nullptr;
    if (r.ok()) r.result = jni ? kiv_sqlAllocStmtJNI(c->hDbc, scroll, upd, &h) : kiv_sqlAllocStmt(c->hDbc, &h);
    if (r.ok()) r.result = newStmtCtx(c, h, &s);
    uint64_t handle = 0;
    if (r.ok()) r.result = sessionAdd(r.ctx(), CtxKind::Stmt, s, &handle);
    if (!r.ok()) {
        // s is still nullptr when the SQL statement or the context could not be made, and
        // freeStmtCtx accepts that. The context does not free h, so h needs its own release on the
        // next line.
        freeStmtCtx(s);
        if (h != nullptr) (void)kiv_stmtFree(h); // nobody was given it; the first failure is reported
        s = nullptr;
    }
    KIV_TRY(r.reply());
    // The handle follows the result only on success. If this transfer fails, the statement is not
    // lost: the session already holds it, and freeSession releases its context when the transport
    // connection ends.
    if (r.ok()) KIV_TRY(tl_putParamUInt64(r.conn, handle));
    return r.done(call, c);
}

// The request of "PrepareEx" and "PrepareJNI" after the handle.
struct PrepareArgs {
    char *sql = nullptr;
    uint32_t line = 0;
    uint16_t fileFlag = 0;
    char *file = nullptr;
};

// The order of the reads is the wire format: text, line, flag, then the file name. The name is in
// the stream only when the flag is non-zero; reading it regardless would swallow bytes that belong
// to what comes next. Without it, file stays nullptr.
KIV_RETCODE readPrepare(Request &r, PrepareArgs *a) {
    KIV_TRY(r.str(&a->sql));
    KIV_TRY(tl_getParamUInt32(r.conn, &a->line));
    KIV_TRY(tl_getParamUInt16(r.conn, &a->fileFlag));
    if (a->fileFlag != 0) KIV_TRY(r.str(&a->file));
    return sOKAY;
}

// Shared by PrepareEx and PrepareJNI, whose replies differ only in the list of parameter types
// that withParamTypes adds after the statement type and the two counts. The request must have been
// read in full before this is called.
KIV_RETCODE prepareReply(Request &r, STMT_CTX *s, bool withParamTypes, const char *call, const PrepareArgs &a,
                         bool release) {
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0;
    uint16_t nocols = 0;
    if (r.ok()) {
        // A record with a type set counts as bound, and a later execution with the same type only
        // changes its value. Records kept from the previous statement would therefore be taken for
        // bindings the new one does not have.
        if (release) releaseBindings(s);
        r.result = kiv_stmtPrepareEx(s->hStmt, a.sql, a.line, a.file, &stype, &nopars, &nocols);
    }
    KIV_TRY(r.reply());
    if (r.ok()) {
        KIV_TRY(tl_putParamUInt32(r.conn, static_cast<uint32_t>(stype)));
        KIV_TRY(tl_putParamUInt16(r.conn, nopars));
        KIV_TRY(tl_putParamUInt16(r.conn, nocols));
        for (uint16_t p = 1; withParamTypes && p <= nopars; ++p) {
            PAR_TYPE mode = parUNKNOWN;
            KIV_TYPE type = KIV_NOVAL;
            size_t len = 0;
            int16_t nullable = 0;
            // A parameter that cannot be described is still sent, as KIV_NOVAL, and does not
            // change the result, which has already been written. The client can thus count on
            // exactly nopars types: with nopars 3, three int32 values follow the counts.
            if (kiv_stmtGetParameterDescr(s->hStmt, p, &mode, &type, &len, &nullable) != sOKAY) type = KIV_NOVAL;
            KIV_TRY(tl_putParamInt32(r.conn, static_cast<int32_t>(type)));
        }
    }
    return r.done(call, s);
}

// The outputs of an execution: output values and, when asked for, the
// generated keys.
KIV_RETCODE sendExecOutputs(Request &r, const KIV_VALUE *vals, uint16_t nvals, bool keys, const KIV_GENKEY_T &gk) {
    // The values come before the keys, and nothing in the reply announces the keys: the client
    // knows they follow because it asked for them. keys must therefore be the flag of the same
    // request.
    KIV_TRY(return_kivValues(r.conn, vals, nvals));
    if (keys) KIV_TRY(sendGeneratedKeys(r.conn, &gk));
    return sOKAY;
}

// "Assign...Param": statement, parameter name, parameter number, then the
// value read by read(); assign(h, name, parno) makes the call.
template <class Read, class Assign>
KIV_RETCODE assignParam(ZHS_CONN_CTX *ctx, const char *call, Read read, Assign assign) {
    // Both variables live in this frame and are captured by reference, which holds because onStmt
    // reads, calls and replies before it returns. Name and number are both passed on; choosing
    // between them is left to the assign call.
    char *name = nullptr;
    uint16_t parno = 0;
    return onStmt(
        ctx, call,
        [&](Request &r) {
            KIV_TRY(r.str(&name));
            KIV_TRY(tl_getParamUInt16(r.conn, &parno));
            return read(r);
        },
        [&](STMT_CTX *s) { return assign(s->hStmt, name, parno); });
}

// F is a template argument, so the lambda needs no capture and each assign call gets its own
// instance. It suits calls that take nothing beyond the name and the number.
template <KIV_RETCODE (*F)(KIV_STMT, const char *, uint16_t)>
KIV_RETCODE assignNoValue(ZHS_CONN_CTX *ctx, const char *call) {
    return assignParam(ctx, call, readNothing, [](KIV_STMT h, const char *n, uint16_t p) { return F(h, n, p); });
}

// A scalar value read by get() and assigned by F.
template <class T, KIV_RETCODE (*Get)(TX_CONN, T *), KIV_RETCODE (*F)(KIV_STMT, const char *, uint16_t, T)>
KIV_RETCODE assignScalar(ZHS_CONN_CTX *ctx, const char *call) {
    // T must be the exact type that Get writes and F takes, since both are template arguments with
    // fixed signatures; a mismatch fails to compile instead of converting the value silently.
    T value{};
    return assignParam(
        ctx, call, [&](Request &r) { return Get(r.conn, &value); },
        [&](KIV_STMT h, const char *n, uint16_t p) { return F(h, n, p, value); });
}

} // namespace

namespace kiv::tfssql {

KIV_RETCODE call_kiv_sqlAllocStmt(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    KIV_TRY(r.conn_(&c));
    // The two flags are placeholders here: with jni false, allocStatement calls kiv_sqlAllocStmt,
    // which takes neither.
    return allocStatement(r, c, "kiv_sqlAllocStmt", KIV_FALSE, KIV_FALSE, false);
}

KIV_RETCODE call_kiv_sqlAllocStmtJNI(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    int16_t scroll = 0;
    int16_t upd = 0;
    KIV_TRY(r.conn_(&c));
    KIV_TRY(tl_getParamInt16(r.conn, &scroll));
    KIV_TRY(tl_getParamInt16(r.conn, &upd));
    // The flags travel as int16 and any non-zero value counts as true, so a received 2 or -1
    // becomes KIV_TRUE and not a stray boolean value.
    return allocStatement(r, c, "kiv_sqlAllocStmtJNI", scroll != 0 ? KIV_TRUE : KIV_FALSE,
                          upd != 0 ? KIV_TRUE : KIV_FALSE, true);
}

KIV_RETCODE call_kiv_stmtPrepare(ZHS_CONN_CTX *ctx) {
    char *sql = nullptr;
    return onStmt(
        ctx, "kiv_stmtPrepare", [&](Request &r) { return r.str(&sql); },
        [&](STMT_CTX *s) {
            // Done inside the call step, so an unknown handle leaves nothing to release. The old
            // records go even if the new text then fails to prepare.
            releaseBindings(s);
            return kiv_stmtPrepare(s->hStmt, sql);
        });
}

KIV_RETCODE call_kiv_stmtPrepareEx(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    PrepareArgs a;
    KIV_TRY(r.stmt(&s));
    // Read even when the handle was not found; the error is answered only after the whole request
    // has left the stream.
    KIV_TRY(readPrepare(r, &a));
    return prepareReply(r, s, false, "kiv_stmtPrepareEx", a, true);
}

KIV_RETCODE call_kiv_stmtPrepareJNI(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    PrepareArgs a;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(readPrepare(r, &a));
    // The bindings stay with the records, but the new statement has none:
    // every record binds again with its next value.
    return prepareReply(r, s, true, "kiv_stmtPrepareJNI", a, true);
}

KIV_RETCODE call_kiv_stmtExecuteEx(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    int16_t keys = 0;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamInt16(r.conn, &keys));
    // With an unknown handle the block is read but nothing is bound. A binding that fails puts its
    // code in r.result, which then keeps the statement from being executed with incomplete
    // parameters.
    KIV_TRY(getParameters(r.conn, r.ok() ? s : nullptr, &r.result));
    uint16_t nocols = 0;
    KIV_VALUE *vals = nullptr;
    uint16_t nvals = 0;
    KIV_GENKEY_T gk{};
    // gk is passed only when the client asked for keys. The same test decides below whether they
    // are sent, so an unfilled gk does not reach the wire.
    if (r.ok()) r.result = kiv_stmtExecuteEx(s->hStmt, &nocols, &vals, &nvals, keys != 0 ? &gk : nullptr);
    KIV_TRY(r.reply());
    if (r.ok()) {
        KIV_TRY(tl_putParamUInt16(r.conn, nocols));
        KIV_TRY(sendExecOutputs(r, vals, nvals, keys != 0, gk));
    }
    return r.done("kiv_stmtExecuteEx", s);
}

KIV_RETCODE call_kiv_stmtExecuteDirect(ZHS_CONN_CTX *ctx) {
    char *sql = nullptr;
    return onStmt(
        ctx, "kiv_stmtExecuteDirect", [&](Request &r) { return r.str(&sql); },
        [&](STMT_CTX *s) {
            // The text replaces whatever was prepared on this handle, so the parameter records of
            // the earlier statement must not survive it.
            releaseBindings(s);
            return kiv_stmtExecuteDirect(s->hStmt, sql);
        });
}

KIV_RETCODE call_kiv_stmtExecuteDirectEx(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    int16_t keys = 0;
    char *sql = nullptr;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamInt16(r.conn, &keys));
    KIV_TRY(r.str(&sql));
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0;
    uint16_t nocols = 0;
    if (r.ok()) {
        // The new statement has no bindings: the records go with them.
        releaseBindings(s);
        r.result = kiv_stmtPrepareEx(s->hStmt, sql, 0xFFFFFFFFu, nullptr, &stype, &nopars, &nocols);
    }
    // The block is read whatever the preparation gave, so the stream stays
    // in step; its values are bound only to a prepared statement.
    const bool found = s != nullptr;
    KIV_TRY(getParameters(r.conn, found ? s : nullptr, &r.result));
    KIV_VALUE *vals = nullptr;
    uint16_t nvals = 0;
    KIV_GENKEY_T gk{};
    // A preparation that failed is still visible here, because getParameters replaces only a
    // result without an earlier failure. Preparation and binding must both have succeeded for the
    // statement to run.
    if (r.ok()) r.result = kiv_stmtExecuteEx(s->hStmt, &nocols, &vals, &nvals, keys != 0 ? &gk : nullptr);
    KIV_TRY(r.reply());
    // These three results carry outputs; any other is sent alone. The client has to test for the
    // same three codes, or it would wait for fields that do not come or leave some unread. With
    // sNEEDDATA, kiv_stmtParamData and kiv_stmtPutData supply the missing values.
    if (r.result == sOKAY || r.result == sTRUNCATE || r.result == sNEEDDATA) {
        KIV_TRY(tl_putParamUInt32(r.conn, static_cast<uint32_t>(stype)));
        KIV_TRY(tl_putParamUInt16(r.conn, nopars));
        KIV_TRY(tl_putParamUInt16(r.conn, nocols));
        KIV_TRY(sendExecOutputs(r, vals, nvals, keys != 0, gk));
    }
    return r.done("kiv_stmtExecuteDirectEx", s);
}

KIV_RETCODE call_kiv_stmtExecuteProcedure(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    char *name = nullptr;
    uint16_t argc = 0;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(r.str(&name));
    KIV_TRY(tl_getParamUInt16(r.conn, &argc));
    KIV_VALUE *args = nullptr;
    if (argc != 0) {
        PSP_MEMTAG t = r.tag();
        args = t != nullptr ? kiv::tagNewArray<KIV_VALUE>(t, argc) : nullptr;
        // Returned as a transport failure, not as a result: the arguments are still unread and
        // their total length is unknown, so they cannot be skipped and the exchange has to end.
        if (args == nullptr) return eNOMEMORY;
        // An argument the server cannot read ends the exchange: what follows
        // it could not be found.
        KIV_TRY(getProcArgs(r.conn, t, argc, args));
    }
    // With argc 0 no array is made and args is nullptr.
    if (r.ok()) r.result = kiv_stmtCallProcedure(s->hStmt, name, argc, args);
    return r.answer("kiv_stmtCallProcedure", s);
}

KIV_RETCODE call_kiv_stmtParamData(ZHS_CONN_CTX *ctx) {
    uint16_t parno = 0;
    void *token = nullptr;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtParamData", readNothing, [&](STMT_CTX *s) { return kiv_stmtParamData(s->hStmt, &parno, &token); },
        [&](Request &r) { return r.result == sNEEDDATA ? tl_putParamUInt16(r.conn, parno) : sOKAY; });
}

KIV_RETCODE call_kiv_stmtPutData(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    uint32_t type = 0;
    uint32_t len = 0;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt32(r.conn, &type)); // not used
    KIV_TRY(tl_getParamUInt32(r.conn, &len));
    // Checked before memory is requested for a length the client chose. The announced bytes are
    // then left unread, so the exchange must end with a transport code and not with an ordinary
    // result.
    if (len > tl_getMaxParamLength()) return eTX_NETREAD;
    uint8_t *bytes = nullptr;
    if (len != 0) {
        PSP_MEMTAG t = r.tag();
        bytes = t != nullptr ? kiv::tagNewArray<uint8_t>(t, len, PSP_MEM_PLAIN) : nullptr;
        if (bytes == nullptr) {
            // Read and dropped: the stream stays in step.
            KIV_TRY(tl_getParamBytes(r.conn, nullptr, len));
            // Set after the bytes are drained: the client gets eNOMEMORY as a normal result and
            // the connection stays usable, while r.ok() is now false and kiv_stmtPutData is
            // skipped.
            r.fail(eNOMEMORY);
        } else {
            KIV_TRY(tl_getParamBytes(r.conn, bytes, len));
        }
    }
    // A length of 0 is passed on as nullptr with 0 bytes.
    if (r.ok()) r.result = kiv_stmtPutData(s->hStmt, bytes, len);
    return r.answer("kiv_stmtPutData", s);
}

KIV_RETCODE call_kiv_stmtMoreResults(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    uint16_t nocols = 0;
    if (r.ok()) r.result = kiv_stmtMoreResults(s->hStmt);
    // Asked only after a successful move, since the next result may have a different number of
    // columns. If this call fails, its code replaces the success and no count is sent.
    if (r.ok()) r.result = kiv_stmtGetNumResultCols(s->hStmt, &nocols);
    KIV_TRY(r.reply());
    if (r.ok()) KIV_TRY(tl_putParamUInt16(r.conn, nocols));
    return r.done("kiv_stmtMoreResults", s);
}

KIV_RETCODE call_kiv_stmtSetQueryHandle(ZHS_CONN_CTX *ctx) {
    STMT_CTX *query = nullptr;
    // Two handles are read, the statement's and then the query's. The call step runs only when
    // both were found, which is why query is used there without a null check.
    return onStmt(
        ctx, "kiv_stmtSetQueryHandle", [&](Request &r) { return r.stmt(&query); },
        [&](STMT_CTX *s) { return kiv_stmtSetQueryHandle(s->hStmt, query->hStmt); });
}

KIV_RETCODE call_kiv_stmtSetFilePath(ZHS_CONN_CTX *ctx) {
    char *path = nullptr;
    return onStmt(
        ctx, "kiv_stmtSetFilePath", [&](Request &r) { return r.str(&path); },
        [&](STMT_CTX *s) { return kiv_stmtSetFilePath(s->hStmt, path); });
}

KIV_RETCODE call_kiv_stmtClose(ZHS_CONN_CTX *ctx) {
    return onStmt(ctx, "kiv_stmtClose", readNothing, [](STMT_CTX *s) {
        // Closing drops the parameter records but keeps the context and its session entry, so the
        // client's handle stays valid for another preparation.
        releaseBindings(s);
        return kiv_stmtClose(s->hStmt);
    });
}

KIV_RETCODE call_kiv_stmtFree(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    if (r.ok()) {
        releaseBindings(s);
        r.result = kiv_stmtFree(s->hStmt);
        // With any result but eINVHANDLE the statement counts as gone, even if the call reported
        // another error, and its handle must stop working. The entry is removed before the context
        // is freed, so the table does not hold a pointer to freed memory.
        if (r.result != eINVHANDLE) {
            sessionRemove(ctx, s);
            freeStmtCtx(s);
        }
    }
    return r.answer("kiv_stmtFree", s);
}

// ---- parameter assignment ----------------------------------------------------------

KIV_RETCODE call_kiv_stmtAssignNullParam(ZHS_CONN_CTX *ctx) {
    return assignNoValue<kiv_stmtAssignNullParam>(ctx, "kiv_stmtAssignNullParam");
}
KIV_RETCODE call_kiv_stmtAssignBlobParam(ZHS_CONN_CTX *ctx) {
    return assignNoValue<kiv_stmtAssignBlobParam>(ctx, "kiv_stmtAssignBlobParam");
}
KIV_RETCODE call_kiv_stmtAssignClobParam(ZHS_CONN_CTX *ctx) {
    return assignNoValue<kiv_stmtAssignClobParam>(ctx, "kiv_stmtAssignClobParam");
}
KIV_RETCODE call_kiv_stmtAssignInt8Param(ZHS_CONN_CTX *ctx) {
    // The getter fixes the width on the wire and the assign call the type of the parameter; in
    // this and the following stubs the two must be chosen together.
    return assignScalar<int8_t, tl_getParamInt8, kiv_stmtAssignInt8Param>(ctx, "kiv_stmtAssignInt8Param");
}
KIV_RETCODE call_kiv_stmtAssignInt16Param(ZHS_CONN_CTX *ctx) {
    return assignScalar<int16_t, tl_getParamInt16, kiv_stmtAssignInt16Param>(ctx, "kiv_stmtAssignInt16Param");
}
KIV_RETCODE call_kiv_stmtAssignInt32Param(ZHS_CONN_CTX *ctx) {
    return assignScalar<int32_t, tl_getParamInt32, kiv_stmtAssignInt32Param>(ctx, "kiv_stmtAssignInt32Param");
}
KIV_RETCODE call_kiv_stmtAssignInt64Param(ZHS_CONN_CTX *ctx) {
    return assignScalar<int64_t, tl_getParamInt64, kiv_stmtAssignInt64Param>(ctx, "kiv_stmtAssignInt64Param");
}
KIV_RETCODE call_kiv_stmtAssignFloatParam(ZHS_CONN_CTX *ctx) {
    return assignScalar<float, tl_getParamFloat32, kiv_stmtAssignFloatParam>(ctx, "kiv_stmtAssignFloatParam");
}
KIV_RETCODE call_kiv_stmtAssignDoubleParam(ZHS_CONN_CTX *ctx) {
    return assignScalar<double, tl_getParamFloat64, kiv_stmtAssignDoubleParam>(ctx, "kiv_stmtAssignDoubleParam");
}
KIV_RETCODE call_kiv_stmtAssignDateParam(ZHS_CONN_CTX *ctx) {
    // Dates, like the times below, travel as plain uint32 numbers and are handed on unchanged.
    return assignScalar<uint32_t, tl_getParamUInt32, kiv_stmtAssignDateParam>(ctx, "kiv_stmtAssignDateParam");
}
KIV_RETCODE call_kiv_stmtAssignTimeParam(ZHS_CONN_CTX *ctx) {
    return assignScalar<uint32_t, tl_getParamUInt32, kiv_stmtAssignTimeParam>(ctx, "kiv_stmtAssignTimeParam");
}

KIV_RETCODE call_kiv_stmtAssignTimestampParam(ZHS_CONN_CTX *ctx) {
    KIV_PACKED_TIMESTAMP_T ts{};
    return assignParam(
        ctx, "kiv_stmtAssignTimestampParam",
        [&](Request &r) {
            // The date precedes the time on the wire. They are read as two numbers, not as one
            // block, so the padding or field order of the struct does not affect the protocol.
            KIV_TRY(tl_getParamUInt32(r.conn, &ts.date));
            return tl_getParamUInt32(r.conn, &ts.time);
        },
        [&](KIV_STMT h, const char *n, uint16_t p) { return kiv_stmtAssignTimestampParam(h, n, p, ts); });
}

KIV_RETCODE call_kiv_stmtAssignStringParam(ZHS_CONN_CTX *ctx) {
    char *text = nullptr;
    return assignParam(
        ctx, "kiv_stmtAssignStringParam", [&](Request &r) { return r.str(&text); },
        [&](KIV_STMT h, const char *n, uint16_t p) { return kiv_stmtAssignStringParam(h, n, p, text); });
}

KIV_RETCODE call_kiv_stmtAssignBinaryParam(ZHS_CONN_CTX *ctx) {
    uint8_t *bytes = nullptr;
    uint32_t len = 0;
    return assignParam(
        ctx, "kiv_stmtAssignBinaryParam",
        [&](Request &r) {
            KIV_TRY(tl_getParamUInt32(r.conn, &len));
            if (len > tl_getMaxParamLength()) return eTX_NETREAD;
            // bytes stays nullptr here, which the assign step below has to tell apart from a
            // value.
            if (len == 0) return sOKAY;
            PSP_MEMTAG t = r.tag();
            bytes = t != nullptr ? kiv::tagNewArray<uint8_t>(t, len, PSP_MEM_PLAIN) : nullptr;
            if (bytes == nullptr) {
                // The failure is recorded first, then the bytes are read and dropped. The lambda
                // returns the code of that transfer, so a broken connection still ends the
                // exchange, while a good one goes on to answer eNOMEMORY without assigning.
                r.fail(eNOMEMORY);
                return tl_getParamBytes(r.conn, nullptr, len);
            }
            return tl_getParamBytes(r.conn, bytes, len);
        },
        [&](KIV_STMT h, const char *n, uint16_t p) {
            // No bytes is an empty value, not NULL.
            static const uint8_t kEmpty = 0;
            // len is 0 whenever kEmpty is used, so its one byte is not part of the value; it only
            // provides an address that is not null. Being static, it stays valid after the stub
            // returns.
            return kiv_stmtAssignBinaryParam(h, n, p, bytes != nullptr ? bytes : &kEmpty, len);
        });
}

KIV_RETCODE call_kiv_stmtAssignGuidParam(ZHS_CONN_CTX *ctx) {
    KIV_UUID_T uuid{};
    return assignParam(
        ctx, "kiv_stmtAssignGuidParam", [&](Request &r) { return tl_getParamUUID(r.conn, &uuid); },
        [&](KIV_STMT h, const char *n, uint16_t p) { return kiv_stmtAssignGuidParam(h, n, p, &uuid); });
}

KIV_RETCODE call_kiv_stmtAssignDecimalParam(ZHS_CONN_CTX *ctx) {
    KIV_BCD_T bcd{};
    // The decimal is transferred as the raw bytes of KIV_BCD_T, so client and server must agree on
    // its size and layout; changing the struct changes the protocol.
    return assignParam(
        ctx, "kiv_stmtAssignDecimalParam", [&](Request &r) { return tl_getParamBytes(r.conn, &bcd, sizeof bcd); },
        [&](KIV_STMT h, const char *n, uint16_t p) { return kiv_stmtAssignDecimalParam(h, n, p, &bcd); });
}

// ---- cursor settings ---------------------------------------------------------------

KIV_RETCODE call_kiv_stmtSetCursorName(ZHS_CONN_CTX *ctx) {
    char *name = nullptr;
    return onStmt(
        ctx, "kiv_stmtSetCursorName", [&](Request &r) { return r.str(&name); },
        [&](STMT_CTX *s) { return kiv_stmtSetCursorName(s->hStmt, name); });
}

KIV_RETCODE call_kiv_stmtSetCursorPosition(ZHS_CONN_CTX *ctx) {
    // Wider on the wire than the uint32_t the call takes. A plain cast would turn 4294967297 into
    // position 1 and move to a wrong row; the clamp passes 4294967295 instead.
    uint64_t pos = 0;
    return onStmt(
        ctx, "kiv_stmtSetCursorPosition", [&](Request &r) { return tl_getParamUInt64(r.conn, &pos); },
        [&](STMT_CTX *s) {
            // A position beyond any rowset is refused as the call refuses one.
            return kiv_stmtSetCursorPosition(s->hStmt, pos > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pos));
        });
}

KIV_RETCODE call_kiv_stmtSetCursorSensitivity(ZHS_CONN_CTX *ctx) {
    // An int16 on the wire; zero means off and any other value on.
    int16_t flag = 0;
    return onStmt(
        ctx, "kiv_stmtSetCursorsensitivity", [&](Request &r) { return tl_getParamInt16(r.conn, &flag); },
        [&](STMT_CTX *s) { return kiv_stmtSetCursorSensitivity(s->hStmt, flag != 0 ? KIV_TRUE : KIV_FALSE); });
}

KIV_RETCODE call_kiv_stmtSetCursorType(ZHS_CONN_CTX *ctx) {
    // The cursor type travels as its number, so the values of ZSQL_CURSOR_TYPE are part of the
    // protocol and cannot be renumbered on one side alone.
    uint32_t type = 0;
    return onStmt(
        ctx, "kiv_stmtSetCursorType", [&](Request &r) { return tl_getParamUInt32(r.conn, &type); },
        [&](STMT_CTX *s) { return kiv_stmtSetCursorType(s->hStmt, static_cast<ZSQL_CURSOR_TYPE>(type)); });
}

KIV_RETCODE call_kiv_stmtSetCursorUpdateable(ZHS_CONN_CTX *ctx) {
    int16_t flag = 0;
    return onStmt(
        ctx, "kiv_stmtSetCursorUpdateable", [&](Request &r) { return tl_getParamInt16(r.conn, &flag); },
        [&](STMT_CTX *s) { return kiv_stmtSetCursorUpdateable(s->hStmt, flag != 0 ? KIV_TRUE : KIV_FALSE); });
}

} // namespace kiv::tfssql
