// sql_modify_model_test.cpp - random INSERT, UPDATE and DELETE statements
// against a model of the rows (sql_modify_model.h); after each statement a
// SELECT, a walk of every key through core cursors and a table scan agree
// with it. Also the model's own rules on small cases, and the check itself
// shown to catch rows that differ (rows loaded through the core).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_api_run.h"
#include "sql_modify_model.h"

namespace kivtest::sqlapi::modmodel {

using kivmodify::Cond;
using kivmodify::Expr;
using kivmodify::Model;
using kivmodify::Outcome;
using kivmodify::Row;
using kivmodify::Rows;
using kivmodify::Stmt;
using kivmodify::Val;

Val iv(int64_t v) { return Val::num(v); }
Val tv(const char *v) { return Val::text(v); }
const Val kNul = Val::null();

class ModifyModelTest : public SqlApiTest {
  protected:
    const char *ddl() const override {
        static const std::string text = kivmodify::schemaDdl();
        return text.c_str();
    }
    void loadRows() override {}

    kivmodify::Runner runner() {
        kivmodify::Runner r;
        r.hdbc = hdbc_;
        r.db = db_;
        return r;
    }

    // Empties every table and ends any transaction, for a replay.
    void reset() {
        (void)kiv_sqlEndRollback(hdbc_); // none may be open
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1"));
        ASSERT_EQ(sOKAY, kiv_sqlDeleteAllRowsFromDatabase(hdbc_, kApiDb)) << lastInfo();
    }

    // Runs stmts from empty tables: the first disagreement, or "".
    std::string replay(const std::vector<Stmt> &stmts, bool autocommit, size_t &budget) {
        reset();
        EXPECT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", autocommit ? "1" : "0"));
        kivmodify::Runner r = runner();
        for (const Stmt &s : stmts) {
            if (budget > 0) --budget;
            std::string err = r.step(s);
            if (!err.empty()) return err;
        }
        return "";
    }

    // The statements up to the first disagreement, shortened while the
    // shorter sequence still disagrees (chunks, then single statements,
    // within a budget of replayed statements), as SQL text.
    std::string shrink(std::vector<Stmt> stmts, bool autocommit) {
        size_t budget = 20000;
        std::string last = replay(stmts, autocommit, budget);
        for (size_t chunk = stmts.size() / 2; chunk >= 1 && budget > 0; chunk /= 2) {
            for (size_t at = 0; at + 1 < stmts.size() && budget > 0;) {
                std::vector<Stmt> fewer = stmts;
                const size_t end = std::min(at + chunk, stmts.size() - 1); // keep the failing statement
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                            fewer.begin() + static_cast<std::ptrdiff_t>(end));
                std::string err = replay(fewer, autocommit, budget);
                if (!err.empty()) {
                    stmts = std::move(fewer);
                    last = std::move(err);
                } else {
                    at += chunk;
                }
            }
        }
        std::string out = "shortest sequence found (" + std::to_string(stmts.size()) + " statements";
        out += autocommit ? ")" : ", autocommit off)";
        out += ":\n";
        for (const Stmt &s : stmts) out += "  " + kivmodify::stmtSql(s) + ";\n";
        return out + "its disagreement: " + last;
    }

    // count statements from seed; stops at the first disagreement and
    // reports it with a shortened sequence.
    void randomRun(uint64_t seed, size_t count, bool autocommit) {
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", autocommit ? "1" : "0"));
        kivmodify::Source src(seed);
        kivmodify::Generator gen(src);
        kivmodify::Runner r = runner();
        std::vector<Stmt> stmts;
        for (size_t i = 0; i < count; ++i) {
            stmts.push_back(gen.next(r.model, !autocommit));
            const std::string err = r.step(stmts.back());
            if (!err.empty()) {
                ADD_FAILURE() << "seed " << seed << ", statement " << i << ": " << err << "\n"
                              << shrink(stmts, autocommit);
                return;
            }
        }
        if (!autocommit) {
            Stmt end;
            end.kind = Stmt::kRollback;
            EXPECT_EQ("", r.step(end));
        }
    }
};

