// The numeric built-in functions through SQL: each call folded by the
// compiler and run with bound markers (the two must agree), decimal and
// unsigned arguments (decimals bound as decimals or read from a DECIMAL
// column, unsigned values from unsigned columns), and rand on the
// connection's generator, alone and beside a second connection.
#include <cctype>
#include <cmath>
#include <cstring>

#include "kivbcd.h"
#include "scalar_run.h"

namespace {

using namespace kivtest::scalar;

// A decimal: its text converted in the statement, bound as a decimal.
FnArg dec(const std::string &text) {
    return raw("convert('" + text + "', DEC)", [text](KIV_STMT s, uint16_t n) {
        KIV_BCD_T b;
        const KIV_RETCODE rc = kiv_bcdFromString(text.c_str(), &b);
        if (rc != sOKAY) return rc;
        return kiv_stmtAssignDecimalParam(s, nullptr, n, &b);
    });
}

// A FLOAT: its DOUBLE converted in the statement, bound as a FLOAT.
FnArg flt(float v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "convert(%.9ge0, FLOAT)", static_cast<double>(v));
    return raw(buf, [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignFloatParam(s, nullptr, n, v); });
}

// An expression written as it stands, its value bound as a DOUBLE.
FnArg expr(const std::string &text, double v) {
    return raw(text, [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignDoubleParam(s, nullptr, n, v); });
}

// A DOUBLE as the fetched value reads as text (15 significant digits).
std::string shown(double d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.15G", d);
    return buf;
}

class ScalarNumericTest : public ScalarTest {
  protected:
    const char *ddl() const override {
        return "create table one (id integer);\n"
               "create table nums (id integer, i32 integer, u8 unsigned tinyint, u32 unsigned integer,\n"
               "    u64 unsigned bigint, amount decimal(20, 4));\n";
    }

