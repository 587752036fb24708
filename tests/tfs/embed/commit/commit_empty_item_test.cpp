// commit_empty_item_test.cpp - items of 0 bytes and the pack usage. An item
// of 0 bytes takes no block, yet its insert lies in a partial mark of a
// pack: a rebuild from the packs finds it only while that pack is there.
// So it counts as live in its pack's usage, and a commit that deletes the
// other items of the pack must not make the pack deletable while the item
// still points into it; once it moves (vacuum) or goes, the pack may go.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../vacuum/vacuum_fixture.h"

namespace {
namespace commit_empty_item_test {

using kiv::tfs::packOf;
using vactest::Db;
using vactest::Key;
using vactest::Model;

constexpr KIV_DRAWER kDrawer = 40;
const Key kEmpty{kDrawer, 0};
const Key kFull{kDrawer, 1};

class CommitEmptyItem : public kivtest::TempDirTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
};

// After the rebuild, the usage is what a rebuild computes from the packs
// (the one before it, from commits, must agree).
void expectUsageAsRebuilt(Db &db) {
    const auto held = db.liveBlocks();
    ASSERT_EQ(sOKAY, db.rebuild());
    EXPECT_EQ(held, db.liveBlocks()) << "the usage the commits left differs from a rebuild's";
}

struct Case {
    const char *name;
    // What happens after the commit that deletes the pack's only item of
    // blocks; the model is what the drawer must hold after it.
    std::function<void(Db &, Model &)> then;
    bool packStays; // pack 0 is still there after an ID-index flush
};

// Pack 0 gets an item of 0 bytes and one of 100 bytes in one transaction;
// pack 1 starts; a user commit deletes the item of 100 bytes; the ID index
// is flushed (which deletes the packs nothing needs) and then, in every
// case, rebuilt from the packs.
TEST_F(CommitEmptyItem, ThePackOfAnItemOfZeroBytesStaysUntilTheItemLeavesIt) {
    const std::vector<Case> cases = {
        {"nothing more", [](Db &, Model &) {}, true},
        {"closed and opened again (recovery redoes the commits)",
         [](Db &db, Model &) {
             ASSERT_EQ(sOKAY, db.close());
             ASSERT_EQ(sOKAY, db.open(false));
         },
         true},
        {"the item of 0 bytes deleted too",
         [](Db &db, Model &model) {
             ASSERT_EQ(sOKAY, db.commit({}, {kEmpty}));
             model.erase(kEmpty);
         },
         false},
        {"the item of 0 bytes updated (now in pack 1)",
         [](Db &db, Model &model) {
             ASSERT_EQ(sOKAY, db.commit({{kEmpty, ""}}));
             model[kEmpty] = "";
         },
         false},
        {"pack 0 vacuumed",
         [](Db &db, Model &) {
             EXPECT_GT(db.vacuumPack(0), 0);
             EXPECT_EQ(1u, packOf(db.where(kEmpty.first, kEmpty.second))) << "the item was not moved";
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Db db(tmp_.path() + "/" + std::to_string(&c - cases.data()));
        ASSERT_EQ(sOKAY, db.open(true));
        Model model{{kEmpty, ""}, {kFull, std::string(100, 'x')}};
        ASSERT_EQ(sOKAY, db.commit({{kEmpty, ""}, {kFull, std::string(100, 'x')}}));
        ASSERT_EQ(sOKAY, db.nextPack());
        ASSERT_EQ(1u, db.currentPack());
        ASSERT_EQ(sOKAY, db.commit({}, {kFull}));
        model.erase(kFull);
        EXPECT_EQ(model, db.read(model));
        c.then(db, model);
        ASSERT_EQ(sOKAY, db.flush());
        EXPECT_EQ(c.packStays, pack_find_file(db.pack(), 0) != nullptr);
        EXPECT_EQ(model, db.read(model));
        expectUsageAsRebuilt(db);
        EXPECT_EQ(model, db.read(model)) << "the rebuild from the packs lost an item";
        ASSERT_EQ(sOKAY, db.close());
        ASSERT_EQ(sOKAY, db.open(false));
        EXPECT_EQ(model, db.read(model));
    }
}

// Usage counted before items of 0 bytes counted (one block less for each)
// is derived data: a rebuild from the packs counts them.
TEST_F(CommitEmptyItem, ARebuildCountsItemsOfZeroBytesInUsageStoredWithout) {
    Db db(tmp_.path() + "/old");
    ASSERT_EQ(sOKAY, db.open(true));
    ASSERT_EQ(sOKAY, db.commit({{kEmpty, ""}, {{kDrawer, 2}, ""}, {kFull, std::string(100, 'x')}}));
    const uint32_t counted = db.liveBlocks().at(0);
    EXPECT_EQ(2u + 7u, counted) << "two items of 0 bytes and one of 7 blocks";
    {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(db.ix(), 0, IDINDEX_KEEP_U32,
                                                                                         7, IDINDEX_KEEP_U64));
    }
    ASSERT_EQ(sOKAY, db.rebuild());
    EXPECT_EQ(counted, db.liveBlocks().at(0));
}

} // namespace commit_empty_item_test
} // namespace
