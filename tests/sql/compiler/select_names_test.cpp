// select_names_test.cpp - naming inside query blocks: column names
// resolved against a block's FROM tables (first table wins, or an error
// with ansi_flag), result-column aliases, existing references, outer
// references and the blocks they mark correlated, "*" expansion and the
// hidden result columns that ORDER BY items add. Blocks are built by hand
// on a connection with a real database, inside a prepare frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expr_run.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "select_run.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/zsqlsys.h"

namespace {

constexpr char kNamesDdl[] = "CREATE TABLE t (a INT32, b INT32, c CHAR(10));\n"
                             "CREATE TABLE u (a INT32, d INT32);\n"
                             "CREATE TABLE v (x INT32, y INT32);\n";

class SelectNames : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kNamesDdl, "names");
    }

    // A query block pushed on the stack with the tables named, in the
    // clause state given.
    static SELECT_DATA *pushBlock(PARSE_STATE *psp, std::initializer_list<const char *> tables, uint32_t state = 0) {
        auto *sdp = kiv::expr::parseNew<SELECT_DATA>(psp);
        sdp->psp = psp;
        sdp->stype = sqlSELECT;
        sdp->xstackmax = sdp->xstackcur = ZSQL_XSTACK_INITIAL;
        sdp->state = ZSQL_BLK_SELECT_LIST | state;
        enterTables(psp, sdp, tables);
        auto *top = kiv::expr::parseNew<SEL_STACK>(psp);
        top->sdp = sdp;
        top->next = psp->selstack;
        psp->selstack = top;
        return sdp;
    }

    // A name resolved in sdp: the value's type and number.
    struct Ref {
        uint32_t type = 0;
        int16_t number = -1;
    };
    static Ref resolve(SELECT_DATA *sdp, const char *qualifier, const char *name) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        sscSelTabColRef(qualifier, name, sdp, &v);
        return {static_cast<uint32_t>(v.type), v.type == KIV_NOVAL ? int16_t{-1} : v.vt.i16v};
    }
};

// Names resolve against the FROM tables in order: the first table with the
// column wins for an unqualified name, a qualifier picks the table by its
// correlation name or its own name, and a name read twice is one reference.
TEST_F(SelectNames, NamesResolveToTheFirstTableThatHasThem) {
    struct Case {
        const char *qualifier;
        const char *name;
        uint32_t type; // KIV_NOVAL: not resolved
        int16_t entry; // table entry of the reference
        const char *col;
    };
    const Case cases[] = {
        {nullptr, "a", KIV_COLREF, 0, "A"}, // t and u have it: t, the first
        {"X", "a", KIV_COLREF, 1, "A"},     // u by its correlation name
        {"u", "a", KIV_NOVAL, -1, ""},      // u answers to its correlation name only
        {nullptr, "D", KIV_COLREF, 1, "D"}, // case does not matter
        {"t", "B", KIV_COLREF, 0, "B"},     {nullptr, "zz", KIV_NOVAL, -1, ""},
        {"t", "d", KIV_NOVAL, -1, ""}, // d is u's
    };
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t", "u x"});
                  for (const Case &c : cases) {
                      SCOPED_TRACE(std::string(c.qualifier ? c.qualifier : "-") + "." + c.name);
                      const uint16_t before = sdp->notcols;
                      const Ref r = resolve(sdp, c.qualifier, c.name);
                      ASSERT_EQ(c.type, r.type);
                      if (c.type == KIV_NOVAL) {
                          EXPECT_EQ(before, sdp->notcols);
                          continue;
                      }
                      const CREF_DATA &ref = sdp->tcols[r.number];
                      EXPECT_EQ(c.entry, ref.tabdataNdx);
                      EXPECT_STRCASEEQ(c.col, ref.colname);
                      EXPECT_EQ(KIV_INT32, ref.type);
                      EXPECT_EQ(-1, ref.outerref);
                      // Read again: the same reference, no new one.
                      const uint16_t after = sdp->notcols;
                      EXPECT_EQ(r.number, resolve(sdp, c.qualifier, c.name).number);
                      EXPECT_EQ(after, sdp->notcols);
                  }
                  EXPECT_EQ(4, sdp->notcols); // t.a, x.a, x.d, t.b
              }));
}

// With ansi_flag on, an unqualified name that two FROM tables have is an
// error, also when a reference of that name exists already; a qualified
// one is not.
TEST_F(SelectNames, AnsiFlagMakesATwoTableNameAmbiguous) {
    hdbc_->ansi_flag = true;
    EXPECT_EQ(eSQL_AMBIGUOUSCOLREF, run([&](PARSE_STATE *psp) { resolve(pushBlock(psp, {"t", "u"}), nullptr, "a"); }));
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t", "u"});
                  EXPECT_EQ(KIV_COLREF, resolve(sdp, "u", "a").type);
                  EXPECT_EQ(KIV_COLREF, resolve(sdp, nullptr, "b").type);
              }));
    EXPECT_EQ(eSQL_AMBIGUOUSCOLREF, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t", "u"});
                  (void)resolve(sdp, "t", "a");
                  (void)resolve(sdp, nullptr, "a");
              }));
    hdbc_->ansi_flag = false;
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  EXPECT_EQ(0, resolve(pushBlock(psp, {"t", "u"}), nullptr, "a").number);
              }));
}

