// module_absent.cpp - the modules the library search did not find, so that
// looking for a missing module again costs a few status calls instead of a
// dynamic-loader search (which maps and unmaps the loader's cache file, and
// the unmap stops every processor the process runs on).
//
// An absence is remembered together with the state of everything that could
// make the library appear: each directory of the loader's search path (the
// executable's and this library's run paths, LD_LIBRARY_PATH, the system
// directories, as the loader itself reports them), the loader's cache file,
// and the count of objects loaded into the process (a library loaded by path
// can answer to its soname). A state is a status call's device, inode and
// modification and change times, taken before the search that failed; while
// every one of them is unchanged the library is still absent. A library
// copied, linked or renamed into a searched directory changes that
// directory's times, and ldconfig rewrites the cache. Times are trusted only
// once they are a few seconds old, so that a change within the file
// system's time granularity of the state taken cannot hide; and the whole
// record is forgotten after a few seconds in any case, which bounds what a
// corner the states do not see (a file reappearing behind a stale cache
// entry, a glibc-hwcaps subdirectory) can hide.
//
// A search that failed although a file of the name lies in a searched
// directory (a library with unresolved symbols, a dangling link) is not
// remembered: what it lacks can appear without any of these states changing.
//
// The records live in static storage (no memory tag is involved, and a
// process that loads no module keeps none) under absentMutex, a leaf lock
// held only to read or replace them; the status calls run without it.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

#include "psp/files/file_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_file.h"
#include "psp/psp_lock.h"

namespace {

using kiv::psp::kModuleSearchDirs;
using kiv::psp::ModuleSearchEntry;
using kiv::psp::ModuleSearchState;

constexpr size_t kDirText = 4096;           // their names, each NUL-terminated
constexpr size_t kMaxAbsent = 16;           // names remembered at once, replaced in turn
constexpr size_t kNameBytes = 128;          // longer names are not remembered
constexpr int64_t kForgetNs = 5000000000LL; // a record set older than this is searched again
constexpr const char *kLoaderCache = "/etc/ld.so.cache";

// The directories the loader searches for a name without a '/', in text,
// found once: a process's search path does not change.
struct SearchDirs {
    bool usable = false;
    size_t count = 0;
    size_t at[kModuleSearchDirs] = {};
    char text[kDirText] = {};

    bool has(const char *dir) const {
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(text + at[i], dir) == 0) return true;
        return false;
    }
    // Adds the search path of the object behind handle; false when it does
    // not fit.
    bool addFrom(void *handle) {
        Dl_serinfo size{};
        if (dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0) return false;
        alignas(Dl_serinfo) unsigned char buf[8192];
        if (size.dls_size > sizeof buf) return false;
        auto *info = reinterpret_cast<Dl_serinfo *>(buf);
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(handle, RTLD_DI_SERINFO, info) != 0) return false;
        size_t used = count == 0 ? 0 : at[count - 1] + std::strlen(text + at[count - 1]) + 1;
        // The entries follow the head; the header declares their array with
        // a fixed bound, which the compiler would hold the index to.
        const auto *paths = reinterpret_cast<const Dl_serpath *>(buf + offsetof(Dl_serinfo, dls_serpath));
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
            const char *dir = paths[i].dls_name;
            if (has(dir)) continue;
            const size_t len = std::strlen(dir) + 1;
            if (count == kModuleSearchDirs || used + len > sizeof text) return false;
            KIV_ASSERT(used + len <= sizeof text);
            std::memcpy(text + used, dir, len);
            at[count++] = used;
            used += len;
        }
        return true;
    }
    const char *dir(size_t i) const { return text + at[i]; }
};

SearchDirs findSearchDirs() {
    SearchDirs dirs;
    // The loader searches the run paths of the object that calls dlopen (this
    // library, or the executable it is linked into, or a sanitizer runtime
    // that calls on their behalf, which falls back to the executable's).
    void *main = dlopen(nullptr, RTLD_LAZY);
    if (main == nullptr) return dirs;
    bool ok = dirs.addFrom(main);
    (void)dlclose(main); // the executable stays: it is never unloaded
    Dl_info where{};
    void *self = nullptr;
    if (ok && dladdr1(reinterpret_cast<void *>(&psp_load), &where, &self, RTLD_DL_LINKMAP) != 0 && self != nullptr)
        ok = dirs.addFrom(self);
    dirs.usable = ok;
    return dirs;
}

