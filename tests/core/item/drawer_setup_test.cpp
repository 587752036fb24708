// drawer_setup_test.cpp - a drawer's first items by kind, drawers set up on
// demand by item access (and not without a write lock), the drawer key kept
// in item zero, dropping a drawer, and a failure while setting one up.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "drawer_fixture.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "test_cipher.h"
#include "core/trans_structs.h"

namespace kivtest {
namespace {

using DrawerSetupTest = DrawerDbTest;

// What a drawer of each kind holds after its set-up.
struct KindCase {
    KIV_DRAWER drawer;
    const char *kind;
    KIV_SLOT next, total;
    std::vector<KIV_SLOT> filled; // slots with an item
    KIV_SLOT firstEmpty;          // the first slot after them, which has none
    KIV_SLOT root;                // item zero's first root entry
};

const std::vector<KindCase> kKinds{
    {kOwnerKey, "B-tree", 2, 1, {1}, 2, 0},   {kMemberRef, "reference", 2, 1, {1}, 2, 0},
    {kPhotos, "blob", 2, 1, {1}, 2, 0},       {kPlaceKey, "R-tree", 2, 1, {1}, 2, 1},
    {kMemberKey, "hash", 1, 2, {1, 2}, 3, 0}, {kOwnerRows, "table", 1, 0, {}, 1, 0},
};

// The kind's own checks of a filled slot: an empty node of the kind, or an
// empty bucket of depth 1.
void expectEmptyItem(KIV_DB db, KIV_DRAWER d, KIV_SLOT slot) {
    SCH_DRAWER_INFO_C di = sch_drawer(db->sch, d);
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    const void *ctx = sch_drawer_type(di) == KIV_DRAWER_REF    ? static_cast<const void *>(sch_drawer_ref(di))
                      : sch_drawer_type(di) == KIV_DRAWER_BLOB ? static_cast<const void *>(sch_drawer_blob_col(di))
                                                               : static_cast<const void *>(sch_drawer_key(di));
    DIO_READ_FCN reader = sch_drawer_type(di) == KIV_DRAWER_BTREE  ? dio_read_index_node
                          : sch_drawer_type(di) == KIV_DRAWER_REF  ? dio_read_join_node
                          : sch_drawer_type(di) == KIV_DRAWER_BLOB ? dio_read_blob_node
                          : sch_drawer_type(di) == KIV_DRAWER_HASH ? dio_read_bucket
                                                                   : dio_read_rtree_node;
    ASSERT_EQ(sOKAY, dio_get_item(ctx, d, slot, PGHOLD_R, reader, &o, &h, nullptr, db->head.hErr, &db->db_inst[0]));
    switch (sch_drawer_type(di)) {
        case KIV_DRAWER_BTREE:
            EXPECT_EQ(KIV_INDEX_NODE, o->obj.node.type);
            EXPECT_EQ(0, o->obj.node.used);
            break;
        case KIV_DRAWER_REF:
            EXPECT_EQ(KIV_JOIN_NODE, o->obj.node.type);
            EXPECT_EQ(0, o->obj.node.used);
            break;
        case KIV_DRAWER_BLOB:
            EXPECT_EQ(KIV_BLOB_NODE, o->obj.node.type);
            EXPECT_EQ(0, o->obj.node.used);
            break;
        case KIV_DRAWER_HASH:
            EXPECT_EQ(1u, o->obj.bucket.depth);
            EXPECT_EQ(0u, o->obj.bucket.numEntries);
            break;
        case KIV_DRAWER_RTREE:
            EXPECT_EQ(0, o->obj.rtree.used);
            EXPECT_EQ(0, o->obj.rtree.level);
            EXPECT_EQ(2, o->obj.rtree.dim) << "a box of four values has two dimensions";
            break;
        default:
            ADD_FAILURE() << "no items expected in drawer " << d;
    }
    dio_release(h);
}

void expectKind(KIV_DB db, const KindCase &c) {
    SCOPED_TRACE(std::string(c.kind) + " drawer " + std::to_string(c.drawer));
    const IzView z = DrawerDbTest::iz(db, c.drawer);
    ASSERT_EQ(sOKAY, z.rc);
    EXPECT_EQ(c.next, z.next);
    EXPECT_EQ(c.total, z.total);
    EXPECT_EQ(c.root, z.root);
    EXPECT_EQ(KIV_ENC_NONE, z.encType);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), z.dbKey);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), z.drawerKey);
    for (KIV_SLOT s : c.filled) {
        SCOPED_TRACE("slot " + std::to_string(s));
        expectEmptyItem(db, c.drawer, s);
    }
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, DrawerDbTest::status(db, c.drawer, c.firstEmpty));
}

