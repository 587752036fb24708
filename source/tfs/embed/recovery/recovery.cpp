/*
 * recovery.cpp - recovery by scanning the pack files when a database on
 * disk is opened.
 *
 * Phases: find the newest file with a complete mark; decode its marks to
 * the end, cutting a torn tail; finish a drop; find the last commit; write
 * again the commit-more marks of the last commit that a crash may have cut
 * or never written; then either finish or run a rebuild, or roll the ID
 * index forward: undo in the directory pages the page actions of every
 * commit after the last flush, rebuild the in-memory page maps and pack
 * usage from the pages, and redo those commits in order from their marks.
 * Last, old pack files get their sizes and unneeded ones go.
 */
#include <algorithm>
#include <new>

#include "tfs/embed/idindex/idindex_internal.h"
#include "tfs/embed/mark/mark_internal.h"
#include "tfs/embed/recovery/recovery_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::CommitCheck;
using kiv::tfs::CommitMeta;
using kiv::tfs::kAllOnes;
using kiv::tfs::Mark;
using kiv::tfs::packOf;
using kiv::tfs::PartialAt;
using kiv::tfs::relativeBlock;

bool isCommit(MARK_TYPE t) { return t == MARK_COMMIT || t == MARK_COMMIT_NO_PARTTRANS; }

// Where the logical block of a mark lies in its file, in bytes: the file is
// cut there (before the page header when the mark starts a page).
uint32_t cutOffset(uint64_t address) {
    const uint64_t x = relativeBlock(address) * PACK_BLOCK_SIZE;
    const uint64_t perPage = PACK_DATA_BLOCKS_PER_PAGE * PACK_BLOCK_SIZE;
    return static_cast<uint32_t>(x + PACK_BLOCK_SIZE * ((x + perPage - 1) / perPage));
}

KIV_RETCODE readMeta(PACK *pack, const Mark &m, CommitMeta &meta) {
    return kiv::tfs::readCommitMeta(pack, m.meta_data, m.block_offset - m.meta_data, meta);
}

// Whether metadata read from meta_data, blocks long, ended in its last
// block. Its writer pads it with fewer than 16 zero bytes, so a structure
// that ends sooner was read from zeros where its later bytes belonged.
bool endsInLastBlock(const PACK *pack, uint64_t meta_data, uint64_t blocks) {
    return blocks == 0 || pack->decoderByteOffset > (meta_data + blocks - 1) * PACK_BLOCK_SIZE;
}

// Adds up the blocks of a partial mark's new items (ctx: the sum), which
// must come to its data blocks: zeros read as entries do not.
KIV_RETCODE checkEntry(void *ctx, const PACK_MARK_META_ENTRY *e) {
    if (e->drawerId <= IDINDEX_DRAWER_PACK_INUSE || (e->is_delete && e->blocks_or_count == 0)) return eDBCORRUPTED;
    if (!e->is_delete) *static_cast<uint64_t *>(ctx) += e->blocks_or_count;
    return sOKAY;
}

// The mark at `at` of the newest file, and whether it is whole: it decodes
// and, for a commit, its metadata and that of its partial marks in this file
// read back whole (and give the partial marks' data its length), and its
// check matches. A power loss can put a commit mark on the disk while an
// earlier sector of its transaction stays zero or holds older bytes; found
// out here, such a commit is torn like a mark that does not decode. (Only a
// commit written before there were checks can still hide zeros that leave
// every structure readable.)
// room holds a commit's metadata and partial marks, kept by a caller that
// checks many marks so that their lists are not allocated for each.
struct MarkRoom {
    CommitMeta meta;
    kiv::TagVector<PartialAt> partials;
};
KIV_RETCODE markWhole(PACK *pack, const PACK_FILE *f, uint64_t at, uint64_t end, Mark &m, MarkRoom &room, bool *whole) {
    *whole = false;
    KIV_RETCODE rc = kiv::tfs::decodeMark(pack, at, end, m);
    if (kiv::tfs::undecodable(rc)) return sOKAY;
    KIV_TRY(rc);
    if (isCommit(m.type)) {
        CommitMeta &meta = room.meta;
        rc = readMeta(pack, m, meta);
        if (kiv::tfs::undecodable(rc) ||
            (rc == sOKAY && !endsInLastBlock(pack, m.meta_data, m.block_offset - m.meta_data)))
            return sOKAY;
        KIV_TRY(rc);
        room.partials.clear();
        if (m.prev_partTrans != kAllOnes)
            rc = kiv::tfs::collectPartials(pack, m.prev_partTrans, blockAddress(f->pack_id, 0), end, room.partials);
        for (auto p = room.partials.begin(); rc == sOKAY && p != room.partials.end(); ++p) {
            KIV_ASSERT(p->at < at); // a transaction's partial marks precede its commit
            uint64_t blocks = 0;
            rc = pack_mark_read_parttrans_metadata(pack, p->meta_data, p->data - p->meta_data, checkEntry, &blocks);
            if (rc == sOKAY &&
                (!endsInLastBlock(pack, p->meta_data, p->data - p->meta_data) || blocks != p->block_offset - p->data))
                return sOKAY;
        }
        if (kiv::tfs::undecodable(rc)) return sOKAY;
        KIV_TRY(rc);
        CommitCheck check = CommitCheck::None;
        KIV_TRY(kiv::tfs::checkCommit(pack, at, m, meta, end, &check));
        if (check == CommitCheck::Broken) return sOKAY;
    }
    *whole = true;
    return sOKAY;
}

