// items_model_test.cpp - a random workload of two users, each on a drawer
// of its own, against a model: inserts, updates and deletes in write calls
// of random size, commits and aborts. After every call each user must read
// the committed state of both drawers plus its own pending changes (never
// the other's), and after a reopen the committed state.

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "items_fixture.h"

namespace {
namespace items_model_test {

using itemtest::Bytes;
using itemtest::DrawerWrite;
using itemtest::ItemsServer;
using itemtest::Seen;
using Model = std::map<KIV_SLOT, Bytes>;

constexpr KIV_SLOT kSlots = 40;

class ItemModelTest : public ItemsServer {
  protected:
    struct User {
        KIV_DRAWER drawer;
        Model committed;                                  // of its drawer
        std::map<KIV_SLOT, std::optional<Bytes>> pending; // its transaction's changes
        uint64_t stamp = 0;
        Model visible() const {
            Model m = committed;
            for (const auto &[s, b] : pending) {
                if (b)
                    m[s] = *b;
                else
                    m.erase(s);
            }
            return m;
        }
    };

    void checkReads(const User (&users)[2]) {
        std::vector<KIV_SLOT> slots;
        for (KIV_SLOT s = 0; s < kSlots + 2; ++s) slots.push_back(s);
        for (int reader = 0; reader < 2; ++reader) {
            for (int owner = 0; owner < 2; ++owner) {
                const Model want = reader == owner ? users[owner].visible() : users[owner].committed;
                ASSERT_EQ(expect(want, slots), read(reader, users[owner].drawer, slots))
                    << "user " << reader << " reading drawer " << users[owner].drawer;
            }
        }
    }
};

TEST_P(ItemModelTest, RandomWorkloadOfTwoUsers) {
    options_ = "pack_write_chunk_size=512"; // partial marks within write calls too
    openDb();
    std::mt19937 rng(20261212);
    User users[2] = {{10, {}, {}, 0}, {11, {}, {}, 0}};
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int u = static_cast<int>(rng() % 2);
        User &me = users[u];
        const auto what = rng() % 10;
        if (what == 0 || what == 1) {
            const bool commit = what == 0;
            const bool changed = !me.pending.empty();
            ASSERT_EQ(sOKAY, op(u, commit ? DB_OP_COMMIT : DB_OP_ABORT));
            if (commit) me.committed = me.visible();
            me.pending.clear();
            if (commit && changed) {
                EXPECT_GT(stamp(me.drawer), me.stamp);
                me.stamp = stamp(me.drawer);
            }
            EXPECT_EQ(me.stamp, stamp(me.drawer));
        } else {
            // One write call of 1 to 6 changes of slots this transaction
            // has not touched (on disk a second change of a slot is refused).
            DrawerWrite w{me.drawer, {}, {}, {}};
            auto pendingNow = me.pending;
            const Model seen = me.visible();
            const int n = 1 + static_cast<int>(rng() % 6);
            for (int k = 0; k < n; ++k) {
                const KIV_SLOT s = rng() % kSlots;
                if ((disk() && me.pending.count(s) != 0) || w.inserts.count(s) || w.updates.count(s) ||
                    w.deletes.count(s))
                    continue;
                const Bytes b = Bytes(1 + rng() % 120, static_cast<char>('a' + rng() % 26)) + std::to_string(step);
                if (seen.count(s) == 0) {
                    w.inserts[s] = b;
                    pendingNow[s] = b;
                } else if (rng() % 2 == 0) {
                    w.updates[s] = b;
                    pendingNow[s] = b;
                } else {
                    w.deletes.insert(s);
                    pendingNow[s] = std::nullopt;
                }
            }
            ASSERT_EQ(sOKAY, write(u, {w}));
            me.pending = pendingNow;
        }
        checkReads(users);
        if (HasFatalFailure()) return;
    }
    for (int u = 0; u < 2; ++u) {
        ASSERT_EQ(sOKAY, op(u, DB_OP_COMMIT));
        users[u].committed = users[u].visible();
        users[u].pending.clear();
    }
    checkReads(users);
    if (!disk()) return;
    reopen();
    checkReads(users);
}

// The two users at once, each in a thread of its own: the object's mutex
// keeps their marks, commits and reads apart.
TEST_P(ItemModelTest, TwoUsersWritingAtOnce) {
    options_ = "pack_write_chunk_size=512";
    openDb();
    Model models[2];
    auto work = [&](int u) {
        std::mt19937 rng(static_cast<unsigned>(u) + 1);
        const KIV_DRAWER drawer = 20 + static_cast<KIV_DRAWER>(u);
        for (int t = 0; t < 60; ++t) {
            DrawerWrite w{drawer, {}, {}, {}};
            for (int k = 0; k < 4; ++k) {
                const KIV_SLOT s = rng() % 30;
                if (w.inserts.count(s) || w.updates.count(s) || w.deletes.count(s)) continue;
                const Bytes b = std::to_string(u) + "/" + std::to_string(t) + Bytes(rng() % 90, 'x');
                if (models[u].count(s) == 0)
                    w.inserts[s] = b;
                else if (rng() % 3 == 0)
                    w.deletes.insert(s);
                else
                    w.updates[s] = b;
            }
            if (write(u, {w}) != sOKAY) return ADD_FAILURE() << "write of user " << u;
            const bool commit = rng() % 4 != 0;
            if (op(u, commit ? DB_OP_COMMIT : DB_OP_ABORT) != sOKAY) return ADD_FAILURE() << "end of user " << u;
            if (!commit) continue;
            for (const auto &[s, b] : w.inserts) models[u][s] = b;
            for (const auto &[s, b] : w.updates) models[u][s] = b;
            for (KIV_SLOT s : w.deletes) models[u].erase(s);
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    std::vector<KIV_SLOT> slots;
    for (KIV_SLOT s = 0; s < 30; ++s) slots.push_back(s);
    for (int u = 0; u < 2; ++u)
        EXPECT_EQ(expect(models[u], slots), read(1 - u, 20 + static_cast<KIV_DRAWER>(u), slots));
    if (!disk()) return;
    reopen();
    for (int u = 0; u < 2; ++u) EXPECT_EQ(expect(models[u], slots), read(u, 20 + static_cast<KIV_DRAWER>(u), slots));
}

// A writer commits generation after generation of one value in every slot,
// the slots spread over more ID-index pages than its cache holds and
// flushes due often, while the other user reads them all in one batch
// again and again: the object's semaphore alone serialises the index (its
// maps and page cache have no mutex), so each batch sees one whole commit.
TEST_P(ItemModelTest, BatchReadsSeeWholeCommitsWhileAWriterCommits) {
    options_ = "idindex_cache_size=65536;idindex_flush_threshold=100";
    openDb();
    constexpr KIV_DRAWER kDrawer = 30;
    constexpr int kGenerations = 40;
    std::vector<KIV_SLOT> slots;
    for (KIV_SLOT k = 0; k < KIV_ITEMS_MAX; ++k) slots.push_back(k * IDINDEX_PAGE_ENTRIES * 2 / 3);
    auto generation = [&](int g, bool insert) {
        DrawerWrite w{kDrawer, {}, {}, {}};
        for (KIV_SLOT s : slots) (insert ? w.inserts : w.updates)[s] = "generation " + std::to_string(g);
        return w;
    };
    ASSERT_EQ(sOKAY, write(0, {generation(0, true)}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int g = 1; g <= kGenerations; ++g) {
            if (write(0, {generation(g, false)}) != sOKAY || op(0, DB_OP_COMMIT) != sOKAY) {
                ADD_FAILURE() << "generation " << g;
                break;
            }
        }
        done = true;
    });
    int batches = 0;
    while (!done || batches == 0) {
        const Seen seen = read(1, kDrawer, slots);
        ++batches;
        ASSERT_EQ(slots.size(), seen.size());
        const std::optional<Bytes> first = seen.begin()->second;
        ASSERT_TRUE(first.has_value());
        for (const auto &[slot, bytes] : seen) ASSERT_EQ(first, bytes) << "slot " << slot << " in batch " << batches;
    }
    writer.join();
    EXPECT_EQ(expect({{slots[0], "generation " + std::to_string(kGenerations)}}, {slots[0]}),
              read(1, kDrawer, {slots[0]}));
}

// A writer commits generation after generation of items stored side by
// side, starts new pack files and asks for vacuums, while the other user
// reads them in one batch and one by one: on disk the reads meet the pack's
// chunk cache while the vacuum moves the items and deletes the packs they
// left. Each batch sees one whole commit, and no read goes back to an older
// generation.
TEST_P(ItemModelTest, ReadsFollowCommitsWhilePacksAreVacuumed) {
    options_ = "vacuum_percentage=100;vacuum_read_chunk_size=4096;vacuum_write_chunk_size=1024";
    openDb();
    constexpr KIV_DRAWER kDrawer = 31;
    constexpr int kGenerations = 60;
    std::vector<KIV_SLOT> slots;
    for (KIV_SLOT k = 1; k <= 16; ++k) slots.push_back(k);
    auto value = [](int g, KIV_SLOT s) {
        Bytes b = "g" + std::to_string(g) + "-" + std::to_string(s) + ";";
        while (b.size() < 150) b += b;
        return b.substr(0, 150);
    };
    auto generation = [&](int g, bool insert) {
        DrawerWrite w{kDrawer, {}, {}, {}};
        for (KIV_SLOT s : slots) (insert ? w.inserts : w.updates)[s] = value(g, s);
        return w;
    };
    // The generation of what was read in slot s; -1 when it is none.
    auto generationOf = [&](KIV_SLOT s, const std::optional<Bytes> &b) {
        if (!b || b->size() < 2 || (*b)[0] != 'g') return -1;
        const int g = std::atoi(b->c_str() + 1);
        return *b == stored(value(g, s)) ? g : -1;
    };
    ASSERT_EQ(sOKAY, write(0, {generation(0, true)}));
    ASSERT_EQ(sOKAY, op(0, DB_OP_COMMIT));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int g = 1; g <= kGenerations; ++g) {
            KIV_RETCODE rc = write(0, {generation(g, false)});
            if (rc == sOKAY) rc = op(0, DB_OP_COMMIT);
            if (rc == sOKAY && g % 4 == 0) rc = op(0, DB_OP_CREATENEWPACKFILE);
            if (rc == sOKAY && g % 9 == 0 && disk()) rc = tx_dbVacuum(user(0), db(0), "best=true");
            if (rc != sOKAY) {
                ADD_FAILURE() << "generation " << g << ": " << rc;
                break;
            }
        }
        done = true;
    });
    int last = 0;
    for (int batch = 1; (!done || batch == 1) && !HasFailure(); ++batch) {
        const Seen seen = read(1, kDrawer, slots);
        ASSERT_EQ(slots.size(), seen.size());
        const int g = generationOf(slots[0], seen.begin()->second);
        ASSERT_GE(g, last) << "batch " << batch;
        for (const auto &[slot, bytes] : seen) ASSERT_EQ(g, generationOf(slot, bytes)) << "slot " << slot;
        last = g;
        // One item alone goes its own way through the reads.
        const KIV_SLOT one = slots[static_cast<size_t>(batch) % slots.size()];
        const int alone = generationOf(one, read(1, kDrawer, {one}).at(one));
        ASSERT_GE(alone, last) << "slot " << one << " alone after batch " << batch;
        last = alone;
    }
    writer.join();
    ASSERT_FALSE(HasFailure());
    std::map<KIV_SLOT, Bytes> newest;
    for (KIV_SLOT s : slots) newest[s] = value(kGenerations, s);
    EXPECT_EQ(expect(newest, slots), read(1, kDrawer, slots));
    if (disk()) {
        EXPECT_EQ(0u, dbo()->data.d->vacuumFailures);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, ItemModelTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace items_model_test
} // namespace