    // Three rows: the extremes of the integer columns, a negative amount
    // with a fraction, and zeros.
    void loadRows() override {
        struct Row {
            int32_t id;
            int32_t i32;
            uint8_t u8;
            uint32_t u32;
            uint64_t u64;
            const char *amount;
        };
        const Row rows[] = {
            {1, INT32_MIN, 255, UINT32_MAX, UINT64_MAX, "-7.2500"},
            {2, -7, 7, 23, 9223372036854775809u, "12.5000"},
            {3, 0, 0, 0, 0, "0.3000"},
        };
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, "nums", nullptr);
        ASSERT_NE(nullptr, ti);
        const char *cols[] = {"id", "i32", "u8", "u32", "u64", "amount"};
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        for (const Row &r : rows) {
            KIV_BCD_T amount;
            ASSERT_EQ(sOKAY, kiv_bcdFromString(r.amount, &amount));
            KIV_COLUMN_VALUE v[6];
            for (size_t c = 0; c < 6; ++c) {
                SCH_COL_INFO_C ci = sch_find_col_by_name(ti, cols[c]);
                ASSERT_NE(nullptr, ci) << cols[c];
                v[c].columnId = sch_col_constant(ci);
                kiv_valueInit(&v[c].value);
            }
            kiv_valueSetInt32(&v[0].value, r.id);
            kiv_valueSetInt32(&v[1].value, r.i32);
            kiv_valueSetUInt8(&v[2].value, r.u8);
            kiv_valueSetUInt32(&v[3].value, r.u32);
            kiv_valueSetUInt64(&v[4].value, r.u64);
            kiv_valueInitWithStatusAndType(&v[5].value, vsOKAY, KIV_BCD);
            v[5].value.vt.bcd = &amount;
            v[5].value.len = sizeof amount;
            ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db_, sch_tbl_constant(ti), v, 6, nullptr)) << "row " << r.id;
        }
        ASSERT_EQ(sOKAY, kiv_transEnd(t));
    }

    // The values of the single row of sql, each as text, or the failing
    // code as "error <code>".
    std::vector<std::string> row(const std::string &sql) {
        KIV_STMT s = stmt();
        std::vector<std::string> out;
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        if (rc == sOKAY) rc = kiv_stmtFetch(s, &vals, &num);
        for (uint16_t c = 0; rc == sOKAY && c < num; ++c) {
            std::string text;
            rc = render(vals[c], &text);
            out.push_back(text);
        }
        if (rc != sOKAY) out = {"error " + std::to_string(rc)};
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(ScalarNumericTest, Magnitude) {
    checkFn("abs(?)", {num(-7)}, is("7"), __LINE__);
    checkFn("abs(?)", {num(7)}, is("7"), __LINE__);
    checkFn("abs(?)", {real(-2.5)}, is("2.5"), __LINE__);
    checkFn("abs(?)", {real(-0.0)}, is("0"), __LINE__);
    checkFn("abs(?)", {flt(-1.5f)}, is("1.5"), __LINE__);
    checkFn("abs(?)", {text(" -3.5 ")}, is("3.5"), __LINE__);
    checkFn("abs(?)", {dec("-7.25")}, is("7.25"), __LINE__);
    checkFn("abs(?)", {dec("0")}, is("0"), __LINE__);
    checkFn("abs(?)", {null()}, is("NULL"), __LINE__);
    checkFn("abs(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("typeof(abs(?))", {real(-1)}, is("double"), __LINE__);
}

TEST_F(ScalarNumericTest, SignOfEachKind) {
    checkFn("sign(?)", {num(-5)}, is("-1"), __LINE__);
    checkFn("sign(?)", {num(0)}, is("0"), __LINE__);
    checkFn("sign(?)", {real(2.5)}, is("1"), __LINE__);
    checkFn("sign(?)", {text("-3")}, is("-1"), __LINE__);
    checkFn("sign(?)", {dec("-0.5")}, is("-1"), __LINE__);
    checkFn("sign(?)", {null()}, is("NULL"), __LINE__);
    checkFn("sign(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("typeof(sign(?))", {real(-2)}, is("int16"), __LINE__);
}

TEST_F(ScalarNumericTest, RoundingToIntegers) {
    checkFn("ceiling(?)", {real(2.1)}, is("3"), __LINE__);
    checkFn("ceiling(?)", {real(-2.9)}, is("-2"), __LINE__);
    checkFn("ceiling(?)", {flt(2.25f)}, is("3"), __LINE__);
    checkFn("ceiling(?)", {num(5)}, is("5"), __LINE__);
    checkFn("ceiling(?)", {text("2.5")}, is("3"), __LINE__);
    checkFn("ceiling(?)", {dec("2.0001")}, is("3"), __LINE__);
    checkFn("ceiling(?)", {dec("-2.5")}, is("-2"), __LINE__);
    checkFn("ceiling(?)", {null()}, is("NULL"), __LINE__);
    checkFn("ceiling(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("floor(?)", {real(2.9)}, is("2"), __LINE__);
    checkFn("floor(?)", {real(-2.1)}, is("-3"), __LINE__);
    checkFn("floor(?)", {num(-5)}, is("-5"), __LINE__);
    checkFn("floor(?)", {text("-0.5")}, is("-1"), __LINE__);
    checkFn("floor(?)", {dec("-2.0001")}, is("-3"), __LINE__);
    checkFn("floor(?)", {null()}, is("NULL"), __LINE__);
    checkFn("floor(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    // Half away from zero, for DOUBLE and decimals alike; text is refused.
    checkFn("round(?)", {real(2.5)}, is("3"), __LINE__);
    checkFn("round(?)", {real(-2.5)}, is("-3"), __LINE__);
    checkFn("round(?)", {real(2.4999)}, is("2"), __LINE__);
    checkFn("round(?)", {flt(-1.5f)}, is("-2"), __LINE__);
    checkFn("round(?)", {num(-7)}, is("-7"), __LINE__);
    checkFn("round(?)", {dec("2.5")}, is("3"), __LINE__);
    checkFn("round(?)", {dec("-2.5")}, is("-3"), __LINE__);
    checkFn("round(?)", {null()}, is("NULL"), __LINE__);
    checkFn("round(?)", {text("2.5")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("typeof(floor(?))", {real(1.5)}, is("double"), __LINE__);
    checkFn("typeof(round(?))", {dec("1.5")}, is("decimal"), __LINE__);
}

TEST_F(ScalarNumericTest, MathLibrary) {
    const double pi = 3.141592653589793;
    // acos, asin, atan, cos, sin, tan, exp, log, sqrt: normal values, the
    // ends of their domains, NULL and text that is no number.
    checkFn("acos(?)", {real(1)}, is("0"), __LINE__);
    checkFn("acos(?)", {num(-1)}, is(shown(pi)), __LINE__);
    checkFn("acos(?)", {text("0.5")}, is(shown(std::acos(0.5))), __LINE__);
    checkFn("acos(?)", {null()}, is("NULL"), __LINE__);
    checkFn("acos(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("asin(?)", {num(1)}, is(shown(pi / 2)), __LINE__);
    checkFn("asin(?)", {real(0.5)}, is(shown(std::asin(0.5))), __LINE__);
    checkFn("asin(?)", {null()}, is("NULL"), __LINE__);
    checkFn("asin(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("atan(?)", {num(1)}, is(shown(pi / 4)), __LINE__);
    checkFn("atan(?)", {dec("-1")}, is(shown(-pi / 4)), __LINE__);
    checkFn("atan(?)", {null()}, is("NULL"), __LINE__);
    checkFn("atan(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("atan2(?, ?)", {num(1), num(1)}, is(shown(pi / 4)), __LINE__);
    checkFn("atan2(?, ?)", {num(0), num(-1)}, is(shown(pi)), __LINE__);
    checkFn("atan2(?, ?)", {real(-1), text("0")}, is(shown(-pi / 2)), __LINE__);
    checkFn("atan2(?, ?)", {num(1), null()}, is("NULL"), __LINE__);
    checkFn("atan2(?, ?)", {num(1), text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("cos(?)", {num(0)}, is("1"), __LINE__);
    checkFn("cos(?)", {real(pi)}, is("-1"), __LINE__);
    checkFn("cos(?)", {null()}, is("NULL"), __LINE__);
    checkFn("cos(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("sin(?)", {num(0)}, is("0"), __LINE__);
    checkFn("sin(?)", {real(pi / 2)}, is("1"), __LINE__);
    checkFn("sin(?)", {null()}, is("NULL"), __LINE__);
    checkFn("sin(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("tan(?)", {num(0)}, is("0"), __LINE__);
    checkFn("tan(?)", {real(pi / 4)}, is(shown(std::tan(pi / 4))), __LINE__);
    checkFn("tan(?)", {null()}, is("NULL"), __LINE__);
    checkFn("tan(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("exp(?)", {num(0)}, is("1"), __LINE__);
    checkFn("exp(?)", {num(1)}, is(shown(std::exp(1.0))), __LINE__);
    checkFn("exp(?)", {num(-1000)}, is("0"), __LINE__);
    // Positive infinity and NaN are values; only negative infinity is not.
    checkFn("exp(?)", {num(1000)}, is("INF"), __LINE__);
    checkFn("exp(?)", {null()}, is("NULL"), __LINE__);
    checkFn("exp(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("log(?)", {num(1)}, is("0"), __LINE__);
    checkFn("log(?)", {real(std::exp(2.0))}, is(shown(std::log(std::exp(2.0)))), __LINE__);
    // The logarithm of 0 is negative infinity: no value.
    checkFn("log(?)", {num(0)}, fails(eRANGE), __LINE__);
    checkFn("log(?)", {null()}, is("NULL"), __LINE__);
    checkFn("log(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("sqrt(?)", {num(4)}, is("2"), __LINE__);
    checkFn("sqrt(?)", {dec("2.25")}, is("1.5"), __LINE__);
    checkFn("sqrt(?)", {num(0)}, is("0"), __LINE__);
    checkFn("sqrt(?)", {null()}, is("NULL"), __LINE__);
    checkFn("sqrt(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("typeof(sqrt(?))", {num(4)}, is("double"), __LINE__);
}

TEST_F(ScalarNumericTest, OutsideTheDomainIsNaN) {
    for (const std::string &v : row("SELECT acos(2), asin(-2), sqrt(-1), log(-1)")) {
        std::string lower;
        for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(std::string::npos, lower.find("nan")) << v;
    }
}

TEST_F(ScalarNumericTest, CotangentAndAngles) {
    const double pi = 3.141592653589793;
    checkFn("cot(?)", {num(1)}, is(shown(1.0 / std::tan(1.0))), __LINE__);
    checkFn("cot(?)", {real(pi / 2)}, is(shown(1.0 / std::tan(pi / 2))), __LINE__);
    // A zero tangent is a division by zero, raised when the value is stored.
    checkFn("cot(?)", {num(0)}, fails(eDIVBY0), __LINE__);
    checkFn("cot(?)", {null()}, is("NULL"), __LINE__);
    checkFn("cot(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("degrees(?)", {real(pi)}, is(shown(pi * 57.29577951308232)), __LINE__);
    checkFn("degrees(?)", {num(1)}, is(shown(57.29577951308232)), __LINE__);
    checkFn("degrees(?)", {null()}, is("NULL"), __LINE__);
    checkFn("degrees(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("radians(?)", {num(180)}, is(shown(180 * 0.017453292519943295)), __LINE__);
    checkFn("radians(?)", {real(-90)}, is(shown(-pi / 2)), __LINE__);
    checkFn("radians(?)", {null()}, is("NULL"), __LINE__);
    checkFn("radians(?)", {text("x")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("pi()", {}, is(shown(pi)), __LINE__);
    checkFn("degrees(pi())", {}, is(shown(pi * 57.29577951308232)), __LINE__);
}

TEST_F(ScalarNumericTest, Power) {
    checkFn("power(?, ?)", {num(-2), num(3)}, is("-8"), __LINE__);
    checkFn("typeof(power(?, ?))", {num(-2), num(3)}, is("double"), __LINE__);
    checkFn("power(?, ?)", {num(2), real(0.5)}, is(shown(std::sqrt(2.0))), __LINE__);
    checkFn("power(?, ?)", {num(2), num(-2)}, is("0.25"), __LINE__);
    checkFn("power(?, ?)", {num(0), num(0)}, is("1"), __LINE__);
    checkFn("power(?, ?)", {text("3"), text("2")}, is("9"), __LINE__);
    // A negative base takes only integral exponents, whatever their type.
    checkFn("power(?, ?)", {num(-2), real(2)}, is("4"), __LINE__);
    checkFn("power(?, ?)", {dec("-2"), dec("3.000")}, is("-8"), __LINE__);
    checkFn("power(?, ?)", {num(-2), dec("0.5")}, fails(eSQL_FCNARG), __LINE__);
    checkFn("power(?, ?)", {num(-8), expr("1.0/3", 1.0 / 3)}, fails(eSQL_FCNARG), __LINE__);
    // Zero to a negative power has no value.
    checkFn("power(?, ?)", {num(0), num(-1)}, fails(eSQL_FCNARG), __LINE__);
    checkFn("power(?, ?)", {real(0), real(-0.5)}, fails(eSQL_FCNARG), __LINE__);
    // An odd power of a large negative base overflows to negative infinity.
    checkFn("power(?, ?)", {num(-10), num(309)}, fails(eRANGE), __LINE__);
    checkFn("power(?, ?)", {null(), num(2)}, is("NULL"), __LINE__);
    checkFn("power(?, ?)", {num(2), null()}, is("NULL"), __LINE__);
    checkFn("power(?, ?)", {text("x"), num(2)}, fails(eSQL_FCNARG), __LINE__);
    checkFn("power(?, ?)", {num(2), text("x")}, fails(eSQL_FCNARG), __LINE__);
}

TEST_F(ScalarNumericTest, RemainderOfDecimals) {
    checkFn("mod(?, ?)", {dec("7.5"), num(2)}, is("1.5"), __LINE__);
    checkFn("mod(?, ?)", {dec("-7.5"), num(2)}, is("-1.5"), __LINE__);
    checkFn("mod(?, ?)", {dec("7.5"), dec("-2")}, is("1.5"), __LINE__);
    // Exact in decimal: no binary neighbour of the divisor comes back.
    checkFn("mod(?, ?)", {dec("0.3"), dec("0.1")}, is("0"), __LINE__);
    checkFn("mod(?, ?)", {dec("12345678901234567890.75"), num(10)}, is("0.75"), __LINE__);
    // Of the first argument's type: an integer dividend stays an integer.
    checkFn("mod(?, ?)", {num(7), dec("2.5")}, is("2"), __LINE__);
    checkFn("typeof(mod(?, ?))", {dec("7.5"), num(2)}, is("decimal"), __LINE__);
    checkFn("mod(?, ?)", {dec("7.5"), real(2)}, is("1.5"), __LINE__);
    checkFn("mod(?, ?)", {dec("7.5"), dec("0")}, fails(eDIVBY0), __LINE__);
    checkFn("mod(?, ?)", {dec("7.5"), null()}, is("NULL"), __LINE__);
    // Text beside a converted decimal is refused when the statement is
    // compiled; a bound text reaches the function.
    EXPECT_EQ(eSQL_FCNARG, runOne("mod(?, ?)", {dec("7.5"), text("x")}, true).rc);
}

// Unsigned and decimal columns through the functions that keep their
// argument's type. A value read from the DECIMAL(20,4) column keeps the
// column's four digits after the point.
TEST_F(ScalarNumericTest, UnsignedAndDecimalColumns) {
    const std::string calls = "abs(u32), ceiling(u32), floor(u8), round(u64), mod(u32, 7), mod(u64, 10), "
                              "mod(u8, 2), typeof(abs(u64)), typeof(mod(u32, 7)), abs(amount), ceiling(amount), "
                              "floor(amount), round(amount), mod(amount, 2), typeof(ceiling(amount))";
    EXPECT_EQ((Strings{"4294967295", "4294967295", "255", "18446744073709551615", "3", "5", "1", "uint64", "uint32",
                       "7.2500", "-7", "-8", "-7", "-1.25", "decimal"}),
              row("SELECT " + calls + " FROM nums WHERE id = 1"));
    EXPECT_EQ((Strings{"23", "23", "7", "9223372036854775809", "2", "9", "1", "uint64", "uint32", "12.5000", "13", "12",
                       "13", "0.5", "decimal"}),
              row("SELECT " + calls + " FROM nums WHERE id = 2"));
    EXPECT_EQ(
        (Strings{"0", "0", "0", "0", "0", "0", "0", "uint64", "uint32", "0.3000", "1", "0", "0", "0.3", "decimal"}),
        row("SELECT " + calls + " FROM nums WHERE id = 3"));
    EXPECT_EQ((Strings{"1", "-1", "0"}), row("SELECT sign(u64), sign(amount), sign(u32 - u32) FROM nums WHERE id = 1"));
    // The remainder across signedness: the dividend's sign, exact beyond
    // the signed range.
    EXPECT_EQ((Strings{"9", "1", "-7"}),
              row("SELECT mod(u64, -10), mod(u64, u64 - 1), mod(i32, u64) FROM nums WHERE id = 2"));
    // A zero divisor of an unsigned or decimal type fails like a signed one.
    EXPECT_EQ((Strings{"error " + std::to_string(eDIVBY0)}), row("SELECT mod(7, u32) FROM nums WHERE id = 3"));
    EXPECT_EQ((Strings{"error " + std::to_string(eDIVBY0)}),
              row("SELECT mod(7, amount - amount) FROM nums WHERE id = 3"));
}

// The magnitude of a type's most negative value does not wrap: it moves
// to the next wider type.
TEST_F(ScalarNumericTest, MagnitudeOfTheMostNegativeValue) {
    EXPECT_EQ((Strings{"2147483648", "int64"}), row("SELECT abs(i32), typeof(abs(i32)) FROM nums WHERE id = 1"));
    EXPECT_EQ((Strings{"7", "int32"}), row("SELECT abs(i32), typeof(abs(i32)) FROM nums WHERE id = 2"));
    const Want w = runOne("abs(?)", {num(INT64_MIN)}, true);
    EXPECT_EQ(sOKAY, w.rc) << lastInfo();
    EXPECT_EQ("9223372036854775808", w.text);
}

// ---- rand --------------------------------------------------------------------------

class ScalarRandTest : public ScalarNumericTest {
  protected:
    // One draw of "SELECT rand(seed)" on connection h.
    double draw(KIV_SQL h, int64_t seed) {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(h, &s));
        const std::string sql = "SELECT rand(" + std::to_string(seed) + ")";
        double d = -1;
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        if (rc == sOKAY) rc = kiv_stmtFetch(s, &vals, &num);
        EXPECT_EQ(sOKAY, rc) << sql;
        if (rc == sOKAY) {
            EXPECT_EQ(KIV_DOUBLE, vals[0].type);
            d = vals[0].vt.dv;
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return d;
    }
};

TEST_F(ScalarRandTest, ASeedRestartsTheSequenceAndZeroDrawsOn) {
    const double a1 = draw(hdbc_, 7);
    const double a2 = draw(hdbc_, 0);
    const double a3 = draw(hdbc_, 0);
    EXPECT_GE(a1, 0.0);
    EXPECT_LT(a1, 1.0);
    EXPECT_NE(a1, a2);
    EXPECT_NE(a2, a3);
    // The same seed gives the same sequence again.
    EXPECT_EQ(a1, draw(hdbc_, 7));
    EXPECT_EQ(a2, draw(hdbc_, 0));
    EXPECT_EQ(a3, draw(hdbc_, 0));
    EXPECT_NE(a1, draw(hdbc_, 8));
    // A marker's seed reseeds the same way; NULL gives NULL and a text that
    // is no number the code of reading it.
    checkFn("rand(?)", {null()}, is("NULL"), __LINE__);
    const Want w = runOne("rand(?)", {num(7)}, true);
    EXPECT_EQ(sOKAY, w.rc);
    EXPECT_EQ(shown(a1), w.text);
    EXPECT_EQ(eINVARGTYPE, runOne("rand(?)", {text("x")}, true).rc);
}

// rand is never folded: each row draws anew, and a seed on every row
// restarts the sequence on every row.
TEST_F(ScalarRandTest, EachRowDraws) {
    const kivtest::sqlapi::Fetched drawn = query("SELECT rand(0) FROM nums");
    ASSERT_EQ(sOKAY, drawn.rc) << drawn.failure();
    ASSERT_EQ(3u, drawn.rows.size());
    EXPECT_NE(drawn.rows[0][0], drawn.rows[1][0]);
    EXPECT_NE(drawn.rows[1][0], drawn.rows[2][0]);
    const kivtest::sqlapi::Fetched seeded = query("SELECT rand(5) FROM nums");
    ASSERT_EQ(sOKAY, seeded.rc) << seeded.failure();
    ASSERT_EQ(3u, seeded.rows.size());
    EXPECT_EQ(seeded.rows[0][0], seeded.rows[1][0]);
    EXPECT_EQ(seeded.rows[1][0], seeded.rows[2][0]);
}

// Two connections draw from generators of their own.
TEST_F(ScalarRandTest, ConnectionsDrawIndependently) {
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(other, ddl()));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other, nullptr, kApiDb, KIV_OPEN_SHARED));
    const double mine1 = draw(hdbc_, 7);
    EXPECT_EQ(mine1, draw(other, 7));
    // Draws on one connection leave the other's sequence where it was.
    const double mine2 = draw(hdbc_, 0);
    const double mine3 = draw(hdbc_, 0);
    EXPECT_NE(mine2, mine3);
    EXPECT_EQ(mine2, draw(other, 0));
    // A reseed on one does not restart the other.
    EXPECT_EQ(mine1, draw(hdbc_, 7));
    EXPECT_EQ(mine3, draw(other, 0));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
}

} // namespace
