/*
 * zsql_routine.h - the records of routine packets: the stored routine or
 * trigger (CRPROC_STMT_S) with its argument and statement descriptions,
 * DROP PROCEDURE and DROP TRIGGER, and the expression-carrying statements
 * of routine bodies (assignment, CALL, IF, RETURN).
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

/* VAR_DESCR and STMT_DESCR, the argument and statement descriptions, are
 * public (kivsqltypes.h): generated routine source defines them. */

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
 * statement to go to when the condition fails in place of novars. */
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

#endif /* KIV_ZSQL_ZSQL_ROUTINE_H */
