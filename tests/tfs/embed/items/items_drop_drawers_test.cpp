// items_drop_drawers_test.cpp - emptying drawers within a transaction
// through the dispatch, on disk and in memory: what the dropping user and
// another user read before the end of the transaction, after its commit and
// after its abort; on disk the partial marks and what recovery rebuilds; in
// memory the prepared index of a drop of every drawer; the read-only
// server's refusals.

#include "items_fixture.h"

#include "../dbo/mark_walk.h"

namespace {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::ItemsServer;
using itemtest::Seen;
using Model = std::map<KIV_DRAWER, std::map<KIV_SLOT, Bytes>>;

constexpr KIV_SLOT kPage = IDINDEX_PAGE_ENTRIES; // slots of one ID-index page

Bytes bytesFor(KIV_DRAWER d, KIV_SLOT s) { return "d" + std::to_string(d) + "s" + std::to_string(s); }

class DropDrawersTest : public ItemsServer {
  protected:
    KIV_RETCODE dropDrawers(int i, std::vector<KIV_DRAWER> drawers) {
        return tx_dbDropDrawers(user(i), db(i), static_cast<uint32_t>(drawers.size()), drawers.data());
    }
    KIV_RETCODE dropDrawer(int i, KIV_DRAWER d) { return tx_dbDropDrawer(user(i), db(i), d); }

    // Inserts the model's items (one write call) and commits them as user i.
    void commitModel(int i, const Model &m) {
        std::vector<DrawerWrite> w;
        for (const auto &[d, items] : m) w.push_back(DrawerWrite{d, items, {}, {}});
        ASSERT_EQ(sOKAY, write(i, w));
        ASSERT_EQ(sOKAY, op(i, DB_OP_COMMIT));
    }
    // The slots a model names for drawer d, with a few it does not.
    static std::vector<KIV_SLOT> slotsOf(const Model &m, KIV_DRAWER d) {
        std::set<KIV_SLOT> s{0, 1, 7 * kPage + 3};
        if (const auto it = m.find(d); it != m.end())
            for (const auto &[slot, b] : it->second) s.insert(slot);
        return {s.begin(), s.end()};
    }
    // What user i reads of every drawer of `drawers` against the model.
    void expectModel(int i, const Model &model, const std::vector<KIV_DRAWER> &drawers, const Model &names) {
        for (const KIV_DRAWER d : drawers) {
            const auto slots = slotsOf(names, d);
            const auto it = model.find(d);
            EXPECT_EQ(expect(it == model.end() ? std::map<KIV_SLOT, Bytes>{} : it->second, slots), read(i, d, slots))
                << "user " << i << ", drawer " << d;
        }
    }
    static Model itemsOf(std::initializer_list<std::pair<const KIV_DRAWER, std::vector<KIV_SLOT>>> spec) {
        Model m;
        for (const auto &[d, slots] : spec)
            for (const KIV_SLOT s : slots) m[d][s] = bytesFor(d, s);
        return m;
    }
    static int partialMarks(DB_REC *db) {
        int n = 0;
        for (const MARK_TYPE t : marktest::marksOf(db, false))
            n += t == MARK_PARTTRANS_FIRST || t == MARK_PARTTRANS_NEXT ? 1 : 0;
        return n;
    }
};

class DropDrawersOnDisk : public DropDrawersTest {};
class DropDrawersInMemory : public DropDrawersTest {};

// Whichever way the drawers are dropped, an abort keeps every item: the
// items committed before, for both users, and the writer's earlier changes
// are gone as any aborted change is.
TEST_P(DropDrawersTest, AbortKeepsEveryItem) {
    struct Case {
        const char *name;
        bool all; // txt_dbDropDrawers, else txt_dbDropDrawer of drawer 12
    };
    for (const Case c : {Case{"several", true}, Case{"one", false}}) {
        SCOPED_TRACE(c.name);
        name_ = std::string("abort_") + c.name;
        openDb();
        const Model committed = itemsOf({{2, {1, 2}}, {12, {0, 1, kPage + 4}}, {13, {5}}});
        commitModel(0, committed);
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{9, "nine"}}, {{1, "one again"}}, {}}}));
        ASSERT_EQ(sOKAY, c.all ? dropDrawers(0, {12, 13}) : dropDrawer(0, 12));
        Model mine = committed;
        if (c.all) {
            if (disk()) {
                mine.erase(12);
                mine.erase(13);
            } else {
                mine = itemsOf({{2, {1, 2}}}); // only the system-files table stays
            }
        } else {
            mine.erase(12);
        }
        expectModel(0, mine, {2, 12, 13}, committed);
        expectModel(1, committed, {2, 12, 13}, committed);
        ASSERT_EQ(sOKAY, op(0, DB_OP_ABORT));
        for (int u = 0; u < 2; ++u) expectModel(u, committed, {2, 12, 13}, committed);
        // The transaction after the abort writes where every reader looks.
        ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{9, "nine"}}, {}, {}}}));
        ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
        Model after = committed;
        after[12][9] = "nine";
        for (int u = 0; u < 2; ++u) expectModel(u, after, {2, 12, 13}, after);
        closeDb();
    }
}

