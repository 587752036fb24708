// item_zero_access.cpp - the accessors of a drawer's item zero: each gets
// slot 0 with the hold it needs, reads or changes one field and writes or
// releases it again. A change that fails leaves item zero as it was.
//
// A drawer touched for the first time has no item zero. Whoever may write
// the drawer's table sets the drawer up there and then (drawer_setup.cpp);
// anyone else sees an empty drawer.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/trans_structs.h"

namespace {

KIV_ERR dbErr(const DB_INSTANCE *dbi) { return dbi->head.db->head.hErr; }

// Runs fn on item zero held as hold asks; a write hold is written when fn
// succeeds and released unchanged when it fails.
template <class Fn>
KIV_RETCODE withIz(KIV_DRAWER drawer, KIV_HOLD hold, KIV_ERR hErr, DB_INSTANCE *dbi, Fn fn) {
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_get_iz(drawer, hold, &iz, h.out(), hErr, dbi));
    const KIV_RETCODE rc = fn(iz);
    if (hold == PGHOLD_W && rc == sOKAY) return h.write();
    return rc;
}

// Whether the handle may set the drawer up: an exclusive handle that may
// write, one holding the catalog write lock (which covers every table, as
// for writing rows), or one whose lock record of the drawer's table says
// the server holds its write lock (held, a write released inside the update
// or used as a read, or an upgraded read released inside the update). The
// lock records belong to the transaction floor above; they are read here,
// not made.
bool maySetUp(KIV_DRAWER drawer, const DB_INSTANCE *dbi) {
    KIV_DB_C db = dbi->head.db;
    SCH_DRAWER_INFO_C d = sch_drawer(dbi->sch, drawer);
    if (d == nullptr) return false;
    const auto mode = static_cast<uint32_t>(db->mode) & 3u;
    if (mode == KIV_OPEN_EXCLUSIVE) return db->db_read_only != DB_READ_ONLY;
    if (db->catalogWriteLocked) return true;
    if (db->bumLockInfo == nullptr) return false;
    B_MAP_VALUE v = 0;
    if (b_uintmapFind(db->bumLockInfo, sch_drawer_src_table_id(d), &v) != sOKAY) return false;
    const auto *rec = reinterpret_cast<KIV_TABLE_LOCK_INFO_C>(static_cast<uintptr_t>(v));
    KIV_ASSERT(rec != nullptr && sch_id_ndx(rec->tableId) == sch_drawer_src_table_id(d));
    const auto s = static_cast<uint32_t>(rec->lockStatus);
    return (s & KIV_LOCK_BIT_WRITE_HELD) != 0 || (s & KIV_LOCK_KIND_MASK) == 2u ||
           rec->lockStatus == KIV_LOCK_STATUS_READ_UPGRADED_RELEASED;
}

// Slot 0 with the hold given into the empty guard h; *found tells whether
// it has content (h holds nothing when not).
KIV_RETCODE getSlotZero(KIV_DRAWER drawer, KIV_HOLD hold, KIV_DB_OBJ **o, kiv::ItemGuard &h, bool *found, KIV_ERR hErr,
                        DB_INSTANCE *dbi) {
    KIV_TRY(dio_get_item(&drawer, drawer, 0, hold, dio_read_iz, o, h.out(), nullptr, hErr, dbi));
    *found = ((*o)->status & KIV_DB_OBJ_CONTENT) != 0;
    if (!*found) h.release();
    return sOKAY;
}

} // namespace

KIV_RETCODE dio_get_iz(KIV_DRAWER drawerId, KIV_HOLD hold, KIV_ITEM_ZERO **piz, ITEMHNDL *phandle, KIV_ERR hErr,
                       DB_INSTANCE *dbi) {
    KIV_ASSERT(hold != NOPGHOLD && phandle != nullptr);
    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    bool found = false;
    KIV_TRY(getSlotZero(drawerId, hold, &o, h, &found, hErr, dbi));
    if (!found) {
        // A drawer without item zero: set up by a handle that may write its
        // table, empty to everyone else.
        if (!maySetUp(drawerId, dbi)) return sNOTFOUND;
        KIV_TRY(dbiInitializeDrawer(dbi, sch_drawer(dbi->sch, drawerId)));
        KIV_TRY(getSlotZero(drawerId, hold, &o, h, &found, hErr, dbi));
        KIV_ASSERT(found);
        if (!found) return sNOTFOUND;
    }
    KIV_ASSERT(o->type == KIV_DB_IZ_OBJ);
    *phandle = h.handOff();
    if (piz != nullptr) *piz = &o->obj.iz;
    return sOKAY;
}

