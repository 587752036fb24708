// error_handle.cpp - the error handle: recording a raised code, the system and
// user handlers, the cleanup callback, the error log line and the catch
// frames a raise unwinds to.
//
// A handle belongs to one owner and is used by one thread at a time; nothing
// in it is locked. Every text it owns, and every frame a C caller pushes,
// comes from the handle's memory tag. A raise that reaches a frame leaves by
// longjmp for a C caller's jump buffer and by kiv::unwindTo for an engine
// frame; kivErrorEx itself holds no object with a destructor at that point.
#include <stdarg.h>
#include <string.h>

#include <new>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_strutil.h"

struct KIV_ERR_REC {
    KIV_RETCODE status; // code of the last raise or kivErrorSetStatus
    uint64_t callcount; // raises recorded
    char *info;         // text of the last raise; emptied, not freed
    char *detail;       // the object the last named raise concerns; kept while
                        // the same code is raised again; emptied, not freed
    char *fcnid;        // function that pushed the innermost frame
    char *file;         // engine source file of the last raise
    int32_t line;
    char *errfile; // user input (DDL or SQL file) the error lies in
    int32_t errline;
    int32_t errcolumn;
    char *sqlstate;            // explicit SQLSTATE overriding the table's
    KIV_ERRHANDLER syshandler; // consulted first
    void *sysdata;
    KIV_ERRHANDLER userhandler;
    void *userdata;
    KIV_ERRCLEANUP cleanup;
    void *cleanupdata;
    KIV_BOOL_T erractive;    // a raise is being processed
    catch_stack *errcatch;   // innermost catch frame
    PSP_FILE_STREAM logfile; // where negative codes are logged
    KIV_BOOL_T usertag;      // the record lives on the caller's tag
    PSP_MEMTAG tag;
};

