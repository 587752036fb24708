// sorted_lob_test.cpp - large objects of a sorted result: every row read
// back from ORDER BY or DISTINCT reads its own objects (size, whole, in
// pieces, in any fetch order, scrolled), not those of the last row the
// query read before sorting, and a NULL object stays NULL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql_api_run.h"

namespace {
namespace sorted_lob_test {

using kivtest::sqlapi::SqlApiTest;

constexpr char kDocDdl[] = "CREATE TABLE doc (id INT32 PRIMARY KEY, k INT32, bl BLOB, cl CLOB);\n";

// A row of doc: its sort key and objects; null marks a NULL object.
struct Doc {
    int id;
    int k;
    bool blNull;
    std::string bl;
    bool clNull;
    std::string cl;
};

std::string bytesOf(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31) % 256);
    return s;
}

// Sizes differ row to row; the last row read in table order (id 5) is
// neither the first nor the last in k order.
const std::vector<Doc> &docs() {
    static const std::vector<Doc> d = {
        {1, 30, false, bytesOf(9, 1), false, "one"},
        {2, 10, false, "Z", true, ""},
        {3, 50, false, bytesOf(200, 3), false, std::string(70, 'c') + "\xC3\xA9nd"},
        {4, 20, true, "", true, ""},
        {5, 40, false, bytesOf(37, 5), false, "fifth text"},
    };
    return d;
}

const Doc &docById(int id) {
    for (const Doc &d : docs())
        if (d.id == id) return d;
    ADD_FAILURE() << "no row " << id;
    return docs().front();
}

const char kNullMark[] = "<NULL>";

class SortedLobTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kDocDdl; }
    void loadRows() override {
        std::vector<kivtest::sqlapi::CellRow> rows;
        std::vector<LobCells> lobs;
        for (const Doc &d : docs()) {
            rows.push_back({d.id, d.k});
            LobCells cells;
            if (!d.blNull) cells.push_back({"bl", d.bl});
            if (!d.clNull) cells.push_back({"cl", d.cl});
            lobs.push_back(cells);
        }
        ASSERT_NO_FATAL_FAILURE(insertRows("doc", {"id", "k"}, rows));
        ASSERT_NO_FATAL_FAILURE(writeLobs("doc", lobs));
    }

    KIV_STMT executed(const char *sql, ZSQL_CURSOR_TYPE type = cursorTypeForwardOnly) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtSetCursorType(s, type));
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql)) << sql << ": " << lastInfo();
        return s;
    }
    static int idOf(KIV_STMT s) {
        int32_t id = -1;
        EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 1, &id));
        return id;
    }
    // What is left to read of the object of column col, or the code.
    static std::string left(KIV_STMT s, uint16_t col) {
        size_t n = 0;
        const KIV_RETCODE rc = kiv_stmtGetColumnBlob(s, col, 0, nullptr, 0, &n);
        if (rc == sNULLVAL) return kNullMark;
        if (rc != sOKAY) return "<" + std::to_string(rc) + ">";
        return std::to_string(n);
    }
    // The rest of the object of column col read in pieces of at most max
    // bytes (a character object's pieces without their terminators).
    static std::string pieces(KIV_STMT s, uint16_t col, size_t max) {
        std::string out;
        for (int guard = 0; guard < 1000; ++guard) {
            KIV_VALUE v;
            kiv_valueInit(&v);
            const KIV_RETCODE rc = kiv_stmtGetData(s, col, &v, max);
            if (rc == sNULLVAL) return kNullMark;
            if (rc == sNODATA) return out;
            if (rc != sOKAY) return "<" + std::to_string(rc) + ">";
            if (v.vt.pv == nullptr || v.len == 0) return "<empty piece>";
            out.append(static_cast<const char *>(v.vt.pv), v.type == KIV_BLOB ? v.len : v.len - 1);
        }
        return "<endless>";
    }
    // The object of column col copied whole from its start.
    static std::string whole(KIV_STMT s, uint16_t col, bool text) {
        char buf[512];
        size_t n = 0;
        const KIV_RETCODE rc = text ? kiv_stmtGetColumnString(s, col, buf, sizeof buf, &n)
                                    : kiv_stmtGetColumnBinary(s, col, buf, sizeof buf, &n);
        if (rc == sNULLVAL) return kNullMark;
        if (rc != sOKAY) return "<" + std::to_string(rc) + ">";
        return std::string(buf, n);
    }
    static std::string sizeOf(bool null, const std::string &v) { return null ? kNullMark : std::to_string(v.size()); }
    static std::string valueOf(bool null, const std::string &v) { return null ? kNullMark : v; }
    // The character object's size in characters (its text is ASCII but
    // for one two-byte character).
    static std::string charsOf(bool null, const std::string &v) {
        if (null) return kNullMark;
        size_t n = 0;
        for (char c : v) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
        return std::to_string(n);
    }
};

