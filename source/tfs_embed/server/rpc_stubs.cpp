/*
 * rpc_stubs.cpp - the stubs of the request server: each reads its request's
 * parameters, calls the embedded operation on the server's own handle, and
 * writes and flushes the reply.
 *
 * A login or database handle that this connection was not given makes the
 * result eTFS_INVUSERID or eTFS_INVDBID without calling the embedded server;
 * the remaining parameters are read all the same, so the stream stays in
 * step. A parameter or reply that fails to transfer ends the exchange with
 * the transport's code, and the connection closes. Temporaries live in a tag
 * of the request, freed when the stub returns.
 */
#include <fcntl.h>

#include <cstring>

#include "containers/buffer.h"
#include "kiv_assert.h"
#include "server/server_internal.h"
#include "tag_new.h"
#include "txt_ops.h"

namespace {

using kiv::tfs::RpcHandleKind;

// Largest login id, database name and encryption digest a request may carry.
constexpr uint32_t kMaxLoginId = 512;
// The limits do not count the terminator, so the arrays declared from them are one byte longer: a
// name of 255 characters needs char[256].
constexpr uint32_t kMaxDbName = 255;
// A count of raw bytes, without a terminator. readDigest compares the announced size with it
// before it allocates.
constexpr uint32_t kMaxDigest = 4096;
constexpr uint32_t kMaxKillId = 127;
// Largest text buffer a request may make the server allocate; option and
// information texts are far shorter, and a larger announced size gets the
// same answer.
constexpr uint32_t kMaxTextBuffer = 1u << 20;

// The header of the requests about one open database: user and db handles.
struct DbRequest {
    // The handles are kept even when their check failed, because the log line of the request still
    // shows them.
    TX_USER user = 0;
    TX_DB db = 0;
    // Starts as sOKAY and takes the first failed check. The stubs call the embedded operation only
    // while it is still sOKAY, and then overwrite it with the operation's own result.
    KIV_RETCODE result = sOKAY;
};

// A tag for the temporaries of one request.
class RequestTag {
  public:
    RequestTag() = default;
    // The tag has exactly one owner. A copy would free it a second time when it went out of scope.
    RequestTag(const RequestTag &) = delete;
    RequestTag &operator=(const RequestTag &) = delete;
    ~RequestTag() {
        // Frees the tag with everything allocated on it, so the stubs can return from any KIV_TRY
        // without cleaning up first. A pointer into the tag must not be kept past the stub's end.
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }
    // Must succeed before get() is used; until then the tag is NULL. Creation is a separate step
    // from the constructor so that its failure can be returned as a code. Every failure is
    // reported as eNOMEMORY, whatever psp_createTagEx_rc answered.
    [[nodiscard]] KIV_RETCODE make() {
        return psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__) == sOKAY
                   ? sOKAY
                   : eNOMEMORY;
    }
    PSP_MEMTAG get() const { return tag_; }

  private:
    PSP_MEMTAG tag_ = nullptr;
};

// Follows ctx and its globalCtx without a check, so both must be set before a stub runs.
const ZHS_PARAMS *paramsOf(const ZHS_CONN_CTX *ctx) { return ctx->globalCtx->params; }

// Reads a login handle; *result becomes eTFS_INVUSERID when it is not one
// this connection holds (and no earlier check failed).
[[nodiscard]] KIV_RETCODE readUser(ZHS_CONN_CTX *ctx, TX_USER *user, KIV_RETCODE *result) {
    // Two outcomes are kept apart here: the return value says whether the parameter came over the
    // stream, *result whether the request may be carried out. Only the first one ends the
    // exchange.
    KIV_TRY(tl_getParamUser(ctx->conn, user));
    // An earlier failure in *result is left alone, so the reply names the first thing that was
    // wrong.
    if (*result == sOKAY && !kiv::tfs::rpcHandleHeld(ctx, RpcHandleKind::Login, *user)) *result = eTFS_INVUSERID;
    return sOKAY;
}

// The counterpart of readUser for a database handle. The stubs call it after readUser, so when
// both handles are unknown the client is told eTFS_INVUSERID, not eTFS_INVDBID.
[[nodiscard]] KIV_RETCODE readDb(ZHS_CONN_CTX *ctx, TX_DB *db, KIV_RETCODE *result) {
    KIV_TRY(tl_getParamDb(ctx->conn, db));
    if (*result == sOKAY && !kiv::tfs::rpcHandleHeld(ctx, RpcHandleKind::Database, *db)) *result = eTFS_INVDBID;
    return sOKAY;
}

// The digest that follows an encryption type other than 0: its size and,
// for a size other than 0, its bytes (on tag). A size beyond kMaxDigest is
// refused (eDBCORRUPTED) before anything is allocated.
[[nodiscard]] KIV_RETCODE readDigest(TX_CONN conn, uint32_t encType, PSP_MEMTAG tag, uint32_t *size, uint8_t **bytes) {
    *size = 0;
    *bytes = nullptr;
    // For type 0 the request carries no size field at all. Reading one here would swallow the next
    // parameter.
    if (encType == 0) return sOKAY;
    KIV_TRY(tl_getParamUInt32(conn, size));
    // A size of 0 leaves *bytes NULL, and the embedded operation gets that NULL together with the
    // size 0.
    if (*size == 0) return sOKAY;
    if (*size > kMaxDigest) return eDBCORRUPTED;
    *bytes = kiv::tagNewArray<uint8_t>(tag, *size, PSP_MEM_PLAIN);
    if (*bytes == nullptr) return eNOMEMORY;
    // Reads exactly the announced number of bytes. The array is not terminated, so it is usable
    // only together with *size.
    return tl_getParamBytes(conn, *bytes, *size);
}

// Forgets a pending proof file and removes it.
void dropProof(ZHS_CONN_CTX *ctx) {
    // Makes the call harmless when no proof is pending: at the first login, and after a proof was
    // already used up.
    if (ctx->vfyname == nullptr) return;
    (void)psp_fileRemoveEx(ctx->vfyname, ctx->vfyxflags); // already gone is as good
    // The name was allocated on the global tag in makeProof and has to be freed on the same one.
    // Clearing the pointer afterwards is what marks the connection as having no proof.
    PSP_FREE_MEM(ctx->vfyname, PSP_TAG_GLOBAL);
    ctx->vfyname = nullptr;
}

