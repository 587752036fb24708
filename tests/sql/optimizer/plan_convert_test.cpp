// plan_convert_test.cpp - the conversion of a best plan into XP_STEP
// records, on optimizer tables built by hand over a small schema: the
// generic fields (estimates and the all-ones clamp, dependency step,
// outer-join and updated-key flags, the owners of the step's own table),
// scan bounds per predicate form, the scan direction of descending keys,
// IN lists, key lookups by constant and by join column, LIKE prefixes,
// bounds written with loss (kept in the WHERE condition), the value bytes
// counted for the packet, and the refusal of a virtual-table method.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../compiler/select_run.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/optimizer/optimizer.h"
#include "sql/zsql_optimizer.h"
#include "sql/zsql_plan.h"

namespace {

// o: owner table with a primary key and a descending key on its name;
// m: member table referencing o with a key on w (its key 0); r: a row-id
// key.
constexpr char kConvDdl[] = "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(10), KEY (name DESC));\n"
                            "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
                            "CREATE TABLE r (rid ROWID PRIMARY KEY, v DOUBLE);\n";

// The value builders hand back a plain KIV_VALUE by value, so a case can write its constants
// inline. Whatever must stay reachable from an optimizer entry afterwards goes through
// Tables::keep or keepList.
KIV_VALUE intVal(int32_t v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetInt32(&out, v);
    return out;
}
KIV_VALUE dblVal(double v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetDouble(&out, v);
    return out;
}
KIV_VALUE textVal(const char *s) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    EXPECT_EQ(sOKAY, kiv_valueSetString(&out, s));
    return out;
}
// A NULL that still carries a type: the status vsNULL makes it null while the type stays
// KIV_INT32, so code that looks at the type alone takes it for an integer.
KIV_VALUE nullVal() {
    KIV_VALUE out;
    kiv_valueInitWithStatusAndType(&out, vsNULL, KIV_INT32);
    return out;
}
// Stands for parameter number n, whose value is unknown while the plan is converted. The number
// travels in vt.i16v under the type KIV_PARAMREF, which the IN-list case reads back.
KIV_VALUE paramVal(int16_t n) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetParamRef(&out, n);
    return out;
}

// Optimizer tables of one block, made by hand inside a prepare frame.
struct Tables {
    PARSE_STATE *psp;
    SELECT_DATA *sdp;
    OPTZR_DATA *opt;

