// dbo_changes_test.cpp - the change tree of a transaction on disk: how a
// change meets the one the tree holds for its slot (combined, refused,
// taken out of a delete range, swallowed by one).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tfs/embed/dbo/dbo_write.h"
#include "kivtest.h"

namespace {

// A pool that knows which changes it handed out and which came back.
struct Pool {
    std::set<KIV_CHANGE_DISK *> live;
    int givenBack = 0;
    static KIV_RETCODE allocate(KIV_CHANGE_DISK **p, void *ctx) {
        *p = new KIV_CHANGE_DISK{};
        static_cast<Pool *>(ctx)->live.insert(*p);
        return sOKAY;
    }
    static void release(KIV_CHANGE_DISK *c, void *ctx) {
        auto *pool = static_cast<Pool *>(ctx);
        EXPECT_EQ(1u, pool->live.erase(c)) << "a change given back twice or never handed out";
        ++pool->givenBack;
        delete c;
    }
    ~Pool() {
        for (KIV_CHANGE_DISK *c : live) delete c;
    }
};

// "a5" action a at slot 5 of drawer 2; "r5+3" a delete range of 3 from slot 5.
struct C {
    uint16_t action;
    KIV_SLOT slot;
    uint16_t length = 1;
};

std::string show(const KIV_CHANGE_DISK *c) {
    std::string s = std::to_string(c->action) + "@" + std::to_string(c->slot);
    if (c->action == KIV_DELETE_RANGE_ACTION) s += "+" + std::to_string(c->ond.num_deleted);
    return s;
}

constexpr uint16_t kIns = KIV_INSERT_ACTION, kUpd = KIV_UPDATE_ACTION, kDel = KIV_DELETE_ACTION,
                   kRange = KIV_DELETE_RANGE_ACTION;

class ChangeTreeTest : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, B_BT_CREATE("Change list", compare_change_disk_by_slot, 32, 0, nullptr, &tree_));
    }
    void TearDown() override {
        free_changes(tree_, Pool::release, &pool_);
        b_btDestroy(tree_);
    }
    KIV_CHANGE_DISK *make(const C &c) {
        KIV_CHANGE_DISK *p = nullptr;
        EXPECT_EQ(sOKAY, Pool::allocate(&p, &pool_));
        p->drawerId = 2;
        p->slot = c.slot;
        p->action = c.action;
        if (c.action == kRange) p->ond.num_deleted = c.length;
        return p;
    }
    std::string contents() {
        std::string s;
        for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(tree_)); c != nullptr;
             c = static_cast<KIV_CHANGE_DISK *>(b_btNext(tree_)))
            s += (s.empty() ? "" : " ") + show(c);
        return s;
    }
    B_BT tree_ = nullptr;
    Pool pool_;
};

