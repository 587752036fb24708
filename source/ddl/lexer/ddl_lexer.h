/*
 * ddl_lexer.h - the DDL lexer: the keyword table, keyword lookup, and
 * ddlLex, the lexer callback of the DDL grammar.
 *
 * ddlLex reads the shared lexer (lexer.h) of a DDL session and turns its
 * tokens into the grammar's terminals (ddl_tokens.h): identifiers that are
 * keywords become keyword tokens, in any case and under every synonym;
 * built-in function names become TK_FUNCTION with their function code; a
 * name that is no keyword but an SQL reserved word is refused; literals keep
 * their typed values; every value carries the token's position. Errors are
 * raised on the session's error handle and end the statement.
 *
 * The keyword table is a constant, sorted without regard to case (ASCII, as
 * strcasecmp orders in the C locale), and searched by bisection.
 */
#ifndef KIV_DDL_LEXER_H
#define KIV_DDL_LEXER_H

#include "ddl/ddl_fcn_codes.h"
#include "ddl/lexer/ddl_tokens.h"
#include "ddl/ddl_yystype.h"
#include "kivtypes.h"
#include "base/parse/yyparse.h"

KIV_EXTERN_C_BEGIN

/* One spelling: the keyword token it stands for (TK_FUNCTION for a function
 * name that has no token of its own) and its function code (FN_NONE for a
 * keyword that names no function). Spellings that share a token are
 * synonyms. */
typedef struct DDL_KEYWORD_S {
    const char *name;
    int32_t token;
    FCN_CODE code;
} DDL_KEYWORD;

/* Entries of the keyword table, of them the function names (TK_FUNCTION),
 * and the keyword tokens (KW_FIRST to KW_LAST). */
#define DDL_KEYWORD_COUNT 191
#define DDL_FUNCTION_NAME_COUNT 51
#define DDL_KEYWORD_TOKEN_COUNT 123

/* The keyword table, sorted by name without regard to case. */
extern const DDL_KEYWORD ddl_keywords[DDL_KEYWORD_COUNT];

/* The main spelling of a keyword token (the one it is named after), or NULL
 * for a code that is no keyword token. */
const char *ddlKeywordTokenName(int32_t token);

/* The token of the keyword id (compared without case), or TK_IDENT when id
 * is no keyword; *code (when code is given) receives the keyword's function
 * code, FN_NONE for TK_IDENT. NULL is no keyword. */
int32_t ddlIdLookup(const char *id, FCN_CODE *code);

/* The grammar's lexer callback (a B_YYLEX): yyctx is the session (KIV_DDL),
 * yylval a YYSTYPE. Returns the parser's token number of the next terminal
 * (ddlLexCode mapped with b_yyTokenNumber on the session's grammar). */
int16_t ddlLex(B_PYYCONTEXT yyctx, B_PYYSTYPE yylval);

/* The next terminal as its code (ddl_tokens.h, or a punctuation character),
 * with its value in *yylval. Inside a statement an error unwinds to the
 * statement's frame; outside one it is raised on the session's handle and
 * 0 is returned. */
int32_t ddlLexCode(B_PYYCONTEXT yyctx, YYSTYPE *yylval);

KIV_EXTERN_C_END

#endif /* KIV_DDL_LEXER_H */
