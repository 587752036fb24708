// udf_api_test.cpp - kiv_sqlRegisterUDFs: the rows it refuses (one table
// of cases, each with its text, the faulty row named), a table counted up
// to its first empty name, the modules it keeps in registration order,
// its refusals, and every allocation of a registration that grows the list
// failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "kivsql.h"
#include "psp/system/fault_inject.h"

namespace {
namespace udf_api_test {

using kivtest::SqlTest;

KIV_RETCODE scalar(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE accumulate(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *) { return sOKAY; }
KIV_RETCODE result(KIV_STMT, void *, void *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE reset(KIV_STMT, void *, void *) { return sOKAY; }

UDFLOADTABLE row(const std::string &name) {
    UDFLOADTABLE r{};
    name.copy(r.udfName, sizeof r.udfName);
    r.udfType = KIV_INT32;
    return r;
}
UDFLOADTABLE scalarRow(const std::string &name) {
    UDFLOADTABLE r = row(name);
    r.udfScalarCall = scalar;
    return r;
}
UDFLOADTABLE aggregateRow(const std::string &name) {
    UDFLOADTABLE r = row(name);
    r.udfAggCall = accumulate;
    r.udfAggResult = result;
    r.udfAggReset = reset;
    return r;
}

class UdfApi : public SqlTest {
  protected:
    const UDF_MOD *mods() const { return static_cast<const UDF_MOD *>(hdbc_->udfMods); }

    // The text of the connection's last error, after the code's message.
    std::string lastText() const {
        char buf[1024];
        KIV_RETCODE code = sOKAY;
        EXPECT_EQ(sOKAY, kiv_sqlGetLastError(hdbc_, &code, buf, sizeof buf));
        const char *message = nullptr;
        EXPECT_EQ(sOKAY, kiv_getErrorMsg(code, nullptr, &message));
        const std::string all = buf, head = std::string(message) + ": ";
        return all.compare(0, head.size(), head) == 0 ? all.substr(head.size()) : "(" + all + ")";
    }
};

// Each table holds good rows before the faulty one, so the text must name
// the row that is wrong; nothing of a refused table is registered.
TEST_F(UdfApi, FaultyRowsAreRefusedWithTheirText) {
    const std::string longName(KIV_UDF_NAME_SIZE, 'n'); // fills the array, no terminator
    UDFLOADTABLE both = scalarRow("both");
    both.udfAggReset = reset;
    UDFLOADTABLE scalarWithCall = scalarRow("twice");
    scalarWithCall.udfAggCall = accumulate;
    UDFLOADTABLE scalarWithResult = scalarRow("withresult");
    scalarWithResult.udfAggResult = result;
    UDFLOADTABLE noResult = aggregateRow("noresult");
    noResult.udfAggResult = nullptr;
    UDFLOADTABLE noReset = aggregateRow("noreset");
    noReset.udfAggReset = nullptr;
    UDFLOADTABLE longNone = row(longName);
    struct Case {
        std::vector<UDFLOADTABLE> rows;
        uint16_t noudfs;
        uint32_t ctxBytes;
        std::string text;
    };
    const Case cases[] = {
        {{scalarRow("good"), both}, 2, 8, "both: with a udfScalarCall, all udfAgg* entries must be NULL"},
        {{scalarRow("good"), scalarWithCall}, 2, 8, "twice: with a udfScalarCall, all udfAgg* entries must be NULL"},
        {{scalarWithResult}, 1, 8, "withresult: with a udfScalarCall, all udfAgg* entries must be NULL"},
        {{aggregateRow("sum2"), row("nothing")}, 2, 8, "nothing: must specify a udfScalarCall or udfAggCall"},
        {{noResult}, 1, 8, "noresult: udfAggResult not specified"},
        {{noReset}, 1, 8, "noreset: udfAggReset not specified"},
        {{scalarRow("good"), aggregateRow("agg")}, 2, 0, "agg: szFcnCtx argument value must be > 0 for aggregate UDFs"},
        {{scalarRow("good"), row(""), scalarRow("late")}, 3, 8, "missing UDF name"},
        {{scalarRow("good"), row("")}, 2, 0, "missing UDF name"},
        {{scalarRow("good"), longNone}, 2, 8, longName + ": must specify a udfScalarCall or udfAggCall"},
        // Counted up to the first empty name: the faulty row is counted.
        {{scalarRow("good"), both, row("")}, 0, 8, "both: with a udfScalarCall, all udfAgg* entries must be NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eSQL_UDFDEFN, kiv_sqlRegisterUDFs(hdbc_, c.noudfs, c.rows.data(), nullptr, c.ctxBytes));
        EXPECT_EQ(c.text, lastText());
        EXPECT_EQ(0, hdbc_->noUdfMods);
    }
    // A scalar function needs no context; an aggregate with one is taken.
    const UDFLOADTABLE fine[] = {scalarRow("s"), aggregateRow("a")};
    EXPECT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 1, fine, nullptr, 0));
    EXPECT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 2, fine, nullptr, 4));
    EXPECT_EQ(2, hdbc_->noUdfMods);
}

// With noudfs 0 the rows end at the first empty name; what follows it is
// not examined.
TEST_F(UdfApi, ACountOfZeroTakesTheRowsUpToTheFirstEmptyName) {
    UDFLOADTABLE faulty = scalarRow("after");
    faulty.udfAggCall = accumulate;
    const UDFLOADTABLE table[] = {scalarRow("a"), aggregateRow("b"), scalarRow("c"), row(""), faulty};
    int regCtx = 0;
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 0, table, &regCtx, 16));
    ASSERT_EQ(1, hdbc_->noUdfMods);
    EXPECT_EQ(3, mods()[0].noUDFs);
    // An empty table is a module without functions.
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 0, table + 3, nullptr, 0));
    ASSERT_EQ(2, hdbc_->noUdfMods);
    EXPECT_EQ(0, mods()[1].noUDFs);
}

