// table_steps_test.cpp - stepping through a table's rows by slot, both
// ways and across the members of a union, and counting them: on rows made
// through the item floor of fixture-opened handles, committed to the file
// server (so that the steps read them ahead in batches) or only in the
// transaction's cache.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ddl_catalog.h"
#include "core/item/item.h"
#include "kivrowid.h"
#include "core/row/row_engine.h"
#include "core/row/row_read.h"
#include "psp/system/fault_inject.h"
#include "../trans/marks_fixture.h"
#include "core/trans/trans.h"
#include "tx/handle/tfs_handle.h"

namespace {

class TableStepsTest : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_ = kivtest::rows::cacheCallbacks();
        catalog_ = kivtest::catalogFromDdl("CREATE TABLE t (v INT32); CREATE TABLE u (w INT32);");
        ASSERT_FALSE(catalog_.empty());
    }

    // Opens the members named (a union when more than one), writable; with
    // smallCache each member's cache holds the fewest items allowed (100),
    // so that a walk over more than 50 rows reads past it.
    void open(const std::vector<std::string> &members, bool smallCache = false) {
        std::vector<const char *> cats(members.size(), catalog_.c_str());
        KIV_DB_SETTINGS settings = tfs()->db_settings;
        char size[] = "100";
        settings.cache_size = size;
        ASSERT_EQ(sOKAY, openDb(members, cats, &db_, smallCache ? &settings : nullptr));
        ASSERT_EQ(sOKAY, kivtest::rows::prepare(db_));
        db_->db_read_only = DB_READ_WRITE; // a union opens read-only; the tests fill every member
    }
    void close() {
        ASSERT_EQ(sOKAY, closeDb(db_));
        db_ = nullptr;
    }

    KIV_ERR err() const { return db_->head.hErr; }
    DB_INSTANCE *dbi(KIV_UNO uno = 0) const { return &db_->db_inst[uno]; }
    SCH_TBL_INFO_C table(const char *name = "t") const { return kivtest::rows::table(db_, name); }

    // Rows in slots 1..rows of member uno (item zero's next one past them),
    // then the slots in dead deleted.
    void fill(KIV_UNO uno, KIV_SLOT rows, const std::set<KIV_SLOT> &dead = {}) {
        SCH_TBL_INFO_C ti = table();
        KIV_DRAWER drawer = sch_tbl_drawer(ti);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, err(), dbi(uno)));
        ASSERT_EQ(sOKAY, dio_write(h));
        for (KIV_SLOT s = 1; s <= rows; ++s) {
            ASSERT_EQ(sOKAY, dio_new_item(ti, drawer, s, dio_create_row, &o, &h, err(), dbi(uno)));
            ASSERT_EQ(sOKAY, dio_write(h));
        }
        ASSERT_EQ(sOKAY, iz_setnext(drawer, rows + 1, err(), dbi(uno)));
        kill(uno, dead);
    }
    void kill(KIV_UNO uno, const std::set<KIV_SLOT> &dead) {
        for (KIV_SLOT s : dead) {
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(table(), s, PGHOLD_W, &row, &h, nullptr, err(), dbi(uno)));
            ASSERT_EQ(sOKAY, dio_delete(h, err()));
        }
    }
    // Committed, and the caches emptied: the steps read from the server.
    void commit() {
        ASSERT_EQ(sOKAY, dio_flush(db_));
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    }

    // Every row id a walk from row id 0 in dir visits, as "uno:slot".
    std::vector<std::string> walk(KIV_DIRECTION dir) {
        std::vector<std::string> seen;
        DB_ROWADDR addr{table(), 0};
        KIV_RETCODE rc = sOKAY;
        while ((rc = dbMoveToAdjacentRow(db_, dir, &addr, err())) == sOKAY) {
            KIV_UNO uno = 0;
            const KIV_SLOT slot = kiv_rowidDecode(addr.rowId, &uno);
            seen.push_back(std::to_string(uno) + ":" + std::to_string(slot));
            if (seen.size() > 1000) break;
        }
        EXPECT_EQ(sNOTFOUND, rc);
        return seen;
    }
    // The live slots of a member as a walk forward gives them.
    static std::vector<std::string> live(KIV_UNO uno, KIV_SLOT rows, const std::set<KIV_SLOT> &dead) {
        std::vector<std::string> v;
        for (KIV_SLOT s = 1; s <= rows; ++s)
            if (dead.count(s) == 0) v.push_back(std::to_string(uno) + ":" + std::to_string(s));
        return v;
    }
    static std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

    uint64_t count(const char *name = "t") {
        uint64_t n = 99999;
        EXPECT_EQ(sOKAY, dbGetTableRowCount(db_, table(name), &n, err()));
        return n;
    }

    std::string catalog_;
    KIV_DB db_ = nullptr;
};

