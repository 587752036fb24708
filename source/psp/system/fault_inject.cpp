// fault_inject.cpp - the per-thread counters behind fault injection (see
// fault_inject.h for what is counted and how a failure looks).
#include "psp/system/fault_inject.h"

#include <unistd.h>

#include <csignal>

#include "psp/psp_file.h"

namespace kiv::fault {

// Relaxed order is enough here: the counter publishes no other data, and a thread that arms itself
// always sees its own increment.
std::atomic<uint32_t> armedThreads{0};

namespace {

struct Counter {
    uint64_t seen = 0;
    uint64_t failAt = 0; // 0: count only
    bool fired = false;
};

struct ThreadState {
    bool armed = false;
    uint32_t depth = 0; // allocation requests in progress
    Counter alloc;
    Counter file;
};

thread_local ThreadState state;

void arm() {
    // Both fail functions call this, so the flag keeps a thread that arms twice from being counted
    // twice; reset subtracts only one.
    if (!state.armed) {
        state.armed = true;
        armedThreads.fetch_add(1, std::memory_order_relaxed);
    }
}

bool count(Counter &c) {
    ++c.seen;
    // The test is for equality, so a failure fires once: with failAt 3 the third request fails,
    // and the fourth succeeds while seen goes on counting.
    if (c.failAt == 0 || c.seen != c.failAt) return false;
    c.fired = true;
    return true;
}

} // namespace

void failAllocAt(uint64_t n) {
    state.alloc = Counter{0, n, false};
    arm();
}

void failFileOpAt(uint64_t n) {
    state.file = Counter{0, n, false};
    arm();
}

void reset() {
    // The armed flag must be read before the next line clears it, or the process-wide count would
    // never come down.
    if (state.armed) armedThreads.fetch_sub(1, std::memory_order_relaxed);
    state = ThreadState{};
}

uint64_t allocsSeen() { return state.alloc.seen; }
uint64_t fileOpsSeen() { return state.file.seen; }
bool allocFailed() { return state.alloc.fired; }
bool fileOpFailed() { return state.file.fired; }

bool enterAlloc(bool *fail) {
    // When this returns false, *fail is left untouched and the caller must not call leaveAlloc.
    if (!state.armed) return false;
    *fail = state.depth == 0 && count(state.alloc);
    // Raised for a failed request too, because AllocRequest calls leaveAlloc whenever this
    // returned true.
    ++state.depth;
    return true;
}

void leaveAlloc() { --state.depth; }

bool fileOpFailsArmed() { return state.armed && count(state.file); }

// ---- crash points -----------------------------------------------------------

KIV_EXPORT std::atomic<const char *> armedCrashPoint{nullptr};

namespace {
char crashPointName[64];
} // namespace

void armCrashPoint(const char *name) {
    if (name == nullptr) {
        armedCrashPoint.store(nullptr);
        return;
    }
    // Disarming first keeps a thread that loads the pointer during the copy from comparing against
    // a half-written name.
    armedCrashPoint.store(nullptr);
    size_t i = 0;
    // A name longer than 63 bytes is cut, which leaves room for the terminator.
    for (; name[i] != '\0' && i + 1 < sizeof crashPointName; ++i) crashPointName[i] = name[i];
    crashPointName[i] = '\0';
    armedCrashPoint.store(crashPointName);
}

KIV_EXPORT void crashNow() {
    ::raise(SIGKILL);
    ::_exit(137); // not reached: SIGKILL cannot be caught
}

} // namespace kiv::fault
