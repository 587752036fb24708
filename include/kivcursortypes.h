/*
 * kivcursortypes.h - what an application sees of a cursor: its kind
 * (KIV_CURSOR_TYPE), its position's status (KIV_CURSOR_STATUS), the order
 * of two positions (KIV_CURSOR_COMPARE), the status of one row of a bulk
 * insert as a status cursor hands it out (KIV_ROW_STATUS_INFO), and the
 * table a cursor walks (SCH_TBL_INFO_C).
 *
 * A status is reported in the cursor's walking direction: a cursor walking
 * in reverse that has run past its last row reports CURSOR_AFTER_LAST.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVCURSORTYPES_H
#define KIVCURSORTYPES_H

#include <stdint.h>

#include "kivtypes.h"

/* Kinds of cursor. The two sentinels stand for the position before the
 * first and after the last row of any cursor; 10 to 18 are reserved. */
typedef int32_t KIV_CURSOR_TYPE;
#define CURSOR_TYPE_BEFORE_FIRST 1
#define CURSOR_TYPE_AFTER_LAST 2
#define CURSOR_TYPE_REC_SCAN 3   /* a table's rows in row-id order */
#define CURSOR_TYPE_KEY_SCAN 4   /* a table's rows in the order of a key */
#define CURSOR_TYPE_RTREE_SCAN 5 /* an R-tree window or nearest-neighbour search */
#define CURSOR_TYPE_SET_SCAN 6   /* the members of one owner row */
#define CURSOR_TYPE_SINGLETON 7  /* exactly one row */
#define CURSOR_TYPE_REC_RANGE 8  /* the rows between two row ids */
#define CURSOR_TYPE_STATUS 9     /* result statuses of a bulk insert */
#define CURSOR_TYPE_ALLOCATED 19 /* allocated, not yet filled by a kind */

/* A table of a database's schema as the core keeps it: applications only
 * hold it and pass it on. */
struct _SCH_TBL_INFO;
typedef const struct _SCH_TBL_INFO *SCH_TBL_INFO_C;

/* Where a cursor stands. */
typedef enum KIV_CURSOR_STATUS_E {
    CURSOR_NOT_AT_ROW = 0,   /* no position yet */
    CURSOR_AT_ROW = 1,       /* on a row */
    CURSOR_BETWEEN = 2,      /* between two rows or keys */
    CURSOR_BEFORE_FIRST = 3, /* before the first row of the walk */
    CURSOR_AFTER_LAST = 4,   /* after the last row of the walk */
    CURSOR_DELETED = 5,      /* its row was deleted */
    CURSOR_CHANGED = 6,      /* its row's key value was changed through it */
    CURSOR_UNLINKED = 7,     /* its member row was unlinked (or moved to another owner) */
    CURSOR_ROW_GONE = 8,     /* the one row of a singleton cursor was deleted */
    CURSOR_SET_GONE = 9,     /* the owner row of a set cursor was deleted */
    CURSOR_DROPPED = 10      /* its table, key or reference was dropped */
} KIV_CURSOR_STATUS;

/* The order of one cursor's position against another's. */
typedef enum KIV_CURSOR_COMPARE_E { CURSOR_BEFORE = -1, CURSOR_EQUAL = 0, CURSOR_AFTER = 1 } KIV_CURSOR_COMPARE;

/* The outcome of one row of a bulk insert: its result code and its index
 * in the caller's array. */
typedef struct KIV_ROW_STATUS_INFO_S {
    KIV_RETCODE rc;
    uint32_t index;
} KIV_ROW_STATUS_INFO;

#endif /* KIVCURSORTYPES_H */
