// row_read_test.cpp - the row readers: a row into its struct at every
// width of a character (the whole struct, one byte short, a cut inside a
// column, a text too long for its field), referencing columns that show
// their owner's key, single columns and text, a key into its struct (whole,
// ending inside its second column, with a NULL element) and lists of
// columns into values (large objects with and without a limit, character
// objects of several bytes a character), and the frame's refusals. Every
// buffer has guard bytes on both sides: no read writes outside the room it
// was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "row_read_fixture.h"

namespace kivtest {
namespace {

class RowReadTest : public ReadTest {
  protected:
    void SetUp() override {
        ReadTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openRead());
    }
    void TearDown() override {
        db_->config.bytes_per_utf8_char = 4;
        ReadTest::TearDown();
    }

    // Reads own (or tbl) row slot into g's room at mult bytes a character.
    KIV_RETCODE readRow(KIV_SLOT slot, Guarded &g, uint32_t mult, size_t *out, const char *tbl = "own") {
        db_->config.bytes_per_utf8_char = mult;
        clearRecord();
        return dbReadRowIntoBuffer(db_, table(tbl), rid(slot), g.data(), g.room, out, err());
    }

    // A row struct read back as "id name code doc note" (or the columns of
    // tbl): "-" for a value without bytes, "null" for NULL.
    std::string readBack(const uint8_t *data, uint32_t mult, const char *tbl = "own") {
        KIV_ROW_VALUE rv = nullptr;
        EXPECT_EQ(sOKAY, rv_create(&rv, table(tbl), db_->head.mtag));
        if (rv == nullptr) return "?";
        EXPECT_EQ(sOKAY, rv_assign_user_struct(rv, data, mult));
        std::string s;
        for (KIV_COL_INDEX i = 0; i < rv->num_values; ++i) s += (i ? " " : "") + valueOf(rv->values[i].value);
        rv_destroy(rv);
        return s;
    }

    uint32_t structOffset(const char *column, uint32_t mult, const char *tbl = "own") {
        uint32_t len = 0;
        SCH_COL_INFO_C ci = col(column, tbl);
        return mult == 4 ? sch_col_offset(ci) : sch_col_offset_with_mult(ci, mult, &len);
    }
};

// At 1 to 4 bytes a character the whole struct reads back as the row's
// values and nothing is written outside it. A NULL stays NULL, an empty
// large object reads as present. At one byte a character the seven
// two-byte-heavy characters of row 3 do not fit the name's field: the
// field keeps the whole characters that fit, terminated, and the read says
// it was cut.
TEST_F(RowReadTest, RowsIntoTheirStructAtEveryWidth) {
    struct Case {
        KIV_SLOT slot;
        uint32_t mult;
        std::string values;
        std::string outcome;
    };
    const std::string cut = "'\xC3\xBCn\xC3\xAF"
                            "c\xC3\xB6"
                            "d'";
    const std::string whole = "'" + kUnicodeName + "'";
    const std::vector<Case> cases = {
        {1, 4, "1 'alpha' 7 blob:- clob:-", "0"},
        {1, 3, "1 'alpha' 7 blob:- clob:-", "0"},
        {1, 2, "1 'alpha' 7 blob:- clob:-", "0"},
        {1, 1, "1 'alpha' 7 blob:- clob:-", "0"},
        {2, 4, "2 null null blob:null clob:null", "0"},
        {2, 1, "2 null null blob:null clob:null", "0"},
        {3, 4, "3 " + whole + " -2 blob:- clob:null", "0"},
        {3, 2, "3 " + whole + " -2 blob:- clob:null", "0"},
        {3, 1, "3 " + cut + " -2 blob:- clob:null", "10012 read_row_into_structure"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.slot) + " at " + std::to_string(c.mult));
        const size_t len = sch_tbl_byte_len_ex(table("own"), c.mult);
        Guarded g(len);
        size_t out = 0;
        EXPECT_EQ(c.outcome, outcome(readRow(c.slot, g, c.mult, &out)));
        EXPECT_EQ(len, out);
        EXPECT_EQ(-1, g.strayWrite());
        EXPECT_EQ(c.values, readBack(g.data(), c.mult));
    }
}

