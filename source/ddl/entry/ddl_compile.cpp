// ddl_compile.cpp - compiling a whole DDL script (ddlCompileCatalog), the
// same for a database handle (dbCompileCatalog), statements in the live
// session of an open database (dbExecuteDdlStatements), and the error
// reporter a compile installs on its own error handle.
//
// A compile owns a context (STMT_DATA) with two tags: the context tag (the
// script text of a file, the statement buffer, the lexer and the context's
// error handle) and, when the caller gave none, the catalog tag. No tag of
// the context unwinds: every allocation is checked where it is made, so
// that a failure in the middle of the script ends the session cleanly.
#include <strings.h>

#include <cstring>

#include "ddl/actions/ddl_actions.h"
#include "ddl/entry/ddl_entry.h"
#include "ddl/session/ddl_session.h"
#include "base/options/keyvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_sysinfo.h"
#include "base/util/utils.h"
#include "ddl/entry/ddl_begin.h"

namespace {

constexpr size_t kStmtBufSize = 1024;
constexpr size_t kReadChunk = 4096;
constexpr const char *kGroupGone = "Who changed the DDL error group name";

void freeTag(PSP_MEMTAG tag) {
    if (tag != nullptr) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}

KIV_RETCODE raise(KIV_ERR hErr, KIV_RETCODE code, const char *info) {
    if (hErr == nullptr) return code;
    const KIV_RETCODE rc = kivErrorEx(hErr, code, info, nullptr, 0, 0, __FILE__, __LINE__);
    return rc == sOKAY || rc == sIGNORE ? code : rc;
}

// The DDL group's range: a statement that fails with a code inside it
// leaves the session usable and the script goes on.
struct DdlRange {
    KIV_RETCODE first = sOKAY;
    KIV_RETCODE last = sOKAY;
    bool holds(KIV_RETCODE rc) const { return rc <= first && rc >= last; }
};

// Whether a failed statement ends the script.
bool stops(const DdlRange &range, KIV_RETCODE rc) {
    return rc == eDDL_NODBNAME || rc == eDDL_DBEXISTS || (rc < 0 && !range.holds(rc));
}

// Destroys a key/value object on every way out.
struct KeyValueGuard {
    B_KEYVALUE kv = nullptr;
    ~KeyValueGuard() { (void)b_keyvalueDestroy(kv); } // always 0
};

// Reads the option string into params (texts in tag) and builds the
// session's option string there (NULL when it needs none).
KIV_RETCODE readOptions(const char *optString, DDL_PARAMS *p, PSP_MEMTAG tag, char **sessionOpts) {
    *sessionOpts = nullptr;
    KeyValueGuard guard;
    KIV_TRY(b_keyvalueCreate(optString != nullptr ? optString : "", KIV_FALSE, &guard.kv));
    auto found = [](KIV_RETCODE rc) { return rc == sNOTFOUND || rc == sKVNOVALUE ? sOKAY : rc; };
    for (const DDL_KEY &key : ddlKeys) {
        KIV_RETCODE rc = sOKAY;
        switch (key.opt) {
            case DDL_NAMESPACE:
                rc = b_keyvalueGetValueString(guard.kv, key.name, tag, &p->nameSpace);
                break;
            case DDL_ENCPASSCODE:
                rc = b_keyvalueGetValueString(guard.kv, key.name, tag, &p->encPasscode);
                break;
            case DDL_LOCALE:
                rc = b_keyvalueGetValueString(guard.kv, key.name, tag, &p->locale);
                break;
            case DDL_FORCE:
                rc = b_keyvalueGetValueBoolean(guard.kv, key.name, &p->force);
                break;
            case DDL_QUIET:
                rc = b_keyvalueGetValueBoolean(guard.kv, key.name, &p->quiet);
                break;
            case DDL_UNICODE:
                break; // accepted and ignored
            case DDL_CATALOG:
                // Given empty, the option still counts: no catalog is read.
                rc = b_keyvalueGetValueString(guard.kv, key.name, tag, &p->catalogFile);
                if (rc == sKVNOVALUE) {
                    p->catalogFile = psp_makeStrVA(__FILE__, __LINE__, tag, "%s", "");
                    rc = p->catalogFile != nullptr ? sOKAY : eNOMEMORY;
                }
                break;
        }
        KIV_TRY(found(rc));
    }
    if (p->nameSpace == nullptr && !p->force && p->locale == nullptr && p->catalogFile == nullptr) return sOKAY;
    char *opts = psp_makeStrVA(__FILE__, __LINE__, tag, "%s%s%s%s%s%s", p->nameSpace != nullptr ? "namespace=" : "",
                               p->nameSpace != nullptr ? p->nameSpace : "", p->nameSpace != nullptr ? ";" : "",
                               p->force ? "overwrite=y;" : "", p->locale != nullptr ? "locale=\"" : "",
                               p->locale != nullptr ? p->locale : "");
    if (opts == nullptr) return eNOMEMORY;
    if (p->locale != nullptr) {
        opts = psp_makeStrVA(__FILE__, __LINE__, tag, "%s\";", opts);
        if (opts == nullptr) return eNOMEMORY;
    }
    if (p->catalogFile != nullptr) {
        opts = psp_makeStrVA(__FILE__, __LINE__, tag, "%scatalog=\"%s\";", opts, p->catalogFile);
        if (opts == nullptr) return eNOMEMORY;
    }
    *sessionOpts = opts;
    return sOKAY;
}

// Sets up a compile context: the context tag (given, for options read
// before), the catalog tag when the caller gave none, the log file, the
// context's error handle with the reporter unless quiet.
KIV_RETCODE initialize(const DDL_PARAMS *params, PSP_MEMTAG cattag, STMT_DATA *s) {
    if (cattag == nullptr) {
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &s->cattag, __FILE__, __LINE__));
        s->freeCatTag = KIV_TRUE;
    } else {
        s->cattag = cattag;
    }
    s->mtag = s->ddlptag;
    if (params->logFile != nullptr) {
        s->logfile = psp_fopen(params->logFile, "a", PSP_FILE_MODE_UTF8);
        if (s->logfile == nullptr) return eFILEOPEN;
    }
    KIV_TRY(kivErrorOpen(s->ddlptag, &s->hErr));
    // Quiet: errors are not shown, but the first is kept for the caller.
    s->quiet = params->quiet ? KIV_TRUE : KIV_FALSE;
    KIV_TRY(kivErrorSetUserHandler(s->hErr, ReportDDLError, s));
    return sOKAY;
}