    // The block's tables must be entered before this runs, because access() and rule() read
    // sdp->tabdata. The three arrays have a fixed size and do not grow: a case has room for 8
    // access entries, 16 expressions and 16 rules, and the helpers count up without checking. As
    // the arrays stay in place, references returned by add() and rule() remain valid while more
    // entries are added.
    Tables(PARSE_STATE *p, SELECT_DATA *s) : psp(p), sdp(s) {
        opt = newOptimizer(sdp);
        opt->access = kiv::tagNewArray<OPT_ACC_DATA>(psp->parsetag, 8);
        opt->expr = kiv::tagNewArray<OPT_EXPR_DATA>(psp->parsetag, 16);
        opt->rule = kiv::tagNewArray<OPT_RULE_DATA>(psp->parsetag, 16);
        // The capacities repeat the array sizes allocated above; change both together.
        opt->exprsz = 16;
        opt->rulemax = 16;
        opt->accmax = 8;
    }
    // The referenced column "table.col".
    int16_t col(const char *qual, const char *name) const {
        // The result is the column's index among the block's referenced columns, the number that
        // depcols, bindcols and KIV_COLREF values carry. It is not the column's position in its
        // table.
        KIV_VALUE v;
        kiv_valueInit(&v);
        sscSelTabColRef(qual, name, sdp, &v);
        EXPECT_EQ(KIV_COLREF, v.type) << name;
        return v.vt.i16v;
    }
    // A value kept in the parse tag (the table points at it).
    const KIV_VALUE *keep(const KIV_VALUE &v) const {
        // The copy gives the entry an address that outlives the caller's temporary, such as the
        // intVal(7) in a compare() call. It belongs to the parse tag, so a case frees nothing.
        auto *p = kiv::tagNew<KIV_VALUE>(psp->parsetag);
        *p = v;
        return p;
    }
    const KIV_VALUE *keepList(std::initializer_list<KIV_VALUE> vs) const {
        // The values lie side by side in one array because an IN entry records just the first
        // address and a count.
        auto *p = kiv::tagNewArray<KIV_VALUE>(psp->parsetag, vs.size());
        size_t i = 0;
        for (const KIV_VALUE &v : vs) p[i++] = v;
        return p;
    }
    // col op value as a WHERE conjunct: the tree node and its entry.
    int16_t compare(OP_CODE op, int16_t crno, const KIV_VALUE &v, bool andIntoWhere = true) {
        // The constant is stored twice: once in the tree's right leaf and once, through keep(), as
        // the entry's loval. The entry's relx points at the same tree node that goes into the
        // WHERE, and contains() later recognizes the predicate by that pointer. With andIntoWhere
        // false the node is built but left out of the WHERE.
        KIV_VALUE ref;
        kiv_valueInit(&ref);
        ref.type = KIV_COLREF;
        ref.status = vsOKAY;
        ref.vt.i16v = crno;
        EXPR_PTR l{};
        sscExprLeaf(OP_READ, &ref, nullptr, &l, psp);
        KIV_VALUE c = v;
        EXPR_PTR r{};
        sscExprLeaf(OP_VALUE, &c, nullptr, &r, psp);
        EXPR_PTR node{};
        sscExprNode(op, &l, &r, &node, psp);
        if (andIntoWhere) conjoin(node);
        OPT_EXPR_DATA &e = add(op, crno, -1);
        e.relx = node;
        e.loval = keep(v);
        // Returns the entry's number rather than a reference, since rules name their predicates by
        // number in exprno.
        return static_cast<int16_t>(opt->exprcnt - 1);
    }
    void conjoin(EXPR_PTR node) {
        // The first predicate becomes the whole WHERE; a later one is joined on the right of an
        // AND. Adding w > 3 and then w < 7 gives (w > 3) AND (w < 7), a shape contains() can walk.
        if (sdp->whereexpr.type == X_NULL) {
            sdp->whereexpr = node;
            return;
        }
        EXPR_PTR w = sdp->whereexpr;
        EXPR_PTR out{};
        sscExprNode(OP_AND, &w, &node, &out, psp);
        sdp->whereexpr = out;
    }
    // Sets up the fields common to all predicate forms. A second column makes the entry a join;
    // with c1 = -1 it compares one column with constants. In applied and redundant, -1 means none,
    // as 0 would name a real entry. The caller fills in values and relx afterwards.
    OPT_EXPR_DATA &add(OP_CODE op, int16_t c0, int16_t c1) {
        OPT_EXPR_DATA &e = opt->expr[opt->exprcnt++];
        e.op = op;
        e.depcols[0] = c0;
        e.depcols[1] = c1;
        e.join = c1 >= 0 ? 1 : 0;
        e.optable = OPT_ACCESS;
        e.applied = -1;
        e.redundant = -1;
        return e;
    }
    // Adds an entry without a tree node, so neither relx nor the WHERE is set. The bounds are
    // stored in the order given, even when lo is greater than hi.
    int16_t between(int16_t crno, const KIV_VALUE &lo, const KIV_VALUE &hi, bool symmetric = false) {
        OPT_EXPR_DATA &e = add(OP_BETWEEN, crno, -1);
        e.loval = keep(lo);
        e.hival = keep(hi);
        e.symmetric = symmetric ? 1 : 0;
        return static_cast<int16_t>(opt->exprcnt - 1);
    }
    // The list hangs on hival, not loval, with its length in novals. Duplicates and NULLs are
    // passed on as written, so that removing them is left to the conversion.
    int16_t in(int16_t crno, std::initializer_list<KIV_VALUE> vs) {
        OPT_EXPR_DATA &e = add(OP_IN, crno, -1);
        e.hival = keepList(vs);
        e.novals = static_cast<uint16_t>(vs.size());
        return static_cast<int16_t>(opt->exprcnt - 1);
    }
    // The pattern is stored raw in loval, escapes included. An esc of 0 means the predicate has no
    // escape character.
    int16_t like(int16_t crno, const char *pattern, char esc) {
        OPT_EXPR_DATA &e = add(OP_LIKE, crno, -1);
        e.loval = keep(textVal(pattern));
        e.esc = esc;
        return static_cast<int16_t>(opt->exprcnt - 1);
    }
    // Returns the entry's number, which a rule must be given in accno to be tied to it; rule()
    // itself leaves accno at -1. The updated mark then reaches the step through that link.
    int16_t access(char type, int16_t tab, uint16_t accNdx, bool updated = false) {
        OPT_ACC_DATA &a = opt->access[opt->accsz++];
        a.type = type;
        a.tabdataNdx = tab;
        a.tblNdx = sdp->tabdata[tab].tblNdx;
        a.accNdx = accNdx;
        a.updated = updated ? 1 : 0;
        a.rules = -1;
        return static_cast<int16_t>(opt->accsz - 1);
    }
    // A rule of method m reaching table tab through key or reference
    // accNdx (-1: none), using exprs at positions 0.. and binding cols.
    OPT_RULE_DATA &rule(int32_t m, int16_t tab, int16_t accNdx, std::initializer_list<int16_t> exprs = {},
                        std::initializer_list<int16_t> binds = {}, int16_t rdep = -1,
                        std::initializer_list<int16_t> deps = {}) {
        OPT_RULE_DATA &r = opt->rule[opt->rulesz++];
        // Filling with 0xFF bytes turns each signed integer field into -1, so unused places in
        // exprno, bindcols and depcols read as "none" and end their lists. The fields for which -1
        // or an all-ones double would be wrong are assigned below; a new field of that kind needs
        // its own assignment here.
        std::memset(&r, 0xFF, sizeof r);
        r.rtype = m;
        r.rdep = rdep;
        r.rbinds = tab;
        r.rcost = 1.0;
        r.rmult = 1.0;
        r.nocols = 0;
        r.reverse = 0;
        r.preserve = 0;
        r.accno = -1;
        r.tblNdx = static_cast<int16_t>(sdp->tabdata[tab].tblNdx);
        r.accNdx = accNdx;
        r.outer_join = false;
        // Position k in exprs, binds and deps refers to the same key column, so the three lists
        // must be given in key order.
        int k = 0;
        for (int16_t e : exprs) r.exprno[k++] = e;
        k = 0;
        for (int16_t c : binds) r.bindcols[k++] = c;
        k = 0;
        for (int16_t c : deps) r.depcols[k++] = c;
        return r;
    }
    // The best plan: the rules in step order with estimates.
    void plan(std::initializer_list<int16_t> rules, double postexpr = 10.0) {
        // Step i runs rule number r, so the order of the list is the join order and may differ
        // from the order of the tables. The costs are 2.5, 5.0 and so on by step, which lets a
        // case tell the steps apart and see how fractions are rounded; instances is 4.0
        // throughout.
        sdp->nosteps = static_cast<int16_t>(rules.size());
        opt->best_plan = kiv::tagNewArray<OPT_PLAN_DATA>(psp->parsetag, rules.size());
        int16_t i = 0;
        for (int16_t r : rules) {
            opt->best_plan[i].ruleno = r;
            opt->best_plan[i].cost = 2.5 * (i + 1);
            opt->best_plan[i].instances = 4.0;
            opt->best_plan[i].postexpr = postexpr;
            i++;
        }
    }
    int16_t lastRule() const { return static_cast<int16_t>(opt->rulesz - 1); }
    bool whereHolds(int16_t e) const { return contains(sdp->whereexpr, opt->expr[e].relx); }
    // Compares by pointer, not by content: an equal predicate built a second time does not match.
    // The walk goes down through AND nodes alone, so a predicate below an OR or a comparison is
    // not found, because there it is no conjunct of the WHERE.
    static bool contains(const EXPR_PTR &t, const EXPR_PTR &x) {
        if (t.type == X_LEAF) return x.type == X_LEAF && t.p.leaf == x.p.leaf;
        if (t.type != X_NODE) return false;
        if (x.type == X_NODE && t.p.node == x.p.node) return true;
        return t.p.node->op == OP_AND && (contains(t.p.node->left, x) || contains(t.p.node->right, x));
    }
};

