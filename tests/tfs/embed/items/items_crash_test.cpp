// items_crash_test.cpp - a process committing through a server of its own,
// killed at random moments and at the named crash points of the commit and
// flush paths, on every durability: after recovery no transaction is partly
// there, under durable and consistent every acknowledged commit is there,
// and a second recovery changes nothing.

#include <algorithm>
#include <filesystem>
#include <random>

#include "peer_process.h"
#include "tfs/embed/db_rec.h"
#include "psp/system/fault_inject.h"
#include "items_fixture.h"
#include "kivtest.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"

namespace {

constexpr uint32_t kSlots = 8;

using itemtest::filesOf;

class ItemCrashTest : public kivtest::TempDirTest, public ::testing::WithParamInterface<KIV_TRANS_DURABILITY> {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, psp_init());
        root_ = tmp_.path();
        dir_ = root_ + "/crash.kiv";
    }
    void TearDown() override { psp_term(); }

    // Starts a server on the document root, opens the database (recovering
    // it) and reads the number each slot holds; everything closed again.
    // With users, the number slot 0 of each user's drawer (12 + t) holds.
    std::vector<uint64_t> recoverAndRead(uint32_t users = 0) {
        std::vector<uint64_t> numbers;
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        DB_TFST *server = nullptr;
        EXPECT_EQ(sOKAY, tfst_init(&config, KIV_FALSE, &server));
        if (server == nullptr) return numbers;
        TX_USER u = 0;
        EXPECT_EQ(sOKAY, txt_login(&server->db_tfs, nullptr, "check", &u, nullptr));
        TX_DB db = 0;
        const std::string opts = std::string("durability=") + durabilityWord(GetParam());
        EXPECT_EQ(sOKAY, tx_dbOpen(u, "crash", KIV_OPEN_SHARED, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &db));
        kivtest::Tag tag;
        for (uint32_t d = 0; d < std::max(users, 1u); ++d) {
            const uint32_t slots = users == 0 ? kSlots : 1;
            const KIV_DRAWER drawer = 12 + d;
            KIV_ITEMS items{};
            items.drawerId = drawer;
            items.count = slots;
            KIV_BUFFER bufs[kSlots];
            for (uint32_t s = 0; s < slots; ++s) {
                b_buffInit(&bufs[s], tag);
                items.items[s].drawerId = drawer;
                items.items[s].slot = s;
                items.items[s].buffer = &bufs[s];
            }
            EXPECT_EQ(sOKAY, tx_dbReadItems(u, db, &items));
            for (uint32_t s = 0; s < slots; ++s) {
                const bool live = items.items[s].state == KIV_ITEM_EXIST;
                numbers.push_back(live ? std::strtoull(std::string(bufs[s].data.str, bufs[s].len).c_str(), nullptr, 10)
                                       : 0);
                b_buffTerm(&bufs[s]);
            }
        }
        EXPECT_EQ(sOKAY, tx_dbClose(u, db, KIV_ENC_NONE, 0, nullptr));
        EXPECT_EQ(sOKAY, txt_logout(u));
        EXPECT_EQ(sOKAY, tfst_term(server));
        return numbers;
    }
    static const char *durabilityWord(KIV_TRANS_DURABILITY d) {
        return d == KIV_TRANS_DURABLE ? "DURABLE" : d == KIV_TRANS_CONSISTENT ? "CONSISTENT" : "UNSAFE";
    }

    // One life of the committing process; the last number it acknowledged.
    uint64_t runPeer(size_t itemBytes, const char *point, long armAfter, int killAfterAcks) {
        kivtest::PeerProcess peer(KIV_ITEMS_PEER, {root_, durabilityWord(GetParam()), std::to_string(itemBytes), point,
                                                   std::to_string(armAfter)});
        const std::string start = peer.readLine(30000);
        EXPECT_EQ(0u, start.rfind("START ", 0)) << start;
        uint64_t acked = std::strtoull(start.substr(6).c_str(), nullptr, 10);
        for (int n = 0; killAfterAcks < 0 || n < killAfterAcks; ++n) {
            const std::string line = peer.readLine(30000);
            if (line.empty()) break; // the crash point fired
            EXPECT_NE(0u, line.rfind("ERR", 0)) << line;
            acked = std::strtoull(line.c_str(), nullptr, 10);
        }
        peer.kill();
        return acked;
    }

    // After a crash: every slot holds the same number, every acknowledged
    // commit is there when the durability promises it, and recovering once
    // more changes neither what is read nor the files.
    void checkAfterCrash(uint64_t acked) {
        const std::vector<uint64_t> got = recoverAndRead();
        ASSERT_EQ(kSlots, got.size());
        for (uint64_t v : got) ASSERT_EQ(got[0], v) << "a transaction is partly there";
        if (GetParam() != KIV_TRANS_UNSAFE) {
            ASSERT_GE(got[0], acked) << "an acknowledged commit is lost";
        }
        const auto files = filesOf(dir_);
        EXPECT_EQ(got, recoverAndRead());
        EXPECT_EQ(files, filesOf(dir_)) << "a second recovery changed the files";
    }

    std::string root_, dir_;
};

