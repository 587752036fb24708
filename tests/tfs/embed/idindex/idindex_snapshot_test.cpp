// Snapshots of the ID index: sharing, the order in which ended snapshots are
// freed, entries saved once for the newest snapshot and read by older ones,
// and a model of random changes, commits, starts and ends that checks every
// running snapshot's reads against the state at its txid.
#include <map>
#include <random>
#include <vector>

#include "idindex_fixture.h"

namespace {

class IdIndexSnapshots : public kivtest::TempDirTest {
  protected:
    // Starts a snapshot over the drawers.
    ID_INDEX_SNAPSHOT_CTX *start(const std::vector<KIV_DRAWER> &drawers, TXID *txid = nullptr) {
        std::vector<KIV_DRAWER_TIMESTAMP> ts;
        for (KIV_DRAWER d : drawers) ts.push_back(KIV_DRAWER_TIMESTAMP{d, 0});
        ID_INDEX_SNAPSHOT_CTX *s = nullptr;
        TXID t = 0;
        EXPECT_EQ(sOKAY, idindex_snapshot_start(index_.ix, static_cast<uint32_t>(ts.size()), ts.data(), &s, &t));
        if (txid != nullptr) *txid = t;
        return s;
    }
    uint32_t running() const { return b_btCount(index_.ix->btSnapshots); }
    uint32_t saved(KIV_DRAWER drawer) {
        ID_INDEX_DRAWER_INFO *d = index_.drawer(drawer);
        return d->btSnapshotEntries == nullptr ? 0 : b_btCount(d->btSnapshotEntries);
    }

    idxtest::Db db_{tmp_.path()};
    idxtest::Opened index_{&db_.rec};
};

TEST_F(IdIndexSnapshots, TwoStartsWithoutCommitShareOneRecord) {
    idindex_set_last_txid(index_.ix, 5);
    TXID t1 = 0, t2 = 0;
    ID_INDEX_SNAPSHOT_CTX *a = start({2, 3}, &t1);
    ID_INDEX_SNAPSHOT_CTX *b = start({3, 4}, &t2);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(5u, t1);
    EXPECT_EQ(5u, t2);
    EXPECT_EQ(2u, a->count);
    EXPECT_EQ(3u, b_arrCount(a->drawers)) << "drawer 3 listed once";
    EXPECT_EQ(1u, b_llGetNodeCount(index_.drawer(3)->llSnapshots));

    EXPECT_EQ(nullptr, start({}, &t1)) << "without drawers only the txid";
    EXPECT_EQ(5u, t1);

    KIV_PACK_ID pack = 0;
    EXPECT_EQ(eNOTFOUND, idindex_snapshot_end(index_.ix, 4, &pack));
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, 5, &pack));
    EXPECT_EQ(IDINDEX_NO_PACK, pack);
    EXPECT_EQ(1u, running());
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, 5, &pack));
    EXPECT_EQ(0u, running());
    EXPECT_EQ(eNOTFOUND, idindex_snapshot_end(index_.ix, 5, &pack));
}

// A change while two snapshots run is saved once, under the newer txid; the
// older reads it too. Ending the newer first keeps its record and entries
// until the older ends.
TEST_F(IdIndexSnapshots, AChangeIsSavedOnceForTheNewestAndServesOlderReaders) {
    index_.page(2, 0);
    ID_INDEX_DRAWER_INFO *d = index_.drawer(2);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x100, 4));
    idindex_set_last_txid(index_.ix, 1);
    TXID older = 0, newer = 0;
    start({2}, &older);
    ASSERT_EQ(2u, idindex_increment_last_txid(index_.ix)); // a commit that changed nothing here
    start({2}, &newer);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x200, 5));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x300, 6));
    ASSERT_EQ(1u, saved(2));
    auto *e = static_cast<SNAPSHOT_ENTRY_DISK *>(b_btFirst(d->btSnapshotEntries));
    EXPECT_EQ(newer, e->version);
    for (TXID t : {older, newer}) EXPECT_EQ(4u, index_.blocksAt(2, 9, t)) << t;
    EXPECT_EQ(6u, index_.blocksAt(2, 9));

    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, newer, nullptr));
    EXPECT_EQ(2u, running());
    EXPECT_EQ(4u, index_.blocksAt(2, 9, older));
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, older, nullptr));
    EXPECT_EQ(0u, running());
    EXPECT_EQ(0u, saved(2)) << "ending frees the saved entries";
    EXPECT_EQ(0u, b_llGetNodeCount(d->llSnapshots));
}

