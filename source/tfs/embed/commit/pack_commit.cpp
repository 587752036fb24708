/*
 * pack_commit.cpp - committing a transaction in the pack files.
 *
 * The commit first works out, without changing the ID index, what the
 * transaction does to it: live blocks per pack, used entries per page,
 * pages to create and to destroy. That goes into the commit mark's
 * metadata, so that recovery can redo it from the marks alone. Only after
 * the mark (and, per durability, its flush) does the ID index change.
 *
 * Used counts of directory pages and of pack usage pages follow from
 * creating and destroying pages and from storing usage; their values in the
 * metadata are stored again after those steps, so that a redo from a
 * half-written index ends with the same counts.
 */
#include <algorithm>
#include <new>

#include "psp/system/fault_inject.h"
#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/mark/mark_internal.h"
#include "tfs/embed/commit/pack_commit.h"
#include "psp/memory/tag_allocator.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::packOf;
using kiv::tfs::pageSeqOfSlot;

constexpr uint32_t kGroupShift = 12; // directory page of a page: id >> 12

bool isDirectoryOrUsage(KIV_DRAWER d) { return d == IDINDEX_DRAWER_FREE || d == IDINDEX_DRAWER_PACK_INUSE; }

PACK_MARK_NUM_USED *findNumUsed(PACK_MARK *pm, KIV_DRAWER drawer, uint64_t seq) {
    PACK_MARK_NUM_USED probe{drawer, 0, seq};
    return static_cast<PACK_MARK_NUM_USED *>(b_btFind(pm->idIndexNumUsed, &probe));
}

