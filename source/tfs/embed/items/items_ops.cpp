// items_ops.cpp - the embedded operations on a database's items: batch
// reads, the first item among candidates, the first live slot of a range,
// write calls, the database operations (new pack file, ID-index flush,
// rebuild, commit, abort) and vacuum requests. Each checks the login and the
// database handle first and works on the user's own connection instance.

#include <cstring>

#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/items/items_ops.h"
#include "psp/psp_lock.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/txt_ops.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// What a call does with the user's instance: reads write no mark.
enum class Use { Read, Write };

// Runs op(dbo, dboi) with the handle's object and the user's instance, once
// the login and the handle are checked and pinned for the call. A handle
// whose database has no object (the document root itself) has no items.
// On disk a writing call's instance takes the user's commit durability for
// the call: each user's marks sync as that user asked, whatever the others
// asked. A read leaves it alone, and so takes no mutex for it.
template <Use use, typename Op>
KIV_RETCODE onObject(TX_USER userID, TX_DB dbID, Op &&op) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DBO *dbo = live.db()->dbo;
    DBOI *dboi = live.udb()->dboi;
    if (dbo == nullptr || dboi == nullptr) return eTFS_INVDBID;
    KIV_ASSERT(dbo->type == DBO_TYPE_DISK || dbo->type == DBO_TYPE_MEM);
    if (use == Use::Write && dbo->type == DBO_TYPE_DISK) {
        KIV_ASSERT(dboi->data.d != nullptr);                // a disk object's instance has its disk part
        SemLock sem(live.db()->sem, LockRank::TfsDatabase); // the options' guard
        KIV_TRY(sem.status());
        dboi->data.d->durability = live.udb()->durability;
        dboi->data.d->vacuum_percentage = live.db()->config.vacuum_percentage;
        dboi->data.d->db_size = live.db()->config.db_size;
    }
    return op(dbo, dboi);
}

KIV_RETCODE databaseOperation(DBO *dbo, DBOI *dboi, int32_t op) {
    const bool disk = dbo->type == DBO_TYPE_DISK;
    switch (op) {
        case DB_OP_CREATENEWPACKFILE:
            return disk ? dbo_request_next_pack_disk(dbo, dboi->data.d->pack_mark, dboi->data.d->durability) : sOKAY;
        case DB_OP_FLUSHIDINDEX:
            return disk ? dbo_flush_idindex_disk(dbo, dboi->data.d->pack_mark, dboi->data.d->durability) : sOKAY;
        case DB_OP_REBUILDIDINDEX:
            return disk ? dbo_rebuild_idindex_disk(dbo, dboi->data.d->pack_mark, dboi->data.d->durability) : sOKAY;
        case DB_OP_COMMIT: {
            KIV_TRY(dbo_commit(dbo, dboi));
            // Wakes the vacuum thread when a vacuum is due (or vacuums once
            // without one); the commit stands whatever that meets.
            return disk ? dbo_vacuum_after_commit(dbo, dboi) : sOKAY;
        }
        case DB_OP_ABORT:
            return dbo_abort(dbo, dboi);
    }
    return eINVARG;
}

} // namespace

extern "C" {

KIV_RETCODE txt_dbReadItems(TX_USER userID, TX_DB dbID, KIV_ITEMS *items) {
    return onObject<Use::Read>(userID, dbID, [&](DBO *dbo, DBOI *dboi) {
        if (items == nullptr) return eINVNULLARG;
        // Disk readers see their own changes written so far as partial marks.
        return dbo->type == DBO_TYPE_MEM ? dbo_read_items_mem(dbo, dboi->data.m, items)
                                         : dbo_read_items(dbo, dboi->data.d, items);
    });
}

KIV_RETCODE txt_dbReadFirstItem(TX_USER userID, TX_DB dbID, KIV_FIRST_ITEM *firstItem) {
    return onObject<Use::Read>(userID, dbID, [&](DBO *dbo, DBOI *) {
        return firstItem == nullptr ? eINVNULLARG : dbo_read_first_item(dbo, firstItem);
    });
}

KIV_RETCODE txt_dbGetFirstUndeletedItemSlot(TX_USER userID, TX_DB dbID, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    return onObject<Use::Read>(userID, dbID, [&](DBO *dbo, DBOI *) {
        return item == nullptr ? eINVNULLARG : dbo_get_first_undeleted_item_slot(dbo, item);
    });
}

KIV_RETCODE txt_dbWriteItems(TX_USER userID, TX_DB dbID, uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                             KIV_ITEM *itemsInserted, KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted) {
    return onObject<Use::Write>(userID, dbID, [&](DBO *dbo, DBOI *dboi) {
        return dbo_write_items(dbo, dboi, num_drawers, drawerUpdates, itemsInserted, itemsUpdated, itemsDeleted);
    });
}

KIV_RETCODE txt_dbOperation(TX_USER userID, TX_DB dbID, KIV_DB_OPERATION op) {
    // A caller may send any number: it is read as the integer it is, never
    // as an enumerator it may not be.
    int32_t code = 0;
    std::memcpy(&code, &op, sizeof code);
    if (code == DB_OP_DROP) return kiv::tfs::dropDatabase(userID, dbID);
    return onObject<Use::Write>(userID, dbID, [&](DBO *dbo, DBOI *dboi) { return databaseOperation(dbo, dboi, code); });
}

KIV_RETCODE txt_dbVacuum(TX_USER userID, TX_DB dbID, const char *optString) {
    return onObject<Use::Write>(userID, dbID,
                                [&](DBO *, DBOI *dboi) { return dboi_vacuum(dboi, optString, KIV_TRUE, nullptr); });
}

} // extern "C"
