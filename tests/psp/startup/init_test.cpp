// Start-up and shut-down, named globals and the critical section.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivtest.h"
#include "psp/psp_internal.h"

namespace {

// The test environment holds one reference; these tests add and drop their
// own, or, in a forked child, drop the environment's to see a cold start.

TEST(PspInit, NestedInitOnlyCountsAndLastTermTearsDown) {
    KIV_EXPECT_CHILD_OK([] {
        ASSERT_EQ(1u, psp_inited.load());
        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_EQ(2u, psp_inited.load());

        static int destroyed = 0;
        PSP_MEMTAG tag = psp_createTagEx(
            nullptr, 0, BLOCK_ALLOCATOR, [](void *) { ++destroyed; }, nullptr, __FILE__, __LINE__);
        ASSERT_NE(nullptr, tag);

        psp_term();
        EXPECT_EQ(1u, psp_inited.load());
        EXPECT_EQ(0, destroyed) << "a non-final psp_term freed a tag";
        void *p = psp_getMem(32, tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        EXPECT_NE(nullptr, p) << "layer unusable after a non-final psp_term";

        psp_term();
        EXPECT_EQ(0u, psp_inited.load());
        EXPECT_EQ(1, destroyed) << "the last psp_term must free every tag left";
        EXPECT_EQ(nullptr, psp_getMem(32, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        PSP_MEMTAG none = nullptr;
        EXPECT_EQ(ePSP_FAILURE,
                  psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &none, __FILE__, __LINE__));

        // A surplus psp_term never drives the count below zero.
        psp_term();
        EXPECT_EQ(0u, psp_inited.load());

        // The layer can be started again.
        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_NE(nullptr, psp_getMem(32, PSP_TAG_GLOBAL, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        psp_term();
    });
}

TEST(PspInit, ServicesBeforeInitFailQuietly) {
    KIV_EXPECT_CHILD_OK([] {
        psp_term();
        ASSERT_EQ(0u, psp_inited.load());
        EXPECT_EQ(PSP_SEM_INVALID, psp_syncCreate(PSP_SYNC_MUTEX));
        psp_thread_t t{};
        EXPECT_EQ(ePSP_FAILURE, psp_threadBegin([](void *) { return sOKAY; }, 0, nullptr, "t", &t));
        // The critical section works in any state.
        EXPECT_EQ(sOKAY, psp_enterCritSec());
        psp_exitCritSec();
        void *g = nullptr;
        EXPECT_NE(sOKAY, psp_globalGet("x", 8, nullptr, nullptr, &g));
    });
}

TEST(PspInit, IgnoresSigpipe) {
    struct sigaction sa {};
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &sa));
    EXPECT_EQ(SIG_IGN, sa.sa_handler);
}

TEST(PspInit, VersionAcceptsNullPointers) {
    uint16_t major = 0xFFFF, minor = 0xFFFF, build = 0xFFFF;
    psp_version(&major, &minor, &build);
    EXPECT_NE(0xFFFF, major);
    psp_version(nullptr, nullptr, nullptr);
}

// The open-file limit is raised by the first psp_init: in a child, set the
// limits, restart the layer and read the result.
TEST(PspInit, RaisesOpenFileLimit) {
    struct Case {
        rlim_t soft, hard, expected;
    };
    const std::vector<Case> cases = {
        {1024, 4096, 4096},
        {256, RLIM_INFINITY, 1024},
        {8192, RLIM_INFINITY, 8192},
        {4096, 4096, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "soft " << c.soft << " hard " << c.hard);
        KIV_EXPECT_CHILD_OK([&] {
            struct rlimit rl {
                c.soft, c.hard
            };
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
                // Raising the hard limit needs privileges this process may lack.
                std::fprintf(stderr, "cannot set limits, case not checked\n");
                return;
            }
            psp_term();
            ASSERT_EQ(sOKAY, psp_init());
            struct rlimit now {};
            ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
            EXPECT_EQ(c.expected, now.rlim_cur);
        });
    }
}

// ---- named globals ----------------------------------------------------------

int g_creates = 0;
int32_t countingCreate(void *data) {
    ++g_creates;
    static_cast<int *>(data)[0] = 42;
    return 0;
}

TEST(PspGlobals, SameNameGivesSameObjectAndCreatesOnce) {
    g_creates = 0;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(sOKAY, psp_globalGet("test.same", 16, countingCreate, nullptr, &a));
    ASSERT_EQ(sOKAY, psp_globalGet("test.same", 4096, countingCreate, nullptr, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, g_creates);
    EXPECT_EQ(42, static_cast<int *>(a)[0]);
    EXPECT_EQ(0, static_cast<int *>(a)[1]) << "objects start zero-filled";
}

TEST(PspGlobals, RejectsMissingArguments) {
    void *p = nullptr;
    EXPECT_EQ(eINVNULLARG, psp_globalGet("x", 0, nullptr, nullptr, &p));
    EXPECT_EQ(eINVNULLARG, psp_globalGet(nullptr, 8, nullptr, nullptr, &p));
    EXPECT_EQ(eINVNULLARG, psp_globalGet("x", 8, nullptr, nullptr, nullptr));
}

int g_failNext = 1;
int32_t flakyCreate(void *) { return g_failNext-- > 0 ? eRANGE : 0; }

TEST(PspGlobals, FailedCreateLeavesNoEntryAndIsRetried) {
    void *p = reinterpret_cast<void *>(0x1);
    g_failNext = 1;
    EXPECT_EQ(eNOMEMORY, psp_globalGet("test.flaky", 8, flakyCreate, nullptr, &p));
    EXPECT_EQ(reinterpret_cast<void *>(0x1), p);
    // The retry runs the callback again (and succeeds this time).
    ASSERT_EQ(sOKAY, psp_globalGet("test.flaky", 8, flakyCreate, nullptr, &p));
    EXPECT_EQ(-1, g_failNext);
    EXPECT_NE(nullptr, p);
}

int32_t nestingCreate(void *) {
    void *other = nullptr;
    return psp_globalGet("test.nested.inner", 8, nullptr, nullptr, &other) == eINVFCNSEQ ? 0 : 1;
}

TEST(PspGlobals, CreateCallbackCannotCreateAnotherGlobal) {
    void *p = nullptr;
    ASSERT_EQ(sOKAY, psp_globalGet("test.nested.outer", 8, nestingCreate, nullptr, &p));
    // The refused inner name can be created normally afterwards.
    void *q = nullptr;
    EXPECT_EQ(sOKAY, psp_globalGet("test.nested.inner", 8, nullptr, nullptr, &q));
}

std::vector<std::string> g_deleted;
void recordDelete(void *data) { g_deleted.emplace_back(static_cast<const char *>(data)); }
int32_t storeName(void *) { return 0; }

TEST(PspGlobals, DeleteCallbacksRunInDescendingNameOrder) {
    KIV_EXPECT_CHILD_OK([] {
        g_deleted.clear();
        // More entries than one growth step of the registry, created out of order.
        const std::vector<std::string> names = {"m", "c", "x", "a", "q", "b", "z"};
        for (const std::string &n : names) {
            void *p = nullptr;
            ASSERT_EQ(sOKAY, psp_globalGet(n.c_str(), 8, storeName, recordDelete, &p));
            memcpy(p, n.c_str(), n.size() + 1);
        }
        psp_term();
        EXPECT_EQ((std::vector<std::string>{"z", "x", "q", "m", "c", "b", "a"}), g_deleted);
    });
}

} // namespace