KIV_RETCODE addNumUsed(PACK_MARK *pm, KIV_DRAWER drawer, uint64_t seq, int32_t delta) {
    if (PACK_MARK_NUM_USED *r = findNumUsed(pm, drawer, seq)) {
        r->num_used += delta;
        return sOKAY;
    }
    auto *r =
        static_cast<PACK_MARK_NUM_USED *>(psp_poolGetMem(pm->poolFreeBlocks, sizeof(PACK_MARK_IDINDEX_PAGE_ACTIONS),
                                                         PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (r == nullptr) return eNOMEMORY;
    *r = PACK_MARK_NUM_USED{drawer, delta, seq};
    const KIV_RETCODE rc = b_btAdd(pm->idIndexNumUsed, r);
    if (rc != sOKAY) psp_poolPut(pm->poolFreeBlocks, r);
    return rc;
}

PACK_MARK_IDINDEX_PAGE_ACTIONS *findAction(PACK_MARK *pm, KIV_DRAWER drawer, uint64_t seq) {
    PACK_MARK_IDINDEX_PAGE_ACTIONS probe{drawer, seq, PAGE_ALLOC_ACTION, IDINDEX_NO_PAGE};
    return static_cast<PACK_MARK_IDINDEX_PAGE_ACTIONS *>(b_btFind(pm->idIndexPageActions, &probe));
}

KIV_RETCODE addAction(PACK_MARK *pm, KIV_DRAWER drawer, uint64_t seq, PAGE_ACTION action, uint64_t pageID) {
    auto *r = kiv::poolNew<PACK_MARK_IDINDEX_PAGE_ACTIONS>(pm->poolFreeBlocks);
    if (r == nullptr) return eNOMEMORY;
    *r = PACK_MARK_IDINDEX_PAGE_ACTIONS{drawer, seq, action, pageID};
    const KIV_RETCODE rc = b_btAdd(pm->idIndexPageActions, r);
    if (rc != sOKAY) psp_poolPut(pm->poolFreeBlocks, r);
    return rc;
}

// Copies for walks live on the writer's own tag, which has no mutex: the
// writer is used under the database object's semaphore, like the index.
template <class T>
using Walk = kiv::TagVectorOn<T>;

// The records of a tree, for walks that change or delete them.
template <class T>
Walk<T *> recordsOf(const PACK_MARK *pm, B_BT tree) {
    Walk<T *> v{kiv::TagAllocatorOn<T *>(pm->tag)};
    for (void *p = b_btFirst(tree); p != nullptr; p = b_btNext(tree)) v.push_back(static_cast<T *>(p));
    return v;
}

// The entries of a map, for walks that change it.
Walk<std::pair<B_MAP_KEY, B_MAP_VALUE>> entriesOf(const PACK_MARK *pm, B_UINTMAP map) {
    Walk<std::pair<B_MAP_KEY, B_MAP_VALUE>> v{kiv::TagAllocatorOn<std::pair<B_MAP_KEY, B_MAP_VALUE>>(pm->tag)};
    B_MAP_KEY k = 0;
    B_MAP_VALUE x = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(map, &k, &x); rc == sOKAY; rc = b_uintmapNext(map, &k, &x))
        v.emplace_back(k, x);
    return v;
}

void dropNumUsed(PACK_MARK *pm, PACK_MARK_NUM_USED *r) {
    (void)b_btDelete(pm->idIndexNumUsed, r); // returns r
    psp_poolPut(pm->poolFreeBlocks, r);
}

ID_INDEX_DRAWER_INFO *drawerOrNull(ID_INDEX *ix, KIV_DRAWER d) {
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    return idindex_find_drawer(ix, d, &drawer) == sOKAY ? drawer : nullptr;
}

// Pages requested or given an id but never created: out of the drawers'
// maps again, their ids free for the next commit.
void forgetPageRequests(PACK_MARK *pm) {
    ID_INDEX *ix = pm->idindex;
    for (auto *a = static_cast<PACK_MARK_IDINDEX_PAGE_ACTIONS *>(b_btFirst(pm->idIndexPageActions)); a != nullptr;
         a = static_cast<PACK_MARK_IDINDEX_PAGE_ACTIONS *>(b_btNext(pm->idIndexPageActions))) {
        if (a->action == PAGE_FREE_ACTION) continue;
        if (ID_INDEX_DRAWER_INFO *d = drawerOrNull(ix, a->drawerID)) (void)b_mapDelete(d->map, a->seq, nullptr);
        if (a->pageID != IDINDEX_NO_PAGE && a->pageID < ix->data.d.num_pages)
            (void)b_uintmapSet(ix->data.d.unusedPages, a->pageID, 1); // a record freed a moment ago
    }
    ix->data.d.extra_pages = 0;
    pack_mark_idindex_page_reset(pm);
}

// Every change's effect on live blocks (step by step as the old and new
// locations say) and on the used entries of its page.
// The changes come drawer by drawer in slot order: the drawer's record is
// looked up once per drawer, and the used-count record of the page of the
// change before serves the next one while it falls on the same page.
KIV_RETCODE countChanges(PACK_MARK *pm, B_BT changes, uint32_t *numChanges) {
    ID_INDEX *ix = pm->idindex;
    *numChanges = 0;
    bool known = false;
    KIV_DRAWER lastId = 0;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    PACK_MARK_NUM_USED *pageUsed = nullptr; // records are never moved nor freed during the count
    for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(changes)); c != nullptr;
         c = static_cast<KIV_CHANGE_DISK *>(b_btNext(changes))) {
        ++*numChanges;
        if (!known || lastId != c->drawerId) {
            drawer = drawerOrNull(ix, c->drawerId);
            lastId = c->drawerId;
            known = true;
        }
        int32_t pageDelta = 0;
        bool wasLive = false;
        if (c->action != KIV_DELETE_RANGE_ACTION) {
            // The slot's item before the commit, whatever the action says it
            // should be: a delete of an empty slot or an insert over a live
            // one must not miscount the page or the pack.
            KIV_BOOL_T deleted = KIV_TRUE;
            uint64_t at = 0;
            uint32_t n = 0;
            KIV_TRY(idindex_lookup_disk(ix, drawer, c->slot, 0, &deleted, &at, &n, nullptr, nullptr));
            wasLive = !deleted;
            if (wasLive) KIV_TRY(pack_mark_adjust_inuse(pm, at, -static_cast<int64_t>(pack_usage_blocks(n))));
        }
        if (c->action == KIV_DELETE_RANGE_ACTION) {
            int32_t deletions = 0;
            for (uint32_t i = 0; i < c->ond.num_deleted; ++i) {
                KIV_BOOL_T deleted = KIV_TRUE;
                uint64_t at = 0;
                uint32_t n = 0;
                KIV_TRY(idindex_lookup_disk(ix, drawer, c->slot + i, 0, &deleted, &at, &n, nullptr, nullptr));
                if (deleted) continue;
                KIV_TRY(pack_mark_adjust_inuse(pm, at, -static_cast<int64_t>(pack_usage_blocks(n))));
                ++deletions;
            }
            c->onu.num_used = static_cast<int16_t>(-deletions);
            pageDelta = -deletions;
        }
        if (kiv::tfs::actionHasNewLocation(c->action))
            KIV_TRY(
                pack_mark_adjust_inuse(pm, c->ond.newLoc_block_offset, pack_usage_blocks(c->onu.newLoc_num_blocks)));
        if (c->action != KIV_DELETE_RANGE_ACTION) {
            const bool liveAfter = kiv::tfs::actionHasNewLocation(c->action); // 0 bytes too
            pageDelta = (liveAfter ? 1 : 0) - (wasLive ? 1 : 0);
        }
        const uint64_t seq = pageSeqOfSlot(c->slot);
        if (pageUsed != nullptr && pageUsed->drawerID == c->drawerId && pageUsed->seq == seq) {
            pageUsed->num_used += pageDelta;
            continue;
        }
        KIV_TRY(addNumUsed(pm, c->drawerId, seq, pageDelta));
        pageUsed = findNumUsed(pm, c->drawerId, seq);
    }
    return sOKAY;
}

