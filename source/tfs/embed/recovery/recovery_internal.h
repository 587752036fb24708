/*
 * recovery_internal.h - what recovery and the rebuild share: one decoded
 * mark, the header of a pack file's last page, and walking a commit's
 * partial marks within a range of addresses.
 */
#ifndef KIV_TFS_RECOVERY_INTERNAL_H
#define KIV_TFS_RECOVERY_INTERNAL_H

#include "psp/memory/tag_allocator.h"

#include "tfs/embed/idindex/idindex_internal.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/kiv_assert.h"

namespace kiv::tfs {

constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;

struct Mark {
    MARK_TYPE type = MARK_IGNORE;
    uint64_t trans_id = 0, flush_commit = 0, prev_cf_chain = 0, prev_partTrans = kAllOnes, meta_data = 0, data = 0,
             block_offset = 0;
};

/* Decodes the mark at address m, reading no further than the address end. */
KIV_RETCODE decodeMark(PACK *pack, uint64_t m, uint64_t end, Mark &out);

/* Whether a decoding failure says the bytes are not a mark (as a torn or
 * unwritten tail leaves them), as against a failure to read them. */
inline bool undecodable(KIV_RETCODE rc) { return rc == eEOD || rc == eDBCORRUPTED || rc == eINVVARINT; }

/* The mark positions in the header of a file's last page, and the file's
 * logical end (an address). */
struct LastPage {
    uint64_t prev_mark = 0, prev_cf_chain = 0, first = 0, end = 0;
};
KIV_RETCODE readLastPage(PACK *pack, const PACK_FILE *f, LastPage &lp);
/* The mark positions in the header of page `page` of f. */
KIV_RETCODE readPageHeader(PACK *pack, const PACK_FILE *f, uint64_t page, uint64_t *prev_mark, uint64_t *prev_cf_chain);

/* A partial mark as decoded: its address, metadata, data and end. */
struct PartialAt {
    uint64_t at, meta_data, data, block_offset;
};
/* The partial marks of a transaction from its last one back through
 * prev_partTrans, as long as they lie at or above low, into out in address
 * order. out is emptied first and keeps its room, so that a caller that
 * collects commit after commit into one list allocates only for a
 * transaction longer than any before. eDBCORRUPTED for a mark that is not
 * partial or a link that does not lead back; std::bad_alloc. */
KIV_RETCODE collectPartials(PACK *pack, uint64_t last, uint64_t low, uint64_t end, kiv::TagVector<PartialAt> &out);

/* What a commit's check says of it: it has none (written before there was
 * one, or its partial marks are in files deleted since), its bytes are as
 * they were written, or they are not (torn or damaged: a check promised by
 * the header and missing counts as not). */
enum class CommitCheck { None, Whole, Broken };
/* Checks the commit at m (decoded as commit, its metadata read as meta)
 * against its transaction's partial marks, reading no mark past the address
 * end. Errors: failures to read, and eDBCORRUPTED for a partial mark in an
 * older file than the commit's that is not one (that file was synced
 * before the commit's began). */
KIV_RETCODE checkCommit(PACK *pack, uint64_t m, const Mark &commit, const CommitMeta &meta, uint64_t end,
                        CommitCheck *out);

/* Places the pack's decoder on a commit's metadata, meta_blocks blocks at
 * meta_data. eDBCORRUPTED when no commit has metadata so long. */
KIV_RETCODE seekCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks);

/* Whether count entries of at least bytesEach bytes each fit in what is
 * left before the decoder's end: a count read back is checked before
 * anything is reserved or done for it. */
inline bool metaFits(const PACK *pack, uint64_t count, uint64_t bytesEach) {
    KIV_ASSERT(pack->decoderByteOffset <= pack->decoderEndByteOffset); // the decoder stops at its end
    const uint64_t left = pack->decoderEndByteOffset - pack->decoderByteOffset;
    return count <= left / bytesEach;
}

/* Reads one page-action list of commit metadata at the decoder's position,
 * calling fn(CommitPage) for each action. Only drawer and usage pages are
 * created and destroyed, never a directory page: anything else is
 * eDBCORRUPTED. */
