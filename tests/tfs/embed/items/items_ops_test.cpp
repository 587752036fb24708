// items_ops_test.cpp - item writes, reads, commit and abort through the
// dispatch to a running server, on disk and in memory: writes in several
// calls, what the writer and another user see, drawer stamps, the database
// operations and the handle checks.

#include <cstdio>

#include "items_fixture.h"

#include "../dbo/mark_walk.h"

namespace {
namespace items_ops_test {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::filesOf;
using itemtest::ItemsServer;
using itemtest::Seen;

std::vector<KIV_SLOT> range(KIV_SLOT from, KIV_SLOT to) {
    std::vector<KIV_SLOT> v;
    for (KIV_SLOT s = from; s < to; ++s) v.push_back(s);
    return v;
}

Bytes bytesFor(KIV_SLOT slot, char tag, size_t len) { return Bytes(len, tag) + std::to_string(slot); }

// Large items told apart by length and content without printing them.
std::map<KIV_SLOT, std::string> brief(const Seen &seen) {
    std::map<KIV_SLOT, std::string> out;
    for (const auto &[slot, bytes] : seen)
        out[slot] =
            bytes ? std::to_string(bytes->size()) + " bytes, " + std::to_string(std::hash<Bytes>{}(*bytes)) : "none";
    return out;
}

class ItemOpsTest : public ItemsServer {};
// Cases that concern one medium only.
class ItemOpsOnDisk : public ItemOpsTest {};
class ItemOpsInMemory : public ItemOpsTest {};

TEST_P(ItemOpsTest, WritesInSeveralCallsThenCommitAndAbort) {
    openDb();
    const auto slots = range(0, 12);
    std::map<KIV_SLOT, Bytes> committed;
    // Alice inserts in two calls and commits.
    DrawerWrite w1{12, {}, {}, {}}, w2{12, {}, {}, {}};
    for (KIV_SLOT s = 0; s < 5; ++s) w1.inserts[s] = bytesFor(s, 'a', 3 + s * 7);
    for (KIV_SLOT s = 5; s < 10; ++s) w2.inserts[s] = bytesFor(s, 'b', 40);
    ASSERT_EQ(sOKAY, write(0, {w1}));
    ASSERT_EQ(sOKAY, write(0, {w2}));
    std::map<KIV_SLOT, Bytes> pending;
    for (const auto *w : {&w1, &w2}) pending.insert(w->inserts.begin(), w->inserts.end());
    EXPECT_EQ(expect(pending, slots), read(0, 12, slots)) << "the writer sees its own changes";
    EXPECT_EQ(expect(committed, slots), read(1, 12, slots)) << "another user sees only committed items";
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    committed = pending;
    EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
    const uint64_t first = stamp(12);
    EXPECT_NE(0u, first);
    if (disk()) {
        EXPECT_EQ(dbo()->data.d->pack->last_trans_id, first);
    }

    // Updates, deletes and inserts in one call, then one more call: aborted.
    DrawerWrite w3{12, {{10, "new ten"}}, {{1, "one again"}}, {3, 4}};
    ASSERT_EQ(sOKAY, write(0, {w3}));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{11, "eleven"}}, {}, {}}}));
    std::map<KIV_SLOT, Bytes> mine = committed;
    mine[10] = "new ten";
    mine[1] = "one again";
    mine[11] = "eleven";
    mine.erase(3);
    mine.erase(4);
    EXPECT_EQ(expect(mine, slots), read(0, 12, slots));
    EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
    ASSERT_EQ(sOKAY, op(0, DB_OP_ABORT));
    EXPECT_EQ(expect(committed, slots), read(0, 12, slots));
    EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
    EXPECT_EQ(first, stamp(12)) << "an abort stamps nothing";

    // The same again, committed: the stamp moves on.
    ASSERT_EQ(sOKAY, write(0, {w3}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    committed = mine;
    committed.erase(11);
    EXPECT_GT(stamp(12), first);
    EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
    if (disk()) {
        reopen();
        EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
    }
}

// Each changed drawer gets the commit's transaction id; others keep theirs.
TEST_P(ItemOpsTest, CommitStampsEachChangedDrawer) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "x"}}, {}, {}}, DrawerWrite{13, {{1, "y"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    const uint64_t t1 = stamp(12);
    EXPECT_NE(0u, t1);
    EXPECT_EQ(t1, stamp(13));
    std::vector<TXID> versions;
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{13, {}, {}, {1}}, DrawerWrite{14, {{7, "z"}}, {}, {}}}, &versions));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    EXPECT_EQ(t1, stamp(12));
    EXPECT_GT(stamp(13), t1);
    EXPECT_EQ(stamp(13), stamp(14));
    if (!disk()) {
        // In memory the write call's id is each item's version and the stamp.
        for (TXID v : versions) EXPECT_EQ(stamp(14), v);
    }
    // The lock manager answers with the stamps; a drawer no commit changed
    // has 1.
    for (const KIV_DRAWER d : {12u, 13u, 14u, 9u}) {
        uint64_t ts = 0;
        ASSERT_EQ(sOKAY, tx_drawerGetTimestamp(user(0), db(0), d, &ts));
        EXPECT_EQ(d == 9 ? 1u : stamp(d), ts) << d;
    }
}

