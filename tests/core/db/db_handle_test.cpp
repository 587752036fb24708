// db_handle_test.cpp - a database handle's allocation and release, its
// members' caches, the accessors of its file server, writing an in-memory
// database to its twin on disk, and the trigger state after an open.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../trans/marks_fixture.h"
#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "fault_loop.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "core/trans/trans.h"

namespace {

using kivtest::kReferenceCatalog;

class DbHandle : public kivtest::CoreDbTest {
  protected:
    static std::string describe(KIV_DB db) {
        if (db == nullptr) return "none";
        std::string s = db->magic == KIV_DB_MAGIC ? "valid" : "bad magic";
        s += db->open ? " open" : " closed";
        s += " members " + std::to_string(db->no_of_unions);
        s += db->excl_mark != nullptr && db->excl_mark->id != nullptr ? std::string(" excl ") + db->excl_mark->id : "";
        s += db->trmark == nullptr ? " no-trans" : " trans";
        s += db->btKeyInfo != nullptr && db->btBlobInfo != nullptr ? " trees" : "";
        s += db->encList != nullptr && db->llCursors != nullptr ? " lists" : "";
        s += db->head.hErr != nullptr ? " err" : "";
        return s;
    }
};

TEST_F(DbHandle, ANewHandleIsClosedAndCarriesTheServersDefaults) {
    char cache[] = "500";
    char storage[] = "inmemory_persist";
    KIV_DB_SETTINGS saved = tfs()->db_settings;
    char *savedStorage = tfs()->db_tfs_settings.storage_media;
    tfs()->db_settings.cache_size = cache;
    tfs()->db_tfs_settings.storage_media = storage;
    KIV_DB db = nullptr;
    const KIV_RETCODE rc = tfsAllocDatabase(tfs(), &db);
    tfs()->db_settings = saved;
    tfs()->db_tfs_settings.storage_media = savedStorage;
    ASSERT_EQ(sOKAY, rc);
    EXPECT_EQ("valid closed members 0 excl exclusive tr no-trans trees lists err", describe(db));
    EXPECT_FALSE(is_trans_active(db)) << "the placeholder mark is not linked";
    EXPECT_EQ(tfs(), db->hTFS);
    EXPECT_FALSE(db->defaultTFS);
    EXPECT_EQ(500u, db->config.cache_size);
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_PERSIST, db->media);
    ASSERT_NE(nullptr, db->tfs_settings.storage_media);
    EXPECT_STREQ("inmemory_persist", db->tfs_settings.storage_media);
    EXPECT_NE(storage, db->tfs_settings.storage_media) << "a copy of the server's text";
    EXPECT_EQ(nullptr, db->btJoinInfo) << "made at open";
    EXPECT_EQ(nullptr, db->head.db.bufferPool) << "made at open";
    EXPECT_EQ(TFS_TYPE_EMBED, dbGetTFSType(db));
    KIV_TFS got = nullptr;
    EXPECT_EQ(sOKAY, dbGetTFS(db, &got));
    EXPECT_EQ(tfs(), got);
    KIV_UUID_T uuid{};
    EXPECT_EQ(eDBNOTOPEN, dbGetTFSUuid(db, &uuid));
    EXPECT_EQ(sOKAY, dbFree(db));
}

TEST_F(DbHandle, AStorageWordTheHandleCannotReadFailsTheAllocation) {
    char storage[] = "in_the_cloud";
    char *saved = tfs()->db_tfs_settings.storage_media;
    tfs()->db_tfs_settings.storage_media = storage;
    KIV_DB db = reinterpret_cast<KIV_DB>(&storage);
    const int64_t tags = psp_liveTagCount();
    const KIV_RETCODE rc = tfsAllocDatabase(tfs(), &db);
    tfs()->db_tfs_settings.storage_media = saved;
    EXPECT_EQ(eINVOPTIONVALUE, rc);
    EXPECT_EQ(nullptr, db);
    EXPECT_EQ(tags, psp_liveTagCount()) << "nothing of the handle is left";
}

