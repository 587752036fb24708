// file_ops.cpp - the two file function tables: normal_file_fcns for ordinary
// files and stdio_file_fcns for the standard streams, over POSIX descriptors.
//
// Reads are single calls (a short count is success); writes loop until every
// byte is out. Both retry on EINTR. The handle level (file.cpp) decides which
// table a name gets and applies the read-only and diskless modes.
//
// Every slot that can fail asks fault injection first (fault_inject.h); an
// injected failure returns the slot's own failure code without touching the
// file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "psp/files/file_internal.h"

namespace {

int fdOf(PSP_HANDLE h) { return static_cast<int>(h); }

// An injected failure looks like an I/O error of the system.
bool injected() {
    if (!kiv::fault::fileOpFails()) [[likely]]
        return false;
    errno = EIO;
    return true;
}

} // namespace

int32_t check_for_stdio(const char *name) {
    if (name == nullptr || name[0] != 's' || name[1] != 't' || name[2] != 'd') return -1;
    if (strcasecmp(name, "stdin") == 0) return PSP_STD_HANDLE_IN;
    if (strcasecmp(name, "stdout") == 0) return PSP_STD_HANDLE_OUT;
    if (strcasecmp(name, "stderr") == 0) return PSP_STD_HANDLE_ERR;
    return -1;
}

