// dbo_read.cpp - batch reads of items from a database object: on disk
// planned per item, sorted by address and joined into runs read with one
// call each; in memory copied out of the entries, pending changes seen by
// their writer only.

#include <algorithm>
#include <cstring>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_util.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

constexpr uint64_t kNoRead = 0xFFFFFFFFFFFFFFFFull;

// Reads whose gap is at most this many blocks (4 KiB) are read as one run,
// the gap's bytes read through and dropped: a call into the file costs more
// than copying that much from the operating system's cache, and items
// committed one a transaction lie that close, the marks between them.
constexpr uint64_t kJoinGapBlocks = 256;

// Whether the read r, sorted after the run [start, end) of one pack, is
// read with it: it begins within the run or at most a small gap after it,
// in the same pack, and the run stays within one call's size.
bool joins(const PACK_READ &r, uint64_t start, uint64_t end) {
    if (r.offset > end + kJoinGapBlocks) return false;
    if (kiv::tfs::packOf(r.offset) != kiv::tfs::packOf(start)) return false;
    return std::max(end, r.offset + r.blocks) - start <= 0xFFFFFFFFu;
}

// A single item's read that begins at most this many blocks (4 KiB) after
// where the last one ended goes forward through the file, as the reads of
// a scan in the rows' order do: it is served from the pack's read-ahead,
// one read of a page for the items that follow, instead of a read each.
constexpr uint64_t kForwardGapBlocks = 256;

// The bytes of the run of n blocks at start into *bytes: through the
// read-ahead when forward says the reads go forward and it holds the whole
// run, else read into scratch (a small run through the pack's chunk cache,
// where scattered reads meet the chunks of the reads before them).
KIV_RETCODE runBytes(DBO *dbo, KIV_BUFFER *scratch, uint64_t start, uint32_t n, bool forward, const uint8_t **bytes) {
    if (forward && n > 0) {
        const uint8_t *view = nullptr;
        uint32_t got = 0;
        if (pack_read_view(dbo->data.d->pack, start, n, &view, &got) == sOKAY && got == n) {
            *bytes = view;
            return sOKAY;
        }
    }
    KIV_TRY(dbo_read_item_data_disk(dbo, scratch, start, n));
    *bytes = scratch->data.u8;
    return sOKAY;
}

// The drawer record of item i, kept while consecutive items share it.
KIV_RETCODE drawerOf(ID_INDEX *ix, KIV_DRAWER id, KIV_DRAWER &cachedId, ID_INDEX_DRAWER_INFO *&cached, bool &have) {
    if (have && cachedId == id) return sOKAY;
    cached = nullptr;
    const KIV_RETCODE rc = idindex_find_drawer(ix, id, &cached);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    if (rc == sNOTFOUND) cached = nullptr;
    cachedId = id;
    have = true;
    return sOKAY;
}

// The reader's own change of (drawer, slot) decides the state and location;
// false when it has none.
KIV_RETCODE ownChange(ID_INDEX *ix, ID_INDEX_DRAWER_INFO *drawer, B_BT changes, const KIV_ITEM &item, bool &decided,
                      KIV_ITEM_STATE &state, PACK_READ &read) {
    decided = false;
    if (changes == nullptr) return sOKAY;
    KIV_CHANGE_DISK key{};
    key.drawerId = item.drawerId;
    key.slot = item.slot;
    const auto *c = static_cast<const KIV_CHANGE_DISK *>(b_btFindOrPrev(changes, &key));
    if (c == nullptr || c->drawerId != item.drawerId) return sOKAY;
    const uint64_t span = c->action == KIV_DELETE_RANGE_ACTION ? c->ond.num_deleted : 1;
    if (item.slot < c->slot || item.slot - c->slot >= span) return sOKAY;
    decided = true;
    switch (c->action) {
        case KIV_UPDATE_ACTION:
        case KIV_UPDATE_UPDATE_ACTION:
        case KIV_DELETE_INSERT_ACTION:
            state = KIV_ITEM_EVICT_UPDATE;
            break;
        case KIV_INSERT_ACTION:
        case KIV_INSERT_UPDATE_ACTION:
            state = KIV_ITEM_EVICT_INSERT;
            break;
        case KIV_VACUUM_MOVE_ACTION:
            state = KIV_ITEM_EXIST;
            break;
        case KIV_DELETE_ACTION:
        case KIV_UPDATE_DELETE_ACTION:
            state = KIV_ITEM_EVICT_DELETE;
            return sOKAY;
        case KIV_INSERT_DELETE_ACTION:
            state = KIV_ITEM_DELETED;
            return sOKAY;
        case KIV_DELETE_RANGE_ACTION: {
            KIV_BOOL_T deleted = KIV_TRUE;
            uint64_t at = 0;
            uint32_t n = 0;
            KIV_TRY(idindex_lookup_disk(ix, drawer, item.slot, item.version, &deleted, &at, &n, nullptr, nullptr));
            state = deleted ? KIV_ITEM_DELETED : KIV_ITEM_EVICT_DELETE;
            return sOKAY;
        }
        default:
            return eDBCORRUPTED;
    }
    read.offset = c->ond.newLoc_block_offset;
    read.blocks = c->onu.newLoc_num_blocks;
    return sOKAY;
}