// Every row of each query, in order, reads its own objects: the size, the
// whole object in pieces of several sizes, and then whole from its start.
TEST_F(SortedLobTest, EachSortedRowReadsItsOwnObjects) {
    const struct {
        const char *sql;
        std::vector<int> ids;
        bool ordered = true; // else the rows come in any order
    } cases[] = {
        {"SELECT id, bl, cl FROM doc ORDER BY k", {2, 4, 1, 5, 3}},
        {"SELECT id, bl, cl FROM doc ORDER BY k DESC", {3, 5, 1, 4, 2}},
        {"SELECT id, bl, cl FROM doc ORDER BY id DESC", {5, 4, 3, 2, 1}},
        {"SELECT id, bl, cl FROM doc WHERE k < 45 ORDER BY k DESC", {5, 1, 4, 2}},
        {"SELECT id, bl, cl, k FROM doc ORDER BY k", {2, 4, 1, 5, 3}},
        {"SELECT id, bl, cl FROM doc", {1, 2, 3, 4, 5}},
        {"SELECT DISTINCT id, bl, cl FROM doc ORDER BY k DESC", {3, 5, 1, 4, 2}},
        {"SELECT DISTINCT id, bl, cl FROM doc WHERE k <> 50", {1, 2, 4, 5}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        for (size_t piece : {size_t{1}, size_t{4}, size_t{64}, size_t{1000}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            KIV_STMT s = executed(c.sql);
            std::vector<int> got;
            KIV_VALUE *vals = nullptr;
            uint16_t n = 0;
            KIV_RETCODE rc = sOKAY;
            while ((rc = kiv_stmtFetch(s, &vals, &n)) == sOKAY) {
                const Doc &d = docById(idOf(s));
                got.push_back(d.id);
                SCOPED_TRACE("row " + std::to_string(d.id));
                EXPECT_EQ(sizeOf(d.blNull, d.bl), left(s, 2));
                EXPECT_EQ(charsOf(d.clNull, d.cl), left(s, 3));
                EXPECT_EQ(valueOf(d.blNull, d.bl), pieces(s, 2, piece));
                EXPECT_EQ(valueOf(d.clNull, d.cl), pieces(s, 3, piece + 1)); // room for a terminator
                EXPECT_EQ(valueOf(d.blNull, d.bl), whole(s, 2, false));
                EXPECT_EQ(valueOf(d.clNull, d.cl), whole(s, 3, true));
            }
            EXPECT_EQ(sNODATA, rc) << lastInfo();
            if (!c.ordered) std::sort(got.begin(), got.end());
            EXPECT_EQ(c.ids, got);
        }
    }
}

// Rows left half read, rows not read at all, and a query run again: each
// row still starts its own object from the beginning.
TEST_F(SortedLobTest, PartReadsDoNotLeakIntoOtherRows) {
    KIV_STMT s = executed("SELECT id, bl, cl FROM doc ORDER BY k DESC");
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    std::map<int, int> seen;
    for (int pass = 0; pass < 2; ++pass) {
        int row = 0;
        while (kiv_stmtFetch(s, &vals, &n) == sOKAY) {
            const Doc &d = docById(idOf(s));
            SCOPED_TRACE("pass " + std::to_string(pass) + " row " + std::to_string(d.id));
            ++seen[d.id];
            // Odd rows are skipped; even rows read three bytes only.
            if (row++ % 2 == 1) continue;
            KIV_VALUE v;
            kiv_valueInit(&v);
            const KIV_RETCODE rc = kiv_stmtGetData(s, 2, &v, 3);
            if (d.blNull) {
                EXPECT_EQ(sNULLVAL, rc);
                continue;
            }
            ASSERT_EQ(sOKAY, rc) << lastInfo();
            EXPECT_EQ(d.bl.substr(0, 3), std::string(static_cast<const char *>(v.vt.pv), v.len));
        }
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    }
    EXPECT_EQ((std::map<int, int>{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}), seen);
    // Run again: each row's blob starts whole although the row before
    // left its own part way, and stays part way while the character object
    // is read.
    for (int id : {3, 5, 1, 4, 2}) {
        SCOPED_TRACE("row " + std::to_string(id));
        const Doc &d = docById(id);
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
        EXPECT_EQ(id, idOf(s));
        EXPECT_EQ(sizeOf(d.blNull, d.bl), left(s, 2));
        if (!d.blNull && d.bl.size() > 3) {
            KIV_VALUE v;
            kiv_valueInit(&v);
            ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 2, &v, 3)) << lastInfo();
            EXPECT_EQ(d.bl.substr(0, 3), std::string(static_cast<const char *>(v.vt.pv), v.len));
        }
        EXPECT_EQ(valueOf(d.clNull, d.cl), pieces(s, 3, 7));
        if (!d.blNull && d.bl.size() > 3) {
            EXPECT_EQ(std::to_string(d.bl.size() - 3), left(s, 2));
            EXPECT_EQ(d.bl.substr(3), pieces(s, 2, 5));
        }
    }
}

