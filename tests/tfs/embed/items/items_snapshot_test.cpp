// items_snapshot_test.cpp - snapshot transactions through the dispatch to a
// running server, on disk and in memory: a reader whose snapshot keeps
// seeing the state at its start while another user writes and commits
// (also when it starts between that user's write and commit, and before
// the database's first commit), the id a handle and two handles get, the
// end (by id 0, by another handle, by a close), the saved entries going
// with the end, the pack a snapshot holds on disk, no ID-index rebuild
// while one runs, and snapshots started and ended while commits run on
// other threads.

#include <atomic>
#include <random>
#include <thread>

#include "items_fixture.h"
#include "tx/handle/tfs_registry.h"

namespace {
namespace items_snapshot_test {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::filesOf;
using itemtest::ItemsServer;
using itemtest::Seen;

using Model = std::map<KIV_SLOT, Bytes>;

class SnapshotTest : public ItemsServer {
  protected:
    // Starts user i's snapshot over the drawers; their stamps go to *stamps.
    KIV_RETCODE start(int i, const std::vector<KIV_DRAWER> &drawers, TXID *id,
                      std::vector<uint64_t> *stamps = nullptr) {
        std::vector<KIV_DRAWER_TIMESTAMP> ts;
        for (KIV_DRAWER d : drawers) ts.push_back(KIV_DRAWER_TIMESTAMP{d, 777});
        const KIV_RETCODE rc = tx_dbSnapshotStart(user(i), db(i), static_cast<uint32_t>(ts.size()), ts.data(), id);
        if (stamps != nullptr) {
            stamps->clear();
            for (const KIV_DRAWER_TIMESTAMP &t : ts) stamps->push_back(t.timestamp);
        }
        return rc;
    }
    KIV_RETCODE end(int i, TXID id) { return tx_dbSnapshotEnd(user(i), db(i), id); }

    // What user i reads of the slots at a version (0: the latest).
    Seen readAt(int i, KIV_DRAWER d, const std::vector<KIV_SLOT> &slots, TXID version) {
        Seen seen;
        kivtest::readThrough(user(i), db(i), d, slots, version, [&](KIV_SLOT s, KIV_ITEM_STATE st, const Bytes &bytes) {
            seen[s] = st == KIV_ITEM_EXIST ? std::optional<Bytes>(bytes) : std::nullopt;
        });
        return seen;
    }

    // The ID index's snapshot records, saved entries and (on disk) held
    // packs.
    uint32_t records() const { return b_btCount(dbo()->idindex->btSnapshots); }
    uint32_t savedEntries() const {
        uint32_t n = 0;
        B_MAP_KEY key = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE rc = b_uintmapFirst(dbo()->idindex->mapDrawers, &key, &v); rc == sOKAY;
             rc = b_uintmapNext(dbo()->idindex->mapDrawers, &key, &v)) {
            const auto *d = reinterpret_cast<const ID_INDEX_DRAWER_INFO *>(v);
            if (d->btSnapshotEntries != nullptr) n += b_btCount(d->btSnapshotEntries);
        }
        return n;
    }
    uint32_t heldPacks() const {
        if (!disk()) return 0;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, b_uintmapCount(dbo()->idindex->data.d.packHold, &n));
        return n;
    }
    // Nothing of any snapshot is left.
    void expectNoSnapshot() const {
        EXPECT_EQ(0u, records());
        EXPECT_EQ(0u, savedEntries());
        EXPECT_EQ(0u, heldPacks());
    }
    TXID rot(int i) const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(db(i)))->ROTtxid; }
    // User 1 commits slot 1 of drawer 12 as "one", user 0 starts a snapshot
    // of drawer 12 (its id to *id), then user 1 commits "new" over slot 1.
    void snapshotThenUpdate(TXID *id) {
        ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{1, "one"}}, {}, {}}}));
        ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
        ASSERT_EQ(sOKAY, start(0, {12}, id));
        ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {}, {{1, "new"}}, {}}}));
        ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    }
};
class SnapshotOnDisk : public SnapshotTest {};

std::vector<KIV_SLOT> range(KIV_SLOT from, KIV_SLOT to) {
    std::vector<KIV_SLOT> v;
    for (KIV_SLOT s = from; s < to; ++s) v.push_back(s);
    return v;
}

