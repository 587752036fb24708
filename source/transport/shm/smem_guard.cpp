// smem_guard.cpp - the SIGBUS handler of the shared-memory transport and its
// table of guarded ranges (smem_guard.h).
//
// The table is a fixed array of slots read by the handler without a lock:
// a slot is claimed by a compare-and-swap of its start, its length and flag
// written before the start is published, and its start cleared before the
// range is unmapped.
#include "transport/shm/smem_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#include "psp/kiv_assert.h"

namespace kiv::shm {

namespace {

// Segments mapped at once in one process: listeners and connections.
constexpr size_t kGuardSlots = 4096;

struct Guard {
    std::atomic<uintptr_t> begin{0}; // 0: free
    std::atomic<size_t> len{0};
    std::atomic<std::atomic<bool> *> cut{nullptr};
};

Guard guards[kGuardSlots];
struct sigaction previous {};
std::once_flag installed;
bool installOk = false;

void chain(int sig, siginfo_t *info, void *context) {
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: the touch runs again and the signal ends the
    // process as it would have without this handler.
    (void)signal(sig, SIG_DFL);
}

void onSigbus(int sig, siginfo_t *info, void *context) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Guard &g : guards) {
        const uintptr_t begin = g.begin.load(std::memory_order_acquire);
        if (begin == 0 || addr < begin || addr - begin >= g.len.load(std::memory_order_relaxed)) continue;
        void *fresh = mmap(reinterpret_cast<void *>(begin), g.len.load(std::memory_order_relaxed),
                           PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) break;
        if (std::atomic<bool> *cut = g.cut.load(std::memory_order_relaxed); cut != nullptr) cut->store(true);
        return;
    }
    chain(sig, info, context);
}

void install() {
    struct sigaction sa {};
    sa.sa_sigaction = onSigbus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    installOk = sigaction(SIGBUS, &sa, &previous) == 0;
}

} // namespace

bool guardMapping(void *begin, size_t len, std::atomic<bool> *cut) {
    KIV_ASSERT(begin != nullptr && len > 0 && cut != nullptr);
    std::call_once(installed, install);
    if (!installOk) return false;
    const auto b = reinterpret_cast<uintptr_t>(begin);
    for (Guard &g : guards) {
        if (g.begin.load(std::memory_order_relaxed) != 0) continue;
        // Claimed with a start no range has, then filled and published.
        uintptr_t expected = 0;
        if (!g.begin.compare_exchange_strong(expected, UINTPTR_MAX, std::memory_order_acquire)) continue;
        g.len.store(len, std::memory_order_relaxed);
        g.cut.store(cut, std::memory_order_relaxed);
        g.begin.store(b, std::memory_order_release);
        return true;
    }
    return false;
}

void unguardMapping(void *begin) {
    const auto b = reinterpret_cast<uintptr_t>(begin);
    for (Guard &g : guards) {
        if (g.begin.load(std::memory_order_relaxed) != b) continue;
        g.cut.store(nullptr, std::memory_order_relaxed);
        g.begin.store(0, std::memory_order_release);
        return;
    }
    KIV_ASSERT(false); // a range that guardMapping took
}

} // namespace kiv::shm