// Each case supplies two callbacks: one fills the hand-made tables, the other examines the block
// after xpoConvertPlan. No search runs in between, so the steps follow from exactly the rules and
// estimates the case wrote.
class PlanConvert : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kConvDdl, "conv");
    }
    // Builds tables in a frame, converts, and hands the block to check.
    KIV_RETCODE convert(std::initializer_list<const char *> tables, const std::function<void(Tables &)> &build,
                        const std::function<void(SELECT_DATA *)> &check) {
        // Everything happens inside one prepare frame, since the tables, kept values and steps
        // live in its parse tag; check must not let pointers out. If the conversion raises, check
        // is skipped and the error comes back as the return code, so callers have to compare that
        // code too.
        return run([&](PARSE_STATE *psp) {
            SELECT_DATA *sdp = sscSelectInit(sqlSELECT, psp);
            enterTables(psp, sdp, tables);
            Tables t(psp, sdp);
            build(t);
            xpoConvertPlan(t.sdp);
            check(t.sdp);
        });
    }
};

// Reads through the library's conversion to 64 bits, so a row id or an INT32 can be compared
// alike. A value that cannot be converted records a failure and yields 0.
int64_t intOf(const KIV_VALUE &v) {
    int64_t out = 0;
    EXPECT_EQ(sOKAY, kiv_valueGetInt64(&v, &out));
    return out;
}