TEST_F(DrawerSetupTest, InitialContentsByKindAfterCommitAndReopen) {
    KIV_DB db = open("kinds");
    KIV_TRANS t = startUpdate(db);
    for (const KindCase &c : kKinds)
        ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, c.drawer), nullptr, nullptr, dbi(db)));
    // In the running transaction: new objects of the cache.
    for (const KindCase &c : kKinds) expectKind(db, c);
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    // What the server holds.
    db = open("kinds");
    db->db_read_only = DB_READ_ONLY; // no drawer is set up by the reads below
    for (const KindCase &c : kKinds) expectKind(db, c);
}

// ---- set-up on demand ---------------------------------------------------------

TEST_F(DrawerSetupTest, AnExclusiveHandleSetsAMissingDrawerUpOnFirstAccess) {
    KIV_DB db = open("demand");
    KIV_TRANS t = startUpdate(db);
    EXPECT_EQ(sOKAY, iz(db, kOwnerRows).rc);
    // The B-tree's root is asked for before its item zero.
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    SCH_KEY_INFO_C key = sch_drawer_key(drawer(db, kOwnerKey));
    ASSERT_EQ(sOKAY, dio_get_index_node(key, 1, NOPGHOLD, nullptr, nullptr, &st, db->head.hErr, dbi(db)));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, st);
    // A row made in a new drawer: item zero is set up on the way.
    const KIV_SLOT slot = addOwnerRow(db, "first");
    EXPECT_EQ(1u, slot);
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    db = open("demand");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ("first", ownerLabel(db, 1));
    expectKind(db, {kOwnerKey, "B-tree", 2, 1, {1}, 2, 0});
    EXPECT_EQ(2u, iz(db, kOwnerRows).next);
}

// A handle that may not write never sets a drawer up: it sees it empty.
TEST_F(DrawerSetupTest, AReadOnlyExclusiveHandleSeesAMissingDrawerEmpty) {
    KIV_DB db = open("readonly");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(sNOTFOUND, iz(db, kOwnerRows).rc);
    KIV_SLOT next = 0;
    EXPECT_EQ(sNOTFOUND, iz_getnext(kOwnerRows, &next, db->head.hErr, dbi(db)));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi(db)->cache));
}

// The roots of the B-tree kinds through the one reader that sets a drawer
// up on the way: a handle that may not write finds each drawer empty
// (sNOTFOUND, no hold, nothing changed); an update transaction of an
// exclusive handle gets the new empty root, held as asked.
TEST_F(DrawerSetupTest, TheTreeNodeReaderFindsAMissingDrawerEmptyOrSetsItUp) {
    struct Case {
        KIV_DRAWER drawer;
        DIO_READ_FCN reader;
        KIV_NODE_TYPE type;
    };
    const Case cases[] = {
        {kOwnerKey, dio_read_index_node, KIV_INDEX_NODE},
        {kMemberRef, dio_read_join_node, KIV_JOIN_NODE},
        {kPhotos, dio_read_blob_node, KIV_BLOB_NODE},
    };
    auto ctxOf = [](KIV_DB db, KIV_DRAWER d) -> const void * {
        SCH_DRAWER_INFO_C di = sch_drawer(db->sch, d);
        if (sch_drawer_type(di) == KIV_DRAWER_REF) return sch_drawer_ref(di);
        if (sch_drawer_type(di) == KIV_DRAWER_BLOB) return sch_drawer_blob_col(di);
        return sch_drawer_key(di);
    };
    KIV_DB db = open("treenode");
    db->db_read_only = DB_READ_ONLY;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drawer);
        KIV_DB_OBJ *o = nullptr;
        ITEMHNDL h = nullptr;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sNOTFOUND, dio_get_tree_node(ctxOf(db, c.drawer), c.drawer, 1, PGHOLD_R, c.reader, &o, &h, &st,
                                               db->head.hErr, dbi(db)));
        EXPECT_EQ(nullptr, h);
        EXPECT_EQ(0u, dbi(db)->cache->num_held);
    }
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi(db)->cache));
    close(db);

    db = open("treenode");
    KIV_TRANS t = startUpdate(db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drawer);
        KIV_DB_OBJ *o = nullptr;
        kiv::ItemGuard h;
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        ASSERT_EQ(sOKAY, dio_get_tree_node(ctxOf(db, c.drawer), c.drawer, 1, PGHOLD_W, c.reader, &o, h.out(), &st,
                                           db->head.hErr, dbi(db)));
        ASSERT_TRUE(h);
        EXPECT_EQ(1u, dbi(db)->cache->num_held);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, st);
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(c.type, o->obj.node.type);
        EXPECT_EQ(0, o->obj.node.used);
        EXPECT_EQ(1u, iz(db, c.drawer).total) << "item zero was set up with the root";
    }
    EXPECT_EQ(0u, dbi(db)->cache->num_held);
    ASSERT_EQ(sOKAY, transEnd(t));
}

