// dbo_changes.cpp - a transaction's changes on disk: made from items into
// the user's buffer, written as partial-transaction marks, and combined in
// the change tree that the commit hands to the pack layer.

#include <algorithm>
#include <cstring>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kDrawerListGrowth = 10;

bool isRange(const KIV_CHANGE_DISK *c) { return c->action == KIV_DELETE_RANGE_ACTION; }
bool hasData(uint16_t action) { return action < 16 && ((DBO_ACTIONS_WITH_DATA >> action) & 1u) != 0; }
bool isCombined(uint16_t action) { return action >= KIV_INSERT_DELETE_ACTION && action <= KIV_DELETE_INSERT_ACTION; }
uint64_t rangeEnd(const KIV_CHANGE_DISK *c) { return c->slot + c->ond.num_deleted; } // one past the last slot

// The change tree's invariants, checked after every change in assertion
// builds: the tree's own shape, and its changes in order of drawer and slot
// with no two on one slot (a range holds [slot, slot + num_deleted) alone).
void checkChangeTree(B_BT tree) {
#if KIV_ASSERTIONS_ON
    b_btCheck(tree);
    const KIV_CHANGE_DISK *prev = nullptr;
    b_btVisit(
        tree,
        [](void *item, void *ctx) {
            auto *last = static_cast<const KIV_CHANGE_DISK **>(ctx);
            const auto *c = static_cast<const KIV_CHANGE_DISK *>(item);
            if (const KIV_CHANGE_DISK *p = *last) {
                const uint64_t nextFree = isRange(p) && rangeEnd(p) > p->slot ? rangeEnd(p) : uint64_t{p->slot} + 1;
                KIV_ASSERT(p->drawerId < c->drawerId || (p->drawerId == c->drawerId && nextFree <= c->slot));
            }
            *last = c;
        },
        &prev);
#else
    (void)tree;
#endif
}

// A new delete range swallows what it covers, widening over covered ranges.
KIV_RETCODE addRange(DBO_CHANGE_CTX *cx, KIV_CHANGE_DISK *range) {
    while (auto *e = static_cast<KIV_CHANGE_DISK *>(b_btFind(cx->btChanges, range))) {
        if (isRange(e)) {
            const uint64_t lo = e->slot < range->slot ? e->slot : range->slot;
            const uint64_t hi = rangeEnd(e) > rangeEnd(range) ? rangeEnd(e) : rangeEnd(range);
            if (hi - lo > 0xFFFFu) return eINVARG; // longer than a range can say
            range->slot = lo;
            range->ond.num_deleted = static_cast<uint16_t>(hi - lo);
        }
        (void)b_btDelete(cx->btChanges, e); // returns e
        cx->release(e, cx->ctx);
    }
    return b_btAdd(cx->btChanges, range);
}

// A change with data takes its slot out of the range e that holds it.
KIV_RETCODE splitRange(DBO_CHANGE_CTX *cx, KIV_CHANGE_DISK *e, KIV_SLOT slot) {
    const uint64_t end = rangeEnd(e);
    KIV_ASSERT(isRange(e) && slot >= e->slot && slot < end); // the range the tree found for slot
    if (slot == e->slot) {
        if (e->ond.num_deleted == 1) {
            (void)b_btDelete(cx->btChanges, e); // returns e
            cx->release(e, cx->ctx);
        } else {
            // Its order among the others is unchanged: the range alone held slot.
            ++e->slot;
            --e->ond.num_deleted;
        }
        return sOKAY;
    }
    if (slot + 1 == end) {
        --e->ond.num_deleted;
        return sOKAY;
    }
    KIV_CHANGE_DISK *tail = nullptr;
    KIV_TRY(cx->allocate(&tail, cx->ctx));
    *tail = *e;
    tail->slot = slot + 1;
    tail->ond.num_deleted = static_cast<uint16_t>(end - (slot + 1));
    const uint16_t headLength = static_cast<uint16_t>(slot - e->slot);
    e->ond.num_deleted = headLength;
    const KIV_RETCODE rc = b_btAdd(cx->btChanges, tail);
    if (rc != sOKAY) {
        e->ond.num_deleted = static_cast<uint16_t>(end - e->slot);
        cx->release(tail, cx->ctx);
    }
    return rc;
}

KIV_RETCODE growDrawerList(KIV_DRAWER_UPDATE_LIST &list) {
    const uint32_t size = list.size + kDrawerListGrowth;
    auto *a = kiv::tagNewArray<KIV_DRAWER_UPDATES>(list.tag, size_t{size});
    if (a == nullptr) return eNOMEMORY;
    if (list.array != nullptr) {
        std::memcpy(a, list.array, size_t{list.num} * sizeof(KIV_DRAWER_UPDATES));
        PSP_FREE_MEM(list.array, list.tag);
    }
    list.array = a;
    list.size = size;
    return sOKAY;
}