TEST_F(PlanConvert, GenericFieldsClampEstimatesAndFollowTheJoinOrder) {
    struct Case {
        double postexpr;
        uint64_t norows;
    };
    // Estimates are cut, not rounded: 12.7 becomes 12. The third value is 2^64, one more than
    // UINT64_MAX, and a plain cast of a double that large is undefined in C++, so it has to be
    // clamped first.
    const Case cases[] = {{12.7, 12}, {0.0, 0}, {18446744073709551616.0, UINT64_MAX}, {1e30, UINT64_MAX}};
    for (const Case &c : cases) {
        const KIV_RETCODE rc = convert(
            {"o", "m"},
            [&](Tables &t) {
                // m first, then o; o.id = m.oid links them.
                t.add(OP_EQ, t.col("o", "id"), t.col("m", "oid"));
                // Only m, table 1, gets an owner, while m is read by step 0. Taking the owners by
                // step number instead of by the step's table would give step 0 none and step 1
                // one, the reverse of what the checks expect.
                t.sdp->tabdata[0].owners = nullptr;
                auto *own = kiv::tagNewArray<uint16_t>(t.psp->parsetag, 1);
                own[0] = t.sdp->tabdata[0].tblNdx;
                t.sdp->tabdata[1].owners = own;
                t.sdp->tabdata[1].numOwners = 1;
                t.sdp->tabdata[0].wherepos = 0;
                // Rule 0 reads table 1 and rule 1 reads table 0, so table and step numbers are
                // crossed on purpose. Neither rule names a dependency (rdep is -1), which leaves
                // the join entry added above as the one source for step 1's depstep.
                t.rule(xpDBASCAN, 1, -1);
                t.rule(xpDBASCAN, 0, -1);
                t.plan({0, 1}, c.postexpr);
            },
            [&](SELECT_DATA *sdp) {
                const XP_STEP &s0 = sdp->xplan[0];
                const XP_STEP &s1 = sdp->xplan[1];
                EXPECT_EQ(c.norows, s0.norows) << c.postexpr;
                EXPECT_EQ(xpDBASCAN, s0.access);
                EXPECT_EQ(1, s0.tabdataNdx);
                EXPECT_EQ(sdp->tabdata[1].tblNdx, s0.tblNdx);
                EXPECT_EQ(1u, s0.numOwners) << "the owners of m, the table the step reads";
                EXPECT_EQ(0u, s1.numOwners);
                // The plan's costs 2.5 and 5.0 arrive as whole numbers, 2 and 5, cut like the row
                // estimate.
                EXPECT_EQ(2u, s0.stepcost);
                EXPECT_EQ(5u, s1.stepcost);
                EXPECT_EQ(4u, s1.rows_in);
                EXPECT_EQ(-1, s0.depstep);
                EXPECT_EQ(0, s1.depstep) << "the join predicate links o to the step of m";
                EXPECT_EQ(0, s1.flags);
                EXPECT_NE(nullptr, s0.hDb);
                // stepno is the way back from a table to its step: o, table 0, is read second and
                // m, table 1, first.
                EXPECT_EQ(1, sdp->tabdata[0].stepno);
                EXPECT_EQ(0, sdp->tabdata[1].stepno);
                EXPECT_EQ(0u, sdp->xplanvlen);
            });
        EXPECT_EQ(sOKAY, rc);
    }
    // The names are indexed by method code, with entry 0 kept for no method, so the table and the
    // xp codes must stay in step.
    EXPECT_STREQ("UNDEFINED", method_names[0]);
    EXPECT_STREQ("ROWID SCAN", method_names[xpDBASCAN]);
    EXPECT_STREQ("FK THRU PK KEY", method_names[xpKEYTHRU]);
}

