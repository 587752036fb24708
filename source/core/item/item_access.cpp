// item_access.cpp - the handle protocol of the item cache: drawer records,
// get, create, write, delete and release, and the clearing of drawers.
//
// Every item of a member goes through dio_get_item. An entry whose object
// is still empty (status UNKNOWN: a fill that failed, or a batch that did
// not reach it) is filled again on the next get, so a failed read never
// leaves an answer in the cache.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

using kiv::raised;

KIV_ERR dbErr(const DB_INSTANCE *dbi) { return dbi->head.db->head.hErr; }

// The most cache lines of a row's column data loaded ahead of its read.
constexpr size_t kRowLinesAhead = 4;

ITEM_ENTRY *entryOf(ITEMHNDL h) { return const_cast<ITEM_ENTRY *>(h); }

// A handle goes back to the pool, and its drawer counts one hold less.
void putEntry(ITEM_ENTRY *e) {
    KIV_ASSERT(e->info != nullptr && e->info->holds > 0 && e->info->head.drawerId == e->drawer);
    --e->info->holds;
    psp_poolPut(e->dbi->itemEntryPool, e);
}

// The system drawers are known without a schema: the catalog is read
// through them before the member has one.
KIV_DRAWER_TYPE schemaDrawerType(const DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    SCH_DRAWER_INFO_C d = sch_drawer(dbi->sch, drawer);
    return d != nullptr ? sch_drawer_type(d) : KIV_DRAWER_BTREE;
}

using ObjUnion = decltype(KIV_DB_OBJ::obj);

// The typed getters: dio_get_item, then the member of the object the kind
// fills (left alone when the caller did not ask for it or got no object).
template <typename T>
KIV_RETCODE getKind(const void *ctx, KIV_DRAWER drawer, KIV_SLOT slot, KIV_HOLD hold, DIO_READ_FCN read_fcn,
                    T ObjUnion::*member, T **pout, ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr,
                    DB_INSTANCE *dbi) {
    KIV_DB_OBJ *o = nullptr;
    KIV_TRY(dio_get_item(ctx, drawer, slot, hold, read_fcn, &o, phandle, pstatus, hErr, dbi));
    if (pout != nullptr && o != nullptr) *pout = &(o->obj.*member);
    return sOKAY;
}

// The typed creators: dio_new_item, then the member of the new object.
template <typename T>
KIV_RETCODE newKind(const void *ctx, KIV_DRAWER drawer, KIV_SLOT slot, DIO_READ_FCN new_fcn, T ObjUnion::*member,
                    T **pout, ITEMHNDL *phandle, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_DB_OBJ *o = nullptr;
    KIV_TRY(dio_new_item(ctx, drawer, slot, new_fcn, &o, phandle, hErr, dbi));
    KIV_ASSERT(o != nullptr);
    if (pout != nullptr) *pout = &(o->obj.*member);
    return sOKAY;
}

} // namespace

namespace {

// The record of drawerId when the member keeps it at hand.
KIV_DRAWER_INFO *memoOf(const DB_INSTANCE *dbi, KIV_DRAWER drawerId) {
    KIV_DRAWER_INFO *di = dbi->drawerMemo[drawerId % DBI_DRAWER_MEMO];
    return di != nullptr && di->head.drawerId == drawerId ? di : nullptr;
}

void memoKeep(DB_INSTANCE *dbi, KIV_DRAWER_INFO *di) {
    KIV_ASSERT(di != nullptr && dbi->mapDrawers != nullptr);
    dbi->drawerMemo[di->head.drawerId % DBI_DRAWER_MEMO] = di;
}

} // namespace

void dio_forget_drawer_info(DB_INSTANCE *dbi, const KIV_DRAWER_INFO *di) {
    KIV_ASSERT(dbi != nullptr);
    for (KIV_DRAWER_INFO *&m : dbi->drawerMemo)
        if (di == nullptr || m == di) m = nullptr;
}

KIV_RETCODE check_drawer_info(KIV_DRAWER drawerId, DB_INSTANCE *dbi, KIV_DRAWER_INFO **pdrawerInfo) {
    KIV_ASSERT(dbi != nullptr && pdrawerInfo != nullptr);
    *pdrawerInfo = nullptr;
    if (dbi->mapDrawers == nullptr) return sNOTFOUND;
    if (KIV_DRAWER_INFO *di = memoOf(dbi, drawerId); di != nullptr) {
        *pdrawerInfo = di;
        return sOKAY;
    }
    B_MAP_VALUE v = 0;
    const KIV_RETCODE rc = b_uintmapFind(dbi->mapDrawers, drawerId, &v);
    if (rc == sNOTFOUND) return rc;
    if (rc != sOKAY) return KIV_RAISE(dbErr(dbi), rc, "check_drawer_info");
    *pdrawerInfo = reinterpret_cast<KIV_DRAWER_INFO *>(static_cast<uintptr_t>(v));
    KIV_ASSERT(*pdrawerInfo != nullptr && (*pdrawerInfo)->head.drawerId == drawerId);
    memoKeep(dbi, *pdrawerInfo);
    return sOKAY;
}

