/*
 * sql_result_stubs.cpp - the stubs of the SQL request server about results:
 * fetching rows and rowsets, large-object pieces, the description of
 * columns and parameters, counts and names, and the diagnostics of a
 * statement.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "tfs/sql/sql_request.h"

namespace {

using namespace kiv::tfssql;

// A buffer of size bytes (plus one for a terminator) on the request's tag,
// zeroed; NULL with the result eNOMEMORY when it is too large or memory
// runs out.
char *outputBuffer(Request &r, uint64_t size) {
    // Checked on the full 64 bits, before the cast below. A size of 4294967301 would otherwise
    // shrink to 5 and yield a buffer far smaller than the caller believes; within the limit, size
    // + 1 always fits in 32 bits.
    if (size > kMaxOutputBuffer) {
        // Stored in the request and not returned, unlike in Request::str(): by now the parameters
        // have been read, so the client can get a regular reply with this code.
        r.fail(eNOMEMORY);
        return nullptr;
    }
    PSP_MEMTAG t = r.tag();
    // The extra zeroed byte keeps the text terminated even when a call fills all size bytes. It
    // also makes size 0 valid: the result is a one-byte buffer holding an empty string.
    char *b = t != nullptr ? kiv::tagNewArray<char>(t, static_cast<uint32_t>(size) + 1, PSP_MEM_PLAIN | PSP_MEM_ZERO)
                           : nullptr;
    if (b == nullptr) r.fail(eNOMEMORY);
    return b;
}

// Tells whether a value of type t is reached through vt.pv with its byte count in len.
// call_kiv_stmtGetData relies on it before it touches the pointer; a type not listed here is
// answered with count 0 and no bytes.
bool pointsToBytes(KIV_TYPE t) {
    switch (t) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
        case KIV_CLOB:
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            return true;
        default:
            return false;
    }
}

// Serves a statement getter with a single number as output. F and Put must agree on T exactly, so
// a wrong pairing of getter and wire width does not compile; enum outputs need a cast and have
// stubs of their own.
template <class T, KIV_RETCODE (*F)(KIV_STMT, T *), KIV_RETCODE (*Put)(TX_CONN, T)>
KIV_RETCODE stmtNumber(ZHS_CONN_CTX *ctx, const char *name) {
    // Shared by reference between the two lambdas: F fills it and Put sends it. Both run inside
    // serveOn, before this frame ends.
    T value{};
    return serveOn<STMT_CTX>(
        ctx, name, readNothing, [&](STMT_CTX *s) { return F(s->hStmt, &value); },
        [&](Request &r) { return r.ok() ? Put(r.conn, value) : sOKAY; });
}

// Large-object pieces: count (uint64) and bytes for any result when the
// buffer size is not 0.
KIV_RETCODE columnLob(ZHS_CONN_CTX *ctx, const char *name, bool clob) {
    uint16_t colno = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    char *buf = nullptr;
    size_t total = 0;
    // Written out instead of using serveOn, because the buffer has to be made between the reading
    // and the call, and its failure must become the result.
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt16(r.conn, &colno));
    KIV_TRY(tl_getParamUInt64(r.conn, &offset));
    KIV_TRY(tl_getParamUInt64(r.conn, &size));
    // Size 0 asks for the length only: no buffer is made and the call below gets a null pointer.
    // An oversized request turns into eNOMEMORY here, which skips the call.
    if (r.ok() && size != 0) buf = outputBuffer(r, size);
    if (r.ok()) {
        // The call is told size and not size + 1, so the spare byte of the buffer stays out of its
        // reach.
        r.result = clob ? kiv_stmtGetColumnClob(s->hStmt, colno, static_cast<size_t>(offset), buf,
                                                static_cast<size_t>(size), &total)
                        : kiv_stmtGetColumnBlob(s->hStmt, colno, static_cast<size_t>(offset), buf,
                                                static_cast<size_t>(size), &total);
    }
    KIV_TRY(r.reply());
    // The total goes out on sOKAY alone, while the piece below follows for other results too. A
    // client must check the result before it knows whether this number is present.
    if (r.ok()) KIV_TRY(tl_putParamUInt64(r.conn, total));
    // The client knows what size it sent and expects a count exactly when that was not 0, so the
    // count must be written even after a bad handle or a failed call.
    if (size != 0) {
        // The bytes really in the buffer: with size 4096, a total of 10000 gives 4096 and a total
        // of 1000 gives 1000. A negative result or a missing buffer gives 0.
        const uint64_t n = (r.result >= 0 && buf != nullptr) ? (total < size ? total : size) : 0;
        KIV_TRY(tl_putParamUInt64(r.conn, n));
        // The cast loses nothing, since a buffer exists only for sizes up to kMaxOutputBuffer.
        if (n != 0) KIV_TRY(tl_putParamBytes(r.conn, buf, static_cast<uint32_t>(n)));
    }
    return r.done(name, s);
}

} // namespace

namespace kiv::tfssql {

// Sends one row, and does so for sTRUNCATE as well as sOKAY, so that a shortened value still
// reaches the client along with the warning. For any other result vals and n are not looked at.
// The values are not freed here.
KIV_RETCODE call_kiv_stmtFetch(ZHS_CONN_CTX *ctx) {
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtFetch", readNothing, [&](STMT_CTX *s) { return kiv_stmtFetch(s->hStmt, &vals, &n); },
        [&](Request &r) {
            return r.result == sOKAY || r.result == sTRUNCATE ? return_kivValues(r.conn, vals, n) : sOKAY;
        });
}

// Reads the scroll type, the row number, the row limit and a counted list of lengths, then returns
// the rowset as a count followed by each row's status, id and values.
KIV_RETCODE call_kiv_stmtFetchScroll(ZHS_CONN_CTX *ctx) {
    int16_t type = 0;
    int32_t rowno = 0;
    uint32_t maxRows = 0;
    uint16_t nlens = 0;
    uint32_t *lens = nullptr;
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtFetchScroll",
        [&](Request &r) {
            KIV_TRY(tl_getParamInt16(r.conn, &type));
            KIV_TRY(tl_getParamInt32(r.conn, &rowno));
            KIV_TRY(tl_getParamUInt32(r.conn, &maxRows));
            KIV_TRY(tl_getParamUInt16(r.conn, &nlens));
            // With no lengths, lens stays null and is passed to the call like that.
            if (nlens == 0) return sOKAY;
            PSP_MEMTAG t = r.tag();
            lens = t != nullptr ? kiv::tagNewArray<uint32_t>(t, nlens) : nullptr;
            // The lengths are still in the stream at this point, so the request cannot go on in
            // step and ends without a reply.
            if (lens == nullptr) return eNOMEMORY;
            for (uint16_t i = 0; i < nlens; ++i) KIV_TRY(tl_getParamUInt32(r.conn, &lens[i]));
            return sOKAY;
        },
        [&](STMT_CTX *s) {
            return kiv_stmtFetchScroll(s->hStmt, static_cast<ZSQL_FETCH_TYPE>(type), rowno, maxRows, lens, &rows,
                                       &count);
        },
        [&](Request &r) {
            if (!r.ok()) return sOKAY;
            // A call may succeed without giving rows. The count must then be 0, both for the
            // client and to keep the loop below off the null pointer.
            if (rows == nullptr) count = 0;
            KIV_TRY(tl_putParamUInt32(r.conn, count));
            for (uint32_t i = 0; i < count; ++i) {
                // Status and id come before the values, for each row on its own; every row carries
                // its own value count.
                KIV_TRY(tl_putParamInt16(r.conn, static_cast<int16_t>(rows[i].status)));
                KIV_TRY(tl_putParamUInt64(r.conn, rows[i].rowId));
                KIV_TRY(return_kivValues(r.conn, rows[i].pVals, rows[i].usValCount));
            }
            return sOKAY;
        });
}

// Fetches one column value and sends its type, a byte count and the bytes. The bytes are sent only
// for a single value held behind a pointer.
KIV_RETCODE call_kiv_stmtGetData(ZHS_CONN_CTX *ctx) {
    uint16_t colno = 0;
    uint64_t rowid = 0;
    uint64_t maxBytes = 0;
    KIV_VALUE v{};
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetData",
        [&](Request &r) {
            KIV_TRY(tl_getParamUInt16(r.conn, &colno));
            KIV_TRY(tl_getParamUInt64(r.conn, &rowid));
            return tl_getParamUInt64(r.conn, &maxBytes);
        },
        [&](STMT_CTX *s) {
            // The client's limit is lowered to the server's without an error: a request for
            // 67108864 bytes is made with 16777216.
            const size_t most = maxBytes > kMaxOutputBuffer ? kMaxOutputBuffer : static_cast<size_t>(maxBytes);
            return kiv_stmtGetDataAt(s->hStmt, colno, rowid, &v, most);
        },
        [&](Request &r) {
            if (!r.ok()) return sOKAY;
            KIV_TRY(tl_putParamUInt32(r.conn, static_cast<uint32_t>(v.type)));
            // All four conditions are needed before pv and len may be used: the value is not NULL,
            // its type is one kept behind a pointer, the pointer is set, and it is no array (elts
            // is 0). In all other cases the count is 0.
            const bool bytes = v.status != vsNULL && pointsToBytes(v.type) && v.vt.pv != nullptr && v.elts == 0;
            const uint64_t n = bytes ? v.len : 0;
            // Guards the narrowing to 32 bits in the last line.
            if (n > UINT32_MAX) return eINVARG;
            KIV_TRY(tl_putParamUInt64(r.conn, n));
            return n == 0 ? sOKAY : tl_putParamBytes(r.conn, v.vt.pv, static_cast<uint32_t>(n));
        });
}

KIV_RETCODE call_kiv_stmtGetColumnBlob(ZHS_CONN_CTX *ctx) { return columnLob(ctx, "kiv_stmtGetColumnBlob", false); }
KIV_RETCODE call_kiv_stmtGetColumnClob(ZHS_CONN_CTX *ctx) { return columnLob(ctx, "kiv_stmtGetColumnClob", true); }

KIV_RETCODE call_kiv_stmtGetColDescr(ZHS_CONN_CTX *ctx) {
    uint16_t colno = 0;
    char *name = nullptr;
    KIV_TYPE type = KIV_NOVAL;
    uint16_t elts = 0;
    uint16_t width = 0;
    int16_t prec = 0;
    int16_t scale = 0;
    int16_t nullable = 0;
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt16(r.conn, &colno));
    if (r.ok()) {
        size_t size = 0;
        // First pass, for the size only: no name buffer and null for the outputs not wanted yet.
        r.result = kiv_stmtGetColDescr(s->hStmt, colno, nullptr, 0, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
        // Any non-negative result counts as success here, as only the size matters. It is set back
        // to sOKAY before outputBuffer runs; otherwise fail() could not record eNOMEMORY and ok()
        // would skip the second pass.
        if (r.result >= 0) {
            r.result = sOKAY;
            name = outputBuffer(r, size);
        }
        if (r.ok())
            r.result = kiv_stmtGetColDescr(s->hStmt, colno, name, size + 1, &size, &type, &elts, &width, &prec, &scale,
                                           &nullable);
    }
    KIV_TRY(r.reply());
    if (r.ok()) {
        KIV_TRY(tl_putParamStringWithLength(r.conn, name));
        KIV_TRY(tl_putParamUInt32(r.conn, static_cast<uint32_t>(type)));
        KIV_TRY(tl_putParamUInt16(r.conn, elts));
        // Travels as a signed number with the same 16 bits: a width of 40000 is written as -25536.
        KIV_TRY(tl_putParamInt16(r.conn, static_cast<int16_t>(width)));
        KIV_TRY(tl_putParamInt16(r.conn, prec));
        KIV_TRY(tl_putParamInt16(r.conn, scale));
        KIV_TRY(tl_putParamInt16(r.conn, nullable));
    }
    return r.done("kiv_stmtGetColDescr", s);
}

KIV_RETCODE call_kiv_stmtGetNumResultCols(ZHS_CONN_CTX *ctx) {
    return stmtNumber<uint16_t, kiv_stmtGetNumResultCols, tl_putParamUInt16>(ctx, "kiv_stmtGetNumResultCols");
}
KIV_RETCODE call_kiv_stmtGetNumParams(ZHS_CONN_CTX *ctx) {
    return stmtNumber<uint16_t, kiv_stmtGetNumParams, tl_putParamUInt16>(ctx, "kiv_stmtGetNumParams");
}
KIV_RETCODE call_kiv_stmtGetRowCount(ZHS_CONN_CTX *ctx) {
    return stmtNumber<uint64_t, kiv_stmtGetRowCount, tl_putParamUInt64>(ctx, "kiv_stmtGetRowCount");
}

// Follows the pattern of stmtNumber, but the enum has to be cast to the int16 that goes on the
// wire.
KIV_RETCODE call_kiv_stmtGetStmtType(ZHS_CONN_CTX *ctx) {
    STMT_TYPE t = sqlNOSTMT;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetStmtType", readNothing, [&](STMT_CTX *s) { return kiv_stmtGetStmtType(s->hStmt, &t); },
        [&](Request &r) { return r.ok() ? tl_putParamInt16(r.conn, static_cast<int16_t>(t)) : sOKAY; });
}

KIV_RETCODE call_kiv_stmtGetCursorStatus(ZHS_CONN_CTX *ctx) {
    ZSQL_CURSOR_STATUS st = cursorStatusBeforeFirst;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetCursorStatus", readNothing,
        [&](STMT_CTX *s) { return kiv_stmtGetCursorStatus(s->hStmt, &st); },
        [&](Request &r) { return r.ok() ? tl_putParamInt16(r.conn, static_cast<int16_t>(st)) : sOKAY; });
}

// The outputs go out in the order mode, type, length, nullable, with widths of 32, 32, 64 and 16
// bits; the reader depends on both.
KIV_RETCODE call_kiv_stmtGetParameterDescr(ZHS_CONN_CTX *ctx) {
    uint16_t parno = 0;
    PAR_TYPE mode = parUNKNOWN;
    KIV_TYPE type = KIV_NOVAL;
    size_t len = 0;
    int16_t nullable = 0;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetParameterDescr", [&](Request &r) { return tl_getParamUInt16(r.conn, &parno); },
        [&](STMT_CTX *s) { return kiv_stmtGetParameterDescr(s->hStmt, parno, &mode, &type, &len, &nullable); },
        [&](Request &r) {
            if (!r.ok()) return sOKAY;
            KIV_TRY(tl_putParamInt32(r.conn, static_cast<int32_t>(mode)));
            KIV_TRY(tl_putParamUInt32(r.conn, static_cast<uint32_t>(type)));
            KIV_TRY(tl_putParamUInt64(r.conn, len));
            return tl_putParamInt16(r.conn, nullable);
        });
}

// Texts whose size the interface reports first: asked with no buffer, then
// copied into one of that size.
KIV_RETCODE call_kiv_stmtGetParamName(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    uint16_t parno = 0;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt16(r.conn, &parno));
    char *name = nullptr;
    if (r.ok()) {
        size_t size = 0;
        r.result = kiv_stmtGetParamName(s->hStmt, parno, nullptr, 0, &size);
        // Reset first, then allocate: in the other order the eNOMEMORY of a failed buffer would be
        // overwritten and the second call made with a null name.
        if (r.result >= 0) {
            r.result = sOKAY;
            name = outputBuffer(r, size);
        }
        // Passes the real length of the buffer. If size came back as 4, the buffer has 5 bytes and
        // the call may use all 5.
        if (r.ok()) r.result = kiv_stmtGetParamName(s->hStmt, parno, name, size + 1, &size);
    }
    KIV_TRY(r.reply());
    if (r.ok()) KIV_TRY(tl_putParamStringWithLength(r.conn, name));
    return r.done("kiv_stmtGetParamName", s);
}

// Same two passes as for a parameter name, with no parameter after the handle. The name is sent
// only if the second pass ends in sOKAY.
KIV_RETCODE call_kiv_stmtGetCursorName(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    char *name = nullptr;
    if (r.ok()) {
        size_t size = 0;
        r.result = kiv_stmtGetCursorName(s->hStmt, nullptr, 0, &size);
        if (r.result >= 0) {
            r.result = sOKAY;
            name = outputBuffer(r, size);
        }
        if (r.ok()) r.result = kiv_stmtGetCursorName(s->hStmt, name, size + 1, &size);
    }
    KIV_TRY(r.reply());
    if (r.ok()) KIV_TRY(tl_putParamStringWithLength(r.conn, name));
    return r.done("kiv_stmtGetCursorName", s);
}

KIV_RETCODE call_kiv_stmtGetTableName(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    STMT_CTX *s = nullptr;
    uint16_t colno = 0;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt16(r.conn, &colno));
    char *db = nullptr;
    char *table = nullptr;
    if (r.ok()) {
        size_t dbSize = 0;
        size_t tableSize = 0;
        r.result = kiv_stmtGetTableName(s->hStmt, colno, nullptr, 0, &dbSize, nullptr, 0, &tableSize);
        if (r.result >= 0) {
            r.result = sOKAY;
            // Each text gets its own buffer and its own size limit. If either cannot be made, the
            // result is eNOMEMORY and the second pass is skipped; the other buffer goes with the
            // request's tag.
            db = outputBuffer(r, dbSize);
            table = outputBuffer(r, tableSize);
        }
        if (r.ok())
            r.result = kiv_stmtGetTableName(s->hStmt, colno, db, dbSize + 1, &dbSize, table, tableSize + 1, &tableSize);
    }
    KIV_TRY(r.reply());
    if (r.ok()) {
        KIV_TRY(tl_putParamStringWithLength(r.conn, db));
        KIV_TRY(tl_putParamStringWithLength(r.conn, table));
    }
    return r.done("kiv_stmtGetTableName", s);
}

// The table name is read before the handle's validity matters, so a bad handle leaves the stream
// in step. A NULL name is handed to the call as NULL.
KIV_RETCODE call_kiv_stmtGetRowid(ZHS_CONN_CTX *ctx) {
    char *table = nullptr;
    KIV_ROWID_T rowid = 0;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetRowid", [&](Request &r) { return r.str(&table); },
        [&](STMT_CTX *s) { return kiv_stmtGetRowid(s->hStmt, table, &rowid); },
        [&](Request &r) { return r.ok() ? tl_putParamUInt64(r.conn, rowid) : sOKAY; });
}

// ---- diagnostics of a statement -------------------------------------------------------

KIV_RETCODE call_kiv_stmtGetLastError(ZHS_CONN_CTX *ctx) {
    uint64_t size = 0;
    char *buf = nullptr;
    KIV_RETCODE code = sOKAY;
    Request r(ctx);
    STMT_CTX *s = nullptr;
    KIV_TRY(r.stmt(&s));
    KIV_TRY(tl_getParamUInt64(r.conn, &size));
    // Made for size 0 too, so a successful call always has a terminated string to send, if only an
    // empty one.
    if (r.ok()) buf = outputBuffer(r, size);
    // Two codes are in play: code is the error recorded for the statement, while the result tells
    // whether asking for it worked.
    if (r.ok()) r.result = kiv_stmtGetLastError(s->hStmt, &code, buf, static_cast<size_t>(size));
    KIV_TRY(r.reply());
    // A shortened message is still sent. For these two results the call has run, so buf is not
    // null.
    if (r.result == sOKAY || r.result == sTRUNCATE) {
        KIV_TRY(tl_putParamInt32(r.conn, code));
        KIV_TRY(tl_putParamStringWithLength(r.conn, buf));
    }
    return r.done("kiv_stmtGetLastError", s);
}

KIV_RETCODE call_kiv_stmtGetErrorStat(ZHS_CONN_CTX *ctx) {
    ERR_STAT *es = nullptr;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetErrorStat", readNothing, [&](STMT_CTX *s) { return kiv_stmtGetErrorStat(s->hStmt, &es); },
        [&](Request &r) {
            if (!r.ok()) return sOKAY;
            uint16_t n = 0;
            // The client needs the count before the entries, so the list is walked twice. The
            // count stops at 65535, the most its 16 bits can hold; a list of 70000 entries is sent
            // as its first 65535.
            for (const ERR_STAT *e = es; e != nullptr && n < UINT16_MAX; e = e->next) ++n;
            KIV_TRY(tl_putParamUInt16(r.conn, n));
            const ERR_STAT *e = es;
            // Bounded by n and not by a null test: the first walk has shown that this many entries
            // exist.
            for (uint16_t i = 0; i < n; ++i, e = e->next) {
                KIV_TRY(tl_putParamInt32(r.conn, e->code));
                KIV_TRY(tl_putParamInt64(r.conn, e->rowno));
                KIV_TRY(tl_putParamInt32(r.conn, e->colno));
                // Missing texts are sent as empty strings, so every entry has the same five
                // fields.
                KIV_TRY(tl_putParamStringWithLength(r.conn, e->info != nullptr ? e->info : ""));
                KIV_TRY(tl_putParamStringWithLength(r.conn, e->fcnId != nullptr ? e->fcnId : ""));
            }
            return sOKAY;
        });
}

KIV_RETCODE call_kiv_stmtGetDiagStack(ZHS_CONN_CTX *ctx) {
    DIAG_AREA *area = nullptr;
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtGetDiagStack", readNothing, [&](STMT_CTX *s) { return kiv_stmtGetDiagStack(s->hStmt, &area); },
        [&](Request &r) {
            if (!r.ok()) return sOKAY;
            uint16_t n = 0;
            // No diagnostic area and an area without conditions are treated alike: n stays 0.
            for (const DIAG_COND *c = area != nullptr ? area->pCondArea : nullptr; c != nullptr && n < UINT16_MAX;
                 c = c->next)
                ++n;
            KIV_TRY(tl_putParamUInt16(r.conn, n));
            // Leaves before area is used, as it may be null. The row count is therefore absent
            // from the reply when n is 0.
            if (n == 0) return sOKAY;
            KIV_TRY(tl_putParamUInt64(r.conn, area->row_count));
            const DIAG_COND *c = area->pCondArea;
            for (uint16_t i = 0; i < n; ++i, c = c->next) {
                KIV_TRY(tl_putParamInt32(r.conn, c->status));
                // Column, line and file name belong to the area and are repeated for each
                // condition; only the status and the text differ between entries.
                KIV_TRY(tl_putParamInt32(r.conn, area->col));
                KIV_TRY(tl_putParamInt32(r.conn, area->line));
                KIV_TRY(tl_putParamStringWithLength(r.conn, area->filename != nullptr ? area->filename : ""));
                KIV_TRY(tl_putParamStringWithLength(r.conn, c->errbuf != nullptr ? c->errbuf : ""));
            }
            return sOKAY;
        });
}

// Replies with the result alone; the call has no output to pass on.
KIV_RETCODE call_kiv_stmtFreeDiagInfo(ZHS_CONN_CTX *ctx) {
    return serveOn<STMT_CTX>(
        ctx, "kiv_stmtFreeDiagInfo", readNothing, [](STMT_CTX *s) { return kiv_stmtFreeDiagInfo(s->hStmt); },
        [](Request &) { return sOKAY; });
}

} // namespace kiv::tfssql