// Scan bounds on m's key (w INT32), one predicate form per row.
TEST_F(PlanConvert, ScanBoundsPerPredicateForm) {
    // The order matters: the build callback takes everything from kFraction on as a predicate
    // whose constant the key cannot hold exactly. Put a new exact form before kFraction.
    enum Form { kLt, kLe, kGt, kGe, kBetween, kReversed, kSymmetric, kRange, kFraction, kFractionHigh, kHuge };
    struct Case {
        Form form;
        // An operator of 0 means that side of the scan is open; its value in lo or hi is then a
        // filler and is not compared.
        int32_t loOp, hiOp;
        int64_t lo, hi;
        int16_t sym;
        bool kept; // the predicate stays in the WHERE condition
    };
    const Case cases[] = {
        {kLt, 0, OP_LT, 0, 7, 0, false},
        {kLe, 0, OP_LE, 0, 7, 0, false},
        {kGt, OP_GT, 0, 3, 0, 0, false},
        {kGe, OP_GE, 0, 3, 0, 0, false},
        {kBetween, OP_GE, OP_LE, 3, 7, 0, false},
        {kReversed, OP_GE, OP_LE, 7, 3, 0, false}, // an empty range, as written
        {kSymmetric, OP_GE, OP_LE, 3, 7, 1, false},
        {kRange, OP_GT, OP_LT, 3, 7, 0, false},
        {kFraction, OP_GE, 0, 3, 0, 0, true},     // w > 3.5 reads from 3 on
        {kFractionHigh, 0, OP_LE, 0, 7, 0, true}, // w < 7.5 reads up to 7
        {kHuge, 0, 0, 0, 0, 0, true},             // w > 1e20: no bound the key can hold
    };
    for (const Case &c : cases) {
        // Carries the entry number from the build callback to the check callback; both capture it
        // by reference within one convert() call.
        int16_t kept = -1;
        const KIV_RETCODE rc = convert(
            {"m"},
            [&](Tables &t) {
                const int16_t w = t.col("m", "w");
                int16_t e0 = -1, e1 = -1;
                switch (c.form) {
                    case kLt:
                        e0 = t.compare(OP_LT, w, intVal(7));
                        break;
                    case kLe:
                        e0 = t.compare(OP_LE, w, intVal(7));
                        break;
                    case kGt:
                        e0 = t.compare(OP_GT, w, intVal(3));
                        break;
                    case kGe:
                        e0 = t.compare(OP_GE, w, intVal(3));
                        break;
                    case kBetween:
                        e0 = t.between(w, intVal(3), intVal(7));
                        break;
                    case kReversed:
                        e0 = t.between(w, intVal(7), intVal(3));
                        break;
                    case kSymmetric:
                        e0 = t.between(w, intVal(3), intVal(7), true);
                        break;
                    case kRange:
                        e0 = t.compare(OP_GT, w, intVal(3));
                        e1 = t.compare(OP_LT, w, intVal(7));
                        break;
                    case kFraction:
                        e0 = t.compare(OP_GT, w, dblVal(3.5));
                        break;
                    case kFractionHigh:
                        e0 = t.compare(OP_LT, w, dblVal(7.5));
                        break;
                    case kHuge:
                        e0 = t.compare(OP_GT, w, dblVal(1e20));
                        break;
                }
                if (c.form >= kFraction) {
                    // The search pruned it: the WHERE holds nothing else.
                    kept = e0;
                    // compare() has just put the predicate into the WHERE; emptying the tree means
                    // that if the check finds it there, the conversion has put it back. For w >
                    // 3.5 the scan starts at 3 with OP_GE, so a row with w = 3 is read and the
                    // WHERE has to reject it.
                    t.sdp->whereexpr = EXPR_PTR{};
                }
                if (e1 >= 0) {
                    // Two predicates on the same key column fill one side each: w > 3 gives the
                    // low bound and w < 7 the high one.
                    t.rule(xpKEYSCAN, 0, 0, {e0, e1});
                } else {
                    t.rule(xpKEYSCAN, 0, 0, {e0});
                }
                t.plan({0});
            },
            [&](SELECT_DATA *sdp) {
                const KEYSCAN_INFO &k = sdp->xplan[0].data.keyscan;
                EXPECT_EQ(xpKEYSCAN, sdp->xplan[0].access);
                EXPECT_EQ(c.loOp, k.lo_op) << c.form;
                EXPECT_EQ(c.hiOp, k.hi_op) << c.form;
                if (c.loOp != 0) {
                    // The type is checked as well as the number, because in the fraction forms the
                    // constant starts out as a double and must reach the scan as the key's INT32.
                    EXPECT_EQ(KIV_INT32, k.chkvals[0].type) << c.form;
                    EXPECT_EQ(c.lo, intOf(k.chkvals[0])) << c.form;
                }
                if (c.hiOp != 0) {
                    EXPECT_EQ(c.hi, intOf(k.chkvals[1])) << c.form;
                }
                // The sym flag is passed on and the bounds are left alone. That is how 7 to 3
                // stays an empty range without the flag, while a symmetric BETWEEN may be taken in
                // either order.
                EXPECT_EQ(c.sym, k.sym) << c.form;
                EXPECT_EQ(0, k.desc);
                EXPECT_EQ(KIV_INT32, k.keyinfo.type);
                EXPECT_NE(0u, k.keyinfo.keyId);
                EXPECT_EQ(0u, sdp->xplanvlen) << "integer bounds have no bytes outside the value";
                if (c.kept) {
                    // Looks for the very node the entry points at, so a rebuilt or merely similar
                    // predicate would not satisfy it.
                    EXPECT_TRUE(Tables::contains(sdp->whereexpr, optimizerOf(sdp)->expr[kept].relx)) << c.form;
                }
            });
        EXPECT_EQ(sOKAY, rc) << c.form;
    }
}