class SharedDrawerTest : public DrawerDbTest {
  protected:
    void SetUp() override {
        DrawerDbTest::SetUp();
        openMode_ = KIV_OPEN_SHARED;
    }
};

TEST_F(SharedDrawerTest, AReadLockSeesAMissingDrawerEmptyAWriteLockSetsItUp) {
    KIV_DB db = open("shared");
    KIV_TRANS r = nullptr;
    ASSERT_EQ(sOKAY, dbStartRead(db, &kOwner, 1, KIV_FALSE, &r));
    EXPECT_EQ(sNOTFOUND, iz(db, kOwnerRows).rc);
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    SCH_KEY_INFO_C key = sch_drawer_key(drawer(db, kOwnerKey));
    ASSERT_EQ(sOKAY, dio_get_index_node(key, 1, NOPGHOLD, nullptr, nullptr, &st, db->head.hErr, dbi(db)));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, st);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi(db)->cache));
    ASSERT_EQ(sOKAY, transEnd(r));

    // A write lock on owner only: owner's drawers are set up, member's not.
    KIV_TRANS w = startUpdate(db, &kOwner, 1);
    ASSERT_NE(nullptr, w);
    const IzView rows = iz(db, kOwnerRows);
    EXPECT_EQ(sOKAY, rows.rc);
    EXPECT_EQ(1u, rows.next);
    ASSERT_EQ(sOKAY, dio_get_index_node(key, 1, NOPGHOLD, nullptr, nullptr, &st, db->head.hErr, dbi(db)));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DIRTY, st);
    EXPECT_EQ(sNOTFOUND, iz(db, kMemberRows).rc);
    ASSERT_EQ(sOKAY, transEnd(w));

    // Another handle reads what the commit stored.
    KIV_DB other = open("shared");
    other->db_read_only = DB_READ_ONLY;
    expectKind(other, {kOwnerRows, "table", 1, 0, {}, 1, 0});
    expectKind(other, {kOwnerKey, "B-tree", 2, 1, {1}, 2, 0});
    EXPECT_EQ(sNOTFOUND, iz(other, kMemberRows).rc);
}

