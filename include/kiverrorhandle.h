/*
 * kiverrorhandle.h - the error handle: one record per owner (a database
 * handle, an SQL connection, a DDL compilation) that holds the last status
 * with its details, the application's handler and cleanup callback, and a
 * stack of catch frames.
 *
 * A raise (kivErrorEx) records the code with its details, lets the engine's
 * handler and then the application's handler replace it, and, for a negative
 * code while a catch frame is pushed, pops that frame and jumps to its jump
 * buffer with the code; without a frame it runs the cleanup callback and
 * returns the code. A handle is used by one thread at a time; the jump buffer
 * of a frame must belong to the thread that raises. Every text a handle
 * returns stays owned by the handle and lives until the next raise or
 * kivErrorClose. Unless stated otherwise a function returns eINVNULLARG for a
 * NULL handle or a NULL required pointer. The codes themselves are explained
 * by kiverrors.h.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVERRORHANDLE_H
#define KIVERRORHANDLE_H

#include <setjmp.h>

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Opaque handle of one error record. */
typedef struct KIV_ERR_REC *KIV_ERR;

/* Handler: receives the handle, the code and its data, and returns the code
 * that replaces it. */
typedef KIV_RETCODE (*KIV_ERRHANDLER)(KIV_ERR hErr, KIV_RETCODE code, void *data);
/* Cleanup callback, run for a raise while no catch frame is pushed. */
typedef void (*KIV_ERRCLEANUP)(void *data);

/* Error status of one owner as the SQL interface hands it out. */
typedef struct ERR_STAT {
    KIV_RETCODE code;
    int64_t rowno;
    int32_t colno;
    char *srcfile;
    int32_t srcline;
    int32_t srccol;
    char *info;
    char *fcnId;
    struct ERR_STAT *next;
} ERR_STAT;

/* Creates a record on `tag`, or on a tag of its own when tag is NULL (the
 * handle then owns that tag). *phErr is NULL first and the handle on success;
 * eNOMEMORY when the record or its tag cannot be had. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorOpen(PSP_MEMTAG tag, KIV_ERR *phErr);
/* eSYS_ERRACTIVE while a raise is in progress (nothing changes); otherwise
 * frees the record, its texts and frames (or its own tag) and returns sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorClose(KIV_ERR hErr);

/* Raises a code: records it with the information text, the position in the
 * user's input (error file, line, column) and the engine's source position
 * (each text copied, each may be NULL), and unwinds to the innermost catch
 * frame when the code is negative and a frame is pushed. Otherwise returns
 * the final code (the handlers' replacement, or the allocation's code when a
 * copy failed). A NULL handle, or a raise inside a raise, returns the code
 * unchanged. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorEx(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *errfile,
                                                int32_t errline, int32_t errcolumn, const char *file, int32_t line);

/* Sets the status without raising; clears the input position and the
 * information text. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetStatus(KIV_ERR hErr, KIV_RETCODE code);
/* The recorded status. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorStat(KIV_ERR hErr);
/* Details of the recorded status; every output optional; `line` is filled
 * only together with `file`. eSYS_BADERRCODE (no output set) when the status
 * is not in the table, else the status. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorInfoEx(KIV_ERR hErr, const char **message, const char **info,
                                                    const char **name, const char **fcnid, const char **group,
                                                    const char **file, int32_t *line);
/* The position in the user's input; every output optional. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorFileAndPosition(KIV_ERR hErr, const char **errfile, int32_t *errline,
                                                             int32_t *errcolumn);
/* Fills code, rowno and colno, and copies info and fcnId into `tag` (the
 * caller owns the copies with the tag); other fields are not touched.
 * eINVNULLARG for a NULL stat; the code of the first copy that fails. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivGetErrorStat(KIV_ERR hErr, ERR_STAT *stat, PSP_MEMTAG tag);

/* Explicit SQLSTATE that overrides the table's (a copy is kept; NULL removes
 * it); the allocation's code when the copy fails. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetSqlstate(KIV_ERR hErr, const char *sqlstate);
/* The override, or NULL. */
KIV_EXPORT const char *kivErrorGetSqlstate(KIV_ERR hErr);

/* The application's handler and its data, consulted after the engine's own
 * handler on every raise; the second form replaces only the data. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetUserHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetUserHandlerData(KIV_ERR hErr, void *data);
/* The cleanup callback and its data; kivErrorRunCleanup calls it when one is
 * installed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetCleanup(KIV_ERR hErr, KIV_ERRCLEANUP cleanup, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorRunCleanup(KIV_ERR hErr);

/* Catch frames of C callers. The pattern of a guarded call:
 *
 *     jmp_buf jb;
 *     int rc = setjmp(jb);
 *     if (rc != 0) return rc;          -- frame already popped by the raise
 *     rc = kivErrorCatchPush(hErr, &jb, "myFunction");
 *     ... work ...
 *     rc = kivErrorCatchPop(hErr);
 *
 * Push allocates the frame from the handle's tag and copies fcnid when given;
 * a failed allocation is raised (and, once the frame is pushed, unwinds to
 * it). Pop and PopAndThrow raise eSYS_ERRCATCH on an empty stack;
 * PopAndThrow pops the innermost frame and jumps to it with `code`. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPush(KIV_ERR hErr, jmp_buf *jump, const char *fcnid);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPop(KIV_ERR hErr);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPopAndThrow(KIV_ERR hErr, KIV_RETCODE code);

KIV_EXTERN_C_END

#endif /* KIVERRORHANDLE_H */