// One byte short of the struct: sTRUNCATE, bytesOut the room, the byte
// past the room untouched. A room that ends three bytes into the name: at
// 4 bytes a character the struct is the stored row and takes the bytes
// that fit; at fewer the name is left out whole (its first bytes alone
// would read as another text).
TEST_F(RowReadTest, AStructShorterThanTheRow) {
    for (uint32_t mult = 1; mult <= 4; ++mult) {
        SCOPED_TRACE(std::to_string(mult) + " byte(s) a character");
        const size_t len = sch_tbl_byte_len_ex(table("own"), mult);
        Guarded shortOne(len - 1);
        size_t out = 0;
        EXPECT_EQ("10012 read_row_into_structure", outcome(readRow(1, shortOne, mult, &out)));
        EXPECT_EQ(len - 1, out);
        EXPECT_EQ(-1, shortOne.strayWrite());

        const uint32_t nameOff = structOffset("name", mult);
        Guarded inName(nameOff + 3);
        EXPECT_EQ("10012 read_row_into_structure", outcome(readRow(1, inName, mult, &out)));
        EXPECT_EQ(nameOff + 3u, out);
        EXPECT_EQ(-1, inName.strayWrite());
        int32_t id = 0;
        std::memcpy(&id, inName.data() + structOffset("id", mult), sizeof id);
        EXPECT_EQ(1, id);
        const std::string name(reinterpret_cast<const char *>(inName.data()) + nameOff, 3);
        EXPECT_EQ(mult == 4 ? std::string("alp") : std::string(3, '\xEE'), name);
    }
}

// A member's referencing column reads its owner's key: after the owner's
// id changes (ON UPDATE CASCADE without a key on the column, so the member
// is not rewritten) the struct, the column and the column's value all read
// the new id, at every width. A member without owner reads NULL.
TEST_F(RowReadTest, ReferencingColumnsShowTheOwnersKey) {
    ASSERT_NO_FATAL_FAILURE(renumberOwner(11));
    for (uint32_t mult : {4u, 1u}) {
        SCOPED_TRACE(std::to_string(mult) + " byte(s) a character");
        Guarded g(sch_tbl_byte_len_ex(table("mem"), mult));
        size_t out = 0;
        EXPECT_EQ("0", outcome(readRow(1, g, mult, &out, "mem")));
        EXPECT_EQ("5 11 'm1'", readBack(g.data(), mult, "mem"));
        Guarded none(sch_tbl_byte_len_ex(table("mem"), mult));
        EXPECT_EQ("0", outcome(readRow(2, none, mult, &out, "mem")));
        EXPECT_EQ("6 null null", readBack(none.data(), mult, "mem"));
    }
    int32_t oid = 0;
    size_t out = 0;
    EXPECT_EQ(sOKAY, dbReadColumnIntoBuffer(db_, col("oid", "mem"), rid(1), &oid, sizeof oid, &out, err()));
    EXPECT_EQ(11, oid);
    EXPECT_EQ(sizeof oid, out);
}

