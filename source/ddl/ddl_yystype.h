/*
 * ddl_yystype.h - YYSTYPE, the value of every symbol of the DDL grammar,
 * YYTOKPOS, the place in the DDL text a value came from, and the grammar's
 * tables and action function that a session runs.
 *
 * The DDL lexer (ddlLex) fills a value for each token: its position, and the
 * token's own value in the union (a name or a string, a number, a decimal, a
 * binary literal, a function name with its code, a punctuation character).
 * The grammar's actions build their composite values (type descriptions,
 * lists, key and reference descriptions) in the same union, so the record is
 * the grammar's %union in all but name: a grammar file takes it with
 *
 *     #define YYSTYPE YYSTYPE
 *
 * The parser driver copies values by size (yytoksize, set by the session to
 * sizeof(YYSTYPE)), so the record stays trivially copyable: pointers into
 * the session's parse tag, never objects that own memory.
 */
#ifndef KIV_DDL_YYSTYPE_H
#define KIV_DDL_YYSTYPE_H

#include "ddl/ddl_fcn_codes.h"
#include "ddl/ddl_values.h"
#include "base/parse/lexer.h"
#include "kivbcdtypes.h"
#include "kivtypes.h"
#include "base/parse/yyparse.h"

KIV_EXTERN_C_BEGIN

/* YYTOKPOS, a phrase's position, is the shared lexer's (parse/lexer.h). */

/* A binary literal: its bytes (parse tag) and their number. */
typedef struct BIN_VAL_S {
    uint8_t *data;
    uint32_t len;
} BIN_VAL;

/* A keyword that names a built-in function: the name as written (parse tag)
 * and the function's code. name is the first member, so a grammar that
 * reads the token as a text (tid) gets the name either way. */
typedef struct FCN_TOK_S {
    char *name;
    FCN_CODE code;
} FCN_TOK;

typedef struct DDL_YYSTYPE_S {
    YYTOKPOS pos;
    union {
        char *tid;       /* TK_IDENT, and the text of a keyword */
        char *tstr;      /* TK_STRING_LIT */
        uint64_t tuint;  /* TK_INTEGER_LIT */
        double tdouble;  /* TK_DOUBLE_LIT */
        KIV_BCD_T *tdec; /* TK_DECIMAL_LIT (parse tag) */
        BIN_VAL tbin;    /* TK_BINARY_LIT */
        FCN_TOK tfcn;    /* TK_FUNCTION, and keywords with a function code */
        char tchar;      /* a punctuation character */
        /* The grammar's composite values. */
        QUALID_TOK qualid; /* an optionally qualified name */
        DATA_TYPE dtype;   /* a declared type */
        KIV_VALUE lit;     /* a literal or a default */
        SORT_COL sortcol;  /* a column with its order */
        DDL_LIST list;     /* names or sort columns */
        KEY_DATA *key;     /* parse tag */
        REF_DATA *ref;     /* parse tag */
        CONSTR_DATA *con;  /* parse tag */
        DISP_SPEC disp;    /* a display clause */
        TRIG_ACT trig;     /* ON UPDATE / ON DELETE actions */
        int64_t num;       /* small numbers: an order, a flag, a key type or method */
    } tok;
} YYSTYPE;

/* The DDL grammar (grammar/ddl.y): its tables and the function that runs its
 * actions, which a session (session/) hands to the parser driver. */
extern const B_YYTABLES kiv_ddl_spec;
int16_t kivddlActions(B_PYYCONTEXT yyctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);

KIV_EXTERN_C_END

#endif /* KIV_DDL_YYSTYPE_H */
