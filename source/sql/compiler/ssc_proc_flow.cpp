// ssc_proc_flow.cpp - control flow of a routine's compound body: BEGIN and
// END of blocks, the loops (LOOP, WHILE, REPEAT, FOR), IF and CASE, LEAVE
// and ITERATE (sql_compiler.h).
//
// The body is flattened into one numbered list of records as the grammar
// reduces it, in source order: a block or loop appends its BEGIN when its
// first words are read and its END (with the back jump or test of a loop)
// at its end; an IF appends each test when its condition has been read and
// a GOTO at the end of each branch that another branch follows. A jump
// whose target is not known yet waits on the block (LEAVE, ITERATE) or on
// the IF chain (false targets, branch ends) and is patched when the target
// is appended. Shapes:
//   WHILE:  BEGIN(97) IF(97, false: END) body END GOTO(97, BEGIN)
//   REPEAT: BEGIN(95) body END IF(95, false: BEGIN)
//   LOOP:   BEGIN(90) body END GOTO(90, BEGIN)
//   IF:     IF(88) then GOTO(88, end) IF(88) elseif GOTO(88, end) else
// LEAVE and ITERATE jump to the labelled block's END; a LEAVE sets the
// interpreter's leave flag, with which the END of a loop skips the back
// jump or test after it. The END of a plain block (its BEGIN's scode 12)
// has no such statement: whatever follows its END is the next statement of
// the enclosing list, and the run goes on there.
#include <strings.h>

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/proc_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"

namespace {
namespace ssc_proc_flow {

// A record of type R with a name tail of taillen bytes at offset tailAt.
template <class R>
R *newRecord(PARSE_STATE *psp, size_t tailAt, size_t taillen) {
    size_t size = sscRound8(tailAt + taillen);
    if (size < sizeof(R)) size = sscRound8(sizeof(R));
    return sscNewPacket<R>(psp, size);
}

size_t textLen(const char *s) { return s != nullptr ? std::strlen(s) + 1 : 1; }

void copyLabel(char *at, const char *label) {
    if (label != nullptr) std::memcpy(at, label, std::strlen(label) + 1);
}

// The labelled block searched from the innermost; a label repeated in an
// enclosing block up to the nearest handler scope is refused by BEGIN.
PROC_BLOCK *findLabel(PROC_DATA *pd, const char *label, bool uptoHandler) {
    for (PROC_BLOCK *b = pd->blockstack; b != nullptr; b = b->next) {
        if (uptoHandler && b->stype == sqlDECLAREHLR) return nullptr;
        if (b->label != nullptr && strcasecmp(b->label, label) == 0) return b;
    }
    return nullptr;
}

PROC_BLOCK *pushBlock(PARSE_STATE *psp, SQL_SCODE scode, const char *label, const YYTOKPOS *pos, int32_t type) {
    PROC_DATA *pd = sscProcData(psp);
    duplicateLabelCheck(psp, label, pos);
    const uint16_t stmtno = pd->currstmt;
    // A savepoint or transaction block without a label is named after its
    // number: the label names its savepoint at run time.
    char generated[32];
    if (label == nullptr && type != beginSIMPLE) {
        (void)psp_snprintf(generated, sizeof generated, "sql$begin%d", static_cast<int>(stmtno));
        label = generated;
    }
    auto *r = newRecord<BEGIN_STMT>(psp, offsetof(BEGIN_STMT, label), textLen(label));
    r->stype = sqlBEGIN;
    r->scode = scode;
    r->type = type;
    r->handler = hdlrNONE;
    copyLabel(r->label, label);
    // A handler's body: its BEGIN carries the handler type.
    if (pd->blockstack != nullptr && pd->blockstack->stype == sqlDECLAREHLR) r->handler = pd->blockstack->handler;
    (void)sscProcAppend(psp, r, pos != nullptr ? pos->line : pd->lineno);

    auto *b = kiv::expr::parseNew<PROC_BLOCK>(psp);
    b->next = pd->blockstack;
    b->stype = sqlBEGIN;
    b->stmtno = stmtno;
    b->label = label != nullptr ? sscProcCopy(psp, label) : nullptr;
    b->loop_flag = scode != sql_diagBEGIN_END ? 1 : 0;
    b->novars = pd->novars;
    b->nocurs = pd->nocurs;
    b->nohdlrs = pd->nohdlrs;
    b->pBegin = r;
    pd->blockstack = b;
    pd->noblocks++;
    if (pd->noblocks > pd->maxblocks) pd->maxblocks = pd->noblocks;
    return b;
}

// The END of block b (already popped): its BEGIN learns where it ends; the
// variables, cursors and handlers of the block go out of scope.
void appendEnd(PARSE_STATE *psp, PROC_BLOCK *b, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    const char *label = b->label;
    auto *r = newRecord<END_STMT>(psp, offsetof(END_STMT, label), textLen(label));
    r->stype = sqlEND;
    r->scode = sql_diagBEGIN_END;
    r->beginstmt = b->stmtno;
    r->novars = b->novars;
    r->nocurs = b->nocurs;
    r->handler = hdlrNONE;
    copyLabel(r->label, label);
    // The END of a handler's body marks the handler's end.
    if (pd->blockstack != nullptr && pd->blockstack->stype == sqlDECLAREHLR && pd->blockstack->pHdlr != nullptr &&
        pd->blockstack->pHdlr->currstmt + 1 == b->stmtno)
        r->handler = pd->blockstack->handler;
    b->pBegin->endstmt = pd->currstmt;
    (void)sscProcAppend(psp, r, pos != nullptr ? pos->line : pd->lineno);
    if (pd->novars > pd->hiwvars) pd->hiwvars = pd->novars;
    pd->novars = b->novars;
    pd->nocurs = b->nocurs;
    pd->nohdlrs = b->nohdlrs;
}

PROC_IF *pushIf(PARSE_STATE *psp, int32_t line) {
    PROC_DATA *pd = sscProcData(psp);
    auto *c = kiv::expr::parseNew<PROC_IF>(psp);
    c->next = pd->ifstack;
    c->line = line;
    pd->ifstack = c;
    return c;
}

PROC_IF *topIf(PARSE_STATE *psp) {
    PROC_IF *c = sscProcData(psp)->ifstack;
    if (c == nullptr) sqlRaiseAt(psp, eSQL_SYSTEM, "IF chain corruption", nullptr);
    return c;
}

// Ends the branch before the next one: a GOTO to the end of the statement
// (patched at its end), and the pending test's false target is the next
// record.
void nextBranch(PARSE_STATE *psp, PROC_IF *c, int32_t line) {
    PROC_DATA *pd = sscProcData(psp);
    if (c->tests > 0) {
        GOTO_STMT *g = sscGotoAppend(psp, sql_diagIF, 0, 0, line);
        auto *w = kiv::expr::parseNew<PROC_GOTO>(psp);
        w->pGoto = g;
        w->next = c->exits;
        c->exits = w;
    }
    if (c->pending != nullptr) c->pending->gotostmt = pd->currstmt;
    c->pending = nullptr;
}

void appendTest(PARSE_STATE *psp, PROC_IF *c, EXPR_PTR *cond, SQL_SCODE scode) {
    IF_STMT *r = IfGen(psp, cond, 0, scode);
    (void)sscProcAppend(psp, r, 0);
    c->pending = r;
    c->tests++;
}

} // namespace ssc_proc_flow
} // namespace

