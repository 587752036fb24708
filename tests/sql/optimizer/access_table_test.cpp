// access_table_test.cpp - the access table of query blocks built by hand:
// the entries of each key kind and of a reference for the columns a query
// reads, the access map of each column, the keys that cover their table,
// the owner tables of a member, the keys an UPDATE changes and those a
// FOR UPDATE cursor gives up, and the row counts from the statistics.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opt_tables_run.h"
#include "sql/util/sql_values.h"

namespace {

using kivtest::OptTablesTest;

class AccessTableTest : public OptTablesTest {
  protected:
    // A block over from reading the columns cols, with its access table
    // built.
    static SELECT_DATA *readAndBuild(PARSE_STATE *psp, const std::vector<const char *> &from,
                                     const std::vector<const char *> &cols, uint32_t stype = sqlSELECT) {
        SELECT_DATA *sdp = block(psp, from, false, stype);
        for (const char *c : cols) (void)col(psp, c);
        sdp->state &= ~ZSQL_BLK_FROM_WHERE;
        buildAccessTable(sdp);
        return sdp;
    }
};

// Entries and maps per query: each key kind, partly read keys, keys the
// query reads nothing of, a reference, and which keys cover their table.
TEST_F(AccessTableTest, EntriesAndMapsPerQuery) {
    struct Case {
        const char *query;
        std::vector<const char *> from;
        std::vector<const char *> cols;
        std::vector<std::string> entries;
        std::string maps;
    };
    const Case cases[] = {
        {"SELECT r, a, b, h, d, c FROM t",
         {"t"},
         {"r", "a", "b", "h", "d", "c"},
         {"d t[r]: r", "k t[a,b]: a b", "h t[h]: h", "k t[d]: d", "k t[c]: c"},
         "t.r=0x0001 t.a=0x0004 t.b=0x0010 t.h=0x0020 t.d=0x0004 t.c=0x0004"},
        // Only the second column of a two-column key: the entry keeps its
        // first position free.
        {"SELECT b FROM t", {"t"}, {"b"}, {"k t[a,b]: - b covers"}, "t.b=0x0010"},
        {"SELECT a, b FROM t", {"t"}, {"a", "b"}, {"k t[a,b]: a b covers"}, "t.a=0x0004 t.b=0x0010"},
        {"SELECT d FROM t", {"t"}, {"d"}, {"k t[d]: d covers"}, "t.d=0x0004"},
        // A column no key holds makes no entry; nor does a table without keys.
        {"SELECT n, w FROM t", {"t"}, {"n", "w"}, {}, ""},
        {"SELECT p FROM u", {"u"}, {"p", "q"}, {}, ""},
        {"SELECT oid, v FROM m", {"m"}, {"oid", "v"}, {"k m[v]: v", "f m[oid]: oid"}, "m.oid=0x0002 m.v=0x0004"},
        {"SELECT m.x, o.id FROM m, o", {"m", "o"}, {"m.x", "o.id"}, {"k o[id]: id covers"}, "o.id=0x0004"},
        // Two entries of one table under correlation names.
        {"SELECT t1.a, t2.r FROM t t1, t t2",
         {"t t1", "t t2"},
         {"t1.a", "t2.r"},
         {"k t1[a,b]: a - covers", "d t2[r]: r"},
         "t1.a=0x0004 t2.r=0x0001"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> entries;
        std::string maps;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = readAndBuild(psp, c.from, c.cols);
                      entries = accessTexts(sdp);
                      maps = mapsText(sdp);
                  }))
            << c.query;
        EXPECT_EQ(c.entries, entries) << c.query;
        EXPECT_EQ(c.maps, maps) << c.query;
    }
}

// Each table's step is undecided and its rows come from the statistics,
// at least 1; a table the statistics do not know, and every table of a
// database without statistics, counts 1 row.
TEST_F(AccessTableTest, RowsFromStatistics) {
    kivtest::HistogramModel model;
    model.table(entry("t", 1).tblNdx, 5000, 100, 0);
    model.table(entry("u", 1).tblNdx, 0, 0, 0);
    for (const bool withStats : {true, false}) {
        if (withStats)
            install(model);
        else
            uninstall();
        std::vector<uint64_t> rows;
        std::vector<int16_t> steps;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = readAndBuild(psp, {"t", "u", "m"}, {"t.a", "u.p", "m.v"});
                      for (uint16_t i = 0; i < sdp->notabs; ++i) {
                          rows.push_back(sdp->tabdata[i].norows);
                          steps.push_back(sdp->tabdata[i].stepno);
                      }
                  }));
        const std::vector<uint64_t> expected =
            withStats ? std::vector<uint64_t>{5000, 1, 1} : std::vector<uint64_t>{1, 1, 1};
        EXPECT_EQ(expected, rows);
        EXPECT_EQ((std::vector<int16_t>{-1, -1, -1}), steps);
    }
}

