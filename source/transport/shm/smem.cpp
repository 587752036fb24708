// smem.cpp - shared segments: making, opening and closing the mapped files,
// sending and receiving through their halves, and the check of a login's
// segment name.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "transport/shm/smem.h"
#include "transport/shm/smem_guard.h"
#include "psp/tag_new.h"
#include "psp/psp_lock.h"

namespace kiv::shm {

namespace {

int closeFd(int fd) {
    int rc;
    do {
        rc = ::close(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

clockid_t condClock() {
    return gUseMonotonicClock.load(std::memory_order_relaxed) > 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

bool initCond(SMEM_COND *c) {
    pthread_mutexattr_t ma;
    if (pthread_mutexattr_init(&ma) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(&c->mutex, &ma) == 0;
    pthread_mutexattr_destroy(&ma);
    if (!ok) return false;
    pthread_condattr_t ca;
    if (pthread_condattr_init(&ca) != 0) return false;
    ok = pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED) == 0 &&
         pthread_condattr_setclock(&ca, condClock()) == 0 && pthread_cond_init(&c->cond, &ca) == 0;
    pthread_condattr_destroy(&ca);
    c->value.store(0, std::memory_order_relaxed);
    return ok;
}

using DirLock = kiv::psp::ScopedLock<kiv::psp::RobustMutex>;

// A guard over a direction's mutex, not yet taken.
DirLock dirLock(SMEM_COND *c) { return DirLock(&c->mutex, kiv::psp::LockRank::ShmDirection, kiv::psp::kDeferLock); }

// Takes a direction's mutex. A holder that died leaves the mutex to us as
// EOWNERDEAD: the guard makes it consistent and releases it, the view is
// marked broken and the peer counts as gone.
KIV_RETCODE lockDir(SMEM s, DirLock &lock) {
    if (s->broken.load() || s->cut.load()) return eTX_CONNECT;
    if (lock.take() == sOKAY) return sOKAY;
    s->broken.store(true);
    return eTX_CONNECT;
}

// A half's waiting count, read once: the peer may change the shared word at
// any time, so only this copy is checked and used. The acquire pairs with
// the release of setCount, so bytes counted are bytes written.
uint32_t readCount(const std::atomic<uint32_t> *used) { return used->load(std::memory_order_acquire); }
void setCount(std::atomic<uint32_t> *used, uint32_t n) { used->store(n, std::memory_order_release); }

// How a side waits for the peer before it sleeps on the condition: a few
// turns of spinning, then turns that yield the processor, up to kYieldNs. A
// peer on another processor usually answers within microseconds, sooner
// than a sleep and a wake-up through the kernel take; a peer that shares
// the processor (or waits for one) runs as soon as this side yields, where
// a longer spin would only keep it out.
constexpr uint32_t kSpinTurns = 16;
constexpr int64_t kYieldNs = 200000;
// A sender facing a full half waits on the condition in slices this long:
// the reader wakes it as it takes bytes out, and between slices the sender
// sees a closed or killed peer (and keeps pace with a reader that does not
// wake it).
constexpr uint32_t kFullWaitMs = 1;
// Slices of a full half's wait between looks at whether the reader lives.
constexpr uint32_t kFullWaitsPerLook = 100;

std::atomic<uint32_t> stallWaitMs{kStallWaitMs};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Spins and yields, without the mutex, until ready() holds or kYieldNs
// have passed; whether it held. The caller checks again under the mutex.
template <class Ready>
bool spinFor(Ready ready) {
    for (uint32_t i = 0; i < kSpinTurns; ++i) {
        if (ready()) return true;
        cpuRelax();
    }
    const int64_t start = nowNs();
    for (;;) {
        if (ready()) return true;
        (void)sched_yield();
        if (nowNs() - start > kYieldNs) return false;
    }
}

// Takes a direction's mutex as lockDir does, after trying it for a short
// while without sleeping: the peer holds it only for a copy, and sleeping on
// a held mutex costs a wake-up through the kernel on both sides.
KIV_RETCODE lockDirSpinning(SMEM s, SMEM_COND *c, DirLock &lock) {
    pthread_mutex_t *m = &c->mutex;
    (void)spinFor([&] {
        const int rc = pthread_mutex_trylock(m);
        if (rc == EBUSY) return false;
        if (rc == 0) {
            (void)pthread_mutex_unlock(m);
        } else if (rc == EOWNERDEAD) { // the peer died holding it
            (void)pthread_mutex_consistent(m);
            (void)pthread_mutex_unlock(m);
            s->broken.store(true);
        }
        return true;
    });
    return lockDir(s, lock);
}

// A direction's `value`: 1 while bytes wait. Read without the mutex it is a
// hint only.
int32_t peekValue(const SMEM_COND *c) { return c->value.load(std::memory_order_acquire); }
void setValue(SMEM_COND *c, int32_t v) { c->value.store(v, std::memory_order_release); }

// Whether bytes wait in the receiving half. The count decides: a peer that
// left `value` at 0 beside a count would otherwise keep its bytes from the
// reader, and its sender waiting for room with them, for good.
bool bytesWait(SMEM s) { return readCount(s->recvUsed) != 0 || peekValue(s->recvCond) != 0; }

// The condition clock's time timeoutMs from now.
timespec deadlineAfter(uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(condClock(), &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Waits on a direction's condition, its mutex held by `lock`, until woken
// or the deadline: sOKAY when woken (the caller looks at its predicate
// again), sTIMEOUT, or eTX_CONNECT when the mutex's holder died meanwhile
// (the view is broken and the mutex no longer held).
KIV_RETCODE waitDir(SMEM s, SMEM_COND *c, DirLock &lock, const timespec &deadline) {
    const int rc = pthread_cond_timedwait(&c->cond, &c->mutex, &deadline);
    if (rc == 0) return sOKAY;
    if (rc == EOWNERDEAD) {
        (void)pthread_mutex_consistent(&c->mutex);
        lock.release();
        s->broken.store(true);
        return eTX_CONNECT;
    }
    if (rc == ENOTRECOVERABLE) { // the wait returns without the mutex
        lock.forget();
        s->broken.store(true);
        return eTX_CONNECT;
    }
    return sTIMEOUT;
}

// A waiting count past the half comes from a peer that spoilt the header:
// the view is broken as after a dead peer, and nothing is copied.
KIV_RETCODE countBroken(SMEM s) {
    s->broken.store(true);
    return eTX_CONNECT;
}

// Lays the view's pointers over the mapping for the creator or an opener,
// and guards the mapping (smem_guard.h). On failure the mapping is left to
// the caller: eNOMEMORY, or eTX_CONNECT when no guard could be had.
KIV_RETCODE newView(const char *name, void *map, size_t mapped, bool creator, SMEM *out) {
    KIV_ASSERT(map != nullptr && mapped > sizeof(SMEM_DATA_CTX)); // a mapping with room past its header
    void *p = PSP_GET_MEM(sizeof(SMEM_CTX), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    if (p == nullptr) return eNOMEMORY;
    auto *s = new (p) SMEM_CTX{};
    s->name = kiv::tagStrdup(PSP_TAG_GLOBAL, name);
    if (s->name == nullptr) {
        PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
        return eNOMEMORY;
    }
    s->mem = static_cast<SMEM_DATA_CTX *>(map);
    s->mapped = mapped;
    // The halves' size is this mapping's, never the header's: the peer may
    // write anything there.
    KIV_ASSERT((mapped - sizeof(SMEM_DATA_CTX)) / 2 <= UINT32_MAX); // made from a uint32_t data size
    s->halfSize = static_cast<uint32_t>((mapped - sizeof(SMEM_DATA_CTX)) / 2);
    uint8_t *data = static_cast<uint8_t *>(map) + sizeof(SMEM_DATA_CTX);
    const int me = creator ? 0 : 1;
    const int peer = 1 - me;
    s->sendUsed = &s->mem->used[me];
    s->recvUsed = &s->mem->used[peer];
    s->sendData = data + static_cast<size_t>(me) * s->halfSize;
    s->recvData = data + static_cast<size_t>(peer) * s->halfSize;
    s->sendCond = &s->mem->cond[me];
    s->recvCond = &s->mem->cond[peer];
    s->myPid = &s->mem->pid[me];
    s->otherPid = &s->mem->pid[peer];
    if (!guardMapping(map, mapped, &s->cut)) {
        PSP_FREE_MEM(s->name, PSP_TAG_GLOBAL);
        PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
        return eTX_CONNECT;
    }
    *out = s;
    return sOKAY;
}

// Ends the guard, unmaps (unless the file was cut under the mapping, whose
// pages stay, smem_guard.h) and frees the view.
void dropView(SMEM s) {
    unguardMapping(s->mem);
    if (!s->cut.load()) (void)::munmap(s->mem, s->mapped);
    PSP_FREE_MEM(s->name, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(s, PSP_TAG_GLOBAL);
}

// Removes a leftover regular file of this user at name, so that a new one
// can be made exclusively. Links, other users' files and segments whose
// creator still runs are left alone (the exclusive create then fails).
void removeStale(const char *name) {
    struct stat st {};
    if (::lstat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    uint32_t creator = 0;
    const bool live =
        ::pread(fd, &creator, sizeof creator, 0) == static_cast<ssize_t>(sizeof creator) && processAlive(creator);
    (void)closeFd(fd);
    if (!live) (void)::unlink(name);
}

bool allDigits(const char *b, const char *e) {
    if (b == e || e - b > 10) return false;
    uint64_t v = 0;
    for (const char *p = b; p < e; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    return v <= 0xFFFFFFFFu;
}

} // namespace

bool processAlive(uint32_t pid) {
    if (pid == 0 || pid == kClosedPid || pid > 0x7FFFFFFFu) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

KIV_RETCODE smemCreate(const char *name, uint32_t dataSize, SMEM *out) {
    removeStale(name);
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return eTX_CONNECT;
    const size_t total = sizeof(SMEM_DATA_CTX) + dataSize;
    const char zero = 0;
    // The mode again, so that the umask does not narrow it: both sides may
    // run under different users.
    if (::fchmod(fd, 0666) != 0 || ::pwrite(fd, &zero, 1, static_cast<off_t>(total - 1)) != 1) {
        (void)closeFd(fd);
        (void)::unlink(name);
        return eTX_CONNECT;
    }
    void *map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    (void)closeFd(fd); // the mapping keeps the file
    if (map == MAP_FAILED) {
        (void)::unlink(name);
        return eTX_CONNECT;
    }
    // Guarded before the first touch: the file is there for others to cut.
    SMEM s = nullptr;
    if (const KIV_RETCODE rc = newView(name, map, total, true, &s); rc != sOKAY) {
        (void)::munmap(map, total);
        (void)::unlink(name);
        return rc;
    }
    std::memset(map, 0, total);
    auto *h = static_cast<SMEM_DATA_CTX *>(map);
    h->size = dataSize / 2;
    if (!initCond(&h->cond[0]) || !initCond(&h->cond[1]) || s->cut.load()) {
        dropView(s);
        (void)::unlink(name);
        return eTX_CONNECT;
    }
    h->pid[0].store(static_cast<uint32_t>(psp_get_pid()));
    *out = s;
    return sOKAY;
}

KIV_RETCODE smemOpen(const char *name, uint32_t dataSize, bool shared, SMEM *out) {
    const int fd = ::open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return eTX_CONNECT;
    const size_t total = sizeof(SMEM_DATA_CTX) + dataSize;
    struct stat st {};
    // A shorter file would fault when touched past its end.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < total) {
        (void)closeFd(fd);
        return eTX_CONNECT;
    }
    void *map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    (void)closeFd(fd);
    if (map == MAP_FAILED) return eTX_CONNECT;
    SMEM s = nullptr;
    if (const KIV_RETCODE rc = newView(name, map, total, false, &s); rc != sOKAY) {
        (void)::munmap(map, total);
        return rc;
    }
    const SMEM_DATA_CTX *h = s->mem;
    if (h->size != dataSize / 2 || h->disabled.load() != 0 || !processAlive(h->pid[0].load()) || s->cut.load()) {
        dropView(s);
        return eTX_CONNECT;
    }
    if (!shared) s->myPid->store(static_cast<uint32_t>(psp_get_pid()));
    *out = s;
    return sOKAY;
}

void smemClose(SMEM s) {
    if (s == nullptr) return;
    KIV_ASSERT(s->name != nullptr && s->mem != nullptr); // a view newView made
    if (s->myPid->load() != 0) s->myPid->store(kClosedPid);
    const uint32_t peer = s->otherPid->load();
    // Wake a reader of ours, and a sender of the peer's waiting for room,
    // so that they see the close at once.
    for (SMEM_COND *c : {s->sendCond, s->recvCond}) {
        if (DirLock lock = dirLock(c); lockDir(s, lock) == sOKAY) (void)pthread_cond_broadcast(&c->cond);
    }
    // The second side to close removes the file; so does a side whose peer
    // never came or was killed, or whose file was cut under it.
    if (peer == 0 || peer == kClosedPid || !processAlive(peer) || s->cut.load()) (void)::unlink(s->name);
    dropView(s);
}

KIV_RETCODE smemSend(SMEM s, const void *data, uint32_t size) {
    if (size == 0) return sOKAY;
    if (s->otherPid->load() == kClosedPid) return eTX_NETWRITE;
    const auto *p = static_cast<const uint8_t *>(data);
    SMEM_COND *c = s->sendCond;
    DirLock lock = dirLock(c);
    uint32_t fullWaits = 0;
    // When the half last had room: a reader that lives but takes nothing
    // out for kStallWaitMs has stalled the connection.
    uint64_t progress = psp_timeMilliSecs();
    while (size > 0) {
        KIV_TRY(lockDirSpinning(s, c, lock));
        uint32_t used = readCount(s->sendUsed);
        bool spun = false;
        // A full half: wait until the reader takes bytes out, which wakes
        // this condition. The count is looked at under the mutex before
        // every wait, so a wake-up cannot be missed.
        while (used == s->halfSize) {
            if (s->otherPid->load() == kClosedPid) return eTX_NETWRITE;
            if (!spun) {
                spun = true;
                lock.release();
                (void)spinFor(
                    [&] { return readCount(s->sendUsed) != s->halfSize || s->otherPid->load() == kClosedPid; });
                KIV_TRY(lockDirSpinning(s, c, lock));
            } else {
                const KIV_RETCODE rc = waitDir(s, c, lock, deadlineAfter(kFullWaitMs));
                if (rc == sTIMEOUT) {
                    // A reader that was killed never empties the half.
                    if (++fullWaits % kFullWaitsPerLook == 0 && !processAlive(s->otherPid->load()) &&
                        s->otherPid->load() != kClosedPid)
                        return eTX_CONNECT;
                    if (psp_timeMilliSecs() - progress >= stallWaitMs.load()) {
                        s->broken.store(true);
                        return eTX_CONNECT;
                    }
                } else if (rc != sOKAY) {
                    return rc;
                }
            }
            used = readCount(s->sendUsed);
        }
        if (used > s->halfSize) return countBroken(s);
        progress = psp_timeMilliSecs();
        const uint32_t room = s->halfSize - used;
        const uint32_t n = room < size ? room : size;
        std::memcpy(s->sendData + used, p, n);
        setCount(s->sendUsed, used + n);
        setValue(c, 1);
        (void)pthread_cond_broadcast(&c->cond);
        lock.release();
        if (s->cut.load()) return eTX_CONNECT; // the bytes went to pages nobody reads
        p += n;
        size -= n;
        if (size > 0 && s->otherPid->load() == kClosedPid) return eTX_NETWRITE;
    }
    return sOKAY;
}

KIV_RETCODE smemWait(SMEM s, void *buf, uint32_t *len, uint32_t timeoutMs, bool poll) {
    SMEM_COND *c = s->recvCond;
    // Bytes usually follow within microseconds of a request: spin for them
    // before the mutex and the condition's sleep.
    if (!poll && timeoutMs > 0 && !s->broken.load() && !s->cut.load())
        (void)spinFor([&] { return bytesWait(s) || s->otherPid->load() == kClosedPid; });
    DirLock lock = dirLock(c);
    KIV_TRY(poll ? lockDir(s, lock) : lockDirSpinning(s, c, lock));
    if (poll) {
        for (uint32_t waited = 0; !bytesWait(s) && waited < timeoutMs; ++waited) {
            lock.release();
            psp_sleep(1);
            KIV_TRY(lockDir(s, lock));
        }
    } else if (!bytesWait(s)) {
        const timespec deadline = deadlineAfter(timeoutMs);
        while (!bytesWait(s)) {
            const KIV_RETCODE rc = waitDir(s, c, lock, deadline);
            if (rc == sTIMEOUT) break;
            KIV_TRY(rc);
            if (s->otherPid->load() == kClosedPid) break; // woken by the peer's close
        }
    }
    if (!bytesWait(s)) return sTIMEOUT;
    const uint32_t waiting = readCount(s->recvUsed);
    if (waiting > s->halfSize) return countBroken(s);
    const uint32_t n = *len < waiting ? *len : waiting;
    std::memcpy(buf, s->recvData, n);
    if (n < waiting) std::memmove(s->recvData, s->recvData + n, waiting - n);
    setCount(s->recvUsed, waiting - n);
    if (waiting == n) setValue(c, 0);
    // A sender may wait for room in a full half: wake it.
    if (waiting == s->halfSize && n > 0) (void)pthread_cond_broadcast(&c->cond);
    lock.release();
    if (s->cut.load()) return eTX_CONNECT; // what was copied may be the zeros in place of the file
    *len = n;
    return sOKAY;
}

bool smemPending(SMEM s) {
    DirLock lock = dirLock(s->recvCond);
    if (lockDir(s, lock) != sOKAY) return false;
    return readCount(s->recvUsed) != 0;
}

bool smemUnsend(SMEM s, uint32_t size) {
    DirLock lock = dirLock(s->sendCond);
    if (lockDir(s, lock) != sOKAY) return false;
    const bool untaken = readCount(s->sendUsed) == size;
    if (untaken) {
        setCount(s->sendUsed, 0);
        setValue(s->sendCond, 0);
    }
    return untaken;
}

void smemDrain(SMEM s) {
    s->broken.store(false);
    DirLock lock = dirLock(s->recvCond);
    if (lockDir(s, lock) != sOKAY) {
        // The dead holder's mutex is consistent again now.
        s->broken.store(false);
        if (lockDir(s, lock) != sOKAY) return;
    }
    setCount(s->recvUsed, 0);
    setValue(s->recvCond, 0);
    (void)pthread_cond_broadcast(&s->recvCond->cond); // a sender waiting for room
}

KIV_RETCODE smemSetDisabled(SMEM s, bool disabled) {
    DirLock lock = dirLock(&s->mem->cond[0]);
    if (const KIV_RETCODE rc = lockDir(s, lock); rc != sOKAY) {
        s->broken.store(false); // a client died in it; the flag is ours alone
        if (lockDir(s, lock) != sOKAY) return rc;
    }
    s->mem->disabled.store(disabled ? 1u : 0u);
    return sOKAY;
}

uint32_t setStallWaitMs(uint32_t ms) { return stallWaitMs.exchange(ms); }

bool loginNameAcceptable(const char *tmp, const void *record, size_t size) {
    if (tmp == nullptr || record == nullptr || size == 0) return false;
    const char *name = static_cast<const char *>(record);
    const void *nul = std::memchr(name, 0, size);
    if (nul == nullptr) return false;
    const char *end = static_cast<const char *>(nul);
    const size_t tlen = std::strlen(tmp);
    if (static_cast<size_t>(end - name) <= tlen + 1 || std::memcmp(name, tmp, tlen) != 0 || name[tlen] != '/')
        return false;
    const char *last = name + tlen + 1;
    const char *sep = static_cast<const char *>(std::memchr(last, '_', static_cast<size_t>(end - last)));
    return sep != nullptr && allDigits(last, sep) && allDigits(sep + 1, end);
}

} // namespace kiv::shm
