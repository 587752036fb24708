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
 * The records of the executor's machinery are here too: the grouping
 * descriptor and its groups, the aggregate executors and DISTINCT sets,
 * large-object columns, the functions bound for an execution, a
 * subquery's link to its outer query, and the result cursor.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_ZSQL_EXEC_H
#define KIV_ZSQL_ZSQL_EXEC_H

#include <stdint.h>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "base/paging/cbtree.h"
#include "base/paging/sort.h"
#include "kivsql.h"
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

struct STMT_EXEC_S;
struct LIKE_CACHE_S; /* values/like.h */
/* The ids of the rows an UPDATE changes, read before the first change
 * (exec/update_delete_exec.cpp). */
typedef struct MOD_ROWS_S MOD_ROWS;
struct RESULT_STATE_S; /* exec/result_state.h */

/* A value's type and length: an aggregate's running value, a group
 * column. */
typedef struct VAL_DESCR_S {
    uint32_t type; /* KIV_TYPE */
    uint32_t reserved0;
    uint64_t len;
} VAL_DESCR;

/* The DISTINCT set of one aggregate call: entries DISTKEY ordered by group
 * id, then by value, in the cached B-tree "distinct". */
typedef struct DISTDATA_S {
    B_CBT hCbt;
    PSP_MEMTAG disttag; /* the entries and their data */
    uint32_t type;      /* KIV_TYPE of the argument */
    uint64_t len;       /* the argument's length */
} DISTDATA;

/* An entry of a DISTINCT set. */
typedef struct DISTKEY_S {
    uint32_t gid; /* group id; 0 outside grouping */
    KIV_VALUE val;
} DISTKEY;

/* The executor of one aggregate call of a query. */
typedef struct CALC_EXEC_S {
    uint32_t fcode; /* FCN_CODE: 1001..1012 built in, 2000 + n user-defined */
    KIV_STMT hstmt;
    uint32_t argxpos;    /* code position of the argument; 0 = none (COUNT(*)) */
    DISTDATA *pDistinct; /* a DISTINCT aggregate's set; NULL otherwise */
    VAL_DESCR *vals;     /* built-in: one per running value */
    uint16_t novals;     /* running values of a built-in aggregate */
    uint32_t ctxlen;     /* a module's aggregate: bytes of its function context (its running value) */
} CALC_EXEC;

/* An aggregate's executor, in the form of an evaluator operation: for
 * aggregate call calcno of sxp, accumulate the argument at sp (the top is
 * left as it is), or push the call's result at sp + 1 and return it. */
typedef KIV_VALUE *(*AGG_EXEC_FCN)(KIV_VALUE *sp, int16_t calcno, struct STMT_EXEC_S *sxp);

/* One row of the built-in aggregates' table, indexed by code - 1000. A
 * row whose executors are NULL has none in this build: running it raises
 * eNOTIMPLEMENTED. */
typedef struct AGG_DEFN_S {
    const char *name;
    uint32_t rtype;        /* declared result type; 0 = the argument's */
    uint16_t novals;       /* running values */
    uint32_t calctypes[3]; /* types of the running values; 0 = the argument's */
    AGG_EXEC_FCN accumulate;
    AGG_EXEC_FCN result;
} AGG_DEFN;

/* One slot of the groups' hash: a group and the hash of its values (rec
 * NULL: the slot is free). */
typedef struct GB_HASH_SLOT_S {
    uint64_t hash;
    struct GROUPBY_REC_S *rec;
} GB_HASH_SLOT;

/* The hashed GROUP BY: groups (GROUPBY_REC) in the cached B-tree
 * "groupby", which gives them their order. In front of it an open hash of
 * the groups with integer or NULL values, which finds a row's group
 * without the tree's search: it holds the tree's own group records, so it
 * serves only while no group has left memory (hstale, set by the cache's
 * zapper, until the groups are reset). */
typedef struct GB_DESCR_S {
    B_CBT grbt;
    uint16_t nocols;  /* group columns */
    uint16_t nocalcs; /* aggregates */
    VAL_DESCR *grcols;
    CALC_EXEC *grcalcs; /* the state's calcfcns */
    uint32_t slotlen;
    KIV_STMT hstmt;
    GB_HASH_SLOT *hslots; /* hcap slots (a power of two), or NULL */
    uint32_t hcap;
    uint32_t hcount; /* slots in use, at most half of hcap */
    uint32_t hstale; /* a group left memory: the hash is not used */
} GB_DESCR;

/* A group of the hashed GROUP BY. */
typedef struct GROUPBY_REC_S {
    KIV_VALUE *grcolvals; /* nocols values */
    void **calcvals;      /* per aggregate: running values or a UDF context */
    uint32_t gid;
} GROUPBY_REC;

/* A large-object column of the current row: a core cursor on its row and
 * the read offset. */
typedef struct BLOB_DATA_S {
    KIV_CURSOR cursor;
    uint64_t offset;
} BLOB_DATA;