// Changes set in a run save the old entry for a running snapshot as the
// one-by-one calls do: once, and the reader at the snapshot still sees it.
TEST_F(IdIndexSnapshots, ARunSavesTheOldEntriesForASnapshot) {
    index_.page(2, 0);
    ID_INDEX_DRAWER_INFO *d = index_.drawer(2);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x100, 4));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 10, 0x110, 3));
    idindex_set_last_txid(index_.ix, 1);
    TXID at = 0;
    start({2}, &at);
    ID_INDEX_SET_RUN run{};
    ASSERT_EQ(sOKAY, idindex_set_run_disk(index_.ix, &run, d, 9, 0x200, 5));
    ASSERT_EQ(sOKAY, idindex_set_run_disk(index_.ix, &run, d, 9, 0x300, 6));
    ASSERT_EQ(sOKAY, idindex_set_run_disk(index_.ix, &run, d, 10, 0, 0));
    ASSERT_EQ(sOKAY, idindex_set_run_disk(index_.ix, &run, d, 11, 0x400, 2));
    idindex_end_run_disk(index_.ix, &run);
    EXPECT_EQ(3u, saved(2)) << "slot 9 once, 10 and the empty 11";
    EXPECT_EQ(4u, index_.blocksAt(2, 9, at));
    EXPECT_EQ(3u, index_.blocksAt(2, 10, at));
    EXPECT_EQ(0u, index_.blocksAt(2, 11, at));
    EXPECT_EQ(6u, index_.blocksAt(2, 9));
    EXPECT_EQ(0u, index_.blocksAt(2, 10));
    EXPECT_EQ(2u, index_.blocksAt(2, 11));
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, at, nullptr));
}

// A run of lookups holds a page while the slots stay on it and moves on to
// the next page or drawer: every lookup, of the current entries and of a
// snapshot's saved ones, in pages that exist or not, finds what the lookup
// of that slot alone finds, and the run lets its page go at its end.
TEST_F(IdIndexSnapshots, ARunOfLookupsFindsWhatSlotBySlotLookupsFind) {
    const KIV_SLOT far = IDINDEX_PAGE_ENTRIES + 3;
    index_.page(2, 0);
    index_.page(2, 1);
    index_.page(3, 0);
    ID_INDEX_DRAWER_INFO *two = index_.drawer(2), *three = index_.drawer(3);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, 1, 0x10, 1));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, 2, 0x20, 2));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, 3, 0x30, 0)); // present, of no blocks
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, 9, 0x100, 4));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, far, 0x200, 5));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, three, 1, 0x300, 6));
    idindex_set_last_txid(index_.ix, 1);
    TXID at = 0;
    start({2, 3}, &at);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, two, 9, 0x400, 7));
    ASSERT_EQ(sOKAY, idindex_delete_disk(index_.ix, two, 2));
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, three, 1, 0x500, 8));

    struct Lookup {
        ID_INDEX_DRAWER_INFO *drawer;
        KIV_SLOT slot;
        TXID version;
        uint32_t blocks; // as found
        bool deleted;
    };
    const Lookup lookups[] = {
        {two, 1, 0, 1, false},    {two, 2, 0, 0, true},     {two, 2, at, 2, false},
        {two, 3, 0, 0, false},    {two, 9, at, 4, false},   {two, 9, 0, 7, false},
        {two, 4, 0, 0, true},     {two, far, 0, 5, false},  {three, 1, 0, 8, false},
        {three, 1, at, 6, false}, {two, 9, 0, 7, false},    {two, 2 * IDINDEX_PAGE_ENTRIES, 0, 0, true},
        {two, far, at, 5, false}, {nullptr, 1, 0, 0, true}, {two, 1, 0, 1, false},
    };
    ID_INDEX_SET_RUN run{};
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(::testing::Message() << (l.drawer == two     ? 2
                                              : l.drawer == three ? 3
                                                                  : 0)
                                          << ":" << l.slot << " at " << l.version);
        KIV_BOOL_T deleted = KIV_FALSE, alone = KIV_FALSE;
        uint64_t where = 0, whereAlone = 1;
        uint32_t n = 99, nAlone = 98;
        ASSERT_EQ(sOKAY, idindex_lookup_run_disk(index_.ix, &run, l.drawer, l.slot, l.version, &deleted, &where, &n));
        ASSERT_EQ(sOKAY, idindex_lookup_disk(index_.ix, l.drawer, l.slot, l.version, &alone, &whereAlone, &nAlone,
                                             nullptr, nullptr));
        EXPECT_EQ(l.deleted, deleted != KIV_FALSE);
        EXPECT_EQ(l.blocks, n);
        EXPECT_EQ(alone, deleted);
        EXPECT_EQ(whereAlone, where);
        EXPECT_EQ(nAlone, n);
    }
    EXPECT_NE(nullptr, run.page_handle) << "the last lookup's page is held";
    idindex_end_run_disk(index_.ix, &run);
    EXPECT_EQ(nullptr, run.page_handle);
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, at, nullptr));
}

