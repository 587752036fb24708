// status_cursor_test.cpp - the cursor over the failed rows of a bulk
// insert: its walk over the entries in either direction, reads of the
// values given for the current entry's input row (one column, as text, the
// whole row struct for 4 and for 1 byte per character, cut short), clones
// and reversals, entries added while it walks, close and free, a model of
// random steps, and allocation failures while filling, cloning and adding.
// The bulk insert that fills these cursors comes later: the tests fill them
// through initializeStatusCursor and statusCursorAddRowStatus. The kind's
// checker runs after every step.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/cursor/status_cursor.h"
#include "cursor_fixture.h"
#include "fault_loop.h"
#include "psp/system/fault_inject.h"
#include "core/values/values.h"

namespace {
namespace status_cursor_test {

using kivtest::i32;

KIV_VALUE chars(const char *s) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_CHAR;
    x.len = std::strlen(s) + 1;
    x.vt.cv = s;
    return x;
}

class StatusTest : public kivtest::CursorTest {
  protected:
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors());
    }
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.clear();
        CursorTest::TearDown();
    }

    SCH_TBL_INFO_C own() const { return table("own"); }
    SCH_COL_INFO_C ownCol(const char *name) const { return col(name, "own"); }
    KIV_COLUMN_ID colId(const char *name, const char *tbl = "own") const { return sch_col_constant(col(name, tbl)); }

    // The entry's copy of value in rv's tag.
    static void set(KIV_ROW_VALUE rv, SCH_COL_INFO_C ci, const KIV_VALUE &value) {
        KIV_COL_VALUE *cv = rv_find_col(rv, ci);
        ASSERT_NE(nullptr, cv);
        sch_col_free_fcn(ci, &cv->value, rv->tag);
        ASSERT_EQ(sOKAY, sch_col_copy_fcn(ci, &cv->value, &value, SIZE_MAX, rv->tag));
    }

    // n input rows of own: row i has id 100 + i and name "row<i>" (NULL for
    // the rows in nullNames), large objects NULL.
    KIV_ROW_VALUE_ARRAY inputs(uint32_t n, const std::set<uint32_t> &nullNames = {}) {
        KIV_ROW_VALUE_ARRAY rva = nullptr;
        EXPECT_EQ(sOKAY, rva_create(&rva, own(), n, db_->head.mtag));
        if (rva == nullptr) return nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            const std::string name = "row" + std::to_string(i);
            set(rva->rv[i], ownCol("id"), i32(static_cast<int32_t>(100 + i)));
            set(rva->rv[i], ownCol("name"), nullNames.count(i) != 0 ? kivtest::null(KIV_CHAR) : chars(name.c_str()));
            set(rva->rv[i], ownCol("doc"), kivtest::null(KIV_BLOB));
            set(rva->rv[i], ownCol("note"), kivtest::null(KIV_CLOB));
        }
        return rva;
    }

    // A status cursor (kept until the test ends) owning rva, with entries
    // {rc, index} added in the order given.
    KIV_CURSOR status(KIV_ROW_VALUE_ARRAY rva, const std::vector<std::pair<KIV_RETCODE, uint32_t>> &entries) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        cursors_.push_back(c);
        EXPECT_EQ(sOKAY, initializeStatusCursor(db_, own(), rva, c));
        for (const auto &[rc, index] : entries) EXPECT_EQ(sOKAY, statusCursorAddRowStatus(c, rc, index));
        return c;
    }
    KIV_CURSOR keep(KIV_CURSOR c) {
        cursors_.push_back(c);
        return c;
    }

    // The entry the cursor stands on as "index:code", or its public
    // status, after the checkers ran.
    static std::string where(KIV_CURSOR c) {
        cursorCheck(c);
        statusCursorCheck(c);
        KIV_ROW_STATUS_INFO rs{};
        if (c->status == CURSOR_STATUS_AT_ROW) {
            EXPECT_EQ(sOKAY, c->fcns->getRowStat(c, &rs));
            return std::to_string(rs.index) + ":" + std::to_string(rs.rc);
        }
        EXPECT_NE(sOKAY, c->fcns->getRowStat(c, &rs)) << "no entry off the entries";
        switch (cursorPublicStatus(c)) {
            case CURSOR_BEFORE_FIRST:
                return "before";
            case CURSOR_AFTER_LAST:
                return "after";
            default:
                return "status" + std::to_string(c->status);
        }
    }
    static uint64_t count(KIV_CURSOR c) {
        uint64_t n = 99;
        EXPECT_EQ(sOKAY, c->fcns->count(c, &n));
        return n;
    }

    std::string outcome(KIV_RETCODE rc) { return rc == sOKAY ? "0" : recorded(); }

    // A column of the current entry read as text.
    std::string readString(KIV_CURSOR c, const char *name) {
        char buf[32] = {};
        size_t out = 0;
        clearRecord();
        const KIV_RETCODE rc = c->fcns->readColString(c, colId(name), buf, sizeof buf, &out);
        return rc == sOKAY ? std::string(buf) : recorded();
    }

    std::vector<KIV_CURSOR> cursors_;
};

