// items_fault_test.cpp - a transaction under allocation failures: whichever
// allocation of its write call or commit fails, aborting it leaves the
// database as it was for every reader, and the same transaction then
// commits as it would have.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../dbo/dbo_fixture.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "fault_loop.h"
#include "items_fixture.h"

namespace {

// A database with a committed first transaction and two users, on its own
// directory.
struct Store {
    Store(const std::string &dir, KIV_PRIVATE_STORAGE_MEDIA media) : name("f"), path(dir) {
        b_optionInitializeDbTFS(&rec.config);
        rec.config.durability = KIV_TRANS_UNSAFE;
        rec.config.pack_write_chunk_size = 256; // partial marks within the call
        rec.name = name.data();
        rec.path = path.data();
        rec.magic = DB_REC_MAGIC;
        EXPECT_EQ(sOKAY, B_UINTMAP_CREATE(&rec.bmDrawerTimestamps, B_MAP_SYNC, 0, nullptr, nullptr, tag));
        EXPECT_EQ(sOKAY, dbo_open(media, &rec, KIV_TRUE, KIV_TRUE, nullptr, &dbo));
        for (DBOI *&u : users) EXPECT_EQ(sOKAY, dboi_alloc(dbo, &u));
        EXPECT_EQ(sOKAY, write(0, 0, 10, {}, {}));
        EXPECT_EQ(sOKAY, dbo_commit(dbo, users[0]));
    }
    ~Store() {
        b_buffTerm(&bytes);
        for (DBOI *u : users) dboi_free(u);
        EXPECT_EQ(sOKAY, dbo_close(dbo, nullptr));
        b_uintmapDestroy(rec.bmDrawerTimestamps);
    }
    // Inserts [from, to) of drawers 12 and 13, updates and deletes slots of
    // 12 (user drawers: slot 0 of a system drawer must hold an item zero).
    KIV_RETCODE write(int u, KIV_SLOT from, KIV_SLOT to, const std::vector<KIV_SLOT> &upd,
                      const std::vector<KIV_SLOT> &del) {
        std::vector<KIV_ITEM> ins, up, de;
        std::vector<KIV_DRAWER_UPDATES> updates;
        for (KIV_DRAWER d : {12u, 13u}) {
            const size_t i0 = ins.size(), u0 = up.size(), d0 = de.size();
            for (KIV_SLOT s = from; s < to; ++s) ins.push_back(item(d, s, KIV_ITEM_EXIST));
            if (d == 12) {
                for (KIV_SLOT s : upd) up.push_back(item(d, s, KIV_ITEM_EXIST));
                for (KIV_SLOT s : del) de.push_back(item(d, s, KIV_ITEM_DELETED));
            }
            updates.push_back({d, static_cast<uint32_t>(ins.size() - i0), static_cast<uint32_t>(up.size() - u0),
                               static_cast<uint32_t>(de.size() - d0)});
        }
        return dbo_write_items(dbo, users[u], 2, updates.data(), ins.data(), up.data(), de.data());
    }
    KIV_ITEM item(KIV_DRAWER d, KIV_SLOT s, KIV_ITEM_STATE st) {
        KIV_ITEM it{};
        it.drawerId = d;
        it.slot = s;
        it.state = st;
        it.buffer = &bytes;
        return it;
    }
    // Everything both users read of both drawers, and the stamps.
    std::string dump() {
        std::string out;
        for (DBOI *u : users) {
            for (KIV_DRAWER d : {12u, 13u}) {
                out += kivtest::readSlots(d, 20, tag, [&](KIV_ITEMS *items) {
                    return dbo->type == DBO_TYPE_MEM ? dbo_read_items_mem(dbo, u->data.m, items)
                                                     : dbo_read_items(dbo, u->data.d, items);
                });
                B_MAP_VALUE v = 1;
                (void)b_uintmapFind(rec.bmDrawerTimestamps, d, &v); // absent reads as 1, no commit changed it
                out += "stamp " + std::to_string(v != 1) + "\n";
            }
        }
        return out;
    }

    kivtest::Tag tag;
    std::string name, path;
    DB_REC rec{};
    DBO *dbo = nullptr;
    DBOI *users[2]{};
    KIV_BUFFER bytes{tagged(tag)};
    static KIV_BUFFER tagged(PSP_MEMTAG t) {
        KIV_BUFFER b{};
        b_buffInit(&b, t);
        EXPECT_EQ(sOKAY, b_buffEmitBytesBulk(&b, std::string(50, 'x').data(), 50));
        return b;
    }
};

class ItemFaultTest : public kivtest::TempDirTest, public ::testing::WithParamInterface<itemtest::Medium> {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
};

// The operation: user 1's write call and commit, aborted when either fails.
KIV_RETCODE writeAndCommit(Store &st) {
    KIV_RETCODE rc = st.write(1, 10, 16, {1, 2, 3}, {5, 6});
    if (rc == sOKAY) rc = dbo_commit(st.dbo, st.users[1]);
    if (rc != sOKAY) {
        EXPECT_EQ(sOKAY, dbo_abort(st.dbo, st.users[1]));
    }
    return rc;
}

// Fails the 1st, 2nd, ... allocation of the operation until it gets
// through. After each failure: eNOMEMORY, both users read what they read
// before, no tag or descriptor is left, and the same transaction then
// commits to the state the run without faults reached. (The pack layer and
// the change buffers keep capacity they grew, so the bytes held are not
// compared.)
TEST_P(ItemFaultTest, FailedTransactionAbortsToWhereItWas) {
    int attempt = 0;
    kivtest::AbortLoop<Store> loop;
    loop.fresh = [&] {
        return std::make_unique<Store>(tmp_.path() + "/db" + std::to_string(attempt++), GetParam().media);
    };
    loop.op = writeAndCommit;
    kivtest::AbortLoopCounts counts;
    ASSERT_NO_FATAL_FAILURE(kivtest::runAbortLoop(loop, counts));
    EXPECT_GT(counts.failures, 10u);
}

INSTANTIATE_TEST_SUITE_P(Media, ItemFaultTest, ::testing::ValuesIn(itemtest::kMedia), itemtest::mediumName);

} // namespace
