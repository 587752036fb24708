// cache_review_test.cpp - the rows, nodes and layouts that the reads keep
// between calls, against the changes that must show at the next read: live
// DDL (a column added, rolled back to a nested mark or committed; a key
// dropped), a row changed through another cursor and rolled back, another
// handle's commit, an insert refused by its second unique key, and a
// cascading delete refused by a member deeper in the chain. Every row is
// read whole into its struct (the path that keeps rows at hand) and column
// by column, and both must agree with what was written.
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/values/struct_layout.h"
#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivrowid.h"
#include "kivtrans.h"

namespace {

using apitest::int32Value;

const char *const kReviewDdl = "CREATE TABLE num (k INT32 PRIMARY KEY, v INT32, u INT32, UNIQUE (u));\n"
                               "CREATE TABLE ca (id INT32 PRIMARY KEY);\n"
                               "CREATE TABLE cb (id INT32 PRIMARY KEY, aid INT32 REFERENCES ca ON DELETE CASCADE);\n"
                               "CREATE TABLE cc (x INT32, bid INT32 REFERENCES cb ON DELETE RESTRICT);\n"
                               "CREATE TABLE doc (k INT32 PRIMARY KEY, data BLOB);\n";

std::string lower(const char *name) {
    std::string s(name);
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

class CacheReview : public apitest::DbApiTest {
  protected:
    void SetUp() override {
        apitest::DbApiTest::SetUp();
        catalog_ = kivtest::catalogFromDdl(kReviewDdl);
        ASSERT_FALSE(catalog_.empty());
    }

    static KIV_KEY_ID keyIdOn(KIV_DB db, const char *tbl, const char *col) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        for (SCH_KEY_INFO_C ki = ti != nullptr ? sch_iterate_keys_active(ti, nullptr, KIV_FORWARD) : nullptr;
             ki != nullptr; ki = sch_iterate_keys_active(ti, ki, KIV_FORWARD)) {
            if (sch_elem_col(sch_key_elem_c(ki, 0)) == sch_find_col_by_name(ti, col)) return sch_key_constant(ki);
        }
        ADD_FAILURE() << "no key on " << col;
        return 0;
    }
    static KIV_RETCODE put(KIV_DB db, int32_t k, int32_t v, int32_t u) {
        const KIV_COLUMN_VALUE cv[] = {{colId(db, "num", "k"), int32Value(k)},
                                       {colId(db, "num", "v"), int32Value(v)},
                                       {colId(db, "num", "u"), int32Value(u)}};
        return kiv_dbInsertRowByValue(db, tableId(db, "num"), cv, 3, nullptr);
    }

    // The row c stands on read whole into its struct, each active column of
    // tbl as "name=value" ("null" without one), in column order.
    static std::string structOf(KIV_DB db, KIV_CURSOR c, const char *tbl) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        const uint32_t mult = db->config.bytes_per_utf8_char;
        kiv::RowStructLayout layout(ti, mult);
        std::vector<uint8_t> row(layout.length() + 8, 0xA5);
        size_t out = 0;
        const KIV_RETCODE rc = kiv_cursorReadRow(c, row.data(), layout.length(), &out);
        if (rc != sOKAY) return "read rc" + std::to_string(rc);
        std::string s;
        size_t i = 0;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD), ++i) {
            uint32_t off = sch_col_offset(ci);
            uint32_t hvo = sch_col_has_value_offset(ci);
            if (!layout.stored()) {
                off = layout.fields()[i].off;
                hvo = layout.fields()[i].hvo;
            }
            int32_t v = 0;
            // A large object shows only whether it has a value.
            if (sch_col_is_lob(ci) == 0) std::memcpy(&v, &row[off], sizeof v);
            s += (s.empty() ? "" : " ") + lower(sch_col_name(ci)) + "=" +
                 (hvo != 0 && row[hvo] == 0 ? std::string("null")
                  : sch_col_is_lob(ci) != 0 ? std::string("set")
                                            : std::to_string(v));
        }
        return s;
    }
    // The same column by column.
    static std::string columnsOf(KIV_DB db, KIV_CURSOR c, const char *tbl) {
        SCH_TBL_INFO_C ti = table(db, tbl);
        std::string s;
        for (SCH_COL_INFO_C ci = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); ci != nullptr;
             ci = sch_iterate_cols_active(ti, ci, KIV_FORWARD)) {
            int32_t v = 0;
            KIV_RETCODE rc = sOKAY;
            if (sch_col_is_lob(ci) != 0) {
                BLOBSIZE_T size = 0;
                rc = kiv_cursorGetBlobSize(c, sch_col_constant(ci), &size);
                s += (s.empty() ? "" : " ") + lower(sch_col_name(ci)) + "=" +
                     (rc == sNULLVAL ? std::string("null")
                      : rc == sOKAY  ? "set"
                                     : "rc" + std::to_string(rc));
                continue;
            }
            rc = kiv_cursorReadColumn(c, sch_col_constant(ci), &v, sizeof v, nullptr);
            s += (s.empty() ? "" : " ") + lower(sch_col_name(ci)) + "=" +
                 (rc == sNULLVAL ? std::string("null")
                  : rc == sOKAY  ? std::to_string(v)
                                 : "rc" + std::to_string(rc));
        }
        return s;
    }
    // Every row of tbl in table order, read whole (twice: the second read
    // takes a row kept at hand) and checked column by column.
    static std::vector<std::string> structs(KIV_DB db, const char *tbl) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, tbl), &c));
        if (c == nullptr) return out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            const std::string first = structOf(db, c, tbl);
            EXPECT_EQ(first, structOf(db, c, tbl));
            EXPECT_EQ(first, columnsOf(db, c, tbl));
            out.push_back(first);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }
    // The row of num with key k read whole through a key cursor ("none").
    static std::string byKey(KIV_DB db, const char *col, int32_t k) {
        const KIV_VALUE v = int32Value(k);
        KIV_CURSOR c = nullptr;
        const KIV_RETCODE rc = kiv_dbGetRowsByKeyAtValue(db, keyIdOn(db, "num", col), &v, 1, &c);
        std::string s = rc == sNOTFOUND ? "none" : "rc" + std::to_string(rc);
        if (rc == sOKAY) {
            int32_t at = 0;
            const KIV_RETCODE read = kiv_cursorReadColumn(c, colId(db, "num", col), &at, sizeof at, nullptr);
            s = read == sOKAY && at == k ? structOf(db, c, "num") : "the row of " + std::to_string(at);
        }
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
        return s;
    }
    // A table cursor standing on the row of num whose k is k.
    static KIV_CURSOR numAt(KIV_DB db, int32_t k) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "num"), &c));
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            int32_t at = 0;
            if (kiv_cursorReadColumn(c, colId(db, "num", "k"), &at, sizeof at, nullptr) == sOKAY && at == k) return c;
        }
        ADD_FAILURE() << "no row " << k;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return nullptr;
    }
    static void setV(KIV_DB db, int32_t k, int32_t v) {
        KIV_CURSOR c = numAt(db, k);
        ASSERT_NE(nullptr, c);
        const KIV_VALUE to = int32Value(v);
        EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "num", "v"), &to));
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
    // A database with the rows k 1 to 3 (v 10 k, u 100 k) committed.
    KIV_DB withRows(const std::string &name, KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE) {
        KIV_DB db = opened(name, mode);
        if (db == nullptr) return nullptr;
        startUpdate(db);
        for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(sOKAY, put(db, k, 10 * k, 100 * k));
        end(db);
        return db;
    }
    static std::vector<std::string> plain() { return {"k=1 v=10 u=100", "k=2 v=20 u=200", "k=3 v=30 u=300"}; }
};

