// test_grammars.h - what the test grammars of the parser driver (expr.y,
// recover.y) share with the tests and the fuzz target that run them: the
// semantic value, the parse context the actions write to, and the generated
// records and action functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/parse/yyparse.h"

namespace testgrammar {

// The semantic value of every symbol of both grammars.
struct Value {
    uint64_t num; // a number token's value; an expression's value
    int32_t pos;  // where the token stood in the input, from 0
};

// One input token: its code (a character, NUM, SKIP) and a number's value.
struct Token {
    int32_t code;
    uint64_t num;
};

// The context of one parse. The test's lexer callback reads `tokens`; the
// grammars' actions write `result` (expr.y) and `events` (recover.y).
struct Context {
    const B_YYTABLES *tab = nullptr;
    std::vector<Token> tokens;
    size_t next = 0;
    int16_t endToken = 0; // what the lexer returns once the tokens are gone
    uint64_t result = 0;
    std::vector<std::string> events;
};

// The lexer of the tests: the next of c.tokens as the parser's token number
// (b_yyTokenNumber) with its value and position into *v; once they are gone,
// c.endToken when it is not 0, else the end of input.
inline int16_t nextToken(Context &c, Value *v) {
    const auto pos = static_cast<int32_t>(c.next);
    if (c.next >= c.tokens.size()) {
        *v = Value{0, pos};
        return c.endToken != 0 ? c.endToken : b_yyTokenNumber(c.tab, 0);
    }
    const Token &t = c.tokens[c.next++];
    *v = Value{t.num, pos};
    return b_yyTokenNumber(c.tab, t.code);
}

// The value of the tokens as an expression of expr.y, or nothing when they
// are not one: recursive descent with the usual precedence and left
// associativity, written from the language rather than from the tables, so
// that the tests can hold the generated tables against it.
class ExprRecogniser {
  public:
    explicit ExprRecogniser(const std::vector<Token> &t, int32_t numCode) : t_(t), num_(numCode) {}

    std::optional<uint64_t> run() {
        std::optional<uint64_t> v = expr(0);
        if (!v || i_ != t_.size()) return std::nullopt;
        return v;
    }

  private:
    bool at(int32_t code) const { return i_ < t_.size() && t_[i_].code == code; }

    std::optional<uint64_t> expr(int depth) {
        std::optional<uint64_t> v = term(depth);
        while (v && (at('+') || at('-'))) {
            const bool plus = at('+');
            i_++;
            const std::optional<uint64_t> r = term(depth);
            if (!r) return std::nullopt;
            v = plus ? *v + *r : *v - *r;
        }
        return v;
    }
    std::optional<uint64_t> term(int depth) {
        std::optional<uint64_t> v = factor(depth);
        while (v && at('*')) {
            i_++;
            const std::optional<uint64_t> r = factor(depth);
            if (!r) return std::nullopt;
            v = *v * *r;
        }
        return v;
    }
    std::optional<uint64_t> factor(int depth) {
        if (at(num_)) return t_[i_++].num;
        if (!at('(') || depth > 10000) return std::nullopt;
        i_++;
        std::optional<uint64_t> v = expr(depth + 1);
        if (!v || !at(')')) return std::nullopt;
        i_++;
        return v;
    }

    const std::vector<Token> &t_;
    int32_t num_;
    size_t i_ = 0;
};

} // namespace testgrammar

// Arithmetic over + - * and parentheses on NUM, without error productions.
extern const B_YYTABLES expr_tables;
int16_t expr_actions(B_PYYCONTEXT ctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);

// Statements ended by ';' with error productions at two levels: a statement
// and an item of a bracketed list.
extern const B_YYTABLES recover_tables;
int16_t recover_actions(B_PYYCONTEXT ctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);
