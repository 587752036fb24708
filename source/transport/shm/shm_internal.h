// shm_internal.h - the transport object of the shared-memory transport and
// the process-wide state behind it, shared with the transport's tests and
// their helper program.
#pragma once

#include <atomic>
#include <cstdint>

#include "psp/psp.h"
#include "transport/shm/smem.h"
#include "transport/conn/transport.h"

namespace kiv::shm {

constexpr uint32_t kClaimClosed = 0xFFFFFFFFu;
// A closed record is kept this long before reuse, so that a thread still
// holding it finds it closed rather than reused.
constexpr time64_t kRecycleSecs = 30;

// One listener or connection (global tag, recycled, never freed before the
// platform layer ends).
typedef struct _SHM_CONNECTION {
    uint16_t owner;               // 1 listener or client connection, 0 accepted
    std::atomic<uint32_t> in_use; // 0 free, 1 held by a reader or writer, kClaimClosed closed
    SMEM smem;
    time64_t expire_time; // seconds; when a closed record may be reused
    struct _SHM_CONNECTION *next;
} SHM_CONNECTION;

// The process-wide named global "shm". Lock order: `sem` is taken alone.
struct SHM_GLOBALS {
    uint32_t seq;                // next connection sequence number
    PSP_SEM sem;                 // guards everything below and seq
    SHM_CONNECTION *avail;       // free records
    SHM_CONNECTION *closed_root; // closed records, oldest first
    SHM_CONNECTION *closed_tail;
    char *tmp; // the temporary directory
};

// How long a client waits to log in (the claim and the server's answer)
// before it gives up with eTX_CONNECT: kLoginWaitMs unless a test sets
// another time. Returns the previous time.
constexpr uint32_t kLoginWaitMs = 10000;
uint32_t setLoginWaitMs(uint32_t ms);

// Looks the temporary directory up again (tests point KIV_TMPDIR at their
// own directory; a process otherwise keeps the first answer).
[[nodiscard]] KIV_RETCODE refreshTmpDir();

} // namespace kiv::shm
