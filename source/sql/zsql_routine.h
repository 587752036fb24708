/*
 * zsql_routine.h - the records of routine packets: the stored routine or
 * trigger (CRPROC_STMT_S) with its argument and statement descriptions,
 * DROP PROCEDURE and DROP TRIGGER, the expression-carrying statements of
 * routine bodies (assignment, CALL, IF, RETURN) and the other statements of
 * routine bodies: declarations of variables, conditions, cursors and
 * handlers, block BEGIN and END, jumps, cursor statements, SIGNAL and
 * RESIGNAL, GET DIAGNOSTICS and dynamic SQL.
 *
 * A routine packet holds the statement packet of every statement of its
 * body and is written to routine cache files and read back in another
 * process: like the statement packets (zsql_packets.h) it is a stored
 * format, laid out as in memory on little-endian machines, each record
 * beginning with the statement head, positions counted from the record's
 * data member. Pointer-sized fields (the memory tag of the routine packet,
 * the name of an argument description, the execution state of a statement
 * description) are scratch: meaningful only in the process that holds the
 * packet and never followed when one is read.
 *
 * C++ only (static assertions of the layout).
 */
#ifndef KIV_ZSQL_ZSQL_ROUTINE_H
#define KIV_ZSQL_ZSQL_ROUTINE_H

#include <cstddef>
#include <cstdint>

#include "psptypes.h"
#include "sql/zsql_packets.h"

KIV_EXTERN_C_BEGIN

/* The format tag of a routine packet, with its terminator. */
#define ZSQL_PROC_VERSION "PRC$V05"

/* Kinds of routine. */
typedef enum PROC_TYPE_E { ptPROC_READ = 0, ptPROC_MOD = 1, ptPROC_TRIG = 2 } PROC_TYPE;

/* Trigger events. */
typedef enum TRIG_EVENT_E {
    TRIG_NONE = 0,
    TRIG_BEFORE_INSERT = 1,
    TRIG_BEFORE_UPDATE = 2,
    TRIG_BEFORE_DELETE = 3,
    TRIG_AFTER_INSERT = 4,
    TRIG_AFTER_UPDATE = 5,
    TRIG_AFTER_DELETE = 6
} TRIG_EVENT;

/* Kinds of routine variable (VAR_DESCR's vtype): arguments by mode,
 * declared scalars and rows, conditions, trigger row columns. */
typedef enum VAR_TYPE_E {
    varUNREFD = 0,
    varIN_ARG = 1,
    varOUT_ARG = 2,
    varINOUT_ARG = 3,
    varSCALAR = 4,
    varROW = 5,
    varCONDSTATE = 6,
    varCONDCODE = 7,
    varCONDUSER = 8,
    varOLD = 9,
    varNEW = 10
} VAR_TYPE;

/* Word size a routine packet names; cpsysNULL as compiled. */
typedef enum CRPROC_SYS_E { cpsysNULL = 0, cpsys32BIT = 1, cpsys64BIT = 2 } CRPROC_SYS;

/* A variable, argument or trigger column of a routine. */
typedef struct VAR_DESCR_S {
    char *name;    /* scratch: the names of arguments are at argnmspos */
    int32_t vtype; /* VAR_TYPE */
    uint32_t type; /* KIV_TYPE */
    uint16_t dim;
    uint16_t prec;
    uint16_t scale;
    uint8_t reserved0[2];
    uint64_t p; /* kind-specific: a trigger column's index; a block while compiling */
} VAR_DESCR;

/* One statement of a routine's body: its packet is at stmtpktspos + pktpos. */
typedef struct STMT_DESCR_S {
    int32_t stype;
    uint32_t pktsz;
    uint32_t pktpos;
    uint8_t reserved0[4];
    void *sxp; /* scratch: the statement's execution state at run time */
} STMT_DESCR;