// Several hundred random statements per seed under autocommit: each gives
// the code, or the row count and the rows, that the model predicts, and
// after each the SELECT, the key walks and the table scan agree with it.
TEST_F(ModifyModelTest, RandomStatementsAgreeWithTheModel) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        ASSERT_NO_FATAL_FAILURE(reset());
        SCOPED_TRACE("seed " + std::to_string(seed));
        randomRun(seed, 400, true);
    }
}

// The same with autocommit off: statements inside a transaction, now and
// then a COMMIT (the model keeps its rows) or a ROLLBACK (the model takes
// back the rows of the last commit); a failing statement changes nothing
// of the transaction's earlier work.
TEST_F(ModifyModelTest, TransactionsAgreeWithTheModel) {
    for (uint64_t seed : {11u, 12u}) {
        ASSERT_NO_FATAL_FAILURE(reset());
        SCOPED_TRACE("seed " + std::to_string(seed));
        randomRun(seed, 300, false);
    }
}

// The check reads the rows three ways and compares each with the model: a
// model that lacks a row, holds a changed value or an extra row is caught,
// and so is the right model's absence of a difference.
TEST_F(ModifyModelTest, CheckCatchesRowsThatDiffer) {
    insertRows("m", {"id", "u", "k", "n", "x", "s"},
               {{1, 10, 3, 7, -2, "ab"}, {2, nullptr, 3, 0, nullptr, nullptr}, {5, 11, nullptr, 7, 4, "b"}});
    insertRows("p", {"pid", "v", "w"}, {{1, "zz", 0}, {2, "a", nullptr}, {3, "a", 2}});
    kivmodify::Runner r = runner();
    r.model[0] = {{iv(1), iv(10), iv(3), iv(7), iv(-2), tv("ab")},
                  {iv(2), kNul, iv(3), iv(0), kNul, kNul},
                  {iv(5), iv(11), kNul, iv(7), iv(4), tv("b")}};
    r.model[1] = {{iv(1), tv("zz"), iv(0)}, {iv(2), tv("a"), kNul}, {iv(3), tv("a"), iv(2)}};
    EXPECT_EQ("", r.checkAll());

    struct Case {
        const char *what;
        size_t table;
        Rows rows;
    } const cases[] = {
        {"a row missing",
         0,
         {{iv(1), iv(10), iv(3), iv(7), iv(-2), tv("ab")}, {iv(2), kNul, iv(3), iv(0), kNul, kNul}}},
        {"NULL for a value",
         0,
         {{iv(1), iv(10), iv(3), iv(7), iv(-2), tv("ab")},
          {iv(2), kNul, iv(3), iv(0), kNul, kNul},
          {iv(5), iv(11), kNul, iv(7), iv(4), kNul}}},
        {"a value for NULL",
         0,
         {{iv(1), iv(10), iv(3), iv(7), iv(-2), tv("ab")},
          {iv(2), kNul, iv(3), iv(0), iv(0), kNul},
          {iv(5), iv(11), kNul, iv(7), iv(4), tv("b")}}},
        {"an extra row",
         1,
         {{iv(1), tv("zz"), iv(0)}, {iv(2), tv("a"), kNul}, {iv(3), tv("a"), iv(2)}, {iv(4), tv("a"), iv(2)}}},
        {"a text changed", 1, {{iv(1), tv("zz"), iv(0)}, {iv(2), tv("ab"), kNul}, {iv(3), tv("a"), iv(2)}}},
    };
    for (const Case &c : cases) {
        kivmodify::Runner wrong = r;
        wrong.model[c.table] = c.rows;
        EXPECT_NE("", wrong.checkAll()) << c.what;
    }
}