// A database opened again answers, for every drawer no commit changed
// since, the last commit's id at the open: never less than a stamp handed
// out before the close, never the 1 that readers must take for unknown.
// A commit after the open stamps its drawers above that.
TEST_P(ItemOpsOnDisk, AReopenedDatabaseStampsUnchangedDrawersWithTheLastCommit) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "x"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{13, {{1, "y"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    auto answered = [&](KIV_DRAWER d) {
        uint64_t ts = 0;
        EXPECT_EQ(sOKAY, tx_drawerGetTimestamp(user(0), db(0), d, &ts));
        return ts;
    };
    const uint64_t before = answered(13);
    EXPECT_GT(before, answered(12));
    reopen();
    const uint64_t opened = answered(13);
    EXPECT_GE(opened, before);
    EXPECT_EQ(opened, answered(12));
    EXPECT_EQ(opened, answered(9)) << "a drawer never written";
    // The lock call and a snapshot's start answer the same.
    KIV_LOCK_REQ lock{0x10001, KIV_LOCK_TYPE_READ};
    KIV_DRAWER_TIMESTAMP ts[2] = {{12, 0}, {9, 0}};
    ASSERT_EQ(sOKAY, tx_lockTables(user(1), db(1), 1, &lock, 2, ts));
    EXPECT_EQ(opened, ts[0].timestamp);
    EXPECT_EQ(opened, ts[1].timestamp);
    KIV_DRAWER_TIMESTAMP snap[1] = {{13, 0}};
    TXID txid = 0;
    ASSERT_EQ(sOKAY, tx_dbSnapshotStart(user(0), db(0), 1, snap, &txid));
    EXPECT_EQ(opened, snap[0].timestamp);
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(user(0), db(0), txid));

    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{2, "z"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_GT(answered(12), opened);
    EXPECT_EQ(opened, answered(13));
    EXPECT_EQ(opened, answered(9));
}

// An empty commit writes no mark and still clears the dropped flags.
TEST_P(ItemOpsTest, EmptyCommitWritesNothingAndClearsDroppedFlags) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "x"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    {
        kivtest::ObjectLock lock(dbo());
        ASSERT_EQ(sOKAY, idindex_find_drawer(dbo()->idindex, 12, &drawer));
        drawer->dropped = KIV_TRUE;
        ++dbo()->idindex->dropped_drawers; // as a drop counts it
    }
    const uint64_t end = disk() ? dbo()->data.d->pack->current_pack_file->mark_detail.block_offset : 0;
    const uint64_t before = stamp(12);
    ASSERT_EQ(sOKAY, write(0, {}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_FALSE(drawer->dropped);
    EXPECT_EQ(before, stamp(12));
    if (disk()) {
        EXPECT_EQ(end, dbo()->data.d->pack->current_pack_file->mark_detail.block_offset);
    }
    {
        kivtest::ObjectLock lock(dbo());
        drawer->dropped = KIV_TRUE;
        ++dbo()->idindex->dropped_drawers;
    }
    ASSERT_EQ(sOKAY, op(1, DB_OP_ABORT));
    EXPECT_FALSE(drawer->dropped);
}

// On disk a plain second change of a slot in one transaction is refused
// when it is written; in memory the second write wins.
TEST_P(ItemOpsTest, SecondWriteOfASlot) {
    openDb();
    const auto slots = range(0, 4);
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "first"}, {2, "two"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    const std::map<KIV_SLOT, Bytes> committed{{1, "first"}, {2, "two"}};
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{3, "three"}}, {{1, "second"}}, {}}}));
    const KIV_RETCODE again = write(0, {DrawerWrite{12, {}, {{1, "third"}}, {}}});
    if (disk()) {
        EXPECT_EQ(eDUPLICATE, again);
        EXPECT_EQ(eDUPLICATE, write(0, {DrawerWrite{12, {}, {}, {3}}}));
        // Recovery would redo the refused change from its mark: no commit.
        EXPECT_EQ(eDUPLICATE, op(0, DB_OP_COMMIT));
        EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
        ASSERT_EQ(sOKAY, op(0, DB_OP_ABORT));
        EXPECT_EQ(expect(committed, slots), read(0, 12, slots));
        EXPECT_EQ(expect(committed, slots), read(1, 12, slots));
        // The user's next transaction commits again.
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {}, {{1, "fourth"}}, {}}}));
        ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
        const std::map<KIV_SLOT, Bytes> now{{1, "fourth"}, {2, "two"}};
        reopen();
        EXPECT_EQ(expect(now, slots), read(1, 12, slots));
    } else {
        EXPECT_EQ(sOKAY, again);
        ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
        const std::map<KIV_SLOT, Bytes> now{{1, "third"}, {2, "two"}, {3, "three"}};
        EXPECT_EQ(expect(now, slots), read(1, 12, slots));
    }
}