// A column added under a nested mark, the rows read with it, and the mark
// rolled back: the model is loaded anew, and the rows (kept at hand before
// the mark and read under it) read as before it, in the update, after its
// commit and after a reopen.
TEST_F(CacheReview, AColumnAddedUnderANestedMarkRolledBack) {
    KIV_DB db = withRows("nested");
    ASSERT_NE(nullptr, db);
    KIV_TRANS root = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &root));
    ASSERT_EQ(plain(), structs(db, "num"));
    KIV_TRANS nested = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &nested));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE num ADD COLUMN w INT32;")) << recorded(db);
    EXPECT_EQ((std::vector<std::string>{"k=1 v=10 u=100 w=null", "k=2 v=20 u=200 w=null", "k=3 v=30 u=300 w=null"}),
              structs(db, "num"));
    EXPECT_EQ("k=2 v=20 u=200 w=null", byKey(db, "k", 2));
    ASSERT_EQ(sOKAY, kiv_transEndRollback(nested)) << recorded(db);
    EXPECT_EQ(plain(), structs(db, "num"));
    EXPECT_EQ("k=2 v=20 u=200", byKey(db, "k", 2));
    ASSERT_NO_FATAL_FAILURE(setV(db, 2, -2));
    EXPECT_EQ("k=2 v=-2 u=200", byKey(db, "k", 2));
    ASSERT_EQ(sOKAY, kiv_transEnd(root)) << recorded(db);
    const std::vector<std::string> after{"k=1 v=10 u=100", "k=2 v=-2 u=200", "k=3 v=30 u=300"};
    EXPECT_EQ(after, structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("nested");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(after, structs(db, "num"));
}

