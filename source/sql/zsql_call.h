/*
 * zsql_call.h - the run-time frame of a stored routine call (PROC_CALL) and
 * its parts: the routine's variables, declared cursors, handlers, the
 * conditions being handled, the open blocks and the statements prepared
 * by dynamic SQL.
 *
 * One frame exists per active call of a procedure, function or trigger. It
 * lives in a memory tag of its own (calltag), made when the call starts and
 * freed when it ends, which frees everything below at once: the records
 * here are plain structs. Frames chain through next on the statement's
 * pCall, newest first: the caller's frame is next.
 *
 * The frame points into the routine's definition (held by the call, see
 * catHoldProc) and into its statement packets; it never owns them.
 *
 * Invariants (checked by the interpreter in assertion builds): novars <=
 * maxvars, nocurs <= maxcurs, nohdlrs <= maxhdlrs, noblocks <= maxnest of
 * the definition; a handler's pCond is set only while that handler's body
 * runs, and then points at an entry of pConds.
 *
 * The records sit at the library's root because the evaluator (a lower
 * floor than the interpreter) reads routine variables through the frame.
 * C++ only.
 */
#ifndef KIV_ZSQL_ZSQL_CALL_H
#define KIV_ZSQL_ZSQL_CALL_H

#include <cstdint>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* The dbno of a routine variable (VAR_DATA): not a global of a database. */
#define ZSQL_PROC_VAR_DBNO 0xFFFFu

/* States of a declared cursor. */
typedef enum CUR_STATE_E { curCLOSED = 0, curOPEN = 1, curFETCHING = 2 } CUR_STATE;

/* A cursor declared in the routine. */
typedef struct CUR_DATA_S {
    const char *name; /* in the DECLARE record */
    int32_t state;    /* CUR_STATE */
    int16_t with_return;
    const void *ssp;           /* the cursor's SELECT packet inside its DECLARE record */
    struct STMT_DATA_S *hstmt; /* while open */
    struct STMT_DATA_S *owner; /* the statement running the routine */
} CUR_DATA;

/* A condition raised in the routine: the one not yet handled (pUHCond) or
 * one being handled (pConds, newest first). */
typedef struct COND_STACK_S {
    struct COND_STACK_S *next;
    uint32_t fromstmt; /* the statement that raised it */
    uint16_t novars;   /* the frame's counts at the raise */
    uint16_t nocurs;
    int32_t blockno;  /* the innermost block at the raise, -1 none */
    int32_t hdlrno;   /* the handler handling it, -1 none */
    COND_VALUE cond;  /* an SQLCODE condition carries the SQLSTATE of its code */
    char sqlstate[6]; /* the condition's SQLSTATE, NUL-terminated ("" none) */
    bool signalled;   /* raised by SIGNAL or RESIGNAL */
    bool passed;      /* a callee's unhandled condition, raised again by its CALL */
    char *msg;        /* its message text (calltag), or NULL */
} COND_STACK;

/* A declared handler. */
typedef struct HANDLER_STACK_S {
    const HANDLER_STMT *pHandler;
    COND_STACK *pCond; /* the condition it is handling, NULL when idle */
    int32_t blockno;   /* the innermost block at its declaration */
} HANDLER_STACK;

/* An open block. */
typedef struct BEGIN_STACK_X_S {
    uint64_t totrows; /* the statement's row count at entry */
    const BEGIN_STMT *pBegin;
    uint32_t stmtno;
    bool tractive;   /* the block holds a savepoint or a transaction */
    int32_t trstate; /* the connection's transaction type saved by a transaction block */
    KIV_TRANS hTrans;
    uint16_t nohdlrs; /* handlers at entry */
} BEGIN_STACK_X;

/* A statement prepared by dynamic SQL. */
typedef struct PREP_INFO_S {
    struct PREP_INFO_S *next;
    char *name;
    struct STMT_DATA_S *hstmt;
} PREP_INFO;

/* The frame of one routine call. */
typedef struct proc_call {
    struct proc_call *next; /* the caller's frame, or NULL */
    PSP_MEMTAG calltag;
    const CALL_STMT *csp; /* the CALL record; NULL for triggers and functions */
    PROC_ENTRY *pProc;
    PROC_DEFN *pDefn; /* held for the call (catHoldProc) */
    KIV_DB hDb;       /* the routine's database, NULL when it names none */
    bool leave_flag;
    uint32_t currstmt;
    uint16_t nocols;
    uint16_t novars;
    uint16_t nocurs;
    uint16_t nohdlrs;
    uint16_t noblocks;
    uint16_t depth;
    int16_t currcur;        /* the current result cursor, -1 none */
    VAR_DATA *pVars;        /* maxvars */
    CUR_DATA *pCurs;        /* maxcurs */
    HANDLER_STACK *pHdlrs;  /* maxhdlrs */
    COND_STACK *pConds;     /* being handled, newest first */
    COND_STACK *pUHCond;    /* raised and not yet handled */
    BEGIN_STACK_X *pBlocks; /* maxblocks: handler bodies nest beyond maxnest */
    uint16_t maxblocks;
    PREP_INFO *pPreps;
    KIV_RETCODE status;
    KIV_VALUE retval;
    /* Statements run in this call (the step bound, see routine_exec.h). */
    uint64_t steps;
    /* The execution states of the body's expression records, made on their
     * first run (nostmts, on calltag). */
    struct STMT_EXEC_S **sxps;
    /* The loop stopped at a SELECT of the body whose rows are the call's
     * current result set, or at a CALL whose callee (open above this
     * frame) did. */
    bool atResult;
    /* A callee that stopped this call at its CALL has ended: the loop
     * goes on after the CALL, or raises the callee's failure there. */
    bool calleeEnded;
    /* The connection's autocommit when the loop began. */
    KIV_BOOL_T svAutocommit;
    /* The last FETCH of the call reached the end of its cursor's rows (the
     * test of a FOR loop reads it: a handler may have cleared status). */
    bool fetchEnd;
    /* A call of the application that began the transaction under
     * autocommit: it commits when the call ends. */
    bool commitAtEnd;
} PROC_CALL;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_ZSQL_CALL_H */
