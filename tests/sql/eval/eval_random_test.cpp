// eval_random_test.cpp - randomized checks of the evaluator:
//  - folded against evaluated: a random expression over constants (the
//    compiler folds its arithmetic and concatenation) gives the same type,
//    status and value, or fails with the same code, as the same tree over
//    columns bound to those constants;
//  - three-valued logic: random conditions of AND, OR, NOT, comparisons,
//    IS [NOT] NULL, BETWEEN and IN lists with NULLs agree with a small
//    reference interpreter written here, in WHERE and as a result column;
//  - stack depth: random expressions whose deepest point is known get
//    exactly that stack in the packet and run clean on it (the asan preset
//    allocates the stack as a block of its own, so a push past it shows).
//
// Each test runs a fixed number of cases from a fixed seed; a failure
// prints the seed and the expression. KIV_EVAL_SEED=<n> runs the tests
// from seed n instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "eval_run.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_code.h"
#include "sql/sql_expr.h"
#include "sql/sql_parse.h"
#include "sql/values/value_ops.h"

namespace {

uint64_t seedOf(uint64_t fixed) {
    const char *env = std::getenv("KIV_EVAL_SEED");
    return env != nullptr && *env != '\0' ? std::strtoull(env, nullptr, 10) : fixed;
}

class Rng {
  public:
    explicit Rng(uint64_t seed) : gen_(seed) {}
    // 0 .. n - 1
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <class T, size_t N>
    const T &pick(const T (&a)[N]) {
        return a[below(N)];
    }

  private:
    std::mt19937_64 gen_;
};

// ---- folded against evaluated ----------------------------------------------------------

// The classes of constants, each with a column type of the table and a pool
// of literal texts (negative numbers are folded sign changes).
enum Cls { kI16, kI32, kI64, kDbl, kDec, kChr, kDate, kTime, kTs, kClasses };

struct ClassInfo {
    const char *prefix; // column names: prefix0 .. prefix5
    const char *ddl;
    std::vector<const char *> literals;
};

const ClassInfo kClassInfo[kClasses] = {
    {"s", "INT16", {"0", "1", "7", "32767", "(-1)", "(-32767)", "NULL"}},
    {"i", "INT32", {"32768", "2147483647", "100000", "(-2147483647)", "NULL"}},
    {"b", "INT64", {"2147483648", "9223372036854775807", "(-9223372036854775807)", "4000000000", "NULL"}},
    {"f", "DOUBLE", {"1.5", "0.25", "2.5e3", "(-3.75)", "1e300", "NULL"}},
    {"n", "DECIMAL(32,8)", {"12345678901234567.5", "0.12345678901234567", "(-98765432109876543.21)", "NULL"}},
    {"c", "CHAR(40)", {"'abc'", "''", "'x y'", "'abd'", "NULL"}},
    // No NULL among the dates and times: the compiler types an untyped NULL
    // beside a date as that date (DATE '...' + NULL reads as a sum of two
    // dates), where a column holds the date's own type.
    {"d", "DATE", {"DATE '2024-01-31'", "DATE '2000-02-29'", "DATE '1999-12-31'"}},
    {"t", "TIME", {"TIME '10:00:00'", "TIME '23:59:59'", "TIME '00:00:01'"}},
    {"ts", "TIMESTAMP", {"DATETIME '2024-01-31 10:00:00'", "DATETIME '1999-12-31 23:59:59'"}},
};

constexpr int kColumnsPerClass = 6;

std::string tableDdl() {
    std::string ddl = "CREATE TABLE t (";
    for (int c = 0; c < kClasses; ++c) {
        for (int k = 0; k < kColumnsPerClass; ++k) {
            if (c > 0 || k > 0) ddl += ", ";
            ddl += std::string(kClassInfo[c].prefix) + std::to_string(k) + " " + kClassInfo[c].ddl;
        }
    }
    return ddl + ");\n";
}

bool isInteger(Cls c) { return c <= kI64; }

// An expression in its two forms: over literals and over columns.
struct Expr {
    std::string lit;
    std::string col;
};

Expr join(const Expr &a, const char *op, const Expr &b) {
    return {"(" + a.lit + " " + op + " " + b.lit + ")", "(" + a.col + " " + op + " " + b.col + ")"};
}

bool isArithmetic(const char *op) {
    return std::strcmp(op, "+") == 0 || std::strcmp(op, "-") == 0 || std::strcmp(op, "*") == 0 ||
           std::strcmp(op, "/") == 0 || std::strcmp(op, "%") == 0;
}

// Builds random expressions; each literal used becomes a column bound to
// its value (a literal used again reads the same column).
class Generator {
  public:
    explicit Generator(Rng &rng) : rng_(rng) {}

