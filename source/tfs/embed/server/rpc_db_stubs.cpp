/*
 * rpc_db_stubs.cpp - the stubs of the request server about whole
 * databases: open and close (the handle table follows them), storage media,
 * options and information texts, vacuum, save and load of in-memory
 * databases, and the database operations.
 */

#include "tfs/embed/server/rpc_stub_support.h"
#include "tfs/embed/txt_ops.h"

using namespace kiv::tfs::rpc;

namespace {

// The options string of dbVacuum and dbSetOptions, NULL kept as NULL.
template <class Op>
KIV_RETCODE optionsCall(ZHS_CONN_CTX *ctx, Op op, bool vacuum) {
    // The options text is allocated in this tag and read again by the log line after the reply, so
    // the tag has to last until the function returns.
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *options = nullptr;
    // Parameters are taken off the connection in the order they were sent, before r.result is
    // looked at. A refused handle therefore still has its options read, and the client gets an
    // ordinary reply carrying the refusal.
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamString(ctx->conn, &options, tag.get()));
    if (r.result == sOKAY) r.result = op(r.user, r.db, options);
    KIV_TRY(kiv::tfs::put_fcnRet(ctx->conn, r.result));
    // The flag picks the log text and nothing else; the operation itself was chosen by op.
    if (!vacuum)
        logUserDb(ctx, "txt_dbSetOptions", r.user, r.db, r.result);
    else if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbVacuum(%s, %s, %s)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, options != nullptr ? options : "NULL");
    // The operation's own failure has already gone out in the reply. The return value speaks for
    // the handling of the request, so it is sOKAY even when r.result is not.
    return sOKAY;
}

using TextQuery = KIV_RETCODE (*)(TX_USER, TX_DB, const char *, char *, size_t, size_t *);

// dbGetOption and dbGetInfo: a key text and a buffer size; the reply carries
// the text and the size written.
KIV_RETCODE textQuery(ZHS_CONN_CTX *ctx, TextQuery query, const char *call) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *key = nullptr;
    uint32_t size = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamString(conn, &key, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    // The size comes from the client, so it is capped before it decides an allocation: a request
    // above kMaxTextBuffer gets kMaxTextBuffer bytes, a smaller one gets what it asked for.
    const uint32_t room = size < kMaxTextBuffer ? size : kMaxTextBuffer;
    char *buf = nullptr;
    // A size of 0 allocates nothing: the query then runs with a null buffer and room 0, and the
    // reply carries an empty text beside the size it reported.
    if (room != 0) {
        buf = kiv::tagNewArray<char>(tag.get(), room);
        if (buf == nullptr) return eNOMEMORY;
    }
    size_t written = 0;
    if (r.result == sOKAY) r.result = query(r.user, r.db, key, buf, room, &written);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    // Text and size follow the return code on success alone; after a failure the reply ends with
    // the code.
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamStringWithLength(conn, buf != nullptr ? buf : ""));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(written)));
    }
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, call, r.user, r.db, r.result);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE call_dbOpen(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char name[kMaxDbName + 1];
    int32_t mode = 0;
    char *options = nullptr;
    int32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    // There is no database handle yet, so just the user is read, and the outcome is kept in result
    // while the remaining parameters are consumed.
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(conn, name, sizeof name));
    KIV_TRY(tl_getParamInt32(conn, &mode));
    KIV_TRY(tl_getParamString(conn, &options, tag.get()));
    KIV_TRY(tl_getParamInt32(conn, &encType));
    // The digest is read according to encType, which is why the type must come off the connection
    // first.
    KIV_TRY(readDigest(conn, static_cast<uint32_t>(encType), tag.get(), &digestSize, &digest));
    TX_DB db = 0;
    if (result == sOKAY)
        result = txt_dbOpen(user, name, static_cast<KIV_OPEN_MODE>(mode), options, static_cast<KIV_ENC_TYPE>(encType),
                            digestSize, digest, &db);
    // An open database is of use to the client only if the handle table knows it. When the entry
    // cannot be made, the database is closed again, or it would stay open under a handle the
    // client never receives; the code of that close is dropped in favour of eNOMEMORY.
    if (result == sOKAY && rpcHandleAdd(ctx, RpcHandleKind::Database, db, user) != sOKAY) {
        (void)txt_dbClose(user, db, static_cast<KIV_ENC_TYPE>(0), 0, nullptr); // unusable; the reply says why
        result = eNOMEMORY;
    }
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) KIV_TRY(tl_putParamDb(conn, db));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbOpen(%s, %d, %d, %s>)\n", result, UserText(user, result).text, mode,
                        encType, name);
    return sOKAY;
}