KIV_RETCODE get_drawer_info(KIV_DRAWER drawerId, DB_INSTANCE *dbi, KIV_DRAWER_INFO **pdrawerInfo) {
    KIV_RETCODE rc = check_drawer_info(drawerId, dbi, pdrawerInfo);
    if (rc != sNOTFOUND) return rc;
    const PSP_MEMTAG tag = dbi->head.db->head.mtag;
    if (dbi->mapDrawers == nullptr) {
        const uint32_t size = dbi->sch != nullptr ? uint32_t{sch_max_drawer(dbi->sch)} + 5 : 100;
        rc = B_UINTMAP_CREATE(&dbi->mapDrawers, 0, size, nullptr, nullptr, tag);
        if (rc != sOKAY) {
            dbi->mapDrawers = nullptr;
            return KIV_RAISE(dbErr(dbi), rc, "get_drawer_info");
        }
    }
    auto *di = kiv::tagNew<KIV_DRAWER_INFO>(tag);
    if (di == nullptr) return KIV_RAISE(dbErr(dbi), eNOMEMORY, "get_drawer_info");
    di->head.drawerId = drawerId;
    di->head.drawerType = static_cast<uint32_t>(schemaDrawerType(dbi, drawerId));
    rc = b_uintmapSet(dbi->mapDrawers, drawerId, static_cast<B_MAP_VALUE>(reinterpret_cast<uintptr_t>(di)));
    if (rc != sOKAY) {
        PSP_FREE_MEM(di, tag);
        return KIV_RAISE(dbErr(dbi), rc, "get_drawer_info");
    }
    memoKeep(dbi, di);
    *pdrawerInfo = di;
    return sOKAY;
}

KIV_RETCODE dio_get_item(const void *ctx, KIV_DRAWER drawerId, KIV_SLOT slot, KIV_HOLD hold, DIO_READ_FCN read_fcn,
                         KIV_DB_OBJ **pdb_obj, ITEMHNDL *pg, KIV_DB_OBJ_STATUS *status, KIV_ERR hErr,
                         DB_INSTANCE *dbi) {
    static const char kFn[] = "dio_get_item";
    KIV_ASSERT(dbi != nullptr && dbi->cache != nullptr && read_fcn != nullptr);
    KIV_ASSERT(hold == NOPGHOLD || pg != nullptr);
    KIV_DRAWER_INFO *di = nullptr;
    KIV_RETCODE rc = get_drawer_info(drawerId, dbi, &di);
    if (rc != sOKAY) return raised(hErr, rc, kFn);
    const KIV_BOOL_T forWrite = hold == PGHOLD_W ? KIV_TRUE : KIV_FALSE;
    void *o = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    bool cached = false;
    if (di->subcache == nullptr) {
        rc = b_vcacheAddSubcache(dbi->cache, di, &di->subcache);
    } else {
        rc = b_vcacheFindVersion(di->subcache, slot, forWrite, 0, nullptr, &o, &h);
        cached = rc == sOKAY;
        if (rc == sNOTFOUND) rc = sOKAY;
    }
    if (rc == sOKAY && !cached) rc = b_vcacheAdd(di->subcache, slot, forWrite, &o, &h);
    if (rc != sOKAY) return raised(hErr, rc, kFn);
    auto *obj = static_cast<KIV_DB_OBJ *>(o);
    if (obj->status == KIV_DB_OBJ_STATUS_UNKNOWN) {
        rc = read_fcn(ctx, slot, obj, hErr, dbi);
        if (rc != sOKAY) {
            cache_empty_object(obj, dbi);
            b_vcacheRelease(h);
            return raised(hErr, rc, kFn);
        }
        KIV_ASSERT(obj->status != KIV_DB_OBJ_STATUS_UNKNOWN);
    }
    // A node taken for writing may change: its shape is checked again at
    // its next read.
    if (forWrite && obj->type == KIV_DB_NODE_OBJ) obj->obj.node.shapeChecked = 0;
    if (status != nullptr) *status = obj->status;
    if (hold == NOPGHOLD) {
        b_vcacheRelease(h);
        return sOKAY;
    }
    auto *e = kiv::poolNew<ITEM_ENTRY>(dbi->itemEntryPool, PSP_MEM_PLAIN);
    if (e == nullptr) {
        b_vcacheRelease(h);
        return raised(hErr, eNOMEMORY, kFn);
    }
    e->for_write = forWrite;
    e->drawer = drawerId;
    e->info = di;
    ++di->holds;
    e->handle = h;
    e->obj = obj;
    e->dbi = dbi;
    *pg = e;
    if (pdb_obj != nullptr) *pdb_obj = obj;
    return sOKAY;
}

