// spill_dir.h - a test's own directory for the temporary files of the
// spilling B-tree and the paged sort.
//
// While a SpillDir lives, platform support names temporary files in a fresh
// directory (through KIV_TMPDIR, which it uses as it is), so that a test sees
// exactly the files the code under test makes and that they go away again.
// Every test runs in a process of its own, so the variable touches no other.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kivtest.h"

namespace paging {

class SpillDir {
  public:
    SpillDir() {
        if (const char *old = std::getenv("KIV_TMPDIR")) {
            had_ = true;
            old_ = old;
        }
        setenv("KIV_TMPDIR", dir_.path().c_str(), 1);
    }
    ~SpillDir() {
        if (had_)
            setenv("KIV_TMPDIR", old_.c_str(), 1);
        else
            unsetenv("KIV_TMPDIR");
    }
    SpillDir(const SpillDir &) = delete;
    SpillDir &operator=(const SpillDir &) = delete;

    const std::string &path() const { return dir_.path(); }

    // Names of the files in the directory that start with prefix.
    std::vector<std::string> files(const std::string &prefix = "") const {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir_.path().c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) out.push_back(name);
            }
            closedir(d);
        }
        return out;
    }

    // Bytes in the files that start with prefix.
    long long bytes(const std::string &prefix) const {
        long long total = 0;
        for (const std::string &name : files(prefix)) {
            struct stat st {};
            if (::stat(dir_.file(name).c_str(), &st) == 0) total += st.st_size;
        }
        return total;
    }

  private:
    kivtest::TempDir dir_;
    bool had_ = false;
    std::string old_;
};

} // namespace paging
