// row_update_test.cpp - writing one column of a row object and the
// referencing columns that a member row keeps as copies of its owner's key,
// on rows made through the item floor of a fixture-opened handle. The tests
// link members to owners by setting the rows' join slots directly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "core_fixture.h"
#include "ddl_catalog.h"
#include "core/item/item.h"
#include "kivrowid.h"
#include "../trans/marks_fixture.h"
#include "core/trans/trans.h"
#include "core/values/values.h"
#include "values_fixture.h"

namespace {

using kivtest::i32;
using kivtest::show;
using kivtest::text;

// g owns o, whose key is itself a copy of g's (a chain of two links); m and
// r are members of o, through a CASCADE and a RESTRICT reference.
constexpr const char *kDdl = "CREATE TABLE g (gid INT32 PRIMARY KEY);\n"
                             "CREATE TABLE o (id INT32 PRIMARY KEY REFERENCES g ON UPDATE CASCADE, name VARCHAR(10));\n"
                             "CREATE TABLE m (v INT32, oid INT32 REFERENCES o ON UPDATE CASCADE);\n"
                             "CREATE TABLE r (v INT32, oid INT32 REFERENCES o ON UPDATE RESTRICT ON DELETE RESTRICT);\n"
                             "CREATE TABLE p (pid ROWID PRIMARY KEY, v INT32, seq ROWID NOT NULL);\n"
                             "CREATE TABLE b (v INT32, doc BLOB);\n";

class RowUpdateTest : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = kivtest::rows::cacheCallbacks();
        const std::string cat = kivtest::catalogFromDdl(kDdl);
        ASSERT_FALSE(cat.empty());
        ASSERT_EQ(sOKAY, openDb({"rowupd"}, {cat.c_str()}, &db_));
        ASSERT_EQ(sOKAY, b_lzmaCreate(&db_->lzma));
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi() const { return &db_->db_inst[0]; }
    SCH_TBL_INFO_C table(const char *name) const { return kivtest::rows::table(db_, name); }
    SCH_COL_INFO_C col(const char *t, const char *name) const { return sch_find_col_by_name(table(t), name); }
    SCH_REF_INFO_C ref(const char *t) const { return sch_get_ref_by_index(table(t), 0); }

    // A new row in the slot, filled and written.
    void make(const char *t, KIV_SLOT slot, const std::function<void(KIV_ROW *)> &fill = nullptr) {
        SCH_TBL_INFO_C ti = table(t);
        KIV_DRAWER drawer = sch_tbl_drawer(ti);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        if (drawers_.insert(drawer).second) {
            ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi()));
            ASSERT_EQ(sOKAY, dio_write(h));
        }
        ASSERT_EQ(sOKAY, dio_new_item(ti, drawer, slot, dio_create_row, &o, &h, err(), dbi()));
        if (fill) fill(&o->obj.row);
        ASSERT_EQ(sOKAY, dio_write(h));
    }
    // Changes the row under a write hold.
    void change(const char *t, KIV_SLOT slot, const std::function<void(KIV_ROW *)> &fill) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(table(t), slot, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
        fill(row);
        ASSERT_EQ(sOKAY, dio_write(h));
    }
    // The row's owner in its (only) reference becomes owner.
    void link(const char *t, KIV_SLOT slot, KIV_SLOT owner) {
        change(t, slot, [&](KIV_ROW *row) {
            KIV_JOIN *j = row_join_entry(row, sch_ref_ndx(ref(t)));
            ASSERT_NE(nullptr, j);
            j->owner = owner;
        });
    }
    void set(const char *t, KIV_SLOT slot, const char *c, const KIV_VALUE &v) {
        change(t, slot, [&](KIV_ROW *row) { ASSERT_EQ(sOKAY, row_update_column(row, col(t, c), &v)); });
    }
    // The column as the row reads it: its value, or "rc<code>".
    std::string read(const char *t, KIV_SLOT slot, const char *c) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_row(table(t), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
        if (row == nullptr) return "no row";
        KIV_VALUE v{};
        const KIV_RETCODE rc = row_get_column(row, col(t, c), &v);
        const std::string s = rc == sOKAY ? show(v) : "rc" + std::to_string(rc);
        dio_release(h);
        return s;
    }
    // The raised info text of the last failure.
    std::string info() const { return kivtest::errorInfo(err()); }

    // Owners o1 (id from g1 = 7) and o2 (id from g2 = 9), named.
    void owners() {
        make("g", 1, [&](KIV_ROW *row) { ASSERT_EQ(sOKAY, row_update_column(row, col("g", "gid"), &seven_)); });
        make("g", 2, [&](KIV_ROW *row) { ASSERT_EQ(sOKAY, row_update_column(row, col("g", "gid"), &nine_)); });
        for (KIV_SLOT s : {KIV_SLOT{1}, KIV_SLOT{2}}) {
            make("o", s, [&](KIV_ROW *row) {
                row_join_entry(row, sch_ref_ndx(ref("o")))->owner = s;
                const KIV_VALUE name = text(s == 1 ? "first" : "second");
                ASSERT_EQ(sOKAY, row_update_column(row, col("o", "name"), &name));
            });
        }
    }

    KIV_DB db_ = nullptr;
    std::set<KIV_DRAWER> drawers_;
    const KIV_VALUE seven_ = i32(7);
    const KIV_VALUE nine_ = i32(9);
};