    struct Leaf {
        Cls cls;
        int column;
        const char *text;
    };
    const std::vector<Leaf> &leaves() const { return leaves_; }
    // The column forms of every arithmetic the expression holds.
    const std::vector<std::string> &arithmetic() const { return arith_; }

    // A literal of class c (never NULL when notNull).
    Expr leaf(Cls c, bool notNull = false) {
        const std::vector<const char *> &pool = kClassInfo[c].literals;
        const char *text = pool[rng_.below(pool.size())];
        while (notNull && std::strcmp(text, "NULL") == 0) text = pool[rng_.below(pool.size())];
        int used = 0;
        for (const Leaf &l : leaves_) {
            if (l.cls != c) continue;
            if (std::strcmp(l.text, text) == 0) return named(l);
            ++used;
        }
        if (used == kColumnsPerClass) {
            // Every column of the class holds a value: read one again.
            for (const Leaf &l : leaves_)
                if (l.cls == c) return named(l);
        }
        leaves_.push_back(Leaf{c, used, text});
        return named(leaves_.back());
    }

    // A numeric expression; *cls is its class as far as the operands go.
    Expr numeric(int depth, Cls *cls) {
        if (depth == 0 || rng_.chance(30)) {
            if (rng_.chance(15)) {
                // Days between two dates, seconds between two times.
                const Cls dc = rng_.chance(50) ? kDate : kTime;
                *cls = kI32;
                return op(leaf(dc), "-", leaf(dc));
            }
            static const Cls kNum[] = {kI16, kI32, kI64, kDbl, kDec};
            *cls = rng_.pick(kNum);
            return leaf(*cls);
        }
        if (rng_.chance(8)) {
            Expr e = numeric(depth - 1, cls);
            arith_.push_back("(-" + e.col + ")");
            return {"(-" + e.lit + ")", "(-" + e.col + ")"};
        }
        Cls lc = kI16, rc = kI16;
        const Expr l = numeric(depth - 1, &lc);
        const Expr r = numeric(depth - 1, &rc);
        static const char *kOps[] = {"+", "-", "*", "/", "%"};
        const char *op = rng_.pick(kOps);
        if (std::strcmp(op, "%") == 0 && !(isInteger(lc) && isInteger(rc))) op = "*";
        *cls = std::max(lc, rc);
        return this->op(l, op, r);
    }

    Expr dateLike(int depth, Cls *cls) {
        static const Cls kKinds[] = {kDate, kTime, kTs};
        *cls = rng_.pick(kKinds);
        Expr e = leaf(*cls);
        for (int i = 0; i < depth && rng_.chance(60); ++i) {
            static const Cls kInts[] = {kI16, kI32};
            // Not NULL: beside a date an untyped NULL reads as a date.
            const Expr n = *cls == kTs && rng_.chance(30) ? leaf(kDbl, true) : leaf(rng_.pick(kInts), true);
            e = op(e, rng_.chance(50) ? "+" : "-", n);
        }
        return e;
    }

    Expr text(int depth) {
        if (depth == 0 || rng_.chance(40)) return leaf(kChr);
        return op(text(depth - 1), "||", text(depth - 1));
    }