// The same-machine proof of a new login: a file in the document root named
// after the id and a fresh verify id, holding a code that only a client on
// this machine can read back. An id that would name a file outside the
// document root gets no file (vCode all ones, so no code matches).
void makeProof(ZHS_CONN_CTX *ctx, const char *docroot, const char *id, TX_USER user) {
    // A connection has at most one pending proof. Without this a second login would lose the name
    // of the first file and leave it in the document root.
    dropProof(ctx);
    ctx->vfyxflags = 0;
    // Part of the file name, and also sent to the client in the login reply, which lets the client
    // work out which file to read.
    ctx->verifyID = psp_seed();
    // The value for "no usable code" is set before anything can fail, so every early return below
    // leaves a proof that call_verify refuses.
    ctx->vCode = 0xFFFFFFFFu;
    if (docroot == nullptr || id[0] == '\0' || std::strpbrk(id, "/\\") != nullptr) return;
    // Room for the root, the separator, the id, up to ten digits of a 32-bit number, ".usr" and
    // the terminator. With the root "/db" and the id "ann" that is 3 + 1 + 3 + 10 + 4 + 1 = 22
    // bytes.
    const size_t size = std::strlen(docroot) + 1 + std::strlen(id) + 10 + 4 + 1;
    // On the global tag, since the name must outlive this request: the file is removed by a later
    // call_verify or by the next dropProof.
    char *name = kiv::tagNewArray<char>(PSP_TAG_GLOBAL, size, PSP_MEM_PLAIN);
    if (name == nullptr) return;
    psp_snprintf(name, size, "%s%c%s%u.usr", docroot, '/', id, ctx->verifyID);
    // The context takes over the name before the file is opened, so dropProof finds and removes
    // the file even when the open or the write below does not succeed.
    ctx->vfyname = name;
    PSP_FH fh = psp_fileOpen(name, O_RDWR | O_CREAT, ctx->vfyxflags);
    if (fh == nullptr) return;
    // The id is not empty here, so its first byte adds at least 1 to the handle. The cast to
    // uint8_t keeps a character above 127 from being sign-extended into a huge value.
    const uint64_t factor = user + static_cast<uint8_t>(id[0]);
    // The product is formed in 64 bits and cut to its low 32. The client does not compute it
    // again: it reads the four bytes from the file and sends them back as they are.
    ctx->vCode = static_cast<uint32_t>(static_cast<uint64_t>(psp_seed()) * factor);
    // After a short write the file does not hold the whole code, so the code is withdrawn instead
    // of leaving one that the client could not have read.
    if (psp_fileWrite(fh, &ctx->vCode, sizeof ctx->vCode) != sizeof ctx->vCode) ctx->vCode = 0xFFFFFFFFu;
    psp_fileClose(fh);
}

// Reads n records of a request one at a time with readOne(T *) into a new
// array on tag, grown as they arrive, so a count the peer does not back
// with bytes costs no more memory than what came. *out stays NULL for n 0.
template <class T, class ReadOne>
[[nodiscard]] KIV_RETCODE readArray(PSP_MEMTAG tag, uint32_t n, T **out, ReadOne readOne) {
    *out = nullptr;
    uint32_t capacity = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Room is made only when the next record needs it, so for n 0 the loop is not entered and
        // nothing is allocated.
        if (i == capacity) {
            // Starts with 16 records and doubles, with the last step going straight to n. For n 40
            // the capacities are 16, 32 and 40: at 32 the array is already beyond half of n.
            // Doubling happens only up to n / 2, so the product cannot overflow 32 bits. A small n
            // such as 5 still gets 16.
            capacity = capacity == 0 ? 16 : (capacity > n / 2 ? n : capacity * 2);
            if (capacity < i + 1) capacity = n;
            T *grown = kiv::tagNewArray<T>(tag, capacity);
            if (grown == nullptr) return eNOMEMORY;
            // Records are moved as raw bytes, so T must be a plain structure. A record that points
            // to a buffer on the tag keeps a valid pointer, because only the record moves and not
            // the buffer.
            if (i != 0) std::memcpy(grown, *out, i * sizeof(T));
            // The outgrown array is given back at once rather than at the end of the request,
            // which keeps a long list from holding all its earlier copies.
            if (*out != nullptr) PSP_FREE_MEM(*out, tag);
            *out = grown;
        }
        // A record that fails to arrive ends the loop with the transport's code. The records read
        // so far stay on the tag and go away with it.
        KIV_TRY(readOne(&(*out)[i]));
    }
    KIV_ASSERT(n == 0 || *out != nullptr);
    return sOKAY;
}

// A new empty buffer on tag for one item's content.
KIV_BUFFER *newBuffer(PSP_MEMTAG tag) {
    // NULL when memory is short; the callers turn that into eNOMEMORY. The buffer is initialised
    // with the same tag as the record itself, so no stub has to free an item's content.
    auto *b = kiv::tagNew<KIV_BUFFER>(tag);
    if (b != nullptr) b_buffInit(b, tag);
    return b;
}

// The reply's content of a buffer: its length and bytes.
[[nodiscard]] KIV_RETCODE putContent(TX_CONN conn, const KIV_BUFFER *b) {
    // A missing buffer is sent like an empty one, as length 0.
    const size_t len = b == nullptr ? 0 : b->len;
    // The length travels as 32 bits. A longer content is refused here, because the cast below
    // would announce a shorter length than the content has.
    if (len > UINT32_MAX) return eINVARG;
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(len)));
    // For length 0 no byte parameter follows, so the reader must look at the length before it
    // expects one.
    return len == 0 ? sOKAY : tl_putParamBytes(conn, b->data.ptr, static_cast<uint32_t>(len));
}

// ---- verbose log lines: one per served request, once its reply went out ----

bool verbose(const ZHS_CONN_CTX *ctx) { return paramsOf(ctx)->verbose != 0; }
// Looked at only after verbose() said yes; the log context is not checked for NULL.
PSP_LOG_CTX *logCtx(const ZHS_CONN_CTX *ctx) { return paramsOf(ctx)->pl_ctx; }
// Matches the %lu of the log formats. Where unsigned long has 32 bits a larger value is cut, which
// affects the log text only.
unsigned long num(uint64_t v) { return static_cast<unsigned long>(v); }