// A member's owners are the tables its reference columns read through,
// each once and only for a reference the query reads; a chain of
// references reaches every table along it.
TEST_F(AccessTableTest, OwnersThroughReferenceColumns) {
    struct Case {
        const char *query;
        std::vector<const char *> from;
        std::vector<const char *> cols;
        std::vector<std::vector<std::string>> owners; // per FROM entry
    };
    const Case cases[] = {
        {"SELECT oid FROM m", {"m"}, {"oid"}, {{"o"}}},
        {"SELECT v FROM m", {"m"}, {"v"}, {{}}},
        {"SELECT m.oid, o.id FROM m, o", {"m", "o"}, {"m.oid", "o.id"}, {{"o"}, {}}},
        {"SELECT jk FROM j", {"j"}, {"jk"}, {{"k2", "g"}}},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<std::string>> owners;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = readAndBuild(psp, c.from, c.cols);
                      for (uint16_t i = 0; i < sdp->notabs; ++i) {
                          const TABLE_ACCESS &ta = sdp->tabdata[i];
                          std::vector<std::string> names;
                          for (uint32_t k = 0; k < ta.numOwners; ++k)
                              names.emplace_back(
                                  lower(sch_tbl_name(sch_table(hdbc_->dbs[ta.dbno].hDb->sch, ta.owners[k]))));
                          owners.push_back(names);
                      }
                  }))
            << c.query;
        EXPECT_EQ(c.owners, owners) << c.query;
    }
}

// An UPDATE that changes a key column marks that key's entry: no rule may
// plan on it. The row-id key it does not change stays usable.
TEST_F(AccessTableTest, UpdateMarksTheKeysItChanges) {
    struct Case {
        const char *stmt;
        const char *set;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"UPDATE t SET b = 1 WHERE r = 5 AND a = 2 AND c = 'x'",
         "b",
         {"d t[r]: r", "k t[a,b]: a b updated", "k t[c]: c"}},
        {"UPDATE t SET n = 1 WHERE r = 5 AND a = 2 AND c = 'x'", "n", {"d t[r]: r", "k t[a,b]: a b", "k t[c]: c"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> entries;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = block(psp, {"t"}, false, sqlUPDATE);
                      for (const char *name : {"r", "a", "b", "c"}) (void)col(psp, name);
                      const EXPR_PTR target = col(psp, c.set);
                      const int16_t tcolno = target.p.leaf->val.vt.i16v;
                      sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, 1);
                      sdp->norcols = sdp->maxrcols = 1;
                      sdp->rcols[0].colno = sdp->tcols[tcolno].colNdx;
                      sdp->rcols[0].tcolno = tcolno;
                      sdp->state &= ~ZSQL_BLK_FROM_WHERE;
                      buildAccessTable(sdp);
                      entries = accessTexts(sdp);
                  }))
            << c.stmt;
        EXPECT_EQ(c.entries, entries) << c.stmt;
    }
}

// A cursor FOR UPDATE plans on no key; FOR UPDATE OF gives up only the keys
// holding a named column (named as the select list has it, or matched by
// name alone). References stay usable either way.
TEST_F(AccessTableTest, ForUpdateGivesUpKeys) {
    struct Case {
        const char *query;
        const char *table;
        std::vector<const char *> cols;
        bool withList;
        const char *named; // column of FOR UPDATE OF
        bool matched;      // the list item names its column reference
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"SELECT r, a, b, c FROM t FOR UPDATE", "t", {"r", "a", "b", "c"}, false, nullptr, false, {}},
        {"SELECT oid, v FROM m FOR UPDATE", "m", {"oid", "v"}, false, nullptr, false, {"f m[oid]: oid"}},
        {"SELECT r, a, b, c FROM t FOR UPDATE OF b",
         "t",
         {"r", "a", "b", "c"},
         true,
         "b",
         true,
         {"d t[r]: r", "k t[c]: c"}},
        {"SELECT r, a, b, c FROM t FOR UPDATE OF C",
         "t",
         {"r", "a", "b", "c"},
         true,
         "C",
         false,
         {"d t[r]: r", "k t[a,b]: a b"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> entries;
        ASSERT_EQ(
            sOKAY, run([&](PARSE_STATE *psp) {
                SELECT_DATA *sdp = block(psp, {c.table});
                int16_t named = -1;
                for (const char *name : c.cols) {
                    const EXPR_PTR e = col(psp, name);
                    if (c.named != nullptr && strcmp(name, c.named) == 0) named = e.p.leaf->val.vt.i16v;
                }
                sdp->flags = static_cast<uint16_t>(sdp->flags | ZSQL_SF_FORUPDATE);
                if (c.withList) {
                    const FORUPD_COL fc{kiv::tagStrdup(psp->parsetag, c.named), c.matched ? named : int16_t{-1}, -1};
                    sdp->forupdcols = listAddObj(nullptr, &fc, sizeof fc, psp->parsetag);
                }
                sdp->state &= ~ZSQL_BLK_FROM_WHERE;
                buildAccessTable(sdp);
                entries = accessTexts(sdp);
            }))
            << c.query;
        EXPECT_EQ(c.entries, entries) << c.query;
    }
}

// A virtual table has no entries, and building the table twice starts over.
TEST_F(AccessTableTest, VirtualTablesAndRebuilding) {
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = block(psp, {"t", "m"});
                  for (const char *name : {"t.a", "t.r", "m.oid"}) (void)col(psp, name);
                  sdp->state &= ~ZSQL_BLK_FROM_WHERE;
                  buildAccessTable(sdp);
                  const std::vector<std::string> first = accessTexts(sdp);
                  EXPECT_EQ((std::vector<std::string>{"d t[r]: r", "k t[a,b]: a -", "f m[oid]: oid"}), first);
                  buildAccessTable(sdp);
                  EXPECT_EQ(first, accessTexts(sdp));
                  EXPECT_EQ(1u, sdp->tabdata[1].numOwners);
                  sdp->tabdata[0].vt_flag = 1;
                  buildAccessTable(sdp);
                  EXPECT_EQ((std::vector<std::string>{"f m[oid]: oid"}), accessTexts(sdp));
                  EXPECT_EQ("m.oid=0x0002", mapsText(sdp));
              }));
}

} // namespace
