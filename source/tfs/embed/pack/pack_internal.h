/*
 * pack_internal.h - helpers shared by the sources of the pack layer.
 */
#ifndef KIV_TFS_PACK_INTERNAL_H
#define KIV_TFS_PACK_INTERNAL_H

#include <algorithm>
#include <memory>

#include "tfs/embed/pack/pack.h"
#include "psp/psp.h"
#include "base/containers/strbuilder.h"

namespace kiv::tfs {

/* A name built in a B_STR, destroyed with its holder. */
using NameHolder = std::unique_ptr<b_str, void (*)(B_STR)>;

/* "<path>/p%08X.pack"; eNOMEMORY. */
KIV_RETCODE packFileName(const PACK *pack, KIV_PACK_ID id, NameHolder &name);

/* Writes the buffered tail of last_file_we_wrote_to (no sync). */
KIV_RETCODE writePending(PACK *pack);

/* Cuts the zeros put ahead of f's end off; the next durable flush syncs the
 * new length (at once where that flush would sync another file). */
KIV_RETCODE cutAhead(PACK *pack, PACK_FILE *f);

/* Drops every reference the layer keeps to a file that is going away. */
void forgetFile(PACK *pack, const PACK_FILE *file);

/* Drops the cached chunks of the file with the id that reach past byte
 * offset from (0: every chunk of the file). */
void dropCachedChunks(PACK *pack, KIV_PACK_ID id, uint64_t from);

/* Splits n blocks from address start into the part of each pack file:
 * inFile(file, logical block, blocks, blocks before this part). eFILEIO
 * when a part's file is not open. */
template <class InFile>
KIV_RETCODE walkFiles(PACK *pack, uint64_t start, uint64_t n, InFile inFile) {
    uint64_t address = start;
    for (uint64_t done = 0; done < n;) {
        const KIV_PACK_ID id = packOf(address);
        const PACK_FILE *f = pack_find_file(pack, id);
        if (f == nullptr) return eFILEIO;
        const uint64_t l = relativeBlock(address);
        const uint64_t part = std::min(n - done, uint64_t{PACK_LOGICAL_BLOCKS} - l);
        KIV_TRY(inFile(f, l, part, done));
        done += part;
        address = blockAddress(id + 1, 0);
    }
    return sOKAY;
}

/* Splits n logical blocks from l into pieces within one page:
 * piece(page, position in the page, blocks, blocks before this piece). */
template <class Piece>
KIV_RETCODE walkPages(uint64_t l, uint64_t n, Piece piece) {
    for (uint64_t before = 0; before < n;) {
        const uint64_t page = (l + before) / PACK_DATA_BLOCKS_PER_PAGE;
        const uint64_t pos = (l + before) % PACK_DATA_BLOCKS_PER_PAGE;
        const uint64_t count = std::min(uint64_t{PACK_DATA_BLOCKS_PER_PAGE} - pos, n - before);
        KIV_TRY(piece(page, pos, count, before));
        before += count;
    }
    return sOKAY;
}

/* Where the logical blocks [l, l + n) of a file stop being readable: n
 * cut to the file's whole blocks, or eFILEIO when the read reaches more
 * than PACK_MAX_READ_EXCESS bytes past them (the tolerance of a read). */
inline KIV_RETCODE readableBlocks(const PACK_FILE *f, uint64_t l, uint64_t *n) {
    const uint64_t have = logicalBlocks(f->size);
    if (l + *n > have) {
        if ((l + *n - have) * PACK_BLOCK_SIZE > PACK_MAX_READ_EXCESS) return eFILEIO;
        *n = l >= have ? 0 : have - l;
    }
    return sOKAY;
}

} // namespace kiv::tfs

#endif /* KIV_TFS_PACK_INTERNAL_H */
