/*
 * sql_expr.h - the records of SQL expression trees and of their postfix
 * code: the opcodes (OP_CODE), the expression handle (EXPR_PTR) with its
 * node, leaf and list records, and the subquery quantifiers.
 *
 * The grammar's actions build a tree per expression through the
 * constructors of compiler/expr_compile.h, operands first; when a clause is
 * complete its tree is emitted as postfix code into the query block's code
 * buffer (SELECT_DATA's xbuf, sql_parse.h), which the packet builder copies
 * into the packet and the evaluator runs on a value stack.
 *
 * Ownership: every node, leaf, list item and value payload lives in the
 * parse tag (PARSE_STATE's parsetag) and lasts until the statement is
 * compiled. The records are plain data: freeing the tag frees them.
 *
 * Handles are passed by value (the grammar's value stack copies them): an
 * EXPR_PTR is a small descriptor (type, result type, table entry, flags)
 * over a pointer to its record; copying a handle never copies the tree.
 *
 * Usable from C.
 */
#ifndef KIV_ZSQL_SQL_EXPR_H
#define KIV_ZSQL_SQL_EXPR_H

#include "kivvaluetypes.h"

KIV_EXTERN_C_BEGIN

/* The opcodes of expression code. Even opcodes are one byte; odd opcodes
 * are followed by an operand: OP_VALUE and OP_OREAD by a value record,
 * every other odd opcode by a little-endian int16. The values are a stored
 * format (they are written into packets and routine cache files). */
typedef enum OP_CODE_E {
    OP_NOOP = 0,
    OP_ADD = 2,
    OP_SUB = 4,
    OP_MULT = 6,
    OP_DIV = 8,
    OP_CHGSIGN = 10,
    OP_CAT = 12,
    OP_MODULO = 14,
    OP_SCALAR = 17,  /* int16 function code */
    OP_AGG = 19,     /* int16 aggregate index (calcfcns) */
    OP_AGGDIST = 21, /* int16 aggregate index */
    OP_SYSUDF = 23,  /* int16 function reference (udfrefs) */
    OP_UDF = 25,     /* int16 function reference */
    OP_IF = 34,
    OP_CONVERT = 35, /* int16 target type */
    OP_CONVERT_FMT = 36,
    OP_CONVERT_WFMT = 40,
    OP_CAST = 41,   /* int16 variant (the leaf's opdata) */
    OP_RELOPS = 48, /* start of the comparison range (48..95) */
    OP_EQ = 50,
    OP_NE = 52,
    OP_LT = 54,
    OP_LE = 56,
    OP_GT = 58,
    OP_GE = 60,
    OP_STAREQ = 62, /* outer-join equality */
    OP_LIKE = 65,   /* int16 variant (the leaf's opdata) */
    OP_BETWEEN = 66,
    OP_IN = 67,         /* int16 number of list values */
    OP_BETWEENSYM = 68, /* BETWEEN SYMMETRIC: the bounds in either order */
    OP_SUBQUERY = 69,   /* int16 subquery code */
    OP_NOTIS = 70,
    OP_NOTBETWEEN = 72,
    OP_NOTIN = 73, /* int16 number of list values */
    OP_IS = 74,
    OP_NOTLIKE = 75, /* int16 variant */
    OP_EXISTS = 76,
    OP_NOTEXISTS = 78,
    OP_NOTBETWEENSYM = 80, /* NOT BETWEEN SYMMETRIC */
    OP_COND = 96,          /* end of the comparison range */
    OP_WHERE_BEGIN = 98,
    OP_HAVING_BEGIN = 100,
    OP_AND = 102,
    OP_SKIPIF_0 = 103, /* int16 forward distance */
    OP_OR = 104,
    OP_SKIPIF_1 = 105, /* int16 forward distance */
    OP_NOT = 106,
    OP_FOUND = 108,
    OP_NOTFOUND = 110,
    OP_READ = 113, /* int16 column reference (tcols) */
    OP_COPY = 114,
    OP_STORE = 115, /* int16 target */
    OP_VALUE = 117, /* value record */
    OP_OREAD = 119, /* value record: KIV_OUTERREF with the outer-reference number */
    OP_ARRAYREF = 120,
    OP_ARRAY = 121,    /* int16 array number */
    OP_FETCH = 123,    /* int16 result column */
    OP_ARRAYELT = 125, /* int16 element index */
    OP_CASE = 130,
    OP_NEXTCASE = 131, /* int16 forward distance */
    OP_WHEN = 132,
    OP_DONECASE = 133, /* int16 forward distance */
    OP_ELSE = 134,
    OP_ENDCASE = 136,
    OP_END = 144
} OP_CODE;

/* Bounds of the comparison range: opcodes in [OP_RELOPS, OP_COND) are
 * predicates the optimizer counts; [OP_RELOPS, OP_LIKE) are the binary
 * comparisons. */