namespace {

// Replaces *field with a copy of text; the old text stays when the copy fails.
KIV_RETCODE saveText(KIV_ERR hErr, char **field, const char *text) {
    if (*field != nullptr && strcmp(*field, text) == 0) return sOKAY;
    void *copy = nullptr;
    KIV_TRY(psp_getMem_rc(0, hErr->tag, PSP_MEM_STRDUP, text, &copy, __FILE__, __LINE__));
    if (*field != nullptr) psp_freeMem(*field, hErr->tag, __FILE__, __LINE__);
    *field = static_cast<char *>(copy);
    return sOKAY;
}

void freeText(KIV_ERR hErr, char **field) {
    if (*field == nullptr) return;
    psp_freeMem(*field, hErr->tag, __FILE__, __LINE__);
    *field = nullptr;
}

KIV_RETCODE kivSaveSourceFileInfo(KIV_ERR hErr, const char *errfile) { return saveText(hErr, &hErr->errfile, errfile); }

void emptyText(char *field) {
    if (field != nullptr) field[0] = '\0';
}

bool hasText(const char *field) { return field != nullptr && field[0] != '\0'; }

// The info text of a raise, followed by ": " and the detail when the
// handle holds one; the detail alone without info.
KIV_RETCODE kivSaveErrorInfo(KIV_ERR hErr, const char *info) {
    if (!hasText(hErr->detail)) {
        if (info != nullptr) return saveText(hErr, &hErr->info, info);
        emptyText(hErr->info);
        return sOKAY;
    }
    if (!hasText(info)) return saveText(hErr, &hErr->info, hErr->detail);
    const size_t infoLen = strlen(info);
    const size_t detailLen = strlen(hErr->detail);
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(infoLen + 2 + detailLen + 1, hErr->tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    char *text = static_cast<char *>(mem);
    memcpy(text, info, infoLen);
    memcpy(text + infoLen, ": ", 2);
    memcpy(text + infoLen + 2, hErr->detail, detailLen + 1);
    freeText(hErr, &hErr->info);
    hErr->info = text;
    return sOKAY;
}

// A named raise sets the detail; a raise of the same code again (an outer
// function passing the failure on with its own info) keeps it; any other
// raise drops it.
KIV_RETCODE kivSaveErrorDetail(KIV_ERR hErr, KIV_RETCODE code, const char *detail) {
    if (detail != nullptr) return saveText(hErr, &hErr->detail, detail);
    if (code != hErr->status) emptyText(hErr->detail);
    return sOKAY;
}

KIV_RETCODE kivSaveFileAndLine(KIV_ERR hErr, const char *file, int32_t line) {
    const KIV_RETCODE rc = saveText(hErr, &hErr->file, file);
    if (rc == sOKAY) hErr->line = line;
    return rc;
}

// Logs that `who` replaced the code and returns the new one.
KIV_RETCODE kivChangeError(KIV_ERR hErr, const char *who, KIV_RETCODE from, KIV_RETCODE to) {
    if (hErr->logfile != nullptr) psp_fprintf(hErr->logfile, "%s changed code from %d to %d\n", who, from, to);
    return to;
}

void kivLogError(KIV_ERR hErr, KIV_RETCODE code) {
    PSP_FILE_STREAM log = hErr->logfile;
    const KIV_ERRDEFN *row = ErrorLookup(code);
    if (row != nullptr)
        psp_fprintf(log, "Error %d (%s): %s ", code, row->name, row->descr);
    else
        psp_fprintf(log, "Bad (undefined) error code %d ", code);
    if (hErr->info != nullptr) psp_fprintf(log, " - %s ", hErr->info);
    if (hErr->fcnid != nullptr) psp_fprintf(log, "in function %s ", hErr->fcnid);
    if (hErr->file != nullptr && hErr->file[0] != '\0')
        psp_fprintf(log, " occurred at line %d in file %s", hErr->line, hErr->file);
    psp_fputs("\n", log);
    psp_fflush(log);
}

void linkFrame(KIV_ERR hErr, catch_stack *frame) {
    KIV_ASSERT(!frame->linked);
    // A frame jumps by exactly one road: a C caller's buffer or an engine target.
    KIV_ASSERT((frame->errjump == nullptr) != (frame->target == nullptr));
    KIV_ASSERT(frame != hErr->errcatch);
    frame->next = hErr->errcatch;
    frame->linked = true;
    hErr->errcatch = frame;
}

catch_stack *unlinkTop(KIV_ERR hErr) {
    catch_stack *frame = hErr->errcatch;
    KIV_ASSERT(frame != nullptr && frame->linked);
    hErr->errcatch = frame->next;
    frame->next = nullptr;
    frame->linked = false;
    return frame;
}

void releaseFrame(KIV_ERR hErr, catch_stack *frame) {
    KIV_ASSERT(!frame->linked);
    if (frame->ontag) psp_freeMem(frame, hErr->tag, __FILE__, __LINE__);
}

// Where a raise or a pop-and-throw goes: the popped frame's jump buffer or
// unwind target, copied out before a frame from the tag is freed.
struct Destination {
    jmp_buf *jump = nullptr;
    PSP_UNWIND_TARGET *target = nullptr;
};

Destination popForJump(KIV_ERR hErr) {
    catch_stack *frame = unlinkTop(hErr);
    Destination dest{frame->errjump, frame->target};
    releaseFrame(hErr, frame);
    return dest;
}

// Records a frame on top of the stack; a failed copy of the function id is
// raised and so unwinds to this very frame.
KIV_RETCODE pushFrame(KIV_ERR hErr, catch_stack *frame, const char *fcnid) {
    linkFrame(hErr, frame);
    if (fcnid == nullptr) return sOKAY;
    const KIV_RETCODE rc = saveText(hErr, &hErr->fcnid, fcnid);
    if (rc == sOKAY) return sOKAY;
    return kivErrorEx(hErr, rc, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
}

// Everything of a raise but the jump itself. The handle is consistent again
// when a handler or the cleanup callback leaves by an exception of its own.
KIV_RETCODE recordRaise(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *detail, const char *errfile,
                        int32_t errline, int32_t errcolumn, const char *file, int32_t line, Destination *dest) {
    KIV_ASSERT(dest->jump == nullptr && dest->target == nullptr);
    ++hErr->callcount;

    KIV_RETCODE rc = kivSaveErrorDetail(hErr, code, detail);
    if (rc == sOKAY && errfile != nullptr) rc = kivSaveSourceFileInfo(hErr, errfile);
    if (rc == sOKAY) {
        hErr->errline = errline;
        hErr->errcolumn = errcolumn;
        rc = kivSaveErrorInfo(hErr, info);
    }
    if (rc == sOKAY && file != nullptr) rc = kivSaveFileAndLine(hErr, file, line);
    if (rc != sOKAY) code = kivChangeError(hErr, "failed to allocate memory and ", code, rc);

    hErr->erractive = KIV_TRUE;
    try {
        if (hErr->syshandler != nullptr) {
            const KIV_RETCODE result = hErr->syshandler(hErr, code, hErr->sysdata);
            if (result != sOKAY) code = kivChangeError(hErr, "system handler", code, result);
        }
        hErr->status = code;
        if (code >= 0) {
            hErr->erractive = KIV_FALSE;
            return code;
        }
        if (hErr->logfile != nullptr) kivLogError(hErr, code);
        if (hErr->userhandler != nullptr) {
            const KIV_RETCODE result = hErr->userhandler(hErr, code, hErr->userdata);
            if (result != code) code = kivChangeError(hErr, "user handler", code, result == sOKAY ? sIGNORE : result);
        }
        if (hErr->errcatch == nullptr) (void)kivErrorRunCleanup(hErr); // hErr is not NULL here
    } catch (...) {
        hErr->erractive = KIV_FALSE;
        throw;
    }
    if (hErr->errcatch != nullptr) {
        *dest = popForJump(hErr);
        KIV_ASSERT((dest->jump == nullptr) != (dest->target == nullptr));
    }
    hErr->erractive = KIV_FALSE;
    return code;
}

// A raise: recorded, then the jump to the frame it pops, if any.
KIV_RETCODE raise(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *detail, const char *errfile,
                  int32_t errline, int32_t errcolumn, const char *file, int32_t line) {
    Destination dest;
    code = recordRaise(hErr, code, info, detail, errfile, errline, errcolumn, file, line, &dest);
    if (dest.jump != nullptr) longjmp(*dest.jump, code);
    if (dest.target != nullptr) kiv::unwindTo(dest.target, code);
    return code;
}

} // namespace

// ---- engine frames and internal settings ------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorCatchPushFrame(KIV_ERR hErr, catch_stack *frame, const char *fcnid) {
    if (hErr == nullptr || frame == nullptr) return eINVNULLARG;
    if (frame->linked) kivErrorCatchUnlink(hErr, frame);
    return pushFrame(hErr, frame, fcnid);
}

KIV_EXPORT void kivErrorCatchUnlink(KIV_ERR hErr, catch_stack *frame) {
    if (hErr == nullptr || frame == nullptr || !frame->linked) return;
    // Frames above it belong to scopes that are already gone.
    while (hErr->errcatch != nullptr) {
        catch_stack *top = unlinkTop(hErr);
        if (top == frame) return;
        releaseFrame(hErr, top);
    }
    frame->linked = false;
}

KIV_EXPORT KIV_ERR_ASIDE kivErrorCatchSuspend(KIV_ERR hErr) {
    KIV_ERR_ASIDE aside{nullptr, nullptr, nullptr};
    if (hErr == nullptr) return aside;
    aside.frames = hErr->errcatch;
    aside.cleanup = hErr->cleanup;
    aside.cleanupdata = hErr->cleanupdata;
    hErr->errcatch = nullptr;
    hErr->cleanup = nullptr;
    hErr->cleanupdata = nullptr;
    return aside;
}

KIV_EXPORT void kivErrorCatchResume(KIV_ERR hErr, const KIV_ERR_ASIDE *aside) {
    if (hErr == nullptr || aside == nullptr) return;
    // Frames pushed while the stack was set aside are gone with their scopes.
    while (hErr->errcatch != nullptr) releaseFrame(hErr, unlinkTop(hErr));
    KIV_ASSERT(aside->frames == nullptr || aside->frames->linked);
    hErr->errcatch = aside->frames;
    hErr->cleanup = aside->cleanup;
    hErr->cleanupdata = aside->cleanupdata;
}

// ---- raising with a detail ----------------------------------------------------

KIV_EXPORT KIV_RETCODE kiv::raiseDetail(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *file,
                                        int32_t line, const char *fmt, ...) {
    if (hErr == nullptr || hErr->erractive) return code;
    // The detail is built on the stack: a raise may unwind, and nothing of
    // it is left to free then.
    char detail[kErrorDetailText];
    KIV_OUTPUT_BUFF out;
    psp_utf8BuffInit(&out, detail, sizeof detail);
    va_list args;
    va_start(args, fmt);
    const KIV_RETCODE rc = psp_vfnprintf(psp_emitCharAsUtf8, &out, fmt, args);
    va_end(args);
    psp_utf8BuffTerm(&out);
    // A detail that could not be formatted still leaves the code raised,
    // without a detail.
    return raise(hErr, code, info, rc == sOKAY ? detail : "", nullptr, 0, 0, file, line);
}

KIV_EXPORT KIV_RETCODE kiv::raiseCannotOpen(KIV_ERR hErr, const char *info, const char *fileName, int32_t err,
                                            const char *file, int32_t line) {
    char reason[160] = "";
    if (char *text = psp_strerr_alloc(err, PSP_TAG_THREAD); text != nullptr) {
        (void)psp_strncpyZ(reason, text, sizeof reason); // cut to fit on purpose
        PSP_FREE_MEM(text, PSP_TAG_THREAD);
    }
    return raiseDetail(hErr, eFILEOPEN, info, file, line, "file %s: %s", fileName != nullptr ? fileName : "", reason);
}

extern "C" {

KIV_RETCODE kivErrorSetSysHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data) {
    if (hErr == nullptr) return eINVNULLARG;
    hErr->syshandler = handler;
    hErr->sysdata = data;
    return sOKAY;
}

KIV_RETCODE kivErrorSetLogFile(KIV_ERR hErr, PSP_FILE_STREAM logfile) {
    if (hErr == nullptr) return eINVNULLARG;
    if (hErr->logfile != nullptr && hErr->logfile != logfile) psp_fclose(hErr->logfile);
    hErr->logfile = logfile;
    return sOKAY;
}

// ---- open and close -----------------------------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorOpen(PSP_MEMTAG tag, KIV_ERR *phErr) {
    if (phErr == nullptr) return eINVNULLARG;
    *phErr = nullptr;
    const bool ownTag = tag == nullptr;
    if (ownTag && psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    void *mem = nullptr;
    const KIV_RETCODE rc =
        psp_getMem_rc(sizeof(KIV_ERR_REC), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__);
    if (rc != sOKAY) {
        if (ownTag) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return rc;
    }
    KIV_ERR hErr = new (mem) KIV_ERR_REC{};
    hErr->tag = tag;
    hErr->usertag = ownTag ? KIV_FALSE : KIV_TRUE;
    *phErr = hErr;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorClose(KIV_ERR hErr) {
    if (hErr == nullptr) return eINVNULLARG;
    if (hErr->erractive) return eSYS_ERRACTIVE;
    if (hErr->logfile != nullptr) {
        psp_fclose(hErr->logfile);
        hErr->logfile = nullptr;
    }
    // Engine frames still pushed learn that the handle is gone, so that their
    // owners do not touch it afterwards.
    while (hErr->errcatch != nullptr) {
        catch_stack *frame = unlinkTop(hErr);
        if (hErr->usertag) releaseFrame(hErr, frame);
    }
    if (!hErr->usertag) {
        psp_freeTagMem(hErr->tag, KIV_TRUE, __FILE__, __LINE__);
        return sOKAY;
    }
    freeText(hErr, &hErr->info);
    freeText(hErr, &hErr->detail);
    freeText(hErr, &hErr->fcnid);
    freeText(hErr, &hErr->file);
    freeText(hErr, &hErr->errfile);
    freeText(hErr, &hErr->sqlstate);
    psp_freeMem(hErr, hErr->tag, __FILE__, __LINE__);
    return sOKAY;
}

// ---- raising ------------------------------------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorEx(KIV_ERR hErr, KIV_RETCODE code, const char *info, const char *errfile,
                                  int32_t errline, int32_t errcolumn, const char *file, int32_t line) {
    if (hErr == nullptr || hErr->erractive) return code;
    return raise(hErr, code, info, nullptr, errfile, errline, errcolumn, file, line);
}

// ---- status and details -------------------------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorSetStatus(KIV_ERR hErr, KIV_RETCODE code) {
    if (hErr == nullptr) return eINVNULLARG;
    hErr->status = code;
    hErr->errline = 0;
    hErr->errcolumn = 0;
    emptyText(hErr->info);
    emptyText(hErr->detail);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorStat(KIV_ERR hErr) { return hErr != nullptr ? hErr->status : eINVNULLARG; }

KIV_EXPORT KIV_RETCODE kivErrorInfoEx(KIV_ERR hErr, const char **message, const char **info, const char **name,
                                      const char **fcnid, const char **group, const char **file, int32_t *line) {
    if (hErr == nullptr) return eINVNULLARG;
    const KIV_ERRDEFN *row = ErrorLookup(hErr->status);
    if (row == nullptr) return eSYS_BADERRCODE;
    if (message != nullptr) *message = row->descr;
    if (info != nullptr) *info = hErr->info != nullptr && hErr->info[0] != '\0' ? hErr->info : nullptr;
    if (name != nullptr) *name = row->name;
    if (fcnid != nullptr) *fcnid = hErr->fcnid;
    if (group != nullptr) *group = kivErrorGroup(hErr->status);
    if (file != nullptr) {
        *file = hErr->file;
        if (line != nullptr) *line = hErr->line;
    }
    return hErr->status;
}

KIV_EXPORT KIV_RETCODE kivErrorFileAndPosition(KIV_ERR hErr, const char **errfile, int32_t *errline,
                                               int32_t *errcolumn) {
    if (hErr == nullptr) return eINVNULLARG;
    if (errfile != nullptr) *errfile = hErr->errfile;
    if (errline != nullptr) *errline = hErr->errline;
    if (errcolumn != nullptr) *errcolumn = hErr->errcolumn;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivGetErrorStat(KIV_ERR hErr, ERR_STAT *stat, PSP_MEMTAG tag) {
    if (hErr == nullptr || stat == nullptr) return eINVNULLARG;
    stat->code = hErr->status;
    stat->rowno = hErr->errline;
    stat->colno = hErr->errcolumn;
    if (hErr->info != nullptr) {
        void *copy = nullptr;
        KIV_TRY(psp_getMem_rc(0, tag, PSP_MEM_STRDUP, hErr->info, &copy, __FILE__, __LINE__));
        stat->info = static_cast<char *>(copy);
    }
    if (hErr->fcnid != nullptr) {
        void *copy = nullptr;
        KIV_TRY(psp_getMem_rc(0, tag, PSP_MEM_STRDUP, hErr->fcnid, &copy, __FILE__, __LINE__));
        stat->fcnId = static_cast<char *>(copy);
    }
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorSetSqlstate(KIV_ERR hErr, const char *sqlstate) {
    if (hErr == nullptr) return eINVNULLARG;
    if (sqlstate == nullptr) {
        freeText(hErr, &hErr->sqlstate);
        return sOKAY;
    }
    return saveText(hErr, &hErr->sqlstate, sqlstate);
}

KIV_EXPORT const char *kivErrorGetSqlstate(KIV_ERR hErr) { return hErr != nullptr ? hErr->sqlstate : nullptr; }

// ---- handlers and cleanup -----------------------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorSetUserHandler(KIV_ERR hErr, KIV_ERRHANDLER handler, void *data) {
    if (hErr == nullptr) return eINVNULLARG;
    hErr->userhandler = handler;
    hErr->userdata = data;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorSetUserHandlerData(KIV_ERR hErr, void *data) {
    if (hErr == nullptr) return eINVNULLARG;
    hErr->userdata = data;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorSetCleanup(KIV_ERR hErr, KIV_ERRCLEANUP cleanup, void *data) {
    if (hErr == nullptr) return eINVNULLARG;
    hErr->cleanup = cleanup;
    hErr->cleanupdata = data;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorRunCleanup(KIV_ERR hErr) {
    if (hErr == nullptr) return eINVNULLARG;
    if (hErr->cleanup != nullptr) hErr->cleanup(hErr->cleanupdata);
    return sOKAY;
}

// ---- catch frames of C callers ------------------------------------------------

KIV_EXPORT KIV_RETCODE kivErrorCatchPush(KIV_ERR hErr, jmp_buf *jump, const char *fcnid) {
    if (hErr == nullptr || jump == nullptr) return eINVNULLARG;
    void *mem = nullptr;
    const KIV_RETCODE rc =
        psp_getMem_rc(sizeof(catch_stack), hErr->tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__);
    if (rc != sOKAY) return kivErrorEx(hErr, rc, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
    catch_stack *frame = new (mem) catch_stack{nullptr, jump, nullptr, true, false};
    return pushFrame(hErr, frame, fcnid);
}

KIV_EXPORT KIV_RETCODE kivErrorCatchPop(KIV_ERR hErr) {
    if (hErr == nullptr) return eINVNULLARG;
    if (hErr->errcatch == nullptr) return kivErrorEx(hErr, eSYS_ERRCATCH, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
    releaseFrame(hErr, unlinkTop(hErr));
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kivErrorCatchPopAndThrow(KIV_ERR hErr, KIV_RETCODE code) {
    if (hErr == nullptr) return eINVNULLARG;
    if (hErr->errcatch == nullptr) return kivErrorEx(hErr, eSYS_ERRCATCH, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
    const Destination dest = popForJump(hErr);
    if (dest.jump != nullptr) longjmp(*dest.jump, code);
    if (dest.target != nullptr) kiv::unwindTo(dest.target, code);
    return code;
}

} // extern "C"
