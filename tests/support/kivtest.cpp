// kivtest.cpp - the shared test environment and fixtures.
#include "kivtest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "memory/allocator.h"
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

// The test executables' main: every suite runs inside an initialised layer.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kivtest::PspEnvironment);
    return RUN_ALL_TESTS();
}