// The new live blocks of each pack (into packInuse), with the used count of
// its usage page when the pack starts or stops holding live blocks.
KIV_RETCODE countPackUsage(PACK_MARK *pm) {
    for (const auto &[pack, delta] : entriesOf(pm, pm->packInuse)) {
        uint32_t u = 0;
        KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(
            pm->idindex, static_cast<KIV_PACK_ID>(pack), nullptr, &u, nullptr));
        const int64_t next = int64_t{u} + static_cast<int64_t>(delta);
        // The commit takes away blocks the index never counted: its usage
        // record is damaged, and storing any figure would hide that.
        if (next < 0) return eDBCORRUPTED;
        int32_t pageDelta = 0;
        if (u == 0 && next != 0) pageDelta = 1;
        if (u != 0 && next == 0) pageDelta = -1;
        // Every pack's usage page is counted, so that a missing one is
        // requested and made.
        KIV_TRY(addNumUsed(pm, IDINDEX_DRAWER_PACK_INUSE, pageSeqOfSlot(pack), pageDelta));
        KIV_TRY(b_uintmapSet(pm->packInuse, pack, static_cast<B_MAP_VALUE>(next)));
    }
    return sOKAY;
}

// New used counts of the pages of drawers from `first` up (1: drawer and
// usage pages, requesting missing ones; 0: directory pages), page actions
// for pages that become empty, and out with entries that do not change.
KIV_RETCODE countPages(PACK_MARK *pm, bool directories) {
    ID_INDEX *ix = pm->idindex;
    for (PACK_MARK_NUM_USED *r : recordsOf<PACK_MARK_NUM_USED>(pm, pm->idIndexNumUsed)) {
        if ((r->drawerID == IDINDEX_DRAWER_FREE) != directories) continue;
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (!directories) KIV_TRY(idindex_access_drawer(ix, r->drawerID, &drawer));
        uint32_t old = 0;
        uint64_t pageID = IDINDEX_NO_PAGE;
        KIV_TRY(idindex_get_num_used(ix, drawer, r->seq, &old, &pageID,
                                     directories ? nullptr : pack_mark_idindex_request_page, pm));
        const int64_t next = int64_t{old} + r->num_used;
        // More entries leave the page than it counts: its count is damaged.
        if (next < 0) return eDBCORRUPTED;
        if (!directories && next <= 0) {
            if (PACK_MARK_IDINDEX_PAGE_ACTIONS *a = findAction(pm, r->drawerID, r->seq)) {
                if (a->action == PAGE_ALLOC_ACTION) a->action = PAGE_ALLOC_FREE_ACTION;
            } else {
                KIV_TRY(addAction(pm, r->drawerID, r->seq, PAGE_FREE_ACTION, pageID));
            }
        }
        if (r->num_used == 0) {
            dropNumUsed(pm, r);
            continue;
        }
        r->num_used = static_cast<int32_t>(next);
    }
    return sOKAY;
}

// Real ids for the pages to create, and each page action's change of its
// directory page's count.
KIV_RETCODE sequencePages(PACK_MARK *pm) {
    for (auto *a : recordsOf<PACK_MARK_IDINDEX_PAGE_ACTIONS>(pm, pm->idIndexPageActions)) {
        if (a->action != PAGE_FREE_ACTION) KIV_TRY(idindex_sequence_page(pm->idindex, a->drawerID, a->seq, &a->pageID));
        const int32_t delta = a->action == PAGE_ALLOC_ACTION ? 1 : (a->action == PAGE_FREE_ACTION ? -1 : 0);
        KIV_TRY(addNumUsed(pm, IDINDEX_DRAWER_FREE, a->pageID >> kGroupShift, delta));
    }
    return sOKAY;
}

