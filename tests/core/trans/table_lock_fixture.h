// table_lock_fixture.h - handles opened in shared mode on one embedded file
// server, each on a login of its own, with marks made by hand and the lock
// requests of the transaction starts collected and sent as the starts and
// ends do; helpers that show a handle's lock records and the server's lock
// table as text, and that store and read small items so that the cache's
// drops can be seen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "core/item/item.h"
#include "base/stored/item_frame.h"
#include "psp/tag_new.h"
#include "tfs_forward.h"
#include "tfs_lock_view.h"
#include "core/trans/trans.h"

namespace kivtest {

// Tables of the reference catalog: owner (drawers 5 row, 6 B-tree, 7 blob)
// and member (8 row, 9 hash, 10 reference; its AVL key has no drawer).
inline constexpr KIV_TABLE_ID kSys = KIV_SYSFILES_TABLE_ID;
inline constexpr KIV_TABLE_ID kOwner = 0x10001;
inline constexpr KIV_TABLE_ID kMember = 0x10002;

class TableLockTest : public CoreDbTest {
  public:
    void SetUp() override {
        CoreDbTest::SetUp();
        openMode_ = KIV_OPEN_SHARED;
        a_ = open({"locks"});
        ASSERT_NE(nullptr, a_);
    }

    // A handle on the members named, on a login of its own, named by the
    // next letter ('a' first) in the server's lock tables (unnamed, '?');
    // each member's lock time-out is one second.
    KIV_DB open(const std::vector<std::string> &members, bool named = true) {
        KIV_DB db = nullptr;
        std::vector<const char *> cats(members.size(), kReferenceCatalog);
        EXPECT_EQ(sOKAY, openDb(members, cats, &db));
        if (db == nullptr) return nullptr;
        for (KIV_UNO m = 0; m < db->no_of_unions; ++m)
            EXPECT_EQ(sOKAY, tx_dbSetOptions(db->db_inst[m].tfs_conn->userID, db->db_inst[m].dbID, "timeout=1"));
        if (named) names_.emplace_back(db->db_inst[0].tfs_conn->userID, static_cast<char>('a' + names_.size()));
        return db;
    }

    // Marks made by hand (mark() below) lack the cache marks and the
    // identifiers of the mark floor's: they are unlinked before a close,
    // which releases their locks. The real starts' marks stay for the close
    // to roll back.
    void beforeClose(KIV_DB db) override {
        while (db->trmark != nullptr && db->trmark->id == nullptr) unlinkNewest(db);
    }

    // A mark linked as the newest, as the mark floor links one.
    KIV_TRANS mark(KIV_DB db, KIV_TRANS_TYPE type) {
        auto *t = kiv::poolNew<KIV_TRANS_S>(db->trmark_pool);
        EXPECT_NE(nullptr, t);
        t->magic = KIV_TRANS_MAGIC;
        t->db = db;
        t->transType = type;
        t->trnext = db->trmark;
        if (db->trmark != nullptr) db->trmark->trprev = t;
        db->trmark = t;
        return t;
    }
    static void unlinkNewest(KIV_DB db) {
        KIV_TRANS t = db->trmark;
        ASSERT_NE(nullptr, t);
        db->trmark = t->trnext;
        if (db->trmark != nullptr) db->trmark->trprev = nullptr;
        t->magic = 0;
    }
    static bool active(KIV_DB db) { return db->trmark != nullptr && db->trmark != db->excl_mark; }
    static bool rootUpdateInChain(KIV_DB db) {
        for (KIV_TRANS t = db->trmark; t != nullptr; t = t->trnext)
            if (t->transType == KIV_TRANS_ROOT_UPDATE) return true;
        return false;
    }