// The owner's key reaches a CASCADE member at every read, through a chain of
// two links: the owner's own key is a copy of its owner's.
TEST_F(RowUpdateTest, AMemberReadsItsOwnersCurrentKey) {
    owners();
    make("m", 1);
    link("m", 1, 1);
    EXPECT_EQ("7", read("o", 1, "id"));
    EXPECT_EQ("7", read("m", 1, "oid"));

    // The owner's owner changes its key; neither o nor m is rewritten.
    set("g", 1, "gid", i32(8));
    EXPECT_EQ("8", read("m", 1, "oid"));
    EXPECT_EQ("8", read("o", 1, "id"));

    // Moved to the other owner by its join alone.
    link("m", 1, 2);
    EXPECT_EQ("9", read("m", 1, "oid"));
}

// Without owner a referencing column reads NULL, whatever copy it holds.
TEST_F(RowUpdateTest, AMemberWithoutOwnerReadsNull) {
    owners();
    make("m", 1, [&](KIV_ROW *row) {
        const KIV_VALUE stale = i32(5);
        ASSERT_EQ(sOKAY, row_update_column(row, col("m", "oid"), &stale));
    });
    EXPECT_EQ("null", read("m", 1, "oid"));
    link("m", 1, 2);
    EXPECT_EQ("9", read("m", 1, "oid"));
    link("m", 1, 0);
    EXPECT_EQ("null", read("m", 1, "oid"));
}

// Under a RESTRICT / RESTRICT reference the owner's key cannot change while
// linked, so a filled copy is read as it is; an empty one (a row just read
// from the file server holds none) is taken from the owner.
TEST_F(RowUpdateTest, ARestrictReferenceReadsItsFilledCopy) {
    owners();
    make("r", 1);
    link("r", 1, 1);
    EXPECT_EQ("7", read("r", 1, "oid"));
    set("r", 1, "oid", i32(99));
    EXPECT_EQ("99", read("r", 1, "oid"));

    // row_update_foreign_column refreshes it all the same.
    change("r", 1, [&](KIV_ROW *row) { ASSERT_EQ(sOKAY, row_update_foreign_column(row, col("r", "oid"), ref("r"))); });
    EXPECT_EQ("7", read("r", 1, "oid"));

    // Committed and read again: the copy is not stored.
    set("r", 1, "oid", i32(99));
    ASSERT_EQ(sOKAY, dio_flush(db_));
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    EXPECT_EQ("7", read("r", 1, "oid"));
}