// The commit's metadata into buffMetaData, padded.
KIV_RETCODE encodeMetaData(PACK_MARK *pm, KIV_PACK_ID vacuum_packId, uint64_t resume) {
    B_ENCODER enc = pm->encoderMetaData;
    if (vacuum_packId != PACK_COMMIT_NO_VACUUM) {
        KIV_TRY(b_encoderEncodeUint32(enc, 1));
        KIV_TRY(b_encoderEncodeUint64(enc, vacuum_packId));
    } else {
        KIV_TRY(b_encoderEncodeUint32(enc, 0));
    }
    for (PAGE_ACTION a : {PAGE_ALLOC_ACTION, PAGE_ALLOC_FREE_ACTION, PAGE_FREE_ACTION})
        KIV_TRY(pack_mark_idindex_pages_encode(pm, a));
    const auto packs = entriesOf(pm, pm->packInuse);
    KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(packs.size())));
    for (const auto &[id, v] : packs) {
        KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(id)));
        KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(v)));
    }
    // Page counts, drawer by drawer.
    const auto counts = recordsOf<PACK_MARK_NUM_USED>(pm, pm->idIndexNumUsed);
    uint32_t drawers = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        if (i == 0 || counts[i]->drawerID != counts[i - 1]->drawerID) ++drawers;
    KIV_TRY(b_encoderEncodeUint32(enc, drawers));
    for (size_t i = 0; i < counts.size();) {
        size_t j = i;
        while (j < counts.size() && counts[j]->drawerID == counts[i]->drawerID) ++j;
        KIV_TRY(b_encoderEncodeUint32(enc, counts[i]->drawerID));
        KIV_TRY(b_encoderEncodeUint64(enc, j - i));
        for (; i < j; ++i) {
            KIV_TRY(b_encoderEncodeUint64(enc, counts[i]->seq));
            KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(counts[i]->num_used)));
        }
    }
    KIV_TRY(b_encoderEncodeUint64(enc, resume));
    // Where each older file's commit-more mark goes.
    const auto files = entriesOf(pm, pm->packMore);
    KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(files.size())));
    for (const auto &[file, lastPartial] : files) {
        PACK_FILE *f = nullptr;
        uint64_t at = 0, prevMark = 0, prevChain = 0;
        KIV_TRY(pack_access_pack_file(pm->pack, static_cast<KIV_PACK_ID>(file), 0, MARK_IGNORE, KIV_TRANS_DURABLE, &f,
                                      &at, &prevMark, &prevChain, nullptr));
        if (lastPartial > prevMark || prevChain > prevMark || prevMark > at) return eINVARG;
        for (uint64_t x : {at, at - prevMark, prevMark - prevChain, prevMark - lastPartial})
            KIV_TRY(b_encoderEncodeUint64(enc, x));
    }
    return sOKAY;
}

// The check after the metadata (pack_commit.h), then the padding.
KIV_RETCODE appendCheck(PACK_MARK *pm, TXID txid) {
    B_ENCODER enc = pm->encoderMetaData;
    KIV_TRY(b_encoderEncodeUint32(enc, PACK_COMMIT_CHECK));
    uint8_t id[8];
    kiv::tfs::putBE64(id, txid);
    uint32_t crc = pack_crc32c(pm->trans_check, id, sizeof id);
    crc = pack_crc32c(crc, pm->buffMetaData.data.ptr, pm->buffMetaData.len);
    KIV_TRY(b_encoderEncodeUint32(enc, crc));
    return b_buffPad(&pm->buffMetaData, PACK_BLOCK_SIZE);
}

// The header's last byte promises the check where it is padding.
void markChecked(PACK_MARK *pm) {
    KIV_ASSERT(pm->buffHeader.len % PACK_BLOCK_SIZE == 0 && pm->buffHeader.len != 0);
    uint8_t &last = pm->buffHeader.data.u8[pm->buffHeader.len - 1];
    if (last == 0) last = PACK_COMMIT_CHECK_MARK; // else the type's byte ends the header
}

// Commit-more marks in the older files the transaction left.
KIV_RETCODE writeCommitMores(PACK_MARK *pm, TXID txid, KIV_TRANS_DURABILITY durability) {
    PACK *pack = pm->pack;
    B_MAP_KEY id = 0;
    B_MAP_VALUE lastPartial = 0;
    while (b_uintmapDeleteFirst(pm->packMore, &id, &lastPartial) == sOKAY) {
        PACK_FILE *f = nullptr;
        uint64_t at = 0, prevMark = 0, prevChain = 0;
        KIV_TRY(pack_access_pack_file(pack, static_cast<KIV_PACK_ID>(id), 0, MARK_IGNORE, kiv::tfs::raised(durability),
                                      &f, &at, &prevMark, &prevChain, nullptr));
        uint32_t blocks = 0;
        KIV_TRY(pack_mark_write_commit_more(pm, at, at - prevMark, prevMark - prevChain, prevMark - lastPartial, txid,
                                            kiv::tfs::raised(durability), PACK_APPEND_FILE, &blocks));
        KIV_ASSERT(f->num_trans > 0);
        if (f->num_trans > 0) --f->num_trans;
        // Recovery may need this file again: no deleting it before the
        // next ID-index flush.
        if (pack->flush_packId_plus_one > f->pack_id) pack->flush_packId_plus_one = f->pack_id;
        f->mark_detail.prev_mark = f->mark_detail.prev_cf_chain = f->mark_detail.prev_commit = at;
        f->mark_detail.block_offset = at + blocks;
        KIV_TRY(pack_mark_cond_finalize_file(pm, f));
    }
    return sOKAY;
}

