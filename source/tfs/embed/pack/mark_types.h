/*
 * mark_types.h - the kinds of mark a transaction writes into the pack files.
 *
 * The number is stored as the last field of every mark header, so the values
 * are fixed. The pack layer only needs MARK_IGNORE (positioning without
 * starting a new file); the mark writers and readers use the rest.
 */
#ifndef KIV_TFS_MARK_TYPES_H
#define KIV_TFS_MARK_TYPES_H

typedef enum MARK_TYPE_E {
    MARK_IGNORE = 0,
    MARK_PARTTRANS_FIRST = 1,
    MARK_PARTTRANS_NEXT = 2,
    MARK_COMMIT = 3,
    MARK_COMMIT_NO_PARTTRANS = 4,
    MARK_COMMIT_MORE = 5,
    MARK_IDINDEX_FLUSH = 6,
    MARK_COMMIT_INITIALIZE = 7,
    MARK_DROP = 8,
    MARK_REBUILD_IDINDEX = 9
} MARK_TYPE;

#endif /* KIV_TFS_MARK_TYPES_H */