// A login as the log shows it: its id (at most 255 characters), or its
// handle number when the result says it is no login.
struct UserText {
    char text[256];
    // The text is copied into the object, so it stays valid after the login is released. The
    // callers build a UserText inside the argument list of the log call; such a temporary lives
    // until that full expression ends, so its text must not be kept beyond the call.
    UserText(TX_USER user, KIV_RETCODE result) {
        // After eTFS_INVUSERID the number is not looked up: it may belong to a login of some other
        // connection, whose id would then appear in this connection's log line.
        if (result != eTFS_INVUSERID) {
            const kiv::tfs::LiveLogin live(user);
            if (const USER_REC *u = live.get()) {
                psp_snprintf(text, sizeof text, "%s", u->dbuserid);
                return;
            }
        }
        // Also reached when the login has ended in the meantime, for example while the request was
        // being served.
        psp_snprintf(text, sizeof text, "%lu", num(user));
    }
};

// A database as the log shows it: its name, or the handle number when the
// handle is no open database of the login.
struct DbText {
    char text[256];
    // Works without the request's result, as LiveDb does its own check of the pair. A database
    // that was closed or dropped by this very request is therefore logged by its number.
    DbText(TX_USER user, TX_DB db) {
        const kiv::tfs::LiveDb live(user, db);
        if (live.status() == sOKAY && live.db()->name != nullptr)
            psp_snprintf(text, sizeof text, "%s", live.db()->name);
        else
            psp_snprintf(text, sizeof text, "%lu", num(db));
    }
};

// A line of the common shape "<result>=<call>(<user>, <db>)".
void logUserDb(const ZHS_CONN_CTX *ctx, const char *call, TX_USER user, TX_DB db, KIV_RETCODE result) {
    // Checked before the two text objects are built, so a quiet server does not look the handles
    // up a second time.
    if (!verbose(ctx)) return;
    (void)psp_logEx(logCtx(ctx), "%d=%s(%s, %s)\n", result, call, UserText(user, result).text, DbText(user, db).text);
}

// Appends to a log line being built (cut at the buffer's end).
template <class... Args>
void append(char *line, size_t size, const char *fmt, Args... args) {
    // The line must already hold a terminated text, since the end is found by its length. In a
    // line of 1024 bytes with 1023 used, 1023 + 1 is not below 1024 and nothing more is added;
    // with fewer used, psp_snprintf gets just the remaining space.
    const size_t used = std::strlen(line);
    if (used + 1 < size) psp_snprintf(line + used, size - used, fmt, args...);
}

// The options string of dbVacuum and dbSetOptions, NULL kept as NULL.
template <class Op>
KIV_RETCODE optionsCall(ZHS_CONN_CTX *ctx, Op op, bool vacuum) {
    // Declared first, so it is destroyed last: the options text lives on it and is still needed by
    // the log line at the end.
    RequestTag tag;
    KIV_TRY(tag.make());
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    TX_DB db = 0;
    char *options = nullptr;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(readDb(ctx, &db, &result));
    // Read whatever the handle checks said, like every parameter after a handle. Skipping it would
    // leave its bytes in the stream, to be taken for the next request.
    KIV_TRY(tl_getParamString(ctx->conn, &options, tag.get()));
    if (result == sOKAY) result = op(user, db, options);
    // Used where the result is the whole reply. The stubs that send more values put the result
    // with tl_putParamFcnRet and finish with tl_send.
    KIV_TRY(kiv::tfs::put_fcnRet(ctx->conn, result));
    if (!vacuum)
        logUserDb(ctx, "txt_dbSetOptions", user, db, result);
    else if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbVacuum(%s, %s, %s)\n", result, UserText(user, result).text,
                        DbText(user, db).text, options != nullptr ? options : "NULL");
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

// Logs in on the server's own handle, records the new login as held by this connection, prepares
// the same-machine proof and answers. What follows the result depends on it: on success the
// handle, the document root, the two mode flags, the verify id and the UUID; on eTFS_DUPUSER the
// UUID alone; otherwise nothing. The client has to read by the same rule.
KIV_RETCODE call_login(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    const ZHS_PARAMS *p = paramsOf(ctx);
    char id[kMaxLoginId + 1];
    KIV_TRY(tl_getParamStringWithLength(conn, id, sizeof id));
    TX_USER user = 0;
    KIV_UUID_T uuid{};
    KIV_RETCODE result = txt_login(p->hTFS, nullptr, id, &user, &uuid);
    // Without this entry readUser would refuse the handle in every later request, so a login that
    // cannot be recorded is undone at once.
    if (result == sOKAY && rpcHandleAdd(ctx, RpcHandleKind::Login, user, 0) != sOKAY) {
        (void)txt_logout(user); // the login nobody could use again; the reply says why
        result = eNOMEMORY;
    }
    if (result == sOKAY) {
        // call_verify takes the login to mark from here, not from the handle in its request.
        ctx->userID.store(user);
        char made[kMaxLoginId + 2];
        const char *proofId = id;
        // An empty id cannot name a proof file. The id that the embedded server gave this login is
        // asked for and used instead; its buffer is one byte longer than that of a requested id.
        if (id[0] == '\0') {
            KIV_TRY(txt_getDbUserId(user, made, sizeof made, nullptr));
            proofId = made;
        }
        // A server in read-only mode creates no file. No proof is then pending from this login,
        // and the verify id in the reply is whatever the context holds.
        if (!p->rd_only) makeProof(ctx, p->docroot, proofId, user);
    }
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) {
        KIV_TRY(tl_putParamUser(conn, user));
        KIV_TRY(tl_putParamStringWithLength(conn, p->docroot));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(p->rd_only)));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(p->diskless)));
        KIV_TRY(tl_putParamUInt32(conn, ctx->verifyID));
    }
    // Comes after the other values of a successful login, so its place in the reply differs
    // between the two results: last of six values after sOKAY, the only one after eTFS_DUPUSER.
    if (result == sOKAY || result == eTFS_DUPUSER) KIV_TRY(tl_putParamUUID(conn, &uuid));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_login(NULL, %s, <%lu>)\n", result, id, num(user));
    return sOKAY;
}

// Ends a login and takes it off the list of handles this connection holds.
KIV_RETCODE call_logout(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    if (result == sOKAY) result = txt_logout(user);
    // Only after a logout that worked. After a failed one the connection still holds the handle
    // and the client can try again.
    if (result == sOKAY) rpcHandleRemove(ctx, RpcHandleKind::Login, user);
    ctx->userID.store(TX_USER_NONE);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    // Shows the number and not the id, because after a successful logout there is no login left to
    // take an id from.
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_logout(%lu)\n", result, num(user));
    return sOKAY;
}

