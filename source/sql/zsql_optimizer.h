/*
 * zsql_optimizer.h - the optimizer's tables for one query block: the access
 * table (the keys, row-id keys and references of the FROM tables that the
 * query's columns can use), the expression table (the predicates of the
 * WHERE tree), the rule table (every way of reaching each table, with its
 * cost), the reference joins, the required ordering and the plan being
 * searched and the best one found.
 *
 * Ownership: everything here lives in the statement's parse tag and is
 * freed with it; OPTZR_DATA hangs off the block (SELECT_DATA's optdp).
 * Rules and access entries refer to each other by index, never by pointer,
 * so the arrays may grow.
 *
 * Column numbers: a "referenced column" is an index into the block's
 * column references (tcols of SELECT_DATA). A descending column in a sort
 * or ordering list is given as the one's complement (~c) of its number.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_ZSQL_OPTIMIZER_H
#define KIV_ZSQL_ZSQL_OPTIMIZER_H

#include <cstdint>

#include "kivvaluetypes.h"
#include "sql/sql_expr.h"
#include "sql/sql_parse.h"
#include "sql/zsql_plan.h"

KIV_EXTERN_C_BEGIN

/* Most key columns one rule binds, and the length of its column lists. */
#define OPT_MAX_COLS XP_MAX_KEYCOLS
/* Most ordering columns a rule delivers. */
#define OPT_MAX_SORTCOLS 16

/* Access maps of a referenced column (CREF_DATA's accmap). */
#define OPT_MAP_ROWID 0x0001   /* column of a row-id key */
#define OPT_MAP_REF1 0x0002    /* first column of a reference */
#define OPT_MAP_KEY1 0x0004    /* first column of a key */
#define OPT_MAP_REFN 0x0008    /* later column of a reference */
#define OPT_MAP_KEYN 0x0010    /* later column of a key */
#define OPT_MAP_HASH1 0x0020   /* first column of a hash key */
#define OPT_MAP_HASHN 0x0040   /* later column of a hash key */
#define OPT_MAP_KEYCOL 0x0074  /* any column of a key, hash or not */
#define OPT_MAP_REFCOL 0x000A  /* any column of a reference */
#define OPT_MAP_SCANCOL 0x0005 /* a row-id key column or a key's first column */
#define OPT_MAP_ORDERED 0x0014 /* any column of a key other than hash */
#define OPT_MAP_HASHCOL 0x0060 /* any column of a hash key */

/* Kinds of access entry. */
#define OPT_ACC_KEY 'k'   /* a key other than hash */
#define OPT_ACC_HASH 'h'  /* a hash key */
#define OPT_ACC_ROWID 'd' /* the primary key of one KIV_ROWID column */
#define OPT_ACC_REF 'f'   /* a reference */

/* Usability of a predicate (OPT_EXPR_DATA's optable). */
#define OPT_UNUSABLE 0
#define OPT_SELECTIVITY 1 /* its selectivity counts, no rule uses it */
#define OPT_ACCESS 2      /* access rules may use it */

/* One access entry: one key, row-id key or reference of one FROM table
 * that some referenced column of the query belongs to. */
typedef struct OPT_ACC_DATA_S {
    char type;           /* OPT_ACC_KEY, OPT_ACC_HASH, OPT_ACC_ROWID, OPT_ACC_REF */
    int16_t tabdataNdx;  /* FROM entry */
    uint16_t tblNdx;     /* table in its schema */
    uint16_t accNdx;     /* the key's or reference's index in its table */
    uint16_t nocols;     /* key elements or reference columns */
    int16_t *tcols;      /* per position: the referenced column, -1 when the query reads none */
    int16_t binds_table; /* 'k': the key holds every column the query reads of its table */
    int16_t updated;     /* an UPDATE changes one of its columns */
    int16_t rules;       /* newest rule of this entry, -1 none (linked by OPT_RULE_DATA's next) */
} OPT_ACC_DATA;

/* One predicate other than AND and OR of the WHERE tree or of the ON
 * condition of an outer join (onjoin). The column is on
 * side 0: a comparison written as value op column is recorded turned round
 * (5 < x as x > 5); the WHERE tree keeps it as written. */