// Inserts after the drop, in the same transaction, survive it: on disk the
// slots the index still holds are written as updates, in memory the
// pending deletes of their slots are replaced.
TEST_P(DropDrawersTest, DropOneDrawerThenInsertThenCommit) {
    openDb();
    const Model committed = itemsOf({{12, {1, 2, 3, kPage + 1}}, {13, {1}}});
    commitModel(0, committed);
    const uint64_t before = stamp(12);
    ASSERT_EQ(sOKAY, dropDrawer(0, 12));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{2, "two anew"}, {40, "forty"}}, {}, {}}}));
    Model mine = committed;
    mine[12] = {{2, "two anew"}, {40, "forty"}};
    const Model names = itemsOf({{12, {1, 2, 3, 40, kPage + 1}}});
    expectModel(0, mine, {12, 13}, names);
    expectModel(1, committed, {12, 13}, names);
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    for (int u = 0; u < 2; ++u) expectModel(u, mine, {12, 13}, names);
    EXPECT_GT(stamp(12), before) << "readers' cached items of the drawer must go";
    if (disk()) {
        reopen();
        expectModel(1, mine, {12, 13}, names);
    }
}

// A drawer over several ID-index pages, with changes the transaction wrote
// before the drop (in pages the index holds and in one it does not have
// yet): after the commit the drawer is empty for everyone, and so it is
// after a crash, when recovery redoes the commit from the marks alone.
TEST_P(DropDrawersOnDisk, DropSpanningPagesThenCommitAndRecover) {
    options_ = "pack_write_chunk_size=256;idindex_flush_threshold=100000000;idindex_flush_threshold_on_close=100000000";
    openDb();
    const Model committed =
        itemsOf({{12, {0, 1, 2, kPage, kPage + 9, 2 * kPage + 5, 3 * kPage + 8190}}, {13, {1, kPage + 1}}});
    commitModel(0, committed);
    // Written before the drop: updates, a delete, inserts in a held page
    // and in pages the index has no record of; and a drawer the index does
    // not know at all, made in this transaction.
    DrawerWrite w{12, {{7, "seven"}, {5 * kPage + 2, "far"}, {5 * kPage + 3, "farther"}}, {{1, "one again"}}, {2}};
    for (KIV_SLOT s = 0; s < 30; ++s) w.inserts[6 * kPage + s] = Bytes(40, 'x'); // partial marks within the call
    ASSERT_EQ(sOKAY, write(0, {w, DrawerWrite{41, {{1, "new drawer"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, dropDrawers(0, {12, 41}));
    Model names = committed;
    for (const KIV_SLOT s : {KIV_SLOT{7}, 5 * kPage + 2, 5 * kPage + 3, 6 * kPage, 6 * kPage + 29}) names[12][s] = "";
    names[41][1] = "";
    Model after = committed;
    after.erase(12);
    expectModel(0, after, {12, 13, 41}, names);
    expectModel(1, committed, {12, 13, 41}, names);
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    for (int u = 0; u < 2; ++u) expectModel(u, after, {12, 13, 41}, names);
    // The drawer's pages went with the commit.
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    {
        kiv::psp::SemLock lock(dbo()->sem, kiv::psp::LockRank::TfsObject);
        EXPECT_EQ(sNOTFOUND, idindex_find_drawer(dbo()->idindex, 12, &drawer));
    }
    EXPECT_GT(dbo()->idindex->data.d.flush_object_count, 0u);
    closeDb();
    // No flush mark: the reopen rebuilds the index's changes from the marks.
    for (const MARK_TYPE t : marktest::marksOf(&probe_, false)) EXPECT_NE(MARK_IDINDEX_FLUSH, t);
    openDb(false);
    for (int u = 0; u < 2; ++u) expectModel(u, after, {12, 13, 41}, names);
}

// One delete range per page: a drop of more pages than the chunk size
// holds changes is written as several partial marks. A drawer the index
// and the transaction do not know costs nothing; the ID index's own
// drawers are refused.
TEST_P(DropDrawersOnDisk, LargeDropWritesPartialMarksAsItGoes) {
    options_ = "pack_write_chunk_size=64"; // 4 changes
    openDb();
    Model committed;
    for (KIV_SLOT p = 0; p < 10; ++p) committed[12][p * kPage + p] = bytesFor(12, p);
    commitModel(0, committed);
    // (The marks walked are those up to the last commit.)
    const auto marks = marktest::marksOf(&probe_, false).size();
    const int before = partialMarks(&probe_);
    ASSERT_EQ(sOKAY, dropDrawers(0, {40}));
    EXPECT_EQ(eINVARG, dropDrawers(0, {12, 1}));
    EXPECT_EQ(eINVARG, dropDrawer(0, 0));
    EXPECT_EQ(0u, b_btCount(dboi(0)->data.d->btChanges));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(marks, marktest::marksOf(&probe_, false).size()) << "nothing written";
    ASSERT_EQ(sOKAY, dropDrawers(0, {12}));
    EXPECT_EQ(10u, b_btCount(dboi(0)->data.d->btChanges));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(before + 3, partialMarks(&probe_)) << "4 + 4 + 2 ranges";
    expectModel(1, {}, {12}, committed);
    reopen();
    expectModel(1, {}, {12}, committed);
}

// Dropping every drawer in memory prepares a fresh index holding the
// system-files table (drawers 2 to 4) as the dropping transaction sees it;
// that transaction writes to and reads from it, everyone else reads the old
// one until the commit installs it.
TEST_P(DropDrawersInMemory, DropAllKeepsTheSystemFilesTable) {
    openDb();
    const Model committed = itemsOf({{2, {1, 3}}, {3, {4}}, {4, {2}}, {5, {1}}, {12, {1, 2}}, {13, {3}}});
    commitModel(0, committed);
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{3, {}, {}, {4}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT)); // a deleted item of the table stays deleted
    Model base = committed;
    base[3].erase(4);
    const std::vector<KIV_DRAWER> all = {2, 3, 4, 5, 12, 13};
    const uint64_t stamp13 = stamp(13);
    // Changes of the table made before the drop go along with it.
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{3, {{8, "eight"}}, {}, {}}, DrawerWrite{4, {}, {{2, "two anew"}}, {}}}));
    // Another transaction's change would be lost with the old index.
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{13, {{9, "nine"}}, {}, {}}}));
    EXPECT_EQ(eDUPLICATE, dropDrawers(0, {}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_ABORT));
    ASSERT_EQ(sOKAY, dropDrawers(0, {}));
    EXPECT_TRUE(dbo()->initialized);
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{7, "seven"}}, {}, {}}, DrawerWrite{2, {{9, "nine"}}, {}, {}}}));
    EXPECT_EQ(eDUPLICATE, dropDrawers(1, {})) << "one transaction's drop is pending";
    // The writes went to the prepared index, the old one holds none of them.
    for (const auto &[ix, has] : {std::pair{dbo()->idindex_new, true}, std::pair{dbo()->idindex, false}}) {
        kiv::psp::SemLock lock(dbo()->sem, kiv::psp::LockRank::TfsObject);
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        ID_INDEX_DRAWER_ENTRY_MEM *e = nullptr;
        ASSERT_EQ(sOKAY, idindex_access_drawer(ix, 12, &drawer));
        EXPECT_EQ(has ? sOKAY : sNOTFOUND, idindex_lookup_mem(drawer, 7, 0, nullptr, &e)) << has;
    }
    Model mine = itemsOf({{2, {1, 3}}});
    mine[2][9] = "nine";
    mine[3][8] = "eight";
    mine[4][2] = "two anew";
    mine[12][7] = "seven";
    Model names = committed;
    names[12][7] = names[2][9] = names[3][8] = names[13][9] = "";
    expectModel(0, mine, all, names);
    expectModel(1, base, all, names);
    // Another user's commit and abort leave the pending drop alone; while
    // it has a change in the old index the drop cannot commit.
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{13, {{9, "nine"}}, {}, {}}}));
    EXPECT_EQ(eDUPLICATE, op(0, DB_OP_COMMIT));
    EXPECT_TRUE(dbo()->initialized);
    ASSERT_EQ(sOKAY, op(1, DB_OP_ABORT));
    // Nor while a snapshot runs on the old index: it would read the new one
    // as its past.
    KIV_DRAWER_TIMESTAMP ts{12, 0};
    TXID snap = 0;
    ASSERT_EQ(sOKAY, tx_dbSnapshotStart(user(1), db(1), 1, &ts, &snap));
    EXPECT_EQ(eDUPLICATE, op(0, DB_OP_COMMIT));
    ASSERT_EQ(sOKAY, tx_dbSnapshotEnd(user(1), db(1), snap));
    expectModel(0, mine, all, names);
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_FALSE(dbo()->initialized);
    EXPECT_EQ(nullptr, dbo()->idindex_new);
    for (int u = 0; u < 2; ++u) expectModel(u, mine, all, names);
    EXPECT_GT(stamp(13), stamp13) << "a dropped drawer is stamped";
    // Later transactions write to the installed index.
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{13, {{1, "one"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(1, DB_OP_COMMIT));
    mine[13][1] = "one";
    names[13][1] = "";
    for (int u = 0; u < 2; ++u) expectModel(u, mine, all, names);
}

// A second drop by the same transaction prepares the index afresh: what the
// transaction wrote since the first is gone but for its changes of the
// system-files table.
TEST_P(DropDrawersInMemory, DropAllTwicePreparesAfresh) {
    openDb();
    const Model committed = itemsOf({{2, {1}}, {12, {1}}});
    commitModel(0, committed);
    ASSERT_EQ(sOKAY, dropDrawers(0, {}));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{5, "five"}}, {}, {}}, DrawerWrite{2, {}, {{1, "changed"}}, {}}}));
    ASSERT_EQ(sOKAY, dropDrawers(0, {}));
    ASSERT_EQ(sOKAY, write(0, {DrawerWrite{12, {{6, "six"}}, {}, {}}}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    Model after;
    after[2][1] = "changed";
    after[12][6] = "six";
    Model names = committed;
    names[12][5] = names[12][6] = "";
    for (int u = 0; u < 2; ++u) expectModel(u, after, {2, 12}, names);
    // The user that goes with its drop pending takes the drop with it.
    ASSERT_EQ(sOKAY, dropDrawers(1, {}));
    ASSERT_EQ(sOKAY, write(1, {DrawerWrite{2, {}, {{1, "gone"}}, {}}}));
    closeHandle(1);
    EXPECT_FALSE(dbo()->initialized);
    expectModel(0, after, {2, 12}, names);
}

// A read-only server refuses the drop of drawers and of the database;
// dropping one drawer (live DDL of a transaction) is not checked.
TEST_P(DropDrawersTest, ReadOnlyServerRefusesDrops) {
    openDb();
    commitModel(0, itemsOf({{12, {1}}}));
    server_->params.rd_only = KIV_TRUE; // as a server started read-only keeps it
    EXPECT_EQ(eTFS_ILLEGALMOD, dropDrawers(0, {12}));
    EXPECT_EQ(eTFS_ILLEGALMOD, tx_dbDropDrawers(user(0), 12345, 0, nullptr)) << "checked before the handle";
    EXPECT_EQ(eTFS_INVUSERID, tx_dbDropDrawers(12345, db(0), 0, nullptr)) << "the login first";
    closeHandle(1);
    EXPECT_EQ(eTFS_ILLEGALMOD, op(0, DB_OP_DROP));
    if (disk()) {
        EXPECT_FALSE(itemtest::filesOf(path_).empty()) << "the database is still there";
    }
    EXPECT_EQ(Seen({{1, stored(bytesFor(12, 1))}}), read(0, 12, {1}));
    EXPECT_EQ(sOKAY, dropDrawer(0, 12));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    EXPECT_EQ(Seen({{1, std::nullopt}}), read(0, 12, {1}));
}

INSTANTIATE_TEST_SUITE_P(Media, DropDrawersTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);
INSTANTIATE_TEST_SUITE_P(Media, DropDrawersOnDisk, ::testing::Values(itemtest::kMedia[0]), itemtest::mediumName);
INSTANTIATE_TEST_SUITE_P(Media, DropDrawersInMemory, ::testing::Values(itemtest::kMedia[1]), itemtest::mediumName);

} // namespace
