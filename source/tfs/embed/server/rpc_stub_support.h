/*
 * rpc_stub_support.h - what the stubs of the request server share: the
 * request's tag for temporaries, reading the login and database handles
 * through the connection's handle table, digests, arrays that grow as their
 * records arrive, item content in replies, and the verbose log texts.
 *
 * A login or database handle that this connection was not given makes the
 * result eTFS_INVUSERID or eTFS_INVDBID without calling the embedded server;
 * the remaining parameters are read all the same, so the stream stays in
 * step. A parameter or reply that fails to transfer ends the exchange with
 * the transport's code, and the connection closes. Used only by the stub
 * files of this folder, on the connection's worker thread.
 */
#ifndef KIV_TFS_RPC_STUB_SUPPORT_H
#define KIV_TFS_RPC_STUB_SUPPORT_H

#include <cstring>

#include "base/containers/buffer.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/server/server_internal.h"
#include "psp/tag_new.h"

namespace kiv::tfs::rpc {

// Largest login id, database name and encryption digest a request may carry.
constexpr uint32_t kMaxLoginId = 512;
constexpr uint32_t kMaxDbName = 255;
constexpr uint32_t kMaxDigest = 4096;
constexpr uint32_t kMaxKillId = 127;
// Largest text buffer a request may make the server allocate; option and
// information texts are far shorter, and a larger announced size gets the
// same answer.
constexpr uint32_t kMaxTextBuffer = 1u << 20;

// The header of the requests about one open database: user and db handles.
struct DbRequest {
    TX_USER user = 0;
    TX_DB db = 0;
    KIV_RETCODE result = sOKAY;
};

// A tag for the temporaries of one request.
class RequestTag {
  public:
    RequestTag() = default;
    RequestTag(const RequestTag &) = delete;
    RequestTag &operator=(const RequestTag &) = delete;
    ~RequestTag() {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }
    [[nodiscard]] KIV_RETCODE make() {
        return psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__) == sOKAY
                   ? sOKAY
                   : eNOMEMORY;
    }
    PSP_MEMTAG get() const { return tag_; }

  private:
    PSP_MEMTAG tag_ = nullptr;
};

inline const ZHS_PARAMS *paramsOf(const ZHS_CONN_CTX *ctx) { return ctx->globalCtx->params; }

// Reads a login handle; *result becomes eTFS_INVUSERID when it is not one
// this connection holds (and no earlier check failed).
[[nodiscard]] inline KIV_RETCODE readUser(ZHS_CONN_CTX *ctx, TX_USER *user, KIV_RETCODE *result) {
    KIV_TRY(tl_getParamUser(ctx->conn, user));
    if (*result == sOKAY && !rpcHandleHeld(ctx, kiv::tfs::RpcHandleKind::Login, *user)) *result = eTFS_INVUSERID;
    return sOKAY;
}

[[nodiscard]] inline KIV_RETCODE readDb(ZHS_CONN_CTX *ctx, TX_DB *db, KIV_RETCODE *result) {
    KIV_TRY(tl_getParamDb(ctx->conn, db));
    if (*result == sOKAY && !rpcHandleHeld(ctx, kiv::tfs::RpcHandleKind::Database, *db)) *result = eTFS_INVDBID;
    return sOKAY;
}

// The header of a request about one open database: its user and db
// handles, each checked against this connection's table.
[[nodiscard]] inline KIV_RETCODE readDbRequest(ZHS_CONN_CTX *ctx, DbRequest *r) {
    KIV_TRY(readUser(ctx, &r->user, &r->result));
    return readDb(ctx, &r->db, &r->result);
}

// The digest that follows an encryption type other than 0: its size and,
// for a size other than 0, its bytes (on tag). A size beyond kMaxDigest is
// refused (eDBCORRUPTED) before anything is allocated.
[[nodiscard]] inline KIV_RETCODE readDigest(TX_CONN conn, uint32_t encType, PSP_MEMTAG tag, uint32_t *size,
                                            uint8_t **bytes) {
    *size = 0;
    *bytes = nullptr;
    if (encType == 0) return sOKAY;
    KIV_TRY(tl_getParamUInt32(conn, size));
    if (*size == 0) return sOKAY;
    if (*size > kMaxDigest) return eDBCORRUPTED;
    *bytes = kiv::tagNewArray<uint8_t>(tag, *size, PSP_MEM_PLAIN);
    if (*bytes == nullptr) return eNOMEMORY;
    return tl_getParamBytes(conn, *bytes, *size);
}

