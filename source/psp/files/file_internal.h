/*
 * file_internal.h - helpers shared by the file, directory, path, temporary
 * file and module sources of platform support. Not for use outside libkivpsp.
 */
#ifndef KIV_PSP_FILE_INTERNAL_H
#define KIV_PSP_FILE_INTERNAL_H

#include <strings.h>
#include <sys/types.h>

#include <cstring>

#include "psp/psp_format.h"
#include "psp/psp_internal.h"

/* The standard stream a name stands for (PSP_STD_HANDLE), or -1. The name
 * must begin with the lower-case letters "std" and then equal "stdin",
 * "stdout" or "stderr" ignoring case. */
int32_t check_for_stdio(const char *name);

namespace kiv {

/* A string in a memory tag, freed when the holder goes away (also when an
 * allocation failure unwinds through it). */
class TagString {
  public:
    TagString(char *s, PSP_MEMTAG tag) noexcept : s_(s), tag_(tag) {}
    ~TagString() {
        if (s_ != nullptr) psp_freeMem(s_, tag_, __FILE__, __LINE__);
    }
    TagString(const TagString &) = delete;
    TagString &operator=(const TagString &) = delete;

    char *get() const noexcept { return s_; }
    char *release() noexcept {
        char *s = s_;
        s_ = nullptr;
        return s;
    }

  private:
    char *s_;
    PSP_MEMTAG tag_;
};

} // namespace kiv

namespace kiv::psp {

/* The state of the library search that an absent module is remembered
 * under (module_absent.cpp): a status of each searched directory and of the
 * loader's cache, and the count of objects loaded into the process. */
constexpr size_t kModuleSearchDirs = 32;
/* Times younger than this are not trusted: a change within the file
 * system's time granularity of a status taken could leave them as they were. */
constexpr int64_t kModuleSettledNs = 3000000000LL;

struct ModuleSearchEntry {
    int err = 0; /* errno of a failed status call, else 0 */
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime = 0; /* nanoseconds */
    int64_t ctime = 0;

    bool operator==(const ModuleSearchEntry &) const = default;
};

struct ModuleSearchState {
    bool usable = false; /* false: nothing can be remembered under it */
    int64_t taken = 0;   /* CLOCK_MONOTONIC nanoseconds */
    unsigned long long loads = 0;
    size_t count = 0;
    ModuleSearchEntry entries[kModuleSearchDirs + 1];

    bool sameAs(const ModuleSearchState &o) const {
        if (!usable || !o.usable || loads != o.loads || count != o.count) return false;
        for (size_t i = 0; i < count; ++i)
            if (!(entries[i] == o.entries[i])) return false;
        return true;
    }
};

/* Whether the library file ("libname.so") was searched for and not found
 * under the state taken now into *now, so that a search would find nothing
 * again. */
bool moduleKnownAbsent(const char *file, ModuleSearchState *now);
/* A search for file, begun after before was taken, found nothing. */
void moduleNoteAbsent(const char *file, const ModuleSearchState &before);

} // namespace kiv::psp

#endif /* KIV_PSP_FILE_INTERNAL_H */
