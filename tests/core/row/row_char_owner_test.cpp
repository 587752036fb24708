// row_char_owner_test.cpp - a reference whose owner key is a character
// column: inserting a member finds its owner by the text, an update moves it
// to the owner the new text names, a text no owner holds is refused, and
// an owner's new text cascades to its members and their key.
// The owner is found through a search value built from the member's
// referencing values, which must carry the whole text.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../values/values_fixture.h"
#include "row_action_fixture.h"

namespace {

using kivtest::text;

const char *const kCharOwnerDdl =
    "CREATE TABLE o (name VARCHAR(20) PRIMARY KEY, x INT32);\n"
    "CREATE TABLE m (x INT32, oname VARCHAR(20) REFERENCES o ON UPDATE CASCADE ON DELETE CASCADE, KEY (oname));\n";

class RowCharOwnerTest : public kivtest::ActionTest {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        openActions(kCharOwnerDdl);
    }
    KIV_SLOT addOwner(const char *name) { return add("o", {}, {{"name", text(name)}}); }
};

TEST_F(RowCharOwnerTest, MembersFindAndChangeTheirOwnerByText) {
    const KIV_SLOT alpha = addOwner("alpha");
    const KIV_SLOT beta = addOwner("beta");
    ASSERT_NE(0u, alpha);
    ASSERT_NE(0u, beta);
    const KIV_SLOT m1 = add("m", {{"x", 1}}, {{"oname", text("beta")}});
    const KIV_SLOT m2 = add("m", {{"x", 2}}, {{"oname", text("alpha")}});
    ASSERT_NE(0u, m1);
    ASSERT_NE(0u, m2);
    EXPECT_EQ(beta, ownerIn("m", m1));
    EXPECT_EQ(alpha, ownerIn("m", m2));
    EXPECT_EQ("'beta'", column(m1, "oname", "m"));

    // Moved to the other owner by a new text.
    KIV_ROW_VALUE rv = current(m1, "m");
    set(rv, "oname", text("alpha"));
    ASSERT_EQ(sOKAY, update(rv, m1));
    EXPECT_EQ(alpha, ownerIn("m", m1));
    std::vector<KIV_SLOT> members = memberList(alpha, refOf("m"));
    std::sort(members.begin(), members.end());
    EXPECT_EQ((std::vector<KIV_SLOT>{m1, m2}), members);
    EXPECT_TRUE(memberList(beta, refOf("m")).empty());

    // A text no owner holds.
    set(rv, "oname", text("gamma"));
    EXPECT_EQ(eREFINTEGRITY, update(rv, m1));
    EXPECT_EQ(alpha, ownerIn("m", m1));
    // rv holds the test's own texts: it is left to the handle's tag.

    // The owner's new text reaches both members, and the key over it.
    KIV_ROW_VALUE orv = current(alpha, "o");
    set(orv, "name", text("aleph"));
    ASSERT_EQ(sOKAY, update(orv, alpha));
    EXPECT_EQ("'aleph'", column(m1, "oname", "m"));
    EXPECT_EQ("'aleph'", column(m2, "oname", "m"));
    EXPECT_EQ(alpha, ownerIn("m", m2));
    EXPECT_EQ(total("m"), checkIndex(keyOn("oname", "m")));
}

} // namespace
