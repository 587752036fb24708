// dir.cpp - directories: creating (with missing parents), removing, syncing
// and testing for writability; listings of the entries whose names match a
// pattern; and the pattern matcher itself.
//
// Diskless mode has no directories: every operation fails and no listing can
// be opened. Listing records live in the global tag; the names handed out
// come from the calling thread's tag and stay valid until the next call.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "psp/files/file_internal.h"
#include "psp/tag_new.h"

namespace {

bool disklessMode() { return psp_diskless.load(std::memory_order_relaxed) != 0; }

// ASCII upper case: names compare the same whatever the process locale is.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One pattern character against one name character.
bool matchOne(char p, char c) {
    if (p == '?') return true;
    if (p == '#') return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    return upper(p) == upper(c);
}

void freeListing(PSP_DIR dir) {
    if (FILE_DIR_ENTRY *d = dir->data) {
        if (d->entry != nullptr) closedir(d->entry);
        psp_freeMem(d->path, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_freeMem(d->pattern, PSP_TAG_GLOBAL, __FILE__, __LINE__);
        psp_freeMem(d->tmp, PSP_TAG_THREAD, __FILE__, __LINE__);
        psp_freeMem(d, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    }
    psp_freeMem(dir, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_dirCreate(const char *dir) {
    if (dir == nullptr) return eINVNULLARG;
    if (disklessMode()) return ePSP_FAILURE;
    if (::mkdir(dir, 0777) == 0) return sOKAY;
    if (errno != EEXIST) return ePSP_FAILURE;
    // Only an existing directory counts as a duplicate: a file of that name
    // would otherwise pass for the directory the caller needs.
    struct stat st {};
    return (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) ? sDUPLICATE : ePSP_FAILURE;
}

KIV_RETCODE psp_dirCreateAll(const char *directory) {
    if (directory == nullptr) return eINVNULLARG;
    if (disklessMode()) return ePSP_FAILURE;
    KIV_RETCODE rc = psp_dirCreate(directory);
    if (rc == sOKAY || rc == sDUPLICATE) return rc;

    kiv::TagString copy(kiv::tagStrdup(PSP_TAG_THREAD, directory), PSP_TAG_THREAD);
    if (copy.get() == nullptr) return eNOMEMORY;
    // Create each prefix in turn; the first character is skipped so that an
    // absolute path does not try to create "".
    for (char *p = copy.get() + 1; *p != '\0'; ++p) {
        if (*p != '/' && *p != '\\') continue;
        *p = '\0';
        rc = psp_dirCreate(copy.get());
        if (rc != sOKAY && rc != sDUPLICATE) return rc;
        *p = '/';
    }
    return psp_dirCreate(copy.get());
}

KIV_EXPORT KIV_RETCODE psp_dirRemove(const char *dir) {
    if (dir == nullptr) return eINVNULLARG;
    if (disklessMode()) return ePSP_FAILURE;
    if (::rmdir(dir) == 0 || errno == ENOENT) return sOKAY;
    return ePSP_FAILURE;
}

KIV_EXPORT KIV_RETCODE psp_dirSync(const char *path) {
    if (path == nullptr) return eINVNULLARG;
    if (disklessMode()) return ePSP_FAILURE;
    // Through the ordinary file table, so that a table a test installs sees
    // directory syncs too.
    const PSP_FILE_FCNS *fcns = kiv::fault::ordinaryFileFcns();
    PSP_HANDLE h = 0;
    if (fcns->open(nullptr, path, O_RDONLY, 0, &h, nullptr) != sOKAY) return ePSP_FAILURE;
    const KIV_RETCODE rc = fcns->sync(h);
    (void)fcns->close(h); // the sync's answer is the one that counts
    return rc == sOKAY ? sOKAY : ePSP_FAILURE;
}

KIV_BOOL_T psp_dirWritable(const char *dir) {
    if (dir == nullptr) return KIV_FALSE;
    char name[512];
    const int len =
        psp_snprintf(name, sizeof name, "%s%ckiv_dirtest_tmp_%lX_%p", dir, '/', static_cast<unsigned long>(getpid()),
                     reinterpret_cast<void *>(static_cast<uintptr_t>(pthread_self())));
    // A cut-off name would name some other file, which would then be removed.
    if (len < 0 || static_cast<size_t>(len) >= sizeof name) return KIV_FALSE;
    PSP_FH fh = psp_fileOpen(name, O_RDWR | O_CREAT, 0);
    if (fh == nullptr) return KIV_FALSE;
    psp_fileClose(fh);
    (void)psp_fileRemove(name); // the probe answered; a leftover file does not change that
    return KIV_TRUE;
}

PSP_DIR psp_pathOpenEx(const char *path, uint32_t /*xflags*/, const char *pattern) {
    if (path == nullptr || pattern == nullptr || disklessMode()) return nullptr;
    auto *dir = static_cast<PSP_DIR>(
        psp_getMem(sizeof(DIR_ENTRY), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (dir == nullptr) {
        errno = ENOMEM; // tells callers, who see only NULL, that memory ran out
        return nullptr;
    }
    auto *d = kiv::tagNew<FILE_DIR_ENTRY>(PSP_TAG_GLOBAL);
    dir->data = d;
    if (d == nullptr) {
        freeListing(dir);
        errno = ENOMEM;
        return nullptr;
    }
    d->path = kiv::tagStrdup(PSP_TAG_GLOBAL, path);
    d->pattern = kiv::tagStrdup(PSP_TAG_GLOBAL, pattern);
    if (d->path == nullptr || d->pattern == nullptr) {
        freeListing(dir);
        errno = ENOMEM;
        return nullptr;
    }
    if ((d->entry = opendir(path)) == nullptr) {
        const int err = errno;
        freeListing(dir);
        errno = err;
        return nullptr;
    }
    return dir;
}

KIV_EXPORT PSP_DIR psp_pathOpen(const char *path, const char *pattern) { return psp_pathOpenEx(path, 0, pattern); }

KIV_EXPORT const char *psp_pathNext(PSP_DIR dir, KIV_BOOL_T *isdir) {
    if (dir == nullptr || dir->data == nullptr) return nullptr;
    FILE_DIR_ENTRY *d = dir->data;
    psp_freeMem(d->tmp, PSP_TAG_THREAD, __FILE__, __LINE__);
    d->tmp = nullptr;

    struct dirent *e;
    do {
        errno = 0; // stays 0 at the end of the listing; readdir sets it on an error
        e = readdir(d->entry);
        if (e == nullptr) return nullptr;
    } while (!psp_match(e->d_name, d->pattern));

    KIV_BOOL_T is_dir = KIV_FALSE;
    if (e->d_type == DT_DIR) {
        is_dir = KIV_TRUE;
    } else if (e->d_type == DT_UNKNOWN) {
        char *full = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%s%c%s", d->path, '/', e->d_name);
        if (full == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        struct stat st {};
        if (::stat(full, &st) == 0 && S_ISDIR(st.st_mode)) is_dir = KIV_TRUE;
        psp_freeMem(full, PSP_TAG_THREAD, __FILE__, __LINE__);
    }
    d->tmp = kiv::tagStrdup(PSP_TAG_THREAD, e->d_name);
    if (d->tmp == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (isdir) *isdir = is_dir;
    return d->tmp;
}

KIV_EXPORT void psp_pathClose(PSP_DIR dir) {
    if (dir != nullptr) freeListing(dir);
}

// Iterative matching with one back-tracking point: on a mismatch the most
// recent '*' takes one more character of the name and matching resumes after
// it. Linear in the pattern for each start, so long runs of '*' stay cheap.
KIV_BOOL_T psp_match(const char *str, const char *pattern) {
    if (str == nullptr || pattern == nullptr) return KIV_FALSE;
    const char *s = str;
    const char *p = pattern;
    const char *starP = nullptr; // pattern position after the last '*'
    const char *starS = nullptr; // name position that '*' has run up to
    while (*s != '\0') {
        if (*p == '*') {
            starP = ++p;
            starS = s;
        } else if (*p != '\0' && matchOne(*p, *s)) {
            ++p;
            ++s;
        } else if (starP != nullptr) {
            p = starP;
            s = ++starS;
        } else {
            return KIV_FALSE;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0' ? KIV_TRUE : KIV_FALSE;
}

} // extern "C"
