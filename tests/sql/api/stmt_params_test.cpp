// stmt_params_test.cpp - statement parameters through the public calls:
// bound variables read at every execute, values assigned once (converted
// and copied at once), named markers, NULLs, the description of markers,
// and what prepare and execute do with the bindings. Rows are loaded
// through the core; queries run with kiv_stmtExecute and are read the way
// the fetch call reads them.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../exec/exec_run.h"
#include "kivbcd.h"
#include "kivuuid.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "sql/api/stmt_params.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"

namespace {

using kivtest::exec::ExecTest;

constexpr char kParamsDdl[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER);\n"
                              "CREATE TABLE codes (k VARCHAR(4));\n";

class StmtParamsTest : public ExecTest {
  protected:
    const char *ddl() const override { return kParamsDdl; }
    const char *dbName() const override { return "pdb"; }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"},
                   {{1, "a", 10}, {2, "b", nullptr}, {3, "c", 30}, {4, std::string(20, 'b'), 40}});
    }

    // Executes s with kiv_stmtExecute and reads the first column of every
    // row with kiv_stmtFetch; the execute's code in *rc (no rows when it
    // failed).
    std::vector<std::string> run(KIV_STMT s, KIV_RETCODE *rc = nullptr) {
        std::vector<std::string> out;
        const KIV_RETCODE r = kiv_stmtExecute(s);
        if (rc != nullptr) {
            *rc = r;
        } else {
            EXPECT_EQ(sOKAY, r) << lastInfo();
        }
        if (r != sOKAY) return out;
        for (;;) {
            KIV_VALUE *row = nullptr;
            uint16_t n = 0;
            const KIV_RETCODE f = kiv_stmtFetch(s, &row, &n);
            if (f != sOKAY) {
                EXPECT_EQ(sNODATA, f) << lastInfo();
                break;
            }
            out.push_back(n > 0 ? kivtest::exec::renderValue(row[0], hdbc_) : "");
        }
        return out;
    }

    static const PAR_BINDING &marker(KIV_STMT s, uint16_t parno) {
        return static_cast<const PAR_BINDING *>(s->params)[parno - 1];
    }
};

using Rows = std::vector<std::string>;

// A bound variable is read at every execute; an assignment takes over
// from it, is converted at once, and one that does not convert fails with
// the conversion's code and leaves the earlier value in place.
TEST_F(StmtParamsTest, BoundVariableIsReadAtEveryExecuteAndAssignmentConverts) {
    KIV_STMT s = prepare("SELECT name FROM t WHERE id = ?");
    int32_t id = 2;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, sizeof id, nullptr));
    EXPECT_EQ(Rows{"b"}, run(s));
    id = 3;
    EXPECT_EQ(Rows{"c"}, run(s));
    EXPECT_EQ(Rows{"c"}, run(s)) << "the binding survives re-execution";

    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, "1"));
    EXPECT_EQ(KIV_INT32, marker(s, 1).val.type) << "converted to the marker's type when assigned";
    id = 2; // no longer read
    EXPECT_EQ(Rows{"a"}, run(s));
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, "3"));
    EXPECT_EQ(Rows{"c"}, run(s));

    const KIV_RETCODE bad = kiv_stmtAssignStringParam(s, nullptr, 1, "x");
    EXPECT_LT(bad, 0);
    EXPECT_NE(eSQL_PARMTYPE, bad) << "a text can convert to an integer; this one does not";
    ASSERT_FALSE(conditions().empty());
    EXPECT_EQ(bad, conditions().front().first);
    EXPECT_EQ(Rows{"c"}, run(s)) << "the failed assignment left the value before it";
}

// An assigned value is the binding's own: the caller's memory may be
// reused at once.
TEST_F(StmtParamsTest, AssignmentCopiesTheValue) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE name = ?");
    char text[8] = "c";
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, text));
    std::memset(text, 'z', sizeof text - 1);
    EXPECT_EQ(Rows{"3"}, run(s));
    EXPECT_NE(static_cast<const void *>(text), marker(s, 1).val.vt.pv);
}