// Another user's pending change of a slot is not this user's to overwrite
// (in memory, where pending changes live in the shared entries).
TEST_P(ItemOpsInMemory, InMemoryAnotherWritersPendingSlotIsRefused) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "alice"}}, {}, {}}}));
    EXPECT_EQ(eDUPLICATE, write(1, {DrawerWrite{12, {{1, "bob"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    EXPECT_EQ(Seen({{1, std::nullopt}}), read(1, 12, {1}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(Seen({{1, "alice"}}), read(1, 12, {1}));
}

// A user who goes with a transaction running leaves nothing pending: in
// memory no pending bytes, on disk no transaction counted in a pack file
// (which would keep the file from ever being deleted).
TEST_P(ItemOpsTest, ClosingAbortsTheRunningTransaction) {
    openDb();
    if (disk()) {
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "pending"}}, {}, {}}}));
        PACK_FILE *file = dbo()->data.d->pack->current_pack_file;
        EXPECT_EQ(1u, file->num_trans);
        closeHandle(0);
        EXPECT_EQ(0u, file->num_trans);
        EXPECT_EQ(Seen({{1, std::nullopt}}), read(1, 12, {1}));
        return;
    }
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "committed"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{2, "pending"}}, {{1, "pending"}}, {}}}));
    closeHandle(0);
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{2, "bob"}}, {}, {1}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    EXPECT_EQ(Seen({{1, std::nullopt}, {2, "bob"}}), read(1, 12, {1, 2}));
}

