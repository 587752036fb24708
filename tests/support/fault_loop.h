// fault_loop.h - the loop that proves "a failure leaves things as they were".
//
// A case names an operation on a small structure built fresh for every
// attempt (its subject), a dump that reads the whole structure back, and the
// codes a failure may give. The driver first runs the operation without
// faults to learn the state it leaves and the memory it takes, then fails
// the 1st, 2nd, ... allocation (or file operation) of the call until the
// call gets through with no fault injected. After every injected failure:
//   - a code came back (one of the case's codes), or the frame the case
//     installed as its tags' unwind target received the failure;
//   - the subject dumps exactly as before the call (unless the case only
//     promises that calling again recovers, see retryRecovers);
//   - no memory tag and no file descriptor was left behind (beyond what a
//     successful call keeps);
//   - calling the operation again, now without faults, succeeds and ends in
//     the reference state having taken exactly the memory the reference run
//     took (the tags' accounting, and in memory-debug mode every byte of the
//     process), so nothing the failed attempt allocated was lost.
// A failure that the operation absorbs (it still succeeds, for example by
// taking a path that needs no memory) must end in the reference state too,
// with no more tags or descriptors than the reference run.
//
// Injection is per thread (fault_inject.h), so the loop runs in the test's
// own thread; nothing else in the test process is counted.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/psp.h"

namespace kivtest {

enum class FaultKind { Alloc, FileOp };

// One fresh instance of the structure under test.
struct FaultSubject {
    std::function<KIV_RETCODE()> op;   // the operation; may unwind to the case's target
    std::function<std::string()> dump; // everything a reader of the structure can see
    std::vector<PSP_MEMTAG> tags;      // tags whose accounting is compared
    std::shared_ptr<void> keep;        // owns the fixture; released when the attempt ends
};

struct FaultCase {
    std::string name;
    FaultKind kind = FaultKind::Alloc;
    // Builds the subject. `target` is null, or (in the unwinding variant) a
    // target the subject installs on the tags its operation allocates from.
    std::function<FaultSubject(PSP_UNWIND_TARGET *target)> make;
    std::vector<KIV_RETCODE> codes{eNOMEMORY};
    bool unwindVariant = false; // also run with an unwind target installed
    // The operation only promises that calling it again recovers: a failure
    // may leave some of what it computed (finalising a schema table), but
    // never a state from which the retry ends elsewhere or loses memory.
    bool retryRecovers = false;
};

inline std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.name; }

namespace faultloop {

// What a run of the operation ended with.
struct Outcome {
    bool unwound = false;
    int code = 0;
    bool ok() const { return !unwound && code == sOKAY; }
};

inline Outcome runOp(const FaultSubject &s, kiv::UnwindFrame &frame) {
    KIV_RETCODE rc = sOKAY;
    const int v = frame.run([&] { rc = s.op(); });
    if (v != 0) return Outcome{true, v};
    return Outcome{false, rc};
}

inline int openDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Memory and descriptors held: each subject tag's used bytes, the calling
// thread's tag, the number of tags, bytes of the whole process when every
// tag request is a malloc of its own, and open descriptors.
inline std::vector<int64_t> measure(const FaultSubject &s) {
    std::vector<int64_t> m;
    auto used = [&](PSP_MEMTAG t) {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(t, &mi));
        m.push_back(static_cast<int64_t>(mi.used.current));
    };
    for (PSP_MEMTAG t : s.tags) used(t);
    used(PSP_TAG_THREAD);
    m.push_back(psp_liveTagCount());
    uint64_t bytes = 0;
    if (psp_tagMallocDefault.load()) psp_getMemUsage(&bytes, nullptr);
    m.push_back(static_cast<int64_t>(bytes));
    m.push_back(openDescriptors());
    return m;
}

inline std::vector<int64_t> delta(const std::vector<int64_t> &after, const std::vector<int64_t> &before) {
    std::vector<int64_t> d(after.size());
    for (size_t i = 0; i < after.size(); ++i) d[i] = after[i] - before[i];
    return d;
}