using Move = KIV_RETCODE (*)(KIV_CURSOR);
KIV_RETCODE first(KIV_CURSOR c) { return cursorMoveToFirst(c); }
KIV_RETCODE last(KIV_CURSOR c) { return c->fcns->last(c); }
KIV_RETCODE next(KIV_CURSOR c) { return cursorMoveToNext(c); }
KIV_RETCODE previous(KIV_CURSOR c) { return c->fcns->previous(c); }

// ---- walking -------------------------------------------------------------------

// Input rows 5 and 2 failed (added in that order): forward the walk gives
// index 2 with its code, then 5, then the end; in reverse the other way
// round. The end's code names the step in the entries' own order that ran
// off them; a step beyond the end is refused.
TEST_F(StatusTest, WalksTheEntriesByIndexInEitherDirection) {
    const std::string two = "2:" + std::to_string(eDUPLICATE), five = "5:" + std::to_string(eNULLCOLUMNVALUE);
    const std::string end = std::to_string(sENDOFCURSOR);
    struct Step {
        const char *name;
        Move move;
        std::string outcome, where;
    };
    const std::vector<Step> forward = {
        {"first", first, "0", two},
        {"next", next, "0", five},
        {"next", next, end + " _statusCursorNext", "after"},
        {"next again", next, std::to_string(eINVITERATION) + " statusCursorNext", "after"},
        {"previous", previous, "0", five},
        {"previous", previous, "0", two},
        {"previous", previous, end + " _statusCursorPrevious", "before"},
        {"previous again", previous, std::to_string(eINVITERATION) + " statusCursorPrevious", "before"},
        {"next", next, "0", two},
        {"last", last, "0", five},
    };
    const std::vector<Step> reverse = {
        {"first", first, "0", five},
        {"next", next, "0", two},
        {"next", next, end + " _statusCursorPrevious", "after"},
        {"next again", next, std::to_string(eINVITERATION) + " statusCursorNext", "after"},
        {"previous", previous, "0", two},
        {"previous", previous, "0", five},
        {"previous", previous, end + " _statusCursorNext", "before"},
        {"previous again", previous, std::to_string(eINVITERATION) + " statusCursorPrevious", "before"},
        {"next", next, "0", five},
        {"last", last, "0", two},
    };
    for (const KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        SCOPED_TRACE(dir == KIV_FORWARD ? "forward" : "reverse");
        KIV_CURSOR c = status(inputs(6), {{eNULLCOLUMNVALUE, 5}, {eDUPLICATE, 2}});
        if (dir == KIV_REVERSE) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c)); // turned around in place
        }
        EXPECT_EQ("before", where(c));
        clearRecord();
        KIV_ROW_STATUS_INFO rs{};
        EXPECT_EQ(std::to_string(eNOCURRENTROW) + " statusCursorGetRowStat", outcome(c->fcns->getRowStat(c, &rs)));
        EXPECT_EQ(2u, count(c));
        for (const Step &s : dir == KIV_FORWARD ? forward : reverse) {
            SCOPED_TRACE(s.name);
            clearRecord();
            EXPECT_EQ(s.outcome, outcome(s.move(c)));
            EXPECT_EQ(s.where, where(c));
        }
        KIV_TABLE_ID id = 0;
        EXPECT_EQ(sOKAY, c->fcns->getTableId(c, &id));
        EXPECT_EQ(sch_tbl_constant(own()), id);
    }

    // Without entries every move ends at once.
    KIV_CURSOR empty = status(nullptr, {});
    EXPECT_EQ(0u, count(empty));
    EXPECT_EQ(sOKAY, empty->fcns->count(empty, nullptr)) << "a NULL count is ignored";
    clearRecord();
    EXPECT_EQ(end + " _statusCursorFirst", outcome(first(empty)));
    EXPECT_EQ("after", where(empty));
    clearRecord();
    EXPECT_EQ(end + " _statusCursorLast", outcome(last(empty)));
    EXPECT_EQ("before", where(empty));
}

