// cmdline_fixture.h - runs the command-line parser the way a tool does and
// collects what it prints: an argv built from strings, and the text written
// to the process's standard output and standard error meanwhile (the
// descriptors are pointed at files for the length of the call).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cmdline/cmdline.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace cmdlinetest {

// A program name and its arguments as a NULL-terminated argv.
class Argv {
  public:
    explicit Argv(std::vector<std::string> args, std::string program = "/usr/bin/kivtool") : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), std::move(program));
        for (std::string &s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    int32_t argc() const { return static_cast<int32_t>(strings_.size()); }
    char *const *argv() const { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

struct Printed {
    std::string out;
    std::string err;
};

inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs body with standard output and error going to files.
template <class Body>
Printed capture(Body &&body) {
    kivtest::TempDir dir;
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    const int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_TRUE(savedOut >= 0 && savedErr >= 0 && fo >= 0 && fe >= 0);
    dup2(fo, STDOUT_FILENO);
    dup2(fe, STDERR_FILENO);
    body();
    psp_flush();
    psp_flushErr();
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(fo);
    close(fe);
    close(savedOut);
    close(savedErr);
    return {readAll(outPath), readAll(errPath)};
}

} // namespace cmdlinetest