// A bound value is copied at execute too: the result of an executed query
// does not change when the application changes its variable before the
// rows are read.
TEST_F(StmtParamsTest, BoundTextIsCopiedAtExecute) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE name = ?");
    char text[21] = "a";
    int64_t len = KIV_PARAM_NTS;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_CHAR, text, sizeof text, &len));
    EXPECT_EQ(Rows{"1"}, run(s));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_NE(static_cast<const void *>(text), marker(s, 1).val.vt.pv);
    EXPECT_STREQ("a", marker(s, 1).val.vt.cv);
    std::strcpy(text, "c");
    EXPECT_STREQ("a", marker(s, 1).val.vt.cv);
    KIV_VALUE *row = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &row, &n));
    EXPECT_EQ("1", kivtest::exec::renderValue(row[0], hdbc_));
    EXPECT_EQ(sOKAY, kiv_stmtClose(s));
    EXPECT_EQ(Rows{"3"}, run(s));
}

// A text is never read past the bound variable: without a terminator
// inside it the text ends there, and a length beyond it is refused.
TEST_F(StmtParamsTest, BoundTextStaysInsideItsVariable) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE name = ?");
    auto *text = static_cast<char *>(std::malloc(1)); // ASan sees a read past it
    ASSERT_NE(nullptr, text);
    text[0] = 'c';
    int64_t len = KIV_PARAM_NTS;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_CHAR, text, 1, &len));
    EXPECT_EQ(Rows{"3"}, run(s));
    len = 0;
    EXPECT_EQ(Rows{"3"}, run(s));
    len = 1;
    EXPECT_EQ(Rows{"3"}, run(s));
    len = 2;
    KIV_RETCODE rc = sOKAY;
    EXPECT_TRUE(run(s, &rc).empty());
    EXPECT_EQ(eINVARG, rc);
    std::free(text);

    // An integer variable smaller than an integer is refused when bound.
    KIV_STMT n = prepare("SELECT name FROM t WHERE id = ?");
    int16_t small = 1;
    EXPECT_EQ(eINVARG, kiv_stmtBindParameter(n, 1, parINPUT, KIV_INT32, &small, sizeof small, nullptr));
}

// Text goes to a text marker whole, so a longer text never matches a
// shorter stored one. A conversion that cuts (a fraction dropped) is
// accepted silently; a number never loses digits to a short text marker.
TEST_F(StmtParamsTest, TruncationOfAssignedValues) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE name = ?");
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, std::string(20, 'b').c_str()));
    EXPECT_EQ(Rows{"4"}, run(s));
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, std::string(21, 'b').c_str()));
    EXPECT_EQ(std::string(21, 'b'), marker(s, 1).val.vt.cv);
    EXPECT_EQ(Rows{}, run(s));

    KIV_STMT i = prepare("SELECT name FROM t WHERE id = ?");
    EXPECT_EQ(sOKAY, kiv_stmtAssignStringParam(i, nullptr, 1, "2.75"));
    EXPECT_EQ(Rows{"b"}, run(i));

    KIV_STMT n = prepare("SELECT k FROM codes WHERE k = ?");
    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(n, nullptr, 1, 123));
    ASSERT_TRUE(valIsNarrowText(marker(n, 1).val.type));
    EXPECT_STREQ("123", marker(n, 1).val.vt.cv);
    EXPECT_EQ(eDATALOST, kiv_stmtAssignInt64Param(n, nullptr, 1, INT64_C(1234567890123456789)));
    EXPECT_STREQ("123", marker(n, 1).val.vt.cv) << "the failed assignment left the value before it";
}

// NULL in each of its forms, and a later value replacing it (and the
// other way round: no earlier value shows through a NULL).
TEST_F(StmtParamsTest, NullParameters) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE qty = ?");
    struct Case {
        const char *what;
        std::function<KIV_RETCODE()> assign;
    } cases[] = {
        {"null string", [&] { return kiv_stmtAssignStringParam(s, nullptr, 1, nullptr); }},
        {"null bytes", [&] { return kiv_stmtAssignBinaryParam(s, nullptr, 1, nullptr, 4); }},
        {"null param", [&] { return kiv_stmtAssignNullParam(s, nullptr, 1); }},
        {"null length", [&] { return kiv_stmtAssignParam(s, nullptr, 1, KIV_INT32, nullptr, KIV_PARAM_NULL); }},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(s, nullptr, 1, 10)) << c.what;
        EXPECT_EQ(Rows{"1"}, run(s)) << c.what;
        ASSERT_EQ(sOKAY, c.assign()) << c.what;
        EXPECT_EQ(vsNULL, marker(s, 1).val.status) << c.what;
        EXPECT_EQ(KIV_PARAM_NULL, static_cast<int64_t>(marker(s, 1).val.len)) << c.what;
        EXPECT_EQ(Rows{}, run(s)) << c.what;
    }

    // A bound indicator: read at every execute like the variable.
    KIV_STMT b = prepare("SELECT id FROM t WHERE qty = ?");
    int32_t qty = 30;
    int64_t ind = KIV_PARAM_NULL;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(b, 1, parINPUT, KIV_INT32, &qty, sizeof qty, &ind));
    EXPECT_EQ(Rows{}, run(b));
    ind = 0;
    EXPECT_EQ(Rows{"3"}, run(b));
    ind = KIV_PARAM_NULL;
    EXPECT_EQ(Rows{}, run(b));
}