template <class F>
KIV_RETCODE readCommitPages(PACK *pack, F fn) {
    B_DECODER dec = pack->decoder;
    uint32_t n = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &n));
    if (!metaFits(pack, n, 3)) return eEOD;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t page = 0, drawer = 0, seq = 0;
        KIV_TRY(b_decoderDecodeUint64(dec, &page));
        KIV_TRY(b_decoderDecodeUint64(dec, &drawer));
        KIV_TRY(b_decoderDecodeUint64(dec, &seq));
        if (drawer == IDINDEX_DRAWER_FREE || drawer > UINT32_MAX || page % IDINDEX_GROUP_PAGES == 0 ||
            page == IDINDEX_NO_PAGE)
            return eDBCORRUPTED;
        KIV_TRY(fn(CommitPage{page, static_cast<KIV_DRAWER>(drawer), seq}));
    }
    return sOKAY;
}

/* Reads the pack usage part, calling fn(pack id, live blocks) per pack. */
template <class F>
KIV_RETCODE readCommitUsage(PACK *pack, F fn) {
    B_DECODER dec = pack->decoder;
    uint32_t packs = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &packs));
    if (!metaFits(pack, packs, 2)) return eEOD;
    for (uint32_t i = 0; i < packs; ++i) {
        uint32_t id = 0, inUse = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &id));
        KIV_TRY(b_decoderDecodeUint32(dec, &inUse));
        KIV_TRY(fn(static_cast<KIV_PACK_ID>(id), inUse));
    }
    return sOKAY;
}

/* Reads the page counts, calling fn(CommitCount) per page. Drawers come in
 * ascending order (a drawer may come with no pages): eDBCORRUPTED if not. */
template <class F>
KIV_RETCODE readCommitCounts(PACK *pack, F fn) {
    B_DECODER dec = pack->decoder;
    uint32_t drawers = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &drawers));
    if (!metaFits(pack, drawers, 2)) return eEOD;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < drawers; ++i) {
        uint32_t drawer = 0;
        uint64_t pages = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &drawer));
        if (i != 0 && drawer <= prev) return eDBCORRUPTED;
        prev = drawer;
        KIV_TRY(b_decoderDecodeUint64(dec, &pages));
        if (!metaFits(pack, pages, 2)) return eEOD;
        for (uint64_t k = 0; k < pages; ++k) {
            uint64_t seq = 0;
            uint32_t n = 0;
            KIV_TRY(b_decoderDecodeUint64(dec, &seq));
            KIV_TRY(b_decoderDecodeUint32(dec, &n));
            KIV_TRY(fn(CommitCount{drawer, seq, n}));
        }
    }
    return sOKAY;
}

/* Calls fn(drawer, slot) for every slot of [first, first + count) whose
 * page exists in the drawer, finding the drawer again for each slot (fn may
 * destroy pages, and the drawer with its last one): a delete entry read
 * back may name any count, and only existing pages cost time. */
template <class F>
KIV_RETCODE forEachSlotWithPage(ID_INDEX *ix, KIV_DRAWER drawerId, KIV_SLOT first, uint64_t count, F fn) {
    if (count > UINT64_MAX - first) return eDBCORRUPTED;
    const uint64_t end = first + count;
    for (uint64_t slot = first; slot < end;) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        if (idindex_find_drawer(ix, drawerId, &d) != sOKAY) return sOKAY;
        B_MAP_KEY seq = pageSeqOfSlot(slot);
        B_MAP_VALUE page = 0;
        if (b_mapFindOrNext(d->map, &seq, &page) != sOKAY) return sOKAY;
        const uint64_t pageFirst = seq * IDINDEX_PAGE_ENTRIES;
        if (pageFirst >= end) return sOKAY;
        if (slot < pageFirst) slot = pageFirst;
        const uint64_t pageEnd = end - pageFirst < IDINDEX_PAGE_ENTRIES ? end : pageFirst + IDINDEX_PAGE_ENTRIES;
        for (; slot < pageEnd; ++slot) {
            if (idindex_find_drawer(ix, drawerId, &d) != sOKAY) return sOKAY;
            KIV_TRY(fn(d, slot));
        }
    }
    return sOKAY;
}

} // namespace kiv::tfs

#endif /* KIV_TFS_RECOVERY_INTERNAL_H */
