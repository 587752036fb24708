// ddl_session.cpp - running one statement in a DDL session, ending the
// session (opening it is the entry floor's, entry/ddl_begin.cpp, which gives
// it its lexer and grammar), and the two callbacks it installs (the grammar's syntax-error
// callback and the error handle's cleanup callback).
//
// Memory: the session record and everything kept across statements live in
// the session tag; each statement's text copy, token values, grammar values
// and parser stacks in the parse tag, which is emptied after the statement
// whatever its outcome. While a statement runs the parse tag unwinds to the
// statement when it runs out of memory; outside statements neither tag has
// an unwind target, so that no allocation can throw to a frame that is gone.
#include "ddl/session/ddl_session.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

void emptyTag(PSP_MEMTAG tag) { psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__); }
void freeTag(PSP_MEMTAG tag) { psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__); }

// The file of a waiting reference's place; empty rather than none, since the
// error handle keeps the last file name it was given.
const char *fileOf(const FORWARD_REF *f) { return f->file != nullptr ? f->file : ""; }

// Frees the session's tags, and with the session tag the session itself.
void discard(KIV_DDL ddl) {
    PSP_MEMTAG ddltag = ddl->ddltag;
    freeTag(ddl->parsetag);
    freeTag(ddltag);
}

// The statement frame's bookkeeping, undone on every way out of a
// statement: the session forgets the frame, the parse tag its unwind
// target and its contents, the error handle the cleanup callback.
class StatementScope {
  public:
    StatementScope(KIV_DDL ddl, PSP_UNWIND_TARGET *frame) : ddl_(ddl), outer_(ddl->stmtFrame) {
        ddl->stmtFrame = frame;
    }
    ~StatementScope() {
        psp_resetTag(nullptr, ddl_->parsetag);
        ddl_->stmtFrame = outer_;
        ddl_->stype = ddlBENIGN;
        emptyTag(ddl_->parsetag);
        (void)kivErrorSetCleanup(ddl_->hErr, nullptr, nullptr); // cannot fail on a handle
    }
    StatementScope(const StatementScope &) = delete;
    StatementScope &operator=(const StatementScope &) = delete;

  private:
    KIV_DDL ddl_;
    PSP_UNWIND_TARGET *outer_;
};

// Raises outside any statement for the time ddlEndEx runs, also when it is
// called from inside one (ALTER DATABASE ends the work so far).
class OutsideStatement {
  public:
    explicit OutsideStatement(KIV_DDL ddl) : ddl_(ddl), outer_(ddl->stmtFrame) { ddl->stmtFrame = nullptr; }
    ~OutsideStatement() {
        if (ddl_ != nullptr) ddl_->stmtFrame = outer_;
    }
    // The session is about to go: nothing to restore.
    void gone() { ddl_ = nullptr; }
    OutsideStatement(const OutsideStatement &) = delete;
    OutsideStatement &operator=(const OutsideStatement &) = delete;

  private:
    KIV_DDL ddl_;
    PSP_UNWIND_TARGET *outer_;
};

// Lexer, parser and actions over one statement text; runs with the parse
// tag unwinding to its caller's frame.
void runStatement(KIV_DDL ddl, const char *ddlstr, uint32_t lineno) {
    // The statement's frame is pushed and the parse tag unwinds to it.
    KIV_ASSERT(ddl->stmtFrame != nullptr);
    ddl->syntaxExpected[0] = '\0';
    ddl->stmtstr = kiv::tagStrdup(ddl->parsetag, ddlstr);
    if (ddl->logfile != nullptr) {
        (void)psp_fprintf(ddl->logfile, "%s;\n",
                          ddl->stmtstr); // the log is a courtesy: its failures are not the statement's
        (void)psp_fflush(ddl->logfile);
    }
    const KIV_RETCODE rc = b_lexInit(ddl->hLex, ddl->stmtstr, nullptr, lineno, ddl->parsetag);
    if (rc != sOKAY) (void)DDL_RAISE(ddl, rc, "ddlExecDirectEx", nullptr);
    if (ddl->yypdata->yytab == nullptr || ddl->yypdata->yyacts == nullptr)
        (void)DDL_RAISE(ddl, eNOTIMPLEMENTED, "DDL grammar", nullptr);
    const int16_t parsed = b_yyparse(ddl->yypdata);
    // Syntax errors and the actions' errors have been raised already; what
    // is left is the driver's own refusal.
    if (parsed < 0) (void)DDL_RAISE(ddl, static_cast<KIV_RETCODE>(parsed), "ddlExecDirectEx", nullptr);
}

} // namespace

