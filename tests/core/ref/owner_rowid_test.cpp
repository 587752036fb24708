// owner_rowid_test.cpp - the owner of a member row as a row id: a linked
// member, an unlinked one (row id 0), a member whose owner changed its key
// (the link, not the value, names the owner), and the refusals of a row id
// that names no row.
#include <gtest/gtest.h>

#include <string>

#include "../row/row_read_fixture.h"
#include "core/ref/ref_links.h"

namespace kivtest {
namespace {

class OwnerRowIdTest : public ReadTest {
  protected:
    void SetUp() override {
        ReadTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openRead());
    }
    // The owner of mem's row slot as "r<row id>", or the code and info.
    std::string ownerOf(KIV_ROWID_T member) {
        KIV_ROWID_T owner = 99;
        clearRecord();
        const KIV_RETCODE rc = read_owner_rowid(refOf("mem"), member, &owner, err(), db_);
        return rc == sOKAY ? "r" + std::to_string(owner) : outcome(rc);
    }
};

TEST_F(OwnerRowIdTest, TheOwnerOfAMemberRow) {
    EXPECT_EQ("r" + std::to_string(rid(1)), ownerOf(rid(1)));
    EXPECT_EQ("r0", ownerOf(rid(2)));
    ASSERT_NO_FATAL_FAILURE(renumberOwner(11));
    EXPECT_EQ("r" + std::to_string(rid(1)), ownerOf(rid(1)));

    ASSERT_EQ(sOKAY, delete_row(nullptr, table("mem"), 2, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                                err(), dbi()));
    EXPECT_EQ(std::to_string(eDELETED) + " read_owner_rowid", ownerOf(rid(2)));
    EXPECT_EQ(std::to_string(eINVROWIDVAL) + " read_owner_rowid", ownerOf(rid(0)));
    EXPECT_EQ(std::to_string(eINVROWIDVAL) + " read_owner_rowid", ownerOf(kiv_rowidEncode(1, 1)));
}

} // namespace
} // namespace kivtest
