/*
 * commit_meta.cpp - reading a commit mark's metadata back (its layout is in
 * pack_commit.h): into a record, or part by part straight into the ID
 * index as recovery undoes and redoes commits. The bytes come from the pack
 * files, where a crash or a bad disk may leave anything: every count is
 * checked against the bytes that are left before anything is reserved or
 * done for it.
 */
#include <new>

#include "psp/kiv_assert.h"
#include "tfs/embed/recovery/recovery_internal.h"

namespace {

using kiv::tfs::CommitCount;
using kiv::tfs::CommitPage;

KIV_RETCODE read(PACK *pack, kiv::tfs::CommitMeta &m) {
    B_DECODER dec = pack->decoder;
    KIV_BOOL_T vacuum = KIV_FALSE;
    KIV_TRY(pack_ignore_vacuum_pack_ids(pack, &vacuum, &m.vacuumPack));
    m.vacuum = vacuum != KIV_FALSE;
    for (auto &list : m.pages) {
        KIV_TRY(kiv::tfs::readCommitPages(pack, [&list](const CommitPage &p) {
            list.push_back(p);
            return sOKAY;
        }));
    }
    KIV_TRY(kiv::tfs::readCommitUsage(pack, [&m](KIV_PACK_ID id, uint32_t inUse) {
        m.usage.emplace_back(id, inUse);
        return sOKAY;
    }));
    KIV_TRY(kiv::tfs::readCommitCounts(pack, [&m](const CommitCount &c) {
        m.counts.push_back(c);
        return sOKAY;
    }));
    KIV_TRY(b_decoderDecodeUint64(dec, &m.resume));
    uint32_t more = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &more));
    if (!kiv::tfs::metaFits(pack, more, 4)) return eEOD;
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
    // Then the check, or zeros (none), or the end of the blocks.
    const uint64_t afterMore = pack->decoderByteOffset;
    if (afterMore == pack->decoderEndByteOffset) return sOKAY;
    uint32_t tag = 0;
    KIV_TRY(b_decoderDecodeUint32(dec, &tag));
    if (tag == 0) {
        pack->decoderByteOffset = afterMore; // padding
        return sOKAY;
    }
    if (tag != PACK_COMMIT_CHECK) return eDBCORRUPTED;
    m.checkedBytes = pack->decoderByteOffset;
    KIV_TRY(b_decoderDecodeUint32(dec, &m.check));
    m.checked = true;
    return sOKAY;
}

// A page or drawer the index lacks while a commit's metadata names it: the
// index does not match the marks.
KIV_RETCODE missingIsCorrupt(KIV_RETCODE rc) { return rc == sNOTFOUND ? eDBCORRUPTED : rc; }

} // namespace

namespace kiv::tfs {

KIV_RETCODE seekCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks) {
    if (meta_blocks > PACK_MARK_MAX_COMMIT_META || meta_data > UINT64_MAX / PACK_BLOCK_SIZE - meta_blocks)
        return eDBCORRUPTED;
    pack->decoderByteOffset = meta_data * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = (meta_data + meta_blocks) * PACK_BLOCK_SIZE;
    return sOKAY;
}

KIV_RETCODE readCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks, CommitMeta &meta) {
    if (pack == nullptr) return eINVNULLARG;
    KIV_TRY(seekCommitMeta(pack, meta_data, meta_blocks));
    try {
        meta.reset();
        KIV_TRY(read(pack, meta));
        if (meta.checked) meta.checkedBytes -= meta_data * PACK_BLOCK_SIZE; // from the start of the metadata
        return sOKAY;
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE pack_ignore_vacuum_pack_ids(PACK *pack, KIV_BOOL_T *vacuum, uint64_t *vacuum_pack_id) {
    if (pack == nullptr) return eINVNULLARG;
    uint32_t flag = 0;
    uint64_t id = PACK_COMMIT_NO_VACUUM;
    KIV_TRY(b_decoderDecodeUint32(pack->decoder, &flag));
    if (flag > 1) return eDBCORRUPTED;
    if (flag == 1) KIV_TRY(b_decoderDecodeUint64(pack->decoder, &id));
    if (vacuum != nullptr) *vacuum = flag == 1 ? KIV_TRUE : KIV_FALSE;
    if (vacuum_pack_id != nullptr) *vacuum_pack_id = id;
    return sOKAY;
}

KIV_RETCODE pack_ignore_idindex_pages(PACK *pack) {
    if (pack == nullptr) return eINVNULLARG;
    return kiv::tfs::readCommitPages(pack, [](const CommitPage &) { return sOKAY; });
}

KIV_RETCODE pack_rollback_idindex_pages_alloc(PACK *pack, ID_INDEX *idindex) {
    if (pack == nullptr || idindex == nullptr) return eINVNULLARG;
    return kiv::tfs::readCommitPages(pack, [idindex](const CommitPage &p) {
        return idindex_redoAllocIdPage(idindex, IDINDEX_DRAWER_FREE, 0, p.pageID);
    });
}

KIV_RETCODE pack_roll_idindex_pages_alloc(PACK *pack, ID_INDEX *idindex) {
    if (pack == nullptr || idindex == nullptr) return eINVNULLARG;
    return kiv::tfs::readCommitPages(pack, [idindex](const CommitPage &p) {
        return missingIsCorrupt(idindex_create_page(idindex, p.drawer, p.seq, p.pageID));
    });
}

KIV_RETCODE pack_roll_idindex_pages_free(PACK *pack, ID_INDEX *idindex) {
    if (pack == nullptr || idindex == nullptr) return eINVNULLARG;
    return kiv::tfs::readCommitPages(pack, [idindex](const CommitPage &p) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        if (idindex_find_drawer(idindex, p.drawer, &d) != sOKAY) return eDBCORRUPTED;
        KIV_ASSERT(d != nullptr && d->drawerID == p.drawer);
        return missingIsCorrupt(idindex_destroy_page(idindex, d, p.seq, p.pageID));
    });
}

KIV_RETCODE pack_roll_num_used(PACK *pack, ID_INDEX *idindex) {
    if (pack == nullptr) return eINVNULLARG;
    return kiv::tfs::readCommitCounts(pack, [idindex](const CommitCount &c) {
        if (idindex == nullptr || c.num_used == 0) return sOKAY;
        ID_INDEX_DRAWER_INFO *d = nullptr; // NULL names a directory page
        if (c.drawer != IDINDEX_DRAWER_FREE && idindex_find_drawer(idindex, c.drawer, &d) != sOKAY) return eDBCORRUPTED;
        return missingIsCorrupt(idindex_set_num_used(idindex, d, c.seq, c.num_used));
    });
}

} // extern "C"
