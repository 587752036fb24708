/*
 * handle_registry.cpp - the process-wide set of live SQL handles (see
 * handle_registry.h).
 *
 * Open addressing with linear probing over a power-of-two table of
 * {key, kind} slots, key 0 meaning empty. The table doubles before it
 * would become more than half full, so a probe run stays short; a removal
 * shifts the following run back (no tombstones), so a search may stop at
 * the first empty slot. The grown table is allocated before anything
 * changes, so a failed growth leaves the registry as it was.
 */
#include "sql/registry/handle_registry.h"

#include <atomic>
#include <cstdint>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"
#include "psp/tag_new.h"
#include "psp/psp_global.h"

namespace {

constexpr char kGlobalName[] = "sqlHandles";
constexpr uint32_t kFirstSlots = 64;

struct Slot {
    uintptr_t key; // 0: empty
    uint32_t kind; // HANDLE_TYPE of the handle
};

struct Registry {
    PSP_SEM sem;
    Slot *slots;    // mask + 1 slots, or NULL before the first add
    uint32_t mask;  // slots - 1
    uint32_t count; // keys present
};

std::atomic<Registry *> gRegistry{nullptr};

int32_t createRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    r->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    return r->sem == PSP_SEM_INVALID ? 1 : 0;
}

void deleteRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    gRegistry.store(nullptr, std::memory_order_release);
    if (r->slots != nullptr) PSP_FREE_MEM(r->slots, PSP_TAG_GLOBAL);
    r->slots = nullptr;
    r->count = 0;
    psp_syncDelete(r->sem);
}

[[nodiscard]] KIV_RETCODE getRegistry(Registry **out) {
    return kiv::cachedGlobal(gRegistry, kGlobalName, createRegistry, deleteRegistry, out);
}

// Records are at least 8-byte aligned: the low bits carry nothing.
uint32_t homeOf(uintptr_t key, uint32_t mask) {
    const uint64_t h = (static_cast<uint64_t>(key) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & mask;
}

// The slot holding key, or the empty slot where its search ends.
uint32_t probe(const Registry *r, uintptr_t key) {
    uint32_t i = homeOf(key, r->mask);
    while (r->slots[i].key != 0 && r->slots[i].key != key) i = (i + 1) & r->mask;
    return i;
}

#if KIV_ASSERTIONS_ON
// The whole table: the count matches the keys present, and every key is
// found by its own search (no empty slot between its home and its slot).
void checkRegistry(const Registry *r) {
    if (r->slots == nullptr) {
        KIV_ASSERT(r->count == 0);
        return;
    }
    uint32_t present = 0;
    for (uint32_t i = 0; i <= r->mask; ++i) {
        const Slot &s = r->slots[i];
        if (s.key == 0) continue;
        ++present;
        KIV_ASSERT(s.kind == HTYPE_HDBC || s.kind == HTYPE_HSTMT || s.kind == HTYPE_HTRANS);
        KIV_ASSERT(probe(r, s.key) == i);
    }
    KIV_ASSERT(present == r->count);
    KIV_ASSERT(2 * r->count <= r->mask + 1);
}
#else
void checkRegistry(const Registry *) {}
#endif

// Makes room for one more key: the table doubles (or is made) when it would
// pass half full. eNOMEMORY leaves it as it was.
[[nodiscard]] KIV_RETCODE reserveOne(Registry *r) {
    if (r->slots != nullptr && 2 * (r->count + 1) <= r->mask + 1) return sOKAY;
    const uint32_t size = r->slots == nullptr ? kFirstSlots : 2 * (r->mask + 1);
    Slot *grown = kiv::tagNewArray<Slot>(PSP_TAG_GLOBAL, size);
    if (grown == nullptr) return eNOMEMORY;
    Slot *old = r->slots;
    const uint32_t oldSize = old == nullptr ? 0 : r->mask + 1;
    r->slots = grown;
    r->mask = size - 1;
    for (uint32_t i = 0; i < oldSize; ++i) {
        if (old[i].key == 0) continue;
        r->slots[probe(r, old[i].key)] = old[i];
    }
    if (old != nullptr) PSP_FREE_MEM(old, PSP_TAG_GLOBAL);
    return sOKAY;
}

// Empties slot i and shifts back the run after it, so that every key
// stays reachable from its home.
void removeAt(Registry *r, uint32_t i) {
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & r->mask; r->slots[j].key != 0; j = (j + 1) & r->mask) {
        const uint32_t home = homeOf(r->slots[j].key, r->mask);
        // j may fill the hole unless its home lies cyclically in (hole, j].
        const bool homeAfterHole = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (homeAfterHole) continue;
        r->slots[hole] = r->slots[j];
        hole = j;
    }
    r->slots[hole] = Slot{0, 0};
    --r->count;
}

} // namespace

KIV_RETCODE sqlRegistryAdd(const void *handle, HANDLE_TYPE kind) {
    KIV_ASSERT(handle != nullptr);
    KIV_ASSERT(kind == HTYPE_HDBC || kind == HTYPE_HSTMT || kind == HTYPE_HTRANS);
    Registry *r = nullptr;
    KIV_TRY(getRegistry(&r));
    const auto key = reinterpret_cast<uintptr_t>(handle);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::SqlRegistry);
    if (r->slots != nullptr && r->slots[probe(r, key)].key == key) return eDUPLICATE;
    KIV_TRY(reserveOne(r));
    Slot &s = r->slots[probe(r, key)];
    KIV_ASSERT(s.key == 0);
    s = Slot{key, static_cast<uint32_t>(kind)};
    ++r->count;
    checkRegistry(r);
    return sOKAY;
}

void sqlRegistryRemove(const void *handle) {
    Registry *r = gRegistry.load(std::memory_order_acquire);
    if (r == nullptr || handle == nullptr) return;
    const auto key = reinterpret_cast<uintptr_t>(handle);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::SqlRegistry);
    if (r->slots == nullptr) return;
    const uint32_t i = probe(r, key);
    if (r->slots[i].key != key) return;
    removeAt(r, i);
    checkRegistry(r);
}

bool sqlRegistryHas(const void *handle, HANDLE_TYPE kind) {
    Registry *r = gRegistry.load(std::memory_order_acquire);
    if (r == nullptr || handle == nullptr) return false;
    const auto key = reinterpret_cast<uintptr_t>(handle);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::SqlRegistry);
    if (r->slots == nullptr) return false;
    const Slot &s = r->slots[probe(r, key)];
    return s.key == key && s.kind == static_cast<uint32_t>(kind);
}

uint32_t sqlRegistryCount(void) {
    Registry *r = gRegistry.load(std::memory_order_acquire);
    if (r == nullptr) return 0;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::SqlRegistry);
    return r->count;
}