KIV_RETCODE dio_get_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_HOLD hold, KIV_ROW **prow, ITEMHNDL *phandle,
                        KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return getKind(ti, sch_tbl_drawer(ti), slot, hold, dio_read_row, &ObjUnion::row, prow, phandle, pstatus, hErr, dbi);
}

namespace {

// The subcache of ti's drawer, when the drawer is set up and has one; the
// drawer map is read directly, so nothing is raised.
BVSUBCACHE rowSubcache(SCH_TBL_INFO_C ti, const DB_INSTANCE *dbi) {
    KIV_ASSERT(ti != nullptr && dbi != nullptr);
    if (dbi->mapDrawers == nullptr) return nullptr;
    if (const KIV_DRAWER_INFO *di = memoOf(dbi, sch_tbl_drawer(ti)); di != nullptr) return di->subcache;
    B_MAP_VALUE v = 0;
    if (dbi->mapDrawers == nullptr || b_uintmapFind(dbi->mapDrawers, sch_tbl_drawer(ti), &v) != sOKAY) return nullptr;
    const auto *di = reinterpret_cast<const KIV_DRAWER_INFO *>(static_cast<uintptr_t>(v));
    return di != nullptr ? di->subcache : nullptr;
}

} // namespace

BVSUBCACHE_C dio_row_subcache(SCH_TBL_INFO_C ti, const DB_INSTANCE *dbi) { return rowSubcache(ti, dbi); }

namespace {

// The last stage of a row's loading ahead: its column data, once its object
// is loading.
void prefetchRowData(const void *o) {
    const auto *obj = static_cast<const KIV_DB_OBJ *>(o);
    if (obj->type != KIV_DB_ROW_OBJ || (obj->status & KIV_DB_OBJ_CONTENT) == 0) return;
    const KIV_ROW &row = obj->obj.row;
    if (row.format != KIV_ROW_FORMAT_BUFFER || row.data.buffer.col_data == nullptr || row.ti == nullptr) return;
    // Every line of the column data: a row read copies all of it.
    const auto *data = static_cast<const char *>(row.data.buffer.col_data);
    const size_t len = sch_tbl_byte_len(row.ti);
    for (size_t at = 0; at < len && at < kRowLinesAhead * 64; at += 64) __builtin_prefetch(data + at);
    if (len != 0) __builtin_prefetch(data + len - 1);
}

} // namespace

void dio_prefetch_row(BVSUBCACHE_C rows, KIV_SLOT slot, uint32_t stage) {
    KIV_ASSERT(rows != nullptr);
    const void *o = b_vcachePrefetch(rows, slot, stage < 3 ? stage : 3);
    if (stage >= 4 && o != nullptr) prefetchRowData(o);
}

void dio_prefetch_row_group(BVSUBCACHE_C rows, const KIV_SLOT *slots, uint32_t count) {
    KIV_ASSERT(rows != nullptr && count <= BVCACHE_PREFETCH_GROUP);
    static_assert(sizeof(KIV_SLOT) == sizeof(uint64_t));
    const void *objs[BVCACHE_PREFETCH_GROUP];
    b_vcachePrefetchGroup(rows, slots, count, objs);
    for (uint32_t i = 0; i < count; ++i)
        if (objs[i] != nullptr) prefetchRowData(objs[i]);
}

void dio_prefetch_rows(SCH_TBL_INFO_C ti, const KIV_SLOT *slots, uint32_t count, DB_INSTANCE *dbi) {
    KIV_ASSERT(slots != nullptr || count == 0);
    BVSUBCACHE_C rows = rowSubcache(ti, dbi);
    if (rows == nullptr) return;
    for (uint32_t stage = 0; stage < count; ++stage)
        if (slots[stage] != 0) dio_prefetch_row(rows, slots[stage], stage);
}

KIV_RETCODE dio_row_cached(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi) {
    KIV_ASSERT(slot != 0);
    BVSUBCACHE sc = rowSubcache(ti, dbi);
    void *o = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    if (sc == nullptr || b_vcacheFindVersion(sc, slot, KIV_FALSE, 0, nullptr, &o, &h) != sOKAY) return sNOTFOUND;
    const auto *obj = static_cast<const KIV_DB_OBJ *>(o);
    const KIV_RETCODE rc = obj->status == KIV_DB_OBJ_STATUS_UNKNOWN  ? sNOTFOUND
                           : (obj->status & KIV_DB_OBJ_CONTENT) != 0 ? sOKAY
                                                                     : eDELETED;
    b_vcacheRelease(h);
    return rc;
}

