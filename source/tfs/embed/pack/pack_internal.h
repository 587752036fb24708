/*
 * pack_internal.h - helpers shared by the sources of the pack layer.
 */
#ifndef KIV_TFS_PACK_INTERNAL_H
#define KIV_TFS_PACK_INTERNAL_H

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

} // namespace kiv::tfs

#endif /* KIV_TFS_PACK_INTERNAL_H */
