// items_empty_test.cpp - items of 0 bytes through the dispatch, on disk and
// in memory: written as the first write of a database, among other items,
// updated to and from 0 bytes and deleted, committed, and read back after
// every way of opening the database again (from the flushed ID index, by
// recovery redoing the commits, by a forced rebuild of the ID index).

#include <filesystem>

#include "tfs/embed/idindex/idindex_ops.h"
#include "items_fixture.h"

namespace {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::ItemsServer;

// One committed transaction: its write calls.
using Transaction = std::vector<std::vector<DrawerWrite>>;

struct EmptyCase {
    const char *name;
    std::vector<Transaction> transactions;
};

// What the model of drawer -> slot -> bytes becomes after a write call.
void apply(std::map<KIV_DRAWER, std::map<KIV_SLOT, Bytes>> &model, const std::vector<DrawerWrite> &call) {
    for (const DrawerWrite &w : call) {
        for (const auto &[s, b] : w.inserts) model[w.drawer][s] = b;
        for (const auto &[s, b] : w.updates) model[w.drawer][s] = b;
        for (KIV_SLOT s : w.deletes) model[w.drawer].erase(s);
    }
}

const EmptyCase kCases[] = {
    {"FirstWriteOfTheDatabase", {{{{DrawerWrite{12, {{0, ""}}, {}, {}}}}}}},
    {"AmongOtherItems",
     {{{{DrawerWrite{12, {{0, "a"}, {1, ""}, {2, Bytes(40, 'b')}, {3, ""}}, {}, {}},
         DrawerWrite{13, {{7, ""}, {8, "c"}}, {}, {}}}},
       {{DrawerWrite{12, {{4, ""}}, {}, {}}}}}}},
    {"UpdatedToZeroBytes",
     {{{{DrawerWrite{12, {{0, "abc"}, {1, Bytes(33, 'x')}}, {}, {}}}}},
      {{{DrawerWrite{12, {}, {{0, ""}, {1, ""}}, {}}}}}}},
    {"UpdatedFromZeroBytes",
     {{{{DrawerWrite{12, {{0, ""}, {1, ""}}, {}, {}}}}},
      {{{DrawerWrite{12, {}, {{0, "now some bytes"}, {1, ""}}, {}}}}}}},
    {"DeletedAndInsertedAgain",
     {{{{DrawerWrite{12, {{0, ""}, {1, ""}, {2, "two"}}, {}, {}}}}},
      {{{DrawerWrite{12, {}, {}, {0, 2}}}}},
      {{{DrawerWrite{12, {{0, ""}}, {}, {}}}}}}},
};

class ItemEmptyTest : public ItemsServer {
  protected:
    using Model = std::map<KIV_DRAWER, std::map<KIV_SLOT, Bytes>>;

    // Commits the case's transactions through user 0 and gives the model.
    Model commitCase(const EmptyCase &c) {
        Model model;
        for (const Transaction &t : c.transactions) {
            for (const auto &call : t) {
                EXPECT_EQ(sOKAY, write(0, call));
                apply(model, call);
            }
            EXPECT_EQ(sOKAY, op(0, DB_OP_COMMIT));
        }
        return model;
    }
    // Both users read exactly the model in every drawer it names; on disk
    // the drawer's first ID-index page counts every item it holds, so that
    // later inserts and deletes keep the page as long as it is needed.
    void checkModel(const Model &model, const char *when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(db(0) != 0 && db(1) != 0) << "the database did not open";
        const std::vector<KIV_SLOT> slots{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        for (const auto &[drawer, items] : model) {
            for (int u = 0; u < 2; ++u) EXPECT_EQ(expect(items, slots), read(u, drawer, slots)) << "user " << u;
            // The search for live slots finds items of 0 bytes too.
            KIV_FIRST_UNDELETED_ITEM_SLOT q{};
            q.drawerId = drawer;
            q.firstSlot = 0;
            q.lastSlot = 9;
            EXPECT_EQ(items.empty() ? sNOTFOUND : sOKAY, tx_dbGetFirstUndeletedItemSlot(user(1), db(1), &q));
            if (!items.empty()) {
                EXPECT_EQ(items.begin()->first, q.foundSlot);
            }
            if (!disk()) continue;
            kivtest::ObjectLock lock(dbo());
            ID_INDEX_DRAWER_INFO *d = nullptr;
            uint32_t used = 0;
            uint64_t pageID = 0;
            if (idindex_find_drawer(dbo()->idindex, drawer, &d) == sOKAY) {
                ASSERT_EQ(sOKAY, idindex_get_num_used(dbo()->idindex, d, 0, &used, &pageID, nullptr, nullptr));
            }
            EXPECT_EQ(items.size(), used) << "used entries of drawer " << drawer;
        }
    }
};

TEST_P(ItemEmptyTest, CommittedZeroByteItemsReadBackAfterEveryReopen) {
    for (const EmptyCase &c : kCases) {
        SCOPED_TRACE(c.name);
        closeDb();
        std::filesystem::remove_all(path_);
        options_.clear();
        openDb();
        const Model model = commitCase(c);
        checkModel(model, "committed");
        if (!disk()) continue;
        // Recovery redoes the commits: nothing flushed the ID index.
        reopen();
        checkModel(model, "after recovery redid the commits");
        // From the flushed ID index.
        ASSERT_EQ(sOKAY, op(0, DB_OP_FLUSHIDINDEX));
        reopen();
        checkModel(model, "after a flush");
        // A forced rebuild from the pack files.
        options_ = "rebuild_idindex=true";
        reopen();
        checkModel(model, "after a rebuild");
        options_.clear();
        reopen();
        checkModel(model, "after the rebuild, reopened");
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, ItemEmptyTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