KIV_RETCODE dio_get_tree_node(const void *ctx, KIV_DRAWER drawerId, KIV_SLOT slot, KIV_HOLD hold, DIO_READ_FCN read_fcn,
                              KIV_DB_OBJ **pdb_obj, ITEMHNDL *pg, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr,
                              DB_INSTANCE *dbi) {
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_item(ctx, drawerId, slot, hold, read_fcn, pdb_obj, h.out(), &st, hErr, dbi));
    if (slot == 1 && (st & KIV_DB_OBJ_CONTENT) == 0) {
        // Setting the drawer up drops its cached items, and is refused
        // while one of them is held.
        if (h) h.release();
        {
            kiv::ItemGuard zh;
            KIV_TRY(dio_get_iz(drawerId, PGHOLD_R, nullptr, zh.out(), hErr, dbi));
        }
        KIV_TRY(dio_get_item(ctx, drawerId, slot, hold, read_fcn, pdb_obj, h.out(), &st, hErr, dbi));
    }
    if (pstatus != nullptr) *pstatus = st;
    if (h) *pg = h.handOff();
    return sOKAY;
}

namespace {

// Places of a drawer's first table of objects at hand, and the most it grows
// to: a B-tree's nodes, or a table's rows (a table may be read whole, a
// place a row).
constexpr uint32_t kFirstAtHand = 64;
constexpr uint32_t kMostNodesAtHand = 65536;
constexpr uint32_t kMostRowsAtHand = uint32_t{1} << 20;

// What the objects at hand of a drawer are trusted by. A B-tree drawer's
// nodes are changed in place under write holds (their slot data stays where
// it was decoded) and stay put through copies on write, the merges of marks
// and commits: they are kept, clean or changed, while the cache's
// placement stands (a node's slot data freed under a write hold moves it,
// dio_delete). Rows are rebuilt by updates, so a table drawer's rows are
// kept only while the cache's generation stands (nothing taken for writing
// since).
bool byPlacement(const KIV_DRAWER_INFO *di) { return di->head.drawerType == KIV_DRAWER_BTREE; }

uint64_t stampOf(const DB_INSTANCE *dbi, const KIV_DRAWER_INFO *di) {
    return byPlacement(di) ? b_vcachePlacement(dbi->cache) : b_vcacheGeneration(dbi->cache);
}

// The table of objects at hand with places places (a power of two, more
// than before), keeping the entries of generation g.
bool growAtHand(KIV_DRAWER_INFO *di, uint32_t places, uint64_t g, PSP_MEMTAG tag) {
    KIV_ASSERT(places != 0 && (places & (places - 1)) == 0 && (di->atHand == nullptr || places > di->atHandMask + 1));
    auto *to = kiv::tagNewArray<KIV_NODE_AT_HAND>(tag, places);
    if (to == nullptr) return false;
    const uint32_t mask = places - 1;
    if (di->atHand != nullptr) {
        // Distinct places of the smaller table stay distinct in the larger.
        for (uint32_t i = 0; i <= di->atHandMask; ++i)
            if (di->atHand[i].generation == g) to[di->atHand[i].slot & mask] = di->atHand[i];
        PSP_FREE_MEM(di->atHand, tag);
    }
    di->atHand = to;
    di->atHandMask = mask;
    return true;
}

// The entry of slot in the drawer's table while the cache's generation is
// the one it was kept in; NULL otherwise.
const KIV_NODE_AT_HAND *atHandEntry(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    KIV_ASSERT(dbi != nullptr);
    const KIV_DRAWER_INFO *di = memoOf(dbi, drawer);
    if (di == nullptr || di->atHand == nullptr) return nullptr;
    const KIV_NODE_AT_HAND &a = di->atHand[slot & di->atHandMask];
    if (a.slot != slot || a.generation != stampOf(dbi, di)) return nullptr;
    KIV_ASSERT(a.obj != nullptr && (a.obj->status & KIV_DB_OBJ_CONTENT) != 0);
    KIV_ASSERT(byPlacement(di) || a.obj->status == KIV_DB_OBJ_STATUS_CLEAN);
    return &a;
}

// Keeps obj (with data, its payload) at slot of the drawer's table.
void keepAtHand(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj, const void *data, uint32_t most) {
    KIV_ASSERT(dbi != nullptr && dbi->cache != nullptr && obj != nullptr && slot != 0);
    KIV_DRAWER_INFO *di = memoOf(dbi, drawer);
    if (di == nullptr) return;
    KIV_ASSERT((obj->status & KIV_DB_OBJ_CONTENT) != 0);
    KIV_ASSERT(byPlacement(di) || obj->status == KIV_DB_OBJ_STATUS_CLEAN);
    const uint64_t g = stampOf(dbi, di);
    const PSP_MEMTAG tag = dbi->head.db->head.mtag;
    if (di->atHand == nullptr && !growAtHand(di, kFirstAtHand, g, tag)) return;
    KIV_NODE_AT_HAND *a = &di->atHand[slot & di->atHandMask];
    // Another object of this generation in the place: the table grows while
    // it may, so that the drawer's objects do not push each other out, but
    // not past the cache's own size (it holds no more objects than that).
    const uint32_t places = di->atHandMask + 1;
    if (a->generation == g && a->slot != slot && places < most && places < dbi->cache->max_entries &&
        growAtHand(di, places * 2, g, tag))
        a = &di->atHand[slot & di->atHandMask];
    *a = KIV_NODE_AT_HAND{g, slot, obj, data};
}

} // namespace