/* A function of a connection's module bound for one execution. */
typedef struct C_UDF_INFO_S {
    const UDFLOADTABLE *pUdfEntry;
    int16_t dirty; /* the init callback has run */
    uint32_t szCtx;
    void *regCtx;
    void *ctx;
} C_UDF_INFO;

/* A function a statement calls by name, bound at execution: a module's
 * function or a stored function. (The compiler's record of a referenced
 * function, UDF_INFO of sql_parse.h, is another thing.) */
typedef struct UDF_EXEC_S {
    char *name;
    int16_t determ;
    bool c_based; /* a module's function; else a stored one */
    KIV_VALUE result;
    union {
        C_UDF_INFO c_udf;
        void *s_udf; /* the stored function's entry */
    } i;
} UDF_EXEC;

/* How a subquery's results are cached between runs. */
typedef enum SQ_BTREE_FLAG_E { SQ_NO_BTREE = 0, SQ_NON_CORRELATED_BTREE = 1, SQ_CORRELATED_BTREE = 2 } SQ_BTREE_FLAG;

/* A subquery's link to its outer query. */
typedef struct SUBQ_INFO_S {
    struct STMT_EXEC_S *outerq;
    bool execflag;
    int16_t pred;
    uint32_t type; /* KIV_TYPE of the first result column */
    bool hasnull;
    PSP_MEMTAG mtag; /* cached results */
    uint16_t subqsize;
    KIV_VALUE val;
    uint16_t noouterrefs;
    OUTER_REF *orefs;
    B_CBT hCbt; /* result cache: "subq_nc" or "subq_c" */
} SUBQ_INFO;

/* A database named in a packet, bound to the connection's open databases. */
typedef struct PACKED_DBINFO_S {
    char *name;
    ZSQL_DBID dbno; /* -1: not open */
} PACKED_DBINFO;

/* The result cursor of a query (rows read by the fetch calls). */
typedef struct ZSQL_CURSOR_S {
    ZSQL_CURSOR_TYPE type;
    struct STMT_EXEC_S *sxp;
    bool updateable;
    B_CBT cbtRows; /* a static cursor's row cache */
    void *pRowset; /* ZSQL_ROW array */
    uint32_t rowsetMax;
    uint32_t rowsetSize;
    uint32_t rowCount;
    int64_t startPos;
    uint64_t curPos; /* last row delivered; 0 before the first, all ones after the last */
    uint64_t lastResultRow;
    uint16_t usColCount;
    bool tfsDone;
    uint16_t flags;
    PSP_MEMTAG tag; /* the rowset's values; NULL until the first rowset fetch */
    PSP_MEMTAG cbtTag;
} ZSQL_CURSOR;

typedef struct ROW_CHECKS_S ROW_CHECKS;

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
    GB_DESCR *grdescr;
    KIV_VALUE *grkey;
    KIV_VALUE *grkeytemp;
    uint32_t gid;
    CALC_EXEC *calcfcns;
    PSP_MEMTAG sorttag;
    bool sorting;
    B_SORTCB hSort;   /* the external sort */
    SORTDESCR *pSort; /* in the packet */
    uint8_t *sortrec;
    uint8_t *distrec;
    uint8_t *key;
    uint64_t start_time;
    KIV_VALUE *row;  /* the current result row, norcols values */
    TCOL_REF *tcols; /* in the packet, with each column's current value */
    BLOB_DATA *blobs;
    uint8_t *pcode;  /* the packet's expression code */
    void **calcvals; /* per aggregate: its running values (KIV_VALUE array) or a UDF's context */
    UDF_EXEC *udfrefs;
    int16_t nullaggr;
    struct STMT_EXEC_S **subqs;
    SUBQ_INFO *subqp; /* a subquery's link to its outer query; NULL otherwise */
    char *imp_txid;   /* the query's read-lock record, "%p" of this state */
    ZSQL_CURSOR *cursor;
    bool cursorOpen;
    TRANS_DATA *pTrans;
    uint16_t noTrans;
    int16_t curr_tcol;
    bool fetchingColumns;            /* the evaluator is computing the result columns for a column read */
    struct LIKE_CACHE_S *likecache;  /* constant LIKE patterns compiled in this execution */
    uint8_t *stepmatched;            /* per plan step: an outer-join step accepted a row for the current outer row */
    uint64_t limitms;                /* a time LIMIT in milliseconds for this execution */
    uint32_t keylen;                 /* bytes of key */
    struct RESULT_STATE_S *resstate; /* the result rows' own: sort record layout, group keys */
    MOD_ROWS *modrows;               /* an UPDATE that walks a key it changes: its rows, by id */
    struct ROW_CHECKS_S *rowChecks;  /* an INSERT's or UPDATE's CHECK constraints in this execution */
    /* A statement of a transaction whose only change is one atomic core
     * call runs without its savepoint "$SQLTRANS" while this is set: its
     * end releases none and its failure rolls none back. Set before the
     * statement's start, cleared when the savepoint is taken after all. */
    bool savepointDeferred;
} STMT_EXEC;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_ZSQL_EXEC_H */
