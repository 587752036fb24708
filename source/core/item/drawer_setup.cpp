// drawer_setup.cpp - a drawer's first items, forgetting and dropping a
// drawer, and the release of a decoded cache object.
//
// A drawer exists on the file server once a committed transaction wrote its
// item zero. Setting one up writes item zero (next 1, total 0) and what its
// kind starts with: an empty root node in slot 1 for the B-tree, reference,
// blob and R-tree kinds (the R-tree's also recorded as its root in item
// zero), two empty buckets of depth 1 in slots 1 and 2 with a global depth
// (item zero's next) of 1 for a hash drawer, nothing for a table drawer.
// The items are new objects of the running update and reach the server with
// its commit; a rollback takes them back.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "base/stored/encrypt_head.h"

namespace {

constexpr uint32_t kKeyBytes = 16;

KIV_ERR dbErr(const DB_INSTANCE *dbi) { return dbi->head.db->head.hErr; }

// Clearing a drawer voids the handles of its entries: nobody may hold one.
void assertNoneHeld(const KIV_DRAWER_INFO *info) {
#if KIV_ASSERTIONS_ON
    if (info->subcache == nullptr) return;
    b_vcacheVisitSubcache(
        info->subcache,
        [](const VCACHE_ENTRY *e, void *ctx) {
            KIV_ASSERT_MSG(e->hold_count == 0, "slot %llu of drawer %u is held while the drawer is set up",
                           static_cast<unsigned long long>(e->id),
                           static_cast<unsigned>(static_cast<const KIV_DRAWER_INFO *>(ctx)->head.drawerId));
        },
        const_cast<KIV_DRAWER_INFO *>(info));
#else
    (void)info;
#endif
}

bool knownType(KIV_DRAWER_TYPE t) {
    switch (t) {
        case KIV_DRAWER_BTREE:
        case KIV_DRAWER_HASH:
        case KIV_DRAWER_REF:
        case KIV_DRAWER_BLOB:
        case KIV_DRAWER_TABLE:
        case KIV_DRAWER_RTREE:
            return true;
    }
    return false;
}

// The drawer's new writing key (none without dest) and its material in item
// zero. The reading key stays until the transaction ends, so that a
// rollback leaves the drawer readable (dio_settle_drawer_keys).
KIV_RETCODE setKey(KIV_DRAWER_INFO *info, KIV_ENCRYPT_C dest, PSP_RAND prand, DB_INSTANCE *dbi) {
    uint8_t key[kKeyBytes] = {};
    KIV_TRY(drawerSetEncOut(info, dest, key, prand));
    const KIV_RETCODE rc = dest != nullptr ? drawerSetEncItemZero(info, key, dest, dbi) : sOKAY;
    for (uint8_t &b : key) b = 0; // no clear key left on the stack
    if (rc != sOKAY) {
        if (info->enc_out != info->enc_in) dio_deleteKeyObject(info->enc_out);
        info->enc_out = info->enc_in;
        return rc;
    }
    info->enc_db = dest;
    return sOKAY;
}

// Remembers the key material the set-up left in item zero, which enc_out
// was made from.
KIV_RETCODE noteSetupKey(KIV_DRAWER_INFO *info, DB_INSTANCE *dbi) {
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_get_iz(info->head.drawerId, PGHOLD_R, &iz, h.out(), dbErr(dbi), dbi));
    static_assert(sizeof info->setup_wrapped_key == sizeof iz->drawerKey);
    info->setup_enc_type = iz->encType;
    std::memcpy(info->setup_wrapped_key, iz->drawerKey, sizeof iz->drawerKey);
    return sOKAY;
}

// An empty node of the drawer's kind in the next slot (slot 1).
template <class Create>
KIV_RETCODE newRoot(KIV_DRAWER drawer, KIV_SLOT *slot, KIV_ERR hErr, DB_INSTANCE *dbi, Create create) {
    KIV_TRY(dio_allocNextSlot(drawer, slot, hErr, dbi));
    KIV_ASSERT(*slot == 1);
    kiv::ItemGuard h;
    KIV_TRY(create(*slot, h.out()));
    return h.write();
}

KIV_RETCODE newBuckets(SCH_KEY_INFO_C ki, KIV_DRAWER drawer, KIV_ERR hErr, DB_INSTANCE *dbi) {
    for (KIV_SLOT slot = 1; slot <= 2; ++slot) {
        KIV_BUCKET *bucket = nullptr;
        kiv::ItemGuard h;
        KIV_TRY(dio_new_bucket(ki, slot, &bucket, h.out(), hErr, dbi));
        bucket->depth = 1;
        KIV_TRY(h.write());
    }
    // A hash drawer's next is its global depth.
    return iz_setnext(drawer, 1, hErr, dbi);
}

