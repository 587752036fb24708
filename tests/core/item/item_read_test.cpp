// item_read_test.cpp - reading items from the file server: batches with
// deleted and undecodable items, the read-ahead of row scans, and the search
// for the next live slot, watched through the file server's operation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <map>
#include <vector>

#include "tx/handle/tfs_handle.h"
#include "item_fixture.h"
#include "test_cipher.h"
#include "tfs_forward.h"

namespace {

using kivtest::ItemTest;

// Records the requests of the read operations, then passes them on.
struct ReadLog {
    std::vector<std::vector<KIV_SLOT>> batches;    // dbReadItems
    std::vector<std::vector<KIV_SLOT>> candidates; // dbReadFirstItem
    std::vector<std::pair<KIV_SLOT, KIV_SLOT>> ranges;
    std::vector<TXID> rangeVersions;
};
ReadLog *gLog = nullptr;
TX_DBREADITEMS_FCN gReadItems = nullptr;
TX_DBREADFIRSTITEM_FCN gReadFirst = nullptr;
TX_DBGETFIRSTUNDELETEDITEMSLOT_FCN gFirstUndeleted = nullptr;

KIV_RETCODE logReadItems(TX_USER u, TX_DB d, KIV_ITEMS *items) {
    std::vector<KIV_SLOT> b;
    for (uint32_t i = 0; i < items->count; ++i) b.push_back(items->items[i].slot);
    gLog->batches.push_back(b);
    return gReadItems(u, d, items);
}
KIV_RETCODE logReadFirst(TX_USER u, TX_DB d, KIV_FIRST_ITEM *fi) {
    gLog->candidates.emplace_back(fi->slots, fi->slots + fi->count);
    return gReadFirst(u, d, fi);
}
KIV_RETCODE logFirstUndeleted(TX_USER u, TX_DB d, KIV_FIRST_UNDELETED_ITEM_SLOT *r) {
    gLog->ranges.emplace_back(r->firstSlot, r->lastSlot);
    gLog->rangeVersions.push_back(r->version);
    return gFirstUndeleted(u, d, r);
}

class ItemRead : public ItemTest {
  protected:
    void TearDown() override {
        stopLog();
        ItemTest::TearDown();
    }
    void startLog() {
        log_ = ReadLog{};
        gLog = &log_;
        TFS_FCNS &f = tfs()->fcns;
        gReadItems = f.dbReadItems;
        gReadFirst = f.dbReadFirstItem;
        gFirstUndeleted = f.dbGetFirstUndeletedItemSlot;
        f.dbReadItems = logReadItems;
        f.dbReadFirstItem = logReadFirst;
        f.dbGetFirstUndeletedItemSlot = logFirstUndeleted;
    }
    void stopLog() {
        if (gLog == nullptr) return;
        TFS_FCNS &f = tfs()->fcns;
        f.dbReadItems = gReadItems;
        f.dbReadFirstItem = gReadFirst;
        f.dbGetFirstUndeletedItemSlot = gFirstUndeleted;
        gLog = nullptr;
    }

    // A buffer pool of the handle's that counts the buffers it makes.
    void countBuffers() {
        psp_poolDestroy(db_->head.db.bufferPool);
        db_->head.db.bufferPool = nullptr;
        made_ = 0;
        ASSERT_EQ(sOKAY, psp_poolCreateEx(db_->head.mtag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, this,
                                          &db_->head.db.bufferPool));
    }
    static void newBuffer(void *self, void *object) {
        auto *t = static_cast<ItemRead *>(self);
        ++t->made_;
        b_buffInit(static_cast<KIV_BUFFER *>(object), t->db_->head.mtag);
    }
    static void dropBuffer(void *, void *object) { b_buffTerm(static_cast<KIV_BUFFER *>(object)); }

    // Reads the slots in one batch into objects of their own.
    KIV_RETCODE readBatch(const std::vector<KIV_SLOT> &slots, std::vector<KIV_DB_OBJ> &objs,
                          std::vector<READ_ITEM_INFO> &ri) {
        objs.assign(slots.size(), KIV_DB_OBJ{});
        ri.assign(slots.size(), READ_ITEM_INFO{});
        for (size_t i = 0; i < slots.size(); ++i) ri[i] = {slots[i], KIV_FALSE, &objs[i], nullptr};
        return dio_read_rows(owner_, ri.data(), static_cast<uint32_t>(ri.size()), err(), dbi_);
    }
    void freeBatch(std::vector<KIV_DB_OBJ> &objs) {
        for (KIV_DB_OBJ &o : objs) cache_dstr(&o, dbi_);
    }

