// stmt_columns_test.cpp - the result columns of a query through the public
// calls: describing them (name, type, sizes, nullability, database and
// table), the type of a column of the current row, the typed getters
// against every column type (a value or a refusal, never a payload read as
// the wrong type) and NULL columns, and copying a value for function code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivbcd.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdate.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql/zsql_packets.h"
#include "sql_api_run.h"

namespace {
namespace stmt_columns_test {

using kivtest::sqlapi::SqlApiTest;

// The column names here must match those in kTypedCols, because loadRows looks each one up in the
// catalog by name. vc is NOT NULL, so row 2 still needs a value for it. DECIMAL(12,2) is the
// source of the precision 12 and scale 2 that ColDescrDescribesEachColumn expects.
constexpr char kColumnsDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, i8 INT8, i16 INT16, i32 INT32, i64 INT64,\n"
                               "  f FLOAT, d DOUBLE, num DECIMAL(12,2), dt DATE, tm TIME, ts TIMESTAMP, u UUID,\n"
                               "  vc VARCHAR(10) NOT NULL, b BOOLEAN);\n";

// The typed columns of t after id, in order, with the type a fetched value
// of each carries.
struct TypedCol {
    // Used both as SQL text in the select lists the tests build and as the key for the catalog
    // lookup in loadRows.
    const char *name;
    KIV_TYPE type;
};
// The order fixes the column numbers in the getter tests. They select id first and number columns
// from 1, so entry c is result column c + 2: "i8" at index 0 is column 2 and "b" at index 12 is
// column 14. A new type here also needs a case in setSample, and one in expectedBytes if a getter
// reads it.
const std::vector<TypedCol> kTypedCols = {
    {"i8", KIV_INT8},  {"i16", KIV_INT16},  {"i32", KIV_INT32}, {"i64", KIV_INT64}, {"f", KIV_FLOAT},
    {"d", KIV_DOUBLE}, {"num", KIV_BCD},    {"dt", KIV_DATE},   {"tm", KIV_TIME},   {"ts", KIV_TIMESTAMP},
    {"u", KIV_UUID},   {"vc", KIV_VARCHAR}, {"b", KIV_BOOL},
};

// A leap day, packed afresh on each call. setSample and expectedBytes both call this, so the
// stored date and the expected bytes come from the same packing. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
KIV_PACKED_DATE_T sampleDate() {
    const KIV_DATE_T du{2024, 2, 29};
    KIV_PACKED_DATE_T p = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &p));
    return p;
}
KIV_PACKED_TIME_T sampleTime() {
    const KIV_TIME_T tu{13, 14, 15, 1617};
    KIV_PACKED_TIME_T p = 0;
    EXPECT_EQ(sOKAY, kiv_timePack(&tu, &p));
    return p;
}
KIV_PACKED_TIMESTAMP_T sampleTimestamp() {
    const KIV_TIMESTAMP_T tsu{1999, 12, 31, 23, 59, 58, 1};
    KIV_PACKED_TIMESTAMP_T p{};
    EXPECT_EQ(sOKAY, kiv_timestampPack(&tsu, &p));
    return p;
}
// A namespace constant, so setSample can pass its address and expectedBytes can compare the same
// bytes later.
constexpr KIV_UUID_T kSampleUuid{0x01234567u, 0x89ab, 0x4cde, 0x8f, 0x01, {2, 3, 4, 5, 6, 7}};

class ColumnsTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kColumnsDdl; }

    // Row 1 has a value in every column, row 2 NULL in every nullable one.
    void loadRows() override {
        // The decimal must be parsed before any row is built, since setSample stores only a
        // pointer to bcd_ in the value.
        ASSERT_EQ(sOKAY, kiv_bcdFromString("-1234.5", &bcd_));
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, "t", nullptr);
        ASSERT_NE(nullptr, ti);
        KIV_TRANS tr = nullptr;
        // The rows are written through the core database handle, not by SQL. Both go in under one
        // update transaction, which is ended below before a test runs its first query.
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr));
        for (int row = 1; row <= 2; ++row) {
            // One slot more than the typed columns: slot 0 holds id and slot i + 1 holds
            // kTypedCols[i], which makes 14 values for 13 typed columns.
            std::vector<KIV_COLUMN_VALUE> cv(kTypedCols.size() + 1);
            for (auto &c : cv) kiv_valueInit(&c.value);
            cv[0].columnId = sch_col_constant(sch_find_col_by_name(ti, "id"));
            kiv_valueSetInt32(&cv[0].value, row);
            for (size_t i = 0; i < kTypedCols.size(); ++i) {
                SCH_COL_INFO_C ci = sch_find_col_by_name(ti, kTypedCols[i].name);
                ASSERT_NE(nullptr, ci) << kTypedCols[i].name;
                cv[i + 1].columnId = sch_col_constant(ci);
                KIV_VALUE *v = &cv[i + 1].value;
                // The test is on the type rather than the name; vc is the one VARCHAR column and
                // is declared NOT NULL, so row 2 stores "vee" there just as row 1 does.
                if (row == 2 && kTypedCols[i].type != KIV_VARCHAR) {
                    kiv_valueSetNull(v);
                    continue;
                }
                setSample(v, kTypedCols[i].type);
            }
            ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db_, sch_tbl_constant(ti), cv.data(),
                                                    static_cast<uint32_t>(cv.size()), nullptr));
        }
        ASSERT_EQ(sOKAY, kiv_transEnd(tr));
    }

    // Gives each type its fixed sample. The integer, float, double and boolean values are written
    // out here and again in the checks: expectedBytes repeats the numbers, and other tests expect
    // -8, -1616, -323232 and "vee" literally. A change here has to be made there as well.
    void setSample(KIV_VALUE *v, KIV_TYPE type) {
        switch (type) {
            case KIV_INT8:
                kiv_valueSetInt8(v, -8);
                break;
            case KIV_INT16:
                kiv_valueSetInt16(v, -1616);
                break;
            case KIV_INT32:
                kiv_valueSetInt32(v, -323232);
                break;
            case KIV_INT64:
                kiv_valueSetInt64(v, INT64_C(-6464646464646));
                break;
            case KIV_FLOAT:
                kiv_valueSetFloat(v, 2.5f);
                break;
            case KIV_DOUBLE:
                kiv_valueSetDouble(v, -0.125);
                break;
            case KIV_BCD:
                // The decimal value is filled in by hand: type, status and a pointer to the
                // fixture's bcd_. The value does not own the decimal, so bcd_ has to stay alive
                // and unchanged until the row has been inserted.
                v->type = KIV_BCD;
                v->status = vsOKAY;
                v->vt.bcd = &bcd_;
                break;
            case KIV_DATE:
                kiv_valueSetDate(v, sampleDate());
                break;
            case KIV_TIME:
                kiv_valueSetTime(v, sampleTime());
                break;
            case KIV_TIMESTAMP:
                kiv_valueSetTimestamp(v, sampleTimestamp());
                break;
            case KIV_UUID:
                EXPECT_EQ(sOKAY, kiv_valueSetUuid(v, &kSampleUuid));
                break;
            case KIV_VARCHAR:
                // The value keeps pointing at the text it is given, as ValCopyOwnsItsPayload
                // shows, so a string literal, which lives for the whole program, is a fitting
                // source.
                EXPECT_EQ(sOKAY, kiv_valueSetString(v, "vee"));
                break;
            case KIV_BOOL:
                kiv_valueSetBoolean(v, KIV_TRUE);
                break;
            default:
                // A type added to kTypedCols without a sample fails the test here instead of
                // inserting an unset value unnoticed.
                ADD_FAILURE() << "no sample of type " << static_cast<int>(type);
        }
    }

    // A statement with sql executed and its first row fetched.
    KIV_STMT fetchedRow(const std::string &sql) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql.c_str())) << sql << ": " << lastInfo();
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        // The fetched value array is dropped, because the tests read the current row through the
        // getters. Failures are recorded without stopping, so the statement is returned even if
        // the execute or the fetch failed.
        EXPECT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << sql << ": " << lastInfo();
        return s;
    }

    // Holds -1234.5 once loadRows has run. The inserted rows point at it, and the Decimal getter's
    // result is compared with it.
    KIV_BCD_T bcd_{};
};

// ---- typed getters ----------------------------------------------------------------------------

// A getter of the public interface: its name, the size of what it stores,
// the column types it reads and the call.
struct Getter {
    const char *name;
    // Sizes the guard buffer exactly, so that comparing the whole buffer covers every byte the
    // getter may write.
    size_t size;
    std::vector<KIV_TYPE> reads;
    // The output pointer is untyped so that getters with different result types fit in one table;
    // the wrapper made by getter() casts it back.
    std::function<KIV_RETCODE(KIV_STMT, uint16_t, void *)> call;
};

// T is deduced from the function's last parameter, so the size and the cast cannot disagree with
// the getter's real signature. For kiv_stmtGetColumnInt16, T is a 16-bit integer and the recorded
// size is 2.
template <class T>
Getter getter(const char *name, std::vector<KIV_TYPE> reads, KIV_RETCODE (*fn)(KIV_STMT, uint16_t, T *)) {
    return {name, sizeof(T), std::move(reads),
            [fn](KIV_STMT s, uint16_t c, void *out) { return fn(s, c, static_cast<T *>(out)); }};
}

// Built on the first call and shared by the tests after that. Each of the 11 getters reads exactly
// one type, and none lists VARCHAR or BOOL, so the columns vc and b must be refused by all of
// them.
const std::vector<Getter> &getters() {
    static const std::vector<Getter> all = {
        getter("Int8", {KIV_INT8}, kiv_stmtGetColumnInt8),
        getter("Int16", {KIV_INT16}, kiv_stmtGetColumnInt16),
        getter("Int32", {KIV_INT32}, kiv_stmtGetColumnInt32),
        getter("Int64", {KIV_INT64}, kiv_stmtGetColumnInt64),
        getter("Float", {KIV_FLOAT}, kiv_stmtGetColumnFloat),
        getter("Double", {KIV_DOUBLE}, kiv_stmtGetColumnDouble),
        getter("Decimal", {KIV_BCD}, kiv_stmtGetColumnDecimal),
        getter("Date", {KIV_DATE}, kiv_stmtGetColumnDate),
        getter("Time", {KIV_TIME}, kiv_stmtGetColumnTime),
        getter("Timestamp", {KIV_TIMESTAMP}, kiv_stmtGetColumnTimestamp),
        getter("Guid", {KIV_UUID}, kiv_stmtGetColumnGuid),
    };
    return all;
}

