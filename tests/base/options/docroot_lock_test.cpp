// Tests of the document-root lock on real directories: a missing root, a
// file in place of a directory, the diskless flag, one root locked twice in
// one process under other spellings (relative, "./", trailing "/", a
// symbolic link) and from several threads at once, release and relock, and
// another process that holds the root while this one waits (the Multiprocess
// tests fork). Also the option text that passes a root on to a file server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/options/docroot_lock.h"
#include "base/options/keyvalue.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "fault_loop.h"

namespace {

constexpr const char *kLock = KIV_DOCROOT_LOCK_FILE;

using kivtest::faultloop::openDescriptors;

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class DocrootLock : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        root_ = tmp_.file("root");
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
    }
    // Nothing a test took outlives it, whatever it asserted.
    void TearDown() override { b_unlockDocroot(root_.c_str()); }

    std::string root_;
};

TEST_F(DocrootLock, RootMustBeAnExistingDirectory) {
    const int fds = openDescriptors();
    EXPECT_EQ(eTFS_DOCROOTNOTFOUND, b_lockDocroot(tmp_.file("missing").c_str(), kLock, KIV_FALSE));
    const std::string file = tmp_.file("plain");
    std::ofstream(file) << "x";
    EXPECT_EQ(eTFS_DOCROOTINVALID, b_lockDocroot(file.c_str(), kLock, KIV_FALSE));
    // With the diskless flag neither is checked, but the lock file must
    // still open.
    EXPECT_EQ(eTFS_DOCROOTNOTFOUND, b_lockDocroot(tmp_.file("missing").c_str(), kLock, KIV_TRUE));
    EXPECT_EQ(eTFS_DOCROOTNOTFOUND, b_lockDocroot(file.c_str(), kLock, KIV_TRUE));
    EXPECT_EQ(eTFS_DOCROOTNOTFOUND, b_lockDocroot(root_.c_str(), "no/such/dir/lock", KIV_FALSE));
    EXPECT_EQ(eINVNULLARG, b_lockDocroot(nullptr, kLock, KIV_FALSE));
    EXPECT_EQ(eINVNULLARG, b_lockDocroot(root_.c_str(), nullptr, KIV_FALSE));
    // None of the failures left a root held or a file open.
    EXPECT_EQ(fds, openDescriptors());
    EXPECT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    b_unlockDocroot(root_.c_str());
    EXPECT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_TRUE)); // an existing root with the flag
}

TEST_F(DocrootLock, LockFileIsCreatedAndStays) {
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    struct stat st {};
    EXPECT_EQ(0, stat((root_ + "/" + kLock).c_str(), &st));
    b_unlockDocroot(root_.c_str());
    EXPECT_EQ(0, stat((root_ + "/" + kLock).c_str(), &st));
    // An existing lock file is taken over as it is.
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
}

// A second lock of the same directory from this process fails at once,
// under whatever name; nothing of the first lock is disturbed by it.
TEST_F(DocrootLock, SameRootTwiceInOneProcess) {
    ASSERT_EQ(0, symlink(root_.c_str(), tmp_.file("link").c_str()));
    ASSERT_EQ(0, mkdir((root_ + "/sub").c_str(), 0700));
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    const int fds = openDescriptors();
    const std::string spellings[] = {root_,
                                     root_ + "/",
                                     root_ + "//",
                                     root_ + "/.",
                                     root_ + "/sub/..",
                                     tmp_.path() + "/./root",
                                     tmp_.file("link"),
                                     tmp_.file("link") + "/"};
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string &s : spellings) EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(s.c_str(), kLock, KIV_FALSE)) << s;
    EXPECT_LT(secondsSince(t0), 1.0) << "a root held by this process must be refused without waiting";
    EXPECT_EQ(fds, openDescriptors());
    // Released under another spelling, it can be taken again, once.
    b_unlockDocroot((tmp_.file("link") + "/").c_str());
    EXPECT_EQ(sOKAY, b_lockDocroot((root_ + "/.").c_str(), kLock, KIV_FALSE));
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
}