// Entries added while the cursor stands on one do not move it, and the
// walk goes on through them in index order. An index given twice is
// refused and changes nothing.
TEST_F(StatusTest, EntriesAddedWhileItWalksTakeTheirPlaceInTheWalk) {
    KIV_CURSOR c = status(nullptr, {{eDUPLICATE, 2}, {eDUPLICATE, 5}});
    ASSERT_EQ(sOKAY, first(c));
    ASSERT_EQ(sOKAY, statusCursorAddRowStatus(c, eROWLIMIT, 3));
    ASSERT_EQ(sOKAY, statusCursorAddRowStatus(c, eROWLIMIT, 1));
    ASSERT_EQ(sOKAY, statusCursorAddRowStatus(c, eROWLIMIT, 9));
    EXPECT_EQ("2:" + std::to_string(eDUPLICATE), where(c));
    clearRecord();
    EXPECT_EQ(std::to_string(eDUPLICATE) + " statusCursorAddRowStatus", outcome(statusCursorAddRowStatus(c, sOKAY, 5)));
    EXPECT_EQ(5u, count(c));
    std::string walk;
    while (next(c) == sOKAY) walk += where(c) + " ";
    const std::string lim = std::to_string(eROWLIMIT), dup = std::to_string(eDUPLICATE);
    EXPECT_EQ("3:" + lim + " 5:" + dup + " 9:" + lim + " ", walk);
    walk.clear();
    while (previous(c) == sOKAY) walk += where(c) + " ";
    EXPECT_EQ("9:" + lim + " 5:" + dup + " 3:" + lim + " 2:" + dup + " 1:" + lim + " ", walk);
}

// ---- reads -----------------------------------------------------------------------

