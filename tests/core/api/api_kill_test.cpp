// api_kill_test.cpp - a process that inserts owners and linked members with
// CLOBs through the public calls, on an embedded file server of its own
// (api_kill_peer.cpp), killed with SIGKILL at random moments: the database,
// reopened through the public calls by a server of the test's own (which
// recovers it), holds every transaction the process acknowledged, each
// whole (owner, members, links, CLOB bytes), and of later ones at most the
// one in flight, whole; the owner key walk, the owner table scan, the
// member key walk, the member table scan and the member walks of all owners
// count the same rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "peer_process.h"
#include "api_kill.h"
#include "core_handle.h"
#include "kivtest.h"

namespace {
namespace api_kill_test {

using apikill::Ids;

// What the reopened database holds.
struct State {
    int64_t last = 0;    // the highest owner id, the owners 1 to last being there
    std::string fault;   // the first thing found out of place, "" when none
    uint64_t owners = 0; // owner rows by the key walk
    uint64_t ownerScan = 0;
    uint64_t members = 0; // member rows by the member key walk
    uint64_t memberScan = 0;
    uint64_t memberWalks = 0; // sum over owners of their member walks
};

// Reads the database through the public calls, in one read transaction.
class Reader {
  public:
    Reader(KIV_DB db, const Ids &ids, State *s) : db_(db), ids_(ids), s_(s) {}

    void read() {
        KIV_TRANS tr = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartRead(db_, KIV_LOCK_ALL, 0, &tr));
        walkOwners();
        walkMemberKey();
        s_->ownerScan = scan(ids_.owner);
        s_->memberScan = scan(ids_.member);
        EXPECT_EQ(sOKAY, kiv_dbEnd(db_));
    }

  private:
    void fault(const std::string &what) {
        if (s_->fault.empty()) s_->fault = what;
    }

    int64_t readInt(KIV_CURSOR c, KIV_COLUMN_ID col) {
        KIV_VALUE v{};
        const KIV_RETCODE rc = kiv_cursorReadColumnIntoValue(c, col, 0, &v);
        EXPECT_EQ(sOKAY, rc);
        return rc == sOKAY && v.status == vsOKAY ? v.vt.i64v : -1;
    }
    // The CLOB's bytes, "<null>" for a NULL, "<rc>" when it does not read.
    std::string readClob(KIV_CURSOR c, KIV_COLUMN_ID col) {
        KIV_VALUE v{};
        const KIV_RETCODE rc = kiv_cursorReadColumnIntoValue(c, col, SIZE_MAX, &v);
        if (rc != sOKAY) return "<" + std::to_string(rc) + ">";
        if (v.status == vsNULL) return "<null>";
        return std::string(static_cast<const char *>(v.vt.pv), v.len);
    }

    // Owners in key order: ids 1, 2, ... each with its note and its members
    // (mids k*kMembers+i in the reference's order, each reading its owner's
    // id through the link and its body).
    void walkOwners() {
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, ids_.ownerKey, &c));
        KIV_CURSOR m = nullptr;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            const int64_t k = readInt(c, ids_.id);
            ++s_->owners;
            if (k != s_->last + 1) fault("owner " + std::to_string(k) + " after " + std::to_string(s_->last));
            s_->last = k;
            if (readClob(c, ids_.note) != apikill::clobText(k, -1)) fault("the note of owner " + std::to_string(k));
            uint64_t count = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetMemberCount(c, ids_.ref, &count));
            ASSERT_EQ(sOKAY, kiv_cursorGetMemberRows(c, ids_.ref, &m));
            int64_t i = 0;
            KIV_RETCODE mrc = kiv_cursorMoveToFirst(m);
            for (; mrc == sOKAY; mrc = kiv_cursorMoveToNext(m), ++i) {
                ++s_->memberWalks;
                const std::string at = "member " + std::to_string(i) + " of owner " + std::to_string(k);
                if (readInt(m, ids_.mid) != apikill::memberKey(k, i)) fault(at + ": its key");
                if (readInt(m, ids_.oid) != k) fault(at + ": its owner id");
                if (readClob(m, ids_.body) != apikill::clobText(k, i)) fault(at + ": its body");
            }
            EXPECT_EQ(sENDOFCURSOR, mrc);
            if (i != apikill::kMembers)
                fault("owner " + std::to_string(k) + " walks " + std::to_string(i) + " members");
            if (count != static_cast<uint64_t>(i))
                fault("owner " + std::to_string(k) + " counts " + std::to_string(count) + " members");
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        if (m != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(m));
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }

    // Members in the order of their key: exactly the mids of owners 1 to
    // last, each linked to its owner.
    void walkMemberKey() {
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, ids_.memberKey, &c));
        int64_t want = apikill::memberKey(1, 0);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c), ++want) {
            ++s_->members;
            const int64_t mid = readInt(c, ids_.mid);
            if (mid != want) fault("member key " + std::to_string(mid) + " where " + std::to_string(want) + " belongs");
            if (readInt(c, ids_.oid) != mid / apikill::kMembers)
                fault("member " + std::to_string(mid) + " is not linked to its owner");
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }

    // The rows a table scan walks; the scan's own count must agree.
    uint64_t scan(KIV_TABLE_ID table) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, table, &c));
        if (c == nullptr) return 0;
        uint64_t n = 0;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) ++n;
        EXPECT_EQ(sENDOFCURSOR, rc);
        uint64_t counted = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetCount(c, &counted));
        EXPECT_EQ(n, counted) << "the table's count";
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return n;
    }

    KIV_DB db_;
    const Ids &ids_;
    State *s_;
};

