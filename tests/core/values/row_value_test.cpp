// row_value_test.cpp - row values: one entry per active column, updates from
// a row with given values, row structs at 1 to 4 bytes per character, the
// defaults of an insert (taken in the handle's time zone), and arrays of
// row values.
#include <gtest/gtest.h>

#include <memory>

#include "catalog_fixture.h"
#include "kivdate.h"
#include "base/types/datetime.h"
#include "core/values/values.h"
#include "values_fixture.h"

namespace {

using kivtest::i16;
using kivtest::i32;
using kivtest::null;
using kivtest::show;
using kivtest::text;

class RowValueTest : public kivtest::ValuesTest {
  protected:
    void SetUp() override {
        ValuesTest::SetUp();
        ASSERT_EQ(sOKAY, rv_create(&rv_, item(), tag_));
    }

    KIV_VALUE &entry(const char *name) {
        KIV_COL_VALUE *e = rv_find_col(rv_, col(name));
        EXPECT_NE(nullptr, e) << name;
        return e->value;
    }

    // A row of item with grp, name, code and qty set, the rest NULL.
    KIV_ROW row(int32_t grp, const char *name, int16_t code, int32_t qty) {
        KIV_ROW r = kivtest::handRow(item(), tag_);
        kivtest::setColumn(&r, col("grp"), i32(grp));
        kivtest::setColumn(&r, col("name"), text(name));
        kivtest::setColumn(&r, col("code"), i16(code));
        kivtest::setColumn(&r, col("qty"), i32(qty));
        return r;
    }

    // The entry of the column becomes a copy of v in the row value's tag.
    void put(const char *name, const KIV_VALUE &v) {
        ASSERT_EQ(sOKAY, sch_col_copy_fcn(col(name), &entry(name), &v, SIZE_MAX, tag_));
    }

    std::string shown(const std::vector<const char *> &names) {
        std::string s;
        for (const char *n : names) s += (s.empty() ? "" : " ") + show(entry(n));
        return s;
    }

    KIV_ROW_VALUE rv_ = nullptr;
};

TEST_F(RowValueTest, HoldsTheActiveColumnsInOrder) {
    ASSERT_EQ(sch_tbl_num_cols(item()), rv_->num_values);
    for (KIV_COL_INDEX i = 0; i < rv_->num_values; ++i) {
        EXPECT_EQ(i, sch_col_ndx(rv_->values[i].ci));
        EXPECT_EQ(vsNOVAL, rv_->values[i].value.status);
    }
    // A dropped column has no entry.
    SCH_INFO ref = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&ref, nullptr, kivtest::kReferenceCatalog, KIV_FALSE));
    KIV_ROW_VALUE member = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&member, sch_find_table_by_name(ref, "member", nullptr), tag_));
    std::string names;
    for (KIV_COL_INDEX i = 0; i < member->num_values; ++i)
        names += std::string(sch_col_name(member->values[i].ci)) + " ";
    EXPECT_EQ("mid oid amount note ", names);
    rv_destroy(member);
    sch_destroy(ref);

    EXPECT_EQ(eINVNULLARG, rv_create(nullptr, item(), tag_));
    EXPECT_EQ(eINVNULLARG, rv_create(&member, nullptr, tag_));
}

TEST_F(RowValueTest, UpdateSkipsUnknownIdsAndTheLaterValueWins) {
    KIV_ROW r = row(1, "old", 2, 3);
    const KIV_TBL_INDEX t = sch_tbl_index(item());
    const KIV_COLUMN_ID grp = sch_col_constant(col("grp")), name = sch_col_constant(col("name"));
    const std::vector<KIV_COLUMN_VALUE> given{
        {grp, i32(10)},
        {sch_make_column_id(t, 40), i32(99)},          // no such column
        {sch_col_constant(col("v", "seqt")), i32(98)}, // another table's
        {sch_make_key_id(t, 0), i32(97)},              // a key, not a column
        {name, text("first")},
        {grp, i32(11)},
        {name, text("second")},
    };
    ASSERT_EQ(sOKAY, rv_update(rv_, &r, given.data(), static_cast<uint32_t>(given.size())));
    EXPECT_EQ("11 'second' 2 3 null", shown({"grp", "name", "code", "qty", "note"}));

    // Refilled: the row's values again where nothing is given.
    ASSERT_EQ(sOKAY, rv_update(rv_, &r, nullptr, 0));
    EXPECT_EQ("1 'old' 2 3", shown({"grp", "name", "code", "qty"}));

    // Columns not given need the row.
    EXPECT_EQ(eINVNULLARG, rv_update(rv_, nullptr, given.data(), 1));
    // A row that cannot be read ends the walk with its code.
    r.format = KIV_ROW_FORMAT_VALUE;
    EXPECT_EQ(eNOTIMPLEMENTED, rv_update(rv_, &r, given.data(), 1));
}