    // The starts' lock steps: a root or nested mark, its requests
    // collected (the listed tables, then the system-files table) and sent.
    // A refused start leaves no mark.
    KIV_RETCODE startRead(KIV_DB db, std::vector<KIV_TABLE_ID> tables) {
        KIV_TRANS t = mark(db, active(db) ? KIV_TRANS_NESTED_READ : KIV_TRANS_ROOT_READ);
        db->num_lock_reqs = 0;
        KIV_RETCODE rc = transProcessReadLocks(t, tables.data(), static_cast<uint32_t>(tables.size()));
        if (rc == sOKAY) rc = transProcessReadLock(t, kSys);
        if (rc == sOKAY) rc = dbLockTables(db, db->num_lock_reqs, db->lr, nullptr);
        if (rc != sOKAY && rc != sSCHEMACHANGE) unlinkNewest(db);
        return rc;
    }
    KIV_RETCODE startUpdate(KIV_DB db, std::vector<KIV_TABLE_ID> writes, std::vector<KIV_TABLE_ID> reads = {}) {
        const KIV_TRANS_TYPE type =
            active(db) && rootUpdateInChain(db) ? KIV_TRANS_NESTED_UPDATE : KIV_TRANS_ROOT_UPDATE;
        KIV_TRANS t = mark(db, type);
        db->num_lock_reqs = 0;
        KIV_RETCODE rc = sOKAY;
        for (KIV_TABLE_ID w : writes)
            if (rc == sOKAY) rc = transProcessWriteLock(t, w);
        if (rc == sOKAY) rc = transProcessReadLocks(t, reads.data(), static_cast<uint32_t>(reads.size()));
        if (rc == sOKAY) rc = transProcessReadLock(t, kSys);
        if (rc == sOKAY) rc = dbLockTables(db, db->num_lock_reqs, db->lr, nullptr);
        if (rc != sOKAY && rc != sSCHEMACHANGE) unlinkNewest(db);
        return rc;
    }
    // The newest mark's end: a nested mark queues the release of its
    // tables, a root builds the packets of the transaction's end (every
    // lock freed when no mark is left); then the packets are sent.
    KIV_RETCODE endMark(KIV_DB db) {
        dbResetLockPackets(db);
        dbResetFreePackets(db);
        KIV_TRANS t = db->trmark;
        EXPECT_NE(nullptr, t);
        const bool root = (static_cast<uint32_t>(t->transType) & KIV_TRANS_BIT_ROOT) != 0;
        KIV_RETCODE rc = root ? sOKAY : transBuildFreeLockPackets(t);
        unlinkNewest(db);
        if (rc == sOKAY && root) rc = dbBuildTransLockPackets(db, db->trmark == nullptr ? KIV_TRUE : KIV_FALSE);
        if (rc == sOKAY) rc = dbSendFreeRequest(db, nullptr);
        return rc;
    }

    // "status currType prevType keep" of a table's record; a table without
    // one is free.
    static std::string record(KIV_DB db, KIV_TABLE_ID table) {
        B_MAP_VALUE v = 0;
        if (db->bumLockInfo == nullptr || b_uintmapFind(db->bumLockInfo, table & 0x7FFFu, &v) != sOKAY) return "0 ff";
        const auto *r = reinterpret_cast<KIV_TABLE_LOCK_INFO_C>(static_cast<uintptr_t>(v));
        return std::to_string(r->lockStatus) + " " + static_cast<char>(r->currType) + static_cast<char>(r->prevType) +
               (r->keep ? " keep" : "");
    }
    // Every record of the handle and its catalog flag.
    static std::string records(KIV_DB db) {
        std::string out;
        for (KIV_TABLE_ID t : {kSys, kOwner, kMember}) out += record(db, t) + "|";
        return out + (db->catalogWriteLocked ? "catalog" : "");
    }
    // The lock status of a table's record alone (0 without one).
    static int status(KIV_DB db, KIV_TABLE_ID table) { return std::stoi(record(db, table)); }
    static KIV_LOCK_STATUS publicStatus(KIV_DB db, KIV_TABLE_ID table) {
        KIV_LOCK_STATUS s = KIV_LOCK_FREE;
        EXPECT_EQ(sOKAY, dbGetLockStatus(db, table, &s));
        return s;
    }

    // The memory of the handle's tag once its error record holds the same
    // texts (a failure's raise leaves texts of its own there).
    static uint64_t settled(KIV_DB db) {
        (void)KIV_RAISE(db->head.hErr, eBADWRITE, "settled");
        PSP_TAG_MEM_INFO info{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(db->head.mtag, &info));
        return info.used.current;
    }

    // The server's lock table of member m of db.
    std::string server(KIV_DB db, KIV_UNO m = 0) const { return serverLocks(db->db_inst[m].dbID, names_); }

