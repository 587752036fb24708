// mark_fuzz.cpp - libFuzzer target for the transaction-mark decoder and the
// partial-mark metadata reader over arbitrary bytes.
//
// Input: the mark's address (big-endian 32 bits), how many bytes from the
// mark on may be read (one byte, times 2), the metadata blocks to read (one
// byte), then the bytes found at the mark's address; bytes past them read
// as zero, as the tail of a pack file read past its end does. The pack layer
// reads through the same decoder fields as on disk, with its byte input
// served from this image instead of the files.
//
// The same metadata blocks are also read as a commit's metadata, whose
// reader answers the same codes and reserves nothing its counts cannot
// back with bytes.
//
// The decoder may only answer sOKAY, eDBCORRUPTED, eEOD or eINVVARINT, must
// leave every output alone on failure, and on success report a mark that
// lies within what may be read, of a known type, whose links all point
// before it. The metadata reader may only answer those codes too, and hands
// out no more entries than two bytes each can carry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tfs/embed/mark/pack_mark.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/psp.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

struct Image {
    PACK *pack = nullptr;
    uint64_t base = 0; // logical byte offset of bytes[0]
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};

Image g_image;

// The pack decoder's input, over the image.
KIV_RETCODE imageByte(KIV_INPUT_CTX ctx, uint32_t *byte) {
    auto *img = static_cast<Image *>(ctx);
    PACK *pack = img->pack;
    if (pack->decoderByteOffset >= pack->decoderEndByteOffset) return eEOD;
    const uint64_t at = pack->decoderByteOffset - img->base;
    *byte = at < img->size ? img->bytes[at] : 0;
    ++pack->decoderByteOffset;
    return sOKAY;
}

bool allowed(KIV_RETCODE rc) { return rc == sOKAY || rc == eDBCORRUPTED || rc == eEOD || rc == eINVVARINT; }

PACK *thePack() {
    static PACK *pack = [] {
        check(psp_init() == sOKAY);
        PACK *p = nullptr;
        check(pack_alloc("/nonexistent-kiv-fuzz", PACK_LOGICAL_BLOCKS, &p) == sOKAY); // no file is opened
        B_DECODER mine = nullptr;
        check(b_decoderCreate(imageByte, nullptr, &g_image, p->tag, &mine) == sOKAY);
        b_decoderDestroy(p->decoder);
        p->decoder = mine;
        g_image.pack = p;
        return p;
    }();
    return pack;
}

constexpr uint64_t kAllOnes = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kUnset = 0x5A5A5A5A5A5A5A5Aull;

void decodeHeader(PACK *pack, uint64_t mark, uint64_t end) {
    pack->decoderByteOffset = mark * PACK_BLOCK_SIZE;
    pack->decoderEndByteOffset = end;
    MARK_TYPE type = static_cast<MARK_TYPE>(15);
    uint64_t o[9];
    for (uint64_t &v : o) v = kUnset;
    const KIV_RETCODE rc =
        pack_decode_mark(pack, mark, &type, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8]);
    check(allowed(rc));
    if (rc != sOKAY) {
        check(static_cast<int>(type) == 15);
        for (uint64_t v : o) check(v == kUnset);
        return;
    }
    const uint64_t trans_id = o[0], commit = o[1], commitOrFlush = o[2], flush_commit = o[3], chain = o[4],
                   partTrans = o[5], meta = o[6], data = o[7], blockOffset = o[8];
    (void)trans_id;
    check(type >= MARK_PARTTRANS_FIRST && type <= MARK_REBUILD_IDINDEX);
    check(blockOffset > mark && blockOffset <= end / PACK_BLOCK_SIZE);
    switch (type) {
        case MARK_PARTTRANS_FIRST:
        case MARK_PARTTRANS_NEXT:
            check(partTrans == kAllOnes ? type == MARK_PARTTRANS_FIRST : partTrans < mark);
            check(meta > mark && meta <= data && data <= blockOffset);
            break;
        case MARK_COMMIT:
        case MARK_COMMIT_NO_PARTTRANS:
        case MARK_COMMIT_MORE:
            check(commit == mark && commitOrFlush == mark && chain < mark);
            check(partTrans == kAllOnes ? type == MARK_COMMIT_NO_PARTTRANS : partTrans < mark);
            break;
        case MARK_IDINDEX_FLUSH:
            check(commitOrFlush == mark && flush_commit <= chain && chain < mark);
            break;
        case MARK_COMMIT_INITIALIZE:
            check(mark == 0 && commitOrFlush == 0 && chain == 0);
            break;
        case MARK_DROP:
            check(mark != 0 && mark % PACK_LOGICAL_BLOCKS == 0 && commitOrFlush == mark);
            break;
        default:
            check(commitOrFlush == kUnset);
            break;
    }
}

KIV_RETCODE countEntry(void *ctx, const PACK_MARK_META_ENTRY *) {
    ++*static_cast<uint64_t *>(ctx);
    return sOKAY;
}

void readMetadata(PACK *pack, uint64_t mark, uint64_t blocks) {
    uint64_t entries = 0;
    const KIV_RETCODE rc = pack_mark_read_parttrans_metadata(pack, mark, blocks, countEntry, &entries);
    check(allowed(rc));
    check(entries <= blocks * PACK_BLOCK_SIZE / 2);
}

void readCommitMetadata(PACK *pack, uint64_t mark, uint64_t blocks) {
    kiv::tfs::CommitMeta m;
    const KIV_RETCODE rc = kiv::tfs::readCommitMeta(pack, mark, blocks, m);
    check(allowed(rc));
    if (rc != sOKAY) return;
    size_t items = m.usage.size() + m.counts.size() + m.more.size();
    for (const auto &list : m.pages) items += list.size();
    check(items <= blocks * PACK_BLOCK_SIZE / 2);
    for (const auto &list : m.pages)
        for (const auto &p : list) check(p.drawer != 0 && p.pageID % 4096 != 0);
    for (const auto &c : m.more) check(c.markDelta != 0 && c.markDelta <= c.address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PACK *pack = thePack();
    if (size < 6) return 0;
    const uint64_t mark = (uint64_t{data[0]} << 24) | (uint64_t{data[1]} << 16) | (uint64_t{data[2]} << 8) | data[3];
    const uint64_t readable = uint64_t{data[4]} * 2;
    const uint64_t metaBlocks = data[5];
    g_image.base = mark * PACK_BLOCK_SIZE;
    g_image.bytes = data + 6;
    g_image.size = size - 6;
    decodeHeader(pack, mark, g_image.base + readable);
    readMetadata(pack, mark, metaBlocks);
    readCommitMetadata(pack, mark, metaBlocks);
    return 0;
}