const SearchDirs &searchDirs() {
    static const SearchDirs dirs = findSearchDirs();
    return dirs;
}

int64_t nanos(const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

int64_t clockNanos(clockid_t clock) {
    timespec t{};
    (void)clock_gettime(clock, &t);
    return nanos(t);
}

int loadedCount(dl_phdr_info *info, size_t, void *data) {
    *static_cast<unsigned long long *>(data) = info->dlpi_adds;
    return 1; // the count is the same in every object's report
}

std::mutex absentMutex;
ModuleSearchState absentState;            // the state the records were taken under
char absentNames[kMaxAbsent][kNameBytes]; // "" where free
size_t absentNext = 0;

void takeState(ModuleSearchState *s) {
    s->usable = false;
    const SearchDirs &dirs = searchDirs();
    if (!dirs.usable) return;
    s->taken = clockNanos(CLOCK_MONOTONIC);
    s->loads = 0;
    (void)dl_iterate_phdr(loadedCount, &s->loads);
    const int64_t settled = clockNanos(CLOCK_REALTIME) - kiv::psp::kModuleSettledNs;
    KIV_ASSERT(dirs.count <= kModuleSearchDirs);
    s->count = dirs.count + 1;
    for (size_t i = 0; i < s->count; ++i) {
        ModuleSearchEntry &e = s->entries[i];
        struct stat st {};
        e = ModuleSearchEntry{};
        if (stat(i < dirs.count ? dirs.dir(i) : kLoaderCache, &st) != 0) {
            e.err = errno;
            continue;
        }
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.mtime = nanos(st.st_mtim);
        e.ctime = nanos(st.st_ctim);
        if (e.mtime > settled || e.ctime > settled) return; // too fresh to vouch for
    }
    s->usable = true;
}

// Whether a file of the name lies in a searched directory.
bool fileInSearchPath(const char *file) {
    const SearchDirs &dirs = searchDirs();
    char path[PATH_MAX];
    for (size_t i = 0; i < dirs.count; ++i) {
        const size_t dlen = std::strlen(dirs.dir(i));
        const size_t flen = std::strlen(file);
        if (dlen + 1 + flen + 1 > sizeof path) return true; // cannot look: assume it is there
        std::memcpy(path, dirs.dir(i), dlen);
        path[dlen] = '/';
        std::memcpy(path + dlen + 1, file, flen + 1);
        struct stat st {};
        if (lstat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return true;
    }
    return false;
}

} // namespace

namespace kiv::psp {

bool moduleKnownAbsent(const char *file, ModuleSearchState *now) {
    takeState(now);
    if (!now->usable || std::strlen(file) >= kNameBytes) return false;
    ScopedLock<StdMutex> lock(&absentMutex, LockRank::PspModule);
    if (!now->sameAs(absentState) || now->taken - absentState.taken > kForgetNs) {
        // Something moved (or the records are old): every record is suspect.
        absentState.usable = false;
        for (auto &name : absentNames) name[0] = '\0';
        return false;
    }
    for (const auto &name : absentNames)
        if (std::strcmp(name, file) == 0) return true;
    return false;
}

void moduleNoteAbsent(const char *file, const ModuleSearchState &before) {
    if (!before.usable || std::strlen(file) >= kNameBytes || fileInSearchPath(file)) return;
    ScopedLock<StdMutex> lock(&absentMutex, LockRank::PspModule);
    if (!before.sameAs(absentState)) {
        // Records taken under another state cannot share this one.
        for (auto &name : absentNames) name[0] = '\0';
        absentState = before;
        absentNext = 0;
    }
    for (const auto &name : absentNames)
        if (std::strcmp(name, file) == 0) return;
    KIV_ASSERT(absentNext < kMaxAbsent && absentState.usable);
    std::memcpy(absentNames[absentNext], file, std::strlen(file) + 1);
    absentNext = (absentNext + 1) % kMaxAbsent;
}

} // namespace kiv::psp
