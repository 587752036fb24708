// routine_body_run_test.cpp - routine bodies created and called as an
// application does: FOR loops nested on one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/exec/routine_exec.h"
#include "routine_run.h"

namespace {
namespace routine_body_run_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE item (id INTEGER, qty INTEGER, tag CHAR(8));\n"
                        "CREATE TABLE audit (n INTEGER);\n";

class RoutineBodyRun : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {
        insertRows("item", {"id", "qty", "tag"}, {{1, 2, "a"}, {2, 7, "b"}, {3, 9, "a"}, {4, nullptr, "c"}});
    }
    void SetUp() override {
        RoutineRunTest::SetUp();
        formerLimit_ = cxpSetRoutineStepLimit(100000); // a runaway fails instead of hanging
    }
    void TearDown() override {
        RoutineRunTest::TearDown();
        (void)cxpSetRoutineStepLimit(formerLimit_);
    }
    // The rows of a query or call as "a,b;c,d;".
    std::string rowsOf(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::string out;
        for (const auto &r : got.rows) {
            for (size_t i = 0; i < r.size(); i++) out += (i > 0 ? "," : "") + r[i];
            out += ";";
        }
        return out;
    }
    // A value as text; the unsigned integer types as numbers too.
    static std::string render(const KIV_VALUE &v) {
        uint64_t u = 0;
        const bool isUnsigned =
            v.type == KIV_UINT8 || v.type == KIV_UINT16 || v.type == KIV_UINT32 || v.type == KIV_UINT64;
        if (v.status == vsOKAY && isUnsigned && kiv_valueGetUInt64(&v, &u) == sOKAY) return std::to_string(u);
        return kivtest::sqlapi::renderValue(v);
    }
    // Calls name(arg, ?) whose last argument is OUT: its value as text.
    std::string callOut(const std::string &name, const std::string &arg) {
        KIV_STMT s = stmt();
        std::string out;
        const std::string sql = "CALL " + name + "(" + arg + ", ?)";
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str())) << sql << ": " << lastInfo();
        int64_t r = 0;
        int64_t len = sizeof r;
        EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parOUTPUT, KIV_INT64, &r, sizeof r, &len));
        KIV_VALUE *outs = nullptr;
        uint16_t nouts = 0;
        const KIV_RETCODE rc = kiv_stmtExecuteEx(s, nullptr, &outs, &nouts, nullptr);
        EXPECT_EQ(sOKAY, rc) << sql << ": " << lastInfo();
        if (rc == sOKAY && nouts == 1) out = render(outs[0]);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    uint64_t formerLimit_ = 0;
};

// The generated label and cursor of a FOR without them are named after
// where FOR stands: two loops nested on one line are two loops.
TEST_F(RoutineBodyRun, ForLoopsNestedOnOneLine) {
    run({"CREATE PROCEDURE pairs() MODIFIES SQL DATA BEGIN "
         "FOR SELECT id AS i FROM item WHERE id < 3 DO FOR SELECT id AS j FROM item WHERE id < 4 DO "
         "INSERT INTO audit VALUES (i * 10 + j); END FOR; END FOR; END",
         "CALL pairs()"});
    EXPECT_EQ("11;12;13;21;22;23;", rowsOf("SELECT n FROM audit ORDER BY n"));
    // LEAVE of the inner loop's label leaves the inner loop only.
    run({"DELETE FROM audit",
         "CREATE PROCEDURE firsts() MODIFIES SQL DATA BEGIN "
         "FOR SELECT id AS i FROM item WHERE id < 3 DO lp: FOR SELECT id AS j FROM item DO "
         "INSERT INTO audit VALUES (i * 10 + j); LEAVE lp; END FOR; END FOR; END",
         "CALL firsts()"});
    EXPECT_EQ("11;21;", rowsOf("SELECT n FROM audit ORDER BY n"));
}

} // namespace routine_body_run_test
} // namespace