KIV_DB_OBJ *dio_look_node(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    KIV_ASSERT(dbi != nullptr);
    KIV_DRAWER_INFO *di = memoOf(dbi, drawer);
    if (di == nullptr || di->subcache == nullptr) return nullptr;
    void *o = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    if (b_vcacheFindVersion(di->subcache, slot, KIV_FALSE, 0, nullptr, &o, &h) != sOKAY) return nullptr;
    auto *obj = static_cast<KIV_DB_OBJ *>(o);
    // A read hold given back at once, as dio_get_item gives back a look's.
    b_vcacheRelease(h);
    if (obj->type != KIV_DB_NODE_OBJ || (obj->status & KIV_DB_OBJ_CONTENT) == 0) return nullptr;
    return obj;
}

KIV_DB_OBJ *dio_node_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    const KIV_NODE_AT_HAND *a = atHandEntry(dbi, drawer, slot);
    if (a == nullptr) return nullptr;
    KIV_ASSERT(a->obj->type == KIV_DB_NODE_OBJ);
    return a->obj;
}

void dio_keep_node_at_hand(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj) {
    KIV_ASSERT(obj != nullptr && obj->type == KIV_DB_NODE_OBJ);
    keepAtHand(dbi, drawer, slot, obj, obj->obj.node.slotData, kMostNodesAtHand);
}

KIV_ROW *dio_row_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    const KIV_NODE_AT_HAND *a = atHandEntry(dbi, drawer, slot);
    if (a == nullptr) return nullptr;
    KIV_ROW *row = &a->obj->obj.row;
    KIV_ASSERT(a->obj->type == KIV_DB_ROW_OBJ && row->format == KIV_ROW_FORMAT_BUFFER);
    KIV_ASSERT(a->data == row->data.buffer.col_data);
    return row;
}

const void *dio_row_data_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    const KIV_NODE_AT_HAND *a = atHandEntry(dbi, drawer, slot);
    if (a == nullptr) return nullptr;
    KIV_ASSERT(a->obj->type == KIV_DB_ROW_OBJ && a->obj->obj.row.format == KIV_ROW_FORMAT_BUFFER);
    KIV_ASSERT(a->data == a->obj->obj.row.data.buffer.col_data);
    return a->data;
}

void dio_keep_row_at_hand(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj) {
    KIV_ASSERT(obj != nullptr && obj->type == KIV_DB_ROW_OBJ);
    const KIV_ROW &row = obj->obj.row;
    if (obj->status != KIV_DB_OBJ_STATUS_CLEAN || row.format != KIV_ROW_FORMAT_BUFFER) return;
    keepAtHand(dbi, drawer, slot, obj, row.data.buffer.col_data, kMostRowsAtHand);
}

void dio_prefetch_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot) {
    KIV_ASSERT(dbi != nullptr);
    const KIV_DRAWER_INFO *di = memoOf(dbi, drawer);
    if (di != nullptr && di->atHand != nullptr) __builtin_prefetch(&di->atHand[slot & di->atHandMask]);
}

bool dio_load_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, size_t dataBytes, size_t tailFrom,
                      size_t tailTo) {
    const KIV_NODE_AT_HAND *a = atHandEntry(dbi, drawer, slot);
    if (a == nullptr) return false;
    // Every line of the object: a pool's objects need not start a line.
    const auto *o = reinterpret_cast<const char *>(a->obj);
    for (size_t at = 0; at < sizeof *a->obj; at += 64) __builtin_prefetch(o + at);
    __builtin_prefetch(o + sizeof *a->obj - 1);
    const auto *data = static_cast<const char *>(a->data);
    if (data != nullptr) {
        for (size_t at = 0; at < dataBytes; at += 64) __builtin_prefetch(data + at);
        if (dataBytes != 0) __builtin_prefetch(data + dataBytes - 1);
        if (tailTo > tailFrom) {
            for (size_t at = tailFrom; at < tailTo; at += 64) __builtin_prefetch(data + at);
            __builtin_prefetch(data + tailTo - 1);
        }
    }
    return true;
}