/* A stored procedure, function or trigger. */
typedef struct CRPROC_STMT_S {
    uint32_t stype; /* sqlCRPROC or sqlCRTRIG */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char ver[8]; /* ZSQL_PROC_VERSION */
    uint32_t dbver;
    uint8_t reserved0[4];
    uint64_t psm_time;
    int32_t ptype; /* PROC_TYPE */
    uint32_t rtype;
    uint16_t rprec;
    int16_t determ;
    uint16_t result_sets;
    uint8_t reserved1[2];
    int32_t ttype; /* TRIG_EVENT */
    uint16_t noucols;
    uint16_t nooldcols;
    uint16_t nonewcols;
    uint16_t foreachstmt;
    uint16_t maxcurs;
    uint16_t maxhdlrs;
    uint16_t maxvars;
    uint16_t maxnest;
    uint16_t noglobals;
    uint16_t noargs;
    uint32_t noRLocks;
    uint32_t noWLocks;
    uint32_t start_line;
    uint32_t nostmts;
    uint32_t stmtszlen;
    uint32_t stmtslen;  /* bytes of the statement packets, each padded to 8 */
    uint32_t sqlstrlen; /* the CREATE text with its terminator */
    uint32_t dbnmpos;
    uint32_t filenmpos; /* 0: none */
    uint32_t tabnmpos;  /* 0: none */
    uint32_t oldnmpos;  /* 0: none */
    uint32_t newnmpos;  /* 0: none */
    uint32_t varspos;
    uint32_t argnmspos;
    uint32_t orefspos;
    uint32_t nrefspos;
    uint32_t argspos;
    uint32_t lktabspos;
    uint32_t stmtspos;
    uint32_t stmtpktspos;
    uint32_t sqlstrpos;
    int32_t systype; /* CRPROC_SYS */
    PSP_MEMTAG tag;  /* scratch: the connection's tag that holds the packet */
    uint8_t data[8];
} CRPROC_STMT;

/* DROP PROCEDURE or FUNCTION: the name at data 0, the database name at
 * dbnmpos when one is named (0: none). */
typedef struct DRPROC_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int16_t if_exists;
    int16_t fcn_flag;
    uint32_t dbnmpos;
    uint8_t data[8];
} DRPROC_STMT;

/* DROP TRIGGER, laid out as DROP PROCEDURE without fcn_flag. */
typedef struct DRTRIG_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int16_t if_exists;
    uint8_t reserved0[2];
    uint32_t dbnmpos;
    uint8_t data[8];
} DRTRIG_STMT;

/* An assignment, CALL or RETURN: the record's own bytes at data 0 (up to
 * udfspos), the function names, the expressions' code offsets (for CALL:
 * its arg_descr records, inside the own bytes), array references,
 * subqueries and the code. */
typedef struct call_asgt_if_stmt {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t novars; /* number of expressions */
    uint8_t reserved0[2];
    uint32_t xstacksz;
    uint16_t noudfs;
    uint16_t noarrays;
    uint16_t nosubqs;
    uint8_t reserved1[2];
    uint32_t subqcodelen;
    uint32_t pcodelen;
    uint32_t udfspos;
    uint32_t exprspos;
    uint32_t arraypos;
    uint32_t subqpos;
    uint32_t subqcodepos;
    uint32_t pcodepos;
    uint8_t data[8];
} CALL_STMT;
typedef struct call_asgt_if_stmt ASGT_STMT;
typedef struct call_asgt_if_stmt RETURN_STMT;

/* IF (and the tests of CASE, WHILE and REPEAT): the same layout with the
 * statement to go to when the condition fails in place of novars.
 *
 * The test of a FOR loop is an IF of scode sql_diagFOR (46), right after
 * the loop's FETCH: its condition (NOT FOUND) is true when that FETCH
 * reached the end of its cursor's rows, whatever the call's status says. A
 * CONTINUE handler for NOT FOUND clears the status after it runs; a test of
 * the status alone would then never end the loop, so the interpreter keeps
 * the FETCH's own end of data for this test. */
typedef struct IF_STMT_S {
    uint32_t stype;
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t gotostmt;
    uint8_t reserved0[2];
    uint32_t xstacksz;
    uint16_t noudfs;
    uint16_t noarrays;
    uint16_t nosubqs;
    uint8_t reserved1[2];
    uint32_t subqcodelen;
    uint32_t pcodelen;
    uint32_t udfspos;
    uint32_t exprspos;
    uint32_t arraypos;
    uint32_t subqpos;
    uint32_t subqcodepos;
    uint32_t pcodepos;
    uint8_t data[8];
} IF_STMT;

