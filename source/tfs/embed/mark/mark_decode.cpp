/*
 * mark_decode.cpp - reading marks back: the header of any mark, checked
 * against what a mark of its type can hold and against the end of what may
 * be read, and the metadata of a partial mark entry by entry.
 *
 * The bytes come from the pack files, where a crash may leave anything, so
 * every delta is checked to stay above address 0 and every length to end
 * within the readable range before anything is reported.
 */
#include "psp/kiv_assert.h"
#include "tfs/embed/mark/pack_mark.h"
#include "psp/psp.h"

namespace {

constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
constexpr int kHeaderFields = 6;

struct Decoded {
    uint64_t trans_id = 0, commit = 0, commitOrFlush = 0, flush_commit = 0, prev_cf_chain = 0, prev_partTrans = 0,
             meta_data = 0, data = 0, block_offset = 0;
    bool hasTrans = false, hasCommit = false, hasCommitOrFlush = false, hasFlushCommit = false, hasChain = false,
         hasPartTrans = false, hasMeta = false, hasData = false;
};

// a - b, refused when it would go below 0.
bool minus(uint64_t a, uint64_t b, uint64_t *out) {
    if (b > a) return false;
    *out = a - b;
    return true;
}

// Whether blocks from start end within the readable range.
bool endsWithin(const PACK *pack, uint64_t start, uint64_t blocks) {
    const uint64_t end = pack->decoderEndByteOffset / PACK_BLOCK_SIZE;
    return start <= end && blocks <= end - start;
}

KIV_RETCODE decodeFields(PACK *pack, uint64_t this_mark, uint64_t f[kHeaderFields], Decoded &d) {
    for (int i = 0; i < kHeaderFields; ++i) KIV_TRY(b_decoderDecodeUint64(pack->decoder, &f[i]));
    // The first block after the header.
    const uint64_t next = (pack->decoderByteOffset + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE;
    if (!endsWithin(pack, next, 0)) return eEOD;
    const uint64_t type = f[5];
    if (type == MARK_IGNORE || type > MARK_REBUILD_IDINDEX) return eDBCORRUPTED;
    d.block_offset = next;
    uint64_t p = 0;
    const bool linked = type <= MARK_IDINDEX_FLUSH;
    if (linked && (f[0] == 0 || !minus(this_mark, f[0], &p))) return eDBCORRUPTED;
    switch (static_cast<MARK_TYPE>(type)) {
        case MARK_PARTTRANS_FIRST:
        case MARK_PARTTRANS_NEXT:
            if (f[2] > PACK_MARK_MAX_LENGTH || f[3] > PACK_MARK_MAX_LENGTH) return eDBCORRUPTED;
            if (!endsWithin(pack, next, f[2] + f[3])) return eEOD;
            d.prev_partTrans = kAllOnes;
            if (type == MARK_PARTTRANS_NEXT && !minus(p, f[1], &d.prev_partTrans)) return eDBCORRUPTED;
            d.hasPartTrans = d.hasMeta = d.hasData = true;
            d.meta_data = next;
            d.data = next + f[2];
            d.block_offset = next + f[2] + f[3];
            return sOKAY;
        case MARK_COMMIT:
        case MARK_COMMIT_NO_PARTTRANS:
            if (f[4] > PACK_MARK_MAX_COMMIT_META) return eDBCORRUPTED;
            if (!endsWithin(pack, next, f[4])) return eEOD;
            if (!minus(p, f[2], &d.prev_cf_chain)) return eDBCORRUPTED;
            d.prev_partTrans = kAllOnes;
            if (type == MARK_COMMIT && !minus(p, f[1], &d.prev_partTrans)) return eDBCORRUPTED;
            d.commit = d.commitOrFlush = this_mark;
            d.meta_data = next;
            d.trans_id = f[3];
            d.block_offset = next + f[4];
            d.hasCommit = d.hasCommitOrFlush = d.hasChain = d.hasPartTrans = d.hasMeta = d.hasTrans = true;
            return sOKAY;
        case MARK_COMMIT_MORE:
            if (!minus(p, f[1], &d.prev_cf_chain) || !minus(p, f[2], &d.prev_partTrans)) return eDBCORRUPTED;
            d.commit = d.commitOrFlush = this_mark;
            d.meta_data = 0;
            d.trans_id = f[3];
            d.hasCommit = d.hasCommitOrFlush = d.hasChain = d.hasPartTrans = d.hasMeta = d.hasTrans = true;
            return sOKAY;
        case MARK_IDINDEX_FLUSH:
            // The flushed commit is not after the previous mark of the chain.
            if (!minus(p, f[1], &d.prev_cf_chain) || !minus(p, f[2], &d.flush_commit) ||
                d.prev_cf_chain < d.flush_commit)
                return eDBCORRUPTED;
            d.commitOrFlush = this_mark;
            d.trans_id = f[3];
            d.hasCommitOrFlush = d.hasFlushCommit = d.hasChain = d.hasTrans = true;
            return sOKAY;
        case MARK_COMMIT_INITIALIZE:
            if (this_mark != 0) return eDBCORRUPTED;
            d.hasCommitOrFlush = d.hasFlushCommit = d.hasChain = d.hasTrans = true; // all 0
            return sOKAY;
        case MARK_DROP:
            // At the first address of a pack file, pack 0 too: a drop with no
            // pack file open starts pack 0 with its mark.
            if (kiv::tfs::relativeBlock(this_mark) != 0) return eDBCORRUPTED;
            d.commitOrFlush = this_mark;
            d.hasCommitOrFlush = d.hasFlushCommit = d.hasChain = d.hasTrans = true;
            return sOKAY;
        case MARK_REBUILD_IDINDEX:
            return sOKAY;
        case MARK_IGNORE:
            break;
    }
    return eDBCORRUPTED;
}

template <class T>
void put(T *out, bool has, T v) {
    if (out != nullptr && has) *out = v;
}

} // namespace

extern "C" {

KIV_RETCODE pack_decode_mark(PACK *pack, uint64_t this_mark, MARK_TYPE *mark_type, uint64_t *trans_id, uint64_t *commit,
                             uint64_t *commitOrFlush, uint64_t *flush_commit, uint64_t *prev_cf_chain,
                             uint64_t *prev_partTrans, uint64_t *meta_data, uint64_t *data, uint64_t *block_offset) {
    if (pack == nullptr) return eINVNULLARG;
    uint64_t f[kHeaderFields] = {};
    Decoded d;
    KIV_TRY(decodeFields(pack, this_mark, f, d));
    put(trans_id, d.hasTrans, d.trans_id);
    put(commit, d.hasCommit, d.commit);
    put(commitOrFlush, d.hasCommitOrFlush, d.commitOrFlush);
    put(flush_commit, d.hasFlushCommit, d.flush_commit);
    put(prev_cf_chain, d.hasChain, d.prev_cf_chain);
    put(prev_partTrans, d.hasPartTrans, d.prev_partTrans);
    put(meta_data, d.hasMeta, d.meta_data);
    put(data, d.hasData, d.data);
    put(block_offset, true, d.block_offset);
    put(mark_type, true, static_cast<MARK_TYPE>(f[5]));
    return sOKAY;
}

KIV_RETCODE pack_mark_read_parttrans_metadata(PACK *pack, uint64_t meta_data, uint64_t meta_blocks,
                                              PACK_MARK_META_FCN fcn, void *ctx) {
    if (pack == nullptr || fcn == nullptr) return eINVNULLARG;
    if (meta_blocks > PACK_MARK_MAX_LENGTH || meta_data > UINT64_MAX / PACK_BLOCK_SIZE - meta_blocks)
        return eDBCORRUPTED;
    pack->decoderByteOffset = meta_data * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = (meta_data + meta_blocks) * PACK_BLOCK_SIZE;
    B_DECODER dec = pack->decoder;
    uint32_t records = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &records));
    // Every entry takes at least two bytes: counts that the blocks cannot
    // hold end in eEOD as the bytes run out, without allocating anything.
    for (uint32_t r = 0; r < records; ++r) {
        PACK_MARK_META_ENTRY e{};
        e.record = r;
        uint32_t insUpd = 0, deletes = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &e.drawerId));
        KIV_TRY(b_decoderDecodeUint32(dec, &insUpd));
        KIV_TRY(b_decoderDecodeUint32(dec, &deletes));
        const uint64_t total = uint64_t{insUpd} + deletes;
        for (uint64_t i = 0; i < total; ++i) {
            KIV_TRY(b_decoderDecodeSlot(dec, &e.slot));
            KIV_TRY(b_decoderDecodeUint32(dec, &e.blocks_or_count));
            e.is_delete = i >= insUpd ? KIV_TRUE : KIV_FALSE;
            KIV_TRY(fcn(ctx, &e));
        }
    }
    return sOKAY;
}

} // extern "C"
