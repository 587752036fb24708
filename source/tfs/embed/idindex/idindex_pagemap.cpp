/*
 * idindex_pagemap.cpp - which page holds which part of a drawer: the
 * drawer's map from page sequence to page id, the directory pages that
 * record the same on disk, handing out, creating and freeing page ids, and
 * the used counts kept at the head of each page.
 *
 * Page ids are handed out before the page exists (the commit gives each page
 * it needs an id, writes the items, then creates the pages); extra_pages
 * counts those beyond the last page. A page always comes into being after
 * every page before it, so the files only ever grow at their end.
 */
#include <string.h>

#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::directoryEntryOfPage;
using kiv::tfs::directoryOfPage;
using kiv::tfs::isDirectoryPage;

uint8_t *dirEntryBytes(uint8_t *page, uint64_t pageID) {
    return page + IDINDEX_DIR_ENTRIES_OFFSET + size_t{directoryEntryOfPage(pageID)} * IDINDEX_DIR_ENTRY_SIZE;
}

// Writes the directory entry of pageID (drawer 0: free) and keeps the
// directory's count of pages in use.
KIV_RETCODE writeDirEntry(ID_INDEX *ix, uint64_t pageID, KIV_DRAWER drawerID, uint64_t seq) {
    if (isDirectoryPage(pageID)) return eDBCORRUPTED;
    const uint64_t dir = directoryOfPage(pageID);
    KIV_TRY(kiv::tfs::createPagesUpTo(ix, dir));
    BCACHE_HANDLE h = nullptr;
    uint8_t *page = nullptr;
    KIV_TRY(idindex_access_page(ix, dir, KIV_FALSE, &h, &page));
    KIV_BOOL_T isNew = KIV_FALSE;
    const KIV_RETCODE rc = idindex_check_dir_page(page, &isNew);
    if (rc != sOKAY) {
        idindex_release_page(ix, h, KIV_FALSE);
        return rc;
    }
    if (isNew) idindex_init_dir_page(page);
    uint8_t *e = dirEntryBytes(page, pageID);
    const bool wasUsed = kiv::tfs::getBE32(e) != IDINDEX_DRAWER_FREE;
    const bool isUsed = drawerID != IDINDEX_DRAWER_FREE;
    kiv::tfs::putBE32(e, drawerID);
    kiv::tfs::putBE32(e + 4, 0);
    kiv::tfs::putBE64(e + 8, isUsed ? seq : 0);
    uint32_t used = kiv::tfs::getBE32(page + IDINDEX_DIR_NUM_USED_OFFSET);
    if (isUsed && !wasUsed) ++used;
    if (!isUsed && wasUsed && used != 0) --used;
    kiv::tfs::putBE32(page + IDINDEX_DIR_NUM_USED_OFFSET, used);
    idindex_release_page(ix, h, KIV_TRUE);
    return sOKAY;
}

// Where the used count of a page lives: a drawer page or usage page at 0, a
// directory page at 4.
uint32_t countOffset(const ID_INDEX_DRAWER_INFO *drawer) {
    return drawer == nullptr ? IDINDEX_DIR_NUM_USED_OFFSET : IDINDEX_PAGE_NUM_USED_OFFSET;
}

