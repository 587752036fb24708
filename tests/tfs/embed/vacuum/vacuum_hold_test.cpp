// vacuum_hold_test.cpp - the vacuum beside pack files that cannot go yet
// and pack files that it empties: a pack a running snapshot holds keeps its
// file through vacuum requests (the snapshot reads its old versions there)
// and the requests end instead of going round; the snapshot's end lets it
// go. Packs a vacuum empties lose their files with the request, without a
// flush asked by anyone.

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "../items/items_fixture.h"
#include "tfs/embed/idindex/idindex_ops.h"
#include "psp/psp_lock.h"
#include "vacuum_server_fixture.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {
namespace vacuum_hold_test {

using vacreq::kDrawer;
using vacreq::Model;

class VacuumHold : public vacreq::VacuumServer {
  protected:
    void TearDown() override {
        if (otherDb_ != 0) {
            EXPECT_EQ(sOKAY, tx_dbClose(other_, otherDb_, KIV_ENC_NONE, 0, nullptr));
        }
        if (other_ != 0) {
            EXPECT_EQ(sOKAY, txt_logout(other_));
        }
        VacuumServer::TearDown();
    }
    // A second user with "vac" open for sharing.
    void openOther() {
        other_ = login("alice");
        ASSERT_EQ(sOKAY, tx_dbOpen(other_, "vac", KIV_OPEN_SHARED, "storage=ONDISK;durability=UNSAFE", KIV_ENC_NONE, 0,
                                   nullptr, &otherDb_));
    }
    KIV_RETCODE snapshotStart(TXID *id) {
        KIV_DRAWER_TIMESTAMP ts{kDrawer, 0};
        return tx_dbSnapshotStart(other_, otherDb_, 1, &ts, id);
    }
    // What the second user reads of the model's slots at its snapshot.
    Model readAt(const Model &model, TXID version) {
        kivtest::Tag tag;
        Model seen;
        KIV_ITEMS its{};
        its.drawerId = kDrawer;
        std::vector<KIV_BUFFER> bufs(model.size());
        for (const auto &[slot, bytes] : model) {
            KIV_ITEM &it = its.items[its.count];
            b_buffInit(&bufs[its.count], tag);
            it.drawerId = kDrawer;
            it.slot = slot;
            it.version = version;
            it.buffer = &bufs[its.count++];
        }
        EXPECT_EQ(sOKAY, tx_dbReadItems(other_, otherDb_, &its));
        for (uint32_t k = 0; k < its.count; ++k) {
            if (its.items[k].state == KIV_ITEM_EXIST)
                seen[its.items[k].slot] = std::string(bufs[k].data.str, bufs[k].len);
            b_buffTerm(&bufs[k]);
        }
        return seen;
    }
    std::string packFile(KIV_PACK_ID id) const {
        char name[32];
        std::snprintf(name, sizeof name, "p%08x.pack", id);
        return name;
    }
    bool fileExists(KIV_PACK_ID id) {
        return itemtest::filesOf(std::string(root()) + "/vac.kiv").count(packFile(id)) != 0;
    }
    // One default pass at a time, as the vacuum thread runs them: true when
    // one soon reports nothing done.
    bool passesEnd() {
        KIV_BOOL_T vacuumed = KIV_TRUE;
        for (int i = 0; i < 4 && vacuumed; ++i)
            if (dboi_vacuum(dboi(), "", KIV_FALSE, &vacuumed) != sOKAY) return false;
        return vacuumed == KIV_FALSE;
    }

    TX_USER other_ = 0;
    TX_DB otherDb_ = 0;
};

// Alice's snapshot holds the first pack. Bob updates half of its items, a
// "best" vacuum moves the other half away and Bob updates them all again:
// nothing of the pack is live, yet its file stays while the snapshot reads
// the old versions from it, and every request (looping ones too) returns.
// The snapshot's end lets the file go.
TEST_F(VacuumHold, AHeldPackStaysThroughVacuumsUntilItsSnapshotEnds) {
    ASSERT_EQ(sOKAY, open("vacuum_percentage=100"));
    openOther();
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(40, "a"), true));
    const Model old = model;
    ASSERT_EQ(sOKAY, newPack());
    const KIV_PACK_ID first = packs().begin()->first;
    TXID id = 0;
    ASSERT_EQ(sOKAY, snapshotStart(&id));
    ASSERT_EQ(first, idindex_lowest_held_pack(dbo()->idindex));

    ASSERT_EQ(sOKAY, put(model, items(40, "b", 2), false));
    ASSERT_EQ(sOKAY, vacuum("best=true"));
    EXPECT_EQ(0u, inUse(first));
    ASSERT_EQ(sOKAY, put(model, items(40, "c"), false));
    ASSERT_EQ(sOKAY, newPack());
    ASSERT_EQ(sOKAY, put(model, items(40, "d", 4), false)); // the one before, finalized, is partly dead

    for (const char *opts : {"", "best=true", "first=true", "best=true;new_pack=true", "drawers=12"}) {
        SCOPED_TRACE(opts);
        EXPECT_EQ(sOKAY, vacuum(opts));
        EXPECT_TRUE(fileExists(first)) << "held";
        EXPECT_TRUE(old == readAt(old, id)) << "the snapshot reads its versions";
    }
    EXPECT_TRUE(passesEnd());
    EXPECT_TRUE(fileExists(first));
    EXPECT_TRUE(model == read(model));

    // The vacuum that emptied it brought a flush: the end deletes it.
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(other_, otherDb_, id));
    EXPECT_FALSE(fileExists(first)) << "the end let it go";
    EXPECT_EQ(0u, packs().count(first));
    EXPECT_EQ(sOKAY, vacuum(""));
    EXPECT_TRUE(model == read(model, kDrawer, other_, otherDb_));
    close();
    ASSERT_EQ(sOKAY, open());
    EXPECT_TRUE(model == read(model));
}