using namespace ssc_proc_flow;

// ---- the block stack -------------------------------------------------------------------

void duplicateLabelCheck(PARSE_STATE *psp, const char *label, const YYTOKPOS *pos) {
    if (label != nullptr && findLabel(sscProcData(psp), label, true) != nullptr)
        sqlRaiseAt(psp, eSQL_DUPLICATELABEL, label, pos);
}

PROC_BLOCK *blockPop(PARSE_STATE *psp, uint32_t stype, int16_t loop) {
    PROC_DATA *pd = sscProcData(psp);
    PROC_BLOCK *b = pd->blockstack;
    if (b == nullptr || b->stype != stype || b->loop_flag != loop)
        sqlRaiseAt(psp, eSQL_SYSTEM, "block stack corruption", nullptr);
    for (PROC_GOTO *g = b->leaves; g != nullptr; g = g->next) g->pGoto->gotostmt = pd->currstmt;
    pd->blockstack = b->next;
    if (stype == sqlBEGIN) pd->noblocks--;
    return b;
}

void sscLabelCheck(PARSE_STATE *psp, const char *beginLabel, const char *endLabel, const YYTOKPOS *pos) {
    if (endLabel == nullptr) return;
    if (beginLabel == nullptr || strcasecmp(beginLabel, endLabel) != 0)
        sqlRaiseAt(psp, eSQL_LABELMISMATCH, endLabel, pos);
}

GOTO_STMT *sscGotoAppend(PARSE_STATE *psp, SQL_SCODE scode, uint16_t beginstmt, uint16_t target, int32_t line) {
    auto *g = newRecord<GOTO_STMT>(psp, sizeof(GOTO_STMT), 0);
    g->stype = sqlGOTO;
    g->scode = scode;
    g->beginstmtno = beginstmt;
    g->gotostmt = target;
    (void)sscProcAppend(psp, g, line > 0 ? line : sscProcData(psp)->lineno);
    return g;
}

