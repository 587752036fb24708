/*
 * mark_scan.cpp - reading marks for recovery and the rebuild: one mark at an
 * address, the header of a file's last page, and a commit's partial marks.
 */
#include <algorithm>

#include "tfs/embed/recovery/recovery_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"

namespace kiv::tfs {

KIV_RETCODE decodeMark(PACK *pack, uint64_t m, uint64_t end, Mark &out) {
    if (m >= end || end > UINT64_MAX / PACK_BLOCK_SIZE) return eEOD;
    pack->decoderByteOffset = m * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = end * PACK_BLOCK_SIZE;
    Mark d;
    KIV_TRY(pack_decode_mark(pack, m, &d.type, &d.trans_id, nullptr, nullptr, &d.flush_commit, &d.prev_cf_chain,
                             &d.prev_partTrans, &d.meta_data, &d.data, &d.block_offset));
    // The decoder keeps a mark within [m, end): the walks rely on moving forward.
    KIV_ASSERT(d.block_offset > m && d.block_offset <= end);
    KIV_ASSERT(d.meta_data <= d.block_offset && d.data <= d.block_offset);
    out = d;
    return sOKAY;
}

KIV_RETCODE readPageHeader(PACK *pack, const PACK_FILE *f, uint64_t page, uint64_t *prev_mark,
                           uint64_t *prev_cf_chain) {
    uint8_t header[PACK_BLOCK_SIZE];
    KIV_TRY(pack_read_blocks(pack, f->pack_id, page * PACK_BLOCKS_PER_PAGE, 1, header));
    *prev_mark = getBE64(header);
    *prev_cf_chain = getBE64(header + 8);
    return sOKAY;
}

KIV_RETCODE readLastPage(PACK *pack, const PACK_FILE *f, LastPage &lp) {
    if (f->size < 2 * PACK_BLOCK_SIZE) return eEOD;
    const uint64_t page = (uint64_t{f->size} - 1) / PACK_PAGE_SIZE;
    KIV_TRY(readPageHeader(pack, f, page, &lp.prev_mark, &lp.prev_cf_chain));
    lp.first = blockAddress(f->pack_id, page * PACK_DATA_BLOCKS_PER_PAGE);
    lp.end = blockAddress(f->pack_id, logicalBlocks(f->size));
    return sOKAY;
}

KIV_RETCODE collectPartials(PACK *pack, uint64_t last, uint64_t low, uint64_t end, kiv::TagVector<PartialAt> &out) {
    out.clear();
    for (uint64_t p = last; p != kAllOnes && p >= low;) {
        Mark m;
        KIV_TRY(decodeMark(pack, p, end, m));
        if (m.type != MARK_PARTTRANS_FIRST && m.type != MARK_PARTTRANS_NEXT) return eDBCORRUPTED;
        if (m.prev_partTrans != kAllOnes && m.prev_partTrans >= p) return eDBCORRUPTED; // never forwards
        KIV_ASSERT(m.meta_data <= m.data); // metadata, then the items' data
        out.push_back(PartialAt{p, m.meta_data, m.data, m.block_offset});
        p = m.prev_partTrans;
    }
    std::reverse(out.begin(), out.end()); // found newest first
    return sOKAY;
}

} // namespace kiv::tfs
