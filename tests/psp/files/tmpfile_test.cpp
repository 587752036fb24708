// The temporary directory (its order of candidates and its cache) and
// temporary file names. The environment and the cache are process-wide, so
// every case runs in a forked child.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp_internal.h"

namespace {
namespace tmpfile_test {

std::string take(char *s) {
    if (s == nullptr) return "(null)";
    std::string out(s);
    psp_freeMem(s, PSP_TAG_THREAD, __FILE__, __LINE__);
    return out;
}

std::string tmpdir() { return take(psp_tmpdir(PSP_TAG_THREAD)); }

void clearEnvironment() {
    unsetenv("KIV_TMPDIR");
    unsetenv("TMPDIR");
    unsetenv("TEMPDIR");
    EXPECT_EQ(sOKAY, psp_setTmpDir(nullptr));
}

class PspTmpDir : public kivtest::TempDirTest {
  protected:
    std::string dir(const char *name) {
        const std::string d = tmp_.file(name);
        EXPECT_EQ(0, mkdir(d.c_str(), 0777));
        return d;
    }
};

TEST_F(PspTmpDir, KivTmpDirIsTakenAsItIs) {
    const std::string missing = tmp_.file("does/not/exist");
    const std::string other = dir("other");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", other.c_str(), 1);
        setenv("KIV_TMPDIR", missing.c_str(), 1);
        EXPECT_EQ(missing, tmpdir());
        // Not cached: the next call sees the next value.
        setenv("KIV_TMPDIR", other.c_str(), 1);
        EXPECT_EQ(other, tmpdir());
        unsetenv("KIV_TMPDIR");
        EXPECT_EQ(other, tmpdir());
    });
}

TEST_F(PspTmpDir, CandidatesInOrderAndTheChoiceIsCached) {
    const std::string user = dir("user");
    const std::string tmpA = dir("tmpA");
    const std::string tempB = dir("tempB");
    const std::string missing = tmp_.file("missing");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", tmpA.c_str(), 1);
        setenv("TEMPDIR", tempB.c_str(), 1);
        ASSERT_EQ(sOKAY, psp_setTmpDir(user.c_str()));
        EXPECT_EQ(user, tmpdir());

        // Cached: a changed environment is not looked at again...
        setenv("TMPDIR", tempB.c_str(), 1);
        EXPECT_EQ(user, tmpdir());
        // ...until psp_setTmpDir drops the choice. An unusable preferred
        // directory falls through to the next candidate.
        setenv("TMPDIR", tmpA.c_str(), 1);
        ASSERT_EQ(sOKAY, psp_setTmpDir(missing.c_str()));
        EXPECT_EQ(tmpA, tmpdir());

        ASSERT_EQ(sOKAY, psp_setTmpDir(nullptr));
        setenv("TMPDIR", missing.c_str(), 1);
        EXPECT_EQ(tempB, tmpdir());

        ASSERT_EQ(sOKAY, psp_setTmpDir(nullptr));
        unsetenv("TMPDIR");
        unsetenv("TEMPDIR");
        EXPECT_EQ("/tmp", tmpdir());
    });
}

TEST_F(PspTmpDir, SetBeforeStartUpIsKept) {
    const std::string user = dir("user");
    const std::string other = dir("other");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", other.c_str(), 1);
        psp_term();
        ASSERT_EQ(0u, psp_inited.load());
        EXPECT_EQ(sOKAY, psp_setTmpDir(user.c_str()));
        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_EQ(user, tmpdir());
        psp_term();
    });
}

TEST_F(PspTmpDir, ConcurrentFirstCallsAgree) {
    const std::string only = dir("only");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", only.c_str(), 1);
        std::vector<std::string> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = tmpdir(); });
        for (auto &t : threads) t.join();
        for (const std::string &s : seen) EXPECT_EQ(only, s);
    });
}