// Checks the code the client read from the proof file and, when it matches, marks the login as
// coming from the same machine. sNOTFOUND stands for every way this can fail: no pending proof, a
// different code, or a login that has ended.
KIV_RETCODE call_verify(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    uint8_t code[4] = {};
    KIV_TRY(readUser(ctx, &user, &result));
    // The code is read before the result is looked at, so a request with a refused handle is
    // consumed completely too.
    KIV_TRY(tl_getParamBytes(ctx->conn, code, sizeof code));
    if (result == sOKAY) {
        result = sNOTFOUND;
        if (ctx->vfyname != nullptr) {
            // The bytes are compared in the form in which makeProof wrote them, without any
            // conversion of byte order. All ones is excluded explicitly, since it means that no
            // usable code exists and a client could send just that value.
            const bool same = std::memcmp(code, &ctx->vCode, sizeof code) == 0 && ctx->vCode != 0xFFFFFFFFu;
            // One attempt per login: the file and its name go away whether the code matched or
            // not, and a second request finds nothing pending.
            dropProof(ctx);
            if (same) {
                // Held while the record is changed, so the flag is written only to a login that
                // was found alive.
                const LiveLogin live(ctx->userID.load());
                if (USER_REC *u = live.get()) {
                    u->same_machine = 1;
                    result = sOKAY;
                }
            }
        }
    }
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx)) {
        uint32_t value = 0;
        // Copied rather than cast, because a byte array need not be aligned for a 32-bit read.
        std::memcpy(&value, code, sizeof value);
        (void)psp_logEx(logCtx(ctx), "%d=verify(%s, %u)\n", result, UserText(user, result).text, value);
    }
    return sOKAY;
}

// Answers with the id of a login and its size. The client sends the size of its own buffer, and
// the reply carries the text only if that size is not 0.
KIV_RETCODE call_getDbUserId(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    uint32_t size = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    // No id is longer than a login id may be, so a larger buffer than that
    // holds the same answer; the request cannot make the server allocate more.
    char id[kMaxLoginId + 2] = {};
    // The buffer has 514 bytes. A size of 100 gives 100, a size of 5000 gives 514, and 0 leads to
    // a call with a NULL buffer that asks for the size alone.
    const uint32_t room = size < sizeof id ? size : static_cast<uint32_t>(sizeof id);
    uint32_t actual = 0;
    if (result == sOKAY) result = txt_getDbUserId(user, room != 0 ? id : nullptr, room, &actual);
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) {
        // Tests the client's size and not the result's length: a client that offered no buffer
        // expects no text and goes on to read the number.
        if (size != 0) KIV_TRY(tl_putParamStringWithLength(conn, id));
        KIV_TRY(tl_putParamUInt32(conn, actual));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_getDbUserId(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

// Sends the reply before it returns, so the client has its answer before the caller of the stub
// acts on the code. This is the one stub whose success is not sOKAY.
KIV_RETCODE call_tfs_shutdown(ZHS_CONN_CTX *ctx) {
    KIV_TRY(put_fcnRet(ctx->conn, sOKAY));
    return sTFS_SHUTDOWN;
}

// Opens a database for a login and records the handle for this connection. The options text and
// the digest are on the request's tag, so they are valid only during the call.
KIV_RETCODE call_dbOpen(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char name[kMaxDbName + 1];
    int32_t mode = 0;
    char *options = nullptr;
    // Signed in this request but unsigned in call_dbClose. For the digest only the difference from
    // 0 matters, so a negative type is also followed by a digest size.
    int32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(conn, name, sizeof name));
    KIV_TRY(tl_getParamInt32(conn, &mode));
    KIV_TRY(tl_getParamString(conn, &options, tag.get()));
    KIV_TRY(tl_getParamInt32(conn, &encType));
    KIV_TRY(readDigest(conn, static_cast<uint32_t>(encType), tag.get(), &digestSize, &digest));
    TX_DB db = 0;
    if (result == sOKAY)
        result = txt_dbOpen(user, name, static_cast<KIV_OPEN_MODE>(mode), options, static_cast<KIV_ENC_TYPE>(encType),
                            digestSize, digest, &db);
    // The handle is stored together with its login. As with a login, an open that cannot be
    // recorded is taken back, since readDb would refuse the handle from then on.
    if (result == sOKAY && rpcHandleAdd(ctx, RpcHandleKind::Database, db, user) != sOKAY) {
        (void)txt_dbClose(user, db, static_cast<KIV_ENC_TYPE>(0), 0, nullptr); // unusable; the reply says why
        result = eNOMEMORY;
    }
    KIV_TRY(tl_putParamFcnRet(conn, result));
    // A failed open is answered with the result alone; there is no handle for the client to read.
    if (result == sOKAY) KIV_TRY(tl_putParamDb(conn, db));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbOpen(%s, %d, %d, %s>)\n", result, UserText(user, result).text, mode,
                        encType, name);
    return sOKAY;
}

// Closes a database, with an encryption type and digest that are passed on to the embedded server.
KIV_RETCODE call_dbClose(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    TX_DB db = 0;
    uint32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(readDb(ctx, &db, &result));
    KIV_TRY(tl_getParamUInt32(conn, &encType));
    KIV_TRY(readDigest(conn, encType, tag.get(), &digestSize, &digest));
    if (result == sOKAY) result = txt_dbClose(user, db, static_cast<KIV_ENC_TYPE>(encType), digestSize, digest);
    // The handle stays with the connection when the close fails, so the client can repeat the
    // request with it.
    if (result == sOKAY) rpcHandleRemove(ctx, RpcHandleKind::Database, db);
    KIV_TRY(put_fcnRet(conn, result));
    // Logs the handle's number, as the name can no longer be found once the database is closed.
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbClose(%s, %lu)\n", result, UserText(user, result).text, num(db));
    return sOKAY;
}

// The login handle is read to empty the request, and its check only decides how the log shows the
// user; the reply is the same in both cases.
KIV_RETCODE call_dbNames(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    // No list is offered, whoever asks.
    KIV_TRY(put_fcnRet(ctx->conn, eNOTIMPLEMENTED));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbNames(%s)\n", eNOTIMPLEMENTED, UserText(user, result).text);
    return sOKAY;
}