constexpr KIV_DRAWER kDrawers[] = {12, 13};

// User 0's snapshot keeps reading what was committed when it started, while
// user 1 inserts, updates, deletes, commits and sometimes aborts. The
// snapshot starts before a write or between a write and its commit; each
// end leaves no saved entry, record or hold behind.
TEST_P(SnapshotTest, ReaderSeesItsStartWhileAnotherUserCommits) {
    openDb();
    const auto slots = range(0, 24);
    std::mt19937 rng(20261213);
    Model committed[2];
    struct Snap {
        TXID id;
        Model at[2];
    };
    std::optional<Snap> snap;
    bool sawSaved = false, startedBetween = false;
    auto maybeStart = [&](bool between) {
        if (snap || rng() % 3 != 0) return;
        TXID id = 0;
        std::vector<uint64_t> stamps;
        ASSERT_EQ(sOKAY, start(0, {12, 13}, &id, &stamps));
        ASSERT_NE(0u, id);
        EXPECT_EQ((std::vector<uint64_t>{stamp(12), stamp(13)}), stamps);
        snap = Snap{id, {committed[0], committed[1]}};
        startedBetween = startedBetween || between;
    };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        maybeStart(false);
        std::vector<DrawerWrite> writes;
        Model pending[2] = {committed[0], committed[1]};
        for (int k = 0; k < 2; ++k) {
            DrawerWrite w{kDrawers[k], {}, {}, {}};
            for (int n = 0; n < 5; ++n) {
                const KIV_SLOT s = slots[rng() % slots.size()];
                if (w.inserts.count(s) || w.updates.count(s) || w.deletes.count(s)) continue;
                const Bytes b = std::to_string(round) + "/" + std::to_string(s) + Bytes(rng() % 40, 'x');
                if (pending[k].count(s) == 0) {
                    w.inserts[s] = b;
                    pending[k][s] = b;
                } else if (rng() % 3 == 0) {
                    w.deletes.insert(s);
                    pending[k].erase(s);
                } else {
                    w.updates[s] = b;
                    pending[k][s] = b;
                }
            }
            writes.push_back(w);
        }
        ASSERT_EQ(sOKAY, write(1, writes));
        maybeStart(true);
        const bool commit = rng() % 6 != 0;
        ASSERT_EQ(sOKAY, op(1, commit ? DB_OP_COMMIT : DB_OP_ABORT));
        if (commit) {
            committed[0] = pending[0];
            committed[1] = pending[1];
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(expect(committed[k], slots), readAt(0, kDrawers[k], slots, 0));
            if (snap) {
                EXPECT_EQ(expect(snap->at[k], slots), readAt(0, kDrawers[k], slots, snap->id));
            }
        }
        if (snap && rng() % 4 == 0) {
            sawSaved = sawSaved || savedEntries() != 0;
            EXPECT_EQ(1u, records());
            EXPECT_EQ(disk() ? 1u : 0u, heldPacks());
            ASSERT_EQ(sOKAY, end(0, snap->id));
            EXPECT_EQ(0u, rot(0));
            expectNoSnapshot();
            snap.reset();
        }
    }
    if (snap) {
        ASSERT_EQ(sOKAY, end(0, snap->id));
    }
    expectNoSnapshot();
    EXPECT_TRUE(sawSaved) << "the snapshots saved old entries";
    EXPECT_TRUE(startedBetween) << "a snapshot started between a write and its commit";
}