TEST_F(ChangeTreeTest, SecondChangeOfASlot) {
    struct Case {
        const char *what;
        std::vector<C> held;
        C added;
        KIV_RETCODE want;
        std::string after;
        int givenBack;
    };
    const Case cases[] = {
        // A combined action replaces the single change it meets.
        {"insert then insert-update", {{kIns, 5}}, {KIV_INSERT_UPDATE_ACTION, 5}, sOKAY, "4@5", 1},
        {"insert then insert-delete", {{kIns, 5}}, {KIV_INSERT_DELETE_ACTION, 5}, sOKAY, "3@5", 1},
        {"update then update-update", {{kUpd, 5}}, {KIV_UPDATE_UPDATE_ACTION, 5}, sOKAY, "5@5", 1},
        {"update then update-delete", {{kUpd, 5}}, {KIV_UPDATE_DELETE_ACTION, 5}, sOKAY, "6@5", 1},
        {"delete then delete-insert", {{kDel, 5}}, {KIV_DELETE_INSERT_ACTION, 5}, sOKAY, "7@5", 1},
        // A plain second change is refused, the tree unchanged.
        {"insert then update", {{kIns, 5}}, {kUpd, 5}, eDUPLICATE, "1@5", 0},
        {"update then delete", {{kUpd, 5}}, {kDel, 5}, eDUPLICATE, "0@5", 0},
        {"delete then insert", {{kDel, 5}}, {kIns, 5}, eDUPLICATE, "2@5", 0},
        {"insert then vacuum move", {{kIns, 5}}, {KIV_VACUUM_MOVE_ACTION, 5}, eDUPLICATE, "1@5", 0},
        // A change with data takes its slot out of a delete range.
        {"range gives up its first slot", {{kRange, 10, 5}}, {kIns, 10}, sOKAY, "1@10 8@11+4", 0},
        {"range gives up its last slot", {{kRange, 10, 5}}, {kUpd, 14}, sOKAY, "8@10+4 0@14", 0},
        {"range cut in two", {{kRange, 10, 5}}, {kIns, 12}, sOKAY, "8@10+2 1@12 8@13+2", 0},
        {"range of one goes", {{kRange, 10, 1}, {kIns, 11}}, {kIns, 10}, sOKAY, "1@10 1@11", 1},
        {"delete-insert in a range", {{kRange, 10, 3}}, {KIV_DELETE_INSERT_ACTION, 11}, sOKAY, "8@10+1 7@11 8@12+1", 0},
        // Changes without data cannot be taken out of a range.
        {"delete in a range", {{kRange, 10, 5}}, {kDel, 12}, eDUPLICATE, "8@10+5", 0},
        {"insert-delete in a range", {{kRange, 10, 5}}, {KIV_INSERT_DELETE_ACTION, 10}, eDUPLICATE, "8@10+5", 0},
        // A new range swallows what it covers and widens over ranges.
        {"range swallows singles", {{kIns, 3}, {kUpd, 5}, {kDel, 9}}, {kRange, 2, 5}, sOKAY, "8@2+5 2@9", 2},
        {"range widens over a range", {{kIns, 1}, {kRange, 8, 4}}, {kRange, 5, 5}, sOKAY, "1@1 8@5+7", 1},
        {"range joins two ranges", {{kRange, 0, 3}, {kIns, 4}, {kRange, 6, 3}}, {kRange, 2, 5}, sOKAY, "8@0+9", 3},
        {"range inside a range", {{kRange, 0, 10}}, {kRange, 3, 2}, sOKAY, "8@0+10", 1},
        {"range touching none", {{kIns, 4}}, {kRange, 5, 2}, sOKAY, "1@4 8@5+2", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        pool_.givenBack = 0;
        for (const C &h : c.held) ASSERT_EQ(sOKAY, b_btAdd(tree_, make(h)));
        DBO_CHANGE_CTX cx{tree_, Pool::allocate, Pool::release, &pool_};
        KIV_CHANGE_DISK *added = make(c.added);
        EXPECT_EQ(c.want, add_change_fcn(added, &cx));
        EXPECT_EQ(c.after, contents());
        EXPECT_EQ(c.givenBack, pool_.givenBack);
        // A refused change stays the caller's; every other one is held by the tree.
        EXPECT_EQ(c.want == sOKAY, b_btFind(tree_, added) == added);
        const size_t held = b_btCount(tree_) + (c.want == sOKAY ? 0 : 1);
        EXPECT_EQ(held, pool_.live.size()) << "changes neither held nor given back";
        b_btCheck(tree_);
        if (c.want != sOKAY) Pool::release(added, &pool_);
    }
}

// The same slot in another drawer is another change.
TEST_F(ChangeTreeTest, DrawersAreApart) {
    DBO_CHANGE_CTX cx{tree_, Pool::allocate, Pool::release, &pool_};
    ASSERT_EQ(sOKAY, add_change_fcn(make({kIns, 5}), &cx));
    KIV_CHANGE_DISK *other = make({kIns, 5});
    other->drawerId = 3;
    EXPECT_EQ(sOKAY, add_change_fcn(other, &cx));
    EXPECT_EQ(2u, b_btCount(tree_));
    free_changes(tree_, Pool::release, &pool_);
    EXPECT_EQ(0u, b_btCount(tree_));
    EXPECT_TRUE(pool_.live.empty());
}

} // namespace
