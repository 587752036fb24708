/*
 * proc_compile.h - the compile-time records of a routine's compound body:
 * the open blocks (with the LEAVE and ITERATE jumps waiting for their
 * END), the IF chains whose jumps wait for the end of the statement, the
 * FOR loops, and the cursors in scope. All live in the parse tag from the
 * statement that opens them to the routine's end; the statement records
 * they point at live in the statement tag until sscCreateProc copies them
 * into the routine packet, so a record can be patched (a jump's target)
 * after it has joined the routine's list.
 *
 * Numbering: a record's statement number is its index in PROC_DATA's
 * stmts, given when it is appended (sscProcAppend); currstmt is always the
 * number the next record will take.
 *
 * C++ only; used by the routine compiler's files.
 */
#ifndef KIV_ZSQL_PROC_COMPILE_H
#define KIV_ZSQL_PROC_COMPILE_H

#include <cstdint>

#include "sql/compiler/sql_compiler.h"
#include "sql/zsql_routine.h"

/* A LEAVE, ITERATE or branch-end GOTO waiting for its target. */
typedef struct PROC_GOTO_S {
    struct PROC_GOTO_S *next;
    GOTO_STMT *pGoto;
} PROC_GOTO;

/* An open block: a BEGIN ... END, a loop, or a handler's scope (stype
 * sqlDECLAREHLR), newest first. */
typedef struct PROC_BLOCK_S {
    struct PROC_BLOCK_S *next;
    uint32_t stype;      /* sqlBEGIN, or sqlDECLAREHLR for a handler's scope */
    uint16_t stmtno;     /* number of its BEGIN record */
    char *label;         /* NULL: none */
    PROC_GOTO *leaves;   /* LEAVE and ITERATE aimed at the block */
    int16_t loop_flag;   /* LOOP, WHILE, REPEAT, FOR */
    uint16_t novars;     /* variables in scope at entry: its own are numbered from here */
    uint16_t nocurs;     /* cursors in scope at entry */
    uint16_t nohdlrs;    /* handlers in scope at entry */
    BEGIN_STMT *pBegin;  /* NULL for a handler's scope */
    int32_t handler;     /* HDLR_TYPE of a handler's scope */
    HANDLER_STMT *pHdlr; /* a handler's scope: its record */
} PROC_BLOCK;

/* An IF, CASE or the WHEN chain of one: the test waiting for its false
 * target, and the GOTOs that end its branches. */
typedef struct PROC_IF_S {
    struct PROC_IF_S *next;
    IF_STMT *pending; /* the last test, NULL once its target is known */
    PROC_GOTO *exits;
    int16_t simple;   /* a simple CASE: its operand is the hidden variable */
    uint16_t casevar; /* that variable's number */
    int16_t tests;    /* tests made so far (the first of a CASE has scode 86) */
    int32_t line;     /* the line of IF or CASE */
} PROC_IF;

/* A FOR loop: its label, loop variable and cursor, and the LOOP's BEGIN. */
typedef struct PROC_FOR_S {
    struct PROC_FOR_S *next;
    char *label;
    char *loopvar; /* NULL: none */
    char *cursor;
} PROC_FOR;

/* A cursor in scope: its name, WITH RETURN, its SELECT packet (inside its
 * DECLARE record) and its row variable (0xFFFF none). */
typedef struct PROC_CURSOR_S {
    char *name;
    int16_t with_return;
    uint16_t rowvno;
    const SELECT_STMT *select;
} PROC_CURSOR;

/* The routine being compiled. */
PROC_DATA *sscProcData(PARSE_STATE *psp);
/* A copy of s in the parse tag. */
char *sscProcCopy(PARSE_STATE *psp, const char *s);
/* Appends a record built in the statement tag to the routine's list, at
 * line (0: keep its own); its number is the routine's currstmt before. */
uint16_t sscProcAppend(PARSE_STATE *psp, void *record, int32_t line);
/* The record numbered n. */
void *sscProcRecord(PARSE_STATE *psp, uint16_t n);
/* A new routine variable slot, zeroed, numbered novars (which grows). */
VAR_DESCR *sscNewProcVar(PARSE_STATE *psp, uint16_t *number);
/* Opens a block of type sqlIF for a condition or a CASE value at pos. */
void sscCondOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
/* Packs the current sqlIF block with cond into an IF record of scode
 * (not yet appended) whose false branch goes to statement falseTarget (0
 * while the target is not known yet: the caller patches gotostmt), and
 * closes the block. */
IF_STMT *IfGen(PARSE_STATE *psp, EXPR_PTR *cond, uint16_t falseTarget, SQL_SCODE scode);
/* The OP_VALUE leaf of routine variable n. */
void sscProcVarLeaf(PARSE_STATE *psp, int32_t n, EXPR_PTR *result);
/* A GOTO record (scode 88, 89, 90, 97 or 102) appended at line. */
GOTO_STMT *sscGotoAppend(PARSE_STATE *psp, SQL_SCODE scode, uint16_t beginstmt, uint16_t target, int32_t line);
/* The block stack. duplicateLabelCheck: eSQL_DUPLICATELABEL when label
 * (NULL: none) is an enclosing block's, up to the nearest handler scope.
 * blockPop: pops the top block, which must be of stype and loop flag
 * (else eSQL_SYSTEM "block stack corruption"), and points the LEAVE and
 * ITERATE jumps waiting on it at currstmt, the number its END takes.
 * sscLabelCheck: eSQL_LABELMISMATCH when an END label (NULL: none) is not
 * the BEGIN label, compared without regard to case. */
void duplicateLabelCheck(PARSE_STATE *psp, const char *label, const YYTOKPOS *pos);
PROC_BLOCK *blockPop(PARSE_STATE *psp, uint32_t stype, int16_t loop);
void sscLabelCheck(PARSE_STATE *psp, const char *beginLabel, const char *endLabel, const YYTOKPOS *pos);
/* The cursor named name in scope, the newest first: eSQL_CURNOTDECLARED
 * when none. */
PROC_CURSOR *findProcCursor(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos);
/* eSQL_FORCURSOR when name is the cursor of an enclosing FOR loop, which
 * OPEN, FETCH and CLOSE may not name. */
void sscCheckFORCursor(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos);
/* Two conditions of one handler (same true) or of two handlers of one
 * block: eSQL_GENEXCEPTION for a general and a specific condition in one
 * handler, eSQL_DUPCONDITION for two that take the same condition (an
 * SQLSTATE and its class among them). */
void check_condition_compatibility(PARSE_STATE *psp, bool same, const COND_VALUE &cond, const COND_VALUE &other,
                                   const YYTOKPOS *pos);
/* SIGNAL of cond with the message msg (NULL: none) appended at line. */
void sscSignalAppend(PARSE_STATE *psp, uint32_t stype, const COND_VALUE *cond, const char *msg, int32_t line);

#endif /* KIV_ZSQL_PROC_COMPILE_H */