KIV_RETCODE writeKindItems(SCH_DRAWER_INFO_C d, KIV_ERR hErr, DB_INSTANCE *dbi) {
    const KIV_DRAWER drawer = sch_drawer_id(d);
    KIV_SLOT slot = 0;
    switch (sch_drawer_type(d)) {
        case KIV_DRAWER_BTREE:
            return newRoot(drawer, &slot, hErr, dbi, [&](KIV_SLOT s, ITEMHNDL *h) {
                return dio_new_index_node(sch_drawer_key(d), s, nullptr, h, hErr, dbi);
            });
        case KIV_DRAWER_REF:
            return newRoot(drawer, &slot, hErr, dbi, [&](KIV_SLOT s, ITEMHNDL *h) {
                return dio_new_join_node(sch_drawer_ref(d), s, nullptr, h, hErr, dbi);
            });
        case KIV_DRAWER_BLOB:
            return newRoot(drawer, &slot, hErr, dbi, [&](KIV_SLOT s, ITEMHNDL *h) {
                return dio_new_blob_node(sch_drawer_blob_col(d), s, nullptr, h, hErr, dbi);
            });
        case KIV_DRAWER_RTREE:
            KIV_TRY(newRoot(drawer, &slot, hErr, dbi, [&](KIV_SLOT s, ITEMHNDL *h) {
                return dio_new_rtree_node(sch_drawer_key(d), s, nullptr, h, hErr, dbi);
            }));
            return iz_setRtreeRoot(drawer, slot, hErr, dbi);
        case KIV_DRAWER_HASH:
            return newBuckets(sch_drawer_key(d), drawer, hErr, dbi);
        case KIV_DRAWER_TABLE:
            return iz_setnext(drawer, 1, hErr, dbi);
    }
    return eSYS_ERROR; // refused before anything was written
}

} // namespace

KIV_RETCODE initialize_drawer(SCH_DRAWER_INFO_C drawer, KIV_ENCRYPT_C dest, PSP_RAND prand, DB_INSTANCE *dbi) {
    KIV_ASSERT(drawer != nullptr && dbi != nullptr && dbi->cache != nullptr);
    KIV_ERR hErr = dbErr(dbi);
    // Nothing of an unknown kind is half made.
    if (!knownType(sch_drawer_type(drawer))) return KIV_RAISE(hErr, eSYS_ERROR, "unknown drawer type");
    if (sch_drawer_type(drawer) == KIV_DRAWER_RTREE) {
        uint16_t dims = 0;
        const KIV_RETCODE rc = dio_rtree_dims(sch_drawer_key(drawer), &dims);
        if (rc != sOKAY) return KIV_RAISE(hErr, rc, "initialize_drawer");
    }
    KIV_DRAWER id = sch_drawer_id(drawer);
    KIV_DRAWER_INFO *info = nullptr;
    KIV_TRY(get_drawer_info(id, dbi, &info));
    KIV_ASSERT(info->head.drawerType == static_cast<uint32_t>(sch_drawer_type(drawer)));
    // Refused while an item of the drawer is held. What older marks changed
    // in the drawer stays below the new items, for a rollback to the
    // running mark.
    KIV_TRY(dio_empty_drawer_cache(dbi, id));

    KIV_DB_OBJ *o = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(dio_new_item(&id, id, 0, dio_create_iz, &o, h.out(), hErr, dbi));
    KIV_ASSERT(o->type == KIV_DB_IZ_OBJ && o->obj.iz.next == 1 && o->obj.iz.total == 0);
    KIV_TRY(h.write());
    if (dest != nullptr || info->enc_out != nullptr) KIV_TRY(setKey(info, dest, prand, dbi));
    KIV_TRY(noteSetupKey(info, dbi));
    return writeKindItems(drawer, hErr, dbi);
}

KIV_RETCODE dbiInitializeDrawer(DB_INSTANCE *dbi, SCH_DRAWER_INFO_C drawer) {
    KIV_ASSERT(dbi != nullptr && drawer != nullptr);
    KIV_DB db = dbi->head.db;
    KIV_ENCRYPT_C enc = nullptr;
    KIV_TRY(dbiNewDrawerObject(dbi, sch_drawer_id(drawer), &enc));
    if (enc != nullptr) KIV_TRY(dbNeedRand(db, "dbiInitializeDrawer"));
    return initialize_drawer(drawer, enc, db->prand, dbi);
}