// A handle's second start gives the running id and leaves the stamps it is
// handed alone, even after a commit changed the drawer.
TEST_P(SnapshotTest, SecondStartGivesTheSameIdWithoutRefreshingStamps) {
    openDb();
    // Two commits: the first one's id, 1, is also the stamp of no commit.
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{13, {{1, "other"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{1, "one"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    TXID first = 0, second = 0;
    std::vector<uint64_t> stamps;
    ASSERT_EQ(sOKAY, start(0, {12, 14}, &first, &stamps));
    EXPECT_EQ((std::vector<uint64_t>{stamp(12), 1u}), stamps) << "drawer 14 has no commit";
    EXPECT_NE(1u, stamps[0]);
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {}, {{1, "two"}}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, start(0, {12}, &second, &stamps));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::vector<uint64_t>{777u}, stamps) << "not refreshed";
    EXPECT_EQ(1u, records());
    EXPECT_EQ(Seen({{1, stored("one")}}), readAt(0, 12, {1}, first));
    ASSERT_EQ(sOKAY, end(0, first)); // one end for both starts
    expectNoSnapshot();
    EXPECT_EQ(eNOTFOUND, end(0, first)) << "ended already";
}

// Two handles that start with no commit in between share one id and one
// record; ending one leaves the other reading the old state, ending both
// frees everything.
TEST_P(SnapshotTest, TwoHandlesShareAnIdAndEndingOneLeavesTheOther) {
    openDb();
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{1, "one"}, {2, "two"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    TXID a = 0, b = 0;
    ASSERT_EQ(sOKAY, start(0, {12}, &a));
    ASSERT_EQ(sOKAY, start(1, {12}, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, records());
    EXPECT_EQ(2u, b_btFirst(dbo()->idindex->btSnapshots) == nullptr
                      ? 0u
                      : static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btFirst(dbo()->idindex->btSnapshots))->count);
    // The writer's own snapshot does not see its commit either.
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{3, "three"}}, {{1, "new"}}, {2}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    const Seen old{{1, stored("one")}, {2, stored("two")}, {3, std::nullopt}};
    ASSERT_EQ(sOKAY, end(0, a));
    EXPECT_EQ(1u, records());
    EXPECT_NE(0u, savedEntries());
    EXPECT_EQ(old, readAt(1, 12, {1, 2, 3}, b));
    ASSERT_EQ(sOKAY, end(1, b));
    expectNoSnapshot();
    EXPECT_EQ(Seen({{1, stored("new")}, {2, std::nullopt}, {3, stored("three")}}), readAt(1, 12, {1, 2, 3}, 0));
}

// Ending with id 0 changes nothing; no handle ends an id that is not its
// own running one, though another handle's snapshot runs at it.
TEST_P(SnapshotTest, EndOfIdZeroOrOfAnotherHandlesIdChangesNothing) {
    openDb();
    TXID id = 0;
    ASSERT_NO_FATAL_FAILURE(snapshotThenUpdate(&id));
    struct Case {
        const char *name;
        int user;
        TXID id;
        KIV_RETCODE rc;
    };
    for (const Case &c :
         {Case{"id 0", 0, 0, sOKAY}, Case{"id 0, no snapshot", 1, 0, sOKAY},
          Case{"another handle's id", 1, id, eNOTFOUND}, Case{"an id not running", 0, id + 5, eNOTFOUND}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, end(c.user, c.id));
        EXPECT_EQ(id, rot(0));
        EXPECT_EQ(1u, records());
        EXPECT_EQ(Seen({{1, stored("one")}}), readAt(0, 12, {1}, id));
    }
    ASSERT_EQ(sOKAY, end(0, id));
    expectNoSnapshot();
}

// Before the first commit the last transaction id is 0, which reads as the
// latest state: the snapshot gets an id above it that every later commit
// exceeds, so it sees none of them, and it ends like any other.
TEST_P(SnapshotTest, SnapshotBeforeTheFirstCommit) {
    openDb();
    TXID id = 0;
    ASSERT_EQ(sOKAY, start(0, {12}, &id));
    EXPECT_NE(0u, id);
    EXPECT_EQ(id, rot(0));
    EXPECT_EQ(1u, records());
    EXPECT_EQ(disk() ? 1u : 0u, heldPacks());
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{KIV_SLOT(k + 1), "new"}}, {}, {}}}));
        ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
        EXPECT_GT(stamp(12), id) << "a later commit lies above the id";
        EXPECT_EQ(Seen({{1, std::nullopt}, {2, std::nullopt}}), readAt(0, 12, {1, 2}, id));
    }
    TXID again = 0;
    ASSERT_EQ(sOKAY, start(1, {12}, &again));
    EXPECT_NE(id, again) << "a start after the commits has its own id";
    EXPECT_EQ(Seen({{1, stored("new")}, {2, stored("new")}}), readAt(1, 12, {1, 2}, again));
    ASSERT_EQ(sOKAY, end(0, id));
    ASSERT_EQ(sOKAY, end(1, again));
    expectNoSnapshot();
    EXPECT_EQ(0u, rot(0));
}

