/*
 * sql_conn_stubs.cpp - the stubs of the SQL request server about
 * connections: allocation and release, connecting and databases, options,
 * encryption objects, transactions, diagnostics of a connection, and
 * shutdown.
 */
#include <cstring>

#include "base/stored/encrypt_head.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/sql/sql_request.h"

namespace {

using namespace kiv::tfssql;

// A null return stands for a server without parameters or without a TFS handle; allocConnection
// turns it into eTFS_INVHANDLE before anything is allocated.
KIV_TFS serverTfs(const ZHS_CONN_CTX *ctx) {
    return ctx->globalCtx != nullptr && ctx->globalCtx->params != nullptr ? ctx->globalCtx->params->hTFS : nullptr;
}

// A new connection made by alloc (kiv_tfsAllocSql or its Ex form) gets its
// context and its place in the session; the reply carries the handle.
template <class Alloc>
KIV_RETCODE allocConnection(Request &r, const char *call, Alloc alloc) {
    KIV_SQL h = nullptr;
    CONN_CTX *c = nullptr;
    KIV_TFS tfs = serverTfs(r.ctx());
    if (tfs == nullptr) r.fail(eTFS_INVHANDLE);
    // Each step runs only while the result is still good, so the first failure is the one reported
    // and the later steps are skipped. The handle h and the context c therefore show how far the
    // sequence came, and the cleanup below relies on that.
    if (r.ok()) r.result = alloc(tfs, &h);
    if (r.ok()) r.result = initializeSql(tfs, h, &c);
    uint64_t handle = 0;
    if (r.ok()) r.result = sessionAdd(r.ctx(), CtxKind::Conn, c, &handle);
    if (!r.ok()) {
        freeConnCtx(c);
        if (h != nullptr) (void)kiv_sqlFree(h); // nobody was given it; the failure to report is the first
        // c was just released; clearing it keeps the closing r.done(call, c) from receiving a
        // dangling context.
        c = nullptr;
    }
    KIV_TRY(r.reply());
    // The handle follows the result only on success, so a client must look at the result before it
    // tries to read further.
    if (r.ok()) KIV_TRY(tl_putParamUInt64(r.conn, handle));
    return r.done(call, c);
}

// A connection handle, then what read() reads; call(hDbc) runs when every
// handle was found; nothing follows the result.
template <class Read, class Call>
KIV_RETCODE onConn(ZHS_CONN_CTX *ctx, const char *name, Read read, Call call) {
    // Name the CONN_CTX type to serveOn and unwrap it here, so the stubs built on this helper deal
    // with the plain KIV_SQL and never see the context.
    return serveOn<CONN_CTX>(
        ctx, name, read, [&](CONN_CTX *c) { return call(c->hDbc); }, sendNothing);
}

// A connection handle and one string.
template <KIV_RETCODE (*F)(KIV_SQL, const char *)>
KIV_RETCODE connString(ZHS_CONN_CTX *ctx, const char *name) {
    // Both lambdas capture this variable by reference: the read step fills it and the call step,
    // which runs later, passes it to F. Capturing it by value would hand F the initial null.
    char *text = nullptr;
    return onConn(
        ctx, name, [&](Request &r) { return r.str(&text); }, [&](KIV_SQL h) { return F(h, text); });
}

// A connection handle alone.
template <KIV_RETCODE (*F)(KIV_SQL)>
KIV_RETCODE connOnly(ZHS_CONN_CTX *ctx, const char *name) {
    return onConn(ctx, name, readNothing, [](KIV_SQL h) { return F(h); });
}

// A text whose size the interface reports first: get(h, buf, size, &out)
// with no buffer for the size, then into one of that size.
template <class Get>
KIV_RETCODE sizedText(Request &r, CONN_CTX *c, const char *call, Get get) {
    // Stays null when the request has already failed or the size query does. The string is put in
    // the reply only with a good result, which is reached only after the allocation succeeded.
    char *text = nullptr;
    if (r.ok()) {
        size_t size = 0;
        const KIV_RETCODE first = get(c->hDbc, nullptr, 0, &size);
        // Only negative codes are taken over. Storing the positive answer of the size query as the
        // result would make the following r.ok() tests treat a normal query as a failure.
        if (first < 0) r.result = first; // a size query answers sTRUNCATE
        if (r.ok()) {
            PSP_MEMTAG t = r.tag();
            // One byte more than the reported size, zeroed: for a reported size of 5 the second
            // call gets 6 bytes and is told so. The buffer is on the request's tag, so nothing
            // here frees it.
            text = t != nullptr ? kiv::tagNewArray<char>(t, size + 1, PSP_MEM_PLAIN | PSP_MEM_ZERO) : nullptr;
            if (text == nullptr) r.result = eNOMEMORY;
        }
        // The second call's result is stored unfiltered, unlike the first one's: any code it
        // returns is what the client gets.
        if (r.ok()) r.result = get(c->hDbc, text, size + 1, &size);
    }
    KIV_TRY(r.reply());
    if (r.ok()) KIV_TRY(tl_putParamStringWithLength(r.conn, text));
    return r.done(call, c);
}

// An encryption type and, for a type other than 0, its digest: size
// (uint64) and, for a size other than 0, the bytes (on the request's tag).
KIV_RETCODE readDigest(Request &r, uint32_t *type, uint64_t *size, uint8_t **bytes) {
    *size = 0;
    *bytes = nullptr;
    KIV_TRY(tl_getParamUInt32(r.conn, type));
    // For type 0 the client sends neither size nor bytes, so reading on would consume data that is
    // not there. The caller sees size 0 and a null digest.
    if (*type == 0) return sOKAY;
    KIV_TRY(tl_getParamUInt64(r.conn, size));
    if (*size == 0) return sOKAY;
    if (*size > sizeof(KIV_ENCRYPT_HEAD::digest)) {
        // Longer than any digest: read and dropped, and refused.
        if (*size > tl_getMaxParamLength()) return eTX_NETREAD;
        KIV_TRY(tl_getParamBytes(r.conn, nullptr, static_cast<uint32_t>(*size)));
        // The refusal goes into the request's result while the function returns sOKAY. Returned
        // values are for transport and memory failures, which make the calling stub leave through
        // KIV_TRY without a reply; this way the client still gets its eINVARG.
        r.fail(eINVARG);
        *size = 0;
        return sOKAY;
    }
    // From here the size is between 1 and the size of the digest field in KIV_ENCRYPT_HEAD, which
    // call_kiv_sqlFreeEncrypt depends on when it compares that many bytes.
    PSP_MEMTAG t = r.tag();
    if (t == nullptr) return eNOMEMORY;
    *bytes = kiv::tagNewArray<uint8_t>(t, static_cast<uint32_t>(*size), PSP_MEM_PLAIN);
    if (*bytes == nullptr) return eNOMEMORY;
    return tl_getParamBytes(r.conn, *bytes, static_cast<uint32_t>(*size));
}

// Views an encryption handle as the head structure it starts with, which gives access to its type,
// digest and the creDigFcn and delFcn function pointers.
KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT e) { return reinterpret_cast<KIV_ENCRYPT_HEAD *>(e); }