    // A value of some kind.
    Expr value(int depth, Cls *cls) {
        const size_t k = rng_.below(10);
        if (k < 6) return numeric(depth, cls);
        if (k < 8) return dateLike(depth, cls);
        *cls = kChr;
        return text(depth);
    }

    // Values that compare with each other: of one family (numbers, one
    // kind of date or time, texts).
    void comparable(int depth, Expr *a, Expr *b, Expr *c = nullptr) {
        Cls ca = kI16, cb = kI16;
        const size_t k = rng_.below(10);
        if (k < 6) {
            *a = numeric(depth, &ca);
            *b = numeric(depth, &cb);
            if (c != nullptr) *c = numeric(0, &cb);
        } else if (k < 8) {
            *a = dateLike(depth, &ca);
            *b = leaf(ca);
            if (c != nullptr) *c = leaf(ca);
        } else {
            *a = text(depth);
            *b = text(depth);
            if (c != nullptr) *c = text(0);
        }
    }

    Expr condition(int depth) {
        const size_t k = rng_.below(depth == 0 ? 5 : 8);
        Expr a, b, c;
        switch (k) {
            case 0: {
                comparable(depth > 0 ? depth - 1 : 0, &a, &b);
                static const char *kRel[] = {"=", "<>", "<", "<=", ">", ">="};
                return join(a, rng_.pick(kRel), b);
            }
            case 1: {
                comparable(depth > 0 ? depth - 1 : 0, &a, &b, &c);
                const char *op = rng_.chance(30) ? " NOT BETWEEN " : " BETWEEN ";
                return {"(" + a.lit + op + b.lit + " AND " + c.lit + ")",
                        "(" + a.col + op + b.col + " AND " + c.col + ")"};
            }
            case 2: {
                Cls cls = kI16;
                a = numeric(depth > 0 ? depth - 1 : 0, &cls);
                Expr list = numeric(0, &cls);
                const size_t n = rng_.below(3);
                for (size_t i = 0; i < n; ++i) {
                    const Expr item = numeric(0, &cls);
                    list = {list.lit + ", " + item.lit, list.col + ", " + item.col};
                }
                const char *op = rng_.chance(30) ? " NOT IN (" : " IN (";
                return {"(" + a.lit + op + list.lit + "))", "(" + a.col + op + list.col + "))"};
            }
            case 3:
            case 4: {
                Cls cls = kI16;
                a = value(depth > 0 ? depth - 1 : 0, &cls);
                const char *op = k == 3 ? " IS NULL)" : " IS NOT NULL)";
                return {"(" + a.lit + op, "(" + a.col + op};
            }
            case 5:
                a = condition(depth - 1);
                return {"(NOT " + a.lit + ")", "(NOT " + a.col + ")"};
            default:
                return join(condition(depth - 1), k == 6 ? "AND" : "OR", condition(depth - 1));
        }
    }

  private:
    Expr op(const Expr &a, const char *text, const Expr &b) {
        const Expr e = join(a, text, b);
        if (isArithmetic(text)) arith_.push_back(e.col);
        return e;
    }
    Expr named(const Leaf &l) { return {l.text, std::string(kClassInfo[l.cls].prefix) + std::to_string(l.column)}; }