TEST_F(TableStepsTest, DeletedSlotsAreSkippedBothWays) {
    open({"steps"});
    fill(0, 5, {3, 4});
    commit();
    EXPECT_EQ((std::vector<std::string>{"0:1", "0:2", "0:5"}), walk(KIV_FORWARD));
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    EXPECT_EQ((std::vector<std::string>{"0:5", "0:2", "0:1"}), walk(KIV_REVERSE));

    // From a row in the middle, and past the last one.
    DB_ROWADDR addr{table(), kiv_rowidEncode(0, 2)};
    ASSERT_EQ(sOKAY, dbMoveToAdjacentRow(db_, KIV_FORWARD, &addr, err()));
    EXPECT_EQ(kiv_rowidEncode(0, 5), addr.rowId);
    EXPECT_EQ(sNOTFOUND, dbMoveToAdjacentRow(db_, KIV_FORWARD, &addr, err()));
    EXPECT_EQ(kiv_rowidEncode(0, 5), addr.rowId);
    ASSERT_EQ(sOKAY, dbMoveToAdjacentRow(db_, KIV_REVERSE, &addr, err()));
    EXPECT_EQ(kiv_rowidEncode(0, 2), addr.rowId);
}

// Rows read ahead in batches of up to 51 slots: runs of deleted slots
// around the ends of a batch, at the start and end of the drawer, and the
// reverse batches that shrink near slot 1. Each walk starts with an empty
// cache (committed) or sees the transaction's own rows and deletes.
TEST_F(TableStepsTest, ReadAheadBoundaries) {
    struct Case {
        const char *name;
        KIV_SLOT rows;
        std::set<KIV_SLOT> dead;
    };
    std::set<KIV_SLOT> allButEnds;
    for (KIV_SLOT s = 2; s < 130; ++s) allButEnds.insert(s);
    const Case cases[] = {
        {"batch ends", 130, {49, 50, 51, 52, 53, 100, 101, 102}},
        {"start and end", 130, {1, 2, 3, 126, 127, 128, 129, 130}},
        {"below 52 in reverse", 60, {2, 3, 4, 50, 51, 52, 53, 54}},
        {"lone ends", 130, allButEnds},
        {"one slot", 1, {}},
        {"all deleted", 70,
         [] {
             std::set<KIV_SLOT> s;
             for (KIV_SLOT i = 1; i <= 70; ++i) s.insert(i);
             return s;
         }()},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (int way = 0; way < 3; ++way) {
            // Committed rows read with the default cache or past a small one,
            // or rows still in the cache.
            const bool committed = way != 2;
            const bool small = way == 1;
            SCOPED_TRACE(testing::Message() << c.name << (committed ? " committed" : " in the cache")
                                            << (small ? " past a small cache" : ""));
            open({"ahead" + std::to_string(n++)}, small); // each case on an empty database
            fill(0, c.rows, c.dead);
            if (committed) commit();
            const std::vector<std::string> want = live(0, c.rows, c.dead);
            EXPECT_EQ(want, walk(KIV_FORWARD));
            if (committed) {
                ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
            }
            EXPECT_EQ(reversed(want), walk(KIV_REVERSE));
            EXPECT_EQ(want.size(), count());
            close();
        }
    }
}