// The row struct of the table at mult bytes per character: the stored
// layout at 4, else each column at its offset for mult and the has-value
// bytes of the nullable columns in one block.
std::vector<uint8_t> rowStruct(SCH_TBL_INFO_C ti, uint32_t mult,
                               const std::vector<std::pair<const char *, KIV_VALUE>> &v) {
    std::vector<uint8_t> b(sch_tbl_byte_len_ex(ti, mult));
    uint32_t hvNext = sch_tbl_has_value_offset_with_mult(ti, mult);
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(ti, c, KIV_FORWARD)) {
        const bool nullable = sch_col_has_value_offset(c) != 0;
        uint32_t hvo = 0;
        if (nullable) hvo = mult == 4 ? sch_col_has_value_offset(c) : hvNext++;
        KIV_VALUE value = null(sch_col_data_type(c));
        for (const auto &[n, x] : v)
            if (std::string(n) == sch_col_name(c)) value = x;
        uint32_t len = sch_col_byte_len(c);
        const uint32_t off = sch_col_offset_with_mult(c, mult, &len);
        size_t room = len;
        if (value.status == vsOKAY) {
            EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(c, b.data() + off, &room, nullptr, &value));
        }
        if (nullable) b[hvo] = value.status == vsOKAY ? 1 : 0;
    }
    return b;
}

TEST_F(RowValueTest, UserStructsAtEveryCharacterWidth) {
    const std::vector<std::pair<const char *, KIV_VALUE>> v{{"grp", i32(-8)},
                                                            {"name", text("\xc3\xa4"
                                                                          "bcdefghi")},
                                                            {"code", i16(4)},
                                                            {"note", text("n")},
                                                            {"qty", i32(6)}};
    for (uint32_t mult = 1; mult <= 4; ++mult) {
        SCOPED_TRACE("mult " + std::to_string(mult));
        const std::vector<uint8_t> s = rowStruct(item(), mult, v);
        ASSERT_EQ(sOKAY, rv_assign_user_struct(rv_, s.data(), mult));
        EXPECT_EQ("-8 '\xc3\xa4"
                  "bcdefghi' 4 'n' 6 null null",
                  shown({"grp", "name", "code", "note", "qty", "price", "day"}));
    }
    // At 4 bytes per character the struct is the stored column data.
    KIV_ROW r = row(5, "row", 7, 8);
    ASSERT_EQ(sOKAY, rv_assign_user_struct(rv_, r.data.buffer.col_data, 4));
    EXPECT_EQ("5 'row' 7 8 null", shown({"grp", "name", "code", "qty", "note"}));
    EXPECT_EQ(eINVARG, rv_assign_user_struct(rv_, r.data.buffer.col_data, 0));
}