extern "C" {

KIV_RETCODE psp_flOpen(void * /*ctx*/, const char *name, int32_t flags, uint16_t /*xflags*/, PSP_HANDLE *handle,
                       KIV_BOOL_T *is_console) {
    if (name == nullptr || handle == nullptr) return eINVNULLARG;
    if (injected()) return ePSP_FAILURE;
    int fd;
    do {
        fd = ::open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ePSP_FAILURE;
    *handle = fd;
    if (is_console) *is_console = KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE psp_flOpenStd(void * /*ctx*/, const char *name, int32_t /*flags*/, uint16_t /*xflags*/, PSP_HANDLE *handle,
                          KIV_BOOL_T *is_console) {
    if (handle == nullptr) return eINVNULLARG;
    const int32_t which = check_for_stdio(name);
    if (which < 0) return ePSP_FAILURE;
    *handle = which;
    if (is_console) *is_console = KIV_FALSE;
    return sOKAY;
}

// The descriptor is released even when close reports an error, so an
// injected failure releases it too.
KIV_RETCODE psp_flClose(PSP_HANDLE h) {
    const bool fail = injected();
    if (::close(fdOf(h)) != 0 || fail) return ePSP_FAILURE;
    return sOKAY;
}

KIV_RETCODE psp_flSeek(PSP_HANDLE h, PSP_FILE_OFFSET offset, int32_t origin, PSP_FILE_OFFSET *newoffset) {
    if (injected()) return ePSP_FAILURE;
    const off_t at = ::lseek(fdOf(h), static_cast<off_t>(offset), origin);
    if (at < 0) return ePSP_FAILURE;
    if (newoffset) *newoffset = static_cast<PSP_FILE_OFFSET>(at);
    return sOKAY;
}

KIV_RETCODE psp_flRead(PSP_HANDLE h, void *buf, size_t size, size_t *nread) {
    if (nread == nullptr) return eINVNULLARG;
    if (injected()) return eBADREAD;
    ssize_t n;
    do {
        n = ::read(fdOf(h), buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return eBADREAD;
    *nread = static_cast<size_t>(n);
    return sOKAY;
}

KIV_RETCODE psp_flWrite(PSP_HANDLE h, const void *buf, size_t size) {
    if (injected()) return eBADWRITE;
    const char *p = static_cast<const char *>(buf);
    while (size > 0) {
        const ssize_t n = ::write(fdOf(h), p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing would loop for ever.
        if (n <= 0) return eBADWRITE;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return sOKAY;
}

KIV_RETCODE psp_flConsoleRead(PSP_HANDLE, void *, size_t, size_t *) { return eNOTIMPLEMENTED; }

KIV_RETCODE psp_flConsoleWrite(PSP_HANDLE, const void *, size_t) { return eNOTIMPLEMENTED; }

KIV_RETCODE psp_flSeekRead(PSP_HANDLE h, PSP_FILE_OFFSET offset, void *buf, size_t size, size_t *nread) {
    if (nread == nullptr) return eINVNULLARG;
    if (injected()) return eBADREAD;
    ssize_t n;
    do {
        n = ::pread(fdOf(h), buf, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return eBADREAD;
    *nread = static_cast<size_t>(n);
    return sOKAY;
}

KIV_RETCODE psp_flSeekWrite(PSP_HANDLE h, PSP_FILE_OFFSET offset, const void *buf, size_t size) {
    if (injected()) return eBADWRITE;
    const char *p = static_cast<const char *>(buf);
    while (size > 0) {
        const ssize_t n = ::pwrite(fdOf(h), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return eBADWRITE;
        p += n;
        offset += static_cast<PSP_FILE_OFFSET>(n);
        size -= static_cast<size_t>(n);
    }
    return sOKAY;
}

KIV_RETCODE psp_flPageOut(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size) {
    (void)::posix_fadvise(fdOf(h), static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
    return sOKAY;
}

KIV_RETCODE psp_flPunchHole(PSP_HANDLE h, PSP_FILE_OFFSET offset, PSP_FILE_OFFSET size) {
    // Best effort: a file system without hole punching keeps the bytes.
    (void)::fallocate(fdOf(h), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(size));
    return sOKAY;
}

KIV_RETCODE psp_flLength(PSP_HANDLE h, PSP_FILE_OFFSET *length) {
    if (length == nullptr) return eINVNULLARG;
    if (injected()) return ePSP_FAILURE;
    struct stat st {};
    if (::fstat(fdOf(h), &st) != 0) return ePSP_FAILURE;
    *length = static_cast<PSP_FILE_OFFSET>(st.st_size);
    return sOKAY;
}

KIV_RETCODE psp_flSetSize(PSP_HANDLE h, PSP_FILE_OFFSET size) {
    if (injected()) return ePSP_FAILURE;
    int rc;
    do {
        rc = ::ftruncate(fdOf(h), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? sOKAY : ePSP_FAILURE;
}

KIV_RETCODE psp_flSync(PSP_HANDLE h) {
    if (injected()) return ePSP_FAILURE;
    return ::fsync(fdOf(h)) == 0 ? sOKAY : ePSP_FAILURE;
}

// Files are never mapped here: callers fall back to reads and writes.
KIV_RETCODE psp_flMap(PSP_HANDLE, size_t, void **) { return eNOTIMPLEMENTED; }

KIV_RETCODE psp_flRemap(PSP_HANDLE, size_t, void *, size_t, void **) { return eNOTIMPLEMENTED; }

KIV_RETCODE psp_flUnmap(PSP_HANDLE, size_t, void *) { return eNOTIMPLEMENTED; }

KIV_RETCODE psp_flIsATTY(PSP_HANDLE h, KIV_BOOL_T *is_tty) {
    if (is_tty == nullptr) return eINVNULLARG;
    *is_tty = ::isatty(fdOf(h)) ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE psp_flSetEcho(PSP_HANDLE h, KIV_BOOL_T echo) {
    const int fd = fdOf(h);
    struct termios tio {};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) return sOKAY;
    if (echo)
        tio.c_lflag |= ECHO;
    else
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::tcsetattr(fd, TCSAFLUSH, &tio);
    return sOKAY;
}

KIV_RETCODE psp_flLock(PSP_HANDLE h) {
    if (injected()) return ePSP_FAILURE;
    int rc;
    do {
        rc = ::flock(fdOf(h), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? sOKAY : ePSP_FAILURE;
}

void psp_flUnlock(PSP_HANDLE h) { (void)::flock(fdOf(h), LOCK_UN); }

const PSP_FILE_FCNS normal_file_fcns = {
    .open = psp_flOpen,
    .close = psp_flClose,
    .seek = psp_flSeek,
    .read = psp_flRead,
    .write = psp_flWrite,
    .console_read = nullptr,
    .console_write = nullptr,
    .seek_read = psp_flSeekRead,
    .seek_write = psp_flSeekWrite,
    .page_out = psp_flPageOut,
    .punch_hole = psp_flPunchHole,
    .length = psp_flLength,
    .set_size = psp_flSetSize,
    .sync = psp_flSync,
    .map = psp_flMap,
    .remap = psp_flRemap,
    .unmap = psp_flUnmap,
    .is_tty = psp_flIsATTY,
    .set_echo = psp_flSetEcho,
    .lock = psp_flLock,
    .unlock = psp_flUnlock,
};

// No close slot: closing a standard stream never closes its descriptor.
const PSP_FILE_FCNS stdio_file_fcns = {
    .open = psp_flOpenStd,
    .close = nullptr,
    .seek = psp_flSeek,
    .read = psp_flRead,
    .write = psp_flWrite,
    .console_read = psp_flConsoleRead,
    .console_write = psp_flConsoleWrite,
    .seek_read = psp_flSeekRead,
    .seek_write = psp_flSeekWrite,
    .page_out = nullptr,
    .punch_hole = nullptr,
    .length = psp_flLength,
    .set_size = psp_flSetSize,
    .sync = psp_flSync,
    .map = nullptr,
    .remap = nullptr,
    .unmap = nullptr,
    .is_tty = psp_flIsATTY,
    .set_echo = psp_flSetEcho,
    .lock = psp_flLock,
    .unlock = psp_flUnlock,
};

} // extern "C"

// The table ordinary files are bound to (fault_inject.h): tests swap in one
// that wraps normal_file_fcns; nullptr stands for normal_file_fcns itself.
namespace kiv::fault {

namespace {
std::atomic<const PSP_FILE_FCNS *> ordinaryTable{nullptr};
}

const PSP_FILE_FCNS *setOrdinaryFileFcns(const PSP_FILE_FCNS *fcns) {
    const PSP_FILE_FCNS *old = ordinaryTable.exchange(fcns == &normal_file_fcns ? nullptr : fcns);
    return old != nullptr ? old : &normal_file_fcns;
}

const PSP_FILE_FCNS *ordinaryFileFcns() {
    const PSP_FILE_FCNS *t = ordinaryTable.load(std::memory_order_acquire);
    return t != nullptr ? t : &normal_file_fcns;
}

} // namespace kiv::fault