// An item of 0 blocks is present: a lookup reports it with its address, the
// search for live slots finds it, a snapshot keeps it when it changes, and
// only a delete empties the slot.
TEST_F(IdIndexSnapshots, AnItemOfZeroBlocksIsPresentAndKeptForSnapshots) {
    index_.page(2, 0);
    ID_INDEX_DRAWER_INFO *d = index_.drawer(2);
    auto lookup = [&](TXID version, uint64_t *at, uint32_t *n) {
        KIV_BOOL_T deleted = KIV_TRUE;
        EXPECT_EQ(sOKAY, idindex_lookup_disk(index_.ix, d, 9, version, &deleted, at, n, nullptr, nullptr));
        return deleted != KIV_FALSE;
    };
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x100, 0));
    uint64_t at = 0;
    uint32_t n = 7;
    EXPECT_FALSE(lookup(0, &at, &n));
    EXPECT_EQ(0x100u, at);
    EXPECT_EQ(0u, n);
    KIV_SLOT found = 0;
    EXPECT_EQ(sOKAY, idindex_find_first_undeleted_slot_disk(index_.ix, d, 0, 100, &found));
    EXPECT_EQ(9u, found);

    idindex_set_last_txid(index_.ix, 1);
    TXID txid = 0;
    start({2}, &txid);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x200, 3));
    EXPECT_FALSE(lookup(txid, &at, &n)) << "the snapshot still reads the item of 0 blocks";
    EXPECT_EQ(0x100u, at);
    EXPECT_EQ(0u, n);
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, txid, nullptr));

    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 9, 0x300, 0));
    ASSERT_EQ(sOKAY, idindex_delete_disk(index_.ix, d, 9));
    EXPECT_TRUE(lookup(0, &at, &n));
    EXPECT_EQ(sNOTFOUND, idindex_find_first_undeleted_slot_disk(index_.ix, d, 0, 100, &found));
}

// A drawer whose last page goes while a snapshot covers it keeps its record
// (the snapshot's saved entries point at it) until the snapshot ends.
TEST_F(IdIndexSnapshots, ADrawerCoveredByASnapshotOutlivesItsLastPage) {
    const uint64_t page = index_.page(2, 0);
    ID_INDEX_DRAWER_INFO *d = index_.drawer(2);
    ASSERT_EQ(sOKAY, idindex_set_disk(index_.ix, d, 1, 0x10, 2));
    idindex_set_last_txid(index_.ix, 1); // txid 0 stands for no snapshot
    TXID t = 0;
    start({2}, &t);
    ASSERT_EQ(sOKAY, idindex_delete_disk(index_.ix, d, 1));
    ASSERT_EQ(sOKAY, idindex_destroy_page(index_.ix, d, 0, page));
    ID_INDEX_DRAWER_INFO *found = nullptr;
    ASSERT_EQ(sOKAY, idindex_find_drawer(index_.ix, 2, &found));
    EXPECT_EQ(2u, index_.blocksAt(2, 1, t));
    EXPECT_EQ(0u, index_.blocksAt(2, 1));
    ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, t, nullptr));
    EXPECT_EQ(sNOTFOUND, idindex_find_drawer(index_.ix, 2, &found));
}

