// row_action_fault_test.cpp - an owner's deletion or key update that fails
// at any point of its referential actions leaves no trace. Owner 1 of o has
// three members in m by CASCADE, each with two members in g by CASCADE;
// owner 2 has three members in n by SET NULL; owner 3 has one member in
// each, which stays. Every member row has a blob of two chunks and every
// referencing column is keyed, so a key update rewrites the members. Every
// allocation of the change fails in turn (with the items cached, then from
// an empty cache), then every file-server call of a change that finds
// nothing cached: after each failure every row (its values, owner and
// blob), every key's entries, every owner's members and every blob
// column's chunks are as before, compared right after the failure (the
// change rolls back its own mark) and after the caller's rollback; the
// checkers pass and no item is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "row_action_fixture.h"
#include "tfs_forward.h"

namespace {
namespace row_action_fault_test {

const char *const kFaultDdl =
    "CREATE TABLE o (id INT32 PRIMARY KEY);\n"
    "CREATE TABLE m (id INT32 PRIMARY KEY, doc BLOB,\n"
    "  oid INT32 REFERENCES o ON UPDATE CASCADE ON DELETE CASCADE, KEY (oid));\n"
    "CREATE TABLE g (x INT32, doc BLOB, mid INT32 REFERENCES m ON UPDATE CASCADE ON DELETE CASCADE, KEY (mid));\n"
    "CREATE TABLE n (x INT32, doc BLOB, oid INT32 REFERENCES o ON UPDATE SET NULL ON DELETE SET NULL, KEY (oid));\n";

struct TableSpec {
    const char *name;
    const char *col;    // its own INT32 column
    const char *refCol; // its referencing column, or NULL
    const char *owner;  // the table it references
    bool keyed;         // col is the primary key
};
const TableSpec kTables[] = {
    {"o", "id", nullptr, nullptr, true},
    {"m", "id", "oid", "o", true},
    {"g", "x", "mid", "m", false},
    {"n", "x", "oid", "o", false},
};

using State = std::vector<std::string>;

struct Case;

class RowActionFaultTest : public kivtest::ActionTest {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        openActions(kFaultDdl);
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t id : {10, 20, 30}) ASSERT_NE(0u, add("o", {{"id", id}}));
        // m 1 to 3 of owner 1, m 4 of owner 3; g 2k-1 and 2k of m k.
        for (int32_t i = 1; i <= 4; ++i) ASSERT_NE(0u, add("m", {{"id", i}, {"oid", i == 4 ? 30 : 10}}, doc()));
        for (int32_t i = 1; i <= 8; ++i) ASSERT_NE(0u, add("g", {{"x", i}, {"mid", (i + 1) / 2}}, doc()));
        // n 1 to 3 of owner 2, n 4 of owner 3.
        for (int32_t i = 1; i <= 4; ++i) ASSERT_NE(0u, add("n", {{"x", i}, {"oid", i == 4 ? 30 : 20}}, doc()));
    }
    // A blob column doc of two chunks of bytes that differ from row to row.
    std::vector<std::pair<const char *, KIV_VALUE>> doc() {
        const auto c = static_cast<char>('a' + docs_.size());
        docs_.push_back(std::string(4000, c) + std::string(1000, static_cast<char>(c + 1)));
        return {{"doc", lob(docs_.back())}};
    }

