// trans_stack_test.cpp - the records of the transaction stack: the order
// and matching of cxp_transCompare (names ignoring case, kind 0 matching
// any kind) and findSqlTrans finding the topmost match.
#include <gtest/gtest.h>

#include "sql/trans/sql_trans.h"
#include "trans_fixture.h"

namespace {

using kivtest::TransTest;

// Each row fixes one rule of the order. The name decides first, so "a" sorts before "b" even when
// both kinds are none. With equal names the kinds decide: update against savepoint gives less, and
// the swapped row gives greater, which keeps the two directions consistent.
TEST(TransCompare, NamesIgnoreCaseThenKindsWithNoneMatchingAny) {
    struct Case {
        const char *a;
        ZSQL_TRANS_TYPE ta;
        const char *b;
        ZSQL_TRANS_TYPE tb;
        KIV_COMPARE want;
    };
    const Case cases[] = {
        {"a", transTypeSavepoint, "A", transTypeSavepoint, KIV_EQ},
        {"a", transTypeNone, "a", transTypeUpdate, KIV_EQ},
        {"a", transTypeSavepoint, "a", transTypeNone, KIV_EQ},
        {"a", transTypeUpdate, "a", transTypeSavepoint, KIV_LT},
        {"a", transTypeSavepoint, "a", transTypeUpdate, KIV_GT},
        {"a", transTypeNone, "b", transTypeNone, KIV_LT},
        {"B", transTypeUpdate, "a", transTypeUpdate, KIV_GT},
        {"$SQLTRANS", transTypeSavepoint, "$sqltrans", transTypeNone, KIV_EQ},
    };
    for (const Case &c : cases) {
        // Value-initialised, so every member not set below is zero and only name and kind can
        // influence the result.
        SQL_TRANS x{}, y{};
        // The id member is not const while the table holds string literals, so a comparison must
        // not write through it.
        x.id = const_cast<char *>(c.a);
        x.type = c.ta;
        y.id = const_cast<char *>(c.b);
        y.type = c.tb;
        EXPECT_EQ(c.want, cxp_transCompare(&x, &y, nullptr)) << c.a << ":" << c.ta << " " << c.b << ":" << c.tb;
    }
}

TEST_F(TransTest, FindGivesTheTopmostMatchOrNone) {
    SQL_TRANS *found = nullptr;
    EXPECT_EQ(eINVTRID, findSqlTrans(hdbc_, sql_transid, transTypeNone, &found)) << "no stack yet";
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, sql_transid));
    const std::vector<SQL_TRANS *> recs = records();
    ASSERT_EQ(2u, recs.size());
    // The kind is left open and both records carry this name, so position in the stack alone
    // decides.
    ASSERT_EQ(sOKAY, findSqlTrans(hdbc_, "$sqltrans", transTypeNone, &found));
    EXPECT_EQ(recs[0], found) << "the statement savepoint is above the transaction";
    ASSERT_EQ(sOKAY, findSqlTrans(hdbc_, sql_transid, transTypeUpdate, &found));
    EXPECT_EQ(recs[1], found);
    // The name exists but no record has this kind. found still points at recs[1] from the previous
    // search, so the null check below proves that a failed search clears it.
    EXPECT_EQ(eINVTRID, findSqlTrans(hdbc_, sql_transid, transTypeRead, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(recs[0], sqlTransTop(hdbc_));
    EXPECT_EQ(2u, sqlTransCount(hdbc_));
    // Rolling back with a null name empties the whole stack, savepoint and transaction together.
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
}

} // namespace