// What the scan of the newest file found.
struct Scan {
    PACK_FILE *file = nullptr;
    uint64_t lastKnownMark = 0, lastKnownChain = 0, end = 0;
    uint64_t lastComplete = 0, lastChain = 0, lastCommit = 0, lastTxid = 0, flushedCommit = 0;
    bool sawComplete = false, sawCommit = false, sawFlush = false, rebuildPending = false;
    Mark commitMark; // the last commit of type 3 or 4
    uint64_t commitAt = 0;
    bool haveCommitMark = false;
};

// A start named by a page header of the newest file f: from its last page
// back to its second, the first header that names an earlier mark of this
// file which decodes. A power loss can leave the last pages, their headers
// or the marks these name unwritten (zeros) while later bytes did reach the
// disk: such a header is passed over for an earlier one.
KIV_RETCODE startFromPageHeader(PACK *pack, PACK_FILE *f, uint64_t end, Scan &s, bool *found) {
    *found = false;
    for (uint64_t page = (uint64_t{f->size} - 1) / PACK_PAGE_SIZE; page >= 1; --page) {
        uint64_t mark = 0, chain = 0;
        KIV_TRY(kiv::tfs::readPageHeader(pack, f, page, &mark, &chain));
        // The mark a header names was whole before the page began.
        if (packOf(mark) != f->pack_id || mark >= blockAddress(f->pack_id, page * PACK_DATA_BLOCKS_PER_PAGE) ||
            chain > mark)
            continue;
        Mark m;
        MarkRoom room;
        bool whole = false;
        KIV_TRY(markWhole(pack, f, mark, end, m, room, &whole));
        if (!whole) continue;
        s = Scan{};
        s.file = f;
        s.lastKnownMark = mark;
        s.lastKnownChain = chain;
        s.end = end;
        *found = true;
        return sOKAY;
    }
    return sOKAY;
}

// Whether a pack file whose first mark is not whole ever held more than the
// creation of a database writes: pack 0's first page header and its
// initialize mark (all fields 0: one block), nothing else but zeros. Any
// later file, or other bytes, came after a synced creation and held
// commits.
KIV_RETCODE heldMoreThanACreation(const PACK_FILE *f, bool *held) {
    *held = f->pack_id != 0;
    uint8_t buf[4096];
    for (uint64_t at = 2 * PACK_BLOCK_SIZE; !*held && at < f->size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, f->size - at));
        if (psp_fileSeekRead(f->fh, static_cast<PSP_FILE_OFFSET>(at), buf, want) != want) return eBADREAD;
        *held = std::any_of(buf, buf + want, [](uint8_t b) { return b != 0; });
        at += want;
    }
    return sOKAY;
}

// Phase 1. fromFirst: the newest file is read from its first mark, its
// page headers having led past a hole (see wholeBeforeStart).
KIV_RETCODE findLast(PACK *pack, ID_INDEX *ix, KIV_TRANS_DURABILITY durability, bool fromFirst, Scan &s) {
    for (;;) {
        auto *f = static_cast<PACK_FILE *>(b_btLast(pack->packFiles));
        if (f == nullptr) {
            if (ix != nullptr) KIV_TRY(idindex_drop_disk(ix));
            s.end = 0;
            return sDBNOTFOUND;
        }
        if (f->size < 2 * PACK_BLOCK_SIZE) {
            KIV_TRY(pack_delete_file(pack, f->pack_id));
            continue;
        }
        if (f->size % PACK_BLOCK_SIZE != 0) {
            KIV_TRY(pack_set_file_size(pack, f, f->size, f->size - f->size % PACK_BLOCK_SIZE));
        } else if (durability == KIV_TRANS_DURABLE && pack->open_read_only) {
            // Reading needs no sync: the pack layer's next write does it
            // first (pack.h, open_sync_pending).
            pack->open_sync_pending = KIV_TRUE;
            pack->open_sync_pack = f->pack_id;
        } else if (durability == KIV_TRANS_DURABLE) {
            KIV_TRY(psp_fileSync(f->fh));
        }
        const uint64_t end = blockAddress(f->pack_id, kiv::tfs::logicalBlocks(f->size));
        bool found = false;
        if (!fromFirst) KIV_TRY(startFromPageHeader(pack, f, end, s, &found));
        if (found) return sOKAY;
        const uint64_t first = blockAddress(f->pack_id, 0);
        Mark m;
        MarkRoom room;
        bool whole = false;
        KIV_TRY(markWhole(pack, f, first, end, m, room, &whole));
        if (!whole) {
            // Not even the first mark is whole: a file started and never
            // synced, which a power loss left empty, zero-filled or torn,
            // or a file whose first mark was damaged later. Its bytes are
            // kept aside, out of the database: the second kind held commits.
            // The database's only file is not: set aside, it would leave a
            // database that reads as never made (and is made anew, empty)
            // where one existed.
            if (b_btFirst(pack->packFiles) == f) {
                bool held = false;
                KIV_TRY(heldMoreThanACreation(f, &held));
                if (held) return eDBCORRUPTED;
            }
            KIV_TRY(pack_set_aside_file(pack, f->pack_id));
            continue;
        }
        if (m.type == MARK_DROP) { // pack 0 too: see the decoder
            if (ix != nullptr) KIV_TRY(idindex_drop_disk(ix));
            KIV_TRY(pack_drop(pack, f->pack_id, durability));
            s.end = 0;
            return sDBNOTFOUND;
        }
        // The chain as it stood when the file began: the header of its
        // first page, written with its first mark.
        uint64_t mark = 0, chain = 0;
        KIV_TRY(kiv::tfs::readPageHeader(pack, f, 0, &mark, &chain));
        s = Scan{};
        s.file = f;
        s.lastKnownMark = first;
        s.lastKnownChain = chain;
        s.end = end;
        return sOKAY;
    }
}

