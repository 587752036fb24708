// yyparse.cpp - the table-driven LALR(1) parser driver (see yyparse.h).
//
// The driver is the classic yacc automaton over a grammar's generated
// tables: a state stack and a parallel stack of semantic values, both grown
// in steps of 50 entries, so no allocation happens per token. Error recovery
// follows yacc: on a syntax error the stacks are popped to the nearest state
// that shifts the error token, the error token is shifted, and the next three
// tokens must be shifted before another error counts as new; meanwhile
// tokens that cannot be shifted are discarded. Every discarded token and
// every shifted one consumes input, so a parse always ends.
#include "base/parse/yyparse.h"

#include <cstring>
#include <new>
#include <vector>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr size_t kInitialDepth = 100;
constexpr size_t kGrowDepth = 50;
constexpr int kNoShifts = -1000; // yypact at or below: the state only has its default action
constexpr int kRecovering = 3;   // tokens to shift after an error before a new one counts
constexpr int16_t kNoToken = -1;
constexpr size_t kTrail = 16; // states kept since the look-ahead was read

// The state that shifting `token` in `state` leads to, or -1.
int shiftState(const B_YYTABLES &tab, int16_t state, int token) {
    KIV_ASSERT(state >= 0 && static_cast<size_t>(state) < tab.yynstates);
    const int base = tab.yypact[state];
    if (base <= kNoShifts) return -1;
    const int n = base + token;
    if (n < 0 || n >= tab.yylast) return -1;
    const int16_t next = tab.yyact[n];
    KIV_ASSERT(next >= 0 && static_cast<size_t>(next) < tab.yynstates);
    return tab.yychk[next] == token ? next : -1;
}

// The token numbers a state's exception entries act on without an error.
template <class Take>
void excaTokens(const B_YYTABLES &tab, int16_t state, Take &&take) {
    const int16_t *x = tab.yyexca;
    size_t i = 0;
    for (; i + 1 < tab.yynexca; i += 2)
        if (x[i] == -1 && x[i + 1] == state) break;
    for (i += 2; i + 1 < tab.yynexca && x[i] >= 0; i += 2)
        if (x[i + 1] != 0) take(x[i]);
}

// Frees the driver's own tag on every way out, an unwind from a callback
// included. A caller's tag is left alone.
class OwnTag {
  public:
    OwnTag() = default;
    OwnTag(const OwnTag &) = delete;
    OwnTag &operator=(const OwnTag &) = delete;
    ~OwnTag() { release(); }

    void adopt(PSP_MEMTAG tag) { tag_ = tag; }
    void release() {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
        tag_ = nullptr;
    }

  private:
    PSP_MEMTAG tag_ = nullptr;
};

class Parser {
  public:
    Parser(const B_YYPDATA &pd, PSP_MEMTAG tag) : pd_(pd), tab_(*pd.yytab), tag_(tag), size_(pd.yytoksize) {}