// A scrollable sorted result: rows fetched as a rowset, each object read
// by its row's row id, and single rows scrolled backwards.
TEST_F(SortedLobTest, ScrolledSortedRowsReadTheirOwnObjects) {
    KIV_STMT s = executed("SELECT id, bl, cl FROM doc ORDER BY k", cursorTypeStatic);
    const std::vector<int> order = {2, 4, 1, 5, 3};
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 5, nullptr, &rows, &count)) << lastInfo();
    ASSERT_EQ(5u, count);
    for (uint32_t i = 0; i < count; ++i) {
        const Doc &d = docById(order[i]);
        SCOPED_TRACE("row " + std::to_string(d.id));
        ASSERT_LT(0, static_cast<int>(rows[i].usValCount));
        EXPECT_EQ(d.id, rows[i].pVals[0].vt.i32v);
        if (d.blNull && d.clNull) continue; // no object locates the row
        KIV_VALUE v;
        kiv_valueInit(&v);
        const KIV_RETCODE rc = kiv_stmtGetDataAt(s, 2, rows[i].rowId, &v, 1000);
        if (d.blNull) {
            EXPECT_EQ(sNULLVAL, rc);
            continue;
        }
        ASSERT_EQ(sOKAY, rc) << lastInfo();
        EXPECT_EQ(d.bl, std::string(static_cast<const char *>(v.vt.pv), v.len));
    }
    // The current row of the rowset moved by position.
    for (uint16_t pos : {uint16_t{5}, uint16_t{1}, uint16_t{3}}) {
        const Doc &d = docById(order[pos - 1]);
        SCOPED_TRACE("position " + std::to_string(pos));
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, pos)) << lastInfo();
        EXPECT_EQ(valueOf(d.blNull, d.bl), whole(s, 2, false));
        EXPECT_EQ(valueOf(d.clNull, d.cl), pieces(s, 3, 5));
    }
    // One row at a time, last to first.
    for (int pos = 5; pos >= 1; --pos) {
        const Doc &d = docById(order[static_cast<size_t>(pos - 1)]);
        SCOPED_TRACE("absolute " + std::to_string(pos));
        ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeAbsolute, pos, 1, nullptr, &rows, &count)) << lastInfo();
        ASSERT_EQ(1u, count);
        EXPECT_EQ(d.id, idOf(s));
        EXPECT_EQ(sizeOf(d.blNull, d.bl), left(s, 2));
        EXPECT_EQ(valueOf(d.blNull, d.bl), pieces(s, 2, 6));
        EXPECT_EQ(valueOf(d.clNull, d.cl), whole(s, 3, true));
    }
}

} // namespace sorted_lob_test
} // namespace