void cleanup(STMT_DATA *s) {
    if (s->ddl != nullptr) (void)ddlEndEx(s->ddl, KIV_FALSE, nullptr); // drops what a stopped script left
    s->ddl = nullptr;
    if (s->hErr != nullptr) (void)kivErrorClose(s->hErr); // no raise is in progress here
    if (s->freeCatTag) freeTag(s->cattag);
    if (s->input != nullptr) (void)psp_fclose(s->input);     // read-only: nothing to write out
    if (s->logfile != nullptr) (void)psp_fclose(s->logfile); // the log is a courtesy
    freeTag(s->ddlptag);
    s->ddlptag = nullptr;
}

// Reads the whole script file into the context tag.
KIV_RETCODE readScript(STMT_DATA *s) {
    size_t size = kReadChunk, used = 0;
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(size, s->mtag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    char *buf = static_cast<char *>(mem);
    for (int32_t c = psp_fgetc(s->input); c >= 0; c = psp_fgetc(s->input)) {
        if (c == 0) continue; // a NUL would end the text early
        if (used + 1 >= size) {
            KIV_TRY(psp_extendMem_rc(buf, size * 2, s->mtag, PSP_MEM_PLAIN, 0, nullptr, &mem, __FILE__, __LINE__));
            buf = static_cast<char *>(mem);
            size *= 2;
        }
        buf[used++] = static_cast<char>(c);
    }
    buf[used] = '\0';
    // The stream gives no error apart from its end: a read that failed
    // shows as a position short of the file's length, and a script cut
    // short must not compile as if it were whole.
    const PSP_FILE_CACHE_CTX *cache = s->input->fh;
    if (cache != nullptr && cache->positional && cache->off < cache->size) return eFILEIO;
    s->inputBuffer = buf;
    s->inputBufferLen = used;
    return sOKAY;
}

// Whether the statement is END (or anything that begins with those letters).
bool isEnd(const STMT_DATA *s) { return strncasecmp(s->stmtword, "end", 3) == 0; }

// Runs every statement of the context's text in session ddl. Returns the
// first failure (0 when none); *ran counts the statements run, *failed the
// failures, *stopped tells that a failure ended the script.
struct RunResult {
    KIV_RETCODE first = sOKAY;
    uint32_t ran = 0;
    uint32_t failed = 0;
};

RunResult runStatements(STMT_DATA *s, KIV_DDL ddl, const DdlRange &range, bool countLines) {
    KIV_ASSERT(ddl != nullptr && s->stmtbuf != nullptr);
    RunResult r;
    while (getStatementFromBuffer(s)) {
        // A cut statement stands in the buffer, its first word inside it.
        KIV_ASSERT(s->stmtword != nullptr && s->stmtword >= s->stmtbuf && s->stmtword < s->stmtbuf + s->szStmtbuf);
        if (isEnd(s)) break;
        r.ran++;
        const KIV_RETCODE rc = ddlExecDirectEx(ddl, s->stmtbuf, countLines ? s->startline : 0);
        if (rc == sOKAY) continue;
        r.failed++;
        if (r.first == sOKAY) r.first = rc;
        if (stops(range, rc)) break;
    }
    KIV_ASSERT(r.failed <= r.ran);
    if (s->outOfMemory) { // the cut could not grow its buffer: the rest of the script is lost
        r.failed++;
        if (r.first == sOKAY) r.first = eNOMEMORY;
    }
    return r;
}

// Makes the statement buffer; eNOMEMORY when it cannot.
KIV_RETCODE makeStmtBuf(STMT_DATA *s, PSP_MEMTAG tag) {
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(kStmtBufSize, tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__));
    s->stmtbuf = static_cast<char *>(mem);
    s->szStmtbuf = kStmtBufSize;
    s->mtag = tag;
    return sOKAY;
}

