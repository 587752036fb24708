/*
 * tfs_registry.cpp - the registry of live login and database handles (see
 * tfs_registry.h).
 *
 * Each kind has a tree of entries {handle, pins, retiring} ordered by the
 * handle's address; nothing is read through a handle. A retiring owner
 * waits for the other pins by polling with short sleeps outside the mutex:
 * retiring is rare (logout, close) and the pins it waits for belong to calls
 * that are already running.
 */
#include "handle/tfs_registry.h"

#include <atomic>
#include <cstdint>

#include "containers/btree.h"
#include "kiv_assert.h"
#include "psp_lock.h"
#include "psp.h"
#include "psp_time.h"
#include "tag_new.h"

namespace {

constexpr char kGlobalName[] = "tfsHandles";
constexpr uint32_t kRetirePollMs = 1;

struct Entry {
    uintptr_t handle;
    uint32_t pins;
    bool retiring;
};

struct Registry {
    B_BT trees[2]; // by TFS_HANDLE_KIND
    PSP_SEM sem;   // guards both trees and their entries
};

KIV_COMPARE compareEntries(const void *a, const void *b, void *) {
    const uintptr_t x = static_cast<const Entry *>(a)->handle;
    const uintptr_t y = static_cast<const Entry *>(b)->handle;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

int32_t createRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    r->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (r->sem == PSP_SEM_INVALID) return 1;
    if (B_BT_CREATE("live logins", compareEntries, 32, 0, nullptr, &r->trees[TFS_HANDLE_LOGIN]) != sOKAY) {
        psp_syncDelete(r->sem);
        return 1;
    }
    if (B_BT_CREATE("live databases", compareEntries, 32, 0, nullptr, &r->trees[TFS_HANDLE_DB]) != sOKAY) {
        b_btDestroy(r->trees[TFS_HANDLE_LOGIN]);
        psp_syncDelete(r->sem);
        return 1;
    }
    return 0;
}

// The registry once made, so that a pin does not take the named globals'
// mutex on every call; cleared when platform support ends and deletes it
// (no call runs then).
std::atomic<Registry *> gRegistry{nullptr};

void deleteRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    gRegistry.store(nullptr, std::memory_order_release);
    for (B_BT t : r->trees) {
        while (void *e = b_btDeleteFirst(t)) PSP_FREE_MEM(e, PSP_TAG_GLOBAL);
        b_btDestroy(t);
    }
    psp_syncDelete(r->sem);
}

[[nodiscard]] KIV_RETCODE getRegistry(Registry **out) {
    if (Registry *r = gRegistry.load(std::memory_order_acquire); r != nullptr) {
        *out = r;
        return sOKAY;
    }
    void *global = nullptr;
    KIV_TRY(psp_globalGet(kGlobalName, sizeof(Registry), createRegistry, deleteRegistry, &global));
    *out = static_cast<Registry *>(global);
    gRegistry.store(*out, std::memory_order_release);
    return sOKAY;
}

B_BT treeOf(Registry *r, TFS_HANDLE_KIND kind) {
    KIV_ASSERT(kind == TFS_HANDLE_DB || kind == TFS_HANDLE_LOGIN);
    return r->trees[kind == TFS_HANDLE_DB ? TFS_HANDLE_DB : TFS_HANDLE_LOGIN];
}

// The registry's entry of handle, or NULL; the caller holds r->sem.
Entry *findEntry(Registry *r, TFS_HANDLE_KIND kind, uint64_t handle) {
    const Entry key{static_cast<uintptr_t>(handle), 0, false};
    return static_cast<Entry *>(b_btFind(treeOf(r, kind), &key));
}

Registry *registryOrNull() {
    Registry *r = nullptr;
    return getRegistry(&r) == sOKAY ? r : nullptr;
}

} // namespace

