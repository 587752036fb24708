/*
 * sql_parse.h - the records of an SQL parse: the position and value of a
 * grammar symbol (YYTOKPOS, YYSTYPE), the stack of open query blocks and
 * PARSE_STATE, the one parse state of a statement that the lexer
 * (lexer/ssc_lex.h) and the grammar's actions (compiler/sql_compiler.h)
 * read and write.
 *
 * Ownership: a statement's PARSE_STATE and its parser record live in
 * stmthndltag and last as long as the statement; everything built during a
 * parse (token texts, lists, query blocks) lives in parsetag, which the
 * statement empties after each compilation, successful or not. Packets go
 * to the statement's stmttag.
 *
 * Values on the parser's stacks are copied by size, so YYSTYPE is plain
 * data: pointers into parsetag, never objects that own memory.
 *
 * The record tags carry an SQL_ prefix; the DDL compiler has records of its
 * own under the same typedef names, and the two never meet in one
 * translation unit.
 *
 * C++ only (it embeds engine records).
 */
#ifndef KIV_ZSQL_SQL_PARSE_H
#define KIV_ZSQL_SQL_PARSE_H

#include "ddl/ddl_fcn_codes.h"
#include "kivbcdtypes.h"
#include "kivtypes.h"
#include "base/parse/lexer.h"
#include "base/parse/yyparse.h"
#include "sql/sql_expr.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* YYTOKPOS, a phrase's position, is the shared lexer's (parse/lexer.h). */

/* A binary literal: its length and bytes (parsetag). */
typedef struct SQL_BIN_VAL_S {
    uint32_t len;
    uint8_t *data;
} BIN_VAL;

/* A function keyword: the text (parsetag), the number of values it takes
 * (1 for an aggregate) and its code. fname comes first, so the keyword's
 * text reads the same through tid. */
typedef struct SQL_FCN_TOK_S {
    char *fname;
    uint16_t noitems;
    FCN_CODE fcode;
} FCN_TOK;

/* The value of one grammar symbol. */
typedef struct SQL_YYSTYPE_S {
    YYTOKPOS pos;
    union {
        /* filled by the lexer */
        char *tid;       /* IDENTIFIER and keywords without a function code */
        FCN_TOK tfcn;    /* keywords with a function code */
        int16_t ti16;    /* INT16_LITERAL */
        int32_t ti32;    /* INT32_LITERAL */
        int64_t ti64;    /* INT64_LITERAL */
        uint64_t tu64;   /* UINT64_LITERAL */
        double tdouble;  /* DOUBLE_LITERAL */
        char *tstr;      /* STRING_LITERAL: the text without its quotes */
        KIV_BCD_T *tbcd; /* DECIMAL_LITERAL */
        BIN_VAL tbin;    /* BINARY_LITERAL */
        char tchar;      /* single characters */
        /* set by the grammar's actions */
        int32_t tbool;   /* a flag of a phrase (IF [NOT] EXISTS, UNIQUE) */
        EXPR_PTR texpr;  /* an expression, predicate or list (sql_expr.h) */
        KIV_VALUE tval;  /* a literal until it becomes a leaf; payloads in parsetag */
        uint32_t tsqlt;  /* the KIV_TYPE a CONVERT converts to */
        OP_CODE topcode; /* an operator (comparison, [NOT] LIKE, [NOT] IN, [NOT] BETWEEN) */

        /* set by the query rules */
        struct SELECT_DATA_S *tselect; /* a compiled subquery's block */
        ZSQL_LIST *tlist;              /* a clause's list: ORDER BY, GROUP BY, USING, FOR UPDATE OF */
        void *tptr;                    /* a routine phrase's record (a condition value) */
    } tok;
} YYSTYPE;

struct PARSE_STATE_S;

/* A column reference of a query block (tcols). */
typedef struct CREF_DATA_S {
    char *tabname; /* the qualifier as written, or NULL */
    char *colname;
    char *keyname;
    uint32_t type;      /* KIV_TYPE */
    uint16_t dbno;      /* 65535: not resolved */
    int16_t tabdataNdx; /* table entry; -2: none */
    uint16_t tblNdx;    /* 65535: not resolved */
    uint16_t colNdx;    /* 65535: not resolved */
    int16_t outerref;   /* index into orefs when the column belongs to an enclosing block, else -1 */
    int16_t rsltref;    /* -1 */
    uint16_t accmap;
    uint16_t refstate; /* the block's state when the reference was made */
} CREF_DATA;

/* A result column of a query block (rcols). */
typedef struct EXPR_DATA_S {
    uint16_t colno; /* its position */
    int16_t tcolno; /* the column reference of a plain column, -1 for an expression */
    char *name;     /* column name or alias */
    char *hdg;      /* heading text */
    bool hide_col;
    EXPR_PTR expr;
} EXPR_DATA;

