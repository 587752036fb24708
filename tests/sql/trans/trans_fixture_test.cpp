// trans_fixture_test.cpp - the fixture of the transaction tests itself: both
// databases open with their tables, rows written through the connection's
// handle are seen by the committed reader, and the operation log numbers
// the databases' writes and commits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trans_fixture.h"

namespace {

using kivtest::TransTest;

TEST_F(TransTest, OpensTwoDatabasesWithAnEmptyStackAndLogsTheirCommits) {
    ASSERT_EQ(3, hdbc_->nodbs);
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(" | 0:- 0", stackText());
    (void)opLog();
    ASSERT_EQ(sOKAY, insert(1, 1, "one"));
    ASSERT_EQ(sOKAY, insert(2, 2, "two"));
    EXPECT_EQ((std::vector<std::string>{"1 one"}), rowsCommitted(1));
    EXPECT_EQ((std::vector<std::string>{"2 two"}), rowsCommitted(2));
    const std::string ops = opText();
    EXPECT_NE(std::string::npos, ops.find("W1")) << ops;
    EXPECT_NE(std::string::npos, ops.find("C1")) << ops;
    EXPECT_LT(ops.find("C1"), ops.find("W2")) << ops;
    EXPECT_GE(fwd_->calls(KIV_TFS_SLOT(dbOperation)), 2u);
}

TEST_F(TransTest, AFramedCallReturnsTheRaisedCode) {
    EXPECT_EQ(sOKAY, inFrame([] { return sOKAY; }));
    EXPECT_EQ(eTRACTIVE,
              inFrame([&] { return kivErrorEx(hdbc_->hErr, eTRACTIVE, nullptr, nullptr, 0, 0, __FILE__, __LINE__); }));
}

} // namespace