TEST_P(ItemCrashTest, KilledAtRandomMoments) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 11);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const uint64_t acked = runPeer(600, "-", -1, 1 + static_cast<int>(rng() % 40));
        checkAfterCrash(acked);
        if (HasFatalFailure()) return;
    }
}

TEST_P(ItemCrashTest, KilledAtCrashPoints) {
    const char *const points[] = {kiv::fault::kCrashAfterCommitMark, kiv::fault::kCrashAfterCommitFlush,
                                  kiv::fault::kCrashBeforeIndexApply, kiv::fault::kCrashInsideFlushMark};
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 3);
    for (const char *point : points) {
        SCOPED_TRACE(point);
        const uint64_t acked = runPeer(600, point, static_cast<long>(rng() % 20), -1);
        checkAfterCrash(acked);
        if (HasFatalFailure()) return;
    }
}

// Transactions of 1.6 MB stream into a new 10 MiB pack file every few
// commits, with commit-more marks, and are killed there.
TEST_P(ItemCrashTest, LargeTransactionsAcrossPackFilesKilled) {
    const char *const points[] = {"-", kiv::fault::kCrashAfterCommitFlush, kiv::fault::kCrashBeforeIndexApply};
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 5);
    for (const char *point : points) {
        SCOPED_TRACE(point);
        const bool random = std::string(point) == "-";
        const uint64_t acked =
            runPeer(200000, point, 3 + static_cast<long>(rng() % 8), random ? 4 + static_cast<int>(rng() % 10) : -1);
        checkAfterCrash(acked);
        if (HasFatalFailure()) return;
    }
    std::map<std::string, long> files = filesOf(dir_);
    EXPECT_GT(std::count_if(files.begin(), files.end(),
                            [](const auto &f) { return f.first.find(".pack") != std::string::npos; }),
              0);
}

// Eight users of one process commit at once (their durable commits sharing
// syncs) and the process is killed after a random number of
// acknowledgements: after recovery every user's drawer holds its last
// acknowledged number or a later one, when the durability promises it.
TEST_P(ItemCrashTest, KilledWhileEightUsersCommit) {
    constexpr uint32_t kUsers = 8;
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 17);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(dir_); // every life numbers from 1
        std::vector<uint64_t> acked(kUsers, 0);
        {
            kivtest::PeerProcess peer(KIV_ITEMS_PEER,
                                      {root_, durabilityWord(GetParam()), "100", "-", "0", std::to_string(kUsers)});
            ASSERT_EQ("START 0", peer.readLine(30000));
            const int acks = 20 + static_cast<int>(rng() % 200);
            for (int n = 0; n < acks; ++n) {
                const std::string line = peer.readLine(30000);
                ASSERT_FALSE(line.empty());
                ASSERT_NE(0u, line.rfind("ERR", 0)) << line;
                const size_t space = line.find(' ');
                ASSERT_NE(std::string::npos, space) << line;
                const auto t = std::strtoul(line.substr(0, space).c_str(), nullptr, 10);
                ASSERT_LT(t, kUsers) << line;
                acked[t] = std::max<uint64_t>(acked[t], std::strtoull(line.substr(space + 1).c_str(), nullptr, 10));
            }
            peer.kill();
        }
        const std::vector<uint64_t> got = recoverAndRead(kUsers);
        ASSERT_EQ(kUsers, got.size());
        if (GetParam() != KIV_TRANS_UNSAFE) {
            for (uint32_t t = 0; t < kUsers; ++t) EXPECT_GE(got[t], acked[t]) << "user " << t << " lost a commit";
        }
    }
}

std::string durabilityName(const ::testing::TestParamInfo<KIV_TRANS_DURABILITY> &p) {
    return p.param == KIV_TRANS_DURABLE ? "Durable" : p.param == KIV_TRANS_CONSISTENT ? "Consistent" : "Unsafe";
}

INSTANTIATE_TEST_SUITE_P(Durabilities, ItemCrashTest,
                         ::testing::Values(KIV_TRANS_DURABLE, KIV_TRANS_CONSISTENT, KIV_TRANS_UNSAFE), durabilityName);

} // namespace
