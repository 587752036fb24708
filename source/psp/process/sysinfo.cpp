// sysinfo.cpp - process and machine facts, the background start of a server
// process with its status pipe, and the service-control entry points.
//
// Background start: the caller forks; the child detaches and later reports
// its start-up result as 4 bytes on a pipe (psp_daemonComplete). The caller
// blocks on the pipe, so it learns whether the server really came up, and
// tells a child that died before reporting from one that reported a failure.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "psp/psp_internal.h"

namespace {

// Name given to the last background start, used in its messages. Written
// only by psp_daemonStart.
char server_name[256] = "unknown";

// Points the standard streams of a detached child at /dev/null. Merely
// closing them would let the next files the server opens take descriptors
// 0 to 2, and anything then written to standard output would land in them.
void detachStdStreams() {
    const int devnull = open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (devnull < 0)
            close(fd);
        else if (devnull != fd)
            dup2(devnull, fd);
    }
    if (devnull > STDERR_FILENO) close(devnull);
}

// Reads up to 4 bytes; returns the count, or -1 on a read error.
ssize_t readStatus(int fd, unsigned char (&buf)[4]) {
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The child closed the pipe without a report: say why it ended.
void reportLostChild(pid_t pid) {
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0)
        psp_log_err("%s: error: Child waitpid failed.\n", server_name);
    else if (WIFEXITED(status))
        psp_log_err("%s: error: Child terminated with exit %d.\n", server_name, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        psp_log_err("%s: error: Child terminated with signal %d.\n", server_name, WTERMSIG(status));
}

} // namespace

extern "C" {

KIV_EXPORT pid_t psp_get_pid(void) { return getpid(); }

KIV_EXPORT int32_t psp_getcpucount(void) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

const char *psp_getenv(const char *var) { return var != nullptr ? getenv(var) : nullptr; }

KIV_EXPORT int32_t psp_errno(void) { return errno; }

void psp_errPrint(const char *msg) {
    psp_printf("%s\n", msg != nullptr ? msg : "");
    psp_flush();
}

KIV_RETCODE psp_daemonStart(const char *name, int32_t *ctx) {
    if (ctx == nullptr) return eINVNULLARG;
    int fds[2];
    // Close-on-exec: a program the server starts later must not hold the
    // reporting end, or the caller would never see the end of the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) return ePSP_FAILURE;
    psp_strncpyZ(server_name, name != nullptr ? name : "unknown", sizeof server_name);

    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return ePSP_FAILURE;
    }
    if (pid == 0) {
        umask(0);
        setsid();
        psp_background.store(1, std::memory_order_relaxed);
        detachStdStreams();
        close(fds[0]);
        *ctx = fds[1];
        return sCHILD;
    }

    close(fds[1]);
    unsigned char buf[4];
    const ssize_t got = readStatus(fds[0], buf);
    KIV_RETCODE rc = ePSP_FAILURE;
    if (got == static_cast<ssize_t>(sizeof buf)) {
        int32_t reported;
        memcpy(&reported, buf, sizeof reported);
        rc = static_cast<KIV_RETCODE>(reported);
        if (rc == sOKAY) psp_log("%s: Info: Started successfully\n", server_name);
    } else if (got == 0) {
        reportLostChild(pid);
    } else {
        psp_log_err("%s: error: Child failed with insufficient information %d.\n", server_name, static_cast<int>(got));
    }
    close(fds[0]);
    return rc;
}

void psp_daemonComplete(int32_t ctx, KIV_RETCODE rc) {
    const int32_t code = rc;
    unsigned char buf[sizeof code];
    memcpy(buf, &code, sizeof code);
    size_t sent = 0;
    while (sent < sizeof buf) {
        ssize_t n = write(ctx, buf + sent, sizeof buf - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    close(ctx);
}

int32_t psp_serviceStart(const char * /*name*/, KIV_BOOL_T /*done*/, int32_t argc, char **argv, PSP_SERVICE_FCN fcn) {
    return fcn != nullptr ? fcn(argc, argv) : ePSP_FAILURE;
}

void psp_serviceStarted(void) {}

void psp_serviceDone(void) {}

KIV_RETCODE psp_serviceInstall(const char * /*name*/, const char * /*exename*/, const char * /*title*/,
                               const char * /*desc*/, const char * /*path*/, const char * /*opts*/,
                               const char * /*userAccount*/, const char * /*userPassword*/) {
    return ePSP_FAILURE;
}

KIV_RETCODE psp_serviceUninstall(const char * /*name*/, const char * /*exename*/) { return ePSP_FAILURE; }

} // extern "C"
