/*
 * psp_internal.h - process-wide state of the platform-support library and the
 * functions its start-up and shut-down sequence calls in the other files of
 * the library. Not for use outside libkivpsp (tests link the static archive).
 *
 * The library stands on floors, from the bottom: text/ (the formatter, which
 * needs nothing, and the report of a failed assertion), system/ (process
 * flags, clocks, fault injection), threads/ (semaphores, lock order,
 * threads), memory/ (tags, pools, named globals, strings built in tags),
 * files/ (and the table ordinary files are bound to), streams/ (buffered
 * streams and the log), process/ (random numbers, system information) and
 * startup/ (psp_init, psp_term). Each calls only its own floor and those
 * below; the semaphore table gets its chunk memory and its log line from the
 * floors above through services that psp_init lends it (below).
 */
#ifndef KIV_PSP_INTERNAL_H
#define KIV_PSP_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <ctime>

#include "psp/psp.h"

/* Number of psp_init calls not yet matched by psp_term. Changed only inside
 * the critical section; read without it by every service. */
extern std::atomic<uint32_t> psp_inited;
/* 1 while the semaphore table may be used; mutex calls are no-ops otherwise. */
extern std::atomic<int32_t> psp_sync_inited;
/* 1 only during the final psp_term: frees then skip the per-tag mutexes. */
extern std::atomic<int32_t> psp_terminating;
/* Read-only and diskless modes: set once, never cleared. */
extern std::atomic<int32_t> psp_readonly;
extern std::atomic<int32_t> psp_diskless;
/* Set in the child of a background start: no console copies of log lines. */
extern std::atomic<int32_t> psp_background;
/* gUseMonotonicClock (the POSIX clock-selection option) is declared in
 * psp_time.h, since other layers read it. */

inline bool psp_isInited() { return psp_inited.load(std::memory_order_acquire) != 0; }

/* Memory layer (memory/memtag.cpp). psp_memInit empties the tag list, builds the
 * static list tag, the thread-local key, the global tag and the four start-up
 * mutexes; on failure it undoes all of it and returns eNOMEMORY (thread-local
 * key), the tag layer's code (global tag) or ePSP_FAILURE (mutexes).
 * psp_memTerm is the memory part of the last psp_term. */
KIV_NODISCARD KIV_RETCODE psp_memInit();
void psp_memTerm();

/* Semaphore table (threads/sync.cpp): psp_syncInit empties the 128 chunk
 * slots and marks the table usable; psp_syncShutdown (psp.h) tears it down.
 * The table stands below the memory tags and the log, so psp_init lends it
 * their services first (setSyncServices): global-tag memory for its chunks
 * (psp_syncChunkAlloc and psp_syncChunkFree, memory/memtag.cpp) and a log
 * line when a caller misuses it (psp_log). Without them a chunk cannot be
 * had and misuse is not logged. */
namespace kiv::psp {
struct SyncServices {
    void *(*chunkAlloc)(size_t bytes); /* zeroed, or nullptr */
    void (*chunkFree)(void *chunk);
    int32_t (*complain)(const char *format, ...);
};
void setSyncServices(const SyncServices &lent);
} // namespace kiv::psp
void psp_syncInit();
void *psp_syncChunkAlloc(size_t bytes);
void psp_syncChunkFree(void *chunk);

/* Deadline `ms` milliseconds after `now`, nanoseconds normalised below 1 s
 * (system/time.cpp). */
struct timespec psp_deadlineAfter(struct timespec now, uint32_t ms);

/* Registry of named globals (memory/global_registry.cpp): psp_globalStart
 * empties it and creates its mutex (ePSP_MUTEX_FAILURE when there is none);
 * psp_globalTerm (psp_global.h) empties it again. */
KIV_NODISCARD KIV_RETCODE psp_globalStart();

/* Standard-stream and log stacks (streams/log.cpp): opened by psp_init step 11 and
 * closed by the last psp_term. */
KIV_NODISCARD KIV_RETCODE psp_logInit();
void psp_logTerm();

/* Temporary-directory cache (files/tmpfile.cpp): freed by the last psp_term, which
 * calls this while it holds the critical section. */
void psp_tmpdirTerm();

#endif /* KIV_PSP_INTERNAL_H */
