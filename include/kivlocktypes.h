/*
 * kivlocktypes.h - table lock states and the table lists of transaction
 * starts in the public interface.
 *
 * A transaction start takes an array of table ids or one of the three list
 * values below in its place. A handle reports what it holds on a table as
 * a KIV_LOCK_STATUS.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVLOCKTYPES_H
#define KIVLOCKTYPES_H

#include "txenums.h"

/* In place of a table list: no table, every table of the schema, the
 * system-files table only. */
#define KIV_LOCK_NONE ((const KIV_TABLE_ID *)-1)
#define KIV_LOCK_ALL ((const KIV_TABLE_ID *)-2)
#define KIV_LOCK_SCHEMA ((const KIV_TABLE_ID *)-3)

/* What a handle holds on a table. KIV_LOCK_CATALOG: the handle write-locks
 * the system-files table, which covers every table. */
typedef enum KIV_LOCK_STATUS_E {
    KIV_LOCK_FREE = 0,
    KIV_LOCK_READ = 257,
    KIV_LOCK_WRITE = 770,
    KIV_LOCK_SNAPSHOT = 260,
    KIV_LOCK_EXCLUSIVE = 776,
    KIV_LOCK_CATALOG = 784
} KIV_LOCK_STATUS;

#endif /* KIVLOCKTYPES_H */
