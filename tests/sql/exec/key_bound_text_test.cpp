// Comparisons of a keyed text column with texts longer than the column:
// each condition on the keyed column v must give exactly the rows the same
// condition gives on its unkeyed copy w, as a literal, as a parameter and
// in the WHERE of DELETE and UPDATE.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"

namespace kivtest::keybound {

using kivtest::sqlapi::CellRow;
using kivtest::sqlapi::Fetched;
using kivtest::sqlapi::TextRows;

// kt keys v in order, kh by a hash.
constexpr char kKeyBoundDdl[] =
    "CREATE TABLE kt (id INT32 PRIMARY KEY, v VARCHAR(12), w VARCHAR(12), KEY (v));\n"
    "CREATE TABLE kh (id INT32 PRIMARY KEY, v VARCHAR(12), w VARCHAR(12), UNIQUE KEY USING HASH (v));\n";

// Twelve characters fill the column; "é" takes two bytes.
const std::vector<const char *> kTexts = {
    "abcdefghijkl", "abcdefghijk", "abcdefghijkk", "abcdefghijkm", "abc", "abd", "zzz", "",
    "éééééééééééé", "ééééééééééé",
};

// Conditions with X for the column: every bound texts longer than twelve
// characters, some sharing the twelve of a row.
const std::vector<std::string> kConditions = {
    "X = 'abcdefghijklm'",
    "X <> 'abcdefghijklm'",
    "X < 'abcdefghijklm'",
    "X <= 'abcdefghijklm'",
    "X > 'abcdefghijklm'",
    "X >= 'abcdefghijklm'",
    "X >= 'abcdefghijklzz'",
    "X > 'abcdefghijkk0'",
    "X < 'abcdefghijkm0'",
    "X > 'abcdefghijk' AND X < 'abcdefghijklm'",
    "X >= 'abcdefghijklm' AND X <= 'zzzzzzzzzzzzzz'",
    "X BETWEEN 'abcdefghijk' AND 'abcdefghijklm'",
    "X BETWEEN SYMMETRIC 'abcdefghijklm' AND 'abc'",
    "X IN ('abcdefghijklm', 'abd', 'zzzzzzzzzzzzzzzz')",
    "X LIKE 'abcdefghijklm%'",
    "X LIKE 'abcdefghijkl%'",
    "X = 'ééééééééééééé'",
    "X < 'ééééééééééééé'",
    "X > 'ééééééééééééé'",
    "X >= 'éééééééééééé0'",
    "X <= 'éééééééééééa'",
    "X < 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzéééééééééé'",
    "X > 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzéééééééééé'",
};

// Puts col in place of every capital X, inside quotes too, so the texts of a condition must hold
// no capital X; the lower-case x of the long alphabet texts stays. Copying byte by byte is safe
// for "é", as no byte of a multibyte UTF-8 character equals 'X'.
std::string withColumn(const std::string &cond, const char *col) {
    std::string out;
    for (char c : cond) out += c == 'X' ? std::string(col) : std::string(1, c);
    return out;
}

// The queries have no ORDER BY, so a key may give the same rows in another order than the table.
// The cells are texts and "10" comes before "2", which does no harm when both sides are sorted
// alike.
TextRows sorted(TextRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Both columns of a row hold the same text, so a difference between a result on v and one on w
// comes from how the condition was run and not from the data.
class KeyBoundTextTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kKeyBoundDdl; }
    void loadRows() override {
        std::vector<CellRow> rows;
        // Ids follow the order of kTexts from 1, and the tests below name rows by them: a text put
        // in the middle shifts the expected ids. The texts must stay distinct because kh has a
        // unique key on v.
        for (size_t i = 0; i < kTexts.size(); ++i) rows.push_back({static_cast<int>(i + 1), kTexts[i], kTexts[i]});
        // The last row, id 11, is NULL in both columns, so no comparison may return it, not even
        // <>.
        rows.push_back({static_cast<int>(kTexts.size() + 1), nullptr, nullptr});
        insertRows("kt", {"id", "v", "w"}, rows);
        insertRows("kh", {"id", "v", "w"}, rows);
    }

    // The ids of the rows of table where cond holds on column col.
    Fetched ids(const std::string &cond, const char *col, const char *table = "kt") {
        return query(std::string("SELECT id FROM ") + table + " WHERE " + withColumn(cond, col));
    }
    // The ids the prepared statement sql gives with its one marker set to text.
    Fetched idsWithParam(const std::string &sql, const std::string &text) {
        KIV_STMT s = stmt();
        Fetched out;
        // EXPECT and not ASSERT: the function returns a value, and the statement must still reach
        // kiv_stmtFree.
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str())) << sql << ": " << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, text.c_str())) << lastInfo();
        out = execFetch(s);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    // Runs the modification sql: its code, and the rows it changed in *count.
    KIV_RETCODE modify(const std::string &sql, uint64_t *count) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        *count = 0;
        // The count is read only after a successful execute; on failure *count stays 0 and the
        // message is taken before the statement is freed.
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtGetRowCount(s, count));
        } else {
            ADD_FAILURE() << sql << ": " << rc << " " << lastInfo();
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
};

TEST_F(KeyBoundTextTest, KeyedColumnGivesTheRowsOfTheUnkeyedCopy) {
    for (const char *table : {"kt", "kh"}) {
        for (const std::string &cond : kConditions) {
            const Fetched keyed = ids(cond, "v", table);
            const Fetched plain = ids(cond, "w", table);
            // Without the unkeyed rows there is nothing to compare with, so this ends the test,
            // while a failing keyed query lets the remaining conditions run.
            ASSERT_EQ(sOKAY, plain.rc) << table << ": " << cond << ": " << plain.failure();
            EXPECT_EQ(sOKAY, keyed.rc) << table << ": " << cond << ": " << keyed.failure();
            EXPECT_EQ(sorted(plain.rows), sorted(keyed.rows)) << table << ": " << cond;
        }
    }
}