// A snapshot still running when its handle closes ends with the close: its
// saved entries, record and hold go; the other handle's goes on.
TEST_P(SnapshotTest, CloseEndsTheHandlesSnapshot) {
    openDb();
    TXID id = 0;
    ASSERT_NO_FATAL_FAILURE(snapshotThenUpdate(&id));
    EXPECT_NE(0u, savedEntries());
    const TX_DB closed = db(0);
    closeHandle(0);
    expectNoSnapshot();
    EXPECT_EQ(Seen({{1, stored("new")}}), readAt(1, 12, {1}, 0));
    // A handle closed with its snapshot is no handle for the end.
    EXPECT_EQ(eTFS_INVDBID, tx_dbSnapshotEnd(user(0), closed, id));
}

// A rebuild empties the ID index, with the entries saved for snapshots:
// while one runs it is refused, and the snapshot goes on reading its own
// state; once none runs it rebuilds. A drop by the only user closes its
// handle with the snapshot running.
TEST_P(SnapshotOnDisk, TheIndexIsRebuiltOnlyWithoutASnapshotAndDroppedWithOne) {
    openDb();
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{1, "one"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    TXID id = 0;
    ASSERT_EQ(sOKAY, start(0, {12}, &id));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {{1, "two"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    EXPECT_EQ(eSNAPSHOTACTIVE, op(1, DB_OP_REBUILDIDINDEX));
    EXPECT_EQ(Seen({{1, stored("one")}}), readAt(0, 12, {1}, id));
    ASSERT_EQ(sOKAY, end(0, id));
    EXPECT_EQ(0u, rot(0));
    expectNoSnapshot();
    ASSERT_EQ(sOKAY, op(1, DB_OP_REBUILDIDINDEX));
    EXPECT_EQ(Seen({{1, stored("two")}}), readAt(0, 12, {1}, 0));

    closeHandle(1);
    ASSERT_EQ(sOKAY, start(0, {12}, &id));
    ASSERT_EQ(sOKAY, op(0, DB_OP_DROP));
    dbs_[0] = 0; // the drop closed it
    EXPECT_EQ(0u, filesOf(path_).size());
}

TEST_P(SnapshotTest, HandleChecks) {
    openDb();
    TXID id = 0;
    KIV_DRAWER_TIMESTAMP d{12, 0};
    EXPECT_EQ(eTFS_INVUSERID, tx_dbSnapshotStart(user(0) + 8, db(0), 1, &d, &id));
    EXPECT_EQ(eTFS_INVDBID, tx_dbSnapshotStart(user(0), db(1), 1, &d, &id)) << "another login's handle";
    EXPECT_EQ(eTFS_INVDBID, tx_dbSnapshotEnd(user(1), db(0), 0));
    EXPECT_EQ(eINVNULLARG, tx_dbSnapshotStart(user(0), db(0), 1, nullptr, &id));
    EXPECT_EQ(0u, rot(0));
    // No drawers: an id and nothing to keep; it ends like any other.
    ASSERT_EQ(sOKAY, tx_dbSnapshotStart(user(0), db(0), 0, nullptr, &id));
    EXPECT_NE(0u, id);
    EXPECT_EQ(0u, records());
    TXID other = 0;
    ASSERT_EQ(sOKAY, start(1, {12}, &other));
    EXPECT_EQ(id, other);
    ASSERT_EQ(sOKAY, end(0, id));
    EXPECT_EQ(1u, records()) << "the end of the empty one leaves the other's count";
    ASSERT_EQ(sOKAY, end(1, other));
    expectNoSnapshot();
}

// A pack file that a snapshot may still read stays while the snapshot
// holds it, though nothing else needs it: its items are deleted, a flush
// lies after it. Its end deletes the file.
TEST_P(SnapshotOnDisk, AHeldPackFileOutlivesItsItemsUntilTheEnd) {
    openDb();
    const Model model{{1, "one"}, {2, "two"}, {3, "three"}};
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, model, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, op(1, DB_OP_CREATENEWPACKFILE));
    TXID id = 0;
    ASSERT_EQ(sOKAY, start(0, {12}, &id));
    EXPECT_EQ(0u, idindex_lowest_held_pack(dbo()->idindex));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{12, {}, {}, {1, 2, 3}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, op(1, DB_OP_FLUSHIDINDEX));
    ASSERT_EQ(1u, dbo()->data.d->pack->flush_packId_plus_one) << "pack 0 lies before the flush";
    EXPECT_EQ(1u, filesOf(path_).count("p00000000.pack")) << "held";
    EXPECT_EQ(expect(model, {1, 2, 3}), readAt(0, 12, {1, 2, 3}, id)) << "read from the held file";
    ASSERT_EQ(sOKAY, end(0, id));
    EXPECT_EQ(0u, filesOf(path_).count("p00000000.pack")) << "deleted at the end";
    EXPECT_EQ(1u, filesOf(path_).count("p00000001.pack"));
    expectNoSnapshot();
    EXPECT_EQ(expect({}, {1, 2, 3}), readAt(1, 12, {1, 2, 3}, 0));
}

// Snapshots start, read and end on two threads while a third commits: each
// commit writes one value to every slot, so a snapshot that reads a mix, or
// a value that changes while it runs, shows a torn or moving state. Run
// under ThreadSanitizer too.
TEST_P(SnapshotTest, SnapshotsAndCommitsOnThreads) {
    openDb();
    const TX_USER third = login("carol");
    TX_DB thirdDb = 0;
    const std::string opts = std::string("storage=") + (disk() ? "ONDISK" : "INMEMORY_VOLATILE") + ";durability=UNSAFE";
    ASSERT_EQ(sOKAY,
              tx_dbOpen(third, name_.c_str(), KIV_OPEN_SHARED, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &thirdDb));
    const auto slots = range(0, 6);
    DrawerWrite first{12, {}, {}, {}};
    for (KIV_SLOT s : slots) first.inserts[s] = "v0";
    ASSERT_EQ(sOKAY, write(1, {first}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    std::thread writer([&] {
        for (int v = 1; v <= 150; ++v) {
            DrawerWrite w{12, {}, {}, {}};
            for (KIV_SLOT s : slots) w.updates[s] = "v" + std::to_string(v);
            if (write(1, {w}) != sOKAY || op(1, DB_OP_COMMIT) != sOKAY) {
                ADD_FAILURE() << "commit " << v;
                break;
            }
        }
        done = true;
    });
    auto reader = [&](TX_USER u, TX_DB d) {
        while (!done) {
            KIV_DRAWER_TIMESTAMP ts{12, 0};
            TXID id = 0;
            if (tx_dbSnapshotStart(u, d, 1, &ts, &id) != sOKAY) return ADD_FAILURE() << "start";
            std::optional<Bytes> value;
            for (int k = 0; k < 3; ++k) {
                kivtest::Tag tag;
                KIV_ITEMS items{};
                items.drawerId = 12;
                items.count = static_cast<uint32_t>(slots.size());
                std::vector<KIV_BUFFER> bufs(slots.size());
                for (size_t i = 0; i < slots.size(); ++i) {
                    b_buffInit(&bufs[i], tag);
                    items.items[i] = KIV_ITEM{};
                    items.items[i].drawerId = 12;
                    items.items[i].slot = slots[i];
                    items.items[i].version = id;
                    items.items[i].buffer = &bufs[i];
                }
                if (tx_dbReadItems(u, d, &items) != sOKAY) return ADD_FAILURE() << "read";
                for (size_t i = 0; i < slots.size(); ++i) {
                    const Bytes got(bufs[i].data.str == nullptr ? "" : bufs[i].data.str, bufs[i].len);
                    b_buffTerm(&bufs[i]);
                    if (!value) value = got;
                    EXPECT_EQ(*value, got) << "slot " << slots[i] << " of snapshot " << id;
                }
            }
            if (tx_dbSnapshotEnd(u, d, id) != sOKAY) return ADD_FAILURE() << "end";
            ++snapshots;
        }
    };
    std::thread other(reader, third, thirdDb);
    reader(user(0), db(0));
    other.join();
    writer.join();
    EXPECT_LT(0, snapshots.load());
    expectNoSnapshot();
    EXPECT_EQ(sOKAY, tx_dbClose(third, thirdDb, KIV_ENC_NONE, 0, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Media, SnapshotTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);
INSTANTIATE_TEST_SUITE_P(Media, SnapshotOnDisk, ::testing::Values(itemtest::kMedia[0]), itemtest::mediumName);

} // namespace items_snapshot_test
} // namespace
