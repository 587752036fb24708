/*
 * rebuild.cpp - rebuilding the ID index from the pack files.
 *
 * Every pack file of the newest run of consecutive ids is read from the
 * oldest. Each commit, and each commit-more mark of a transaction that
 * spans files, is pushed with its transaction id; once a file's commits are
 * known, every pushed record up to the highest transaction id committed in
 * it is redone in transaction order, each record applying the partial marks
 * of its own file. Entries, page counts and pack usage are counted afresh
 * as the partial marks are applied; pages are created on first need and
 * destroyed when their last entry goes. A flush mark ends the rebuild.
 */
#include <new>
#include "psp/memory/tag_allocator.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_util.h"

#include "tfs/embed/mark/mark_internal.h"
#include "tfs/embed/recovery/recovery_internal.h"
#include "psp/kiv_assert.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::kAllOnes;
using kiv::tfs::Mark;
using kiv::tfs::packOf;
using kiv::tfs::pageSeqOfSlot;

// A commit, or the commit-more mark of a transaction that spans files.
bool isCommitOrMore(MARK_TYPE t) { return t == MARK_COMMIT || t == MARK_COMMIT_NO_PARTTRANS || t == MARK_COMMIT_MORE; }

// The pushed records, in their pool; both go at the end of the rebuild,
// with whatever records a failure left.
struct Commits {
    B_BT tree = nullptr;
    PSP_POOL pool = nullptr;
    Commits() = default;
    Commits(const Commits &) = delete;
    Commits &operator=(const Commits &) = delete;
    ~Commits() {
        b_btDestroy(tree);
        psp_poolDestroy(pool); // its own tag: the records still taken go too
    }
    KIV_RETCODE create() {
        KIV_TRY(B_BT_CREATE("packRebuildCommits", cmp_pack_rebuild_commits, 32, 0, nullptr, &tree));
        return psp_poolCreateEx(nullptr, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &pool);
    }
    void clear() {
        while (void *r = b_btDeleteFirst(tree)) psp_poolPut(pool, r);
    }
};

// Where the valid data ends: the newest file's end, or where the writer
// stands in it when it is the current file.
uint64_t dataEnd(const PACK *pack, const PACK_FILE *newest) {
    return pack->current_pack_file == newest && newest->mark_detail.block_offset != 0
               ? newest->mark_detail.block_offset
               : blockAddress(newest->pack_id, kiv::tfs::logicalBlocks(newest->size));
}

struct Redo {
    ID_INDEX *ix;
    uint64_t running; // where the next inserted or updated item lies
};

// Whether the slot holds an item (of 0 bytes too), and where and how long.
KIV_RETCODE lookup(ID_INDEX *ix, ID_INDEX_DRAWER_INFO *d, KIV_SLOT slot, bool request, bool *live, uint64_t *at,
                   uint32_t *n) {
    KIV_BOOL_T deleted = KIV_TRUE;
    KIV_TRY(idindex_lookup_disk(ix, d, slot, 0, &deleted, at, n, request ? pack_rebuild_idindex_request_page : nullptr,
                                ix));
    *live = deleted == KIV_FALSE;
    if (!*live) *n = 0;
    return sOKAY;
}

KIV_RETCODE redoEntry(void *ctx, const PACK_MARK_META_ENTRY *e) {
    auto *r = static_cast<Redo *>(ctx);
    ID_INDEX *ix = r->ix;
    if (e->drawerId <= IDINDEX_DRAWER_PACK_INUSE) return eDBCORRUPTED;
    ID_INDEX_DRAWER_INFO *d = nullptr;
    KIV_TRY(idindex_access_drawer(ix, e->drawerId, &d));
    if (!e->is_delete) {
        // Size 0 is an item of 0 bytes: it takes a slot and no blocks (and
        // counts as one in its pack's usage, as a commit counts it).
        if (e->blocks_or_count > IDINDEX_MAX_BLOCKS) return eDBCORRUPTED;
        bool live = false;
        uint64_t at = 0;
        uint32_t n = 0;
        KIV_TRY(lookup(ix, d, e->slot, true, &live, &at, &n));
        KIV_TRY(pack_rebuild_idindex_update_pack_in_use(ix, r->running, pack_usage_blocks(e->blocks_or_count)));
        if (live) KIV_TRY(pack_rebuild_idindex_update_pack_in_use(ix, at, -static_cast<int64_t>(pack_usage_blocks(n))));
        KIV_TRY(idindex_set_disk(ix, d, e->slot, r->running, e->blocks_or_count));
        if (!live) KIV_TRY(pack_rebuild_inc_num_used_for_seq(ix, d, pageSeqOfSlot(e->slot), 1));
        r->running += e->blocks_or_count;
        return sOKAY;
    }
    if (e->blocks_or_count == 0) return eDBCORRUPTED;
    return kiv::tfs::forEachSlotWithPage(
        ix, e->drawerId, e->slot, e->blocks_or_count, [ix](ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot) {
            bool live = false;
            uint64_t at = 0;
            uint32_t n = 0;
            KIV_TRY(lookup(ix, drawer, slot, false, &live, &at, &n));
            if (!live) return sOKAY;
            KIV_TRY(pack_rebuild_idindex_update_pack_in_use(ix, at, -static_cast<int64_t>(pack_usage_blocks(n))));
            KIV_TRY(idindex_delete_disk(ix, drawer, slot));
            return pack_rebuild_inc_num_used_for_seq(ix, drawer, pageSeqOfSlot(slot), -1);
        });
}