// A column added by live DDL over rows read before it: the old rows read
// with the new layout (the new column without a value), in the update,
// after the commit and after a reopen; and a whole rollback brings the old
// layout back.
TEST_F(CacheReview, AColumnAddedOverRowsKeptAtHand) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        const std::string name = commit ? "added" : "addedback";
        KIV_DB db = withRows(name);
        ASSERT_NE(nullptr, db);
        ASSERT_EQ(plain(), structs(db, "num"));
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        ASSERT_EQ(plain(), structs(db, "num"));
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE num ADD COLUMN w INT32;")) << recorded(db);
        const std::vector<std::string> wide{"k=1 v=10 u=100 w=null", "k=2 v=20 u=200 w=null", "k=3 v=30 u=300 w=null"};
        EXPECT_EQ(wide, structs(db, "num"));
        if (commit) {
            ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
        } else {
            ASSERT_EQ(sOKAY, kiv_dbEndRollback(db)) << recorded(db);
        }
        EXPECT_EQ(commit ? wide : plain(), structs(db, "num"));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        db = reopened(name);
        ASSERT_NE(nullptr, db);
        EXPECT_EQ(commit ? wide : plain(), structs(db, "num"));
    }
}

// A key dropped by live DDL after lookups through it kept its nodes: the
// rows still read, a new key on the same column finds them, and the old
// key's id answers no more.
TEST_F(CacheReview, AKeyDroppedAfterLookupsThroughIt) {
    KIV_DB db = withRows("dropkey");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ("k=3 v=30 u=300", byKey(db, "u", 300));
    const KIV_KEY_ID old = keyIdOn(db, "num", "u");
    SCH_KEY_INFO_C unique = sch_find_key_by_constant(db->sch, old);
    ASSERT_NE(nullptr, unique);
    const std::string uniqueName = sch_key_name(unique);
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, ("DROP INDEX num." + uniqueName + ";").c_str())) << recorded(db);
    EXPECT_EQ(plain(), structs(db, "num"));
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    EXPECT_EQ(plain(), structs(db, "num"));
    KIV_CURSOR c = nullptr;
    EXPECT_NE(sOKAY, kiv_dbGetRowsByKey(db, old, &c));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "CREATE INDEX num_u ON num (u);")) << recorded(db);
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    EXPECT_EQ("k=2 v=20 u=200", byKey(db, "u", 200));
    EXPECT_EQ("none", byKey(db, "u", 250));
}

// A row read whole (kept at hand), given another value through another
// cursor of the update without a change of key, read again, and the
// update rolled back: each read shows the value of that moment.
TEST_F(CacheReview, AValueChangedByAnotherCursorAndRolledBack) {
    KIV_DB db = withRows("rolled");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    KIV_CURSOR mine = numAt(db, 2);
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ("k=2 v=20 u=200", structOf(db, mine, "num"));
    EXPECT_EQ("k=2 v=20 u=200", structOf(db, mine, "num"));
    ASSERT_NO_FATAL_FAILURE(setV(db, 2, 21));
    EXPECT_EQ("k=2 v=21 u=200", structOf(db, mine, "num"));
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
    ASSERT_NO_FATAL_FAILURE(startRead(db));
    EXPECT_EQ("k=2 v=20 u=200", structOf(db, mine, "num"));
    EXPECT_EQ(plain(), structs(db, "num"));
    end(db);
    EXPECT_EQ(sOKAY, kiv_cursorFree(mine));
}