/* An argument of CALL (at exprspos of the CALL record). */
typedef struct arg_descr {
    uint32_t type;
    uint16_t varno;
    uint8_t reserved0[2];
    uint32_t pcode; /* offset of the argument's expression in the code */
} ARG_DESCR;

/* Kinds of handler. hdlrNONE marks a BEGIN or END that does not open or
 * close a handler body. */
typedef enum HDLR_TYPE_E { hdlrNONE = 0, hdlrCONTINUE = 1, hdlrUNDO = 2, hdlrEXIT = 3 } HDLR_TYPE;

/* Kinds of compound block: a plain block, a savepoint (ATOMIC), the
 * routine's own transaction (TRANS, outermost only). */
typedef enum BEGIN_TYPE_E { beginSIMPLE = 0, beginATOMIC = 1, beginTRANS = 2 } BEGIN_TYPE;

/* Kinds of condition a handler takes or SIGNAL raises. */
typedef enum COND_TYPE_E {
    condUNSPECD = 0, /* RESIGNAL of the condition being handled */
    condEXCEPTION = 1,
    condWARNING = 2,
    condNOTFOUND = 3,
    condSQLSTATE = 4,
    condSQLCODE = 5,
    condNAMED = 6
} COND_TYPE;

/* Items of GET DIAGNOSTICS: 1 to 8 describe the statement, 9 to 21 a
 * condition. */
typedef enum DIAG_ITEM_E {
    diNONE = 0,
    diCMDFUNCTION = 1,
    diCMDFUNCCODE = 2,
    diDYNFUNCTION = 3,
    diDYNFUNCCODE = 4,
    diMORE = 5,
    diNUMBER = 6,
    diROWCOUNT = 7,
    diTRACTIVE = 8,
    diSQLCODE = 9,
    diSQLSTATE = 10,
    diMSGTEXT = 11,
    diMSGLEN = 12,
    diCODENAME = 13,
    diCONDIDENT = 14,
    diCONDIDNUM = 15,
    diCURNAME = 16,
    diPROCNAME = 17,
    diSOURCE = 18,
    diSTMTNUM = 19,
    diLINENUM = 20,
    diCOLNUM = 21
} DIAG_ITEM;
#define diMAXITEM diCOLNUM

/* A condition: its kind, the code of an SQLCODE condition (the code a
 * SQLSTATE condition raises otherwise), and the state text of an SQLSTATE
 * condition or the condition variable of a named one. */
typedef struct COND_VALUE_S {
    int32_t type; /* COND_TYPE */
    int32_t sqlcode;
    union {
        char sqlstate[6]; /* five characters and a NUL */
        uint16_t varno;   /* condNAMED: the condition variable */
    } v;
    uint8_t reserved0[2];
} COND_VALUE;

/* A reference to a variable: a routine variable (KIV_PROCVAR), a global
 * variable (KIV_GLOBALVAR) or, in a query, a column's type. */
typedef struct VAR_REF_S {
    uint32_t type;
    uint16_t varno;
    int16_t subno; /* array subscript expression, -1 none */
} VAR_REF;

/* One assignment of GET DIAGNOSTICS: the target and the item it takes. */
typedef struct diag_asgt {
    int32_t global; /* 1: varno is a global variable */
    uint16_t varno;
    uint8_t reserved0[2];
    int32_t code; /* DIAG_ITEM */
} DIAG_ASGT;

/* DECLARE of variables: the names one after another at data 0; at defltpos
 * (0: no default) a KIV_VALUE whose data pointer is scratch, followed by
 * its len data bytes. */
typedef struct declare_var_stmt {
    uint32_t stype; /* sqlDECLAREVAR */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint32_t data_type; /* KIV_TYPE */
    uint16_t dim;       /* array elements, 0 for a scalar */
    uint16_t prec;
    uint16_t scale;
    uint16_t novars;
    uint32_t defltpos;
    uint8_t data[8];
} DECLARE_VAR_STMT;