    bool cached(KIV_DRAWER drawer, KIV_SLOT slot) {
        KIV_DRAWER_INFO *di = nullptr;
        if (check_drawer_info(drawer, dbi_, &di) != sOKAY || di->subcache == nullptr) return false;
        void *o = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        if (b_vcacheFindVersion(di->subcache, slot, KIV_FALSE, 0, nullptr, &o, &h) != sOKAY) return false;
        b_vcacheRelease(h);
        return true;
    }

    // Deletes a stored row in this transaction (it stays on the server).
    void deleteInTransaction(KIV_SLOT slot) {
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_item(owner_, rows_, slot, PGHOLD_W, dio_read_row, nullptr, &h, nullptr, err(), dbi_));
        ASSERT_EQ(sOKAY, dio_delete(h, err()));
    }

    ReadLog log_;
    uint32_t made_ = 0;
};

// ---- batches ------------------------------------------------------------------

TEST_F(ItemRead, ABatchWithDeletedItems) {
    storeRows({1, 2, 3, 4, 5, 6});
    storeOnServer(rows_, {}, {2, 5});
    startLog();
    std::vector<KIV_DB_OBJ> objs;
    std::vector<READ_ITEM_INFO> ri;
    ASSERT_EQ(sOKAY, readBatch({1, 2, 3, 4, 5, 6}, objs, ri));
    ASSERT_EQ(1u, log_.batches.size()) << "one call for the batch";
    for (size_t i = 0; i < ri.size(); ++i) {
        const KIV_SLOT s = ri[i].slot;
        SCOPED_TRACE(s);
        EXPECT_EQ(KIV_DB_ROW_OBJ, objs[i].type);
        if (s == 2 || s == 5) {
            EXPECT_TRUE(ri[i].deleted);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, objs[i].status);
        } else {
            EXPECT_FALSE(ri[i].deleted);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, objs[i].status);
            EXPECT_EQ(1000 + s, markOf(&objs[i].obj.row));
            EXPECT_EQ((KIV_ROWID_T{0} << 56) | s, objs[i].obj.row.rowid);
        }
    }
    freeBatch(objs);
}

// A slot that the login's own uncommitted writes deleted is answered as
// evicted; the readers take it for deleted.
TEST_F(ItemRead, ASlotDeletedByOwnUncommittedWritesIsDeleted) {
    storeRows({1, 2, 3});
    storeOnServer(rows_, {}, {2}, false);
    KIV_BUFFER b{};
    b_buffInit(&b, db_->head.mtag);
    KIV_ITEMS probe{};
    probe.drawerId = rows_;
    probe.count = 1;
    probe.items[0].drawerId = rows_;
    probe.items[0].slot = 2;
    probe.items[0].buffer = &b;
    ASSERT_EQ(sOKAY, tx_dbReadItems(dbi_->tfs_conn->userID, dbi_->dbID, &probe));
    b_buffTerm(&b);
    ASSERT_EQ(KIV_ITEM_EVICT_DELETE, probe.items[0].state) << "the case this test is about";
    std::vector<KIV_DB_OBJ> objs;
    std::vector<READ_ITEM_INFO> ri;
    ASSERT_EQ(sOKAY, readBatch({1, 2, 3}, objs, ri));
    EXPECT_FALSE(ri[0].deleted);
    EXPECT_TRUE(ri[1].deleted);
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, objs[1].status);
    EXPECT_FALSE(ri[2].deleted);
    freeBatch(objs);
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, statusOf(rows_, 2, dio_read_row, owner_));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, statusOf(rows_, 3, dio_read_row, owner_));
}

TEST_F(ItemRead, AFailingDecodeIsReturnedWithEveryBufferBack) {
    std::map<KIV_SLOT, std::vector<uint8_t>> items;
    for (KIV_SLOT s = 1; s <= 6; ++s) items[s] = rowFrame(s, 1000 + static_cast<uint32_t>(s), s == 3);
    storeOnServer(rows_, items);
    countBuffers();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<KIV_DB_OBJ> objs;
        std::vector<READ_ITEM_INFO> ri;
        EXPECT_EQ(eDBCORRUPTED, readBatch({1, 2, 3, 4, 5, 6}, objs, ri));
        EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, objs[2].status) << "the failed entry stays empty";
        for (size_t i : {3u, 4u, 5u}) {
            EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, objs[i].status) << "later items are still decoded";
            EXPECT_EQ(1001 + i, markOf(&objs[i].obj.row));
        }
        freeBatch(objs);
        // Six buffers were made for the first batch; every one came back, so
        // the second batch makes none.
        EXPECT_EQ(6u, made_);
    }
    // A get of the bad row fails and leaves nothing cached that answers.
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    EXPECT_EQ(eDBCORRUPTED, dio_get_item(owner_, rows_, 3, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, err(), dbi_));
    EXPECT_EQ(eDBCORRUPTED, dio_get_item(owner_, rows_, 3, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, err(), dbi_));
    EXPECT_EQ(6u, made_);
}