// The body of ddlCompileCatalog once the context exists.
KIV_RETCODE compile(STMT_DATA *s, const DDL_PARAMS *p, const char *sessionOpts, PSP_MEMTAG callerCatTag,
                    const DDL_VALIDATE_FCNS *validateFcns, SCH_INFO *cat, char **pbasename, KIV_ERR hErr) {
    DdlRange range;
    const char *dbname = nullptr;
    const char *basename = nullptr;
    if (p->fromFile == KIV_TRUE) {
        char *dir = nullptr, *file = nullptr;
        KIV_RETCODE rc = psp_pathSplitEx(p->catalog, &dir, &file, s->mtag);
        if (rc != sOKAY) return raise(hErr, rc, p->catalog);
        if (file == nullptr) return raise(hErr, eFILEOPEN, p->catalog);
        if (char *dot = strchr(file, '.'); dot != nullptr) *dot = '\0';
        basename = file;
        dbname = ddlDbNameOfFile(file, s->mtag);
        if (dbname == nullptr) return raise(hErr, eNOMEMORY, p->catalog);
        void *name = nullptr;
        rc = psp_getMem_rc(0, s->mtag, PSP_MEM_STRDUP, p->catalog, &name, __FILE__, __LINE__);
        if (rc != sOKAY) return raise(hErr, eNOMEMORY, p->catalog);
        s->filenm = static_cast<const char *>(name);
        s->input = psp_fopen(p->catalog, "r", PSP_FILE_MODE_UNKNOWN);
        if (s->input == nullptr)
            return hErr != nullptr
                       ? kiv::raiseCannotOpen(hErr, "ddlCompileCatalog", p->catalog, psp_errno(), __FILE__, __LINE__)
                       : eFILEOPEN;
        rc = readScript(s);
        if (rc != sOKAY) return raise(hErr, rc, p->catalog);
    } else {
        if (p->catalog == nullptr) return sOKAY;
        s->inputBuffer = p->catalog;
        s->inputBufferLen = strlen(p->catalog);
    }
    if (kivErrorGroupRange("ddl", &range.first, &range.last) != sOKAY) return raise(hErr, eSYS_ERROR, kGroupGone);

    s->currline = 1;
    KIV_RETCODE rc = makeStmtBuf(s, s->ddlptag);
    if (rc != sOKAY) return raise(hErr, rc, "ddlCompileCatalog");
    s->hLex = b_lexOpen("ddlLex", KIV_TRUE, KIV_TRUE, s->ddlptag);
    if (s->hLex == nullptr) return raise(hErr, eNOMEMORY, "ddlCompileCatalog");
    rc =
        ddlBegin(dbname, nullptr, s->cattag, s->logfile, s->hLex, s->hErr, sessionOpts, validateFcns, nullptr, &s->ddl);
    if (rc != sOKAY) return raise(hErr, rc, "ddlCompileCatalog");

    const RunResult r = runStatements(s, s->ddl, range, true);
    // A script of blanks and comments compiles, but is most likely not the
    // file that was meant.
    if (r.ran == 0 && r.first == sOKAY && p->fromFile == KIV_TRUE && !p->quiet)
        DisplayErrorNow(0, 0, "%s: warning: no statements\n", s->filenm);
    // A script without statements still yields an empty database.
    if (r.ran == 0 && r.first == sOKAY && s->ddl->sch == nullptr) ddlCreateDatabaseEx(s->ddl, dbname, nullptr);
    // The session refuses its schema when any statement failed.
    if (r.failed != 0) s->ddl->errcount += r.failed;
    KIV_DDL ddl = s->ddl;
    s->ddl = nullptr;
    SCH_INFO sch = nullptr;
    const KIV_RETCODE endRc = ddlEndEx(ddl, KIV_FALSE, &sch);
    if (r.first != sOKAY || endRc != sOKAY) {
        if (sch != nullptr) sch_destroy(sch);
        return r.first != sOKAY ? r.first : endRc;
    }
    if (pbasename != nullptr && basename != nullptr && callerCatTag != nullptr) {
        void *copy = nullptr;
        if (psp_getMem_rc(0, callerCatTag, PSP_MEM_STRDUP, basename, &copy, __FILE__, __LINE__) != sOKAY) {
            sch_destroy(sch);
            return raise(hErr, eNOMEMORY, "ddlCompileCatalog");
        }
        *pbasename = static_cast<char *>(copy);
    }
    if (cat != nullptr)
        *cat = sch;
    else
        sch_destroy(sch);
    return sOKAY;
}