// A snapshot started before a transaction keeps reading what was committed
// when it started, after the commit too.
TEST_P(ItemOpsInMemory, InMemorySnapshotKeepsReadingTheCommittedState) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "old one"}, {2, "old two"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    const KIV_DRAWER_TIMESTAMP drawers[] = {{12, 0}};
    ID_INDEX_SNAPSHOT_CTX *snap = nullptr;
    TXID at = 0;
    {
        kivtest::ObjectLock lock(dbo());
        ASSERT_EQ(sOKAY, idindex_snapshot_start(dbo()->idindex, 1, drawers, &snap, &at));
    }
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{3, "new three"}}, {{1, "new one"}}, {2}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    auto readAt = [&](TXID version) {
        Seen seen;
        KIV_ITEMS items{};
        items.drawerId = 12;
        items.count = 3;
        KIV_BUFFER bufs[3];
        for (uint32_t i = 0; i < 3; ++i) {
            b_buffInit(&bufs[i], tag_);
            items.items[i].drawerId = 12;
            items.items[i].slot = i + 1;
            items.items[i].version = version;
            items.items[i].buffer = &bufs[i];
        }
        EXPECT_EQ(sOKAY, tx_dbReadItems(user(1), db(1), &items));
        for (uint32_t i = 0; i < 3; ++i) {
            if (items.items[i].state == KIV_ITEM_EXIST)
                seen[i + 1] = Bytes(bufs[i].data.str == nullptr ? "" : bufs[i].data.str, bufs[i].len);
            else
                seen[i + 1] = std::nullopt;
            b_buffTerm(&bufs[i]);
        }
        return seen;
    };
    EXPECT_EQ(Seen({{1, "old one"}, {2, "old two"}, {3, std::nullopt}}), readAt(at));
    EXPECT_EQ(Seen({{1, "new one"}, {2, std::nullopt}, {3, "new three"}}), readAt(0));
    KIV_PACK_ID held = 0;
    kivtest::ObjectLock lock(dbo());
    ASSERT_EQ(sOKAY, idindex_snapshot_end(dbo()->idindex, at, &held));
}

// A reader's buffer is its own: a later commit that frees the entry's
// bytes does not touch it.
TEST_P(ItemOpsTest, ReadBuffersOutliveLaterCommits) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, Bytes(100, 'o')}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    KIV_BUFFER b{};
    b_buffInit(&b, tag_);
    KIV_ITEMS items{};
    items.drawerId = 12;
    items.count = 1;
    items.items[0].drawerId = 12;
    items.items[0].slot = 1;
    items.items[0].buffer = &b;
    ASSERT_EQ(sOKAY, tx_dbReadItems(user(1), db(1), &items));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {}, {}, {1}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(stored(Bytes(100, 'o')), Bytes(b.data.str, b.len));
    b_buffTerm(&b);
}

TEST_P(ItemOpsTest, HandleChecksAndOperationCodes) {
    openDb();
    KIV_ITEMS items{};
    KIV_FIRST_ITEM first{};
    KIV_FIRST_UNDELETED_ITEM_SLOT slot{};
    struct Case {
        TX_USER u;
        TX_DB d;
        KIV_RETCODE want;
    };
    const Case cases[] = {{user(0) + 8, db(0), eTFS_INVUSERID},
                          {user(0), db(0) + 8, eTFS_INVDBID},
                          {user(1), db(0), eTFS_INVDBID}}; // bob's login with alice's handle
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, tx_dbReadItems(c.u, c.d, &items));
        EXPECT_EQ(c.want, tx_dbReadFirstItem(c.u, c.d, &first));
        EXPECT_EQ(c.want, tx_dbGetFirstUndeletedItemSlot(c.u, c.d, &slot));
        EXPECT_EQ(c.want, tx_dbWriteItems(c.u, c.d, 0, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.want, tx_dbOperation(c.u, c.d, DB_OP_COMMIT));
    }
    for (const int code : {0, 199, 206, 1000}) EXPECT_EQ(eINVARG, op(0, static_cast<KIV_DB_OPERATION>(code))) << code;
}

// ---- drop ---------------------------------------------------------------------

