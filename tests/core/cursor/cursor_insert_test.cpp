// cursor_insert_test.cpp - inserting rows: the single inserts from a row
// struct and from column values (one table of cases: refusals, row ids,
// truncated text, defaults), the singleton cursor they hand back, the row id
// a trigger sees, the virtual table's insert, the bulk insert with its
// status and rows cursors, and allocation failures in single and bulk
// inserts.
//
// Every case of the table runs inside a nested mark that is rolled back
// after it, so each starts from empty tables. Row structs are the stored row
// layout (the handle's four bytes per character).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "../trans/mark_fault_loop.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_insert.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "cursor_fixture.h"
#include "kivrowid.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"

namespace {

using kivtest::i32;
using kivtest::null;
using kivtest::text;

// ins: a row-id primary key, a unique key on n, a short text and a column
// with a default; plain: no row-id key.
const char *const kInsDdl = "CREATE TABLE ins (rid ROWID PRIMARY KEY, n INT32, name VARCHAR(5), d INT32 DEFAULT 7,\n"
                            "  UNIQUE (n));\n"
                            "CREATE TABLE plain (x INT32, name VARCHAR(5));\n";

KIV_VALUE rowIdValue(KIV_ROWID_T r) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_ROWID;
    x.vt.ridv = r;
    return x;
}

KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }

// What the virtual table's insert callback was given.
struct VtInserts {
    int calls = 0;
    KIV_TABLE_ID tableId = 0;
    uint32_t numCols = 0;
    void *regCtx = nullptr;
    static KIV_RETCODE insert(KIV_DB, KIV_TABLE_ID tableId, const KIV_COLUMN_VALUE *, uint32_t numCols,
                              VTREG_CTX regCtx) {
        VtInserts *seen = static_cast<VtInserts *>(regCtx);
        ++seen->calls;
        seen->tableId = tableId;
        seen->numCols = numCols;
        seen->regCtx = regCtx;
        return sOKAY;
    }
};

class CursorInsertTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openInsert(kInsDdl));
        ASSERT_EQ(4u, db_->config.bytes_per_utf8_char);
    }
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.clear();
        InsertTest::TearDown();
    }

    using Values = std::vector<std::pair<const char *, KIV_VALUE>>;

    // A row struct of tbl with the columns given (the others NULL, or 0 for
    // a column without has-value byte).
    std::vector<uint8_t> rowStruct(const Values &cols, const char *tbl = "ins") {
        std::vector<uint8_t> buff(sch_tbl_byte_len_ex(table(tbl), 4));
        for (const auto &[name, v] : cols) {
            SCH_COL_INFO_C ci = col(name, tbl);
            EXPECT_NE(nullptr, ci) << name;
            if (ci == nullptr) continue;
            size_t len = sch_col_byte_len(ci);
            KIV_HAS_VALUE_T *hv = sch_col_has_value_offset(ci) != 0 ? &buff[sch_col_has_value_offset(ci)] : nullptr;
            EXPECT_EQ(sOKAY, sch_col_copy_to_buff_fcn(ci, &buff[sch_col_offset(ci)], &len, hv, &v)) << name;
        }
        return buff;
    }
    // Column values of tbl.
    std::vector<KIV_COLUMN_VALUE> colValues(const Values &cols, const char *tbl = "ins") {
        std::vector<KIV_COLUMN_VALUE> out;
        for (const auto &[name, v] : cols) out.push_back({sch_col_constant(col(name, tbl)), v});
        return out;
    }

    // Every live row of tbl as "slot: col=value ..." (ins: n, name, d and
    // the row id the key column reads; plain: x and name).
    std::string rows(const char *tbl = "ins") {
        std::string out;
        const KIV_SLOT end = next(tbl);
        const bool ins = std::string(tbl) == "ins";
        for (KIV_SLOT s = 1; s < end; ++s) {
            if (!live(s, tbl)) continue;
            out += (out.empty() ? "" : " | ") + std::to_string(s) + ":";
            for (const char *c :
                 ins ? std::vector<const char *>{"rid", "n", "name", "d"} : std::vector<const char *>{"x", "name"})
                out += std::string(" ") + c + "=" + column(s, c, tbl);
        }
        return out;
    }

    // The code and info text of the error record: "-12018", "10000 info".
    std::string recorded() const {
        const std::string info = kivtest::errorInfo(err());
        return std::to_string(kivErrorStat(err())) + (info.empty() ? "" : " " + info);
    }

    // Runs body inside a nested mark rolled back after it.
    void inMark(const std::function<void()> &body) {
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "case", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        body();
        ASSERT_EQ(sOKAY, transEndRollback(mark));
    }

    KIV_CURSOR keep(KIV_CURSOR c) {
        if (c != nullptr) cursors_.push_back(c);
        return c;
    }

    // The row ids a cursor walks from its first row on.
    std::vector<KIV_ROWID_T> walk(KIV_CURSOR c) {
        std::vector<KIV_ROWID_T> out;
        for (KIV_RETCODE rc = cursorMoveToFirst(c); rc == sOKAY && out.size() < 100; rc = cursorMoveToNext(c))
            out.push_back(c->curr_row);
        return out;
    }
    uint64_t count(KIV_CURSOR c) {
        uint64_t n = 99;
        EXPECT_EQ(sOKAY, c->fcns->count(c, &n));
        return n;
    }

    std::vector<KIV_CURSOR> cursors_;
};