TEST_F(RowValueTest, DefaultsFollowTheColumnAndTheHandlesTimeZone) {
    KIV_DB_CONFIGURATION config{};
    config.time_zone = 600; // ten hours east of UTC
    put("note", text("mine"));
    put("grp", i32(1));

    KIV_PACKED_TIMESTAMP_T before{}, after{};
    KIV_PACKED_DATE_T dayBefore = 0, dayAfter = 0;
    ASSERT_EQ(sOKAY, kiv_timestampNow(600, &before));
    ASSERT_EQ(sOKAY, kiv_dateToday(600, &dayBefore));
    ASSERT_EQ(sOKAY, rv_set_defaults(rv_, item(), &config));
    ASSERT_EQ(sOKAY, kiv_timestampNow(600, &after));
    ASSERT_EQ(sOKAY, kiv_dateToday(600, &dayAfter));

    // The caller's values stay; the rest as the column says.
    EXPECT_EQ("1 'mine' null null null -", shown({"grp", "note", "name", "code", "price", "qty"}));
    EXPECT_EQ("-", show(entry("seq"))) << "a row id with auto is the insert's to give";

    const KIV_VALUE &uid = entry("uid");
    ASSERT_EQ(vsOKAY, uid.status);
    ASSERT_EQ(KIV_UUID, uid.type);
    const KIV_UUID_T zero{};
    EXPECT_NE(0, std::memcmp(uid.vt.uuid, &zero, sizeof zero));

    const KIV_VALUE &day = entry("day");
    ASSERT_EQ(vsOKAY, day.status);
    EXPECT_TRUE(day.vt.dtv == dayBefore || day.vt.dtv == dayAfter);

    const KIV_VALUE &stamp = entry("stamp");
    ASSERT_EQ(vsOKAY, stamp.status);
    ASSERT_EQ(KIV_TIMESTAMP, stamp.type);
    // Local time of the zone: between the zone's clock read before and after.
    EXPECT_NE(KIV_LT, dt_timestampCompare(&stamp.vt.tsv, &before));
    EXPECT_NE(KIV_GT, dt_timestampCompare(&stamp.vt.tsv, &after));

    const KIV_VALUE &at = entry("at");
    ASSERT_EQ(vsOKAY, at.status);
    if (before.date == after.date) { // the clock did not pass midnight
        EXPECT_GE(at.vt.tmv, before.time);
        EXPECT_LE(at.vt.tmv, after.time);
    }
    EXPECT_EQ(vsOKAY, entry("attz").status);
    EXPECT_EQ(600, entry("attz").vt.tmzv.tz);
    const KIV_VALUE &tstz = entry("stamptz");
    ASSERT_EQ(vsOKAY, tstz.status);
    EXPECT_EQ(600, tstz.vt.tszv->tz);

    // A second insert gets another UUID.
    KIV_UUID_T first;
    std::memcpy(&first, uid.vt.uuid, sizeof first);
    rv_release(rv_);
    ASSERT_EQ(sOKAY, rv_set_defaults(rv_, item(), &config));
    EXPECT_NE(0, std::memcmp(entry("uid").vt.uuid, &first, sizeof first));

    // A row-id primary key without default starts NULL.
    KIV_ROW_VALUE seqt = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&seqt, sch_find_table_by_name(sch_, "seqt", nullptr), tag_));
    ASSERT_EQ(sOKAY, rv_set_defaults(seqt, seqt->ti, &config));
    EXPECT_EQ("null null", show(seqt->values[0].value) + " " + show(seqt->values[1].value));
    rv_destroy(seqt);
}

// A current date or time default on a column of another type has no value
// to give.
TEST_F(RowValueTest, CurrentDefaultsOnOtherTypesAreNotImplemented) {
    const struct {
        const char *column;
        KIV_TYPE marker;
    } cases[] = {{"price", KIV_DEFAULT_CURRTIMESTAMP},
                 {"price", KIV_DEFAULT_CURRDATE},
                 {"qty", KIV_DEFAULT_CURRTIME},
                 {"qty", KIV_DEFAULT_AUTO}};
    KIV_DB_CONFIGURATION config{};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.marker));
        auto *column = const_cast<SCH_COL_INFO>(col(c.column));
        const KIV_VALUE saved = column->def;
        column->def = KIV_VALUE{};
        column->def.status = vsOKAY;
        column->def.type = c.marker;
        rv_release(rv_);
        EXPECT_EQ(eNOTIMPLEMENTED, rv_set_defaults(rv_, item(), &config));
        column->def = saved;
    }
}

TEST_F(RowValueTest, ArraysOfRowValues) {
    KIV_ROW_VALUE_ARRAY rva = nullptr;
    EXPECT_EQ(eINVNULLARG, rva_create(&rva, item(), 0, tag_));
    EXPECT_EQ(eINVNULLARG, rva_create(&rva, nullptr, 2, tag_));
    ASSERT_EQ(sOKAY, rva_create(&rva, item(), 3, tag_));
    ASSERT_EQ(3u, rva->num);
    for (uint32_t i = 0; i < rva->num; ++i) {
        ASSERT_NE(nullptr, rva->rv[i]);
        EXPECT_EQ(item(), rva->rv[i]->ti);
        EXPECT_EQ(sch_tbl_num_cols(item()), rva->rv[i]->num_values);
    }
    EXPECT_NE(rva->rv[0], rva->rv[1]);
    rva_destroy(rva);
    rva_destroy(nullptr);
}

} // namespace
