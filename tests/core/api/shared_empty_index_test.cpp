// shared_empty_index_test.cpp - indexes whose drawer was never set up, read
// by a shared handle in a read transaction (which may not set a drawer up):
// they are empty to it, so walks of such a key and the member walk of an
// owner without members run off the end instead of failing with eDELETED.
#include <gtest/gtest.h>

#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivtrans.h"

namespace {

class SharedEmptyIndex : public apitest::DbApiTest {
  protected:
    static KIV_KEY_ID keyOf(KIV_DB db, const char *tbl) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        SCH_KEY_INFO_C ki = ti != nullptr ? sch_iterate_keys_active(ti, nullptr, KIV_FORWARD) : nullptr;
        EXPECT_NE(nullptr, ki) << tbl;
        return ki != nullptr ? sch_key_constant(ki) : 0;
    }

    // Every way into a key walk of tbl's key on an empty index: the ends
    // and a value sought.
    static void expectEmptyKeyWalk(KIV_DB db, const char *tbl) {
        SCOPED_TRACE(tbl);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db, keyOf(db, tbl), &c));
        EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToFirst(c));
        EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToLast(c));
        EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToNext(c));
        uint64_t n = 1;
        EXPECT_EQ(sOKAY, kiv_cursorGetCount(c, &n));
        EXPECT_EQ(0u, n);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        const KIV_VALUE seven = apitest::int32Value(7);
        c = nullptr;
        EXPECT_EQ(sNOTFOUND, kiv_dbGetRowsByKeyAtValue(db, keyOf(db, tbl), &seven, 1, &c));
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
    }
};

TEST_F(SharedEmptyIndex, AKeyNeverWrittenIsAnEmptyWalk) {
    KIV_DB db = opened("fresh", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &t));
    expectEmptyKeyWalk(db, "item");
    expectEmptyKeyWalk(db, "tag");
    EXPECT_EQ(sOKAY, kiv_dbEnd(db));
}

TEST_F(SharedEmptyIndex, AnOwnerWithoutMembersHasAnEmptyMemberWalk) {
    KIV_DB db = opened("owners", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(addItems(db, {{1, "one"}}));
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &t));
    expectEmptyKeyWalk(db, "tag"); // item's rows are in, tag's key still has no drawer
    KIV_CURSOR owner = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "item"), &owner));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(owner));
    const KIV_REF_ID ref = sch_ref_constant(sch_col_ref(sch_find_col_by_name(table(db, "part"), "item_id")));
    uint64_t n = 1;
    EXPECT_EQ(sOKAY, kiv_cursorGetMemberCount(owner, ref, &n));
    EXPECT_EQ(0u, n);
    KIV_CURSOR members = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetMemberRows(owner, ref, &members));
    EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToFirst(members));
    EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToLast(members));
    EXPECT_EQ(sOKAY, kiv_cursorFree(members));
    EXPECT_EQ(sOKAY, kiv_cursorFree(owner));
    EXPECT_EQ(sOKAY, kiv_dbEnd(db));
}

} // namespace