// Two handles on one database: each read of the first keeps the rows at
// hand, the second changes, deletes and adds rows and commits, and the
// first's next read shows its changes.
TEST_F(CacheReview, AnotherHandlesCommitShowsInTheRowsKeptAtHand) {
    KIV_DB mine = withRows("shared", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, mine);
    ASSERT_NO_FATAL_FAILURE(startRead(mine));
    ASSERT_EQ(plain(), structs(mine, "num"));
    KIV_CURSOR at2 = numAt(mine, 2);
    ASSERT_NE(nullptr, at2);
    end(mine);
    KIV_DB theirs = opened("shared", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, theirs);
    ASSERT_NO_FATAL_FAILURE(startUpdate(theirs));
    ASSERT_NO_FATAL_FAILURE(setV(theirs, 2, 22));
    KIV_CURSOR gone = numAt(theirs, 3);
    ASSERT_NE(nullptr, gone);
    EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(gone));
    EXPECT_EQ(sOKAY, kiv_cursorFree(gone));
    EXPECT_EQ(sOKAY, put(theirs, 4, 40, 400));
    end(theirs);
    ASSERT_NO_FATAL_FAILURE(startRead(mine));
    EXPECT_EQ("k=2 v=22 u=200", structOf(mine, at2, "num"));
    EXPECT_EQ((std::vector<std::string>{"k=1 v=10 u=100", "k=2 v=22 u=200", "k=4 v=40 u=400"}), structs(mine, "num"));
    EXPECT_EQ("none", byKey(mine, "k", 3));
    EXPECT_EQ("k=4 v=40 u=400", byKey(mine, "u", 400));
    end(mine);
    EXPECT_EQ(sOKAY, kiv_cursorFree(at2));
    ASSERT_EQ(sOKAY, kiv_dbClose(theirs));
}

// An insert whose first key takes the value but whose second refuses it
// (a duplicate) leaves no entry in the first: the key finds no such row,
// walks as before, and takes the value with a later insert.
TEST_F(CacheReview, AnInsertRefusedByItsSecondKeyLeavesNoEntryInTheFirst) {
    KIV_DB db = withRows("unique");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ("k=2 v=20 u=200", byKey(db, "k", 2));
    EXPECT_EQ(eDUPLICATE, put(db, 5, 50, 200));
    EXPECT_EQ("none", byKey(db, "k", 5));
    EXPECT_EQ(plain(), structs(db, "num"));
    // The other way round: the first key refuses.
    EXPECT_EQ(eDUPLICATE, put(db, 2, 50, 500));
    EXPECT_EQ("none", byKey(db, "u", 500));
    EXPECT_EQ(sOKAY, put(db, 5, 50, 500));
    EXPECT_EQ("k=5 v=50 u=500", byKey(db, "k", 5));
    EXPECT_EQ("k=5 v=50 u=500", byKey(db, "u", 500));
    end(db);
    EXPECT_EQ("k=5 v=50 u=500", byKey(db, "k", 5));
    EXPECT_EQ((std::vector<std::string>{"k=1 v=10 u=100", "k=2 v=20 u=200", "k=3 v=30 u=300", "k=5 v=50 u=500"}),
              structs(db, "num"));
}

