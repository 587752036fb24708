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
        int32_t tbool; /* a flag of a phrase (IF [NOT] EXISTS, UNIQUE) */
    } tok;
} YYSTYPE;

/* A query block as the lexer and the actions see it. state holds the
 * block-state bits below; the query compiler adds its fields behind it. */
typedef struct SELECT_DATA_S {
    uint32_t state;
} SELECT_DATA;

/* Bits of a query block's state that the lexer reads. */
#define ZSQL_BLK_FROM_WHERE 0x0002u /* its FROM list, WHERE or a trigger's WHEN condition is being parsed */
#define ZSQL_BLK_HAVING 0x0020u     /* its HAVING condition is being parsed */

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
} PARSE_STATE;

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_PARSE_H */
