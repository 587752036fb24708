// smem.h - shared segments of the shared-memory transport: memory-mapped
// files in the temporary directory through which two processes on one
// machine exchange bytes.
//
// A segment file is a 224-byte header (SMEM_DATA_CTX) and a data area split
// into two halves, one per direction. Each direction has a process-shared
// mutex and condition (SMEM_COND): the sender copies bytes into its half
// under the mutex and wakes the reader, the reader waits on the condition
// and takes them out; a reader that takes bytes out of a full half wakes
// the sender waiting for room on the same condition. The creator sends
// through the first half, the opener through the second. Integers are in
// the host's byte order: both sides run on one machine.
//
// The mutexes are robust: a peer killed while it holds one leaves it to the
// survivor as EOWNERDEAD, which marks it consistent, drops it and reports the
// peer as gone (eTX_CONNECT); the segment view is then broken for good. A
// take waits for a live holder only so long (kiv::psp::robustLockWaitMs),
// since the peer may have written an owner that never lets go: it then
// breaks the view the same way.
//
// The file can be cut short under the mapping by anyone who may write it: the
// mapping is guarded (smem_guard.h), so the touch that finds it gone lands
// in zero-filled pages and every call of the view from then on fails with
// eTX_CONNECT, as does the call that touched it.
//
// The peer can write anything into the header. A side never takes a half's
// size from it (the size comes from its own mapping's length) and reads each
// waiting count once, under the mutex, checking it against that size: a
// count past the half breaks the view as a dead peer does (eTX_CONNECT), so
// no copy ever leaves the mapping or the caller's buffer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kivtypes.h"

namespace kiv::shm {

// One direction's condition and mutex; `value` is 1 while bytes wait.
// `value` and the waiting counts are changed under the direction's mutex
// but also read without it (a sender's or reader's spin), so they are
// atomics: a release store under the mutex, acquire loads anywhere.
struct SMEM_COND {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    std::atomic<int32_t> value;
    int32_t pad;
};

// The header at the start of every segment file.
struct SMEM_DATA_CTX {
    std::atomic<uint32_t> pid[2];     // creator, opener; 0xFFFFFFFF once closed
    uint32_t size;                    // bytes of each direction's half
    std::atomic<uint32_t> in_use;     // listen segment: the login claim
    std::atomic<uint32_t> in_use_pid; // the client holding the login claim
    std::atomic<uint32_t> disabled;   // 1 while the listener is disabled
    std::atomic<uint32_t> used[2];    // bytes waiting in each half
    SMEM_COND cond[2];
};

// The sizes are the C library's on x86-64 Linux; peers of other builds
// must see the same layout.
static_assert(sizeof(pthread_cond_t) == 48 && sizeof(pthread_mutex_t) == 40);
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4);
static_assert(std::atomic<int32_t>::is_always_lock_free && sizeof(std::atomic<int32_t>) == 4);
static_assert(sizeof(SMEM_COND) == 96);
static_assert(offsetof(SMEM_COND, cond) == 0 && offsetof(SMEM_COND, mutex) == 48 && offsetof(SMEM_COND, value) == 88);
static_assert(sizeof(SMEM_DATA_CTX) == 224);
static_assert(offsetof(SMEM_DATA_CTX, pid) == 0 && offsetof(SMEM_DATA_CTX, size) == 8 &&
              offsetof(SMEM_DATA_CTX, in_use) == 12 && offsetof(SMEM_DATA_CTX, in_use_pid) == 16 &&
              offsetof(SMEM_DATA_CTX, disabled) == 20 && offsetof(SMEM_DATA_CTX, used) == 24 &&
              offsetof(SMEM_DATA_CTX, cond) == 32);

constexpr uint32_t kClosedPid = 0xFFFFFFFFu;
constexpr uint32_t kListenDataSize = 1200; // 600 each way
constexpr uint32_t kConnDataSize = 36864;  // 18432 each way
constexpr size_t kLoginSize = 512;         // LOGIN_SEND
constexpr const char *kListenPrefix = "KIV_";

// The client's login: the file name of the connection segment it wants.
struct LOGIN_SEND {
    char name[kLoginSize];
};
// The server's answer: 1 when it made the segment.
struct LOGIN_RESPONSE {
    int32_t connected;
};
static_assert(sizeof(LOGIN_SEND) == 512 && sizeof(LOGIN_RESPONSE) == 4);

