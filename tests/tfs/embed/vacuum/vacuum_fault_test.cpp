// vacuum_fault_test.cpp - a pass of the pack vacuum failing at whichever
// allocation or file operation. After each failure a code came back; once
// the database is closed and opened again, its items are the model's, every
// live item of the pack before the committed resume position has moved out
// of it and every one after it lies where it lay (the failing round applied
// none of its moves, the rounds before it stay), and the vacuum then
// finishes the pack with the usage a rebuild computes. Or (after a failed
// allocation), without a close, the object goes on serving writes and
// vacuums, and the next open finds only what those committed.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "fault_loop.h"
#include "vacuum_fixture.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::packOf;
using kivtest::FaultKind;
using vactest::Db;
using vactest::Key;
using vactest::Model;

// How a pass is cut: into several rounds of one partial mark each, or one
// round whose moves fill several partial marks.
enum class Cut { Rounds, PartialMarks };

class VacuumFault : public kivtest::TempDirTest, public ::testing::WithParamInterface<std::tuple<FaultKind, Cut>> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(uint64_t n) const { return tmp_.path() + "/db" + std::to_string(n); }
};

// Pack 0 full of live and dead items, pack 1 current; a pass over pack 0
// does not finish it.
void build(Db &db, Model &model, Cut cut) {
    db.rec.config.pack_write_chunk_size = cut == Cut::Rounds ? 1024 : 4096;
    db.rec.config.vacuum_write_chunk_size = cut == Cut::Rounds ? 4096 : 512;
    db.rec.config.vacuum_read_chunk_size = 64 * 1024;
    ASSERT_EQ(sOKAY, db.open(true));
    std::mt19937 rng(3);
    vactest::churn(db, model, rng, 40, 30, 500);
    ASSERT_EQ(sOKAY, db.nextPack());
    vactest::churn(db, model, rng, 8, 30, 500);
}

TEST_P(VacuumFault, AFailedRoundAppliesNoneOfItsMoves) {
    using namespace kivtest::faultloop;
    const auto [kind, cut] = GetParam();
    Disarm disarm;
    {
        Db db(dir(0));
        Model model;
        build(db, model, cut);
        ASSERT_EQ(sOKAY, db.pass(0));
        ASSERT_NE(0u, db.liveBlocks().count(0)) << "one pass finished the pack: the fault loop needs more";
    }
    uint64_t failures = 0, afterACommittedRound = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE((kind == FaultKind::Alloc ? "allocation " : "file operation ") + std::to_string(n));
        Db db(dir(n));
        Model model;
        build(db, model, cut);
        std::map<Key, uint64_t> before;
        for (const auto &[k, v] : model) before[k] = db.where(k.first, k.second);
        arm(kind, n);
        const KIV_RETCODE rc = db.pass(0);
        const bool hit = fired(kind);
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        if (rc != sOKAY) {
            ++failures;
            ASSERT_LT(rc, 0) << "not an error: " << rc;
        }
        // A file operation that fails inside a mark leaves that mark torn in
        // the file; the object is opened again before it writes more.
        if (kind == FaultKind::Alloc && n % 2 == 1) {
            // Going on with the object: a user overwrites the items of even
            // slots (their copies in the failed round's moves are dead now),
            // and the vacuum finishes the pack, moving the others; nothing
            // of the failed round may come back at the next open.
            std::vector<std::pair<Key, std::string>> writes;
            for (auto &[k, v] : model) {
                if (k.second % 2 != 0) continue;
                v = "after the failure " + std::to_string(k.second);
                writes.emplace_back(k, v);
            }
            ASSERT_EQ(sOKAY, db.commit(writes));
            ASSERT_GT(db.vacuumPack(0), 0);
            ASSERT_EQ(model, db.read(model));
            ASSERT_EQ(sOKAY, db.close());
            ASSERT_EQ(sOKAY, db.open(false));
            ASSERT_EQ(model, db.read(model));
            continue;
        }
        (void)db.close(); // a close after a failure may report it again; the open recovers
        ASSERT_EQ(sOKAY, db.open(false));
        ASSERT_EQ(model, db.read(model));
        const bool packDone = db.liveBlocks().count(0) == 0;
        const uint64_t resume = db.resume(0);
        if (rc != sOKAY && resume > blockAddress(0, 0)) ++afterACommittedRound;
        for (const auto &[k, at] : before) {
            if (packOf(at) != 0) {
                ASSERT_EQ(at, db.where(k.first, k.second)) << "an item of another pack moved";
            } else if (packDone || at < resume) {
                ASSERT_NE(0u, packOf(db.where(k.first, k.second))) << "a committed round's move is missing";
            } else {
                ASSERT_EQ(at, db.where(k.first, k.second)) << "a move after the resume position was applied";
            }
        }
        ASSERT_GT(db.vacuumPack(0), 0);
        ASSERT_EQ(model, db.read(model));
        const auto held = db.liveBlocks();
        ASSERT_EQ(0u, held.count(0));
        ASSERT_EQ(sOKAY, db.rebuild());
        ASSERT_EQ(held, db.liveBlocks());
    }
    EXPECT_GT(failures, 0u);
    if (cut == Cut::Rounds) {
        EXPECT_GT(afterACommittedRound, 0u) << "no failure came after a round had committed";
    }
    std::cout << "[  fault   ] vacuum pass: " << failures << " failures, " << afterACommittedRound
              << " after a committed round\n";
}