// Relative spellings, from inside the temporary directory: in a forked
// child, which inherits the table, so as not to move this process.
TEST_F(DocrootLock, MultiprocessRelativeSpellingsInAChild) {
    ASSERT_EQ(0, symlink(root_.c_str(), tmp_.file("link").c_str()));
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, chdir(tmp_.path().c_str()));
        EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot("root", kLock, KIV_FALSE));
        EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot("./root/", kLock, KIV_FALSE));
        EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot("link", kLock, KIV_FALSE));
        ASSERT_EQ(0, chdir(root_.c_str()));
        EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(".", kLock, KIV_FALSE));
        EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot("../link/", kLock, KIV_FALSE));
    });
}

TEST_F(DocrootLock, DifferentRootsAreIndependent) {
    // Names that differ in letter case are different directories here.
    const std::string upper = tmp_.file("ROOT");
    const std::string other = tmp_.file("other");
    ASSERT_EQ(0, mkdir(upper.c_str(), 0700));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    EXPECT_EQ(sOKAY, b_lockDocroot(upper.c_str(), kLock, KIV_FALSE));
    EXPECT_EQ(sOKAY, b_lockDocroot(other.c_str(), kLock, KIV_FALSE));
    b_unlockDocroot(upper.c_str());
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(other.c_str(), kLock, KIV_FALSE));
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    b_unlockDocroot(other.c_str());
    // Releasing what is not held changes nothing.
    b_unlockDocroot(other.c_str());
    b_unlockDocroot(tmp_.file("missing").c_str());
    b_unlockDocroot(nullptr);
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
}

TEST_F(DocrootLock, ManyThreadsOneWinner) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<KIV_RETCODE> results(kThreads, sTRUNCATE);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            const std::string spelling = i % 2 ? root_ + "/" : root_;
            results[static_cast<size_t>(i)] = b_lockDocroot(spelling.c_str(), kLock, KIV_FALSE);
        });
    for (std::thread &t : threads) t.join();
    int won = 0, refused = 0;
    for (KIV_RETCODE rc : results) {
        won += rc == sOKAY;
        refused += rc == eTFS_DOCROOTUSED;
    }
    EXPECT_EQ(1, won);
    EXPECT_EQ(kThreads - 1, refused);
}

// ---- another process -----------------------------------------------------------

// A forked child that locks a root, reports the result through a pipe, holds
// the root until told to go (or for holdMs milliseconds), then releases it.
class Holder {
  public:
    Holder(const std::string &root, int holdMs) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            const KIV_RETCODE rc = b_lockDocroot(root.c_str(), kLock, KIV_FALSE);
            (void)!write(up[1], &rc, sizeof rc);
            if (holdMs < 0) {
                char c;
                (void)!read(down[0], &c, 1); // returns when the parent closes its end
            } else {
                usleep(static_cast<useconds_t>(holdMs) * 1000);
            }
            b_unlockDocroot(root.c_str());
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        release_ = down[1];
        if (read(up[0], &childResult_, sizeof childResult_) != static_cast<ssize_t>(sizeof childResult_))
            ADD_FAILURE() << "the child did not report";
        close(up[0]);
    }
    ~Holder() { finish(); }

    KIV_RETCODE childResult() const { return childResult_; }
    // Lets the child go and waits for it.
    void finish() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    KIV_RETCODE childResult_ = sTRUNCATE;
};

TEST_F(DocrootLock, MultiprocessOtherHolderMakesUsWaitThenFail) {
    Holder holder(root_, -1);
    ASSERT_EQ(sOKAY, holder.childResult());
    const int fds = openDescriptors();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    const double waited = secondsSince(t0);
    // 500 tries 10 ms apart: about five seconds.
    EXPECT_GE(waited, 0.9 * KIV_DOCROOT_LOCK_TRIES * KIV_DOCROOT_LOCK_PAUSE_MS / 1000.0);
    EXPECT_LT(waited, 30.0);
    // The failed attempt left nothing behind: once the child is gone the
    // root is free for this process.
    EXPECT_EQ(fds, openDescriptors());
    holder.finish();
    EXPECT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
}

TEST_F(DocrootLock, MultiprocessWaitEndsWhenTheHolderLetsGo) {
    Holder holder(root_, 300);
    ASSERT_EQ(sOKAY, holder.childResult());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    const double waited = secondsSince(t0);
    EXPECT_GE(waited, 0.1);
    EXPECT_LT(waited, 0.9 * KIV_DOCROOT_LOCK_TRIES * KIV_DOCROOT_LOCK_PAUSE_MS / 1000.0);
    holder.finish();
    // A child of a process that holds the root is refused too: it shares
    // the table, and nothing it does takes the root from its parent.
    KIV_EXPECT_CHILD_OK([&] { EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE)); });
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
}

