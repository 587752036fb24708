// trans_kill_test.cpp - a process committing transactions through the core
// (trans_peer.cpp), killed with SIGKILL at random moments, on an exclusive
// and a shared handle, under the durabilities that promise acknowledged
// commits: after each kill the database, reopened through the core, holds
// every transaction the process acknowledged, each whole, and nothing of a
// later one but possibly the one in flight, whole; the rows of rolled-back
// nested marks are never there.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "peer_process.h"
#include "core_handle.h"
#include "core/item/item.h"
#include "kivtest.h"
#include "psp/system/fault_inject.h"
#include "core/trans/trans.h"
#include "trans_kill.h"

namespace {

using transkill::Tables;

// What the reopened database holds.
struct State {
    uint64_t counter = 0; // the number the counter row holds
    std::string fault;    // the first thing found out of place, "" when none
    uint64_t totalA = 0;  // item zero's totals of a and b
    uint64_t totalB = 0;
};

using Param = std::tuple<const char *, KIV_OPEN_MODE>;

class TransCrash : public kivtest::TempDirTest, public ::testing::WithParamInterface<Param> {
  protected:
    const char *durability() const { return std::get<0>(GetParam()); }
    KIV_OPEN_MODE mode() const { return std::get<1>(GetParam()); }

    std::vector<std::string> peerArgs() const {
        return {tmp_.path(), durability(), mode() == KIV_OPEN_SHARED ? "shared" : "exclusive"};
    }

    // One life of the committing process, killed after acks acknowledged
    // commits and a further delay; the last number it acknowledged. It
    // must start after transaction first.
    uint64_t runPeer(uint64_t first, int acks, std::chrono::microseconds delay) {
        kivtest::PeerProcess peer(KIV_TRANS_PEER, peerArgs());
        uint64_t acked = first;
        if (!started(peer, first)) return acked;
        for (int n = 0; n < acks; ++n)
            if (!kivtest::takeAck(peer.readLine(30000), &acked)) return acked;
        std::this_thread::sleep_for(delay);
        peer.kill();
        return kivtest::drainAcks(peer, acked);
    }

    // One life that kills itself at the file server's crash point, armed
    // after armAfter commits; the last number it acknowledged.
    uint64_t runPeerToCrash(uint64_t first, const char *point, uint64_t armAfter) {
        std::vector<std::string> args = peerArgs();
        args.insert(args.end(), {point, std::to_string(armAfter)});
        kivtest::PeerProcess peer(KIV_TRANS_PEER, args);
        uint64_t acked = first;
        if (!started(peer, first)) return acked;
        // The point fires in the first commit after armAfter acknowledged
        // ones that passes it (the ID index is flushed every few commits).
        for (std::string line = peer.readLine(30000); !line.empty(); line = peer.readLine(30000))
            if (!kivtest::takeAck(line, &acked)) return acked;
        EXPECT_GE(acked, first + armAfter);
        EXPECT_EQ(-1, peer.wait()) << "killed by its crash point";
        return acked;
    }

    bool started(kivtest::PeerProcess &peer, uint64_t first) {
        EXPECT_EQ("START " + std::to_string(first), peer.readLine(30000))
            << "the peer goes on where the last life stopped";
        return !HasFailure();
    }