using PageActions = Walk<PACK_MARK_IDINDEX_PAGE_ACTIONS *>;
using PageCounts = Walk<PACK_MARK_NUM_USED *>;

// Stores the kept page counts of the drawers chosen.
KIV_RETCODE storeCounts(PACK_MARK *pm, const PageCounts &counts, bool directoryAndUsage) {
    ID_INDEX *ix = pm->idindex;
    for (auto *r : counts) {
        if (isDirectoryOrUsage(r->drawerID) != directoryAndUsage || r->num_used == 0) continue;
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (r->drawerID != IDINDEX_DRAWER_FREE) KIV_TRY(idindex_find_drawer(ix, r->drawerID, &drawer));
        KIV_TRY(idindex_set_num_used(ix, drawer, r->seq, static_cast<uint32_t>(r->num_used)));
    }
    return sOKAY;
}

// The transaction's entries into the index, then its txid. Readers of the
// entries hold the object's semaphore, as the commit does, so they see both
// or neither.
// The changes come drawer by drawer in slot order, so consecutive ones
// mostly fall on the page of the one before: a run keeps that page held, and
// the drawer's record is looked up once per drawer.
KIV_RETCODE setEntries(ID_INDEX *ix, ID_INDEX_SET_RUN *run, B_BT changes) {
    bool known = false;
    KIV_DRAWER lastId = 0;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(changes)); c != nullptr;
         c = static_cast<KIV_CHANGE_DISK *>(b_btNext(changes))) {
        const bool newLoc = kiv::tfs::actionHasNewLocation(c->action);
        const bool del = c->action == KIV_DELETE_ACTION || c->action == KIV_UPDATE_DELETE_ACTION;
        const uint32_t n = c->action == KIV_DELETE_RANGE_ACTION ? c->ond.num_deleted : (newLoc || del ? 1 : 0);
        if (n == 0) continue;
        if (!known || lastId != c->drawerId) {
            drawer = drawerOrNull(ix, c->drawerId);
            lastId = c->drawerId;
            known = true;
        }
        if (drawer == nullptr) {
            if (!newLoc) continue; // nothing of the drawer exists: nothing to delete
            return eTFS_INVIDINDEX;
        }
        if (newLoc) {
            KIV_TRY(
                idindex_set_run_disk(ix, run, drawer, c->slot, c->ond.newLoc_block_offset, c->onu.newLoc_num_blocks));
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const KIV_RETCODE rc = idindex_set_run_disk(ix, run, drawer, c->slot + i, 0, 0);
            if (rc != sNOTFOUND) KIV_TRY(rc); // a slot of a page that does not exist stays empty
        }
    }
    return sOKAY;
}

KIV_RETCODE applyEntries(PACK_MARK *pm, B_BT changes, TXID txid) {
    ID_INDEX *ix = pm->idindex;
    ID_INDEX_SET_RUN run{};
    const KIV_RETCODE rc = setEntries(ix, &run, changes);
    idindex_end_run_disk(ix, &run);
    KIV_TRY(rc);
    idindex_set_last_txid(ix, txid);
    return sOKAY;
}

KIV_RETCODE applyPackUsage(PACK_MARK *pm, uint64_t resume) {
    ID_INDEX *ix = pm->idindex;
    B_MAP_KEY id = 0;
    B_MAP_VALUE v = 0;
    while (b_uintmapDeleteFirst(pm->packInuse, &id, &v) == sOKAY) {
        const auto pack = static_cast<KIV_PACK_ID>(id);
        if (v != 0) {
            KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
                ix, pack, IDINDEX_KEEP_U32, static_cast<uint32_t>(v), IDINDEX_KEEP_U64));
            continue;
        }
        KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, pack, 0, 0, IDINDEX_KEEP_U64));
        if (pack < pm->pack->flush_packId_plus_one) KIV_TRY(pack_mark_delete_unused_files(pm));
    }
    if (resume != 0)
        KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, packOf(resume), IDINDEX_KEEP_U32,
                                                                                IDINDEX_KEEP_U32, resume));
    return sOKAY;
}