// A forward walk over more rows than half the cache holds reads them in
// batches past the cache: the rows do not enter it, yet every read sees the
// handle's own changes made during the walk (an update of a row the batch
// holds, a deletion), and after the commit and a cleared cache the same.
TEST_F(TableStepsTest, AWalkPastTheCacheSeesTheHandlesOwnChanges) {
    open({"past"}, true);
    constexpr KIV_SLOT kMany = 200;
    fill(0, kMany, {7, 8});
    for (KIV_SLOT s = 1; s <= kMany; ++s) {
        if (s == 7 || s == 8) continue;
        ASSERT_EQ(sOKAY, kivtest::rows::write(db_, "t", s, static_cast<uint32_t>(1000 + s)));
    }
    commit();

    // The value of the row at addr as a read through the row frame gets it.
    auto read = [&](KIV_ROWID_T rowId) {
        uint32_t v = 0;
        const KIV_RETCODE rc = read_data(
            table(), rowId,
            [](KIV_ROW *row, const void *ctx, const char **) {
                if (row->row_data == nullptr || row->data_len < sizeof(uint32_t)) return eSYS_ERROR;
                std::memcpy(static_cast<uint32_t *>(const_cast<void *>(ctx)),
                            static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof(uint32_t),
                            sizeof(uint32_t));
                return sOKAY;
            },
            &v, err(), db_);
        EXPECT_EQ(sOKAY, rc);
        return v;
    };
    // Walks from row id 0 to the end, reading each row, and changing the
    // rows when the walk reaches slot 10 (the batch then holds 10 to 60).
    auto walkReading = [&](bool change) {
        std::vector<std::string> seen;
        DB_ROWADDR addr{table(), 0};
        KIV_RETCODE rc = sOKAY;
        while ((rc = dbMoveToAdjacentRow(db_, KIV_FORWARD, &addr, err())) == sOKAY && seen.size() <= kMany) {
            uint8_t uno = 0;
            const KIV_SLOT slot = kiv_rowidDecode(addr.rowId, &uno);
            seen.push_back(std::to_string(slot) + "=" + std::to_string(read(addr.rowId)));
            if (change && slot == 10) {
                EXPECT_EQ(sOKAY, kivtest::rows::write(db_, "t", 20, 7));
                kill(0, {30});
            }
        }
        EXPECT_EQ(sNOTFOUND, rc);
        return seen;
    };
    std::vector<std::string> want;
    for (KIV_SLOT s = 1; s <= kMany; ++s)
        if (s != 7 && s != 8) want.push_back(std::to_string(s) + "=" + std::to_string(1000 + s));
    EXPECT_EQ(want, walkReading(false));
    // The rows stayed out of the cache (item zero and a few others aside).
    EXPECT_LT(db_->db_inst[0].cache->num_entries, 10u);

    std::vector<std::string> changed;
    for (const std::string &e : want) {
        if (e.rfind("30=", 0) == 0) continue;
        changed.push_back(e.rfind("20=", 0) == 0 ? "20=7" : e);
    }
    EXPECT_EQ(changed, walkReading(true));
    // Once more with the changes still only in the cache, then committed
    // and read back from the file server.
    EXPECT_EQ(changed, walkReading(false));
    commit();
    EXPECT_EQ(changed, walkReading(false));
}

// Members are visited upward going forward and downward in reverse; an
// empty member is passed over.
TEST_F(TableStepsTest, AUnionStepsFromMemberToMember) {
    open({"m0", "m1", "m2"});
    fill(0, 4, {4});
    fill(1, 0);
    fill(2, 3, {1});
    commit();
    std::vector<std::string> want = live(0, 4, {4});
    for (const std::string &s : live(2, 3, {1})) want.push_back(s);
    EXPECT_EQ(want, walk(KIV_FORWARD));
    EXPECT_EQ(reversed(want), walk(KIV_REVERSE));
    EXPECT_EQ(5u, count());

    // From member 0's last row to member 2's first, and back.
    DB_ROWADDR addr{table(), kiv_rowidEncode(0, 3)};
    ASSERT_EQ(sOKAY, dbMoveToAdjacentRow(db_, KIV_FORWARD, &addr, err()));
    EXPECT_EQ(kiv_rowidEncode(2, 2), addr.rowId);
    ASSERT_EQ(sOKAY, dbMoveToAdjacentRow(db_, KIV_REVERSE, &addr, err()));
    EXPECT_EQ(kiv_rowidEncode(0, 3), addr.rowId);
}

