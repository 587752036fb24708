// tag_strings.cpp - text built in memory tags: formatted strings made and
// appended to (psp_makeStr*, psp_appendStr*), tokenised lists, error texts
// and wide copies of UTF-8 text. They stand on the memory floor, above the
// formatter and the UTF-8 decoder they use (text/), since they allocate.
#include <errno.h>

#include <cstdarg>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_internal.h"
#include "psp/tag_new.h"

namespace {

// Ends a va_list that a variadic entry point started, on every way out.
struct VaCopy {
    va_list &list;
    ~VaCopy() { va_end(list); }
};

// strerror_r exists in two forms; these pick the message out of either.
[[maybe_unused]] const char *errText(int rc, const char *buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char *errText(const char *msg, const char *) { return msg; }

// Upper bound of the buffer psp_strerr_alloc tries; no system message comes
// near it.
constexpr size_t kMaxErrText = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

// ---- formatted strings --------------------------------------------------------

extern "C" KIV_EXPORT char *psp_makeStrV(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt,
                                         va_list args) {
    int len = psp_vsnprintf(nullptr, 0, fmt, args);
    if (len < 0) return nullptr;
    auto *s = static_cast<char *>(psp_getMem(static_cast<size_t>(len) + 1, tag, PSP_MEM_PLAIN, nullptr, file, line));
    if (s == nullptr) return nullptr;
    psp_vsnprintf(s, static_cast<size_t>(len) + 1, fmt, args);
    return s;
}

extern "C" KIV_EXPORT char *psp_makeStrVA(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_makeStrV(file, line, tag, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_makeStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                   const char *fmt, ...) {
    if (res == nullptr) return eINVNULLARG;
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    *res = psp_makeStrV(file, line, tag, fmt, args);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

extern "C" KIV_EXPORT char *psp_appendStrV(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt,
                                           va_list args) {
    int len = psp_vsnprintf(nullptr, 0, fmt, args);
    if (len < 0) return nullptr;
    size_t old = str != nullptr ? std::strlen(str) : 0;
    auto *s = static_cast<char *>(
        psp_extendMem(str, old + static_cast<size_t>(len) + 1, tag, PSP_MEM_PLAIN, 0, nullptr, file, line));
    if (s == nullptr) return nullptr;
    psp_vsnprintf(s + old, static_cast<size_t>(len) + 1, fmt, args);
    return s;
}

extern "C" char *psp_appendStrVA(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_appendStrV(file, line, tag, str, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_appendStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                     char *str, const char *fmt, ...) {
    if (res == nullptr) return eINVNULLARG;
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    *res = psp_appendStrV(file, line, tag, str, fmt, args);
    return *res != nullptr ? sOKAY : eNOMEMORY;
}

extern "C" {

// ---- tokens and error texts ------------------------------------------------------

KIV_EXPORT KIV_RETCODE psp_tokenize(char *input, const char *tokens, char ***words, uint32_t *numwords,
                                    KIV_BOOL_T trim_spaces, PSP_MEMTAG tag) {
    char **list = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    char *save = nullptr;
    const char *delim = tokens != nullptr ? tokens : "";
    for (char *piece = input != nullptr ? psp_strtok(input, delim, &save) : nullptr; piece != nullptr;
         piece = psp_strtok(nullptr, delim, &save)) {
        if (trim_spaces) {
            while (isBlank(*piece)) ++piece;
            char *end = piece + strlen(piece);
            while (end > piece && isBlank(end[-1])) --end;
            *end = '\0';
            if (*piece == '\0') continue;
        }
        if (count == capacity) {
            // A fresh block and a copy rather than psp_extendMem, which some
            // allocators (the stack allocator) cannot do.
            const uint32_t grown = capacity == 0 ? 8 : capacity * 2;
            auto **bigger = kiv::tagNewArray<char *>(tag, grown, PSP_MEM_PLAIN);
            if (bigger == nullptr) {
                if (list != nullptr) psp_freeMem(list, tag, __FILE__, __LINE__);
                return eNOMEMORY;
            }
            if (list != nullptr) {
                memcpy(bigger, list, sizeof(char *) * count);
                psp_freeMem(list, tag, __FILE__, __LINE__);
            }
            list = bigger;
            capacity = grown;
        }
        list[count++] = piece;
    }
    if (words != nullptr) *words = list;
    if (numwords != nullptr) *numwords = count;
    return sOKAY;
}

KIV_EXPORT char *psp_strerr_alloc(int32_t err, PSP_MEMTAG tag) {
    size_t size = 256;
    auto *buf = kiv::tagNewArray<char>(tag, size, PSP_MEM_PLAIN);
    while (buf != nullptr) {
        buf[0] = '\0';
        const char *msg = errText(strerror_r(err, buf, size), buf);
        // A message written into the buffer that fills it may have been cut;
        // one from elsewhere is whole and needs only room for its terminator.
        // No message at all means the buffer was too small.
        bool whole = false;
        if (msg != nullptr) {
            const size_t len = strlen(msg);
            whole = msg == buf ? len + 1 < size : len < size;
        }
        if (whole || size >= kMaxErrText) {
            if (msg != nullptr && msg != buf) psp_strncpyZ(buf, msg, size);
            return buf;
        }
        psp_freeMem(buf, tag, __FILE__, __LINE__);
        size *= 2;
        buf = kiv::tagNewArray<char>(tag, size, PSP_MEM_PLAIN);
    }
    return nullptr;
}

// ---- wide text -------------------------------------------------------------------

KIV_RETCODE psp_convToWchar_rc(const char *str, PSP_UTF8_ERROR_BEHAVIOR errorBehavior, wchar_t **wstr, PSP_MEMTAG tag) {
    *wstr = nullptr;
    size_t n = psp_utf8_to_wchar(nullptr, str, 0, errorBehavior);
    if (n == SIZE_MAX) return eINVUNICODE;
    auto *w = kiv::tagNewArray<wchar_t>(tag, n, PSP_MEM_PLAIN);
    if (w == nullptr) return eNOMEMORY;
    psp_utf8_to_wchar(w, str, n, errorBehavior);
    *wstr = w;
    return sOKAY;
}

wchar_t *psp_convToWchar(const char *str, PSP_UTF8_ERROR_BEHAVIOR errorBehavior, PSP_MEMTAG tag) {
    wchar_t *w;
    (void)psp_convToWchar_rc(str, errorBehavior, &w, tag); // a failure leaves w NULL, the answer
    return w;
}

} // extern "C"