// Which lock statuses let item access set a drawer up: those under which
// the server holds the handle's write lock on the table.
TEST_F(SharedDrawerTest, TheLockStatusesThatSetADrawerUp) {
    struct Case {
        KIV_PRIVATE_LOCK_STATUS status;
        bool setsUp;
    };
    const Case cases[] = {
        {KIV_LOCK_STATUS_FREE, false},
        {KIV_LOCK_STATUS_READ, false},
        {KIV_LOCK_STATUS_SNAPSHOT, false},
        {KIV_LOCK_STATUS_READ_RELEASED, false},
        {KIV_LOCK_STATUS_SNAPSHOT_RELEASED, false},
        {KIV_LOCK_STATUS_WRITE, true},
        {KIV_LOCK_STATUS_EXCLUSIVE, true},
        {KIV_LOCK_STATUS_READ_UPGRADED, true},
        {KIV_LOCK_STATUS_READ_UPGRADED_RELEASED, true},
        {KIV_LOCK_STATUS_WRITE_RELEASED, true},
        {KIV_LOCK_STATUS_WRITE_DOWNGRADE, true},
    };
    KIV_DB db = open("statuses");
    KIV_TRANS w = startUpdate(db, &kOwner, 1);
    KIV_TABLE_LOCK_INFO rec = nullptr;
    ASSERT_EQ(sOKAY, dbGetTableLockInfo(db, kOwner, &rec));
    ASSERT_EQ(KIV_LOCK_STATUS_WRITE, rec->lockStatus);
    for (const Case &c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        rec->lockStatus = c.status;
        EXPECT_EQ(c.setsUp ? sOKAY : sNOTFOUND, iz(db, kPhotos).rc);
        // Forget what was set up, so that the next case starts without it.
        ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kPhotos));
    }
    // The catalog write lock covers every table.
    rec->lockStatus = KIV_LOCK_STATUS_FREE;
    db->catalogWriteLocked = KIV_TRUE;
    EXPECT_EQ(sOKAY, iz(db, kPhotos).rc);
    db->catalogWriteLocked = KIV_FALSE;
    rec->lockStatus = KIV_LOCK_STATUS_WRITE;
    ASSERT_EQ(sOKAY, transEndRollback(w));
}

// ---- the drawer key --------------------------------------------------------------

// An encryption object whose created key objects are counted, so that a test
// sees every one of them deleted.
int g_liveKeys = 0;
KIV_RETCODE countedCreate(KIV_ENC_TYPE type, const void *key, size_t len, KIV_ENCRYPT *out) {
    KIV_TRY(testcipher::createFromKey(type, key, len, out));
    (*out)->head.creFcn = countedCreate;
    (*out)->head.delFcn = [](KIV_ENCRYPT enc) {
        --g_liveKeys;
        delete enc;
    };
    ++g_liveKeys;
    return sOKAY;
}

class DrawerKeyTest : public DrawerDbTest {
  protected:
    void SetUp() override {
        DrawerDbTest::SetUp();
        g_liveKeys = 0;
        testcipher::makeDatabaseObject(dbObject_, kDbKey);
        dbObject_.head.creFcn = countedCreate;
        prand_ = psp_randCreateNoSem(7);
        ASSERT_NE(nullptr, prand_);
    }
    void TearDown() override {
        DrawerDbTest::TearDown();
        psp_randDestroy(prand_);
        EXPECT_EQ(0, g_liveKeys) << "key objects left behind";
    }

    static KIV_ENCRYPT_S *keyOf(KIV_DB db, KIV_DRAWER d) {
        KIV_DRAWER_INFO *info = nullptr;
        EXPECT_EQ(sOKAY, check_drawer_info(d, dbi(db), &info));
        return info != nullptr ? info->enc_in : nullptr;
    }

    static constexpr uint8_t kDbKey = 0x3C;
    static constexpr const char *kMarker = "row-plaintext-marker-5517";
    KIV_ENCRYPT_S dbObject_{};
    PSP_RAND prand_ = nullptr;
};