// Drop with a second user on the database is refused and changes nothing;
// the caller then closes as usual.
TEST_P(ItemOpsTest, DropWithASecondUserIsRefused) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "kept"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{2, "pending"}}, {}, {}}}));
    const auto files = filesOf(path_); // none in memory
    EXPECT_EQ(eTFS_DBOPEN, op(0, DB_OP_DROP));
    EXPECT_EQ(eTFS_DBOPEN, op(1, DB_OP_DROP));
    EXPECT_EQ(files, filesOf(path_));
    // Both handles still work; the refused drop took nothing of alice's
    // transaction either.
    EXPECT_EQ(Seen({{1, stored("kept")}, {2, stored("pending")}}), read(0, 12, {1, 2}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(Seen({{1, stored("kept")}, {2, stored("pending")}}), read(1, 12, {1, 2}));
}

// The only user drops: the handle goes with it, and of the directory only
// the server's own files.
TEST_P(ItemOpsTest, DropByTheOnlyUser) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "gone"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{2, "pending"}}, {}, {}}}));
    closeHandle(1);
    if (disk()) {
        std::FILE *f = std::fopen((path_ + "/notes.txt").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("not the server's", f);
        std::fclose(f);
    }
    const TX_DB dropped = dbs_[0];
    ASSERT_EQ(sOKAY, op(0, DB_OP_DROP));
    dbs_[0] = 0; // the drop closed it
    KIV_ITEMS items{};
    EXPECT_EQ(eTFS_INVDBID, tx_dbReadItems(user(0), dropped, &items));
    EXPECT_EQ(eTFS_INVDBID, tx_dbClose(user(0), dropped, KIV_ENC_NONE, 0, nullptr));
    if (disk()) {
        EXPECT_EQ((std::map<std::string, long>{{"notes.txt", 16}}), filesOf(path_));
        // Nothing of the database is left to open.
        TX_DB again = 0;
        EXPECT_EQ(sDBNOTFOUND, tx_dbOpen(user(1), name_.c_str(), KIV_OPEN_SHARED, "storage=ONDISK", KIV_ENC_NONE, 0,
                                         nullptr, &again));
    }
    openDb();
    EXPECT_EQ(Seen({{1, std::nullopt}, {2, std::nullopt}}), read(1, 12, {1, 2}));
}

// An in-memory database kept after its last close is kept no more once
// dropped.
TEST_P(ItemOpsInMemory, InMemoryKeptDatabaseDropped) {
    const auto create = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
    ASSERT_EQ(sOKAY, tx_dbOpen(user(0), "kept", create, "storage=INMEMORY_KEEP", KIV_ENC_NONE, 0, nullptr, &dbs_[0]));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "kept"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    closeHandle(0);
    // Kept: the item is there after the last close.
    ASSERT_EQ(sOKAY,
              tx_dbOpen(user(0), "kept", KIV_OPEN_SHARED, "storage=INMEMORY_KEEP", KIV_ENC_NONE, 0, nullptr, &dbs_[0]));
    EXPECT_EQ(Seen({{1, "kept"}}), read(0, 12, {1}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_DROP));
    dbs_[0] = 0;
    TX_DB again = 0;
    EXPECT_EQ(sDBNOTFOUND,
              tx_dbOpen(user(0), "kept", KIV_OPEN_SHARED, "storage=INMEMORY_KEEP", KIV_ENC_NONE, 0, nullptr, &again));
}

// ---- the database operations -------------------------------------------------

// The number of marks of each type in the packs, walked from the first.
std::map<MARK_TYPE, int> marksOf(DB_REC *db) {
    std::map<MARK_TYPE, int> n;
    for (const MARK_TYPE t : marktest::marksOf(db, false)) ++n[t];
    return n;
}

