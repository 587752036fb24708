// dbo_load.cpp - loading an in-memory database from its twin on disk: every
// item of the chosen drawers of the twin, re-encoded for memory, becomes an
// entry of the in-memory index in the loaded state.
//
// Lock order: the in-memory object's semaphore alone. The twin is opened
// exclusively on a private record, so its calls take no mutex.

#include <cstring>

#include "tfs/embed/save/save_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;
using kiv::tfs::ItemCoder;

constexpr KIV_DRAWER kFirstSystemDrawer = 2;
constexpr KIV_DRAWER kLastSystemDrawer = 4;
constexpr KIV_DRAWER kFirstUserDrawer = 5;

struct LoadCtx {
    DBO *dbo = nullptr; // the in-memory object
    DB_REC twinRec{};
    DBO *dbo_d = nullptr; // the twin
    ItemCoder coder;
    KIV_BUFFER read{}; // an item's blocks that lie across two pages of the pack
    KIV_BOOL_T onlyItemZero = KIV_FALSE;
    KIV_DRAWER drawerId = 0;                   // the drawer being loaded
    ID_INDEX_DRAWER_INFO *memDrawer = nullptr; // its record in memory
    bool memDrawerWasEmpty = false;            // memory held none of its slots when its walk began
    KIV_RETCODE failure = sOKAY;
};

// Turns one item read from the twin (ctx: LoadCtx; bytes, len as the twin
// stores them) into its in-memory bytes, which drawer_entry_mem takes
// (data, data_len).
KIV_RETCODE dbo_encode_for_mem(void *ctx, KIV_SLOT slot, const uint8_t *bytes, uint32_t len,
                               ID_INDEX_DRAWER_ENTRY_MEM *drawer_entry_mem) {
    auto &l = *static_cast<LoadCtx *>(ctx);
    KIV_TRY(kiv::tfs::recodeItem(l.coder, l.drawerId, slot, bytes, len));
    const size_t n = l.coder.out.len;
    drawer_entry_mem->data = nullptr;
    if (n != 0) {
        drawer_entry_mem->data = kiv::tagNewArray<uint8_t>(l.dbo->tag, n, PSP_MEM_PLAIN);
        if (drawer_entry_mem->data == nullptr) return eNOMEMORY;
        std::memcpy(drawer_entry_mem->data, l.coder.out.data.u8, n);
    }
    drawer_entry_mem->data_len = static_cast<uint32_t>(n);
    return sOKAY;
}

// Stores one item read from the twin under its slot, re-encoded, unless
// memory has the slot. The walk hands each slot once, so a drawer that
// memory held nothing of needs no look-up.
KIV_RETCODE storeEntry(LoadCtx &l, KIV_SLOT slot, const uint8_t *bytes, uint32_t len) {
    if (!l.memDrawerWasEmpty) {
        B_MAP_VALUE v = 0;
        const KIV_RETCODE found = b_mapFind(l.memDrawer->map, slot, &v);
        if (found == sOKAY) return sOKAY; // loaded before, or changed in memory since
        if (found != sNOTFOUND) return found;
    }
    PSP_MEMTAG tag = l.dbo->tag;
    auto *e = kiv::tagNew<ID_INDEX_DRAWER_ENTRY_MEM>(tag);
    if (e == nullptr) return eNOMEMORY;
    if (const KIV_RETCODE rc = dbo_encode_for_mem(&l, slot, bytes, len, e); rc != sOKAY) {
        PSP_FREE_MEM(e, tag);
        return rc;
    }
    e->data_version = idindex_get_last_txid(l.dbo->idindex);
    e->drawerId = l.drawerId;
    e->slot = slot;
    e->status = INMEM_STATUS_LOADED;
    const KIV_RETCODE rc = b_mapSet(l.memDrawer->map, slot, reinterpret_cast<uintptr_t>(e));
    if (rc != sOKAY) {
        PSP_FREE_MEM(e->data, tag);
        PSP_FREE_MEM(e, tag);
    }
    return rc;
}

// An item's blocks as the twin stores them. A save writes a drawer's items
// one after the other, so the walk mostly finds them in the page of the
// pack file that the pack layer's read-ahead holds: one read for the page
// instead of one per item. An item across two pages (or reaching past the
// file's end) is read on its own into l.read.
KIV_RETCODE readItem(LoadCtx &l, uint64_t at, uint32_t blocks, const uint8_t **bytes) {
    *bytes = nullptr;
    if (blocks == 0) return sOKAY;
    const uint8_t *view = nullptr;
    uint32_t got = 0;
    const KIV_RETCODE rc = pack_read_view(l.dbo_d->data.d->pack, at, blocks, &view, &got);
    if (rc == sOKAY && got == blocks) {
        *bytes = view;
        return sOKAY;
    }
    if (rc != sOKAY && rc != eNOTFOUND) return rc;
    KIV_TRY(dbo_read_item_data_disk(l.dbo_d, &l.read, at, blocks));
    KIV_ASSERT(l.read.len == size_t{blocks} * PACK_BLOCK_SIZE); // whole blocks read
    *bytes = l.read.data.u8;
    return sOKAY;
}