KIV_RETCODE call_dbGetStorageMedia(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    TX_DB db = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(readDb(ctx, &db, &result));
    // Zero until the operation sets it, and sent only after success.
    KIV_PRIVATE_STORAGE_MEDIA media{};
    if (result == sOKAY) result = txt_dbGetStorageMedia(user, db, &media);
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(media)));
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, "txt_dbGetStorageMedia", user, db, result);
    return sOKAY;
}

// The flag passed along selects the form of the log line: the vacuum line includes the options
// text, the other one only user and database.
KIV_RETCODE call_dbVacuum(ZHS_CONN_CTX *ctx) { return optionsCall(ctx, txt_dbVacuum, true); }
KIV_RETCODE call_dbSetOptions(ZHS_CONN_CTX *ctx) { return optionsCall(ctx, txt_dbSetOptions, false); }

// Reads a batch of items from one drawer. The request names the drawer once, then a slot and a
// version for each item; the reply gives a state for each item in the same order, followed by the
// content where that state has one.
KIV_RETCODE call_dbReadItems(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    KIV_DRAWER drawer = 0;
    uint32_t n = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamDrawer(conn, &drawer));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (n > KIV_ITEMS_MAX) return eDBCORRUPTED; // more than a batch holds: the stream cannot go on
    auto *items = kiv::tagNew<KIV_ITEMS>(tag.get());
    if (items == nullptr) return eNOMEMORY;
    items->drawerId = drawer;
    items->count = n;
    for (uint32_t k = 0; k < n; ++k) {
        KIV_ITEM &it = items->items[k];
        // The drawer is repeated in every item although the batch names it too, because the
        // request sends it just once.
        it.drawerId = drawer;
        KIV_TRY(tl_getParamSlot(conn, &it.slot));
        KIV_TRY(tl_getParamTxID(conn, &it.version));
        // Each item needs its own buffer before the call, as the embedded operation is handed the
        // batch and puts the contents there.
        it.buffer = newBuffer(tag.get());
        if (it.buffer == nullptr) return eNOMEMORY;
    }
    // An empty batch is answered with eINVARG here, without calling the embedded server.
    if (r.result == sOKAY) r.result = n == 0 ? eINVARG : txt_dbReadItems(r.user, r.db, items);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        for (uint32_t k = 0; k < n; ++k) {
            const KIV_ITEM &it = items->items[k];
            // The state goes first, as it tells the reader whether a length and bytes follow.
            // rpcItemHasContent decides that here, and the client has to apply the same rule to
            // stay in step.
            KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(it.state)));
            if (rpcItemHasContent(it.state)) KIV_TRY(putContent(conn, it.buffer));
        }
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        uint32_t deleted = 0;
        // The states are counted only after a successful read; otherwise they were not filled in
        // and the log shows 0 deleted.
        for (uint32_t k = 0; r.result == sOKAY && k < n; ++k) deleted += items->items[k].state == KIV_ITEM_DELETED;
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbReadItems(%s, %s, { %p, %u, (%u deleted) })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<void *>(items), n,
                        deleted);
    }
    return sOKAY;
}

// Sends a list of slots of one drawer to the embedded server and answers with the single item it
// settled on: first->which, then the content.
KIV_RETCODE call_dbReadFirstItem(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t n = 0;
    // Allocated before any parameter is read, because the drawer, the slots and the version are
    // read straight into the record.
    auto *first = kiv::tagNew<KIV_FIRST_ITEM>(tag.get());
    if (first == nullptr) return eNOMEMORY;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamDrawer(conn, &first->drawerId));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (n > KIV_ITEMS_MAX) return eDBCORRUPTED; // more than the record holds: the stream cannot go on
    // The bound checked above keeps this loop inside the record's slot array.
    for (uint32_t k = 0; k < n; ++k) KIV_TRY(tl_getParamSlot(conn, &first->slots[k]));
    KIV_TRY(tl_getParamTxID(conn, &first->version));
    first->count = n;
    first->buffer = newBuffer(tag.get());
    if (first->buffer == nullptr) return eNOMEMORY;
    // As in call_dbReadItems, an empty list is refused here with eINVARG.
    if (r.result == sOKAY) r.result = n == 0 ? eINVARG : txt_dbReadFirstItem(r.user, r.db, first);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamUInt32(conn, first->which));
        KIV_TRY(putContent(conn, first->buffer));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbReadFirstItem(%s, %s, { %p, %u })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<void *>(first), n);
    return sOKAY;
}

// Searches a range of slots in a drawer at a given version. The query record is an ordinary local
// with no buffers in it, so this stub needs no tag.
KIV_RETCODE call_dbGetFirstUndeletedItemSlot(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    DbRequest r;
    // Zeroed, so the log line below has a defined foundSlot to print even if the operation was not
    // called.
    KIV_FIRST_UNDELETED_ITEM_SLOT q{};
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamDrawer(conn, &q.drawerId));
    KIV_TRY(tl_getParamSlot(conn, &q.firstSlot));
    KIV_TRY(tl_getParamSlot(conn, &q.lastSlot));
    KIV_TRY(tl_getParamTxID(conn, &q.version));
    if (r.result == sOKAY) r.result = txt_dbGetFirstUndeletedItemSlot(r.user, r.db, &q);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(tl_putParamSlot(conn, q.foundSlot));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbGetFirstUndeletedItem(%s, %s, { %ld, %ld, %ld })\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<long>(q.firstSlot),
                        static_cast<long>(q.lastSlot), static_cast<long>(q.foundSlot));
    return sOKAY;
}

