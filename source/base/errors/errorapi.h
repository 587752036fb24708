/*
 * errorapi.h - result-code table and error handle.
 *
 * Every failure of the engine is reported through one error handle per owner
 * (a database handle, an SQL connection, a DDL compilation) and raised through
 * kivErrorEx, which records the code with its details, lets a system handler
 * and then the application's handler replace it, logs it, and unwinds to the
 * innermost catch frame when one is pushed. The read-only lookups over the
 * table of codes (names, SQLSTATEs, messages) and over the table of code
 * groups (kiverrors.h) and the handle as applications use it
 * (kiverrorhandle.h) are public and included here; this header adds what the
 * engine's libraries use among themselves: the engine's own handler and log
 * stream, the raise macro and the engine's catch frame.
 *
 * The C part of this header is usable from C: applications push catch frames
 * with a jump buffer (kivErrorCatchPush). Engine code never does; it uses the
 * RAII frame kiv::ErrorFrame of the C++ part, which unwinds by exception so
 * that destructors run.
 */
#ifndef KIV_BASE_ERRORAPI_H
#define KIV_BASE_ERRORAPI_H

#include <setjmp.h>

#include "kiverrorhandle.h"
#include "kiverrors.h"
#include "kivtypes.h"
#include "psptypes.h"
#include "psp/psp_format.h"
#include "psp/psp_log.h"

KIV_EXTERN_C_BEGIN

/* ---- the error handle (public part in kiverrorhandle.h) ---------------- */

/* Raise with the caller's source position. */
#define KIV_RAISE(hErr, code, info) kivErrorEx((hErr), (code), (info), NULL, 0, 0, __FILE__, __LINE__)

/* The system handler, consulted before the user handler, and the stream that
 * negative codes are logged to (the handle takes it over and closes it). A new
 * handle has neither. */
KIV_NODISCARD KIV_RETCODE kivErrorSetSysHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data);
KIV_NODISCARD KIV_RETCODE kivErrorSetLogFile(KIV_ERR hErr, PSP_FILE_STREAM logfile);

KIV_EXTERN_C_END

#ifdef __cplusplus

#include "psp/unwind.h"

/* One catch frame. A C caller's frame holds its jump buffer and lives in the
 * handle's tag; an engine frame holds an unwind target and lives inside its
 * kiv::ErrorFrame. */
struct catch_stack {
    catch_stack *next;         /* the frame below */
    jmp_buf *errjump;          /* C caller's jump buffer, or NULL */
    PSP_UNWIND_TARGET *target; /* engine frame's unwind target, or NULL */
    bool ontag;                /* allocated from the handle's tag */
    bool linked;               /* on the handle's stack */
};

/* Internal: the row of a code, or NULL when the table does not hold it. */
const KIV_ERRDEFN *ErrorLookup(KIV_RETCODE code);

/* Used by kiv::ErrorFrame (exported for the other libraries of the engine):
 * push an engine frame (copying fcnid when given, which may raise
 * and then unwinds to this very frame), and take a frame off the stack
 * wherever it is, dropping the stale frames above it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kivErrorCatchPushFrame(KIV_ERR hErr, catch_stack *frame, const char *fcnid);
KIV_EXPORT void kivErrorCatchUnlink(KIV_ERR hErr, catch_stack *frame);
/* Sets the handle's catch frames and its cleanup callback aside (the handle
 * then has neither, so a raise records its code and returns it) and puts
 * them back. Engine code that runs under another library's frame on a
 * shared handle (the DDL compiler's statement frame and cleanup around the
 * core's callbacks) uses it, so that a failure deep inside it comes back as
 * a code through its own cleanup instead of unwinding past it. Resume drops
 * frames pushed in between. */
typedef struct KIV_ERR_ASIDE_S {
    catch_stack *frames;
    KIV_ERRCLEANUP cleanup;
    void *cleanupdata;
} KIV_ERR_ASIDE;
KIV_NODISCARD KIV_EXPORT KIV_ERR_ASIDE kivErrorCatchSuspend(KIV_ERR hErr);
KIV_EXPORT void kivErrorCatchResume(KIV_ERR hErr, const KIV_ERR_ASIDE *aside);

namespace kiv {

/* The longest detail a named raise records, with its terminator; a longer
 * one is cut. */
constexpr size_t kErrorDetailText = 512;

/* Raises as kivErrorEx does (no position in the user's input) and records a
 * detail formatted from fmt by the engine's printf: the name of the object
 * the failure concerns (a key, a reference, a column, a file, an option).
 * The recorded info text is the info followed by ": " and the detail (the
 * detail alone without info), so callers that match the info's first part
 * still match. The detail stays while the same code is raised again by the
 * functions that pass the failure on (their info, then the detail), and
 * goes with a raise of another code or kivErrorSetStatus. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE raiseDetail(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *file,
                                                 int32_t line, const char *fmt, ...) PSP_PRINTF_LIKE(6, 7);

/* eFILEOPEN with info and the detail "file NAME: REASON", the reason being
 * the system's text for err (an errno value). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE raiseCannotOpen(KIV_ERR hErr, const char *info, const char *fileName, int32_t err,
                                                     const char *file, int32_t line);

} // namespace kiv

/* Raise with the caller's source position and a formatted detail. */
#define KIV_RAISE_DETAIL(hErr, code, info, ...)                                                                        \
    kiv::raiseDetail((hErr), (code), (info), __FILE__, __LINE__, __VA_ARGS__)

namespace kiv {

/* The catch frame of engine code. run(fcnid, body) pushes the frame, runs
 * body (which returns a KIV_RETCODE) and pops the frame; a raise inside body
 * unwinds here and run returns the code the handlers left (the frame is then
 * already gone and no cleanup callback has run). The frame's target may also
 * be installed on a memory tag (psp_resetTag): an allocation failure on that
 * tag then unwinds here and run returns 1. Any other unwind passes through
 * and takes the frame off the stack on its way. */
/* The handle's catch frames and cleanup set aside for the guard's lifetime
 * (kivErrorCatchSuspend). */
class CatchSuspended {
  public:
    explicit CatchSuspended(KIV_ERR hErr) noexcept : err_(hErr), saved_(kivErrorCatchSuspend(hErr)) {}
    ~CatchSuspended() { kivErrorCatchResume(err_, &saved_); }
    CatchSuspended(const CatchSuspended &) = delete;
    CatchSuspended &operator=(const CatchSuspended &) = delete;

  private:
    KIV_ERR err_;
    KIV_ERR_ASIDE saved_;
};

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