// An item stored with no bytes has no format: the single reader, like the
// batch, answers eSYS_ERROR instead of decoding it in a format it never
// read, and the entry stays empty.
TEST_F(ItemRead, AnItemOfNoBytesHasNoFormatForEitherReader) {
    storeOnServer(rows_, {{4, {}}});
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    auto fmt = static_cast<KIV_ITEM_FORMAT>(KIV_ITEM_FORMAT_COMPACT);
    ASSERT_EQ(sOKAY, dio_read_item(rows_, 4, &st, &fmt, err(), dbi_));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, st);
    EXPECT_EQ(0, static_cast<int>(fmt)) << "no format was read";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(eSYS_ERROR,
                  dio_get_item(owner_, rows_, 4, NOPGHOLD, dio_read_row, nullptr, nullptr, &st, err(), dbi_));
    }
    std::vector<KIV_DB_OBJ> objs;
    std::vector<READ_ITEM_INFO> ri;
    EXPECT_EQ(eSYS_ERROR, readBatch({4}, objs, ri));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UNKNOWN, objs[0].status);
    freeBatch(objs);
}

// In an enciphered drawer every item but item zero is stored enciphered.
TEST_F(ItemRead, AnEncipheredDrawerDeciphersItsItemsButNotItemZero) {
    KIV_ENCRYPT_S cipher{};
    testcipher::makeCipher(cipher, 0x5A);
    KIV_ITEM_ZERO iz{};
    iz_init(&iz, db_->head.mtag);
    iz.next = 17;
    iz.total = 3;
    KIV_BUFFER enc{}, framed{};
    b_buffInit(&enc, db_->head.mtag);
    b_buffInit(&framed, db_->head.mtag);
    B_ENCODER e = nullptr;
    ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, db_->head.mtag, &e));
    ASSERT_EQ(sOKAY, iz_pack_expanded(&iz, e));
    ASSERT_EQ(sOKAY, obj_compress(db_->lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, &enc, &framed));
    std::vector<uint8_t> row = rowFrame(4, 444);
    testcipher::xorCipher(cipher.head.data, row.data(), static_cast<uint32_t>(row.size()));
    storeOnServer(rows_, {{0, std::vector<uint8_t>(framed.data.u8, framed.data.u8 + framed.len)}, {4, row}});
    b_encoderDestroy(e);
    b_buffTerm(&enc);
    b_buffTerm(&framed);

    KIV_DRAWER_INFO *di = nullptr;
    ASSERT_EQ(sOKAY, get_drawer_info(rows_, dbi_, &di));
    di->enc_in = &cipher;
    KIV_SLOT next = 0;
    EXPECT_EQ(sOKAY, iz_getnext(rows_, &next, err(), dbi_));
    EXPECT_EQ(17u, next);
    EXPECT_EQ(3u, total(rows_));
    KIV_ROW *r = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 4, PGHOLD_R, &r, &h, nullptr, err(), dbi_));
    EXPECT_EQ(444u, markOf(r));
    dio_release(h);
    // The batch reader deciphers too.
    ASSERT_EQ(sOKAY, dbiClearDrawerCache(dbi_, rows_));
    std::vector<KIV_DB_OBJ> objs;
    std::vector<READ_ITEM_INFO> ri;
    ASSERT_EQ(sOKAY, readBatch({4}, objs, ri));
    EXPECT_EQ(444u, markOf(&objs[0].obj.row));
    freeBatch(objs);
    di->enc_in = nullptr;
}

// ---- read-ahead ------------------------------------------------------------------