// One process's view of a mapped segment (global tag).
struct SMEM_CTX {
    char *name;
    SMEM_DATA_CTX *mem;
    size_t mapped;     // bytes mapped
    uint32_t halfSize; // bytes of each half, from `mapped` (the header's `size` is the peer's to spoil)
    std::atomic<uint32_t> *sendUsed;
    std::atomic<uint32_t> *recvUsed;
    uint8_t *sendData;
    uint8_t *recvData;
    SMEM_COND *sendCond;
    SMEM_COND *recvCond;
    std::atomic<uint32_t> *otherPid;
    std::atomic<uint32_t> *myPid;
    std::atomic<bool> broken; // a peer died holding a direction's mutex or spoilt a count
    std::atomic<bool> cut;    // the file was cut short under the mapping (smem_guard.h): broken for good
};
using SMEM = SMEM_CTX *;

// Whether a process exists (one of another user counts as alive). 0 and
// kClosedPid are no process.
bool processAlive(uint32_t pid);

// Creates the segment `name` with dataSize data bytes, owned by this
// process. A stale regular file of this user at the name is removed first;
// the file is then made with exclusive create and without following links,
// so nothing already there (a link, another user's file) is ever truncated.
// eTX_CONNECT on any failure, eNOMEMORY for the view.
[[nodiscard]] KIV_RETCODE smemCreate(const char *name, uint32_t dataSize, SMEM *out);
// Opens an existing segment of at least dataSize data bytes. eTX_CONNECT
// when it is missing, too short, disabled or its creator has gone. Unless
// shared, this process becomes the opener (pid[1]).
[[nodiscard]] KIV_RETCODE smemOpen(const char *name, uint32_t dataSize, bool shared, SMEM *out);
// Marks this side closed, unmaps, and removes the file when the peer has
// closed too (or never came). Frees the view.
void smemClose(SMEM s);

// Copies all of data into the sending half, waking the reader. While the
// half is full it spins briefly, then waits on the direction's condition
// (in 1 ms slices) until the reader, taking bytes out of a full half, wakes
// it. eTX_NETWRITE once the peer has closed,
// eTX_CONNECT when the peer's process has gone, the segment broke, the
// peer left a waiting count past the half, or a live peer took nothing out
// of the full half for the stall wait (the last two break it).
[[nodiscard]] KIV_RETCODE smemSend(SMEM s, const void *data, uint32_t size);
// How long a sender waits at a full half that the reader does not empty:
// kStallWaitMs unless a test sets another time. Returns the previous time.
constexpr uint32_t kStallWaitMs = 60000;
uint32_t setStallWaitMs(uint32_t ms);
// Waits up to timeoutMs for bytes and takes at most *len of them (*len
// gets the count). sTIMEOUT when none came; eTX_CONNECT when the segment
// broke or the peer left a waiting count past the half (which breaks it;
// nothing is copied). A wait with a time-out spins briefly before it
// sleeps on the condition. With poll set the wait sleeps in 1 ms steps
// instead (used where a waiter may be killed and the condition's signaller
// must not depend on it).
[[nodiscard]] KIV_RETCODE smemWait(SMEM s, void *buf, uint32_t *len, uint32_t timeoutMs, bool poll = false);
// Whether bytes wait in the receiving half.
bool smemPending(SMEM s);
// Takes back the last `size` bytes sent when the reader has taken none of
// what waits in the sending half and exactly `size` bytes wait there; true
// when they were taken back.
bool smemUnsend(SMEM s, uint32_t size);
// Drops every byte waiting in the receiving half (and repairs the view of
// a listen segment after a client died inside its mutex or spoilt its
// count).
void smemDrain(SMEM s);
// Sets or clears `disabled` under the first direction's mutex.
[[nodiscard]] KIV_RETCODE smemSetDisabled(SMEM s, bool disabled);

// Whether a login record names a connection segment the server may make:
// a terminated name "<tmp>/<pid>_<seq>" with decimal numbers that fit 32
// bits. Anything else (another directory, "..", extra parts) is refused.
bool loginNameAcceptable(const char *tmp, const void *record, size_t size);

} // namespace kiv::shm
