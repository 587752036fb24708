// row_column_test.cpp - the reads of one column of a row, on rows made,
// committed and read back through the item floor of a fixture-opened handle:
// a row read in the compact form is converted before it is read, a row in
// the value form is refused on the row's error handle with the reader's
// name, and search values fill from and compare with such rows.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core/item/item.h"
#include "../trans/marks_fixture.h"
#include "core/values/values.h"
#include "values_fixture.h"

namespace {

using kivtest::i16;
using kivtest::i32;
using kivtest::show;
using kivtest::text;

class RowColumnTest : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = kivtest::rows::cacheCallbacks(); // commits really write
        ASSERT_EQ(sOKAY, openDb({"values"}, {kivtest::kValuesCatalog}, &db_));
        ASSERT_EQ(sOKAY, b_lzmaCreate(&db_->lzma));
        ti_ = kivtest::rows::table(db_, "item");
        tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    }
    void TearDown() override {
        PSP_FREE_TAG(tag_);
        CoreDbTest::TearDown();
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi() const { return &db_->db_inst[0]; }
    SCH_COL_INFO_C col(const char *name) const { return sch_find_col_by_name(ti_, name); }

    // Row 1 of item, written and committed (stored compact).
    void writeRow() {
        KIV_DRAWER drawer = sch_tbl_drawer(ti_);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi()));
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, dio_new_item(ti_, drawer, 1, dio_create_row, &o, &h, err(), dbi()));
        KIV_ROW *row = &o->obj.row;
        kivtest::setColumn(row, col("grp"), i32(42));
        kivtest::setColumn(row, col("name"), text("answer"));
        kivtest::setColumn(row, col("code"), kivtest::null(KIV_INT16));
        kivtest::setColumn(row, col("qty"), i32(3));
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, dio_flush(db_));
    }

    // Rows are read in this form from now on; the cache is emptied.
    void readRowsAs(KIV_ROW_FORMAT format) {
        db_->config.row_format = format;
        db_->head.db.row_format = format;
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    }

    KIV_DB db_ = nullptr;
    SCH_TBL_INFO_C ti_ = nullptr;
    PSP_MEMTAG tag_ = nullptr;
};

TEST_F(RowColumnTest, CompactRowsAreConvertedBeforeTheyAreRead) {
    writeRow();
    readRowsAs(KIV_ROW_FORMAT_COMPACT);
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    ASSERT_EQ(sOKAY, dio_get_row(ti_, 1, PGHOLD_R, &row, &h, &st, err(), dbi()));
    ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, row->format);

    KIV_SEARCH_VAL sv = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&sv, sch_get_key_by_index(ti_, 0), tag_));
    ASSERT_EQ(sOKAY, sv_assign_from_row(sv, row));
    EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
    EXPECT_EQ("42 'answer' null", show(sv->values, 3));
    KIV_COMPARE cmp = KIV_LT;
    ASSERT_EQ(sOKAY, sv_compare_to_row(sv, row, &cmp));
    EXPECT_EQ(KIV_EQ, cmp);

    // The copies outlive the row.
    dio_release(h);
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    EXPECT_EQ("42 'answer' null", show(sv->values, 3));

    // A column read in place, and copied into a tag.
    ASSERT_EQ(sOKAY, dio_get_row(ti_, 1, PGHOLD_R, &row, &h, &st, err(), dbi()));
    KIV_VALUE v{};
    ASSERT_EQ(sOKAY, row_get_column(row, col("qty"), &v));
    EXPECT_EQ("3", show(v));
    KIV_VALUE copy{};
    ASSERT_EQ(sOKAY, row_copy_one_col_buffer(row, col("name"), &copy, tag_));
    EXPECT_EQ("'answer'", show(copy));
    EXPECT_NE(static_cast<const void *>(copy.vt.cv), row->row_data);
    dio_release(h);
    sv_destroy(sv);
}

TEST_F(RowColumnTest, OtherFormsAndOtherTablesColumns) {
    writeRow();
    readRowsAs(KIV_ROW_FORMAT_BUFFER);
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    ASSERT_EQ(sOKAY, dio_get_row(ti_, 1, PGHOLD_R, &row, &h, &st, err(), dbi()));
    ASSERT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);

    SCH_COL_INFO_C foreign = sch_find_col_by_name(kivtest::rows::table(db_, "seqt"), "v");
    KIV_VALUE v{};
    EXPECT_EQ(eINVCOLID, row_get_column(row, foreign, &v));
    // Copying another table's column leaves the destination alone.
    KIV_VALUE untouched = i32(5);
    EXPECT_EQ(sOKAY, row_copy_one_col_buffer(row, foreign, &untouched, tag_));
    EXPECT_EQ("5", show(untouched));

    // A row in the value form is refused, raised with the reader's name.
    struct Case {
        const char *info;
        std::function<KIV_RETCODE(KIV_ROW *)> read;
    };
    const Case cases[] = {
        {"row_get_column", [&](KIV_ROW *r) { return row_get_column(r, col("grp"), &v); }},
        {"row_copy_one_col", [&](KIV_ROW *r) { return row_copy_one_col_buffer(r, col("grp"), &v, tag_); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        KIV_ROW valueForm = *row;
        valueForm.format = KIV_ROW_FORMAT_VALUE;
        ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
        EXPECT_EQ(eNOTIMPLEMENTED, c.read(&valueForm));
        EXPECT_EQ(eNOTIMPLEMENTED, kivErrorStat(err()));
        EXPECT_EQ(c.info, kivtest::errorInfo(err()));
    }
    dio_release(h);
}

} // namespace