// The drawer update that counts a change of drawerId: a new entry when the
// current one is for another drawer, or when an insert or update would
// follow deletes (the mark lists a record's inserts and updates first).
KIV_RETCODE drawerUpdateFor(DBOI_DISK *dd, KIV_DRAWER drawerId, bool isDelete) {
    const KIV_DRAWER_UPDATES *c = dd->currDrawerUpdate;
    if (c != nullptr && c->drawerId == drawerId && (isDelete || c->num_deletes == 0)) return sOKAY;
    return dboi_add_drawer_to_list(dd, drawerId);
}

// After a change: a buffer that reached the chunk size is written, and the
// drawer goes on in a new entry.
KIV_RETCODE flushWhenFull(DBO *dbo, DBOI_DISK *dd, DBO_ALLOCATE_CHANGE_FCN allocate, DBO_FREE_CHANGE_FCN release,
                          void *ctx, uint64_t filled, KIV_DRAWER drawerId) {
    const uint64_t chunk = dbo->db->config.pack_write_chunk_size / PACK_BLOCK_SIZE;
    if (filled < (chunk == 0 ? 1 : chunk)) return sOKAY;
    KIV_TRY(dbo_flush_change_buffer(dbo, dd, allocate, release, ctx));
    return dboi_add_drawer_to_list(dd, drawerId);
}

// Adds a change to the tree, merged with what it meets there.
KIV_RETCODE addChange(DBO_CHANGE_CTX *cx, KIV_CHANGE_DISK *change) {
    const KIV_RETCODE rc = b_btAdd(cx->btChanges, change);
    if (rc != eDUPLICATE) return rc;
    if (isRange(change)) return addRange(cx, change);
    auto *e = static_cast<KIV_CHANGE_DISK *>(b_btFind(cx->btChanges, change));
    if (e == nullptr) return eDUPLICATE;
    if (isRange(e)) {
        if (!hasData(change->action)) return eDUPLICATE;
        KIV_TRY(splitRange(cx, e, change->slot));
        return b_btAdd(cx->btChanges, change);
    }
    if (!isCombined(change->action)) return eDUPLICATE;
    (void)b_btDelete(cx->btChanges, e); // returns e
    cx->release(e, cx->ctx);
    return b_btAdd(cx->btChanges, change);
}

} // namespace