// The bytes a matching getter must store for a column of row 1.
std::vector<uint8_t> expectedBytes(KIV_TYPE type, const KIV_BCD_T &bcd) {
    // Copies the object's memory as it stands, so the type of the argument decides the length.
    // int8_t{-8} gives one byte, where a plain -8 would give the bytes of an int and would not
    // match the getter's one-byte buffer.
    auto bytes = [](const auto &x) {
        const auto *p = reinterpret_cast<const uint8_t *>(&x);
        return std::vector<uint8_t>(p, p + sizeof x);
    };
    switch (type) {
        case KIV_INT8:
            return bytes(int8_t{-8});
        case KIV_INT16:
            return bytes(int16_t{-1616});
        case KIV_INT32:
            return bytes(int32_t{-323232});
        case KIV_INT64:
            return bytes(INT64_C(-6464646464646));
        case KIV_FLOAT:
            return bytes(2.5f);
        case KIV_DOUBLE:
            return bytes(-0.125);
        case KIV_BCD:
            return bytes(bcd);
        case KIV_DATE:
            return bytes(sampleDate());
        case KIV_TIME:
            return bytes(sampleTime());
        case KIV_TIMESTAMP:
            return bytes(sampleTimestamp());
        case KIV_UUID:
            return bytes(kSampleUuid);
        default:
            // No getter reads the remaining types. An empty result cannot equal a filled guard
            // buffer, so a getter newly listed for such a type fails until its bytes are added
            // here.
            return {};
    }
}

// Every getter on every column: the matching one stores the value, every
// other is refused and leaves the buffer as it was.
TEST_F(ColumnsTest, EveryGetterOnEveryColumnGivesTheValueOrARefusal) {
    // Each name is added with a leading comma, giving "SELECT id, i8, i16, ..." in the order of
    // kTypedCols, on which the c + 2 numbering below depends.
    std::string cols;
    for (const auto &c : kTypedCols) cols += std::string(", ") + c.name;
    KIV_STMT s = fetchedRow("SELECT id" + cols + " FROM t WHERE id = 1");
    for (size_t c = 0; c < kTypedCols.size(); ++c) {
        const auto colno = static_cast<uint16_t>(c + 2);
        KIV_TYPE actual = KIV_NOVAL;
        // The type is checked before the getters run because it decides, for each getter, whether
        // a value or a refusal is expected. With 13 columns and 11 getters there are 143 calls, of
        // which 11 match and 132 must be refused.
        ASSERT_EQ(sOKAY, kiv_stmtGetColumnType(s, colno, &actual));
        ASSERT_EQ(kTypedCols[c].type, actual) << kTypedCols[c].name;
        for (const Getter &g : getters()) {
            SCOPED_TRACE(std::string(g.name) + " on " + kTypedCols[c].name);
            // The fill pattern makes a stray write visible: a refused getter must leave each byte
            // at 0xA5. The buffer is made anew for each getter, so one call cannot hide the effect
            // of another.
            std::vector<uint8_t> buf(g.size, 0xA5);
            const KIV_RETCODE rc = g.call(s, colno, buf.data());
            if (std::find(g.reads.begin(), g.reads.end(), actual) != g.reads.end()) {
                ASSERT_EQ(sOKAY, rc) << lastInfo();
                if (actual == KIV_BCD) {
                    // The column may store the decimal at its own scale:
                    // compared as numbers.
                    KIV_BCD_T got;
                    // The bytes are copied into a real decimal first, since the comparison
                    // function needs a properly typed object rather than a byte buffer.
                    std::memcpy(&got, buf.data(), sizeof got);
                    EXPECT_EQ(KIV_EQ, kiv_bcdCompare(&got, &bcd_));
                } else {
                    EXPECT_EQ(expectedBytes(actual, bcd_), buf);
                }
            } else {
                EXPECT_EQ(eTYPEMISMATCH, rc);
                EXPECT_EQ(std::vector<uint8_t>(g.size, 0xA5), buf);
            }
        }
    }
}

