// save_kill_test.cpp - a process saving round after round, killed at
// random moments, mostly in the middle of a save. Each time, the twin opens
// (recovering) at one whole round: every row of the same round, the last
// one the process acknowledged or the one it was saving, with that round's
// insert and delete; and the next process loads it and saves on from there.
// A process stopped at a crash point once the save's commit mark is flushed
// leaves the round it was saving.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "peer_process.h"
#include "save_fixture.h"
#include "psp/system/fault_inject.h"

namespace {

using savetest::Codec;
using savetest::kDocs;

class SaveCrash : public kivtest::TempDirTest {
  protected:
    // The round the twin holds, with every row checked against it.
    uint64_t twinRound(uint64_t acked) {
        DB_REC probe{};
        b_optionInitializeDbTFS(&probe.config);
        const std::string path = tmp_.path() + "/db.kiv";
        probe.name = const_cast<char *>("db");
        probe.path = const_cast<char *>(path.c_str());
        const auto twin = savetest::readTwin(probe);
        if (twin.rc == sDBNOTFOUND && acked == 0) return 0; // killed before its first save ended
        EXPECT_EQ(sOKAY, twin.rc);
        if (twin.items.empty()) return 0;
        std::map<KIV_SLOT, uint64_t> rounds;
        for (const auto &[key, bytes] : twin.items) {
            uint8_t h = 0;
            const savetest::Doc d = codec_.decode(bytes, nullptr, &h);
            EXPECT_EQ(kDocs, key.first);
            rounds[key.second] = std::strtoull(d.body.c_str(), nullptr, 10);
        }
        const uint64_t n = rounds.at(1);
        for (KIV_SLOT slot = 1; slot <= 6; ++slot) EXPECT_EQ(n, rounds.at(slot)) << "slot " << slot;
        EXPECT_EQ(1u, rounds.count(100 + n)) << "the round's insert";
        EXPECT_EQ(7u, rounds.size()) << "the round before's insert deleted";
        return n;
    }
    Codec codec_;
};

TEST_F(SaveCrash, AKilledSaveLeavesTheTwinAtAWholeRound) {
    std::mt19937 rng(20261212);
    uint64_t acked = 0;
    for (int life = 0; life < 12; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        kivtest::PeerProcess peer(KIV_SAVE_PEER, {tmp_.path()});
        const std::string start = peer.readLine(60000);
        ASSERT_EQ(0u, start.rfind("START ", 0)) << start;
        EXPECT_EQ(acked, std::strtoull(start.substr(6).c_str(), nullptr, 10)) << "the load found another round";
        // A few acknowledged rounds, then a kill somewhere in the next ones.
        const int rounds = static_cast<int>(rng() % 3);
        for (int i = 0; i < rounds; ++i) {
            const std::string line = peer.readLine(60000);
            ASSERT_EQ(std::string::npos, line.find("ERR")) << line;
            acked = std::strtoull(line.c_str(), nullptr, 10);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
        peer.kill();
        // Lines written before the kill are acknowledgements too.
        for (std::string line = peer.readLine(1000); !line.empty(); line = peer.readLine(1000)) {
            ASSERT_EQ(std::string::npos, line.find("ERR")) << line;
            acked = std::strtoull(line.c_str(), nullptr, 10);
        }
        const uint64_t n = twinRound(acked);
        EXPECT_TRUE(n == acked || n == acked + 1) << "twin at " << n << ", acknowledged " << acked;
        acked = n;
    }
}

TEST_F(SaveCrash, AfterTheCommitMarkTheSaveStands) {
    uint64_t acked = 0;
    // Before the mark's flush the round may be gone; from the flush on it
    // stands.
    const struct {
        const char *point;
        bool stands;
    } cases[] = {{kiv::fault::kCrashAfterCommitMark, false},
                 {kiv::fault::kCrashAfterCommitFlush, true},
                 {kiv::fault::kCrashBeforeIndexApply, true},
                 {kiv::fault::kCrashInsideFlushMark, true}};
    for (const auto &[point, stands] : cases) {
        SCOPED_TRACE(point);
        kivtest::PeerProcess peer(KIV_SAVE_PEER, {tmp_.path(), point, "2"});
        const std::string start = peer.readLine(60000);
        ASSERT_EQ(0u, start.rfind("START ", 0)) << start;
        for (std::string line = peer.readLine(60000); !line.empty(); line = peer.readLine(60000)) {
            ASSERT_EQ(std::string::npos, line.find("ERR")) << line;
            acked = std::strtoull(line.c_str(), nullptr, 10);
        }
        EXPECT_EQ(-1, peer.wait()) << "the crash point did not fire";
        const uint64_t n = twinRound(acked);
        // The ID-index flush mark follows the commit: its crash leaves the
        // round committed too.
        if (stands) {
            EXPECT_EQ(acked + 1, n);
        } else {
            EXPECT_TRUE(n == acked || n == acked + 1) << n;
        }
        acked = n;
    }
}

} // namespace