/* DECLARE ... CONDITION. */
typedef struct declare_cond_stmt {
    uint32_t stype; /* sqlDECLARECOND */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t vtype; /* varCONDSTATE, varCONDCODE or varCONDUSER */
    int32_t sqlcode;
    char sqlstate[6];
    char name[2];
} DECLARE_COND_STMT;

/* DECLARE ... CURSOR: the cursor name at data 0, the names of its row
 * fields at varnmspos, novars field descriptions at varspos and the
 * cursor's SELECT packet at selpos. */
typedef struct DECLARE_CUR_STMT_S {
    uint32_t stype; /* sqlDECLARECUR */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int16_t with_return;
    uint16_t novars;
    uint16_t rowvno; /* the cursor's row variable, 0xFFFF none */
    uint8_t reserved0[2];
    uint32_t varnmspos;
    uint32_t varspos;
    uint32_t selpos;
    uint8_t data[4];
} DECLARE_CUR_STMT;

/* DECLARE ... HANDLER: the handler's body follows it (statements currstmt +
 * 1 up to nextstmt - 1, ending with an END that carries the handler type);
 * a run that reaches the record goes on at nextstmt. */
typedef struct handler_stmt {
    uint32_t stype; /* sqlDECLAREHLR */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t type;      /* HDLR_TYPE */
    uint16_t currstmt; /* this record's statement number */
    uint16_t nextstmt; /* the statement after the body */
    uint16_t noconds;
    uint16_t novars; /* variables in scope at the declaration */
    uint16_t nocurs; /* cursors in scope at the declaration */
    uint8_t reserved0[2];
    COND_VALUE conds[1];
} HANDLER_STMT;

/* BEGIN of a block or a loop (scode 12, or LOOP 90, REPEAT 95, WHILE 97). */
typedef struct begin_stmt {
    uint32_t stype; /* sqlBEGIN */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t endstmt; /* the block's END */
    uint8_t reserved0[2];
    int32_t type;    /* BEGIN_TYPE */
    int32_t handler; /* HDLR_TYPE of a handler body, hdlrNONE otherwise */
    uint16_t depth;  /* nesting depth, written at run time */
    char label[2];   /* NUL-terminated; empty: no label */
} BEGIN_STMT;

/* END of a block or a loop. A LEAVE lands on the END of the block it
 * names; the END of a loop (its BEGIN's scode 90, 95 or 97) then skips the
 * back jump or test that follows it, while after the END of a plain block
 * (scode 12) the next record is already the statement after the block. */
typedef struct end_stmt {
    uint32_t stype; /* sqlEND */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t beginstmt;
    uint16_t novars; /* variables in scope before the block */
    uint16_t nocurs; /* cursors in scope before the block */
    uint8_t reserved0[2];
    int32_t handler; /* HDLR_TYPE when the END closes a handler body */
    char label[4];
} END_STMT;

/* An unconditional jump: GOTO of IF, CASE and loops, LEAVE (89) and ITERATE
 * (102) of a labelled block whose BEGIN is beginstmtno. */
typedef struct goto_stmt {
    uint32_t stype; /* sqlGOTO */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t beginstmtno;
    uint16_t gotostmt;
} GOTO_STMT;

/* OPEN and CLOSE of a cursor: its name. */
typedef struct open_close_cur_stmt {
    uint32_t stype; /* sqlCUROPEN or sqlCURCLOSE */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char name[8];
} OPEN_CLOSE_CUR_STMT;

/* FETCH: the cursor name at data 0, novars VAR_REF targets at varspos. */
typedef struct fetch_stmt {
    uint32_t stype; /* sqlCURFETCH */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    uint16_t has_rowvar; /* 1: the one target is the cursor's row variable */
    uint16_t novars;
    uint32_t varspos;
    uint8_t data[8];
} FETCH_STMT;

/* SIGNAL and RESIGNAL: the condition (condUNSPECD: RESIGNAL of the one
 * being handled) and the message text, NUL-terminated. */
typedef struct SIGNAL_STMT_S {
    uint32_t stype; /* sqlSIGNAL or sqlRESIGNAL */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    COND_VALUE cond;
    char msg[8];
} SIGNAL_STMT;