TEST_F(DbHandle, TheUuidIsTheSingleMembersServers) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"one"}, {kReferenceCatalog}, &db));
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, dbGetTFSUuid(db, &uuid));
    EXPECT_EQ(0, std::memcmp(&uuid, &db->db_inst[0].tfs_conn->uuid, sizeof uuid));
    const KIV_UUID_T zero{};
    EXPECT_NE(0, std::memcmp(&uuid, &zero, sizeof uuid));
    KIV_DB both = nullptr;
    ASSERT_EQ(sOKAY, openDb({"u1", "u2"}, {kReferenceCatalog, kReferenceCatalog}, &both));
    EXPECT_EQ(eINVFORUNION, dbGetTFSUuid(both, &uuid));
}

// The caches the open makes: one per member with the core's callbacks and
// the member as their context, the drawer map and item-handle pool, and
// the join-currency tree; removed again by the cleanup.
TEST_F(DbHandle, SubsystemsAreMadePerMemberAndRemovedAgain) {
    callbacks_ = {cache_cstr, cache_dstr, cache_convert, cache_full, cache_commit};
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"s1", "s2"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    ASSERT_NE(nullptr, db->btJoinInfo);
    for (KIV_UNO i = 0; i < 2; ++i) {
        const DB_INSTANCE &m = db->db_inst[i];
        ASSERT_NE(nullptr, m.cache);
        EXPECT_EQ(db->config.cache_size, m.cache->max_entries);
        EXPECT_EQ(sizeof(KIV_DB_OBJ), m.cache->obj_size);
        EXPECT_EQ(&m, m.cache->user_ctx);
        EXPECT_EQ(&cache_commit, m.cache->commitfcn);
        EXPECT_EQ(&cache_full, m.cache->fullfcn);
        EXPECT_NE(nullptr, m.mapDrawers);
        EXPECT_NE(nullptr, m.itemEntryPool);
    }
    dbCleanupSubsystems(db);
    EXPECT_EQ(nullptr, db->btJoinInfo);
    for (KIV_UNO i = 0; i < 2; ++i) {
        EXPECT_EQ(nullptr, db->db_inst[i].cache);
        EXPECT_EQ(nullptr, db->db_inst[i].mapDrawers);
        EXPECT_EQ(nullptr, db->db_inst[i].itemEntryPool);
    }
    // Made again, they work: an item goes through the cache.
    ASSERT_EQ(sOKAY, dbInitializeSubsystems(db));
    KIV_DRAWER drawer = 5;
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_new_item(&drawer, drawer, 0, dio_create_iz, &o, &h, db->head.hErr, &db->db_inst[0]));
    ASSERT_EQ(sOKAY, dio_write(h));
}

TEST_F(DbHandle, AHandleThatOwnsItsFileServerFreesIt) {
    kivtest::TempDir root;
    for (bool owns : {false, true}) {
        SCOPED_TRACE(owns ? "owns" : "does not own");
        KIV_TFS server = nullptr;
        ASSERT_EQ(sOKAY, kivtest::startOwnedServer(root.path(), &server));
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, owns ? tfsAllocDatabaseWithDefaultTFS(server, &db) : tfsAllocDatabase(server, &db));
        EXPECT_EQ(owns ? KIV_TRUE : KIV_FALSE, db->defaultTFS);
        EXPECT_EQ(sOKAY, dbFree(db));
        // A live server still holds its document root.
        KIV_TFS second = nullptr;
        const KIV_RETCODE rc = kivtest::startOwnedServer(root.path(), &second);
        if (owns) {
            EXPECT_EQ(sOKAY, rc) << "the server was freed with the handle";
            if (rc == sOKAY) {
                EXPECT_EQ(sOKAY, tx_tfsFree(second));
            }
        } else {
            EXPECT_EQ(eTFS_DOCROOTUSED, rc) << "the server outlives the handle";
            EXPECT_EQ(sOKAY, tx_tfsFree(server));
        }
    }
}

TEST_F(DbHandle, AllocationFailuresLeaveNothing) {
    kivtest::FaultCase c;
    c.name = "tfsAllocDatabase";
    c.make = [this](PSP_UNWIND_TARGET *) {
        auto out = std::make_shared<KIV_DB>(nullptr);
        kivtest::FaultSubject s;
        s.op = [this, out] { return tfsAllocDatabase(tfs(), out.get()); };
        s.dump = [out] { return describe(*out); };
        s.keep = std::shared_ptr<void>(out.get(), [out](void *) {
            if (*out != nullptr) {
                EXPECT_EQ(sOKAY, dbFree(*out));
            }
        });
        return s;
    };
    kivtest::runFaultLoop(c);
}