TEST_F(ItemRead, ReadAheadReadsTheMissingSlotsInOneBatch) {
    std::vector<KIV_SLOT> all;
    for (KIV_SLOT s = 1; s <= 60; ++s) all.push_back(s);
    storeRows(all);
    startLog();
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 10, -3, err(), dbi_));
    ASSERT_EQ(1u, log_.batches.size());
    EXPECT_EQ((std::vector<KIV_SLOT>{10, 9, 8, 7}), log_.batches[0]);
    for (KIV_SLOT s : {7u, 8u, 9u, 10u}) EXPECT_TRUE(cached(rows_, s)) << s;
    EXPECT_FALSE(cached(rows_, 6));
    EXPECT_FALSE(cached(rows_, 11));
    EXPECT_EQ(0u, dbi_->cache->num_held) << "nothing stays held";

    // Cached slots are not asked for again; a cached first slot ends it.
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 12, -4, err(), dbi_));
    ASSERT_EQ(2u, log_.batches.size());
    EXPECT_EQ((std::vector<KIV_SLOT>{12, 11}), log_.batches[1]);
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 9, 20, err(), dbi_));
    EXPECT_EQ(2u, log_.batches.size());
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 20, 0, err(), dbi_));
    ASSERT_EQ(3u, log_.batches.size());
    EXPECT_EQ((std::vector<KIV_SLOT>{20}), log_.batches[2]);

    // A scan's read-ahead of 50 further slots stays within one batch, and
    // downwards it stops above item zero.
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 21, 50, err(), dbi_));
    ASSERT_EQ(4u, log_.batches.size());
    EXPECT_EQ(51u, log_.batches[3].size());
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 3, -50, err(), dbi_));
    ASSERT_EQ(5u, log_.batches.size());
    EXPECT_EQ((std::vector<KIV_SLOT>{3, 2, 1}), log_.batches[4]);

    // The rows read ahead answer the gets that follow without a read.
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(owner_, 40, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
    EXPECT_EQ(1040u, markOf(row));
    dio_release(h);
    EXPECT_EQ(5u, log_.batches.size());
}

TEST_F(ItemRead, ReadAheadAnswersDeletedForADeadSlot) {
    storeRows({5, 6});
    makeItemZero(rows_);
    EXPECT_EQ(eDELETED, dio_get_multiple_items(owner_, rows_, 4, 2, err(), dbi_));
    EXPECT_EQ(sOKAY, dio_get_multiple_items(owner_, rows_, 5, 0, err(), dbi_));
    deleteInTransaction(6);
    EXPECT_EQ(eDELETED, dio_get_multiple_items(owner_, rows_, 6, 0, err(), dbi_)) << "its own delete";
}

// The cache's own answer for a slot, without a read: what a scan step takes
// before it asks item zero for the drawer's next slot.
TEST_F(ItemRead, RowCachedAnswersFromTheCacheAlone) {
    storeRows({5, 6});
    makeItemZero(rows_);
    EXPECT_EQ(sNOTFOUND, dio_row_cached(owner_, 5, dbi_)) << "not read yet";
    EXPECT_FALSE(cached(rows_, 5)) << "and not read by the question";
    EXPECT_EQ(eDELETED, dio_get_multiple_items(owner_, rows_, 4, 2, err(), dbi_));
    EXPECT_EQ(sOKAY, dio_row_cached(owner_, 5, dbi_));
    EXPECT_EQ(eDELETED, dio_row_cached(owner_, 4, dbi_)) << "read, and found empty";
    EXPECT_EQ(sNOTFOUND, dio_row_cached(owner_, 7, dbi_));
    deleteInTransaction(6);
    EXPECT_EQ(eDELETED, dio_row_cached(owner_, 6, dbi_)) << "its own delete";
    EXPECT_EQ(0u, dbi_->cache->num_held) << "nothing stays held";
}