namespace {

// Takes the drawer's record out of the member's map and frees it, with its
// cached items and key objects (sOKAY when it has none). The caller has
// seen that no item of it is held.
KIV_RETCODE freeDrawerRecord(DB_INSTANCE *dbi, KIV_DRAWER drawerID) {
    B_MAP_VALUE v = 0;
    const KIV_RETCODE rc = b_uintmapDelete(dbi->mapDrawers, drawerID, &v);
    if (rc == sNOTFOUND) return sOKAY;
    if (rc != sOKAY) return rc;
    auto *info = reinterpret_cast<KIV_DRAWER_INFO *>(static_cast<uintptr_t>(v));
    KIV_ASSERT(info != nullptr && info->head.drawerId == drawerID);
    dio_forget_drawer_info(dbi, info);
    assertNoneHeld(info);
    dio_scan_run_drop(dbi);
    if (info->subcache != nullptr) {
        KIV_TRY(b_vcacheClearSubcache(info->subcache));
        // The emptied subcache stays with the cache; it must not point at
        // the record freed below.
        info->subcache->userdata = nullptr;
    }
    if (info->enc_out != info->enc_in) dio_deleteKeyObject(info->enc_out);
    dio_deleteKeyObject(info->enc_in);
    dio_free_nodes_at_hand(info, dbi->head.db->head.mtag);
    PSP_FREE_MEM(info, dbi->head.db->head.mtag);
    return sOKAY;
}

} // namespace

KIV_RETCODE dio_forget_drawers_outside_model(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr);
    // One record per walk: the walk must not remove records, and a
    // rollback of live DDL leaves few of them.
    for (;;) {
        bool found = false;
        KIV_DRAWER stale = 0;
        dio_forEachDrawerInfo(dbi, [dbi, &found, &stale](const KIV_DRAWER_INFO *info) {
            const KIV_DRAWER id = info->head.drawerId;
            if (found || id < SCH_FIRST_USER_DRAWER || info->holds != 0) return;
            SCH_DRAWER_INFO_C d = dbi->sch != nullptr ? sch_drawer(dbi->sch, id) : nullptr;
            if (d != nullptr && static_cast<uint32_t>(sch_drawer_type(d)) == info->head.drawerType) return;
            found = true;
            stale = id;
        });
        if (!found) return sOKAY;
        const KIV_RETCODE rc = freeDrawerRecord(dbi, stale);
        if (rc != sOKAY) return KIV_RAISE(dbErr(dbi), rc, "dio_forget_drawers_outside_model");
    }
}

KIV_RETCODE dbiDropDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawerID) {
    KIV_ASSERT(dbi != nullptr && dbi->tfs_conn != nullptr);
    KIV_ERR hErr = dbErr(dbi);
    if (dbi->mapDrawers != nullptr) {
        // A drawer with an item held stays, its handles with it.
        KIV_DRAWER_INFO *held = nullptr;
        if (check_drawer_info(drawerID, dbi, &held) == sOKAY && held->holds != 0)
            return KIV_RAISE(hErr, eINVFCNSEQ, "dbiDropDrawer");
        const KIV_RETCODE rc = freeDrawerRecord(dbi, drawerID);
        if (rc != sOKAY) return KIV_RAISE(hErr, rc, "dbiDropDrawer");
    }
    // The positions other floors keep in the drawer's items (a blob
    // column's positions, a key's currencies) go with them; neither is kept
    // yet, and those floors add their reset here.
    const KIV_RETCODE rc = tx_dbDropDrawer(dbi->tfs_conn->userID, dbi->dbID, drawerID);
    // A drawer that never reached the server is dropped already.
    if (rc == sNOTFOUND) return sOKAY;
    return rc == sOKAY ? sOKAY : KIV_RAISE(hErr, rc, "dbiDropDrawer");
}