// A held pack without usage but with a size (as an index read back from
// disk may record it) is due under any percentage. A pass takes its size
// away, which takes it out of the choice: the passes end, nothing keeps
// waking the thread, and the file stays for the snapshot.
TEST_F(VacuumHold, AHeldPackWithoutUsageButWithASizeIsChosenOnce) {
    ASSERT_EQ(sOKAY, open());
    openOther();
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(20, "a"), true));
    const Model old = model;
    ASSERT_EQ(sOKAY, newPack());
    const KIV_PACK_ID first = packs().begin()->first;
    TXID id = 0;
    ASSERT_EQ(sOKAY, snapshotStart(&id));
    ASSERT_EQ(sOKAY, put(model, items(20, "b"), false));
    ASSERT_EQ(sOKAY, tx_dbOperation(user_, db_, DB_OP_FLUSHIDINDEX)); // only the hold keeps the file
    ASSERT_TRUE(fileExists(first));
    const auto due = [&](KIV_PACK_ID *which) {
        kiv::psp::SemLock lock(dbo()->sem, kiv::psp::LockRank::TfsObject);
        KIV_BOOL_T doVacuum = KIV_FALSE;
        EXPECT_EQ(sOKAY, pack_vacuum_check(dbo()->data.d->pack, dbo()->idindex, 20, UINT64_MAX, &doVacuum, which));
        return doVacuum != KIV_FALSE;
    };
    {
        kiv::psp::SemLock lock(dbo()->sem, kiv::psp::LockRank::TfsObject);
        ASSERT_EQ(sOKAY, idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
                             dbo()->idindex, first, 64, IDINDEX_KEEP_U32, IDINDEX_KEEP_U64));
    }
    KIV_PACK_ID which = 0;
    ASSERT_TRUE(due(&which));
    EXPECT_EQ(first, which);
    EXPECT_TRUE(passesEnd());
    EXPECT_FALSE(due(&which));
    EXPECT_TRUE(fileExists(first)) << "held";
    EXPECT_TRUE(old == readAt(old, id));
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(other_, otherDb_, id));
    EXPECT_FALSE(fileExists(first));
    EXPECT_TRUE(model == read(model));
}

// "first" under a hold: the lowest pack is held and has nothing left to
// move; the request vacuums the lowest pack that has live items.
TEST_F(VacuumHold, FirstPassesOverAnEmptyHeldPack) {
    ASSERT_EQ(sOKAY, open());
    openOther();
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(20, "a"), true));
    ASSERT_EQ(sOKAY, newPack());
    const KIV_PACK_ID first = packs().begin()->first;
    TXID id = 0;
    ASSERT_EQ(sOKAY, snapshotStart(&id));
    ASSERT_EQ(sOKAY, put(model, items(20, "b"), false)); // the held pack empties
    ASSERT_EQ(sOKAY, put(model, items(20, "c", 2), false));
    ASSERT_EQ(sOKAY, newPack());
    ASSERT_EQ(sOKAY, put(model, items(20, "d", 5), false));
    const auto before = packs();
    ASSERT_EQ(3u, before.size());
    const KIV_PACK_ID second = std::next(before.begin())->first;
    ASSERT_GT(inUse(second), 0u);
    EXPECT_EQ(0u, inUse(first));
    EXPECT_EQ(sOKAY, vacuum("first=true"));
    EXPECT_EQ(0u, inUse(second));
    EXPECT_TRUE(fileExists(first));
    EXPECT_TRUE(model == read(model));
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(other_, otherDb_, id));
}

// An update churn over several pack files (no vacuum due while it runs),
// then a vacuum request that finds every pack due: the packs it empties lose
// their files before it returns, with no flush asked, and the items survive
// a reopen.
TEST_F(VacuumHold, PacksAVacuumEmptiesGoWithTheRequest) {
    ASSERT_EQ(sOKAY, open("vacuum_percentage=0"));
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(60, "a"), true));
    for (uint32_t round = 1; round <= 4; ++round) {
        ASSERT_EQ(sOKAY, newPack());
        Model some;
        for (uint32_t s = round; s < 60; s += 3) some[s] = vacreq::itemBytes("r" + std::to_string(round));
        ASSERT_EQ(sOKAY, put(model, some, false));
    }
    ASSERT_EQ(sOKAY, newPack());
    close();
    ASSERT_EQ(sOKAY, open("vacuum_percentage=100"));
    const auto before = packs();
    ASSERT_GE(before.size(), 4u);
    // The newest file holds the close's flush mark, nothing live.
    for (auto it = before.begin(); std::next(it) != before.end(); ++it) ASSERT_GT(it->second.in_use, 0u) << it->first;
    EXPECT_EQ(sOKAY, vacuum(""));
    const auto after = packs();
    std::size_t gone = 0;
    for (const auto &[id, info] : before) {
        SCOPED_TRACE(id);
        if (after.count(id) == 0) {
            ++gone;
            EXPECT_FALSE(fileExists(id));
            continue;
        }
        EXPECT_TRUE(after.at(id).in_use != 0 || after.rbegin()->first == id) << "emptied but kept";
    }
    EXPECT_GE(gone, 3u);
    EXPECT_TRUE(model == read(model));
    close();
    ASSERT_EQ(sOKAY, open());
    EXPECT_TRUE(model == read(model));
}

} // namespace vacuum_hold_test
} // namespace
