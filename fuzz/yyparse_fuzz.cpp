// libFuzzer target for the parser driver, b_yyparse, over the test grammars
// of tests/base/parse/grammars (their generated tables are linked in).
//
// Input: the first byte picks the grammar (bit 0: expr.y or recover.y).
// Every further byte is one token: most bytes name a
// terminal of the grammar (mapped through b_yyTokenNumber); the others give
// codes the grammar does not know, the error token's own code, tokERROR, or
// (byte 0xFF) the next byte as a raw token number handed to the driver as it
// is, in place of a mapped one.
//
// For any input: the parse ends with 0 to 3 (or the guard's result when the
// actions run away, which fails), leaves no tag behind, and calls the
// syntax-error callback at most once, only with a result of 3. For expr.y
// with mapped tokens only, the verdict and the value agree with the
// independent recogniser of the tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/base/parse/grammars/expr.tab.h"
#include "../tests/base/parse/grammars/recover.tab.h"
#include "../tests/base/parse/grammars/test_grammars.h"
#include "psp/memory/allocator.h"
#include "base/parse/lexer.h"
#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("yyparse_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

constexpr int16_t kRunaway = 99;
constexpr int32_t kRaw = -0x10000; // marks a token handed to the driver as it is

struct FuzzCtx : testgrammar::Context {
    B_YYACT actions = nullptr;
    size_t actionCalls = 0;
    size_t actionLimit = 0;
    int syntaxErrors = 0;
};

FuzzCtx *ctxOf(B_PYYCONTEXT p) { return static_cast<FuzzCtx *>(static_cast<testgrammar::Context *>(p)); }

int16_t fuzzLex(B_PYYCONTEXT p, B_PYYSTYPE lval) {
    FuzzCtx *c = ctxOf(p);
    if (c->next < c->tokens.size() && c->tokens[c->next].code == kRaw) {
        const auto pos = static_cast<int32_t>(c->next);
        const testgrammar::Token &t = c->tokens[c->next++];
        std::memset(lval, 0, sizeof(testgrammar::Value));
        static_cast<testgrammar::Value *>(lval)->pos = pos;
        return static_cast<int16_t>(static_cast<int>(t.num) - 128);
    }
    return testgrammar::nextToken(*c, static_cast<testgrammar::Value *>(lval));
}

int16_t fuzzActions(B_PYYCONTEXT p, B_PYYSTYPE yypvt, int16_t rule, B_PYYSTYPE yyval) {
    FuzzCtx *c = ctxOf(p);
    if (++c->actionCalls > c->actionLimit) return kRunaway;
    return c->actions(p, yypvt, rule, yyval);
}

void fuzzSyntaxError(B_PYYCONTEXT p) { ctxOf(p)->syntaxErrors++; }

// Every syntax error comes with the states since its look-ahead, and what
// they expect is tokens of the grammar.
void fuzzExpected(B_PYYCONTEXT p, const int16_t *states, size_t count) {
    const B_YYTABLES *tab = ctxOf(p)->tab;
    check(states != nullptr && count > 0, "a syntax error without its states");
    int32_t codes[64];
    const size_t n = b_yyExpected(tab, states, count, codes, 64);
    const int16_t unknown = b_yyTokenNumber(tab, 1 << 30);
    for (size_t i = 0; i < n && i < 64; i++)
        check(b_yyTokenNumber(tab, codes[i]) != unknown, "an expected token the grammar does not have");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = psp_init() == sOKAY;
    check(started, "psp_init");
    if (size == 0) return 0;
    const bool expr = (data[0] & 1) == 0;

    FuzzCtx c;
    c.tab = expr ? &expr_tables : &recover_tables;
    c.actions = expr ? expr_actions : recover_actions;
    static const int32_t exprCodes[] = {NUM, '+', '-', '*', '(', ')', NUM, '('};
    static const int32_t recoverCodes[] = {NUM, SKIP, '[', ']', ';', '+', NUM, ';'};
    const int32_t *codes = expr ? exprCodes : recoverCodes;
    bool rawOnes = false;
    for (size_t i = 1; i < size; i++) {
        const uint8_t b = data[i];
        if (b == 0xFF && i + 1 < size) {
            c.tokens.push_back({kRaw, data[++i]});
            rawOnes = true;
        } else if (b < 0xF0) {
            c.tokens.push_back({codes[b % 8], b});
        } else {
            static const int32_t odd[] = {tokERROR, tokIDENTIFIER, tokSTRING, '?', 0x7FFF, 1 << 20};
            const int32_t code = b == 0xF0 ? c.tab->yyprivate : odd[b % 6];
            c.tokens.push_back({code, b});
            rawOnes = true; // codes the recogniser does not know
        }
    }
    // Every action follows a shift or a reduction that consumed a state; a
    // bound far above what the input can cause catches a runaway loop.
    c.actionLimit = 64 * (c.tokens.size() + 4);

    const uint32_t tags = psp_liveTagCount();
    const B_YYPDATA pd{sizeof(testgrammar::Value),
                       static_cast<testgrammar::Context *>(&c),
                       c.tab,
                       fuzzLex,
                       fuzzActions,
                       fuzzSyntaxError,
                       B_YYTAG_OWN,
                       fuzzExpected,
                       0};
    const int16_t rc = b_yyparse(&pd);
    check(rc != kRunaway, "the actions ran away");
    check(rc >= 0 && rc <= B_YY_SYNTAX_ERROR, "result out of range");
    check(c.syntaxErrors == 0 || (c.syntaxErrors == 1 && rc == B_YY_SYNTAX_ERROR), "syntax-error callback");
    check(psp_liveTagCount() == tags, "the parse left a tag behind");

    if (expr && !rawOnes) {
        const std::optional<uint64_t> v = testgrammar::ExprRecogniser(c.tokens, NUM).run();
        check(v.has_value() == (rc == 0), "verdict differs from the recogniser");
        check(!v || *v == c.result, "value differs from the recogniser");
        check(v.has_value() || c.syntaxErrors == 1, "a rejected expression without the callback");
    }
    return 0;
}