// An owner slot that holds no row, never or no longer.
TEST_F(RowUpdateTest, AVanishedOwnerIsReported) {
    owners();
    make("m", 1);
    link("m", 1, 5);
    ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
    EXPECT_EQ("rc" + std::to_string(eDELETED), read("m", 1, "oid"));
    EXPECT_EQ("row_update_foreign_column_buffer", info());

    link("m", 1, 2);
    EXPECT_EQ("9", read("m", 1, "oid"));
    {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(table("o"), 2, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
    }
    EXPECT_EQ("rc" + std::to_string(eDELETED), read("m", 1, "oid"));

    // The owner's owner gone: the chain reports it from the owner's refresh.
    link("m", 1, 1);
    {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(table("g"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
    }
    EXPECT_EQ("rc" + std::to_string(eDELETED), read("m", 1, "oid"));
}

// A text column of 10 characters takes 10 characters, whatever their bytes.
// A refresh reads the owner's table, which the transaction must have locked.
TEST_F(RowUpdateTest, TheOwnersTableMustBeReadable) {
    owners();
    make("m", 1);
    link("m", 1, 1);
    ASSERT_EQ(sOKAY, dio_flush(db_));
    ASSERT_EQ(sOKAY, closeDb(db_));
    openMode_ = KIV_OPEN_SHARED;
    const std::string cat = kivtest::catalogFromDdl(kDdl);
    ASSERT_EQ(sOKAY, openDb({"rowupd"}, {cat.c_str()}, &db_));
    ASSERT_EQ(sOKAY, b_lzmaCreate(&db_->lzma));

    const KIV_TABLE_ID members[] = {sch_tbl_constant(table("m"))};
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartRead(db_, members, 1, KIV_FALSE, &t));
    EXPECT_EQ("rc" + std::to_string(eNOTLOCKED), read("m", 1, "oid"));
    EXPECT_EQ(sch_tbl_name(table("o")), info());
    EXPECT_EQ("null", read("m", 1, "v")); // the member's own columns read
    ASSERT_EQ(sOKAY, transEnd(t));

    ASSERT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    EXPECT_EQ("7", read("m", 1, "oid"));
    ASSERT_EQ(sOKAY, transEnd(t));
}

TEST_F(RowUpdateTest, AValueLongerThanItsColumnIsRefused) {
    owners();
    const std::string euro = "\xE2\x82\xAC";
    std::string tenEuros, elevenEuros;
    for (int i = 0; i < 10; ++i) tenEuros += euro;
    elevenEuros = tenEuros + euro;
    struct Case {
        std::string text;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"twelve chars", eBADDATALEN},
        {"eleven char", eBADDATALEN},
        {elevenEuros, eBADDATALEN},
        {"ten chars!", sOKAY},
        {tenEuros, sOKAY},
        {"", sOKAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        set("o", 1, "name", text("first"));
        const KIV_VALUE v = text(c.text.c_str());
        change("o", 1, [&](KIV_ROW *row) {
            ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
            EXPECT_EQ(c.rc, row_update_column(row, col("o", "name"), &v));
            if (c.rc != sOKAY) {
                EXPECT_EQ(-10049, kivErrorStat(err()));
                EXPECT_EQ("row_update_column", info());
            }
        });
        EXPECT_EQ(c.rc == sOKAY ? "'" + c.text + "'" : "'first'", read("o", 1, "name"));
    }
    set("o", 1, "name", kivtest::null(KIV_VARCHAR));
    EXPECT_EQ("null", read("o", 1, "name"));
}

// A row id column holds the row's own id: a new row's row-id primary key
// has it, and writing any row id column stores nothing.
TEST_F(RowUpdateTest, RowIdColumnsHoldTheRowsId) {
    make("p", 3);
    const KIV_ROWID_T id = kiv_rowidEncode(0, 3);
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("p"), 3, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    const KIV_COL_INDEX pidAt = sch_find_col_active_ndx(table("p"), sch_col_ndx(col("p", "pid")));
    EXPECT_EQ(vsOKAY, row->data.buffer.col_status[pidAt]);
    KIV_VALUE v{};
    ASSERT_EQ(sOKAY, row_get_column(row, col("p", "pid"), &v));
    EXPECT_EQ(id, v.vt.u64v);

    KIV_VALUE other{};
    other.status = vsOKAY;
    other.type = KIV_ROWID;
    other.vt.u64v = 12345;
    for (const char *c : {"pid", "seq"}) {
        SCOPED_TRACE(c);
        uint8_t before[sizeof(KIV_ROWID_T)];
        const auto *field = static_cast<const uint8_t *>(row->data.buffer.col_data) + sch_col_offset(col("p", c));
        std::memcpy(before, field, sizeof before);
        EXPECT_EQ(sOKAY, row_update_column(row, col("p", c), &other));
        EXPECT_EQ(0, std::memcmp(before, field, sizeof before));
    }
    ASSERT_EQ(sOKAY, row_get_column(row, col("p", "pid"), &v));
    EXPECT_EQ(id, v.vt.u64v);
    dio_release(h);
}

TEST_F(RowUpdateTest, LargeObjectStates) {
    make("b", 1);
    struct Case {
        uint64_t size;
        KIV_HAS_VALUE_T hasValue;
        VAL_STATUS status;
    };
    const Case cases[] = {{10, 1, vsOKAY}, {0, 1, vsNOVAL}, {10, 0, vsNULL}, {0, 0, vsNULL}};
    SCH_COL_INFO_C doc = col("b", "doc");
    const KIV_COL_INDEX at = sch_find_col_active_ndx(table("b"), sch_col_ndx(doc));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << int{c.hasValue});
        change("b", 1, [&](KIV_ROW *row) {
            // Start from the opposite state.
            row->data.buffer.col_status[at] = c.status == vsOKAY ? vsNULL : vsOKAY;
            ASSERT_EQ(sOKAY, row_set_blob_null_col_buffer(row, doc, c.size, c.hasValue));
            EXPECT_EQ(c.status, row->data.buffer.col_status[at]);
            if (const KIV_HAS_VALUE_OFFSET hvo = sch_col_has_value_offset(doc); hvo != 0) {
                EXPECT_EQ(c.hasValue, static_cast<const uint8_t *>(row->data.buffer.col_data)[hvo]);
            }
        });
    }
}