/* GET [CURRENT | STACKED] DIAGNOSTICS. */
typedef struct get_diags_stmt {
    uint32_t stype; /* sqlGETDIAGS */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t current;  /* 1 CURRENT, 0 STACKED */
    uint16_t condno;  /* 0: statement items */
    uint16_t noasgts; /* assignments at asgts */
    DIAG_ASGT asgts[1];
} GET_DIAGS_STMT;

/* PREPARE: the statement name at data 0; the text is the variable (vtype,
 * varno) or, with vtype 0, the literal after the name. */
typedef struct prepare_stmt {
    uint32_t stype; /* sqlPREPARE */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t pcode;  /* filled at run time */
    uint32_t vtype; /* KIV_PROCVAR, KIV_GLOBALVAR or 0 */
    uint16_t varno;
    uint8_t data[6];
} PREPARE_STMT;

/* EXECUTE: the statement name at data 0, novars INTO references at varpos
 * (40 bytes reserved per reference, the first 8 hold its VAR_REF). */
typedef struct execute_stmt {
    uint32_t stype; /* sqlEXECUTE */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    int32_t xcode; /* filled at run time */
    uint32_t varpos;
    uint16_t novars;
    uint8_t data[6];
} EXECUTE_STMT;

/* DEALLOCATE PREPARE: the statement name. */
typedef struct dealloc_stmt {
    uint32_t stype; /* sqlDEALLOC */
    SQL_SCODE scode;
    uint32_t pktsz;
    int32_t lineno;
    char stmtname[8];
} DEALLOC_STMT;

KIV_EXTERN_C_END

static_assert(sizeof(VAR_DESCR) == 32 && offsetof(VAR_DESCR, vtype) == 8 && offsetof(VAR_DESCR, type) == 12 &&
              offsetof(VAR_DESCR, dim) == 16 && offsetof(VAR_DESCR, prec) == 18 && offsetof(VAR_DESCR, scale) == 20 &&
              offsetof(VAR_DESCR, p) == 24);
static_assert(sizeof(STMT_DESCR) == 24 && offsetof(STMT_DESCR, pktsz) == 4 && offsetof(STMT_DESCR, pktpos) == 8 &&
              offsetof(STMT_DESCR, sxp) == 16);
ZSQL_ASSERT_HEAD(CRPROC_STMT);
static_assert(offsetof(CRPROC_STMT, ver) == 16 && offsetof(CRPROC_STMT, dbver) == 24 &&
              offsetof(CRPROC_STMT, psm_time) == 32 && offsetof(CRPROC_STMT, ptype) == 40 &&
              offsetof(CRPROC_STMT, rtype) == 44 && offsetof(CRPROC_STMT, rprec) == 48 &&
              offsetof(CRPROC_STMT, determ) == 50 && offsetof(CRPROC_STMT, result_sets) == 52 &&
              offsetof(CRPROC_STMT, ttype) == 56 && offsetof(CRPROC_STMT, noucols) == 60 &&
              offsetof(CRPROC_STMT, nooldcols) == 62 && offsetof(CRPROC_STMT, nonewcols) == 64 &&
              offsetof(CRPROC_STMT, foreachstmt) == 66 && offsetof(CRPROC_STMT, maxcurs) == 68 &&
              offsetof(CRPROC_STMT, maxhdlrs) == 70 && offsetof(CRPROC_STMT, maxvars) == 72 &&
              offsetof(CRPROC_STMT, maxnest) == 74 && offsetof(CRPROC_STMT, noglobals) == 76 &&
              offsetof(CRPROC_STMT, noargs) == 78 && offsetof(CRPROC_STMT, noRLocks) == 80 &&
              offsetof(CRPROC_STMT, noWLocks) == 84 && offsetof(CRPROC_STMT, start_line) == 88 &&
              offsetof(CRPROC_STMT, nostmts) == 92 && offsetof(CRPROC_STMT, stmtszlen) == 96 &&
              offsetof(CRPROC_STMT, stmtslen) == 100 && offsetof(CRPROC_STMT, sqlstrlen) == 104 &&
              offsetof(CRPROC_STMT, dbnmpos) == 108 && offsetof(CRPROC_STMT, filenmpos) == 112 &&
              offsetof(CRPROC_STMT, tabnmpos) == 116 && offsetof(CRPROC_STMT, oldnmpos) == 120 &&
              offsetof(CRPROC_STMT, newnmpos) == 124 && offsetof(CRPROC_STMT, varspos) == 128 &&
              offsetof(CRPROC_STMT, argnmspos) == 132 && offsetof(CRPROC_STMT, orefspos) == 136 &&
              offsetof(CRPROC_STMT, nrefspos) == 140 && offsetof(CRPROC_STMT, argspos) == 144 &&
              offsetof(CRPROC_STMT, lktabspos) == 148 && offsetof(CRPROC_STMT, stmtspos) == 152 &&
              offsetof(CRPROC_STMT, stmtpktspos) == 156 && offsetof(CRPROC_STMT, sqlstrpos) == 160 &&
              offsetof(CRPROC_STMT, systype) == 164 && offsetof(CRPROC_STMT, tag) == 168 &&
              offsetof(CRPROC_STMT, data) == 176);