    // What a reader sees: every row with its owner and blob, every owner's
    // members, every key's entries and every blob column's chunk count.
    State state() {
        State out;
        for (const TableSpec &ts : kTables) {
            const std::string tbl = ts.name;
            out.push_back(tbl + " total " + std::to_string(total(ts.name)) + " next " + std::to_string(next(ts.name)));
            for (KIV_SLOT s = 1; s < next(ts.name); ++s) {
                std::string line = tbl + " " + std::to_string(s) + ":";
                if (!live(s, ts.name)) {
                    out.push_back(line + " -");
                    continue;
                }
                line += " " + std::string(ts.col) + "=" + column(s, ts.col, ts.name);
                if (ts.refCol != nullptr) {
                    line += " " + std::string(ts.refCol) + "=" + column(s, ts.refCol, ts.name);
                    line += " owner=" + std::to_string(ownerIn(ts.name, s));
                    const std::string b = blob(s, "doc", ts.name);
                    line += " doc=" + std::to_string(b.size()) + ":" + b.substr(0, 1) + b.substr(b.size() - 1);
                }
                out.push_back(line);
            }
            if (ts.refCol != nullptr) {
                for (KIV_SLOT o = 1; o < next(ts.owner); ++o) {
                    std::string line = std::string(ts.owner) + " " + std::to_string(o) + " owns in " + tbl + ":";
                    for (KIV_SLOT m : memberList(o, refOf(ts.name))) line += " " + std::to_string(m);
                    out.push_back(line);
                }
                BLOB_CHECK_INFO info{};
                EXPECT_EQ(sOKAY, blob_check(col("doc", ts.name), err(), dbi(), &info));
                out.push_back(tbl + ".doc chunks " + std::to_string(info.entries));
            }
            for (const char *k : {ts.keyed ? ts.col : nullptr, ts.refCol}) {
                if (k == nullptr) continue;
                std::string line = "key " + tbl + "." + k + ":";
                for (const std::string &e : entries(keyOn(k, ts.name))) line += " " + e;
                out.push_back(line);
            }
        }
        return out;
    }
    // Every key's and every blob column's whole-structure checker.
    void checkAll() {
        for (const TableSpec &ts : kTables) {
            for (const char *k : {ts.keyed ? ts.col : nullptr, ts.refCol}) {
                if (k != nullptr) {
                    EXPECT_EQ(total(ts.name), checkIndex(keyOn(k, ts.name))) << ts.name << "." << k;
                }
            }
            if (ts.refCol != nullptr) {
                EXPECT_EQ(sOKAY, blob_check(col("doc", ts.name), err(), dbi(), nullptr));
            }
        }
    }

    // Deletes the owner, or changes its key through rv (made before any
    // fault is armed).
    KIV_RETCODE change(const Case &c, KIV_ROW_VALUE rv);

    std::deque<std::string> docs_;
};

// The changes of an owner, each with lines its success leaves in the state.
struct Case {
    const char *name;
    KIV_SLOT owner;
    int32_t newKey; // 0: the owner is deleted, else its key changes to this
    std::vector<std::string> after;
};

const Case kCases[] = {
    {"CASCADE delete over two levels",
     1,
     0,
     {"o total 2 next 4", "m total 1 next 5", "g total 2 next 9", "n total 4 next 5", "m.doc chunks 2",
      "g.doc chunks 4", "n.doc chunks 8", "m 4: id=4 oid=30 owner=3 doc=5000:de", "g 7: x=7 mid=4 owner=4 doc=5000:kl",
      "key m.oid: 4=30", "key g.mid: 7=4 8=4"}},
    {"SET NULL delete",
     2,
     0,
     {"o total 2 next 4", "m total 4 next 5", "g total 8 next 9", "n total 4 next 5", "n.doc chunks 8",
      "n 1: x=1 oid=null owner=0 doc=5000:mn", "n 3: x=3 oid=null owner=0 doc=5000:op",
      "n 4: x=4 oid=30 owner=3 doc=5000:pq", "o 2 owns in n:", "key n.oid: 1=null 2=null 3=null 4=30"}},
    {"CASCADE key update",
     1,
     15,
     {"o 1: id=15", "m total 4 next 5", "g total 8 next 9", "m.doc chunks 8", "g.doc chunks 16",
      "m 1: id=1 oid=15 owner=1 doc=5000:ab", "m 3: id=3 oid=15 owner=1 doc=5000:cd", "o 1 owns in m: 1 2 3",
      "key m.oid: 1=15 2=15 3=15 4=30", "key o.id: 1=15 2=20 3=30"}},
    {"SET NULL key update",
     2,
     25,
     {"o 2: id=25", "n total 4 next 5", "n.doc chunks 8", "n 1: x=1 oid=null owner=0 doc=5000:mn",
      "n 3: x=3 oid=null owner=0 doc=5000:op", "o 2 owns in n:", "key n.oid: 1=null 2=null 3=null 4=30",
      "key o.id: 1=10 2=25 3=30"}},
};