#define ZSQL_OP_IS_RELOP(op) ((op) >= OP_RELOPS && (op) < OP_COND)
#define ZSQL_OP_IS_COMPARE(op) ((op) >= OP_RELOPS && (op) < OP_LIKE)
/* The arithmetic operators OP_ADD .. OP_MODULO. */
#define ZSQL_OP_IS_ARITH(op) ((op) >= OP_ADD && (op) <= OP_MODULO)

/* The comparison that holds with its operands swapped: a < b is b > a. */
static inline OP_CODE sqlMirroredOp(OP_CODE op) {
    switch (op) {
        case OP_LT:
            return OP_GT;
        case OP_LE:
            return OP_GE;
        case OP_GT:
            return OP_LT;
        case OP_GE:
            return OP_LE;
        default:
            return op;
    }
}

/* Subquery quantifiers. */
#define Q_NONE 0
#define Q_ALL 1
#define Q_SOME 2

/* The kind of record an expression handle points to. */
typedef enum X_TYPE_E { X_NULL = 0, X_NODE = 1, X_LEAF = 2, X_LIST = 3 } X_TYPE;

/* Bits of EXPR_PTR's xflags. */
#define ZSQL_XF_AGGREGATE 0x1 /* the expression contains an aggregate */
/* 0x8 (a hidden result column) is ZSQL_XF_HIDDEN of zsql_packets.h. */

/* The deepest expression tree a statement may build. The compiler, the
 * optimizer and the listings walk trees recursively, one call per level, so
 * this bounds their depth; a deeper tree fails to compile (eSYNTAX). */
#define ZSQL_MAX_EXPR_DEPTH 1000

/* tabno values that are no table entry. */
#define ZSQL_TABNO_NONE (-2) /* reads no table: a constant */
#define ZSQL_TABNO_MANY (-1) /* reads more than one table */

struct X_NODE_S;
struct X_LEAF_S;
struct X_LIST_S;

/* The handle of an expression. */
typedef struct X_PTR_S {
    X_TYPE type;
    uint32_t data_type; /* KIV_TYPE of the result; 0 while not determined */
    uint16_t data_prec;
    int16_t tabno;  /* table entry read: ZSQL_TABNO_NONE, ZSQL_TABNO_MANY or an index into tabdata */
    int16_t xflags; /* ZSQL_XF_ bits */
    uint16_t depth; /* levels of the tree under the handle, its own included (ZSQL_MAX_EXPR_DEPTH at most) */
    double emult;   /* selectivity multiplier filled by the optimizer; -1.0 when new */
    char *xstr;     /* the expression's text when the grammar keeps it, else NULL */
    union {
        struct X_NODE_S *node; /* X_NODE */
        struct X_LEAF_S *leaf; /* X_LEAF */
        struct X_LIST_S *list; /* X_LIST: the first item */
    } p;
} EXPR_PTR;

/* A binary or unary operator; right is empty (X_NULL) for a unary one. */
typedef struct X_NODE_S {
    OP_CODE op;
    const void *parent; /* the node or leaf that holds this one; NULL at the root */
    EXPR_PTR left;
    EXPR_PTR right;
} EXPR_NODE;

/* An operand or an operator over a list: val holds the constant, or an
 * int16 (val.vt.i16v) whose meaning depends on op: OP_READ/OP_OREAD the
 * column reference, OP_FETCH the result column, OP_SCALAR the function
 * code, OP_AGG/OP_AGGDIST the aggregate, OP_UDF/OP_SYSUDF the function
 * reference, OP_SUBQUERY the subquery code, OP_ARRAY the array number,
 * OP_IN/OP_NOTIN and the three-operand leaves the number of list items,
 * OP_CONVERT the target type. expr is the operand or the argument list. */
typedef struct X_LEAF_S {
    OP_CODE op;
    const void *parent;
    uint8_t opdata; /* extra operand: the CAST and LIKE variants */
    KIV_VALUE val;
    EXPR_PTR expr;
} EXPR_LEAF;

/* One item of a list; item_count is meaningful in the first item only. */
typedef struct X_LIST_S {
    uint16_t item_count;
    struct X_LIST_S *next;
    EXPR_PTR expr;
} EXPR_LIST;

/* A subquery code (the int16 of an OP_SUBQUERY leaf):
 * ((q * 21 + r) * 2 + c), q the subquery's index in the outer block's subqs,
 * c 1 when it is correlated, r 18 EXISTS, 19 NOT EXISTS, 20 a plain value,
 * else (comparison - OP_EQ) / 2 + 6 * quantifier. */
#define ZSQL_SUBQ_R_EXISTS 18
#define ZSQL_SUBQ_R_NOTEXISTS 19
#define ZSQL_SUBQ_R_VALUE 20

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_EXPR_H */