// The direction a key scan or key list delivers: the key element's order
// against the scan's.
TEST_F(PlanConvert, DescendingKeysAndReverseScans) {
    struct Case {
        int32_t method;
        uint16_t key; // o's key 0 (id ascending) or 1 (name descending)
        int16_t reverse;
        uint8_t desc;
    };
    // desc is 1 when exactly one of the two holds: the key element is descending, or the scan is
    // reversed. Key 1 read backwards therefore delivers ascending names, desc 0, while scandir
    // still reports the reversal.
    const Case cases[] = {
        {xpKEYSCAN, 0, 0, 0}, {xpKEYSCAN, 0, 1, 1}, {xpKEYSCAN, 1, 0, 1},
        {xpKEYSCAN, 1, 1, 0}, {xpKEYLIST, 1, 0, 1}, {xpKEYLIST, 0, 1, 1},
    };
    for (const Case &c : cases) {
        const KIV_RETCODE rc = convert(
            {"o"},
            [&](Tables &t) {
                // The rule has no predicates, so the direction is tested apart from bounds and
                // lists. The reference from rule() allows reverse to be set after the defaults.
                OPT_RULE_DATA &r = t.rule(c.method, 0, static_cast<int16_t>(c.key));
                r.reverse = c.reverse;
                t.plan({0});
            },
            [&](SELECT_DATA *sdp) {
                const XP_STEP &s = sdp->xplan[0];
                EXPECT_EQ(c.reverse, s.scandir);
                EXPECT_EQ(c.desc, c.method == xpKEYSCAN ? s.data.keyscan.desc : s.data.keylist.desc)
                    << c.method << " key " << c.key << " reverse " << c.reverse;
                EXPECT_EQ(c.key == 0 ? KIV_INT32 : KIV_CHAR, s.data.keyinfo.type);
            });
        EXPECT_EQ(sOKAY, rc);
    }
}

// IN lists: one entry per distinct value in list order, unlinked; NULL
// constants dropped; a parameter kept for the executor to bind.
TEST_F(PlanConvert, ListsKeepParametersAndDropDuplicates) {
    const KIV_RETCODE rc = convert(
        {"r", "o"},
        [&](Tables &t) {
            // Five constants become three entries: the second 3 repeats the first, and the NULL
            // can equal no row. The parameter stays although it might later turn out to be 3 or 9,
            // since its value is not known yet.
            const int16_t e0 = t.in(t.col("r", "rid"), {intVal(3), intVal(3), nullVal(), paramVal(1), intVal(9)});
            const int16_t e1 = t.in(t.col("o", "name"), {textVal("ab"), textVal("cd"), textVal("ab")});
            t.rule(xpDBALIST, 0, 0, {e0});
            t.rule(xpKEYLIST, 1, 1, {e1});
            t.plan({0, 1});
        },
        [&](SELECT_DATA *sdp) {
            const LIST_VALUE &a = sdp->xplan[0].data.dbalist.inlist;
            ASSERT_EQ(3, a.novals);
            EXPECT_EQ(-1, a.startval);
            EXPECT_EQ(-1, a.currval);
            // The constants were written as INT32; being compared with a row-id key, they are
            // stored as KIV_ROWID. The parameter reference keeps its own type and number.
            EXPECT_EQ(KIV_ROWID, a.chkvals[0].value.type);
            EXPECT_EQ(3u, a.chkvals[0].value.vt.ridv);
            EXPECT_EQ(KIV_PARAMREF, a.chkvals[1].value.type);
            EXPECT_EQ(1, a.chkvals[1].value.vt.i16v);
            EXPECT_EQ(9u, a.chkvals[2].value.vt.ridv);
            for (int k = 0; k < a.novals; k++) EXPECT_EQ(-1, a.chkvals[k].next);
            const KEYLIST_INFO &kl = sdp->xplan[1].data.keylist;
            ASSERT_EQ(2, kl.inlist.novals);
            EXPECT_STREQ("ab", kl.inlist.chkvals[0].value.vt.cv);
            EXPECT_STREQ("cd", kl.inlist.chkvals[1].value.vt.cv);
            EXPECT_EQ(0, kl.len);
            // Three row-id entries, two key entries and their text bytes.
            EXPECT_EQ(5u * 48u + 3u + 3u, sdp->xplanvlen);
        });
    EXPECT_EQ(sOKAY, rc);
}