KIV_RETCODE readItemsDisk(DBO *dbo, DBOI_DISK *dd, KIV_ITEMS *items) {
    ID_INDEX *ix = dbo->idindex;
    PACK_READ reads[KIV_ITEMS_MAX];
    const uint32_t count = items->count;
    KIV_ASSERT(count <= KIV_ITEMS_MAX); // the caller refused more: reads holds that many
    KIV_DRAWER cachedId = 0;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    bool have = false;
    uint32_t toRead = 0;
    bool sorted = true;
    uint64_t lastOffset = 0;
    // Slots read in order mostly share their index page: it stays held from
    // one lookup to the next, and is let go before the pack is read.
    struct LookupRun {
        ID_INDEX *index;
        ID_INDEX_SET_RUN run{};
        ~LookupRun() { idindex_end_run_disk(index, &run); }
    } lookups{ix};
    for (uint32_t i = 0; i < count; ++i) {
        KIV_ITEM &item = items->items[i];
        PACK_READ &r = reads[i];
        r = PACK_READ{kNoRead, 0, i};
        KIV_TRY(drawerOf(ix, item.drawerId, cachedId, drawer, have));
        bool decided = false;
        KIV_ITEM_STATE state = KIV_ITEM_EXIST;
        KIV_TRY(ownChange(ix, drawer, dd != nullptr ? dd->btChanges : nullptr, item, decided, state, r));
        if (!decided) {
            KIV_BOOL_T deleted = KIV_TRUE;
            uint64_t at = 0;
            uint32_t n = 0;
            KIV_TRY(idindex_lookup_run_disk(ix, &lookups.run, drawer, item.slot, item.version, &deleted, &at, &n));
            state = deleted ? KIV_ITEM_DELETED : KIV_ITEM_EXIST;
            if (!deleted) {
                if (n > 0xFFFFu) return eDBCORRUPTED;
                r.offset = at;
                r.blocks = static_cast<uint16_t>(n);
            }
        }
        item.state = state;
        if (item.buffer != nullptr) b_buffReset(item.buffer);
        if (state == KIV_ITEM_DELETED || state == KIV_ITEM_EVICT_DELETE) {
            r = PACK_READ{kNoRead, 0, i};
            continue;
        }
        if (toRead != 0 && r.offset < lastOffset) sorted = false;
        lastOffset = r.offset;
        ++toRead;
    }
    idindex_end_run_disk(ix, &lookups.run);
    // Items not read sort after every real read.
    if (!sorted || toRead != count)
        std::stable_sort(reads, reads + count,
                         [](const PACK_READ &a, const PACK_READ &b) { return a.offset < b.offset; });
    for (uint32_t i = 1; i < count; ++i) KIV_ASSERT(reads[i - 1].offset <= reads[i].offset); // runs need the order

    KIV_BUFFER *scratch = dd != nullptr ? &dd->buffReadData : nullptr;
    KIV_BUFFER local{};
    if (scratch == nullptr) {
        b_buffInit(&local, dbo->tag);
        scratch = &local;
    }
    // Only a single item's read counts for the direction: batches are read
    // in runs of their own.
    PACK *pack = dbo->data.d->pack;
    bool forward = false;
    if (count == 1 && toRead == 1) {
        const uint64_t at = reads[0].offset;
        forward = at >= pack->item_read_end && at - pack->item_read_end <= kForwardGapBlocks;
        pack->item_read_end = at + reads[0].blocks;
    }
    KIV_RETCODE rc = sOKAY;
    for (uint32_t first = 0; first < toRead && rc == sOKAY;) {
        const uint64_t start = reads[first].offset;
        uint64_t end = start + reads[first].blocks;
        uint32_t last = first;
        while (last + 1 < toRead && joins(reads[last + 1], start, end)) {
            ++last;
            end = std::max(end, reads[last].offset + reads[last].blocks);
        }
        const auto blocks = static_cast<uint32_t>(end - start);
        const uint8_t *bytes = nullptr;
        rc = runBytes(dbo, scratch, start, blocks, forward, &bytes);
        for (uint32_t k = first; k <= last && rc == sOKAY; ++k) {
            const size_t at = static_cast<size_t>(reads[k].offset - start) * PACK_BLOCK_SIZE;
            const size_t len = size_t{reads[k].blocks} * PACK_BLOCK_SIZE;
            KIV_ASSERT(at + len <= size_t{blocks} * PACK_BLOCK_SIZE); // the run covers each of its items
            KIV_BUFFER *out = items->items[reads[k].num].buffer;
            if (out != nullptr) rc = b_buffEmitBytesBulk(out, bytes + at, len);
        }
        first = last + 1;
    }
    if (scratch == &local) b_buffTerm(&local);
    return rc;
}