    Rng &rng_;
    std::vector<Leaf> leaves_;
    std::vector<std::string> arith_;
};

class EvalRandom : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase(tableDdl().c_str());
    }

    // A deep copy of v in the fixture's tag, so that it outlives the row.
    KIV_VALUE keep(const KIV_VALUE &v) {
        KIV_VALUE out;
        kiv_valueInit(&out);
        EXPECT_EQ(sOKAY, kiv_valueCopyEx(&out, &v, 0, tag_));
        out.tag = nullptr;
        return out;
    }

    // The value of one literal as the compiler makes it: the result of
    // "SELECT literal FROM t".
    std::optional<KIV_VALUE> literalValue(const char *text) {
        const kivtest::EvalResult r = evalSelect(text, {});
        if (r.rc != sOKAY) {
            ADD_FAILURE() << "literal " << text << ": " << r.rc << " " << r.info;
            return std::nullopt;
        }
        return keep(r.value);
    }

    // The bound values for the leaves of g: the column of each leaf holds
    // its literal's value; the others are NULL.
    bool bindings(const Generator &g, std::vector<KIV_VALUE> *values) {
        values->assign(static_cast<size_t>(kClasses) * kColumnsPerClass, value_cases::nullOf(KIV_INT32));
        for (const Generator::Leaf &l : g.leaves()) {
            const std::optional<KIV_VALUE> v = literalValue(l.text);
            if (!v) return false;
            (*values)[static_cast<size_t>(l.cls) * kColumnsPerClass + static_cast<size_t>(l.column)] = *v;
        }
        return true;
    }

    // Whether one of the arithmetic parts of g, over values, has the
    // data-loss status.
    bool losesData(const Generator &g, const std::vector<KIV_VALUE> &values) {
        for (const std::string &part : g.arithmetic()) {
            const kivtest::EvalResult r = evalSelect(part, values);
            if (r.rc == sOKAY && r.value.status == vsDATALOSS) return true;
        }
        return false;
    }

    kivtest::Tag tag_;
};

// Same type, status and value; both failing with one code.
::testing::AssertionResult sameOutcome(const kivtest::EvalResult &folded, const kivtest::EvalResult &evaluated,
                                       PSP_MEMTAG tag) {
    if (folded.rc != evaluated.rc)
        return ::testing::AssertionFailure() << "codes " << folded.rc << " (" << folded.info << ") and " << evaluated.rc
                                             << " (" << evaluated.info << ")";
    if (folded.rc != sOKAY) return ::testing::AssertionSuccess();
    const KIV_VALUE &a = folded.value;
    const KIV_VALUE &b = evaluated.value;
    if (a.type != b.type) return ::testing::AssertionFailure() << "types " << a.type << " and " << b.type;
    if (a.status != b.status) return ::testing::AssertionFailure() << "statuses " << a.status << " and " << b.status;
    if (a.status != vsOKAY) return ::testing::AssertionSuccess();
    EEE_DATA ctx{sOKAY, nullptr, tag};
    const int16_t c = eeeCompare(&a, &b, KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, &ctx);
    if (c != 0 || ctx.stat != sOKAY)
        return ::testing::AssertionFailure() << "values differ (compare " << c << ", code " << ctx.stat << ")";
    return ::testing::AssertionSuccess();
}

TEST_F(EvalRandom, FoldedConstantsEqualEvaluatedColumns) {
    const uint64_t seed = seedOf(20261215);
    Rng rng(seed);
    constexpr int kCases = 150;
    int folded = 0;
    int ran = 0;
    for (int i = 0; i < kCases; ++i) {
        Generator g(rng);
        Cls cls = kI16;
        // Values as a result column; conditions (whose comparisons are not
        // folded, only their operands) in WHERE.
        const bool condition = rng.chance(30);
        const Expr e = condition ? g.condition(2) : g.value(3, &cls);
        SCOPED_TRACE("KIV_EVAL_SEED=" + std::to_string(seed) + " case " + std::to_string(i) + ": " + e.lit + "  |  " +
                     e.col);
        std::vector<KIV_VALUE> values;
        ASSERT_TRUE(bindings(g, &values));
        kivtest::EvalResult lit = condition ? evalWhere(e.lit, {}) : evalSelect(e.lit, {});
        // The generator writes only what the grammar and the types accept:
        // a failure is one of the values'.
        ASSERT_TRUE(lit.rc == sOKAY || lit.rc == eRANGE || lit.rc == eDIVBY0) << lit.rc << " " << lit.info;
        ran += lit.rc == sOKAY ? 1 : 0;
        // A whole constant tree folds into one literal: the column's code is
        // the literal and its store.
        if (!condition && lit.rc == sOKAY && sxp_->pcode[sxp_->rcols[0].xpos] == OP_VALUE) ++folded;
        if (lit.rc == sOKAY) lit.value = keep(lit.value); // the next prepare frees the row's payload
        const kivtest::EvalResult col = condition ? evalWhere(e.col, values) : evalSelect(e.col, values);
        if (lit.rc == eRANGE && col.rc != eRANGE) {
            // A fold whose result overflows refuses the statement, where the
            // same arithmetic at run time gives its value the data-loss
            // status (which later operators pass on or read, and the fetch
            // reports), and the evaluation goes on (to a division by zero
            // that the fold had not reached, say): one of the arithmetic
            // parts must lose data.
            EXPECT_TRUE(losesData(g, values)) << "the fold overflowed, the evaluation did not";
            continue;
        }
        ASSERT_TRUE(sameOutcome(lit, col, tag_));
    }
    // Most cases run, and have something to fold.
    EXPECT_GT(ran, kCases / 2);
    EXPECT_GT(folded, kCases / 4);
}