TEST_F(DrawerKeyTest, EveryDrawerSetUpWithAnObjectKeepsItsKeyEncipheredInItemZero) {
    KIV_DB db = open("secret");
    KIV_TRANS t = startUpdate(db);
    for (KIV_DRAWER d : kUserDrawers) ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, d), &dbObject_, prand_, dbi(db)));
    EXPECT_EQ(static_cast<int>(kUserDrawers.size()), g_liveKeys);
    const KIV_SLOT slot = addOwnerRow(db, kMarker);
    ASSERT_EQ(sOKAY, transEnd(t));

    std::set<std::vector<uint8_t>> keys;
    for (KIV_DRAWER d : kUserDrawers) {
        SCOPED_TRACE("drawer " + std::to_string(d));
        KIV_DRAWER_INFO *info = nullptr;
        ASSERT_EQ(sOKAY, check_drawer_info(d, dbi(db), &info));
        ASSERT_NE(nullptr, info->enc_in);
        EXPECT_EQ(info->enc_in, info->enc_out);
        EXPECT_EQ(&dbObject_, info->enc_db);
        const IzView z = iz(db, d);
        ASSERT_EQ(sOKAY, z.rc);
        EXPECT_EQ(KIV_ENC_DEFAULT, z.encType);
        EXPECT_EQ(std::vector<uint8_t>(16, static_cast<uint8_t>(~kDbKey)), z.dbKey) << "the object's check value";
        // The stored key, deciphered with the database object, makes the
        // drawer's own key object.
        std::vector<uint8_t> clear = z.drawerKey;
        testcipher::xorCipher(&dbObject_.key, clear.data(), 16);
        EXPECT_NE(clear, z.drawerKey);
        EXPECT_EQ(testcipher::foldKey(clear.data(), clear.size()), keyOf(db, d)->key);
        keys.insert(clear);
    }
    EXPECT_EQ(kUserDrawers.size(), keys.size()) << "every drawer has a key of its own";

    // The row comes back through its drawer's key from the stored bytes.
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kOwnerRows));
    EXPECT_EQ(kMarker, ownerLabel(db, slot));
    close(db);
    EXPECT_EQ(std::string::npos, packBytes("secret").find(kMarker)) << "row plaintext in a pack file";
}

TEST_F(DrawerKeyTest, WithoutAnObjectItemZeroKeepsNoKeyAndRowsStayInClear) {
    KIV_DB db = open("clear");
    KIV_TRANS t = startUpdate(db);
    for (KIV_DRAWER d : kUserDrawers) ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, d), nullptr, prand_, dbi(db)));
    addOwnerRow(db, kMarker);
    ASSERT_EQ(sOKAY, transEnd(t));
    for (KIV_DRAWER d : kUserDrawers) {
        const IzView z = iz(db, d);
        EXPECT_EQ(KIV_ENC_NONE, z.encType);
        EXPECT_EQ(std::vector<uint8_t>(16, 0), z.dbKey);
        EXPECT_EQ(std::vector<uint8_t>(16, 0), z.drawerKey);
        EXPECT_EQ(nullptr, keyOf(db, d));
    }
    close(db);
    EXPECT_NE(std::string::npos, packBytes("clear").find(kMarker)) << "the search finds a clear row";
}

// A drawer set up again without an object drops its key objects: its new
// items are written in clear, as its new item zero says.
TEST_F(DrawerKeyTest, SettingAnEncryptedDrawerUpWithoutAnObjectDropsItsKey) {
    KIV_DB db = open("decrypt");
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), &dbObject_, prand_, dbi(db)));
    ASSERT_EQ(1, g_liveKeys);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), nullptr, prand_, dbi(db)));
    EXPECT_EQ(0, g_liveKeys);
    EXPECT_EQ(nullptr, keyOf(db, kOwnerRows));
    EXPECT_EQ(KIV_ENC_NONE, iz(db, kOwnerRows).encType);
    addOwnerRow(db, kMarker);
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    EXPECT_NE(std::string::npos, packBytes("decrypt").find(kMarker));
}

// Re-wrapping a drawer's key for another database object keeps the key:
// only item zero's material changes.
TEST_F(DrawerKeyTest, ANewObjectWrapsTheDrawersPresentKey) {
    KIV_DB db = open("rewrap");
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), &dbObject_, prand_, dbi(db)));
    ASSERT_EQ(sOKAY, transEnd(t));
    std::vector<uint8_t> clear = iz(db, kOwnerRows).drawerKey;
    testcipher::xorCipher(&dbObject_.key, clear.data(), 16);

    KIV_ENCRYPT_S next{};
    testcipher::makeDatabaseObject(next, 0x71);
    KIV_DRAWER_INFO *info = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(kOwnerRows, dbi(db), &info));
    KIV_ENCRYPT key = info->enc_in;
    t = startUpdate(db);
    ASSERT_EQ(sOKAY, drawerSetEncItemZero(info, nullptr, &next, dbi(db)));
    ASSERT_EQ(sOKAY, transEnd(t));
    EXPECT_EQ(key, info->enc_in);
    const IzView z = iz(db, kOwnerRows);
    EXPECT_EQ(std::vector<uint8_t>(16, static_cast<uint8_t>(~0x71)), z.dbKey);
    std::vector<uint8_t> again = z.drawerKey;
    testcipher::xorCipher(&next.key, again.data(), 16);
    EXPECT_EQ(clear, again);
    EXPECT_EQ(1, g_liveKeys);
}