ZSQL_ASSERT_HEAD(DRPROC_STMT);
static_assert(offsetof(DRPROC_STMT, if_exists) == 16 && offsetof(DRPROC_STMT, fcn_flag) == 18 &&
              offsetof(DRPROC_STMT, dbnmpos) == 20 && offsetof(DRPROC_STMT, data) == 24);
ZSQL_ASSERT_HEAD(DRTRIG_STMT);
static_assert(offsetof(DRTRIG_STMT, if_exists) == 16 && offsetof(DRTRIG_STMT, dbnmpos) == 20 &&
              offsetof(DRTRIG_STMT, data) == 24);
#define ZSQL_ASSERT_EXPR_RECORD(R, first)                                                                              \
    ZSQL_ASSERT_HEAD(R);                                                                                               \
    static_assert(offsetof(R, first) == 16 && offsetof(R, xstacksz) == 20 && offsetof(R, noudfs) == 24 &&              \
                      offsetof(R, noarrays) == 26 && offsetof(R, nosubqs) == 28 && offsetof(R, subqcodelen) == 32 &&   \
                      offsetof(R, pcodelen) == 36 && offsetof(R, udfspos) == 40 && offsetof(R, exprspos) == 44 &&      \
                      offsetof(R, arraypos) == 48 && offsetof(R, subqpos) == 52 && offsetof(R, subqcodepos) == 56 &&   \
                      offsetof(R, pcodepos) == 60 && offsetof(R, data) == 64,                                          \
                  #R " is an expression-carrying record")
ZSQL_ASSERT_EXPR_RECORD(CALL_STMT, novars);
ZSQL_ASSERT_EXPR_RECORD(IF_STMT, gotostmt);
static_assert(sizeof(ARG_DESCR) == 12 && offsetof(ARG_DESCR, varno) == 4 && offsetof(ARG_DESCR, pcode) == 8);

static_assert(sizeof(COND_VALUE) == 16 && offsetof(COND_VALUE, sqlcode) == 4 && offsetof(COND_VALUE, v) == 8);
static_assert(sizeof(VAR_REF) == 8 && offsetof(VAR_REF, varno) == 4 && offsetof(VAR_REF, subno) == 6);
static_assert(sizeof(DIAG_ASGT) == 12 && offsetof(DIAG_ASGT, varno) == 4 && offsetof(DIAG_ASGT, code) == 8);
ZSQL_ASSERT_HEAD(DECLARE_VAR_STMT);
static_assert(offsetof(DECLARE_VAR_STMT, data_type) == 16 && offsetof(DECLARE_VAR_STMT, dim) == 20 &&
              offsetof(DECLARE_VAR_STMT, prec) == 22 && offsetof(DECLARE_VAR_STMT, scale) == 24 &&
              offsetof(DECLARE_VAR_STMT, novars) == 26 && offsetof(DECLARE_VAR_STMT, defltpos) == 28 &&
              offsetof(DECLARE_VAR_STMT, data) == 32);
ZSQL_ASSERT_HEAD(DECLARE_COND_STMT);
static_assert(offsetof(DECLARE_COND_STMT, vtype) == 16 && offsetof(DECLARE_COND_STMT, sqlcode) == 20 &&
              offsetof(DECLARE_COND_STMT, sqlstate) == 24 && offsetof(DECLARE_COND_STMT, name) == 30);
ZSQL_ASSERT_HEAD(DECLARE_CUR_STMT);
static_assert(offsetof(DECLARE_CUR_STMT, with_return) == 16 && offsetof(DECLARE_CUR_STMT, novars) == 18 &&
              offsetof(DECLARE_CUR_STMT, rowvno) == 20 && offsetof(DECLARE_CUR_STMT, varnmspos) == 24 &&
              offsetof(DECLARE_CUR_STMT, varspos) == 28 && offsetof(DECLARE_CUR_STMT, selpos) == 32 &&
              offsetof(DECLARE_CUR_STMT, data) == 36);
ZSQL_ASSERT_HEAD(HANDLER_STMT);
static_assert(offsetof(HANDLER_STMT, type) == 16 && offsetof(HANDLER_STMT, currstmt) == 20 &&
              offsetof(HANDLER_STMT, nextstmt) == 22 && offsetof(HANDLER_STMT, noconds) == 24 &&
              offsetof(HANDLER_STMT, novars) == 26 && offsetof(HANDLER_STMT, nocurs) == 28 &&
              offsetof(HANDLER_STMT, conds) == 32);
ZSQL_ASSERT_HEAD(BEGIN_STMT);
static_assert(offsetof(BEGIN_STMT, endstmt) == 16 && offsetof(BEGIN_STMT, type) == 20 &&
              offsetof(BEGIN_STMT, handler) == 24 && offsetof(BEGIN_STMT, depth) == 28 &&
              offsetof(BEGIN_STMT, label) == 30);
ZSQL_ASSERT_HEAD(END_STMT);
static_assert(offsetof(END_STMT, beginstmt) == 16 && offsetof(END_STMT, novars) == 18 &&
              offsetof(END_STMT, nocurs) == 20 && offsetof(END_STMT, handler) == 24 && offsetof(END_STMT, label) == 28);
ZSQL_ASSERT_HEAD(GOTO_STMT);
static_assert(sizeof(GOTO_STMT) == 20 && offsetof(GOTO_STMT, beginstmtno) == 16 && offsetof(GOTO_STMT, gotostmt) == 18);
ZSQL_ASSERT_HEAD(OPEN_CLOSE_CUR_STMT);
static_assert(offsetof(OPEN_CLOSE_CUR_STMT, name) == 16);
ZSQL_ASSERT_HEAD(FETCH_STMT);
static_assert(offsetof(FETCH_STMT, has_rowvar) == 16 && offsetof(FETCH_STMT, novars) == 18 &&
              offsetof(FETCH_STMT, varspos) == 20 && offsetof(FETCH_STMT, data) == 24);
ZSQL_ASSERT_HEAD(SIGNAL_STMT);
static_assert(offsetof(SIGNAL_STMT, cond) == 16 && offsetof(SIGNAL_STMT, msg) == 32);
ZSQL_ASSERT_HEAD(GET_DIAGS_STMT);
static_assert(offsetof(GET_DIAGS_STMT, current) == 16 && offsetof(GET_DIAGS_STMT, condno) == 20 &&
              offsetof(GET_DIAGS_STMT, noasgts) == 22 && offsetof(GET_DIAGS_STMT, asgts) == 24);
ZSQL_ASSERT_HEAD(PREPARE_STMT);
static_assert(offsetof(PREPARE_STMT, pcode) == 16 && offsetof(PREPARE_STMT, vtype) == 20 &&
              offsetof(PREPARE_STMT, varno) == 24 && offsetof(PREPARE_STMT, data) == 26);
ZSQL_ASSERT_HEAD(EXECUTE_STMT);
static_assert(offsetof(EXECUTE_STMT, xcode) == 16 && offsetof(EXECUTE_STMT, varpos) == 20 &&
              offsetof(EXECUTE_STMT, novars) == 24 && offsetof(EXECUTE_STMT, data) == 26);
ZSQL_ASSERT_HEAD(DEALLOC_STMT);
static_assert(offsetof(DEALLOC_STMT, stmtname) == 16);

#endif /* KIV_ZSQL_ZSQL_ROUTINE_H */