TEST_F(ColumnsTest, NullColumnsGiveNullValAndLeaveTheBuffer) {
    std::string cols;
    for (const auto &c : kTypedCols) cols += std::string(", ") + c.name;
    // Row 2 is NULL in each typed column except vc. A NULL is reported before the types are
    // compared: Int8 on the date column gives sNULLVAL here, where on row 1 it gives
    // eTYPEMISMATCH.
    KIV_STMT s = fetchedRow("SELECT id" + cols + " FROM t WHERE id = 2");
    for (size_t c = 0; c < kTypedCols.size(); ++c) {
        if (kTypedCols[c].type == KIV_VARCHAR) continue; // NOT NULL
        for (const Getter &g : getters()) {
            SCOPED_TRACE(std::string(g.name) + " on " + kTypedCols[c].name);
            std::vector<uint8_t> buf(g.size, 0x5A);
            EXPECT_EQ(sNULLVAL, g.call(s, static_cast<uint16_t>(c + 2), buf.data()));
            EXPECT_EQ(std::vector<uint8_t>(g.size, 0x5A), buf);
        }
    }
}

// The refusals before a value is read, in the order the getters check.
TEST_F(ColumnsTest, GettersRefuseWithoutARowOrColumn) {
    // The 7 is a marker. It must survive all the refusals up to the check below, and only the
    // successful call may replace it with -323232.
    int32_t out = 7;
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT i32 FROM t WHERE id = 1"));
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetColumnInt32(s, 1, &out)) << "prepared only";
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetColumnInt32(s, 1, &out)) << "executed, nothing fetched";
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetColumnInt32(s, 1, nullptr));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColumnInt32(s, 0, &out));
    // The query has a single column, so 2 is the first number past the end, and 0 is refused
    // because numbering starts at 1.
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColumnInt32(s, 2, &out));
    EXPECT_EQ(7, out);
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 1, &out));
    EXPECT_EQ(-323232, out);
    // The end of the rows leaves no current row.
    ASSERT_EQ(sNODATA, kiv_stmtFetch(s, &vals, &n));
    // The filter matches one row, so the second fetch ends the rows. The getter then refuses with
    // the same code as before the first fetch, even though the statement has been executed.
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetColumnInt32(s, 1, &out));
    EXPECT_EQ(eINVHANDLE, kiv_stmtGetColumnInt32(nullptr, 1, &out));
}

// A query carrying a hidden sort column: visible numbers skip it.
TEST_F(ColumnsTest, HiddenColumnsAreSkippedByColumnNumbers) {
    // Sorting by id, which is not in the select list, forces the statement to carry id as an extra
    // column.
    KIV_STMT s = fetchedRow("SELECT i16, i8 FROM t ORDER BY id DESC");
    // Makes sure the query really has a hidden column; without one the checks below would pass
    // while testing nothing of the skipping.
    ASSERT_NE(0u, static_cast<const SELECT_STMT *>(s->stmtpkt)->flags & ZSQL_SF_HIDDENCOLS);
    // Row 2 first: NULLs.
    int8_t i8 = 1;
    EXPECT_EQ(sNULLVAL, kiv_stmtGetColumnInt8(s, 2, &i8));
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    int16_t i16 = 0;
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt16(s, 1, &i16));
    EXPECT_EQ(-1616, i16);
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt8(s, 2, &i8));
    EXPECT_EQ(-8, i8);
    int32_t i32 = 0;
    // Column 3 is refused although the row also carries the hidden id: the limit is the number of
    // visible columns, two here.
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColumnInt32(s, 3, &i32));
    KIV_TYPE type = KIV_NOVAL;
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColumnType(s, 3, &type));
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnType(s, 2, &type));
    EXPECT_EQ(KIV_INT8, type);
}

// Text and bytes copied into the caller's buffer: only text and binary
// columns, cut with sTRUNCATE.
TEST_F(ColumnsTest, StringAndBinaryCopyTextIntoABuffer) {
    KIV_STMT s = fetchedRow("SELECT vc, i32, u, num FROM t WHERE id = 1");
    char buf[8];
    size_t out = 0;
    // A null buffer with size 0 asks for the length alone. The 3 is the length of "vee" without a
    // terminator, unlike kiv_stmtGetColDescr, whose lengths include it.
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnString(s, 1, nullptr, 0, &out));
    EXPECT_EQ(3u, out);
    out = 0;
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnString(s, 1, buf, sizeof buf, &out));
    EXPECT_STREQ("vee", buf);
    EXPECT_EQ(3u, out);
    // A buffer exactly as long as the text loses its last character.
    out = 0;
    // One of the three bytes goes to the terminator, which leaves room for "ve". The length output
    // is not set on this path and keeps the 0 stored just before.
    EXPECT_EQ(sTRUNCATE, kiv_stmtGetColumnString(s, 1, buf, 3, &out));
    EXPECT_STREQ("ve", buf);
    EXPECT_EQ(0u, out);
    std::memset(buf, '#', sizeof buf);
    // The binary form adds no terminator, so a buffer of 2 holds two bytes of text, where the
    // string form would need 3.
    EXPECT_EQ(sTRUNCATE, kiv_stmtGetColumnBinary(s, 1, buf, 2, &out));
    EXPECT_EQ("ve", std::string(buf, 2));
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnBinary(s, 1, buf, sizeof buf, &out));
    EXPECT_EQ("vee", std::string(buf, 3));
    // An integer, a UUID or a decimal is no run of bytes of its own.
    for (uint16_t c : {uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(eTYPEMISMATCH, kiv_stmtGetColumnString(s, c, buf, sizeof buf, &out)) << c;
        EXPECT_EQ(eTYPEMISMATCH, kiv_stmtGetColumnBinary(s, c, buf, sizeof buf, &out)) << c;
        EXPECT_EQ(std::string(sizeof buf, '#'), std::string(buf, sizeof buf));
    }
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetColumnString(s, 1, buf, 0, &out));
    // The binary call refuses a one-byte buffer with the same code the string call gives for size
    // 0.
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetColumnBinary(s, 1, buf, 1, &out));
    // With neither a buffer nor a length output the call would have nothing to deliver, so it is
    // refused.
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetColumnString(s, 1, nullptr, 0, nullptr));
    KIV_STMT n = fetchedRow("SELECT i32 FROM t WHERE id = 2");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(sNULLVAL, kiv_stmtGetColumnString(n, 1, buf, sizeof buf, &out));
    EXPECT_EQ(std::string(sizeof buf, '#'), std::string(buf, sizeof buf));
}