TEST_P(ItemOpsOnDisk, TransactionLargerThanTheChunkWritesPartialMarksAsItGoes) {
    options_ = "pack_write_chunk_size=1024"; // 64 blocks
    openDb();
    // 40 items of 5 blocks: a mark every 13 items, then the call's rest.
    DrawerWrite w{5, {}, {}, {}};
    std::map<KIV_SLOT, Bytes> model;
    for (KIV_SLOT s = 0; s < 40; ++s) model[s] = w.inserts[s] = Bytes(70, static_cast<char>('A' + s % 26));
    ASSERT_EQ(sOKAY, write(0, {w}));
    // 70 deletes of slots never written: a mark every 64 changes.
    DrawerWrite d{6, {}, {}, {}};
    for (KIV_SLOT s = 0; s < 70; ++s) d.deletes.insert(s);
    ASSERT_EQ(sOKAY, write(0, {d}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    const auto slots = range(0, 45);
    EXPECT_EQ(expect(model, slots), read(1, 5, slots));
    closeDb();
    const auto marks = marksOf(&probe_);
    const int partial = (marks.count(MARK_PARTTRANS_FIRST) ? marks.at(MARK_PARTTRANS_FIRST) : 0) +
                        (marks.count(MARK_PARTTRANS_NEXT) ? marks.at(MARK_PARTTRANS_NEXT) : 0);
    EXPECT_EQ(4 + 2, partial); // 13+13+13+1 items, 64+6 deletes
    EXPECT_EQ(1, marks.count(MARK_COMMIT) ? marks.at(MARK_COMMIT) : 0);
    openDb(false);
    EXPECT_EQ(expect(model, slots), read(1, 5, slots));
}

// A transaction larger than a 10 MiB pack file streams into the next one;
// the commit leaves a commit-more mark in the file it left.
TEST_P(ItemOpsOnDisk, TransactionAcrossPackFilesCommitsWithCommitMore) {
    options_ = "pack_file_size=10485760"; // 10 MiB
    openDb();
    std::map<KIV_SLOT, Bytes> model;
    for (KIV_SLOT call = 0; call < 4; ++call) {
        DrawerWrite w{7, {}, {}, {}};
        for (KIV_SLOT s = call * 50; s < call * 50 + 50; ++s)
            model[s] = w.inserts[s] = Bytes(65000, static_cast<char>('a' + s % 26)) + std::to_string(s);
        ASSERT_EQ(sOKAY, write(0, {w}));
    }
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{8, {{1, "small"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(1u, dbo()->data.d->pack->current_pack_file->pack_id);
    const std::vector<KIV_SLOT> sample = {0, 1, 99, 100, 150, 199, 200};
    EXPECT_EQ(brief(expect(model, sample)), brief(read(1, 7, sample)));
    closeDb();
    const auto marks = marksOf(&probe_);
    EXPECT_EQ(1, marks.count(MARK_COMMIT_MORE) ? marks.at(MARK_COMMIT_MORE) : 0);
    EXPECT_EQ(2, marks.count(MARK_COMMIT) ? marks.at(MARK_COMMIT) : 0);
    openDb(false);
    EXPECT_EQ(brief(expect(model, sample)), brief(read(1, 7, sample)));
    EXPECT_EQ(Seen({{1, stored("small")}}), read(0, 8, {1}));
}

TEST_P(ItemOpsTest, NewPackFileFlushAndRebuild) {
    // No vacuum: the thread would vacuum the first pack (one item of two
    // left live) and flush on its own, under the counts checked here.
    options_ = "vacuum_percentage=0";
    openDb();
    const auto slots = range(0, 8);
    std::map<KIV_SLOT, Bytes> model{{1, "one"}, {2, "two"}};
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, model, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(sOKAY, op(0, DB_OP_CREATENEWPACKFILE));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{5, "five"}}, {}, {1}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    model[5] = "five";
    model.erase(1);
    EXPECT_EQ(expect(model, slots), read(0, 12, slots));
    if (!disk()) {
        EXPECT_EQ(sOKAY, op(0, DB_OP_FLUSHIDINDEX));
        EXPECT_EQ(sOKAY, op(0, DB_OP_REBUILDIDINDEX));
        EXPECT_EQ(expect(model, slots), read(0, 12, slots));
        return;
    }
    EXPECT_EQ(1u, dbo()->data.d->pack->current_pack_file->pack_id) << "the second commit went to a new file";
    EXPECT_NE(0u, dbo()->idindex->data.d.flush_object_count);
    EXPECT_EQ(sOKAY, op(0, DB_OP_FLUSHIDINDEX));
    EXPECT_EQ(0u, dbo()->idindex->data.d.flush_object_count);
    const uint64_t end = dbo()->data.d->pack->current_pack_file->mark_detail.block_offset;
    EXPECT_EQ(sOKAY, op(1, DB_OP_FLUSHIDINDEX)); // nothing changed since
    EXPECT_EQ(end, dbo()->data.d->pack->current_pack_file->mark_detail.block_offset);
    EXPECT_EQ(sOKAY, op(1, DB_OP_REBUILDIDINDEX));
    EXPECT_EQ(expect(model, slots), read(0, 12, slots));
    reopen();
    EXPECT_EQ(expect(model, slots), read(1, 12, slots));
}

// Inserts into a drawer dropped in this transaction are updates of the
// slots the index still holds.
TEST_P(ItemOpsOnDisk, InsertsIntoADroppedDrawerUpdateWhatTheIndexHolds) {
    openDb();
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "one"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    {
        kivtest::ObjectLock lock(dbo());
        ASSERT_EQ(sOKAY, idindex_find_drawer(dbo()->idindex, 12, &drawer));
        drawer->dropped = KIV_TRUE;
        ++dbo()->idindex->dropped_drawers; // as a drop counts it
    }
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{1, "again"}, {2, "two"}}, {}, {}}}));
    B_BT changes = dboi(0)->data.d->btChanges;
    ASSERT_EQ(2u, b_btCount(changes));
    const auto *c1 = static_cast<const KIV_CHANGE_DISK *>(b_btFirst(changes));
    const auto *c2 = static_cast<const KIV_CHANGE_DISK *>(b_btNext(changes));
    EXPECT_EQ(1u, c1->slot);
    EXPECT_EQ(KIV_UPDATE_ACTION, c1->action);
    EXPECT_EQ(2u, c2->slot);
    EXPECT_EQ(KIV_INSERT_ACTION, c2->action);
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_FALSE(drawer->dropped);
    const std::map<KIV_SLOT, Bytes> model{{1, "again"}, {2, "two"}};
    EXPECT_EQ(expect(model, range(0, 4)), read(1, 12, range(0, 4)));
}