// Whether the bytes at `at` in the newest file f were certainly synced: a
// later page's header names a mark that decodes whole and begins after an
// ID-index flush mark that lies past `at` (found back along the chain from
// the header's chain mark). A flush mark is synced before its writer lets
// anything follow it (unless durability is unsafe), so marks after it
// exist only once that sync ended. Commits prove nothing: a group of
// durable committers writes on while an earlier one's sync runs.
KIV_RETCODE syncedPast(PACK *pack, PACK_FILE *f, uint64_t at, uint64_t end, bool *synced) {
    *synced = false;
    const uint64_t first = kiv::tfs::relativeBlock(at) / PACK_DATA_BLOCKS_PER_PAGE + 1;
    for (uint64_t page = (uint64_t{f->size} - 1) / PACK_PAGE_SIZE; page >= first; --page) {
        uint64_t mark = 0, chain = 0;
        KIV_TRY(kiv::tfs::readPageHeader(pack, f, page, &mark, &chain));
        if (chain <= at || mark < chain || packOf(mark) != f->pack_id ||
            mark >= blockAddress(f->pack_id, page * PACK_DATA_BLOCKS_PER_PAGE))
            continue;
        // Back along the chain from the header's, for a flush mark past `at`.
        bool flushed = false;
        for (uint64_t c = chain; !flushed && c > at;) {
            Mark cm;
            const KIV_RETCODE rc = kiv::tfs::decodeMark(pack, c, end, cm);
            if (kiv::tfs::undecodable(rc) || (rc == sOKAY && cm.prev_cf_chain >= c)) break;
            KIV_TRY(rc);
            flushed = cm.type == MARK_IDINDEX_FLUSH && mark > c; // the named mark came after it
            c = cm.prev_cf_chain;
        }
        if (!flushed) continue;
        Mark m;
        MarkRoom room;
        bool whole = false;
        KIV_TRY(markWhole(pack, f, mark, end, m, room, &whole));
        if (whole) {
            *synced = true;
            return sOKAY;
        }
    }
    return sOKAY;
}

// Phase 2: every mark of the newest file from the last known one. Where the
// bytes stop being a mark (cut short, zero-filled, or torn anyhow) the
// writes of the tail never all reached the disk: it is cut off there, and
// the marks before it stand. The start decodes (phase 1 made sure). Bytes
// that a sync certainly covered are no torn write: a mark there that does
// not decode is damage, eDBCORRUPTED, and nothing is cut.
KIV_RETCODE scanToEnd(PACK *pack, KIV_TRANS_DURABILITY durability, Scan &s) {
    KIV_ASSERT(s.file != nullptr && s.lastKnownMark < s.end); // phase 1 found a whole mark to start from
    s.lastChain = s.lastKnownChain;
    uint64_t at = s.lastKnownMark;
    MarkRoom room; // every commit's, in turn
    while (at < s.end) {
        Mark m;
        bool whole = false;
        KIV_TRY(markWhole(pack, s.file, at, s.end, m, room, &whole));
        if (!whole) {
            if (!s.sawComplete) return eDBCORRUPTED; // phase 1 made sure the start is whole
            bool synced = false;
            if (durability != KIV_TRANS_UNSAFE) KIV_TRY(syncedPast(pack, s.file, at, s.end, &synced));
            if (synced) return eDBCORRUPTED;
            KIV_TRY(pack_set_file_size(pack, s.file, s.file->size, cutOffset(at)));
            s.end = at;
            break;
        }
        // Marks after a rebuild mark that no flush mark closed (commits that
        // a database object went on accepting after its rebuild failed) are
        // scanned like any others: the rebuild that phase 6 finishes reads
        // every committed transaction from the packs, theirs too.
        KIV_ASSERT(m.block_offset > at && m.block_offset <= s.end);
        s.sawComplete = true;
        s.lastComplete = at;
        if (m.type >= MARK_COMMIT && m.type <= MARK_DROP) s.lastChain = at;
        if (m.type >= MARK_COMMIT && m.type <= MARK_COMMIT_MORE) {
            s.lastCommit = at;
            s.sawCommit = true;
        }
        if (isCommit(m.type)) {
            s.commitMark = m;
            s.commitAt = at;
            s.haveCommitMark = true;
        }
        if (m.type == MARK_IDINDEX_FLUSH) {
            s.flushedCommit = m.flush_commit;
            s.sawFlush = true;
            s.rebuildPending = false;
        }
        if (m.type == MARK_REBUILD_IDINDEX) s.rebuildPending = true;
        if (m.type >= MARK_COMMIT && m.type <= MARK_DROP) s.lastTxid = m.trans_id;
        at = m.block_offset;
    }
    if (!s.sawComplete) return eDBCORRUPTED;
    KIV_ASSERT(s.lastKnownMark <= s.lastComplete && s.lastComplete < at);
    KIV_ASSERT(!s.sawCommit || s.lastCommit <= s.lastComplete);
    PACK_MARK_DETAIL &md = s.file->mark_detail;
    md.prev_mark = s.lastComplete;
    md.prev_cf_chain = s.lastChain;
    md.prev_commit = s.sawCommit ? s.lastCommit : 0;
    md.block_offset = at < s.end ? at : s.end;
    pack->current_pack_file = s.file;
    pack->last_trans_id = s.lastTxid;
    return sOKAY;
}