// ---- describing columns ------------------------------------------------------------------------

TEST_F(ColumnsTest, ColDescrDescribesEachColumn) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT vc, b, num, i32 + 1 AS nxt FROM t"));
    struct Want {
        const char *name;
        KIV_TYPE type;
        int16_t prec, scale, nullable;
    };
    // A -1 in prec or scale means the value is not checked. In nullable, 0 stands for NOT NULL,
    // which holds only for VC.
    const Want want[] = {{"VC", KIV_VARCHAR, -1, -1, 0}, {"B", KIV_BOOL, 1, -1, 1}, {"NUM", KIV_BCD, 12, 2, 1}};
    for (uint16_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(want[c].name);
        char name[32];
        size_t out = 0;
        KIV_TYPE type = KIV_NOVAL;
        // The outputs start at values no column is expected to report, so one the call fails to
        // set shows up in the checks: elts must go from 9 to 0, and VC's nullable from -7 to 0.
        uint16_t elts = 9, width = 0;
        int16_t prec = -7, scale = -7, nullable = -7;
        ASSERT_EQ(sOKAY, kiv_stmtGetColDescr(s, static_cast<uint16_t>(c + 1), name, sizeof name, &out, &type, &elts,
                                             &width, &prec, &scale, &nullable))
            << lastInfo();
        EXPECT_STREQ(want[c].name, name);
        // The reported length counts the terminator, so "VC" gives 3 and "NUM" gives 4.
        EXPECT_EQ(std::strlen(want[c].name) + 1, out);
        EXPECT_EQ(want[c].type, type);
        EXPECT_EQ(0, elts);
        if (want[c].prec >= 0) {
            EXPECT_EQ(want[c].prec, prec);
        }
        if (want[c].scale >= 0) {
            EXPECT_EQ(want[c].scale, scale);
        }
        // Any nonzero answer counts as nullable, so it is reduced to 1 before the comparison.
        EXPECT_EQ(want[c].nullable, nullable != 0 ? 1 : 0);
    }
    // Headings are the identifiers as stored (upper case). The fourth
    // column's heading is its alias; a buffer as long as the
    // name cuts its last character and still fills the other outputs.
    char cut[3];
    size_t out = 0;
    KIV_TYPE type = KIV_NOVAL;
    EXPECT_EQ(sTRUNCATE,
              kiv_stmtGetColDescr(s, 4, cut, sizeof cut, &out, &type, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("NX", cut);
    // The length is that of the whole name, "NXT" and its terminator, even though only "NX"
    // fitted.
    EXPECT_EQ(4u, out);
    EXPECT_EQ(KIV_INT64, type); // integer arithmetic is 64-bit
    // Only the length.
    out = 0;
    EXPECT_EQ(sOKAY, kiv_stmtGetColDescr(s, 1, nullptr, 0, &out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, out);
}

TEST_F(ColumnsTest, ColDescrRefusals) {
    KIV_STMT s = stmt();
    char name[8];
    // Describing needs a prepared statement but not an executed one: this fresh statement is
    // refused, and the calls after the prepare get as far as their argument checks.
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetColDescr(s, 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT vc, b FROM t"));
    EXPECT_EQ(eINVNULLARG,
              kiv_stmtGetColDescr(s, 1, nullptr, 4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Buffer and size must agree. A null buffer with a size and a buffer with size 0 are both
    // refused, while null with 0, as in the test above, asks only for the length.
    EXPECT_EQ(eINVNULLARG,
              kiv_stmtGetColDescr(s, 1, name, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The query has two columns, so the numbers tried are the one below the range, the first past
    // it and the largest the parameter can hold.
    for (uint16_t bad : {uint16_t{0}, uint16_t{3}, uint16_t{65535}})
        EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColDescr(s, bad, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr))
            << bad;
    EXPECT_EQ(eINVHANDLE, kiv_stmtGetColDescr(nullptr, 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
}

TEST_F(ColumnsTest, ColumnTypeNeedsACurrentRow) {
    KIV_STMT s = stmt();
    KIV_TYPE type = KIV_NOVAL;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT u FROM t"));
    // Executed with nothing fetched. This call answers eSQL_NOSETATTR, where the typed getters
    // answer eSQL_CURSTATE in the same situation.
    EXPECT_EQ(eSQL_NOSETATTR, kiv_stmtGetColumnType(s, 1, &type));
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetColumnType(s, 1, nullptr));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetColumnType(s, 2, &type));
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnType(s, 1, &type));
    EXPECT_EQ(KIV_UUID, type);
}

TEST_F(ColumnsTest, TableNameOfTableAndExpressionColumns) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT x.vc, i32 * 2 FROM t x"));
    char db[16], tab[16];
    size_t dbOut = 0, tabOut = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetTableName(s, 1, db, sizeof db, &dbOut, tab, sizeof tab, &tabOut)) << lastInfo();
    EXPECT_STREQ(kApiDb, db);
    EXPECT_EQ(std::strlen(kApiDb) + 1, dbOut);
    // The table's own name is reported, not the alias x the query uses.
    EXPECT_STREQ("T", tab);
    EXPECT_EQ(2u, tabOut);
    // Cut to the buffer: sTRUNCATE, the full sizes still reported.
    char small[3];
    // Three bytes hold "ap" and the terminator. The table name is not wanted here, and a null
    // buffer with size 0 is accepted for it.
    EXPECT_EQ(sTRUNCATE, kiv_stmtGetTableName(s, 1, small, sizeof small, &dbOut, nullptr, 0, &tabOut));
    EXPECT_STREQ("ap", small);
    EXPECT_EQ(std::strlen(kApiDb) + 1, dbOut);
    // An expression reads no table column.
    std::strcpy(db, "xx");
    std::strcpy(tab, "yy");
    ASSERT_EQ(sOKAY, kiv_stmtGetTableName(s, 2, db, sizeof db, &dbOut, tab, sizeof tab, &tabOut));
    // Both buffers held other text before the call, so the empty strings show that it wrote them.
    EXPECT_STREQ("", db);
    EXPECT_STREQ("", tab);
    // An expression reports size 0, not the 1 that an empty string with its terminator would take,
    // so a caller can tell it from a real name by size alone.
    EXPECT_EQ(0u, dbOut);
    EXPECT_EQ(0u, tabOut);
    // Refusals.
    EXPECT_EQ(eINVARG, kiv_stmtGetTableName(s, 1, db, 0, nullptr, nullptr, 0, nullptr));
    // The table buffer follows the same rule as the database buffer: pointer and size must agree.
    // The code is eINVARG, where kiv_stmtGetColDescr gives eINVNULLARG.
    EXPECT_EQ(eINVARG, kiv_stmtGetTableName(s, 1, nullptr, 0, nullptr, nullptr, 5, nullptr));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetTableName(s, 3, db, sizeof db, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetTableName(s, 0, db, sizeof db, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetTableName(stmt(), 1, db, sizeof db, nullptr, nullptr, 0, nullptr));
}

// ---- copying values ----------------------------------------------------------------------------

TEST_F(ColumnsTest, ValCopyOwnsItsPayload) {
    KIV_STMT s = stmt();
    char text[] = "payload";
    KIV_VALUE src;
    kiv_valueInit(&src);
    ASSERT_EQ(sOKAY, kiv_valueSetString(&src, text));
    KIV_VALUE dst;
    kiv_valueInit(&dst);
    ASSERT_EQ(sOKAY, kiv_stmtValCopy(s, &dst, &src));
    text[0] = 'X'; // the source's payload is the caller's buffer
    // kiv_valueSetString makes a KIV_CHAR value, and the copy keeps that type. The source now
    // reads "Xayload", so an unchanged "payload" in the copy proves it has memory of its own.
    EXPECT_EQ(KIV_CHAR, dst.type);
    EXPECT_STREQ("payload", dst.vt.cv);
    EXPECT_NE(static_cast<const void *>(text), static_cast<const void *>(dst.vt.cv));
    EXPECT_EQ(eINVNULLARG, kiv_stmtValCopy(s, nullptr, &src));
    EXPECT_EQ(eINVNULLARG, kiv_stmtValCopy(s, &dst, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtValCopy(nullptr, &dst, &src));
}

// ---- large objects -----------------------------------------------------------------------------

constexpr char kLobDdl[] = "CREATE TABLE lob (id INT32 PRIMARY KEY, bl BLOB, cl CLOB, n INT32);\n";
// The array has 26 bytes with its terminator, so the loader passes the length 25 explicitly. Read
// 10 bytes at a time, the object gives pieces of 10, 10 and 5.
constexpr char kBlob25[] = "abcdefghijklmnopqrstuvwxy"; // 25 bytes

class LobColumnsTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kLobDdl; }
    // Row 1: a 25-byte blob and a character object with a two-byte
    // character; row 2: NULL objects.
    void loadRows() override {
        // The rows are inserted with id and n alone, which leaves both objects NULL. The next call
        // then fills them for row 1 only, so the rows must exist first.
        ASSERT_NO_FATAL_FAILURE(insertRows("lob", {"id", "n"}, {{1, 10}, {2, 20}}));
        // The text takes 6 bytes but has 5 characters, since \xC3\xA9 is one character in UTF-8.
        // The tests rely on that difference to tell byte counts from character counts.
        ASSERT_NO_FATAL_FAILURE(writeLobs("lob", {{{"bl", std::string(kBlob25, 25)}, {"cl", "h\xC3\xA9llo"}}}));
    }

    KIV_STMT fetched(const char *sql) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql)) << sql << ": " << lastInfo();
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << sql << ": " << lastInfo();
        return s;
    }
    // What is left of the object of column colno (the read position stays).
    static size_t remaining(KIV_STMT s, uint16_t colno) {
        // The odd starting value shows up in the comparison if the call leaves the output unset. A
        // null buffer of size 0 makes the call a question that reads nothing.
        size_t left = 12345;
        EXPECT_EQ(sOKAY, kiv_stmtGetColumnBlob(s, colno, 0, nullptr, 0, &left));
        return left;
    }
};

