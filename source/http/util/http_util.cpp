// http_util.cpp - what every part of the HTTP server shares, on the bottom
// floor so that each may call it: the handle check, lines in the server's
// log context, text copies in the global tag and connection deadlines.
#include <string.h>

#include "http/http_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"

namespace kiv::http {

ZHS_GLOBAL_CTX *serverOf(ZHS_HANDLE_INT hZHS) {
    auto *g = static_cast<ZHS_GLOBAL_CTX *>(hZHS);
    return g != nullptr && g->magic == ZHS_MAGIC ? g : nullptr;
}

void logTo(PSP_LOG_CTX *ctx, bool stamped, const char *fmt, va_list args) {
    KIV_ASSERT(fmt != nullptr);
    char *text = psp_makeStrV(__FILE__, __LINE__, PSP_TAG_THREAD, fmt, args);
    if (text == nullptr) return; // logging is best effort
    if (stamped)
        (void)psp_logEx_with_time(ctx, "%s", text);
    else
        (void)psp_logEx(ctx, "%s", text);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
}

void logLine(const ZHS_GLOBAL_CTX *g, const char *fmt, ...) {
    KIV_ASSERT(g != nullptr && g->params != nullptr); // a server object that has its parameters
    va_list args;
    va_start(args, fmt);
    logTo(g->params->pl_ctx, false, fmt, args);
    va_end(args);
}

void logLineWithTime(const ZHS_GLOBAL_CTX *g, const char *fmt, ...) {
    KIV_ASSERT(g != nullptr && g->params != nullptr);
    va_list args;
    va_start(args, fmt);
    logTo(g->params->pl_ctx, true, fmt, args);
    va_end(args);
}

char *copyText(const char *text, size_t len) {
    KIV_ASSERT(text != nullptr || len == 0);
    auto *s = kiv::tagNewArray<char>(PSP_TAG_GLOBAL, len + 1, PSP_MEM_PLAIN);
    if (s == nullptr) return nullptr;
    memcpy(s, text, len);
    s[len] = '\0';
    return s;
}

uint64_t deadlineIn(uint32_t ms) { return psp_timeMilliSecs() + ms; }

} // namespace kiv::http