// Key lookups: a constant converted to the key column's type, a column of
// an earlier step as a column reference, the outer-join and updated-key
// flags; a row-id lookup.
TEST_F(PlanConvert, KeyLookupsByConstantAndByJoinColumn) {
    const KIV_RETCODE rc = convert(
        {"m", "o", "r"},
        [&](Tables &t) {
            // oid is looked up first so that it becomes referenced column 0, the number expected
            // in the key value of step 1. Reordering these four lines changes that number.
            const int16_t oid = t.col("m", "oid");
            const int16_t id = t.col("o", "id");
            const int16_t rid = t.col("r", "rid");
            const int16_t w = t.col("m", "w");
            const int16_t eq = t.compare(OP_EQ, w, dblVal(5.0));
            // The outer-join operator sits on the entry alone; the rule's outer_join stays false.
            // The XP_OUTERJOIN flag expected on step 1 thus has to come from the predicate the
            // rule uses.
            OPT_EXPR_DATA &oj = t.add(OP_STAREQ, oid, id);
            // add() returns a reference, not a number, so the number must be taken here, before
            // the next entry moves exprcnt on.
            const auto ojNo = static_cast<int16_t>(t.opt->exprcnt - 1);
            (void)oj;
            const int16_t r5 = t.compare(OP_EQ, rid, intVal(5));
            const int16_t acc = t.access(OPT_ACC_KEY, 0, 0, true);
            OPT_RULE_DATA &r0 = t.rule(xpKEYFIND, 0, 0, {eq}, {w});
            // Without this link the rule has no access entry, and the updated mark set on it could
            // not show up as XP_KEYUPDATED in step 0.
            r0.accno = acc;
            t.rule(xpKEYFIND, 1, 0, {ojNo}, {id}, 0, {oid});
            t.rule(xpDBAFIND, 2, 0, {r5}, {rid});
            t.plan({0, 1, 2});
        },
        [&](SELECT_DATA *sdp) {
            const XP_STEP &s0 = sdp->xplan[0];
            EXPECT_EQ(XP_KEYUPDATED, s0.flags);
            ASSERT_EQ(1, s0.data.keyfind.numCols);
            const KEYBLD_INFO &k0 = s0.data.keyfind.keyCols[0];
            EXPECT_EQ(KIV_INT32, k0.type);
            EXPECT_EQ(KIV_INT32, k0.chkval.type) << "5.0 converted to the key's type";
            EXPECT_EQ(5, intOf(k0.chkval));
            const XP_STEP &s1 = sdp->xplan[1];
            EXPECT_EQ(XP_OUTERJOIN, s1.flags);
            EXPECT_EQ(0, s1.depstep);
            ASSERT_EQ(1, s1.data.keyfind.numCols);
            // The value of m.oid changes with each row of step 0, so the key holds a reference to
            // the column instead of a constant.
            EXPECT_EQ(KIV_COLREF, s1.data.keyfind.keyCols[0].chkval.type);
            EXPECT_EQ(0, s1.data.keyfind.keyCols[0].chkval.vt.i16v) << "m.oid";
            const XP_STEP &s2 = sdp->xplan[2];
            EXPECT_EQ(KIV_ROWID, s2.data.dbafind.rid.type);
            EXPECT_EQ(5u, s2.data.dbafind.rid.vt.ridv);
            EXPECT_EQ(sdp->tabdata[2].tblNdx, s2.data.dbafind.ownTblNdx);
            // The row id is a constant, so this step depends on no earlier one even though it runs
            // third.
            EXPECT_EQ(-1, s2.depstep);
            // One entry for each of the two key lookups, 96 bytes together, whether it holds a
            // constant or a column reference. The row-id lookup adds nothing.
            EXPECT_EQ(2u * 48u, sdp->xplanvlen);
        });
    EXPECT_EQ(sOKAY, rc);
}