KIV_EXPORT KIV_RETCODE tfs_registryAdd(TFS_HANDLE_KIND kind, const void *handle) {
    Registry *r = nullptr;
    KIV_ASSERT(handle != nullptr); // handles are the addresses of live records
    KIV_TRY(getRegistry(&r));
    auto *e = kiv::tagNew<Entry>(PSP_TAG_GLOBAL);
    if (e == nullptr) return eNOMEMORY;
    e->handle = reinterpret_cast<uintptr_t>(handle);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    const KIV_RETCODE rc = b_btAdd(treeOf(r, kind), e);
    if (rc != sOKAY) PSP_FREE_MEM(e, PSP_TAG_GLOBAL);
    return rc;
}

void tfs_registryRemove(TFS_HANDLE_KIND kind, const void *handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    const Entry key{reinterpret_cast<uintptr_t>(handle), 0, false};
    if (void *e = b_btDelete(treeOf(r, kind), &key)) PSP_FREE_MEM(e, PSP_TAG_GLOBAL);
}

KIV_BOOL_T tfs_registryHas(TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return KIV_FALSE;
    Registry *r = registryOrNull();
    if (r == nullptr) return KIV_FALSE;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    const Entry *e = findEntry(r, kind, handle);
    return (e != nullptr && !e->retiring) ? KIV_TRUE : KIV_FALSE;
}

namespace {

// A pin and an unpin of one handle; the caller holds r->sem.
KIV_BOOL_T pinLocked(Registry *r, TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return KIV_FALSE;
    Entry *e = findEntry(r, kind, handle);
    if (e == nullptr || e->retiring) return KIV_FALSE;
    ++e->pins;
    KIV_ASSERT(e->pins != 0); // pins are calls running at once: far below the count's range
    return KIV_TRUE;
}

void unpinLocked(Registry *r, TFS_HANDLE_KIND kind, uint64_t handle) {
    Entry *e = findEntry(r, kind, handle);
    KIV_ASSERT(e != nullptr && e->pins > 0);
    if (e != nullptr && e->pins > 0) --e->pins;
}

} // namespace

KIV_EXPORT KIV_BOOL_T tfs_registryPin(TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return KIV_FALSE;
    Registry *r = registryOrNull();
    if (r == nullptr) return KIV_FALSE;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    return pinLocked(r, kind, handle);
}

KIV_EXPORT void tfs_registryUnpin(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    unpinLocked(r, kind, handle);
}

KIV_EXPORT void tfs_registryPinPair(uint64_t login, uint64_t db, KIV_BOOL_T *loginPinned, KIV_BOOL_T *dbPinned) {
    *loginPinned = KIV_FALSE;
    *dbPinned = KIV_FALSE;
    if (login == 0 && db == 0) return;
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    *loginPinned = pinLocked(r, TFS_HANDLE_LOGIN, login);
    *dbPinned = pinLocked(r, TFS_HANDLE_DB, db);
}

KIV_EXPORT void tfs_registryUnpinPair(uint64_t login, KIV_BOOL_T loginPinned, uint64_t db, KIV_BOOL_T dbPinned) {
    if (loginPinned == KIV_FALSE && dbPinned == KIV_FALSE) return;
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    if (loginPinned != KIV_FALSE) unpinLocked(r, TFS_HANDLE_LOGIN, login);
    if (dbPinned != KIV_FALSE) unpinLocked(r, TFS_HANDLE_DB, db);
}

KIV_EXPORT KIV_BOOL_T tfs_registryRetire(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return KIV_FALSE;
    {
        kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
        Entry *e = findEntry(r, kind, handle);
        if (e == nullptr || e->retiring) return KIV_FALSE;
        KIV_ASSERT(e->pins >= 1); // the retiring owner's own pin
        e->retiring = true;
    }
    for (;;) {
        {
            kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
            Entry *e = findEntry(r, kind, handle);
            KIV_ASSERT(e != nullptr && e->pins >= 1);
            if (e->pins <= 1) {
                (void)b_btDelete(treeOf(r, kind), e);
                PSP_FREE_MEM(e, PSP_TAG_GLOBAL);
                return KIV_TRUE;
            }
        }
        psp_sleep(kRetirePollMs);
    }
}
