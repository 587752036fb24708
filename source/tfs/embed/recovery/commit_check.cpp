/*
 * commit_check.cpp - a commit's check against the bytes it covers: its
 * transaction's partial marks, read back whole in address order, its
 * transaction id and its metadata (the layout is in pack_commit.h).
 *
 * The partial marks of a transaction that crossed into a newer file lie in
 * older files too; those files stay until an ID-index flush covers the
 * commit, so a commit that recovery redoes always finds them.
 */
#include <algorithm>

#include "psp/kiv_assert.h"
#include "tfs/embed/recovery/recovery_internal.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::CommitCheck;
using kiv::tfs::kAllOnes;
using kiv::tfs::Mark;

constexpr uint32_t kReadBlocks = PACK_DATA_BLOCKS_PER_PAGE; // one page's data per read

// Whether the header's padding ends in the mark that promises a check.
KIV_RETCODE promised(PACK *pack, const Mark &commit, bool *out) {
    KIV_ASSERT(commit.meta_data > 0); // a header takes a block at least
    uint8_t last[PACK_BLOCK_SIZE];
    KIV_TRY(pack_read_data(pack, last, commit.meta_data - 1, 1));
    *out = last[PACK_BLOCK_SIZE - 1] == PACK_COMMIT_CHECK_MARK;
    return sOKAY;
}

// Carries crc on over blocks [from, to), a page's data at a time.
KIV_RETCODE checkBlocks(PACK *pack, uint64_t from, uint64_t to, kiv::TagVector<uint8_t> &buf, uint32_t *crc) {
    while (from < to) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(to - from, kReadBlocks));
        KIV_TRY(pack_read_data(pack, buf.data(), from, n));
        *crc = pack_crc32c(*crc, buf.data(), size_t{n} * PACK_BLOCK_SIZE);
        from += n;
    }
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE checkCommit(PACK *pack, uint64_t m, const Mark &commit, const CommitMeta &meta, uint64_t end,
                        CommitCheck *out) {
    KIV_ASSERT(commit.type == MARK_COMMIT || commit.type == MARK_COMMIT_NO_PARTTRANS);
    bool mustHave = false;
    KIV_TRY(promised(pack, commit, &mustHave));
    *out = mustHave ? CommitCheck::Broken : CommitCheck::None;
    if (!meta.checked) return sOKAY;
    *out = CommitCheck::Broken; // until the bytes say otherwise
    // The partial marks, newest first, back to the transaction's first.
    kiv::TagVector<std::pair<uint64_t, uint64_t>> parts; // address, first address after it
    for (uint64_t p = commit.prev_partTrans; p != kAllOnes;) {
        if (p >= (parts.empty() ? m : parts.back().first)) return sOKAY; // never forwards
        if (pack_find_file(pack, packOf(p)) == nullptr) {
            *out = CommitCheck::None; // deleted under a flush that covers the commit
            return sOKAY;
        }
        // An older file was synced before the commit's file began: a
        // partial mark there that is not one was damaged since.
        const bool older = packOf(p) != packOf(m);
        Mark part;
        const KIV_RETCODE rc = decodeMark(pack, p, end, part);
        const bool isPart = rc == sOKAY && (part.type == MARK_PARTTRANS_FIRST || part.type == MARK_PARTTRANS_NEXT);
        if ((undecodable(rc) || (rc == sOKAY && !isPart)) && older) return eDBCORRUPTED;
        if (undecodable(rc)) return sOKAY;
        KIV_TRY(rc);
        if (!isPart) return sOKAY;
        parts.emplace_back(p, part.block_offset);
        p = part.prev_partTrans;
    }
    kiv::TagVector<uint8_t> buf(size_t{kReadBlocks} * PACK_BLOCK_SIZE);
    uint32_t crc = 0;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        KIV_TRY(checkBlocks(pack, part->first, part->second, buf, &crc));
    uint8_t id[8];
    putBE64(id, commit.trans_id);
    crc = pack_crc32c(crc, id, sizeof id);
    // The metadata up to the check's value, which lies within its blocks.
    const uint64_t metaBlocks = commit.block_offset - commit.meta_data;
    KIV_ASSERT(meta.checkedBytes < metaBlocks * PACK_BLOCK_SIZE);
    for (uint64_t done = 0; done < meta.checkedBytes;) {
        const uint64_t blocks =
            std::min<uint64_t>((meta.checkedBytes - done + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE, kReadBlocks);
        KIV_TRY(
            pack_read_data(pack, buf.data(), commit.meta_data + done / PACK_BLOCK_SIZE, static_cast<uint32_t>(blocks)));
        const uint64_t n = std::min<uint64_t>(meta.checkedBytes - done, blocks * PACK_BLOCK_SIZE);
        crc = pack_crc32c(crc, buf.data(), n);
        done += n;
    }
    *out = crc == meta.check ? CommitCheck::Whole : CommitCheck::Broken;
    return sOKAY;
}

} // namespace kiv::tfs