// Columns of the current entry's input row, as bytes and as text, and the
// refusals: off the entries, a key, a column of another table, an unknown
// column, an entry beyond the input rows, no row values, a missing row
// value.
TEST_F(StatusTest, ReadsTheColumnsGivenForTheEntrysInputRow) {
    KIV_CURSOR c = status(inputs(6, {2}), {{eDUPLICATE, 2}, {eDUPLICATE, 5}, {eDUPLICATE, 9}});
    ASSERT_EQ(sOKAY, first(c));

    int32_t v = 0;
    size_t out = 99;
    EXPECT_EQ(sOKAY, c->fcns->readCol(c, colId("id"), &v, sizeof v, &out));
    EXPECT_EQ(102, v);
    EXPECT_EQ(sizeof v, out);
    char name[16];
    std::memset(name, 'x', sizeof name);
    out = 99;
    EXPECT_EQ(sOKAY, c->fcns->readCol(c, colId("name"), name, sizeof name, &out));
    EXPECT_EQ(0u, out) << "a NULL writes nothing";
    EXPECT_EQ('x', name[0]);
    EXPECT_EQ("102", readString(c, "id"));

    ASSERT_EQ(sOKAY, next(c));
    EXPECT_EQ("row5", readString(c, "name"));
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(sOKAY, c->fcns->readCol(c, colId("name"), name, sizeof name, &out));
    EXPECT_EQ("row5", std::string(name));
    EXPECT_EQ('x', name[sizeof name - 1]) << "nothing past the field";
    // Cut to the room given.
    std::memset(name, 'x', sizeof name);
    clearRecord();
    EXPECT_EQ(std::to_string(sTRUNCATE) + " cursorReadStatusColumn",
              outcome(c->fcns->readCol(c, colId("name"), name, 3, &out)));
    EXPECT_EQ("row", std::string(name, 3));
    EXPECT_EQ('x', name[3]);

    const std::string column = " cursorReadStatusColumn";
    struct Refusal {
        const char *what;
        std::function<KIV_RETCODE()> read;
        std::string outcome;
    };
    char buf[64];
    const std::vector<Refusal> refusals = {
        {"a key", [&] { return c->fcns->readKey(c, keyOn("id", "own"), buf, sizeof buf, &out); },
         std::to_string(eNOTIMPLEMENTED) + " cursorReadStatusKey"},
        {"a column of another table", [&] { return c->fcns->readCol(c, colId("v", "mem"), buf, sizeof buf, &out); },
         std::to_string(sNOTFOUND) + column},
        {"an unknown column", [&] { return c->fcns->readCol(c, 0x7FFE0000u, buf, sizeof buf, &out); },
         std::to_string(eINVCOLID)},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        clearRecord();
        EXPECT_EQ(r.outcome, outcome(r.read()));
    }

    // Entry 9 lies beyond the six input rows; after it there is none.
    ASSERT_EQ(sOKAY, next(c));
    using Read = std::function<KIV_RETCODE(KIV_CURSOR)>;
    const std::vector<std::pair<std::string, Read>> reads = {
        {"cursorReadStatusColumn",
         [&](KIV_CURSOR k) { return k->fcns->readCol(k, colId("id"), buf, sizeof buf, &out); }},
        {"cursorReadStatusColumnIntoString",
         [&](KIV_CURSOR k) { return k->fcns->readColString(k, colId("id"), buf, sizeof buf, &out); }},
        {"cursorReadStatusRow", [&](KIV_CURSOR k) { return k->fcns->readRow(k, buf, sizeof buf, &out); }},
    };
    KIV_CURSOR bare = status(nullptr, {{eDUPLICATE, 0}});
    ASSERT_EQ(sOKAY, first(bare));
    KIV_ROW_VALUE_ARRAY holed = inputs(2);
    rv_destroy(holed->rv[1]);
    holed->rv[1] = nullptr;
    KIV_CURSOR hole = status(holed, {{eDUPLICATE, 1}});
    ASSERT_EQ(sOKAY, first(hole));
    KIV_CURSOR off = status(inputs(2), {{eDUPLICATE, 1}});
    for (const auto &[fn, read] : reads) {
        SCOPED_TRACE(fn);
        struct Case {
            const char *what;
            KIV_CURSOR cursor;
            KIV_RETCODE code;
        };
        for (const Case &k :
             {Case{"an index beyond the input rows", c, eRANGE}, Case{"no row values", bare, eINVNULLARG},
              Case{"a missing row value", hole, eINVNULLARG}, Case{"off the entries", off, eNOCURRENTROW}}) {
            SCOPED_TRACE(k.what);
            clearRecord();
            EXPECT_EQ(std::to_string(k.code) + " " + fn, outcome(read(k.cursor)));
        }
    }
}

