// select_complete_test.cpp - completing query blocks (sscSelect) built by
// hand the way the grammar's actions build them: the checks of FOR UPDATE,
// grouping and missing FROM lists, result-column records and their code,
// GROUP BY turned DISTINCT, DISTINCT dropped over one aggregate row, hidden
// columns left out of the statement's column count, refused sort types,
// correlated subqueries nested into their enclosing packets. Every packet
// made is checked with pktValidate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kivvalue.h"
#include "psp/tag_new.h"
#include "select_run.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"
#include "sql/util/sql_values.h"
#include "sql/zsqlsys.h"

namespace {

// Builds query blocks through the compiler's own entry points and checks either the code a refusal
// gives or the statement packet that results. The tests run a build function on a parse state: it
// opens a block over these tables, adds result columns and clauses, and ends with sscSelect, which
// turns the block on top of the stack into a packet and takes it off. Result columns and column
// references are numbered in the order the helpers are called, so the expected numbers depend on
// that order. The packet of an outermost block is read back from the statement, and that of a
// subquery first from its block, then from inside its parent's packet.
constexpr char kCompleteDdl[] = "CREATE TABLE t (a INT32, b INT32 NOT NULL, c CHAR(10), w WCHAR(5), n DECIMAL(12,3));\n"
                                "CREATE TABLE u (a INT32, d INT32);\n"
                                "CREATE TABLE v (x INT32);\n";

// Fixture whose helpers stand in for grammar actions. Apart from open and the two list builders
// they work on the current block, so open has to come first. Lists and copied names are made under
// the parse tag of the parse state.
class SelectComplete : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kCompleteDdl, "complete");
    }

    // Null when the statement has no packet, so a test asserts on it or on the result of run
    // before reading fields.
    const SELECT_STMT *pkt() const { return static_cast<const SELECT_STMT *>(s_->stmtpkt); }
    // The result-column records lie at the very start of the packet's data, so the index is
    // 0-based and needs no position field. It is not checked against norcols.
    const RCOL_DATA *rcol(uint16_t i) const { return reinterpret_cast<const RCOL_DATA *>(pkt()->data) + i; }

    // A block opened as the grammar opens one, with the FROM tables
    // entered as the prescan enters them.
    static SELECT_DATA *open(PARSE_STATE *psp, std::initializer_list<const char *> tables, bool subquery = false) {
        SELECT_DATA *sdp = sscSelectInit(sqlSELECT, psp);
        // The subquery mark has to be there before names are read: only a block that carries it
        // looks for a missing column in the blocks around it.
        if (subquery) sdp->state |= ZSQL_BLK_SUBQUERY;
        enterTables(psp, sdp, tables);
        return sdp;
    }

    // Resolves the name in the current block and wraps it in a leaf. The kind of reference picks
    // the opcode: a column of the block's own tables is read with OP_READ, one found in an
    // enclosing block with OP_OREAD. An unresolved name fails the expectation, but the leaf is
    // still built.
    static EXPR_PTR read(PARSE_STATE *psp, const char *name) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        sscSelTabColRef(nullptr, name, kiv::expr::currentBlock(psp), &v);
        EXPECT_TRUE(v.type == KIV_COLREF || v.type == KIV_OUTERREF) << name;
        EXPR_PTR e{};
        sscExprLeaf(v.type == KIV_OUTERREF ? OP_OREAD : OP_READ, &v, nullptr, &e, psp);
        return e;
    }
    // Adds an INT16 constant to the expression, so the result is computed and no longer a plain
    // column. Over the INT32 column a the sum has type INT64, as the record test expects.
    static EXPR_PTR plusOne(PARSE_STATE *psp, EXPR_PTR e) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt16(&v, 1);
        EXPR_PTR one{};
        sscExprLeaf(OP_VALUE, &v, nullptr, &one, psp);
        EXPR_PTR out{};
        sscExprNode(OP_ADD, &e, &one, &out, psp);
        return out;
    }
    static EXPR_PTR countStar(PARSE_STATE *psp) {
        EXPR_PTR out{};
        sscExprAggregate(FN_COUNT, 0, nullptr, &out, psp);
        return out;
    }
    // A plain column of the select list.
    static void col(PARSE_STATE *psp, const char *name, bool hidden = false) {
        // The leaf made by read holds the number of the column reference, and passing that number
        // on is what makes this a plain column. In "SELECT a, b" a gets reference 0 and b
        // reference 1.
        EXPR_PTR e = read(psp, name);
        addResultCol(e.p.leaf->val.vt.i16v, nullptr, name, &e, hidden, kiv::expr::currentBlock(psp));
    }
    static void expr(PARSE_STATE *psp, EXPR_PTR e, const char *hdg) {
        // The -1 in place of a reference number marks a computed column, which cannot be updated
        // and has no schema column behind it.
        addResultCol(-1, nullptr, hdg, &e, false, kiv::expr::currentBlock(psp));
    }
    // A list of SORT_COL (numbers 1-based) as the grammar hands it over.
    static ZSQL_LIST *sortList(PARSE_STATE *psp, std::initializer_list<std::pair<int16_t, char>> items) {
        // Stays null for an empty set of items, which is the same as the clause being absent.
        ZSQL_LIST *list = nullptr;
        for (const auto &[no, order] : items) {
            const SORT_COL sc{no, order};
            list = listAddObj(list, &sc, sizeof sc, psp->parsetag);
        }
        return list;
    }
    static ZSQL_LIST *forUpdateOf(PARSE_STATE *psp, std::initializer_list<const char *> names) {
        ZSQL_LIST *list = nullptr;
        for (const char *name : names) {
            // Both numbers start at -1, for not yet known. Completion looks the name up and fills
            // in the result column and the column reference.
            const FORUPD_COL fc{kiv::tagStrdup(psp->parsetag, name), -1, -1};
            list = listAddObj(list, &fc, sizeof fc, psp->parsetag);
        }
        return list;
    }
};