// After phase 2 from a page header: whether the marks of the newest file
// before that start which the later phases read (the commit/flush chain
// down to the flushed commit, and the partial marks of those commits) all
// decode. A power loss can leave a hole there while later bytes, the
// header among them, reached the disk; then nothing from the hole on was
// ever synced, and the file must be read from its first mark, which cuts it
// at the hole. A commit there whose check does not match is such a hole.
KIV_RETCODE wholeBeforeStart(PACK *pack, const Scan &s, bool *whole) {
    *whole = true;
    const uint64_t first = blockAddress(s.file->pack_id, 0);
    if (s.lastKnownMark == first) return sOKAY;
    uint64_t flushed = s.flushedCommit;
    bool sawFlush = s.sawFlush;
    CommitMeta meta; // every commit's, in turn
    for (uint64_t at = s.lastChain; at >= first;) {
        Mark m;
        KIV_RETCODE rc = kiv::tfs::decodeMark(pack, at, s.end, m);
        for (uint64_t p = m.prev_partTrans; rc == sOKAY && isCommit(m.type) && p != kAllOnes && p >= first;) {
            Mark part;
            rc = kiv::tfs::decodeMark(pack, p, s.end, part);
            if (rc == sOKAY && part.prev_partTrans != kAllOnes && part.prev_partTrans >= p) rc = eDBCORRUPTED;
            p = part.prev_partTrans;
        }
        CommitCheck check = CommitCheck::None;
        if (rc == sOKAY && isCommit(m.type) && at < s.lastKnownMark && !(sawFlush && at <= flushed)) {
            rc = readMeta(pack, m, meta);
            if (rc == sOKAY) rc = kiv::tfs::checkCommit(pack, at, m, meta, s.end, &check);
        }
        if (kiv::tfs::undecodable(rc) || check == CommitCheck::Broken) {
            *whole = false;
            return sOKAY;
        }
        KIV_TRY(rc);
        if (m.type == MARK_IDINDEX_FLUSH && !sawFlush) {
            flushed = m.flush_commit;
            sawFlush = true;
        }
        if ((sawFlush && at <= flushed) || m.prev_cf_chain >= at) break;
        at = m.prev_cf_chain;
    }
    return sOKAY;
}

// Phase 4: the last commit, back along the chain when the newest file has
// none. false when the database never committed.
KIV_RETCODE findLastCommit(PACK *pack, Scan &s, bool *found) {
    *found = true;
    if (s.sawCommit) return sOKAY;
    for (uint64_t at = s.lastChain; at != 0;) {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, at, s.end, m));
        if (isCommit(m.type)) {
            pack->last_trans_id = std::max(pack->last_trans_id, m.trans_id);
            s.file->mark_detail.prev_commit = at;
            s.lastCommit = at;
            s.commitMark = m;
            s.commitAt = at;
            s.haveCommitMark = true;
            return sOKAY;
        }
        if (m.type != MARK_IDINDEX_FLUSH && m.type != MARK_COMMIT_INITIALIZE) return eDBCORRUPTED;
        if (m.type == MARK_IDINDEX_FLUSH && !s.sawFlush) {
            s.flushedCommit = m.flush_commit;
            s.sawFlush = true;
        }
        if (m.prev_cf_chain >= at) break;
        at = m.prev_cf_chain;
    }
    *found = false;
    return sOKAY;
}

// Phase 5: the commit-more marks of the last commit, written anew where the
// older file ends right where one belongs (the commit was durable, its
// commit-more never written), and written whole again where a crash left
// it cut short, zero or torn.
KIV_RETCODE restoreCommitMores(PACK *pack, PACK_MARK *pm, KIV_TRANS_DURABILITY durability, Scan &s) {
    if (!s.haveCommitMark || s.commitAt <= s.flushedCommit) return sOKAY;
    CommitMeta meta;
    KIV_TRY(readMeta(pack, s.commitMark, meta));
    for (const kiv::tfs::CommitMore &c : meta.more) {
        PACK_FILE *f = pack_find_file(pack, packOf(c.address));
        if (f == nullptr || f == s.file) continue;
        const uint64_t fileEnd = blockAddress(f->pack_id, kiv::tfs::logicalBlocks(f->size));
        if (fileEnd < c.address) return eDBCORRUPTED; // the file lost marks it had before
        // Written after the commit was synced, the mark may have reached the
        // disk in part, or not at all while the file's length did (zeros):
        // unless it is there whole, and last, it is cut off and written
        // whole again.
        Mark m;
        bool inPlace = false;
        if (fileEnd > c.address) {
            const KIV_RETCODE rc = kiv::tfs::decodeMark(pack, c.address, fileEnd, m);
            if (!kiv::tfs::undecodable(rc)) KIV_TRY(rc);
            inPlace = rc == sOKAY && m.type == MARK_COMMIT_MORE && m.trans_id == s.commitMark.trans_id &&
                      m.block_offset == fileEnd;
        }
        if (!inPlace && f->size != cutOffset(c.address))
            KIV_TRY(pack_set_file_size(pack, f, f->size, cutOffset(c.address)));
        f->mark_detail.prev_mark = c.address - c.markDelta;
        f->mark_detail.prev_cf_chain = c.address - c.markDelta - c.chainDelta;
        uint32_t blocks = inPlace ? static_cast<uint32_t>(m.block_offset - c.address) : 0;
        if (!inPlace)
            KIV_TRY(pack_mark_write_commit_more(pm, c.address, c.markDelta, c.chainDelta, c.partialDelta,
                                                s.commitMark.trans_id, durability, PACK_APPEND_FILE, &blocks));
        KIV_ASSERT(blocks > 0); // a mark takes a block at least
        f->mark_detail.prev_mark = f->mark_detail.prev_cf_chain = f->mark_detail.prev_commit = c.address;
        f->mark_detail.block_offset = c.address + blocks;
    }
    return sOKAY;
}