// A count of records of wireBytes bytes each that a request announces: held
// to the transport's maximum parameter length before anything is allocated
// for it; a larger one is a broken or hostile peer, and eTX_NETREAD ends the
// connection.
[[nodiscard]] inline KIV_RETCODE checkCount(uint64_t n, uint32_t wireBytes) {
    KIV_ASSERT(wireBytes != 0);
    return n * wireBytes > tl_getMaxParamLength() ? eTX_NETREAD : sOKAY;
}

// Reads n records of a request one at a time with readOne(T *) into a new
// array on tag, grown as they arrive, so a count the peer does not back
// with bytes costs no more memory than what came. *out stays NULL for n 0.
template <class T, class ReadOne>
[[nodiscard]] KIV_RETCODE readArray(PSP_MEMTAG tag, uint32_t n, T **out, ReadOne readOne) {
    *out = nullptr;
    uint32_t capacity = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == capacity) {
            capacity = capacity == 0 ? 16 : (capacity > n / 2 ? n : capacity * 2);
            if (capacity < i + 1) capacity = n;
            T *grown = kiv::tagNewArray<T>(tag, capacity);
            if (grown == nullptr) return eNOMEMORY;
            if (i != 0) std::memcpy(grown, *out, i * sizeof(T));
            if (*out != nullptr) PSP_FREE_MEM(*out, tag);
            *out = grown;
        }
        KIV_TRY(readOne(&(*out)[i]));
    }
    KIV_ASSERT(n == 0 || *out != nullptr);
    return sOKAY;
}

// A new empty buffer on tag for one item's content.
inline KIV_BUFFER *newBuffer(PSP_MEMTAG tag) {
    auto *b = kiv::tagNew<KIV_BUFFER>(tag);
    if (b != nullptr) b_buffInit(b, tag);
    return b;
}

// The reply's content of a buffer: its length and bytes.
[[nodiscard]] inline KIV_RETCODE putContent(TX_CONN conn, const KIV_BUFFER *b) {
    const size_t len = b == nullptr ? 0 : b->len;
    if (len > UINT32_MAX) return eINVARG;
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(len)));
    return len == 0 ? sOKAY : tl_putParamBytes(conn, b->data.ptr, static_cast<uint32_t>(len));
}

// ---- verbose log lines: one per served request, once its reply went out ----

inline bool verbose(const ZHS_CONN_CTX *ctx) { return paramsOf(ctx)->verbose != 0; }
inline PSP_LOG_CTX *logCtx(const ZHS_CONN_CTX *ctx) { return paramsOf(ctx)->pl_ctx; }
inline unsigned long num(uint64_t v) { return static_cast<unsigned long>(v); }

// A login as the log shows it: its id (at most 255 characters), or its
// handle number when the result says it is no login.
struct UserText {
    char text[256];
    UserText(TX_USER user, KIV_RETCODE result) {
        if (result != eTFS_INVUSERID) {
            const LiveLogin live(user);
            if (const USER_REC *u = live.get()) {
                psp_snprintf(text, sizeof text, "%s", u->dbuserid);
                return;
            }
        }
        psp_snprintf(text, sizeof text, "%lu", num(user));
    }
};

// A database as the log shows it: its name, or the handle number when the
// handle is no open database of the login.
struct DbText {
    char text[256];
    DbText(TX_USER user, TX_DB db) {
        const LiveDb live(user, db);
        if (live.status() == sOKAY && live.db()->name != nullptr)
            psp_snprintf(text, sizeof text, "%s", live.db()->name);
        else
            psp_snprintf(text, sizeof text, "%lu", num(db));
    }
};

// A line of the common shape "<result>=<call>(<user>, <db>)".
inline void logUserDb(const ZHS_CONN_CTX *ctx, const char *call, TX_USER user, TX_DB db, KIV_RETCODE result) {
    if (!verbose(ctx)) return;
    (void)psp_logEx(logCtx(ctx), "%d=%s(%s, %s)\n", result, call, UserText(user, result).text, DbText(user, db).text);
}

// Appends to a log line being built (cut at the buffer's end).
template <class... Args>
void append(char *line, size_t size, const char *fmt, Args... args) {
    const size_t used = std::strlen(line);
    if (used + 1 < size) psp_snprintf(line + used, size - used, fmt, args...);
}

} // namespace kiv::tfs::rpc

#endif /* KIV_TFS_RPC_STUB_SUPPORT_H */