/* A function referenced by name in a query block (udfrefs): a function of
 * a connection's module, a stored function or a system function. */
typedef struct UDF_INFO_S {
    char *name;
    int16_t determ;   /* 1: deterministic */
    int16_t c_based;  /* a function of a module */
    int16_t is_agg;   /* a module aggregate */
    int16_t sysfcn;   /* 1-based entry of the system functions; 0 otherwise */
    uint32_t udfType; /* KIV_TYPE of the result as the function declares it */
    void *udf_entry;  /* the module's entry; NULL for other kinds */
    void *udf_ctx;    /* the module's registration context */
    uint32_t ctxsize; /* bytes of the per-call context the module asks for */
    void *proc;       /* the stored routine; NULL for other kinds */
} UDF_INFO;

/* An ORDER BY or GROUP BY item: its 1-based result column and its order
 * ('a' ascending, anything else descending). */
typedef struct SORT_COL_S {
    int16_t rcolno;
    char order;
} SORT_COL;

/* A column named by FOR UPDATE OF: tcolno and rcolno stay -1 until the
 * name is matched against the result columns. */
typedef struct FORUPD_COL_S {
    char *name;
    int16_t tcolno;
    int16_t rcolno;
} FORUPD_COL;

/* A query's row limit: amount in unit (uNONE: no limit). */
typedef struct ROW_LIMITS_S {
    uint64_t amount;
    LIMIT_UNIT unit;
} ROW_LIMITS;

/* Bits of a query block's usingkey. */
#define ZSQL_UK_GROUPBY 0x1u /* GROUP BY ... USING KEY */
#define ZSQL_UK_ORDERBY 0x2u /* ORDER BY ... USING KEY */

/* A query block: the records of one SELECT (or the block of another
 * statement whose expressions are compiled) while it is compiled. The
 * expression constructors (compiler/expr_compile.h) read the clause bits
 * of state and the column and result tables, and count into it what the
 * optimizer and the executor will need; emission appends to xbuf.
 * Allocated zero-filled in the parse tag; xstackmax and xstackcur start
 * at ZSQL_XSTACK_INITIAL; the emission of each expression starts xstackcur
 * from ZSQL_XSTACK_BASE. */
typedef struct SELECT_DATA_S {
    struct PARSE_STATE_S *psp;
    uint32_t stype; /* STMT_TYPE of the statement the block belongs to */
    uint16_t flags; /* ZSQL_SF_ bits (zsql_packets.h) */
    uint32_t state; /* ZSQL_BLK_ bits: the clause being parsed */
    char file[256]; /* the position reported with errors */
    int32_t line;
    int32_t column;
    uint16_t selstar; /* the select list is "*" */
    uint16_t maxtcols;
    uint16_t notcols;
    CREF_DATA *tcols; /* column references (OP_READ's int16), grown by 25 */
    int16_t tabseqno;
    int16_t ojcount;
    int16_t lastoj;
    uint16_t maxtabs;
    uint16_t notabs;
    TABLE_ACCESS *tabdata; /* the tables of the FROM list (stepno orders outer joins) */
    EXPR_PTR whereexpr;
    uint16_t maxrcols;
    uint16_t norcols;
    EXPR_DATA *rcols; /* result columns, grown by 20 */
    uint16_t noudfs;
    uint16_t maxudfs;
    UDF_INFO *udfrefs; /* functions referenced by name, grown by 5 */
    EXPR_PTR having;
    int16_t noexps; /* predicates, for the optimizer */
    uint16_t nocalcs;
    uint16_t maxcalcs;
    CALC_INFO *calcfcns; /* aggregates, grown by 5 */
    EXPR_PTR *calcargs;  /* their argument expressions (empty for COUNT(*)) */
    int16_t nodistincts;
    uint16_t where_pos;  /* code offset behind OP_WHERE_BEGIN */
    uint16_t having_pos; /* code offset behind OP_HAVING_BEGIN */
    uint16_t xstackmax;  /* deepest evaluation stack the code needs */
    uint16_t xstackcur;  /* the depth at the point of the code being emitted */
    uint32_t xbufmax;    /* bytes allocated at xbuf */
    uint16_t xbuflen;    /* bytes of code: one block's code is at most 65,535 bytes */
    uint8_t *xbuf;       /* the code (parse tag) */
    uint16_t noouterrefs;
    uint16_t maxorefs;
    OUTER_REF *orefs;             /* outer references, grown by 5 */
    struct SELECT_DATA_S *outerq; /* the enclosing block of a subquery */
    uint16_t maxsubqs;
    uint16_t nosubqs;
    struct SELECT_DATA_S **subqs; /* nested blocks, grown by 4 */
    uint16_t noarrays;
    ARRAY_DATA *arrays; /* array descriptors, one per OP_ARRAY (array number) */
    /* What the query grammar, the prescan and the query compiler add. */
    int16_t tabscanerror;  /* the FROM prescan did not read the whole FROM list */
    uint16_t usingkey;     /* ZSQL_UK_ bits */
    EXPR_PTR *tabexprs;    /* per-table conditions (optimizer) */
    EXPR_PTR *onexprs;     /* per table entry: the ON conjuncts of the outer join whose inner table it is (those
                              that read it), tested at its step; NULL when the block has no outer-join ON */
    char *cursorName;      /* the cursor of WHERE CURRENT OF */
    RCOL_DATA *ucols;      /* UPDATE targets */
    ZSQL_LIST *forupdcols; /* FORUPD_COL of FOR UPDATE OF, or NULL */
    uint16_t hdgslen;      /* bytes of the headings area */
    ROW_LIMITS limits;
    uint16_t nosortcols;
    int16_t *sortcols;    /* +c ascending, -c descending; c the 1-based result column */
    ZSQL_LIST *grouplist; /* SORT_COL of GROUP BY, or NULL */
    uint16_t nogroupcols;
    int16_t *groupcols; /* 1-based result columns */
    int16_t nogrsort;
    int16_t nosort;
    int16_t nosteps;
    int16_t valseqno;   /* INSERT: the column being given a value */
    int16_t *valcrefs;  /* INSERT: value cross-references */
    void *subqpkt;      /* a compiled subquery's packet (SELECT_STMT) */
    void *optdp;        /* the optimizer's record */
    XP_STEP *xplan;     /* the plan steps: notabs, or one without tables */
    uint32_t xplanvlen; /* bytes of the plan's value lists */
    uint16_t noarefexprs;
    uint16_t maxarefexprs;
    EXPR_PTR *arefexprs; /* array reference expressions */
} SELECT_DATA;