// A key walk's rows read ahead answer only for slots the cache lacks: one
// it held at the read is left to it, and so is one it takes in after the
// read (its entry would be the newer), while the others go on answering
// from the run. First with no row of the table cached at the read, then
// with one.
TEST_F(ItemRead, AKeyRunAnswersOnlyForSlotsTheCacheLacks) {
    std::vector<KIV_SLOT> all;
    for (KIV_SLOT s = 1; s <= 20; ++s) all.push_back(s);
    storeRows(all);
    auto get = [&](KIV_SLOT s) {
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_get_row(owner_, s, PGHOLD_R, &row, &h, nullptr, err(), dbi_));
        EXPECT_EQ(1000u + s, markOf(row));
        dio_release(h);
    };
    // The mark of the run's row of slot s, -1 when the run does not answer.
    auto fromRun = [&](KIV_SLOT s) -> int64_t {
        const KIV_ROW *r = dio_key_run_row(owner_, s, dbi_);
        return r == nullptr ? -1 : int64_t{markOf(r)};
    };
    const int token = 0;
    const KIV_SLOT first[] = {9, 3, 7, 3};
    ASSERT_EQ(sOKAY, dio_key_run_read(owner_, first, 4, &token, dbi_));
    EXPECT_EQ(&token, dio_key_run_owner(dbi_));
    EXPECT_EQ(1003, fromRun(3));
    EXPECT_EQ(1007, fromRun(7));
    EXPECT_EQ(-1, fromRun(4)) << "not read";
    get(7); // the table's first row in the cache
    EXPECT_EQ(-1, fromRun(7)) << "the cache's entry answers";
    EXPECT_EQ(1009, fromRun(9));

    const KIV_SLOT second[] = {11, 5, 7, 13};
    ASSERT_EQ(sOKAY, dio_key_run_read(owner_, second, 4, &token, dbi_));
    EXPECT_EQ(-1, fromRun(7)) << "cached at the read";
    EXPECT_EQ(-1, fromRun(3)) << "the run read anew";
    EXPECT_EQ(1005, fromRun(5));
    EXPECT_EQ(1013, fromRun(13));
    get(13);
    EXPECT_EQ(-1, fromRun(13)) << "taken in after the read";
    EXPECT_EQ(1005, fromRun(5));
    EXPECT_EQ(1011, fromRun(11));
    dio_key_run_drop(dbi_);
    EXPECT_EQ(-1, fromRun(11));
    EXPECT_EQ(nullptr, dio_key_run_owner(dbi_));
    EXPECT_EQ(0u, dbi_->cache->num_held) << "nothing stays held";
}

// A walk looks up its entries' rows in the order it gave their slots, each
// twice (whether the run covers it, then its row), or jumps about: every
// lookup answers its own slot's row, or none for a slot not read, whatever
// the order of the slots given (ascending, descending, scattered, with
// repeats and item zero) and of the lookups.
TEST_F(ItemRead, AKeyRunAnswersEachSlotInAnyOrderOfLookups) {
    std::vector<KIV_SLOT> all;
    for (KIV_SLOT s = 1; s <= 40; ++s) all.push_back(s);
    storeRows(all);
    const std::vector<KIV_SLOT> walks[] = {
        {4, 5, 6, 7, 8, 9}, {30, 29, 28, 20, 11, 10}, {9, 0, 3, 7, 3, 21, 2, 0, 40}, {17}, {12, 12, 13},
    };
    const int token = 0;
    for (const std::vector<KIV_SLOT> &walk : walks) {
        SCOPED_TRACE(::testing::PrintToString(walk));
        ASSERT_EQ(sOKAY, dio_key_run_read(owner_, walk.data(), static_cast<uint32_t>(walk.size()), &token, dbi_));
        auto read = [&](KIV_SLOT s) { return s != 0 && std::find(walk.begin(), walk.end(), s) != walk.end(); };
        auto expectRow = [&](KIV_SLOT s) {
            EXPECT_EQ(read(s), dio_key_run_covers(owner_, s, dbi_)) << s;
            const KIV_ROW *r = dio_key_run_row(owner_, s, dbi_);
            if (!read(s)) {
                EXPECT_EQ(nullptr, r) << s;
                return;
            }
            ASSERT_NE(nullptr, r) << s;
            EXPECT_EQ(1000u + s, markOf(r)) << s;
        };
        // The walk's order, a slot not read between each.
        for (KIV_SLOT s : walk) {
            expectRow(s);
            expectRow(s == 40 ? 1 : s + 1);
        }
        // Backwards, then every slot of the table.
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) expectRow(*it);
        for (KIV_SLOT s = 0; s <= 41; ++s) expectRow(s);
        // The walk's order again, from the middle.
        for (size_t k = walk.size() / 2; k < walk.size(); ++k) expectRow(walk[k]);
    }
    dio_key_run_drop(dbi_);
    EXPECT_FALSE(dio_key_run_covers(owner_, 17, dbi_));
    EXPECT_EQ(0u, dbi_->cache->num_held) << "nothing stays held";
}

// ---- the next live slot --------------------------------------------------------------

