// ref_owner_test.cpp - the owner a new or changed member row designates by
// its referencing-column values (through each method of referenced key),
// the row engine's apply step that moves a link, and the handle's
// reference currencies that carry the scratch state between the two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ref_fixture.h"

namespace {

using kivtest::i32;
using kivtest::Links;

KIV_VALUE rowidValue(KIV_ROWID_T r) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_ROWID;
    x.vt.ridv = r;
    return x;
}

class RefOwnerTest : public kivtest::RefTest {
  protected:
    void SetUp() override {
        RefTest::SetUp();
        openRefs();
        owners(2); // own: ids 10 and 20
        for (KIV_SLOT s = 1; s <= 2; ++s) {
            const KIV_VALUE id = i32(static_cast<int32_t>(6 + s)); // 7 and 8
            ASSERT_EQ(sOKAY, addRow(0, s, {{"id", id}}, "ha"));
            ASSERT_EQ(sOKAY, addRow(0, s, {{"id", id}}, "av"));
            ASSERT_EQ(sOKAY, makeRow(0, s, {{"v", id}}, "ro"));
        }
        members({10, 20, 30});
    }

    // The owner found for a member row value whose column holds value (the
    // other columns NULL); "rc<code>" for a failure.
    std::string find(const char *column, const KIV_VALUE &value) {
        SCH_REF_INFO_C ri = ref(column);
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table("mem"), db_->head.mtag));
        if (rv == nullptr) return "no row value";
        for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i)
            rv->values[i].value = kivtest::null(sch_col_data_type(rv->values[i].ci));
        rv_find_col(rv, col(column, "mem"))->value = value;
        const std::string s = findWith(ri, rv);
        rv_destroy(rv);
        return s;
    }
    std::string findWith(SCH_REF_INFO_C ri, KIV_ROW_VALUE rv) {
        ROW_MOD_INFO mod{};
        mod.ti = table("mem");
        mod.rv = rv;
        mod.btKeyInfo = db_->btKeyInfo;
        mod.btJoinInfo = db_->btJoinInfo;
        mod.hErr = err();
        mod.dbi = dbi();
        JOIN_CURR *jc = nullptr;
        EXPECT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, ri, db_->head.mtag, &jc));
        if (jc == nullptr) return "no currency";
        KIV_SLOT owner = 777;
        const KIV_RETCODE rc = rowFindReferencedRow(ri, &mod, jc, &owner);
        if (rc != sOKAY) return "rc" + std::to_string(rc) + " " + kivtest::errorInfo(err());
        return std::to_string(owner);
    }
};

TEST_F(RefOwnerTest, OwnersAreFoundByEveryKeyMethod) {
    // The refusal names the reference of the column.
    auto notFound = [](const char *ref) {
        return "rc" + std::to_string(eREFINTEGRITY) + " rowFindReferencedRow: reference " + ref;
    };
    struct Case {
        const char *column;
        KIV_VALUE value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"oid", i32(20), "2"}, // B-tree primary key
        {"oid", i32(10), "1"},
        {"oid", i32(15), notFound("MEM_OID")},
        {"oid", kivtest::null(KIV_INT32), "0"}, // NULL: not linked
        {"hid", i32(8), "2"},                   // hash
        {"hid", i32(9), notFound("MEM_HID")},
        {"hid", kivtest::null(KIV_INT32), "0"},
        {"aid", i32(7), "1"}, // AVL
        {"aid", i32(6), notFound("MEM_AID")},
        {"rid", rowidValue(rid(2)), "2"}, // row id
        {"rid", rowidValue(rid(5)), notFound("MEM_RID")},
        {"rid", rowidValue(rid(1, 3)), notFound("MEM_RID")}, // a member database the handle lacks
        {"rid", rowidValue(0), "rc" + std::to_string(eINVROWIDVAL) + " findNewOwnerByRowId"},
        {"rid", kivtest::null(KIV_ROWID), "0"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, find(c.column, c.value)) << c.column << " " << c.expected;
}