// The walk of each key gives the rows in the key's order, NULL keys where
// the core puts them; the check's own order agrees.
TEST_F(ModifyModelTest, KeyWalksFollowTheModelsKeyOrder) {
    insertRows(
        "m", {"id", "u", "k", "n", "x", "s"},
        {{4, nullptr, 2, 1, 1, "c"}, {3, 1, nullptr, 1, 1, "a"}, {9, 0, 2, 1, 1, nullptr}, {1, 5, 0, 1, 1, "b"}});
    insertRows("p", {"pid", "v", "w"}, {{1, "b", 1}, {2, "a", nullptr}, {3, "b", nullptr}, {4, "c", 0}});
    kivmodify::Runner r = runner();
    r.model[0] = {{iv(4), kNul, iv(2), iv(1), iv(1), tv("c")},
                  {iv(3), iv(1), kNul, iv(1), iv(1), tv("a")},
                  {iv(9), iv(0), iv(2), iv(1), iv(1), kNul},
                  {iv(1), iv(5), iv(0), iv(1), iv(1), tv("b")}};
    r.model[1] = {{iv(1), tv("b"), iv(1)}, {iv(2), tv("a"), kNul}, {iv(3), tv("b"), kNul}, {iv(4), tv("c"), iv(0)}};
    EXPECT_EQ("", r.checkAll());
}

// The model's rules on small cases: the outcome's codes, row count and
// rows after.
TEST_F(ModifyModelTest, ModelRules) {
    const Rows m = {{iv(1), iv(10), iv(3), iv(7), kNul, tv("a")}, {iv(2), iv(11), iv(3), iv(7), iv(5), kNul}};
    auto insert = [](std::vector<size_t> cols, std::vector<Val> vals) {
        Stmt s;
        s.hasList = !cols.empty();
        s.cols = std::move(cols);
        for (Val &v : vals) s.vals.emplace_back(false, v);
        return s;
    };
    auto cmp = [](size_t col, int op, Val v) {
        Cond c;
        c.kind = Cond::kCmp;
        c.col = col;
        c.op = op;
        c.v = std::move(v);
        return c;
    };
    auto update = [](std::vector<std::pair<size_t, Expr>> sets, Cond where) {
        Stmt s;
        s.kind = Stmt::kUpdate;
        s.sets = std::move(sets);
        s.where = std::move(where);
        return s;
    };
    auto plus = [](size_t col, int64_t c) {
        Expr e;
        e.kind = Expr::kColPlus;
        e.a = col;
        e.c = iv(c);
        return e;
    };
    auto konst = [](Val v) {
        Expr e;
        e.c = std::move(v);
        return e;
    };
    Cond notX;
    notX.kind = Cond::kNot;
    notX.sub = {cmp(4, 4, iv(0))};
    Stmt del;
    del.kind = Stmt::kDelete;
    del.where = notX;
    Stmt defaults;
    defaults.defaultValues = true;
    // x takes k's value given; u names n, which is given none.
    Stmt refs = insert({0, 4, 2, 1}, {iv(3), kNul, iv(9), kNul});
    refs.refs = {-1, 2, -1, 3};

    const Rows nullU = {{iv(1), kNul, iv(3), iv(7), kNul, kNul}};

    struct Case {
        const char *what;
        const Rows &before;
        Stmt stmt;
        bool ok;
        std::vector<KIV_RETCODE> codes;
        uint64_t count;
        size_t after; // rows after a success
    } const cases[] = {
        {"a new row", m, insert({0, 1}, {iv(3), iv(12)}), true, {}, 1, 3},
        {"a primary key value held", m, insert({0}, {iv(2)}), false, {eDUPLICATE}, 0, 2},
        {"a unique value held", m, insert({}, {iv(3), iv(11)}), false, {eDUPLICATE}, 0, 2},
        {"NULL twice in a unique key", nullU, insert({0, 1}, {iv(3), kNul}), false, {eDUPLICATE}, 0, 1},
        {"NOT NULL given NULL", m, insert({0, 3}, {iv(3), kNul}), false, {eNOTNULL, eNULLCOLUMNVALUE}, 0, 2},
        {"NOT NULL without default or value", m, defaults, false, {eNOTNULL}, 0, 2},
        {"a non-unique value twice", m, insert({0, 2}, {iv(3), iv(3)}), true, {}, 1, 3},
        {"keys moved apart", m, update({{1, plus(1, 5)}}, {}), true, {}, 2, 2},
        {"keys moved onto each other's old values", m, update({{1, plus(1, 1)}}, {}), true, {eDUPLICATE}, 2, 2},
        {"keys made equal", m, update({{1, konst(iv(4))}}, {}), false, {eDUPLICATE}, 0, 2},
        {"NULL into NOT NULL on one row",
         m,
         update({{3, konst(kNul)}}, cmp(0, 0, iv(2))),
         false,
         {eNOTNULL, eNOCOLUMNVALUE},
         0,
         2},
        {"a text longer than its column", m, insert({0, 5}, {iv(3), tv("abcdefghijklm")}), false, {eSTRTOOLONG}, 0, 2},
        {"a sum beyond INT32", m, update({{4, plus(4, INT32_MAX)}}, {}), false, {kivmodify::kAnyFailure}, 0, 2},
        {"no row matched", m, update({{3, konst(kNul)}}, cmp(0, 4, iv(9))), true, {}, 0, 2},
        {"NOT of an unknown comparison matches no row", m, del, true, {}, 0, 2},
    };
    for (const Case &c : cases) {
        const Outcome o = kivmodify::predict(c.before, c.stmt);
        EXPECT_EQ(c.ok, o.okAllowed) << c.what;
        EXPECT_EQ(c.codes, o.codes) << c.what;
        EXPECT_EQ(c.count, o.count) << c.what;
        EXPECT_EQ(c.after, o.after.size()) << c.what;
        if (!o.okAllowed) {
            EXPECT_EQ(c.before, o.after) << c.what;
        }
    }
    const Outcome referred = kivmodify::predict({}, refs);
    EXPECT_EQ((Rows{{iv(3), kNul, iv(9), iv(7), iv(9), kNul}}), referred.after);
    // An update's new rows are computed from the old ones.
    const Outcome moved = kivmodify::predict(m, update({{0, plus(0, 10)}, {4, plus(0, 0)}}, cmp(0, 0, iv(2))));
    const Rows expect = {{iv(1), iv(10), iv(3), iv(7), kNul, tv("a")}, {iv(12), iv(11), iv(3), iv(7), iv(2), kNul}};
    EXPECT_EQ(expect, moved.after);
}

} // namespace kivtest::sqlapi::modmodel

