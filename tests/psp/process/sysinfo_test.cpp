// Process and machine facts, the background start with its status pipe, and
// the service-control entry points.
//
// Background starts run inside a forked child (kivtest::runInChild), so the
// test process itself never forks a server; the child reaps every process it
// started before it ends.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "file_test_util.h"
#include "psp/psp_internal.h"

namespace {

using filetest::readFile;
using filetest::Redirect;

class SysinfoFileTest : public kivtest::TempDirTest {};

TEST(SysinfoTest, ProcessAndMachineFacts) {
    EXPECT_EQ(getpid(), psp_get_pid());
    // A forked child has a new process id, so a value remembered from the parent would fail here.
    KIV_EXPECT_CHILD_OK([] { EXPECT_EQ(getpid(), psp_get_pid()); });
    EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), psp_getcpucount());
    EXPECT_GE(psp_getcpucount(), 1);
}

TEST(SysinfoTest, EnvironmentVariables) {
    const char *name = "KIV_SYSINFO_TEST_VARIABLE";
    // The value itself contains an equals sign, so a lookup must end the name at the first one and
    // return everything after it.
    ASSERT_EQ(0, setenv(name, "a value=1", 1));
    ASSERT_NE(nullptr, psp_getenv(name));
    EXPECT_STREQ("a value=1", psp_getenv(name));
    unsetenv(name);
    EXPECT_EQ(nullptr, psp_getenv(name));
    EXPECT_EQ(nullptr, psp_getenv(nullptr));
}

TEST(SysinfoTest, ErrnoIsPerThread) {
    ASSERT_EQ(-1, open("/nonexistent-kiv-dir/file", O_RDONLY));
    std::thread other([] {
        ASSERT_EQ(-1, close(-1));
        EXPECT_EQ(EBADF, psp_errno());
    });
    other.join();
    // The other thread has meanwhile failed with EBADF, so finding ENOENT here shows that its
    // error did not replace this thread's.
    EXPECT_EQ(ENOENT, psp_errno());
}

TEST_F(SysinfoFileTest, ErrPrintWritesALineOnStandardOutput) {
    const std::string out = tmp_.file("out.txt");
    {
        // The inner scope ends the redirection before the file is read.
        Redirect r(STDOUT_FILENO, out);
        psp_errPrint("disk full");
    }
    EXPECT_EQ("disk full\n", readFile(out));
}

// ---- background start -------------------------------------------------------

constexpr const char *kName = "kivtestd";

// Codes by which the background process tells the test what it found wrong.
constexpr auto kNotBackground = static_cast<KIV_RETCODE>(-901);
constexpr auto kNoSession = static_cast<KIV_RETCODE>(-902);
constexpr auto kMaskKept = static_cast<KIV_RETCODE>(-903);
constexpr auto kStdStreamsNotDetached = static_cast<KIV_RETCODE>(-904);
constexpr auto kBadReportingEnd = static_cast<KIV_RETCODE>(-905);

// Checks the state a background process must be in; 0 when all is right.
KIV_RETCODE backgroundState(int32_t ctx) {
    if (psp_background.load() != 1) return kNotBackground;
    // A process that leads its own session has a session id equal to its process id.
    if (getsid(0) != getpid()) return kNoSession;
    // umask can be read only by setting it, so the second call puts back the value that the first
    // one replaced.
    const mode_t mask = umask(022);
    umask(mask);
    if (mask != 0) return kMaskKept;
    struct stat devnull {};
    if (stat("/dev/null", &devnull) != 0) return kStdStreamsNotDetached;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        // st_rdev names a device only for device files, so a standard stream must be a character
        // device and also have the device number of /dev/null.
        if (fstat(fd, &st) != 0 || st.st_rdev != devnull.st_rdev || !S_ISCHR(st.st_mode)) return kStdStreamsNotDetached;
    }
    // The reporting end must not be one of the standard streams, and F_GETFD fails if the
    // descriptor is not open.
    if (ctx <= 2 || fcntl(ctx, F_GETFD) < 0) return kBadReportingEnd;
    return sOKAY;
}

struct StartResult {
    KIV_RETCODE rc;
    std::string out;
    std::string err;
};

// In the calling process: starts a background process that runs `body` with
// the reporting end and then ends; captures the caller's standard output and
// error and waits for every child before returning.
StartResult startInBackground(const kivtest::TempDir &dir, const std::function<void(int32_t)> &body) {
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    KIV_RETCODE rc;
    {
        // Set up before the start, so that what either process prints is captured. The scope
        // closes before the files are read below.
        Redirect ro(STDOUT_FILENO, out), re(STDERR_FILENO, err);
        int32_t ctx = -1;
        rc = psp_daemonStart(kName, &ctx);
        // psp_daemonStart returns in two processes: the background one sees sCHILD, and the caller
        // gets the outcome.
        if (rc == sCHILD) {
            body(ctx);
            // _exit skips destructors and exit handlers, so the background copy does not clean up
            // things that belong to the test, such as its temporary directory.
            _exit(0);
        }
    }
    // Runs until wait fails for a reason other than an interrupting signal, normally because no
    // children are left. It would collect any child of the calling process, so callers run it
    // inside a child of their own.
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    return {rc, readFile(out), readFile(err)};
}

