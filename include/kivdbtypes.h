/*
 * kivdbtypes.h - the types that the database calls (kivdb.h) share with
 * the rest of the navigational interface: the application's error
 * callback, the trigger status of a handle, the user status word, and the
 * two entry points of a per-database module. The handles themselves are
 * declared in kivhandles.h.
 *
 * A database handle and everything made on it (cursors, transactions) is
 * used by one thread at a time.
 *
 * Per-database module. When a database opens, the core loads the library
 * "libkiv-db-" + database name + ".so" through the library search path if
 * there is one (a database name holding "/" loads none). A module that
 * exports "kiv_dbLoad" (VT_LOADFCN) has it called once the database is
 * open, with the handle and a pointer to a context word of its own (NULL
 * at first); "kiv_dbUnload" (VT_UNLOADFCN), when exported, is called at the
 * close with the handle and that word, before the library is unloaded.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVDBTYPES_H
#define KIVDBTYPES_H

#include <stdint.h>

#include "kivhandles.h"
#include "kivtypes.h"

/* The application's error callback: the handle, the code the failing call
 * returns, the message (valid until the next failing call on the handle or
 * the handle's end; never NULL) and the user data given with it. */
typedef void (*KIV_ERROR_A_FCN)(KIV_DB db, KIV_RETCODE code, const char *message, void *data);

/* Whether a handle fires row triggers. A handle opened with the status
 * undefined on a database that has triggers is read-only. */
typedef enum KIV_TRIGGERS_STATUS_E {
    KIV_TRIGGERS_OFF = -1,
    KIV_TRIGGERS_UNDEFINED = 0,
    KIV_TRIGGERS_ON = 1
} KIV_TRIGGERS_STATUS;

/* The status word of kiv_dbGetUserStatus, which no longer fills it. */
typedef int32_t KIV_USER_STATUS;

/* The entry points a per-database module may export: "kiv_dbLoad" and
 * "kiv_dbUnload". */
typedef void (*VT_LOADFCN)(KIV_DB db, void **userCtx);
typedef void (*VT_UNLOADFCN)(KIV_DB db, void *userCtx);

#endif /* KIVDBTYPES_H */
