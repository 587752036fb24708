// url.cpp - URL decoding in place and the name=value argument lists that
// URL callbacks parse from the text after "?".
#include <string.h>
#include <strings.h>

#include "http/http_internal.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

// Whether the text is a list of name=value pairs joined by "&": a name is
// never empty, "=" only ends a name, "&" only ends a value (possibly empty),
// and the text ends after a value or an "&".
bool wellFormed(const char *args) {
    URL_STATE state = BEFORE_KEY;
    for (const char *p = args; *p != '\0'; ++p) {
        const char ch = *p;
        switch (state) {
            case BEFORE_KEY:
                if (ch == '&' || ch == '=') return false;
                state = IN_KEY;
                break;
            case IN_KEY:
                if (ch == '&') return false;
                if (ch == '=') state = BEFORE_VAL;
                break;
            case BEFORE_VAL:
            case IN_VAL:
                if (ch == '=') return false;
                state = ch == '&' ? BEFORE_KEY : IN_VAL;
                break;
        }
    }
    return state == BEFORE_KEY || state == IN_VAL;
}

} // namespace

extern "C" {

void http_URLDecode(char *url, uint32_t *result_len) {
    if (url == nullptr) {
        if (result_len != nullptr) *result_len = 0;
        return;
    }
    char *out = url;
    for (const char *in = url; *in != '\0'; ++in) {
        if (*in == '%') {
            const uint8_t hi = psp_hexdigit(static_cast<unsigned char>(in[1]));
            const uint8_t lo = hi > 15 ? 255 : psp_hexdigit(static_cast<unsigned char>(in[2]));
            if (lo > 15) break;
            *out++ = static_cast<char>(hi * 16 + lo);
            in += 2;
        } else {
            *out++ = *in == '+' ? ' ' : *in;
        }
    }
    *out = '\0';
    if (result_len != nullptr) *result_len = static_cast<uint32_t>(out - url);
}

KIV_RETCODE http_initURLArgs(ZHS_HANDLE_INT hZHS, const char *args, URLARGS **urlargs) {
    if (args == nullptr || urlargs == nullptr) return eINVNULLARG;
    if (!wellFormed(args)) return eHTTP_INVURLARGFMT;
    auto *u = kiv::tagNew<URLARGS>(PSP_TAG_GLOBAL);
    if (u == nullptr) return eNOMEMORY;
    u->hZHS = hZHS;
    const size_t len = strlen(args);
    if (len == 0) {
        *urlargs = u;
        return sOKAY;
    }
    uint32_t pairs = 0;
    for (const char *p = args; *p != '\0'; ++p)
        if (*p == '=') ++pairs;
    KIV_ASSERT(pairs >= 1); // a well-formed list that is not empty has a pair
    u->argcopy = kiv::http::copyText(args, len);
    u->nvpairs = kiv::tagNewArray<NVPAIRS>(PSP_TAG_GLOBAL, pairs);
    if (u->argcopy == nullptr || u->nvpairs == nullptr) {
        http_freeURLArgs(u);
        return eNOMEMORY;
    }
    // Every "=" ends a name and every "&" a value; both become terminators.
    char *p = u->argcopy;
    u->nvpairs[0].name = p;
    uint32_t i = 0;
    for (; *p != '\0'; ++p) {
        if (*p == '=') {
            *p = '\0';
            KIV_ASSERT(i < pairs);
            u->nvpairs[i].value = p + 1;
        } else if (*p == '&') {
            *p = '\0';
            if (p[1] == '\0') break;
            KIV_ASSERT(i + 1 < pairs); // well formed: a name after "&" has its "="
            u->nvpairs[++i].name = p + 1;
        }
    }
    KIV_ASSERT(i + 1 == pairs);
    u->numpairs = pairs;
    *urlargs = u;
    return sOKAY;
}

KIV_RETCODE http_getURLArgValue(const char *keyword, const URLARGS *urlargs, const char **ppValue) {
    const char *found = nullptr;
    if (keyword != nullptr && urlargs != nullptr) {
        for (uint32_t i = 0; i < urlargs->numpairs && found == nullptr; ++i) {
            const NVPAIRS &nv = urlargs->nvpairs[i];
            if (nv.value != nullptr && strcasecmp(nv.name, keyword) == 0) found = nv.value;
        }
    }
    if (ppValue != nullptr) *ppValue = found;
    return found != nullptr ? sOKAY : sNOTFOUND;
}

void http_freeURLArgs(URLARGS *urlargs) {
    if (urlargs == nullptr) return;
    PSP_FREE_MEM(urlargs->nvpairs, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(urlargs->argcopy, PSP_TAG_GLOBAL);
    PSP_FREE_MEM(urlargs, PSP_TAG_GLOBAL);
}

} // extern "C"