/* The least evaluation stack, in values, a block's packet gets; the code
 * emitted raises it to the deepest point it reaches. */
#define ZSQL_XSTACK_INITIAL 5
/* The depth each expression's code starts from: the base slot, which the
 * evaluator sets before every phase. */
#define ZSQL_XSTACK_BASE 1

/* Bits of a query block's state. */
#define ZSQL_BLK_SELECT_LIST 0x0001u /* its select list is being parsed */
#define ZSQL_BLK_FROM_WHERE 0x0002u  /* its FROM list, WHERE or a trigger's WHEN condition is being parsed */
#define ZSQL_BLK_WHEN 0x0004u        /* a trigger's WHEN condition is being parsed */
#define ZSQL_BLK_OJ_LEFT 0x0008u     /* the ON condition of an outer join, the left side preserved */
#define ZSQL_BLK_OJ_RIGHT 0x0010u    /* the ON condition of an outer join, the right side preserved */
#define ZSQL_BLK_HAVING 0x0020u      /* its HAVING condition is being parsed */
#define ZSQL_BLK_CURRENT_OF 0x0040u  /* WHERE CURRENT OF */
#define ZSQL_BLK_SUBQUERY 0x0080u    /* the block is a subquery */
#define ZSQL_BLK_ON 0x0100u          /* an ON join condition is pending */

/* One open query block; the top of the stack is the current block. */
typedef struct SEL_STACK_S {
    struct SEL_STACK_S *next;
    SELECT_DATA *sdp;
} SEL_STACK;

/* Bits of PARSE_STATE's phase. */
#define ZSQL_PH_PROCEDURE 0x0001u /* a stored procedure is being compiled */
#define ZSQL_PH_TRIGGER 0x0002u   /* a trigger is being compiled */
#define ZSQL_PH_PRESCAN 0x0020u   /* the FROM prescan of the current query block has run */
#define ZSQL_PH_TARGET 0x0040u    /* the target table of INSERT or IMPORT is set up */
#define ZSQL_PH_SUBQUERY 0x0080u  /* (prescan state only) inside a subquery */
#define ZSQL_PH_FUNCTION 0x0100u  /* a stored function is being compiled */
#define ZSQL_PH_DECLARE 0x0200u   /* a DECLARE is being parsed */
#define ZSQL_PH_CASE 0x0400u      /* the operand of a routine's CASE statement is being parsed */
#define ZSQL_PH_ARRAY 0x1000u     /* inside an ARRAY[...] constructor */

/* A column that names resolve to in a parse of one expression or condition
 * (sqlParseExpression), until the query compiler resolves them against the
 * tables of a FROM list. */
typedef struct REF_COLUMN_S {
    const char *table; /* the qualifier it answers to, or NULL */
    const char *name;  /* compared without regard to case */
    uint32_t type;     /* KIV_TYPE */
    uint16_t elts;     /* declared element count of an array column; 0 for a scalar */
} REF_COLUMN;