// A commit to undo and redo: its mark's address and where its metadata lies.
struct CommitAt {
    uint64_t at;
    uint64_t meta_data;
    uint64_t block_offset; // the first block after the mark
};

// Step 1 of the roll-forward: back along the chain to the flushed commit,
// undoing each commit's page actions in the directory pages. Page ids are
// checked first against what the index can have grown to since the flush
// (its pages, those the commits allocated, directory pages among them): a
// damaged id must not make the files grow without end. The commits in older
// files were synced before the newest file began: one whose check does not
// match was damaged since, and nothing is done. *lost: a flush mark
// says pages were written, but the index has no file (or not all of them):
// nothing is undone, the index must be derived from the pack files again.
// counted: the pages whose counts these commits store. Only what the later
// steps need is kept of each commit, so that a long backlog stays small.
KIV_RETCODE undoAfterFlush(PACK *pack, ID_INDEX *ix, Scan &s, kiv::TagVector<CommitAt> &commits,
                           kiv::TagSet<std::pair<KIV_DRAWER, uint64_t>> &counted, bool *lost) {
    uint64_t allocated = 0;
    uint64_t highestPage = 0; // of every page the commits name
    kiv::TagVector<kiv::tfs::CommitCount> newestCounts;
    CommitMeta meta;
    for (uint64_t at = s.lastCommit; at > s.flushedCommit;) {
        Mark m;
        KIV_TRY(kiv::tfs::decodeMark(pack, at, s.end, m));
        if (isCommit(m.type)) {
            KIV_TRY(readMeta(pack, m, meta));
            CommitCheck check = CommitCheck::None;
            if (packOf(at) != s.file->pack_id) KIV_TRY(kiv::tfs::checkCommit(pack, at, m, meta, s.end, &check));
            if (check == CommitCheck::Broken) return eDBCORRUPTED;
            allocated += meta.pages[PAGE_ALLOC_ACTION].size() + meta.pages[PAGE_ALLOC_FREE_ACTION].size();
            for (const auto &list : meta.pages)
                for (const auto &p : list) highestPage = std::max(highestPage, p.pageID);
            // insert, not emplace: a page already counted costs no node.
            for (const kiv::tfs::CommitCount &c : meta.counts) counted.insert({c.drawer, c.seq});
            if (commits.empty()) newestCounts = meta.counts;
            KIV_ASSERT(commits.empty() || at < commits.back().at); // back along the chain
            commits.push_back(CommitAt{at, m.meta_data, m.block_offset});
        } else if (m.type == MARK_IDINDEX_FLUSH) {
            if (!s.sawFlush) {
                s.flushedCommit = m.flush_commit;
                s.sawFlush = true;
            }
        } else if (m.type == MARK_COMMIT_INITIALIZE) {
            break;
        } else if (m.type != MARK_COMMIT_MORE) {
            return eDBCORRUPTED;
        }
        if (m.prev_cf_chain >= at) return eDBCORRUPTED;
        at = m.prev_cf_chain;
    }
    // The newest commit may be a torn one that still decodes, whose counts
    // need not match the entries its partial marks left: its pages are not
    // checked.
    for (const kiv::tfs::CommitCount &c : newestCounts) counted.erase({c.drawer, c.seq});
    *lost = s.flushedCommit != 0 && idindex_needs_init(ix) != KIV_FALSE;
    if (*lost) return sOKAY;
    const uint64_t limit = ix->data.d.num_pages + allocated + allocated / IDINDEX_DIR_ENTRIES + 2;
    if (highestPage >= limit) return eDBCORRUPTED;
    // Newest first, each commit's lists in their order: its allocations
    // marked free, the pages it freed given back to their drawers.
    for (const CommitAt &c : commits) {
        KIV_TRY(kiv::tfs::seekCommitMeta(pack, c.meta_data, c.block_offset - c.meta_data));
        KIV_TRY(pack_ignore_vacuum_pack_ids(pack, nullptr, nullptr));
        KIV_TRY(pack_rollback_idindex_pages_alloc(pack, ix)); // allocate
        KIV_TRY(pack_rollback_idindex_pages_alloc(pack, ix)); // allocate and free
        KIV_TRY(kiv::tfs::readCommitPages(pack, [ix](const kiv::tfs::CommitPage &p) {
            return idindex_redoAllocIdPage(ix, p.drawer, p.seq, p.pageID);
        }));
    }
    return sOKAY;
}