// The whole row read into a row struct reads back (rv_assign_user_struct)
// as the values given, for the stored layout (4 bytes per character) and
// for 1; nothing is written past the struct; a NULL and a value not given
// read back as NULL. A buffer shorter than the struct takes what fits whole
// and nothing beyond it.
TEST_F(StatusTest, ReadsTheWholeRowIntoARowStruct) {
    for (const uint32_t mult : {4u, 1u}) {
        SCOPED_TRACE(std::to_string(mult) + " byte(s) per character");
        db_->config.bytes_per_utf8_char = mult;
        KIV_ROW_VALUE_ARRAY rva = inputs(4, {1});
        // Row 3: no name given.
        KIV_COL_VALUE *unnamed = rv_find_col(rva->rv[3], ownCol("name"));
        sch_col_free_fcn(unnamed->ci, &unnamed->value, rva->tag);
        unnamed->value.status = vsNOVAL;
        KIV_CURSOR c = status(rva, {{eDUPLICATE, 0}, {eDUPLICATE, 1}, {eDUPLICATE, 3}});
        const size_t rowLen = sch_tbl_byte_len_ex(own(), mult);
        ASSERT_GT(rowLen, 0u);
        const std::vector<std::string> expected = {"100 'row0'", "101 null", "103 null"};
        std::vector<std::string> got;
        for (KIV_RETCODE rc = first(c); rc == sOKAY; rc = next(c)) {
            std::vector<uint8_t> buf(rowLen + 16, 0xEE);
            size_t out = 0;
            ASSERT_EQ(sOKAY, c->fcns->readRow(c, buf.data(), 0, &out));
            EXPECT_EQ(rowLen, out);
            for (size_t i = rowLen; i < buf.size(); ++i) ASSERT_EQ(0xEE, buf[i]) << "byte " << i << " past the struct";
            KIV_ROW_VALUE back = nullptr;
            ASSERT_EQ(sOKAY, rv_create(&back, own(), db_->head.mtag));
            ASSERT_EQ(sOKAY, rv_assign_user_struct(back, buf.data(), mult));
            auto show = [&](const char *name) {
                const KIV_VALUE &v = rv_find_col(back, ownCol(name))->value;
                if (v.status == vsNULL) return std::string("null");
                if (v.type == KIV_INT32) return std::to_string(v.vt.i32v);
                return "'" + std::string(v.vt.cv) + "'";
            };
            got.push_back(show("id") + " " + show("name"));
            rv_destroy(back);
        }
        EXPECT_EQ(expected, got);

        // Cut short: a buffer up to the name column's field end minus one.
        ASSERT_EQ(sOKAY, first(c));
        uint32_t len = 0;
        const uint32_t nameOff =
            mult == 4 ? sch_col_offset(ownCol("name")) : sch_col_offset_with_mult(ownCol("name"), mult, &len);
        const size_t cut = nameOff + 2;
        ASSERT_LT(cut, rowLen);
        std::vector<uint8_t> buf(rowLen, 0xEE);
        size_t out = 0;
        clearRecord();
        EXPECT_EQ(std::to_string(sTRUNCATE) + " cursorReadStatusRow",
                  outcome(c->fcns->readRow(c, buf.data(), cut, &out)));
        EXPECT_EQ(cut, out);
        EXPECT_EQ("ro", std::string(reinterpret_cast<const char *>(buf.data()) + nameOff, 2));
        for (size_t i = cut; i < buf.size(); ++i) ASSERT_EQ(0xEE, buf[i]) << "byte " << i << " past the room";
        clearRecord();
        EXPECT_EQ(std::to_string(eINVNULLARG) + " cursorReadStatusRow", outcome(c->fcns->readRow(c, nullptr, 0, &out)));
    }
    db_->config.bytes_per_utf8_char = 4;
}

// ---- clones, reversal, close --------------------------------------------------------