// An unqualified alias of an expression result column names that column;
// the name of a plain column stays a column reference.
TEST_F(SelectNames, AnAliasNamesItsResultColumn) {
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t"});
                  EXPR_PTR a = kivtest::colExpr(psp, resolve(sdp, nullptr, "a").number);
                  addResultCol(0, "b", "a", &a, false, sdp); // plain column a named b
                  EXPR_PTR one = kiv::expr::emptyHandle();
                  KIV_VALUE v;
                  kiv_valueInit(&v);
                  kiv_valueSetInt16(&v, 1);
                  sscExprLeaf(OP_VALUE, &v, nullptr, &one, psp);
                  addResultCol(-1, "total", "1", &one, false, sdp);

                  const Ref total = resolve(sdp, nullptr, "TOTAL");
                  EXPECT_EQ(KIV_RESULTCOL, total.type);
                  EXPECT_EQ(1, total.number);
                  EXPECT_EQ(KIV_NOVAL, resolve(sdp, "t", "total").type);  // an alias has no table
                  EXPECT_EQ(KIV_COLREF, resolve(sdp, nullptr, "b").type); // the column b, not the alias
              }));
}

// In an INSERT block a name is another column of the row being inserted,
// read by its ordinal whichever item names it; which column takes it, and
// whether that makes a chain, the INSERT compiler decides (valcrefs stay
// as they are). A name the target lacks resolves to nothing.
TEST_F(SelectNames, InsertNamesCrossReferenceTheRow) {
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t"});
                  sdp->stype = sqlINSERT;
                  sdp->valcrefs = kiv::tagNewArray<int16_t>(psp->parsetag, 3);
                  for (int16_t i = 0; i < 3; ++i) sdp->valcrefs[i] = -1;
                  struct Case {
                      int16_t valseqno;
                      const char *name;
                      uint32_t type;
                      int16_t number;
                  };
                  const Case cases[] = {
                      {0, "b", KIV_RESULTCOL, 1}, {0, "c", KIV_RESULTCOL, 2}, {1, "a", KIV_RESULTCOL, 0},
                      {2, "C", KIV_RESULTCOL, 2}, {2, "zz", KIV_NOVAL, -1}, // no such column
                  };
                  for (const Case &c : cases) {
                      SCOPED_TRACE(c.name);
                      sdp->valseqno = c.valseqno;
                      const Ref r = resolve(sdp, nullptr, c.name);
                      EXPECT_EQ(c.type, r.type);
                      EXPECT_EQ(c.number, r.number);
                  }
                  for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(-1, sdp->valcrefs[i]);
                  EXPECT_EQ(0, sdp->notcols);
              }));
}

// A subquery's name that only an enclosing block has becomes an outer
// reference; two blocks out, the block in between is correlated too, the
// block that has the column is not.
TEST_F(SelectNames, AnOuterReferenceMarksTheBlocksBetween) {
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *outer = pushBlock(psp, {"t"});
                  outer->state = ZSQL_BLK_FROM_WHERE;
                  SELECT_DATA *middle = pushBlock(psp, {"u"}, ZSQL_BLK_SUBQUERY);
                  SELECT_DATA *inner = pushBlock(psp, {"v"}, ZSQL_BLK_SUBQUERY);

                  const Ref r = resolve(inner, nullptr, "c");
                  ASSERT_EQ(KIV_OUTERREF, r.type);
                  const CREF_DATA &ref = inner->tcols[r.number];
                  ASSERT_EQ(0, ref.outerref);
                  ASSERT_EQ(1, inner->noouterrefs);
                  EXPECT_EQ(2, inner->orefs[0].nestref);
                  // The outer block read the column for it.
                  ASSERT_EQ(1, outer->notcols);
                  EXPECT_EQ(0, inner->orefs[0].tcolno);
                  EXPECT_STRCASEEQ("C", outer->tcols[0].colname);
                  EXPECT_EQ(0, outer->tcols[0].tabdataNdx);
                  EXPECT_EQ(41u, inner->orefs[0].maxlen); // CHAR(10): 4 bytes a character and the terminator
                  EXPECT_EQ(KIV_CHAR, ref.type);
                  EXPECT_EQ(-2, ref.tabdataNdx); // no table of the inner block

                  EXPECT_NE(0, inner->flags & ZSQL_SF_CORRELATED);
                  EXPECT_NE(0, middle->flags & ZSQL_SF_CORRELATED);
                  EXPECT_EQ(0, outer->flags & ZSQL_SF_CORRELATED);
                  EXPECT_EQ(0, middle->noouterrefs);

                  // One level out: the middle block's column d.
                  const Ref d = resolve(inner, nullptr, "d");
                  ASSERT_EQ(KIV_OUTERREF, d.type);
                  EXPECT_EQ(1, inner->orefs[inner->tcols[d.number].outerref].nestref);
                  // Its own column stays its own; a name read again is the same reference.
                  EXPECT_EQ(KIV_COLREF, resolve(inner, nullptr, "x").type);
                  EXPECT_EQ(r.number, resolve(inner, nullptr, "c").number);
                  EXPECT_EQ(2, inner->noouterrefs);
                  // A block that is no subquery looks nowhere else.
                  EXPECT_EQ(KIV_NOVAL, resolve(outer, nullptr, "x").type);
              }));
    // The search stops at the first enclosing block that is no subquery:
    // t is out of sight behind u's block.
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  pushBlock(psp, {"t"});
                  pushBlock(psp, {"u"});
                  SELECT_DATA *inner = pushBlock(psp, {"v"}, ZSQL_BLK_SUBQUERY);
                  EXPECT_EQ(KIV_NOVAL, resolve(inner, nullptr, "c").type);
                  EXPECT_EQ(KIV_OUTERREF, resolve(inner, nullptr, "d").type);
              }));
}