namespace kivtest::sqlapi::modmodel {

// The generator is deterministic for a seed (a failure can be replayed)
// and writes every statement form the model knows within a few hundred
// statements.
TEST(ModifyModelGenerator, SeedGivesTheSameStatementsAndEveryForm) {
    auto texts = [](uint64_t seed) {
        kivmodify::Source src(seed);
        kivmodify::Generator gen(src);
        Model model(kivmodify::schema().size());
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) {
            const Stmt s = gen.next(model, true);
            out.push_back(kivmodify::stmtSql(s));
            if (s.kind == Stmt::kCommit || s.kind == Stmt::kRollback) continue;
            const kivmodify::Outcome o = kivmodify::predict(model[s.table], s);
            if (o.okAllowed) model[s.table] = o.after;
        }
        return out;
    };
    const std::vector<std::string> a = texts(5);
    EXPECT_EQ(a, texts(5));
    EXPECT_NE(a, texts(6));
    std::string all;
    for (const std::string &t : a) all += t + "\n";
    for (const char *form :
         {"INSERT INTO m VALUES (", "INSERT INTO p (", "DEFAULT VALUES", ", DEFAULT", "UPDATE m SET ", "UPDATE p SET ",
          "DELETE FROM m\n", "DELETE FROM p WHERE ", " IS NULL", " IS NOT NULL", " BETWEEN ", ") AND (", ") OR (",
          "NOT (", " + ", " - ", "COMMIT", "ROLLBACK", "'"})
        EXPECT_NE(std::string::npos, all.find(form)) << form << " missing from:\n" << all;
}

} // namespace kivtest::sqlapi::modmodel