// A clone has copies of the entries and of the row values (it reads them
// after the source is gone): unreversed it stands where the source stood,
// reversed it walks the entries backwards from before its first. Both walk
// apart from the source.
TEST_F(StatusTest, ClonesCopyEntriesAndValues) {
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR src = status(inputs(6), {{eDUPLICATE, 2}, {eNULLCOLUMNVALUE, 5}});
    ASSERT_EQ(sOKAY, first(src));
    ASSERT_EQ(sOKAY, next(src));
    const std::string five = "5:" + std::to_string(eNULLCOLUMNVALUE), two = "2:" + std::to_string(eDUPLICATE);

    KIV_CURSOR same = nullptr;
    ASSERT_EQ(sOKAY, cursorGetClone(src, KIV_FALSE, &same));
    keep(same);
    KIV_CURSOR back = nullptr;
    EXPECT_EQ(sENDOFCURSOR, cursorGetClone(src, KIV_TRUE, &back));
    keep(back);
    EXPECT_EQ(five, where(same));
    EXPECT_EQ(KIV_REVERSE, back->order);
    EXPECT_EQ("before", where(back));
    auto *from = static_cast<DB_STATUS_CURSOR_CTX *>(src->ctx);
    auto *to = static_cast<DB_STATUS_CURSOR_CTX *>(same->ctx);
    EXPECT_NE(from->rva, to->rva);
    EXPECT_NE(from->currRowStatus, to->currRowStatus);

    EXPECT_EQ(sENDOFCURSOR, next(same));
    EXPECT_EQ(five, where(src)) << "the source stays";
    // The source goes; the copies read on.
    cursors_.erase(cursors_.begin());
    ASSERT_EQ(sOKAY, cursorFree(src));
    std::string walk;
    for (KIV_RETCODE rc = next(back); rc == sOKAY; rc = next(back))
        walk += where(back) + "=" + readString(back, "name") + " ";
    EXPECT_EQ(five + "=row5 " + two + "=row2 ", walk);
    EXPECT_EQ(sOKAY, previous(same));
    EXPECT_EQ("row5", readString(same, "name"));

    for (KIV_CURSOR c : cursors_) ASSERT_EQ(sOKAY, cursorFree(c));
    cursors_.clear();
    EXPECT_EQ(tags, psp_liveTagCount());
}

// Turned around where it stands, it is before its first entry of the new
// direction, its entry no longer current.
TEST_F(StatusTest, AReversalInPlaceStartsTheWalkAgainTheOtherWay) {
    KIV_CURSOR c = status(inputs(6), {{eDUPLICATE, 2}, {eDUPLICATE, 5}});
    ASSERT_EQ(sOKAY, first(c));
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
    EXPECT_EQ("before", where(c));
    clearRecord();
    char buf[8];
    EXPECT_EQ(std::to_string(eNOCURRENTROW) + " cursorReadStatusColumnIntoString",
              outcome(c->fcns->readColString(c, colId("id"), buf, sizeof buf, nullptr)));
    ASSERT_EQ(sOKAY, next(c));
    EXPECT_EQ("5:" + std::to_string(eDUPLICATE), where(c));
    ASSERT_EQ(sOKAY, next(c));
    EXPECT_EQ("2:" + std::to_string(eDUPLICATE), where(c));
}

// Closing empties the cursor: every move ends at once, and it can be
// filled again. Freeing releases the entries, the tree and the row values
// (their tag's memory comes back).
TEST_F(StatusTest, CloseEmptiesItAndFreeReleasesEverything) {
    PSP_TAG_MEM_INFO before{}, after{};
    kivtest::settleErrorRecord(err());
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(db_->head.mtag, &before));
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = status(inputs(6), {{eDUPLICATE, 2}, {eDUPLICATE, 5}});
    ASSERT_EQ(sOKAY, first(c));
    ASSERT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(0u, count(c));
    EXPECT_EQ("before", where(c));
    clearRecord();
    EXPECT_EQ(std::to_string(sENDOFCURSOR) + " _statusCursorFirst", outcome(first(c)));
    ASSERT_EQ(sOKAY, statusCursorAddRowStatus(c, eDUPLICATE, 4));
    ASSERT_EQ(sOKAY, first(c));
    EXPECT_EQ("row4", readString(c, "name")) << "the row values stay with a closed cursor";

    cursors_.clear();
    ASSERT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(tags, psp_liveTagCount());
    kivtest::settleErrorRecord(err());
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(db_->head.mtag, &after));
    EXPECT_EQ(before.used.current, after.used.current) << "the row values made on the handle's tag came back";
}

// ---- a model ---------------------------------------------------------------------------