    // Allocates the stacks and the two scratch values; false when memory
    // runs out.
    bool start() {
        states_ = kiv::tagNewArray<int16_t>(tag_, kInitialDepth);
        if (states_ == nullptr) return false;
        if (size_ > (SIZE_MAX / 2) / kInitialDepth) return false;
        values_ = static_cast<char *>(PSP_GET_MEM(bytes(kInitialDepth), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        if (values_ == nullptr) return false;
        lexval_ = static_cast<char *>(PSP_GET_MEM(bytes(2), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        if (lexval_ == nullptr) return false;
        result_ = lexval_ + size_;
        depth_ = kInitialDepth;
        return true;
    }

    // Runs the automaton. Sets *syntaxError when the parse failed with no
    // state to resume from, which is when the owner hears of it.
    int16_t run(bool *syntaxError);

  private:
    // Bytes of n values; a grammar without values still gets a block.
    size_t bytes(size_t n) const { return size_ == 0 ? 1 : n * size_; }
    char *value(size_t i) const { return values_ + i * size_; }

    bool pushState(int16_t state) {
        if (sp_ + 1 >= depth_ && !grow()) return false;
        states_[sp_] = state;
        std::memcpy(value(sp_), result_, size_);
        sp_++;
        return true;
    }

    bool grow() {
        const size_t depth = depth_ + kGrowDepth;
        if (size_ > (SIZE_MAX / 2) / depth) return false;
        void *states = PSP_EXTEND_MEM(states_, depth * sizeof(int16_t), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO,
                                      kGrowDepth * sizeof(int16_t), nullptr);
        if (states == nullptr) return false;
        states_ = static_cast<int16_t *>(states);
        if (size_ != 0) {
            void *values =
                PSP_EXTEND_MEM(values_, bytes(depth), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, bytes(kGrowDepth), nullptr);
            if (values == nullptr) return false;
            values_ = static_cast<char *>(values);
        }
        depth_ = depth;
        return true;
    }

    int16_t lex() {
        const int16_t t = pd_.yylex(pd_.yyctx, lexval_);
        return t <= 0 ? tab_.yyeofcode : t;
    }

    // The action of `state` on the look-ahead from the exception table:
    // negative accepts, 0 is an error, positive reduces by that rule.
    int excaAction(int16_t state) const {
        const int16_t *x = tab_.yyexca;
        size_t i = 0;
        for (; i + 1 < tab_.yynexca; i += 2)
            if (x[i] == -1 && x[i + 1] == state) break;
        for (i += 2; i + 1 < tab_.yynexca; i += 2)
            if (x[i] < 0 || x[i] == la_) return x[i + 1];
        KIV_ASSERT_MSG(false, "state %d has no exception entries", state);
        return 0;
    }

    int shiftState(int16_t state, int token) const { return ::shiftState(tab_, state, token); }

    const B_YYPDATA &pd_;
    const B_YYTABLES &tab_;
    PSP_MEMTAG tag_;
    size_t size_;
    int16_t *states_ = nullptr;
    char *values_ = nullptr;
    char *lexval_ = nullptr; // the look-ahead's value, written by the lexer
    char *result_ = nullptr; // the value pushed with the next state
    size_t depth_ = 0;       // capacity of both stacks
    size_t sp_ = 0;          // entries on both stacks
    int16_t la_ = kNoToken;  // the look-ahead's token number
    int16_t trail_[kTrail] = {};
    size_t trailLen_ = 0;
};

int16_t Parser::run(bool *syntaxError) {
    int16_t state = 0;
    int errors = 0;   // tokens still to shift before a new error counts
    bool push = true; // false: try the same state again after dropping a token
    for (;;) {
        if (push) {
            // The stack holds one state per open phrase: its bound is how
            // deep an input may nest.
            if (pd_.yymaxdepth != 0 && sp_ >= pd_.yymaxdepth) return B_YY_TOO_DEEP;
            if (!pushState(state)) return eNOMEMORY;
        }
        push = true;
        // The trail of states since the look-ahead was read: a new one starts
        // with each look-ahead; the last slot takes the newest state when full.
        if (la_ == kNoToken) trailLen_ = 0;
        if (trailLen_ < kTrail) trailLen_++;
        trail_[trailLen_ - 1] = state;

        // Shift when the look-ahead has an entry in this state.
        if (tab_.yypact[state] > kNoShifts) {
            if (la_ == kNoToken) la_ = lex();
            const int next = shiftState(state, la_);
            if (next >= 0) {
                std::memcpy(result_, lexval_, size_);
                if (errors > 0) errors--;
                la_ = kNoToken;
                state = static_cast<int16_t>(next);
                continue;
            }
        }

        int rule = tab_.yydef[state];
        if (rule == -2) {
            if (la_ == kNoToken) la_ = lex();
            rule = excaAction(state);
            if (rule < 0) return static_cast<int16_t>(errors); // accepted
        }

        if (rule == 0) {
            if (errors < kRecovering) {
                if (errors == 0 && pd_.yyexpected != nullptr) pd_.yyexpected(pd_.yyctx, trail_, trailLen_);
                // Pop to the nearest state that shifts the error token.
                int next = -1;
                while (sp_ > 0 && (next = shiftState(states_[sp_ - 1], tab_.yyerrcode)) < 0) sp_--;
                if (next < 0) {
                    *syntaxError = true;
                    return B_YY_SYNTAX_ERROR;
                }
                std::memcpy(result_, lexval_, size_);
                errors = kRecovering;
                state = static_cast<int16_t>(next);
                continue;
            }
            // Still recovering: drop the look-ahead (reading one when the
            // state erred without it, so that input is consumed) and try
            // again in the same state.
            if (la_ == kNoToken) la_ = lex();
            if (la_ == tab_.yyeofcode) return B_YY_SYNTAX_ERROR;
            la_ = kNoToken;
            push = false;
            continue;
        }

        // Reduce by `rule`: pop its right side, the goto on its left side
        // from the state below, then its action.
        KIV_ASSERT(static_cast<size_t>(rule) < tab_.yynprod);
        const size_t len = tab_.yyr2[rule];
        KIV_ASSERT(len < sp_);
        char *top = value(sp_ - 1);
        sp_ -= len;
        if (len > 0)
            std::memcpy(result_, value(sp_), size_);
        else
            std::memset(result_, 0, size_);
        const int lhs = tab_.yyr1[rule];
        KIV_ASSERT(lhs > 0 && static_cast<size_t>(lhs) < tab_.yynnonterm);
        const int base = tab_.yypgo[lhs];
        const int j = base + states_[sp_ - 1] + 1;
        KIV_ASSERT(base >= 0 && j >= 0);
        state = (j < tab_.yylast && tab_.yychk[tab_.yyact[j]] == -lhs) ? tab_.yyact[j] : tab_.yyact[base];
        KIV_TRY(pd_.yyacts(pd_.yyctx, top, static_cast<int16_t>(rule), result_));
    }
}

} // namespace

KIV_EXPORT size_t b_yyExpected(const B_YYTABLES *tab, const int16_t *states, size_t count, int32_t *codes, size_t max) {
    if (tab == nullptr || states == nullptr) return 0;
    // Token numbers run from 1 to below yylast (a shift checks its token
    // against yychk of an entry of yyact); one flag per number.
    const auto last = static_cast<size_t>(tab->yylast > 0 ? tab->yylast : 0);
    std::vector<bool> wanted;
    try {
        wanted.assign(last, false);
    } catch (const std::bad_alloc &) {
        return 0; // only a message goes without
    }
    auto take = [&](int token) {
        if (token > 0 && static_cast<size_t>(token) < last) wanted[static_cast<size_t>(token)] = true;
    };
    for (size_t i = 0; i < count; ++i) {
        const int16_t state = states[i];
        if (state < 0 || static_cast<size_t>(state) >= tab->yynstates) continue;
        if (tab->yypact[state] > kNoShifts)
            for (size_t token = 1; token < last; ++token)
                if (shiftState(*tab, state, static_cast<int>(token)) >= 0) take(static_cast<int>(token));
        if (tab->yydef[state] == -2) excaTokens(*tab, state, take);
    }
    size_t n = 0;
    for (size_t token = 1; token < last; ++token) {
        if (!wanted[token]) continue;
        const int32_t code = b_yyTokenCode(tab, static_cast<int16_t>(token));
        if (code < 0) continue;
        if (n < max) codes[n] = code;
        n++;
    }
    return n;
}

KIV_EXPORT int16_t b_yyparse(const B_YYPDATA *pd) {
    if (pd == nullptr || pd->yytab == nullptr || pd->yylex == nullptr || pd->yyacts == nullptr || pd->yytag == nullptr)
        return eINVNULLARG;
    OwnTag own;
    PSP_MEMTAG tag = pd->yytag;
    if (tag == B_YYTAG_OWN) {
        tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        if (tag == nullptr) return eNOMEMORY;
        own.adopt(tag);
    }
    Parser parser(*pd, tag);
    if (!parser.start()) return eNOMEMORY;
    bool syntaxError = false;
    const int16_t rc = parser.run(&syntaxError);
    own.release();
    // The stacks are gone with an own tag, so the callback must not use them.
    if (syntaxError && pd->yysyntaxerr != nullptr) pd->yysyntaxerr(pd->yyctx);
    return rc;
}