KIV_RETCODE RowActionFaultTest::change(const Case &c, KIV_ROW_VALUE rv) {
    return c.newKey == 0 ? del("o", c.owner) : update(rv, c.owner);
}

bool has(const State &s, const std::string &line) { return std::find(s.begin(), s.end(), line) != s.end(); }

TEST_F(RowActionFaultTest, EveryAllocationFailingLeavesEveryRowAsItWas) {
    for (const bool cold : {false, true}) {
        // Cold: committed, and every call starts on an empty cache, so that
        // the reads of each member fail as well.
        if (cold) {
            ASSERT_EQ(sOKAY, dio_flush(db_));
        }
        for (const Case &c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << (cold ? ", cold" : ", cached"));
            kivtest::MarkFaultLoop<State> loop;
            KIV_ROW_VALUE rv = rowValueOf("o", {{"id", c.newKey}});
            loop.name = std::string(c.name) + (cold ? ", cold" : ", cached");
            loop.db = db_;
            loop.dbi = dbi();
            loop.op = [&] { return change(c, rv); };
            loop.state = [this] { return state(); };
            loop.memory = [this, cold] {
                // The items a run leaves cached (decoded in the handle's tag)
                // differ between a failed run and a whole one; they are not
                // kept, so the cold loop measures without them.
                if (cold) {
                    EXPECT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
                }
                return kivtest::markFaultMemory(db_, dbi());
            };
            loop.check = [this] { checkAll(); };
            if (cold) {
                loop.prepare = [this] { ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE)); };
            }
            loop.selfUndo = true;
            loop.maxAllocations = 20000;
            kivtest::MarkFaultRun<State> run;
            kivtest::runMarkFaultLoop(loop, &run);
            for (const std::string &line : c.after) EXPECT_TRUE(has(run.after, line)) << line;
            rv_destroy(rv);
        }
    }
}

TEST_F(RowActionFaultTest, EveryFileServerCallFailingLeavesEveryRowAsItWas) {
    // Committed, so that a change on an empty cache reads what it needs.
    ASSERT_EQ(sOKAY, dio_flush(db_));
    kivtest::ForwardingFcns fwd(tfs());
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KIV_ROW_VALUE rv = rowValueOf("o", {{"id", c.newKey}});
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
        const State before = state();
        // The server calls the change makes from an empty cache.
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        fwd.resetCounts();
        ASSERT_EQ(sOKAY, change(c, rv));
        std::vector<size_t> slots;
        for (size_t slot = 0; slot < TFS_FCNS_COUNT; ++slot) {
            if (fwd.calls(slot) > 0) slots.push_back(slot);
        }
        const State after = state();
        for (const std::string &line : c.after) EXPECT_TRUE(has(after, line)) << line;
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        ASSERT_FALSE(slots.empty()) << "the change read from the server";

        for (const size_t slot : slots) {
            uint64_t failures = 0;
            for (uint64_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " call " << n);
                ASSERT_LT(n, 2000u);
                ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
                ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
                const uint64_t injected = fwd.injected();
                fwd.failCall(slot, n, eTFS_CONNECT);
                const KIV_RETCODE rc = change(c, rv);
                const bool hit = fwd.injected() != injected;
                fwd.disarm();
                EXPECT_EQ(0u, dbi()->cache->num_held);
                if (!hit || rc == sOKAY) { // past the last call, or a read the change could do without
                    ASSERT_EQ(sOKAY, rc);
                    EXPECT_EQ(after, state());
                    checkAll();
                    ASSERT_EQ(sOKAY, transEndRollback(mark));
                    if (!hit) break;
                    continue;
                }
                ++failures;
                EXPECT_EQ(eTFS_CONNECT, rc);
                EXPECT_EQ(before, state()) << "the failed change left a trace";
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                ASSERT_EQ(before, state()) << "the rollback restores every row";
                checkAll();
            }
            std::cout << "[  fault   ] " << c.name << ", server slot " << slot << ": " << failures << " failures\n";
            EXPECT_GT(failures, 0u);
        }
        EXPECT_EQ(before, state());
        rv_destroy(rv);
    }
}

} // namespace row_action_fault_test
} // namespace