// The page id whose count (drawer, seq) names; sNOTFOUND when there is none.
KIV_RETCODE countedPage(ID_INDEX *ix, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint64_t *pageID,
                        ID_INDEX_PAGE_REQUESTED page_requested, void *request_context) {
    if (drawer == nullptr) {
        *pageID = seq << 12;
        return *pageID < ix->data.d.num_pages ? sOKAY : sNOTFOUND;
    }
    return idindex_find_page(drawer, seq, pageID, page_requested, request_context);
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE createPagesUpTo(ID_INDEX *ix, uint64_t pageID) {
    ID_INDEX_DISK &d = ix->data.d;
    while (d.num_pages <= pageID) {
        const uint64_t p = d.num_pages;
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_TRY(idindex_access_page(ix, p, KIV_TRUE, &h, &page)); // made empty and to be written
        if (isDirectoryPage(p)) idindex_init_dir_page(page);
        idindex_release_page(ix, h, KIV_TRUE);
    }
    return sOKAY;
}

KIV_RETCODE holdDrawerPage(ID_INDEX *ix, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, BCACHE_HANDLE *handle,
                           uint8_t **page, uint64_t *pageID, ID_INDEX_PAGE_REQUESTED page_requested,
                           void *request_context) {
    *handle = nullptr;
    *page = nullptr;
    if (drawer == nullptr) return sNOTFOUND;
    uint64_t id = 0;
    KIV_TRY(idindex_find_page(drawer, seq, &id, page_requested, request_context));
    if (isDirectoryPage(id)) return eDBCORRUPTED;
    if (pageID != nullptr) *pageID = id;
    return idindex_access_page(ix, id, KIV_FALSE, handle, page);
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE idindex_find_page(ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint64_t *pageID,
                              ID_INDEX_PAGE_REQUESTED page_requested, void *request_context) {
    if (drawer == nullptr || pageID == nullptr) return eINVNULLARG;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(drawer->id_index));
    B_MAP_VALUE v = 0;
    KIV_RETCODE rc = b_mapFind(drawer->map, seq, &v);
    if (rc == sNOTFOUND && page_requested != nullptr) {
        uint64_t id = IDINDEX_NO_PAGE;
        KIV_TRY(page_requested(drawer->drawerID, seq, request_context, &id));
        KIV_TRY(b_mapSet(drawer->map, seq, id)); // eNOMEMORY, not a broken index
        v = id;
        rc = sOKAY;
    }
    if (rc != sOKAY) return rc;
    if (v == IDINDEX_NO_PAGE) return sNOTFOUND;
    *pageID = v;
    return sOKAY;
}

KIV_RETCODE idindex_sequence_page(ID_INDEX *id_index, KIV_DRAWER drawerID, uint64_t seq, uint64_t *pageID) {
    if (id_index == nullptr || pageID == nullptr) return eINVNULLARG;
    if (drawerID == IDINDEX_DRAWER_FREE) return eINVARG;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(idindex_access_drawer(id_index, drawerID, &drawer));
    B_MAP_VALUE v = 0;
    if (b_mapFind(drawer->map, seq, &v) == sOKAY && v != IDINDEX_NO_PAGE) {
        *pageID = v;
        return sOKAY;
    }
    ID_INDEX_DISK &d = id_index->data.d;
    B_MAP_KEY freeId = 0;
    uint64_t id = 0;
    uint64_t extra = 0;
    bool reused = false;
    if (b_uintmapFirst(d.unusedPages, &freeId, nullptr) == sOKAY) {
        id = freeId;
        reused = true;
    } else {
        id = d.num_pages + d.extra_pages;
        extra = 1;
        if (isDirectoryPage(id)) {
            ++id; // a directory page is never a drawer's
            extra = 2;
        }
    }
    KIV_TRY(b_mapSet(drawer->map, seq, id));
    if (reused)
        (void)b_uintmapDelete(d.unusedPages, freeId, nullptr); // found just before
    else
        d.extra_pages += extra;
    *pageID = id;
    return sOKAY;
}

KIV_RETCODE idindex_create_page(ID_INDEX *id_index, KIV_DRAWER drawerID, uint64_t seq, uint64_t pageID) {
    if (id_index == nullptr) return eINVNULLARG;
    if (isDirectoryPage(pageID) || pageID == IDINDEX_NO_PAGE) return eDBCORRUPTED;
    if (drawerID == IDINDEX_DRAWER_FREE) return eINVARG;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(idindex_access_drawer(id_index, drawerID, &drawer));
    const bool made = pageID >= id_index->data.d.num_pages; // brought into being all zero just below
    KIV_TRY(kiv::tfs::createPagesUpTo(id_index, pageID));
    KIV_TRY(writeDirEntry(id_index, pageID, drawerID, seq));
    // A reused id may still hold what its last drawer left.
    if (!made) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_TRY(idindex_access_page(id_index, pageID, KIV_FALSE, &h, &page));
        memset(page, 0, IDINDEX_PAGE_SIZE);
        idindex_release_page(id_index, h, KIV_TRUE);
    }
    (void)b_uintmapDelete(id_index->data.d.unusedPages, pageID, nullptr); // usually taken already
    return b_mapSet(drawer->map, seq, pageID);
}

