/*
 * tfs_registry.cpp - the registry of live login and database handles (see
 * tfs_registry.h).
 *
 * Each kind has a tree whose items are the handles themselves, ordered by
 * address; comparing never reads through them.
 */
#include "tfs_registry.h"

#include <cstdint>

#include "btree.h"
#include "container_lock.h"
#include "psp.h"

namespace {

// Decides whether an address is a live handle by looking it up in the tree of its kind under one
// mutex. Each exported call fetches the shared Registry through getRegistry, which has
// psp_globalGet set it up with createRegistry, and add, remove and lookup then lock for their own
// duration only. A caller that goes on to use the record therefore puts both the lookup and the
// use between tfs_registryEnter and tfs_registryExit.
constexpr char kGlobalName[] = "tfsHandles";

struct Registry {
    B_BT trees[2]; // by TFS_HANDLE_KIND
    PSP_SEM sem;   // guards both trees and the records' lives
};

// Compares as integers because C++ leaves the order of pointers to unrelated objects unspecified.
KIV_COMPARE compareAddresses(const void *a, const void *b, void *) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

// Returns 0, or 1 after undoing the steps already done: if the second tree fails, the first tree
// and the mutex are released.
int32_t createRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    r->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (r->sem == PSP_SEM_INVALID) return 1;
    if (B_BT_CREATE("live logins", compareAddresses, 32, 0, nullptr, &r->trees[TFS_HANDLE_LOGIN]) != sOKAY) {
        psp_syncDelete(r->sem);
        return 1;
    }
    if (B_BT_CREATE("live databases", compareAddresses, 32, 0, nullptr, &r->trees[TFS_HANDLE_DB]) != sOKAY) {
        b_btDestroy(r->trees[TFS_HANDLE_LOGIN]);
        psp_syncDelete(r->sem);
        return 1;
    }
    return 0;
}

void deleteRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    for (B_BT t : r->trees) b_btDestroy(t);
    psp_syncDelete(r->sem);
}

[[nodiscard]] KIV_RETCODE getRegistry(Registry **out) {
    void *global = nullptr;
    KIV_TRY(psp_globalGet(kGlobalName, sizeof(Registry), createRegistry, deleteRegistry, &global));
    *out = static_cast<Registry *>(global);
    return sOKAY;
}

// Any kind but TFS_HANDLE_DB selects the login tree, so a stray value such as 7 still indexes
// inside the array.
B_BT treeOf(Registry *r, TFS_HANDLE_KIND kind) {
    return r->trees[kind == TFS_HANDLE_DB ? TFS_HANDLE_DB : TFS_HANDLE_LOGIN];
}

} // namespace

KIV_EXPORT KIV_RETCODE tfs_registryAdd(TFS_HANDLE_KIND kind, const void *handle) {
    Registry *r = nullptr;
    KIV_TRY(getRegistry(&r));
    kiv::ContainerLock lock(r->sem);
    return b_btAdd(treeOf(r, kind), const_cast<void *>(handle));
}

KIV_EXPORT void tfs_registryRemove(TFS_HANDLE_KIND kind, const void *handle) {
    Registry *r = nullptr;
    if (getRegistry(&r) != sOKAY) return;
    kiv::ContainerLock lock(r->sem);
    (void)b_btDelete(treeOf(r, kind), handle); // absent handles are ignored
}

KIV_EXPORT KIV_BOOL_T tfs_registryHas(TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return KIV_FALSE;
    Registry *r = nullptr;
    // Without a registry no handle can be confirmed, so the answer is false.
    if (getRegistry(&r) != sOKAY) return KIV_FALSE;
    const void *h = reinterpret_cast<const void *>(static_cast<uintptr_t>(handle));
    kiv::ContainerLock lock(r->sem);
    return b_btFind(treeOf(r, kind), h) != nullptr ? KIV_TRUE : KIV_FALSE;
}

// The mutex is re-entrant, so the holder can still call tfs_registryHas.
KIV_EXPORT KIV_RETCODE tfs_registryEnter(void) {
    Registry *r = nullptr;
    KIV_TRY(getRegistry(&r));
    return psp_syncEnterExcl(r->sem);
}

KIV_EXPORT void tfs_registryExit(void) {
    Registry *r = nullptr;
    if (getRegistry(&r) == sOKAY) psp_syncExitExcl(r->sem);
}
