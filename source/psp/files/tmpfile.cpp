// tmpfile.cpp - the directory for temporary files and temporary file names.
//
// KIV_TMPDIR, when set, is used as it is. Otherwise the first writable of the
// directory set by psp_setTmpDir, TMPDIR, TEMPDIR, "/tmp" and the current
// directory is chosen once and cached in the global tag; psp_setTmpDir drops
// the cache and the last psp_term frees it (psp_tmpdirTerm). The cache and
// the preferred directory are only touched inside the critical section.
#include <unistd.h>

#include <cstdlib>

#include "file_internal.h"

namespace {

// The directory set by psp_setTmpDir; empty when unset.
char psp_usertmpdir[512];
// The cached choice, in the global tag, or NULL until resolved.
char *psp_tmp = nullptr;

char *copyIn(PSP_MEMTAG tag, const char *s) {
    return static_cast<char *>(psp_getMem(0, tag, PSP_MEM_STRDUP, s, __FILE__, __LINE__));
}

void dropCache() {
    psp_freeMem(psp_tmp, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    psp_tmp = nullptr;
}

const char *envDir(const char *var) {
    const char *v = getenv(var);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// First writable candidate, cached in the global tag. Runs inside the
// critical section.
void resolve() {
    const char *fixed[] = {psp_usertmpdir[0] != '\0' ? psp_usertmpdir : nullptr, envDir("TMPDIR"),
                           envDir("TEMPDIR"), "/tmp"};
    for (const char *dir : fixed) {
        if (dir != nullptr && psp_dirWritable(dir)) {
            psp_tmp = copyIn(PSP_TAG_GLOBAL, dir);
            return;
        }
    }
    kiv::TagString cwd(psp_currdirEx(PSP_TAG_THREAD), PSP_TAG_THREAD);
    if (cwd.get() != nullptr && psp_dirWritable(cwd.get())) psp_tmp = copyIn(PSP_TAG_GLOBAL, cwd.get());
}

} // namespace

// Called by the last psp_term, which already holds the critical section.
void psp_tmpdirTerm() { dropCache(); }

extern "C" {

KIV_EXPORT char *psp_tmpdir(PSP_MEMTAG tag) {
    // An empty value names no directory, so it counts as unset.
    if (const char *forced = envDir("KIV_TMPDIR")) return copyIn(tag, forced);
    if (!psp_isInited()) return nullptr;
    // Held while copying too, so that psp_setTmpDir cannot free the cached
    // name under us; an unwind out of the copy releases it.
    kiv::CritSection cs;
    if (psp_tmp == nullptr) resolve();
    return psp_tmp != nullptr ? copyIn(tag, psp_tmp) : nullptr;
}

KIV_EXPORT KIV_RETCODE psp_setTmpDir(const char *dir) {
    kiv::CritSection cs;
    if (dir == nullptr) {
        psp_usertmpdir[0] = '\0';
    } else {
        strncpy(psp_usertmpdir, dir, sizeof psp_usertmpdir - 1);
        psp_usertmpdir[sizeof psp_usertmpdir - 1] = '\0';
    }
    // Before start-up the cached name went with the global tag already.
    if (psp_isInited())
        dropCache();
    else
        psp_tmp = nullptr;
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