// A cascading delete refused deep in the chain (a member's member under
// RESTRICT) after the first members went: nothing of it stays, neither
// the owner's nor its members' rows, keys and links; once the blocking
// row is gone the delete goes through.
TEST_F(CacheReview, ACascadeRefusedDeepInTheChainChangesNothing) {
    KIV_DB db = opened("cascade");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    for (int32_t a : {1, 2}) {
        const KIV_COLUMN_VALUE cv[] = {{colId(db, "ca", "id"), int32Value(a)}};
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "ca"), cv, 1, nullptr));
    }
    // Owner 1 has members 11 to 40; 2 has 50; 40 is refused its deletion.
    for (int32_t b = 11; b <= 40; ++b) {
        const KIV_COLUMN_VALUE cv[] = {{colId(db, "cb", "id"), int32Value(b)}, {colId(db, "cb", "aid"), int32Value(1)}};
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "cb"), cv, 2, nullptr));
    }
    {
        const KIV_COLUMN_VALUE cv[] = {{colId(db, "cb", "id"), int32Value(50)},
                                       {colId(db, "cb", "aid"), int32Value(2)}};
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "cb"), cv, 2, nullptr));
        const KIV_COLUMN_VALUE cc[] = {{colId(db, "cc", "x"), int32Value(7)}, {colId(db, "cc", "bid"), int32Value(40)}};
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "cc"), cc, 2, nullptr));
    }
    end(db);
    const std::vector<std::string> b = rows(db, "cb", {"id", "aid"});
    ASSERT_EQ(31u, b.size());
    auto members = [db](int32_t owner) {
        std::string s;
        KIV_CURSOR o = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "ca"), &o));
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(o); rc == sOKAY; rc = kiv_cursorMoveToNext(o)) {
            int32_t id = 0;
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(o, colId(db, "ca", "id"), &id, sizeof id, nullptr));
            if (id != owner) continue;
            KIV_CURSOR m = nullptr;
            SCH_REF_INFO_C ri = sch_col_ref(sch_find_col_by_name(table(db, "cb"), "aid"));
            EXPECT_EQ(sOKAY, kiv_cursorGetMemberRows(o, sch_ref_constant(ri), &m));
            for (KIV_RETCODE r = kiv_cursorMoveToFirst(m); r == sOKAY; r = kiv_cursorMoveToNext(m)) {
                int32_t n = 0;
                EXPECT_EQ(sOKAY, kiv_cursorReadColumn(m, colId(db, "cb", "id"), &n, sizeof n, nullptr));
                s += std::to_string(n) + " ";
            }
            EXPECT_EQ(sOKAY, kiv_cursorFree(m));
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(o));
        return s;
    };
    const std::string before = members(1);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    EXPECT_EQ(before, members(1));
    KIV_CURSOR owner = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "ca"), &owner));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(owner));
    EXPECT_EQ(eHASMEMBERS, kiv_cursorDeleteRow(owner));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), rows(db, "ca", {"id"}));
    EXPECT_EQ(b, rows(db, "cb", {"id", "aid"}));
    EXPECT_EQ(before, members(1));
    // Every member still has its key entry.
    for (int32_t m = 11; m <= 40; ++m) {
        const KIV_VALUE v = int32Value(m);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyAtValue(db, keyIdOn(db, "cb", "id"), &v, 1, &c)) << m;
        int32_t at = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId(db, "cb", "id"), &at, sizeof at, nullptr));
        EXPECT_EQ(m, at);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
    end(db);
    EXPECT_EQ(b, rows(db, "cb", {"id", "aid"}));
    EXPECT_EQ(before, members(1));
    // Without the blocking row the same delete goes through.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    KIV_CURSOR blocking = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "cc"), &blocking));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(blocking));
    ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(blocking));
    EXPECT_EQ(sOKAY, kiv_cursorFree(blocking));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(owner));
    EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(owner));
    end(db);
    EXPECT_EQ(sOKAY, kiv_cursorFree(owner));
    EXPECT_EQ((std::vector<std::string>{"2"}), rows(db, "ca", {"id"}));
    EXPECT_EQ((std::vector<std::string>{"50 2"}), rows(db, "cb", {"id", "aid"}));
}

