// sync.cpp - the process-wide semaphore table: re-entrant mutexes and
// manual-reset events handed out from 128 chunks of 1,024 entries.
//
// Creating and deleting a semaphore is a free-list operation under
// semTabMutex; an entry keeps its address until it is deleted, so a handle is
// simply the entry's address. Chunks come from the global memory tag, whose
// mutex therefore nests inside semTabMutex (lock order: PspSemTable, then
// PspTag). The critical section may be held around both. The table stands
// below the memory tags and the log, which lend it their services
// (setSyncServices) when psp_init starts.
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "psp/kiv_assert.h"
#include "psp/psp_internal.h"
#include "psp/psp_lock.h"

namespace {

constexpr int kSlots = 128;
constexpr int kChunkEntries = 1024;
constexpr uint16_t kEndOfList = 0xFFFF;
constexpr uint16_t kInUse = 0xFFFE;

constexpr uint16_t kTypeFree = 0;
constexpr uint16_t kTypeMutex = 1;
constexpr uint16_t kTypeEvent = 2;

} // namespace

struct PSP_SEM_TABLE;

// A re-entrant mutex. `count` and `id` are read without the lock by the
// owner check of every enter, so they are atomics; only the owner writes them,
// and only while it holds `mutex`.
struct PSP_MUTEX_ENTRY {
    pthread_mutex_t mutex;
    std::atomic<int32_t> count;
    std::atomic<psp_thread_id_t> id;
};

// A manual-reset event: `flag` 1 is signalled. Read and written under `mutex`.
struct PSP_EVENT_ENTRY {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint16_t flag;
};

struct PSP_SEM_ENTRY {
    union {
        PSP_MUTEX_ENTRY mutex;
        PSP_EVENT_ENTRY event;
    } obj;
    uint16_t type;
    uint16_t avail;
    PSP_SEM_TABLE *owner;
};

struct PSP_SEM_TABLE {
    PSP_SEM_ENTRY *entry;
    uint16_t avail;
};

