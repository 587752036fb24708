// conninfo.cpp - the process-wide registry of the file servers that
// database handles of this process logged in to, by the server's UUID, so
// that an open naming only a server's UUID finds where the server is.
//
// The registry is the named global "connInfo" of platform support, made on
// first use under platform support's global lock: a B-tree with a mutex of
// its own, whose entries and their copies of the connection context live in
// the registry's tag (a tag with a mutex, since any thread adds to it).
// Entries are only added, never changed or removed while the process runs,
// so a found entry may be read after the tree's mutex is let go. Adding is
// a look-up and then an add: of two threads adding one server at once, the
// tree refuses the second entry, which is freed again, and both succeed.
#include <cstddef>

#include "core/db/db.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "transport/uri/conn_uri.h"

namespace {

constexpr char kGlobalName[] = "connInfo";
constexpr char kTreeName[] = "global conns";
constexpr uint32_t kTreeSlots = 32;

static_assert(sizeof(CONN_INFO_GLOBAL) == 16, "the global holds two words");
static_assert(offsetof(CONN_INFO_ENTRY, uuid) == 0 && sizeof(KIV_UUID_T) == 16, "the key is the first 16 bytes");

// Platform support's create callback answers a plain integer, 0 for success.
int32_t createRegistry(void *global) { return static_cast<int32_t>(connInit(global)); }

KIV_RETCODE registry(CONN_INFO_GLOBAL **out) {
    void *global = nullptr;
    KIV_TRY(psp_globalGet(kGlobalName, sizeof(CONN_INFO_GLOBAL), createRegistry, connTerm, &global));
    *out = static_cast<CONN_INFO_GLOBAL *>(global);
    KIV_ASSERT((*out)->tree != nullptr && (*out)->tag != nullptr);
    return sOKAY;
}

} // namespace

KIV_RETCODE connInit(void *global) {
    KIV_ASSERT(global != nullptr);
    auto *r = static_cast<CONN_INFO_GLOBAL *>(global);
    r->tree = nullptr;
    r->tag = psp_createTagEx(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    if (r->tag == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = B_BT_CREATE(kTreeName, connCompare, kTreeSlots, B_BT_SYNC, nullptr, &r->tree);
    if (rc != sOKAY) {
        // Platform support forgets a global whose creation failed without
        // calling connTerm: the tag must not outlive it.
        PSP_FREE_TAG(r->tag);
        r->tag = nullptr;
    }
    return rc;
}

void connTerm(void *global) {
    KIV_ASSERT(global != nullptr);
    auto *r = static_cast<CONN_INFO_GLOBAL *>(global);
    if (r->tree != nullptr) b_btDestroy(r->tree);
    r->tree = nullptr;
    if (r->tag != nullptr) psp_freeTagMem(r->tag, KIV_TRUE, __FILE__, __LINE__);
    r->tag = nullptr;
}

KIV_COMPARE connCompare(const void *a, const void *b, void *) {
    KIV_ASSERT(a != nullptr && b != nullptr);
    const auto *pa = static_cast<const uint8_t *>(a);
    const auto *pb = static_cast<const uint8_t *>(b);
    for (size_t i = 0; i < sizeof(KIV_UUID_T); ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? KIV_LT : KIV_GT;
    }
    return KIV_EQ;
}

KIV_RETCODE connFind(const KIV_UUID_T *uuid, const TX_CONN_CTX **connCtx) {
    KIV_ASSERT(uuid != nullptr && connCtx != nullptr);
    CONN_INFO_GLOBAL *r = nullptr;
    KIV_TRY(registry(&r));
    CONN_INFO_ENTRY probe{};
    probe.uuid = *uuid;
    const auto *e = static_cast<const CONN_INFO_ENTRY *>(b_btFind(r->tree, &probe));
    if (e == nullptr) return sNOTFOUND;
    *connCtx = e->connCtx;
    return sOKAY;
}

KIV_RETCODE connAdd(KIV_DB db, const KIV_UUID_T *uuid, const TX_CONN_CTX *connCtx) {
    KIV_ASSERT(uuid != nullptr);
    if (connCtx == nullptr) return eINVNULLARG;
    CONN_INFO_GLOBAL *r = nullptr;
    KIV_TRY(registry(&r));
    CONN_INFO_ENTRY probe{};
    probe.uuid = *uuid;
    if (b_btFind(r->tree, &probe) != nullptr) return sOKAY; // the first handle stays
    auto *e = kiv::tagNew<CONN_INFO_ENTRY>(r->tag);
    if (e == nullptr) return eNOMEMORY;
    e->uuid = *uuid;
    e->db = db;
    e->connCtx = tl_copyConnectionInfo(connCtx, r->tag);
    if (e->connCtx == nullptr) {
        PSP_FREE_MEM(e, r->tag);
        return eNOMEMORY;
    }
    const KIV_RETCODE rc = b_btAdd(r->tree, e);
    if (rc != sOKAY) {
        // Another thread recorded the server between the look-up and the
        // add (eDUPLICATE: its entry stays), or no node could be had.
        freeConnectionInfo(e->connCtx, r->tag);
        PSP_FREE_MEM(e, r->tag);
        return rc == eDUPLICATE ? sOKAY : rc;
    }
    return sOKAY;
}