// ---- blocks ----------------------------------------------------------------------------

void sscBeginStmt(PARSE_STATE *psp, const char *label, int32_t type, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    KIV_ASSERT(type >= beginSIMPLE && type <= beginTRANS);
    // The routine's own transaction is its outermost block only.
    if (type == beginTRANS && pd->blockstack != nullptr) sqlRaiseAt(psp, eSQL_BEGINTRANS, label, pos);
    if (type == beginTRANS && pd->txnal == nullptr) {
        pd->txnal = kiv::tagNew<PROC_TXNAL>(psp->parsetag);
        if (pd->txnal == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, pos);
    }
    (void)pushBlock(psp, sql_diagBEGIN_END, label, pos, type);
}

void sscEndStmt(PARSE_STATE *psp, const YYSTYPE *endLabel, const YYTOKPOS *pos) {
    PROC_BLOCK *b = blockPop(psp, sqlBEGIN, 0);
    sscLabelCheck(psp, b->label, endLabel != nullptr ? endLabel->tok.tid : nullptr,
                  endLabel != nullptr ? &endLabel->pos : pos);
    appendEnd(psp, b, pos);
}

// ---- loops -------------------------------------------------------------------------------

void sscLoopBegin(PARSE_STATE *psp, SQL_SCODE scode, const char *label, const YYTOKPOS *pos) {
    KIV_ASSERT(scode == sql_diagLOOP || scode == sql_diagWHILE || scode == sql_diagREPEAT);
    (void)pushBlock(psp, scode, label, pos, beginSIMPLE);
    // The condition of WHILE (at its head) and of REPEAT (after UNTIL) is
    // compiled in a block of its own; WHILE opens it now.
    if (scode == sql_diagWHILE) sscCondOpen(psp, pos);
}

void sscWhileTest(PARSE_STATE *psp, EXPR_PTR *cond) {
    IF_STMT *r = IfGen(psp, cond, 0, sql_diagWHILE);
    (void)sscProcAppend(psp, r, 0);
    // Its false target is the loop's END, known at the loop's end.
    PROC_IF *c = pushIf(psp, r->lineno);
    c->pending = r;
}

void sscLoopEnd(PARSE_STATE *psp, SQL_SCODE scode, const YYSTYPE *endLabel, EXPR_PTR *untilCond, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    IF_STMT *whileTest = nullptr;
    if (scode == sql_diagWHILE) {
        PROC_IF *c = topIf(psp);
        whileTest = c->pending;
        pd->ifstack = c->next;
    }
    PROC_BLOCK *b = blockPop(psp, sqlBEGIN, 1);
    KIV_ASSERT(b->pBegin->scode == scode);
    sscLabelCheck(psp, b->label, endLabel != nullptr ? endLabel->tok.tid : nullptr,
                  endLabel != nullptr ? &endLabel->pos : pos);
    if (whileTest != nullptr) whileTest->gotostmt = pd->currstmt;
    const int32_t line = pos != nullptr ? pos->line : pd->lineno;
    appendEnd(psp, b, pos);
    if (scode == sql_diagREPEAT) {
        IF_STMT *r = IfGen(psp, untilCond, b->stmtno, sql_diagREPEAT);
        (void)sscProcAppend(psp, r, line);
    } else {
        (void)sscGotoAppend(psp, scode, b->stmtno, b->stmtno, line);
    }
}

void sscLeaveOrIterate(PARSE_STATE *psp, SQL_SCODE scode, const YYSTYPE *label, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    KIV_ASSERT(scode == sql_diagLEAVE || scode == sql_diagITERATE);
    if (label == nullptr) sqlRaiseAt(psp, eSYNTAX, "LEAVE/ITERATE must specify a label", pos);
    PROC_BLOCK *target = findLabel(pd, label->tok.tid, false);
    if (target == nullptr) sqlRaiseAt(psp, eSQL_LABELNOTFOUND, label->tok.tid, &label->pos);
    // ITERATE restarts a loop: a plain block has nothing to restart.
    if (scode == sql_diagITERATE && target->loop_flag == 0)
        sqlRaiseAt(psp, eSQL_LABELNOTFOUND, label->tok.tid, &label->pos);
    // A handler's body may not jump out of the handler.
    for (PROC_BLOCK *b = pd->blockstack; b != target; b = b->next)
        if (b->stype == sqlDECLAREHLR) sqlRaiseAt(psp, eSQL_LEAVEHANDLER, label->tok.tid, &label->pos);
    GOTO_STMT *g = sscGotoAppend(psp, scode, target->stmtno, 0, pos->line);
    auto *w = kiv::expr::parseNew<PROC_GOTO>(psp);
    w->pGoto = g;
    w->next = target->leaves;
    target->leaves = w;
}