// Grows a memory catalog by one step.
KIV_RETCODE memGrowBuffer(MEM_CAT_CTX *m) {
    constexpr size_t kStep = 1024;
    void *mem = nullptr;
    const KIV_RETCODE rc = m->buffer == nullptr ? psp_getMem_rc(m->bufferSize + kStep, m->mtag, PSP_MEM_PLAIN, nullptr,
                                                                &mem, __FILE__, __LINE__)
                                                : psp_extendMem_rc(m->buffer, m->bufferSize + kStep, m->mtag,
                                                                   PSP_MEM_PLAIN, 0, nullptr, &mem, __FILE__, __LINE__);
    if (rc != sOKAY) return m->hErr != nullptr ? raise(m->hErr, eNOMEMORY, "writing catalog string") : eNOMEMORY;
    m->buffer = static_cast<char *>(mem);
    m->bufferSize += kStep;
    KIV_ASSERT(m->bufferOffset < m->bufferSize); // it grows only when the text has reached its end
    return sOKAY;
}

KIV_RETCODE memEmitFcn(KIV_OUTPUT_CTX ctx, uint32_t ch) {
    auto *m = static_cast<MEM_CAT_CTX *>(ctx);
    if (m->bufferOffset >= m->bufferSize) KIV_TRY(memGrowBuffer(m));
    KIV_ASSERT(m->buffer != nullptr && m->bufferOffset < m->bufferSize);
    m->buffer[m->bufferOffset++] = static_cast<char>(ch);
    return sOKAY;
}

} // namespace

extern "C" {

const DDL_KEY ddlKeys[DDL_KEY_COUNT] = {
    {"namespace", DDL_NAMESPACE}, {"force", DDL_FORCE},     {"passcode", DDL_ENCPASSCODE}, {"quiet", DDL_QUIET},
    {"locale", DDL_LOCALE},       {"unicode", DDL_UNICODE}, {"catalog", DDL_CATALOG}};

KIV_EXPORT KIV_RETCODE ddlCompileCatalog(const char *ddl, KIV_BOOL_T fromFile, const char *optString, PSP_MEMTAG cattag,
                                         const DDL_VALIDATE_FCNS *validateFcns, SCH_INFO *cat, char **pbasename,
                                         KIV_ERR hErr) {
    KIV_API_TRY
    if (cat != nullptr) *cat = nullptr;
    if (pbasename != nullptr) *pbasename = nullptr;
    STMT_DATA s{};
    KIV_RETCODE rc = psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &s.ddlptag, __FILE__, __LINE__);
    if (rc != sOKAY) return raise(hErr, eNOMEMORY, "ddlCompileCatalog");
    DDL_PARAMS params{};
    params.catalog = ddl;
    params.fromFile = fromFile;
    char *sessionOpts = nullptr;
    rc = readOptions(optString, &params, s.ddlptag, &sessionOpts);
    if (rc == sOKAY) rc = initialize(&params, cattag, &s);
    if (rc != sOKAY) {
        cleanup(&s);
        return raise(hErr, rc, "ddlCompileCatalog");
    }
    rc = compile(&s, &params, sessionOpts, cattag, validateFcns, cat, pbasename, hErr);
    cleanup(&s);
    // A quiet compile that failed tells its caller where, as a shown error
    // would have: the first error with its line and column.
    if (rc != sOKAY && s.quiet && s.firstError[0] != '\0')
        return KIV_RAISE_DETAIL(hErr, rc, "ddlCompileCatalog", "%s", s.firstError);
    return rc;
    KIV_API_CATCH(eNOMEMORY)
}

