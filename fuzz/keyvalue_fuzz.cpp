// libFuzzer target for the option-string parser (b_keyvalueCreate).
//
// Option strings come from applications, SQL SET statements and remote
// clients, so any bytes may arrive. The input (cut at its first NUL byte,
// as a C caller would pass it) is parsed with keys compared byte-wise and
// without regard to case. Properties that must hold for any bytes:
//   - the result is sOKAY or eINVKEYVALUE (memory does not run out here);
//   - on success the keys come back in strictly ascending order of the
//     object's comparison, every pair is found again by its key, every
//     element has a text, and the getters give only their documented codes;
//   - writing every key and element back out quoted (apostrophes doubled,
//     backslashes escaped) and parsing that again gives the same pairs: the
//     quoted form is a faithful inverse of the parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/options/keyvalue.h"
#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("keyvalue_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

KIV_RETCODE collect(void *ctx, B_KV_KEY_COMPARE, const char *key) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(key);
    return sOKAY;
}

std::string quoted(const char *s) {
    std::string q = "'";
    for (; *s != '\0'; ++s) {
        if (*s == '\'' || *s == '\\') q += *s;
        q += *s;
    }
    return q + "'";
}

bool oneOf(KIV_RETCODE rc, std::initializer_list<KIV_RETCODE> codes) {
    for (KIV_RETCODE c : codes)
        if (rc == c) return true;
    return false;
}

// Every key and its element texts, in key order; also checks the object.
std::vector<std::vector<std::string>> contents(B_KEYVALUE kv, size_t inputSize) {
    std::vector<std::string> keys;
    check(b_keyvalueIterateKeys(kv, &keys, collect) == sOKAY, "iterate");
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) check(kv->cmpfcn(keys[i - 1].c_str(), keys[i].c_str()) < 0, "key order");
        const B_KV *pair = b_keyvalueFind(kv, keys[i].c_str());
        check(pair != nullptr && pair->num_elems >= 1, "pair");
        std::vector<std::string> row{keys[i]};
        for (uint32_t e = 0; e < pair->num_elems; ++e) {
            check(pair->elems[e].data != nullptr, "element text");
            // Texts shrink or stay as written, except a lone number in six
            // decimals (at most 309 digits, point and six more).
            check(strlen(pair->elems[e].data) <= inputSize + 320, "element length");
            row.emplace_back(pair->elems[e].data);
        }
        out.push_back(row);

        const char *key = keys[i].c_str();
        char buf[8];
        check(oneOf(b_keyvalueGetValue(kv, key, buf, sizeof buf), {sOKAY, sTRUNCATE, sKVNOVALUE, eVALUEISLIST}),
              "text getter");
        KIV_BOOL_T flag;
        check(oneOf(b_keyvalueGetValueBoolean(kv, key, &flag), {sOKAY, sKVNOVALUE, eVALUEISLIST, eINVOPTIONVALUE}),
              "boolean getter");
        uint64_t u = 0;
        int16_t s = 0;
        check(oneOf(b_keyvalueGetUInt64Value(kv, key, &u), {sOKAY, sKVNOVALUE, eVALUEISLIST, eRANGE, eINVSTRING}),
              "unsigned getter");
        check(oneOf(b_keyvalueGetInt16Value(kv, key, &s), {sOKAY, sKVNOVALUE, eVALUEISLIST, eRANGE, eINVSTRING}),
              "int16 getter");
    }
    return out;
}

void run(const std::string &text, bool caseSensitive) {
    B_KEYVALUE kv = nullptr;
    const KIV_RETCODE rc = b_keyvalueCreate(text.c_str(), caseSensitive ? KIV_TRUE : KIV_FALSE, &kv);
    check(rc == sOKAY || rc == eINVKEYVALUE, "result code");
    if (rc != sOKAY) {
        check(kv == nullptr, "output set on failure");
        return;
    }
    const std::vector<std::vector<std::string>> first = contents(kv, text.size());
    (void)b_keyvalueDestroy(kv);

    std::string again;
    for (const std::vector<std::string> &row : first) {
        again += quoted(row[0].c_str()) + "=";
        for (size_t e = 1; e < row.size(); ++e) again += (e > 1 ? "," : "") + quoted(row[e].c_str());
        again += ";";
    }
    B_KEYVALUE kv2 = nullptr;
    check(b_keyvalueCreate(again.c_str(), caseSensitive ? KIV_TRUE : KIV_FALSE, &kv2) == sOKAY, "quoted form parses");
    check(contents(kv2, again.size()) == first, "quoted form gives the same pairs");
    (void)b_keyvalueDestroy(kv2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    run(text, false);
    run(text, true);
    return 0;
}