// A member whose table drawer was never set up (no item zero, and only a
// read lock: it stays so) has no rows and counts 0.
TEST_F(TableStepsTest, AMemberWithoutTheDrawerCountsNothing) {
    open({"s0", "s1"});
    fill(1, 3);
    commit();
    close();
    openMode_ = KIV_OPEN_SHARED;
    open({"s0", "s1"});
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &t));
    EXPECT_EQ(3u, count());
    EXPECT_EQ((std::vector<std::string>{"1:1", "1:2", "1:3"}), walk(KIV_FORWARD));
    EXPECT_EQ((std::vector<std::string>{"1:3", "1:2", "1:1"}), walk(KIV_REVERSE));
    EXPECT_EQ(0u, count("u"));
    DB_ROWADDR addr{table("u"), 0};
    EXPECT_EQ(sNOTFOUND, dbMoveToAdjacentRow(db_, KIV_FORWARD, &addr, err()));
    ASSERT_EQ(sOKAY, transEnd(t));
}

TEST_F(TableStepsTest, AnAddressWithoutTableOrMember) {
    open({"bad"});
    fill(0, 2);
    struct Case {
        DB_ROWADDR addr;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {{nullptr, kiv_rowidEncode(0, 1)}, eNOCURRTYPE},
        {{table(), kiv_rowidEncode(1, 1)}, eINVROWIDVAL},
    };
    for (const Case &c : cases) {
        for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
            SCOPED_TRACE(testing::Message() << c.rc << " " << dir);
            DB_ROWADDR addr = c.addr;
            ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), sOKAY));
            EXPECT_EQ(c.rc, dbMoveToAdjacentRow(db_, dir, &addr, err()));
            EXPECT_EQ(c.rc, kivErrorStat(err()));
            EXPECT_EQ("rec_search", kivtest::errorInfo(err()));
            EXPECT_EQ(c.addr.rowId, addr.rowId);
        }
    }
}

// A step that fails on an allocation or a file operation (the N-th, for
// N = 1, 2, ... until one gets through) returns a code and leaves the
// address; what it cached (or read past a small cache) by then does not
// mislead the steps after it.
TEST_F(TableStepsTest, AFailedStepLeavesTheAddressAndTheCacheSound) {
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "past a small cache" : "through the cache");
        open({small ? "faults_small" : "faults"}, small);
        const std::set<KIV_SLOT> dead = {3, 4, 50, 51, 52, 53};
        fill(0, 60, dead);
        commit();
        const std::vector<std::string> want = live(0, 60, dead);
        for (bool files : {false, true}) {
            for (KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
                bool failed = true;
                uint64_t n = 0;
                while (failed && n < 5000) {
                    ++n;
                    SCOPED_TRACE(testing::Message() << (files ? "file op " : "allocation ") << n << " dir " << dir);
                    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
                    // Half-way through, so that the failing step reads ahead.
                    DB_ROWADDR addr{table(), dir == KIV_FORWARD ? kiv_rowidEncode(0, 2) : kiv_rowidEncode(0, 54)};
                    const DB_ROWADDR before = addr;
                    if (files)
                        kiv::fault::failFileOpAt(n);
                    else
                        kiv::fault::failAllocAt(n);
                    const KIV_RETCODE rc = dbMoveToAdjacentRow(db_, dir, &addr, err());
                    failed = files ? kiv::fault::fileOpFailed() : kiv::fault::allocFailed();
                    kiv::fault::reset();
                    if (rc != sOKAY) {
                        EXPECT_TRUE(failed) << rc;
                        EXPECT_LT(rc, 0);
                        EXPECT_EQ(before.rowId, addr.rowId);
                    } else {
                        EXPECT_EQ(dir == KIV_FORWARD ? kiv_rowidEncode(0, 5) : kiv_rowidEncode(0, 49), addr.rowId);
                    }
                    // The cache as the failure left it.
                    EXPECT_EQ(want, walk(KIV_FORWARD));
                    EXPECT_EQ(reversed(want), walk(KIV_REVERSE));
                }
                EXPECT_FALSE(failed);
                EXPECT_GT(n, 1u);
            }
        }
        close();
    }
}

} // namespace
