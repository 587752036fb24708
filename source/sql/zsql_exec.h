/*
 * zsql_exec.h - the run-time state of one executing statement (STMT_EXEC):
 * what the executors, the evaluator and the transaction layer share while
 * a statement runs. One state is built per executing statement and one per
 * subquery, zero-filled in the statement's execution tag (exectag), and
 * freed with that tag when the statement is executed again, closed or
 * freed.
 *
 * The state points into the statement packet for everything the compiler
 * laid out (result columns, FROM tables, arrays, column references, sort
 * fields, the expression code); what changes per execution (the value
 * stack, the current row, the plan steps, the grouping and sort state, the
 * lock lists) is its own.
 *
 * The evaluator's value stack holds xstacksz values (the packet's): the
 * compiler computes the deepest stack its code needs, and the evaluator
 * never pushes beyond it.
 *
 * Records of machinery that later parts of the executor complete (the
 * grouping descriptor, aggregate executors and values, large-object
 * columns, user-defined function references, subquery links, the result
 * cursor, the external sort) are declared here by name only until then.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_ZSQL_EXEC_H
#define KIV_ZSQL_ZSQL_EXEC_H

#include <stdint.h>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"
#include "sql/zsql_trans.h"

KIV_EXTERN_C_BEGIN

/* The phase an expression runs in. eeeEvaluate runs EVAL_COLUMNS ..
 * EVAL_HAVING; the last three are used by direct callers of eeeEvalExpr. */
typedef enum eval_type {
    EVAL_COLUMNS = 1,
    EVAL_GROUP = 2,
    EVAL_AGGREGATES = 3,
    EVAL_AGGRESULTS = 4,
    EVAL_WHERE = 5,
    EVAL_TABCOND = 6,
    EVAL_HAVING = 7,
    EVAL_ASGT = 8,
    EVAL_IF = 9,
    EVAL_RETURN = 10
} EVAL_TYPE;

/* Truth values on the value stack: SMALLINT values read through vt.i16v. */
#define ZSQL_TRUE 1
#define ZSQL_FALSE 0
#define ZSQL_UNKNOWN (-1)

/* Grouping state of a query. */
typedef enum GR_STAT_E { grINITIAL = 0, grSAME = 1, grDIFFERENT = 2, grEND = 3 } GR_STAT;

/* Completed by the parts of the executor that own them. */
struct GB_DESCR_S;
struct CALC_EXEC_S;
struct CALC_DATA_S;
struct BLOB_DATA_S;
struct UDF_INFO_S;
struct SUBQ_INFO_S;
struct ZSQL_CURSOR_S;
struct LIKE_CACHE_S; /* values/like.h */

typedef struct STMT_EXEC_S {
    KIV_STMT hstmt;
    STMT_TYPE stype;   /* a subquery's state is built as sqlSELECT */
    void *ssp;         /* the packet: SELECT_STMT or MOD_STMT head */
    KIV_VALUE *xstack; /* xstacksz values */
    int16_t stepno;
    uint64_t totrows;
    uint64_t norawrows;
    RCOL_DATA *rcols;      /* in the packet */
    TABLE_ACCESS *tabdata; /* in the packet */
    ARRAY_DATA *arrays;    /* in the packet */
    XP_STEP *xplan;        /* private copy of the packet's plan */
    char *cursorName;
    GR_STAT grstat;
    int16_t grhaving;
    int16_t *groupcols;
    uint32_t nogroups;
    struct GB_DESCR_S *grdescr;
    KIV_VALUE *grkey;
    KIV_VALUE *grkeytemp;
    uint32_t gid;
    struct CALC_EXEC_S *calcfcns;
    PSP_MEMTAG sorttag;
    bool sorting;
    void *hSort;      /* the external sort's control block */
    SORTDESCR *pSort; /* in the packet */
    uint8_t *sortrec;
    uint8_t *distrec;
    uint8_t *key;
    uint64_t start_time;
    KIV_VALUE *row;  /* the current result row, norcols values */
    TCOL_REF *tcols; /* in the packet, with each column's current value */
    struct BLOB_DATA_S *blobs;
    uint8_t *pcode; /* the packet's expression code */
    struct CALC_DATA_S **calcvals;
    struct UDF_INFO_S *udfrefs;
    int16_t nullaggr;
    struct STMT_EXEC_S **subqs;
    struct SUBQ_INFO_S *subqp; /* a subquery's link to its outer query; NULL otherwise */
    char *imp_txid;            /* the query's read-lock record, "%p" of this state */
    struct ZSQL_CURSOR_S *cursor;
    bool cursorOpen;
    TRANS_DATA *pTrans;
    uint16_t noTrans;
    int16_t curr_tcol;
    bool fetchingColumns;           /* the evaluator is computing the result columns for a column read */
    struct LIKE_CACHE_S *likecache; /* constant LIKE patterns compiled in this execution */
} STMT_EXEC;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_ZSQL_EXEC_H */