// Writes items of several drawers in one call. The request first lists the groups, each a drawer
// with its numbers of inserts, updates and deletes, and then sends all items in one run: all
// inserts, all updates, all deletes. How many items to read is known only from the groups.
KIV_RETCODE call_dbWriteItems(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t d = 0;
    KIV_DRAWER_UPDATES *updates = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(conn, &d));
    auto readGroup = [&](KIV_DRAWER_UPDATES *u) {
        KIV_TRY(tl_getParamDrawer(conn, &u->drawerId));
        KIV_TRY(tl_getParamUInt32(conn, &u->num_inserts));
        KIV_TRY(tl_getParamUInt32(conn, &u->num_updates));
        return tl_getParamUInt32(conn, &u->num_deletes);
    };
    KIV_TRY(readArray(tag.get(), d, &updates, readGroup));
    // Summed in 64 bits, since 32 are not enough: two groups announcing 3000000000 inserts each
    // already make 6000000000.
    uint64_t counts[3] = {0, 0, 0};
    for (uint32_t g = 0; g < d; ++g) {
        counts[0] += updates[g].num_inserts;
        counts[1] += updates[g].num_updates;
        counts[2] += updates[g].num_deletes;
    }
    const uint64_t total = counts[0] + counts[1] + counts[2];
    if (total > UINT32_MAX) return eDBCORRUPTED; // no request can carry that many
    KIV_ITEM *items = nullptr;
    auto readItem = [&](KIV_ITEM *it) {
        // The buffer is attached before recv_item runs, so the content received has somewhere to
        // go. Records move when the array grows, but their buffers stay where they are.
        it->buffer = newBuffer(tag.get());
        return it->buffer == nullptr ? eNOMEMORY : recv_item(conn, it);
    };
    KIV_TRY(readArray(tag.get(), static_cast<uint32_t>(total), &items, readItem));
    if (r.result == sOKAY) {
        // Three views into the one array, NULL for a kind with no items. Groups with (2, 1, 0) and
        // (1, 0, 3) give the sums 3, 1 and 3: seven items, with the inserts from index 0, the
        // updates from 3 and the deletes from 4.
        KIV_ITEM *inserts = counts[0] != 0 ? items : nullptr;
        KIV_ITEM *updated = counts[1] != 0 ? items + counts[0] : nullptr;
        KIV_ITEM *deletes = counts[2] != 0 ? items + counts[0] + counts[1] : nullptr;
        r.result = txt_dbWriteItems(r.user, r.db, d, updates, inserts, updated, deletes);
    }
    KIV_TRY(put_fcnRet(conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbWriteItems(%s, %s, %u)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, d);
    return sOKAY;
}

// Answers with the timestamp of one drawer. When the request fails the log line still prints the
// local value, which starts at 0.
KIV_RETCODE call_drawerGetTimestamp(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    DbRequest r;
    KIV_DRAWER drawer = 0;
    uint64_t stamp = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamDrawer(conn, &drawer));
    if (r.result == sOKAY) r.result = txt_drawerGetTimestamp(r.user, r.db, drawer, &stamp);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) KIV_TRY(tl_putParamUInt64(conn, stamp));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_drawerGetTimestamp(%s, %s , %hu, %lu)\n", r.result,
                        UserText(r.user, r.result).text, DbText(r.user, r.db).text, static_cast<unsigned short>(drawer),
                        num(stamp));
    return sOKAY;
}

// Passes an operation code on to the embedded server. The number is cast without a check here, so
// judging an unknown code is up to txt_dbOperation.
KIV_RETCODE call_dbOperation(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    uint32_t op = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(ctx->conn, &op));
    if (r.result == sOKAY) r.result = txt_dbOperation(r.user, r.db, static_cast<KIV_DB_OPERATION>(op));
    // After a drop there is no open database behind the handle, so the connection must stop
    // holding it just as after a close.
    if (r.result == sOKAY && op == DB_OP_DROP) rpcHandleRemove(ctx, RpcHandleKind::Database, r.db);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbOperation(%s, %s %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(op));
    return sOKAY;
}

// Drops a single drawer; call_dbDropDrawers does the same for a list in one request.
KIV_RETCODE call_dbDropDrawer(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    KIV_DRAWER drawer = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamDrawer(ctx->conn, &drawer));
    if (r.result == sOKAY) r.result = txt_dbDropDrawer(r.user, r.db, drawer);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbDropDrawer(%s, %s, %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(drawer));
    return sOKAY;
}

KIV_RETCODE call_dbDropDrawers(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t n = 0;
    KIV_DRAWER *drawers = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(conn, &n));
    auto readDrawer = [&](KIV_DRAWER *dr) { return tl_getParamDrawer(conn, dr); };
    // For n 0 the list stays NULL, and the embedded operation is called with 0 and NULL.
    KIV_TRY(readArray(tag.get(), n, &drawers, readDrawer));
    if (r.result == sOKAY) r.result = txt_dbDropDrawers(r.user, r.db, n, drawers);
    KIV_TRY(put_fcnRet(conn, r.result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbDropDrawers(%s, %s, %d)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, static_cast<int>(n));
    return sOKAY;
}

// Starts a snapshot and returns its id together with a timestamp for each drawer the client named.
// The log calls it txt_ROTbegin, and its end txt_ROTend.
KIV_RETCODE call_dbSnapshotStart(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t t = 0;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(conn, &t));
    // The request carries only the drawers. The timestamp beside each one is filled in by the
    // embedded operation.
    auto readDrawer = [&](KIV_DRAWER_TIMESTAMP *ts) { return tl_getParamDrawer(conn, &ts->drawer); };
    KIV_TRY(readArray(tag.get(), t, &stamps, readDrawer));
    TXID snapshot = 0;
    if (r.result == sOKAY) r.result = txt_dbSnapshotStart(r.user, r.db, t, stamps, &snapshot);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        KIV_TRY(tl_putParamTxID(conn, snapshot));
        // Sent without the drawer ids, in the order of the request, so the client matches them by
        // position.
        for (uint32_t k = 0; k < t; ++k) KIV_TRY(tl_putParamUInt64(conn, stamps[k].timestamp));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_ROTbegin(%s, %s, <%lu>)\n", r.result, UserText(r.user, r.result).text,
                        DbText(r.user, r.db).text, num(snapshot));
    return sOKAY;
}

// Ends the snapshot whose id the client got from call_dbSnapshotStart.
KIV_RETCODE call_dbSnapshotEnd(ZHS_CONN_CTX *ctx) {
    DbRequest r;
    TXID snapshot = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamTxID(ctx->conn, &snapshot));
    if (r.result == sOKAY) r.result = txt_dbSnapshotEnd(r.user, r.db, snapshot);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    logUserDb(ctx, "txt_ROTend", r.user, r.db, r.result);
    return sOKAY;
}

