/*
 * ssc_lex.h - the SQL lexer: sscLex, the token function of the SQL grammar,
 * and getParamRef, the numbering of parameter markers.
 *
 * sscLex reads base tokens from the parse state's SQL-mode lexer (hLex:
 * letters, digits, "_" and "$" in names, unquoted names upper-cased, a
 * double-quoted name an identifier as written, comments skipped) and turns
 * them into grammar tokens (sql_tokens.h): keywords by the keyword table,
 * integers by size class, the operators "*=" and "=*" from two base tokens
 * (white space between them allowed), ANY and SOME into the aggregate
 * outside the FROM, WHERE and HAVING conditions of the current query block.
 * A parse state with a start_token returns it once before the text's first
 * token (a parse of one expression or condition).
 * Each value records the position of its first base token. Texts are the
 * base lexer's copies in the parse tag.
 *
 * Failures are raised on the statement's error handle and do not return
 * inside a framed call: a base-lexer error as eSYNTAX with the lexer's own
 * words at the token's position, a base-lexer allocation failure as
 * eNOMEMORY. getParamRef raises eSYNTAX inside a routine definition.
 *
 * Caller: the statement's parse, inside the prepare frame. C++ only.
 */
#ifndef KIV_ZSQL_SSC_LEX_H
#define KIV_ZSQL_SSC_LEX_H

#include "sql/sql_parse.h"

KIV_EXTERN_C_BEGIN

/* The next terminal's code (sql_tokens.h or a character code) with its
 * value and position in *yylval. */
int32_t sscLexCode(PARSE_STATE *psp, YYSTYPE *yylval);
/* sscLexCode as the parser's token number (the B_YYLEX of the statement's
 * parser record): yyctx is the PARSE_STATE, yylval a YYSTYPE. */
int16_t sscLex(B_PYYCONTEXT yyctx, B_PYYSTYPE yylval);

/* The zero-based number of a parameter marker: "?" (parname NULL) always
 * gets a new one; a named marker (":name") gets the number of an earlier
 * marker of the same name (compared without regard to case), else a new one
 * that records a copy of the name. New numbers grow the statement's
 * binding array (ZSQL_PARAMS_STEP entries at a time). Inside CREATE
 * PROCEDURE or FUNCTION raises eSYNTAX at pos (line and column 0 when pos
 * is NULL); a marker beyond the 32,767th raises eRANGE. */
int16_t getParamRef(const char *parname, const PARSE_STATE *psp, const YYTOKPOS *pos);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SSC_LEX_H */
