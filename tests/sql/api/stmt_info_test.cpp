// stmt_info_test.cpp - what a compiled statement reports: its text (cut
// with eTRUNCATED when the terminator does not fit), its result column
// count, the row count of its execution, whether its query may update
// rows, and the folder of its import and export files; the refusals of
// each, which leave the statement as it was.
#include <gtest/gtest.h>

#include <string>

#include "stmt_run.h"

namespace {

using kivtest::stmtapi::StmtApiTest;

class StmtInfo : public StmtApiTest {};

// The text is 19 bytes long. When it fits, the reported size is its length without the terminator.
// When it is cut, the size is that of the buffer: a buffer of 2 takes "S" and the terminator and
// reports 2, so a cut call does not tell how long the text is.
TEST_F(StmtInfo, TheTextIsCopiedOrCut) {
    const std::string text = "SELECT id FROM dept";
    // The blanks and newline in front are not part of the text reported later.
    KIV_STMT s = prepare("  \n" + text);
    struct Case {
        size_t bytesIn;
        KIV_RETCODE rc;
        std::string copied;
        size_t bytesOut;
    };
    const size_t n = text.size();
    const Case cases[] = {
        {n + 1, sOKAY, text, n},
        {n + 40, sOKAY, text, n},
        {n, eTRUNCATED, text.substr(0, n - 1), n}, // no room for the terminator
        {2, eTRUNCATED, "S", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytesIn);
        // Four '#' bytes follow the size passed to the call and show any write beyond it.
        std::string buf(c.bytesIn + 4, '#');
        size_t out = 0;
        EXPECT_EQ(c.rc, kiv_stmtGetStmtString(s, buf.data(), c.bytesIn, &out));
        EXPECT_EQ(c.copied, std::string(buf.c_str()));
        EXPECT_EQ('#', buf[c.bytesIn]); // nothing written past the buffer
        EXPECT_EQ(c.bytesOut, out);
    }
    size_t len = 0;
    // No buffer and size 0 ask for the length alone, which again leaves out the terminator.
    ASSERT_EQ(sOKAY, kiv_stmtGetStmtString(s, nullptr, 0, &len));
    EXPECT_EQ(n, len);
    char one[1] = {'#'};
    // A buffer of one byte could hold nothing but the terminator; it is refused and left
    // untouched.
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetStmtString(s, one, 1, &len));
    EXPECT_EQ('#', one[0]);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetStmtString(s, nullptr, 10, nullptr));
    // This refusal is also recorded as a condition, unlike the null output of the row count call.
    EXPECT_EQ(eINVNULLARG, conditions().front().first);
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetStmtString(stmt(), nullptr, 0, &len));
    EXPECT_EQ(eINVHANDLE, kiv_stmtGetStmtString(nullptr, nullptr, 0, &len));
}

TEST_F(StmtInfo, ResultColumnsOfQueriesOnly) {
    struct Case {
        const char *text;
        uint16_t cols;
    };
    // The star counts as the columns it expands to, and an expression such as id + 1 counts as one
    // column.
    const Case cases[] = {
        {"SELECT * FROM dept", 4},
        {"SELECT id, name, id + 1 FROM emp", 3},
        {"select 1", 1},
        {"CREATE TABLE later (a INT32)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_STMT s = prepare(c.text);
        // No case expects 99, so even the 0 of a CREATE TABLE must really have been written.
        uint16_t cols = 99;
        ASSERT_EQ(sOKAY, kiv_stmtGetNumResultCols(s, &cols));
        EXPECT_EQ(c.cols, cols);
    }
    uint16_t cols = 99;
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetNumResultCols(stmt(), &cols));
    EXPECT_EQ(99, cols);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetNumResultCols(prepare("SELECT id FROM dept"), nullptr));
}

TEST_F(StmtInfo, TheRowCountOfAnExecution) {
    KIV_STMT s = prepare("SELECT id FROM emp WHERE salary > 2000");
    uint64_t rows = 99;
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetRowCount(s, &rows));
    EXPECT_EQ(99u, rows);
    // A missing output is returned, not recorded.
    ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s));
    // The statement has still not been executed, so the missing output is noticed before the
    // state.
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetRowCount(s, nullptr));
    EXPECT_TRUE(conditions().empty());

    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_stmtGetRowCount(s, &rows));
    // A query's rows are counted as they are fetched: 0 right after the execute, 3 after three
    // fetches.
    EXPECT_EQ(0u, rows);
    KIV_RETCODE rc = sOKAY;
    EXPECT_EQ(3u, fetchRows(s, 3, &rc).size());
    ASSERT_EQ(sOKAY, kiv_stmtGetRowCount(s, &rows));
    EXPECT_EQ(3u, rows);
    EXPECT_EQ(sOKAY, closeExec(s));
}

TEST_F(StmtInfo, TheSelectType) {
    struct Case {
        const char *text;
        SELECT_TYPE type;
    };
    const Case cases[] = {
        {"SELECT id FROM dept", selNORMAL},
        {"SELECT id FROM dept FOR UPDATE", selUPDATE},
        {"SELECT id, name FROM dept FOR UPDATE OF name", selUPDATE},
        {"SELECT id FROM dept FOR SNAPSHOT", selREADONLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a type other than the expected one, so a call that writes nothing fails the
        // case.
        SELECT_TYPE type = c.type == selNORMAL ? selUPDATE : selNORMAL;
        ASSERT_EQ(sOKAY, kiv_stmtGetSelectType(prepare(c.text), &type));
        EXPECT_EQ(c.type, type);
    }
    // Inside a read-only transaction no query updates.
    KIV_STMT upd = prepare("SELECT id FROM dept FOR UPDATE");
    // Set after the prepare, so the answer depends on the transaction at the time of the call. The
    // checks up to the reset are EXPECT, since a failing ASSERT would leave the test with the flag
    // still set.
    hdbc_->trrdonly = true;
    SELECT_TYPE type = selNORMAL;
    EXPECT_EQ(sOKAY, kiv_stmtGetSelectType(upd, &type));
    EXPECT_EQ(selREADONLY, type);
    hdbc_->trrdonly = false;

    EXPECT_EQ(eSQL_NOTSELECT, kiv_stmtGetSelectType(prepare("CREATE TABLE later (a INT32)"), &type));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetSelectType(stmt(), &type));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetSelectType(upd, nullptr));
}

TEST_F(StmtInfo, TheFilePath) {
    // Nothing is prepared here: the path can be set on a statement without a text.
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetFilePath(s, "/data/in"));
    EXPECT_STREQ("/data/in", s->file_path);
    std::string path = "/other";
    ASSERT_EQ(sOKAY, kiv_stmtSetFilePath(s, path.c_str()));
    path[1] = 'X'; // a copy is kept
    EXPECT_STREQ("/other", s->file_path);
    // Inside a user-defined function even clearing the path is refused, and the earlier path
    // stays.
    s->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtSetFilePath(s, nullptr));
    s->udfNest = 0;
    EXPECT_STREQ("/other", s->file_path);
    // Outside a function, null removes the path.
    ASSERT_EQ(sOKAY, kiv_stmtSetFilePath(s, nullptr));
    EXPECT_EQ(nullptr, s->file_path);
    EXPECT_EQ(eINVHANDLE, kiv_stmtSetFilePath(nullptr, "/x"));
}

} // namespace