TEST_F(LobColumnsTest, GetDataReadsABlobInPieces) {
    KIV_STMT s = fetched("SELECT bl FROM lob WHERE id = 1");
    const struct {
        size_t left;
        const char *piece;
    } want[] = {{25, "abcdefghij"}, {15, "klmnopqrst"}, {5, "uvwxy"}};
    for (const auto &w : want) {
        EXPECT_EQ(w.left, remaining(s, 1));
        EXPECT_EQ(w.left, remaining(s, 1)) << "asking does not move the position";
        KIV_VALUE v;
        kiv_valueInit(&v);
        ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 1, &v, 10)) << lastInfo();
        EXPECT_EQ(KIV_BLOB, v.type);
        EXPECT_EQ(vsOKAY, v.status);
        ASSERT_EQ(std::strlen(w.piece), v.len);
        // A blob piece has no terminator, so the text is built from v.len and not by searching for
        // a zero byte.
        EXPECT_EQ(std::string(w.piece), std::string(static_cast<const char *>(v.vt.pv), v.len));
    }
    KIV_VALUE v;
    kiv_valueInit(&v);
    // The three pieces used up all 25 bytes. The end is reported as sNODATA with no value, and
    // from then on asking for the remaining size gives sNODATA too.
    EXPECT_EQ(sNODATA, kiv_stmtGetData(s, 1, &v, 10));
    EXPECT_EQ(vsNOVAL, v.status);
    size_t left = 99;
    EXPECT_EQ(sNODATA, kiv_stmtGetColumnBlob(s, 1, 0, nullptr, 0, &left));
}

