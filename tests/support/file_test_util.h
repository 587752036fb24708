// file_test_util.h - whole-file helpers shared by the tests that check what
// lands in files: reading and writing a whole file, existence checks, and
// sending a descriptor (standard output or error) to a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kivtest.h"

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

// Sends descriptor `fd` to a new file at `path` for the life of the object,
// then gives it back what it was.
class Redirect {
  public:
    Redirect(int fd, const std::string &path) : fd_(fd), saved_(::dup(fd)) {
        const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(f, 0) << "cannot create " << path;
        EXPECT_EQ(fd_, ::dup2(f, fd_));
        ::close(f);
    }
    ~Redirect() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

  private:
    int fd_;
    int saved_;
};

} // namespace filetest
