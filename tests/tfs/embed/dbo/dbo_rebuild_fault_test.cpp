// dbo_rebuild_fault_test.cpp - rebuilds of the ID index that fail at
// whichever allocation or file operation. A rebuild asked of a live object
// that fails leaves the object refusing, with eRECOVERYFAILED, every read,
// write call, commit, flush and new pack file (an abort still works) until
// a rebuild succeeds; closed and opened again, the database holds exactly
// what was committed before. An open with rebuild_idindex that fails
// leaves a database that the next open brings back the same way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tfs/embed/dbo/dbo_write.h"
#include "dbo_fixture.h"
#include "fault_loop.h"
#include "kivtest.h"

namespace {

using kivtest::FaultKind;

constexpr KIV_DRAWER kDrawers[] = {12, 13};
constexpr KIV_SLOT kSlots = 40;

// One database directory and the object opened over it, with two users.
// Every close flushes an index that changed (threshold 0): the flush that
// must never end a rebuild that failed.
struct Db {
    explicit Db(const std::string &dir) : name("r"), path(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.config.idindex_flush_threshold_on_close = 0;
        rec.name = name.data();
        rec.path = path.data();
        rec.magic = DB_REC_MAGIC;
        b_buffInit(&bytes, tag);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bytes, std::string(40, 'x').data(), 40));
    }
    ~Db() {
        close();
        b_buffTerm(&bytes);
    }
    KIV_RETCODE open(bool create, bool rebuild = false) {
        rec.config.rebuild_idindex = rebuild ? KIV_TRUE : KIV_FALSE;
        KIV_TRY(dbo_open(KIV_PRIVATE_STORE_ON_DISK, &rec, create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, &dbo));
        for (DBOI *&u : users) KIV_TRY(dboi_alloc(dbo, &u));
        return sOKAY;
    }
    void close() {
        for (DBOI *&u : users) {
            dboi_free(u);
            u = nullptr;
        }
        if (dbo != nullptr) {
            EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
        }
        dbo = nullptr;
    }
    KIV_ITEM item(KIV_DRAWER d, KIV_SLOT s, KIV_ITEM_STATE st) {
        KIV_ITEM it{};
        it.drawerId = d;
        it.slot = s;
        it.state = st;
        it.buffer = &bytes;
        return it;
    }
    // One write call of user u in both drawers: inserts of [from, to),
    // updates of upd, deletes of del.
    KIV_RETCODE write(int u, KIV_SLOT from, KIV_SLOT to, const std::vector<KIV_SLOT> &upd = {},
                      const std::vector<KIV_SLOT> &del = {}) {
        std::vector<KIV_ITEM> ins, up, de;
        std::vector<KIV_DRAWER_UPDATES> updates;
        for (KIV_DRAWER d : kDrawers) {
            for (KIV_SLOT s = from; s < to; ++s) ins.push_back(item(d, s, KIV_ITEM_EXIST));
            for (KIV_SLOT s : upd) up.push_back(item(d, s, KIV_ITEM_EXIST));
            for (KIV_SLOT s : del) de.push_back(item(d, s, KIV_ITEM_DELETED));
            updates.push_back({d, static_cast<uint32_t>(to - from), static_cast<uint32_t>(upd.size()),
                               static_cast<uint32_t>(del.size())});
        }
        return dbo_write_items(dbo, users[u], 2, updates.data(), ins.data(), up.data(), de.data());
    }
    KIV_RETCODE commit(int u) { return dbo_commit(dbo, users[u]); }
    PACK_MARK *writer(int u) const { return users[u]->data.d->pack_mark; }
    KIV_RETCODE rebuild() { return dbo_rebuild_idindex_disk(dbo, writer(0), KIV_TRANS_UNSAFE); }
    uint64_t end() const { return dbo->data.d->pack->current_pack_file->mark_detail.block_offset; }
    // What a reader with no transaction sees of both drawers.
    std::string dump() {
        std::string out;
        for (KIV_DRAWER d : kDrawers)
            out += kivtest::readSlots(d, kSlots, tag,
                                      [&](KIV_ITEMS *items) { return dbo_read_items(dbo, nullptr, items); }) +
                   "\n";
        return out;
    }

    kivtest::Tag tag;
    std::string name, path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *users[2]{};
    KIV_BUFFER bytes{};
};

// Three commits of user 0 (inserts, then updates and deletes, so that a
// rebuild has pages, usage and deleted slots to get right) and, before the
// rebuild, a transaction of user 1 written as a partial mark, not
// committed.
void fill(Db &db) {
    ASSERT_EQ(sOKAY, db.open(true));
    ASSERT_EQ(sOKAY, db.write(0, 0, 20));
    ASSERT_EQ(sOKAY, db.commit(0));
    ASSERT_EQ(sOKAY, db.write(0, 20, 30, {1, 2, 3}, {5, 6}));
    ASSERT_EQ(sOKAY, db.commit(0));
    ASSERT_EQ(sOKAY, db.write(0, 0, 0, {7}, {8, 9, 21}));
    ASSERT_EQ(sOKAY, db.commit(0));
    ASSERT_EQ(sOKAY, db.write(1, 30, 35));
}