    // Runs a request of the union u that its second member refuses after its
    // one-second time-out (eUNAVAIL raised "dbiSendLockPkt", with lockCalls
    // tx_lockTables and freeCalls tx_freeTables calls, the first member's
    // grant taken back), and checks that nothing it did is left: u's records
    // and both members' lock tables are as before.
    void expectTimedOutAndReverted(KIV_DB u, const std::function<KIV_RETCODE()> &request, uint64_t lockCalls,
                                   uint64_t freeCalls) {
        const std::string before = records(u), one = server(u, 0), two = server(u, 1);
        ForwardingFcns fwd(tfs());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(eUNAVAIL, request());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "waited out";
        EXPECT_EQ("dbiSendLockPkt", kivtest::errorInfo(u->head.hErr));
        EXPECT_EQ(lockCalls, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
        EXPECT_EQ(freeCalls, fwd.calls(KIV_TFS_SLOT(dbFreeTables)));
        EXPECT_EQ(before, records(u));
        EXPECT_EQ(one, server(u, 0));
        EXPECT_EQ(two, server(u, 1));
    }

    // ---- items ---------------------------------------------------------------

    // Stores value (8 bytes) in slot of drawer through db's member m and
    // commits it, as another user's transaction does.
    static void store(KIV_DB db, KIV_DRAWER drawer, KIV_SLOT slot, uint64_t value, KIV_UNO m = 0) {
        DB_INSTANCE &dbi = db->db_inst[m];
        KIV_BUFFER plain{}, framed{};
        b_buffInit(&plain, db->head.mtag);
        b_buffInit(&framed, db->head.mtag);
        ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&plain, &value, sizeof value));
        ASSERT_EQ(sOKAY, obj_compress(nullptr, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, &plain, &framed));
        KIV_ITEM it{};
        it.drawerType = KIV_DRAWER_TABLE;
        it.drawerId = drawer;
        it.slot = slot;
        it.state = KIV_ITEM_EXIST;
        it.buffer = &framed;
        KIV_DRAWER_UPDATES upd{drawer, 1, 0, 0};
        ASSERT_EQ(sOKAY, tx_dbWriteItems(dbi.tfs_conn->userID, dbi.dbID, 1, &upd, &it, nullptr, nullptr));
        ASSERT_EQ(sOKAY, tx_dbOperation(dbi.tfs_conn->userID, dbi.dbID, DB_OP_COMMIT));
        b_buffTerm(&plain);
        b_buffTerm(&framed);
    }

    // A cache reader of the items store writes: the value goes into the
    // object's first bytes (the fixture's caches copy objects as bytes).
    static KIV_RETCODE readValue(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *obj, KIV_ERR hErr, DB_INSTANCE *dbi) {
        const KIV_DRAWER drawer = *static_cast<const KIV_DRAWER *>(ctx);
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_ITEM_FORMAT fmt{};
        KIV_TRY(dio_read_item(drawer, slot, &st, &fmt, hErr, dbi));
        uint64_t v = 0;
        if (st == KIV_DB_OBJ_STATUS_CLEAN && dbi->decode_buffer.len >= sizeof v)
            std::memcpy(&v, dbi->decode_buffer.data.u8, sizeof v);
        std::memcpy(&obj->obj, &v, sizeof v);
        obj->type = KIV_DB_UNKNOWN_OBJ;
        obj->status = st;
        return sOKAY;
    }
    // The value of slot of drawer as member m's cache gives it (0 when the
    // server holds none).
    static uint64_t value(KIV_DB db, KIV_DRAWER drawer, KIV_SLOT slot = 1, KIV_UNO m = 0) {
        KIV_DB_OBJ *obj = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_item(&drawer, drawer, slot, PGHOLD_R, readValue, &obj, &h, nullptr, db->head.hErr,
                                      &db->db_inst[m]));
        uint64_t v = 0;
        if (obj != nullptr) std::memcpy(&v, &obj->obj, sizeof v);
        dio_release(h);
        return v;
    }

    KIV_DB a_ = nullptr;
    std::vector<std::pair<TX_USER, char>> names_;
};

} // namespace kivtest
