// log.cpp - the standard-output, standard-error and log stacks, log
// contexts and the logging functions, over the text streams of stream.cpp.
//
// Every log line is formatted once, in the calling thread's own tag, then
// written to the console stack and to the log stack, each under its own
// mutex and one after the other, so lines from different threads never
// interleave within a stack. Lock order: a stack's mutex is the outermost
// lock here and no two stacks are held at once; opening or closing a stack's
// file under it takes the file tag's and memory tags' own mutexes inside.
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "psp/psp_format.h"
#include "psp/psp_internal.h"
#include "psp/psp_lock.h"

namespace {

PSP_FILE_STACK g_psp_log_stack;
PSP_FILE_STACK g_psp_stdout_stack;
PSP_FILE_STACK g_psp_stderr_stack;

// Writes all of `len` bytes; false when the descriptor refuses them.
bool writeAll(int fd, const char *p, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Formats straight onto a descriptor through a small buffer: the path used
// before start-up, when no memory can be had.
struct FdSink {
    int fd;
    char buf[256];
    size_t used;
    int32_t total;
    bool failed;

    void flush() {
        if (used > 0 && !writeAll(fd, buf, used)) failed = true;
        used = 0;
    }
};

KIV_RETCODE fdSinkPut(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *sink = static_cast<FdSink *>(ctx);
    if (sink->used == sizeof sink->buf) sink->flush();
    sink->buf[sink->used++] = static_cast<char>(unit);
    ++sink->total;
    return sOKAY;
}

int32_t printToFd(int fd, const char *format, va_list args) {
    FdSink sink{fd, {}, 0, 0, false};
    if (psp_vfnprintf(fdSinkPut, &sink, format, args) != sOKAY) return -1;
    sink.flush();
    return sink.failed ? -1 : sink.total;
}

// A stream stack's mutex, held for the guard's scope (when the stack has one).
kiv::psp::SemLock stackLock(PSP_FILE_STACK *s) { return kiv::psp::SemLock(s->sem, kiv::psp::LockRank::PspLog); }

PSP_FILE_STREAM topFile(PSP_FILE_STACK *s) { return s->root ? s->root->info->file : nullptr; }

bool validCtx(const PSP_LOG_CTX *ctx) { return ctx != nullptr && ctx->magic == PSP_LOG_CTX_MAGIC; }

PSP_FILE_STACK *logStack(PSP_LOG_CTX *ctx) { return validCtx(ctx) ? &ctx->psp_log_stack : &g_psp_log_stack; }
PSP_FILE_STACK *stdoutStack(PSP_LOG_CTX *ctx) { return validCtx(ctx) ? &ctx->psp_stdout_stack : &g_psp_stdout_stack; }
PSP_FILE_STACK *stderrStack(PSP_LOG_CTX *ctx) { return validCtx(ctx) ? &ctx->psp_stderr_stack : &g_psp_stderr_stack; }

// "[%F %T]" of the current second in local time.
void timeStamp(char (&out)[32]) {
    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    if (strftime(out, sizeof out, "[%F %T]", &tmv) == 0) out[0] = '\0';
}

// Writes `stamp` (when given), two blanks and `text` to `stream`; returns the
// byte count or -1.
int32_t writeLine(PSP_FILE_STREAM stream, const char *stamp, const char *text) {
    int32_t n = stamp ? psp_fprintf(stream, "%s  %s", stamp, text) : psp_fprintf(stream, "%s", text);
    psp_fflush(stream);
    return n;
}

// Writes one formatted log line: the console copy (unless running in the
// background), then the log-file copy, which always carries the stamp.
int32_t logText(PSP_LOG_CTX *ctx, bool toErr, bool stampConsole, const char *text) {
    char stamp[32];
    timeStamp(stamp);
    int32_t result = 0;
    if (psp_background.load(std::memory_order_relaxed) == 0) {
        PSP_FILE_STACK *console = toErr ? stderrStack(ctx) : stdoutStack(ctx);
        kiv::psp::SemLock lock = stackLock(console);
        if (PSP_FILE_STREAM f = topFile(console)) result = writeLine(f, stampConsole ? stamp : nullptr, text);
    }
    PSP_FILE_STACK *log = logStack(ctx);
    kiv::psp::SemLock lock = stackLock(log);
    if (PSP_FILE_STREAM f = topFile(log)) writeLine(f, stamp, text);
    return result;
}

int32_t logV(PSP_LOG_CTX *ctx, bool toErr, bool stampConsole, const char *format, va_list args) {
    if (format == nullptr) return -1;
    if (!psp_isInited()) return printToFd(toErr ? STDERR_FILENO : STDOUT_FILENO, format, args);
    char *text = psp_makeStrV(__FILE__, __LINE__, PSP_TAG_THREAD, format, args);
    if (text == nullptr) return -1;
    int32_t n = logText(ctx, toErr, stampConsole, text);
    psp_freeMem(text, PSP_TAG_THREAD, __FILE__, __LINE__);
    return n;
}

int32_t printToStack(PSP_FILE_STACK *stack, int fallbackFd, const char *format, va_list args) {
    if (format == nullptr) return -1;
    if (!psp_isInited()) return printToFd(fallbackFd, format, args);
    kiv::psp::SemLock lock = stackLock(stack);
    int32_t n = 0;
    if (PSP_FILE_STREAM f = topFile(stack)) n = psp_vfprintf(f, format, args);
    return n;
}

// Writes out the cache of the stack's top stream, or the process's own
// buffered stream when the level has no file.
void flushStack(PSP_FILE_STACK *stack, FILE *own) {
    kiv::psp::SemLock lock = stackLock(stack);
    if (PSP_FILE_STREAM f = topFile(stack))
        psp_fflush(f);
    else
        fflush(own);
}

} // namespace

KIV_RETCODE psp_logInit() {
    KIV_TRY(psp_fileStackInit(&g_psp_stdout_stack, "stdout"));
    KIV_RETCODE rc = psp_fileStackInit(&g_psp_stderr_stack, "stderr");
    if (rc != sOKAY) {
        psp_fileStackTerm(&g_psp_stdout_stack);
        return rc;
    }
    rc = psp_fileStackInit(&g_psp_log_stack, nullptr);
    if (rc != sOKAY) {
        psp_fileStackTerm(&g_psp_stderr_stack);
        psp_fileStackTerm(&g_psp_stdout_stack);
    }
    return rc;
}

void psp_logTerm() {
    psp_fileStackTerm(&g_psp_log_stack);
    psp_fileStackTerm(&g_psp_stdout_stack);
    psp_fileStackTerm(&g_psp_stderr_stack);
}

extern "C" {

// ---- stacks ----------------------------------------------------------------

KIV_RETCODE psp_fileStackInit(PSP_FILE_STACK *stack, const char *initname) {
    if (stack == nullptr) return eINVNULLARG;
    stack->root = nullptr;
    stack->sem = PSP_SEM_INVALID;
    stack->tag = nullptr;
    if (!psp_isInited()) return ePSP_FAILURE;
    stack->sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (stack->sem == PSP_SEM_INVALID) return ePSP_MUTEX_FAILURE;
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, STACK_ALLOCATOR, nullptr, nullptr, &stack->tag, __FILE__, __LINE__);
    if (rc != sOKAY) {
        psp_syncDelete(stack->sem);
        stack->sem = PSP_SEM_INVALID;
        stack->tag = nullptr;
        return rc;
    }
    if (initname != nullptr) {
        rc = psp_fileStackOpen(stack, initname);
        if (rc != sOKAY) psp_fileStackTerm(stack);
    }
    return rc;
}

static_assert(sizeof(PSP_FILE_ENTRY) % alignof(PSP_FILE_INFO) == 0, "a level's file record follows it");

// The stack's tag is a stack allocator, which frees nothing before the whole
// tag goes: whatever a failed open had taken from it would stay lost. So the
// file is opened first, and the new level with its file record and name (when
// it needs a new one) is one allocation, the last step that can fail.
KIV_RETCODE psp_fileStackOpen(PSP_FILE_STACK *stack, const char *name) {
    if (stack == nullptr) return eINVNULLARG;
    if (!psp_isInited() || stack->tag == nullptr) return ePSP_FAILURE;
    if (name != nullptr && *name == '\0') name = nullptr;
    kiv::psp::SemLock lock = stackLock(stack);
    PSP_FILE_INFO *info = nullptr;
    for (PSP_FILE_ENTRY *e = stack->root; e != nullptr; e = e->next) {
        const char *other = e->info->name;
        if ((name == nullptr && other == nullptr) ||
            (name != nullptr && other != nullptr && strcasecmp(name, other) == 0)) {
            info = e->info;
            break;
        }
    }
    PSP_FILE_STREAM file = nullptr;
    if (info == nullptr && name != nullptr) {
        // Opening a log or output file truncates it.
        file = psp_fopen(name, "w", PSP_FILE_MODE_UTF8);
        if (file == nullptr) {
            return eFILEOPEN;
        }
    }
    const size_t nameSize = info == nullptr && name != nullptr ? strlen(name) + 1 : 0;
    const size_t size = sizeof(PSP_FILE_ENTRY) + (info == nullptr ? sizeof(PSP_FILE_INFO) + nameSize : 0);
    auto *entry = static_cast<PSP_FILE_ENTRY *>(
        psp_getMem(size, stack->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (entry == nullptr) {
        if (file != nullptr) psp_fclose(file);
        return eNOMEMORY;
    }
    if (info == nullptr) {
        info = reinterpret_cast<PSP_FILE_INFO *>(entry + 1);
        if (name != nullptr) {
            info->name = reinterpret_cast<char *>(info + 1);
            memcpy(info->name, name, nameSize);
        }
        info->file = file;
    }
    ++info->count;
    entry->info = info;
    entry->next = stack->root;
    stack->root = entry;
    return sOKAY;
}

// The level's records stay in the stack's tag until psp_fileStackTerm frees
// the tag: a stack allocator never frees single blocks.
void psp_fileStackClose(PSP_FILE_STACK *stack) {
    if (stack == nullptr) return;
    kiv::psp::SemLock lock = stackLock(stack);
    if (PSP_FILE_ENTRY *top = stack->root) {
        stack->root = top->next;
        PSP_FILE_INFO *info = top->info;
        if (--info->count == 0 && info->file != nullptr) {
            psp_fclose(info->file);
            info->file = nullptr;
        }
    }
}

void psp_fileStackTerm(PSP_FILE_STACK *stack) {
    if (stack == nullptr) return;
    while (stack->root != nullptr) psp_fileStackClose(stack);
    if (stack->sem != PSP_SEM_INVALID && stack->sem != nullptr) psp_syncDelete(stack->sem);
    stack->sem = PSP_SEM_INVALID;
    if (stack->tag != nullptr) psp_freeTagMem(stack->tag, KIV_TRUE, __FILE__, __LINE__);
    stack->tag = nullptr;
}

// ---- log contexts ----------------------------------------------------------

KIV_EXPORT KIV_RETCODE psp_log_initCtx(PSP_LOG_CTX *ctx) {
    if (ctx == nullptr) return eINVNULLARG;
    KIV_TRY(psp_fileStackInit(&ctx->psp_stdout_stack, "stdout"));
    KIV_RETCODE rc = psp_fileStackInit(&ctx->psp_stderr_stack, "stderr");
    if (rc != sOKAY) {
        psp_fileStackTerm(&ctx->psp_stdout_stack);
        return rc;
    }
    rc = psp_fileStackInit(&ctx->psp_log_stack, nullptr);
    if (rc != sOKAY) {
        psp_fileStackTerm(&ctx->psp_stderr_stack);
        psp_fileStackTerm(&ctx->psp_stdout_stack);
        return rc;
    }
    ctx->magic = PSP_LOG_CTX_MAGIC;
    return sOKAY;
}

KIV_EXPORT void psp_log_termCtx(PSP_LOG_CTX *ctx) {
    if (!validCtx(ctx)) return;
    psp_fileStackTerm(&ctx->psp_log_stack);
    psp_fileStackTerm(&ctx->psp_stderr_stack);
    psp_fileStackTerm(&ctx->psp_stdout_stack);
    ctx->magic = 0;
}

KIV_EXPORT KIV_RETCODE psp_log_openEx(PSP_LOG_CTX *ctx, const char *name) {
    if (!psp_isInited()) return ePSP_FAILURE;
    return psp_fileStackOpen(logStack(ctx), name);
}

KIV_EXPORT void psp_log_closeEx(PSP_LOG_CTX *ctx) { psp_fileStackClose(logStack(ctx)); }

KIV_RETCODE psp_log_createEx(PSP_LOG_CTX *ctx, const char *docroot, const char *name) {
    if (!psp_isInited()) return ePSP_FAILURE;
    if (docroot == nullptr || name == nullptr) return eINVNULLARG;
    char *path = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%s%c%s", docroot, '/', name);
    if (path == nullptr) return eNOMEMORY;
    // The log is best effort: a file that cannot be opened leaves the stack
    // as it was.
    (void)psp_fileStackOpen(logStack(ctx), path);
    psp_freeMem(path, PSP_TAG_THREAD, __FILE__, __LINE__);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE psp_stdout_openEx(PSP_LOG_CTX *ctx, const char *stdout_name) {
    if (!psp_isInited()) return ePSP_FAILURE;
    return psp_fileStackOpen(stdoutStack(ctx), stdout_name);
}

KIV_EXPORT void psp_stdout_closeEx(PSP_LOG_CTX *ctx) { psp_fileStackClose(stdoutStack(ctx)); }

// ---- standard output -------------------------------------------------------

KIV_EXPORT int32_t psp_printfV(const char *format, va_list args) {
    return printToStack(&g_psp_stdout_stack, STDOUT_FILENO, format, args);
}

int32_t psp_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = psp_printfV(format, args);
    va_end(args);
    return n;
}

KIV_EXPORT int32_t psp_printfErrV(const char *format, va_list args) {
    return printToStack(&g_psp_stderr_stack, STDERR_FILENO, format, args);
}

KIV_EXPORT void psp_flush(void) { flushStack(&g_psp_stdout_stack, stdout); }

KIV_EXPORT void psp_flushErr(void) { flushStack(&g_psp_stderr_stack, stderr); }

// ---- logging ---------------------------------------------------------------

KIV_EXPORT int32_t psp_log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = logV(nullptr, false, false, format, args);
    va_end(args);
    return n;
}

int32_t psp_log_with_time(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = logV(nullptr, false, true, format, args);
    va_end(args);
    return n;
}

KIV_EXPORT int32_t psp_logEx(PSP_LOG_CTX *ctx, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = logV(ctx, false, false, format, args);
    va_end(args);
    return n;
}

KIV_EXPORT int32_t psp_logEx_with_time(PSP_LOG_CTX *ctx, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = logV(ctx, false, true, format, args);
    va_end(args);
    return n;
}

KIV_EXPORT int32_t psp_log_err(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = logV(nullptr, true, false, format, args);
    va_end(args);
    return n;
}

int32_t psp_log_errV_Ex(PSP_LOG_CTX *ctx, KIV_BOOL_T logTime, const char *format, va_list args) {
    return logV(ctx, true, logTime != 0, format, args);
}

PSP_LOG_CHUNK psp_log_chunk_init(void) {
    if (!psp_isInited()) return nullptr;
    return static_cast<PSP_LOG_CHUNK>(
        psp_getMem(sizeof(LOG_CHUNK), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
}

namespace {
void chunkAppendV(PSP_LOG_CHUNK chunk, const char *format, va_list args) {
    char *grown = psp_appendStrV(__FILE__, __LINE__, PSP_TAG_GLOBAL, chunk->buf, format, args);
    if (grown != nullptr) {
        chunk->buf = grown;
        chunk->len = strlen(grown);
    }
}
} // namespace

void psp_log_chunk(PSP_LOG_CHUNK chunk, const char *format, ...) {
    if (chunk == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    chunkAppendV(chunk, format, args);
    va_end(args);
}

void psp_log_chunk_end(PSP_LOG_CHUNK chunk, const char *format, ...) {
    if (chunk == nullptr) return;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        chunkAppendV(chunk, format, args);
        va_end(args);
    }
    if (chunk->buf != nullptr) {
        logText(nullptr, false, false, chunk->buf);
        psp_freeMem(chunk->buf, PSP_TAG_GLOBAL, __FILE__, __LINE__);
    }
    psp_freeMem(chunk, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

} // extern "C"