// The in-memory pack usage from the usage pages.
KIV_RETCODE loadPackUsage(ID_INDEX *ix) {
    idindex_pack_in_use_initialize(ix);
    ID_INDEX_DRAWER_INFO *d = nullptr;
    if (idindex_find_drawer(ix, IDINDEX_DRAWER_PACK_INUSE, &d) != sOKAY) return sOKAY;
    kiv::TagVector<std::pair<uint64_t, uint64_t>> pages;
    B_MAP_KEY seq = 0;
    B_MAP_VALUE id = 0;
    for (KIV_RETCODE rc = b_mapFirst(d->map, &seq, &id); rc == sOKAY; rc = b_mapNext(d->map, &seq, &id))
        pages.emplace_back(seq, id);
    for (const auto &[sq, pageID] : pages) {
        kiv::TagVector<std::pair<uint32_t, uint32_t>> used; // entry, usage
        kiv::TagVector<uint32_t> resume;
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_TRY(idindex_access_page(ix, pageID, KIV_FALSE, &h, &page));
        for (uint32_t i = 0; i < IDINDEX_PAGE_ENTRIES; ++i) {
            const uint8_t *e = page + IDINDEX_PAGE_ENTRIES_OFFSET + size_t{i} * 8;
            const uint32_t inUse = kiv::tfs::getBE32(e);
            if (inUse == 0) continue;
            used.emplace_back(i, inUse);
            resume.push_back(kiv::tfs::getBE32(e + 4));
        }
        idindex_release_page(ix, h, KIV_FALSE);
        for (size_t k = 0; k < used.size(); ++k) {
            const uint64_t pack = sq * IDINDEX_PAGE_ENTRIES + used[k].first;
            if (pack > UINT32_MAX - 1) return eDBCORRUPTED;
            KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
                ix, static_cast<KIV_PACK_ID>(pack), 0, used[k].second, (pack << PACK_ADDRESS_SHIFT) + resume[k]));
        }
    }
    return sOKAY;
}

struct Redo {
    ID_INDEX *ix;
    uint64_t running;  // where the next inserted or updated item lies
    uint32_t *entries; // counts the entries read
};

KIV_RETCODE redoEntry(void *ctx, const PACK_MARK_META_ENTRY *e) {
    auto *r = static_cast<Redo *>(ctx);
    ++*r->entries;
    ID_INDEX *ix = r->ix;
    if (e->drawerId <= IDINDEX_DRAWER_PACK_INUSE) return eDBCORRUPTED;
    if (!e->is_delete) {
        // Size 0 is an item of 0 bytes, as the commit stored it.
        ID_INDEX_DRAWER_INFO *d = nullptr;
        if (e->blocks_or_count > IDINDEX_MAX_BLOCKS) return eDBCORRUPTED;
        KIV_TRY(idindex_access_drawer(ix, e->drawerId, &d));
        const KIV_RETCODE rc = idindex_set_disk(ix, d, e->slot, r->running, e->blocks_or_count);
        if (rc == sNOTFOUND) return eDBCORRUPTED; // the commit made no page for it
        KIV_TRY(rc);
        r->running += e->blocks_or_count;
        return sOKAY;
    }
    if (e->blocks_or_count == 0) return eDBCORRUPTED;
    return kiv::tfs::forEachSlotWithPage(ix, e->drawerId, e->slot, e->blocks_or_count,
                                         [ix](ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot) {
                                             const KIV_RETCODE rc = idindex_delete_disk(ix, drawer, slot);
                                             return rc == sNOTFOUND ? sOKAY : rc;
                                         });
}

