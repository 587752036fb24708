// libFuzzer target for the shared lexer.
//
// The input is lexed as text in each mode (SQL, plain with double quotes as
// strings, key/value). For any bytes: lexing ends, every token's line never
// goes back, error tokens carry a message, value tokens carry a value, and
// rewinding to a point made after the first token gives the same tokens
// again. A saved expression over the whole input ends without trailing
// blanks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/parse/lexer.h"
#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("lexer_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

// What one token leaves behind for comparing two passes. The text is a copy, so it stays usable
// after the token is freed.
struct Seen {
    B_TOKTYPE type;
    uint32_t line;
    size_t pos;
    std::string text;
};

// Lexes from the current position up to tokEOS, checking and freeing each token on the way.
// runMode calls it before and after the rewind and compares the two lists.
std::vector<Seen> lexRest(B_LEX lex, size_t limit) {
    std::vector<Seen> out;
    B_TOKEN t;
    uint32_t lastLine = 0;
    while (b_lexGet(lex, &t) != tokEOS) {
        // Turns lexing that never ends into a failure. The test runs before the push, so with a
        // limit of 3 a fourth token is still accepted and a fifth aborts.
        check(out.size() <= limit, "more tokens than input bytes");
        check(t.line >= lastLine, "line went back");
        lastLine = t.line;
        switch (t.type) {
            case tokERROR:
                check(t.v.str != nullptr && t.v.str[0] != 0, "error without a message");
                break;
            case tokIDENTIFIER:
                check(t.v.id != nullptr && strlen(t.v.id) + 1 == t.len, "identifier length");
                // The length of an identifier counts its terminating NUL: "abc" has len 4.
                break;
            case tokSTRING:
                check(t.v.str != nullptr && t.v.str[t.len - 1] == 0, "string terminator");
                break;
            case tokDECIMAL:
                check(t.v.bcd != nullptr, "decimal without value");
                break;
            case tokBINARY:
                // An empty binary literal may come without a value pointer.
                check(t.len == 0 || t.v.bv != nullptr, "binary without value");
                break;
            default:
                break;
        }
        out.push_back({t.type, t.line, t.pos, b_lexGetTokString(lex)});
        b_lexTokenFree(lex, &t);
    }
    return out;
}

void runMode(const std::string &text, const char *name, KIV_BOOL_T sql, KIV_BOOL_T dq, PSP_MEMTAG tag) {
    B_LEX lex = b_lexOpen(name, sql, dq, tag);
    check(lex != nullptr, "open");
    check(b_lexInit(lex, text.c_str(), "fuzz", 1, tag) == sOKAY, "init");
    B_TOKEN first;
    // The first token is consumed before the rewind point is made, so the point lies inside the
    // input. Input without tokens skips the rewind checks.
    if (b_lexGet(lex, &first) != tokEOS) {
        b_lexTokenFree(lex, &first);
        B_LEX_REWIND_POINT *point = nullptr;
        check(b_lexCreateRewindPoint(lex, &point) == sOKAY, "rewind point");
        // Saving starts after the first token, so the saved text covers only what lexRest reads.
        b_lexExprSaveBegin(lex);
        const std::vector<Seen> once = lexRest(lex, text.size());
        char *saved = b_lexExprGet(lex);
        // No saved text is accepted, but text that is returned must not be empty.
        if (saved != nullptr) {
            const size_t n = strlen(saved);
            check(n > 0 && saved[n - 1] != ' ', "saved text ends in a blank");
            psp_freeMem(saved, tag, __FILE__, __LINE__);
        }
        check(b_lexRewind(lex, point) == sOKAY, "rewind");
        const std::vector<Seen> twice = lexRest(lex, text.size());
        // The counts must agree first, as the loop indexes both lists by the size of one.
        check(once.size() == twice.size(), "rewind gives another token count");
        for (size_t i = 0; i < once.size(); i++)
            check(once[i].type == twice[i].type && once[i].line == twice[i].line && once[i].pos == twice[i].pos &&
                      once[i].text == twice[i].text,
                  "rewind gives another token");
        psp_freeMem(point, tag, __FILE__, __LINE__);
    }
    b_lexClose(lex);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = psp_init() == sOKAY;
    check(started, "psp_init");
    // The fuzzer's bytes need not end in a NUL, so strnlen bounds the search by size.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr, "tag");
    runMode(text, "sql", KIV_TRUE, KIV_TRUE, tag);
    runMode(text, "ddl", KIV_FALSE, KIV_FALSE, tag);
    // Same flags as the "ddl" run; only the name differs.
    runMode(text, "key/value", KIV_FALSE, KIV_FALSE, tag);
    PSP_FREE_TAG(tag);
    return 0;
}
