/*
 * idindex_slots.cpp - the item entries of a database on disk: reading a
 * slot (live, or as a snapshot saw it), changing and emptying it, and
 * finding the first slot of a range that holds an item.
 *
 * A change saves the old entry for the snapshots that may still read it
 * before it writes the new one, and writes nothing when the new entry cannot
 * be encoded. A slot is empty when its entry is 0; an item of 0 bytes keeps
 * its address with size 0 (item data never lies at address 0, which holds
 * the initialize mark), and deleting writes 0.
 */
#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::entryOfSlot;
using kiv::tfs::itemEntryOffset;
using kiv::tfs::pageSeqOfSlot;

// The saved entry that a reader at version sees for the slot, or NULL.
const SNAPSHOT_ENTRY_DISK *savedEntry(const ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version) {
    // Version 0 asks for the live entry, so the saved entries are not searched at all; a change
    // uses this to reach the page itself.
    if (version == 0 || drawer == nullptr || drawer->btSnapshotEntries == nullptr) return nullptr;
    SNAPSHOT_ENTRY_DISK probe{};
    probe.slot = slot;
    probe.version = version;
    const auto *e = static_cast<const SNAPSHOT_ENTRY_DISK *>(b_btFindOrNext(drawer->btSnapshotEntries, &probe));
    // The search may land on an entry of a later slot: when a probe for slot 7 lands on slot 8,
    // nothing saved applies to slot 7, and NULL sends the caller to the page.
    return e != nullptr && e->slot == slot ? e : nullptr;
}

} // namespace

extern "C" {

// Gives the raw entry of a slot, from the saved entries when one fits version, otherwise from the
// page. In the second case the page stays held through the handle, and the caller must end with
// idindex_write_entry or idindex_release_entry.
KIV_RETCODE idindex_access_entry(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version,
                                 ID_INDEX_ENTRY_HANDLE *handle, uint64_t *entry, ID_INDEX_PAGE_REQUESTED page_requested,
                                 void *request_context) {
    if (id_index == nullptr || drawer == nullptr || handle == nullptr || entry == nullptr) return eINVNULLARG;
    *handle = ID_INDEX_ENTRY_HANDLE{};
    handle->drawer = drawer;
    handle->slot = slot;
    handle->seq = pageSeqOfSlot(slot);
    handle->offset = entryOfSlot(slot);
    // A saved entry leaves page_handle null: there is no page to release, and idindex_write_entry
    // refuses such a handle, so what a snapshot saw cannot be written over the live entry.
    if (const SNAPSHOT_ENTRY_DISK *saved = savedEntry(drawer, slot, version)) {
        *entry = saved->entry;
        return sOKAY;
    }
    uint8_t *page = nullptr;
    KIV_TRY(kiv::tfs::holdDrawerPage(id_index, drawer, handle->seq, &handle->page_handle, &page, nullptr,
                                     page_requested, request_context));
    handle->drawer_page = page;
    *entry = kiv::tfs::getBE64(page + itemEntryOffset(handle->offset));
    return sOKAY;
}

// Ends the hold whether or not the entry can be encoded; a failed encoding leaves the page bytes
// alone and adds no modified mark. The caller must not release the handle's page again.
KIV_RETCODE idindex_write_entry(ID_INDEX *id_index, ID_INDEX_ENTRY_HANDLE *handle, uint64_t block_offset,
                                uint32_t num_blocks) {
    if (id_index == nullptr || handle == nullptr || handle->page_handle == nullptr) return eINVNULLARG;
    uint64_t e = 0;
    const KIV_RETCODE rc = idindex_entry_encode(block_offset, num_blocks, &e);
    if (rc == sOKAY) kiv::tfs::putBE64(handle->drawer_page + itemEntryOffset(handle->offset), e);
    idindex_release_page(id_index, handle->page_handle, rc == sOKAY ? KIV_TRUE : KIV_FALSE);
    handle->page_handle = nullptr;
    handle->drawer_page = nullptr;
    return rc;
}

void idindex_release_entry(ID_INDEX *id_index, ID_INDEX_ENTRY_HANDLE *handle) {
    if (id_index == nullptr || handle == nullptr) return;
    // A handle filled from a saved entry has no page, and idindex_release_page returns at once for
    // a null one.
    idindex_release_page(id_index, handle->page_handle, KIV_FALSE);
    handle->page_handle = nullptr;
    handle->drawer_page = nullptr;
}

// The outputs are preset to "deleted", so each early sOKAY below reports an empty slot. An error
// code also leaves them that way, so the caller must look at the return code before trusting
// deleted.
KIV_RETCODE idindex_lookup_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version,
                                KIV_BOOL_T *deleted, uint64_t *block_offset, uint32_t *num_blocks,
                                ID_INDEX_PAGE_REQUESTED page_requested, void *request_context) {
    if (id_index == nullptr || deleted == nullptr || block_offset == nullptr || num_blocks == nullptr)
        return eINVNULLARG;
    *deleted = KIV_TRUE;
    *block_offset = IDINDEX_DELETED_OFFSET;
    *num_blocks = 0;
    if (drawer == nullptr) return sOKAY;
    ID_INDEX_ENTRY_HANDLE h{};
    uint64_t e = 0;
    const KIV_RETCODE rc =
        idindex_access_entry(id_index, drawer, slot, version, &h, &e, page_requested, request_context);
    if (rc == sNOTFOUND) return sOKAY; // no page: nothing was ever stored there
    KIV_TRY(rc);
    // The entry was copied into e, so the page can go before decoding, and a decode that fails
    // leaves nothing held.
    idindex_release_entry(id_index, &h);
    if (e == 0) return sOKAY;
    ID_INDEX_DRAWER_ENTRY d{};
    KIV_TRY(idindex_entry_decode(e, &d));
    *deleted = KIV_FALSE;
    *block_offset = d.block_offset;
    *num_blocks = d.num_blocks;
    return sOKAY;
}

