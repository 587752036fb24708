// userlist_test.cpp - the login list: entries by user name, the time-out of
// an entry not used for a while, and the deletion of the encryption objects
// the list owns through their delete slot.
#include <algorithm>
#include <memory>
#include <vector>

#include "../http_fixture.h"
#include "base/stored/encrypt_head.h"

// A stand-in for the encryption library's object: the head the lower
// libraries read first, then a field of its own.
struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    int id;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace {

std::vector<int> deleted;

void deleteFake(KIV_ENCRYPT enc) {
    deleted.push_back(enc->id);
    delete enc;
}

KIV_ENCRYPT fake(int id) {
    auto *e = new KIV_ENCRYPT_S{};
    e->head.delFcn = deleteFake;
    e->id = id;
    return e;
}

class LoginListTest : public httptest::HttpServerTest {
  protected:
    void SetUp() override {
        deleted.clear();
        HttpServerTest::SetUp();
    }
    ZHS_USERLIST *entry(const char *name) const {
        for (ZHS_USERLIST *u = g()->accessList; u != nullptr; u = u->next)
            if (std::strcmp(u->username, name) == 0) return u;
        return nullptr;
    }
};

TEST_F(LoginListTest, EachUserFindsItsOwnEntry) {
    KIV_ENCRYPT ann = fake(1), bob = fake(2);
    ASSERT_EQ(http_setUserLogin(h_, "ann", ann), sOKAY);
    ASSERT_EQ(http_setUserLogin(h_, "bob", bob), sOKAY);
    KIV_ENCRYPT got = nullptr;
    EXPECT_EQ(http_getUserLogin(h_, "ann", 0, &got), sOKAY);
    EXPECT_EQ(got, ann);
    EXPECT_EQ(http_getUserLogin(h_, "bob", 60, &got), sOKAY);
    EXPECT_EQ(got, bob);
    // Names are compared byte for byte.
    got = fake(99);
    KIV_ENCRYPT untouched = got;
    EXPECT_EQ(http_getUserLogin(h_, "Ann", 0, &got), sNOTFOUND);
    EXPECT_EQ(got, untouched);
    deleteFake(untouched);
    deleted.clear();
    // Setting a known name replaces its object in the same entry.
    KIV_ENCRYPT ann2 = fake(3);
    ASSERT_EQ(http_setUserLogin(h_, "ann", ann2), sOKAY);
    EXPECT_EQ(http_getUserLogin(h_, "ann", 0, &got), sOKAY);
    EXPECT_EQ(got, ann2);
    EXPECT_EQ(g()->accessList->next->next, nullptr); // two entries
    deleteFake(ann);                                 // the replaced object stays the caller's
    deleted.clear();
}

TEST_F(LoginListTest, EntryNotUsedWithinTheTimeoutGivesNoObject) {
    KIV_ENCRYPT e = fake(1);
    ASSERT_EQ(http_setUserLogin(h_, "ann", e), sOKAY);
    entry("ann")->last_access = psp_timeSecs() - 61;
    KIV_ENCRYPT got = e;
    EXPECT_EQ(http_getUserLogin(h_, "ann", 60, &got), sOKAY);
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(entry("ann"), nullptr); // the entry stays
    // Without time-out the entry is found, and its use renews it.
    EXPECT_EQ(http_getUserLogin(h_, "ann", 0, &got), sOKAY);
    EXPECT_EQ(got, e);
    EXPECT_EQ(http_getUserLogin(h_, "ann", 60, &got), sOKAY);
    EXPECT_EQ(got, e);
}

TEST_F(LoginListTest, RemovalAndClosingDeleteTheObjects) {
    ASSERT_EQ(http_setUserLogin(h_, "ann", fake(1)), sOKAY);
    ASSERT_EQ(http_setUserLogin(h_, "bob", fake(2)), sOKAY);
    ASSERT_EQ(http_setUserLogin(h_, "cid", fake(3)), sOKAY);
    EXPECT_EQ(http_removeUserLogin(h_, "bob"), sOKAY);
    EXPECT_EQ(deleted, std::vector<int>{2});
    EXPECT_EQ(http_removeUserLogin(h_, "bob"), sNOTFOUND);
    KIV_ENCRYPT got = nullptr;
    EXPECT_EQ(http_getUserLogin(h_, "bob", 0, &got), sNOTFOUND);
    http_closeServer(h_);
    h_ = nullptr;
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3}));
}

TEST_F(LoginListTest, NullArguments) {
    KIV_ENCRYPT e = fake(1);
    KIV_ENCRYPT got = nullptr;
    EXPECT_EQ(http_setUserLogin(h_, nullptr, e), eINVNULLARG);
    EXPECT_EQ(http_setUserLogin(h_, "ann", nullptr), eINVNULLARG);
    EXPECT_EQ(http_getUserLogin(h_, nullptr, 0, &got), eINVNULLARG);
    EXPECT_EQ(http_removeUserLogin(h_, nullptr), eINVNULLARG);
    EXPECT_EQ(g()->accessList, nullptr);
    deleteFake(e);
}

// Every allocation of a new entry may fail: the result is eNOMEMORY, the
// list is as it was and nothing stays allocated.
struct LoginMade {
    ZHS_PARAMS params{};
    ZHS_HANDLE_INT h = nullptr;
    KIV_ENCRYPT enc = fake(7);
    ~LoginMade() {
        KIV_ENCRYPT owned = nullptr;
        if (http_getUserLogin(h, "new", 0, &owned) != sOKAY) deleteFake(enc); // not taken by the list
        http_closeServer(h);
    }
    std::string dump() const {
        std::string s;
        for (const ZHS_USERLIST *u = static_cast<ZHS_GLOBAL_CTX *>(h)->accessList; u != nullptr; u = u->next)
            s += std::string(u->username) + ";";
        return s;
    }
};

TEST(LoginListFaultTest, FailedNewEntryLeavesTheListAsItWas) {
    httptest::runAllocFaultLoop<LoginMade>(
        "setUserLogin",
        [](LoginMade &m) {
            EXPECT_EQ(http_initServer(&m.params, nullptr, &m.h), sOKAY);
            EXPECT_EQ(http_setUserLogin(m.h, "old", fake(1)), sOKAY);
        },
        [](LoginMade &m) { return http_setUserLogin(m.h, "new", m.enc); });
}

} // namespace