// Bindings survive executes; a new prepare forgets them, and a marker
// with neither a binding nor an assignment fails the execute.
TEST_F(StmtParamsTest, PrepareClearsBindingsAndAnUnboundMarkerFailsExecute) {
    KIV_STMT s = prepare("SELECT name FROM t WHERE id = ?");
    int32_t id = 1;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, 0, nullptr));
    EXPECT_EQ(Rows{"a"}, run(s));
    PAR_TYPE dir = parUNKNOWN;
    ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s, 1, &dir, nullptr, nullptr, nullptr));
    EXPECT_EQ(parINPUT, dir);

    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM t WHERE id = ?"));
    ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s, 1, &dir, nullptr, nullptr, nullptr));
    EXPECT_EQ(parUNKNOWN, dir);
    KIV_RETCODE rc = sOKAY;
    EXPECT_TRUE(run(s, &rc).empty());
    EXPECT_EQ(eSQL_NUMPAR, rc);

    // Bound for output only: a query reads no value from it.
    ASSERT_EQ(sOKAY, kiv_stmtBindOutputParameter(s, 1, KIV_INT32, nullptr));
    EXPECT_TRUE(run(s, &rc).empty());
    EXPECT_EQ(eSQL_NUMPAR, rc);

    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(s, nullptr, 1, 3));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM t WHERE id = ?"));
    EXPECT_FALSE(marker(s, 1).assigned);
    EXPECT_EQ(nullptr, marker(s, 1).buf);
    EXPECT_TRUE(run(s, &rc).empty());
    EXPECT_EQ(eSQL_NUMPAR, rc);
}

// Marker 0 and nopars + 1, through every call that takes a number.
TEST_F(StmtParamsTest, MarkerNumbersOutOfRange) {
    KIV_STMT s = prepare("SELECT name FROM t WHERE id = ? OR qty = ?");
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetNumParams(s, &n));
    ASSERT_EQ(2, n);
    int32_t v = 1;
    for (uint16_t parno : {uint16_t{0}, uint16_t{3}}) {
        EXPECT_EQ(eINVARG, kiv_stmtBindParameter(s, parno, parINPUT, KIV_INT32, &v, 0, nullptr)) << parno;
        EXPECT_EQ(eINVARG, kiv_stmtBindOutputParameter(s, parno, KIV_INT32, nullptr)) << parno;
        EXPECT_EQ(eSQL_PARNUMBER, kiv_stmtGetParameterDescr(s, parno, nullptr, nullptr, nullptr, nullptr)) << parno;
        size_t size = 0;
        EXPECT_EQ(eSQL_PARNUMBER, kiv_stmtGetParamName(s, parno, nullptr, 0, &size)) << parno;
        EXPECT_EQ(eINVNULLARG, kiv_stmtAssignInt32Param(s, nullptr, parno, 1)) << parno;
        EXPECT_EQ(eINVNULLARG, kiv_stmtAssignParam(s, "", parno, KIV_INT32, &v, 0)) << parno;
    }
}