// Grows the ID index to the highest page the commit makes, before its mark:
// growing allocates the pages, and after the mark nothing may fail for want
// of memory. A commit that fails before its mark leaves the grown pages
// empty and free in the directory; forgetPageRequests notes them unused.
KIV_RETCODE growForPages(PACK_MARK *pm, const PageActions &actions) {
    uint64_t top = IDINDEX_NO_PAGE;
    for (auto *a : actions)
        if (a->action != PAGE_FREE_ACTION && a->pageID != IDINDEX_NO_PAGE &&
            (top == IDINDEX_NO_PAGE || a->pageID > top))
            top = a->pageID;
    if (top == IDINDEX_NO_PAGE) return sOKAY;
    return kiv::tfs::createPagesUpTo(pm->idindex, top);
}

KIV_RETCODE createPages(PACK_MARK *pm, const PageActions &actions) {
    for (auto *a : actions)
        if (a->action != PAGE_FREE_ACTION) KIV_TRY(idindex_create_page(pm->idindex, a->drawerID, a->seq, a->pageID));
    pm->idindex->data.d.extra_pages = 0;
    return sOKAY;
}

KIV_RETCODE destroyPages(PACK_MARK *pm, const PageActions &actions) {
    for (auto *a : actions) {
        if (a->action == PAGE_ALLOC_ACTION) continue;
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        KIV_TRY(idindex_find_drawer(pm->idindex, a->drawerID, &drawer));
        KIV_TRY(idindex_destroy_page(pm->idindex, drawer, a->seq, a->pageID));
    }
    return sOKAY;
}

// The transaction no longer counts in any file and no commit work is left.
KIV_RETCODE encodePages(PACK_MARK *pm, PAGE_ACTION action) {
    const auto all = recordsOf<PACK_MARK_IDINDEX_PAGE_ACTIONS>(pm, pm->idIndexPageActions);
    const auto n = std::count_if(all.begin(), all.end(), [&](auto *a) { return a->action == action; });
    B_ENCODER enc = pm->encoderMetaData;
    KIV_TRY(b_encoderEncodeUint32(enc, static_cast<uint32_t>(n)));
    for (auto *a : all) {
        if (a->action != action) continue;
        KIV_TRY(b_encoderEncodeUint64(enc, a->pageID));
        KIV_TRY(b_encoderEncodeUint64(enc, a->drawerID));
        KIV_TRY(b_encoderEncodeUint64(enc, a->seq));
    }
    return sOKAY;
}

void endTransaction(PACK_MARK *pm, bool countedHere) {
    PACK_FILE *cur = pm->current_pack_file;
    if (countedHere && cur != nullptr) {
        KIV_ASSERT(cur->num_trans > 0);
        if (cur->num_trans > 0) --cur->num_trans;
    }
    B_MAP_KEY id = 0;
    while (b_uintmapDeleteFirst(pm->packMore, &id, nullptr) == sOKAY) {
        PACK_FILE *f = pack_find_file(pm->pack, static_cast<KIV_PACK_ID>(id));
        if (f != nullptr && f->num_trans > 0) --f->num_trans;
    }
    kiv::tfs::forgetTransaction(pm);
}