TEST_F(DbHandle, SubsystemFailuresLeaveTheMembersWithoutCaches) {
    kivtest::FaultCase c;
    c.name = "dbInitializeSubsystems";
    c.make = [this](PSP_UNWIND_TARGET *) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openDb({"f1", "f2"}, {kReferenceCatalog, kReferenceCatalog}, &db));
        dbCleanupSubsystems(db);
        // The error handle keeps the last failure it recorded, its text as
        // long as the failing step's name: one same record before and after
        // every call keeps that memory out of the comparison.
        EXPECT_EQ(eNOMEMORY, KIV_RAISE(db->head.hErr, eNOMEMORY, "settled"));
        kivtest::FaultSubject s;
        s.op = [db] {
            const KIV_RETCODE rc = dbInitializeSubsystems(db);
            EXPECT_EQ(eNOMEMORY, KIV_RAISE(db->head.hErr, eNOMEMORY, "settled"));
            return rc;
        };
        s.dump = [db] {
            std::string d = db->btJoinInfo != nullptr ? "join" : "-";
            for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
                const DB_INSTANCE &m = db->db_inst[i];
                d += m.cache != nullptr ? " cache" + std::to_string(m.cache->max_entries) : " -";
                d += m.mapDrawers != nullptr ? "+map" : "";
                d += m.itemEntryPool != nullptr ? "+pool" : "";
            }
            return d;
        };
        s.tags = {db->head.mtag};
        s.keep = std::shared_ptr<void>(db, [this](void *p) { EXPECT_EQ(sOKAY, closeDb(static_cast<KIV_DB>(p))); });
        return s;
    };
    kivtest::runFaultLoop(c);
}

// ---- triggers ---------------------------------------------------------------

int gInitCalls = 0;
KIV_RETCODE gInitAnswer = sOKAY;
KIV_RETCODE countInit(KIV_DB) {
    ++gInitCalls;
    return gInitAnswer;
}

// A database without trigger rows: the handle stays
// writable unless its mode reads only, and the SQL engine's hook is called.
TEST_F(DbHandle, TriggerStateAfterAnOpen) {
    struct Case {
        KIV_TRIGGERS_STATUS trig;
        DB_READ_ONLY_OPTS before;
        KIV_OPEN_MODE mode;
        DB_READ_ONLY_OPTS after;
    };
    const Case cases[] = {
        {KIV_TRIGGERS_UNDEFINED, DB_READ_ONLY, KIV_OPEN_SHARED, DB_READ_WRITE},
        {KIV_TRIGGERS_UNDEFINED, DB_READ_ONLY, KIV_OPEN_READONLY, DB_READ_ONLY},
        {KIV_TRIGGERS_ON, DB_READ_ONLY, KIV_OPEN_SHARED, DB_READ_ONLY},
        {KIV_TRIGGERS_OFF, DB_READ_WRITE, KIV_OPEN_SHARED, DB_READ_WRITE},
    };
    KIV_DB db = nullptr;
    callbacks_ = kivtest::coreCacheCallbacks(); // the trigger rows are looked for in the stored table
    ASSERT_EQ(sOKAY, openDb({"trig"}, {kReferenceCatalog}, &db));
    db->trigInitFcn = countInit;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.trig << " " << c.mode);
        db->trigStatus = c.trig;
        db->db_read_only = c.before;
        db->mode = c.mode;
        gInitCalls = 0;
        KIV_RETCODE status = eSYS_ERROR;
        ASSERT_EQ(sOKAY, dbTriggersInit(db, &status));
        EXPECT_EQ(sOKAY, status);
        EXPECT_EQ(c.after, db->db_read_only);
        EXPECT_FALSE(db->trigCheck);
        EXPECT_EQ(1, gInitCalls);
    }
    gInitAnswer = eDBCORRUPTED;
    EXPECT_EQ(eDBCORRUPTED, dbTriggersInit(db, nullptr)) << "the hook's failure is the result";
    gInitAnswer = sOKAY;
    db->mode = openMode_;
}

// ---- persisting an in-memory database --------------------------------------