// A named marker is found whatever the case of the name; its name is
// reported like any text (cut with sTRUNCATE).
TEST_F(StmtParamsTest, NamedMarkers) {
    KIV_STMT s = prepare("SELECT name FROM t WHERE id = :Who OR qty = :who2");
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetNumParams(s, &n));
    ASSERT_EQ(2, n);
    int32_t id = 1;
    ASSERT_EQ(sOKAY, kiv_stmtBindNamedParameter(s, "wHO", parINPUT, KIV_INT32, &id, 0, nullptr));
    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(s, "WHO2", 0, 30));
    EXPECT_EQ((Rows{"a", "c"}), run(s));
    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(s, "who", 0, 2));
    EXPECT_EQ((Rows{"b", "c"}), run(s)) << "the assignment took over from the binding";

    EXPECT_EQ(eSQL_NAMEDPARAM, kiv_stmtAssignInt32Param(s, "nowho", 0, 1));
    ASSERT_FALSE(conditions().empty());
    EXPECT_NE(std::string::npos, conditions().front().second.find("nowho")) << conditions().front().second;
    EXPECT_EQ(eSQL_NAMEDPARAM, kiv_stmtBindNamedParameter(s, "wh", parINPUT, KIV_INT32, &id, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_stmtBindNamedParameter(s, nullptr, parINPUT, KIV_INT32, &id, 0, nullptr));

    char name[8] = {};
    size_t size = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetParamName(s, 1, name, sizeof name, &size));
    EXPECT_EQ(0, strcasecmp("who", name)) << name;
    EXPECT_EQ(4u, size);
    EXPECT_EQ(sTRUNCATE, kiv_stmtGetParamName(s, 2, name, 3, &size));
    EXPECT_EQ(0, strcasecmp("wh", name)) << name;
    EXPECT_EQ(5u, size);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetParamName(s, 1, name, 0, &size));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetParamName(s, 1, nullptr, 0, nullptr));

    KIV_STMT u = prepare("SELECT name FROM t WHERE id = ?");
    ASSERT_EQ(sOKAY, kiv_stmtGetParamName(u, 1, name, sizeof name, &size));
    EXPECT_STREQ("", name);
    EXPECT_EQ(1u, size);
}

// What the compiler records of a marker, and the calls refused by state,
// inside a user-defined function, and for bad arguments.
TEST_F(StmtParamsTest, DescriptionAndRefusals) {
    KIV_STMT s = prepare("SELECT name FROM t WHERE name = ?");
    PAR_TYPE dir = parINOUT;
    KIV_TYPE type = KIV_NOVAL;
    size_t varlen = 0;
    int16_t nullable = -1;
    ASSERT_EQ(sOKAY, kiv_stmtGetParameterDescr(s, 1, &dir, &type, &varlen, &nullable));
    EXPECT_EQ(parUNKNOWN, dir);
    EXPECT_EQ(KIV_VARCHAR, type);
    EXPECT_GE(varlen, 20u);
    EXPECT_EQ(1, nullable);

    KIV_STMT fresh = stmt();
    uint16_t n = 0;
    int32_t v = 1;
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetNumParams(fresh, &n));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetParameterDescr(fresh, 1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetParamName(fresh, 1, nullptr, 0, &varlen));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtBindParameter(fresh, 1, parINPUT, KIV_INT32, &v, 0, nullptr));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtAssignInt32Param(fresh, nullptr, 1, 1));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtBindNamedParameter(fresh, "x", parINPUT, KIV_INT32, &v, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetNumParams(s, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtAssignInt32Param(nullptr, nullptr, 1, 1));
    EXPECT_EQ(eINVHANDLE, kiv_stmtBindParameter(nullptr, 1, parINPUT, KIV_INT32, &v, 0, nullptr));

    // While a result is being read the bindings stay as they are.
    KIV_STMT q = prepare("SELECT name FROM t WHERE id = ?");
    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(q, nullptr, 1, 1));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q));
    KIV_VALUE *row = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(q, &row, &n));
    ASSERT_EQ(SS_FETCHING, q->state);
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtAssignInt32Param(q, nullptr, 1, 2));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtBindParameter(q, 1, parINPUT, KIV_INT32, &v, 0, nullptr));
    EXPECT_EQ(sOKAY, kiv_stmtClose(q));
    EXPECT_EQ(Rows{"a"}, run(q));

    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtBindParameter(s, 1, parINPUT, KIV_CHAR, &v, 0, nullptr));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtAssignStringParam(s, nullptr, 1, "a"));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtBindNamedParameter(s, "x", parINPUT, KIV_INT32, &v, 0, nullptr));
    hdbc_->udfNest = 0;

    // An input without a value and without an indicator; an output needs
    // neither.
    EXPECT_EQ(eINVNULLARG, kiv_stmtBindParameter(s, 1, parINPUT, KIV_CHAR, nullptr, 0, nullptr));
    EXPECT_EQ(sOKAY, kiv_stmtBindOutputParameter(s, 1, KIV_CHAR, nullptr));
    // Types that are no value type at all.
    EXPECT_EQ(eSQL_PARMTYPE, kiv_stmtAssignParam(s, nullptr, 1, KIV_NOVAL, &v, 0));
    EXPECT_EQ(eSQL_PARMTYPE, kiv_stmtAssignParam(s, nullptr, 1, KIV_PARAMREF, &v, 0));
    EXPECT_EQ(eINVARG, kiv_stmtAssignParam(s, nullptr, 1, KIV_CHAR, "a", -4));
    EXPECT_EQ(eSQL_NUMPAR, kiv_stmtAssignParam(s, nullptr, 1, KIV_CHAR, nullptr, 3));
}

} // namespace
// An allocation that fails while a value is assigned, or while execute
// reads a bound variable, answers eNOMEMORY and leaves the binding with
// the value it had; no tag is left behind.
TEST_F(StmtParamsTest, FailingAllocationsLeaveTheBinding) {
    KIV_STMT s = prepare("SELECT id FROM t WHERE name = ?");
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, "a"));
    const std::string text(19, 'q');
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtAssignStringParam(s, nullptr, 1, text.c_str());
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(tags, psp_liveTagCount());
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_STREQ("a", marker(s, 1).val.vt.cv);
    }
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(text, marker(s, 1).val.vt.cv);

    KIV_STMT b = prepare("SELECT id FROM t WHERE name = ?");
    char var[24] = "a";
    int64_t len = KIV_PARAM_NTS;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(b, 1, parINPUT, KIV_CHAR, var, sizeof var, &len));
    EXPECT_EQ(Rows{"1"}, run(b));
    std::strcpy(var, text.c_str());
    failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecute(b);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(sOKAY, kiv_stmtClose(b));
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(SS_PREPARED, b->state);
        const PAR_BINDING &p = marker(b, 1);
        EXPECT_TRUE(std::strcmp("a", p.val.vt.cv) == 0 || text == p.val.vt.cv) << p.val.vt.cv;
    }
    EXPECT_GT(failures, 0u);
    std::strcpy(var, "c");
    EXPECT_EQ(Rows{"3"}, run(b));
}

