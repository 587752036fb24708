// kivtest.cpp - the shared test environment and fixtures.
#include "kivtest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "psp.h"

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

} // namespace kivtest

// The test executables' main: every suite runs inside an initialised layer.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kivtest::PspEnvironment);
    return RUN_ALL_TESTS();
}
