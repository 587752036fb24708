/*
 * errorapi.h - result-code table and error handle.
 *
 * Every failure of the engine is reported through one error handle per owner
 * (a database handle, an SQL connection, a DDL compilation) and raised through
 * kivErrorEx, which records the code with its details, lets a system handler
 * and then the application's handler replace it, logs it, and unwinds to the
 * innermost catch frame when one is pushed. The read-only lookups over the
 * table of codes (names, SQLSTATEs, messages) and over the table of code
 * groups are public (kiverrors.h, included here).
 *
 * The C part of this header is usable from C: applications push catch frames
 * with a jump buffer (kivErrorCatchPush). Engine code never does; it uses the
 * RAII frame kiv::ErrorFrame of the C++ part, which unwinds by exception so
 * that destructors run.
 */
#ifndef KIV_BASE_ERRORAPI_H
#define KIV_BASE_ERRORAPI_H

#include <setjmp.h>

#include "kiverrors.h"
#include "kivtypes.h"
#include "psptypes.h"
#include "psp_log.h"

KIV_EXTERN_C_BEGIN

/* ---- the error handle --------------------------------------------------- */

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

/* Creates a record on `tag`, or on a tag of its own when tag is NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorOpen(PSP_MEMTAG tag, KIV_ERR *phErr);
/* eSYS_ERRACTIVE while a raise is in progress; otherwise frees everything. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorClose(KIV_ERR hErr);

/* Raises a code: records it with the information text, the position in the
 * user's input (error file, line, column) and the engine's source position,
 * and unwinds to the innermost catch frame when the code is negative and a
 * frame is pushed. Otherwise returns the final code. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorEx(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *errfile,
                                  int32_t errline, int32_t errcolumn, const char *file, int32_t line);
/* Raise with the caller's source position. */
#define KIV_RAISE(hErr, code, info) kivErrorEx((hErr), (code), (info), NULL, 0, 0, __FILE__, __LINE__)

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetStatus(KIV_ERR hErr, KIV_RETCODE code);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorStat(KIV_ERR hErr);
/* Details of the recorded status; every output optional; `line` is filled
 * only together with `file`. eSYS_BADERRCODE (no output set) when the status
 * is not in the table, else the status. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorInfoEx(KIV_ERR hErr, const char **message, const char **info, const char **name,
                                      const char **fcnid, const char **group, const char **file, int32_t *line);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorFileAndPosition(KIV_ERR hErr, const char **errfile, int32_t *errline,
                                               int32_t *errcolumn);
/* Fills code, rowno and colno, and copies info and fcnId into `tag`. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivGetErrorStat(KIV_ERR hErr, ERR_STAT *stat, PSP_MEMTAG tag);

/* Explicit SQLSTATE that overrides the table's (NULL removes it). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetSqlstate(KIV_ERR hErr, const char *sqlstate);
KIV_EXPORT const char *kivErrorGetSqlstate(KIV_ERR hErr);

/* The system handler, consulted before the user handler, and the stream that
 * negative codes are logged to (the handle takes it over and closes it). A new
 * handle has neither. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetSysHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetLogFile(KIV_ERR hErr, PSP_FILE_STREAM logfile);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetUserHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetUserHandlerData(KIV_ERR hErr, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorSetCleanup(KIV_ERR hErr, KIV_ERRCLEANUP cleanup, void *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorRunCleanup(KIV_ERR hErr);

/* Catch frames of C callers. The pattern of a guarded call:
 *
 *     jmp_buf jb;
 *     int rc = setjmp(jb);
 *     if (rc != 0) return rc;          -- frame already popped by the raise
 *     kivErrorCatchPush(hErr, &jb, "myFunction");
 *     ... work ...
 *     kivErrorCatchPop(hErr);
 *
 * The jump buffer must belong to the thread that raises. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPush(KIV_ERR hErr, jmp_buf *jump, const char *fcnid);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPop(KIV_ERR hErr);
/* Pops the innermost frame and unwinds to it with `code`. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPopAndThrow(KIV_ERR hErr, KIV_RETCODE code);

KIV_EXTERN_C_END

#ifdef __cplusplus

#include "unwind.h"

/* One catch frame. A C caller's frame holds its jump buffer and lives in the
 * handle's tag; an engine frame holds an unwind target and lives inside its
 * kiv::ErrorFrame. */
struct catch_stack {
    catch_stack *next;        /* the frame below */
    jmp_buf *errjump;         /* C caller's jump buffer, or NULL */
    PSP_UNWIND_TARGET *target; /* engine frame's unwind target, or NULL */
    bool ontag;               /* allocated from the handle's tag */
    bool linked;              /* on the handle's stack */
};

/* Internal: the row of a code, or NULL when the table does not hold it. */
const KIV_ERRDEFN *ErrorLookup(KIV_RETCODE code);

/* Used by kiv::ErrorFrame (exported for the other libraries of the engine):
 * push an engine frame (copying fcnid when given, which may raise
 * and then unwinds to this very frame), and take a frame off the stack
 * wherever it is, dropping the stale frames above it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPushFrame(KIV_ERR hErr, catch_stack *frame, const char *fcnid);
KIV_EXPORT void kivErrorCatchUnlink(KIV_ERR hErr, catch_stack *frame);

namespace kiv {

/* The catch frame of engine code. run(fcnid, body) pushes the frame, runs
 * body (which returns a KIV_RETCODE) and pops the frame; a raise inside body
 * unwinds here and run returns the code the handlers left (the frame is then
 * already gone and no cleanup callback has run). The frame's target may also
 * be installed on a memory tag (psp_resetTag): an allocation failure on that
 * tag then unwinds here and run returns 1. Any other unwind passes through
 * and takes the frame off the stack on its way. */
class ErrorFrame {
public:
    explicit ErrorFrame(KIV_ERR hErr) noexcept : err_(hErr) {
        frame_.next = nullptr;
        frame_.errjump = nullptr;
        frame_.target = unwind_.target();
        frame_.ontag = false;
        frame_.linked = false;
    }
    ~ErrorFrame() { kivErrorCatchUnlink(err_, &frame_); }
    ErrorFrame(const ErrorFrame &) = delete;
    ErrorFrame &operator=(const ErrorFrame &) = delete;

    PSP_UNWIND_TARGET *target() noexcept { return unwind_.target(); }

    template <class Body>
    KIV_NODISCARD KIV_RETCODE run(const char *fcnid, Body &&body) {
        KIV_RETCODE rc = sOKAY;
        bool completed = false;
        const int value = unwind_.run([&] {
            rc = kivErrorCatchPushFrame(err_, &frame_, fcnid);
            if (rc == sOKAY) rc = body();
            completed = true;
        });
        kivErrorCatchUnlink(err_, &frame_);
        return completed ? rc : static_cast<KIV_RETCODE>(value);
    }

private:
    KIV_ERR err_;
    UnwindFrame unwind_;
    catch_stack frame_;
};

} // namespace kiv

#endif /* __cplusplus */

#endif /* KIV_BASE_ERRORAPI_H */