using Param = std::tuple<const char *, KIV_OPEN_MODE>;

class ApiKillCrash : public kivtest::TempDirTest, public ::testing::WithParamInterface<Param> {
  protected:
    const char *durability() const { return std::get<0>(GetParam()); }
    KIV_OPEN_MODE mode() const { return std::get<1>(GetParam()); }

    // One life of the inserting process, killed after acks acknowledged
    // transactions and a further delay; the last number it acknowledged. It
    // must start after transaction first.
    int64_t runPeer(int64_t first, int acks, std::chrono::microseconds delay) {
        kivtest::PeerProcess peer(KIV_API_KILL_PEER,
                                  {tmp_.path(), durability(), mode() == KIV_OPEN_SHARED ? "shared" : "exclusive"});
        uint64_t acked = static_cast<uint64_t>(first);
        EXPECT_EQ("START " + std::to_string(first), peer.readLine(30000))
            << "the process goes on where the last life stopped";
        if (HasFailure()) return first;
        for (int n = 0; n < acks; ++n)
            if (!kivtest::takeAck(peer.readLine(30000), &acked)) return static_cast<int64_t>(acked);
        std::this_thread::sleep_for(delay);
        peer.kill();
        // What it acknowledged before it died is still in the pipe.
        return static_cast<int64_t>(kivtest::drainAcks(peer, acked));
    }

    State readBack() {
        State s;
        kivtest::CoreServer server(tmp_.path());
        EXPECT_EQ(sOKAY, server.rc());
        if (!server.ok()) return s;
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, apikill::openDatabase(server.tfs(), mode(), durability(), &db));
        if (db == nullptr) return s;
        const Ids ids(db);
        EXPECT_TRUE(ids.ok());
        if (ids.ok()) Reader(db, ids, &s).read();
        EXPECT_EQ(sOKAY, kiv_dbClose(db));
        EXPECT_EQ(sOKAY, kiv_dbFree(db));
        EXPECT_EQ(sOKAY, server.stop());
        return s;
    }

    // After a life that acknowledged up to acked: the transactions there
    // are whole and include every acknowledged one; the last one there.
    int64_t checkAfterKill(int64_t acked) {
        const State s = readBack();
        EXPECT_EQ("", s.fault) << "a transaction is partly there (last owner " << s.last << ")";
        EXPECT_GE(s.last, acked) << "an acknowledged transaction is lost";
        EXPECT_LE(s.last, acked + 1) << "only the transaction in flight may be there unacknowledged";
        const auto whole = static_cast<uint64_t>(s.last);
        EXPECT_EQ(whole, s.owners) << "owner key walk";
        EXPECT_EQ(whole, s.ownerScan) << "owner table scan";
        EXPECT_EQ(whole * apikill::kMembers, s.members) << "member key walk";
        EXPECT_EQ(whole * apikill::kMembers, s.memberScan) << "member table scan";
        EXPECT_EQ(whole * apikill::kMembers, s.memberWalks) << "member walks of all owners";
        return s.last;
    }
};

TEST_P(ApiKillCrash, EveryAcknowledgedTransactionIsWholeAfterAKill) {
    std::mt19937 rng(static_cast<unsigned>(mode()) * 31 + static_cast<unsigned char>(durability()[0]));
    int64_t before = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const int acks = 1 + static_cast<int>(rng() % 25);
        const auto delay = std::chrono::microseconds(rng() % 20000);
        const int64_t acked = runPeer(before, acks, delay);
        if (HasFailure()) return;
        before = checkAfterKill(acked);
        if (HasFailure()) return;
    }
}

std::string paramName(const ::testing::TestParamInfo<Param> &p) {
    const std::string d = std::get<0>(p.param);
    return (d == "DURABLE" ? std::string("Durable") : std::string("Consistent")) +
           (std::get<1>(p.param) == KIV_OPEN_SHARED ? "Shared" : "Exclusive");
}

INSTANTIATE_TEST_SUITE_P(Modes, ApiKillCrash,
                         ::testing::Values(Param{"DURABLE", KIV_OPEN_EXCLUSIVE}, Param{"CONSISTENT", KIV_OPEN_SHARED}),
                         paramName);

} // namespace api_kill_test
} // namespace