// "*" expands to every column of every table (or of the one named): named
// after the column with one table, headed "table.column" with more.
TEST_F(SelectNames, StarExpandsTheTables) {
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t"});
                  sscSelColStar(nullptr, psp);
                  ASSERT_EQ(3, sdp->norcols);
                  EXPECT_EQ(1, sdp->selstar);
                  EXPECT_STRCASEEQ("A", sdp->rcols[0].name);
                  EXPECT_STRCASEEQ("C", sdp->rcols[2].name);
                  EXPECT_EQ(2, sdp->rcols[2].tcolno);
              }));
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t", "u x"});
                  sscSelColStar(nullptr, psp);
                  ASSERT_EQ(5, sdp->norcols);
                  EXPECT_EQ(nullptr, sdp->rcols[0].name);
                  EXPECT_STRCASEEQ("T.A", sdp->rcols[0].hdg);
                  EXPECT_STRCASEEQ("X.A", sdp->rcols[3].hdg);
                  // u's a is its own reference, not t's.
                  EXPECT_EQ(1, sdp->tcols[sdp->rcols[3].tcolno].tabdataNdx);
                  sscSelColStar("X", psp);
                  EXPECT_EQ(7, sdp->norcols);
                  EXPECT_EQ(5, sdp->notcols); // the references are shared
              }));
    EXPECT_EQ(eTABNOTFOUND, run([&](PARSE_STATE *psp) {
                  pushBlock(psp, {"t"});
                  sscSelColStar("nope", psp);
              }));
}

// ORDER BY by name: an alias, a plain column (qualified by its table), or
// else a new hidden result column; a name found nowhere is an error.
TEST_F(SelectNames, SortItemsFindOrAddTheirColumn) {
    EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = pushBlock(psp, {"t", "u"});
                  EXPR_PTR a = kivtest::colExpr(psp, resolve(sdp, nullptr, "a").number);
                  addResultCol(0, "ay", "a", &a, false, sdp); // plain column a named ay
                  EXPR_PTR b = kivtest::colExpr(psp, resolve(sdp, nullptr, "b").number);
                  addResultCol(-1, "bee", "b", &b, false, sdp); // an expression column named bee

                  struct Case {
                      const char *qualifier;
                      const char *name;
                      int16_t rcolno;
                      uint16_t norcols;
                  };
                  const Case cases[] = {
                      {nullptr, "a", 1, 2}, {"t", "a", 1, 2}, {nullptr, "AY", 1, 2}, {nullptr, "BEE", 2, 2},
                      {"u", "a", 3, 3},     {"u", "a", 3, 3}, {nullptr, "d", 4, 4},
                  };
                  for (const Case &c : cases) {
                      SCOPED_TRACE(c.name);
                      SORT_COL sc{};
                      sscSelSortCol(c.qualifier, c.name, 'd', &sc, psp);
                      EXPECT_EQ(c.rcolno, sc.rcolno);
                      EXPECT_EQ('d', sc.order);
                      EXPECT_EQ(c.norcols, sdp->norcols);
                  }
                  EXPECT_TRUE(sdp->rcols[2].hide_col);
                  EXPECT_STRCASEEQ("u.a", sdp->rcols[2].name);
                  EXPECT_EQ(1, sdp->tcols[sdp->rcols[2].tcolno].tabdataNdx);
                  EXPECT_NE(0, sdp->flags & ZSQL_SF_HIDDENCOLS);
                  EXPECT_FALSE(sdp->rcols[1].hide_col);
              }));
    // Qualified, a name is no alias; neither t nor u has a column bee.
    EXPECT_EQ(eSQL_NOCOLUMN, run([&](PARSE_STATE *psp) {
                  pushBlock(psp, {"t"});
                  SORT_COL sc{};
                  sscSelSortCol("t", "bee", 'a', &sc, psp);
              }));
}

} // namespace
