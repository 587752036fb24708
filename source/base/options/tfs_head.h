/*
 * tfs_head.h - what base services see of a file-server handle: the head of
 * the handle's record.
 *
 * The handle itself (KIV_TFS, record struct KIV_TFS_S: magic number, kind,
 * error handle, operation table, log context, users, encryption objects and
 * the default settings of new databases and SQL connections) is declared by
 * the file-server dispatch and begins with the two fields of KIV_TFS_HEAD,
 * in the same order and of the same types; the dispatch checks that with
 * static_asserts. Base code sees KIV_TFS only as a pointer to that
 * incomplete record and reads the kind (TFS_TYPE, txenums.h) through the
 * head: the option rendering (option_text.h) shows it as the value of the
 * key "tfstype".
 *
 * Usable from C.
 */
#ifndef KIV_BASE_TFS_HEAD_H
#define KIV_BASE_TFS_HEAD_H

#include "kivtypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

typedef struct KIV_TFS_HEAD_S {
    uint32_t magic; /* the handle's magic number */
    TFS_TYPE type;  /* the kind of file server the handle was made as */
} KIV_TFS_HEAD;

KIV_EXTERN_C_END

#endif /* KIV_BASE_TFS_HEAD_H */