/* The routine being compiled (PARSE_STATE's proc_c), in the parse tag
 * from the routine's head to its end. Variables are numbered in procvars:
 * the arguments first (for a trigger the OLD row's column variables, then
 * the NEW row's), then what the body declares. The body's statement
 * packets (stmttag) are collected in stmts in execution order. */
typedef struct PROC_DATA_S {
    char *dbname; /* the routine's database as named, or NULL */
    char *name;
    const char *nameWritten; /* name in the statement's own case (a quoted one as it is) */
    struct OPEN_DB_S *odp;   /* the database the routine belongs to, once known */
    /* triggers */
    int32_t trigtype; /* TRIG_EVENT */
    char *tabname;
    uint16_t tabndx;
    uint16_t nocols;     /* active columns of the trigger's table */
    ZSQL_LIST *upd_cols; /* names of UPDATE OF, or NULL */
    char *oldrow;        /* the OLD and NEW aliases, or NULL */
    char *newrow;
    uint16_t no_oldrefs; /* the column variables the body uses */
    uint16_t no_newrefs;
    uint16_t *oldrefs; /* nocols slots each */
    uint16_t *newrefs;
    char for_each; /* 'r' row trigger, 's' statement trigger */
    /* functions */
    uint32_t rettype;
    uint16_t retprec;
    int16_t globalrefs;   /* the body reads or writes a global variable */
    int16_t has_modstmts; /* the body modifies data */
    int16_t language_sql;
    uint16_t result_sets;
    uint16_t active_hdlrs;
    uint16_t currstmt; /* number of the next statement */
    uint16_t noargs;
    uint16_t novars;
    uint16_t maxvars; /* slots of procvars */
    char *filename;
    int32_t lineno;
    VAR_DESCR *procvars;
    uint16_t nostmts;
    uint16_t maxstmts;
    void **stmts;
    void *whenstmt; /* the IF record of a trigger's WHEN condition, or NULL */
    /* Compound bodies (compiler/proc_compile.h): variables, cursors and
     * handlers in scope, the open blocks, IF chains and FOR loops. */
    uint16_t hiwvars;  /* most variables in scope at once: the packet's maxvars */
    uint16_t nocurs;   /* cursors in scope */
    uint16_t hiwcurs;  /* most cursors in scope at once */
    uint16_t maxcursl; /* slots of cursors */
    struct PROC_CURSOR_S *cursors;
    uint16_t nohdlrs;  /* handlers in scope */
    uint16_t tothdlrs; /* handlers declared: the packet's maxhdlrs */
    uint16_t maxhdlrsl;
    void **handlers; /* HANDLER_STMT records in scope, oldest first */
    uint16_t noblocks;
    uint16_t maxblocks;
    struct PROC_BLOCK_S *blockstack;
    struct PROC_IF_S *ifstack;
    struct PROC_FOR_S *forstack;
    struct PROC_TXNAL_S *txnal; /* a transaction routine's tables, or NULL */
} PROC_DATA;

/* The tables a transaction routine uses (its outermost block is BEGIN
 * TRANSACTION): all in one database, each read or written. */
typedef struct PROC_TXNAL_S {
    char *dbname; /* the database of the first table recorded, or NULL */
    uint16_t noRLocks;
    uint16_t noWLocks;
    uint16_t norefs;
    uint16_t maxrefs;
    LOCK_ENTRY *pTabRefs; /* type lockREAD or lockWRITE, in order recorded */
} PROC_TXNAL;

/* The parse state of a statement. */
typedef struct PARSE_STATE_S {
    KIV_SQL hdbc;
    KIV_STMT hstmt;
    uint32_t state; /* reset before each parse */
    PSP_MEMTAG parsetag;
    SEL_STACK *selstack; /* open query blocks, the current one on top */
    B_LEX hLex;          /* the SQL-mode lexer, on stmthndltag */
    const char *currstmt;
    B_LEX_REWIND_POINT *rewindPoint;
    uint32_t phase; /* ZSQL_PH_ bits */
    uint16_t for_count;
    void *proc_x; /* the routine a CALL names */
    void *proc_c; /* the routine being compiled, NULL outside CREATE PROCEDURE, FUNCTION and TRIGGER */
    uint32_t hashsize;
    uint16_t tree_level;
    int16_t if_exists; /* from IF EXISTS / IF NOT EXISTS */
    int16_t insert_def;
    B_YYPDATA *yypdata; /* the statement's parser record */
    /* A parse of one expression or condition (sqlParseExpression): the
     * token the lexer returns before the text (0: none), the columns names
     * resolve to and the tree the parse hands back. */
    int32_t start_token;
    uint16_t norefcols;
    const REF_COLUMN *refcols;
    EXPR_PTR parsed;
} PARSE_STATE;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_PARSE_H */