TEST_F(SysinfoFileTest, BackgroundStartReportsSuccess) {
    KIV_EXPECT_CHILD_OK([&] {
        // The background process reports its findings as its start code. If it still had a file
        // mask, for example, -903 would arrive here as r.rc.
        StartResult r = startInBackground(tmp_, [](int32_t ctx) { psp_daemonComplete(ctx, backgroundState(ctx)); });
        EXPECT_EQ(sOKAY, r.rc) << "the background process found its state wrong";
        EXPECT_EQ(std::string(kName) + ": Info: Started successfully\n", r.out);
        EXPECT_EQ("", r.err);
        // The flag is set only in the background process's own memory; the process that started it
        // keeps 0.
        EXPECT_EQ(0, psp_background.load()) << "the caller is not in the background";
    });
}

TEST_F(SysinfoFileTest, BackgroundStartOutcomes) {
    struct Case {
        const char *what;
        std::function<void(int32_t)> body;
        KIV_RETCODE rc;
        std::string err;
    };
    const Case cases[] = {
        {"reports a failure", [](int32_t ctx) { psp_daemonComplete(ctx, eNOMEMORY); }, eNOMEMORY, ""},
        {"exits without reporting", [](int32_t) { _exit(3); }, ePSP_FAILURE,
         std::string(kName) + ": error: Child terminated with exit 3.\n"},
        {"is killed before reporting", [](int32_t) { kill(getpid(), SIGKILL); }, ePSP_FAILURE,
         std::string(kName) + ": error: Child terminated with signal 9.\n"},
        {"reports 2 bytes",
         [](int32_t ctx) {
             // Too short for a return code. The bytes are zero, the value of success, so the start
             // must fail because of the length and not the content.
             const char half[2] = {0, 0};
             (void)!write(ctx, half, sizeof half);
             close(ctx);
         },
         ePSP_FAILURE, std::string(kName) + ": error: Child failed with insufficient information 2.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh child for each case keeps the waiting for processes, and any failure, apart from
        // the other cases.
        KIV_EXPECT_CHILD_OK([&] {
            StartResult r = startInBackground(tmp_, c.body);
            EXPECT_EQ(c.rc, r.rc);
            EXPECT_EQ("", r.out);
            EXPECT_EQ(c.err, r.err);
        });
    }
}

TEST(SysinfoTest, BackgroundStartWithoutAPipeForksNothing) {
    KIV_EXPECT_CHILD_OK([] {
        int32_t ctx = -1;
        EXPECT_EQ(eINVNULLARG, psp_daemonStart(kName, nullptr));
        // Use up every descriptor so that the pipe cannot be made.
        struct rlimit lim {};
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
        // Lowers only the soft limit, so that the loop below runs out of descriptors after a few
        // opens.
        lim.rlim_cur = 64;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        // Makes sure that the loop ended for lack of descriptors and not because /dev/null could
        // not be opened.
        ASSERT_EQ(EMFILE, errno);
        EXPECT_EQ(ePSP_FAILURE, psp_daemonStart(kName, &ctx));
        EXPECT_EQ(-1, wait(nullptr));
        // wait can return -1 for other reasons; ECHILD is what shows that there was no child at
        // all.
        EXPECT_EQ(ECHILD, errno) << "a process was started";
    });
}

// ---- service control ----------------------------------------------------------

int32_t serviceMain(int32_t argc, char **argv) { return argc == 2 && strcmp(argv[1], "--run") == 0 ? 42 : -1; }

TEST(SysinfoTest, ServiceControl) {
    // Writable arrays, because argv holds pointers to non-const char, which string literals cannot
    // provide.
    char prog[] = "kivserver", arg[] = "--run";
    char *argv[] = {prog, arg, nullptr};
    // serviceMain returns 42 only if both arguments reach it unchanged, so this checks the way in
    // and the way the result comes back.
    EXPECT_EQ(42, psp_serviceStart("kiv", KIV_FALSE, 2, argv, serviceMain));
    EXPECT_EQ(ePSP_FAILURE, psp_serviceInstall("kiv", "kivserver", "Kiv", "Kiv server", "/usr/bin", "", "", ""));
    EXPECT_EQ(ePSP_FAILURE, psp_serviceUninstall("kiv", "kivserver"));
}

} // namespace
