// item_structs_test.cpp - a drawer's information record seen by the item
// cache: the cache reads the drawer type from the record's head to order
// its commit walk (larger types first) and sets the head's add-list flag at
// each drawer's first changed item, and touches nothing else of the record.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "catalog_fixture.h"
#include "core_fixture.h"

namespace {

using kivtest::kReferenceCatalog;

// (drawer, slot) of every object the commit walk hands over, in order.
std::vector<std::pair<KIV_DRAWER, uint64_t>> gCommitted;
const DB_INSTANCE *gContext = nullptr;

KIV_RETCODE recordCommit(void *userdata, uint64_t id, void *, void *ctx) {
    gCommitted.emplace_back(static_cast<KIV_DRAWER_INFO *>(userdata)->head.drawerId, id);
    gContext = static_cast<const DB_INSTANCE *>(ctx);
    return sOKAY;
}

class DrawerInfo : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        callbacks_.commit = recordCommit;
        gCommitted.clear();
        gContext = nullptr;
    }

    // One changed item in slot of the drawer's subcache.
    static void change(BVSUBCACHE sc, uint64_t slot) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheAdd(sc, slot, KIV_TRUE, &obj, &h));
        static_cast<KIV_DB_OBJ *>(obj)->status = KIV_DB_OBJ_STATUS_INSERTED_DIRTY;
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    }
};

TEST_F(DrawerInfo, CacheReadsTheTypeAndSetsTheAddListThroughTheHead) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"drawers"}, {kReferenceCatalog}, &db));
    DB_INSTANCE &m = db->db_inst[0];
    // Made in this order, a B-tree drawer before a table drawer: the walk
    // must still take the table drawer (type 4) first.
    KIV_DRAWER_INFO btree{}, table{}, untouched{};
    const auto enc = reinterpret_cast<KIV_ENCRYPT>(&btree); // any address: never followed
    for (KIV_DRAWER_INFO *di : {&btree, &table, &untouched}) {
        di->lockmanager_ts = 11;
        di->subcache_ts = 12;
        di->subcache_ts_time = 13;
        di->enc_in = enc;
        di->enc_out = enc;
    }
    btree.head = {6, KIV_DRAWER_BTREE, KIV_FALSE};
    table.head = {5, KIV_DRAWER_TABLE, KIV_FALSE};
    untouched.head = {7, KIV_DRAWER_BLOB, KIV_FALSE};
    for (KIV_DRAWER_INFO *di : {&btree, &table, &untouched})
        ASSERT_EQ(sOKAY, b_vcacheAddSubcache(m.cache, di, &di->subcache));
    change(btree.subcache, 2);
    change(table.subcache, 3);
    change(btree.subcache, 1);

    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, m.cache));
    const std::vector<std::pair<KIV_DRAWER, uint64_t>> want = {{5, 3}, {6, 1}, {6, 2}};
    EXPECT_EQ(want, gCommitted);
    EXPECT_EQ(&m, gContext);
    EXPECT_EQ(KIV_TRUE, btree.head.add_list);
    EXPECT_EQ(KIV_TRUE, table.head.add_list);
    EXPECT_EQ(KIV_FALSE, untouched.head.add_list) << "a drawer without changes is not listed";
    for (const KIV_DRAWER_INFO *di : {&btree, &table, &untouched}) {
        SCOPED_TRACE(di->head.drawerId);
        EXPECT_EQ(11u, di->lockmanager_ts);
        EXPECT_EQ(12u, di->subcache_ts);
        EXPECT_EQ(13u, di->subcache_ts_time);
        EXPECT_EQ(enc, di->enc_in);
        EXPECT_EQ(enc, di->enc_out);
    }
}

} // namespace