KIV_RETCODE commit(PACK_MARK *pm, B_BT btChanges, KIV_TRANS_DURABILITY durability, uint64_t resume,
                   KIV_PACK_ID vacuum_packId, TXID *trans_id) {
    PACK *pack = pm->pack;
    ID_INDEX *ix = pm->idindex;
    const uint32_t total = btChanges != nullptr ? b_btCount(btChanges) : 0;
    const MARK_TYPE type = total != 0 ? MARK_COMMIT : MARK_COMMIT_NO_PARTTRANS;
    if (type == MARK_COMMIT && pm->localPrevPartTrans == PACK_MARK_NO_PARTTRANS) return eINVARG;
    uint32_t estimate = 0;
    KIV_TRY(b_uintmapCount(pm->packInuse, &estimate));
    uint64_t address = 0, prevMark = 0, prevChain = 0;
    KIV_TRY(pack_mark_access_pack_file(pm, estimate, type, durability, &address, &prevMark, &prevChain, nullptr));
    const TXID txid = pack->last_trans_id + 1;
    uint32_t numChanges = 0;
    kiv::tfs::resetEncoders(pm);
    KIV_RETCODE rc = total != 0 ? countChanges(pm, btChanges, &numChanges) : sOKAY;
    if (rc == sOKAY) rc = countPackUsage(pm);
    if (rc == sOKAY) rc = countPages(pm, false);
    if (rc == sOKAY) rc = sequencePages(pm);
    if (rc == sOKAY) rc = countPages(pm, true);
    if (rc == sOKAY) rc = encodeMetaData(pm, vacuum_packId, resume);
    if (rc == sOKAY) rc = appendCheck(pm, txid);
    // The records the steps after the mark walk, taken now: once the mark is
    // written, nothing may fail for want of memory that a walk could need.
    PageActions actions{kiv::TagAllocatorOn<PACK_MARK_IDINDEX_PAGE_ACTIONS *>(pm->tag)};
    PageCounts counts{kiv::TagAllocatorOn<PACK_MARK_NUM_USED *>(pm->tag)};
    if (rc == sOKAY) {
        actions = recordsOf<PACK_MARK_IDINDEX_PAGE_ACTIONS>(pm, pm->idIndexPageActions);
        counts = recordsOf<PACK_MARK_NUM_USED>(pm, pm->idIndexNumUsed);
    }
    const uint64_t metaBlocks = pm->buffMetaData.len / PACK_BLOCK_SIZE;
    if (rc == sOKAY && type == MARK_COMMIT && (pm->part_lost || pm->localPrevPartTrans > prevMark))
        rc = eINVARG; // a partial mark missing
    if (rc == sOKAY && metaBlocks > PACK_MARK_MAX_COMMIT_META) rc = eINVARG;
    if (rc == sOKAY) rc = growForPages(pm, actions);
    if (rc == sOKAY)
        rc = pack_mark_encode_headerEx(pm, address - prevMark,
                                       type == MARK_COMMIT ? prevMark - pm->localPrevPartTrans : 0,
                                       prevMark - prevChain, txid, metaBlocks, type);
    if (rc == sOKAY) markChecked(pm);
    PACK_FILE *const markFile = pm->current_pack_file;
    const uint32_t sizeBefore = markFile->size;
    const PACK_MARK_DETAIL detailBefore = markFile->mark_detail;
    if (rc == sOKAY) {
        const kiv::tfs::Piece pieces[] = {
            {pm->buffHeader.data.ptr, static_cast<uint32_t>(pm->buffHeader.len / PACK_BLOCK_SIZE)},
            {pm->buffMetaData.data.ptr, static_cast<uint32_t>(metaBlocks)}};
        rc = kiv::tfs::writePieces(pm, address, pieces, 2);
    }
    kiv::tfs::resetEncoders(pm);
    if (rc != sOKAY) {
        forgetPageRequests(pm);
        endTransaction(pm, true);
        return rc;
    }
    pack->last_trans_id = txid;
    PACK_MARK_DETAIL &md = pm->current_pack_file->mark_detail;
    md.prev_cf_chain = md.prev_commit = address;
    *trans_id = txid;

    // Durability: a flush mark that follows, or commit-more marks in older
    // files, must not be durable before the commit they refer to.
    ID_INDEX_DISK &d = ix->data.d;
    d.flush_object_count += numChanges;
    const bool flushFollows = d.flush_object_count > d.flush_object_threshold;
    uint32_t more = 0;
    rc = b_uintmapCount(pm->packMore, &more);
    KIV_TRANS_DURABILITY dur = durability;
    if (dur == KIV_TRANS_CONSISTENT && (flushFollows || more != 0)) dur = KIV_TRANS_DURABLE;
    kiv::fault::crashPoint(kiv::fault::kCrashAfterCommitMark);
    // A durable commit keeps zeros ahead of the file's end, so that its
    // sync and those of the commits after it change no length.
    if (rc == sOKAY && dur == KIV_TRANS_DURABLE) rc = pack_extend_ahead(pack);
    // A lone durable commit may leave its sync to the caller, who waits for
    // one outside the serialisation that commits from other writers share.
    // Commit-more and flush marks must not be durable before the commit:
    // with those it syncs here.
    pm->sync_ticket = 0;
    if (rc == sOKAY && dur == KIV_TRANS_DURABLE && pm->group_sync && more == 0 && !flushFollows) {
        rc = pack_flush(pack, KIV_TRANS_CONSISTENT);
        if (rc == sOKAY) pm->sync_ticket = pack_defer_sync(pack);
    } else if (rc == sOKAY) {
        rc = pack_flush(pack, dur);
    }
    kiv::fault::crashPoint(kiv::fault::kCrashAfterCommitFlush);
    if (rc != sOKAY && pack_writes_allowed(pack) == sOKAY) {
        // A write failed, no sync did: the mark has not reached the file
        // whole. Taken back, the commit did not happen for recovery either
        // and the next mark goes where it began. Left waiting in the
        // buffer, it would reach the file with the next flush: a commit the
        // ID index never got, and recovery would redo the later commits'
        // usage and page counts, worked out without it, over its own.
        pack_undo_append(pack, markFile, sizeBefore);
        markFile->mark_detail = detailBefore;
        pack->last_trans_id = txid - 1;
        d.flush_object_count -= numChanges;
        pm->sync_ticket = 0;
        forgetPageRequests(pm);
        endTransaction(pm, true);
        return rc;
    }
    if (rc == sOKAY) rc = writeCommitMores(pm, txid, dur);
    if (rc == sOKAY) rc = createPages(pm, actions);
    if (rc == sOKAY) rc = storeCounts(pm, counts, false);
    kiv::fault::crashPoint(kiv::fault::kCrashBeforeIndexApply);
    if (rc == sOKAY && total != 0) rc = applyEntries(pm, btChanges, txid);
    if (rc == sOKAY && total == 0) idindex_set_last_txid(ix, txid);
    if (rc == sOKAY) rc = applyPackUsage(pm, resume);
    if (rc == sOKAY) rc = destroyPages(pm, actions);
    if (rc == sOKAY) rc = storeCounts(pm, counts, true);
    if (rc != sOKAY) forgetPageRequests(pm);
    endTransaction(pm, true);
    // The commit is in the file (recovery redoes it) but the ID index did
    // not get all of it: later commits would work out their counts from an
    // index that differs from the one recovery makes. Nothing more is
    // written until the next open.
    if (rc != sOKAY) pack_refuse_writes(pack);
    KIV_TRY(rc);
    if (flushFollows) KIV_TRY(pack_mark_idindex_flush(pm, dur));
    return sOKAY;
}

} // namespace