bool dio_load_row_data_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, size_t headBytes,
                               size_t tailFrom, size_t tailTo) {
    const KIV_NODE_AT_HAND *a = atHandEntry(dbi, drawer, slot);
    if (a == nullptr) return false;
    const auto *data = static_cast<const char *>(a->data);
    if (data == nullptr) return true;
    // Each range's lines, its last byte's included.
    for (size_t at = 0; at < headBytes; at += 64) __builtin_prefetch(data + at);
    if (headBytes != 0) __builtin_prefetch(data + headBytes - 1);
    if (tailTo > tailFrom) {
        for (size_t at = tailFrom; at < tailTo; at += 64) __builtin_prefetch(data + at);
        __builtin_prefetch(data + tailTo - 1);
    }
    return true;
}

namespace {

// The lines of a node's children, ids and entries that a search reads (at
// most the first KiB), as btree_read_node loads them.
void prefetchNodeSlots(const KIV_DB_OBJ *o) {
    constexpr size_t kLine = 64;
    constexpr size_t kMost = 1024;
    if (o->type != KIV_DB_NODE_OBJ || (o->status & KIV_DB_OBJ_CONTENT) == 0) return;
    const KIV_NODE &n = o->obj.node;
    const auto *at = reinterpret_cast<const char *>(n.slotData);
    if (at == nullptr) return;
    const size_t len = offsetof(KIV_NODE_SLOT_DATA, node_data) + size_t{n.used} * n.slotItemLen;
    const size_t end = len < kMost ? len : kMost;
    for (size_t off = 0; off < end; off += kLine) __builtin_prefetch(at + off);
}

} // namespace

void dio_prefetch_node(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, uint32_t stage, const void **link,
                       uint32_t *kind) {
    KIV_ASSERT(dbi != nullptr && link != nullptr && kind != nullptr);
    // What the last stage left: nothing yet, the drawer's record, an entry,
    // an object.
    enum : uint32_t { kNone, kDrawer, kEntry, kObject };
    switch (stage == 0 ? kNone : *kind) {
        case kNone: {
            *kind = kNone;
            if (stage != 0) return;
            const KIV_DRAWER_INFO *di = memoOf(dbi, drawer);
            if (di == nullptr || di->subcache == nullptr) return;
            if (di->atHand != nullptr) __builtin_prefetch(&di->atHand[slot & di->atHandMask]);
            const BVSUBCACHE_C sc = di->subcache;
            if (sc->slots != nullptr) __builtin_prefetch(&sc->slots[b_vcacheSlotHome(slot, sc->slot_mask)]);
            *link = di;
            *kind = kDrawer;
            return;
        }
        case kDrawer: {
            // A node at hand is one link shorter: place, object, slots.
            const auto *di = static_cast<const KIV_DRAWER_INFO *>(*link);
            const KIV_NODE_AT_HAND *a = di->atHand != nullptr ? &di->atHand[slot & di->atHandMask] : nullptr;
            if (a != nullptr && a->slot == slot && a->generation == stampOf(dbi, di)) {
                __builtin_prefetch(a->obj);
                // The cache entry too: a node changed in place is kept at
                // hand, and an insert takes the leaf it reached for writing
                // through the cache.
                if (const VCACHE_ENTRY *e = b_vcacheProbe(di->subcache, slot); e != nullptr) {
                    __builtin_prefetch(e);
                    __builtin_prefetch(reinterpret_cast<const char *>(e) + sizeof *e - 1);
                }
                *link = a->obj;
                *kind = kObject;
                return;
            }
            const VCACHE_ENTRY *e = b_vcacheProbe(di->subcache, slot);
            *kind = kNone;
            if (e == nullptr) return;
            // An entry from the pool may straddle two lines.
            __builtin_prefetch(e);
            __builtin_prefetch(reinterpret_cast<const char *>(e) + sizeof *e - 1);
            *link = e;
            *kind = kEntry;
            return;
        }
        case kEntry: {
            const auto *e = static_cast<const VCACHE_ENTRY *>(*link);
            const auto *o = static_cast<const char *>(e->curr_obj);
            *kind = kNone;
            if (o == nullptr) return;
            // The whole object (its status lies past the first line) and the
            // entry's neighbours, which a read of a clean node touches.
            for (size_t at = 0; at < sizeof(KIV_DB_OBJ); at += 64) __builtin_prefetch(o + at);
            __builtin_prefetch(o + sizeof(KIV_DB_OBJ) - 1);
            if (e->modified == 0) {
                if (e->newer != nullptr) __builtin_prefetch(e->newer, 1);
                if (e->older != nullptr) __builtin_prefetch(e->older, 1);
            }
            *link = o;
            *kind = kObject;
            return;
        }
        case kObject:
            prefetchNodeSlots(static_cast<const KIV_DB_OBJ *>(*link));
            *kind = kNone;
            return;
        default:
            *kind = kNone;
            return;
    }
}

void dio_free_nodes_at_hand(KIV_DRAWER_INFO *di, PSP_MEMTAG tag) {
    KIV_ASSERT(di != nullptr);
    if (di->atHand != nullptr) PSP_FREE_MEM(di->atHand, tag);
    di->atHand = nullptr;
    di->atHandMask = 0;
}