KIV_EXPORT KIV_RETCODE dbCompileCatalog(KIV_DB db, KIV_BOOL_T fromFile, const char *ddlFile, const char *optString,
                                        const DDL_VALIDATE_FCNS *validateFcns, KIV_ERR hErr) {
    if (db == nullptr) return eINVFCNARG;
    auto *head = reinterpret_cast<KIV_DB_DDL_HEAD *>(db);
    constexpr const char *kWho = "dbCompileCatalog";
    PSP_MEMTAG tmp = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tmp, __FILE__, __LINE__) != sOKAY)
        return raise(head->hErr, eNOMEMORY, kWho);
    SCH_INFO sch = nullptr;
    KIV_RETCODE rc = ddlCompileCatalog(ddlFile, fromFile, optString, tmp, validateFcns, &sch, nullptr, hErr);
    if (rc != sOKAY) {
        rc = raise(head->hErr, rc, kWho);
    } else if (sch == nullptr) {
        rc = raise(head->hErr, eBADCAT, kWho);
    } else {
        MEM_CAT_CTX m{nullptr, 0, 0, tmp, nullptr};
        rc = catGenerate(sch, memPrintFcn, &m);
        if (rc != sOKAY) {
            rc = raise(head->hErr, rc, kWho);
        } else if (m.buffer != nullptr) {
            void *copy = nullptr;
            if (psp_getMem_rc(0, head->mtag, PSP_MEM_STRDUP, m.buffer, &copy, __FILE__, __LINE__) != sOKAY) {
                rc = raise(head->hErr, eNOMEMORY, kWho);
            } else {
                if (head->catalogAllocated && head->catalog != nullptr)
                    psp_freeMem(head->catalog, head->mtag, __FILE__, __LINE__);
                head->catalog = static_cast<char *>(copy);
                head->catalogAllocated = KIV_TRUE;
            }
        }
    }
    freeTag(tmp);
    if (sch != nullptr) sch_destroy(sch);
    return rc;
}

KIV_EXPORT KIV_RETCODE dbExecuteDdlStatements(KIV_DB db, const char *stmts) {
    if (db == nullptr) return eINVFCNARG;
    auto *head = reinterpret_cast<KIV_DB_DDL_HEAD *>(db);
    DdlRange range;
    if (kivErrorGroupRange("ddl", &range.first, &range.last) != sOKAY) {
        DisplayErrorNow(0, 0, "\n%s????\n", kGroupGone);
        return eSYS_ERROR;
    }
    if (stmts == nullptr) return eDDL_SYNTAX;
    if (head->ddl == nullptr || head->ddlptag == nullptr) return eINVFCNARG;
    STMT_DATA s{};
    s.inputBuffer = stmts;
    s.inputBufferLen = strlen(stmts);
    s.currline = 1;
    KIV_TRY(makeStmtBuf(&s, head->ddlptag));
    const RunResult r = runStatements(&s, head->ddl, range, false);
    if (s.stmtbuf != nullptr) psp_freeMem(s.stmtbuf, head->ddlptag, __FILE__, __LINE__);
    return r.first;
}

