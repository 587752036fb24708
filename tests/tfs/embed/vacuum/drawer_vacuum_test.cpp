// drawer_vacuum_test.cpp - the drawer vacuum: one call moves the items of
// a drawer's lowest slots up to the smaller vacuum chunk size, across its
// ID-index pages, and refuses an entry with its top bit set without
// committing anything.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tfs/embed/tfs_bytes.h"
#include "vacuum_fixture.h"

namespace {

using vactest::Db;
using vactest::Model;

constexpr KIV_DRAWER kDrawer = 40;
constexpr size_t kItemBytes = 1000; // 63 blocks each
constexpr uint32_t kItemBlocks = 63;

class DrawerVacuum : public kivtest::TempDirTest {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(const std::string &n) const { return tmp_.path() + "/" + n; }

    VACUUM_DRAWER_CTX ctxOf(Db &db) const {
        return VACUUM_DRAWER_CTX{db.dbo, db.vac->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.vac};
    }
};

// Items of kItemBytes at the slots, and a neighbour drawer's item that no
// drawer vacuum of kDrawer may move.
Model fill(Db &db, const std::vector<KIV_SLOT> &slots) {
    Model model;
    std::vector<std::pair<vactest::Key, std::string>> writes;
    for (KIV_SLOT s : slots) {
        const vactest::Key k{kDrawer, s};
        model[k] = std::string(kItemBytes, static_cast<char>('a' + s % 26));
        writes.emplace_back(k, model[k]);
    }
    model[{41, 0}] = "other drawer";
    writes.emplace_back(vactest::Key{41, 0}, model[{41, 0}]);
    EXPECT_EQ(sOKAY, db.commit(writes));
    return model;
}

struct BudgetCase {
    const char *name;
    std::vector<KIV_SLOT> slots;
    uint32_t readBlocks, writeBlocks; // the chunk sizes in blocks
    std::set<KIV_SLOT> moved;
};

constexpr uint32_t items(uint32_t n) { return n * kItemBlocks; }

// The budget is min(read, write) chunk in blocks; the walk stops at the
// item whose size reaches it. Slots 8,190 and 8,191 are the last of page 0
// and the first of page 1.
const BudgetCase kBudgetCases[] = {
    {"read chunk smaller", {0, 2, 4, 6, 8, 10, 12, 14}, items(3) - 1, items(100), {0, 2, 4}},
    {"write chunk smaller", {0, 2, 4, 6, 8, 10, 12, 14}, items(100), items(2) - 1, {0, 2}},
    {"reached exactly", {0, 2, 4, 6}, items(2), items(2), {0, 2}},
    {"across a page", {3, 8190, 8191, 8192, 20000}, items(4) - 1, items(4) - 1, {3, 8190, 8191, 8192}},
    {"the whole drawer", {1, 5, 9000}, items(100), items(100), {1, 5, 9000}},
    {"under one block counts as one", {7, 8}, 0, 0, {7}},
};

TEST_F(DrawerVacuum, MovesTheBudgetOfTheLowestSlots) {
    int k = 0;
    for (const BudgetCase &c : kBudgetCases) {
        SCOPED_TRACE(c.name);
        Db db(dir("budget" + std::to_string(k++)));
        // A chunk of 0 blocks: 15 bytes.
        db.rec.config.vacuum_read_chunk_size = c.readBlocks == 0 ? 15 : c.readBlocks * PACK_BLOCK_SIZE;
        db.rec.config.vacuum_write_chunk_size = c.writeBlocks == 0 ? 15 : c.writeBlocks * PACK_BLOCK_SIZE;
        db.rec.config.pack_write_chunk_size = 2 * kItemBlocks * PACK_BLOCK_SIZE; // several partial marks
        ASSERT_EQ(sOKAY, db.open(true));
        const Model model = fill(db, c.slots);
        std::map<KIV_SLOT, uint64_t> before;
        for (KIV_SLOT s : c.slots) before[s] = db.where(kDrawer, s);
        const uint64_t other = db.where(41, 0);
        const uint64_t end = db.end();

        VACUUM_DRAWER_CTX vx = ctxOf(db);
        ASSERT_EQ(sOKAY, vacuumDrawerFcn(kDrawer, &vx));
        for (KIV_SLOT s : c.slots) {
            if (c.moved.count(s) != 0) {
                EXPECT_GE(db.where(kDrawer, s), end) << "slot " << s << " was not moved";
            } else {
                EXPECT_EQ(before[s], db.where(kDrawer, s)) << "slot " << s << " was moved";
            }
        }
        EXPECT_EQ(other, db.where(41, 0));
        EXPECT_EQ(0u, b_btCount(db.vac->data.d->btChanges));
        EXPECT_EQ(model, db.read(model));
        const auto held = db.liveBlocks();
        ASSERT_EQ(sOKAY, db.rebuild());
        EXPECT_EQ(held, db.liveBlocks());
        EXPECT_EQ(model, db.read(model));
    }
}

// An entry with its top bit set ends the walk with eNOTIMPLEMENTED: the
// moves made before it are given back, nothing is written, and the
// instance serves the next call.
TEST_F(DrawerVacuum, AnEntryWithItsTopBitSetIsNotImplemented) {
    Db db(dir("topbit"));
    ASSERT_EQ(sOKAY, db.open(true));
    const Model model = fill(db, {0, 1, 2, 3, 4, 5});
    std::vector<uint64_t> before;
    for (KIV_SLOT s = 0; s < 6; ++s) before.push_back(db.where(kDrawer, s));

    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        ASSERT_EQ(sOKAY, idindex_find_drawer(db.ix(), kDrawer, &drawer));
    }
    auto flipTopBit = [&] {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        ID_INDEX_ENTRY_HANDLE h{};
        uint64_t e = 0;
        ASSERT_EQ(sOKAY, idindex_access_entry(db.ix(), drawer, 3, 0, &h, &e, nullptr, nullptr));
        kiv::tfs::putBE64(h.drawer_page + kiv::tfs::itemEntryOffset(h.offset), e ^ (1ull << 63));
        idindex_release_page(db.ix(), h.page_handle, KIV_TRUE);
    };
    flipTopBit();
    const uint64_t end = db.end();
    VACUUM_DRAWER_CTX vx = ctxOf(db);
    EXPECT_EQ(eNOTIMPLEMENTED, vacuumDrawerFcn(kDrawer, &vx));
    EXPECT_EQ(end, db.end()) << "a mark was written";
    EXPECT_EQ(0u, b_btCount(db.vac->data.d->btChanges));
    for (KIV_SLOT s = 0; s < 3; ++s) EXPECT_EQ(before[s], db.where(kDrawer, s));