// A drawer that is not set up has its empty root read as the cache holds
// it (no content).
KIV_RETCODE dio_get_index_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **pnode, ITEMHNDL *phandle,
                               KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi) {
    const KIV_DRAWER drawer = sch_key_drawer_ndx(ki);
    KIV_DB_OBJ *o = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_RETCODE rc = dio_get_tree_node(ki, drawer, slot, hold, dio_read_index_node, &o, phandle, &st, hErr, dbi);
    if (rc == sNOTFOUND) rc = dio_get_item(ki, drawer, slot, hold, dio_read_index_node, &o, phandle, &st, hErr, dbi);
    KIV_TRY(rc);
    if (pstatus != nullptr) *pstatus = st;
    if (pnode != nullptr && o != nullptr) *pnode = &o->obj.node;
    return sOKAY;
}

KIV_RETCODE dio_get_rtree_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_HOLD hold, KIV_RTREE_NODE **pnode,
                               ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return getKind(ki, sch_key_drawer_ndx(ki), slot, hold, dio_read_rtree_node, &ObjUnion::rtree, pnode, phandle,
                   pstatus, hErr, dbi);
}

KIV_RETCODE dio_get_chunk(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_HOLD hold, KIV_CHUNK **pchunk, ITEMHNDL *phandle,
                          KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return getKind(ci, sch_col_lob_drawer_ndx(ci), slot, hold, dio_read_chunk, &ObjUnion::chunk, pchunk, phandle,
                   pstatus, hErr, dbi);
}

// Item zero is taken for writing before anything changes, so that a failure
// to get it (its copy under the current mark can fail) leaves the new item
// uncreated and the total as it was. It is taken before the item, too: a
// drawer set up on the way is cleared first, which a held item would stop.
KIV_RETCODE dio_new_item(const void *ctx, KIV_DRAWER drawer, KIV_SLOT slot, DIO_READ_FCN new_fcn, KIV_DB_OBJ **pdb_obj,
                         ITEMHNDL *pg, KIV_ERR hErr, DB_INSTANCE *dbi) {
    static const char kFn[] = "dio_new_item";
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard zh;
    if (slot != 0) KIV_TRY(dio_get_iz(drawer, PGHOLD_W, &iz, zh.out(), hErr, dbi));
    KIV_DB_OBJ *obj = nullptr;
    kiv::ItemGuard g;
    KIV_TRY(dio_get_item(ctx, drawer, slot, PGHOLD_W, new_fcn, &obj, g.out(), nullptr, hErr, dbi));
    if ((obj->status & KIV_DB_OBJ_CONTENT) == 0) {
        // Creators leave the object as it was when they fail.
        const KIV_RETCODE rc = new_fcn(ctx, slot, obj, hErr, dbi);
        if (rc != sOKAY) {
            return raised(hErr, rc, kFn);
        }
    }
    KIV_ASSERT((obj->status & KIV_DB_OBJ_CONTENT) != 0);
    if (zh) {
        // Hash drawers keep their highest bucket slot as the total.
        if (obj->type != KIV_DB_BUCKET_OBJ)
            ++iz->total;
        else if (slot > iz->total)
            iz->total = slot;
        const KIV_RETCODE rc = zh.write();
        if (rc != sOKAY) {
            return raised(hErr, rc, kFn);
        }
    }
    *pg = g.handOff();
    if (pdb_obj != nullptr) *pdb_obj = obj;
    return sOKAY;
}

KIV_RETCODE dio_new_index_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle, KIV_ERR hErr,
                               DB_INSTANCE *dbi) {
    return newKind(ki, sch_key_drawer_ndx(ki), slot, dio_create_index_node, &ObjUnion::node, pnode, phandle, hErr, dbi);
}

KIV_RETCODE dio_new_rtree_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_RTREE_NODE **pnode, ITEMHNDL *phandle,
                               KIV_ERR hErr, DB_INSTANCE *dbi) {
    return newKind(ki, sch_key_drawer_ndx(ki), slot, dio_create_rtree_node, &ObjUnion::rtree, pnode, phandle, hErr,
                   dbi);
}

KIV_RETCODE dio_new_join_node(SCH_REF_INFO_C ri, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle, KIV_ERR hErr,
                              DB_INSTANCE *dbi) {
    return newKind(ri, sch_ref_drawer_ndx(ri), slot, dio_create_join_node, &ObjUnion::node, pnode, phandle, hErr, dbi);
}

KIV_RETCODE dio_new_blob_node(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle, KIV_ERR hErr,
                              DB_INSTANCE *dbi) {
    return newKind(ci, sch_col_lob_drawer_ndx(ci), slot, dio_create_blob_node, &ObjUnion::node, pnode, phandle, hErr,
                   dbi);
}