// Same answer as idindex_lookup_disk without a page request, but the page stays held in run
// between calls, so neighbouring slots cost one page access. The caller ends with
// idindex_end_run_disk.
KIV_RETCODE idindex_lookup_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run, ID_INDEX_DRAWER_INFO *drawer,
                                    KIV_SLOT slot, TXID version, KIV_BOOL_T *deleted, uint64_t *block_offset,
                                    uint32_t *num_blocks) {
    if (id_index == nullptr || run == nullptr || deleted == nullptr || block_offset == nullptr || num_blocks == nullptr)
        return eINVNULLARG;
    *deleted = KIV_TRUE;
    *block_offset = IDINDEX_DELETED_OFFSET;
    *num_blocks = 0;
    if (drawer == nullptr) return sOKAY;
    uint64_t e = 0;
    // A saved entry answers without touching the run, so the page held for earlier slots stays
    // ready for the next one.
    if (const SNAPSHOT_ENTRY_DISK *saved = savedEntry(drawer, slot, version)) {
        e = saved->entry;
    } else {
        const uint64_t seq = pageSeqOfSlot(slot);
        if (run->page_handle == nullptr || run->drawer != drawer || run->seq != seq) {
            // Ending the old hold first keeps a run to one page and hands on its modified mark. If
            // the next page is then missing, the run is left empty rather than pointing at the old
            // page.
            idindex_end_run_disk(id_index, run);
            BCACHE_HANDLE h = nullptr;
            uint8_t *page = nullptr;
            const KIV_RETCODE rc =
                kiv::tfs::holdDrawerPage(id_index, drawer, seq, &h, &page, nullptr, nullptr, nullptr);
            if (rc == sNOTFOUND) return sOKAY; // no page: nothing was ever stored there
            KIV_TRY(rc);
            run->page_handle = h;
            run->drawer_page = page;
            run->drawer = drawer;
            run->seq = seq;
        }
        e = kiv::tfs::getBE64(run->drawer_page + itemEntryOffset(entryOfSlot(slot)));
    }
    if (e == 0) return sOKAY;
    ID_INDEX_DRAWER_ENTRY d{};
    KIV_TRY(idindex_entry_decode(e, &d));
    *deleted = KIV_FALSE;
    *block_offset = d.block_offset;
    *num_blocks = d.num_blocks;
    return sOKAY;
}

// The page must already exist: with no page request, a sequence without a page, or with an id
// handed out but not yet created, returns sNOTFOUND.
KIV_RETCODE idindex_set_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, uint64_t block_offset,
                             uint32_t num_blocks) {
    if (id_index == nullptr || drawer == nullptr) return eINVNULLARG;
    uint64_t probe = 0;
    KIV_TRY(idindex_entry_encode(block_offset, num_blocks, &probe)); // nothing saved in vain
    ID_INDEX_ENTRY_HANDLE h{};
    uint64_t old = 0;
    // Version 0 makes sure the entry comes from the page, which the write at the end needs to have
    // held.
    KIV_TRY(idindex_access_entry(id_index, drawer, slot, 0, &h, &old, nullptr, nullptr));
    ID_INDEX_DRAWER_ENTRY was{};
    KIV_RETCODE rc = old == 0 ? sOKAY : idindex_entry_decode(old, &was);
    // For an empty slot, was is still all zero, so offset 0 and size 0 are what gets passed on as
    // the old state.
    if (rc == sOKAY) rc = drawer_cache_changed_entry_disk(drawer, slot, was.block_offset, was.num_blocks);
    if (rc != sOKAY) {
        idindex_release_entry(id_index, &h);
        return rc;
    }
    return idindex_write_entry(id_index, &h, block_offset, num_blocks);
}

KIV_RETCODE idindex_delete_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot) {
    // Goes through the same path as a change, so the old entry is saved for snapshots first, and a
    // drawer without the page gives sNOTFOUND.
    return idindex_set_disk(id_index, drawer, slot, 0, 0);
}

// Must follow the last call on a run, also after one that failed: the changes made in the held
// page are marked for write-back only here. The cleared run can be used again.
void idindex_end_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run) {
    if (id_index == nullptr || run == nullptr) return;
    if (run->page_handle != nullptr) idindex_release_page(id_index, run->page_handle, run->modified);
    *run = ID_INDEX_SET_RUN{};
}