// Text bounds: a value the key column holds is exact; one longer than the
// column is searched cut, and its predicate stays in the WHERE condition.
TEST_F(PlanConvert, TextLongerThanTheKeyColumnStaysInTheWhere) {
    struct Case {
        const char *value;
        bool kept;
    };
    // The column is CHAR(10): ten characters still fit exactly, and the eleventh is the first to
    // be cut. A search for the cut text can also find rows holding just those ten characters,
    // which the kept predicate then drops.
    const Case cases[] = {{"abc", false}, {"abcdefghij", false}, {"abcdefghijk", true}};
    for (const Case &c : cases) {
        const KIV_RETCODE rc = convert(
            {"o"},
            [&](Tables &t) {
                const int16_t e = t.compare(OP_EQ, t.col("o", "name"), textVal(c.value));
                t.sdp->whereexpr = EXPR_PTR{}; // pruned by the search
                t.rule(xpKEYFIND, 0, 1, {e}, {t.col("o", "name")});
                t.plan({0});
            },
            [&](SELECT_DATA *sdp) {
                const KEYBLD_INFO &k = sdp->xplan[0].data.keyfind.keyCols[0];
                EXPECT_EQ(KIV_CHAR, k.chkval.type);
                // The WHERE was emptied before the conversion, so any tree found here was put back
                // by it.
                EXPECT_EQ(c.kept, sdp->whereexpr.type != X_NULL) << c.value;
                EXPECT_EQ(48u + k.chkval.len, sdp->xplanvlen);
                EXPECT_GT(k.chkval.len, 0u);
            });
        EXPECT_EQ(sOKAY, rc) << c.value;
    }
}

// LIKE: the key is searched with the pattern's fixed prefix, escapes
// resolved, ended by a wildcard.
TEST_F(PlanConvert, LikePrefixesWithEscapes) {
    struct Case {
        const char *pattern;
        char esc;
        const char *searched;
    };
    // An unescaped % or _ ends the prefix: "ab_d" gives "ab" plus the closing %. An escaped one is
    // an ordinary character, so ab\%c% is searched as ab%c%, where just the last % is the
    // wildcard. A pattern starting with a wildcard has an empty prefix and leaves "%". With esc 0
    // the backslash is text and stays in the prefix.
    const Case cases[] = {
        {"abc%", '\\', "abc%"},  {"ab_d", '\\', "ab%"},  {"abc", '\\', "abc%"}, {"ab\\%c%", '\\', "ab%c%"},
        {"ab\\_", '\\', "ab_%"}, {"a!%b%", '!', "a%b%"}, {"%x", '\\', "%"},     {"ab\\%", 0, "ab\\%"},
    };
    for (const Case &c : cases) {
        const KIV_RETCODE rc = convert(
            {"o"},
            [&](Tables &t) {
                const int16_t e = t.like(t.col("o", "name"), c.pattern, c.esc);
                t.rule(xpKEYLIKE, 0, 1, {e});
                t.plan({0});
            },
            [&](SELECT_DATA *sdp) {
                const KEYLIKE_INFO &k = sdp->xplan[0].data.keylike;
                EXPECT_STREQ(c.searched, k.pattern.vt.cv) << c.pattern;
                // The length includes the terminating zero, and the packet count is that length
                // alone, without the per-entry bytes that key lookups and lists add.
                EXPECT_EQ(std::strlen(c.searched) + 1, k.pattern.len);
                EXPECT_EQ(k.pattern.len, sdp->xplanvlen);
                EXPECT_NE(0u, k.firstColId);
            });
        EXPECT_EQ(sOKAY, rc) << c.pattern;
    }
}

// One step with this method is enough to refuse the whole plan, although the second step is an
// ordinary scan.
TEST_F(PlanConvert, VirtualTableMethodIsNotImplemented) {
    const KIV_RETCODE rc = convert(
        {"o", "m"},
        [&](Tables &t) {
            t.rule(xpVIRTUAL, 0, -1);
            t.rule(xpDBASCAN, 1, -1);
            t.plan({0, 1});
        },
        [&](SELECT_DATA *) { ADD_FAILURE() << "the conversion raises"; });
    EXPECT_EQ(eNOTIMPLEMENTED, rc);
}

} // namespace