KIV_RETCODE dio_new_bucket(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_BUCKET **pbucket, ITEMHNDL *phandle, KIV_ERR hErr,
                           DB_INSTANCE *dbi) {
    KIV_ASSERT(slot != 0);
    KIV_DB_OBJ *o = nullptr;
    KIV_TRY(dio_new_item(ki, sch_key_drawer_ndx(ki), slot, dio_create_bucket, &o, phandle, hErr, dbi));
    if (pbucket != nullptr) *pbucket = &o->obj.bucket;
    return sOKAY;
}

KIV_RETCODE dio_write(ITEMHNDL handle) {
    ITEM_ENTRY *e = entryOf(handle);
    KIV_ASSERT(e != nullptr && e->for_write);
    const KIV_RETCODE rc = b_vcacheWrite(e->handle);
    if (rc == sOKAY) {
        const KIV_DB_OBJ_STATUS to = dio_status_after(e->obj->status, DIO_EV_WRITE);
        KIV_ASSERT(to != KIV_DB_OBJ_STATUS_UNKNOWN);
        e->obj->status = to;
    }
    putEntry(e);
    return rc;
}

// Item zero is taken for writing first: when it cannot be had, the item is
// given back undeleted and the total is as it was.
KIV_RETCODE dio_delete(ITEMHNDL handle, KIV_ERR hErr) {
    // Given back undeleted when item zero cannot be had.
    kiv::ItemGuard held(handle);
    ITEM_ENTRY *e = entryOf(handle);
    KIV_ASSERT(e != nullptr && e->for_write);
    DB_INSTANCE *dbi = e->dbi;
    const KIV_DRAWER drawer = e->drawer;
    const KIV_SLOT slot = e->handle->id;
    KIV_ITEM_ZERO *iz = nullptr;
    kiv::ItemGuard zh;
    if (slot != 0) {
        KIV_TRY(dio_get_iz(drawer, PGHOLD_W, &iz, zh.out(), hErr, dbi));
        KIV_ASSERT(zh.get() != handle);
    }
    // The cache's write below ends the hold, whatever it returns.
    (void)held.handOff();
    KIV_DB_OBJ *obj = e->obj;
    const KIV_DB_OBJ_STATUS to = dio_status_after(obj->status, DIO_EV_DELETE);
    KIV_ASSERT(to != KIV_DB_OBJ_STATUS_UNKNOWN);
    cache_drop_content(obj, dbi);
    obj->status = to;
    const KIV_RETCODE rc = b_vcacheWrite(e->handle);
    putEntry(e);
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, "dio_delete");
    if (!zh) return sOKAY;
    --iz->total;
    return zh.write();
}

void dio_release(ITEMHNDL handle) {
    if (handle == nullptr) return;
    ITEM_ENTRY *e = entryOf(handle);
    b_vcacheRelease(e->handle);
    putEntry(e);
}

KIV_RETCODE dbiClearDrawerCache(DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    KIV_DRAWER_INFO *di = nullptr;
    const KIV_RETCODE rc = check_drawer_info(drawer, dbi, &di);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    // The cache would discard held entries too, voiding their handles.
    if (di->holds != 0) return KIV_RAISE(dbErr(dbi), eINVFCNSEQ, "dbiClearDrawerCache");
    dio_scan_run_drop(dbi);
    if (di->subcache != nullptr) KIV_TRY(b_vcacheClearSubcache(di->subcache));
    di->subcache_ts = 0;
    return sOKAY;
}

void dio_free_db(KIV_DB db) {
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) {
        DB_INSTANCE &m = db->db_inst[i];
        dio_scan_run_drop(&m);
        if (m.scanRun != nullptr) {
            PSP_FREE_MEM(m.scanRun, db->head.mtag);
            m.scanRun = nullptr;
        }
        if (m.keyRun != nullptr) {
            PSP_FREE_MEM(m.keyRun, db->head.mtag);
            m.keyRun = nullptr;
        }
        if (m.cache != nullptr) {
            // Changes not committed by now are thrown away with the cache.
            (void)b_vcacheDestroy(m.cache);
            m.cache = nullptr;
        }
        dio_forget_drawer_info(&m, nullptr);
        if (m.mapDrawers != nullptr) {
            B_MAP_KEY k = 0;
            B_MAP_VALUE v = 0;
            while (b_uintmapDeleteFirst(m.mapDrawers, &k, &v) == sOKAY) {
                auto *di = reinterpret_cast<KIV_DRAWER_INFO *>(static_cast<uintptr_t>(v));
                dio_free_nodes_at_hand(di, db->head.mtag);
                PSP_FREE_MEM(di, db->head.mtag);
            }
            b_uintmapDestroy(m.mapDrawers);
            m.mapDrawers = nullptr;
        }
        psp_poolDestroy(m.itemEntryPool);
        m.itemEntryPool = nullptr;
    }
}