// Like idindex_set_disk, but keeps the page held in run for the next slot. An error in encoding,
// decoding or saving leaves the page held with its earlier changes.
KIV_RETCODE idindex_set_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot,
                                 uint64_t block_offset, uint32_t num_blocks) {
    if (id_index == nullptr || run == nullptr || drawer == nullptr) return eINVNULLARG;
    uint64_t e = 0;
    KIV_TRY(idindex_entry_encode(block_offset, num_blocks, &e)); // nothing saved in vain
    const uint64_t seq = pageSeqOfSlot(slot);
    if (run->page_handle == nullptr || run->drawer != drawer || run->seq != seq) {
        idindex_end_run_disk(id_index, run);
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_TRY(kiv::tfs::holdDrawerPage(id_index, drawer, seq, &h, &page, nullptr, nullptr, nullptr));
        run->page_handle = h;
        run->drawer_page = page;
        run->drawer = drawer;
        run->seq = seq;
    }
    uint8_t *at = run->drawer_page + itemEntryOffset(entryOfSlot(slot));
    const uint64_t old = kiv::tfs::getBE64(at);
    ID_INDEX_DRAWER_ENTRY was{};
    if (old != 0) KIV_TRY(idindex_entry_decode(old, &was));
    // Has to come before the write: once the new bytes are in the page, the old entry is gone for
    // snapshots.
    KIV_TRY(drawer_cache_changed_entry_disk(drawer, slot, was.block_offset, was.num_blocks));
    kiv::tfs::putBE64(at, e);
    run->modified = KIV_TRUE;
    return sOKAY;
}

// Walks from first to last, both included, downwards when last is below first, and gives the item
// nearest to first. It reads live entries only; saved ones play no part.
KIV_RETCODE idindex_find_first_undeleted_slot_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT first,
                                                   KIV_SLOT last, KIV_SLOT *found) {
    if (id_index == nullptr || found == nullptr) return eINVNULLARG;
    if (drawer == nullptr) return sNOTFOUND;
    const bool up = last >= first;
    KIV_SLOT slot = first;
    for (;;) {
        const uint64_t seq = pageSeqOfSlot(slot);
        // The last slot of this page in the walk's direction, bounded by last.
        const KIV_SLOT pageFirst = seq * IDINDEX_PAGE_ENTRIES;
        const KIV_SLOT pageLast = pageFirst + IDINDEX_PAGE_ENTRIES - 1;
        // Example: from slot 10 down to 3, both on page 0, pageFirst is 0, so stop is 3; with last
        // on an earlier page, stop would be pageFirst.
        const KIV_SLOT stop = up ? (pageLast < last ? pageLast : last) : (pageFirst > last ? pageFirst : last);
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        const KIV_RETCODE rc = kiv::tfs::holdDrawerPage(id_index, drawer, seq, &h, &page, nullptr, nullptr, nullptr);
        // A page that is missing counts as empty and the walk goes on; other errors end it.
        if (rc != sOKAY && rc != sNOTFOUND) return rc;
        if (rc == sOKAY) {
            KIV_RETCODE answer = sNOTFOUND;
            for (KIV_SLOT s = slot;; s = up ? s + 1 : s - 1) {
                const uint64_t e = kiv::tfs::getBE64(page + itemEntryOffset(entryOfSlot(s)));
                // An entry with its top bit set ends the search with an error instead of being
                // passed over or reported as an item. Breaking out, not returning, lets the page
                // be released below.
                if ((e >> 63) != 0) {
                    answer = eNOTIMPLEMENTED;
                    break;
                }
                if (e != 0) {
                    *found = s;
                    answer = sOKAY;
                    break;
                }
                // Tested after the slot is read, so stop itself is looked at and s never steps
                // past it.
                if (s == stop) break;
            }
            idindex_release_page(id_index, h, KIV_FALSE);
            if (answer != sNOTFOUND) return answer;
        }
        if (stop == last) return sNOTFOUND;
        slot = up ? stop + 1 : stop - 1;
        // Pages the drawer does not have hold nothing: go on at the next
        // page it has in the walk's direction, so that a wide range over
        // few pages costs only those pages.
        B_MAP_KEY next = pageSeqOfSlot(slot);
        B_MAP_VALUE pageID = 0;
        const KIV_RETCODE more =
            up ? b_mapFindOrNext(drawer->map, &next, &pageID) : b_mapFindOrPrev(drawer->map, &next, &pageID);
        if (more == sNOTFOUND) return sNOTFOUND;
        KIV_TRY(more);
        // Example going up: after page 2, slot is on page 3; if the drawer's next page is 9, the
        // walk jumps to the first slot of page 9, or ends when last lies on page 7. Going down, it
        // enters a page at its last slot.
        if (next != pageSeqOfSlot(slot)) {
            if (up ? next > pageSeqOfSlot(last) : next < pageSeqOfSlot(last)) return sNOTFOUND;
            slot = up ? next * IDINDEX_PAGE_ENTRIES : next * IDINDEX_PAGE_ENTRIES + IDINDEX_PAGE_ENTRIES - 1;
        }
    }
}

} // extern "C"
