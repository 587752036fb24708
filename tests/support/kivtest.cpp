// kivtest.cpp - the shared test environment and fixtures.
#include "kivtest.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "psp/memory/allocator.h"
#include "psp/psp.h"

namespace kivtest {

// Initialises platform support once per test binary.
class PspEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
};

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivtest-XXXXXX";
    char *made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
        return;
    }
    path_ = made;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

int runInChild(const std::function<void()> &body) {
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        body();
        const bool failed = ::testing::Test::HasFailure();
        std::cerr.flush();
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

Tag::Tag(PSP_ALLOCATOR_TYPE type) : tag_(PSP_CREATE_TAG(nullptr, 0, type)) {
    if (tag_ == nullptr) ADD_FAILURE() << "cannot create a memory tag";
}

Tag::~Tag() {
    if (tag_ != nullptr) PSP_FREE_TAG(tag_);
}

PSP_TAG_MEM_INFO tagInfo(PSP_MEMTAG tag) {
    PSP_TAG_MEM_INFO info{};
    EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &info));
    return info;
}

TagMallocMode::TagMallocMode(bool on) : old_(psp_tagMallocDefault.exchange(on)) {}

TagMallocMode::~TagMallocMode() { psp_tagMallocDefault.store(old_); }

std::string hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

} // namespace kivtest

namespace {

// The test that runs now, for the line written when a sanitizer ends the
// process in the middle of it; a plain buffer, as the sanitizer's death
// callback may run from a signal handler.
char gRunning[512];

// The tests this process ran, for naming the ones that leak; never freed,
// as the leak scan at exit runs after static destructors.
std::vector<std::string> *gRan = new std::vector<std::string>;
// Set once the tests are over, when a sanitizer's end is the leak scan.
bool gTestsDone = false;

void writeErr(const char *text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(2, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Runs the test `name` alone in a new process of this executable, its
// output thrown away, and returns its exit status (-1 when it did not run).
int runAlone(const std::string &name) {
    const std::string filter = "--gtest_filter=" + name;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execl("/proc/self/exe", "kivtest", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Called when a sanitizer ends the process. In a test, the test is named.
// After the tests, it is the leak scan at exit, which cannot tell whose the
// leaks are: with several tests in the process, each runs again alone and
// those that leak (or fail) alone are named.
void onSanitizerDeath() {
    if (gRunning[0] != '\0') {
        writeErr("[  DIED    ] ");
        writeErr(gRunning);
        writeErr(" (the sanitizer's report is above; the tests after it in this process did not run)\n");
        return;
    }
    if (!gTestsDone || gRan->empty()) return;
    if (gRan->size() == 1) {
        writeErr(("[  LEAKED  ] " + gRan->front() + " (the leak report is above)\n").c_str());
        return;
    }
    writeErr("kivtest: the tests of this process leaked; running each alone to name them\n");
    bool named = false;
    for (const std::string &name : *gRan) {
        const int status = runAlone(name);
        if (status == 0) continue;
        writeErr(("[  LEAKED  ] " + name + " (alone it ends with status " + std::to_string(status) + ")\n").c_str());
        named = true;
    }
    if (!named) writeErr("kivtest: no test leaks alone: the leak needs several of the tests above in one process\n");
}
#endif

// Several tests share a process (tests/CMakeLists.txt groups them), so each
// failing test is named where the name could be lost: a test that a
// sanitizer stops, and a leak found at exit (onSanitizerDeath). At the end
// one line names every test that failed.
class FailureNames : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo &test) override {
        const std::string name = fullName(test);
        const size_t n = std::min(name.size(), sizeof gRunning - 1);
        std::memcpy(gRunning, name.data(), n);
        gRunning[n] = '\0';
        gRan->push_back(name);
    }

    void OnTestEnd(const ::testing::TestInfo &test) override {
        gRunning[0] = '\0';
        if (test.result()->Failed()) failed_.push_back(fullName(test));
    }

    void OnTestProgramEnd(const ::testing::UnitTest &) override {
        gTestsDone = true;
        if (failed_.empty()) return;
        std::cout << "kivtest: " << failed_.size() << (failed_.size() == 1 ? " test" : " tests") << " failed:";
        for (const std::string &name : failed_) std::cout << ' ' << name;
        std::cout << std::endl;
    }

  private:
    static std::string fullName(const ::testing::TestInfo &test) {
        return std::string(test.test_suite_name()) + "." + test.name();
    }

    std::vector<std::string> failed_;
};

} // namespace

// The test executables' main: every suite runs inside an initialised layer.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kivtest::PspEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureNames);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(onSanitizerDeath);
#endif
    return RUN_ALL_TESTS();
}