// One item of the twin's drawer walk: read, re-encoded and stored.
KIV_RETCODE loadItem(void *ctx, KIV_SLOT slot, uint64_t block_offset, uint32_t num_blocks, KIV_BOOL_T *stop) {
    auto *l = static_cast<LoadCtx *>(ctx);
    if (l->onlyItemZero) {
        *stop = KIV_TRUE; // the walk runs from the lowest slot up
        if (slot != 0) return sOKAY;
    }
    const uint8_t *bytes = nullptr;
    KIV_RETCODE rc = readItem(*l, block_offset, num_blocks, &bytes);
    if (rc == sOKAY) rc = storeEntry(*l, slot, bytes, num_blocks * PACK_BLOCK_SIZE);
    if (rc != sOKAY) {
        l->failure = rc;
        *stop = KIV_TRUE;
    }
    return rc;
}

bool wanted(KIV_DRAWER d, KIV_BOOL_T loadSysFiles) {
    return loadSysFiles ? d >= kFirstSystemDrawer && d <= kLastSystemDrawer : d >= kFirstUserDrawer;
}

// Walks the twin's drawers in ascending order and loads the wanted ones.
KIV_RETCODE loadDrawers(LoadCtx &l, KIV_BOOL_T loadSysFiles) {
    ID_INDEX *twin = l.dbo_d->idindex;
    B_MAP_KEY dk = 0;
    B_MAP_VALUE dv = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(twin->mapDrawers, &dk, &dv); rc == sOKAY;
         rc = b_uintmapNext(twin->mapDrawers, &dk, &dv)) {
        auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(dv);
        if (!wanted(drawer->drawerID, loadSysFiles)) continue;
        l.drawerId = drawer->drawerID;
        KIV_TRY(idindex_access_drawer(l.dbo->idindex, l.drawerId, &l.memDrawer));
        KIV_ASSERT(l.memDrawer != nullptr); // no system drawer is drawer 0
        uint32_t held = 0;
        KIV_TRY(b_mapCount(l.memDrawer->map, &held));
        l.memDrawerWasEmpty = held == 0;
        const KIV_RETCODE walked = idindex_request_vacuum_range_disk(twin, drawer, loadItem, &l);
        if (l.failure != sOKAY) return l.failure;
        KIV_TRY(walked);
    }
    return sOKAY;
}

KIV_RETCODE loadWith(LoadCtx &l, KIV_BOOL_T loadSysFiles, const char *catalogJSON, KIV_ENCRYPT enc) {
    {
        // An index that was never initialized starts empty; the load fills it.
        SemLock lock(l.dbo->sem, LockRank::TfsObject);
        KIV_TRY(lock.status());
        if (l.dbo->idindex->data.m.needsInit) l.dbo->idindex->data.m.needsInit = KIV_FALSE;
    }
    KIV_TRY(kiv::tfs::coderInit(l.coder, catalogJSON));
    b_buffInit(&l.read, l.coder.tag);
    KIV_TRY(kiv::tfs::twinOpen(&l.twinRec, KIV_FALSE, &l.dbo_d));
    // The keys come from the twin's item zeros.
    KIV_TRY(dboSetupEncInfo(&l.coder.drawerMap, l.coder.sch, &l.coder.compress_buffer, l.coder.decoder,
                            &l.coder.decode_buffer, l.coder.lzma, l.dbo_d, enc, l.coder.tag));
    SemLock lock(l.dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    return loadDrawers(l, loadSysFiles);
}

// Releases everything of a load (ctx: LoadCtx), closing the twin.
void dbo_load_free(void *ctx) {
    auto &l = *static_cast<LoadCtx *>(ctx);
    dbo_free(l.dbo_d);
    l.dbo_d = nullptr;
    if (l.coder.tag != nullptr) b_buffTerm(&l.read);
    kiv::tfs::coderFree(l.coder);
}

} // namespace

extern "C" {

KIV_RETCODE dbo_load(DBO *dbo, KIV_BOOL_T loadSysFiles, KIV_BOOL_T onlyItemZero, const char *catalogJSON,
                     KIV_ENCRYPT enc, DB_REC *db) {
    if (dbo == nullptr || db == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_MEM) return eINVARG;
    LoadCtx l;
    l.dbo = dbo;
    l.twinRec = kiv::tfs::twinRecord(db);
    l.onlyItemZero = onlyItemZero;
    const KIV_RETCODE rc = loadWith(l, loadSysFiles, catalogJSON, enc);
    dbo_load_free(&l);
    return rc;
}

} // extern "C"
