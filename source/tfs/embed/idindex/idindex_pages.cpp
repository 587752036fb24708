/*
 * idindex_pages.cpp - ID-index pages through the page cache: the cache's
 * loader and write-back, holding and releasing pages, and making, emptying
 * and freeing the cache.
 *
 * A page carries its own "modified" mark and always goes back to the cache
 * as clean, so that the cache keeps to its size by evicting changed pages
 * too; the write-back writes a marked page before it is freed. Pages are
 * only ever created one past the last (num_pages), so the files grow in
 * order; a page beyond the files that exist makes the write-back create the
 * missing files first, in order, each made durable in the directory unless
 * the database is unsafe.
 */
#include <fcntl.h>
#include <string.h>

#include <initializer_list>

#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"

namespace {

ID_INDEX_PAGE_ENTRY *entryOf(BCACHE_HANDLE handle) {
    return static_cast<ID_INDEX_PAGE_ENTRY *>(static_cast<CACHE_ENTRY *>(handle)->data);
}

// Creates and lists the next ID-index file.
KIV_RETCODE createNextFile(ID_INDEX *ix) {
    ID_INDEX_DISK &d = ix->data.d;
    char name[32];
    (void)psp_snprintf(name, sizeof name, "i%08X.idindex", d.num_files); // always fits
    FILE_REC *rec = nullptr;
    KIV_TRY(getFileRec(name, O_RDWR | O_CREAT, ix->db, &rec));
    const KIV_RETCODE rc = idindex_add_file_to_list(ix, rec);
    if (rc != sOKAY) {
        if (rec->count == 0) freeFileRec(rec);
        return rc;
    }
    // A user that syncs its flushes may share the database with one that
    // does not: the flush that syncs the files makes them durable in the
    // directory then.
    if (ix->db->config.durability == KIV_TRANS_UNSAFE) {
        ix->data.d.dirSyncPending = KIV_TRUE;
        return sOKAY;
    }
    return psp_dirSync(ix->db->path);
}

} // namespace