// Takes table locks and returns the timestamps of the drawers the client named. The request holds
// two lists, each with its count directly before it, so the second count can be read only after
// the whole first list.
KIV_RETCODE call_dbLockTables(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t nLocks = 0;
    uint32_t nStamps = 0;
    KIV_LOCK_REQ *locks = nullptr;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(conn, &nLocks));
    auto readLock = [&](KIV_LOCK_REQ *l) {
        // The type travels as a 32-bit integer and is read into a local first, since the
        // enumeration need not have that size.
        int32_t type = 0;
        KIV_TRY(tl_getParamUInt32(conn, &l->tableId));
        KIV_TRY(tl_getParamInt32(conn, &type));
        l->type = static_cast<KIV_LOCK_TYPE>(type);
        return sOKAY;
    };
    KIV_TRY(readArray(tag.get(), nLocks, &locks, readLock));
    KIV_TRY(tl_getParamUInt32(conn, &nStamps));
    auto readDrawer = [&](KIV_DRAWER_TIMESTAMP *ts) { return tl_getParamDrawer(conn, &ts->drawer); };
    KIV_TRY(readArray(tag.get(), nStamps, &stamps, readDrawer));
    if (r.result == sOKAY) r.result = txt_dbLockTables(r.user, r.db, nLocks, locks, nStamps, stamps);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY)
        for (uint32_t k = 0; k < nStamps; ++k) KIV_TRY(tl_putParamUInt64(conn, stamps[k].timestamp));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        // The line is put together piece by piece, as the lists can have any length. What does not
        // fit is left out, while the closing bracket comes from the final log call and is
        // therefore printed even after a cut.
        char line[1024];
        psp_snprintf(line, sizeof line, "%d=txt_dbLockTables(%s, %s, %u", r.result, UserText(r.user, r.result).text,
                     DbText(r.user, r.db).text, nLocks);
        for (uint32_t k = 0; k < nLocks; ++k)
            append(line, sizeof line, ", {%u, '%c'}", locks[k].tableId, static_cast<int>(locks[k].type));
        append(line, sizeof line, ", %u", nStamps);
        for (uint32_t k = 0; k < nStamps; ++k) append(line, sizeof line, ", %u", stamps[k].drawer);
        (void)psp_logEx(logCtx(ctx), "%s)\n", line);
    }
    return sOKAY;
}

// Releases table locks. Request and reply have the shape of call_dbLockTables, except that a table
// is named by its id alone, without a lock type.
KIV_RETCODE call_dbFreeTables(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    uint32_t nTables = 0;
    uint32_t nStamps = 0;
    KIV_TABLE_ID *tables = nullptr;
    KIV_DRAWER_TIMESTAMP *stamps = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamUInt32(conn, &nTables));
    auto readTable = [&](KIV_TABLE_ID *t) { return tl_getParamUInt32(conn, t); };
    KIV_TRY(readArray(tag.get(), nTables, &tables, readTable));
    KIV_TRY(tl_getParamUInt32(conn, &nStamps));
    auto readDrawer = [&](KIV_DRAWER_TIMESTAMP *ts) { return tl_getParamDrawer(conn, &ts->drawer); };
    KIV_TRY(readArray(tag.get(), nStamps, &stamps, readDrawer));
    if (r.result == sOKAY) r.result = txt_dbFreeTables(r.user, r.db, nTables, tables, nStamps, stamps);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    // After a failure the timestamps are withheld, so the client must read the result before it
    // expects any.
    if (r.result == sOKAY)
        for (uint32_t k = 0; k < nStamps; ++k) KIV_TRY(tl_putParamUInt64(conn, stamps[k].timestamp));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) {
        char line[1024];
        psp_snprintf(line, sizeof line, "%d=txt_dbFreeTables(%s, %s, %u", r.result, UserText(r.user, r.result).text,
                     DbText(r.user, r.db).text, nTables);
        for (uint32_t k = 0; k < nTables; ++k) append(line, sizeof line, ", %u", tables[k]);
        append(line, sizeof line, ", %u", nStamps);
        for (uint32_t k = 0; k < nStamps; ++k) append(line, sizeof line, ", %u", stamps[k].drawer);
        (void)psp_logEx(logCtx(ctx), "%s)\n", line);
    }
    return sOKAY;
}

} // namespace kiv::tfs

namespace {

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
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamString(conn, &key, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    // A client may announce any size: 100 stays 100, while 5000000 becomes 1048576. The embedded
    // operation is told the reduced size, so it keeps to the buffer that really exists.
    const uint32_t room = size < kMaxTextBuffer ? size : kMaxTextBuffer;
    char *buf = nullptr;
    // With size 0 there is no buffer, and the query runs with NULL and 0.
    if (room != 0) {
        buf = kiv::tagNewArray<char>(tag.get(), room);
        if (buf == nullptr) return eNOMEMORY;
    }
    size_t written = 0;
    if (r.result == sOKAY) r.result = query(r.user, r.db, key, buf, room, &written);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        // The text is part of every successful reply, unlike in call_getDbUserId: without a buffer
        // an empty one is sent, so the layout does not depend on the size asked for.
        KIV_TRY(tl_putParamStringWithLength(conn, buf != nullptr ? buf : ""));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(written)));
    }
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, call, r.user, r.db, r.result);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

// Both queries have the same parameters and reply, so only the embedded function and the name in
// the log differ.
KIV_RETCODE call_dbGetOption(ZHS_CONN_CTX *ctx) { return textQuery(ctx, txt_dbGetOption, "txt_dbGetOption"); }
KIV_RETCODE call_dbGetInfo(ZHS_CONN_CTX *ctx) { return textQuery(ctx, txt_dbGetInfo, "txt_dbGetInfo"); }