// Random adds, moves, clones (either way, the clone carrying on), in-place
// reversals, closes and reads against a model: a set of indexes with their
// codes, the index stood on (or an end) and the direction.
TEST_F(StatusTest, RandomStepsMatchAModel) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const uint32_t inputsN = 12;
        KIV_CURSOR c = status(inputs(inputsN), {});
        std::map<uint32_t, KIV_RETCODE> entries;
        enum End { None, Before, After }; // natural ends, as the private status
        End end = Before;
        uint32_t at = 0;
        bool forward = true;
        // The model's steps in the entries' own order.
        auto natural = [&](bool ascending, bool fromEdge) -> KIV_RETCODE {
            std::map<uint32_t, KIV_RETCODE>::iterator it;
            if (ascending)
                it = fromEdge ? entries.begin() : entries.upper_bound(at);
            else if (fromEdge || entries.empty())
                it = entries.empty() ? entries.end() : std::prev(entries.end());
            else {
                it = entries.lower_bound(at);
                it = it == entries.begin() ? entries.end() : std::prev(it);
            }
            if (it == entries.end()) {
                end = ascending ? After : Before;
                return sENDOFCURSOR;
            }
            end = None;
            at = it->first;
            return sOKAY;
        };
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const int op = static_cast<int>(rng() % 10);
            KIV_RETCODE want = sOKAY, got = sOKAY;
            switch (op) {
                case 0:
                case 1: { // add
                    const uint32_t index = rng() % 16;
                    const KIV_RETCODE code = static_cast<KIV_RETCODE>(-static_cast<int>(rng() % 5 + 1));
                    want = entries.count(index) != 0 ? eDUPLICATE : sOKAY;
                    if (want == sOKAY) entries[index] = code;
                    got = statusCursorAddRowStatus(c, code, index);
                    break;
                }
                case 2: // first
                    got = first(c);
                    want = natural(forward, true);
                    break;
                case 3: // last
                    got = last(c);
                    want = natural(!forward, true);
                    break;
                case 4:
                case 5: { // next or previous
                    const bool ascending = (op == 4) == forward;
                    got = op == 4 ? next(c) : previous(c);
                    if (end == (ascending ? After : Before))
                        want = eINVITERATION;
                    else
                        want = natural(ascending, end != None);
                    break;
                }
                case 6: { // clone, then walk on with the clone
                    const bool reverse = rng() % 2 == 0;
                    KIV_CURSOR dest = nullptr;
                    got = cursorGetClone(c, reverse ? KIV_TRUE : KIV_FALSE, &dest);
                    ASSERT_NE(nullptr, dest);
                    keep(dest);
                    if (reverse) {
                        forward = !forward;
                        end = forward ? Before : After;
                    }
                    want = end == None ? sOKAY : sENDOFCURSOR;
                    c = dest;
                    break;
                }
                case 7: // reverse in place
                    got = cursorGetClone(c, KIV_TRUE, &c);
                    forward = !forward;
                    end = forward ? Before : After;
                    break;
                case 8: // close, rarely
                    if (rng() % 4 != 0) continue;
                    got = cursorClose(c);
                    entries.clear();
                    end = forward ? Before : After;
                    break;
                default: { // read the entry's id
                    int32_t v = 0;
                    got = c->fcns->readCol(c, colId("id"), &v, sizeof v, nullptr);
                    want = end != None ? eNOCURRENTROW : at < inputsN ? sOKAY : eRANGE;
                    if (got == sOKAY) {
                        EXPECT_EQ(static_cast<int32_t>(100 + at), v);
                    }
                    break;
                }
            }
            ASSERT_EQ(want, got) << "op " << op;
            ASSERT_EQ(entries.size(), count(c));
            const std::string expect = end == None ? std::to_string(at) + ":" + std::to_string(entries[at])
                                       : (end == After) == forward ? "after"
                                                                   : "before";
            ASSERT_EQ(expect, where(c));
        }
    }
}

// ---- allocation failures ----------------------------------------------------------------