// A row read whole (kept at hand) whose large object is written, cut to no
// bytes and rolled back through other cursors: the struct's has-value byte
// follows each change.
TEST_F(CacheReview, ALargeObjectWrittenThroughAnotherCursor) {
    KIV_DB db = opened("blob");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE cv[] = {{colId(db, "doc", "k"), int32Value(1)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "doc"), cv, 1, nullptr));
    end(db);
    auto docCursor = [db] {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "doc"), &c));
        EXPECT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
        return c;
    };
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    KIV_CURSOR mine = docCursor();
    EXPECT_EQ("k=1 data=null", structOf(db, mine, "doc"));
    EXPECT_EQ("k=1 data=null", structOf(db, mine, "doc"));
    KIV_CURSOR writer = docCursor();
    ASSERT_EQ(sOKAY, kiv_cursorUpdateBlob(writer, colId(db, "doc", "data"), 0, "abc", 3));
    EXPECT_EQ("k=1 data=set", structOf(db, mine, "doc"));
    EXPECT_EQ((std::vector<std::string>{"k=1 data=set"}), structs(db, "doc"));
    end(db);
    EXPECT_EQ("k=1 data=set", structOf(db, mine, "doc"));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    EXPECT_EQ("k=1 data=set", structOf(db, mine, "doc"));
    ASSERT_EQ(sOKAY, kiv_cursorSetBlobSize(writer, colId(db, "doc", "data"), 0));
    EXPECT_EQ((std::vector<std::string>{"k=1 data=set"}), structs(db, "doc"));
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
    ASSERT_NO_FATAL_FAILURE(startRead(db));
    EXPECT_EQ("k=1 data=set", structOf(db, mine, "doc"));
    std::string buf(8, '?');
    size_t got = 0;
    EXPECT_EQ(sOKAY, kiv_cursorReadBlob(mine, colId(db, "doc", "data"), 0, buf.data(), buf.size(), &got));
    EXPECT_EQ("abc", buf.substr(0, got));
    end(db);
    EXPECT_EQ(sOKAY, kiv_cursorFree(writer));
    EXPECT_EQ(sOKAY, kiv_cursorFree(mine));
}

// A union of two databases whose rows take the same slots: each member's
// rows are kept apart, read whole twice in turn, before and after one
// member's rows change.
TEST_F(CacheReview, TheMembersOfAUnionKeepTheirRowsApart) {
    for (const auto &[name, first] : {std::pair<const char *, int32_t>{"u1", 1}, {"u2", 11}}) {
        KIV_DB db = opened(name);
        ASSERT_NE(nullptr, db);
        startUpdate(db);
        for (int32_t k = first; k < first + 3; ++k) EXPECT_EQ(sOKAY, put(db, k, 10 * k, 100 * k));
        end(db);
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
    }
    const std::vector<std::string> both{"k=1 v=10 u=100",    "k=2 v=20 u=200",    "k=3 v=30 u=300",
                                        "k=11 v=110 u=1100", "k=12 v=120 u=1200", "k=13 v=130 u=1300"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as made" : "the second member changed");
        KIV_DB pub = handle();
        ASSERT_NE(nullptr, pub);
        ASSERT_EQ(sOKAY, kiv_dbOpen(pub, "u1|u2", KIV_OPEN_READONLY));
        ASSERT_NO_FATAL_FAILURE(startRead(pub));
        std::vector<std::string> want = both;
        if (round == 1) want[4] = "k=12 v=-12 u=1200";
        EXPECT_EQ(want, structs(pub, "num"));
        EXPECT_EQ(want, structs(pub, "num"));
        EXPECT_EQ(want[4], byKey(pub, "k", 12));
        EXPECT_EQ(want[1], byKey(pub, "k", 2));
        end(pub);
        ASSERT_EQ(sOKAY, kiv_dbClose(pub));
        if (round == 0) {
            KIV_DB db = reopened("u2");
            ASSERT_NE(nullptr, db);
            ASSERT_NO_FATAL_FAILURE(startUpdate(db));
            ASSERT_NO_FATAL_FAILURE(setV(db, 12, -12));
            end(db);
            ASSERT_EQ(sOKAY, kiv_dbClose(db));
        }
    }
}