// Rows in the value form are refused with the operation's name; a compact
// row is converted first.
TEST_F(RowUpdateTest, RowFormsOtherThanTheBuffer) {
    owners();
    make("m", 1);
    link("m", 1, 1);
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("m"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    const KIV_VALUE v = i32(1);
    struct Case {
        const char *info;
        std::function<KIV_RETCODE(KIV_ROW *)> op;
    };
    const Case cases[] = {
        {"row_update_column", [&](KIV_ROW *r) { return row_update_column(r, col("m", "v"), &v); }},
        {"row_update_foreign_column",
         [&](KIV_ROW *r) { return row_update_foreign_column(r, col("m", "oid"), ref("m")); }},
        {"row_set_blob_null_col_buffer",
         [&](KIV_ROW *r) { return row_set_blob_null_col_buffer(r, col("m", "v"), 0, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        KIV_ROW other = *row;
        other.format = KIV_ROW_FORMAT_VALUE;
        ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
        EXPECT_EQ(eNOTIMPLEMENTED, c.op(&other));
        EXPECT_EQ(eNOTIMPLEMENTED, kivErrorStat(err()));
        EXPECT_EQ(c.info, info());
    }
    // Another table's column, or a column that is not of the reference.
    EXPECT_EQ(eINVCOLID, row_update_column(row, col("o", "name"), &v));
    EXPECT_EQ(eINVCOLID, row_update_foreign_column(row, col("m", "v"), ref("m")));
    EXPECT_EQ(eINVCOLID, row_update_foreign_column(row, col("m", "oid"), ref("r")));
    dio_release(h);

    // Stored and read back compact: converted, then written and refreshed.
    ASSERT_EQ(sOKAY, dio_flush(db_));
    db_->config.row_format = KIV_ROW_FORMAT_COMPACT;
    db_->head.db.row_format = KIV_ROW_FORMAT_COMPACT;
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    ASSERT_EQ(sOKAY, dio_get_row(table("m"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(KIV_ROW_FORMAT_COMPACT, row->format);
    EXPECT_EQ(sOKAY, row_update_column(row, col("m", "v"), &v));
    EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
    EXPECT_EQ(sOKAY, row_update_foreign_column(row, col("m", "oid"), ref("m")));
    KIV_VALUE got{};
    ASSERT_EQ(sOKAY, row_get_column(row, col("m", "oid"), &got));
    EXPECT_EQ("7", show(got));
    ASSERT_EQ(sOKAY, dio_write(h));
}

} // namespace
