/*
 * sql_session.cpp - the contexts the SQL request server hands to a
 * transport connection (sql_server.h): the session table that a received
 * handle must be found in, the connection and statement contexts, the
 * encryption objects a connection owns, and the free hook through which the
 * disconnect handler frees all of it when the transport connection ends.
 */
#include <cstring>

#include "base/stored/encrypt_head.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"
#include "tfs/sql/sql_server.h"
#include "kivtfs.h"

namespace {

using namespace kiv::tfssql;

// Entries the table gains each time it is full: the first sessionAdd takes it from 0 to 8, a ninth
// live handle from 8 to 16. It is not shrunk before the session is freed.
constexpr uint32_t kGrowStep = 8;

// The rules the table must keep after a change: the used entries lie in 0..count-1 without gaps,
// and each value lies between 1 and lastValue. The kind matters because it decides which record
// type ctx is cast to.
void checkSession(const SqlSession *s) {
    KIV_ASSERT(s->magic == kSessionMagic);
    KIV_ASSERT(s->count <= s->capacity);
    KIV_ASSERT(s->capacity == 0 || s->entries != nullptr);
    for (uint32_t i = 0; i < s->count; ++i) {
        KIV_ASSERT(s->entries[i].kind == CtxKind::Conn || s->entries[i].kind == CtxKind::Stmt);
        KIV_ASSERT(s->entries[i].value != 0 && s->entries[i].value <= s->lastValue);
        KIV_ASSERT(s->entries[i].ctx != nullptr);
    }
}

// Value and kind must both match, because the callers cast the result on the strength of the kind.
// A statement's value 5 looked up as Conn gives nullptr; so does 0, which sessionAdd cannot hand
// out since it increments first.
void *held(const SqlSession *s, uint64_t value, CtxKind kind) {
    if (s == nullptr || value == 0) return nullptr;
    for (uint32_t i = 0; i < s->count; ++i)
        if (s->entries[i].value == value && s->entries[i].kind == kind) return s->entries[i].ctx;
    return nullptr;
}

// The free hook: every context of the session, statements first (their
// SQL statements go with their connection), then the session.
KIV_RETCODE freeSession(void *userdata) {
    auto *s = static_cast<SqlSession *>(userdata);
    if (s == nullptr || s->magic != kSessionMagic) return sOKAY;
    checkSession(s);
    KIV_RETCODE first = sOKAY;
    for (uint32_t i = 0; i < s->count; ++i) {
        if (s->entries[i].kind != CtxKind::Stmt) continue;
        auto *st = static_cast<STMT_CTX *>(s->entries[i].ctx);
        freeStmtCtx(st);
    }
    for (uint32_t i = 0; i < s->count; ++i) {
        if (s->entries[i].kind != CtxKind::Conn) continue;
        auto *c = static_cast<CONN_CTX *>(s->entries[i].ctx);
        ctxRemoveAllEncrypts(c);
        const KIV_RETCODE rc = kiv_sqlFree(c->hDbc);
        // A failing kiv_sqlFree does not stop the loop: the remaining connections are still freed,
        // and the first failure is what the hook returns.
        if (first == sOKAY) first = rc;
        freeConnCtx(c);
    }
    if (s->entries != nullptr) PSP_FREE_MEM(s->entries, PSP_TAG_GLOBAL);
    s->magic = 0;
    PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
    return first;
}

} // namespace

