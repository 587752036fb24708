// item_clear_test.cpp - dropping cached items of one drawer, of every drawer
// of a member (the system drawers only when asked) and of every union
// member, seen by the reads the next gets send; and the creation of hash
// buckets.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "item_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_forward.h"

namespace {

using kivtest::ItemTest;

// ---- clearing ---------------------------------------------------------------

class ItemClear : public ItemTest {
  protected:
    void SetUp() override {
        ItemTest::SetUp();
        member_pk_ = sch_find_key_by_name(dbi_->sch, "member_pk");
        ASSERT_NE(nullptr, member_pk_);
        hash_ = sch_key_drawer_ndx(member_pk_);
        ASSERT_NE(rows_, hash_);
    }

    // Item zero of drawer d, read into the cache of member m (when missing).
    KIV_DB_OBJ_STATUS touch(KIV_DB db, KIV_UNO m, KIV_DRAWER d) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY,
                  dio_get_item(&d, d, 0, NOPGHOLD, dio_read_iz, nullptr, nullptr, &st, db->head.hErr, &db->db_inst[m]));
        return st;
    }

    SCH_KEY_INFO_C member_pk_ = nullptr;
    KIV_DRAWER hash_ = 0;
};

// Item zero of a user table drawer, of the hash drawer and of the
// system-files table drawer are cached in each of two union members; after
// each kind of clear, getting them all again asks the server once for each
// one the clear dropped and never for the others.
TEST_F(ItemClear, EachClearDropsItsDrawersAndNoOthers) {
    ASSERT_EQ(sOKAY, closeDb(db_));
    ASSERT_EQ(sOKAY, openDb({"one", "two"}, {kivtest::kReferenceCatalog, kivtest::kReferenceCatalog}, &db_));
    ASSERT_EQ(2u, db_->no_of_unions);
    dbi_ = &db_->db_inst[0];
    const KIV_DRAWER sys = SCH_SYSFILES_TABLE_DRAWER;
    struct Touch {
        KIV_UNO member;
        KIV_DRAWER drawer;
    };
    const std::vector<Touch> all = {{0, rows_}, {0, hash_}, {0, sys}, {1, rows_}, {1, hash_}, {1, sys}};
    struct Case {
        const char *name;
        std::function<KIV_RETCODE()> clear;
        std::vector<size_t> dropped; // indexes into all
    };
    const Case cases[] = {
        {"one drawer", [&] { return dio_clear_drawer(&db_->db_inst[0], rows_); }, {0}},
        {"a system drawer", [&] { return dio_clear_drawer(&db_->db_inst[1], sys); }, {5}},
        {"a member's user drawers", [&] { return dbiClearCache(&db_->db_inst[1], KIV_FALSE); }, {3, 4}},
        {"a member with its system drawers", [&] { return dbiClearCache(&db_->db_inst[0], KIV_TRUE); }, {0, 1, 2}},
        {"every member's user drawers", [&] { return dio_clear_db(db_, KIV_FALSE); }, {0, 1, 3, 4}},
        {"everything", [&] { return dio_clear_db(db_, KIV_TRUE); }, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Touch &t : all) touch(db_, t.member, t.drawer);
        kivtest::ForwardingFcns fwd(tfs());
        for (const Touch &t : all) touch(db_, t.member, t.drawer);
        ASSERT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "all six are cached";
        ASSERT_EQ(sOKAY, c.clear());
        const std::set<size_t> dropped(c.dropped.begin(), c.dropped.end());
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(i);
            const uint64_t before = fwd.calls(KIV_TFS_SLOT(dbReadItems));
            touch(db_, all[i].member, all[i].drawer);
            EXPECT_EQ(dropped.count(i), fwd.calls(KIV_TFS_SLOT(dbReadItems)) - before);
        }
    }
}