typedef struct OPT_EXPR_DATA_S {
    EXPR_PTR relx;          /* the predicate in the WHERE tree */
    EXPR_PTR valx;          /* its other side: the compared operand, or the list of an IN or a BETWEEN */
    OP_CODE op;             /* its operator, the column taken as side 0 */
    int16_t join;           /* it compares columns of two tables */
    int16_t depcols[2];     /* referenced columns of side 0 and side 1, -1 when a side is no column */
    int16_t optable;        /* OPT_UNUSABLE, OPT_SELECTIVITY, OPT_ACCESS */
    double emult[2];        /* selectivity for the table of side 0 and of side 1 */
    int16_t applied;        /* plan step at which the search applied it, -1 none */
    int16_t redundant;      /* the predicate it was derived from, -1 none */
    char esc;               /* LIKE: the escape character, 0 none */
    uint8_t symmetric;      /* BETWEEN SYMMETRIC */
    uint16_t novals;        /* IN: values in the list (the tested column not counted) */
    const KIV_VALUE *loval; /* comparison value, LIKE pattern, BETWEEN low bound; NULL none */
    const KIV_VALUE *hival; /* BETWEEN high bound; IN: the array of novals values; NULL none */
    int16_t onjoin;         /* 0: a WHERE predicate; t + 1: a predicate of the ON condition of the outer join
                               whose inner table is FROM entry t, tested at that table's step */
} OPT_EXPR_DATA;

/* One access rule: one way to reach one FROM table. */
typedef struct OPT_RULE_DATA_S {
    int16_t next;                       /* the entry's next older rule, -1 none */
    int32_t rtype;                      /* ACCESS_METHOD; the one's complement when deactivated */
    int16_t rdep;                       /* FROM entry that must be bound first, -1 none */
    int16_t rbinds;                     /* FROM entry it reaches */
    int16_t depcols[OPT_MAX_COLS];      /* referenced columns it depends on, -1 terminated */
    int16_t bindcols[OPT_MAX_COLS];     /* key columns it binds, by key position; -1 free */
    int16_t exprno[OPT_MAX_COLS];       /* expressions it uses, by key position; -1 free */
    double rcost;                       /* page reads of one application */
    double rmult;                       /* rows one application delivers */
    int16_t nocols;                     /* ordering columns it delivers */
    int16_t sortcols[OPT_MAX_SORTCOLS]; /* those columns, ~c for descending */
    int16_t reverse;                    /* scan backwards */
    int16_t preserve;                   /* keeps the order of the outer steps */
    int16_t accno;                      /* access entry, -1 none */
    int16_t tblNdx;                     /* table in its schema, -1 none */
    int16_t accNdx;                     /* key or reference index, -1 none */
    bool outer_join;                    /* reaches the inner table of an outer join */
} OPT_RULE_DATA;

/* One step of a plan. */
typedef struct OPT_PLAN_DATA_S {
    int16_t ruleno;   /* rule */
    double cost;      /* cost of the step */
    double instances; /* rows entering the step's table access */
    double postexpr;  /* rows leaving the step after its table's conditions, at least 1 */
} OPT_PLAN_DATA;

/* A reference joined by equality predicates between its member and owner
 * tables; positions follow the reference's columns. */
typedef struct OPT_JOIN_S {
    struct OPT_JOIN_S *next;
    ZSQL_DBID dbno;
    struct {
        uint16_t tblNdx; /* the member table in its schema */
        uint16_t refNdx; /* the reference's index in it */
    } r;
    int16_t exprno[OPT_MAX_COLS]; /* the equality of each position, -1 none */
    int16_t fkTblNdx;             /* FROM entry of the member table */
    int16_t pkTblNdx;             /* FROM entry of the owner table */
    int16_t pkcols[OPT_MAX_COLS]; /* referenced columns of the owner's key, -1 none */
    int16_t fkcols[OPT_MAX_COLS]; /* referenced columns of the reference, -1 none */
} OPT_JOIN;

/* The optimizer of one query block. */
typedef struct OPTZR_DATA_S {
    SELECT_DATA *sdp;
    uint16_t accsz; /* access entries used */
    uint16_t accmax;
    OPT_ACC_DATA *access;
    int16_t exprsz;   /* expression entries allocated */
    uint16_t exprcnt; /* expression entries used */
    OPT_EXPR_DATA *expr;
    uint16_t rulesz; /* rules used */
    uint16_t rulemax;
    OPT_RULE_DATA *rule;
    OPT_JOIN *joins;
    OPT_PLAN_DATA *plan;      /* the plan being built, nosteps entries */
    OPT_PLAN_DATA *best_plan; /* the best complete plan, nosteps entries */
    double cost;              /* cost of the best plan; 0 none yet */
    double instances;         /* its estimated result rows */
    bool groupby;             /* the ordering is GROUP BY's: directions are free */
    uint16_t noordcols;       /* 0: no ordering required */
    int16_t *ordering;        /* referenced columns, ~c descending */
    int16_t ordcolcnt;        /* ordering columns the chosen steps deliver so far */
    int32_t callcnt;          /* nextStep calls of the current search */
    int32_t best_cnt;         /* callcnt when the best plan was found; 0 none */
    const uint8_t *onreads;   /* notabs x notabs: row t marks the tables the ON condition of the outer join whose
                                 inner table is t reads, which the plan binds before t; NULL none */
} OPTZR_DATA;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_ZSQL_OPTIMIZER_H */
