// error_lookup_test.cpp - lookups over the result-code and group tables: by
// code (every row, every gap between rows, the ends of the head and the tail),
// by name without regard to case, SQLSTATEs, details, group ranges and the
// group of a code.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <set>
#include <string>

#include "base/errors/errorapi.h"
#include "kivtest.h"

namespace {

// The checks compare this sentinel by address, so a lookup that writes anything to an output, even
// a null pointer, is told apart from one that leaves the output alone.
const char *const kUntouched = "untouched";

// EXPECT_EQ on two char pointers compares addresses, not text. The lookups must therefore hand out
// the table's own strings, and a row without an SQLSTATE must give back its null pointer.
TEST(ErrorLookup, EveryRowIsFoundByItsCode) {
    for (const KIV_ERRDEFN &row : kiv_errors) {
        SCOPED_TRACE(row.name);
        const char *message = kUntouched;
        const char *name = kUntouched;
        ASSERT_EQ(sOKAY, kivErrorCodeDef(row.code, &message, &name));
        EXPECT_EQ(row.descr, message);
        EXPECT_EQ(row.name, name);
        EXPECT_EQ(row.descr, kivErrorString(row.code));
        EXPECT_EQ(row.sqlstate, kivErrorSqlstate(row.code));
        const char *st = kUntouched;
        // Reset because kivErrorCodeDef has just stored the right pointer here, which would let
        // kivErrorDetails pass without writing it.
        message = kUntouched;
        ASSERT_EQ(sOKAY, kivErrorDetails(row.code, &st, &message));
        EXPECT_EQ(row.sqlstate, st);
        EXPECT_EQ(row.descr, message);
    }
}

// Every code the table does not hold, between and beyond its rows.
TEST(ErrorLookup, CodesOutsideTheTableAreUnknownEverywhere) {
    std::set<long> held;
    for (const KIV_ERRDEFN &row : kiv_errors) held.insert(row.code);
    std::vector<long> probes = {INT32_MIN, INT32_MIN + 1, -1000000, INT32_MAX, 1000000};
    // The scan runs past both ends of the table (29000 and -30003) and through each gap inside it,
    // such as 1 to 9999 and -2 to -9999. That gives over 58,000 probes, so the loop below uses
    // ASSERT to stop at the first wrong one.
    for (long c = -30100; c <= 29100; ++c)
        if (held.count(c) == 0) probes.push_back(c);
    for (long c : probes) {
        const auto code = static_cast<KIV_RETCODE>(c);
        const char *a = kUntouched;
        const char *b = kUntouched;
        ASSERT_EQ(eSYS_BADERRCODE, kivErrorCodeDef(code, &a, &b)) << c;
        ASSERT_EQ(kUntouched, a);
        ASSERT_EQ(kUntouched, b);
        ASSERT_STREQ("<unknown error>", kivErrorString(code)) << c;
        ASSERT_STREQ("RX000", kivErrorSqlstate(code)) << c;
        // For the same unknown code this lookup answers eNOTFOUND where kivErrorCodeDef answers
        // eSYS_BADERRCODE, so callers cannot test both results alike.
        ASSERT_EQ(eNOTFOUND, kivErrorDetails(code, &a, &b)) << c;
        ASSERT_EQ(kUntouched, a);
        ASSERT_EQ(kUntouched, b);
    }
}

TEST(ErrorLookup, EdgesOfHeadAndTail) {
    struct Case {
        KIV_RETCODE code;
        const char *name;
    };
    const Case cases[] = {
        {static_cast<KIV_RETCODE>(29000), "sQA_ZDBC_SUCCESS_WITH_INFO"}, // first row
        {static_cast<KIV_RETCODE>(10040), "sBASE_QUEUE_EMPTY"},
        {static_cast<KIV_RETCODE>(0), "sOKAY"},  // last head row
        {static_cast<KIV_RETCODE>(-1), "eFAIL"}, // first tail row
        {static_cast<KIV_RETCODE>(-10000), "eNOMEMORY"},
        {static_cast<KIV_RETCODE>(-20002), "eSYS_ERRCATCH"},
        {static_cast<KIV_RETCODE>(-30003), "eEMBED_CONTENT_MISMATCH"}, // last row
    };
    for (const Case &c : cases) {
        const char *name = nullptr;
        ASSERT_EQ(sOKAY, kivErrorCodeDef(c.code, nullptr, &name)) << c.code;
        EXPECT_STREQ(c.name, name);
    }
    EXPECT_STREQ("Normal, successful return", kivErrorString(sOKAY));
    EXPECT_STREQ("<unknown error>", kivErrorString(static_cast<KIV_RETCODE>(1)));
    // Null means that the code is known but its row has no SQLSTATE. An unknown code gives "RX000"
    // instead, so a caller must check for null before using the result as a string.
    EXPECT_EQ(nullptr, kivErrorSqlstate(eNOTFOUND));
    EXPECT_STREQ("HY001", kivErrorSqlstate(eNOMEMORY));
    EXPECT_STREQ("RX000", kivErrorSqlstate(static_cast<KIV_RETCODE>(1)));
    // Every output may be omitted.
    EXPECT_EQ(sOKAY, kivErrorCodeDef(eRANGE, nullptr, nullptr));
    EXPECT_EQ(sOKAY, kivErrorDetails(eRANGE, nullptr, nullptr));
}

// The casts to unsigned char matter because toupper and tolower are undefined for negative char
// values other than EOF.
std::string withCase(const char *name, bool upper) {
    std::string s = name;
    for (char &c : s)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ErrorLookup, ByNameIgnoresCase) {
    KIV_RETCODE code = sOKAY;
    ASSERT_EQ(sOKAY, kivErrorCodeByName("enomemory", &code));
    EXPECT_EQ(eNOMEMORY, code);
    for (const KIV_ERRDEFN &row : kiv_errors) {
        for (bool upper : {false, true}) {
            // 12345 lies in the gap between 10040 and 29000, so no row's code can match by
            // accident if the lookup leaves the output unwritten.
            code = static_cast<KIV_RETCODE>(12345);
            ASSERT_EQ(sOKAY, kivErrorCodeByName(withCase(row.name, upper).c_str(), &code)) << row.name;
            ASSERT_EQ(row.code, code) << row.name;
        }
    }
    // A null output is allowed, which lets a caller ask only whether a name exists.
    EXPECT_EQ(sOKAY, kivErrorCodeByName("eSYNTAX", nullptr));
}

TEST(ErrorLookup, UnknownNameLeavesTheOutputAlone) {
    // Only case is forgiven. A trailing space, a missing first letter and a name one letter short
    // must each fail, which rules out trimming and prefix matching.
    for (const char *name : {"eNOSUCHCODE", "", "eNOMEMORY ", "NOMEMORY", "eNOMEMOR"}) {
        KIV_RETCODE code = static_cast<KIV_RETCODE>(777);
        EXPECT_EQ(eSYS_BADERRCODE, kivErrorCodeByName(name, &code)) << '"' << name << '"';
        EXPECT_EQ(777, code);
    }
    EXPECT_EQ(eSYS_BADERRCODE, kivErrorCodeByName(nullptr, nullptr));
}

// For a negative group, first is the code nearer zero: "DDL" gives -14500 and then -14563, so
// first is greater than last. Either output may be null.
TEST(ErrorGroupLookup, RangeByNameIgnoringCase) {
    KIV_RETCODE first = sOKAY;
    KIV_RETCODE last = sOKAY;
    ASSERT_EQ(sOKAY, kivErrorGroupRange("DDL", &first, &last));
    EXPECT_EQ(-14500, first);
    EXPECT_EQ(-14563, last);
    ASSERT_EQ(sOKAY, kivErrorGroupRange("Status ZDBC", &first, nullptr));
    EXPECT_EQ(29000, first);
    ASSERT_EQ(sOKAY, kivErrorGroupRange("q/a", nullptr, &last));
    EXPECT_EQ(-29025, last);

    first = last = static_cast<KIV_RETCODE>(5);
    // "dd" is a prefix of the group "ddl", and "status zdbc x" extends the group "status zdbc".
    // Neither may match, and both outputs must keep the 5 set above.
    for (const char *name : {"nope", "", "dd", "status zdbc x"}) {
        EXPECT_EQ(sNOTFOUND, kivErrorGroupRange(name, &first, &last)) << '"' << name << '"';
        EXPECT_EQ(5, first);
        EXPECT_EQ(5, last);
    }
    EXPECT_EQ(sNOTFOUND, kivErrorGroupRange(nullptr, &first, &last));
}

TEST(ErrorGroupLookup, GroupOfACode) {
    struct Case {
        long code;
        const char *group; // nullptr: none
    };
    // The cases pair the ends of ranges with the codes just outside them: 10040 is in "status" and
    // 10041 in no group, -10104 is in "general" and -10105 in none. -14999 falls between the end
    // of "ddl" at -14563 and the start of "sql" at -15000.
    const Case cases[] = {
        {-10050, "general"},    {10005, "status"},    {-1, "fail"},         {-14999, nullptr}, {0, "ok"},
        {29000, "status zdbc"}, {10040, "status"},    {10041, nullptr},     {1, nullptr},      {-2, nullptr},
        {-10104, "general"},    {-10105, nullptr},    {-14500, "ddl"},      {-14563, "ddl"},   {-30003, "embed"},
        {-30004, nullptr},      {INT32_MIN, nullptr}, {INT32_MAX, nullptr},
    };
    for (const Case &c : cases) {
        const char *group = kivErrorGroup(static_cast<KIV_RETCODE>(c.code));
        if (c.group == nullptr) {
            EXPECT_EQ(nullptr, group) << c.code << " in " << (group ? group : "");
        } else {
            // EXPECT_STREQ accepts a null pointer and reports a mismatch, so a group that is
            // wrongly missing fails the check instead of crashing the test.
            EXPECT_STREQ(c.group, group) << c.code;
        }
    }
}

} // namespace
