/*
 * tfs_head.h - what base services see of a file-server handle: the kind of
 * file server (TFS_TYPE) and the head of the handle's record.
 *
 * The handle itself (KIV_TFS, record struct KIV_TFS_S: magic number, error
 * handle, operation table, log context, users, encryption objects and the
 * default settings of new databases and SQL connections) is made by the
 * file-server library, which embeds KIV_TFS_HEAD as the first member of
 * struct KIV_TFS_S, with a static_assert that its offset is 0. Base code
 * sees KIV_TFS only as a pointer to that incomplete record and reads the
 * kind through the head: the option rendering (option_text.h) shows it as
 * the value of the key "tfstype".
 *
 * Usable from C.
 */
#ifndef KIV_BASE_TFS_HEAD_H
#define KIV_BASE_TFS_HEAD_H

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* The kind of file server behind a handle. The option "tfstype" names
 * every kind but the simple one; DEFAULT lets the allocation choose. */
typedef enum TFS_TYPE_E {
    TFS_TYPE_EMBED = 0,
    TFS_TYPE_REMOTE = 1,
    TFS_TYPE_SIMPLE = 2,
    TFS_TYPE_HYBRID = 3,
    TFS_TYPE_DEFAULT = 4
} TFS_TYPE;

typedef struct KIV_TFS_HEAD_S {
    TFS_TYPE type; /* the kind of file server the handle was made as */
} KIV_TFS_HEAD;

/* A file-server handle; its record is the file-server library's. */
struct KIV_TFS_S;
typedef struct KIV_TFS_S *KIV_TFS;

KIV_EXTERN_C_END

#endif /* KIV_BASE_TFS_HEAD_H */