TEST_F(EvalRandom, CasesFoundByTheComparison) {
    // A timestamp moved by a real number of seconds: folded, and typed as a
    // timestamp over columns too (the types once refused the columns).
    // An overflowing fold refuses the statement where the columns' value
    // has the data-loss status; a division by zero is left to run time.
    struct Case {
        const char *lit;
        const char *col; // over f0, ts0, b0, i0 and s0
    };
    const Case cases[] = {
        {"DATETIME '2024-01-31 10:00:00' + 1.5", "ts0 + f0"},
        {"1.5 + DATETIME '2024-01-31 10:00:00'", "f0 + ts0"},
        {"DATETIME '2024-01-31 10:00:00' - 0.25", "ts0 - f0"},
        {"9223372036854775807 * 2147483648", "b0 * i0"},
        {"9223372036854775807 / 0", "b0 / s0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lit) + "  |  " + c.col);
        std::vector<KIV_VALUE> values(static_cast<size_t>(kClasses) * kColumnsPerClass, value_cases::nullOf(KIV_INT32));
        const auto at = [&](Cls cls, const char *text) {
            const std::optional<KIV_VALUE> v = literalValue(text);
            ASSERT_TRUE(v.has_value());
            values[static_cast<size_t>(cls) * kColumnsPerClass] = *v;
        };
        at(kDbl, std::strstr(c.lit, "0.25") != nullptr ? "0.25" : "1.5");
        at(kTs, "DATETIME '2024-01-31 10:00:00'");
        at(kI64, "9223372036854775807");
        at(kI32, "2147483648");
        at(kI16, "0");
        kivtest::EvalResult lit = evalSelect(c.lit, {});
        if (lit.rc == sOKAY) lit.value = keep(lit.value);
        const kivtest::EvalResult col = evalSelect(c.col, values);
        if (lit.rc == eRANGE) {
            ASSERT_EQ(sOKAY, col.rc) << col.info;
            EXPECT_EQ(vsDATALOSS, col.value.status);
            continue;
        }
        EXPECT_TRUE(sameOutcome(lit, col, tag_));
        if (lit.rc == sOKAY) {
            EXPECT_EQ(KIV_TIMESTAMP, lit.value.type);
        }
    }
}

// ---- three-valued logic against a reference ------------------------------------------------

// A truth value: 1 TRUE, 0 FALSE, -1 UNKNOWN; an operand: a number or NULL.
using Opd = std::optional<int>;

// The reference: SQL's three-valued tables, nothing of the engine.
int16_t tNot(int16_t a) { return a < 0 ? a : static_cast<int16_t>(1 - a); }
int16_t tAnd(int16_t a, int16_t b) { return a == 0 || b == 0 ? 0 : (a < 0 || b < 0 ? -1 : 1); }
int16_t tOr(int16_t a, int16_t b) { return a == 1 || b == 1 ? 1 : (a < 0 || b < 0 ? -1 : 0); }
int16_t tCmp(const Opd &a, const Opd &b, int rel) {
    if (!a || !b) return -1;
    const int d = *a < *b ? -1 : (*a > *b ? 1 : 0);
    const bool r[] = {d == 0, d != 0, d<0, d <= 0, d> 0, d >= 0};
    return r[rel] ? 1 : 0;
}
int16_t tBetween(const Opd &v, const Opd &lo, const Opd &hi) { return tAnd(tCmp(v, lo, 5), tCmp(v, hi, 3)); }
int16_t tIn(const Opd &v, const std::vector<Opd> &items) {
    int16_t t = 0;
    for (const Opd &x : items) t = tOr(t, tCmp(v, x, 0));
    return t;
}

// A random condition over the columns a0 .. a5 (INT32), small numbers and
// NULLs, with its truth under the reference.
struct Cond {
    std::string text;
    int16_t truth;
};

class CondGen {
  public:
    CondGen(Rng &rng, const std::vector<Opd> &columns, bool nullLowBound)
        : rng_(rng), cols_(columns), nullLow_(nullLowBound) {}

    Cond make(int depth) {
        const size_t k = rng_.below(depth == 0 ? 4 : 7);
        switch (k) {
            case 0: {
                static const char *kRel[] = {"=", "<>", "<", "<=", ">", ">="};
                const size_t rel = rng_.below(6);
                const auto [at, a] = operand(true);
                const auto [bt, b] = operand(false);
                return {"(" + at + " " + kRel[rel] + " " + bt + ")", tCmp(a, b, static_cast<int>(rel))};
            }
            case 1: {
                const auto [vt, v] = operand(true);
                auto [lt, lo] = operand(false);
                if (!nullLow_ && !lo) std::tie(lt, lo) = number();
                const auto [ht, hi] = operand(false);
                const bool negate = rng_.chance(40);
                const int16_t t = tBetween(v, lo, hi);
                return {"(" + vt + (negate ? " NOT" : "") + " BETWEEN " + lt + " AND " + ht + ")",
                        negate ? tNot(t) : t};
            }
            case 2: {
                const auto [vt, v] = operand(true);
                std::string list;
                std::vector<Opd> items;
                const size_t n = 1 + rng_.below(4);
                for (size_t i = 0; i < n; ++i) {
                    const auto [it, x] = operand(false);
                    list += (i > 0 ? ", " : "") + it;
                    items.push_back(x);
                }
                const bool negate = rng_.chance(40);
                const int16_t t = tIn(v, items);
                return {"(" + vt + (negate ? " NOT IN (" : " IN (") + list + "))", negate ? tNot(t) : t};
            }
            case 3: {
                const auto [vt, v] = operand(true);
                const bool negate = rng_.chance(50);
                const int16_t t = v ? 0 : 1;
                return {"(" + vt + (negate ? " IS NOT NULL)" : " IS NULL)"), negate ? tNot(t) : t};
            }
            case 4: {
                const Cond a = make(depth - 1);
                return {"(NOT " + a.text + ")", tNot(a.truth)};
            }
            default: {
                const Cond a = make(depth - 1);
                const Cond b = make(depth - 1);
                return k == 5 ? Cond{"(" + a.text + " AND " + b.text + ")", tAnd(a.truth, b.truth)}
                              : Cond{"(" + a.text + " OR " + b.text + ")", tOr(a.truth, b.truth)};
            }
        }
    }

  private:
    std::pair<std::string, Opd> number() {
        const int n = static_cast<int>(rng_.below(4));
        return {std::to_string(n), n};
    }
    // A column, a number or NULL (a tested value is never a bare NULL).
    std::pair<std::string, Opd> operand(bool tested) {
        const size_t k = rng_.below(10);
        if (k < 6 || tested) {
            const size_t c = rng_.below(cols_.size());
            return {"a" + std::to_string(c), cols_[c]};
        }
        if (k < 9) return number();
        return {"NULL", std::nullopt};
    }

    Rng &rng_;
    const std::vector<Opd> &cols_;
    bool nullLow_;
};

constexpr char kCondDdl[] = "CREATE TABLE t (a0 INT32, a1 INT32, a2 INT32, a3 INT32, a4 INT32, a5 INT32);\n";

class EvalThreeValued : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase(kCondDdl);
    }

    void runCases(uint64_t seed, int count, bool nullLowBound) {
        Rng rng(seed);
        for (int i = 0; i < count; ++i) {
            std::vector<Opd> cols(6);
            std::vector<KIV_VALUE> values;
            for (Opd &c : cols) {
                if (!rng.chance(25)) c = static_cast<int>(rng.below(4));
                values.push_back(c ? value_cases::i32(*c) : value_cases::nullOf(KIV_INT32));
            }
            CondGen gen(rng, cols, nullLowBound);
            const Cond c = gen.make(static_cast<int>(rng.below(4)));
            std::string row;
            for (const Opd &o : cols) row += (o ? std::to_string(*o) : std::string("NULL")) + " ";
            SCOPED_TRACE("KIV_EVAL_SEED=" + std::to_string(seed) + " case " + std::to_string(i) + ": " + c.text +
                         "  with a0..a5 = " + row);
            const kivtest::EvalResult where = evalWhere(c.text, values);
            ASSERT_EQ(sOKAY, where.rc) << where.info;
            EXPECT_EQ(c.truth, where.truth());
            // As a result column: 1, 0 or -1 through IF.
            const kivtest::EvalResult column =
                evalSelect("IF(" + c.text + ", 1, IF(NOT " + c.text + ", 0, -1))", values);
            ASSERT_EQ(sOKAY, column.rc) << column.info;
            EXPECT_EQ(c.truth, column.value.vt.i16v);
        }
    }
};

