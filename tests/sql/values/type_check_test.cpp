// type_check_test.cpp - valTypeCheck over a table of type pairs: the common
// type, or KIV_NOVAL for pairs that do not go together.
#include <gtest/gtest.h>

#include "kivvaluetypes.h"
#include "sql/values/value_ops.h"

namespace {

TEST(ValueTypeCheck, TableOfPairs) {
    struct Case {
        KIV_TYPE left, right, common;
    } cases[] = {
        // an untyped side yields the other
        {KIV_NOVAL, KIV_DATE, KIV_DATE},
        {KIV_CHAR, KIV_NOVAL, KIV_CHAR},
        // numbers meet at the wider class
        {KIV_INT16, KIV_INT64, KIV_INT64},
        {KIV_INT64, KIV_INT8, KIV_INT64},
        {KIV_UINT8, KIV_DOUBLE, KIV_DOUBLE},
        {KIV_INT32, KIV_FLOAT, KIV_FLOAT},
        {KIV_INT16, KIV_BCD, KIV_BCD},
        {KIV_UINT64, KIV_BCD, KIV_BCD},
        {KIV_BCD, KIV_DOUBLE, KIV_DOUBLE},
        {KIV_FLOAT, KIV_BCD, KIV_DOUBLE},
        {KIV_INT32, KIV_UINT32, KIV_UINT32},
        // BOOL and ROWID
        {KIV_BOOL, KIV_INT32, KIV_INT32},
        {KIV_DOUBLE, KIV_BOOL, KIV_DOUBLE},
        {KIV_ROWID, KIV_INT64, KIV_ROWID},
        {KIV_UINT16, KIV_ROWID, KIV_ROWID},
        {KIV_ROWID, KIV_DOUBLE, KIV_NOVAL},
        {KIV_INT32, KIV_CHAR, KIV_NOVAL},
        {KIV_DATE, KIV_INT32, KIV_NOVAL},
        // equal types and the zone variants
        {KIV_UUID, KIV_UUID, KIV_UUID},
        {KIV_BOOL, KIV_BOOL, KIV_BOOL},
        {KIV_TIMETZ, KIV_TIME, KIV_TIMETZ},
        {KIV_TIMESTAMPTZ, KIV_TIMESTAMP, KIV_TIMESTAMPTZ},
        {KIV_TIME, KIV_TIMETZ, KIV_NOVAL},
        {KIV_DATE, KIV_TIMESTAMP, KIV_NOVAL},
        // text and binary
        {KIV_VARCHAR, KIV_CHAR, KIV_VARCHAR},
        {KIV_CHAR, KIV_CLOB, KIV_CHAR},
        {KIV_WVARCHAR, KIV_CHAR, KIV_WVARCHAR},
        {KIV_CLOB, KIV_VARCHAR, KIV_CLOB},
        {KIV_CLOB, KIV_WCHAR, KIV_NOVAL},
        {KIV_WCLOB, KIV_CHAR, KIV_WCLOB},
        {KIV_BLOB, KIV_BINARY, KIV_BLOB},
        {KIV_VARBINARY, KIV_BINARY, KIV_VARBINARY},
        {KIV_BINARY, KIV_BLOB, KIV_BINARY},
        {KIV_CHAR, KIV_BINARY, KIV_NOVAL},
        // text read as a date, time or UUID
        {KIV_CHAR, KIV_DATE, KIV_DATE},
        {KIV_TIMESTAMP, KIV_VARCHAR, KIV_TIMESTAMP},
        {KIV_UUID, KIV_CHAR, KIV_UUID},
        {KIV_WCHAR, KIV_DATE, KIV_NOVAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.common, valTypeCheck(c.left, c.right)) << std::hex << c.left << " with " << c.right;
}

} // namespace
