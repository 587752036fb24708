// path.cpp - the current directory, absolute and canonical paths, and
// splitting a path into its directory and file parts. The separator is '/';
// there are no drives.
//
// Every result is a new string in the caller's tag. Diskless mode has no
// file system, so its current directory is "/".
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "psp/files/file_internal.h"
#include "psp/tag_new.h"

namespace {

char *copyIn(PSP_MEMTAG tag, const char *s) { return kiv::tagStrdup(tag, s); }

// Drops one trailing '/', but never the one that is the root itself.
void dropTrailingSlash(char *s) {
    const size_t len = strlen(s);
    if (len > 1 && s[len - 1] == '/') s[len - 1] = '\0';
}

} // namespace

extern "C" {

char *psp_currdirEx(PSP_MEMTAG tag) {
    if (psp_diskless.load(std::memory_order_relaxed) != 0) return copyIn(tag, "/");
    size_t size = 10;
    for (;;) {
        auto *buf = kiv::tagNewArray<char>(tag, size, PSP_MEM_PLAIN);
        if (buf == nullptr) return nullptr;
        if (::getcwd(buf, size) != nullptr) return buf;
        const int err = errno;
        psp_freeMem(buf, tag, __FILE__, __LINE__);
        if (err != ERANGE) return nullptr;
        size += 10;
    }
}

KIV_EXPORT char *psp_fullpathEx(const char *userpath, PSP_MEMTAG tag) {
    if (userpath == nullptr || userpath[0] == '\0' || strcmp(userpath, ".") == 0 || strcmp(userpath, "./") == 0)
        return psp_currdirEx(tag);

    kiv::TagString path(copyIn(PSP_TAG_THREAD, userpath), PSP_TAG_THREAD);
    if (path.get() == nullptr) return nullptr;
    dropTrailingSlash(path.get());
    if (path.get()[0] == '/') return copyIn(tag, path.get());

    kiv::TagString cwd(psp_currdirEx(PSP_TAG_THREAD), PSP_TAG_THREAD);
    if (cwd.get() == nullptr) return nullptr;
    // The root directory becomes "", so the join still yields a single '/'.
    const size_t len = strlen(cwd.get());
    if (len > 0 && cwd.get()[len - 1] == '/') cwd.get()[len - 1] = '\0';
    return psp_makeStrVA(__FILE__, __LINE__, tag, "%s%c%s", cwd.get(), '/', path.get());
}

KIV_EXPORT char *psp_realpathEx(const char *path, PSP_MEMTAG tag) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    if (psp_diskless.load(std::memory_order_relaxed) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    char *resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return nullptr;
    char *copy = copyIn(tag, resolved);
    ::free(resolved);
    if (copy == nullptr) errno = ENOMEM;
    return copy;
}

KIV_EXPORT KIV_RETCODE psp_pathSplitEx(const char *path, char **dir, char **file, PSP_MEMTAG tag) {
    if (dir) *dir = nullptr;
    if (file) *file = nullptr;
    if (path == nullptr) return eINVNULLARG;

    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    char *filePart = nullptr;
    if (file != nullptr && *name != '\0') {
        filePart = copyIn(tag, name);
        if (filePart == nullptr) return eNOMEMORY;
    }
    char *dirPart = nullptr;
    if (dir != nullptr && slash != nullptr) {
        const size_t len = static_cast<size_t>(slash - path) + 1;
        dirPart = kiv::tagNewArray<char>(tag, len + 1, PSP_MEM_PLAIN);
        if (dirPart == nullptr) {
            psp_freeMem(filePart, tag, __FILE__, __LINE__);
            return eNOMEMORY;
        }
        memcpy(dirPart, path, len);
        dirPart[len] = '\0';
    }
    if (file) *file = filePart;
    if (dir) *dir = dirPart;
    return sOKAY;
}

KIV_RETCODE psp_pathIsDir(const char *path) {
    if (path == nullptr || path[0] == '\0') return eINVNULLARG;
    return path[strlen(path) - 1] == '/' ? sOKAY : sNOTFOUND;
}

const char *psp_pathStripDrive(const char *path) { return path; }

} // extern "C"