// Redoes one pushed record: the partial marks of its own pack file. A
// commit whose check does not match is damage: recovery cut the torn tail
// before any rebuild reads the files.
KIV_RETCODE redoRecord(PACK *pack, ID_INDEX *ix, uint64_t at, uint64_t end) {
    Mark m;
    KIV_TRY(kiv::tfs::decodeMark(pack, at, end, m));
    if (!isCommitOrMore(m.type)) return eDBCORRUPTED;
    if (m.type != MARK_COMMIT_MORE) {
        kiv::tfs::CommitMeta meta;
        KIV_TRY(kiv::tfs::readCommitMeta(pack, m.meta_data, m.block_offset - m.meta_data, meta));
        kiv::tfs::CommitCheck check = kiv::tfs::CommitCheck::None;
        KIV_TRY(kiv::tfs::checkCommit(pack, at, m, meta, end, &check));
        if (check == kiv::tfs::CommitCheck::Broken) return eDBCORRUPTED;
    }
    kiv::TagVector<kiv::tfs::PartialAt> partials;
    if (m.prev_partTrans != kAllOnes && packOf(m.prev_partTrans) == packOf(at))
        KIV_TRY(kiv::tfs::collectPartials(pack, m.prev_partTrans, blockAddress(packOf(at), 0), end, partials));
    for (const kiv::tfs::PartialAt &p : partials) {
        KIV_ASSERT(p.at < at); // a transaction's partial marks precede its commit
        Redo r{ix, p.data};
        KIV_TRY(pack_mark_read_parttrans_metadata(pack, p.meta_data, p.data - p.meta_data, redoEntry, &r));
        ID_INDEX_DISK &d = ix->data.d;
        if (++d.flush_object_count > d.flush_object_threshold) KIV_TRY(idindex_flush(ix));
    }
    return sOKAY;
}

// Reads one file: its marks up to its end, its usage page, and the commits
// it holds pushed; gives the highest transaction id committed in it.
KIV_RETCODE readFile(PACK *pack, ID_INDEX *ix, PACK_FILE *f, uint64_t end, const Commits &commits, uint64_t *maxTxid) {
    kiv::tfs::LastPage lp;
    KIV_TRY(kiv::tfs::readLastPage(pack, f, lp));
    const uint64_t first = blockAddress(f->pack_id, 0);
    uint64_t start = first;
    uint64_t lastChain = lp.prev_cf_chain;
    if (lp.prev_mark != 0 && packOf(lp.prev_mark) >= f->pack_id) {
        if (lp.prev_cf_chain >= lp.first || lp.prev_mark >= lp.first || lp.prev_mark < lp.prev_cf_chain)
            return eDBCORRUPTED;
        start = lp.prev_mark;
    } else {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, first, end, m));
        if (m.type == MARK_DROP) return eDBCORRUPTED;
    }
    uint64_t lastCommit = 0;
    bool haveCommit = false;
    for (uint64_t at = start; at < end;) {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, at, end, m));
        if (m.type >= MARK_COMMIT && m.type <= MARK_DROP) lastChain = at;
        if (isCommitOrMore(m.type)) {
            lastCommit = at;
            haveCommit = true;
        }
        at = m.block_offset;
    }
    KIV_ASSERT(!haveCommit || (lastCommit >= start && lastCommit < end));
    KIV_TRY(idindex_request_pack_size_and_in_use(ix, f->pack_id, pack_rebuild_idindex_request_page, ix));
    // The last commit of the file, back along the chain when none was read.
    uint64_t at = haveCommit ? lastCommit : lastChain;
    while (!haveCommit && at != 0) {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, at, end, m));
        if (isCommitOrMore(m.type)) {
            haveCommit = true;
            break;
        }
        if (m.type != MARK_IDINDEX_FLUSH || m.prev_cf_chain >= at) return eDBCORRUPTED;
        at = m.prev_cf_chain;
    }
    *maxTxid = 0;
    while (haveCommit && at >= first && at != 0) {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, at, end, m));
        if (isCommitOrMore(m.type)) {
            KIV_TRY(pack_rebuild_push_commit(m.trans_id, at, commits.tree, commits.pool));
            if (m.type != MARK_COMMIT_MORE && m.trans_id > *maxTxid) *maxTxid = m.trans_id;
        } else if (m.type != MARK_IDINDEX_FLUSH) {
            if (m.type == MARK_COMMIT_INITIALIZE) break;
            return eDBCORRUPTED;
        }
        if (m.prev_cf_chain >= at) break; // the start of the chain
        at = m.prev_cf_chain;
    }
    return sOKAY;
}