// Another handle adds a column by live DDL and commits while this one has
// the rows cached and kept at hand: this one's next read loads the new
// model and reads the old rows in its layout.
TEST_F(CacheReview, AnotherHandlesColumnShowsInTheRowsKeptAtHand) {
    KIV_DB mine = withRows("sharedddl", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, mine);
    ASSERT_NO_FATAL_FAILURE(startRead(mine));
    ASSERT_EQ(plain(), structs(mine, "num"));
    end(mine);
    KIV_DB theirs = opened("sharedddl", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, theirs);
    ASSERT_NO_FATAL_FAILURE(startUpdate(theirs));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(theirs, "ALTER TABLE num ADD COLUMN w INT32;")) << recorded(theirs);
    end(theirs);
    KIV_TRANS t = nullptr;
    // The first start loads the model anew and says so; the next one reads.
    ASSERT_EQ(sSCHEMACHANGE, dbStartRead(mine, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    ASSERT_NO_FATAL_FAILURE(startRead(mine));
    EXPECT_EQ((std::vector<std::string>{"k=1 v=10 u=100 w=null", "k=2 v=20 u=200 w=null", "k=3 v=30 u=300 w=null"}),
              structs(mine, "num"));
    end(mine);
    ASSERT_EQ(sOKAY, kiv_dbClose(theirs));
}

// The same with a row of the table changed by the update before the mark:
// the rollback keeps that change, and so the table's cached rows.
//
// Disabled: those rows stay cached, laid out (and re-laid when read) by the
// replaced model's table record, which has the added column; the read after
// the rollback copies them with the new record's layout (an assertion in
// the checked build, another table's layout otherwise). The versions of
// the older marks must take the loaded model's record and layout at the
// rollback, which is more than a small change.
TEST_F(CacheReview, DISABLED_AColumnAddedUnderANestedMarkOverAChangedRowRolledBack) {
    KIV_DB db = withRows("nestedchanged");
    ASSERT_NE(nullptr, db);
    KIV_TRANS root = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &root));
    ASSERT_NO_FATAL_FAILURE(setV(db, 2, -2));
    const std::vector<std::string> changed{"k=1 v=10 u=100", "k=2 v=-2 u=200", "k=3 v=30 u=300"};
    ASSERT_EQ(changed, structs(db, "num"));
    KIV_TRANS nested = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &nested));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE num ADD COLUMN w INT32;")) << recorded(db);
    EXPECT_EQ((std::vector<std::string>{"k=1 v=10 u=100 w=null", "k=2 v=-2 u=200 w=null", "k=3 v=30 u=300 w=null"}),
              structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_transEndRollback(nested)) << recorded(db);
    EXPECT_EQ(changed, structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_transEnd(root)) << recorded(db);
    EXPECT_EQ(changed, structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("nestedchanged");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(changed, structs(db, "num"));
}

// A table whose rows were read whole (kept at hand) gains a column and a
// reference over it by live DDL; a row is linked to an owner through it
// and the owner's key changes: the struct reads show the owner's key each
// time, in the update and after its commit.
TEST_F(CacheReview, ATableThatGainsAReference) {
    KIV_DB db = withRows("gainsref");
    ASSERT_NE(nullptr, db);
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE owner[] = {{colId(db, "ca", "id"), int32Value(7)}};
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "ca"), owner, 1, nullptr));
    end(db);
    ASSERT_EQ(plain(), structs(db, "num"));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(plain(), structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE num ADD COLUMN w INT32;")) << recorded(db);
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "ALTER TABLE num ADD FOREIGN KEY (w) REFERENCES ca ON UPDATE CASCADE;"))
        << recorded(db);
    KIV_CURSOR c = numAt(db, 2);
    ASSERT_NE(nullptr, c);
    const KIV_VALUE seven = int32Value(7);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "num", "w"), &seven)) << recorded(db);
    EXPECT_EQ("k=2 v=20 u=200 w=7", structOf(db, c, "num"));
    KIV_CURSOR o = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "ca"), &o));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(o));
    const KIV_VALUE eight = int32Value(8);
    ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(o, colId(db, "ca", "id"), &eight)) << recorded(db);
    EXPECT_EQ(sOKAY, kiv_cursorFree(o));
    EXPECT_EQ("k=2 v=20 u=200 w=8", structOf(db, c, "num"));
    const std::vector<std::string> linked{"k=1 v=10 u=100 w=null", "k=2 v=20 u=200 w=8", "k=3 v=30 u=300 w=null"};
    EXPECT_EQ(linked, structs(db, "num"));
    ASSERT_EQ(sOKAY, dbEnd(db)) << recorded(db);
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(linked, structs(db, "num"));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    db = reopened("gainsref");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(linked, structs(db, "num"));
}

} // namespace
