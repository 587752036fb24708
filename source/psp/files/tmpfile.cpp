// tmpfile.cpp - the directory for temporary files and temporary file names.
//
// KIV_TMPDIR, when set, is used as it is. Otherwise the first writable of the
// directory set by psp_setTmpDir, TMPDIR, TEMPDIR, "/tmp" and the current
// directory is chosen once and cached in the global tag; psp_setTmpDir drops
// the cache and the last psp_term frees it (psp_tmpdirTerm).
//
// psp_tmpdir is called from create callbacks of named globals (the shared
// memory transport's), which run under the registry mutex, while psp_init and
// psp_term hold the critical section and open files, which takes the registry
// mutex. So psp_tmpdir never takes the critical section, and it probes the
// candidates (which opens files) holding no lock at all. The preferred
// directory and the cache are guarded by tmpMutex, a leaf lock held only to
// read or replace them. Lock order: critical section, registry mutex,
// tmpMutex, then the memory tags' mutexes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "psp/files/file_internal.h"
#include "psp/tag_new.h"
#include "psp/psp_lock.h"

namespace {

std::mutex tmpMutex;
// The directory set by psp_setTmpDir; empty when unset.
char psp_usertmpdir[512];
// The cached choice, in the global tag, or NULL until resolved.
char *psp_tmp = nullptr;
// Moves on whenever the preferred directory or the cache is replaced, so that
// a choice probed meanwhile from older settings is not cached.
uint64_t tmpGeneration = 0;

char *copyIn(PSP_MEMTAG tag, const char *s) { return kiv::tagStrdup(tag, s); }

// Under tmpMutex.
void dropCache() {
    psp_freeMem(psp_tmp, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_tmp = nullptr;
    ++tmpGeneration;
}

const char *envDir(const char *var) {
    const char *v = getenv(var);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// First writable candidate, as a copy in the calling thread's tag, or NULL.
// Runs without any lock.
char *resolve(const char *userDir) {
    const char *fixed[] = {userDir[0] != '\0' ? userDir : nullptr, envDir("TMPDIR"), envDir("TEMPDIR"), "/tmp"};
    for (const char *dir : fixed) {
        if (dir != nullptr && psp_dirWritable(dir)) return copyIn(PSP_TAG_THREAD, dir);
    }
    kiv::TagString cwd(psp_currdirEx(PSP_TAG_THREAD), PSP_TAG_THREAD);
    if (cwd.get() != nullptr && psp_dirWritable(cwd.get())) return cwd.release();
    return nullptr;
}

} // namespace

// Called by the last psp_term, which holds the critical section.
void psp_tmpdirTerm() {
    kiv::psp::ScopedLock<kiv::psp::StdMutex> lock(&tmpMutex, kiv::psp::LockRank::PspTmpFile);
    dropCache();
}

extern "C" {

KIV_EXPORT char *psp_tmpdir(PSP_MEMTAG tag) {
    // An empty value names no directory, so it counts as unset.
    if (const char *forced = envDir("KIV_TMPDIR")) return copyIn(tag, forced);
    for (;;) {
        if (!psp_isInited()) return nullptr;
        char userDir[sizeof psp_usertmpdir];
        uint64_t generation = 0;
        {
            // Held while copying too, so that psp_setTmpDir cannot free the
            // cached name under us; an unwind out of the copy releases it.
            kiv::psp::ScopedLock<kiv::psp::StdMutex> lock(&tmpMutex, kiv::psp::LockRank::PspTmpFile);
            if (psp_tmp != nullptr) return copyIn(tag, psp_tmp);
            memcpy(userDir, psp_usertmpdir, sizeof userDir);
            generation = tmpGeneration;
        }
        kiv::TagString choice(resolve(userDir), PSP_TAG_THREAD);
        kiv::psp::ScopedLock<kiv::psp::StdMutex> lock(&tmpMutex, kiv::psp::LockRank::PspTmpFile);
        // Settings changed while we probed: probe again with the new ones.
        if (generation != tmpGeneration) continue;
        // Concurrent first calls may all probe; the first to get here caches
        // its choice and the others answer with it.
        if (psp_tmp == nullptr && choice.get() != nullptr) psp_tmp = copyIn(PSP_TAG_GLOBAL, choice.get());
        return psp_tmp != nullptr ? copyIn(tag, psp_tmp) : nullptr;
    }
}

KIV_EXPORT KIV_RETCODE psp_setTmpDir(const char *dir) {
    kiv::psp::ScopedLock<kiv::psp::StdMutex> lock(&tmpMutex, kiv::psp::LockRank::PspTmpFile);
    if (dir == nullptr) {
        psp_usertmpdir[0] = '\0';
    } else {
        strncpy(psp_usertmpdir, dir, sizeof psp_usertmpdir - 1);
        psp_usertmpdir[sizeof psp_usertmpdir - 1] = '\0';
    }
    // Before start-up the cached name went with the global tag already.
    if (psp_isInited()) {
        dropCache();
    } else {
        psp_tmp = nullptr;
        ++tmpGeneration;
    }
    return sOKAY;
}

KIV_EXPORT char *psp_fileCreateTmpName(uint32_t *puFileNo, const char *pszBaseName, const char *pszExt,
                                       uint32_t /*xflags*/, PSP_MEMTAG tag) {
    if (puFileNo == nullptr) return nullptr;
    const uint32_t fileNo = (*puFileNo)++;
    kiv::TagString dir(psp_tmpdir(PSP_TAG_THREAD), PSP_TAG_THREAD);
    // Without a usable directory there is no name: one in "/" could not be
    // created anyway.
    if (dir.get() == nullptr) return nullptr;
    return psp_makeStrVA(__FILE__, __LINE__, tag, "%s%c%s_%p_%010lu_%03u.%s", dir.get(), '/',
                         pszBaseName != nullptr ? pszBaseName : "temp", static_cast<void *>(puFileNo),
                         static_cast<unsigned long>(getpid()), fileNo, pszExt != nullptr ? pszExt : "tmp");
}

} // extern "C"