// One column in its buffer form and as text: whole, cut to the room, NULL
// (nothing written) and a large object (nothing of it goes to a buffer).
TEST_F(RowReadTest, ColumnsIntoBuffersAndText) {
    struct Case {
        const char *what;
        bool asText;
        KIV_SLOT slot;
        const char *column;
        size_t room;
        std::string outcome;
        std::string bytes; // the room's bytes after the read
        size_t out;
    };
    const std::string untouched3(3, '\xEE');
    const std::vector<Case> cases = {
        {"a text", false, 1, "name", 8, "0", std::string("alpha\0\xEE\xEE", 8), 6},
        {"a text cut", false, 1, "name", 3, "10012 read_col_into_structure", "alp", 3},
        {"a number", false, 1, "code", 2, "0", std::string("\x07\x00", 2), 2},
        {"a number cut", false, 1, "code", 1, "10012 read_col_into_structure", "\x07", 1},
        {"NULL", false, 2, "name", 3, "10025 read_col_into_structure", untouched3, 0},
        {"a large object", false, 1, "doc", 3, "0", untouched3, 0},
        {"a number as text", true, 3, "code", 4, "0", std::string("-2\0\xEE", 4), 3},
        {"a text as text, cut", true, 1, "name", 3, "10012 read_col_into_string", std::string("al\0", 3), 3},
        {"NULL as text", true, 2, "code", 3, "10025 read_col_into_string", untouched3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Guarded g(c.room);
        size_t out = 99;
        clearRecord();
        KIV_RETCODE rc = sOKAY;
        if (c.asText) {
            const ROW_READ_CTX ctx{table("own"), col(c.column, "own"), g.data(), g.room, &out, 0, 4};
            rc = read_data(table("own"), rid(c.slot), read_col_into_string, &ctx, err(), db_);
        } else {
            rc = dbReadColumnIntoBuffer(db_, col(c.column, "own"), rid(c.slot), g.data(), g.room, &out, err());
        }
        EXPECT_EQ(c.outcome, outcome(rc));
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char *>(g.data()), g.room));
        EXPECT_EQ(-1, g.strayWrite());
    }
}

// The key (name, id) as its struct: whole; ending inside its second column
// (the first copied, the second cut to the room); a NULL name (only its
// has-value byte written). At 4 and at 1 byte a character.
TEST_F(RowReadTest, KeysIntoTheirStruct) {
    SCH_KEY_INFO_C ki = keyOn("name", "own");
    ASSERT_NE(nullptr, ki);
    ASSERT_EQ(2, sch_key_num_elems(ki));
    for (uint32_t mult : {4u, 1u}) {
        SCOPED_TRACE(std::to_string(mult) + " byte(s) a character");
        const size_t whole = sch_key_byte_len_with_mult(ki, mult);
        uint32_t len = 0;
        const uint32_t nameOff = sch_elem_offset_with_mult(sch_key_elem_c(ki, 0), mult, &len);
        const uint32_t idOff = sch_elem_offset_with_mult(sch_key_elem_c(ki, 1), mult, &len);
        const uint32_t hvo = sch_elem_has_value_offset_with_mult(sch_key_elem_c(ki, 0), mult);
        ASSERT_NE(0u, hvo);
        auto read = [&](KIV_SLOT slot, Guarded &g, size_t *out) {
            clearRecord();
            const KEY_READ_CTX ctx{ki, g.data(), g.room, out, 0, mult};
            return read_data(table("own"), rid(slot), read_key_into_structure, &ctx, err(), db_);
        };
        auto idAt = [&](const Guarded &g) {
            int32_t id = 0;
            std::memcpy(&id, g.bytes.data() + Guarded::kGuard + idOff, sizeof id);
            return id;
        };
        Guarded all(whole);
        size_t out = 0;
        EXPECT_EQ("0", outcome(read(1, all, &out)));
        EXPECT_EQ(whole, out);
        EXPECT_STREQ("alpha", reinterpret_cast<const char *>(all.data()) + nameOff);
        EXPECT_EQ(1, all.data()[hvo]);
        EXPECT_EQ(1, idAt(all));
        EXPECT_EQ(-1, all.strayWrite());

        Guarded inId(idOff + 2);
        EXPECT_EQ("10012 read_key_into_structure", outcome(read(1, inId, &out)));
        EXPECT_EQ(idOff + 2u, out);
        EXPECT_STREQ("alpha", reinterpret_cast<const char *>(inId.data()) + nameOff);
        EXPECT_EQ(-1, inId.strayWrite());

        Guarded nullName(whole);
        EXPECT_EQ("0", outcome(read(2, nullName, &out)));
        EXPECT_EQ(0, nullName.data()[hvo]);
        EXPECT_EQ(2, idAt(nullName));
        EXPECT_EQ(std::string(4, '\xEE'), std::string(reinterpret_cast<const char *>(nullName.data()) + nameOff, 4));
    }
}