// Redoes one commit from its metadata and its partial marks (read into
// partials, room kept from commit to commit).
KIV_RETCODE redoCommit(PACK *pack, ID_INDEX *ix, uint64_t at, uint64_t end, kiv::TagVector<PartialAt> &partials,
                       uint32_t *entries) {
    Mark m;
    KIV_TRY(kiv::tfs::decodeMark(pack, at, end, m));
    if (!isCommit(m.type)) return eDBCORRUPTED;
    const uint64_t metaBlocks = m.block_offset - m.meta_data;
    // Pages first, then usage and the resume position.
    KIV_TRY(kiv::tfs::seekCommitMeta(pack, m.meta_data, metaBlocks));
    KIV_TRY(pack_ignore_vacuum_pack_ids(pack, nullptr, nullptr));
    KIV_TRY(pack_roll_idindex_pages_alloc(pack, ix)); // allocate
    KIV_TRY(pack_roll_idindex_pages_alloc(pack, ix)); // allocate and free
    KIV_TRY(pack_ignore_idindex_pages(pack));         // free: after the entries
    KIV_TRY(kiv::tfs::readCommitUsage(pack, [ix](KIV_PACK_ID id, uint32_t inUse) {
        return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, id, IDINDEX_KEEP_U32, inUse,
                                                                               IDINDEX_KEEP_U64);
    }));
    KIV_TRY(pack_roll_num_used(pack, nullptr)); // after the pages are destroyed
    uint64_t resume = 0;
    KIV_TRY(b_decoderDecodeUint64(pack->decoder, &resume));
    if (resume != 0)
        KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, packOf(resume), IDINDEX_KEEP_U32,
                                                                                IDINDEX_KEEP_U32, resume));
    // The entries, from the partial marks.
    partials.clear();
    if (m.prev_partTrans != kAllOnes) KIV_TRY(kiv::tfs::collectPartials(pack, m.prev_partTrans, 0, end, partials));
    if (!partials.empty() && packOf(partials.front().at) < pack->flush_packId_plus_one)
        pack->flush_packId_plus_one = packOf(partials.front().at);
    for (const PartialAt &p : partials) {
        KIV_ASSERT(p.at < at && p.meta_data <= p.data); // before the commit; metadata, then data
        Redo r{ix, p.data, entries};
        KIV_TRY(pack_mark_read_parttrans_metadata(pack, p.meta_data, p.data - p.meta_data, redoEntry, &r));
    }
    // Then the pages the commit emptied go, and the page counts are stored:
    // those of directory and usage pages follow from the steps before.
    KIV_TRY(kiv::tfs::seekCommitMeta(pack, m.meta_data, metaBlocks));
    KIV_TRY(pack_ignore_vacuum_pack_ids(pack, nullptr, nullptr));
    KIV_TRY(pack_ignore_idindex_pages(pack));
    KIV_TRY(pack_roll_idindex_pages_free(pack, ix)); // allocate and free
    KIV_TRY(pack_roll_idindex_pages_free(pack, ix)); // free
    KIV_TRY(kiv::tfs::readCommitUsage(pack, [](KIV_PACK_ID, uint32_t) { return sOKAY; }));
    return pack_roll_num_used(pack, ix);
}

// The entries a page holds that its count counts: item entries that are
// not 0, packs with live blocks, pages of a directory's group in use.
uint32_t liveEntries(const uint8_t *page, KIV_DRAWER drawer) {
    uint32_t live = 0;
    if (drawer == IDINDEX_DRAWER_FREE) {
        for (uint32_t i = 0; i < IDINDEX_DIR_ENTRIES; ++i)
            live += idindex_dir_entry(page, i).drawerID != IDINDEX_DRAWER_FREE ? 1u : 0u;
        return live;
    }
    for (uint32_t i = 0; i < IDINDEX_PAGE_ENTRIES; ++i) {
        const uint8_t *e = page + kiv::tfs::itemEntryOffset(i);
        live += (drawer == IDINDEX_DRAWER_PACK_INUSE ? kiv::tfs::getBE32(e) : kiv::tfs::getBE64(e)) != 0 ? 1u : 0u;
    }
    return live;
}

// After the redo, every page whose count a redone commit stored counts what
// it holds. A count the marks got wrong (damage that still decodes) would
// take a later commit below zero: it is refused here, where it lies.
KIV_RETCODE checkRedoneCounts(ID_INDEX *ix, const kiv::TagSet<std::pair<KIV_DRAWER, uint64_t>> &counted) {
    for (const auto &[drawerID, seq] : counted) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_RETCODE rc = sOKAY;
        if (drawerID == IDINDEX_DRAWER_FREE) {
            rc = idindex_access_page(ix, seq * IDINDEX_GROUP_PAGES, KIV_FALSE, &h, &page);
        } else {
            rc = idindex_find_drawer(ix, drawerID, &d);
            if (rc == sOKAY) rc = kiv::tfs::holdDrawerPage(ix, d, seq, &h, &page, nullptr, nullptr, nullptr);
        }
        if (rc == sNOTFOUND) continue; // a later commit emptied it
        KIV_TRY(rc);
        const uint32_t offset =
            drawerID == IDINDEX_DRAWER_FREE ? IDINDEX_DIR_NUM_USED_OFFSET : IDINDEX_PAGE_NUM_USED_OFFSET;
        const bool agree = kiv::tfs::getBE32(page + offset) == liveEntries(page, drawerID);
        idindex_release_page(ix, h, KIV_FALSE);
        if (!agree) return eDBCORRUPTED;
    }
    return sOKAY;
}

// Phase 7: the roll-forward from the last flush; *lost when the flushed
// index is gone (see undoAfterFlush) and nothing was done.
KIV_RETCODE rollForward(PACK *pack, ID_INDEX *ix, PACK_MARK *pm, KIV_TRANS_DURABILITY durability, Scan &s, bool *lost) {
    kiv::TagVector<CommitAt> commits; // newest first
    kiv::TagSet<std::pair<KIV_DRAWER, uint64_t>> counted;
    KIV_TRY(undoAfterFlush(pack, ix, s, commits, counted, lost));
    if (*lost) return sOKAY;
    if (s.flushedCommit == 0) KIV_TRY(idindex_initialize(ix));
    pack->flush_packId_plus_one = packOf(s.flushedCommit);
    // The page maps and free pages as the directory pages now say.
    kiv::tfs::freeAllDrawers(ix);
    KIV_TRY(b_uintmapDeleteAll(ix->data.d.unusedPages));
    KIV_TRY(idindex_scan_dir_pages(ix));
    KIV_TRY(loadPackUsage(ix));
    uint32_t entries = 0;
    kiv::TagVector<PartialAt> partials;
    for (auto c = commits.rbegin(); c != commits.rend(); ++c)
        KIV_TRY(redoCommit(pack, ix, c->at, s.end, partials, &entries));
    KIV_TRY(checkRedoneCounts(ix, counted));
    idindex_set_last_txid(ix, pack->last_trans_id);
    ID_INDEX_DISK &d = ix->data.d;
    d.flush_object_count += entries;
    d.extra_pages = 0;
    if (d.flush_object_count > d.flush_object_threshold) KIV_TRY(pack_mark_idindex_flush(pm, durability));
    return sOKAY;
}