// A key object that cannot be made fails the set-up and leaves the drawer's
// key objects as they were.
TEST_F(DrawerKeyTest, AKeyObjectThatCannotBeMadeChangesNoKey) {
    KIV_DB db = open("nokey");
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), &dbObject_, prand_, dbi(db)));
    ASSERT_EQ(sOKAY, transEnd(t));
    KIV_ENCRYPT key = keyOf(db, kOwnerRows);
    KIV_ENCRYPT_S failing = dbObject_;
    failing.head.data = &failing.key;
    failing.head.creFcn = [](KIV_ENC_TYPE, const void *, size_t, KIV_ENCRYPT *) { return eNOMEMORY; };
    t = startUpdate(db);
    EXPECT_EQ(eNOMEMORY, initialize_drawer(drawer(db, kOwnerRows), &failing, prand_, dbi(db)));
    KIV_DRAWER_INFO *info = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(kOwnerRows, dbi(db), &info));
    EXPECT_EQ(key, info->enc_in);
    EXPECT_EQ(key, info->enc_out);
    EXPECT_EQ(&dbObject_, info->enc_db);
    ASSERT_EQ(sOKAY, transEndRollback(t));
    EXPECT_EQ(KIV_ENC_DEFAULT, iz(db, kOwnerRows).encType);
    EXPECT_EQ(1, g_liveKeys);
}

// A drawer given a key in a nested mark that is rolled back keeps writing
// with the key its stored items have.
TEST_F(DrawerKeyTest, ANestedMarkRolledBackTakesTheNewKeyWithIt) {
    KIV_DB db = open("nestedkey");
    KIV_TRANS t = startUpdate(db);
    addOwnerRow(db, "stored in clear");
    ASSERT_EQ(sOKAY, transEnd(t));
    t = startUpdate(db);
    KIV_TRANS nested = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), &dbObject_, prand_, dbi(db)));
    ASSERT_EQ(1, g_liveKeys);
    ASSERT_EQ(sOKAY, transEndRollback(nested));
    EXPECT_EQ(0, g_liveKeys);
    EXPECT_EQ(nullptr, keyOf(db, kOwnerRows));
    const KIV_SLOT slot = addOwnerRow(db, "written after");
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kOwnerRows));
    EXPECT_EQ("stored in clear", ownerLabel(db, 1));
    EXPECT_EQ("written after", ownerLabel(db, slot));
}

// A drawer set up again in a nested mark keeps, below its new items, what
// older marks changed in it: the nested rollback brings back the rows and
// item zero of the enclosing transaction, and the key that item zero names
// writes them, with or without an object.
TEST_F(DrawerKeyTest, ASetUpInANestedMarkRolledBackLeavesTheOlderMarksItems) {
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with an object" : "without one");
        KIV_DB db = open(keyed ? "resetkeyed" : "resetplain");
        KIV_ENCRYPT_C dest = keyed ? &dbObject_ : nullptr;
        KIV_TRANS t = startUpdate(db);
        addOwnerRow(db, "stored");
        ASSERT_EQ(sOKAY, transEnd(t));

        t = startUpdate(db);
        ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), dest, prand_, dbi(db)));
        const KIV_SLOT first = addOwnerRow(db, "first set-up");
        const IzView before = iz(db, kOwnerRows);
        KIV_TRANS nested = startUpdate(db);
        ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), dest, prand_, dbi(db)));
        EXPECT_EQ(KIV_DB_OBJ_STATUS_INSERTED_DELETED, status(db, kOwnerRows, first));
        EXPECT_EQ(1u, iz(db, kOwnerRows).next);
        addOwnerRow(db, "second set-up");
        ASSERT_EQ(sOKAY, transEndRollback(nested));

        const IzView after = iz(db, kOwnerRows);
        EXPECT_EQ(before.next, after.next);
        EXPECT_EQ(before.total, after.total);
        EXPECT_EQ(before.drawerKey, after.drawerKey);
        EXPECT_EQ("first set-up", ownerLabel(db, first));
        EXPECT_EQ(keyed ? 1 : 0, g_liveKeys) << "the second set-up's key went with its mark";
        ASSERT_EQ(sOKAY, transEnd(t));

        // Stored under the key item zero names: read back from the server.
        ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kOwnerRows));
        EXPECT_EQ("first set-up", ownerLabel(db, first));
        const IzView z = iz(db, kOwnerRows);
        EXPECT_EQ(2u, z.next);
        if (keyed) {
            std::vector<uint8_t> clear = z.drawerKey;
            testcipher::xorCipher(&dbObject_.key, clear.data(), 16);
            ASSERT_NE(nullptr, keyOf(db, kOwnerRows));
            EXPECT_EQ(testcipher::foldKey(clear.data(), clear.size()), keyOf(db, kOwnerRows)->key);
        }
        close(db);
    }
}

