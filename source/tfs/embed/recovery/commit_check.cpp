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
#include <array>
#include <utility>

#include "psp/kiv_assert.h"
#include "tfs/embed/recovery/recovery_internal.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::CommitCheck;
using kiv::tfs::kAllOnes;
using kiv::tfs::Mark;

constexpr uint32_t kReadBlocks = PACK_DATA_BLOCKS_PER_PAGE; // one page's data per read

// Bytes of the pack files read for a check: through the decoder's
// read-ahead, which neighbouring commits share (one read a page, no copy),
// and where it cannot serve them (past a file's last whole block) read
// into a buffer of the check's own, zeros where the file ends.
class CheckReader {
  public:
    explicit CheckReader(PACK *pack) : pack_(pack) {}

    // Up to n blocks from `from`: *p at them, *got of them.
    KIV_RETCODE read(uint64_t from, uint64_t n, const uint8_t **p, uint32_t *got) {
        const KIV_RETCODE rc = pack_read_view(pack_, from, n, p, got);
        if (rc != eNOTFOUND) return rc;
        *got = static_cast<uint32_t>(std::min<uint64_t>(n, kReadBlocks));
        if (buf_.empty()) buf_.resize(size_t{kReadBlocks} * PACK_BLOCK_SIZE);
        std::fill(buf_.begin(), buf_.end(), uint8_t{0});
        KIV_TRY(pack_read_data(pack_, buf_.data(), from, *got));
        *p = buf_.data();
        return sOKAY;
    }

  private:
    PACK *pack_;
    kiv::TagVector<uint8_t> buf_;
};

// Whether the header's padding ends in the mark that promises a check.
KIV_RETCODE promised(CheckReader &in, const Mark &commit, bool *out) {
    KIV_ASSERT(commit.meta_data > 0); // a header takes a block at least
    const uint8_t *last = nullptr;
    uint32_t got = 0;
    KIV_TRY(in.read(commit.meta_data - 1, 1, &last, &got));
    *out = last[PACK_BLOCK_SIZE - 1] == PACK_COMMIT_CHECK_MARK;
    return sOKAY;
}

// Carries crc on over the first `bytes` bytes from block `from`.
KIV_RETCODE checkBytes(CheckReader &in, uint64_t from, uint64_t bytes, uint32_t *crc) {
    for (uint64_t done = 0; done < bytes;) {
        const uint8_t *p = nullptr;
        uint32_t got = 0;
        KIV_TRY(in.read(from, (bytes - done + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE, &p, &got));
        KIV_ASSERT(got > 0);
        const uint64_t n = std::min<uint64_t>(bytes - done, uint64_t{got} * PACK_BLOCK_SIZE);
        *crc = pack_crc32c(*crc, p, static_cast<size_t>(n));
        from += got;
        done += n;
    }
    return sOKAY;
}

// A transaction's partial marks as the check walks them, newest first:
// most transactions have a few, kept without an allocation, so that
// checking commit after commit allocates nothing.
class Parts {
  public:
    using Part = std::pair<uint64_t, uint64_t>; // address, first address after it
    void push(uint64_t at, uint64_t after) {
        if (n_ < kInline) {
            inline_[n_] = {at, after};
        } else {
            more_.emplace_back(at, after);
        }
        ++n_;
    }
    size_t size() const { return n_; }
    const Part &operator[](size_t i) const {
        KIV_ASSERT(i < n_);
        return i < kInline ? inline_[i] : more_[i - kInline];
    }

  private:
    static constexpr size_t kInline = 8;
    std::array<Part, kInline> inline_{};
    kiv::TagVector<Part> more_;
    size_t n_ = 0;
};

} // namespace

namespace kiv::tfs {

KIV_RETCODE checkCommit(PACK *pack, uint64_t m, const Mark &commit, const CommitMeta &meta, uint64_t end,
                        CommitCheck *out) {
    KIV_ASSERT(commit.type == MARK_COMMIT || commit.type == MARK_COMMIT_NO_PARTTRANS);
    CheckReader in(pack);
    bool mustHave = false;
    KIV_TRY(promised(in, commit, &mustHave));
    *out = mustHave ? CommitCheck::Broken : CommitCheck::None;
    if (!meta.checked) return sOKAY;
    *out = CommitCheck::Broken; // until the bytes say otherwise
    // The partial marks, newest first, back to the transaction's first.
    Parts parts;
    for (uint64_t p = commit.prev_partTrans; p != kAllOnes;) {
        if (p >= (parts.size() == 0 ? m : parts[parts.size() - 1].first)) return sOKAY; // never forwards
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
        parts.push(p, part.block_offset);
        p = part.prev_partTrans;
    }
    uint32_t crc = 0;
    for (size_t i = parts.size(); i-- > 0;)
        KIV_TRY(checkBytes(in, parts[i].first, (parts[i].second - parts[i].first) * PACK_BLOCK_SIZE, &crc));
    uint8_t id[8];
    putBE64(id, commit.trans_id);
    crc = pack_crc32c(crc, id, sizeof id);
    // The metadata up to the check's value, which lies within its blocks.
    KIV_ASSERT(meta.checkedBytes < (commit.block_offset - commit.meta_data) * PACK_BLOCK_SIZE);
    KIV_TRY(checkBytes(in, commit.meta_data, meta.checkedBytes, &crc));
    *out = crc == meta.check ? CommitCheck::Whole : CommitCheck::Broken;
    return sOKAY;
}

} // namespace kiv::tfs