// Phase 8: sizes of the older files that hold live blocks, then out with
// the files nothing needs.
KIV_RETCODE oldFiles(PACK *pack, ID_INDEX *ix, PACK_MARK *pm, const Scan &s) {
    bool live = false;
    KIV_PACK_ID prev = 0;
    kiv::TagVector<PACK_FILE *> files;
    for (auto *f = static_cast<PACK_FILE *>(b_btFirst(pack->packFiles)); f != nullptr && f != s.file;
         f = static_cast<PACK_FILE *>(b_btNext(pack->packFiles)))
        files.push_back(f);
    for (PACK_FILE *f : files) {
        if (live && f->pack_id != prev + 1) return eDBCORRUPTED;
        prev = f->pack_id;
        uint32_t inUse = 0;
        KIV_TRY(
            idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(ix, f->pack_id, nullptr, &inUse, nullptr));
        if (inUse == 0) continue;
        live = true;
        KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
            ix, f->pack_id, static_cast<uint32_t>(kiv::tfs::logicalBlocks(f->size)), IDINDEX_KEEP_U32,
            IDINDEX_KEEP_U64));
    }
    if (!files.empty() && live && s.file->pack_id != prev + 1) return eDBCORRUPTED;
    return pack_mark_delete_unused_files(pm);
}

KIV_RETCODE recover(PACK *pack, ID_INDEX *ix, PACK_MARK *pm, KIV_TRANS_DURABILITY durability, bool drop, bool rebuild) {
    Scan s;
    for (bool fromFirst = false;; fromFirst = true) {
        KIV_TRY(findLast(pack, ix, durability, fromFirst, s)); // sDBNOTFOUND too
        KIV_TRY(scanToEnd(pack, durability, s));
        bool whole = true;
        KIV_TRY(wholeBeforeStart(pack, s, &whole));
        if (whole) break;
    }
    KIV_ASSERT(s.file != nullptr && pack->current_pack_file == s.file); // phase 2 made the newest file current
    pm->current_pack_file = pack->current_pack_file;
    if (drop) {
        KIV_TRY(pack_mark_drop(pm, durability));
        return sDBNOTFOUND;
    }
    bool found = false;
    KIV_TRY(findLastCommit(pack, s, &found));
    if (!found) {
        KIV_TRY(idindex_drop_disk(ix));
        KIV_TRY(pack_drop(pack, s.file->pack_id, durability));
        pm->current_pack_file = nullptr;
        return sDBNOTFOUND;
    }
    KIV_TRY(restoreCommitMores(pack, pm, durability, s));
    if (s.rebuildPending) {
        KIV_TRY(pack_rebuild_idindex_from_pack_files(pack, ix, pm, durability));
    } else if (rebuild) {
        KIV_TRY(pack_rebuild_idindex(pack, ix, pm, kiv::tfs::raised(durability)));
    } else {
        // A page or drawer the marks need and the index lacks (its files
        // older than the flush mark says) is corruption, not a miss.
        bool lost = false;
        const KIV_RETCODE rc = rollForward(pack, ix, pm, durability, s, &lost);
        KIV_TRY(rc == sNOTFOUND ? eDBCORRUPTED : rc);
        // Files of the index that are gone are derived from the packs again.
        if (lost) KIV_TRY(pack_rebuild_idindex(pack, ix, pm, kiv::tfs::raised(durability)));
    }
    return oldFiles(pack, ix, pm, s);
}

} // namespace

extern "C" {

KIV_RETCODE pack_find_last_recovery_information(PACK *pack, ID_INDEX *idindex, KIV_TRANS_DURABILITY durability,
                                                uint64_t *last_known_cf_chain, uint64_t *last_known_mark,
                                                uint64_t *end_block_offset) {
    if (pack == nullptr) return eINVNULLARG;
    Scan s;
    KIV_RETCODE rc = sOKAY;
    try {
        rc = findLast(pack, idindex, durability, false, s);
    } catch (const std::bad_alloc &) {
        rc = eNOMEMORY;
    }
    if (end_block_offset != nullptr) *end_block_offset = s.end;
    if (rc != sOKAY) return rc;
    if (last_known_cf_chain != nullptr) *last_known_cf_chain = s.lastKnownChain;
    if (last_known_mark != nullptr) *last_known_mark = s.lastKnownMark;
    return sOKAY;
}

KIV_RETCODE pack_scan_from_last_pack_file_and_roll(PACK *pack, ID_INDEX *idindex, PACK_MARK *packMark,
                                                   KIV_TRANS_DURABILITY durability, KIV_BOOL_T drop_requested,
                                                   KIV_BOOL_T rebuild_requested) {
    if (pack == nullptr || idindex == nullptr || packMark == nullptr) return eINVNULLARG;
    if (idindex->type != ID_INDEX_TYPE_DISK) return eINVARG;
    try {
        return recover(pack, idindex, packMark, durability, drop_requested != KIV_FALSE,
                       rebuild_requested != KIV_FALSE);
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}

} // extern "C"
