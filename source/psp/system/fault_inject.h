/*
 * fault_inject.h - failing the N-th allocation or file operation on purpose,
 * so that tests can prove that every failure path leaves things as they were.
 *
 * Injection is armed per thread: only requests made by the thread that armed
 * it are counted and failed, so helper threads of the process (and other
 * tests' leftovers) never see an injected failure and never shift the count.
 * A process-wide atomic counts the armed threads; while it is zero the hooks
 * cost one relaxed load.
 *
 * What counts as an allocation: every request that a real allocator could
 * refuse - psp_getMem, psp_extendMem (also when it shrinks), the destination
 * block of psp_moveMem, the creation of a tag (psp_createTagEx_rc), a
 * direct psp_allocLargeBlock or psp_malloc, and the start of a thread (its
 * stack; an injected failure answers as pthread_create's EAGAIN would). A request counts once: the chunk
 * a tag's allocator takes from the large-block allocator to serve it is part
 * of it. A pool request counts when it allocates a new object (through the
 * pool's tag); an object reused from the pool is not an allocation. An
 * injected failure takes the path a real one takes: NULL and eNOMEMORY, an
 * unwind to the tag's target where psp_getMem or psp_extendMem would throw
 * one, the old block intact after a failed extend.
 *
 * What counts as a file operation: each call of a slot of the file function
 * tables that can fail (open of an ordinary file, close, seek, read, write,
 * seek_read, seek_write, length, set_size, sync, lock; the slots that always
 * succeed are not counted). The injected failure returns the
 * slot's own failure code (ePSP_FAILURE, eBADREAD, eBADWRITE) with errno set
 * to EIO and does nothing else, except close: a real close releases the
 * descriptor whatever it reports, and so does an injected one. Calls refused
 * for their arguments before reaching the system are not counted.
 *
 * Internal to the engine (not exported); the test executables reach it
 * through the static archive.
 */
#ifndef KIV_PSP_FAULT_INJECT_H
#define KIV_PSP_FAULT_INJECT_H

#include <atomic>
#include <cstdint>

#include "kivtypes.h"

struct PSP_FILE_FCNS_S;

namespace kiv::fault {

/* Arms this thread: the n-th allocation request from now on fails (1 is the
 * next one); n = 0 counts without failing. Restarts the allocation count. */
void failAllocAt(uint64_t n);
/* The same for file operations. */
void failFileOpAt(uint64_t n);
/* Disarms this thread and clears its counts. */
void reset();

/* Allocation requests and file operations counted on this thread since they
 * were armed (the failed one included). */
uint64_t allocsSeen();
uint64_t fileOpsSeen();
/* Whether the armed failure has happened. */
bool allocFailed();
bool fileOpFailed();

/* ---- crash points ---------------------------------------------------------- */

/* Arms the named crash point for the whole process (nullptr disarms): the
 * process kills itself with SIGKILL when it reaches it, as a power cut or a
 * killed server would stop it there. Crash tests arm a point in a helper
 * process and check what survives. The name is copied. Only tests arm a
 * point, and they link the static archive, so it is not exported. */
void armCrashPoint(const char *name);
/* The names of the points of the storage layers, for the tests. */
inline constexpr const char *kCrashAfterCommitMark = "commit.after_mark";       /* before its flush */
inline constexpr const char *kCrashAfterCommitFlush = "commit.after_flush";     /* before commit-more marks */
inline constexpr const char *kCrashBeforeIndexApply = "commit.before_apply";    /* before the ID index changes */
inline constexpr const char *kCrashInsideFlushMark = "flush.inside";            /* index written, mark not synced */
inline constexpr const char *kCrashAfterDropMark = "drop.after_mark";           /* mark flushed, nothing removed */
inline constexpr const char *kCrashBeforeVacuumCommit = "vacuum.before_commit"; /* moves in partial marks, no commit */

/* Exported: the storage libraries above this one carry crash points. */
KIV_EXPORT extern std::atomic<const char *> armedCrashPoint;
[[noreturn]] KIV_EXPORT void crashNow();

/* The hook placed at a crash point: one load while none is armed (acquire,
 * so that a thread that finds one armed reads the name armCrashPoint wrote;
 * a plain load on the usual processors). */
inline void crashPoint(const char *name) {
    const char *armed = armedCrashPoint.load(std::memory_order_acquire);
    if (armed == nullptr) [[likely]]
        return;
    for (const char *a = armed, *b = name;; ++a, ++b) {
        if (*a != *b) return;
        if (*a == '\0') crashNow();
    }
}

/* ---- hooks of the memory and file layers --------------------------------- */

extern std::atomic<uint32_t> armedThreads;

bool enterAlloc(bool *fail);
void leaveAlloc();
bool fileOpFailsArmed();

/* Brackets one allocation request. Nested requests (a tag's allocator taking
 * a chunk for it) are not counted again. */
class AllocRequest {
  public:
    AllocRequest() noexcept {
        if (armedThreads.load(std::memory_order_relaxed) != 0) [[unlikely]]
            entered_ = enterAlloc(&fail_);
    }
    ~AllocRequest() {
        if (entered_) [[unlikely]]
            leaveAlloc();
    }
    AllocRequest(const AllocRequest &) = delete;
    AllocRequest &operator=(const AllocRequest &) = delete;

    /* True when this request must fail. */
    bool fails() const noexcept { return fail_; }

  private:
    bool entered_ = false;
    bool fail_ = false;
};

/* True when this file operation must fail. */
inline bool fileOpFails() {
    if (armedThreads.load(std::memory_order_relaxed) == 0) [[likely]]
        return false;
    return fileOpFailsArmed();
}

} // namespace kiv::fault

#endif /* KIV_PSP_FAULT_INJECT_H */
