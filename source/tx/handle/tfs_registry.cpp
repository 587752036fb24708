/*
 * tfs_registry.cpp - the registry of live login and database handles (see
 * tfs_registry.h).
 *
 * Each kind has a hash table of slots {key, state}, open addressing: a
 * handle sits in one of the kWindow slots from its home slot, in one of the
 * kind's segments (a full segment gets a larger one beside it; none is freed
 * while the registry lives, so a reader that races a change reads a slot, not
 * freed memory). The key is the handle (kEmpty: never used, which ends a
 * search; kVacated: free again); the state word holds the live bit, the
 * retiring bit and the count of pins. A slot fills an aligned pair of cache
 * lines (which processors fetch together), so pins of different handles do
 * not contend.
 *
 * A pin finds the slot whose key is the handle, adds one to its state if
 * it is live and not retiring (compare-and-swap), then reads the key again:
 * a slot that went to another handle meanwhile gets its pin back and the
 * search starts over. A handle is in at most one slot: adding refuses one
 * present already, and a slot is vacated (state 0, then the key) only when
 * no pin can be added any more (live bit clear or retiring bit set) and
 * none is left but the retiring owner's. Adding, removing and retiring hold
 * the registry's mutex while they change keys. A retiring owner waits for
 * the other pins by polling with short sleeps outside the mutex: retiring
 * is rare (logout, close) and the pins it waits for belong to calls that
 * are already running.
 */
#include "tx/handle/tfs_registry.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"
#include "psp/psp_global.h"

struct kiv::tfs::RegistryPin {}; // never made: a pin points at its Slot

namespace {

constexpr char kGlobalName[] = "tfsHandles";
constexpr uint32_t kRetirePollMs = 1;

constexpr uint64_t kLive = uint64_t{1} << 63;
constexpr uint64_t kRetiring = uint64_t{1} << 62;
constexpr uint64_t kPins = kRetiring - 1;
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kVacated = 1;         // handles name records by their address, never 1
constexpr uint64_t kGenerations = 0xFFFF; // above the address bits, 0 left out

// The generation of the last handle made, counted on in turn.
std::atomic<uint32_t> gGeneration{0};
constexpr uint32_t kWindow = 8;
constexpr uint32_t kFirstSlots = 64;
constexpr size_t kLine = 128; // two cache lines, which processors fetch in pairs

struct alignas(kLine) Slot {
    std::atomic<uintptr_t> key;
    std::atomic<uint64_t> state;
};
static_assert(sizeof(Slot) == kLine);
static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "a slot's key holds the whole handle");

struct Segment {
    Segment *next; // the kind's segment made before this one, or NULL
    void *memory;  // the allocation the slots were aligned in
    Slot *slots;   // mask + 1 of them
    uint32_t mask;
};

struct Registry {
    std::atomic<Segment *> segments[2]; // by TFS_HANDLE_KIND, newest first
    PSP_SEM sem;                        // serialises adding, removing and retiring
};

int32_t createRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    for (auto &s : r->segments) new (&s) std::atomic<Segment *>(nullptr);
    r->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    return r->sem == PSP_SEM_INVALID ? 1 : 0;
}

// The registry once made, so that a pin does not take the named globals'
// mutex on every call; cleared when platform support ends and deletes it
// (no call runs then).
std::atomic<Registry *> gRegistry{nullptr};

void deleteRegistry(void *data) {
    auto *r = static_cast<Registry *>(data);
    gRegistry.store(nullptr, std::memory_order_release);
    for (auto &head : r->segments) {
        Segment *s = head.load();
        while (s != nullptr) {
            Segment *next = s->next;
            PSP_FREE_MEM(s->memory, PSP_TAG_GLOBAL);
            PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
            s = next;
        }
        head.store(nullptr);
    }
    psp_syncDelete(r->sem);
}

[[nodiscard]] KIV_RETCODE getRegistry(Registry **out) {
    return kiv::cachedGlobal(gRegistry, kGlobalName, createRegistry, deleteRegistry, out);
}

Registry *registryOrNull() {
    Registry *r = nullptr;
    return getRegistry(&r) == sOKAY ? r : nullptr;
}

std::atomic<Segment *> &segmentsOf(Registry *r, TFS_HANDLE_KIND kind) {
    KIV_ASSERT(kind == TFS_HANDLE_DB || kind == TFS_HANDLE_LOGIN);
    return r->segments[kind == TFS_HANDLE_DB ? TFS_HANDLE_DB : TFS_HANDLE_LOGIN];
}