extern "C" {

uint32_t idindex_cache_pages(uint32_t idindex_cache_size) {
    const uint32_t pages = idindex_cache_size >> 16;
    return pages < IDINDEX_MIN_CACHE_PAGES ? IDINDEX_MIN_CACHE_PAGES : pages;
}

KIV_RETCODE idindex_page_loader(BCACHE_ID id, void **entry, void *ctx) {
    auto *ix = static_cast<ID_INDEX *>(ctx);
    if (ix == nullptr || entry == nullptr) return eINVNULLARG;
    ID_INDEX_DISK &d = ix->data.d;
    if (id > d.num_pages) return eTFS_INVIDINDEX;
    auto *e = kiv::tagNew<ID_INDEX_PAGE_ENTRY>(ix->tag);
    if (e == nullptr) return eNOMEMORY;
    // A new page is all zero: the arena's pages are, without a memset.
    uint8_t *page = nullptr;
    if (id == d.num_pages) {
        const KIV_RETCODE rc = kiv::tfs::arenaTakeZeroPage(ix, &page);
        if (rc != sOKAY && rc != sNOTFOUND) {
            psp_freeMem(e, ix->tag, __FILE__, __LINE__);
            return rc;
        }
        e->from_arena = page != nullptr ? KIV_TRUE : KIV_FALSE;
    }
    if (page == nullptr) page = kiv::tagNewArray<uint8_t>(ix->tag, IDINDEX_PAGE_SIZE, PSP_MEM_PLAIN);
    if (page == nullptr) {
        psp_freeMem(e, ix->tag, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    e->page = page;
    if (id < d.num_pages) {
        const uint64_t file = kiv::tfs::idindexFileOfPage(id);
        size_t got = 0;
        const uint64_t at = kiv::tfs::idindexOffsetOfPage(id);
        if (file < d.num_files) got = psp_fileSeekRead(d.files[file]->desc, at, page, IDINDEX_PAGE_SIZE);
        // A page the files do not fully hold reads as empty: entries of 0
        // are empty slots. A page they hold whose read failed is no empty
        // page: taken as one, the next change of the page would write it
        // back without every entry it held.
        if (got != IDINDEX_PAGE_SIZE && file < d.num_files &&
            psp_fileLength(d.files[file]->desc) >= static_cast<PSP_FILE_OFFSET>(at + IDINDEX_PAGE_SIZE)) {
            idindex_release_page_entry(ix, e);
            return eBADREAD;
        }
        if (got != IDINDEX_PAGE_SIZE) memset(page, 0, IDINDEX_PAGE_SIZE);
        e->modified = KIV_FALSE;
    } else {
        if (e->from_arena == KIV_FALSE) memset(page, 0, IDINDEX_PAGE_SIZE);
        e->modified = KIV_TRUE;
        ++d.num_pages;
        if (d.extra_pages != 0) --d.extra_pages;
    }
    *entry = e;
    return sOKAY;
}

KIV_RETCODE idindex_page_zapper(BCACHE_ID id, void *entry, KIV_BOOL_T free_entry, void *ctx) {
    auto *ix = static_cast<ID_INDEX *>(ctx);
    auto *e = static_cast<ID_INDEX_PAGE_ENTRY *>(entry);
    if (ix == nullptr || e == nullptr) return eINVNULLARG;
    if (e->modified) {
        ID_INDEX_DISK &d = ix->data.d;
        const uint64_t file = kiv::tfs::idindexFileOfPage(id);
        while (file >= d.num_files) KIV_TRY(createNextFile(ix));
        if (psp_fileSeekWrite(d.files[file]->desc, kiv::tfs::idindexOffsetOfPage(id), e->page, IDINDEX_PAGE_SIZE) !=
            IDINDEX_PAGE_SIZE)
            return eTFS_INVIDINDEX;
        e->modified = KIV_FALSE;
    }
    if (free_entry) idindex_release_page_entry(ix, e);
    return sOKAY;
}

void idindex_release_page_entry(ID_INDEX *id_index, ID_INDEX_PAGE_ENTRY *entry) {
    if (id_index == nullptr || entry == nullptr) return;
    if (entry->from_arena != KIV_FALSE)
        kiv::tfs::arenaGiveBack(id_index, entry->page);
    else
        psp_freeMem(entry->page, id_index->tag, __FILE__, __LINE__);
    psp_freeMem(entry, id_index->tag, __FILE__, __LINE__);
}

KIV_RETCODE idindex_pages_alloc(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->db == nullptr) return eINVNULLARG;
    // No mutex: the cache, its loader and write-back (the index's tag, page
    // count and files) are used under the index's guard only.
    return b_cacheCreate(idindex_cache_pages(id_index->db->config.idindex_cache_size), idindex_page_loader,
                         idindex_page_zapper, id_index->tag, KIV_FALSE, id_index, &id_index->data.d.cache);
}

KIV_RETCODE idindex_pages_free(ID_INDEX *id_index, KIV_BOOL_T write_back) {
    if (id_index == nullptr) return eINVNULLARG;
    BCACHE cache = id_index->data.d.cache;
    if (cache == nullptr) return sOKAY;
    KIV_RETCODE first = sOKAY;
    // The cache leaves the pages to their owner when it goes without a flush.
    for (CACHE_ENTRY *list : {cache->lru, cache->modified_lru}) {
        for (CACHE_ENTRY *c = list; c != nullptr; c = c->next_lru) {
            if (write_back) {
                const KIV_RETCODE rc = idindex_page_zapper(c->id, c->data, KIV_FALSE, id_index);
                if (rc != sOKAY && first == sOKAY) first = rc;
            }
            idindex_release_page_entry(id_index, static_cast<ID_INDEX_PAGE_ENTRY *>(c->data));
            c->data = nullptr;
        }
    }
    b_cacheDestroy(KIV_FALSE, cache);
    id_index->data.d.cache = nullptr;
    kiv::tfs::arenaFree(id_index); // every page is given back
    return first;
}

KIV_RETCODE idindex_pages_initialize(ID_INDEX *id_index) {
    KIV_TRY(idindex_pages_free(id_index, KIV_FALSE));
    return idindex_pages_alloc(id_index);
}

KIV_RETCODE idindex_access_page(ID_INDEX *id_index, uint64_t page_index, KIV_BOOL_T add, BCACHE_HANDLE *handle,
                                uint8_t **page) {
    if (id_index == nullptr || handle == nullptr || page == nullptr) return eINVNULLARG;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    *handle = nullptr;
    *page = nullptr;
    if (!add && page_index >= id_index->data.d.num_pages) return sNOTFOUND;
    void *data = nullptr;
    BCACHE_HANDLE h = nullptr;
    KIV_TRY(b_cacheGetEntry(page_index, &data, &h, id_index->data.d.cache));
    auto *e = static_cast<ID_INDEX_PAGE_ENTRY *>(data);
    e->handle = h;
    *handle = h;
    *page = e->page;
    return sOKAY;
}

void idindex_release_page(ID_INDEX *id_index, BCACHE_HANDLE handle, KIV_BOOL_T modified) {
    if (id_index == nullptr || handle == nullptr) return;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    if (modified) entryOf(handle)->modified = KIV_TRUE;
    b_cacheReleaseEntry(handle, KIV_FALSE, id_index->data.d.cache);
}

} // extern "C"