extern "C" {

KIV_RETCODE add_change_fcn(KIV_CHANGE_DISK *change, void *context) {
    auto *cx = static_cast<DBO_CHANGE_CTX *>(context);
    if (cx == nullptr || change == nullptr) return eINVNULLARG;
    const KIV_RETCODE rc = addChange(cx, change);
    checkChangeTree(cx->btChanges); // a refused change leaves the tree in order too
    return rc;
}

void free_changes(B_BT btChanges, DBO_FREE_CHANGE_FCN release, void *ctx) {
    if (btChanges == nullptr) return;
    // Emptied at once rather than an item at a time: a vacuum's or a whole
    // save's tree holds a change for every item it moved.
    struct Release {
        DBO_FREE_CHANGE_FCN fn;
        void *ctx;
    } r{release, ctx};
    b_btDeleteAll(
        btChanges,
        [](void *c, void *p) {
            const auto *rel = static_cast<const Release *>(p);
            if (rel->fn != nullptr) rel->fn(static_cast<KIV_CHANGE_DISK *>(c), rel->ctx);
        },
        &r);
}

KIV_RETCODE dboi_add_drawer_to_list(DBOI_DISK *dd, KIV_DRAWER drawerId) {
    if (dd == nullptr) return eINVNULLARG;
    KIV_DRAWER_UPDATE_LIST &list = dd->drawerUpdateList;
    if (list.num == list.size) KIV_TRY(growDrawerList(list));
    KIV_ASSERT(list.num < list.size && list.array != nullptr);
    KIV_DRAWER_UPDATES *u = &list.array[list.num++];
    *u = KIV_DRAWER_UPDATES{drawerId, 0, 0, 0};
    dd->currDrawerUpdate = u;
    return sOKAY;
}

void dboi_clear_change_buffer(DBOI_DISK *dd, DBO_FREE_CHANGE_FCN release, void *ctx) {
    if (dd == nullptr) return;
    const uint32_t n = b_arrCount(dd->arrChanges);
    for (uint32_t i = 0; i < n && release != nullptr; ++i) {
        void *p = nullptr;
        if (b_arrLookup(dd->arrChanges, i, &p) == sOKAY) release(static_cast<KIV_CHANGE_DISK *>(p), ctx);
    }
    b_arrClear(dd->arrChanges);
    b_buffReset(&dd->buffChangedData);
    dd->currBlocks = 0;
    dd->currDrawerUpdate = nullptr;
    dd->drawerUpdateList.num = 0;
}

KIV_RETCODE dbo_flush_change_buffer(DBO *dbo, DBOI_DISK *dd, DBO_ALLOCATE_CHANGE_FCN allocate,
                                    DBO_FREE_CHANGE_FCN release, void *ctx) {
    if (dbo == nullptr || dd == nullptr) return eINVNULLARG;
    const uint32_t n = b_arrCount(dd->arrChanges);
    if (n == 0) {
        dboi_clear_change_buffer(dd, nullptr, nullptr);
        return sOKAY;
    }
    KIV_ASSERT(dd->drawerUpdateList.num >= 1); // every change was counted in a drawer's entry
    KIV_TRY(pack_mark_parttrans(dd->pack_mark, &dd->buffChangedData, dd->arrChanges, dd->drawerUpdateList.array,
                                dd->drawerUpdateList.num, dd->durability));
    DBO_CHANGE_CTX cx{dd->btChanges, allocate, release, ctx};
    KIV_RETCODE first = sOKAY;
    for (uint32_t i = 0; i < n; ++i) {
        void *p = nullptr;
        KIV_RETCODE rc = b_arrLookup(dd->arrChanges, i, &p);
        if (rc == sOKAY) {
            rc = add_change_fcn(static_cast<KIV_CHANGE_DISK *>(p), &cx);
            if (rc != sOKAY) release(static_cast<KIV_CHANGE_DISK *>(p), ctx);
        }
        if (first == sOKAY) first = rc;
    }
    dboi_clear_change_buffer(dd, nullptr, nullptr);
    // Recovery would redo the written mark whole, the refused changes too:
    // a commit would make the index differ from what recovery rebuilds.
    if (first != sOKAY && dd->abortOnly == sOKAY) dd->abortOnly = first;
    return first;
}

KIV_RETCODE dbo_insert_or_update_change_disk(DBO *dbo, DBOI_DISK *dd, DBO_ALLOCATE_CHANGE_FCN allocate,
                                             DBO_FREE_CHANGE_FCN release, void *ctx, KIV_CHANGE_ACTION action,
                                             KIV_DRAWER drawerId, KIV_SLOT slot, const uint8_t *buffer,
                                             uint32_t buffer_len, const DBO_SAVE_ENCODER *save_ctx,
                                             KIV_CHANGE_DISK *change) {
    if (change == nullptr || release == nullptr) return eINVNULLARG;
    if (save_ctx != nullptr) {
        // The twin of an in-memory database stores the bytes the save makes.
        *change = KIV_CHANGE_DISK{};
        change->slot = slot;
        change->drawerId = drawerId;
        change->action = static_cast<uint16_t>(action);
        const uint8_t *made = nullptr;
        uint32_t madeLen = 0;
        const KIV_RETCODE rc = save_ctx->compact(save_ctx->ctx, buffer, buffer_len, change, &made, &madeLen);
        if (rc != sOKAY) {
            release(change, ctx);
            return rc;
        }
        KIV_ASSERT(made != nullptr || madeLen == 0); // the encoder gives bytes or none
        buffer = made;
        buffer_len = madeLen;
    }
    const uint64_t need = (uint64_t{buffer_len} + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE;
    KIV_RETCODE rc = dbo == nullptr || dd == nullptr || (buffer == nullptr && buffer_len != 0) ? eINVNULLARG
                     : need > IDINDEX_MAX_BLOCKS                                               ? eTFS_IDINDEXLENGTH
                                                 : drawerUpdateFor(dd, drawerId, false);
    // The ID index gives a large item's size rounded up; the item is stored
    // that long, so that reading it never runs into the next mark or past
    // the end of the file.
    const uint32_t blocks = rc == sOKAY ? idindex_size_of_code(idindex_size_code(static_cast<uint32_t>(need))) : 0;
    if (rc != sOKAY) {
        release(change, ctx);
        return rc;
    }
    // Inserts and updates of a drawer's entry come before its deletes.
    KIV_ASSERT(dd->currDrawerUpdate != nullptr && dd->currDrawerUpdate->drawerId == drawerId &&
               dd->currDrawerUpdate->num_deletes == 0);
    // The buffer holds the changes' data in whole blocks, currBlocks of them.
    KIV_ASSERT(dd->buffChangedData.len == size_t{dd->currBlocks} * PACK_BLOCK_SIZE);
    *change = KIV_CHANGE_DISK{};
    change->slot = slot;
    change->drawerId = drawerId;
    change->action = static_cast<uint16_t>(action);
    change->onu.newLoc_num_blocks = static_cast<uint16_t>(blocks);
    change->ond.newLoc_block_offset = dd->currBlocks;
    const size_t at = dd->buffChangedData.len;
    // An item of 0 bytes takes no blocks: it is stored as an item of size 0
    // at the position where the next item's data begins.
    if (blocks != 0) {
        // The buffer doubles when full rather than growing by each item,
        // which copied it whole at every item until it first reached the
        // chunk size; it is written out at that size, so it never holds
        // more than twice that.
        KIV_BUFFER &data = dd->buffChangedData;
        const size_t room = data.len + size_t{blocks} * PACK_BLOCK_SIZE;
        if (room > data.size) rc = b_buffIncreaseSize(&data, std::max(room, 2 * data.size));
        void *to = nullptr;
        if (rc == sOKAY) rc = b_buffAllocateBuffer(&data, size_t{blocks} * PACK_BLOCK_SIZE, &to);
        if (rc == sOKAY) {
            std::memcpy(to, buffer, buffer_len);
            std::memset(static_cast<uint8_t *>(to) + buffer_len, 0, size_t{blocks} * PACK_BLOCK_SIZE - buffer_len);
        }
    }
    if (rc == sOKAY) {
        rc = b_arrAdd(dd->arrChanges, change, nullptr);
        if (rc != sOKAY) dd->buffChangedData.len = at; // the blocks go with the change
    }
    if (rc != sOKAY) {
        release(change, ctx);
        return rc;
    }
    dd->currBlocks += blocks;
    // Inserts count as inserts, every other change with data as an update.
    if (action == KIV_INSERT_ACTION)
        ++dd->currDrawerUpdate->num_inserts;
    else
        ++dd->currDrawerUpdate->num_updates;
    return flushWhenFull(dbo, dd, allocate, release, ctx, dd->currBlocks, drawerId);
}

KIV_RETCODE dbo_delete_change_disk(DBO *dbo, DBOI_DISK *dd, DBO_ALLOCATE_CHANGE_FCN allocate,
                                   DBO_FREE_CHANGE_FCN release, void *ctx, KIV_DRAWER drawerId, KIV_SLOT slot,
                                   KIV_CHANGE_DISK *change) {
    if (change == nullptr || release == nullptr) return eINVNULLARG;
    *change = KIV_CHANGE_DISK{};
    change->slot = slot;
    change->drawerId = drawerId;
    change->action = KIV_DELETE_ACTION;
    KIV_RETCODE rc = dbo == nullptr || dd == nullptr ? eINVNULLARG : drawerUpdateFor(dd, drawerId, true);
    if (rc == sOKAY) rc = b_arrAdd(dd->arrChanges, change, nullptr);
    if (rc != sOKAY) {
        release(change, ctx);
        return rc;
    }
    KIV_ASSERT(dd->currDrawerUpdate != nullptr && dd->currDrawerUpdate->drawerId == drawerId);
    ++dd->currDrawerUpdate->num_deletes;
    return flushWhenFull(dbo, dd, allocate, release, ctx, b_arrCount(dd->arrChanges), drawerId);
}

KIV_RETCODE dbo_insert_or_update_items_disk(DBO *dbo, DBOI_DISK *dd, DBO_ALLOCATE_CHANGE_FCN allocate,
                                            DBO_FREE_CHANGE_FCN release, void *ctx, ID_INDEX_DRAWER_INFO *drawer,
                                            KIV_DRAWER drawerId, KIV_CHANGE_ACTION action, uint32_t numItems,
                                            const KIV_ITEM *items) {
    if (dbo == nullptr || dd == nullptr || (items == nullptr && numItems != 0)) return eINVNULLARG;
    for (uint32_t i = 0; i < numItems; ++i) {
        const KIV_ITEM &item = items[i];
        if (item.state != KIV_ITEM_EXIST) continue;
        KIV_CHANGE_ACTION a = action;
        if (action == KIV_INSERT_ACTION && drawer != nullptr && drawer->dropped) {
            KIV_BOOL_T deleted = KIV_TRUE;
            uint64_t at = 0;
            uint32_t n = 0;
            KIV_TRY(idindex_lookup_disk(dbo->idindex, drawer, item.slot, 0, &deleted, &at, &n, nullptr, nullptr));
            a = deleted ? KIV_INSERT_ACTION : KIV_UPDATE_ACTION;
        }
        const KIV_BUFFER *b = item.buffer;
        if (b != nullptr && b->len > 0xFFFFFFFFu) return eTFS_IDINDEXLENGTH;
        KIV_CHANGE_DISK *change = nullptr;
        KIV_TRY(allocate(&change, ctx));
        KIV_TRY(dbo_insert_or_update_change_disk(dbo, dd, allocate, release, ctx, a, drawerId, item.slot,
                                                 b != nullptr ? b->data.u8 : nullptr,
                                                 b != nullptr ? static_cast<uint32_t>(b->len) : 0, nullptr, change));
    }
    return sOKAY;
}

} // extern "C"