TEST_F(EvalThreeValued, RandomConditionsAgreeWithTheReference) { runCases(seedOf(89), 400, false); }

// x BETWEEN NULL AND y is (x >= NULL) AND (x <= y): FALSE when x > y, and
// NOT BETWEEN then TRUE, even though the first comparison is UNKNOWN.
TEST_F(EvalThreeValued, BetweenANullLowBoundAndASmallerHighOne) {
    const std::vector<KIV_VALUE> five = {value_cases::i32(5)};
    EXPECT_EQ(ZSQL_FALSE, evalWhere("a0 BETWEEN NULL AND 3", five).truth());
    EXPECT_EQ(ZSQL_TRUE, evalWhere("a0 NOT BETWEEN NULL AND 3", five).truth());
    runCases(seedOf(8989), 400, true);
}

// ---- stack depth ----------------------------------------------------------------------------

// A random expression over INT32 columns with the number of stack values
// it needs above the base slot, counted the way the evaluator pushes: an
// operand is evaluated above the values of the operands before it.
struct Deep {
    std::string text;
    uint32_t need;
};

class DeepGen {
  public:
    explicit DeepGen(Rng &rng) : rng_(rng) {}

    Deep value(int depth) {
        if (depth == 0 || rng_.chance(15)) return column();
        switch (rng_.below(6)) {
            case 0: {
                const Deep a = value(depth - 1);
                return {"(-" + a.text + ")", a.need};
            }
            case 1: {
                const Deep c = condition(depth - 1), a = value(depth - 1), b = value(depth - 1);
                return {"IF(" + c.text + ", " + a.text + ", " + b.text + ")",
                        std::max({c.need, 1 + a.need, 1 + b.need})};
            }
            default: {
                static const char *kOps[] = {"+", "-", "*"};
                const Deep a = value(depth - 1), b = value(depth - 1);
                return {"(" + a.text + " " + rng_.pick(kOps) + " " + b.text + ")", std::max(a.need, 1 + b.need)};
            }
        }
    }