// An in-memory database with rows 10, 20, 30, written to its twin.
class Persist : public kivtest::MarksTest, public testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        options_ = std::string("storage=") + GetParam();
        dbOptions_ = options_;
        MarksTest::SetUp();
        ASSERT_EQ(sOKAY, load());
    }
    // What an open does for a database kept in memory: the server gets the
    // catalog (and loads the twin when there is one).
    KIV_RETCODE load() { return tx_dbLoadInMemory(dbi()->tfs_conn->userID, dbi()->dbID, kReferenceCatalog); }
    bool twinExists() const { return std::filesystem::exists(tmp_.path() + "/marks.kiv"); }
    // Which of the row slots 1 to 4 the server holds, as "1" or "0" each.
    // (The save stores rows in the compact format by the schema's columns,
    // which the fixture's rows, bytes with a value at their end, do not
    // survive: only their existence is compared.)
    std::string storedRows() {
        const KIV_DRAWER drawer = sch_tbl_drawer(kivtest::rows::table(db_, "owner"));
        std::string out;
        for (KIV_SLOT slot = 1; slot <= 4; ++slot) {
            KIV_ITEMS items{};
            KIV_BUFFER b{};
            b_buffInit(&b, PSP_TAG_THREAD);
            items.drawerId = drawer;
            items.count = 1;
            items.items[0].drawerId = drawer;
            items.items[0].slot = slot;
            items.items[0].buffer = &b;
            EXPECT_EQ(sOKAY, tx_dbReadItems(dbi()->tfs_conn->userID, dbi()->dbID, &items));
            out += items.items[0].state == KIV_ITEM_EXIST && b.len > 0 ? "1" : "0";
            b_buffTerm(&b);
        }
        return out;
    }
    std::string options_;
};

TEST_P(Persist, TheTwinHoldsWhatWasCommittedWhenItWasWritten) {
    EXPECT_FALSE(twinExists());
    ASSERT_EQ(sOKAY, dbPersistInMemory(db_));
    EXPECT_TRUE(twinExists());
    EXPECT_EQ("1110", storedRows()) << "rows 1 to 3 in memory";
    set(4, 40);
    ASSERT_EQ(sOKAY, dio_flush(db_));
    closeHandle();
    // A new open of the database loads the twin into memory.
    ASSERT_EQ(sOKAY, openDb({"marks"}, {kReferenceCatalog}, &db_));
    ASSERT_EQ(sOKAY, load());
    // A persisting database is saved again at its last close; one that only
    // loads keeps the twin as it was written.
    EXPECT_EQ(std::string(GetParam()) == "inmemory_persist" ? "1111" : "1110", storedRows());
}

TEST_P(Persist, AReadOnlyHandleWritesNothing) {
    db_->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(eREADONLY, dbPersistInMemory(db_));
    db_->db_read_only = DB_READ_WRITE;
    EXPECT_FALSE(twinExists());
}

INSTANTIATE_TEST_SUITE_P(Media, Persist, testing::Values("inmemory_load", "inmemory_persist"));

// A shared handle writes the database only while it holds every stored
// table; a virtual table stores nothing and needs no lock.
TEST_F(DbHandle, ASharedHandlePersistsOnlyWithEveryStoredTableLocked) {
    std::string catalog = kReferenceCatalog;
    const std::string from = R"("name":"member","type":"standard")";
    catalog.replace(catalog.find(from), from.size(), R"("name":"member","type":"virtual")");
    openMode_ = KIV_OPEN_SHARED;
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"shared"}, {catalog.c_str()}, &db));
    constexpr KIV_TABLE_ID kOwner = 0x10001;
    constexpr KIV_TABLE_ID kMember = 0x10002;
    SCH_TBL_INFO_C member = nullptr;
    ASSERT_EQ(sOKAY, ntable_check(kMember, &member, db));
    ASSERT_EQ(KIV_TABLE_VIRTUAL, sch_tbl_type(member));
    EXPECT_EQ(eNOTLOCKED, dbPersistInMemory(db)) << "no lock at all";
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartRead(db, KIV_LOCK_SCHEMA, 0, KIV_FALSE, &t));
    EXPECT_EQ(eNOTLOCKED, dbPersistInMemory(db)) << "owner is not locked";
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(sOKAY, dbStartRead(db, &kOwner, 1, KIV_FALSE, &t));
    // A database on disk has nothing to write: the server answers at once.
    EXPECT_EQ(sOKAY, dbPersistInMemory(db));
    ASSERT_EQ(sOKAY, transEnd(t));
}

} // namespace