namespace {

// The key material of an item zero.
struct IzKey {
    KIV_ENC_TYPE type;
    uint8_t check[kKeyBytes];   // the wrapping object's check value
    uint8_t wrapped[kKeyBytes]; // the drawer's key, wrapped
};

// Whether the drawer's item zero is cached as made in this transaction;
// when it is, *k receives its key material.
bool newItemZeroCached(const KIV_DRAWER_INFO *info, IzKey *k) {
    if (info->subcache == nullptr) return false;
    void *o = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    if (b_vcacheFindVersion(info->subcache, 0, KIV_FALSE, 0, nullptr, &o, &h) != sOKAY) return false;
    const auto *obj = static_cast<const KIV_DB_OBJ *>(o);
    const auto status = static_cast<uint32_t>(obj->status);
    const bool isNew = (status & KIV_DB_OBJ_CONTENT) != 0 && (status & KIV_DB_OBJ_INSERTED) != 0;
    if (isNew) {
        KIV_ASSERT(obj->type == KIV_DB_IZ_OBJ);
        k->type = obj->obj.iz.encType;
        std::memcpy(k->check, obj->obj.iz.dbKey, kKeyBytes);
        std::memcpy(k->wrapped, obj->obj.iz.drawerKey, kKeyBytes);
    }
    b_vcacheRelease(h);
    return isNew;
}

// Gives the drawer the writing key that item zero's material names (none
// for a drawer without a key): its key unwrapped with the database object
// that wrapped it. eINVENCRYPT when that object does not accept the check
// value; the key object's own code. A failure changes nothing.
KIV_RETCODE writeWithItemZeroKey(KIV_DRAWER_INFO *info, const IzKey &k) {
    KIV_ENCRYPT made = nullptr;
    if (k.type != KIV_ENC_NONE) {
        const auto *d = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(info->enc_db);
        if (d == nullptr || d->chkFcn == nullptr || d->decFcn == nullptr || d->creFcn == nullptr ||
            d->chkFcn(d->data, k.check) == 0)
            return eINVENCRYPT;
        uint8_t key[kKeyBytes];
        std::memcpy(key, k.wrapped, sizeof key);
        d->decFcn(d->data, key, sizeof key);
        const KIV_RETCODE rc = d->creFcn(k.type, key, sizeof key, &made);
        std::memset(key, 0, sizeof key); // no clear key left on the stack
        KIV_TRY(rc);
        KIV_ASSERT(made != nullptr);
    }
    if (info->enc_out != info->enc_in) dio_deleteKeyObject(info->enc_out);
    info->enc_out = made;
    if (made == nullptr) info->enc_db = nullptr;
    info->setup_enc_type = k.type;
    std::memcpy(info->setup_wrapped_key, k.wrapped, kKeyBytes);
    return sOKAY;
}

} // namespace

KIV_RETCODE dio_forget_undone_setup(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr);
    if (dbi->mapDrawers == nullptr) {
        dbi->initialized = KIV_FALSE;
        return sOKAY;
    }
    bool reinitialised = false;
    KIV_RETCODE rc = sOKAY;
    dio_forEachDrawerInfo(dbi, [&reinitialised, &rc](KIV_DRAWER_INFO *info) {
        IzKey k{};
        if (newItemZeroCached(info, &k)) {
            if (info->head.drawerId >= SCH_FIRST_USER_DRAWER) reinitialised = true;
            // An older set-up's item zero came back: its key writes again.
            const bool same =
                k.type == info->setup_enc_type && std::memcmp(k.wrapped, info->setup_wrapped_key, kKeyBytes) == 0;
            if (!same && rc == sOKAY) rc = writeWithItemZeroKey(info, k);
            return;
        }
        // Its stored items are the only ones it has: their key writes too.
        if (info->enc_out != info->enc_in) {
            dio_deleteKeyObject(info->enc_out);
            info->enc_out = info->enc_in;
            if (info->enc_in == nullptr) info->enc_db = nullptr;
        }
    });
    if (!reinitialised) dbi->initialized = KIV_FALSE;
    return rc;
}

void dbobj_dstr(KIV_DB_OBJ *obj) {
    KIV_ASSERT(obj != nullptr);
    if ((obj->status & KIV_DB_OBJ_CONTENT) == 0) return;
    switch (obj->type) {
        case KIV_DB_ROW_OBJ:
            row_free(&obj->obj.row);
            break;
        case KIV_DB_NODE_OBJ:
            node_free(&obj->obj.node);
            break;
        case KIV_DB_BUCKET_OBJ:
            bucket_free(&obj->obj.bucket);
            break;
        case KIV_DB_CHUNK_OBJ:
            chunk_free(&obj->obj.chunk);
            break;
        case KIV_DB_IZ_OBJ:
            iz_free(&obj->obj.iz);
            break;
        case KIV_DB_RTREE_OBJ:
            rtree_free(&obj->obj.rtree);
            break;
        case KIV_DB_UNKNOWN_OBJ:
            break;
    }
}