// The refusals of completion, each with its code.
TEST_F(SelectComplete, BlocksThatCannotBeCompiledAreRefused) {
    // One refused query: its text for the trace, the calls that build it, and the code that run
    // must return.
    struct Case {
        const char *what;
        std::function<void(PARSE_STATE *)> build;
        KIV_RETCODE rc;
    };
    // Adds the FOR UPDATE flag to those already set and returns the block, so that a case can hang
    // an OF list on it in the same statement.
    const auto forUpdate = [](PARSE_STATE *psp) {
        SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
        sdp->flags = static_cast<uint16_t>(sdp->flags | ZSQL_SF_FORUPDATE);
        return sdp;
    };
    const Case cases[] = {
        {"SELECT a + 1 FROM t GROUP BY a",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             expr(psp, plusOne(psp, read(psp, "a")), "a + 1");
             SORT_COL g{};
             // Column a is not in the select list by itself, so this adds it as hidden result
             // column 2 and g.rcolno becomes 2. Grouping by it does not help a + 1, which is
             // neither a group column nor an aggregate.
             sscSelSortCol(nullptr, "a", 'a', &g, psp);
             sdp->grouplist = sortList(psp, {{g.rcolno, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         eSQL_GROUPRESULT},
        {"SELECT a, COUNT(*) FROM t",
         [](PARSE_STATE *psp) {
             open(psp, {"t"});
             // Without GROUP BY the aggregate yields a single row, and a plain column beside it
             // has no one value to show.
             col(psp, "a");
             expr(psp, countStar(psp), "count(*)");
             sscSelect(false, nullptr, psp);
         },
         eSQL_GROUPRESULT},
        {"SELECT COUNT(*) FROM t GROUP BY 1",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             expr(psp, countStar(psp), "count(*)");
             // Number 1 is the COUNT(*) itself, and an aggregate cannot be what the rows are
             // grouped by.
             sdp->grouplist = sortList(psp, {{1, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         eSQL_GROUPBYAGGFN},
        {"SELECT a FROM t ORDER BY a FOR UPDATE",
         [&](PARSE_STATE *psp) {
             open(psp, {"t"});
             col(psp, "a");
             forUpdate(psp);
             sscSelect(false, sortList(psp, {{1, 'a'}}), psp);
         },
         eSQL_NOTUPDATEABLE},
        {"SELECT a FROM t GROUP BY a FOR UPDATE",
         [&](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             col(psp, "a");
             sdp->grouplist = sortList(psp, {{1, 'a'}});
             forUpdate(psp);
             sscSelect(false, nullptr, psp);
         },
         eSQL_NOTUPDATEABLE},
        {"SELECT b FROM t, u FOR UPDATE",
         [&](PARSE_STATE *psp) {
             open(psp, {"t", "u"});
             col(psp, "b");
             forUpdate(psp);
             sscSelect(false, nullptr, psp);
         },
         eSQL_NOTUPDATEABLE},
        {"SELECT a + 1 FROM t FOR UPDATE",
         [&](PARSE_STATE *psp) {
             open(psp, {"t"});
             // The one result column is computed, so there is no table column that an update could
             // write to.
             expr(psp, plusOne(psp, read(psp, "a")), "a + 1");
             forUpdate(psp);
             sscSelect(false, nullptr, psp);
         },
         eSQL_NOTUPDATEABLE},
        {"SELECT a, HIDE b FROM t FOR UPDATE",
         [&](PARSE_STATE *psp) {
             open(psp, {"t"});
             col(psp, "a");
             // Both columns are plain ones of a single table; the hidden one alone causes the
             // refusal, and it has a code of its own.
             col(psp, "b", true);
             forUpdate(psp);
             sscSelect(false, nullptr, psp);
         },
         eSQL_NOHIDDENCOLS},
        {"SELECT a FROM t FOR UPDATE OF z",
         [&](PARSE_STATE *psp) {
             open(psp, {"t"});
             col(psp, "a");
             // The name a is found and z is not: one unknown name is enough to refuse the whole
             // list.
             forUpdate(psp)->forupdcols = forUpdateOf(psp, {"a", "z"});
             sscSelect(false, nullptr, psp);
         },
         eSQL_FORUPDCOL},
        {"a column read without a FROM list",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {});
             // With no tables the name could not be resolved and read would fail its expectation,
             // so the reference is entered by hand and a leaf is built on its number.
             const uint16_t ref = addColRef(sdp, nullptr, "a");
             KIV_VALUE v;
             kiv_valueInit(&v);
             kiv_valueSetColRef(&v, static_cast<int16_t>(ref));
             EXPR_PTR e{};
             sscExprLeaf(OP_READ, &v, nullptr, &e, psp);
             expr(psp, e, "a");
             sscSelect(false, nullptr, psp);
         },
         eSYNTAX},
        {"a reference left unresolved",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             col(psp, "a");
             (void)addColRef(sdp, nullptr, "nothing");
             sscSelect(false, nullptr, psp);
         },
         eSQL_NOCOLUMN},
        {"SELECT DISTINCT w FROM t (no sort field for UTF-8 wide text)",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             // The value 1 is the DISTINCT quantifier, the same one the packets are checked for in
             // the next test.
             sdp->flags = 1;
             col(psp, "w");
             sscSelect(false, nullptr, psp);
         },
         eNOTIMPLEMENTED},
        {"SELECT w FROM t ORDER BY w",
         [](PARSE_STATE *psp) {
             open(psp, {"t"});
             col(psp, "w");
             sscSelect(false, sortList(psp, {{1, 'a'}}), psp);
         },
         eNOTIMPLEMENTED},
    };
    // Each case runs by itself, and the expectations do not stop the loop, so one wrong code does
    // not hide the others. A refused block must leave no packet on the statement.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, run(c.build));
        EXPECT_EQ(nullptr, s_->stmtpkt);
    }
    // Without sorting, the wide column is an ordinary result.
    EXPECT_EQ(sOKAY, run([](PARSE_STATE *psp) {
                  open(psp, {"t"});
                  col(psp, "w");
                  sscSelect(false, nullptr, psp);
              }));
}

// What completion makes of the grouping, ordering and DISTINCT of a block:
// the statement's column count, the quantifier and the lists the packet
// carries.
TEST_F(SelectComplete, GroupingAndOrderingShapeThePacket) {
    // One accepted query and the shape of its packet. Visible and hidden columns together make
    // norcols, so norcols minus nocols is the number of hidden ones.
    struct Case {
        const char *what;
        std::function<void(PARSE_STATE *)> build;
        uint16_t norcols;    // in the packet
        uint16_t nocols;     // the statement's, hidden columns left out
        uint16_t quantifier; // after completion
        // Group columns left in the packet: a column named twice counts once, and the number is 0
        // when the grouping has become DISTINCT.
        uint16_t nogroupcols;
        // Whether the packet has a sort list. ORDER BY and DISTINCT give it one; GROUP BY alone
        // does not.
        bool sorts;
    };
    const Case cases[] = {
        {"SELECT a + 1 FROM t",
         [](PARSE_STATE *psp) {
             open(psp, {"t"});
             expr(psp, plusOne(psp, read(psp, "a")), "a + 1");
             sscSelect(false, nullptr, psp);
         },
         1, 1, 0, 0, false},
        {"SELECT a FROM t ORDER BY b",
         [](PARSE_STATE *psp) {
             open(psp, {"t"});
             col(psp, "a");
             SORT_COL o{};
             // Column b is not selected, so it is added as hidden column 2 and the sort item
             // refers to that number. The packet then has 2 result columns and the statement
             // reports 1.
             sscSelSortCol(nullptr, "b", 'd', &o, psp);
             sscSelect(false, sortList(psp, {{o.rcolno, o.order}}), psp);
         },
         2, 1, 0, 0, true},
        {"SELECT DISTINCT COUNT(*) FROM t",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             // The aggregate without GROUP BY gives one row, which cannot have a duplicate.
             // Completion therefore clears the quantifier, and no sort list is made.
             sdp->flags = 1;
             expr(psp, countStar(psp), "count(*)");
             sscSelect(false, nullptr, psp);
         },
         1, 1, 0, 0, false},
        {"SELECT DISTINCT a, COUNT(*) FROM t GROUP BY a keeps DISTINCT (a row per group)",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             sdp->flags = 1;
             col(psp, "a");
             expr(psp, countStar(psp), "count(*)");
             sdp->grouplist = sortList(psp, {{1, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         2, 2, 1, 1, true},
        {"SELECT DISTINCT COUNT(*) FROM t GROUP BY a, the group column hidden",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             sdp->flags = 1;
             expr(psp, countStar(psp), "count(*)");
             SORT_COL g{};
             // COUNT(*) is column 1, so the hidden a becomes column 2. Two groups may have the
             // same count, so DISTINCT still has work to do and stays.
             sscSelSortCol(nullptr, "a", 'a', &g, psp);
             sdp->grouplist = sortList(psp, {{g.rcolno, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         2, 1, 1, 1, true},
        {"SELECT a, b FROM t GROUP BY a, b",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             col(psp, "a");
             col(psp, "b");
             // The group list covers the whole select list and there is no aggregate, so a row per
             // group is the same as the distinct rows. The packet has quantifier 1, no group
             // columns and a sort list.
             sdp->grouplist = sortList(psp, {{1, 'a'}, {2, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         2, 2, 1, 0, true},
        {"SELECT a, COUNT(*) FROM t GROUP BY a, a",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             col(psp, "a");
             expr(psp, countStar(psp), "count(*)");
             // The repeated column is dropped, leaving one group column. The aggregate keeps this
             // from becoming DISTINCT, so the quantifier stays 0 and there is no sort list.
             sdp->grouplist = sortList(psp, {{1, 'a'}, {1, 'a'}});
             sscSelect(false, nullptr, psp);
         },
         2, 2, 0, 1, false},
        {"SELECT DISTINCT a, HIDE b FROM t",
         [](PARSE_STATE *psp) {
             SELECT_DATA *sdp = open(psp, {"t"});
             sdp->flags = 1;
             col(psp, "a");
             // This column is hidden by the query itself rather than added for a sort. It is
             // counted in the same way: 2 in the packet, 1 for the statement.
             col(psp, "b", true);
             sscSelect(false, nullptr, psp);
         },
         2, 1, 1, 0, true},
        {"SELECT 1",
         [](PARSE_STATE *psp) {
             open(psp, {});
             KIV_VALUE v;
             kiv_valueInit(&v);
             kiv_valueSetInt16(&v, 1);
             EXPR_PTR one{};
             // A constant reads no column, so a block without FROM tables is accepted here.
             sscExprLeaf(OP_VALUE, &v, nullptr, &one, psp);
             expr(psp, one, "1");
             sscSelect(false, nullptr, psp);
         },
         1, 1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the test at the first failure, because the checks below read through the packet.
        ASSERT_EQ(sOKAY, run(c.build));
        ASSERT_NE(nullptr, pkt());
        EXPECT_EQ(SS_PREPARED, s_->state);
        EXPECT_EQ(sqlSELECT, s_->stype);
        EXPECT_EQ(sql_diagSELECT, s_->scode);
        EXPECT_EQ(sql_diagSELECT, pkt()->scode);
        EXPECT_EQ(pkt()->pktsz, s_->stmtsz);
        EXPECT_EQ(c.norcols, pkt()->norcols);
        EXPECT_EQ(c.nocols, s_->nocols);
        EXPECT_EQ(c.quantifier, pkt()->flags & ZSQL_SF_QUANTIFIER);
        EXPECT_EQ(c.nogroupcols, pkt()->nogroupcols);
        EXPECT_EQ(c.sorts, pkt()->sortpos != 0);
        // The flag has to agree with the counts in both directions: set when there are hidden
        // columns and clear when there are none.
        EXPECT_EQ(c.norcols > c.nocols, (pkt()->flags & ZSQL_SF_HIDDENCOLS) != 0);
        for (uint16_t i = 0; i < pkt()->norcols; ++i) {
            // Hidden columns follow the visible ones. With norcols 2 and nocols 1, record 0 is
            // visible and record 1 is hidden, so the first nocols records are the ones a caller
            // sees.
            EXPECT_EQ(i >= c.nocols, (rcol(i)->xflags & ZSQL_XF_HIDDEN) != 0) << i;
        }
    }
}

// Each result column's code is its expression followed by OP_STORE of its
// number; its record has the shape of its schema column or expression, and
// its heading lies at hpos.
TEST_F(SelectComplete, ResultColumnsGetTheirRecordsAndCode) {
    ASSERT_EQ(sOKAY, run([](PARSE_STATE *psp) {
                  open(psp, {"t"});
                  col(psp, "a");
                  col(psp, "b");
                  col(psp, "c");
                  col(psp, "n");
                  expr(psp, plusOne(psp, read(psp, "a")), "a + 1");
                  sscSelect(false, nullptr, psp);
              }));
    ASSERT_EQ(5, pkt()->norcols);
    const uint8_t *code = pkt()->data + pkt()->pcodepos;
    const char *hdgs = reinterpret_cast<const char *>(pkt()->data + pkt()->hdgspos);
    struct Want {
        uint32_t type;
        uint16_t width;
        int16_t prec;
        int16_t scale;
        int16_t nullable;
        const char *heading;
    };
    // In the order of the select list. DECIMAL(12,3) keeps precision 12 and scale 3 and is 14
    // wide. The sum of an INT32 and an INT16 is INT64, at least 8 wide, and is expected as not
    // nullable although a itself is nullable.
    const Want want[] = {
        {KIV_INT32, b_typeDisplaySize(KIV_INT32, 0), b_typePrecision(KIV_INT32), 0, 1, "A"},
        {KIV_INT32, b_typeDisplaySize(KIV_INT32, 0), b_typePrecision(KIV_INT32), 0, 0, "B"},
        {KIV_CHAR, 40, 40, 0, 1, "C"}, // the byte length (4 a character and the terminator) - 1
        {KIV_BCD, 14, 12, 3, 1, "N"},
        {KIV_INT64, std::max<uint16_t>(b_typeDisplaySize(KIV_INT64, 0), 8), b_typePrecision(KIV_INT64), 0, 0, "a + 1"},
    };
    for (uint16_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const RCOL_DATA &r = *rcol(i);
        EXPECT_EQ(want[i].type, r.type);
        EXPECT_EQ(want[i].width, r.width);
        EXPECT_EQ(want[i].prec, r.prec);
        EXPECT_EQ(want[i].scale, r.scale);
        EXPECT_EQ(want[i].nullable, r.nullable);
        // This is the number of the column reference in the block, not the position in the table:
        // n is the fifth column of t but the fourth one read, so it has 3. The computed column has
        // -1.
        EXPECT_EQ(i < 4 ? static_cast<int16_t>(i) : -1, r.tcolno);
        EXPECT_STRCASEEQ(want[i].heading, hdgs + r.hpos);
        // Each column's code is OP_READ of its reference and OP_STORE of
        // its number, 6 bytes; the expression's starts behind them.
        EXPECT_EQ(6 * i, r.xpos);
        EXPECT_EQ(OP_READ, code[r.xpos]);
        // The sum also begins by reading a, but more code follows before its result is stored, so
        // the fixed offsets below do not hold for it.
        if (i == 4) continue;
        // An opcode takes one byte and its number two. For c that is OP_READ at 12, the reference
        // at 13, OP_STORE at 15 and the result number 2 at 16.
        EXPECT_EQ(OP_STORE, code[r.xpos + 3]);
        int16_t target = -1;
        // Copied out because numbers in the byte code need not be aligned for an int16_t.
        std::memcpy(&target, code + r.xpos + 4, sizeof target);
        EXPECT_EQ(i, target);
    }
}

// FOR UPDATE marks the result columns it may change: the ones of its OF
// list, or all of them.
TEST_F(SelectComplete, ForUpdateMarksItsColumns) {
    for (const bool withList : {true, false}) {
        SCOPED_TRACE(withList);
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = open(psp, {"t"});
                      col(psp, "a");
                      col(psp, "b");
                      sdp->flags = ZSQL_SF_FORUPDATE;
                      // Written in upper case while the result column was added as b: the match
                      // ignores case.
                      if (withList) sdp->forupdcols = forUpdateOf(psp, {"B"});
                      sscSelect(false, nullptr, psp);
                      if (withList) {
                          const auto *fc = static_cast<const FORUPD_COL *>(sdp->forupdcols->first->obj);
                          // Counted from 0, so b is 1 here, whereas the numbers in a SORT_COL
                          // count from 1. The check is made inside the build function, where the
                          // block is at hand.
                          EXPECT_EQ(1, fc->rcolno);
                          EXPECT_EQ(sdp->rcols[1].tcolno, fc->tcolno);
                      }
                  }));
        // Column a is left out of the OF list, so it is updateable only in the run without one.
        EXPECT_EQ(withList ? 0u : 1u, rcol(0)->updateable);
        EXPECT_EQ(1u, rcol(1)->updateable);
        EXPECT_NE(0, pkt()->flags & ZSQL_SF_FORUPDATE);
    }
}

// A subquery two levels deep that reads a column of the outermost block:
// its packet and the middle one's are correlated, the outermost is not;
// the subquery packets nest into their enclosing ones and every packet is
// well formed.
TEST_F(SelectComplete, CorrelationTwoLevelsOut) {
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *outer = open(psp, {"t"});
                  col(psp, "a");
                  // Puts the block into its FROM and WHERE phase while the subqueries are built
                  // inside it. A plain assignment will do, since the outermost block has no
                  // subquery mark to keep.
                  outer->state = ZSQL_BLK_FROM_WHERE;
                  SELECT_DATA *middle = open(psp, {"u"}, true);
                  col(psp, "d");
                  // Added to the state rather than assigned: losing the subquery mark would stop
                  // the search for b from going on to the outer block.
                  middle->state |= ZSQL_BLK_FROM_WHERE;
                  SELECT_DATA *inner = open(psp, {"v"}, true);
                  col(psp, "x");
                  inner->state |= ZSQL_BLK_FROM_WHERE;
                  EXPR_PTR x = read(psp, "x");
                  // Neither v nor u has a column b, so the search passes the inner and middle
                  // blocks and ends at t. The leaf becomes an OP_OREAD, and the middle block is
                  // marked correlated on the way.
                  EXPR_PTR tb = read(psp, "b"); // t.b, two blocks out
                  sscExprNode(OP_EQ, &x, &tb, &inner->whereexpr, psp);
                  inner->state &= ~ZSQL_BLK_FROM_WHERE;
                  // With true the packet is left in the block's subqpkt instead of on the
                  // statement, and the enclosing block becomes the current one again.
                  sscSelect(true, nullptr, psp);
                  ASSERT_EQ(middle, kiv::expr::currentBlock(psp));
                  ASSERT_NE(nullptr, inner->subqpkt);
                  EXPECT_EQ(sOKAY, pktValidate(inner->subqpkt, static_cast<SELECT_STMT *>(inner->subqpkt)->pktsz));

                  // Hangs the finished inner block into the middle one's WHERE, through which its
                  // packet ends up inside the middle packet. The blocks are therefore completed
                  // from the inside out.
                  sscExprSubQuery(OP_EXISTS, Q_NONE, inner, nullptr, &middle->whereexpr, psp);
                  middle->state &= ~ZSQL_BLK_FROM_WHERE;
                  sscSelect(true, nullptr, psp);
                  ASSERT_EQ(outer, kiv::expr::currentBlock(psp));
                  ASSERT_NE(nullptr, middle->subqpkt);

                  sscExprSubQuery(OP_EXISTS, Q_NONE, middle, nullptr, &outer->whereexpr, psp);
                  outer->state = 0;
                  sscSelect(false, nullptr, psp);
                  // The outermost block has been taken off as well, so the stack is empty.
                  EXPECT_EQ(nullptr, psp->selstack);
              }));
    ASSERT_NE(nullptr, pkt());
    EXPECT_EQ(0, pkt()->flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, pkt()->nosubqs);
    // The nested packets: middle in the outer one, inner in the middle one.
    uint32_t off = 0;
    // At subqpos lies a list of 32-bit offsets, one for each subquery, counted from the start of
    // the data of the packet that holds them. The same reading is repeated one level down for the
    // inner packet.
    std::memcpy(&off, pkt()->data + pkt()->subqpos, sizeof off);
    const auto *mid = reinterpret_cast<const SELECT_STMT *>(pkt()->data + off);
    EXPECT_NE(0, mid->flags & ZSQL_SF_CORRELATED);
    // The middle block reads no outer column itself. It is correlated only because the inner one
    // reaches through it, so the flag cannot be derived from this count.
    EXPECT_EQ(0, mid->noouterrefs);
    ASSERT_EQ(1, mid->nosubqs);
    std::memcpy(&off, mid->data + mid->subqpos, sizeof off);
    const auto *in = reinterpret_cast<const SELECT_STMT *>(mid->data + off);
    EXPECT_NE(0, in->flags & ZSQL_SF_CORRELATED);
    ASSERT_EQ(1, in->noouterrefs);
    OUTER_REF oref{};
    std::memcpy(&oref, in->data + in->orefspos, sizeof oref);
    // Levels are counted outwards from the block that reads: middle is 1 and outer is 2.
    EXPECT_EQ(2, oref.nestref);
    // The outer block read t.b for it: its second column reference.
    EXPECT_EQ(1, oref.tcolno);
    // Reference 0 is a from the select list, and reference 1 is b, which was added to the outer
    // block only for the subquery.
    EXPECT_EQ(2, pkt()->notcols);
    // The inner packet's reference to it is an outer reference only.
    TCOL_REF tc{};
    // Skips one record: the inner block's reference 0 is its own x, and reference 1 is the outer
    // b.
    std::memcpy(&tc, in->data + in->tcolpos + sizeof(TCOL_REF), sizeof tc);
    EXPECT_EQ(KIV_OUTERREF, tc.type);
}

} // namespace