// Lists of columns into values. A large object's limit below its size
// gives the first bytes, sTRUNCATE and leaves the rest of the list unread;
// a limit of 0 gives no bytes (vsNOVAL) and the walk goes on; a limit at or
// above 4 GiB is no limit. A character object is read in whole characters:
// all 13 bytes of its 10 characters, or the one character that fits in 3.
// A text cut by its limit is noted and the walk goes on.
TEST_F(RowReadTest, ColumnsIntoValues) {
    struct Entry {
        const char *column;
        size_t limit;
    };
    struct Case {
        const char *what;
        KIV_SLOT slot;
        std::vector<Entry> entries;
        std::string outcome;
        std::string values;
    };
    const size_t all = SIZE_MAX;
    const std::vector<Case> cases = {
        {"a blob cut at 10",
         1,
         {{"doc", 10}, {"name", all}, {"code", all}},
         "10012 read_blob_column_into_value",
         "blob:10:0..9 unread unread"},
        {"a blob with no room", 1, {{"doc", 0}, {"name", all}, {"code", all}}, "0", "blob:- 'alpha' 7"},
        {"a blob exactly", 1, {{"doc", 100}}, "0", "blob:100:0..99"},
        {"a limit of 4 GiB", 1, {{"doc", size_t{1} << 32}}, "0", "blob:100:0..99"},
        {"a character object whole", 1, {{"note", all}}, "0", "clob:13:" + kNote},
        {"one character in 3 bytes",
         1,
         {{"note", 3}, {"code", all}},
         "10012 read_blob_column_into_value",
         "clob:2:\xC3\xA9 unread"},
        {"a NULL blob", 2, {{"doc", all}, {"note", all}}, "0", "blob:null clob:null"},
        {"an empty blob", 3, {{"doc", 10}}, "0", "blob:-"},
        {"a text cut", 1, {{"name", 3}, {"code", all}}, "10012 read_cols_into_value", "'al' 7"},
        {"NULLs among values",
         2,
         {{"code", all}, {"id", all}, {"name", all}, {"note", all}},
         "0",
         "null 2 null clob:null"},
        {"a text of many-byte characters",
         3,
         {{"name", all}, {"code", all}, {"id", all}},
         "0",
         "'" + kUnicodeName + "' -2 3"},
        {"a column twice", 1, {{"code", all}, {"name", all}, {"code", all}}, "0", "7 'alpha' 7"},
    };
    // Each list read twice: through the row's generic column read, and with
    // each entry's place in the row resolved beforehand, as a cursor's
    // scratch holds it (the large objects keep the generic read).
    for (const Case &c : cases)
        for (bool resolved : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(resolved ? "places resolved" : "generic reads");
            std::vector<KIV_VALUE> values(c.entries.size());
            std::vector<S_KIV_COL_VALUEP> list;
            for (size_t i = 0; i < c.entries.size(); ++i) {
                values[i] = unreadValue();
                SCH_COL_INFO_C ci = col(c.entries[i].column, "own");
                S_KIV_COL_VALUEP e{};
                e.ci = ci;
                e.value = &values[i];
                e.bi = sch_col_is_lob(ci) ? position(c.entries[i].column, c.slot) : nullptr;
                e.maxExtraBytes = c.entries[i].limit;
                if (resolved) {
                    row_column_resolve_direct(&e);
                    EXPECT_EQ(sch_col_is_lob(ci) != 0, e.direct == COL_DIRECT_NONE) << c.entries[i].column;
                }
                list.push_back(e);
            }
            const COLS_READ_CTX ctx{static_cast<uint32_t>(list.size()), list.data(), db_->head.mtag, err()};
            clearRecord();
            EXPECT_EQ(c.outcome, outcome(read_data(table("own"), rid(c.slot), read_cols_into_value, &ctx, err(), db_)));
            std::string got;
            for (const KIV_VALUE &v : values) {
                std::string s;
                if (unread(v)) {
                    s = "unread";
                } else if (v.type == KIV_BLOB || v.type == KIV_CLOB) {
                    s = v.type == KIV_BLOB ? "blob:" : "clob:";
                    EXPECT_EQ(1u, v.elts);
                    if (v.status == vsNULL || v.status == vsNOVAL) {
                        s += v.status == vsNULL ? "null" : "-";
                    } else if (v.type == KIV_BLOB) {
                        const auto *p = static_cast<const uint8_t *>(v.vt.pv);
                        bool counting = true;
                        for (size_t i = 0; i < v.len; ++i) counting = counting && p[i] == i;
                        s += std::to_string(v.len) + ":" + (counting ? "0.." + std::to_string(v.len - 1) : "?");
                    } else {
                        s += std::to_string(v.len) + ":" + std::string(static_cast<const char *>(v.vt.pv), v.len);
                    }
                } else {
                    s = valueOf(v);
                }
                got += (got.empty() ? "" : " ") + s;
            }
            EXPECT_EQ(c.values, got);
            for (size_t i = 0; i < values.size(); ++i) {
                if (values[i].status == vsOKAY) sch_col_free_fcn(list[i].ci, &values[i], db_->head.mtag);
            }
        }
}