// ---- the conversion table -----------------------------------------------------------------------

namespace {

// A column of every type a marker can be compared with.
constexpr char kTypesDdl[] =
    "CREATE TABLE ty (id INTEGER PRIMARY KEY, i8 TINYINT, i16 SMALLINT, i32 INTEGER, i64 BIGINT, r REAL, d DOUBLE,"
    " dc DECIMAL(10,2), c CHAR(8), vc VARCHAR(8), b BINARY(4), vb VARBINARY(8), dt DATE, tm TIME, ts TIMESTAMP,"
    " u UUID, bl BLOB, cl CLOB);\n";

class ParamTypesTest : public StmtParamsTest {
  protected:
    const char *ddl() const override { return kTypesDdl; }
    const char *dbName() const override { return "tydb"; }
    void loadRows() override {}
};

// One typed assignment of a test value.
struct Assigner {
    const char *name;
    std::function<KIV_RETCODE(KIV_STMT)> assign;
};

// Every typed assignment against every type the compiler gives a marker
// compared with a column: '.' accepted, 'T' eSQL_PARMTYPE (the types never
// go together), 'L' eSQL_BLOBPARSONLY (data at execution for a marker that
// is no large object), 'X' eSQL_DATAATEXEC (data at execution in a query),
// 'c' the conversion of this value fails with its own code. NULL goes with
// every type.
TEST_F(ParamTypesTest, EveryAssignmentAgainstEveryMarkerType) {
    static KIV_BCD_T bcd{};
    ASSERT_EQ(sOKAY, kiv_bcdFromString("12.5", &bcd));
    static KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, kiv_uuidFromString("{0f8fad5b-d9cb-469f-a165-70867728950e}", &uuid));
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    const KIV_PACKED_TIMESTAMP_T ts{738000, 360000000};
    const std::vector<Assigner> assigners = {
        {"Int8", [](KIV_STMT s) { return kiv_stmtAssignInt8Param(s, nullptr, 1, 7); }},
        {"Int16", [](KIV_STMT s) { return kiv_stmtAssignInt16Param(s, nullptr, 1, 7); }},
        {"Int32", [](KIV_STMT s) { return kiv_stmtAssignInt32Param(s, nullptr, 1, 7); }},
        {"Int64", [](KIV_STMT s) { return kiv_stmtAssignInt64Param(s, nullptr, 1, 7); }},
        {"Float", [](KIV_STMT s) { return kiv_stmtAssignFloatParam(s, nullptr, 1, 2.5f); }},
        {"Double", [](KIV_STMT s) { return kiv_stmtAssignDoubleParam(s, nullptr, 1, 2.5); }},
        {"Date", [](KIV_STMT s) { return kiv_stmtAssignDateParam(s, nullptr, 1, 738000); }},
        {"Time", [](KIV_STMT s) { return kiv_stmtAssignTimeParam(s, nullptr, 1, 360000000); }},
        {"Timestamp", [ts](KIV_STMT s) { return kiv_stmtAssignTimestampParam(s, nullptr, 1, ts); }},
        {"Decimal", [](KIV_STMT s) { return kiv_stmtAssignDecimalParam(s, nullptr, 1, &bcd); }},
        {"Guid", [](KIV_STMT s) { return kiv_stmtAssignGuidParam(s, nullptr, 1, &uuid); }},
        {"String", [](KIV_STMT s) { return kiv_stmtAssignStringParam(s, nullptr, 1, "7"); }},
        {"Binary", [](KIV_STMT s) { return kiv_stmtAssignBinaryParam(s, nullptr, 1, bytes, sizeof bytes); }},
        {"Null", [](KIV_STMT s) { return kiv_stmtAssignNullParam(s, nullptr, 1); }},
        {"Blob", [](KIV_STMT s) { return kiv_stmtAssignBlobParam(s, nullptr, 1); }},
        {"Clob", [](KIV_STMT s) { return kiv_stmtAssignClobParam(s, nullptr, 1); }},
        {"WClob", [](KIV_STMT s) { return kiv_stmtAssignWClobParam(s, nullptr, 1); }},
        {"null String", [](KIV_STMT s) { return kiv_stmtAssignStringParam(s, nullptr, 1, nullptr); }},
        {"null Binary", [](KIV_STMT s) { return kiv_stmtAssignBinaryParam(s, nullptr, 1, nullptr, 4); }},
    };
    struct Row {
        const char *column;
        KIV_TYPE xtype;
        const char *expect; // one character per assigner, in their order
    };
    const Row rows[] = {
        // clang-format off
        //                       I I I I F D D T T D G S B N B C W n n
        //                       8 1 3 6 l b a i s e u t i u l l C S B
        {"i8",  KIV_INT8,      "......TTT.T.c.LLT.."},
        {"i16", KIV_INT16,     "......TTT.T.c.LLT.."},
        {"i32", KIV_INT32,     "......TTT.T...LLT.."},
        {"i64", KIV_INT64,     "......TTT.T...LLT.."},
        {"r",   KIV_FLOAT,     "......TTT.T...LLT.."},
        {"d",   KIV_DOUBLE,    "......TTT.T...LLT.."},
        {"dc",  KIV_BCD,       "......TTT.T.T.TLT.."},
        {"c",   KIV_CHAR,      "..........c...LLL.."},
        {"vc",  KIV_VARCHAR,   "..........c...LLL.."},
        {"b",   KIV_BINARY,    "......TTT..c..LLT.."},
        {"vb",  KIV_VARBINARY, "......TTT..c..LLT.."},
        {"dt",  KIV_DATE,      "TTTTTT.T.TTcT.TLT.."},
        {"tm",  KIV_TIME,      "TTTTTTT..TTcT.TLT.."},
        {"ts",  KIV_TIMESTAMP, "TTTTTT...TTcT.TLT.."},
        {"u",   KIV_UUID,      "TTTTTTTTTT.cc.LLT.."},
        {"bl",  KIV_BLOB,      "......TTT..c..XXT.."},
        {"cl",  KIV_CLOB,      "..............XXX.."},
        // clang-format on
    };
    for (const Row &row : rows) {
        ASSERT_EQ(assigners.size(), std::strlen(row.expect)) << row.column;
        KIV_STMT s = prepare(std::string("SELECT id FROM ty WHERE ") + row.column + " = ?");
        ASSERT_EQ(row.xtype, marker(s, 1).xtype) << row.column;
        for (size_t a = 0; a < assigners.size(); ++a) {
            const std::string what = std::string(row.column) + " <- " + assigners[a].name;
            ASSERT_EQ(sOKAY, kiv_stmtAssignNullParam(s, nullptr, 1)) << what;
            const KIV_RETCODE rc = assigners[a].assign(s);
            const PAR_BINDING &p = marker(s, 1);
            switch (row.expect[a]) {
                case '.':
                    EXPECT_EQ(sOKAY, rc) << what;
                    if (p.val.status == vsOKAY && !(valIsNarrowText(p.val.type) && valIsNarrowText(row.xtype))) {
                        EXPECT_EQ(row.xtype, p.val.type) << what << ": converted to the marker's type";
                    }
                    break;
                case 'T':
                    EXPECT_EQ(eSQL_PARMTYPE, rc) << what;
                    break;
                case 'L':
                    EXPECT_EQ(eSQL_BLOBPARSONLY, rc) << what;
                    break;
                case 'X':
                    EXPECT_EQ(eSQL_DATAATEXEC, rc) << what;
                    break;
                default:
                    EXPECT_LT(rc, 0) << what;
                    EXPECT_NE(eSQL_PARMTYPE, rc) << what;
                    ASSERT_FALSE(conditions().empty()) << what;
                    EXPECT_EQ(rc, conditions().front().first) << what;
                    break;
            }
            if (rc != sOKAY) {
                EXPECT_EQ(vsNULL, p.val.status) << what << ": a refused value leaves the one before";
            }
        }
        // A variable bound with the NULL indicator reads as NULL for every
        // marker type.
        int64_t ind = KIV_PARAM_NULL;
        char text[8] = "x";
        ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_CHAR, text, sizeof text, &ind)) << row.column;
        EXPECT_EQ(Rows{}, run(s)) << row.column;
        EXPECT_EQ(vsNULL, marker(s, 1).val.status) << row.column;
    }
}

} // namespace