KIV_RETCODE iz_getnext(KIV_DRAWER drawerId, KIV_SLOT *next, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_R, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        *next = iz->next;
        return sOKAY;
    });
}

KIV_RETCODE iz_setnext(KIV_DRAWER drawerId, KIV_SLOT next, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_W, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        iz->next = next;
        return sOKAY;
    });
}

KIV_RETCODE dio_allocNextSlot(KIV_DRAWER drawer, KIV_SLOT *new_slot, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawer, PGHOLD_W, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        *new_slot = iz->next++;
        return sOKAY;
    });
}

KIV_RETCODE iz_gettotal(KIV_DRAWER drawerId, KIV_SLOT *total, DB_INSTANCE *dbi, KIV_ERR hErr) {
    return withIz(drawerId, PGHOLD_R, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        *total = iz->total;
        return sOKAY;
    });
}

KIV_RETCODE iz_inctotal(KIV_DRAWER drawerId, uint64_t inc, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_W, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        iz->total += inc;
        return sOKAY;
    });
}

KIV_RETCODE iz_getEncType(KIV_DRAWER drawerId, KIV_ENC_TYPE *encType, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_R, dbErr(dbi), dbi, [&](KIV_ITEM_ZERO *iz) {
        *encType = iz->encType;
        return sOKAY;
    });
}

KIV_RETCODE iz_getDbKey(KIV_DRAWER drawerId, uint8_t *cryptKey, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_R, dbErr(dbi), dbi, [&](KIV_ITEM_ZERO *iz) {
        std::memcpy(cryptKey, iz->dbKey, sizeof iz->dbKey);
        return sOKAY;
    });
}

KIV_RETCODE iz_setDbKey(KIV_DRAWER drawerId, const uint8_t *cryptKey, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_W, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        std::memcpy(iz->dbKey, cryptKey, sizeof iz->dbKey);
        return sOKAY;
    });
}

KIV_RETCODE dio_setDbKey(KIV_DRAWER drawerId, const uint8_t *cryptKey, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return iz_setDbKey(drawerId, cryptKey, hErr, dbi);
}

KIV_RETCODE dio_getDrawerKey(KIV_DRAWER drawerId, uint8_t *cryptKey, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_R, dbErr(dbi), dbi, [&](KIV_ITEM_ZERO *iz) {
        std::memcpy(cryptKey, iz->drawerKey, sizeof iz->drawerKey);
        return sOKAY;
    });
}

// An empty root array reads as one root 0: the answer is the same without
// growing the array under a read hold.
KIV_RETCODE iz_getRtreeRoot(KIV_DRAWER drawerId, KIV_SLOT *proot, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_R, dbErr(dbi), dbi, [&](KIV_ITEM_ZERO *iz) {
        *proot = iz->numAvls != 0 ? iz->avlRoots[0] : 0;
        return sOKAY;
    });
}

KIV_RETCODE iz_setRtreeRoot(KIV_DRAWER drawerId, KIV_SLOT root, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return iz_setAvlRoot(drawerId, 0, root, hErr, dbi);
}

KIV_RETCODE iz_setAvlRoot(KIV_DRAWER drawerId, KIV_KEY_INDEX index, KIV_SLOT root, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return withIz(drawerId, PGHOLD_W, hErr, dbi, [&](KIV_ITEM_ZERO *iz) {
        if (index >= iz->numAvls) KIV_TRY(growAvls(iz, static_cast<KIV_KEY_INDEX>(index + 1), iz->tag));
        iz->avlRoots[index] = root;
        return sOKAY;
    });
}

KIV_RETCODE growAvls(KIV_ITEM_ZERO *iz, KIV_KEY_INDEX numAvls, PSP_MEMTAG tag) {
    if (numAvls == iz->numAvls) return sOKAY;
    if (numAvls == 0) {
        iz_free(iz);
        return sOKAY;
    }
    auto *roots =
        static_cast<KIV_SLOT *>(PSP_GET_MEM(sizeof(KIV_SLOT) * numAvls, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    if (roots == nullptr) return eNOMEMORY;
    const KIV_KEY_INDEX keep = numAvls < iz->numAvls ? numAvls : iz->numAvls;
    if (keep != 0) std::memcpy(roots, iz->avlRoots, sizeof(KIV_SLOT) * keep);
    if (iz->avlRoots != nullptr) PSP_FREE_MEM(iz->avlRoots, iz->tag);
    iz->avlRoots = roots;
    iz->numAvls = numAvls;
    iz->tag = tag;
    return sOKAY;
}
