// file_test_util.h - small helpers shared by the file, directory, path,
// temporary-file and module tests.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kivtest.h"

// Runs the body in a forked child and expects it to pass. Variadic, so that
// commas inside the body need no extra parentheses.
#define EXPECT_IN_CHILD(...)                                             \
    do {                                                                 \
        const int child_status_ = ::kivtest::runInChild(__VA_ARGS__);    \
        EXPECT_EQ(0, child_status_) << "the forked child failed";        \
    } while (0)

namespace filetest {

inline void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline bool isDir(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace filetest