// Create callbacks of named globals ask for the temporary directory under the
// registry mutex, while psp_init and psp_term hold the critical section and
// then take the registry mutex to open files. So the directory must be found
// while another thread holds the critical section. The holder waits for the
// answer (bounded, so that a wrong order fails instead of hanging) and then
// takes the registry mutex as psp_init would.
TEST_F(PspTmpDir, FoundInACreateCallbackWhileTheCriticalSectionIsHeld) {
    const std::string only = dir("only");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", only.c_str(), 1);
        static std::mutex m;
        static std::condition_variable cv;
        static bool held = false, answered = false;
        static std::string seen;
        std::thread holder([] {
            ASSERT_EQ(sOKAY, psp_enterCritSec());
            std::unique_lock<std::mutex> lock(m);
            held = true;
            cv.notify_all();
            const bool ok = cv.wait_for(lock, std::chrono::seconds(10), [] { return answered; });
            EXPECT_TRUE(ok) << "psp_tmpdir waited for the critical section";
            lock.unlock();
            // Without an answer the registry mutex is still held by the
            // waiting callback: leave, so that the child ends.
            void *g = nullptr;
            if (ok) {
                EXPECT_EQ(sOKAY, psp_globalGet("tmpdir-probe", 8, nullptr, nullptr, &g));
            }
            psp_exitCritSec();
        });
        void *g = nullptr;
        ASSERT_EQ(sOKAY, psp_globalGet(
                             "tmpdir-probe", 8,
                             [](void *) -> int32_t {
                                 std::unique_lock<std::mutex> lock(m);
                                 cv.wait(lock, [] { return held; });
                                 lock.unlock();
                                 seen = tmpdir();
                                 lock.lock();
                                 answered = true;
                                 cv.notify_all();
                                 return 0;
                             },
                             nullptr, &g));
        holder.join();
        EXPECT_EQ(only, seen);
    });
}

TEST_F(PspTmpDir, ChoiceIsForgottenByTheLastTerm) {
    const std::string first = dir("first");
    const std::string second = dir("second");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        setenv("TMPDIR", first.c_str(), 1);
        EXPECT_EQ(first, tmpdir());
        psp_term();
        ASSERT_EQ(0u, psp_inited.load());
        setenv("TMPDIR", second.c_str(), 1);
        ASSERT_EQ(sOKAY, psp_init());
        EXPECT_EQ(second, tmpdir());
        psp_term();
    });
}

TEST_F(PspTmpDir, LongPreferredDirectoryIsCutTo511Characters) {
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        // Long and unusable: it must be cut, not overflow, and then skipped.
        const std::string longName = "/" + std::string(700, 'x');
        EXPECT_EQ(sOKAY, psp_setTmpDir(longName.c_str()));
        EXPECT_EQ("/tmp", tmpdir());
    });
}

TEST_F(PspTmpDir, TemporaryNamesCountUp) {
    const std::string where = dir("where");
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        ASSERT_EQ(sOKAY, psp_setTmpDir(where.c_str()));
        uint32_t counter = 0;
        char expected[1024];
        for (uint32_t i = 0; i < 2; ++i) {
            std::snprintf(expected, sizeof expected, "%s/temp_%p_%010lu_%03u.tmp", where.c_str(),
                          static_cast<void *>(&counter), static_cast<unsigned long>(getpid()), i);
            EXPECT_EQ(expected, take(psp_fileCreateTmpName(&counter, nullptr, nullptr, 0, PSP_TAG_THREAD)));
            EXPECT_EQ(i + 1, counter);
        }
        counter = 41;
        std::snprintf(expected, sizeof expected, "%s/sort_%p_%010lu_041.spill", where.c_str(),
                      static_cast<void *>(&counter), static_cast<unsigned long>(getpid()));
        EXPECT_EQ(expected, take(psp_fileCreateTmpName(&counter, "sort", "spill", 0, PSP_TAG_THREAD)));
        EXPECT_EQ(42u, counter);
    });
}

TEST_F(PspTmpDir, NoWritableDirectoryGivesNoName) {
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        // Read-only mode makes every candidate, "/tmp" and the current
        // directory included, unwritable.
        psp_rdonly();
        EXPECT_EQ("(null)", tmpdir());
        uint32_t counter = 5;
        EXPECT_EQ(nullptr, psp_fileCreateTmpName(&counter, nullptr, nullptr, 0, PSP_TAG_THREAD));
        EXPECT_EQ(6u, counter) << "the counter moves on even without a name";
    });
    KIV_EXPECT_CHILD_OK([&] {
        clearEnvironment();
        psp_nodisk();
        EXPECT_EQ("(null)", tmpdir());
    });
}

} // namespace tmpfile_test
} // namespace
