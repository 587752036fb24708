// error_message_test.cpp - the message built from a handle's error format
// for the application's callback: the directives, the trailing separator,
// formats of any length, statuses the error table lacks, a message built
// again, and allocation failures while building.
#include <gtest/gtest.h>

#include <string>

#include "guard_fixture.h"
#include "psp/system/fault_inject.h"

namespace kivtest {
namespace {

using ErrorMessage = GuardTest;

std::string describe(KIV_RETCODE code) {
    const char *descr = nullptr;
    EXPECT_EQ(sOKAY, kivErrorCodeDef(code, &descr, nullptr));
    return descr != nullptr ? descr : "";
}

const std::string kLongRun(10000, 'X');
// A negative code that the error table lacks.
constexpr KIV_RETCODE kNotInTable = static_cast<KIV_RETCODE>(-10999);

// Each case raises code on a fresh handle (with its info text and source
// position) and has the callback run for function fcn.
TEST_F(ErrorMessage, FormatsGiveTheirMessages) {
    struct Case {
        const char *name;
        std::string format; // "" leaves the option unset
        KIV_RETCODE code;
        const char *info;
        const char *file;
        int32_t line;
        const char *fcn;
        std::string expected;
    };
    const Case cases[] = {
        {"default", "", eDBNOTOPEN, nullptr, nullptr, 0, "kiv_dbGetRows",
         "Error in kiv_dbGetRows (eDBNOTOPEN): " + describe(eDBNOTOPEN)},
        {"default with info", "", eDBNOTOPEN, "table t1", nullptr, 0, "kiv_dbGetRows",
         "Error in kiv_dbGetRows (eDBNOTOPEN): " + describe(eDBNOTOPEN) + ": table t1"},
        {"code, name and line in bars", "%N|%E|%L|%Q", eDBNOTOPEN, nullptr, "engine.cpp", 42, "f",
         "-10001|eDBNOTOPEN|42|"},
        {"trailing separator cut", "%T: ", eDBOPEN, nullptr, nullptr, 0, "f", "Error"},
        {"separator before a missing info cut", "%T%S%I", eDBOPEN, nullptr, nullptr, 0, "f", "Error"},
        {"separator alone", ": ", eDBOPEN, nullptr, nullptr, 0, "f", ""},
        {"lone percent at the end", "abc%", eDBOPEN, nullptr, nullptr, 0, "f", "abc"},
        {"unknown directives", "%%x%Zy%", eDBOPEN, nullptr, nullptr, 0, "f", "xy"},
        {"lower case, zero, file and line", "%t %C %F:%L", eDBOPEN, nullptr, "engine.cpp", 42, "f",
         "error 0 engine.cpp:42"},
        {"no file", "[%F]", eDBOPEN, nullptr, nullptr, 0, "f", "[Unknown]"},
        {"empty file", "[%F]", eDBOPEN, nullptr, "", 0, "f", "[Unknown]"},
        {"warning", "%T/%t %N %E: %D", sTRABORTED, nullptr, nullptr, 0, "f",
         "Warning/warning 10005 sTRABORTED: " + describe(sTRABORTED)},
        {"status not in the table", "%N|%E|%D|%I|%F|%L|%T|%A", kNotInTable, "lost", "engine.cpp", 7, "kiv_dbCheck",
         "-10999||||Unknown|0|Error|kiv_dbCheck"},
        {"no function name", "%A", eDBOPEN, nullptr, nullptr, 0, nullptr, ""},
        {"long literal runs", kLongRun + "%E" + std::string(5000, 'Y') + "%S", eDBOPEN, nullptr, nullptr, 0, "f",
         kLongRun + "eDBOPEN" + std::string(5000, 'Y')},
    };
    ASSERT_EQ(eSYS_BADERRCODE, kivErrorCodeDef(kNotInTable, nullptr, nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_DB db = closedDb();
        ASSERT_NE(nullptr, db);
        record(db);
        if (!c.format.empty()) setFormat(db, c.format);
        EXPECT_EQ(c.code, kivErrorEx(db->head.hErr, c.code, c.info, nullptr, 0, 0, c.file, c.line));
        calls_.clear();
        dbCallUserErrorHandler(db, c.fcn);
        ASSERT_EQ(1u, calls_.size());
        EXPECT_EQ(c.code, calls_[0].code);
        EXPECT_EQ(db, calls_[0].db);
        EXPECT_FALSE(calls_[0].messageWasNull) << "the callback always gets a text";
        EXPECT_EQ(c.expected, calls_[0].message);
        if (c.expected.empty()) continue;
        ASSERT_NE(nullptr, db->errorMsg);
        EXPECT_EQ(c.expected, db->errorMsg);
    }
}

// A second failure replaces the first one's message; without a callback
// the last message stays as it was.
TEST_F(ErrorMessage, EachFailureBuildsAFreshMessage) {
    KIV_DB db = closedDb();
    ASSERT_NE(nullptr, db);
    record(db);
    setFormat(db, "%E in %A");
    EXPECT_EQ(eDBOPEN, KIV_RAISE(db->head.hErr, eDBOPEN, nullptr));
    dbCallUserErrorHandler(db, "kiv_dbSetCatalog");
    EXPECT_EQ(eINVARG, KIV_RAISE(db->head.hErr, eINVARG, nullptr));
    dbCallUserErrorHandler(db, "kiv_dbGetRows");
    ASSERT_EQ(2u, calls_.size());
    EXPECT_EQ("eDBOPEN in kiv_dbSetCatalog", calls_[0].message);
    EXPECT_EQ("eINVARG in kiv_dbGetRows", calls_[1].message);
    EXPECT_STREQ("eINVARG in kiv_dbGetRows", db->errorMsg);

    db->errorProc = nullptr;
    EXPECT_EQ(eNOTLOCKED, KIV_RAISE(db->head.hErr, eNOTLOCKED, nullptr));
    dbCallUserErrorHandler(db, "kiv_dbCheck");
    EXPECT_STREQ("eINVARG in kiv_dbGetRows", db->errorMsg);
}

// Appending text: NULL and "" append nothing; a failed allocation leaves the
// message as it was.
TEST_F(ErrorMessage, AppendingText) {
    KIV_DB db = closedDb();
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(sOKAY, appendStringToErrorMsg(db, nullptr));
    EXPECT_EQ(sOKAY, appendStringToErrorMsg(db, ""));
    EXPECT_EQ(nullptr, db->errorMsg);
    EXPECT_EQ(sOKAY, appendStringToErrorMsg(db, "ab"));
    EXPECT_EQ(sOKAY, appendStringToErrorMsg(db, nullptr));
    const std::string big(300, 'z'); // beyond the first block
    EXPECT_EQ(sOKAY, appendStringToErrorMsg(db, big.c_str()));
    EXPECT_EQ("ab" + big, db->errorMsg);

    const std::string bigger(1000, 'w'); // must grow the block again
    kiv::fault::failAllocAt(1);
    const KIV_RETCODE rc = appendStringToErrorMsg(db, bigger.c_str());
    const bool failed = kiv::fault::allocFailed();
    kiv::fault::reset();
    ASSERT_TRUE(failed);
    EXPECT_EQ(eNOMEMORY, rc);
    EXPECT_EQ("ab" + big, db->errorMsg);
}

// The n-th allocation of a build failing, for every n: the result says so,
// the message is a text (a piece may be missing, nothing is cut), the
// callback still gets a text, and once nothing fails the message is whole.
TEST_F(ErrorMessage, AllocationFailuresWhileBuilding) {
    KIV_DB db = closedDb();
    ASSERT_NE(nullptr, db);
    setFormat(db, std::string(100, '=') + "%T in %A (%E): %D%S%I" + std::string(200, '.') + ": ");
    EXPECT_EQ(eDBNOTOPEN, KIV_RAISE(db->head.hErr, eDBNOTOPEN, "table t1"));
    const std::string full = std::string(100, '=') + "Error in kiv_dbGetRows (eDBNOTOPEN): " + describe(eDBNOTOPEN) +
                             ": table t1" + std::string(200, '.');
    bool sawFailure = false;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 100u);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = generateErrorMsg(db, "kiv_dbGetRows");
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!failed) {
            EXPECT_EQ(sOKAY, rc);
            EXPECT_STREQ(full.c_str(), db->errorMsg);
            break;
        }
        sawFailure = true;
        EXPECT_EQ(eNOMEMORY, rc);
        if (db->errorMsg != nullptr) {
            EXPECT_STRNE(full.c_str(), db->errorMsg);
        }
    }
    EXPECT_TRUE(sawFailure);

    // The callback of a build that failed at its first allocation.
    record(db);
    kiv::fault::failAllocAt(1);
    dbCallUserErrorHandler(db, "kiv_dbGetRows");
    kiv::fault::reset();
    ASSERT_EQ(1u, calls_.size());
    EXPECT_FALSE(calls_[0].messageWasNull);
    EXPECT_EQ(eDBNOTOPEN, calls_[0].code);
}

} // namespace
} // namespace kivtest