// The key's columns into values, labelled with their public ids; fewer
// than the key has fills that many.
TEST_F(RowReadTest, KeyColumnsIntoValues) {
    SCH_KEY_INFO_C ki = keyOn("name", "own");
    std::vector<KIV_COLUMN_VALUE> values(2);
    const KEY_VALUES_CTX both{ki, values.data(), 2, db_->head.mtag};
    ASSERT_EQ(sOKAY, read_data(table("own"), rid(1), read_key_into_col_values, &both, err(), db_));
    EXPECT_EQ("'alpha' 1", valueOf(values[0].value) + " " + valueOf(values[1].value));
    EXPECT_EQ(sch_col_constant(col("name", "own")), values[0].columnId);
    EXPECT_EQ(sch_col_constant(col("id", "own")), values[1].columnId);
    sch_col_free_fcn(col("name", "own"), &values[0].value, db_->head.mtag);

    std::vector<KIV_COLUMN_VALUE> one(2);
    one[1].value = unreadValue();
    const KEY_VALUES_CTX first{ki, one.data(), 1, db_->head.mtag};
    ASSERT_EQ(sOKAY, read_data(table("own"), rid(2), read_key_into_col_values, &first, err(), db_));
    EXPECT_EQ("null", valueOf(one[0].value));
    EXPECT_TRUE(unread(one[1].value));
}

// The frame refuses what is not a row: a deleted row, slot 0, a member
// number beyond the union; the reader is not called.
TEST_F(RowReadTest, TheFrameRefusesWhatIsNoRow) {
    ASSERT_EQ(sOKAY, delete_row(nullptr, table("mem"), 2, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                                err(), dbi()));
    struct Case {
        const char *what;
        KIV_ROWID_T rowId;
        std::string outcome;
    };
    const std::string badRowId = std::to_string(eINVROWIDVAL) + " read_data";
    for (const Case &c : {Case{"deleted", rid(2), std::to_string(eDELETED) + " read_data"},
                          Case{"slot 0", rid(0), badRowId}, Case{"another member", kiv_rowidEncode(1, 1), badRowId}}) {
        SCOPED_TRACE(c.what);
        int32_t v = 42;
        clearRecord();
        EXPECT_EQ(c.outcome,
                  outcome(dbReadColumnIntoBuffer(db_, col("v", "mem"), c.rowId, &v, sizeof v, nullptr, err())));
        EXPECT_EQ(42, v);
    }
}

} // namespace
} // namespace kivtest