// The cleared drawer's stamp goes and a stored row comes back from the
// server as it is stored; a drawer the schema does not know is cleared too.
TEST_F(ItemClear, AClearedRowIsReadAgainAsStored) {
    storeRows({2});
    EXPECT_EQ(sOKAY, dio_clear_drawer(dbi_, 4000)) << "no such drawer";
    ITEMHNDL h = nullptr;
    KIV_ROW *row = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_W, &row, &h, nullptr, err(), dbi_));
    setMark(row, 77);
    ASSERT_EQ(sOKAY, dio_write(h));
    KIV_DRAWER_INFO *di = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(rows_, dbi_, &di));
    di->subcache_ts = 12;
    ASSERT_EQ(sOKAY, dbiClearCache(dbi_, KIV_FALSE));
    EXPECT_EQ(0u, di->subcache_ts);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi_->cache)) << "the uncommitted change went with it";
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
    EXPECT_EQ(1002u, markOf(row));
    dio_release(h);
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
}

// A drawer with an item held is not cleared, by any of the clears: each is
// refused, the held row stays readable and its release is sound; once the
// hold is given back the same clear goes through and the next get reads the
// item afresh. A hold on another drawer does not stand in the way.
TEST_F(ItemClear, ADrawerWithAHeldItemIsNotCleared) {
    storeRows({2});
    struct Case {
        const char *name;
        std::function<KIV_RETCODE()> clear;
    };
    const Case cases[] = {
        {"dbiClearDrawerCache", [&] { return dbiClearDrawerCache(dbi_, rows_); }},
        {"dio_clear_drawer", [&] { return dio_clear_drawer(dbi_, rows_); }},
        {"dbiClearCache", [&] { return dbiClearCache(dbi_, KIV_FALSE); }},
        {"dio_clear_db", [&] { return dio_clear_db(db_, KIV_TRUE); }},
    };
    for (const Case &c : cases) {
        for (const KIV_HOLD hold : {PGHOLD_R, PGHOLD_W}) {
            SCOPED_TRACE(testing::Message() << c.name << " hold " << hold);
            KIV_ROW *row = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, hold, &row, &h, nullptr, err(), dbi_));
            EXPECT_EQ(eINVFCNSEQ, c.clear());
            EXPECT_EQ(1002u, markOf(row)) << "the held row is still there";
            dio_release(h);
            b_vcacheCheck(dbi_->cache);
            ASSERT_EQ(sOKAY, c.clear());
            EXPECT_EQ(0u, dbi_->cache->num_held);
            kivtest::ForwardingFcns fwd(tfs());
            ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
            EXPECT_EQ(1002u, markOf(row));
            dio_release(h);
            EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "read afresh after the clear";
        }
    }
    // A hold on the system-files drawer leaves the table's drawer free to go.
    const KIV_DRAWER other = SCH_SYSFILES_TABLE_DRAWER;
    ITEMHNDL zh = nullptr;
    ASSERT_EQ(sOKAY, dio_get_item(&other, other, 0, PGHOLD_R, dio_read_iz, nullptr, &zh, nullptr, err(), dbi_));
    EXPECT_EQ(sOKAY, dbiClearDrawerCache(dbi_, rows_));
    EXPECT_EQ(eINVFCNSEQ, dbiClearDrawerCache(dbi_, other));
    dio_release(zh);
    EXPECT_EQ(sOKAY, dbiClearDrawerCache(dbi_, other));
    // Nor is a drawer with an item held dropped: its record stays.
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 2, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
    EXPECT_EQ(eINVFCNSEQ, dbiDropDrawer(dbi_, rows_));
    KIV_DRAWER_INFO *di = nullptr;
    EXPECT_EQ(sOKAY, check_drawer_info(rows_, dbi_, &di));
    EXPECT_EQ(1002u, markOf(row));
    dio_release(h);
}

// ---- buckets ----------------------------------------------------------------

