/*
 * mark_internal.h - helpers shared by the sources of the mark writer.
 */
#ifndef KIV_TFS_MARK_INTERNAL_H
#define KIV_TFS_MARK_INTERNAL_H

#include <stddef.h>

#include "tfs/embed/mark/pack_mark.h"
#include "psp/psp.h"

namespace kiv::tfs {

/* One piece of a mark: whole blocks. */
struct Piece {
    const void *bytes;
    uint32_t blocks;
};

/* Writes the pieces one after the other at address (the next address of the
 * writer's current file) and moves the file's next address past them and
 * its previous mark to address. When a piece fails the file is left as it
 * was before the first (pack_undo_append): same size, next address and
 * previous marks. */
KIV_RETCODE writePieces(PACK_MARK *pm, uint64_t address, const Piece *pieces, size_t numPieces);

/* Empties the header and metadata being built. */
void resetEncoders(PACK_MARK *pm);

/* No transaction running: no partial mark, no files left, no commit work. */
void forgetTransaction(PACK_MARK *pm);

/* Flushes that must reach the disk even for a consistent database. */
constexpr KIV_TRANS_DURABILITY raised(KIV_TRANS_DURABILITY d) {
    return d == KIV_TRANS_CONSISTENT ? KIV_TRANS_DURABLE : d;
}

} // namespace kiv::tfs

#endif /* KIV_TFS_MARK_INTERNAL_H */
