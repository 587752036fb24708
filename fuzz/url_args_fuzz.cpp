// url_args_fuzz.cpp - libFuzzer target for URL decoding and the name=value
// argument parser over arbitrary bytes.
//
// Input: the text (cut at its first zero byte). Checks: decoding keeps at
// most the input's bytes and terminates them; a list that parses has one
// pair per "=", each with a name that is not empty and is found again by
// its own name (the first pair of that name, without case); a list that
// does not parse gives eHTTP_INVURLARGFMT and writes no output.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psp/psp.h"
#include "http/zhs.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    std::string decoded = text;
    uint32_t len = UINT32_MAX;
    http_URLDecode(decoded.data(), &len);
    check(len <= text.size() && decoded[len] == '\0');

    URLARGS *u = reinterpret_cast<URLARGS *>(0x1);
    const KIV_RETCODE rc = http_initURLArgs(nullptr, text.c_str(), &u);
    if (rc != sOKAY) {
        check(rc == eHTTP_INVURLARGFMT && u == reinterpret_cast<URLARGS *>(0x1));
        return 0;
    }
    uint32_t equals = 0;
    for (char ch : text) equals += ch == '=' ? 1 : 0;
    check(u->numpairs == equals);
    for (uint32_t i = 0; i < u->numpairs; ++i) {
        const NVPAIRS &nv = u->nvpairs[i];
        check(nv.name != nullptr && nv.name[0] != '\0' && nv.value != nullptr);
        const char *v = nullptr;
        check(http_getURLArgValue(nv.name, u, &v) == sOKAY);
        uint32_t first = 0;
        while (strcasecmp(u->nvpairs[first].name, nv.name) != 0) ++first;
        check(v == u->nvpairs[first].value);
    }
    http_freeURLArgs(u);
    return 0;
}
