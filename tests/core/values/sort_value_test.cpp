// sort_value_test.cpp - sort values of a reference (the reference catalog's
// member_oid, sorted by the decimal column amount): filled from member rows
// and row values, one column at a time, and what a reference without sort
// columns accepts.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "kivbcd.h"
#include "core/values/values.h"
#include "values_fixture.h"

namespace {

// Each test starts with a sort value for the first reference of member. Rows, decimals and the
// sort value are all allocated on tag_, so they last only until the next load or TearDown.
class SortValueTest : public ::testing::Test {
  protected:
    void SetUp() override { load(kivtest::kReferenceCatalog); }
    void TearDown() override {
        PSP_FREE_TAG(tag_);
        sch_destroy(sch_);
    }

    void load(const std::string &doc) {
        // A test may call load again. On the first call tag_ is still null and is skipped; later
        // calls release the old tag and schema first. The table and reference pointers are then
        // looked up anew, because the old ones belong to the destroyed schema.
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
        sch_destroy(sch_);
        ASSERT_EQ(sOKAY, sch_read_database_schema(&sch_, nullptr, doc.c_str(), KIV_FALSE));
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        member_ = sch_find_table_by_name(sch_, "member", nullptr);
        ref_ = sch_get_ref_by_index(member_, 0);
        ASSERT_NE(nullptr, ref_);
        ASSERT_EQ(sOKAY, srtv_create(&sv_, ref_, tag_));
    }

    SCH_COL_INFO_C col(const char *name) const { return sch_find_col_by_name(member_, name); }

    // The value only points to its decimal, which is allocated on tag_, so it must not be used
    // after another load.
    KIV_VALUE amount(const char *text) {
        auto *bcd =
            static_cast<KIV_BCD_T *>(PSP_GET_MEM(sizeof(KIV_BCD_T), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        EXPECT_EQ(sOKAY, kiv_bcdFromString(text, bcd));
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_BCD;
        v.len = sizeof(KIV_BCD_T);
        v.vt.bcd = bcd;
        return v;
    }

    // The sort value's amount as text, "-" or "null".
    std::string shown() {
        const KIV_VALUE &v = sv_->values[0];
        // Only values without a payload go to kivtest::show, which would print a decimal as its
        // type number. Set amounts are written with scale 2, so "12.50" keeps its last zero.
        if (v.status != vsOKAY) return kivtest::show(v);
        char text[64] = {0};
        EXPECT_EQ(sOKAY, kiv_bcdToStringWithScale(v.vt.bcd, 2, KIV_FALSE, text, sizeof text, nullptr));
        return text;
    }

    SCH_INFO sch_ = nullptr;
    PSP_MEMTAG tag_ = nullptr;
    SCH_TBL_INFO_C member_ = nullptr;
    SCH_REF_INFO_C ref_ = nullptr;
    KIV_SORT_VALUE sv_ = nullptr;
};

TEST_F(SortValueTest, OneValuePerSortColumnTypedAsItsColumn) {
    ASSERT_EQ(1, sch_ref_num_sort_cols(ref_));
    EXPECT_EQ(vsNOVAL, sv_->values[0].status);
    EXPECT_EQ(KIV_BCD, sv_->values[0].type);
    EXPECT_EQ(eINVNULLARG, srtv_create(nullptr, ref_, tag_));
    EXPECT_EQ(eINVNULLARG, srtv_create(&sv_, nullptr, tag_));
}

TEST_F(SortValueTest, FillsFromMemberRowsAndRowValues) {
    KIV_ROW row = kivtest::handRow(member_, tag_);
    kivtest::setColumn(&row, col("amount"), amount("12.50"));
    ASSERT_EQ(sOKAY, srtv_assign_from_row(sv_, &row));
    EXPECT_EQ("12.50", shown());
    kivtest::setColumn(&row, col("amount"), kivtest::null(KIV_BCD));
    ASSERT_EQ(sOKAY, srtv_assign_from_row(sv_, &row));
    EXPECT_EQ("null", shown());
    // Only the format mark changes, yet the fill is refused. The text moves from "null" to "-", so
    // a refused fill also clears what the sort value held.
    row.format = KIV_ROW_FORMAT_VALUE;
    EXPECT_EQ(eNOTIMPLEMENTED, srtv_assign_from_row(sv_, &row));
    EXPECT_EQ("-", shown());

    KIV_ROW_VALUE rv = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&rv, member_, tag_));
    const KIV_COLUMN_VALUE given{sch_col_constant(col("amount")), amount("-3.25")};
    KIV_ROW other = kivtest::handRow(member_, tag_);
    ASSERT_EQ(sOKAY, rv_update(rv, &other, &given, 1));
    ASSERT_EQ(sOKAY, srtv_assign_from_rv(sv_, rv));
    EXPECT_EQ("-3.25", shown());
    // A row value of the owner lacks the sort column.
    KIV_ROW_VALUE owner = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&owner, sch_find_table_by_name(sch_, "owner", nullptr), tag_));
    // The amount was -3.25 before this call, so "-" shows that a missing sort column empties the
    // sort value rather than leaving the old one.
    EXPECT_EQ(sNOTFOUND, srtv_assign_from_rv(sv_, owner));
    EXPECT_EQ("-", shown());
    EXPECT_EQ(eINVNULLARG, srtv_assign_from_rv(sv_, nullptr));
    rv_destroy(owner);
    rv_destroy(rv);
}

TEST_F(SortValueTest, OneColumnAtATime) {
    const KIV_VALUE a = amount("7.00"), b = amount("8.00");
    ASSERT_EQ(sOKAY, srtv_update_col(sv_, col("amount"), &a));
    EXPECT_EQ("7.00", shown());
    ASSERT_EQ(sOKAY, srtv_update_col(sv_, col("amount"), &b));
    EXPECT_EQ("8.00", shown());
    // Unlike the fills from a row or row value, a refused single column leaves the value alone:
    // 8.00 stays.
    EXPECT_EQ(eINVCOLID, srtv_update_col(sv_, col("mid"), &a));
    EXPECT_EQ("8.00", shown());
    // This must come before load, which frees the tag the sort value was made on and overwrites
    // sv_.
    srtv_destroy(sv_);

    // A reference without sort columns takes any column and keeps nothing.
    load(kivtest::editCatalog(kivtest::editCatalog(kivtest::kReferenceCatalog, "\"nosortcols\":1", "\"nosortcols\":0"),
                              ",\"sortcols\":[{\"colid\":\"2(amount)\",\"order\":\"desc\"}]", ""));
    ASSERT_EQ(0, sch_ref_num_sort_cols(ref_));
    EXPECT_EQ(nullptr, sv_->values);
    // A new decimal is needed here, since a and b were on the tag that load released.
    const KIV_VALUE c = amount("1.00");
    EXPECT_EQ(sOKAY, srtv_update_col(sv_, col("mid"), &c));
    KIV_ROW row = kivtest::handRow(member_, tag_);
    EXPECT_EQ(sOKAY, srtv_assign_from_row(sv_, &row));
}

} // namespace