KIV_RETCODE ReportDDLError(KIV_ERR hErr, KIV_RETCODE rc, void *pCtx) {
    auto *s = static_cast<STMT_DATA *>(pCtx);
    const char *message = nullptr, *info = nullptr, *name = nullptr;
    (void)kivErrorInfoEx(hErr, &message, &info, &name, nullptr, nullptr, nullptr,
                         nullptr); // outputs stay NULL for an unknown code
    const char *errfile = nullptr;
    int32_t line = 0, column = 0;
    (void)kivErrorFileAndPosition(hErr, &errfile, &line, &column); // zeros when nothing is recorded
    // The end of a session that had errors says so (eDDL_ERRORS), or that
    // they left no database (eBADCAT), without a place: the errors
    // themselves have been shown, and the closing word adds nothing.
    if (s != nullptr && s->errcount != 0 && line <= 0 && (rc == eDDL_ERRORS || rc == eBADCAT)) return rc;
    if (line <= 0 && s != nullptr && s->hLex != nullptr) {
        line = static_cast<int32_t>(b_lexGetLineNumber(s->hLex));
        column = 0;
    }
    const char *file = s != nullptr ? s->filenm : nullptr;
    // The end of a session raises the last waiting reference's error again
    // as its result: once on the screen is enough.
    const char *infoText = info != nullptr ? info : "";
    if (s != nullptr && s->errcount != 0 && rc == s->lastCode && line == s->lastLine && column == s->lastColumn &&
        strncmp(infoText, s->lastInfo, sizeof s->lastInfo - 1) == 0)
        return rc;
    if (s != nullptr) {
        s->lastCode = rc;
        s->lastLine = line;
        s->lastColumn = column;
        (void)psp_snprintf(s->lastInfo, sizeof s->lastInfo, "%s", infoText); // cut texts compare by their start
    }
    if (s != nullptr && s->firstError[0] == '\0') {
        const int at = line > 0 ? psp_snprintf(s->firstError, sizeof s->firstError, "%d:%d: error: ", line, column) : 0;
        if (at >= 0 && static_cast<size_t>(at) < sizeof s->firstError)
            (void)psp_snprintf(s->firstError + at, sizeof s->firstError - static_cast<size_t>(at), "%s: %s%s%s",
                               name != nullptr ? name : "?", message != nullptr ? message : kivErrorString(rc),
                               info != nullptr && *info != '\0' ? " - " : "", info != nullptr ? info : "");
    }
    if (s != nullptr && s->quiet) {
        s->errcount++;
        return rc;
    }
    if (line > 0 && file != nullptr)
        DisplayError(0, 0, "%s:%d:%d: error: ", file, line, column);
    else if (line > 0)
        DisplayError(0, 0, "%d : ", line);
    else
        DisplayError(0, 0, "*** ");
    DisplayError(0, 0, "%s: %s", name != nullptr ? name : "?", message != nullptr ? message : kivErrorString(rc));
    if (info != nullptr && *info != '\0') DisplayError(0, 0, " - %s", info);
    DisplayErrorNow(0, 0, "\n");
    if (s != nullptr && s->logfile != nullptr && s->currline >= 1) {
        // The log is a courtesy: its failures are not the compile's.
        (void)psp_fprintf(s->logfile, "/* %s %d %d : error: %s", file != nullptr ? file : "", line, column,
                          message != nullptr ? message : "");
        if (info != nullptr && *info != '\0') (void)psp_fprintf(s->logfile, " - %s", info);
        (void)psp_fprintf(s->logfile, " */\n\n");
    }
    if (s != nullptr) s->errcount++;
    return rc;
}

KIV_EXPORT KIV_RETCODE memPrintFcn(void *f, const char *format, ...) {
    auto *m = static_cast<MEM_CAT_CTX *>(f);
    if (m == nullptr || format == nullptr) return eINVNULLARG;
    const size_t start = m->bufferOffset;
    va_list args;
    va_start(args, format);
    KIV_RETCODE rc = psp_vfnprintf(memEmitFcn, m, format, args);
    va_end(args);
    if (rc == sOKAY && m->bufferOffset >= m->bufferSize) rc = memGrowBuffer(m);
    // A failed print takes back what it wrote; after the earlier prints
    // there is always room for the terminator at start.
    if (rc != sOKAY) m->bufferOffset = start;
    // The text is whole and terminated after every print, a failed one too.
    KIV_ASSERT(m->buffer == nullptr || m->bufferOffset < m->bufferSize);
    if (m->buffer != nullptr) m->buffer[m->bufferOffset] = '\0';
    return rc;
}

KIV_EXPORT KIV_RETCODE ddlFilePrintFcn(void *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = psp_vfprintf(static_cast<PSP_FILE_STREAM>(file), format, args);
    va_end(args);
    return n < 0 ? eFILEIO : sOKAY;
}

} // extern "C"
