// kivtest.h - fixtures shared by the test executables.
//
// kivtest provides the test executables' main(), which installs a GoogleTest
// environment that initialises platform
// support once per test binary and terminates it at the end, so every test
// runs against an initialised layer. Tests that need a pristine process (the
// start-up sequence itself, process-wide modes, limits) run their body in a
// forked child with kivtest::runInChild.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kivtest {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

// Fixture that gives each test its own temporary directory.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp_;
};

// Runs `body` in a forked child and returns its exit status (0 when the body
// returned normally and every assertion in it passed). Failures inside the
// child are reported on its standard error. The child never runs the parent's
// remaining tests.
int runInChild(const std::function<void()> &body);

// Asserts that runInChild(body) exited with status 0.
#define KIV_EXPECT_CHILD_OK(...) EXPECT_EQ(0, ::kivtest::runInChild(__VA_ARGS__))

} // namespace kivtest