// A new bucket is empty, its entries laid over one block as the decoders
// lay them, held for writing; item zero's total becomes the highest bucket
// slot and never goes down on a creation.
TEST_F(ItemClear, NewBucketsAreEmptyAndRaiseTheTotalToTheirSlot) {
    makeItemZero(hash_);
    const KIV_BUCKET_BUFFER_INFO &bi = member_pk_->bufferInfo;
    const struct { KIV_SLOT slot, total; } steps[] = {{2, 2}, {5, 5}, {3, 5}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.slot);
        KIV_BUCKET *b = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_bucket(member_pk_, s.slot, &b, &h, err(), dbi_));
        EXPECT_EQ(member_pk_, b->ki);
        EXPECT_EQ(0u, b->depth);
        EXPECT_EQ(0u, b->numEntries);
        ASSERT_EQ(bi.buffer_len, b->bucket_data_len);
        auto *base = static_cast<uint8_t *>(b->bucket_data);
        EXPECT_EQ(base + bi.bucket_len, b->key_data);
        for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i) {
            EXPECT_EQ(b->key_data + i * bi.key_byte_len, b->entries[i].data);
            EXPECT_EQ(b->slots + i, b->entries[i].ids);
            EXPECT_EQ(1u, b->entries[i].maxIds);
        }
        b->depth = 1;
        ASSERT_EQ(sOKAY, dio_write(h)) << "held for writing";
        EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, statusOf(hash_, s.slot, dio_read_bucket, member_pk_));
        EXPECT_EQ(s.total, total(hash_));
    }

    // Its stored form reads back as the same empty bucket.
    KIV_BUCKET *b = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_item(member_pk_, hash_, 2, PGHOLD_R, dio_read_bucket, nullptr, &h, nullptr, err(), dbi_));
    b = &h->obj->obj.bucket;
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact);
        KIV_BUFFER enc{};
        b_buffInit(&enc, db_->head.mtag);
        B_ENCODER e = nullptr;
        ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, db_->head.mtag, &e));
        ASSERT_EQ(sOKAY, compact ? bucket_pack_compact(b, e) : bucket_pack_expanded(b, e));
        B_DECODER d = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &enc, db_->head.mtag, &d));
        KIV_BUCKET back{};
        ASSERT_EQ(sOKAY, compact ? bucket_unpack_compact(&back, member_pk_, d, db_->head.mtag)
                                 : bucket_unpack_expanded(&back, member_pk_, d, db_->head.mtag));
        EXPECT_EQ(1u, back.depth);
        EXPECT_EQ(0u, back.numEntries);
        bucket_free(&back);
        b_decoderDestroy(d);
        b_encoderDestroy(e);
        b_buffTerm(&enc);
    }
    dio_release(h);
}

// Every allocation of a bucket's creation failing in turn leaves the slot
// as it was and item zero's total unchanged.
TEST_F(ItemClear, AFailedBucketCreationLeavesSlotAndTotal) {
    makeItemZero(hash_);
    ASSERT_EQ(sOKAY, iz_inctotal(hash_, 2, err(), dbi_));
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(dbi_->cache, &mark));
    uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        kiv::fault::failAllocAt(n);
        ITEMHNDL h = nullptr;
        KIV_RETCODE rc = dio_new_bucket(member_pk_, 4, nullptr, &h, err(), dbi_);
        if (rc == sOKAY) rc = dio_write(h);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(0u, dbi_->cache->num_held);
        b_vcacheCheck(dbi_->cache);
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, statusOf(hash_, 4, dio_read_bucket, member_pk_));
            EXPECT_EQ(4u, total(hash_));
            break;
        }
        ASSERT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(hash_, 4, dio_read_bucket, member_pk_));
        EXPECT_EQ(2u, total(hash_));
        ASSERT_LT(n, 100u);
    }
    EXPECT_GT(n, 2u) << "the creation allocates: its failures were tried";
    ASSERT_EQ(sOKAY, b_vcacheRollback(dbi_->cache, &mark));
}

} // namespace