// True when a fresh descriptor of the root's lock file can take the file lock
// (it is given back at once). The caller runs in a process of its own.
bool lockFileFree(const std::string &root) {
    const int fd = open((root + "/" + kLock).c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd); // releases what it got
    return got;
}

// A forked child shares its parent's open lock file: releasing the root in
// the child, or ending without a word, only drops the child's copy. The
// parent's hold stays, for other processes and for the child itself, until
// the parent lets go.
TEST_F(DocrootLock, MultiprocessChildReleasingItsCopyLeavesTheParentsHold) {
    ASSERT_EQ(sOKAY, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));
    KIV_EXPECT_CHILD_OK([&] {
        b_unlockDocroot(root_.c_str());
        EXPECT_FALSE(lockFileFree(root_)) << "the child's release let go of the parent's lock";
    });
    KIV_EXPECT_CHILD_OK([&] { _exit(0); }); // a child that ends holding its copy
    KIV_EXPECT_CHILD_OK([&] { EXPECT_FALSE(lockFileFree(root_)); });
    EXPECT_EQ(eTFS_DOCROOTUSED, b_lockDocroot(root_.c_str(), kLock, KIV_FALSE));

    b_unlockDocroot(root_.c_str());
    KIV_EXPECT_CHILD_OK([&] { EXPECT_TRUE(lockFileFree(root_)); });
}

// ---- the option text ---------------------------------------------------------------

std::string takeThreadText(char *s) {
    std::string out = s != nullptr ? s : "(null)";
    psp_freeMem(s, PSP_TAG_THREAD, __FILE__, __LINE__);
    return out;
}

char *threadText(const char *s) {
    return static_cast<char *>(psp_getMem(0, PSP_TAG_THREAD, PSP_MEM_STRDUP, s, __FILE__, __LINE__));
}

TEST(DocrootOptionText, AppendsTheRoot) {
    char *opts = nullptr;
    ASSERT_EQ(sOKAY, b_getTFSInitDocroot("/data/kiv", &opts));
    EXPECT_EQ("docroot=/data/kiv", takeThreadText(opts));
    opts = threadText("");
    ASSERT_EQ(sOKAY, b_getTFSInitDocroot("/data/kiv", &opts));
    EXPECT_EQ("docroot=/data/kiv", takeThreadText(opts));
    opts = threadText("tfstype=embed");
    ASSERT_EQ(sOKAY, b_getTFSInitDocroot("/data/2024/kiv", &opts));
    EXPECT_EQ("tfstype=embed;docroot=/data/2024/kiv", takeThreadText(opts));
    opts = threadText("a=1");
    ASSERT_EQ(sOKAY, b_getTFSInitDocroot(nullptr, &opts));
    EXPECT_EQ("a=1", takeThreadText(opts));
    EXPECT_EQ(eINVNULLARG, b_getTFSInitDocroot("/x", nullptr));
}

// Whatever the path, the option string gives it back unchanged.
TEST(DocrootOptionText, EveryPathSurvivesTheOptionString) {
    const char *const paths[] = {"/data/kiv",   "/tmp/my dir",  "/a;b",         "/a,b",       "/it's",
                                 "C:\\kiv\\db", "007",          "1.5",          "/0x1",       "/x=y",
                                 "/t\\n",       "/caf\xC3\xA9", "/x:y/'q'\\''", "relative/db"};
    for (const char *path : paths) {
        char *opts = threadText("verbose=yes");
        ASSERT_EQ(sOKAY, b_getTFSInitDocroot(path, &opts)) << path;
        const std::string text = takeThreadText(opts);
        B_KEYVALUE kv = nullptr;
        ASSERT_EQ(sOKAY, b_keyvalueCreate(text.c_str(), KIV_FALSE, &kv)) << text;
        char buf[64];
        EXPECT_EQ(sOKAY, b_keyvalueGetValue(kv, "docroot", buf, sizeof buf)) << text;
        EXPECT_STREQ(path, buf) << text;
        EXPECT_EQ(sOKAY, b_keyvalueGetValue(kv, "verbose", buf, sizeof buf)) << text;
        (void)b_keyvalueDestroy(kv);
    }
}

} // namespace
