// file.cpp - platform file handles: opening a name through the right function
// table, the handle-level wrappers the rest of the engine calls, and the
// whole-file operations (copy, compare, remove, validate, modification time).
//
// Handle records and their names live in the file tag, a tag with its own
// mutex held by the named global "pspfile", so handles may be opened and
// closed from any thread. Read-only mode refuses ordinary files opened for
// writing (and removal); diskless mode refuses ordinary files altogether. The
// standard streams are exempt from both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "psp/files/file_internal.h"
#include "psp/tag_new.h"
#include "psp/psp_lock.h"

namespace {

constexpr size_t kStep = 1024;

bool readOnlyMode() { return psp_readonly.load(std::memory_order_relaxed) != 0; }
bool disklessMode() { return psp_diskless.load(std::memory_order_relaxed) != 0; }

bool canRead(const PSPFTAB *fh) { return (fh->flags & O_ACCMODE) != O_WRONLY; }
bool canWrite(const PSPFTAB *fh) {
    const int32_t mode = fh->flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

void freeRecord(PSPFTAB *fh, PSP_MEMTAG tag) {
    if (fh->lock != PSP_SEM_INVALID) psp_syncDelete(fh->lock);
    psp_freeMem(fh->name, tag, __FILE__, __LINE__);
    psp_freeMem(fh, tag, __FILE__, __LINE__);
}

// A failed allocation of an open: errno tells callers of psp_fileOpen, who
// see only NULL, that memory ran out rather than the file failing.
KIV_RETCODE noMemory() {
    errno = ENOMEM;
    return eNOMEMORY;
}

KIV_RETCODE openHandle(const char *name, int32_t flags, uint32_t xflags, KIV_BOOL_T *is_console, PSP_FH *out) {
    if (name == nullptr || out == nullptr) return eINVNULLARG;
    if (!psp_isInited()) return ePSP_FAILURE;
    PSP_FILE_GLOBALS *g = psp_fileGlobals();
    if (g == nullptr) return noMemory();
    PSP_MEMTAG tag = g->fileTag;

    auto *fh = kiv::tagNew<PSPFTAB>(tag);
    if (fh == nullptr) return noMemory();
    fh->lock = PSP_SEM_INVALID;
    fh->name = kiv::tagStrdup(tag, name);
    if (fh->name == nullptr) {
        freeRecord(fh, tag);
        return noMemory();
    }
    fh->flags = (flags & O_TRUNC) ? (flags | O_CREAT) : flags;
    fh->xflags = static_cast<uint16_t>(xflags);

    if (check_for_stdio(name) >= 0) {
        fh->fcns = &stdio_file_fcns;
    } else {
        const bool writing = (fh->flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
        if (disklessMode() || (readOnlyMode() && writing)) {
            freeRecord(fh, tag);
            errno = EROFS;
            return ePSP_FAILURE;
        }
        fh->fcns = kiv::fault::ordinaryFileFcns();
    }

    KIV_BOOL_T console = KIV_FALSE;
    const KIV_RETCODE rc = fh->fcns->open(fh->ctx, fh->name, fh->flags, fh->xflags, &fh->handle, &console);
    if (rc != sOKAY) {
        // Keep the reason of the failed open for the caller.
        const int saved = errno;
        freeRecord(fh, tag);
        errno = saved;
        return rc;
    }
    fh->flags &= ~(O_CREAT | O_TRUNC);
    if (is_console) *is_console = console;
    *out = fh;
    return sOKAY;
}

} // namespace

extern "C" {

int32_t psp_fileInit(void *data) {
    auto *g = static_cast<PSP_FILE_GLOBALS *>(data);
    g->fileTag = psp_createTagEx(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
    return g->fileTag != nullptr ? sOKAY : eNOMEMORY;
}

void psp_fileTerm(void *data) {
    auto *g = static_cast<PSP_FILE_GLOBALS *>(data);
    if (g->fileTag != nullptr) psp_freeTagMem(g->fileTag, KIV_TRUE, __FILE__, __LINE__);
    g->fileTag = nullptr;
}

PSP_FILE_GLOBALS *psp_fileGlobals(void) {
    void *data = nullptr;
    if (psp_globalGet("pspfile", sizeof(PSP_FILE_GLOBALS), psp_fileInit, psp_fileTerm, &data) != sOKAY) return nullptr;
    return static_cast<PSP_FILE_GLOBALS *>(data);
}

KIV_EXPORT PSP_FH psp_fileOpen(const char *name, int32_t flags, uint32_t xflags) {
    PSP_FH fh = nullptr;
    return openHandle(name, flags, xflags, nullptr, &fh) == sOKAY ? fh : nullptr;
}

PSP_FH psp_fileOpenStd(const char *name, int32_t flags, uint32_t xflags, KIV_BOOL_T *is_console) {
    PSP_FH fh = nullptr;
    return openHandle(name, flags, xflags, is_console, &fh) == sOKAY ? fh : nullptr;
}

KIV_EXPORT void psp_fileClose(PSP_FH fh) {
    if (fh == nullptr) return;
    const int saved = errno;
    // Every handle of an ordinary file owns its descriptor, whatever number
    // the system gave it; the standard streams have no close slot.
    // Closing cannot be retried (the descriptor is gone either way), so its code
    // is not reported.
    if (fh->fcns->close != nullptr) (void)fh->fcns->close(fh->handle);
    PSP_FILE_GLOBALS *g = psp_fileGlobals();
    if (g != nullptr) freeRecord(fh, g->fileTag);
    errno = saved;
}

KIV_EXPORT size_t psp_fileRead(PSP_FH fh, void *buf, size_t size) {
    if (fh == nullptr || size == 0 || !canRead(fh)) return 0;
    size_t n = 0;
    return fh->fcns->read(fh->handle, buf, size, &n) == sOKAY ? n : 0;
}

KIV_EXPORT size_t psp_fileWrite(PSP_FH fh, const void *buf, size_t size) {
    if (fh == nullptr || size == 0 || !canWrite(fh)) return 0;
    return fh->fcns->write(fh->handle, buf, size) == sOKAY ? size : 0;
}

KIV_EXPORT size_t psp_fileSeekRead(PSP_FH fh, PSP_FILE_OFFSET addr, void *buf, size_t size) {
    if (fh == nullptr || size == 0 || !canRead(fh)) return 0;
    size_t n = 0;
    return fh->fcns->seek_read(fh->handle, addr, buf, size, &n) == sOKAY ? n : 0;
}

KIV_EXPORT size_t psp_fileSeekWrite(PSP_FH fh, PSP_FILE_OFFSET addr, const void *buf, size_t size) {
    if (fh == nullptr || size == 0 || !canWrite(fh)) return 0;
    return fh->fcns->seek_write(fh->handle, addr, buf, size) == sOKAY ? size : 0;
}

size_t psp_fileConsoleRead(PSP_FH fh, void *buf, size_t size) {
    if (fh == nullptr || size == 0 || fh->fcns->console_read == nullptr) return 0;
    size_t n = 0;
    return fh->fcns->console_read(fh->handle, buf, size, &n) == sOKAY ? n : 0;
}

size_t psp_fileConsoleWrite(PSP_FH fh, const void *buf, size_t size) {
    if (fh == nullptr || size == 0 || fh->fcns->console_write == nullptr) return 0;
    return fh->fcns->console_write(fh->handle, buf, size) == sOKAY ? size : 0;
}

KIV_EXPORT KIV_RETCODE psp_fileSeek(PSP_FH fh, PSP_FILE_OFFSET addr, int32_t origin, PSP_FILE_OFFSET *newaddr) {
    if (fh == nullptr) return eINVNULLARG;
    return fh->fcns->seek(fh->handle, addr, origin, newaddr);
}

KIV_EXPORT PSP_FILE_OFFSET psp_fileLength(PSP_FH fh) {
    PSP_FILE_OFFSET len = 0;
    if (fh == nullptr || fh->fcns->length(fh->handle, &len) != sOKAY) return 0;
    return len;
}

KIV_EXPORT KIV_RETCODE psp_fileSetSize(PSP_FH fh, PSP_FILE_OFFSET size) {
    if (fh == nullptr) return eINVNULLARG;
    if (!canWrite(fh)) return eBADWRITE;
    return fh->fcns->set_size(fh->handle, size);
}

KIV_EXPORT KIV_RETCODE psp_fileSync(PSP_FH fh) {
    if (fh == nullptr) return eINVNULLARG;
    if ((fh->xflags & PSP_XFLAG_NOSYNC) != 0 || readOnlyMode()) return sOKAY;
    if (fh->fcns->sync == nullptr) return sOKAY;
    return fh->fcns->sync(fh->handle);
}

KIV_EXPORT KIV_RETCODE psp_filePageOut(PSP_FH fh, PSP_FILE_OFFSET addr, PSP_FILE_OFFSET size) {
    if (fh == nullptr) return eINVNULLARG;
    if (size == 0 || fh->fcns->page_out == nullptr) return sOKAY;
    return fh->fcns->page_out(fh->handle, addr, size);
}

KIV_RETCODE psp_fileMap(PSP_FH fh, size_t size, void **mapping) {
    if (fh == nullptr) return eINVNULLARG;
    if (fh->fcns->map == nullptr) return eNOTIMPLEMENTED;
    return fh->fcns->map(fh->handle, size, mapping);
}

KIV_RETCODE psp_fileRemap(PSP_FH fh, size_t oldsize, void *oldmapping, size_t newsize, void **mapping) {
    if (fh == nullptr) return eINVNULLARG;
    if (fh->fcns->remap == nullptr) return eNOTIMPLEMENTED;
    return fh->fcns->remap(fh->handle, oldsize, oldmapping, newsize, mapping);
}

KIV_RETCODE psp_fileUnmap(PSP_FH fh, size_t size, void *mapping) {
    if (fh == nullptr) return eINVNULLARG;
    if (fh->fcns->unmap == nullptr) return eNOTIMPLEMENTED;
    return fh->fcns->unmap(fh->handle, size, mapping);
}

KIV_EXPORT KIV_RETCODE psp_fileLock(PSP_FH fh) {
    if (fh == nullptr) return eINVNULLARG;
    // Two threads may race to make the handle's mutex; the loser drops its own.
    std::atomic_ref<PSP_SEM> lock(fh->lock);
    PSP_SEM sem = lock.load();
    if (sem == PSP_SEM_INVALID) {
        PSP_SEM made = psp_syncCreate(PSP_SYNC_MUTEX);
        if (made == PSP_SEM_INVALID) return ePSP_MUTEX_FAILURE;
        if (lock.compare_exchange_strong(sem, made))
            sem = made;
        else
            psp_syncDelete(made);
    }
    kiv::psp::SemLock held(sem, kiv::psp::LockRank::PspFile);
    const int32_t self = static_cast<int32_t>(::getpid());
    KIV_RETCODE rc = ePSP_FAILURE;
    // A lock inherited through fork is the parent's: taking it again on the
    // shared open file would succeed and make it this process's to drop.
    if (fh->lockPid == 0 || fh->lockPid == self) {
        rc = fh->fcns->lock(fh->handle);
        if (rc == sOKAY) fh->lockPid = self;
    }
    return rc;
}

KIV_EXPORT void psp_fileUnlock(PSP_FH fh) {
    if (fh == nullptr) return;
    const PSP_SEM sem = std::atomic_ref<PSP_SEM>(fh->lock).load();
    if (sem == PSP_SEM_INVALID) return;
    kiv::psp::SemLock held(sem, kiv::psp::LockRank::PspFile);
    // Unlocking the open file a forked child shares would release its
    // parent's lock: only the process that took the lock lets go of it.
    if (fh->lockPid == static_cast<int32_t>(::getpid())) {
        fh->fcns->unlock(fh->handle);
        fh->lockPid = 0;
    }
}

// Copies only the 1,024-byte blocks that differ, so copying onto a nearly
// identical file rewrites little.
KIV_RETCODE psp_fileCopyEx(const char *src_name, uint32_t src_xflags, const char *dest_name, uint32_t dest_xflags) {
    PSP_FH src = psp_fileOpen(src_name, O_RDONLY, src_xflags);
    if (src == nullptr) return ePSP_FAILURE;
    PSP_FH dest = psp_fileOpen(dest_name, O_RDWR | O_CREAT, dest_xflags);
    if (dest == nullptr) {
        psp_fileClose(src);
        return ePSP_FAILURE;
    }
    kiv::TagString srcBuf(kiv::tagNewArray<char>(PSP_TAG_THREAD, kStep, PSP_MEM_PLAIN), PSP_TAG_THREAD);
    kiv::TagString destBuf(kiv::tagNewArray<char>(PSP_TAG_THREAD, kStep, PSP_MEM_PLAIN), PSP_TAG_THREAD);
    KIV_RETCODE rc = sOKAY;
    if (srcBuf.get() == nullptr || destBuf.get() == nullptr) rc = ePSP_FAILURE;

    const PSP_FILE_OFFSET srcLen = psp_fileLength(src);
    const PSP_FILE_OFFSET destLen = psp_fileLength(dest);
    for (PSP_FILE_OFFSET off = 0; rc == sOKAY && off < srcLen; off += kStep) {
        const size_t n = psp_fileSeekRead(src, off, srcBuf.get(), kStep);
        if (n == 0) {
            rc = ePSP_FAILURE;
            break;
        }
        if (destLen >= off + n && psp_fileSeekRead(dest, off, destBuf.get(), n) == n &&
            memcmp(srcBuf.get(), destBuf.get(), n) == 0)
            continue;
        if (psp_fileSeekWrite(dest, off, srcBuf.get(), n) != n) rc = ePSP_FAILURE;
    }
    if (rc == sOKAY && srcLen != destLen) rc = psp_fileSetSize(dest, srcLen);
    psp_fileClose(dest);
    psp_fileClose(src);
    return rc;
}

KIV_RETCODE psp_fileCopy(const char *src_name, const char *dest_name) {
    return psp_fileCopyEx(src_name, 0, dest_name, 0);
}

KIV_RETCODE psp_fileCmp(const char *src_name, const char *dest_name) {
    PSP_FH src = psp_fileOpen(src_name, O_RDONLY, 0);
    if (src == nullptr) return ePSP_NOSOURCE;
    PSP_FH dest = psp_fileOpen(dest_name, O_RDONLY, 0);
    if (dest == nullptr) {
        psp_fileClose(src);
        return ePSP_NODEST;
    }
    kiv::TagString srcBuf(kiv::tagNewArray<char>(PSP_TAG_THREAD, kStep, PSP_MEM_PLAIN), PSP_TAG_THREAD);
    kiv::TagString destBuf(kiv::tagNewArray<char>(PSP_TAG_THREAD, kStep, PSP_MEM_PLAIN), PSP_TAG_THREAD);
    KIV_RETCODE rc = sOKAY;
    if (srcBuf.get() == nullptr || destBuf.get() == nullptr) rc = eNOMEMORY;

    // The slots are called directly so that a failed read is told apart from
    // the end of the file. The offset moves by what was read, so the test
    // for a longer destination happens exactly where the source ends.
    for (PSP_FILE_OFFSET off = 0; rc == sOKAY;) {
        size_t n = 0, m = 0;
        if (src->fcns->seek_read(src->handle, off, srcBuf.get(), kStep, &n) != sOKAY) {
            rc = ePSP_FAILURE;
            break;
        }
        if (n == 0) {
            // Equal only when the destination ends here too.
            if (dest->fcns->seek_read(dest->handle, off, destBuf.get(), 1, &m) != sOKAY || m != 0) rc = ePSP_FAILURE;
            break;
        }
        if (dest->fcns->seek_read(dest->handle, off, destBuf.get(), n, &m) != sOKAY || m != n ||
            memcmp(srcBuf.get(), destBuf.get(), n) != 0)
            rc = ePSP_FAILURE;
        off += n;
    }
    psp_fileClose(dest);
    psp_fileClose(src);
    return rc;
}

KIV_EXPORT KIV_RETCODE psp_fileRemoveEx(const char *name, uint32_t /*xflags*/) {
    if (name == nullptr) return eINVNULLARG;
    if (disklessMode() || readOnlyMode()) return ePSP_FAILURE;
    if (::unlink(name) == 0 || errno == ENOENT) return sOKAY;
    return ePSP_FAILURE;
}

KIV_EXPORT KIV_RETCODE psp_fileRemove(const char *name) { return psp_fileRemoveEx(name, 0); }

KIV_EXPORT KIV_RETCODE psp_fileRename(const char *from, const char *to) {
    if (from == nullptr || to == nullptr) return eINVNULLARG;
    if (disklessMode() || readOnlyMode()) return ePSP_FAILURE;
    return ::rename(from, to) == 0 ? sOKAY : ePSP_FAILURE;
}

KIV_EXPORT KIV_BOOL_T psp_fileValidateEx(const char *name, uint32_t /*xflags*/, KIV_BOOL_T *isdir) {
    if (name == nullptr || disklessMode()) return KIV_FALSE;
    struct stat st {};
    if (::stat(name, &st) != 0) return KIV_FALSE;
    if (isdir) *isdir = S_ISDIR(st.st_mode) ? KIV_TRUE : KIV_FALSE;
    return KIV_TRUE;
}

KIV_EXPORT KIV_BOOL_T psp_fileValidate(const char *name) { return psp_fileValidateEx(name, 0, nullptr); }

KIV_RETCODE psp_fileModTimeStat(const char *fname, uint32_t /*xflags*/, int64_t *pModTime) {
    if (fname == nullptr || pModTime == nullptr) return eINVNULLARG;
    if (disklessMode()) return eFILEOPEN;
    struct stat st {};
    if (::stat(fname, &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? eFILEOPEN : eINVFILE;
    *pModTime = static_cast<int64_t>(st.st_mtime);
    return sOKAY;
}

} // extern "C"