// ---- single inserts, one table of cases ---------------------------------------------

TEST_F(CursorInsertTest, SingleInsertsRefuseOrMakeTheRowAsTheCaseSays) {
    SCH_TBL_INFO_C ins = table("ins");
    SCH_TBL_INFO_C plain = table("plain");
    const size_t insLen = sch_tbl_byte_len_ex(ins, 4);
    const std::vector<uint8_t> n5 = rowStruct({{"n", i32(5)}, {"name", text("abc")}, {"d", i32(1)}});
    const std::vector<uint8_t> key4 = rowStruct({{"rid", rowIdValue(4)}, {"n", i32(5)}, {"d", i32(1)}});
    const std::vector<uint8_t> keyOther = rowStruct({{"rid", rowIdValue(rid(3, 1))}, {"n", i32(5)}, {"d", i32(1)}});
    struct Case {
        const char *what;
        std::function<KIV_RETCODE()> call;
        KIV_RETCODE rc;
        const char *table;
        std::string rows; // what the table holds after the call
    };
    const std::vector<Case> cases = {
        // From a row struct.
        {"a struct", [&] { return dbInsertRow(db_, ins, n5.data(), insLen, 0, nullptr, nullptr); }, sOKAY, "ins",
         "1: rid=1 n=5 name='abc' d=1"},
        {"a struct one byte short of the row",
         [&] { return dbInsertRow(db_, ins, n5.data(), insLen - 1, 0, nullptr, nullptr); }, eBADDATALEN, "ins", ""},
        {"a struct whose key names a row id",
         [&] { return dbInsertRow(db_, ins, key4.data(), 0, 0, nullptr, nullptr); }, sOKAY, "ins",
         "4: rid=4 n=5 name=null d=1"},
        {"the same row id asked for and in the key",
         [&] { return dbInsertRow(db_, ins, key4.data(), 0, rid(4), nullptr, nullptr); }, sOKAY, "ins",
         "4: rid=4 n=5 name=null d=1"},
        {"a row id other than the key's",
         [&] { return dbInsertRow(db_, ins, key4.data(), 0, rid(6), nullptr, nullptr); }, eROWIDMISMATCH, "ins", ""},
        {"a key naming a row of member 1",
         [&] { return dbInsertRow(db_, ins, keyOther.data(), 0, 0, nullptr, nullptr); }, eINVROWIDVAL, "ins", ""},
        {"a row id of member 1 asked for, key unset",
         [&] { return dbInsertRow(db_, ins, n5.data(), 0, rid(3, 1), nullptr, nullptr); }, eINVROWIDVAL, "ins", ""},
        {"a row id beyond the next slot", [&] { return dbInsertRow(db_, ins, n5.data(), 0, rid(9), nullptr, nullptr); },
         sOKAY, "ins", "9: rid=9 n=5 name='abc' d=1"},
        {"no struct: every column takes its default",
         [&] { return dbInsertRow(db_, ins, nullptr, 0, 0, nullptr, nullptr); }, sOKAY, "ins",
         "1: rid=1 n=null name=null d=7"},
        // From column values.
        {"values: the others take their defaults",
         [&] {
             const auto v = colValues({{"n", i32(5)}});
             return dbInsertRowByValue(db_, ins, v.data(), 1, 0, KIV_FALSE, nullptr);
         },
         sOKAY, "ins", "1: rid=1 n=5 name=null d=7"},
        {"values: a column of another table",
         [&] {
             auto v = colValues({{"n", i32(5)}});
             v.push_back(colValues({{"x", i32(1)}}, "plain")[0]);
             return dbInsertRowByValue(db_, ins, v.data(), 2, 0, KIV_FALSE, nullptr);
         },
         eINVCOLID, "ins", ""},
        {"values: an integer for a text column",
         [&] {
             const auto v = colValues({{"n", i32(5)}, {"name", i32(12)}});
             return dbInsertRowByValue(db_, ins, v.data(), 2, 0, KIV_FALSE, nullptr);
         },
         eTYPEMISMATCH, "ins", ""},
        {"values: a text longer than its column is cut",
         [&] {
             const auto v = colValues({{"name", text("abcdefgh")}, {"n", i32(5)}});
             return dbInsertRowByValue(db_, ins, v.data(), 2, 0, KIV_FALSE, nullptr);
         },
         sTRUNCATE, "ins", "1: rid=1 n=5 name='abcde' d=7"},
        {"values: a text of five two-byte characters fits",
         [&] {
             const auto v = colValues({{"name", text("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")}, {"n", i32(5)}});
             return dbInsertRowByValue(db_, ins, v.data(), 2, 0, KIV_FALSE, nullptr);
         },
         sOKAY, "ins", "1: rid=1 n=5 name='\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9' d=7"},
        {"values: a column given NULL",
         [&] {
             const auto v = colValues({{"n", i32(5)}, {"d", null(KIV_INT32)}});
             return dbInsertRowByValue(db_, ins, v.data(), 2, 0, KIV_FALSE, nullptr);
         },
         sOKAY, "ins", "1: rid=1 n=5 name=null d=null"},
        {"values: none at all", [&] { return dbInsertRowByValue(db_, ins, nullptr, 0, 0, KIV_FALSE, nullptr); }, sOKAY,
         "ins", "1: rid=1 n=null name=null d=7"},
        {"values: a count without values",
         [&] { return dbInsertRowByValue(db_, ins, nullptr, 1, 0, KIV_FALSE, nullptr); }, eINVNULLARG, "ins", ""},
        {"values: a row id beyond the next slot without canGrow",
         [&] {
             const auto v = colValues({{"x", i32(3)}}, "plain");
             return dbInsertRowByValue(db_, plain, v.data(), 1, rid(10), KIV_FALSE, nullptr);
         },
         sOKAY, "plain", "10: x=3 name=null"},
        {"values: a row id of member 2",
         [&] {
             const auto v = colValues({{"x", i32(3)}}, "plain");
             return dbInsertRowByValue(db_, plain, v.data(), 1, rid(3, 2), KIV_TRUE, nullptr);
         },
         eINVROWIDVAL, "plain", ""},
        {"values: a key value other than the row id asked for",
         [&] {
             const auto v = colValues({{"rid", rowIdValue(2)}, {"n", i32(5)}});
             return dbInsertRowByValue(db_, ins, v.data(), 2, rid(3), KIV_TRUE, nullptr);
         },
         eROWIDMISMATCH, "ins", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inMark([&] {
            const KIV_RETCODE rc = c.call();
            EXPECT_EQ(c.rc, rc);
            if (rc != sOKAY) {
                EXPECT_EQ(rc, kivErrorStat(err())) << "reported on the handle";
            }
            EXPECT_EQ(c.rows, rows(c.table));
            EXPECT_EQ(0u, dbi()->cache->num_held);
        });
    }
    EXPECT_EQ("", rows("ins"));
}

// The infos the refusals are reported with.
TEST_F(CursorInsertTest, RefusalsAreReportedWithTheirInfo) {
    SCH_TBL_INFO_C ins = table("ins");
    const std::vector<uint8_t> s = rowStruct({{"n", i32(5)}});
    EXPECT_EQ(eBADDATALEN, dbInsertRow(db_, ins, s.data(), 3, 0, nullptr, nullptr));
    EXPECT_EQ("-10049 dbInsertRow", recorded());
    EXPECT_EQ(eINVNULLARG, dbInsertRowByValue(db_, ins, nullptr, 2, 0, KIV_FALSE, nullptr));
    EXPECT_EQ("-10022 dbInsertRowByValue", recorded());
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(eINVARG, dbInsertRows(db_, ins, s.data(), 0, 1, nullptr, &c, &c));
    EXPECT_EQ(std::to_string(eINVARG) + " dbInsertRows", recorded());
    EXPECT_EQ(nullptr, c);
}

// A singleton cursor stands on the new row: a new one, or the caller's own
// cursor refilled; on a refusal the caller's pointer is left alone.
TEST_F(CursorInsertTest, TheCursorHandedBackStandsOnTheNewRow) {
    SCH_TBL_INFO_C ins = table("ins");
    const std::vector<uint8_t> s = rowStruct({{"n", i32(5)}});
    KIV_CURSOR c = nullptr;
    KIV_SLOT slot = 0;
    ASSERT_EQ(sOKAY, dbInsertRow(db_, ins, s.data(), 0, 0, &slot, &c));
    keep(c);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1u, slot);
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, c->type);
    EXPECT_EQ(&cursorSingletonFcns, c->fcns);
    EXPECT_EQ(CURSOR_AT_ROW, cursorPublicStatus(c));
    EXPECT_EQ(rid(1), c->curr_row);
    EXPECT_EQ(ins, c->ti);
    EXPECT_EQ(sENDOFCURSOR, cursorMoveToNext(c));
    EXPECT_EQ(sOKAY, cursorMoveToFirst(c)) << "the row is there";
    EXPECT_EQ(1u, count(c));

    // The caller's cursor, a table scan, becomes a singleton on the next row.
    KIV_CURSOR scan = nullptr;
    ASSERT_EQ(sOKAY, dbGetRows(db_, sch_tbl_constant(ins), &scan));
    keep(scan);
    KIV_CURSOR mine = scan;
    const auto v = colValues({{"n", i32(6)}});
    ASSERT_EQ(sOKAY, dbInsertRowByValue(db_, ins, v.data(), 1, 0, KIV_FALSE, &mine));
    EXPECT_EQ(scan, mine);
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, scan->type);
    EXPECT_EQ(rid(2), scan->curr_row);
    EXPECT_EQ(sOKAY, cursorMoveToFirst(scan));

    // A refused insert (n is unique) hands back no cursor and leaves the
    // caller's as it stood.
    const size_t listedBefore = kivtest::listed(db_).size();
    KIV_CURSOR none = nullptr;
    EXPECT_EQ(eDUPLICATE, dbInsertRowByValue(db_, ins, v.data(), 1, 0, KIV_FALSE, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(listedBefore, kivtest::listed(db_).size());
    EXPECT_EQ(eDUPLICATE, dbInsertRowByValue(db_, ins, v.data(), 1, 0, KIV_FALSE, &mine));
    EXPECT_EQ(scan, mine);
    EXPECT_EQ(rid(2), scan->curr_row);
    EXPECT_EQ("1: rid=1 n=5 name=null d=null | 2: rid=2 n=6 name=null d=7", rows())
        << "a struct gives every column; values leave the others to their defaults";
    dbCheckCursors(db_);
}

// With the triggers on, a trigger over the row-id key sees the row id the
// row will get: the next slot, or the one asked for.
TEST_F(CursorInsertTest, ATriggerOverTheRowIdKeySeesTheRowIdToCome) {
    kivtest::TriggerLog log;
    log.ti = table("ins");
    addTrigger("bi", 31, KIV_TRIG_BEFORE, KIV_TRIG_INSERT, {{"rid", KIV_TRIG_NEW}}, "ins");
    std::vector<std::string> seen;
    log.action = [&](uint16_t) {
        const KIV_VALUE *v = sch_trigcol_val(sch_trig_colref(sch_tbl_triggers(table("ins")), 0));
        seen.push_back(v == nullptr ? "unbound" : v->status != vsOKAY ? "unset" : std::to_string(v->vt.ridv));
    };
    db_->trigFcn = &kivtest::TriggerLog::fire;
    db_->trigSQL = &log;
    db_->trigStatus = KIV_TRIGGERS_ON;
    const auto v5 = colValues({{"n", i32(5)}});
    ASSERT_EQ(sOKAY, dbInsertRowByValue(db_, table("ins"), v5.data(), 1, 0, KIV_FALSE, nullptr));
    const auto v6 = colValues({{"n", i32(6)}});
    ASSERT_EQ(sOKAY, dbInsertRowByValue(db_, table("ins"), v6.data(), 1, rid(8), KIV_TRUE, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1", "8"}), seen);
    EXPECT_EQ("1: rid=1 n=5 name=null d=7 | 8: rid=8 n=6 name=null d=7", rows());

    // Without a trigger over it the key stays unset for the row engine.
    db_->trigStatus = KIV_TRIGGERS_OFF;
    KIV_ROW_VALUE rv = nullptr;
    ASSERT_EQ(sOKAY, rv_create(&rv, table("ins"), db_->head.mtag));
    KIV_ROWID_T r = 0;
    ASSERT_EQ(sOKAY, getNewRowId(db_, table("ins"), rv, 0, &r));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(vsNOVAL, rv_find_col(rv, col("rid", "ins"))->value.status);
    rv_destroy(rv);
    db_->trigFcn = nullptr;
    db_->trigSQL = nullptr;
}

// ---- the bulk insert --------------------------------------------------------------

class BulkInsertTest : public CursorInsertTest {
  protected:
    // num row structs of ins one after the other, with n as given.
    std::vector<uint8_t> structs(const std::vector<int32_t> &ns) {
        std::vector<uint8_t> out;
        for (int32_t n : ns) {
            const std::vector<uint8_t> s = rowStruct({{"n", i32(n)}, {"d", i32(n * 10)}});
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
    std::vector<std::pair<KIV_RETCODE, uint32_t>> entries(KIV_CURSOR status) {
        std::vector<std::pair<KIV_RETCODE, uint32_t>> out;
        for (KIV_RETCODE rc = cursorMoveToFirst(status); rc == sOKAY && out.size() < 100;
             rc = cursorMoveToNext(status)) {
            KIV_ROW_STATUS_INFO info{};
            EXPECT_EQ(sOKAY, status->fcns->getRowStat(status, &info));
            out.emplace_back(info.rc, info.index);
        }
        return out;
    }
};

// Five rows whose third breaks the unique key: the other four are made, the
// status cursor holds the third with its code and reads back its values,
// the rows cursor spans the first to the fifth and walks the four.
TEST_F(BulkInsertTest, ARowThatFailsLeavesTheOthersMade) {
    const std::vector<uint8_t> in = structs({1, 2, 1, 4, 5});
    KIV_ROWSTAT rs[5];
    std::memset(rs, 0x5A, sizeof rs);
    KIV_CURSOR status = nullptr, rowsCursor = nullptr;
    EXPECT_EQ(sOKAYWITHINFO, dbInsertRows(db_, table("ins"), in.data(), 0, 5, rs, &status, &rowsCursor));
    keep(status);
    keep(rowsCursor);
    EXPECT_EQ(std::to_string(sOKAYWITHINFO), recorded());
    const KIV_ROWSTAT want[5] = {{sOKAY, rid(1)}, {sOKAY, rid(2)}, {eDUPLICATE, 0}, {sOKAY, rid(3)}, {sOKAY, rid(4)}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(want[i].rc, rs[i].rc) << i;
        EXPECT_EQ(want[i].rowId, rs[i].rowId) << i;
    }
    EXPECT_EQ("1: rid=1 n=1 name=null d=10 | 2: rid=2 n=2 name=null d=20 | 3: rid=3 n=4 name=null d=40 | "
              "4: rid=4 n=5 name=null d=50",
              rows());

    ASSERT_NE(nullptr, status);
    EXPECT_EQ(CURSOR_TYPE_STATUS, status->type);
    EXPECT_EQ(1u, count(status));
    EXPECT_EQ((std::vector<std::pair<KIV_RETCODE, uint32_t>>{{eDUPLICATE, 2}}), entries(status));
    ASSERT_EQ(sOKAY, cursorMoveToFirst(status));
    int32_t n = 0;
    size_t bytes = 0;
    EXPECT_EQ(sOKAY, status->fcns->readCol(status, sch_col_constant(col("n", "ins")), &n, sizeof n, &bytes));
    EXPECT_EQ(1, n) << "the values given for the third row";

    ASSERT_NE(nullptr, rowsCursor);
    EXPECT_EQ(CURSOR_TYPE_REC_RANGE, rowsCursor->type);
    const auto *range = static_cast<const DB_RANGE_CURSOR_CTX *>(rowsCursor->ctx);
    EXPECT_EQ(rid(1), range->start_row);
    EXPECT_EQ(rid(4), range->end_row);
    EXPECT_EQ((std::vector<KIV_ROWID_T>{rid(1), rid(2), rid(3), rid(4)}), walk(rowsCursor));
    EXPECT_EQ(4u, count(rowsCursor));
    dbCheckCursors(db_);
}

// Without a status array of the caller's, and into the caller's own
// cursors: every row made gives sOKAY, an empty status cursor and a rows
// cursor over them.
TEST_F(BulkInsertTest, EveryRowMadeIntoTheCallersCursors) {
    const std::vector<uint8_t> in = structs({1, 2, 3});
    KIV_CURSOR status = nullptr, rowsCursor = nullptr;
    ASSERT_EQ(sOKAY, dbGetRows(db_, sch_tbl_constant(table("plain")), &status));
    keep(status);
    ASSERT_EQ(sOKAY, dbGetRows(db_, sch_tbl_constant(table("ins")), &rowsCursor));
    keep(rowsCursor);
    KIV_CURSOR s = status, r = rowsCursor;
    ASSERT_EQ(sOKAY, dbInsertRows(db_, table("ins"), in.data(), 0, 3, nullptr, &s, &r));
    EXPECT_EQ(status, s);
    EXPECT_EQ(rowsCursor, r);
    EXPECT_EQ(CURSOR_TYPE_STATUS, status->type);
    EXPECT_EQ(table("ins"), status->ti);
    EXPECT_EQ(0u, count(status));
    EXPECT_EQ(CURSOR_TYPE_REC_RANGE, rowsCursor->type);
    EXPECT_EQ((std::vector<KIV_ROWID_T>{rid(1), rid(2), rid(3)}), walk(rowsCursor));
    dbCheckCursors(db_);
}

// Every row failing leaves the rows cursor empty; so does a bulk insert of
// no row, which makes nothing. Neither cursor needs to be asked for.
TEST_F(BulkInsertTest, NoRowMadeLeavesTheRowsCursorEmpty) {
    const auto v = colValues({{"n", i32(7)}});
    ASSERT_EQ(sOKAY, dbInsertRowByValue(db_, table("ins"), v.data(), 1, 0, KIV_FALSE, nullptr));
    const std::vector<uint8_t> in = structs({7, 7, 7});
    KIV_ROWSTAT rs[3];
    KIV_CURSOR status = nullptr, rowsCursor = nullptr;
    EXPECT_EQ(sOKAYWITHINFO, dbInsertRows(db_, table("ins"), in.data(), 0, 3, rs, &status, &rowsCursor));
    keep(status);
    keep(rowsCursor);
    for (const KIV_ROWSTAT &r : rs) {
        EXPECT_EQ(eDUPLICATE, r.rc);
        EXPECT_EQ(0u, r.rowId);
    }
    EXPECT_EQ((std::vector<std::pair<KIV_RETCODE, uint32_t>>{{eDUPLICATE, 0}, {eDUPLICATE, 1}, {eDUPLICATE, 2}}),
              entries(status));
    const auto *range = static_cast<const DB_RANGE_CURSOR_CTX *>(rowsCursor->ctx);
    EXPECT_EQ(0u, range->start_row);
    EXPECT_EQ(0u, range->end_row);
    EXPECT_EQ(sENDOFCURSOR, cursorMoveToFirst(rowsCursor));
    EXPECT_EQ(0u, count(rowsCursor));

    KIV_CURSOR s0 = nullptr, r0 = nullptr;
    EXPECT_EQ(sOKAY, dbInsertRows(db_, table("ins"), in.data(), 0, 0, nullptr, &s0, &r0));
    keep(s0);
    keep(r0);
    EXPECT_EQ(0u, count(s0));
    EXPECT_EQ(sENDOFCURSOR, cursorMoveToFirst(r0));
    EXPECT_EQ(sOKAY, dbInsertRows(db_, table("ins"), structs({8}).data(), 0, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ("1: rid=1 n=7 name=null d=7 | 2: rid=2 n=8 name=null d=80", rows());
    EXPECT_EQ(eINVNULLARG, dbInsertRows(db_, table("ins"), nullptr, 0, 1, nullptr, &s0, nullptr));
    dbCheckCursors(db_);
}

// ---- allocation failures ------------------------------------------------------------

// A single insert with its cursor, each allocation failing in turn: the
// call fails with nothing inserted and no cursor or memory left, or it
// succeeds whole.
TEST_F(CursorInsertTest, AFailedSingleInsertLeavesNothing) {
    const std::vector<uint8_t> s = rowStruct({{"n", i32(5)}, {"name", text("abc")}});
    const auto v = colValues({{"n", i32(5)}, {"name", text("abcdefgh")}});
    struct Case {
        const char *what;
        std::function<KIV_RETCODE(KIV_CURSOR *)> insert;
        KIV_RETCODE ok;
    };
    const std::vector<Case> cases = {
        {"from a struct", [&](KIV_CURSOR *p) { return dbInsertRow(db_, table("ins"), s.data(), 0, 0, nullptr, p); },
         sOKAY},
        {"from values, cut",
         [&](KIV_CURSOR *p) { return dbInsertRowByValue(db_, table("ins"), v.data(), 2, 0, KIV_FALSE, p); }, sTRUNCATE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kivtest::MarkFaultLoop<std::string> loop;
        loop.name = k.what;
        loop.db = db_;
        loop.dbi = dbi();
        loop.op = [&] {
            KIV_CURSOR c = nullptr;
            const size_t listedBefore = kivtest::listed(db_).size();
            const KIV_RETCODE rc = k.insert(&c);
            dbCheckCursors(db_);
            if (rc < 0) {
                EXPECT_EQ(nullptr, c);
                EXPECT_EQ(listedBefore, kivtest::listed(db_).size());
                return rc;
            }
            EXPECT_EQ(k.ok, rc);
            EXPECT_NE(nullptr, c);
            if (c == nullptr) return eSYS_ERROR;
            EXPECT_EQ(rid(1), c->curr_row);
            EXPECT_EQ(sOKAY, cursorFree(c));
            return sOKAY;
        };
        loop.state = [&] { return rows() + " next " + std::to_string(next("ins")); };
        loop.memory = [&] { return kivtest::markFaultMemory(db_, dbi()); };
        loop.selfUndo = true;
        kivtest::runMarkFaultLoop(loop);
    }
}

// A bulk insert, each allocation failing in turn: a refused call made no
// row and left no cursor; a call that got through made every row whose
// status says so, its cursors show exactly those, and rows that failed for
// want of memory say so. Nothing is kept once the caller's mark is rolled
// back.
TEST_F(BulkInsertTest, AFailedBulkInsertLeaksNothing) {
    const std::vector<uint8_t> in = structs({1, 2, 1, 4, 5});
    const KIV_ERR e = err();
    auto insertAll = [&](KIV_ROWSTAT *rs, KIV_CURSOR *status, KIV_CURSOR *rowsCursor) {
        return dbInsertRows(db_, table("ins"), in.data(), 0, 5, rs, status, rowsCursor);
    };
    // A rolled-back run keeps what every run keeps (the key currencies).
    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, e, &mark));
    const std::vector<int64_t> m0 = kivtest::markFaultMemory(db_, dbi());
    {
        KIV_ROWSTAT rs[5];
        KIV_CURSOR st = nullptr, rg = nullptr;
        ASSERT_EQ(sOKAYWITHINFO, insertAll(rs, &st, &rg));
        EXPECT_EQ(sOKAY, cursorFree(st));
        EXPECT_EQ(sOKAY, cursorFree(rg));
    }
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    const std::vector<int64_t> m1 = kivtest::markFaultMemory(db_, dbi());
    ASSERT_EQ("", rows());

    kivtest::faultloop::Disarm disarm;
    uint64_t refused = 0, rowsFailed = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 5000u);
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, e, &mark));
        const std::vector<int64_t> start = kivtest::markFaultMemory(db_, dbi());
        const size_t listedBefore = kivtest::listed(db_).size();
        KIV_ROWSTAT rs[5] = {};
        KIV_CURSOR status = nullptr, rowsCursor = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = insertAll(rs, &status, &rowsCursor);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        dbCheckCursors(db_);
        EXPECT_EQ(0u, dbi()->cache->num_held);
        if (rc < 0) {
            ++refused;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(nullptr, status);
            EXPECT_EQ(nullptr, rowsCursor);
            EXPECT_EQ(listedBefore, kivtest::listed(db_).size());
            EXPECT_EQ("", rows()) << "a refused call made no row";
        } else {
            EXPECT_EQ(sOKAYWITHINFO, rc);
            std::vector<KIV_ROWID_T> made;
            std::vector<uint32_t> failed;
            for (uint32_t i = 0; i < 5; ++i) {
                if (rs[i].rc == sOKAY) {
                    made.push_back(rs[i].rowId);
                } else {
                    failed.push_back(i);
                    EXPECT_TRUE(rs[i].rc == eNOMEMORY || (i == 2 && rs[i].rc == eDUPLICATE)) << i << " " << rs[i].rc;
                }
            }
            if (failed.size() > 1) ++rowsFailed;
            EXPECT_EQ(made.size(), total("ins"));
            EXPECT_EQ(made, walk(rowsCursor));
            EXPECT_LE(count(status), failed.size()) << "an entry may be left out for want of memory";
            EXPECT_EQ(sOKAY, cursorFree(status));
            EXPECT_EQ(sOKAY, cursorFree(rowsCursor));
        }
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        EXPECT_EQ("", rows());
        const std::vector<int64_t> now = kivtest::markFaultMemory(db_, dbi());
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_LE(now[i] - start[i], std::max<int64_t>(m1[i] - m0[i], 0)) << "memory kept, " << i;
        if (!hit) break;
    }
    std::cout << "[  fault   ] dbInsertRows: " << refused << " refused, " << rowsFailed
              << " with a row failing for want of memory\n";
    EXPECT_GT(refused, 0u);
    EXPECT_GT(rowsFailed, 0u);
}

// ---- virtual tables ------------------------------------------------------------------

// The cursor floor's schema, whose table vt is virtual.
class VirtualInsertTest : public kivtest::CursorTest {
  protected:
    KIV_TABLE_ID vtId() const { return 0x10000u | (sch_tbl_index(table("vt")) & 0x7FFFu); }
};

// A virtual table's row goes to its registration's callback; the cursor is
// a virtual singleton. No callback, or no registration, is refused.
TEST_F(VirtualInsertTest, AVirtualTableInsertsThroughItsRegistration) {
    ASSERT_NO_FATAL_FAILURE(openCursors());
    SCH_TBL_INFO_C vt = table("vt");
    const std::vector<KIV_COLUMN_VALUE> v = {{sch_col_constant(col("a", "vt")), i32(1)},
                                             {sch_col_constant(col("b", "vt")), text("x")}};
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(sNOTFOUND, dbInsertRowByValue(db_, vt, v.data(), 2, 0, KIV_FALSE, nullptr)) << "not registered";
    // No row, so no cursor: none is made, and a caller's keeps its kind.
    EXPECT_EQ(sNOTFOUND, dbInsertRowByValue(db_, vt, v.data(), 2, 0, KIV_FALSE, &c));
    EXPECT_EQ(nullptr, c);
    KIV_CURSOR mine = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &mine));
    ASSERT_EQ(sOKAY, initializeRecCursor(db_, table("own"), 0, mine));
    const KIV_CURSOR_S before = *mine;
    EXPECT_EQ(sNOTFOUND, dbInsertRowByValue(db_, vt, v.data(), 2, 0, KIV_FALSE, &mine));
    EXPECT_EQ(before.type, mine->type);
    EXPECT_EQ(before.fcns, mine->fcns);
    EXPECT_EQ(before.status, mine->status);
    EXPECT_EQ(sOKAY, cursorFree(mine));

    VtInserts seen;
    std::vector<VTLOADTABLE> tables(1);
    tables[0].tableId = vtId();
    ASSERT_NO_FATAL_FAILURE(registerVirtual(db_, tables, &seen, 0));
    EXPECT_EQ(eNOTIMPLEMENTED, dbInsertRowByValue(db_, vt, v.data(), 2, 0, KIV_FALSE, &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ("-10020", recorded());
    EXPECT_EQ(0, seen.calls);

    tables[0].vtInsertRow = &VtInserts::insert;
    ASSERT_EQ(sOKAY, dbInsertRowByValue(db_, vt, v.data(), 2, 0, KIV_FALSE, &c));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(vtId(), seen.tableId);
    EXPECT_EQ(2u, seen.numCols);
    EXPECT_EQ(&seen, seen.regCtx);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, c->type);
    EXPECT_EQ(&cursorVirtualSingletonFcns, c->fcns);
    EXPECT_EQ(0u, c->curr_row);
    EXPECT_EQ(sOKAY, cursorFree(c));
}

} // namespace
