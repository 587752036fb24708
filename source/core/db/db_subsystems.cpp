// db_subsystems.cpp - what an open handle holds beyond its members'
// records: the join-currency tree and each member's item-handle pool, item
// cache and drawer map (made after the members are open on their file
// servers, removed at close), and the release of the members themselves.
#include "core/db/db.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/trans/trans.h"

namespace {

constexpr uint32_t kTreeSlots = 32;
// Initial entries of a drawer map beyond the schema's drawers, and without
// a schema.
constexpr uint32_t kExtraDrawers = 5;
constexpr uint32_t kDrawersWithoutSchema = 100;

KIV_RETCODE initMember(KIV_DB db, DB_INSTANCE &m, uint32_t drawers) {
    const PSP_MEMTAG tag = db->head.mtag;
    KIV_ASSERT(m.head.db == db && m.cache == nullptr && m.itemEntryPool == nullptr && m.mapDrawers == nullptr);
    KIV_TRY(psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &m.itemEntryPool));
    KIV_TRY(b_vcacheCreate(db->config.cache_size, sizeof(KIV_DB_OBJ), cache_cstr, cache_dstr, cache_convert, cache_full,
                           cache_commit, &m, &m.cache));
    return B_UINTMAP_CREATE(&m.mapDrawers, 0, drawers, nullptr, nullptr, tag);
}

void freeItemListArray(KIV_ITEM_LIST &list) {
    // Between transactions the lists are empty: their buffers went back to
    // the pool after the last write.
    KIV_ASSERT(list.num == 0);
    if (list.array != nullptr) PSP_FREE_MEM(list.array, list.tag);
    list.array = nullptr;
    list.num = list.size = 0;
}

} // namespace

KIV_RETCODE dbInitializeSubsystems(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && db->btJoinInfo == nullptr);
    KIV_RETCODE rc = B_BT_CREATE("join currency btree", joinCurrCompare, kTreeSlots, 0, db, &db->btJoinInfo);
    if (rc != sOKAY) return KIV_RAISE(db->head.hErr, rc, "join_open");
    const uint32_t drawers =
        db->sch != nullptr ? static_cast<uint32_t>(sch_num_drawers(db->sch)) + kExtraDrawers : kDrawersWithoutSchema;
    for (KIV_UNO i = 0; i < db->no_of_unions && rc == sOKAY; ++i) rc = initMember(db, db->db_inst[i], drawers);
    if (rc == sOKAY) return sOKAY;
    rc = KIV_RAISE(db->head.hErr, rc, "dio_init_dbi");
    dio_free_db(db);
    // The tree goes too, so that a failure leaves the handle as it was.
    join_close(db);
    return rc;
}

void dbCleanupSubsystems(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    // Blob positions and key currencies name the members' schemas, which
    // go with the close.
    blob_free_all(db);
    resetKeyInfo(db->btKeyInfo);
    join_close(db);
    enc_close(db);
    dio_free_db(db);
    // No cached row is left to point at a replaced model.
    dio_free_retired_models(db);
}

void termfree(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        KIV_ASSERT(m.cache == nullptr); // the caches go first (dbCleanupSubsystems)
        sch_destroy(m.sch);
        m.sch = nullptr;
        freeItemListArray(m.itemInsertList);
        freeItemListArray(m.itemUpdateList);
        freeItemListArray(m.itemDeleteList);
        if (m.drawerUpdateList.array != nullptr) PSP_FREE_MEM(m.drawerUpdateList.array, m.drawerUpdateList.tag);
        m.drawerUpdateList.array = nullptr;
        m.drawerUpdateList.num = m.drawerUpdateList.size = 0;
        b_buffTerm(&m.encode_buffer);
        b_buffTerm(&m.decode_buffer);
        b_btDestroy(m.btRowLocks);
        b_btDestroy(m.btKeyLocks);
        b_btDestroy(m.btJoinLocks);
        m.btRowLocks = m.btKeyLocks = m.btJoinLocks = nullptr;
    }
    db->sch = nullptr; // the first member's, freed above
    if (db->db_inst != nullptr) PSP_FREE_MEM(db->db_inst, db->head.mtag);
    db->db_inst = nullptr;
    db->no_of_unions = 0;
    b_lzmaDestroy(db->lzma);
    db->lzma = nullptr;
    psp_poolDestroy(db->head.db.bufferPool);
    db->head.db.bufferPool = nullptr;
}
