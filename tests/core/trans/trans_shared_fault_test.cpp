// trans_shared_fault_test.cpp - an update transaction of a shared handle
// (its start with the locks, two row writes, its end with the commit and
// the releases) with the 1st, 2nd, ... allocation failing in turn, the
// embedded server's own included (it runs in the test's thread): each
// failure gives eNOMEMORY and leaves no mark, the lock records and the
// server's locks as they were and nothing committed; the retry commits,
// taking exactly the handle's memory that a run without faults takes.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "fault_loop.h"
#include "trans_shared_fixture.h"

namespace {

using kivtest::kOwner;
using kivtest::SharedTransTest;

class SharedFaults : public SharedTransTest {
  public:
    // One attempt: a handle on a database of its own, whose rows are
    // committed, and another login's handle that reads what the server
    // holds.
    struct Subject {
        SharedFaults *test = nullptr;
        KIV_DB db = nullptr, reader = nullptr;
        uint64_t base = 0;  // the handle's memory before the operation
        std::string memory; // what the operation took, once it went through

        ~Subject() {
            for (KIV_DB h : {db, reader})
                if (h != nullptr) {
                    EXPECT_EQ(sOKAY, test->closeDb(h));
                }
        }
        std::string dump() const {
            std::string s = "chain [" + chain(db) + "] precommitted " + std::to_string(db->tr_precommitted) +
                            " records " + records(db) + " server [" + test->server(db) + "] rows";
            const KIV_RETCODE rc = read(reader, {kOwner});
            if (rc != sOKAY) return s + " unread " + std::to_string(rc);
            for (uint32_t v : kivtest::rows::values(reader, "owner")) s += " " + std::to_string(v);
            EXPECT_EQ(sOKAY, end(reader));
            return s + memory;
        }
    };

    std::unique_ptr<Subject> fresh() {
        auto s = std::make_unique<Subject>();
        s->test = this;
        const std::string name = "f" + std::to_string(++databases_);
        s->db = open({name}, false);
        s->reader = open({name}, false);
        EXPECT_NE(nullptr, s->db);
        EXPECT_NE(nullptr, s->reader);
        if (s->db == nullptr || s->reader == nullptr) return s;
        EXPECT_EQ(sOKAY, seedRows(s->db));
        EXPECT_EQ(sOKAY, seedRows(s->reader));
        // The cache empty, as the full rollback after a failure leaves it:
        // the retry then reads what the reference run reads, and the memory
        // both take compares.
        EXPECT_EQ(sOKAY, dio_clear_db(s->db, KIV_TRUE));
        s->base = settled(s->db);
        return s;
    }

    // What an application does: start, write, end; a failed write rolls
    // the transaction back.
    static KIV_RETCODE updateRows(KIV_DB db) {
        KIV_TRANS t = nullptr;
        const KIV_TABLE_ID owner[] = {kOwner};
        KIV_TRY(dbStartUpdate(db, owner, 1, KIV_LOCK_NONE, 0, &t));
        KIV_RETCODE rc = kivtest::rows::write(db, "owner", 1, 11);
        if (rc == sOKAY) rc = kivtest::rows::write(db, "owner", 4, 44);
        if (rc != sOKAY) {
            (void)transEndRollback(t); // the write's failure is the answer
            return rc;
        }
        return transEnd(t);
    }

    uint32_t databases_ = 0;
};

TEST_F(SharedFaults, AnUpdateTransactionFailingAnywhereLeavesThingsAsTheyWere) {
    kivtest::AbortLoop<Subject> loop;
    loop.fresh = [this] { return fresh(); };
    loop.op = [](Subject &s) {
        const KIV_RETCODE rc = updateRows(s.db);
        dbCheckTransChain(s.db);
        if (rc == sOKAY) s.memory = " memory " + std::to_string(settled(s.db) - s.base);
        return rc;
    };
    kivtest::AbortLoopCounts counts;
    kivtest::runAbortLoop(loop, counts);
    EXPECT_GT(counts.failures, 0u);
    std::cout << "[  fault   ] shared update transaction: " << counts.failures << " failures\n";
}

} // namespace