// ---- IF and CASE ---------------------------------------------------------------------------

void sscIfOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    (void)pushIf(psp, pos->line);
    sscCondOpen(psp, pos);
}

void sscIfTest(PARSE_STATE *psp, EXPR_PTR *cond) { appendTest(psp, topIf(psp), cond, sql_diagIF); }

void sscIfBranch(PARSE_STATE *psp, bool condition, const YYTOKPOS *pos) {
    nextBranch(psp, topIf(psp), pos->line);
    if (condition) sscCondOpen(psp, pos);
}

void sscIf(PARSE_STATE *psp) {
    PROC_DATA *pd = sscProcData(psp);
    PROC_IF *c = topIf(psp);
    if (c->pending != nullptr) c->pending->gotostmt = pd->currstmt;
    for (PROC_GOTO *g = c->exits; g != nullptr; g = g->next) g->pGoto->gotostmt = pd->currstmt;
    pd->ifstack = c->next;
}

void sscCaseOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    (void)pushIf(psp, pos->line);
    psp->phase |= ZSQL_PH_CASE;
    // The block of a simple CASE's operand; a searched CASE closes it at
    // its first WHEN.
    sscCondOpen(psp, pos);
}

void sscCaseOperand(PARSE_STATE *psp, EXPR_PTR *operand, const YYTOKPOS *pos) {
    PROC_IF *c = topIf(psp);
    // The operand is computed once, into a hidden variable of its type in
    // a block of its own, which the CASE's end closes.
    (void)pushBlock(psp, sql_diagBEGIN_END, nullptr, pos, beginSIMPLE);
    uint16_t n = 0;
    VAR_DESCR *v = sscNewProcVar(psp, &n);
    v->name = sscProcCopy(psp, "sys#casevar");
    v->vtype = varSCALAR;
    v->type = operand->data_type;
    sscDeclareRecord(psp, n, pos->line);
    c->simple = 1;
    c->casevar = n;
    EXPR_PTR leaf = kiv::expr::emptyHandle();
    sscProcVarLeaf(psp, n, &leaf);
    sscAssignSimple(psp, &leaf, operand);
    sscProcStmt(psp, pos);
}

void sscCaseWhenOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    PROC_IF *c = topIf(psp);
    if (c->simple == 0 && c->tests == 0) {
        KIV_ASSERT(psp->selstack != nullptr && psp->selstack->sdp->stype == sqlIF);
        psp->selstack = psp->selstack->next;
    }
    nextBranch(psp, c, pos->line);
    sscCondOpen(psp, pos);
}

void sscCaseWhen(PARSE_STATE *psp, EXPR_PTR *value) {
    PROC_IF *c = topIf(psp);
    psp->phase &= ~ZSQL_PH_CASE;
    const SQL_SCODE scode = c->tests == 0 ? sql_diagCASE : sql_diagIF;
    if (c->simple == 0) {
        appendTest(psp, c, value, scode);
        return;
    }
    EXPR_PTR leaf = kiv::expr::emptyHandle();
    EXPR_PTR eq = kiv::expr::emptyHandle();
    sscProcVarLeaf(psp, c->casevar, &leaf);
    sscExprNode(OP_EQ, &leaf, value, &eq, psp);
    appendTest(psp, c, &eq, scode);
}

void sscCaseElse(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    PROC_IF *c = topIf(psp);
    psp->phase &= ~ZSQL_PH_CASE;
    // ELSE OKAY: an unmatched value does nothing, the last test's false
    // target is the end.
    if (kind == 2) return;
    nextBranch(psp, c, pos != nullptr ? pos->line : c->line);
    if (kind == 1) return; // ELSE statements follow
    // No ELSE: a value that matches no WHEN is an error, raised where the
    // CASE stands.
    char msg[320];
    (void)psp_snprintf(msg, sizeof msg, "at line %d in %s", static_cast<int>(c->line), pd->name);
    COND_VALUE cond{};
    cond.type = condSQLCODE;
    cond.sqlcode = eSQL_CASENOTFOUND;
    sscSignalAppend(psp, sqlSIGNAL, &cond, msg, c->line);
}

void sscCase(PARSE_STATE *psp, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    PROC_IF *c = topIf(psp);
    const bool simple = c->simple != 0;
    const int32_t line = c->line;
    sscIf(psp);
    (void)pd;
    if (!simple) return;
    PROC_BLOCK *b = blockPop(psp, sqlBEGIN, 0);
    YYTOKPOS at = *pos;
    at.line = line;
    appendEnd(psp, b, &at);
}