// Filling, cloning (from NULL and into the caller's cursor) and adding an
// entry with the 1st, 2nd, ... allocation failing. A new cursor goes with
// all its tags; the caller's stays valid, without kind or an empty status
// cursor that holds no more memory than a fresh one; a failed add leaves
// the entries and the position as they were; the source is untouched.
TEST_F(StatusTest, AllocationFailuresLeaveNothingBehind) {
    KIV_CURSOR source = status(inputs(4), {{eDUPLICATE, 1}, {eDUPLICATE, 3}});
    ASSERT_EQ(sOKAY, first(source));
    const std::string sourceAt = where(source);
    // The memory of an empty status cursor of own, in its tag.
    KIV_CURSOR probe = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &probe));
    ASSERT_EQ(sOKAY, initializeStatusCursor(db_, own(), nullptr, probe));
    PSP_TAG_MEM_INFO mi{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(probe->tag, &mi));
    const uint64_t emptyBytes = mi.used.current;
    ASSERT_EQ(sOKAY, cursorFree(probe));

    struct Case {
        const char *what;
        bool callersCursor;
        std::function<KIV_RETCODE(KIV_CURSOR *)> op;
    };
    const std::vector<Case> cases = {
        {"fill from NULL", false,
         [&](KIV_CURSOR *p) {
             KIV_CURSOR c = *p;
             KIV_RETCODE rc = dbAllocOrValidateCursor(db_, &c);
             if (rc == sOKAY) rc = initializeStatusCursor(db_, own(), nullptr, c);
             return handleAllocatedCursor(rc, c, p);
         }},
        {"clone from NULL", false, [&](KIV_CURSOR *p) { return cursorGetClone(source, KIV_FALSE, p); }},
        {"clone into the caller's cursor", true, [&](KIV_CURSOR *p) { return cursorGetClone(source, KIV_TRUE, p); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kivtest::FillFaultChecks checks;
        checks.afterEach = [&] {
            EXPECT_EQ(sourceAt, where(source)) << "the source is untouched";
            EXPECT_EQ(2u, count(source));
        };
        checks.onSuccess = [&](KIV_CURSOR c) {
            EXPECT_EQ(CURSOR_TYPE_STATUS, c->type);
            (void)where(c);
        };
        checks.onCallersFailure = [&](KIV_CURSOR mine, int64_t tags) {
            if (mine->type == CURSOR_TYPE_STATUS) {
                statusCursorCheck(mine);
                EXPECT_EQ(0u, count(mine));
                EXPECT_EQ(nullptr, static_cast<DB_STATUS_CURSOR_CTX *>(mine->ctx)->rva);
                ASSERT_EQ(sOKAY, psp_getTagMemInfo(mine->tag, &mi));
                EXPECT_EQ(emptyBytes, mi.used.current) << "the failed copies left memory in the cursor's tag";
            } else {
                EXPECT_EQ(CURSOR_TYPE_ALLOCATED, mine->type);
                EXPECT_EQ(tags, psp_liveTagCount());
            }
        };
        const uint64_t failures = kivtest::fillFaultLoop(db_, k.callersCursor, k.op, checks);
        EXPECT_GT(failures, 0u);
        std::cout << "[  fault   ] " << k.what << ": " << failures << " failures\n";
    }

    // Adding entries: enough of them that the tree needs new nodes.
    kivtest::faultloop::Disarm disarm;
    uint64_t failures = 0;
    for (uint32_t index = 100; index < 200; ++index) {
        for (uint64_t n = 1;; ++n) {
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = statusCursorAddRowStatus(source, eDUPLICATE, index);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                if (!hit) break;
                continue;
            }
            ++failures;
            ASSERT_EQ(eNOMEMORY, rc) << index << " allocation " << n;
            ASSERT_EQ(2u + (index - 100), count(source));
            ASSERT_EQ(sourceAt, where(source));
        }
    }
    EXPECT_GT(failures, 100u) << "the entry itself and some tree nodes";
    ASSERT_EQ(sOKAY, next(source));
    EXPECT_EQ("3:" + std::to_string(eDUPLICATE), where(source));
    std::cout << "[  fault   ] adding entries: " << failures << " failures\n";
}

} // namespace status_cursor_test
} // namespace