// Lists the users of a database by name; no open handle is needed. The reply is a 16-bit count and
// then that many ids.
KIV_RETCODE call_dbUsers(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char name[kMaxDbName + 1];
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(conn, name, sizeof name));
    uint16_t n = 0;
    const char **ids = nullptr;
    if (result == sOKAY) result = txt_dbUsers(user, name, &n, &ids);
    // From here on a transport error is kept in rc instead of being returned at once, because the
    // id list is not on a request tag and has to be freed first.
    KIV_RETCODE rc = tl_putParamFcnRet(conn, result);
    if (rc == sOKAY && result == sOKAY) {
        rc = tl_putParamUInt16(conn, n);
        // Stops at the first id that cannot be sent; rc then carries that error past the release
        // of the list.
        for (uint16_t k = 0; rc == sOKAY && k < n; ++k) rc = tl_putParamStringWithLength(conn, ids[k]);
    }
    if (ids != nullptr) (void)txt_dbUsersFree(user, n, ids); // frees without checks
    KIV_TRY(rc);
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_dbUsers(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

// Sends the ids of the connected users as one block of bytes, in which each id ends with a zero
// byte and one more zero byte ends the block.
KIV_RETCODE call_tfsGetConnections(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    char *block = nullptr;
    if (result == sOKAY) {
        // The login is looked up again, as it may have ended since readUser accepted the handle.
        // It is held in this scope while the list is built from its pTFS.
        const LiveLogin live(user);
        result = live.get() == nullptr ? eTFS_INVUSERID : tfs_user_list(live.get()->pTFS, &block);
    }
    // The ids, each with its terminator, and the terminator that ends them.
    size_t len = 0;
    // For the ids "ann" and "bob" the loop steps to 4 and then 8, where it meets the final
    // terminator; adding that one gives 9 bytes. A block without ids has length 1.
    if (block != nullptr) {
        while (block[len] != '\0') len += std::strlen(block + len) + 1;
        ++len;
    }
    KIV_RETCODE rc = tl_putParamFcnRet(conn, result);
    if (rc == sOKAY && result == sOKAY) {
        // The errors are collected in rc, as in call_dbUsers, so that the block is released below
        // on every path.
        rc = len > UINT32_MAX ? eINVARG : tl_putParamUInt32(conn, static_cast<uint32_t>(len));
        if (rc == sOKAY) rc = tl_putParamBytes(conn, block, static_cast<uint32_t>(len));
    }
    // Released on the thread tag, not by a RequestTag: this stub makes none, so nothing else would
    // free the block.
    if (block != nullptr) PSP_FREE_MEM(block, PSP_TAG_THREAD);
    KIV_TRY(rc);
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_lmUserList(%s, ...)\n", result, UserText(user, result).text);
    return sOKAY;
}

// Passes the id of a connection to end on to the embedded server. The id is read even if the login
// was refused.
KIV_RETCODE call_tfsKillRemoteConnection(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char id[kMaxKillId + 1];
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(ctx->conn, id, sizeof id));
    if (result == sOKAY) result = txt_tfsKillRemoteConnection(user, id);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_tfsKillRemoteConnection(%s, %s)\n", result, UserText(user, result).text,
                        id);
    return sOKAY;
}

// Has no parameter beyond the login handle. In the log it appears as txt_tfsEndAllConnections.
KIV_RETCODE call_tfsKillAllRemoteConnections(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    if (result == sOKAY) result = txt_tfsKillAllRemoteConnections(user);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_tfsEndAllConnections(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

// The request is read in full, digest included, although txt_dbSaveInMemory so far answers
// eNOTIMPLEMENTED for a live login. The connection therefore stays usable after that answer.
KIV_RETCODE call_dbSaveInMemory(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *catalog = nullptr;
    uint32_t encType = 0;
    uint32_t digestSize = 0;
    uint8_t *digest = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamString(conn, &catalog, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &encType));
    KIV_TRY(readDigest(conn, encType, tag.get(), &digestSize, &digest));
    if (r.result == sOKAY)
        r.result = txt_dbSaveInMemory(r.user, r.db, catalog, static_cast<KIV_ENC_TYPE>(encType), digestSize, digest);
    KIV_TRY(put_fcnRet(conn, r.result));
    logUserDb(ctx, "txt_dbSaveInMemory", r.user, r.db, r.result);
    return sOKAY;
}

// As with saving, the catalog text is consumed and the pending operation's code is returned as an
// ordinary result.
KIV_RETCODE call_dbLoadInMemory(ZHS_CONN_CTX *ctx) {
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *catalog = nullptr;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamString(ctx->conn, &catalog, tag.get()));
    if (r.result == sOKAY) r.result = txt_dbLoadInMemory(r.user, r.db, catalog);
    KIV_TRY(put_fcnRet(ctx->conn, r.result));
    logUserDb(ctx, "txt_dbLoadInMemory", r.user, r.db, r.result);
    return sOKAY;
}

// Fetches several options into one text that the client may be building over more than one
// request: it sends the text and the size it has so far, and gets both back as the operation left
// them.
KIV_RETCODE call_dbGetOptions(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    RequestTag tag;
    KIV_TRY(tag.make());
    DbRequest r;
    char *names = nullptr;
    char *current = nullptr;
    uint32_t size = 0;
    uint32_t sizeSoFar = 0;
    KIV_TRY(readUser(ctx, &r.user, &r.result));
    KIV_TRY(readDb(ctx, &r.db, &r.result));
    KIV_TRY(tl_getParamString(conn, &names, tag.get()));
    KIV_TRY(tl_getParamString(conn, &current, tag.get()));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    KIV_TRY(tl_getParamUInt32(conn, &sizeSoFar));
    const uint32_t room = size < kMaxTextBuffer ? size : kMaxTextBuffer;
    char *buf = nullptr;
    // The text needs room for its terminator as well. "abc" is copied, four bytes in all, into a
    // buffer of 10, but not into one of 3, where its length is no longer below the room.
    if (room != 0) {
        buf = kiv::tagNewArray<char>(tag.get(), room); // zeroed
        if (buf == nullptr) return eNOMEMORY;
        // The text the caller has so far, when there is one and it fits;
        // a text that does not fit is left out rather than cut.
        if (current != nullptr && current[0] != '\0' && std::strlen(current) < room)
            std::memcpy(buf, current, std::strlen(current) + 1);
    }
    // Starts from the client's running size instead of 0, since the operation receives it by
    // address and may go on from it. It is taken as sent, whether or not the earlier text fitted
    // into the buffer.
    size_t written = sizeSoFar;
    if (r.result == sOKAY) r.result = txt_dbGetOptions(r.user, r.db, names, buf, room, &written);
    KIV_TRY(tl_putParamFcnRet(conn, r.result));
    if (r.result == sOKAY) {
        // An empty text stands in for a missing buffer, so the client finds a text and a size
        // after every success.
        KIV_TRY(tl_putParamStringWithLength(conn, buf != nullptr ? buf : ""));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(written)));
    }
    KIV_TRY(tl_send(conn));
    logUserDb(ctx, "txt_dbGetOptions", r.user, r.db, r.result);
    return sOKAY;
}

} // namespace kiv::tfs