    Deep condition(int depth) {
        const size_t k = depth == 0 ? 0 : rng_.below(5);
        switch (k) {
            case 0:
            case 1: {
                // Comparisons of expressions (no column = constant, which
                // the compiler may turn into an IN list).
                static const char *kRel[] = {"<", "<=", ">", ">=", "<>"};
                const Deep a = value(depth > 0 ? depth - 1 : 0), b = value(depth > 0 ? depth - 1 : 0);
                return {"(" + a.text + " " + rng_.pick(kRel) + " " + b.text + ")", std::max(a.need, 1 + b.need)};
            }
            case 2: {
                const Deep v = value(depth - 1), lo = value(depth - 1), hi = value(depth - 1);
                return {"(" + v.text + " BETWEEN " + lo.text + " AND " + hi.text + ")",
                        std::max({v.need, 1 + lo.need, 2 + hi.need})};
            }
            case 3: {
                Deep v = value(depth - 1);
                std::string list;
                uint32_t need = v.need;
                const uint32_t n = 1 + static_cast<uint32_t>(rng_.below(4));
                for (uint32_t i = 0; i < n; ++i) {
                    const Deep item = value(depth - 1);
                    list += (i > 0 ? ", " : "") + item.text;
                    need = std::max(need, 1 + i + item.need);
                }
                return {"(" + v.text + " IN (" + list + "))", need};
            }
            default: {
                const Deep a = condition(depth - 1), b = condition(depth - 1);
                return {"(" + a.text + (rng_.chance(50) ? " AND " : " OR ") + b.text + ")",
                        std::max(a.need, 1 + b.need)};
            }
        }
    }