// In memory: the reader's own pending change, else the committed state,
// copied into the caller's buffer, because a later commit frees the
// entry's bytes. A change another transaction has pending is not seen.
KIV_RETCODE readItemsMem(DBO *dbo, DBOI_MEM *reader, KIV_ITEMS *items) {
    KIV_DRAWER cachedId = 0;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    bool have = false;
    for (uint32_t i = 0; i < items->count; ++i) {
        KIV_ITEM &item = items->items[i];
        // A transaction that dropped every drawer reads the index it writes.
        KIV_TRY(drawerOf(kiv::tfs::memIndexOf(dbo, reader), item.drawerId, cachedId, drawer, have));
        KIV_BOOL_T deleted = KIV_TRUE;
        ID_INDEX_DRAWER_ENTRY_MEM *entry = nullptr;
        if (drawer != nullptr) KIV_TRY(idindex_lookup_mem(drawer, item.slot, item.version, &deleted, &entry));
        const uint8_t *bytes = nullptr;
        uint32_t len = 0;
        B_MAP_VALUE listed = 0;
        if (entry != nullptr && item.version == 0 && reader != nullptr && kiv::tfs::memEntryPending(entry) &&
            b_mapFind(reader->mapChanged, reinterpret_cast<uintptr_t>(entry), &listed) == sOKAY) {
            deleted = kiv::tfs::memEntryPendingDelete(entry) ? KIV_TRUE : KIV_FALSE;
            bytes = entry->updated_data;
            len = entry->updated_data_len;
        } else {
            if (!kiv::tfs::memEntryCommittedLive(entry)) deleted = KIV_TRUE;
            if (entry != nullptr) {
                bytes = entry->data;
                len = entry->data_len;
            }
        }
        item.state = deleted ? KIV_ITEM_DELETED : KIV_ITEM_EXIST;
        if (item.buffer == nullptr) continue;
        b_buffReset(item.buffer);
        if (!deleted && bytes != nullptr) KIV_TRY(b_buffEmitBytesBulk(item.buffer, bytes, len));
    }
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE dbo_read_item_data_disk(DBO *dbo, KIV_BUFFER *buffer, uint64_t block_offset, uint32_t num_blocks) {
    if (dbo == nullptr || buffer == nullptr || dbo->type != DBO_TYPE_DISK) return eINVARG;
    b_buffReset(buffer);
    if (num_blocks == 0) return sOKAY;
    void *p = nullptr;
    KIV_TRY(b_buffAllocateBuffer(buffer, size_t{num_blocks} * PACK_BLOCK_SIZE, &p));
    const KIV_RETCODE rc = pack_read_cached(dbo->data.d->pack, p, block_offset, num_blocks);
    if (rc != sOKAY) b_buffReset(buffer);
    return rc;
}

KIV_RETCODE dbo_read_items(DBO *dbo, DBOI_DISK *dboi_d, KIV_ITEMS *items) {
    if (dbo == nullptr || items == nullptr) return eINVNULLARG;
    if (items->count > KIV_ITEMS_MAX) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    return dbo->type == DBO_TYPE_MEM ? readItemsMem(dbo, nullptr, items) : readItemsDisk(dbo, dboi_d, items);
}

KIV_RETCODE dbo_read_items_mem(DBO *dbo, DBOI_MEM *reader, KIV_ITEMS *items) {
    if (dbo == nullptr || items == nullptr) return eINVNULLARG;
    if (items->count > KIV_ITEMS_MAX || dbo->type != DBO_TYPE_MEM) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    return readItemsMem(dbo, reader, items);
}

} // extern "C"