// Fixed ids catch a mistake that v and w would share. Cutting 'abcdefghijklm' to twelve characters
// gives the text of row 1, yet row 1 is less than the uncut bound: "v <" must keep it and "v >="
// or "v =" must not. Row 4 is greater, since its twelfth character m comes after l.
TEST_F(KeyBoundTextTest, TheBoundsKeepAndDropTheRowsThatShareTheCutText) {
    // Rows 1 "abcdefghijkl", 4 "abcdefghijkm", 9 "éééééééééééé".
    const struct {
        const char *cond;
        TextRows want;
    } cases[] = {
        {"v = 'abcdefghijklm'", {}},
        {"v < 'abcdefghijklm' AND v > 'abcdefghijkk'", {{"1"}}},
        {"v > 'abcdefghijklm' AND v < 'abd'", {{"4"}}},
        {"v >= 'abcdefghijkla' AND v <= 'abcdefghijkm'", {{"4"}}},
        {"v <= 'éééééééééééé0' AND v > 'ééééééééééé'", {{"9"}}},
    };
    for (const auto &c : cases) {
        const Fetched got = query(std::string("SELECT id FROM kt WHERE ") + c.cond);
        ASSERT_EQ(sOKAY, got.rc) << c.cond << ": " << got.failure();
        EXPECT_EQ(c.want, sorted(got.rows)) << c.cond;
    }
}

TEST_F(KeyBoundTextTest, ParameterLongerThanTheColumn) {
    const char *ops[] = {"=", "<>", "<", "<=", ">", ">="};
    // The last text just fills the column, so here "=" finds row 1.
    const std::string texts[] = {"abcdefghijklm", "abcdefghijkk0", "ééééééééééééé", "abcdefghijkl"};
    for (const char *op : ops) {
        for (const std::string &t : texts) {
            const Fetched keyed = idsWithParam(std::string("SELECT id FROM kt WHERE v ") + op + " ?", t);
            const Fetched plain = idsWithParam(std::string("SELECT id FROM kt WHERE w ") + op + " ?", t);
            ASSERT_EQ(sOKAY, plain.rc) << op << " " << t << ": " << plain.failure();
            EXPECT_EQ(sOKAY, keyed.rc) << op << " " << t << ": " << keyed.failure();
            EXPECT_EQ(sorted(plain.rows), sorted(keyed.rows)) << op << " " << t;
        }
    }
    const Fetched in = idsWithParam("SELECT id FROM kt WHERE v IN (?, 'abd')", "abcdefghijklm");
    ASSERT_EQ(sOKAY, in.rc) << in.failure();
    // Only 'abd', row 6, matches; the parameter cut to the column's length would add row 1.
    EXPECT_EQ((TextRows{{"6"}}), sorted(in.rows));
    const Fetched like = idsWithParam("SELECT id FROM kt WHERE v LIKE ?", "abcdefghijklm%");
    ASSERT_EQ(sOKAY, like.rc) << like.failure();
    // The pattern needs at least thirteen characters, more than v can hold.
    EXPECT_TRUE(like.rows.empty()) << sqlapi::rowsText(like.rows);
}

TEST_F(KeyBoundTextTest, DeleteAndUpdateWhereTheBoundIsTooLong) {
    // The expected rows are read through w before the DELETE removes them.
    const Fetched gone = ids("X > 'abcdefghijklm'", "w");
    ASSERT_EQ(sOKAY, gone.rc) << gone.failure();
    // With no rows to delete, the checks below would pass without testing anything.
    ASSERT_FALSE(gone.rows.empty());
    uint64_t count = 0;
    ASSERT_EQ(sOKAY, modify("DELETE FROM kt WHERE v > 'abcdefghijklm'", &count));
    EXPECT_EQ(gone.rows.size(), count);
    const Fetched left = query("SELECT id FROM kt WHERE w > 'abcdefghijklm'");
    ASSERT_EQ(sOKAY, left.rc) << left.failure();
    EXPECT_TRUE(left.rows.empty()) << sqlapi::rowsText(left.rows);
    const Fetched total = query("SELECT COUNT(*) FROM kt");
    ASSERT_EQ(sOKAY, total.rc) << total.failure();
    // Ten texts and the NULL row make 11, less the deleted ones.
    EXPECT_EQ((TextRows{{std::to_string(kTexts.size() + 1 - gone.rows.size())}}), total.rows);

    // Must be read before the UPDATE, which sets to NULL the very column that tells these rows.
    const Fetched changed = ids("X <= 'abcdefghijklm'", "w");
    ASSERT_EQ(sOKAY, changed.rc) << changed.failure();
    ASSERT_EQ(sOKAY, modify("UPDATE kt SET w = NULL WHERE v <= 'abcdefghijklm'", &count));
    EXPECT_EQ(changed.rows.size(), count);
    // The test on v leaves out row 11, whose w was NULL from the start.
    const Fetched nulls = query("SELECT id FROM kt WHERE w IS NULL AND v IS NOT NULL");
    ASSERT_EQ(sOKAY, nulls.rc) << nulls.failure();
    EXPECT_EQ(sorted(changed.rows), sorted(nulls.rows));
    // Row 1 is still in the table, as it was below the bound of the first DELETE, and this
    // equality must not remove it.
    ASSERT_EQ(sOKAY, modify("DELETE FROM kt WHERE v = 'abcdefghijklm'", &count));
    EXPECT_EQ(0u, count);
}

} // namespace kivtest::keybound