  private:
    Deep column() { return {"a" + std::to_string(rng_.below(6)), 1}; }
    Rng &rng_;
};

class EvalStackDepth : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase(kCondDdl);
    }
};

TEST_F(EvalStackDepth, TheStackIsWhatTheDeepestExpressionNeeds) {
    const uint64_t seed = seedOf(1215);
    Rng rng(seed);
    std::vector<KIV_VALUE> values;
    for (int i = 0; i < 6; ++i) values.push_back(value_cases::i32(i + 2));
    for (int i = 0; i < 120; ++i) {
        DeepGen g(rng);
        const bool where = rng.chance(40);
        const Deep d =
            where ? g.condition(1 + static_cast<int>(rng.below(5))) : g.value(1 + static_cast<int>(rng.below(6)));
        const uint32_t slots = std::max<uint32_t>(ZSQL_XSTACK_INITIAL, ZSQL_XSTACK_BASE + d.need);
        SCOPED_TRACE("KIV_EVAL_SEED=" + std::to_string(seed) + " case " + std::to_string(i) + ": " + d.text +
                     " needs " + std::to_string(slots));
        const kivtest::EvalResult r = where ? evalWhere(d.text, values) : evalSelect(d.text, values);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(slots, packet()->xstacksz);
    }
}

TEST_F(EvalStackDepth, RightNestedChainsReachTheirDepth) {
    // a0 + (a1 + (a2 + ...)) with n columns holds n values at its deepest
    // point: the stack is n + 1 values with the base slot, and the code
    // runs to the last of them.
    std::vector<KIV_VALUE> values;
    for (int i = 0; i < 6; ++i) values.push_back(value_cases::i32(1));
    for (int n = 1; n <= 40; ++n) {
        std::string text = "a" + std::to_string(n % 6);
        for (int k = n - 1; k > 0; --k) text = "a" + std::to_string(k % 6) + " + (" + text + ")";
        SCOPED_TRACE(text);
        const kivtest::EvalResult r = evalSelect(text, values);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(std::max<uint32_t>(ZSQL_XSTACK_INITIAL, static_cast<uint32_t>(n) + 1), packet()->xstacksz);
        EXPECT_EQ(n, n == 1 ? int64_t{r.value.vt.i32v} : r.value.vt.i64v);
    }
}

} // namespace