KIV_RETCODE rebuild(PACK *pack, ID_INDEX *ix, PACK_MARK *pm, KIV_TRANS_DURABILITY durability) {
    bool first = true;
    KIV_PACK_ID prev = 0;
    PACK_FILE *newest = static_cast<PACK_FILE *>(b_btLast(pack->packFiles));
    if (newest == nullptr) return sDBNOTFOUND;
    const uint64_t end = dataEnd(pack, newest);
    Commits commits;
    KIV_TRY(commits.create());
    kiv::TagVector<PACK_FILE *> files;
    for (auto *f = static_cast<PACK_FILE *>(b_btFirst(pack->packFiles)); f != nullptr;
         f = static_cast<PACK_FILE *>(b_btNext(pack->packFiles)))
        files.push_back(f);
    for (PACK_FILE *f : files) {
        if (first || f->pack_id != prev + 1) {
            KIV_TRY(idindex_initialize(ix));
            commits.clear();
        }
        KIV_ASSERT(first || f->pack_id > prev); // the files in the order of their ids
        first = false;
        prev = f->pack_id;
        const uint64_t fileEnd = f == newest ? end : blockAddress(f->pack_id, kiv::tfs::logicalBlocks(f->size));
        uint64_t maxTxid = 0;
        KIV_TRY(readFile(pack, ix, f, fileEnd, commits, &maxTxid));
        KIV_TRY(pack_rebuild_pushed_commits(pack, maxTxid, ix, commits.tree, commits.pool));
        if (f != newest)
            KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
                ix, f->pack_id, static_cast<uint32_t>(kiv::tfs::logicalBlocks(f->size)), IDINDEX_KEEP_U32,
                IDINDEX_KEEP_U64));
    }
    KIV_TRY(pack_rebuild_pushed_commits(pack, kAllOnes, ix, commits.tree, commits.pool));
    KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, newest->pack_id, 0, IDINDEX_KEEP_U32,
                                                                            IDINDEX_KEEP_U64));
    idindex_set_last_txid(ix, pack->last_trans_id);
    return pack_mark_idindex_flush(pm, durability);
}

} // namespace