extern "C" {

KIV_RETCODE ddlExecDirectEx(KIV_DDL ddl, const char *ddlstr, uint32_t lineno) {
    if (ddl == nullptr) return eINVFCNARG;
    kiv::ErrorFrame frame(ddl->hErr);
    StatementScope scope(ddl, frame.target());
    KIV_RETCODE rc = frame.run("ddlExecDirectEx", [&]() -> KIV_RETCODE {
        (void)kivErrorSetCleanup(ddl->hErr, ddlCleanup, ddl); // cannot fail on a handle
        if (ddlstr == nullptr) return DDL_RAISE(ddl, eINVFCNARG, "ddlExecDirectEx", nullptr);
        kiv::UnwindFrame noMemory;
        psp_resetTag(noMemory.target(), ddl->parsetag);
        const int unwound = noMemory.run([&] { runStatement(ddl, ddlstr, lineno); });
        psp_resetTag(nullptr, ddl->parsetag);
        if (unwound != 0) {
            emptyTag(ddl->parsetag);
            return DDL_RAISE(ddl, eNOMEMORY, "ddlExecDirectEx", nullptr);
        }
        return sOKAY;
    });
    if (rc == sIGNORE) rc = sOKAY;
    // The schema model stays whole whatever the statement's outcome.
    KIV_CHECK(ddlCheckSession(ddl));
    return rc;
}

void ddlSyntaxError(B_PYYCONTEXT yyctx) {
    auto ddl = static_cast<KIV_DDL>(yyctx);
    (void)DDL_RAISE(ddl, eDDL_SYNTAX, b_lexGetTokString(ddl->hLex), nullptr); // ends the statement
}

void ddlCleanup(void *hDdl) {
    auto ddl = static_cast<KIV_DDL>(hDdl);
    KIV_ASSERT(ddl != nullptr && ddl->parsetag != nullptr);
    ddl->errcount++;
    ddl->stype = ddlBENIGN;
    emptyTag(ddl->parsetag);
    (void)kivErrorSetCleanup(ddl->hErr, nullptr, nullptr); // cannot fail on a handle
}

KIV_EXPORT KIV_RETCODE ddlEndEx(KIV_DDL ddl, KIV_BOOL_T keep, SCH_INFO *pCat) {
    if (ddl == nullptr) return eINVFCNARG;
    KIV_CHECK(ddlCheckSession(ddl));
    OutsideStatement outside(ddl);
    // The end of a failed ddlEndEx: with keep 0 the session goes, with the
    // schema when it is the session's own.
    auto failed = [&](KIV_RETCODE rc) {
        if (keep == KIV_FALSE) {
            if (ddl->ownsSch) sch_destroy(ddl->sch);
            outside.gone();
            discard(ddl);
        }
        return rc;
    };
    if (ddl->sch == nullptr) return failed(DDL_RAISE(ddl, eBADCAT, "no database was defined", nullptr));

    // A reference still waiting was never completed: either its table was
    // never declared, or the statement that declared it failed before the
    // reference could be bound. Either way the schema cannot be handed out.
    KIV_RETCODE remembered = sOKAY;
    const FORWARD_REF *last = nullptr;
    for (const FORWARD_REF *f = ddl->pFwdRefs; f != nullptr; f = f->next) {
        remembered = ddlRaiseAt(ddl, eDDL_NOREFDTABLE, f->pktabname, fileOf(f), f->line, f->column, __FILE__, __LINE__);
        ddl->errcount++;
        last = f;
    }
    if (ddl->errcount != 0) {
        if (ddl->cattag != nullptr) emptyTag(ddl->cattag);
        const KIV_RETCODE rc = last != nullptr ? ddlRaiseAt(ddl, remembered, last->pktabname, fileOf(last), last->line,
                                                            last->column, __FILE__, __LINE__)
                                               : DDL_RAISE(ddl, eDDL_ERRORS, nullptr, nullptr);
        return failed(rc);
    }

    for (uint16_t i = 0; i < ddl->nextTable; ++i) {
        const KIV_RETCODE rc = ddlFinalizeTable(ddl, ddl->pTables[i]); // raised already
        if (rc != sOKAY) {
            ddl->errcount++;
            if (ddl->cattag != nullptr) emptyTag(ddl->cattag);
            return failed(rc);
        }
    }
    const KIV_RETCODE rc = sch_calc_num_refs(ddl->sch);
    if (rc != sOKAY) return failed(DDL_RAISE(ddl, rc, "ddlEndEx", nullptr));

    if (ddl->logfile != nullptr && ddl->pActionList != nullptr) {
        // The log is a courtesy: its failures are not the session's.
        (void)psp_fprintf(ddl->logfile, "\n/* commit-time DDL action list:\n");
        (void)psp_fprintf(ddl->logfile, "end of commit-time action list */\n");
        (void)psp_fflush(ddl->logfile);
    }

    SCH_INFO sch = ddl->sch;
    if (keep == KIV_FALSE) {
        const bool owns = ddl->ownsSch != KIV_FALSE;
        outside.gone();
        discard(ddl);
        if (pCat != nullptr)
            *pCat = sch;
        else if (owns)
            sch_destroy(sch);
        return sOKAY;
    }
    ddl->curTab = nullptr;
    ddl->curCol = nullptr;
    ddl->pActionList = nullptr;
    ddl->pFwdRefs = nullptr;
    ddl->stype = ddlBENIGN;
    if (pCat != nullptr) *pCat = sch;
    KIV_CHECK(ddlCheckSession(ddl));
    return sOKAY;
}

} // extern "C"