// Every use of the index answers eRECOVERYFAILED and writes nothing; user
// 1's transaction can still be aborted.
void expectRefused(Db &db) {
    const uint64_t end = db.end();
    EXPECT_EQ(eRECOVERYFAILED, db.write(0, 35, 36));
    EXPECT_EQ(eRECOVERYFAILED, db.commit(1)) << "no commit mark after an unfinished rebuild mark";
    EXPECT_EQ(eRECOVERYFAILED, dbo_flush_idindex_disk(db.dbo, db.writer(0), KIV_TRANS_UNSAFE));
    EXPECT_EQ(eRECOVERYFAILED, dbo_request_next_pack_disk(db.dbo, db.writer(0), KIV_TRANS_UNSAFE));
    KIV_ITEMS items{};
    items.drawerId = 12;
    items.count = 1;
    EXPECT_EQ(eRECOVERYFAILED, dbo_read_items(db.dbo, nullptr, &items));
    KIV_FIRST_ITEM first{};
    first.drawerId = 12;
    first.count = 1;
    EXPECT_EQ(eRECOVERYFAILED, dbo_read_first_item(db.dbo, &first));
    KIV_FIRST_UNDELETED_ITEM_SLOT live{};
    live.drawerId = 12;
    live.lastSlot = kSlots;
    EXPECT_EQ(eRECOVERYFAILED, dbo_get_first_undeleted_item_slot(db.dbo, &live));
    EXPECT_EQ(end, db.end()) << "a refused operation wrote a mark";
    EXPECT_EQ(sOKAY, dbo_abort(db.dbo, db.users[1]));
}

class RebuildFault : public kivtest::TempDirTest, public ::testing::WithParamInterface<FaultKind> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    std::string dir(uint64_t n) const { return tmp_.path() + "/db" + std::to_string(n); }
    static const char *what(FaultKind k) { return k == FaultKind::Alloc ? "allocation " : "file operation "; }
};

// DB_OP_REBUILDIDINDEX failing at the n-th allocation or file operation.
// After each failure: a code came back and the object refuses what needs
// the index. Then, for odd n, the object is closed at once; for even n the
// rebuild is asked again, succeeds, the object serves reads as before and
// commits again, and is then closed. Opened again, the database holds what
// was committed.
TEST_P(RebuildFault, AFailedRebuildIsRefusedUntilRebuiltOrReopened) {
    using namespace kivtest::faultloop;
    Disarm disarm;
    std::string reference, afterCommit;
    {
        Db db(dir(0));
        fill(db);
        reference = db.dump();
        ASSERT_EQ(sOKAY, db.rebuild());
        ASSERT_EQ(reference, db.dump());
        ASSERT_EQ(sOKAY, db.write(0, 36, 38));
        ASSERT_EQ(sOKAY, db.commit(0));
        afterCommit = db.dump();
    }
    ASSERT_NE(reference, afterCommit);
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(what(GetParam()) + std::to_string(n));
        Db db(dir(n));
        fill(db);
        arm(GetParam(), n);
        const KIV_RETCODE rc = db.rebuild();
        const bool hit = fired(GetParam());
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(reference, db.dump());
            break;
        }
        if (rc == sOKAY) {
            ASSERT_EQ(reference, db.dump()) << "a failure the rebuild absorbed changed what it built";
            continue;
        }
        ++failures;
        ASSERT_LT(rc, 0) << "not an error: " << rc;
        expectRefused(db);
        if (n % 2 == 0) {
            ASSERT_EQ(sOKAY, db.rebuild()) << "the rebuild asked again";
            ASSERT_EQ(reference, db.dump());
            ASSERT_EQ(sOKAY, db.write(0, 36, 38));
            ASSERT_EQ(sOKAY, db.commit(0));
            ASSERT_EQ(afterCommit, db.dump());
        }
        db.close();
        ASSERT_EQ(sOKAY, db.open(false));
        ASSERT_EQ(n % 2 == 0 ? afterCommit : reference, db.dump()) << "reopened";
        ASSERT_EQ(sOKAY, db.write(0, 36, 38));
        ASSERT_EQ(sOKAY, db.commit(0)) << "the reopened database commits";
    }
    EXPECT_GT(failures, 3u);
}

// An open with rebuild_idindex failing at the n-th allocation or file
// operation: the open answers a code and leaves no object; the next open
// (without the option) holds what was committed.
TEST_P(RebuildFault, AFailedOpenWithRebuildLeavesTheDatabaseToTheNextOpen) {
    using namespace kivtest::faultloop;
    Disarm disarm;
    std::string reference;
    {
        Db db(dir(0));
        fill(db);
        reference = db.dump();
    }
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(what(GetParam()) + std::to_string(n));
        Db db(dir(n));
        fill(db);
        db.close();
        arm(GetParam(), n);
        const KIV_RETCODE rc = db.open(false, true);
        const bool hit = fired(GetParam());
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(reference, db.dump());
            break;
        }
        if (rc == sOKAY) {
            ASSERT_EQ(reference, db.dump()) << "a failure the open absorbed changed what it built";
            continue;
        }
        ++failures;
        ASSERT_LT(rc, 0) << "not an error: " << rc;
        db.close(); // what the failed open left: the object only when a user could not be made
        ASSERT_EQ(sOKAY, db.open(false));
        ASSERT_EQ(reference, db.dump()) << "reopened";
    }
    EXPECT_GT(failures, 3u);
}

std::string faultName(const ::testing::TestParamInfo<FaultKind> &p) {
    return p.param == FaultKind::Alloc ? "Alloc" : "FileOp";
}

INSTANTIATE_TEST_SUITE_P(Faults, RebuildFault, ::testing::Values(FaultKind::Alloc, FaultKind::FileOp), faultName);

} // namespace