TEST_F(LobColumnsTest, ClobPiecesAreWholeCharactersWithATerminator) {
    KIV_STMT s = fetched("SELECT cl FROM lob WHERE id = 1");
    EXPECT_EQ(5u, remaining(s, 1)) << "characters";
    KIV_VALUE v;
    kiv_valueInit(&v);
    // Two bytes hold "h" but only half of the next character.
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 1, &v, 2));
    EXPECT_STREQ("h", v.vt.cv);
    // The length of a character piece includes the terminator, 1 + 1 here, while the blob pieces
    // above count their data bytes only.
    EXPECT_EQ(2u, v.len);
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 1, &v, 100));
    // The piece starts with the whole two-byte character, so the half that did not fit into the
    // previous piece was not used up.
    EXPECT_STREQ("\xC3\xA9llo", v.vt.cv);
    EXPECT_EQ(sNODATA, kiv_stmtGetData(s, 1, &v, 100));
}

TEST_F(LobColumnsTest, GetColumnBlobGivesConsecutivePiecesBoundedByTheBytesRead) {
    KIV_STMT s = fetched("SELECT id, bl FROM lob WHERE id = 1");
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnBlob(s, 2, 0, buf, 10, &out));
    // The size output is what was left before this read: 25, then 15, then 5. The '#' fill shows
    // which bytes of the buffer the call left alone.
    EXPECT_EQ(25u, out);
    EXPECT_EQ("abcdefghij######", std::string(buf, sizeof buf));
    // An offset into the piece: the 10 bytes read are "klmnopqrst", so only
    // 7 of them are copied, however large the buffer.
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnBlob(s, 2, 3, buf, 10, &out));
    EXPECT_EQ(15u, out);
    EXPECT_EQ("nopqrst#########", std::string(buf, sizeof buf));
    // The last 5 bytes read into a buffer of 16: an offset past them copies
    // nothing.
    std::memset(buf, '#', sizeof buf);
    // The read position moves by the piece read, not by the bytes copied. This call copies
    // nothing, yet it uses up the last 5 bytes, so the next one finds no data.
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnBlob(s, 2, 6, buf, sizeof buf, &out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(std::string(sizeof buf, '#'), std::string(buf, sizeof buf));
    EXPECT_EQ(sNODATA, kiv_stmtGetColumnBlob(s, 2, 0, buf, sizeof buf, &out));
    // The character form reads the character object the same way.
    KIV_STMT c = fetched("SELECT cl FROM lob WHERE id = 1");
    char text[8] = {};
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnClob(c, 1, 1, text, 3, &out));
    // Counted in characters before the read, as in remaining(): 5, although the text has 6 bytes.
    // The offset of 1 skips the "h".
    EXPECT_EQ(5u, out);
    EXPECT_EQ("\xC3\xA9", std::string(text));
}