namespace kiv::tfssql {

SqlSession *sessionOf(ZHS_CONN_CTX *ctx, bool make) {
    KIV_ASSERT(ctx != nullptr);
    auto *s = static_cast<SqlSession *>(ctx->userdata);
    // userdata is taken for a session only while sqlConnection is set, so the two fields must
    // change together, as they do below.
    if (ctx->sqlConnection && s != nullptr) {
        KIV_ASSERT(s->magic == kSessionMagic);
        return s;
    }
    if (!make) return nullptr;
    s = kiv::tagNew<SqlSession>(PSP_TAG_GLOBAL);
    if (s == nullptr) return nullptr;
    // count, capacity, entries and lastValue are not set here; the table code relies on tagNew
    // handing out a cleared record.
    s->magic = kSessionMagic;
    ctx->userdata = s;
    ctx->sqlConnection = KIV_TRUE;
    return s;
}

CONN_CTX *findConn(ZHS_CONN_CTX *ctx, uint64_t value) {
    return static_cast<CONN_CTX *>(held(sessionOf(ctx, false), value, CtxKind::Conn));
}

STMT_CTX *findStmt(ZHS_CONN_CTX *ctx, uint64_t value) {
    return static_cast<STMT_CTX *>(held(sessionOf(ctx, false), value, CtxKind::Stmt));
}

KIV_RETCODE sessionAdd(ZHS_CONN_CTX *ctx, CtxKind kind, void *context, uint64_t *value) {
    KIV_ASSERT(context != nullptr);
    SqlSession *s = sessionOf(ctx, true);
    if (s == nullptr) return eNOMEMORY;
    if (s->count == s->capacity) {
        const uint32_t capacity = s->capacity + kGrowStep;
        // The larger array is obtained before the old one is touched, so a failure here leaves
        // entries, count and capacity consistent.
        auto *grown = kiv::tagNewArray<SessionEntry>(PSP_TAG_GLOBAL, capacity);
        if (grown == nullptr) return eNOMEMORY;
        if (s->count != 0) std::memcpy(grown, s->entries, s->count * sizeof *grown);
        if (s->entries != nullptr) PSP_FREE_MEM(s->entries, PSP_TAG_GLOBAL);
        s->entries = grown;
        s->capacity = capacity;
    }
    *value = ++s->lastValue;
    s->entries[s->count++] = SessionEntry{*value, kind, context};
    checkSession(s);
    return sOKAY;
}

// Drops only the entry; the context stays the caller's to free. The survivors move down in order.
void sessionRemove(ZHS_CONN_CTX *ctx, const void *context) {
    SqlSession *s = sessionOf(ctx, false);
    if (s == nullptr) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s->count; ++i)
        if (s->entries[i].ctx != context) s->entries[kept++] = s->entries[i];
    // lastValue is not lowered: with 1, 2 and 3 given out and 2 removed, the next context gets 4.
    s->count = kept;
    checkSession(s);
}

KIV_RETCODE initializeSql(KIV_TFS hTFS, KIV_SQL hDbc, CONN_CTX **out) {
    *out = nullptr;
    KIV_ENCRYPT enc = nullptr;
    if (hTFS != nullptr) KIV_TRY(kiv_tfsGetEncrypt(hTFS, &enc));
    auto *c = kiv::tagNew<CONN_CTX>(PSP_TAG_GLOBAL);
    if (c == nullptr) return eNOMEMORY;
    c->type = 1;
    c->hDbc = hDbc;
    c->encCtx = enc;
    *out = c;
    return sOKAY;
}

void ctxRemoveAllEncrypts(CONN_CTX *c) {
    while (c->encCount > 0) {
        KIV_ENCRYPT e = c->encList[--c->encCount];
        // The cast requires each object in the list to begin with a KIV_ENCRYPT_HEAD, whose delFcn
        // deletes it.
        reinterpret_cast<KIV_ENCRYPT_HEAD *>(e)->delFcn(e);
    }
}

void freeConnCtx(CONN_CTX *c) {
    if (c == nullptr) return;
    // ctxRemoveAllEncrypts has to run first; freeing the list alone would lose the objects it
    // points to.
    KIV_ASSERT(c->encCount == 0);
    if (c->encList != nullptr) PSP_FREE_MEM(c->encList, PSP_TAG_GLOBAL);
    c->type = 0;
    PSP_FREE_MEM(c, PSP_TAG_GLOBAL);
}

// On failure *out is left as it was, so the caller must start it at nullptr, as allocStatement
// does.
KIV_RETCODE newStmtCtx(CONN_CTX *conn, KIV_STMT hStmt, STMT_CTX **out) {
    auto *s = kiv::tagNew<STMT_CTX>(PSP_TAG_GLOBAL);
    if (s == nullptr) return eNOMEMORY;
    s->hStmt = hStmt;
    s->conn = conn;
    *out = s;
    return sOKAY;
}

// Leaves hStmt alone: whoever calls this frees the SQL statement itself or lets it go with its
// connection.
void freeStmtCtx(STMT_CTX *s) {
    if (s == nullptr) return;
    releaseBindings(s);
    PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
}

void forgetStatementsOf(ZHS_CONN_CTX *ctx, const CONN_CTX *conn) {
    SqlSession *s = sessionOf(ctx, false);
    if (s == nullptr) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s->count; ++i) {
        const SessionEntry e = s->entries[i];
        // From connection A, statement A1, connection B and statement B1, forgetting A leaves A, B
        // and B1: the connection's own entry is not removed here.
        if (e.kind == CtxKind::Stmt && static_cast<STMT_CTX *>(e.ctx)->conn == conn) {
            freeStmtCtx(static_cast<STMT_CTX *>(e.ctx));
            continue;
        }
        s->entries[kept++] = e;
    }
    s->count = kept;
    checkSession(s);
}

void sqlServerInstall() {
    // Set before the request hook, so that no request served through that hook can make a session
    // while the free hook is still missing.
    txt_setSqlFreeHook(freeSession);
    txt_setSqlRequestHook(sqlRequestHandler);
}

} // namespace kiv::tfssql