// Deleted rows (in this transaction) at slots 10 and 111 are cached; the 100
// slots between them are neither cached nor live on the server.
class NextLive : public ItemRead {
  protected:
    void prepare(const std::vector<KIV_SLOT> &liveOnServer) {
        stopLog();
        std::vector<KIV_SLOT> slots{10, 111};
        slots.insert(slots.end(), liveOnServer.begin(), liveOnServer.end());
        storeRows(slots);
        makeItemZero(rows_);
        deleteInTransaction(10);
        deleteInTransaction(111);
        startLog();
    }
    static std::vector<KIV_SLOT> range(KIV_SLOT a, KIV_SLOT b) {
        std::vector<KIV_SLOT> v;
        for (KIV_SLOT s = a; s <= b; ++s) v.push_back(s);
        return v;
    }
};

TEST_F(NextLive, OneHundredDeadSlotsAsk63CandidatesThenARange) {
    prepare({150});
    KIV_SLOT found = 0;
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 10, 200, &found, dbi_));
    EXPECT_EQ(150u, found);
    ASSERT_EQ(1u, log_.candidates.size());
    EXPECT_EQ(range(11, 73), log_.candidates[0]) << "the first 63 uncached slots";
    ASSERT_EQ(2u, log_.ranges.size());
    EXPECT_EQ((std::pair<KIV_SLOT, KIV_SLOT>{73, 110}), log_.ranges[0]) << "from the last candidate to the next entry";
    EXPECT_EQ((std::pair<KIV_SLOT, KIV_SLOT>{112, 200}), log_.ranges[1]) << "beyond the cached entries";
    EXPECT_TRUE(log_.batches.empty()) << "no item bytes are read";
}

TEST_F(NextLive, TheFirstLiveSlotIsFoundWhereverItIs) {
    struct Case {
        KIV_SLOT live;   // the one live row on the server
        KIV_SLOT end;    // end_slot
        KIV_SLOT answer; // 0: sNOTFOUND
        size_t candidateCalls, rangeCalls;
    };
    const Case cases[] = {
        {11, 200, 11, 1, 0},                        // first candidate
        {73, 200, 73, 1, 0},                        // the 63rd candidate
        {74, 200, 74, 1, 1},                        // the first slot beyond them: the second pass's range
        {110, 200, 110, 1, 1}, {150, 111, 0, 1, 1}, // beyond end_slot: the last range is not asked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        // a database of its own for each case
        useDb(("next" + std::to_string(c.live)).c_str());
        prepare({c.live});
        KIV_SLOT found = 0;
        const KIV_RETCODE rc = dio_get_next_non_deleted_item(rows_, 10, c.end, &found, dbi_);
        if (c.answer == 0) {
            EXPECT_EQ(sNOTFOUND, rc);
        } else {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(c.answer, found);
        }
        EXPECT_EQ(c.candidateCalls, log_.candidates.size());
        EXPECT_EQ(c.rangeCalls, log_.ranges.size());
    }
}

TEST_F(NextLive, SeesTheTransactionsOwnInsertsAndDeletes) {
    prepare({5, 300});
    // A row the transaction inserted, which the server does not hold.
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_new_item(owner_, rows_, 40, dio_create_row, &o, &h, err(), dbi_));
    ASSERT_EQ(sOKAY, dio_write(h));
    KIV_SLOT found = 0;
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 10, 400, &found, dbi_));
    EXPECT_EQ(40u, found) << "its own insert";
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 40, 400, &found, dbi_));
    EXPECT_EQ(40u, found);
    // The server's row at 5 is found until the transaction deletes it.
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 1, 400, &found, dbi_));
    EXPECT_EQ(5u, found);
    deleteInTransaction(5);
    deleteInTransaction(40);
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 1, 400, &found, dbi_));
    EXPECT_EQ(300u, found) << "its own deletes are skipped although the server holds them";
    EXPECT_EQ(sNOTFOUND, dio_get_next_non_deleted_item(rows_, 301, 400, &found, dbi_));
    // Every request is made at the snapshot version.
    for (TXID v : log_.rangeVersions) EXPECT_EQ(dbi_->snapshot_txid, v);
}

TEST_F(NextLive, AnUncachedDrawerAsksOneRange) {
    storeRows({33});
    startLog();
    KIV_SLOT found = 0;
    ASSERT_EQ(sOKAY, dio_get_next_non_deleted_item(rows_, 1, 100, &found, dbi_));
    EXPECT_EQ(33u, found);
    ASSERT_EQ(1u, log_.ranges.size());
    EXPECT_EQ((std::pair<KIV_SLOT, KIV_SLOT>{1, 100}), log_.ranges[0]);
    EXPECT_TRUE(log_.candidates.empty());
}

} // namespace