class DrawerVacuumFault : public kivtest::TempDirTest, public ::testing::WithParamInterface<FaultKind> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(uint64_t n) const { return tmp_.path() + "/d" + std::to_string(n); }
};

// A drawer vacuum failing at whichever allocation or file operation: a code
// comes back, the instance holds no change, and after a reopen the drawer's
// lowest slots have all moved (the commit was written) or none has; the
// next call then succeeds.
TEST_P(DrawerVacuumFault, AFailedDrawerVacuumMovesAllOrNothing) {
    using namespace kivtest::faultloop;
    Disarm disarm;
    const KIV_SLOT kMoved = 6; // 6 items of 63 blocks reach the budget
    auto build = [](Db &db, Model &model) {
        db.rec.config.vacuum_read_chunk_size = 6 * 63 * PACK_BLOCK_SIZE;
        db.rec.config.pack_write_chunk_size = 2 * 63 * PACK_BLOCK_SIZE;
        ASSERT_EQ(sOKAY, db.open(true));
        std::vector<std::pair<Key, std::string>> writes;
        for (KIV_SLOT s = 0; s < 10; ++s) {
            model[{40, s}] = std::string(1000, static_cast<char>('a' + s));
            writes.emplace_back(Key{40, s}, model[{40, s}]);
        }
        ASSERT_EQ(sOKAY, db.commit(writes));
    };
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE((GetParam() == FaultKind::Alloc ? "allocation " : "file operation ") + std::to_string(n));
        Db db(dir(n));
        Model model;
        build(db, model);
        std::vector<uint64_t> before;
        for (KIV_SLOT s = 0; s < 10; ++s) before.push_back(db.where(40, s));
        VACUUM_DRAWER_CTX vx{db.dbo, db.vac->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.vac};
        arm(GetParam(), n);
        const KIV_RETCODE rc = vacuumDrawerFcn(40, &vx);
        const bool hit = fired(GetParam());
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        if (rc != sOKAY) {
            ++failures;
            ASSERT_LT(rc, 0) << "not an error: " << rc;
        }
        ASSERT_EQ(0u, b_btCount(db.vac->data.d->btChanges));
        ASSERT_EQ(0u, b_arrCount(db.vac->data.d->arrChanges));
        (void)db.close(); // a close after a failure may report it again; the open recovers
        ASSERT_EQ(sOKAY, db.open(false));
        ASSERT_EQ(model, db.read(model));
        const bool moved = db.where(40, 0) != before[0];
        for (KIV_SLOT s = 0; s < 10; ++s) {
            ASSERT_EQ(moved && s < kMoved, db.where(40, s) != before[s]) << "slot " << s;
        }
        vx = VACUUM_DRAWER_CTX{db.dbo, db.vac->data.d, dboi_allocate_change_disk, dboi_free_change_disk, db.vac};
        ASSERT_EQ(sOKAY, vacuumDrawerFcn(40, &vx));
        ASSERT_EQ(model, db.read(model));
    }
    EXPECT_GT(failures, 0u);
    std::cout << "[  fault   ] drawer vacuum: " << failures << " failures\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DrawerVacuumFault, ::testing::Values(FaultKind::Alloc, FaultKind::FileOp),
                         [](const ::testing::TestParamInfo<FaultKind> &i) {
                             return std::string(i.param == FaultKind::Alloc ? "Allocation" : "FileOperation");
                         });

INSTANTIATE_TEST_SUITE_P(Kinds, VacuumFault,
                         ::testing::Combine(::testing::Values(FaultKind::Alloc, FaultKind::FileOp),
                                            ::testing::Values(Cut::Rounds, Cut::PartialMarks)),
                         [](const ::testing::TestParamInfo<std::tuple<FaultKind, Cut>> &i) {
                             return std::string(std::get<0>(i.param) == FaultKind::Alloc ? "Allocation"
                                                                                         : "FileOperation") +
                                    (std::get<1>(i.param) == Cut::Rounds ? "Rounds" : "PartialMarks");
                         });

} // namespace