// After a precommit a drawer given a new key in the transaction has its
// items on the server under that key, not yet committed: one that leaves
// the cache and is read again before the commit is deciphered with it.
TEST_F(DrawerKeyTest, AnOwnPrecommittedItemOfARekeyedDrawerReadsWithTheNewKey) {
    KIV_DB db = open("rekeyedread");
    KIV_TRANS t = startUpdate(db);
    const KIV_SLOT stored = addOwnerRow(db, "stored in clear");
    ASSERT_EQ(sOKAY, transEnd(t));

    t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), &dbObject_, prand_, dbi(db)));
    KIV_DRAWER_INFO *info = nullptr;
    ASSERT_EQ(sOKAY, check_drawer_info(kOwnerRows, dbi(db), &info));
    ASSERT_NE(info->enc_in, info->enc_out) << "re-keyed until the commit";
    const KIV_SLOT slot = addOwnerRow(db, kMarker);
    ASSERT_EQ(stored, slot);
    ASSERT_EQ(sOKAY, dbTransPrecommit(db, db->head.hErr));
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kOwnerRows));
    EXPECT_EQ(kMarker, ownerLabel(db, slot));
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(sOKAY, dio_clear_drawer(dbi(db), kOwnerRows));
    EXPECT_EQ(kMarker, ownerLabel(db, slot));
    close(db);
}

// ---- dropping a drawer -------------------------------------------------------------

TEST_F(DrawerKeyTest, DroppingADrawerForgetsItAndDropsItOnTheServer) {
    KIV_DB db = open("dropping");
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerKey), &dbObject_, prand_, dbi(db)));
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kOwnerRows), nullptr, prand_, dbi(db)));
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, kOwnerKey, 1)) << "cached";

    // Dropping belongs to the transaction that drops the table.
    t = startUpdate(db);
    ASSERT_EQ(sOKAY, dbiDropDrawer(dbi(db), kOwnerKey));
    KIV_DRAWER_INFO *info = nullptr;
    EXPECT_EQ(sNOTFOUND, check_drawer_info(kOwnerKey, dbi(db), &info));
    EXPECT_EQ(0, g_liveKeys) << "the drawer's key objects went with it";
    // Read from the server (the item-zero reader itself sets nothing up).
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_DRAWER d = kOwnerKey;
    ASSERT_EQ(sOKAY, dio_get_item(&d, d, 0, NOPGHOLD, dio_read_iz, nullptr, nullptr, &st, db->head.hErr, dbi(db)));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, st);
    EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, status(db, kOwnerKey, 1));
    // The other drawer stays.
    EXPECT_EQ(sOKAY, iz(db, kOwnerRows).rc);
    // A drawer the server never held, and one dropped already.
    EXPECT_EQ(sOKAY, dbiDropDrawer(dbi(db), kPlaceKey));
    EXPECT_EQ(sOKAY, dbiDropDrawer(dbi(db), kOwnerKey));
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    db = open("dropping");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(sNOTFOUND, iz(db, kOwnerKey).rc);
    EXPECT_EQ(sOKAY, iz(db, kOwnerRows).rc);
}

// ---- a failure while setting a drawer up ---------------------------------------------