TEST_F(LobColumnsTest, NullsScalarsAndRefusals) {
    KIV_STMT s = fetched("SELECT bl, n, n + 1 FROM lob WHERE id = 2");
    KIV_VALUE v;
    kiv_valueInit(&v);
    EXPECT_EQ(sNULLVAL, kiv_stmtGetData(s, 1, &v, 10));
    size_t out = 7;
    EXPECT_EQ(sNULLVAL, kiv_stmtGetColumnBlob(s, 1, 0, nullptr, 0, &out));
    // A NULL object leaves the size output untouched, so the return code has to be checked before
    // the size is used.
    EXPECT_EQ(7u, out);
    // A scalar is copied whole.
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 2, &v, 0));
    // The size limit of 0 passed for this column has no effect on a scalar.
    EXPECT_EQ(KIV_INT32, v.type);
    EXPECT_EQ(20, v.vt.i32v);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetData(s, 1, nullptr, 10));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetData(s, 4, &v, 10));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetData(s, 0, &v, 10));
    // The piece getter on a scalar column copies nothing.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    out = 7;
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnBlob(s, 2, 0, buf, sizeof buf, &out));
    // The call succeeds on a scalar and sets the size to 0, so here, unlike for NULL, the output
    // is written.
    EXPECT_EQ(0u, out);
    EXPECT_EQ(std::string(sizeof buf, '#'), std::string(buf, sizeof buf));
    // A typed getter on a large object is a type mismatch, not a read.
    int32_t i = 5;
    KIV_STMT r = fetched("SELECT bl FROM lob WHERE id = 1");
    EXPECT_EQ(eTYPEMISMATCH, kiv_stmtGetColumnInt32(r, 1, &i));
    EXPECT_EQ(5, i);
    KIV_STMT p = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(p, "SELECT bl FROM lob"));
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetData(p, 1, &v, 10));
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetColumnBlob(p, 1, 0, nullptr, 0, &out));
}

// A piece read from one row does not follow the cursor to the next.
TEST_F(LobColumnsTest, TheNextRowStartsAfresh) {
    KIV_STMT s = fetched("SELECT bl, id FROM lob ORDER BY id");
    KIV_VALUE v;
    kiv_valueInit(&v);
    // Moves the read position of row 1's object to byte 4, which gives the checks below something
    // to carry over if the position were not reset.
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 1, &v, 4));
    EXPECT_EQ("abcd", std::string(static_cast<const char *>(v.vt.pv), v.len));
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    int32_t id = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 2, &id));
    EXPECT_EQ(2, id);
    EXPECT_EQ(sNULLVAL, kiv_stmtGetData(s, 1, &v, 4));
    // Executed again, the first row's object reads from its start.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    // The full 25, not the 21 that the four bytes read earlier would have left.
    EXPECT_EQ(25u, remaining(s, 1));
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 1, &v, 30));
    EXPECT_EQ(std::string(kBlob25), std::string(static_cast<const char *>(v.vt.pv), v.len));
}

// A large object copied whole from its start, cut to the buffer.
TEST_F(LobColumnsTest, StringAndBinaryReadTheObjectFromItsStart) {
    KIV_STMT s = fetched("SELECT bl, cl FROM lob WHERE id = 1");
    char buf[32];
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnBinary(s, 1, buf, sizeof buf, &out)) << lastInfo();
    EXPECT_EQ(25u, out);
    EXPECT_EQ(std::string(kBlob25), std::string(buf, 25));
    // The call before this one returned the whole object, and this one begins at the first byte
    // again instead of reporting sNODATA. When cut, the size output is the 10 bytes copied.
    ASSERT_EQ(sTRUNCATE, kiv_stmtGetColumnBinary(s, 1, buf, 10, &out));
    EXPECT_EQ(10u, out);
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnString(s, 2, buf, sizeof buf, &out));
    EXPECT_STREQ("h\xC3\xA9llo", buf);
    // Bytes without the terminator, so 6, where remaining() would count 5 characters.
    EXPECT_EQ(6u, out);
    // Four bytes leave three for text: "h" and the two-byte character.
    ASSERT_EQ(sTRUNCATE, kiv_stmtGetColumnString(s, 2, buf, 4, &out));
    EXPECT_STREQ("h\xC3\xA9", buf);
    // Three bytes: the two-byte character does not fit whole.
    ASSERT_EQ(sTRUNCATE, kiv_stmtGetColumnString(s, 2, buf, 3, &out));
    EXPECT_STREQ("h", buf);
}

} // namespace stmt_columns_test
} // namespace