// ---- FOR ---------------------------------------------------------------------------------

void sscForInit(PARSE_STATE *psp, const char *label, const char *loopvar, const char *cursor, const YYTOKPOS *pos,
                const YYTOKPOS *doPos) {
    PROC_DATA *pd = sscProcData(psp);
    // A loop without a label or cursor name gets one named after where
    // FOR stands, its line and column: two loops nested on one line get
    // two names, as their blocks and cursors must.
    char genLabel[40];
    char genCursor[40];
    if (label == nullptr) {
        (void)psp_snprintf(genLabel, sizeof genLabel, "forLabel@%d.%d", static_cast<int>(pos->line),
                           static_cast<int>(pos->column));
        label = genLabel;
    }
    if (cursor == nullptr) {
        (void)psp_snprintf(genCursor, sizeof genCursor, "forCursor@%d.%d", static_cast<int>(pos->line),
                           static_cast<int>(pos->column));
        cursor = genCursor;
    }
    // The block of the loop's variables, labelled with the loop name so
    // that name.column reaches them.
    (void)pushBlock(psp, sql_diagBEGIN_END, loopvar, pos, beginSIMPLE);
    sscForCursor(psp, cursor, pos);
    auto *f = kiv::expr::parseNew<PROC_FOR>(psp);
    f->next = pd->forstack;
    f->label = sscProcCopy(psp, label);
    f->loopvar = loopvar != nullptr ? sscProcCopy(psp, loopvar) : nullptr;
    f->cursor = sscProcCopy(psp, cursor);
    pd->forstack = f;
    psp->for_count++;
    (void)pushBlock(psp, sql_diagLOOP, label, doPos, beginSIMPLE);
    sscForFetch(psp, cursor, doPos);
    // The loop's test: NOT FOUND of the FETCH just before it. The record
    // is an IF of scode FOR (46): its condition reads the end of data of
    // that FETCH, which the interpreter keeps apart from the call's status
    // (a CONTINUE handler for NOT FOUND clears the status, yet the loop
    // must still end on its own cursor's end of data).
    sscCondOpen(psp, doPos);
    EXPR_PTR found = kiv::expr::emptyHandle();
    sscFound(psp, doPos, &found);
    sscExprNegate(&found, psp);
    IF_STMT *r = IfGen(psp, &found, 0, sql_diagFOR);
    (void)sscProcAppend(psp, r, doPos->line);
    // True: LEAVE the loop; false: the body after it.
    GOTO_STMT *g = sscGotoAppend(psp, sql_diagLEAVE, pd->blockstack->stmtno, 0, doPos->line);
    auto *w = kiv::expr::parseNew<PROC_GOTO>(psp);
    w->pGoto = g;
    w->next = pd->blockstack->leaves;
    pd->blockstack->leaves = w;
    r->gotostmt = pd->currstmt;
}

void sscForEnd(PARSE_STATE *psp, const YYSTYPE *endLabel, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    PROC_FOR *f = pd->forstack;
    KIV_ASSERT(f != nullptr && psp->for_count > 0);
    PROC_BLOCK *loop = blockPop(psp, sqlBEGIN, 1);
    sscLabelCheck(psp, loop->label, endLabel != nullptr ? endLabel->tok.tid : nullptr,
                  endLabel != nullptr ? &endLabel->pos : pos);
    appendEnd(psp, loop, pos);
    (void)sscGotoAppend(psp, sql_diagLOOP, loop->stmtno, loop->stmtno, pos->line);
    pd->forstack = f->next;
    psp->for_count--;
    sscCursorClose(psp, f->cursor, pos);
    PROC_BLOCK *b = blockPop(psp, sqlBEGIN, 0);
    appendEnd(psp, b, pos);
}

void sscTrigCompound(PARSE_STATE *psp, const YYTOKPOS *pos) {
    PROC_DATA *pd = sscProcData(psp);
    // A trigger's compound action runs as one savepoint: the first BEGIN
    // (after a WHEN test) must be ATOMIC.
    for (uint16_t i = 0; i < pd->nostmts; i++) {
        const auto *h = static_cast<const STMT_HDR *>(pd->stmts[i]);
        if (h->stype != sqlBEGIN) continue;
        if (static_cast<const BEGIN_STMT *>(pd->stmts[i])->type != beginATOMIC)
            sqlRaiseAt(psp, eSQL_BEGINATOMIC, nullptr, pos);
        return;
    }
}
