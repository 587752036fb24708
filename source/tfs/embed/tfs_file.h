/*
 * tfs_file.h - file lengths for the storage layers. psp_fileLength answers 0
 * for a failed status call as for an empty file; a pack or ID-index file
 * taken for empty would be written over from its start, so these layers ask
 * the file table themselves and fail instead.
 */
#ifndef KIV_TFS_FILE_H
#define KIV_TFS_FILE_H

#include "kivretcodetypes.h"
#include "psp/psp_file.h"

#ifdef __cplusplus
namespace kiv::tfs {

/* The length of an open file; eFILEIO when it cannot be had. */
inline KIV_RETCODE fileLength(PSP_FH fh, uint64_t *length) {
    PSP_FILE_OFFSET len = 0;
    if (fh == nullptr || fh->fcns->length == nullptr || fh->fcns->length(fh->handle, &len) != sOKAY) return eFILEIO;
    *length = len;
    return sOKAY;
}

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_FILE_H */
