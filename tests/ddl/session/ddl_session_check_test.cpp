// ddl_session_check_test.cpp - ddlCheckSession and ddlCheckList: a whole
// session passes, and each break of an invariant they guard (a record's
// link back to its owner or its index, a count past its capacity, a current
// table or column that is none of the session's, a list whose count, head
// or tail disagree) ends the process in an assertion build. Each break is
// made in the forked child of a death test, so the session the test keeps
// stays whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ddl/session/ddl_session.h"
#include "psp/kiv_assert.h"
#include "session_fixture.h"

namespace {

class DdlSessionCheck : public kivtest::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        open();
        // Two tables, the first waiting for a third that never comes.
        ASSERT_EQ(sOKAY, exec("CREATE TABLE a REFERENCES x"));
        ASSERT_EQ(sOKAY, exec("CREATE TABLE b"));
        ASSERT_EQ(sOKAY, exec("ALTER TABLE a"));
        ASSERT_NE(nullptr, ddl->sch);
        ASSERT_EQ(3u, ddl->nextTable);
        ASSERT_NE(nullptr, ddl->pFwdRefs);
        ddl->curCol = table(0)->cols[0];
    }
    SCH_TBL_INFO table(KIV_TBL_INDEX n) { return ddl->pTables[n]->ti; }
};

TEST_F(DdlSessionCheck, AWholeSessionPasses) {
    ddlCheckSession(ddl); // returns: nothing to report
    EXPECT_EQ(table(0), ddl->curTab->ti);
    EXPECT_STREQ("X", ddl->pFwdRefs->pktabname);
}

TEST_F(DdlSessionCheck, EachBrokenInvariantEndsTheProcess) {
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away";
    struct Case {
        const char *name;
        std::function<void()> breakIt;
    };
    const std::vector<Case> cases = {
        {"a table at another index", [&] { table(1)->ndx = 0; }},
        {"a table of another schema", [&] { table(1)->sch = reinterpret_cast<SCH_INFO>(ddl); }},
        {"a column at another index", [&] { table(1)->cols[0]->ndx = 3; }},
        {"a column of another table", [&] { table(1)->cols[0]->table = table(0); }},
        {"more columns than slots", [&] { table(1)->next_col = static_cast<KIV_COL_INDEX>(table(1)->max_col + 1); }},
        {"more tables than slots", [&] { ddl->sch->next_table = static_cast<KIV_TBL_INDEX>(ddl->sch->max_table + 1); }},
        {"a drawer at another index", [&] { table(1)->drawer->ndx += 1; }},
        {"more entries than room", [&] { ddl->nextTable = static_cast<uint16_t>(ddl->maxTables + 1); }},
        {"a current table not touched", [&] { ddl->curTab = reinterpret_cast<DDL_TABLE *>(ddl->pFwdRefs); }},
        {"a current column not in its table", [&] { table(0)->cols[0] = nullptr; }},
        {"a waiting reference without its table's name", [&] { ddl->pFwdRefs->pktabname = nullptr; }},
        {"a session's own schema missing",
         [&] {
             ddl->sch = nullptr;
             ddl->curCol = nullptr;
             ddl->nextTable = 0;
             ddl->curTab = nullptr;
         }},
        {"a parser record of another session", [&] { ddl->yypdata->yyctx = nullptr; }},
    };
    for (const Case &c : cases) {
        EXPECT_DEATH(
            {
                c.breakIt();
                ddlCheckSession(ddl);
            },
            "assertion failed")
            << c.name;
    }
    ddlCheckSession(ddl); // the test's own session is untouched
}

TEST(DdlListCheck, CountHeadAndTailMustAgree) {
    DDL_LIST_ENTRY e2{nullptr, nullptr};
    DDL_LIST_ENTRY e1{&e2, nullptr};
    DDL_LIST whole{2, &e1, &e2};
    ddlCheckList(&whole);
    DDL_LIST empty{0, nullptr, nullptr};
    ddlCheckList(&empty);
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away";
    struct Case {
        const char *name;
        DDL_LIST list;
    };
    const Case cases[] = {
        {"a count too high", {3, &e1, &e2}},
        {"a count too low", {1, &e1, &e2}},
        {"a tail that is not the last entry", {2, &e1, &e1}},
        {"an empty list with a tail", {0, nullptr, &e2}},
    };
    for (const Case &c : cases) EXPECT_DEATH(ddlCheckList(&c.list), "assertion failed") << c.name;
}

} // namespace