// The home slot of a handle: records are at least 8-byte aligned, so the
// low bits are dropped before the multiplicative hash spreads the rest
// (the generation's bits with them).
uint32_t homeOf(uintptr_t handle, uint32_t mask) {
    const uint64_t h = (static_cast<uint64_t>(handle) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & mask;
}

// The slot whose key is handle, or NULL; takes no mutex.
Slot *findSlot(Registry *r, TFS_HANDLE_KIND kind, uintptr_t handle) {
    for (Segment *s = segmentsOf(r, kind).load(std::memory_order_acquire); s != nullptr; s = s->next) {
        uint32_t i = homeOf(handle, s->mask);
        for (uint32_t n = 0; n < kWindow; ++n, i = (i + 1) & s->mask) {
            const uintptr_t k = s->slots[i].key.load(std::memory_order_acquire);
            if (k == handle) return &s->slots[i];
            if (k == kEmpty) break; // adding takes the first free slot of the window
        }
    }
    return nullptr;
}

// A free slot (state 0) in handle's window of some segment, a new segment
// made when none has one (every slot of the window holds a live handle in
// every segment, so the segments grow with the most handles live at once,
// not with the handles ever added); NULL when out of memory. Under the
// mutex.
Slot *freeSlot(Registry *r, TFS_HANDLE_KIND kind, uintptr_t handle) {
    std::atomic<Segment *> &head = segmentsOf(r, kind);
    Segment *newest = head.load();
    for (Segment *s = newest; s != nullptr; s = s->next) {
        uint32_t i = homeOf(handle, s->mask);
        for (uint32_t n = 0; n < kWindow; ++n, i = (i + 1) & s->mask) {
            const uintptr_t k = s->slots[i].key.load();
            if (k != kEmpty && k != kVacated) continue;
            KIV_ASSERT(s->slots[i].state.load() == 0);
            return &s->slots[i];
        }
    }
    const uint32_t slots = newest == nullptr ? kFirstSlots : 2 * (newest->mask + 1);
    auto *seg = kiv::tagNew<Segment>(PSP_TAG_GLOBAL);
    if (seg == nullptr) return nullptr;
    seg->memory = kiv::tagNewArray<unsigned char>(PSP_TAG_GLOBAL, size_t{slots} * sizeof(Slot) + kLine);
    if (seg->memory == nullptr) {
        PSP_FREE_MEM(seg, PSP_TAG_GLOBAL);
        return nullptr;
    }
    const uintptr_t at = (reinterpret_cast<uintptr_t>(seg->memory) + kLine - 1) & ~uintptr_t{kLine - 1};
    seg->slots = reinterpret_cast<Slot *>(at);
    for (uint32_t i = 0; i < slots; ++i) new (&seg->slots[i]) Slot{{kEmpty}, {0}};
    seg->mask = slots - 1;
    seg->next = newest;
    head.store(seg, std::memory_order_release);
    return &seg->slots[homeOf(handle, seg->mask)];
}

// Frees a slot that takes no new pin and holds none: the state first, so
// that a reader who still finds the key cannot pin it. Under the mutex.
void vacate(Slot *s) {
    s->state.store(0);
    s->key.store(kVacated);
}

// Waits until no pin is left on a slot that takes no new one but may still
// hold a pin made and given back by a search that raced a reuse.
void drainPins(const Slot *s) {
    while ((s->state.load() & kPins) != 0) std::this_thread::yield();
}

} // namespace

namespace kiv::tfs {

KIV_EXPORT RegistryPin *registryPin(TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return nullptr;
    Registry *r = registryOrNull();
    if (r == nullptr) return nullptr;
    const auto h = static_cast<uintptr_t>(handle);
    for (;;) {
        Slot *s = findSlot(r, kind, h);
        if (s == nullptr) return nullptr;
        uint64_t st = s->state.load();
        do {
            if ((st & kLive) == 0 || (st & kRetiring) != 0) return nullptr;
        } while (!s->state.compare_exchange_weak(st, st + 1));
        KIV_ASSERT(((st + 1) & kPins) != 0); // pins are calls running at once: far below the count's range
        if (s->key.load() == h) return reinterpret_cast<RegistryPin *>(s);
        // The slot went to another handle between the search and the pin.
        s->state.fetch_sub(1);
    }
}

KIV_EXPORT void registryUnpin(RegistryPin *pin) {
    auto *s = reinterpret_cast<Slot *>(pin);
    const uint64_t was = s->state.fetch_sub(1);
    KIV_ASSERT((was & kPins) != 0 && (was & kLive) != 0);
    (void)was;
}

} // namespace kiv::tfs

