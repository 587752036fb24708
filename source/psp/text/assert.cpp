// assert.cpp - the report of a failed KIV_ASSERT (see kiv_assert.h).
//
// The line is formatted by the engine's own formatter into a fixed buffer on
// the stack and written to descriptor 2 with one write, so that it needs no
// memory, no started platform layer and no lock: an assertion can fail
// anywhere, including inside the allocator or the log code.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "psp/kiv_assert.h"
#include "psp/psp_format.h"

namespace {

// Bytes kept of one report; a longer one is cut (and still ends its line).
constexpr size_t kReportBytes = 1024;

struct Report {
    char buf[kReportBytes];
    size_t used;
};

KIV_RETCODE reportPut(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *r = static_cast<Report *>(ctx);
    // One byte stays free for the line's end.
    if (r->used + 1 < sizeof r->buf) r->buf[r->used++] = static_cast<char>(unit);
    return sOKAY;
}

void put(Report *r, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
void put(Report *r, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    (void)psp_vfnprintf(reportPut, r, fmt, args); // the sink never fails
    va_end(args);
}

[[noreturn]] void finish(Report *r) {
    r->buf[r->used++] = '\n';
    const char *p = r->buf;
    size_t left = r->used;
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::abort();
}

} // namespace

extern "C" {

KIV_EXPORT void psp_assertFail(const char *file, int32_t line, const char *cond) {
    Report r;
    r.used = 0;
    put(&r, "%s:%d: assertion failed: %s", file, static_cast<int>(line), cond);
    finish(&r);
}

KIV_EXPORT void psp_assertFailMsg(const char *file, int32_t line, const char *cond, const char *fmt, ...) {
    Report r;
    r.used = 0;
    put(&r, "%s:%d: assertion failed: %s: ", file, static_cast<int>(line), cond);
    va_list args;
    va_start(args, fmt);
    (void)psp_vfnprintf(reportPut, &r, fmt, args);
    va_end(args);
    finish(&r);
}

} // extern "C"