inline std::string show(const std::vector<int64_t> &v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s + "] (subject tags..., thread tag, tags, process bytes, descriptors)";
}

inline void arm(FaultKind kind, uint64_t n) {
    if (kind == FaultKind::Alloc)
        kiv::fault::failAllocAt(n);
    else
        kiv::fault::failFileOpAt(n);
}

inline bool fired(FaultKind kind) {
    return kind == FaultKind::Alloc ? kiv::fault::allocFailed() : kiv::fault::fileOpFailed();
}

inline uint64_t seen(FaultKind kind) {
    return kind == FaultKind::Alloc ? kiv::fault::allocsSeen() : kiv::fault::fileOpsSeen();
}

struct Disarm {
    ~Disarm() { kiv::fault::reset(); }
};

inline void runVariant(const FaultCase &c, bool withTarget) {
    SCOPED_TRACE(withTarget ? "with an unwind target on the subject's tags" : "failures returned as codes");
    Disarm disarm;

    // Reference: the operation without faults. The first run warms up
    // whatever the process makes on first use; the second is measured.
    std::string refAfter;
    std::vector<int64_t> refDelta;
    uint64_t ops = 0;
    for (int round = 0; round < 2; ++round) {
        kiv::UnwindFrame frame;
        FaultSubject s = c.make(withTarget ? frame.target() : nullptr);
        const std::vector<int64_t> m0 = measure(s);
        arm(c.kind, 0);
        const Outcome out = runOp(s, frame);
        ops = seen(c.kind);
        kiv::fault::reset();
        ASSERT_TRUE(out.ok()) << "the operation fails without faults: " << out.code;
        refAfter = s.dump();
        refDelta = delta(measure(s), m0);
    }

    uint64_t failures = 0, unwinds = 0, absorbed = 0, n = 1;
    for (;; ++n) {
        SCOPED_TRACE("fault at " + std::to_string(n));
        kiv::UnwindFrame frame;
        FaultSubject s = c.make(withTarget ? frame.target() : nullptr);
        const std::string before = s.dump();
        const std::vector<int64_t> m0 = measure(s);
        arm(c.kind, n);
        const Outcome out = runOp(s, frame);
        const bool hit = fired(c.kind);
        kiv::fault::reset();
        if (!hit) {
            ASSERT_TRUE(out.ok()) << "no fault injected, yet the operation failed: " << out.code;
            ASSERT_EQ(refAfter, s.dump());
            break;
        }
        if (out.ok()) {
            // The path that absorbed the failure may take other memory than
            // the reference; it must still leave no tag or descriptor.
            ++absorbed;
            ASSERT_EQ(refAfter, s.dump()) << "a failure the operation absorbed changed its result";
            const std::vector<int64_t> d = delta(measure(s), m0);
            ASSERT_EQ(refDelta[s.tags.size() + 1], d[s.tags.size() + 1]) << "tags: " << show(d);
            ASSERT_EQ(refDelta.back(), d.back()) << "descriptors: " << show(d);
            continue;
        }
        ++failures;
        if (out.unwound) {
            ++unwinds;
            ASSERT_TRUE(withTarget) << "an unwind nobody asked for: " << out.code;
            // A tag's target receives 1; a structure that reports through
            // a target of its own sends the code itself.
            if (out.code != 1) {
                ASSERT_NE(c.codes.end(), std::find(c.codes.begin(), c.codes.end(), out.code)) << out.code;
            }
        } else {
            ASSERT_NE(c.codes.end(), std::find(c.codes.begin(), c.codes.end(), out.code))
                << "unexpected code " << out.code;
        }
        if (!c.retryRecovers) {
            ASSERT_EQ(before, s.dump()) << "the failed call changed the structure";
        }
        // A structure may keep what a successful call keeps (a context that
        // holds on to its dictionary), never more; the retry below proves
        // that nothing is then made twice.
        const std::vector<int64_t> m1 = delta(measure(s), m0);
        ASSERT_LE(m1[s.tags.size() + 1], refDelta[s.tags.size() + 1]) << "a tag was left behind";
        ASSERT_LE(m1.back(), refDelta.back()) << "a file descriptor was left open";

        const Outcome again = runOp(s, frame);
        ASSERT_TRUE(again.ok()) << "the call fails again without faults: " << again.code;
        ASSERT_EQ(refAfter, s.dump()) << "the retry after the failure ends elsewhere";
        ASSERT_EQ(show(refDelta), show(delta(measure(s), m0))) << "memory of the failed attempt was lost";
    }
    std::cout << "[  fault   ] " << c.name << (withTarget ? " (unwinding)" : "") << ": " << ops
              << (c.kind == FaultKind::Alloc ? " allocations" : " file operations") << ", " << failures << " failures ("
              << unwinds << " as unwinds), " << absorbed << " absorbed\n";
}

} // namespace faultloop