// Adds e at the end of the connection's list, growing the list by 4 places when it is full (0, 4,
// 8 and so on). On eNOMEMORY the list is unchanged and the caller still owns e.
KIV_RETCODE appendEncrypt(CONN_CTX *c, KIV_ENCRYPT e) {
    if (c->encCount == c->encCapacity) {
        const uint32_t capacity = c->encCapacity + 4;
        // The list belongs to the connection and has to outlive this request, so it is on the
        // global tag and not on the request's.
        auto *grown = kiv::tagNewArray<KIV_ENCRYPT>(PSP_TAG_GLOBAL, capacity);
        if (grown == nullptr) return eNOMEMORY;
        // Guarded because a connection without encryption objects may still have a null encList,
        // which memcpy must not be given.
        if (c->encCount != 0) std::memcpy(grown, c->encList, c->encCount * sizeof *grown);
        if (c->encList != nullptr) PSP_FREE_MEM(c->encList, PSP_TAG_GLOBAL);
        c->encList = grown;
        c->encCapacity = capacity;
    }
    c->encList[c->encCount++] = e;
    return sOKAY;
}

} // namespace

namespace kiv::tfssql {

KIV_RETCODE call_kiv_tfsAllocSql(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    // The lambda gives kiv_tfsAllocSql the same shape as the Ex form, so allocConnection can treat
    // both alike.
    return allocConnection(r, "kiv_tfsAllocSql", [](KIV_TFS tfs, KIV_SQL *h) { return kiv_tfsAllocSql(tfs, h); });
}

KIV_RETCODE call_kiv_tfsAllocSqlEx(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    char *options = nullptr;
    // The options have to be read before allocConnection starts, since that function writes the
    // reply.
    KIV_TRY(r.str(&options));
    return allocConnection(r, "kiv_sqlAllocConnectEx",
                           [&](KIV_TFS tfs, KIV_SQL *h) { return kiv_tfsAllocSqlEx(tfs, KIV_FALSE, options, h); });
}

// Connect and ConnectJNI ignore any location the client knows: the
// databases are this server's, reached at its own TCP port.
KIV_RETCODE call_kiv_sqlConnect(ZHS_CONN_CTX *ctx) {
    char *uris = nullptr;
    int32_t mode = 0;
    char location[16];
    // The port prints as at most 5 digits, so the longest text is "@:65535", 7 characters and the
    // terminator, well within the 16 bytes.
    psp_snprintf(location, sizeof location, "@:%hu", ctx->globalCtx->params->trparams.port);
    return onConn(
        ctx, "kiv_sqlConnect",
        [&](Request &r) {
            // The URIs come before the mode on the wire; the reads must keep this order.
            KIV_TRY(r.str(&uris));
            return tl_getParamInt32(r.conn, &mode);
        },
        [&](KIV_SQL h) { return kiv_sqlConnect(h, location, uris, static_cast<KIV_OPEN_MODE>(mode)); });
}

KIV_RETCODE call_kiv_sqlConnectJNI(ZHS_CONN_CTX *ctx) {
    char *uris = nullptr;
    char location[16];
    psp_snprintf(location, sizeof location, "@:%hu", ctx->globalCtx->params->trparams.port);
    return onConn(
        ctx, "kiv_sqlConnectJNI", [&](Request &r) { return r.str(&uris); },
        [&](KIV_SQL h) { return kiv_sqlConnectJNI(h, location, uris); });
}

KIV_RETCODE call_kiv_sqlConnected(ZHS_CONN_CTX *ctx) {
    KIV_BOOL_T connected = KIV_FALSE;
    // Uses serveOn directly because, unlike the onConn stubs, it has an output: a 16-bit 1 or 0
    // after a good result.
    return serveOn<CONN_CTX>(
        ctx, "kiv_sqlConnected", readNothing, [&](CONN_CTX *c) { return kiv_sqlConnected(c->hDbc, &connected); },
        [&](Request &r) { return r.ok() ? tl_putParamInt16(r.conn, connected != KIV_FALSE ? 1 : 0) : sOKAY; });
}

KIV_RETCODE call_kiv_sqlDisconnect(ZHS_CONN_CTX *ctx) { return connOnly<kiv_sqlDisconnect>(ctx, "kiv_sqlDisconnect"); }

KIV_RETCODE call_kiv_sqlFree(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    KIV_TRY(r.conn_(&c));
    if (r.ok()) {
        ctxRemoveAllEncrypts(c);
        r.result = kiv_sqlFree(c->hDbc);
        // The statements, the session entry and the context are given up only once kiv_sqlFree has
        // succeeded. After a failure the connection keeps its place in the session, so the
        // client's handle is still found.
        if (r.ok()) {
            forgetStatementsOf(ctx, c);
            sessionRemove(ctx, c);
            freeConnCtx(c);
        }
    }
    return r.answer("kiv_sqlFree", c);
}

KIV_RETCODE call_kiv_sqlOpenDatabase(ZHS_CONN_CTX *ctx) {
    char *name = nullptr;
    int32_t mode = 0;
    return onConn(
        ctx, "kiv_sqlOpenDatabase",
        [&](Request &r) {
            KIV_TRY(r.str(&name));
            return tl_getParamInt32(r.conn, &mode);
        },
        [&](KIV_SQL h) { return kiv_sqlOpenDatabase(h, name, static_cast<KIV_OPEN_MODE>(mode)); });
}

KIV_RETCODE call_kiv_sqlCloseDatabase(ZHS_CONN_CTX *ctx) {
    return connString<kiv_sqlCloseDatabase>(ctx, "kiv_sqlCloseDatabase");
}
KIV_RETCODE call_kiv_sqlInitDatabase(ZHS_CONN_CTX *ctx) {
    // The request name and the function differ: "init" runs kiv_sqlDeleteAllRowsFromDatabase, so
    // it removes the rows of the named database.
    return connString<kiv_sqlDeleteAllRowsFromDatabase>(ctx, "kiv_sqlInitDatabase");
}
KIV_RETCODE call_kiv_sqlSetCatalog(ZHS_CONN_CTX *ctx) {
    return connString<kiv_sqlSetCatalog>(ctx, "kiv_sqlSetCatalog");
}
KIV_RETCODE call_kiv_sqlSetCatalogFromFile(ZHS_CONN_CTX *ctx) {
    return connString<kiv_sqlSetCatalogFromFile>(ctx, "kiv_sqlSetCatalogFromFile");
}
KIV_RETCODE call_kiv_sqlSetOptions(ZHS_CONN_CTX *ctx) {
    return connString<kiv_sqlSetOptions>(ctx, "kiv_sqlSetOptions");
}

KIV_RETCODE call_kiv_sqlSetOption(ZHS_CONN_CTX *ctx) {
    char *key = nullptr;
    char *value = nullptr;
    return onConn(
        ctx, "kiv_sqlSetOption",
        [&](Request &r) {
            KIV_TRY(r.str(&key));
            return r.str(&value);
        },
        [&](KIV_SQL h) { return kiv_sqlSetOption(h, key, value); });
}

KIV_RETCODE call_kiv_sqlGetOption(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    char *key = nullptr;
    KIV_TRY(r.conn_(&c));
    // The key is read even when the handle was not found; r.ok() is not tested here, because the
    // parameter is on the wire either way. sizedText then skips the query and sends the failure.
    KIV_TRY(r.str(&key));
    return sizedText(r, c, "zsqlGetOption", [key](KIV_SQL h, char *buf, size_t size, size_t *out) {
        return kiv_sqlGetOption(h, key, buf, size, out);
    });
}

KIV_RETCODE call_kiv_sqlGetOptions(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    KIV_TRY(r.conn_(&c));
    return sizedText(r, c, "zsqlGetOptions", [](KIV_SQL h, char *buf, size_t size, size_t *out) {
        return kiv_sqlGetOptions(h, nullptr, buf, size, out);
    });
}

// The name's size is not reported without a copy: a buffer that grows until
// the name fits.
KIV_RETCODE call_kiv_sqlGetCurrentDbName(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    KIV_TRY(r.conn_(&c));
    char *buf = nullptr;
    // Tries 1024, 16384, 262144 and so on. The loop body never runs when the handle was not found,
    // and inside it each change of the result is followed by a break.
    for (size_t size = 1024; r.ok(); size *= 16) {
        PSP_MEMTAG t = r.tag();
        buf = t != nullptr ? kiv::tagNewArray<char>(t, size, PSP_MEM_PLAIN | PSP_MEM_ZERO) : nullptr;
        if (buf == nullptr) {
            r.result = eNOMEMORY;
            break;
        }
        size_t out = 0;
        const KIV_RETCODE rc = kiv_sqlGetCurrentDbName(c->hDbc, buf, size, &out);
        // Anything but sTRUNCATE ends the search, success or failure. The first size at or above
        // kMaxOutputBuffer is the last one tried, and if the name is still cut there, sTRUNCATE
        // itself becomes the result.
        if (rc != sTRUNCATE || size >= kMaxOutputBuffer) {
            r.result = rc;
            break;
        }
    }
    KIV_TRY(r.reply());
    if (r.ok()) KIV_TRY(tl_putParamStringWithLength(r.conn, buf));
    return r.done("zsqlGetCurrentDbName", c);
}

KIV_RETCODE call_kiv_sqlGetDateSeparator(ZHS_CONN_CTX *ctx) {
    char sep = 0;
    return serveOn<CONN_CTX>(
        ctx, "kiv_sqlGetDateSeparator", readNothing,
        [&](CONN_CTX *c) { return kiv_sqlGetDateSeparator(c->hDbc, &sep); },
        [&](Request &r) { return r.ok() ? tl_putParamChar(r.conn, sep) : sOKAY; });
}

KIV_RETCODE call_kiv_sqlGetTimeFormat(ZHS_CONN_CTX *ctx) {
    auto tf = static_cast<KIV_TIME_FORMAT>(3);
    return serveOn<CONN_CTX>(
        ctx, "kiv_sqlGetTimeFormat", readNothing, [&](CONN_CTX *c) { return kiv_sqlGetTimeFormat(c->hDbc, &tf); },
        [&](Request &r) { return r.ok() ? tl_putParamInt16(r.conn, static_cast<int16_t>(tf)) : sOKAY; });
}

KIV_RETCODE call_kiv_sqlGetDateTimeFormat(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    KIV_TRY(r.conn_(&c));
    // These starting values reach the client only if the call succeeds without setting the output
    // concerned.
    auto df = static_cast<KIV_DATE_FORMAT>(2);
    char ds = '/';
    auto tf = static_cast<KIV_TIME_FORMAT>(7);
    int16_t tz = 0;
    if (r.ok()) r.result = kiv_sqlGetDateTimeFormat(c->hDbc, &df, &ds, &tf, &tz);
    KIV_TRY(r.reply());
    if (r.ok()) {
        KIV_TRY(tl_putParamInt16(r.conn, static_cast<int16_t>(df)));
        // The separator is widened to 16 bits here, so '/' travels as 47, whereas
        // call_kiv_sqlGetDateSeparator sends it as a single char. The two replies are not
        // interchangeable.
        KIV_TRY(tl_putParamInt16(r.conn, static_cast<int16_t>(ds)));
        KIV_TRY(tl_putParamInt16(r.conn, static_cast<int16_t>(tf)));
        KIV_TRY(tl_putParamInt16(r.conn, tz));
    }
    return r.done("kiv_sqlGetDateTimeFormat", c);
}

KIV_RETCODE call_kiv_sqlSetEncrypt(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    uint32_t type = 0;
    uint64_t size = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(r.conn_(&c));
    KIV_TRY(readDigest(r, &type, &size, &digest));
    if (r.ok()) {
        // A type without a digest counts as no encryption, like type 0. The connection is detached
        // from its current object first, and the listed objects are released only when that
        // succeeded.
        if (type == 0 || digest == nullptr) {
            r.result = kiv_sqlSetEncrypt(c->hDbc, nullptr);
            if (r.ok()) ctxRemoveAllEncrypts(c);
        } else if (c->encCtx == nullptr || headOf(c->encCtx)->creDigFcn == nullptr) {
            r.result = eTFS_ENCNOTINIT;
        } else {
            KIV_ENCRYPT made = nullptr;
            // creDigFcn is taken from the connection's own encCtx and builds a new object from the
            // digest. Until it is in the list and set on the connection, this function is
            // responsible for deleting it.
            r.result = headOf(c->encCtx)->creDigFcn(static_cast<KIV_ENC_TYPE>(type), digest,
                                                    static_cast<uint32_t>(size), &made);
            if (r.ok()) r.result = appendEncrypt(c, made);
            if (r.ok()) {
                r.result = kiv_sqlSetEncrypt(c->hDbc, made);
                // appendEncrypt put the object last, so lowering the count takes exactly that
                // entry out, for example from 3 back to 2. Without this the list would keep a
                // pointer to the object deleted just below.
                if (!r.ok()) --c->encCount;
            }
            // Reached for a failed append as well as a failed set; in both cases the object is no
            // longer, or never was, in the list.
            if (!r.ok() && made != nullptr) headOf(made)->delFcn(made);
        }
    }
    return r.answer("kiv_sqlSetEncrypt", c);
}

KIV_RETCODE call_kiv_sqlFreeEncrypt(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    uint32_t type = 0;
    uint64_t size = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(r.conn_(&c));
    KIV_TRY(readDigest(r, &type, &size, &digest));
    if (r.ok()) {
        for (uint32_t i = 0; i < c->encCount; ++i) {
            const KIV_ENCRYPT_HEAD *h = headOf(c->encList[i]);
            // Type and digest size are compared first, so the memcmp below runs over equally long
            // digests. With size 0 the received digest is null and the comparison is skipped.
            if (static_cast<uint32_t>(h->type) != type || h->digestSize != size) continue;
            if (size != 0 && std::memcmp(h->digest, digest, size) != 0) continue;
            KIV_ENCRYPT e = c->encList[i];
            // Closes the gap and keeps the order: with 4 entries and a match at index 1, 4 - 1 - 1
            // = 2 entries move down. The last entry moves none.
            std::memmove(c->encList + i, c->encList + i + 1, (c->encCount - i - 1) * sizeof *c->encList);
            --c->encCount;
            headOf(e)->delFcn(e);
            // One request removes one object. If the same digest was set twice, the list holds two
            // entries and the second stays until another request.
            break;
        }
    }
    r.result = sOKAY; // answered 0 whatever was found
    return r.answer("kiv_sqlFreeEncrypt", c);
}

// The context is passed on untouched: no connection handle is read and no Request is made here, so
// reading and replying are left to the TFS stub.
KIV_RETCODE call_kiv_sql_shutdown(ZHS_CONN_CTX *ctx) { return kiv::tfs::call_tfs_shutdown(ctx); }

// ---- transactions ----------------------------------------------------------------

KIV_RETCODE call_kiv_sqlStartUpdate(ZHS_CONN_CTX *ctx) {
    // The client sends just the handle; the remaining arguments of the start call are passed as
    // null.
    return onConn(ctx, "kiv_sqlStartUpdate", readNothing,
                  [](KIV_SQL h) { return kiv_sqlStartUpdate(h, nullptr, nullptr, nullptr); });
}
KIV_RETCODE call_kiv_sqlStartSnapshot(ZHS_CONN_CTX *ctx) {
    return onConn(ctx, "kiv_sqlStartSnapshot", readNothing,
                  [](KIV_SQL h) { return kiv_sqlStartSnapshot(h, nullptr, nullptr); });
}
KIV_RETCODE call_kiv_sqlEnd(ZHS_CONN_CTX *ctx) { return connOnly<kiv_sqlEnd>(ctx, "kiv_sqlEnd"); }
KIV_RETCODE call_kiv_sqlEndRollbackEx(ZHS_CONN_CTX *ctx) {
    return connString<kiv_sqlEndRollbackEx>(ctx, "kiv_sqlEndRollbackEx");
}
KIV_RETCODE call_kiv_sqlSavepoint(ZHS_CONN_CTX *ctx) { return connString<kiv_sqlSavepoint>(ctx, "kiv_sqlSavepoint"); }
KIV_RETCODE call_kiv_sqlRelease(ZHS_CONN_CTX *ctx) { return connString<kiv_sqlRelease>(ctx, "kiv_sqlRelease"); }

KIV_RETCODE call_kiv_sqlTransact(ZHS_CONN_CTX *ctx) {
    int16_t stype = 0;
    int16_t trtype = 0;
    char *txid = nullptr;
    return onConn(
        ctx, "kiv_sqlTransact",
        [&](Request &r) {
            // The wire order is statement type, transaction type, then the id string, the same as
            // the argument order of the call below.
            KIV_TRY(tl_getParamInt16(r.conn, &stype));
            KIV_TRY(tl_getParamInt16(r.conn, &trtype));
            return r.str(&txid);
        },
        [&](KIV_SQL h) { return kiv_sqlTransact(h, static_cast<STMT_TYPE>(stype), trtype, txid); });
}

KIV_RETCODE call_kiv_sqlTransStatus(ZHS_CONN_CTX *ctx) {
    ZSQL_TRANS_TYPE t = transTypeNone;
    return serveOn<CONN_CTX>(
        ctx, "kiv_sqlTransStatus", readNothing, [&](CONN_CTX *c) { return kiv_sqlTransStatus(c->hDbc, &t); },
        [&](Request &r) { return r.ok() ? tl_putParamInt16(r.conn, static_cast<int16_t>(t)) : sOKAY; });
}

// ---- diagnostics of a connection ----------------------------------------------------

KIV_RETCODE call_kiv_sqlGetLastError(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    CONN_CTX *c = nullptr;
    uint64_t size = 0;
    KIV_TRY(r.conn_(&c));
    KIV_TRY(tl_getParamUInt64(r.conn, &size));
    char *buf = nullptr;
    KIV_RETCODE code = sOKAY;
    // The size comes from the client, so it is bounded before it is used for an allocation; this
    // also keeps size + 1 from wrapping to 0.
    if (r.ok() && size > kMaxOutputBuffer) r.result = eNOMEMORY;
    if (r.ok()) {
        PSP_MEMTAG t = r.tag();
        // One zeroed byte beyond the size told to kiv_sqlGetLastError, so the text stays
        // terminated even if all size bytes are filled.
        buf = t != nullptr ? kiv::tagNewArray<char>(t, size + 1, PSP_MEM_PLAIN | PSP_MEM_ZERO) : nullptr;
        r.result = buf == nullptr ? eNOMEMORY : kiv_sqlGetLastError(c->hDbc, &code, buf, size);
    }
    KIV_TRY(r.reply());
    // A cut message is still useful, so sTRUNCATE sends the code and text too. The two results are
    // named explicitly, and any other result is sent without outputs.
    if (r.result == sOKAY || r.result == sTRUNCATE) {
        KIV_TRY(tl_putParamInt32(r.conn, code));
        KIV_TRY(tl_putParamStringWithLength(r.conn, buf));
    }
    return r.done("kiv_sqlGetLastError", c);
}

KIV_RETCODE call_kiv_getErrorMsg(ZHS_CONN_CTX *ctx) {
    Request r(ctx);
    int32_t code = 0;
    KIV_TRY(tl_getParamInt32(r.conn, &code));
    const char *state = nullptr;
    const char *descr = nullptr;
    r.result = kiv_getErrorMsg(static_cast<KIV_RETCODE>(code), &state, &descr);
    KIV_TRY(r.reply());
    // Both strings are sent whatever the result is, unlike in the other stubs, so a client has to
    // read them after a failure too.
    KIV_TRY(tl_putParamStringWithLength(r.conn, state));
    KIV_TRY(tl_putParamStringWithLength(r.conn, descr));
    return r.done("kiv_getErrorMsg", nullptr);
}

} // namespace kiv::tfssql