// Random sets, deletes and commits with snapshots starting and ending; after
// every step each running snapshot reads, for every slot of the drawers it
// covers, what the model held at its txid.
TEST_F(IdIndexSnapshots, ModelOfRandomChangesAndSnapshots) {
    constexpr KIV_DRAWER kDrawers[] = {2, 3, 4};
    constexpr KIV_SLOT kSlots = IDINDEX_PAGE_ENTRIES + 40; // two pages per drawer
    for (KIV_DRAWER dr : kDrawers) {
        index_.page(dr, 0);
        index_.page(dr, 1);
    }
    // The slots the model touches, and their values (blocks; 0 deleted)
    // after each commit.
    std::vector<KIV_SLOT> slots;
    for (KIV_SLOT s = 0; s < 30; ++s) slots.push_back(s * 293 % kSlots);
    using State = std::map<std::pair<KIV_DRAWER, KIV_SLOT>, uint32_t>;
    std::map<TXID, State> history;
    State live;
    idindex_set_last_txid(index_.ix, 1); // txid 0 stands for no snapshot
    history[1] = live;
    struct Running {
        TXID txid;
        std::vector<KIV_DRAWER> drawers;
    };
    std::vector<Running> snapshots;
    std::mt19937 rng(20261212);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 600; ++step) {
        const auto what = static_cast<unsigned>(rng() % 10);
        if (what < 5) {
            const KIV_DRAWER dr = kDrawers[pick(3)];
            const KIV_SLOT slot = slots[pick(slots.size())];
            const uint32_t blocks = what == 0 ? 0 : static_cast<uint32_t>(1 + pick(3000));
            ID_INDEX_DRAWER_INFO *d = index_.drawer(dr);
            ASSERT_EQ(sOKAY, blocks == 0 ? idindex_delete_disk(index_.ix, d, slot)
                                         : idindex_set_disk(index_.ix, d, slot, 0x1000 + slot, blocks));
            live[{dr, slot}] = idindex_size_of_code(idindex_size_code(blocks));
        } else if (what < 7) {
            history[idindex_increment_last_txid(index_.ix)] = live;
        } else if (what < 9 && snapshots.size() < 6) {
            // A commit applies its entries under the lock that snapshot
            // starts take too: a snapshot never starts in the middle of one.
            if (live != history.rbegin()->second) history[idindex_increment_last_txid(index_.ix)] = live;
            std::vector<KIV_DRAWER> covered;
            for (KIV_DRAWER dr : kDrawers)
                if (rng() % 2 == 0) covered.push_back(dr);
            if (covered.empty()) covered.push_back(kDrawers[pick(3)]);
            TXID t = 0;
            ASSERT_NE(nullptr, start(covered, &t));
            snapshots.push_back(Running{t, covered});
        } else if (!snapshots.empty()) {
            const size_t i = pick(snapshots.size());
            ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, snapshots[i].txid, nullptr));
            snapshots.erase(snapshots.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Uncommitted changes are the live state; readers at a txid see the
        // state of that commit.
        for (const Running &r : snapshots) {
            const State &at = history.at(r.txid);
            for (KIV_DRAWER dr : r.drawers) {
                for (KIV_SLOT slot : slots) {
                    const auto it = at.find({dr, slot});
                    const uint32_t want = it == at.end() ? 0 : it->second;
                    ASSERT_EQ(want, index_.blocksAt(dr, slot, r.txid))
                        << "step " << step << " snapshot " << r.txid << " drawer " << dr << " slot " << slot;
                }
            }
        }
    }
    for (const Running &r : snapshots) ASSERT_EQ(sOKAY, idindex_snapshot_end(index_.ix, r.txid, nullptr));
    EXPECT_EQ(0u, running());
    for (KIV_DRAWER dr : kDrawers) EXPECT_EQ(0u, saved(dr));
}

} // namespace