extern "C" {

uint32_t pack_usage_blocks(uint32_t num_blocks) {
    if (num_blocks == 0) return 1;
    if (num_blocks <= PACK_USAGE_EXACT_BLOCKS) return num_blocks;
    return ((num_blocks - (PACK_USAGE_EXACT_BLOCKS - 31)) & ~31u) + PACK_USAGE_EXACT_BLOCKS;
}

KIV_RETCODE pack_mark_adjust_inuse(PACK_MARK *packMark, uint64_t address, int64_t adjustBlocks) {
    if (packMark == nullptr) return eINVNULLARG;
    const KIV_PACK_ID pack = packOf(address);
    B_MAP_VALUE v = 0;
    const KIV_RETCODE found = b_uintmapFind(packMark->packInuse, pack, &v);
    if (found != sOKAY && found != sNOTFOUND) return found;
    return b_uintmapSet(packMark->packInuse, pack, static_cast<B_MAP_VALUE>(static_cast<int64_t>(v) + adjustBlocks));
}

KIV_RETCODE pack_mark_idindex_request_page(KIV_DRAWER drawerID, uint64_t seq, void *request_context, uint64_t *pageID) {
    auto *pm = static_cast<PACK_MARK *>(request_context);
    if (pm == nullptr || pageID == nullptr) return eINVNULLARG;
    *pageID = IDINDEX_NO_PAGE;
    if (findAction(pm, drawerID, seq) != nullptr) return sOKAY;
    return addAction(pm, drawerID, seq, PAGE_ALLOC_ACTION, IDINDEX_NO_PAGE);
}

KIV_RETCODE pack_mark_idindex_pages_encode(PACK_MARK *packMark, PAGE_ACTION action) {
    if (packMark == nullptr) return eINVNULLARG;
    try {
        return encodePages(packMark, action);
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}

KIV_RETCODE pack_mark_commit(PACK_MARK *packMark, B_BT btChanges, KIV_TRANS_DURABILITY durability,
                             uint64_t resume_vacuum_block_offset, KIV_PACK_ID vacuum_packId, TXID *trans_id) {
    if (packMark == nullptr || packMark->pack == nullptr || packMark->idindex == nullptr || trans_id == nullptr)
        return eINVNULLARG;
    if (packMark->idindex->type != ID_INDEX_TYPE_DISK) return eINVARG;
    // A vacuum round's moves are in partial marks by now; a crash here must
    // leave them unapplied and the resume position of the round before.
    if (vacuum_packId != PACK_COMMIT_NO_VACUUM) kiv::fault::crashPoint(kiv::fault::kCrashBeforeVacuumCommit);
    try {
        return commit(packMark, btChanges, durability, resume_vacuum_block_offset, vacuum_packId, trans_id);
    } catch (const std::bad_alloc &) {
        // Only the steps before the commit mark allocate from the standard
        // containers: nothing is written yet.
        kiv::tfs::resetEncoders(packMark);
        forgetPageRequests(packMark);
        endTransaction(packMark, true);
        return eNOMEMORY;
    }
}

} // extern "C"