// What the handle sees of a drawer: item zero and the first slots.
std::string dump(KIV_DB db, KIV_DRAWER d) {
    const IzView z = DrawerDbTest::iz(db, d);
    std::string s = "iz " + std::to_string(z.rc) + " next " + std::to_string(z.next) + " total " +
                    std::to_string(z.total) + " enc " + std::to_string(z.encType) + " key " +
                    std::to_string(z.drawerKey.empty() ? 0 : z.drawerKey[0]) + " slots";
    for (KIV_SLOT slot = 1; slot <= 3; ++slot) s += " " + std::to_string(DrawerDbTest::status(db, d, slot));
    return s;
}

// initialize_drawer inside an update transaction, with the N-th allocation
// failing: a code comes back, and once the transaction is rolled back the
// handle sees the drawer as before, holds no more memory and no more key
// objects. Both a drawer the server holds (set up again, as emptying a
// database does) and one it does not (set up on demand) are run.
TEST_F(DrawerKeyTest, AFailedSetUpIsTakenBackByTheRollback) {
    KIV_DB db = open("faults");
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, initialize_drawer(drawer(db, kMemberKey), nullptr, prand_, dbi(db)));
    ASSERT_EQ(sOKAY, transEnd(t));
    for (KIV_DRAWER d : {kMemberKey, kPlaceKey}) {
        SCOPED_TRACE("drawer " + std::to_string(d));
        db->db_read_only = DB_READ_ONLY; // the dumps set nothing up
        const std::string before = dump(db, d);
        db->db_read_only = DB_READ_WRITE;
        PSP_TAG_MEM_INFO mi{};
        uint64_t failures = 0;
        int64_t tags = 0, used = 0;
        int keys = 0;
        for (uint64_t n = 0;; ++n) {
            t = startUpdate(db);
            ASSERT_NE(nullptr, t);
            // Allocations on first use are made by the reference run (n 0).
            // The handle's error record keeps the last failure's text in the
            // handle's tag: the same one is recorded before each measure.
            (void)KIV_RAISE(db->head.hErr, eNOMEMORY, "measure");
            if (n == 1) {
                tags = psp_liveTagCount();
                ASSERT_EQ(sOKAY, psp_getTagMemInfo(db->head.mtag, &mi));
                used = static_cast<int64_t>(mi.used.current);
                keys = g_liveKeys;
            }
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = initialize_drawer(drawer(db, d), &dbObject_, prand_, dbi(db));
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (n > 0 && !fired) {
                EXPECT_EQ(sOKAY, rc);
                ASSERT_EQ(sOKAY, transEndRollback(t));
                break;
            }
            if (n > 0) {
                SCOPED_TRACE("allocation " + std::to_string(n));
                ++failures;
                EXPECT_EQ(eNOMEMORY, rc);
            } else {
                ASSERT_EQ(sOKAY, rc);
            }
            ASSERT_EQ(sOKAY, transEndRollback(t));
            db->db_read_only = DB_READ_ONLY;
            ASSERT_EQ(before, dump(db, d)) << "at allocation " << n;
            db->db_read_only = DB_READ_WRITE;
            // The drawer had no key: it has none again.
            KIV_DRAWER_INFO *info = nullptr;
            ASSERT_EQ(sOKAY, check_drawer_info(d, dbi(db), &info));
            EXPECT_TRUE(info->enc_in == nullptr && info->enc_out == nullptr && info->enc_db == nullptr);
            if (n > 0) {
                (void)KIV_RAISE(db->head.hErr, eNOMEMORY, "measure");
                EXPECT_EQ(tags, psp_liveTagCount()) << "at allocation " << n;
                ASSERT_EQ(sOKAY, psp_getTagMemInfo(db->head.mtag, &mi));
                EXPECT_GE(used, static_cast<int64_t>(mi.used.current)) << "at allocation " << n;
                EXPECT_EQ(keys, g_liveKeys) << "at allocation " << n;
            }
        }
        EXPECT_GE(failures, 2u);
        std::cout << "[  fault   ] initialize_drawer of drawer " << d << ": " << failures << " failures\n";
    }
}

} // namespace
} // namespace kivtest
