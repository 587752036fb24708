// exec_state_test.cpp - the execution state of queries: the executor
// table, the building of the state, database binding, bound functions and
// the SELECT executor's cursor.
#include <gtest/gtest.h>

#include "exec_run.h"

namespace {
namespace exec_state_test {

using kivtest::exec::ExecTest;

TEST_F(ExecTest, QueryWithoutTablesGivesOneRow) {
    const auto r = runQuery("SELECT 1 + 2, 'x'");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ("3|x", kivtest::exec::showRows(r.rows));
}

} // namespace exec_state_test
} // namespace