KIV_RETCODE idindex_destroy_page(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint64_t pageID) {
    if (id_index == nullptr || drawer == nullptr) return eINVNULLARG;
    B_MAP_VALUE v = 0;
    KIV_TRY(b_mapFind(drawer->map, seq, &v));
    KIV_TRY(writeDirEntry(id_index, pageID, IDINDEX_DRAWER_FREE, 0));
    // A commit destroys pages after its mark, where nothing may fail for
    // want of memory: a free id that cannot be noted is not reused until the
    // next open finds it free in the directory.
    (void)b_uintmapSet(id_index->data.d.unusedPages, pageID, 1);
    KIV_TRY(b_mapDelete(drawer->map, seq, nullptr));
    uint32_t left = 0;
    KIV_TRY(b_mapCount(drawer->map, &left));
    // A drawer that snapshots still cover keeps its record (and their saved
    // entries) until they end.
    if (left == 0 && !kiv::tfs::drawerInUseBySnapshots(drawer)) idindex_free_drawer(drawer);
    return sOKAY;
}

KIV_RETCODE idindex_redoAllocIdPage(void *ctx, KIV_DRAWER drawerID, uint64_t seq, uint64_t pageID) {
    auto *ix = static_cast<ID_INDEX *>(ctx);
    if (ix == nullptr) return eINVNULLARG;
    return writeDirEntry(ix, pageID, drawerID, seq);
}

KIV_RETCODE idindex_get_num_used(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint32_t *num_used,
                                 uint64_t *pageID, ID_INDEX_PAGE_REQUESTED page_requested, void *request_context) {
    if (id_index == nullptr || num_used == nullptr) return eINVNULLARG;
    *num_used = 0;
    uint64_t id = IDINDEX_NO_PAGE;
    const KIV_RETCODE found = countedPage(id_index, drawer, seq, &id, page_requested, request_context);
    if (pageID != nullptr) *pageID = found == sOKAY ? id : IDINDEX_NO_PAGE;
    if (found == sNOTFOUND) return sOKAY;
    KIV_TRY(found);
    BCACHE_HANDLE h = nullptr;
    uint8_t *page = nullptr;
    const KIV_RETCODE rc = idindex_access_page(id_index, id, KIV_FALSE, &h, &page);
    if (rc == sNOTFOUND) return sOKAY; // handed out, not created yet
    KIV_TRY(rc);
    *num_used = kiv::tfs::getBE32(page + countOffset(drawer));
    idindex_release_page(id_index, h, KIV_FALSE);
    return sOKAY;
}

KIV_RETCODE idindex_set_num_used(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint32_t num_used) {
    if (id_index == nullptr) return eINVNULLARG;
    uint64_t id = 0;
    KIV_TRY(countedPage(id_index, drawer, seq, &id, nullptr, nullptr));
    BCACHE_HANDLE h = nullptr;
    uint8_t *page = nullptr;
    KIV_TRY(idindex_access_page(id_index, id, KIV_FALSE, &h, &page));
    kiv::tfs::putBE32(page + countOffset(drawer), num_used);
    idindex_release_page(id_index, h, KIV_TRUE);
    return sOKAY;
}

} // extern "C"