KIV_EXPORT uint64_t tfs_handleMake(const void *record) {
    KIV_ASSERT(record != nullptr);
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    // An address with bits where the generation goes is its own handle.
    if ((address & ~TFS_HANDLE_ADDRESS_MASK) != 0) return address;
    const uint64_t generation = gGeneration.fetch_add(1, std::memory_order_relaxed) % kGenerations + 1;
    KIV_ASSERT(generation >= 1 && generation <= kGenerations);
    const uint64_t handle = address | (generation << TFS_HANDLE_ADDRESS_BITS);
    KIV_ASSERT(tfs_handleRecord(handle) == record);
    return handle;
}

KIV_EXPORT KIV_RETCODE tfs_registryAdd(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = nullptr;
    KIV_ASSERT(handle != 0 && tfs_handleRecord(handle) != nullptr); // handles name live records
    KIV_TRY(getRegistry(&r));
    const auto h = static_cast<uintptr_t>(handle);
    KIV_ASSERT(h != kVacated);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    if (findSlot(r, kind, h) != nullptr) return eDUPLICATE;
    Slot *s = freeSlot(r, kind, h);
    if (s == nullptr) return eNOMEMORY;
    // The key before the live bit: a pin that finds the key before the slot
    // is live is refused, as the handle is not handed out yet.
    s->key.store(h);
    s->state.store(kLive);
    return sOKAY;
}

void tfs_registryRemove(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    Slot *s = findSlot(r, kind, static_cast<uintptr_t>(handle));
    if (s == nullptr) return;
    KIV_ASSERT((s->state.load() & kRetiring) == 0);
    s->state.fetch_and(~kLive);
    drainPins(s);
    vacate(s);
}

KIV_BOOL_T tfs_registryHas(TFS_HANDLE_KIND kind, uint64_t handle) {
    if (handle == 0) return KIV_FALSE;
    Registry *r = registryOrNull();
    if (r == nullptr) return KIV_FALSE;
    const auto h = static_cast<uintptr_t>(handle);
    const Slot *s = findSlot(r, kind, h);
    if (s == nullptr) return KIV_FALSE;
    const uint64_t st = s->state.load();
    const bool live = (st & kLive) != 0 && (st & kRetiring) == 0 && s->key.load() == h;
    return live ? KIV_TRUE : KIV_FALSE;
}

KIV_BOOL_T tfs_registryPin(TFS_HANDLE_KIND kind, uint64_t handle) {
    return kiv::tfs::registryPin(kind, handle) != nullptr ? KIV_TRUE : KIV_FALSE;
}

void tfs_registryUnpin(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return;
    // A pinned handle keeps its slot: no retire or remove vacates it.
    Slot *s = findSlot(r, kind, static_cast<uintptr_t>(handle));
    KIV_ASSERT(s != nullptr);
    if (s != nullptr) kiv::tfs::registryUnpin(reinterpret_cast<kiv::tfs::RegistryPin *>(s));
}

void tfs_registryPinPair(uint64_t login, uint64_t db, KIV_BOOL_T *loginPinned, KIV_BOOL_T *dbPinned) {
    *loginPinned = tfs_registryPin(TFS_HANDLE_LOGIN, login);
    *dbPinned = tfs_registryPin(TFS_HANDLE_DB, db);
}

void tfs_registryUnpinPair(uint64_t login, KIV_BOOL_T loginPinned, uint64_t db, KIV_BOOL_T dbPinned) {
    if (loginPinned != KIV_FALSE) tfs_registryUnpin(TFS_HANDLE_LOGIN, login);
    if (dbPinned != KIV_FALSE) tfs_registryUnpin(TFS_HANDLE_DB, db);
}

KIV_EXPORT KIV_BOOL_T tfs_registryRetire(TFS_HANDLE_KIND kind, uint64_t handle) {
    Registry *r = registryOrNull();
    if (r == nullptr) return KIV_FALSE;
    Slot *s = nullptr;
    {
        kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
        s = findSlot(r, kind, static_cast<uintptr_t>(handle));
        if (s == nullptr) return KIV_FALSE;
        uint64_t st = s->state.load();
        do {
            if ((st & kLive) == 0 || (st & kRetiring) != 0) return KIV_FALSE;
        } while (!s->state.compare_exchange_weak(st, st | kRetiring));
        KIV_ASSERT((st & kPins) >= 1); // the retiring owner's own pin
    }
    // No pin is added from here on; the slot stays the handle's (adding
    // finds its key and refuses).
    while ((s->state.load() & kPins) > 1) psp_sleep(kRetirePollMs);
    kiv::psp::SemLock lock(r->sem, kiv::psp::LockRank::TxRegistry);
    KIV_ASSERT(s->state.load() == (kLive | kRetiring | 1));
    vacate(s);
    return KIV_TRUE;
}