namespace {
namespace marker_ranges {

using kivtest::exec::ExecTest;

// A marker of the key's own integer type lets the plan drop the range's
// condition from the WHERE; a named marker (which may stand in several
// places) never does. Each statement runs beside its twin with named
// markers, which binds and converts the values the same way and tests the
// condition again for every row: both must give the same rows, for bounds
// that convert, reversed bounds, NULL, exclusive bounds and conditions
// that stay beside the range.
class MarkerRangeTest : public ExecTest {
  protected:
    static constexpr int kRows = 300;
    const char *ddl() const override {
        return "CREATE TABLE k (id INTEGER PRIMARY KEY, v INTEGER, d DOUBLE, KEY (v), KEY (d));\n";
    }
    const char *dbName() const override { return "mdb"; }
    void loadRows() override {
        std::vector<kivtest::exec::Row> rows;
        for (int id = 1; id <= kRows; id++) {
            if (id % 10 == 0)
                rows.push_back({id, nullptr, nullptr});
            else
                rows.push_back({id, id % 17, id * 0.5});
        }
        insertRows("k", {"id", "v", "d"}, rows);
    }
    // Every row's columns, joined by commas, in the order fetched.
    std::vector<std::string> run(KIV_STMT s, KIV_RETCODE *rc) {
        std::vector<std::string> out;
        *rc = kiv_stmtExecute(s);
        if (*rc != sOKAY) return out;
        for (;;) {
            KIV_VALUE *row = nullptr;
            uint16_t n = 0;
            const KIV_RETCODE f = kiv_stmtFetch(s, &row, &n);
            if (f != sOKAY) {
                EXPECT_EQ(sNODATA, f) << lastInfo();
                break;
            }
            std::string line;
            for (uint16_t i = 0; i < n; i++) line += (i > 0 ? "," : "") + kivtest::exec::renderValue(row[i], hdbc_);
            out.push_back(line);
        }
        return out;
    }
};

using Assign = std::function<KIV_RETCODE(KIV_STMT, uint16_t)>;

Assign i32(int32_t v) {
    return [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignInt32Param(s, nullptr, n, v); };
}
Assign i64(int64_t v) {
    return [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignInt64Param(s, nullptr, n, v); };
}
Assign dbl(double v) {
    return [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignDoubleParam(s, nullptr, n, v); };
}
Assign text(const char *v) {
    return [v](KIV_STMT s, uint16_t n) { return kiv_stmtAssignStringParam(s, nullptr, n, v); };
}
Assign null() {
    return [](KIV_STMT s, uint16_t n) { return kiv_stmtAssignNullParam(s, nullptr, n); };
}

TEST_F(MarkerRangeTest, RangesOfMarkersGiveTheRowsOfTheirConditions) {
    struct Case {
        const char *sql;   // with ? markers
        const char *named; // the same with named markers
        size_t firstRows;  // the rows of the first binding
        std::vector<std::vector<Assign>> bindings;
    };
    const std::vector<Assign> ints = {i32(20), i32(45)};
    const Case cases[] = {
        {"SELECT id, v FROM k WHERE id BETWEEN ? AND ?",
         "SELECT id, v FROM k WHERE id BETWEEN :lo AND :hi",
         26,
         {ints,
          {i32(45), i32(20)},
          {dbl(20.5), dbl(44.5)},
          {dbl(-3.75), i64(12)},
          {text("21"), text("30")},
          {null(), i32(30)},
          {i32(5), null()},
          {i64(-5), i64(int64_t{1} << 40)}}},
        {"SELECT id FROM k WHERE id > ? AND id < ?",
         "SELECT id FROM k WHERE id > :lo AND id < :hi",
         24,
         {ints, {dbl(20.5), dbl(25.5)}, {i32(20), i32(21)}, {null(), i32(9)}}},
        {"SELECT id FROM k WHERE id >= ? ORDER BY id DESC",
         "SELECT id FROM k WHERE id >= :lo ORDER BY id DESC",
         11,
         {{i32(290)}, {dbl(295.5)}, {null()}}},
        {"SELECT id, v FROM k WHERE id = ?", "SELECT id, v FROM k WHERE id = :x", 1, {{i32(7)}, {dbl(7.5)}, {null()}}},
        {"SELECT id FROM k WHERE v BETWEEN ? AND ?",
         "SELECT id FROM k WHERE v BETWEEN :lo AND :hi",
         16,
         {{i32(3), i32(3)}, {dbl(2.5), dbl(3.5)}, {i32(16), null()}}},
        {"SELECT id FROM k WHERE v IN (?, ?, 3)",
         "SELECT id FROM k WHERE v IN (:a, :b, 3)",
         33,
         {{i32(4), i32(4)}, {null(), i32(5)}, {dbl(4.5), i32(2)}}},
        // A condition the range does not hold stays beside it.
        {"SELECT id FROM k WHERE id BETWEEN ? AND ? AND v < ?",
         "SELECT id FROM k WHERE id BETWEEN :lo AND :hi AND v < :v",
         11,
         {{i32(20), i32(60), i32(5)}, {i32(1), i32(300), null()}}},
        // A key of doubles: the condition is tested again.
        {"SELECT id FROM k WHERE d BETWEEN ? AND ?",
         "SELECT id FROM k WHERE d BETWEEN :lo AND :hi",
         5,
         {{dbl(10.25), dbl(12.5)}, {i32(10), i32(11)}, {null(), dbl(3.0)}}},
    };
    for (const Case &c : cases) {
        KIV_STMT s = prepare(c.sql);
        KIV_STMT twin = prepare(c.named);
        for (size_t b = 0; b < c.bindings.size(); b++) {
            SCOPED_TRACE(std::string(c.sql) + ", binding " + std::to_string(b));
            const std::vector<Assign> &args = c.bindings[b];
            for (size_t i = 0; i < args.size(); i++) {
                const auto parno = static_cast<uint16_t>(i + 1);
                const KIV_RETCODE mine = args[i](s, parno);
                ASSERT_EQ(mine, args[i](twin, parno)) << "marker " << parno;
            }
            KIV_RETCODE rc = sOKAY;
            KIV_RETCODE twinRc = sOKAY;
            const std::vector<std::string> got = run(s, &rc);
            const std::vector<std::string> want = run(twin, &twinRc);
            EXPECT_EQ(twinRc, rc) << lastInfo();
            EXPECT_EQ(want, got);
            if (b == 0) {
                EXPECT_EQ(c.firstRows, got.size());
            }
        }
    }
}

} // namespace marker_ranges
} // namespace