    flipTopBit();
    ASSERT_EQ(sOKAY, vacuumDrawerFcn(kDrawer, &vx));
    for (KIV_SLOT s = 0; s < 6; ++s) EXPECT_GE(db.where(kDrawer, s), end);
    EXPECT_EQ(model, db.read(model));
}

// The moves commit as the instance's transaction: an instance with changes
// of its own is refused, and those changes stay for its commit.
TEST_F(DrawerVacuum, AnInstanceWithARunningTransactionIsRefused) {
    Db db(dir("busy"));
    ASSERT_EQ(sOKAY, db.open(true));
    Model model = fill(db, {0, 1});
    KIV_BUFFER b{};
    b_buffInit(&b, db.tag);
    ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&b, "pending", 7));
    KIV_ITEM it{};
    it.drawerId = kDrawer;
    it.slot = 9;
    it.state = KIV_ITEM_EXIST;
    it.buffer = &b;
    KIV_DRAWER_UPDATES u{kDrawer, 1, 0, 0};
    ASSERT_EQ(sOKAY, dbo_write_items(db.dbo, db.user, 1, &u, &it, nullptr, nullptr));
    VACUUM_DRAWER_CTX vx{db.dbo, db.user->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.user};
    EXPECT_EQ(eTRACTIVE, vacuumDrawerFcn(kDrawer, &vx));
    {
        kiv::psp::SemLock lock(db.dbo->sem, kiv::psp::LockRank::TfsObject);
        EXPECT_EQ(eTRACTIVE,
                  pack_vacuum_pack(db.pack(), db.user->data.d, db.ix(), 0, 1, 1, 1, dboi_allocate_change_disk,
                                   dboi_free_change_disk, db.user, KIV_TRANS_UNSAFE));
    }
    ASSERT_EQ(sOKAY, dbo_commit(db.dbo, db.user));
    model[{kDrawer, 9}] = "pending";
    EXPECT_EQ(model, db.read(model));
    b_buffTerm(&b);
}

} // namespace