// The loop for an operation on a store that promises to abort to where it
// was: `fresh` builds a new store (anything with dump()), `op` runs the
// operation on it. The driver runs the operation once without faults to
// learn the state it reaches and the tags it makes, then fails the 1st, 2nd,
// ... allocation until the call gets through with no fault injected. After
// every injected failure the code is eNOMEMORY, the store dumps as before
// the call, no descriptor is left open and no tag is left (unless
// failureKeepsTags), and calling again without faults ends in the reference
// state with exactly the tags the reference run made.
template <class Store>
struct AbortLoop {
    std::function<std::unique_ptr<Store>()> fresh;
    std::function<KIV_RETCODE(Store &)> op;
    // A failure may leave tags the retry then uses (an empty record): the
    // tags are then compared only after the retry.
    bool failureKeepsTags = false;
    // True when `again`, the retry's code, is a refusal the store may give
    // after the failure (counted, and the store is not compared further).
    std::function<bool(Store &, KIV_RETCODE again)> refusesRetry;
};

struct AbortLoopCounts {
    uint64_t failures = 0; // injected failures that gave a code
    uint64_t refused = 0;  // of those, retries the store refused
};

template <class Store>
void runAbortLoop(const AbortLoop<Store> &loop, AbortLoopCounts &counts) {
    faultloop::Disarm disarm;
    std::string reference;
    int64_t referenceTags = 0; // tags the operation makes and keeps
    {
        auto st = loop.fresh();
        const int64_t tags = psp_liveTagCount();
        ASSERT_EQ(sOKAY, loop.op(*st));
        reference = st->dump();
        referenceTags = psp_liveTagCount() - tags;
    }
    counts = AbortLoopCounts{};
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        auto st = loop.fresh();
        const std::string before = st->dump();
        const int64_t tags = psp_liveTagCount();
        const int fds = faultloop::openDescriptors();
        faultloop::arm(FaultKind::Alloc, n);
        const KIV_RETCODE rc = loop.op(*st);
        const bool hit = faultloop::fired(FaultKind::Alloc);
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(reference, st->dump());
            break;
        }
        if (rc == sOKAY) {
            ASSERT_EQ(reference, st->dump()) << "a failure the operation absorbed changed its result";
            continue;
        }
        ++counts.failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(before, st->dump()) << "the failed operation left something behind";
        if (!loop.failureKeepsTags) {
            ASSERT_EQ(tags, psp_liveTagCount()) << "the failed operation left a tag";
        }
        ASSERT_EQ(fds, faultloop::openDescriptors()) << "the failed operation left a descriptor open";
        const KIV_RETCODE again = loop.op(*st);
        if (loop.refusesRetry && loop.refusesRetry(*st, again)) {
            ++counts.refused;
            continue;
        }
        ASSERT_EQ(sOKAY, again);
        ASSERT_EQ(reference, st->dump()) << "the operation ends elsewhere after the failure";
        ASSERT_EQ(tags + referenceTags, psp_liveTagCount()) << "memory lost to the failure";
    }
}

// Runs the case, and its unwinding variant when it has one.
inline void runFaultLoop(const FaultCase &c) {
    faultloop::runVariant(c, false);
    if (c.unwindVariant && !::testing::Test::HasFatalFailure()) faultloop::runVariant(c, true);
}

} // namespace kivtest