    // Opens the database through the core on a server of its own (which
    // recovers it) and reads every row transactions up to the counter's
    // and the next two may have written, in a read transaction.
    State readBack() {
        State s;
        kivtest::CoreServer server(tmp_.path());
        EXPECT_EQ(sOKAY, server.rc());
        if (!server.ok()) return s;
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kivtest::openCoreHandle(server.tfs(), transkill::spec(durability(), mode()), &db));
        if (db == nullptr) return s;
        const Tables t(db->sch);
        EXPECT_TRUE(t.ok());
        DB_INSTANCE *dbi = &db->db_inst[0];
        KIV_TRANS tr = nullptr;
        EXPECT_EQ(sOKAY, dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, &tr));
        // The stamp of a row, 0 when the slot holds none.
        auto rowAt = [&](SCH_TBL_INFO_C ti, KIV_SLOT slot) -> uint64_t {
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
            EXPECT_EQ(sOKAY, dio_get_row(ti, slot, PGHOLD_R, &row, &h, &st, db->head.hErr, dbi));
            const uint64_t n = (st & KIV_DB_OBJ_CONTENT) != 0 ? transkill::stampOf(row) : 0;
            dio_release(h);
            return n;
        };
        auto noteFault = [&s](const std::string &what) {
            if (s.fault.empty()) s.fault = what;
        };
        s.counter = rowAt(t.c, transkill::kCounterSlot);
        uint64_t k = s.counter;
        if (k > 1000000) { // a rolled-back mark's value
            noteFault("the counter holds " + std::to_string(k));
            k = 0;
        }
        for (uint64_t n = 1; n <= k + 2; ++n) {
            const uint64_t want = n <= k ? n : 0;
            for (uint64_t i = 0; i < transkill::kRowsOfA; ++i) {
                const uint64_t got = rowAt(t.a, transkill::slotOfA(n, i));
                if (got != want)
                    noteFault("a[" + std::to_string(transkill::slotOfA(n, i)) + "] holds " + std::to_string(got));
            }
            const uint64_t got = rowAt(t.b, transkill::slotOfB(n));
            if (got != want) noteFault("b[" + std::to_string(n) + "] holds " + std::to_string(got));
        }
        if (k > 0) {
            EXPECT_EQ(sOKAY, iz_gettotal(sch_tbl_drawer(t.a), &s.totalA, dbi, db->head.hErr));
            EXPECT_EQ(sOKAY, iz_gettotal(sch_tbl_drawer(t.b), &s.totalB, dbi, db->head.hErr));
        }
        EXPECT_EQ(sOKAY, transEnd(tr));
        EXPECT_EQ(sOKAY, kivtest::closeCoreHandle(db));
        EXPECT_EQ(sOKAY, server.stop());
        return s;
    }

    // After a life that acknowledged up to acked: the transactions there
    // are whole and include every acknowledged one; the last one there.
    uint64_t checkAfterCrash(uint64_t acked) {
        const State s = readBack();
        EXPECT_EQ("", s.fault) << "a transaction is partly there (counter " << s.counter << ")";
        EXPECT_GE(s.counter, acked) << "an acknowledged commit is lost";
        EXPECT_LE(s.counter, acked + 1) << "only the transaction in flight may be there unacknowledged";
        EXPECT_EQ(transkill::kRowsOfA * s.counter, s.totalA) << "item zero of a counts its rows";
        EXPECT_EQ(s.counter, s.totalB) << "item zero of b counts its rows";
        return s.counter;
    }

    unsigned seed() const { return static_cast<unsigned>(mode()) * 7 + static_cast<unsigned char>(durability()[0]); }
};

TEST_P(TransCrash, KilledWhileCommittingThroughTheCore) {
    std::mt19937 rng(seed());
    uint64_t before = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const int acks = 1 + static_cast<int>(rng() % 200);
        const auto delay = std::chrono::microseconds(rng() % 5000);
        const uint64_t acked = runPeer(before, acks, delay);
        if (HasFailure()) return;
        before = checkAfterCrash(acked);
        if (HasFailure()) return;
    }
}

// Killed inside a commit where the file server's commit is half done: the
// commit mark written but not synced, synced, before the ID index takes the
// commit, and inside the ID index's flush after a commit. Once the commit
// mark went out in full, the transaction in flight is there, whole.
TEST_P(TransCrash, KilledAtTheServersCrashPointsInsideACommit) {
    struct Point {
        const char *name;
        bool markOut; // the transaction in flight has its commit mark written
    };
    const Point points[] = {{kiv::fault::kCrashAfterCommitMark, false},
                            {kiv::fault::kCrashAfterCommitFlush, true},
                            {kiv::fault::kCrashBeforeIndexApply, true},
                            {kiv::fault::kCrashInsideFlushMark, true}};
    std::mt19937 rng(seed() + 1);
    uint64_t before = 0;
    for (const Point &point : points) {
        SCOPED_TRACE(point.name);
        const uint64_t acked = runPeerToCrash(before, point.name, rng() % 20);
        if (HasFailure()) return;
        before = checkAfterCrash(acked);
        if (point.markOut) {
            EXPECT_EQ(acked + 1, before) << "a commit whose mark went out is lost";
        }
        if (HasFailure()) return;
    }
}

std::string paramName(const ::testing::TestParamInfo<Param> &p) {
    const std::string d = std::get<0>(p.param);
    return (d == "DURABLE" ? std::string("Durable") : std::string("Consistent")) +
           (std::get<1>(p.param) == KIV_OPEN_SHARED ? "Shared" : "Exclusive");
}

INSTANTIATE_TEST_SUITE_P(Durabilities, TransCrash,
                         ::testing::Combine(::testing::Values("DURABLE", "CONSISTENT"),
                                            ::testing::Values(KIV_OPEN_EXCLUSIVE, KIV_OPEN_SHARED)),
                         paramName);

} // namespace
