// conn_ctx.cpp - connection contexts: building, freeing, copying, the
// listen addresses of a server, and the questions asked of a context.
#include <cstring>

#include "transport/uri/conn_ctx_build.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

// Builds, copies and frees the records that say where a server is, and answers questions about
// them. Addresses are appended one at a time through appendAddress, and their strings come from
// joinText in the same tag as the record. The copy and the listen-address builder stop at the
// first failure and hand the partial context to freeConnectionInfo, so the caller gets a finished
// context or none. The questions only read a context, and the strings they return are not copies,
// so the caller must not free them.
const TFS_ANCHOR_OFFSET quarnAnchorOffset = {0, ""};

namespace kiv::uri {

// Works in two passes, first adding up the sizes and then copying. The size starts at 1 for the
// terminator: "tfs", "://", "h" and "/" need 8 characters plus 1.
char *joinText(std::initializer_list<std::string_view> pieces, PSP_MEMTAG tag) {
    size_t size = 1;
    for (std::string_view piece : pieces) size += piece.size();
    auto *p = kiv::tagNewArray<char>(tag, size, PSP_MEM_PLAIN);
    if (p == nullptr) return nullptr;
    char *at = p;
    for (std::string_view piece : pieces) {
        // An empty view may hold a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    KIV_ASSERT(at == p + size - 1); // the pieces fill what was counted for them
    *at = '\0';
    return p;
}

TX_CONN_CTX *newContext(PSP_MEMTAG tag) { return kiv::tagNew<TX_CONN_CTX>(tag); }

// Growing may move the array, so a slot pointer from an earlier call is stale after the next one.
// If growing fails, num and info keep their old values and still match each other.
KIV_RETCODE appendAddress(TX_CONN_CTX *ctx, PSP_MEMTAG tag, TX_CONN_TYPE_INT type, TX_CONN_INFO **out) {
    KIV_ASSERT((ctx->num == 0) == (ctx->info == nullptr)); // info holds the num addresses
    const size_t size = (ctx->num + size_t{1}) * sizeof(TX_CONN_INFO);
    auto *grown = static_cast<TX_CONN_INFO *>(
        PSP_EXTEND_MEM(ctx->info, size, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, sizeof(TX_CONN_INFO), nullptr));
    if (grown == nullptr) return eNOMEMORY;
    ctx->info = grown;
    TX_CONN_INFO *slot = &grown[ctx->num++];
    // The strings in the slot must read as null until they are attached, because the slot is
    // already counted and freeConnectionInfo will look at them.
    std::memset(slot, 0, sizeof *slot);
    slot->connType = type;
    *out = slot;
    return sOKAY;
}

KIV_RETCODE appendShm(TX_CONN_CTX *ctx, PSP_MEMTAG tag, std::string_view name) {
    TX_CONN_INFO *slot = nullptr;
    KIV_TRY(appendAddress(ctx, tag, TX_SHM_INT, &slot));
    // A failed join leaves a counted slot without a name; the caller is expected to free the whole
    // context, not to remove the slot.
    slot->info.shm.name =
        joinText({name.empty() ? std::string_view(TL_DEFAULT_SHM_NAME) : name, quarnAnchorOffset.extension}, tag);
    return slot->info.shm.name != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE appendTcp(TX_CONN_CTX *ctx, PSP_MEMTAG tag, std::string_view host, const TX_TCP_CONN_INFO &values) {
    TX_CONN_INFO *slot = nullptr;
    KIV_TRY(appendAddress(ctx, tag, TX_TCP_INT, &slot));
    slot->info.tcp = values;
    // The struct copy above also brought over the hostname pointer of values, which in a copy
    // belongs to the source context. Clearing it first keeps a failed copyText from leaving two
    // contexts that would free the same string.
    slot->info.tcp.hostname = nullptr;
    if (host.empty()) return sOKAY;
    slot->info.tcp.hostname = copyText(host, tag);
    return slot->info.tcp.hostname != nullptr ? sOKAY : eNOMEMORY;
}

} // namespace kiv::uri

using namespace kiv::uri;

namespace {

// Takes the first match in trying order: for a "tfs" URI the shared-memory address is at index 0
// and the TCP one at index 1.
const TX_CONN_INFO *firstTcp(const TX_CONN_CTX *ctx) {
    if (ctx == nullptr) return nullptr;
    for (uint32_t i = 0; i < ctx->num; ++i)
        if (ctx->info[i].connType == TX_TCP_INT) return &ctx->info[i];
    return nullptr;
}

void freeText(const char *s, PSP_MEMTAG tag) { PSP_FREE_MEM(const_cast<char *>(s), tag); }

// Copies one address's strings and values into an appended slot of dst.
KIV_RETCODE copyAddress(TX_CONN_CTX *dst, PSP_MEMTAG tag, const TX_CONN_INFO &src) {
    switch (src.connType) {
        case TX_TCP_INT:
            // TOS and keep-alive travel with the copy, so that a connection made
            // from it behaves like one made from the original.
            return appendTcp(dst, tag, src.info.tcp.hostname != nullptr ? src.info.tcp.hostname : "", src.info.tcp);
        // Does not go through appendShm, which would add the extension to a name that already has
        // it and turn a missing name into the default one.
        case TX_SHM_INT: {
            TX_CONN_INFO *slot = nullptr;
            KIV_TRY(appendAddress(dst, tag, TX_SHM_INT, &slot));
            slot->info.shm.seq = src.info.shm.seq;
            if (src.info.shm.name == nullptr) return sOKAY;
            slot->info.shm.name = copyText(src.info.shm.name, tag);
            return slot->info.shm.name != nullptr ? sOKAY : eNOMEMORY;
        }
        default: {
            TX_CONN_INFO *slot = nullptr;
            KIV_TRY(appendAddress(dst, tag, src.connType, &slot));
            // Copies the union as raw values, so a new address kind that owns a string needs its
            // own case above; otherwise both contexts would free that string.
            slot->info = src.info; // a UUID: 16 bytes, no strings
            return sOKAY;
        }
    }
}

} // namespace

// Goes from the inside out, since the strings are reached through the array and the array through
// the record. The tag must be the one the context was built in.
KIV_EXPORT void freeConnectionInfo(TX_CONN_CTX *ctx, PSP_MEMTAG tag) {
    if (ctx == nullptr) return;
    for (uint32_t i = 0; i < ctx->num; ++i) {
        const TX_CONN_INFO &a = ctx->info[i];
        // The kind decides which union member may be read; in a UUID address the same bytes are no
        // pointer.
        if (a.connType == TX_TCP_INT) freeText(a.info.tcp.hostname, tag);
        if (a.connType == TX_SHM_INT) freeText(a.info.shm.name, tag);
    }
    PSP_FREE_MEM(ctx->info, tag);
    freeText(ctx->dbname, tag);
    freeText(ctx->tfsspec, tag);
    PSP_FREE_MEM(ctx, tag);
}

KIV_EXPORT void tl_freeConnectionInfo(TX_CONN_CTX *ctx) { freeConnectionInfo(ctx, PSP_TAG_GLOBAL); }

KIV_EXPORT TX_CONN_CTX *tl_copyConnectionInfo(const TX_CONN_CTX *ctx, PSP_MEMTAG tag) {
    if (ctx == nullptr) return nullptr;
    TX_CONN_CTX *copy = newContext(tag);
    if (copy == nullptr) return nullptr;
    // Once ok turns false the later steps are skipped, and the partial copy is released in one
    // place below.
    bool ok = true;
    // A missing name stays null and does not become "", because tl_connDbName tells the two apart.
    if (ctx->dbname != nullptr) ok = (copy->dbname = copyText(ctx->dbname, tag)) != nullptr;
    if (ok && ctx->tfsspec != nullptr) ok = (copy->tfsspec = copyText(ctx->tfsspec, tag)) != nullptr;
    for (uint32_t i = 0; ok && i < ctx->num; ++i) ok = copyAddress(copy, tag, ctx->info[i]) == sOKAY;
    if (!ok) {
        freeConnectionInfo(copy, tag);
        return nullptr;
    }
    return copy;
}

// With neither transport bit set this succeeds with a context of no addresses, num 0 and info
// null. The output is written only at the end, so a failure leaves it alone.
KIV_EXPORT KIV_RETCODE tl_createConnectionInfo(const TRANSPORT_PARAMS *tparams, TX_CONN_CTX **connCtx) {
    if (tparams == nullptr || connCtx == nullptr) return eINVNULLARG;
    TX_CONN_CTX *ctx = newContext(PSP_TAG_GLOBAL);
    if (ctx == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = sOKAY;
    if ((tparams->transportBitmap & TX_SHM_INT) != 0)
        rc = appendShm(ctx, PSP_TAG_GLOBAL, tparams->name != nullptr ? tparams->name : "");
    if (rc == sOKAY && (tparams->transportBitmap & TX_TCP_INT) != 0) {
        // The host is stored by name here, while the parser leaves a missing one null;
        // tl_compareConnectionInfo treats both as the same host.
        const char *host =
            tparams->hostname != nullptr && *tparams->hostname != '\0' ? tparams->hostname : TL_LOOPBACK_HOST;
        TX_TCP_CONN_INFO values{};
        values.port = tparams->port != 0 ? tparams->port : static_cast<uint16_t>(TL_DEFAULT_PORT);
        values.heartbeat = tparams->heartbeatTimeout;
        values.tos = tparams->tos;
        values.ka_on = tparams->ka_on;
        rc = appendTcp(ctx, PSP_TAG_GLOBAL, host, values);
    }
    if (rc != sOKAY) {
        tl_freeConnectionInfo(ctx);
        return rc;
    }
    *connCtx = ctx;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tl_isUuidConnection(const TX_CONN_CTX *connCtx, KIV_UUID_T *uuid) {
    // The count is tested before info[0] is touched, as info is null in a context without
    // addresses.
    if (connCtx == nullptr || connCtx->num != 1 || connCtx->info[0].connType != TX_UUID_INT) return sNOTFOUND;
    if (uuid != nullptr) *uuid = connCtx->info[0].info.uuid.uuid;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tl_connDbName(const TX_CONN_CTX *connCtx, const char **dbName) {
    if (connCtx == nullptr || connCtx->dbname == nullptr) return eINVDBNAMESPEC;
    if (dbName == nullptr) return eINVNULLARG;
    *dbName = connCtx->dbname;
    return sOKAY;
}

const char *tl_connTfsSpec(const TX_CONN_CTX *connCtx) {
    return connCtx != nullptr && connCtx->tfsspec != nullptr ? connCtx->tfsspec : "";
}

const char *tl_connTcpHostname(const TX_CONN_CTX *connCtx) {
    const TX_CONN_INFO *tcp = firstTcp(connCtx);
    return tcp != nullptr && tcp->info.tcp.hostname != nullptr ? tcp->info.tcp.hostname : "";
}

uint16_t tl_connTcpPort(const TX_CONN_CTX *connCtx) {
    const TX_CONN_INFO *tcp = firstTcp(connCtx);
    return tcp != nullptr ? tcp->info.tcp.port : 0;
}

namespace {

// strcmp promises only the sign of its result, so this brings it to exactly -1, 0 or 1.
int32_t sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

// Only 0 has a firm meaning for TCP: unequal addresses give -1 in either order, so the result
// cannot be used for sorting. Heartbeat, TOS, keep-alive and the shared-memory seq take no part.
int32_t tl_compareConnectionInfo(const TX_CONN_INFO *info1, const TX_CONN_INFO *info2) {
    if (info1 == nullptr || info2 == nullptr) return -1;
    if (info1->connType != info2->connType) return 1;
    if (info1->connType == TX_TCP_INT) {
        const TX_TCP_CONN_INFO &a = info1->info.tcp, &b = info2->info.tcp;
        const char *hostA = a.hostname != nullptr ? a.hostname : TL_LOOPBACK_HOST;
        const char *hostB = b.hostname != nullptr ? b.hostname : TL_LOOPBACK_HOST;
        const uint32_t portA = a.port != 0 ? a.port : TL_DEFAULT_PORT;
        const uint32_t portB = b.port != 0 ? b.port : TL_DEFAULT_PORT;
        return std::strcmp(hostA, hostB) == 0 && portA == portB ? 0 : -1;
    }
    if (info1->connType == TX_SHM_INT) {
        const char *nameA = info1->info.shm.name != nullptr ? info1->info.shm.name : TL_DEFAULT_SHM_NAME;
        const char *nameB = info2->info.shm.name != nullptr ? info2->info.shm.name : TL_DEFAULT_SHM_NAME;
        return sign(std::strcmp(nameA, nameB));
    }
    return -1;
}

KIV_EXPORT int32_t tl_compareDatabase(const TX_CONN_CTX *connCtx1, const TX_CONN_CTX *connCtx2) {
    // A context without a database name names no database that another
    // context could name too.
    if (connCtx1 == nullptr || connCtx2 == nullptr || connCtx1->dbname == nullptr || connCtx2->dbname == nullptr)
        return 1;
    // Different names settle the result before any address is looked at.
    if (const int32_t byName = sign(std::strcmp(connCtx1->dbname, connCtx2->dbname)); byName != 0) return byName;
    for (uint32_t i = 0; i < connCtx1->num; ++i)
        for (uint32_t j = 0; j < connCtx2->num; ++j)
            if (tl_compareConnectionInfo(&connCtx1->info[i], &connCtx2->info[j]) == 0) return 0;
    return -1;
}