// Modules are kept in registration order with what they were given,
// referencing the application's rows; the list grows as it fills.
TEST_F(UdfApi, ModulesAreKeptInRegistrationOrder) {
    std::vector<UDFLOADTABLE> tables;
    for (int i = 0; i < 8; ++i) tables.push_back(scalarRow("f" + std::to_string(i)));
    int contexts[8] = {};
    for (uint16_t i = 0; i < 8; ++i) {
        ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 1, &tables[i], &contexts[i], 10u + i));
    }
    ASSERT_EQ(8, hdbc_->noUdfMods);
    EXPECT_GE(hdbc_->maxUdfMods, 8);
    for (uint16_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1, mods()[i].noUDFs);
        EXPECT_EQ(&tables[i], mods()[i].udfTable);
        EXPECT_EQ(&contexts[i], mods()[i].pUdfRegCtx);
        EXPECT_EQ(10u + i, mods()[i].szUdfCtx);
        EXPECT_EQ(nullptr, mods()[i].odp) << "registered outside a module's load: the connection's";
    }
}

TEST_F(UdfApi, Refusals) {
    const UDFLOADTABLE table[] = {scalarRow("f")};
    EXPECT_EQ(eINVNULLARG, kiv_sqlRegisterUDFs(hdbc_, 1, nullptr, nullptr, 0));
    EXPECT_EQ(eINVHANDLE, kiv_sqlRegisterUDFs(nullptr, 1, table, nullptr, 0));
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlRegisterUDFs(hdbc_, 1, table, nullptr, 0));
    hdbc_->udfNest = 0;
    EXPECT_EQ(0, hdbc_->noUdfMods);
}

// The registration that must grow the list, with each of its allocations
// failing in turn: eNOMEMORY, and the list as it was.
TEST_F(UdfApi, AGrowingRegistrationFailsCleanOnEveryAllocation) {
    std::vector<UDFLOADTABLE> tables;
    for (int i = 0; i < 4; ++i) tables.push_back(scalarRow("f" + std::to_string(i)));
    for (uint16_t i = 0; i < 3; ++i) ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 1, &tables[i], nullptr, 0));
    ASSERT_EQ(hdbc_->maxUdfMods, hdbc_->noUdfMods) << "the next registration grows the list";
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const void *list = hdbc_->udfMods;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_sqlRegisterUDFs(hdbc_, 1, &tables[3], nullptr, 0);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(3, hdbc_->noUdfMods);
        ASSERT_EQ(list, hdbc_->udfMods);
        for (uint16_t i = 0; i < 3; ++i) ASSERT_EQ(&tables[i], mods()[i].udfTable);
    }
    EXPECT_GE(failures, 1u);
    ASSERT_EQ(4, hdbc_->noUdfMods);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(&tables[i], mods()[i].udfTable);
}

} // namespace udf_api_test
} // namespace
