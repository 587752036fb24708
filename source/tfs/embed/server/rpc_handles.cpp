/*
 * rpc_handles.cpp - the handles a connection of the request server has been
 * given: the login and database handles of its "login" and "dbOpen" replies.
 * A request that names any other value is refused before the embedded
 * server sees it, so a client cannot use a handle that another connection
 * was given, nor one it made up.
 *
 * The table lives in the global tag and belongs to the connection's worker
 * thread alone; it is freed when the connection ends.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "tfs/embed/server/server_internal.h"
#include "psp/tag_new.h"

namespace {

using kiv::tfs::RpcHandleKind;

struct HandleEntry {
    uint64_t value;
    uint64_t owner; // the login a database was opened under; 0 for a login
    RpcHandleKind kind;
};

struct HandleTable {
    uint32_t count;
    uint32_t capacity;
    HandleEntry *entries;
};

constexpr uint32_t kGrowStep = 8;

HandleTable *tableOf(const ZHS_CONN_CTX *ctx) { return static_cast<HandleTable *>(ctx->rpcHandles); }

void checkTable(const HandleTable *t) {
    if (t == nullptr) return;
    KIV_ASSERT(t->count <= t->capacity);
    KIV_ASSERT(t->capacity == 0 || t->entries != nullptr);
    for (uint32_t i = 0; i < t->count; ++i) {
        KIV_ASSERT(t->entries[i].kind == RpcHandleKind::Login || t->entries[i].kind == RpcHandleKind::Database);
        KIV_ASSERT(t->entries[i].kind == RpcHandleKind::Database || t->entries[i].owner == 0);
    }
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE rpcHandleAdd(ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value, uint64_t owner) {
    KIV_ASSERT(ctx != nullptr);
    HandleTable *t = tableOf(ctx);
    if (t == nullptr) {
        t = kiv::tagNew<HandleTable>(PSP_TAG_GLOBAL);
        if (t == nullptr) return eNOMEMORY;
        ctx->rpcHandles = t;
    }
    if (rpcHandleHeld(ctx, kind, value)) return sOKAY;
    if (t->count == t->capacity) {
        const uint32_t capacity = t->capacity + kGrowStep;
        auto *grown = kiv::tagNewArray<HandleEntry>(PSP_TAG_GLOBAL, capacity);
        if (grown == nullptr) return eNOMEMORY;
        if (t->count != 0) std::memcpy(grown, t->entries, t->count * sizeof *grown);
        if (t->entries != nullptr) PSP_FREE_MEM(t->entries, PSP_TAG_GLOBAL);
        t->entries = grown;
        t->capacity = capacity;
    }
    t->entries[t->count++] = HandleEntry{value, kind == RpcHandleKind::Login ? 0 : owner, kind};
    checkTable(t);
    return sOKAY;
}

bool rpcHandleHeld(const ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value) {
    const HandleTable *t = tableOf(ctx);
    if (t == nullptr) return false;
    for (uint32_t i = 0; i < t->count; ++i)
        if (t->entries[i].kind == kind && t->entries[i].value == value) return true;
    return false;
}

void rpcHandleRemove(ZHS_CONN_CTX *ctx, RpcHandleKind kind, uint64_t value) {
    HandleTable *t = tableOf(ctx);
    if (t == nullptr) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < t->count; ++i) {
        const HandleEntry &e = t->entries[i];
        const bool gone = (e.kind == kind && e.value == value) ||
                          (kind == RpcHandleKind::Login && e.kind == RpcHandleKind::Database && e.owner == value);
        if (!gone) t->entries[kept++] = e;
    }
    t->count = kept;
    checkTable(t);
}

void rpcConnectionEnd(ZHS_CONN_CTX *ctx) {
    if (ctx == nullptr) return;
    if (HandleTable *t = tableOf(ctx)) {
        // The login the connection serves now is logged out by the caller;
        // earlier ones given to it would otherwise outlive it for good.
        const TX_USER current = ctx->userID.load();
        for (uint32_t i = 0; i < t->count; ++i)
            if (t->entries[i].kind == RpcHandleKind::Login && t->entries[i].value != current)
                (void)txt_logout(t->entries[i].value); // gone already is as good
        if (t->entries != nullptr) PSP_FREE_MEM(t->entries, PSP_TAG_GLOBAL);
        PSP_FREE_MEM(t, PSP_TAG_GLOBAL);
        ctx->rpcHandles = nullptr;
    }
    // A proof file the client never verified would otherwise stay in the
    // document root for good.
    if (ctx->vfyname != nullptr) {
        (void)psp_fileRemoveEx(ctx->vfyname, ctx->vfyxflags); // gone already is as good
        PSP_FREE_MEM(ctx->vfyname, PSP_TAG_GLOBAL);
        ctx->vfyname = nullptr;
    }
}

} // namespace kiv::tfs
