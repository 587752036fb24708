// dbo_snapshot_test.cpp - a snapshot start under allocation failures, on
// both media: whichever allocation fails, the handle has no snapshot, the
// ID index no more records or counts, no pack is held and the transaction
// counter is where it was (also when the start moved it off 0 before the
// first commit); the same start then succeeds as it would have, with no
// more memory tags than a start without failure makes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../items/items_fixture.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "fault_loop.h"

namespace {

// A database object with two users' handles, on its own directory; with
// commit, one transaction committed.
struct Store {
    Store(const std::string &dir, KIV_PRIVATE_STORAGE_MEDIA media, bool commit) : name("s"), path(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.name = name.data();
        rec.path = path.data();
        rec.magic = DB_REC_MAGIC;
        EXPECT_EQ(sOKAY, B_UINTMAP_CREATE(&rec.bmDrawerTimestamps, B_MAP_SYNC, 0, nullptr, nullptr, tag));
        EXPECT_EQ(sOKAY, dbo_open(media, &rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
        rec.dbo = dbo;
        for (USER_DB_XSEC &u : users) {
            u.db = &rec;
            u.magic = USER_DB_XSEC_MAGIC;
            EXPECT_EQ(sOKAY, dboi_alloc(dbo, &u.dboi));
        }
        if (!commit) return;
        b_buffInit(&bytes, tag);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&bytes, "item", 4));
        KIV_ITEM items[2]{};
        for (KIV_SLOT s = 0; s < 2; ++s) {
            items[s].drawerId = 12 + static_cast<KIV_DRAWER>(s);
            items[s].slot = 1;
            items[s].state = KIV_ITEM_EXIST;
            items[s].buffer = &bytes;
        }
        const KIV_DRAWER_UPDATES updates[] = {{12, 1, 0, 0}, {13, 1, 0, 0}};
        EXPECT_EQ(sOKAY, dbo_write_items(dbo, users[1].dboi, 2, updates, items, nullptr, nullptr));
        EXPECT_EQ(sOKAY, dbo_commit(dbo, users[1].dboi));
    }
    ~Store() {
        for (USER_DB_XSEC &u : users) {
            EXPECT_EQ(sOKAY, dbo_snapshot_end(&u, u.ROTtxid));
            dboi_free(u.dboi);
        }
        EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
        b_uintmapDestroy(rec.bmDrawerTimestamps);
        b_buffTerm(&bytes);
    }
    KIV_RETCODE start(int u, std::vector<KIV_DRAWER> drawers) {
        std::vector<KIV_DRAWER_TIMESTAMP> ts;
        for (KIV_DRAWER d : drawers) ts.push_back(KIV_DRAWER_TIMESTAMP{d, 0});
        TXID id = 0;
        return dbo_snapshot_start(&users[u], static_cast<uint32_t>(ts.size()), ts.data(), &id);
    }
    // What the snapshots leave: the handles' ids, the records and their
    // counts, the held packs and the transaction counters.
    std::string dump() const {
        std::string out;
        for (const USER_DB_XSEC &u : users)
            out += "rot " + std::to_string(u.ROTtxid) + " counted " + std::to_string(u.dboi->snapshotCounted) + "\n";
        ID_INDEX *ix = dbo->idindex;
        for (auto *s = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btFirst(ix->btSnapshots)); s != nullptr;
             s = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btNext(ix->btSnapshots)))
            out += "record " + std::to_string(s->txid) + " x" + std::to_string(s->count) + "\n";
        if (dbo->type == DBO_TYPE_DISK) {
            B_MAP_KEY k = 0;
            B_MAP_VALUE v = 0;
            for (KIV_RETCODE rc = b_uintmapFirst(ix->data.d.packHold, &k, &v); rc == sOKAY;
                 rc = b_uintmapNext(ix->data.d.packHold, &k, &v))
                out += "hold " + std::to_string(k) + " x" + std::to_string(v) + "\n";
            out += "packs' last id " + std::to_string(dbo->data.d->pack->last_trans_id) + "\n";
        }
        return out + "last id " + std::to_string(idindex_get_last_txid(ix)) + "\n";
    }

    kivtest::Tag tag;
    std::string name, path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    USER_DB_XSEC users[2]{};
    KIV_BUFFER bytes{};
};

class SnapshotFaultTest : public kivtest::TempDirTest, public ::testing::WithParamInterface<itemtest::Medium> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
};

TEST_P(SnapshotFaultTest, AFailedStartLeavesNoSnapshot) {
    struct Case {
        const char *name;
        bool commit; // a transaction committed before
        bool other;  // user 1's snapshot runs at the same id
    };
    int attempt = 0; // every store in a directory of its own
    for (const Case &c : {Case{"the first snapshot", true, false}, Case{"before the first commit", false, false},
                          Case{"sharing another handle's record", true, true}}) {
        SCOPED_TRACE(c.name);
        kivtest::AbortLoop<Store> loop;
        loop.fresh = [&] {
            auto st =
                std::make_unique<Store>(tmp_.path() + "/db" + std::to_string(attempt++), GetParam().media, c.commit);
            if (c.other) {
                EXPECT_EQ(sOKAY, st->start(1, {12}));
            }
            return st;
        };
        // Drawer 14 has no record yet: the start makes it.
        loop.op = [](Store &st) { return st.start(0, {12, 13, 14}); };
        // A drawer record the failed start made may stay, empty (it reads as
        // no record); the start again uses it.
        loop.failureKeepsTags = true;
        kivtest::AbortLoopCounts counts;
        ASSERT_NO_FATAL_FAILURE(kivtest::runAbortLoop(loop, counts));
        EXPECT_GT(counts.failures, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SnapshotFaultTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