namespace {

// What the floors above lend the table (setSyncServices, from psp_init).
// Written before psp_syncInit marks the table usable, read only after.
kiv::psp::SyncServices services{};

PSP_SEM_TABLE sem_table[kSlots];
pthread_mutex_t semTabMutex = PTHREAD_MUTEX_INITIALIZER;
using TableLock = kiv::psp::ScopedLock<kiv::psp::PthreadMutex>;
using EventLock = kiv::psp::ScopedLock<kiv::psp::PthreadMutex>;

bool syncUsable() { return psp_sync_inited.load(std::memory_order_acquire) != 0; }

// The process that built the table. A child forked from it inherits every
// event with the parent's waiters still counted in its condition, and a
// condition with waiters is never destroyed (the destroy waits for them), so
// there the conditions are left as they are and only the memory goes.
std::atomic<pid_t> tablePid{0};

PSP_SEM_ENTRY *newChunk(PSP_SEM_TABLE *slot) {
    if (services.chunkAlloc == nullptr) return nullptr;
    auto *chunk = static_cast<PSP_SEM_ENTRY *>(services.chunkAlloc(sizeof(PSP_SEM_ENTRY) * kChunkEntries));
    if (chunk == nullptr) return nullptr;
    for (int i = 0; i < kChunkEntries; ++i) {
        chunk[i].avail = (i == kChunkEntries - 1) ? kEndOfList : static_cast<uint16_t>(i + 1);
        chunk[i].owner = slot;
    }
    slot->entry = chunk;
    slot->avail = 0;
    return chunk;
}

// Takes a free entry off the table, or returns nullptr when all are in use.
PSP_SEM_ENTRY *takeEntry() {
    PSP_SEM_ENTRY *taken = nullptr;
    TableLock lock(&semTabMutex, kiv::psp::LockRank::PspSemTable);
    for (auto &slot : sem_table) {
        if (slot.entry == nullptr && newChunk(&slot) == nullptr) break;
        if (slot.avail == kEndOfList) continue;
        KIV_ASSERT(slot.avail < kChunkEntries); // the head of a free list indexes its chunk
        taken = &slot.entry[slot.avail];
        KIV_ASSERT(taken->avail != kInUse && taken->type == kTypeFree && taken->owner == &slot);
        slot.avail = taken->avail;
        taken->avail = kInUse;
        break;
    }
    return taken;
}

void returnEntry(PSP_SEM_ENTRY *e) {
    TableLock lock(&semTabMutex, kiv::psp::LockRank::PspSemTable);
    PSP_SEM_TABLE *slot = e->owner;
    KIV_ASSERT(e->avail == kInUse); // not deleted twice
    KIV_ASSERT(e >= slot->entry && e < slot->entry + kChunkEntries);
    e->avail = slot->avail;
    slot->avail = static_cast<uint16_t>(e - slot->entry);
}

void destroyObject(PSP_SEM_ENTRY *e) {
    if (e->type == kTypeMutex) {
        pthread_mutex_destroy(&e->obj.mutex.mutex);
    } else if (e->type == kTypeEvent) {
        if (::getpid() == tablePid.load(std::memory_order_relaxed)) pthread_cond_destroy(&e->obj.event.cond);
        pthread_mutex_destroy(&e->obj.event.mutex);
    }
    e->type = kTypeFree;
}

clockid_t waitClock() {
    return gUseMonotonicClock.load(std::memory_order_relaxed) > 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

} // namespace

void kiv::psp::setSyncServices(const SyncServices &lent) { services = lent; }

void psp_syncInit() {
    {
        TableLock lock(&semTabMutex, kiv::psp::LockRank::PspSemTable);
        for (auto &slot : sem_table) {
            slot.entry = nullptr;
            slot.avail = kEndOfList;
        }
    }
    tablePid.store(::getpid(), std::memory_order_relaxed);
    psp_sync_inited.store(1, std::memory_order_release);
}

extern "C" {

KIV_EXPORT PSP_SEM psp_syncCreate_check(int32_t type, const char *file, int32_t line) {
    if (!psp_isInited() || !syncUsable()) return PSP_SEM_INVALID;
    if (type != kTypeMutex && type != kTypeEvent) {
        if (services.complain != nullptr) services.complain("Invalid semaphore type\n");
        return PSP_SEM_INVALID;
    }
    PSP_SEM_ENTRY *e = takeEntry();
    if (e == nullptr) {
        if (services.complain != nullptr)
            services.complain("Insufficient number of semaphores, called from %s:%d\n", file ? file : "?", line);
        return PSP_SEM_INVALID;
    }
    e->type = static_cast<uint16_t>(type);
    if (type == kTypeMutex) {
        PSP_MUTEX_ENTRY &m = e->obj.mutex;
        pthread_mutex_init(&m.mutex, nullptr);
        new (&m.count) std::atomic<int32_t>(0);
        new (&m.id) std::atomic<psp_thread_id_t>(psp_thread_id_t{});
    } else {
        PSP_EVENT_ENTRY &ev = e->obj.event;
        pthread_mutex_init(&ev.mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, waitClock());
        pthread_cond_init(&ev.cond, &attr);
        pthread_condattr_destroy(&attr);
        ev.flag = 1;
    }
    return e;
}

KIV_EXPORT void psp_syncDelete(PSP_SEM sem) {
    if (sem == PSP_SEM_INVALID || sem == nullptr || !syncUsable()) return;
    destroyObject(sem);
    returnEntry(sem);
}

KIV_EXPORT KIV_RETCODE psp_syncEnterExcl(PSP_SEM sem) {
    if (!syncUsable()) return sOKAY;
    KIV_ASSERT(sem->type == kTypeMutex && sem->avail == kInUse);
    PSP_MUTEX_ENTRY &m = sem->obj.mutex;
    const psp_thread_id_t self = pthread_self();
    // Only the owner writes the count, and only while it holds the mutex:
    // a plain store does, without a locked read-modify-write.
    const int32_t held = m.count.load(std::memory_order_relaxed);
    if (held > 0 && pthread_equal(m.id.load(std::memory_order_relaxed), self)) {
        m.count.store(held + 1, std::memory_order_relaxed);
        return sOKAY;
    }
    pthread_mutex_lock(&m.mutex);
    KIV_ASSERT(m.count.load(std::memory_order_relaxed) == 0); // the last owner left it entirely
    m.id.store(self, std::memory_order_relaxed);
    m.count.store(1, std::memory_order_relaxed);
    return sOKAY;
}

KIV_EXPORT void psp_syncExitExcl(PSP_SEM sem) {
    if (!syncUsable()) return;
    KIV_ASSERT(sem->type == kTypeMutex);
    PSP_MUTEX_ENTRY &m = sem->obj.mutex;
    KIV_ASSERT_MSG(m.count.load(std::memory_order_relaxed) > 0 &&
                       pthread_equal(m.id.load(std::memory_order_relaxed), pthread_self()),
                   "a mutex left by a thread that does not hold it");
    const int32_t held = m.count.load(std::memory_order_relaxed);
    if (held > 1) {
        m.count.store(held - 1, std::memory_order_relaxed);
        return;
    }
    m.count.store(0, std::memory_order_relaxed);
    m.id.store(psp_thread_id_t{}, std::memory_order_relaxed);
    pthread_mutex_unlock(&m.mutex);
}

KIV_EXPORT void psp_syncStart(PSP_SEM sem) {
    if (!syncUsable()) return;
    KIV_ASSERT(sem->type == kTypeEvent);
    PSP_EVENT_ENTRY &ev = sem->obj.event;
    EventLock lock(&ev.mutex, kiv::psp::LockRank::PspEvent);
    ev.flag = 0;
}

KIV_EXPORT void psp_syncResume(PSP_SEM sem) {
    if (!syncUsable()) return;
    KIV_ASSERT(sem->type == kTypeEvent);
    PSP_EVENT_ENTRY &ev = sem->obj.event;
    EventLock lock(&ev.mutex, kiv::psp::LockRank::PspEvent);
    ev.flag = 1;
    pthread_cond_broadcast(&ev.cond);
}

KIV_EXPORT KIV_RETCODE psp_syncWait(PSP_SEM sem, uint32_t timeout) {
    if (!syncUsable()) return ePSP_FAILURE;
    KIV_ASSERT(sem->type == kTypeEvent);
    PSP_EVENT_ENTRY &ev = sem->obj.event;
    KIV_RETCODE rc = sOKAY;
    EventLock lock(&ev.mutex, kiv::psp::LockRank::PspEvent);
    while (ev.flag == 0) {
        if (timeout == PSP_WAIT_FOREVER) {
            pthread_cond_wait(&ev.cond, &ev.mutex);
        } else if (psp_posix_cond_timedwait(&ev.cond, &ev.mutex, timeout) == sTIMEOUT) {
            rc = sTIMEOUT;
            break;
        }
    }
    return rc;
}

int32_t psp_posix_cond_timedwait(pthread_cond_t *c, pthread_mutex_t *m, uint32_t t) {
    timespec now{};
    clock_gettime(waitClock(), &now);
    const timespec deadline = psp_deadlineAfter(now, t);
    const int rc = pthread_cond_timedwait(c, m, &deadline);
    return (rc == ETIMEDOUT || rc == ETIME) ? sTIMEOUT : 0;
}

void psp_syncShutdown(void) {
    psp_sync_inited.store(0, std::memory_order_release);
    TableLock lock(&semTabMutex, kiv::psp::LockRank::PspSemTable);
    for (auto &slot : sem_table) {
        if (slot.entry == nullptr) continue;
        for (int i = 0; i < kChunkEntries; ++i) {
            if (slot.entry[i].avail == kInUse) destroyObject(&slot.entry[i]);
        }
        if (services.chunkFree != nullptr) services.chunkFree(slot.entry);
        slot.entry = nullptr;
        slot.avail = kEndOfList;
    }
}

} // extern "C"