KIV_RETCODE call_dbClose(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(conn, &encType));
    KIV_TRY(readDigest(conn, encType, tag.get(), &digestSize, &digest));
    if (r.result == sOKAY) r.result = txt_dbClose(r.user, r.db, static_cast<KIV_ENC_TYPE>(encType), digestSize, digest);
    // The handle leaves the table only after a close that succeeded; after a failed one it stays
    // registered, so the client can still name the database.
    if (r.result == sOKAY) rpcHandleRemove(ctx, RpcHandleKind::Database, r.db);
    // No value follows the code here, so put_fcnRet makes up the whole reply, without the separate
    // tl_send of the stubs that return data.
    KIV_TRY(put_fcnRet(conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbClose(%s, %lu)\n", r.result, UserText(r.user, r.result).text, num(r.db));
    return sOKAY;
}

KIV_RETCODE call_dbGetStorageMedia(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    DbRequest r;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_PRIVATE_STORAGE_MEDIA media{};
    if (r.result == sOKAY) r.result = txt_dbGetStorageMedia(r.user, r.db, &media);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(media)));
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, "txt_dbGetStorageMedia", r.user, r.db, r.result);
    return sOKAY;
}

KIV_RETCODE call_dbGetOptions(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *names = nullptr;
    char *current = nullptr;
    uint32_t size = 0;
    uint32_t sizeSoFar = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamString(conn, &names, tag.get()));
    KIV_TRY(tl_getParamString(conn, &current, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    KIV_TRY(tl_getParamUInt32(conn, &sizeSoFar));
    const uint32_t room = size < kMaxTextBuffer ? size : kMaxTextBuffer;
    char *buf = nullptr;
    if (room != 0) {
        // The comparison below is strict to leave a byte for the terminator: with room 16, a text
        // of 15 characters is copied as 16 bytes, while one of 16 characters is left out.
        buf = kiv::tagNewArray<char>(tag.get(), room); // zeroed
        if (buf == nullptr) return eNOMEMORY;
        // The text the caller has so far, when there is one and it fits;
        // a text that does not fit is left out rather than cut.
        if (current != nullptr && current[0] != '\0' && std::strlen(current) < room)
            std::memcpy(buf, current, std::strlen(current) + 1);
    }
    // Goes in as well as out: it starts at the size the client has gathered so far and comes back
    // as the value sent in the reply.
    size_t written = sizeSoFar;
    if (r.result == sOKAY) r.result = txt_dbGetOptions(r.user, r.db, names, buf, room, &written);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamStringWithLength(conn, buf != nullptr ? buf : ""));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(written)));
    }
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, "txt_dbGetOptions", r.user, r.db, r.result);
    return sOKAY;
}

KIV_RETCODE call_dbSaveInMemory(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *catalog = nullptr;
    uint32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamString(conn, &catalog, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &encType));
    // As in call_dbClose, the type read just before governs how the digest is read, so these two
    // reads cannot be swapped.
    KIV_TRY(readDigest(conn, encType, tag.get(), &digestSize, &digest));
    if (r.result == sOKAY)
        r.result = txt_dbSaveInMemory(r.user, r.db, catalog, static_cast<KIV_ENC_TYPE>(encType), digestSize, digest);
    KIV_TRY(put_fcnRet(conn, r.result));
    logUserDb(ctx, "txt_dbSaveInMemory", r.user, r.db, r.result);
    return sOKAY;
}

KIV_RETCODE call_dbLoadInMemory(ZHS_CONN_CTX *ctx) {
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *catalog = nullptr;
    // Unlike the save, a load request carries no encryption type or digest, just the catalog text
    // after the handles.
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamString(ctx->conn, &catalog, tag.get()));
    if (r.result == sOKAY) r.result = txt_dbLoadInMemory(r.user, r.db, catalog);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    logUserDb(ctx, "txt_dbLoadInMemory", r.user, r.db, r.result);
    return sOKAY;
}

KIV_RETCODE call_dbOperation(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    uint32_t op = 0;
    KIV_TRY(readDbRequest(ctx, &r));
    KIV_TRY(tl_getParamUInt32(ctx->conn, &op));
    if (r.result == sOKAY) r.result = txt_dbOperation(r.user, r.db, static_cast<KIV_DB_OPERATION>(op));
    // A successful drop ends the handle just as a close does, so its entry goes too; after other
    // operations, or a failed drop, the handle stays registered.
    if (r.result == sOKAY && op == DB_OP_DROP) rpcHandleRemove(ctx, RpcHandleKind::Database, r.db);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbOperation(%s, %s %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(op));
    return sOKAY;
}

KIV_RETCODE call_dbVacuum(ZHS_CONN_CTX *ctx) { return optionsCall(ctx, txt_dbVacuum, true); }
KIV_RETCODE call_dbSetOptions(ZHS_CONN_CTX *ctx) { return optionsCall(ctx, txt_dbSetOptions, false); }
// Both queries share one signature, so textQuery can take either as a pointer; the string is used
// for the log line alone.
KIV_RETCODE call_dbGetOption(ZHS_CONN_CTX *ctx) { return textQuery(ctx, txt_dbGetOption, "txt_dbGetOption"); }
KIV_RETCODE call_dbGetInfo(ZHS_CONN_CTX *ctx) { return textQuery(ctx, txt_dbGetInfo, "txt_dbGetInfo"); }

} // namespace kiv::tfs
