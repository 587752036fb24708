/*
 * commit_meta.cpp - reading a commit mark's metadata back (its layout is in
 * pack_commit.h). The bytes come from the pack files, where a crash or a bad
 * disk may leave anything: every count is checked against the bytes that
 * are left before anything is reserved for it.
 */
#include <new>

#include "recovery/pack_recovery.h"

namespace {

// Every entry of a list takes at least this many bytes: a count above
// what the rest of the metadata could hold is refused before reserving.
bool fits(const PACK *pack, uint64_t count, uint64_t bytesEach) {
    const uint64_t left = pack->decoderEndByteOffset - pack->decoderByteOffset;
    return count <= left / bytesEach;
}

KIV_RETCODE read(PACK *pack, kiv::tfs::CommitMeta &m) {
    B_DECODER dec = pack->decoder;
    uint32_t flag = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &flag));
    if (flag > 1) return eDBCORRUPTED;
    m.vacuum = flag == 1;
    if (m.vacuum) KIV_TRY(b_decoderDecodeUint64(dec, &m.vacuumPack));
    for (auto &list : m.pages) {
        uint32_t n = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &n));
        if (!fits(pack, n, 3)) return eEOD;
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t page = 0, drawer = 0, seq = 0;
            KIV_TRY(b_decoderDecodeUint64(dec, &page));
            KIV_TRY(b_decoderDecodeUint64(dec, &drawer));
            KIV_TRY(b_decoderDecodeUint64(dec, &seq));
            // Only drawer and usage pages are created and destroyed, never
            // a directory page.
            if (drawer == IDINDEX_DRAWER_FREE || drawer > UINT32_MAX || page % IDINDEX_GROUP_PAGES == 0 ||
                page == IDINDEX_NO_PAGE)
                return eDBCORRUPTED;
            list.push_back({page, static_cast<KIV_DRAWER>(drawer), seq});
        }
    }
    uint32_t packs = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &packs));
    if (!fits(pack, packs, 2)) return eEOD;
    m.usage.reserve(packs);
    for (uint32_t i = 0; i < packs; ++i) {
        uint32_t id = 0, inUse = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &id));
        KIV_TRY(b_decoderDecodeUint32(dec, &inUse));
        m.usage.emplace_back(id, inUse);
    }
    uint32_t drawers = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &drawers));
    if (!fits(pack, drawers, 2)) return eEOD;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < drawers; ++i) {
        uint32_t drawer = 0;
        uint64_t pages = 0;
        KIV_TRY(b_decoderDecodeUint32(dec, &drawer));
        // Ascending; a drawer may come with no pages.
        if (i != 0 && drawer <= prev) return eDBCORRUPTED;
        prev = drawer;
        KIV_TRY(b_decoderDecodeUint64(dec, &pages));
        if (!fits(pack, pages, 2)) return eEOD;
        for (uint64_t k = 0; k < pages; ++k) {
            uint64_t seq = 0;
            uint32_t n = 0;
            KIV_TRY(b_decoderDecodeUint64(dec, &seq));
            KIV_TRY(b_decoderDecodeUint32(dec, &n));
            m.counts.push_back({drawer, seq, n});
        }
    }
    KIV_TRY(b_decoderDecodeUint64(dec, &m.resume));
    uint32_t more = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &more));
    if (!fits(pack, more, 4)) return eEOD;
    for (uint32_t i = 0; i < more; ++i) {
        kiv::tfs::CommitMore c{};
        for (uint64_t *x : {&c.address, &c.markDelta, &c.chainDelta, &c.partialDelta})
            KIV_TRY(b_decoderDecodeUint64(dec, x));
        // The file's last mark, its chain mark and the transaction's last
        // partial mark there all lie before where the commit-more goes.
        if (c.markDelta == 0 || c.markDelta > c.address || c.chainDelta > c.address - c.markDelta ||
            c.partialDelta > c.address - c.markDelta)
            return eDBCORRUPTED;
        m.more.push_back(c);
    }
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE readCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks, CommitMeta &meta) {
    if (pack == nullptr) return eINVNULLARG;
    if (meta_blocks > PACK_MARK_MAX_COMMIT_META || meta_data > UINT64_MAX / PACK_BLOCK_SIZE - meta_blocks)
        return eDBCORRUPTED;
    meta = CommitMeta{};
    pack->decoderByteOffset = meta_data * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = (meta_data + meta_blocks) * PACK_BLOCK_SIZE;
    try {
        return read(pack, meta);
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}

} // namespace kiv::tfs
