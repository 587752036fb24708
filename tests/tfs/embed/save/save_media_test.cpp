// save_media_test.cpp - the storage media that keep a database in memory
// with a twin on disk, through the operation table of a running server: a
// persisting database is saved at its last close, a loading one gets the
// system-files table at its open and the user drawers with the catalog, once;
// the explicit save and load operations; a database on disk has nothing to
// save or load.

#include "../server/server_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "save_fixture.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace {

using savetest::Codec;
using savetest::Doc;
using savetest::kDocs;

constexpr KIV_DRAWER kSystemFiles = 2;

class SaveMedia : public kivtest::TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        user_ = login("alice");
        b_optionInitializeDbTFS(&probe_.config);
        path_ = std::string(root()) + "/mem.kiv";
        probe_.name = const_cast<char *>("mem");
        probe_.path = path_.data();
    }
    KIV_RETCODE open(const char *storage, bool create, TX_DB *db) {
        const std::string opts = std::string("storage=") + storage + ";durability=UNSAFE";
        const auto mode =
            static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | (create ? DB_OPEN_MODE_CREATE : 0u));
        return tx_dbOpen(user_, "mem", mode, opts.c_str(), KIV_ENC_NONE, 0, nullptr, db);
    }
    KIV_RETCODE close(TX_DB db) { return tx_dbClose(user_, db, KIV_ENC_NONE, 0, nullptr); }
    // One committed transaction of inserts into drawer d.
    KIV_RETCODE insert(TX_DB db, KIV_DRAWER d, const std::map<KIV_SLOT, std::string> &items) {
        savetest::Batch b(d, items);
        const KIV_DRAWER_UPDATES up = b.updates();
        KIV_TRY(tx_dbWriteItems(user_, db, 1, &up, b.ins(), nullptr, nullptr));
        return tx_dbOperation(user_, db, DB_OP_COMMIT);
    }
    // What the handle reads at (d, slot); "-" for nothing.
    std::string read(TX_DB db, KIV_DRAWER d, KIV_SLOT slot) {
        KIV_ITEMS items{};
        KIV_BUFFER b{};
        b_buffInit(&b, PSP_TAG_THREAD);
        items.drawerId = d;
        items.count = 1;
        items.items[0].drawerId = d;
        items.items[0].slot = slot;
        items.items[0].buffer = &b;
        EXPECT_EQ(sOKAY, tx_dbReadItems(user_, db, &items));
        std::string out = items.items[0].state == KIV_ITEM_EXIST ? std::string(b.data.str, b.len) : "-";
        b_buffTerm(&b);
        return out;
    }
    std::string row(const Doc &d) { return codec_.row(d, KIV_ITEM_FORMAT_COMPACT); }
    std::string itemZero() { return codec_.frame(codec_.itemZero(nullptr), KIV_ITEM_FORMAT_COMPACT, nullptr); }
    DBO *dboOf(TX_DB db) const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(db))->db->dbo; }

    Codec codec_;
    TX_USER user_ = 0;
    DB_REC probe_{};
    std::string path_;
};

TEST_F(SaveMedia, PersistSavesAtTheLastCloseAndLoadFillsOnRequestOnce) {
    TX_DB a = 0, b = 0;
    ASSERT_EQ(sOKAY, open("INMEMORY_PERSIST", true, &a));
    ASSERT_EQ(sOKAY, open("INMEMORY_PERSIST", false, &b));
    EXPECT_EQ(sOKAY, tx_dbLoadInMemory(user_, a, savetest::kCatalog)); // no twin yet: nothing to load
    ASSERT_EQ(sOKAY, insert(a, kSystemFiles, {{0, itemZero()}}));
    ASSERT_EQ(sOKAY, insert(a, kDocs, {{1, row({1, "one"})}, {2, row({2, "two"})}}));
    ASSERT_EQ(sOKAY, close(a));
    EXPECT_EQ(sDBNOTFOUND, savetest::readTwin(probe_).rc); // another user still has it open
    ASSERT_EQ(sOKAY, close(b));
    const auto twin = savetest::readTwin(probe_);
    ASSERT_EQ(sOKAY, twin.rc);
    EXPECT_EQ(3u, twin.items.size());

    // A loading open fills the system-files table; the rows come with the
    // catalog, once.
    TX_DB c = 0;
    ASSERT_EQ(sOKAY, open("INMEMORY_LOAD", false, &c));
    EXPECT_EQ(itemZero(), read(c, kSystemFiles, 0));
    EXPECT_EQ("-", read(c, kDocs, 1));
    EXPECT_TRUE(dboOf(c)->needsLoad);
    ASSERT_EQ(sOKAY, tx_dbLoadInMemory(user_, c, savetest::kCatalog));
    EXPECT_FALSE(dboOf(c)->needsLoad);
    EXPECT_EQ(row({1, "one"}), read(c, kDocs, 1));
    EXPECT_EQ(row({2, "two"}), read(c, kDocs, 2));
    EXPECT_EQ(sOKAY, tx_dbLoadInMemory(user_, c, "not a catalog")); // done already: not read
    // An explicit save writes what changed since the load.
    ASSERT_EQ(sOKAY, insert(c, kDocs, {{3, row({3, "three"})}}));
    ASSERT_EQ(sOKAY, tx_dbSaveInMemory(user_, c, nullptr, KIV_ENC_NONE, 0, nullptr));
    EXPECT_EQ(4u, savetest::readTwin(probe_).items.size());
    ASSERT_EQ(sOKAY, close(c));
}

TEST_F(SaveMedia, LoadingOpensNeedATwinUnlessTheyCreate) {
    TX_DB db = 0;
    EXPECT_EQ(sDBNOTFOUND, open("INMEMORY_LOAD", false, &db));
    ASSERT_EQ(sOKAY, open("INMEMORY_LOAD", true, &db));
    EXPECT_EQ("-", read(db, kSystemFiles, 0));
    ASSERT_EQ(sOKAY, close(db));
}

TEST_F(SaveMedia, ADatabaseOnDiskHasNothingToSaveOrLoad) {
    TX_DB db = 0;
    ASSERT_EQ(sOKAY, open("ONDISK", true, &db));
    EXPECT_EQ(sOKAY, tx_dbSaveInMemory(user_, db, nullptr, KIV_ENC_NONE, 0, nullptr));
    EXPECT_EQ(sOKAY, tx_dbLoadInMemory(user_, db, "not a catalog"));
    ASSERT_EQ(sOKAY, close(db));
    EXPECT_EQ(eTFS_INVDBID, tx_dbSaveInMemory(user_, db, nullptr, KIV_ENC_NONE, 0, nullptr));
}

} // namespace
