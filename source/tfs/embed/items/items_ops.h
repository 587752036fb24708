/*
 * items_ops.h - what the item operations share with the drop of a
 * database.
 *
 * C++ only.
 */
#ifndef KIV_TFS_ITEMS_OPS_H
#define KIV_TFS_ITEMS_OPS_H

#include "tfstypes.h"

namespace kiv::tfs {

// DB_OP_DROP: refused with eTFS_DBOPEN (nothing changed, the handle still
// open) while other users have the database open; otherwise the drop mark
// on disk (an in-memory-keep database becomes volatile), then the handle
// closed as a close does, and at the record's end the server's own files
// of the directory removed. eTFS_NOTINITIALIZED for a server shutting down.
[[nodiscard]] KIV_RETCODE dropDatabase(TX_USER userID, TX_DB dbID);

} // namespace kiv::tfs

#endif /* KIV_TFS_ITEMS_OPS_H */