// The ID-index files are derived data: deleted after a flush and a close,
// the next open rebuilds them from the pack files and every item is there.
TEST_P(ItemOpsOnDisk, DeletedIndexFilesAreRebuiltAtTheNextOpen) {
    openDb();
    std::map<KIV_SLOT, Bytes> model;
    for (KIV_SLOT s = 0; s < 20; ++s) model[s] = bytesFor(s, 'i', 5 * s);
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, model, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, op(0, DB_OP_FLUSHIDINDEX));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {}, {{3, "three"}}, {4}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    model[3] = "three";
    model.erase(4);
    closeDb();
    int removed = 0;
    for (const auto &[name, size] : filesOf(path_))
        if (name.find(".idindex") != std::string::npos) removed += std::remove((path_ + "/" + name).c_str()) == 0;
    ASSERT_GT(removed, 0);
    openDb(false);
    EXPECT_EQ(expect(model, range(0, 22)), read(1, 12, range(0, 22)));
    reopen();
    EXPECT_EQ(expect(model, range(0, 22)), read(0, 12, range(0, 22)));
}
INSTANTIATE_TEST_SUITE_P(Media, ItemOpsTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);
INSTANTIATE_TEST_SUITE_P(Media, ItemOpsOnDisk, ::testing::Values(itemtest::kMedia[0]), itemtest::mediumName);
INSTANTIATE_TEST_SUITE_P(Media, ItemOpsInMemory, ::testing::Values(itemtest::kMedia[1]), itemtest::mediumName);

} // namespace items_ops_test
} // namespace