extern "C" {

KIV_COMPARE cmp_pack_rebuild_commits(const void *a, const void *b, void *) {
    const auto *x = static_cast<const PACK_REBUILD_COMMIT *>(a);
    const auto *y = static_cast<const PACK_REBUILD_COMMIT *>(b);
    const KIV_COMPARE c = kiv::tfs::threeWay(x->trans_id, y->trans_id);
    return c != KIV_EQ ? c : kiv::tfs::threeWay(x->commit, y->commit);
}

KIV_RETCODE pack_rebuild_push_commit(uint64_t trans_id, uint64_t commit, B_BT commits, PSP_POOL pool) {
    if (commits == nullptr || pool == nullptr) return eINVNULLARG;
    auto *r = kiv::poolNew<PACK_REBUILD_COMMIT>(pool);
    if (r == nullptr) return eNOMEMORY;
    *r = PACK_REBUILD_COMMIT{trans_id, commit};
    const uint32_t before = b_btCount(commits);
    const KIV_RETCODE rc = b_btAdd(commits, r);
    if (rc != sOKAY) psp_poolPut(pool, r);
    KIV_ASSERT(b_btCount(commits) == before + (rc == sOKAY ? 1u : 0u));
    return rc == eDUPLICATE ? sOKAY : rc;
}

KIV_RETCODE pack_rebuild_pushed_commits(PACK *pack, uint64_t last_trans_id, ID_INDEX *id_index, B_BT commits,
                                        PSP_POOL pool) {
    if (pack == nullptr || id_index == nullptr || commits == nullptr || pool == nullptr) return eINVNULLARG;
    auto *newest = static_cast<PACK_FILE *>(b_btLast(pack->packFiles));
    if (newest == nullptr) return b_btCount(commits) == 0 ? sOKAY : eDBCORRUPTED;
    const uint64_t end = dataEnd(pack, newest);
    try {
        for (auto *r = static_cast<PACK_REBUILD_COMMIT *>(b_btFirst(commits));
             r != nullptr && r->trans_id <= last_trans_id; r = static_cast<PACK_REBUILD_COMMIT *>(b_btFirst(commits))) {
            KIV_TRY(redoRecord(pack, id_index, r->commit, end));
            // redoRecord leaves the tree as it was: the lowest is still r.
            void *done = b_btDeleteFirst(commits);
            KIV_ASSERT(done == r);
            psp_poolPut(pool, done);
        }
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
    return sOKAY;
}

KIV_RETCODE pack_rebuild_inc_num_used_for_seq(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq,
                                              int32_t inc) {
    if (id_index == nullptr) return eINVNULLARG;
    uint32_t n = 0;
    uint64_t pageID = IDINDEX_NO_PAGE;
    KIV_TRY(idindex_get_num_used(id_index, drawer, seq, &n, &pageID, nullptr, nullptr));
    const int64_t next = int64_t{n} + inc;
    if (next < 0) return eDBCORRUPTED;
    KIV_ASSERT(next <= UINT32_MAX);                  // a u32 count and an i32 step
    KIV_ASSERT(n == 0 || pageID != IDINDEX_NO_PAGE); // a count is read from a page
    if (next == 0 && drawer != nullptr && drawer->drawerID > IDINDEX_DRAWER_PACK_INUSE)
        return idindex_destroy_page(id_index, drawer, seq, pageID);
    return idindex_set_num_used(id_index, drawer, seq, static_cast<uint32_t>(next));
}

KIV_RETCODE pack_rebuild_idindex_update_pack_in_use(ID_INDEX *id_index, uint64_t block_offset, int64_t num_blocks) {
    if (id_index == nullptr) return eINVNULLARG;
    const KIV_PACK_ID pack = packOf(block_offset);
    KIV_TRY(idindex_request_pack_size_and_in_use(id_index, pack, pack_rebuild_idindex_request_page, id_index));
    uint32_t inUse = 0;
    KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(id_index, pack, nullptr, &inUse, nullptr));
    const int64_t next = int64_t{inUse} + num_blocks;
    if (next < 0 || next > UINT32_MAX) return eDBCORRUPTED;
    return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
        id_index, pack, IDINDEX_KEEP_U32, static_cast<uint32_t>(next), IDINDEX_KEEP_U64);
}

KIV_RETCODE pack_rebuild_idindex_request_page(KIV_DRAWER drawerID, uint64_t seq, void *request_context,
                                              uint64_t *pageID) {
    auto *ix = static_cast<ID_INDEX *>(request_context);
    if (ix == nullptr || pageID == nullptr) return eINVNULLARG;
    KIV_TRY(idindex_sequence_page(ix, drawerID, seq, pageID));
    KIV_TRY(idindex_create_page(ix, drawerID, seq, *pageID));
    ix->data.d.extra_pages = 0;
    return sOKAY;
}

KIV_RETCODE pack_rebuild_idindex_from_pack_files(PACK *pack, ID_INDEX *id_index, PACK_MARK *packMark,
                                                 KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr || id_index == nullptr || packMark == nullptr) return eINVNULLARG;
    if (id_index->type != ID_INDEX_TYPE_DISK) return eINVARG;
    try {
        return rebuild(pack, id_index, packMark, durability);
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}

KIV_RETCODE pack_rebuild_idindex(PACK *pack, ID_INDEX *id_index, PACK_MARK *packMark, KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr || id_index == nullptr || packMark == nullptr) return eINVNULLARG;
    uint64_t address = 0, prevMark = 0;
    KIV_TRY(pack_mark_access_pack_file(packMark, 0, MARK_REBUILD_IDINDEX, durability, &address, &prevMark, nullptr,
                                       nullptr));
    b_encoderReset(packMark->encoderHeader);
    KIV_RETCODE rc = pack_mark_encode_headerEx(packMark, address - prevMark, 0, 0, 0, 0, MARK_REBUILD_IDINDEX);
    if (rc == sOKAY) {
        const kiv::tfs::Piece piece{packMark->buffHeader.data.ptr,
                                    static_cast<uint32_t>(packMark->buffHeader.len / PACK_BLOCK_SIZE)};
        rc = kiv::tfs::writePieces(packMark, address, &piece, 1);
    }
    b_encoderReset(packMark->encoderHeader);
    KIV_TRY(rc);
    // Durable before the work starts: from here on every open rebuilds
    // until the flush mark that ends this rebuild.
    KIV_TRY(pack_flush(pack, kiv::tfs::raised(durability)));
    // eFILEOPEN is a failure like any other: the index is incomplete, and
    // the next open rebuilds again.
    return pack_rebuild_idindex_from_pack_files(pack, id_index, packMark, durability);
}

} // extern "C"