// An owner row deleted (in this transaction) is no owner any more.
TEST_F(RefOwnerTest, ADeletedOwnerIsNotFound) {
    ASSERT_EQ("1", find("rid", rowidValue(rid(1))));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("ro"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(sOKAY, dio_delete(h, err()));
    EXPECT_EQ("rc" + std::to_string(eREFINTEGRITY) + " rowFindReferencedRow: reference MEM_RID",
              find("rid", rowidValue(rid(1))));
}

TEST_F(RefOwnerTest, ALookupWithoutRowValueIsRefused) {
    EXPECT_EQ("rc" + std::to_string(eINVNULLARG) + " rowFindReferencedRow", findWith(ref("oid"), nullptr));
    EXPECT_EQ("rc" + std::to_string(eINVNULLARG) + " rowFindReferencedRow", findWith(ref("rid"), nullptr));
}

// A key lookup leaves the key currency's own positions alone.
TEST_F(RefOwnerTest, AKeyLookupKeepsTheKeyCurrencysPosition) {
    KEY_INST_CURR *kic = inst(keyOn("id", "own"));
    ASSERT_NE(nullptr, kic);
    kic->curr.bt.level = 3;
    kic->curr.bt.node_path[0].addr = 12345;
    ASSERT_EQ("2", find("oid", i32(20)));
    EXPECT_EQ(3, kic->curr.bt.level);
    EXPECT_EQ(12345u, kic->curr.bt.node_path[0].addr);
    kic->curr.bt = B_TREE_CURR{};
}

TEST_F(RefOwnerTest, OneCurrencyPerReference) {
    JOIN_CURR *a = nullptr;
    JOIN_CURR *b = nullptr;
    EXPECT_EQ(sNOTFOUND, findJoinCurr(db_->btJoinInfo, ref("hid"), &a));
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, ref("hid"), db_->head.mtag, &a));
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, ref("hid"), db_->head.mtag, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ref("hid"), a->ri);
    ASSERT_EQ(sOKAY, findJoinCurr(db_->btJoinInfo, ref("hid"), &b));
    EXPECT_EQ(a, b);
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, ref("oid"), db_->head.mtag, &b));
    EXPECT_NE(a, b);
    EXPECT_NE(nullptr, b->tempInfo.tmpkey);
    EXPECT_NE(nullptr, b->tempInfo.newSrtv);
}

// The apply step of a row change: the link moves with the member's new
// sort value, goes, or stays when nothing changed.
TEST_F(RefOwnerTest, TheApplyStepMovesTheLink) {
    SCH_REF_INFO_C ri = ref();
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ri, rid(1), rid(2), err()));
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ri, rid(2), rid(3), err()));
    JOIN_CURR *jc = nullptr;
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, ri, db_->head.mtag, &jc));

    // Member 2 (v 20) goes to owner 2 with v 40: after member 3 (v 30).
    auto apply = [&](KIV_SLOT slot, bool changed, KIV_SLOT newOwner, const KIV_VALUE *newV) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(table("mem"), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
        ASSERT_EQ(sOKAY, srtv_assign_from_row(jc->tempInfo.oldSrtv, row));
        if (newV != nullptr) {
            ASSERT_EQ(sOKAY, row_update_column(row, col("v", "mem"), newV));
        }
        ASSERT_EQ(sOKAY, srtv_assign_from_row(jc->tempInfo.newSrtv, row));
        jc->tempInfo.changed = changed ? KIV_TRUE : KIV_FALSE;
        jc->tempInfo.newOwner = newOwner;
        ASSERT_EQ(sOKAY, applyUpdateJoin(ri, row, slot, db_->btJoinInfo, err(), dbi()));
        EXPECT_FALSE(jc->tempInfo.changed);
        ASSERT_EQ(sOKAY, dio_write(h));
    };
    const KIV_VALUE forty = i32(40);
    apply(2, true, 2, &forty);
    EXPECT_EQ((Links{{0, 2, 2}, {{}, {3, 2}}}), links());
    const KIV_VALUE five = i32(5);
    apply(2, true, 2, &five); // same owner, new place
    EXPECT_EQ((Links{{0, 2, 2}, {{}, {2, 3}}}), links());
    apply(3, true, 0, nullptr); // unlinked
    EXPECT_EQ((Links{{0, 2, 0}, {{}, {2}}}), links());
    apply(1, true, 1, nullptr); // an unlinked row linked
    EXPECT_EQ((Links{{1, 2, 0}, {{1}, {2}}}), links());
    apply(1, false, 2, nullptr); // nothing changed: nothing done
    EXPECT_EQ((Links{{1, 2, 0}, {{1}, {2}}}), links());
    expectAgree();
}

} // namespace
