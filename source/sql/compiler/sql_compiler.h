/*
 * sql_compiler.h - the SQL grammar on the parser driver: the statement's
 * parser record, the grammar's tables and actions, the syntax-error
 * callback and the statement builders the actions call.
 *
 * Binding: every statement gets, when it is allocated, a PARSE_STATE and a
 * B_YYPDATA in stmthndltag (sqlParseBind): value items of sizeof(YYSTYPE),
 * the parse state as context, the tables zsql_spec, sscLex, sscsqlActions,
 * sscSyntaxError, and the stacks on the parse tag. A parse (sqlParse) runs
 * b_yyparse over the text the lexer was pointed at; the grammar's start
 * rule, or a DDL head, ends it with 1.
 *
 * Failures are raised on the statement's error handle and unwind to the
 * framed call (prepare): a syntax error as eSYNTAX with the text of the
 * token the parse stopped at, the lexer's file name and line; a packet
 * allocation failure through the tags' out-of-memory exit. A raise leaves
 * no packet in the statement record.
 *
 * Caller: the statement's thread; the parse runs inside the prepare frame.
 * C++ only.
 */
#ifndef KIV_ZSQL_SQL_COMPILER_H
#define KIV_ZSQL_SQL_COMPILER_H

#include "sql/sql_parse.h"
#include "sql/zsql_packets.h"

KIV_EXTERN_C_BEGIN

/* The generated tables and actions of compiler/zsql.y. */
extern const B_YYTABLES zsql_spec;
int16_t sscsqlActions(B_PYYCONTEXT yyctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);

/* The parser's syntax-error callback: raises eSYNTAX with the current
 * token's text as info, the lexer's file name and its line (column 0). */
void sscSyntaxError(B_PYYCONTEXT yyctx);

/* Makes the statement's parse state and parser record in stmthndltag, with
 * its SQL-mode lexer, over the parse tag parsetag (which the statement
 * owns). sOKAY; eNOMEMORY (what was allocated stays in the tags, which the
 * caller frees). */
KIV_NODISCARD KIV_RETCODE sqlParseBind(KIV_STMT hstmt, PSP_MEMTAG parsetag);
/* Resets the parse state for a new text (state, phase, counters, routine
 * pointers, query blocks, IF EXISTS flag) and remembers the text. */
void sqlParseReset(PARSE_STATE *psp, const char *text);
/* Points the lexer at the remembered text (lineno: the first line's number,
 * the statement's lineNum or 1 when that is 0; fileName may be NULL) and
 * parses it; returns 1 when a statement was recognised and its packet
 * stored. Raises otherwise. */
KIV_NODISCARD int16_t sqlParse(PARSE_STATE *psp, const char *fileName, uint32_t lineno);

/* The DDL statement builder: a DDL_STMT packet in the statement tag holding
 * the database name (dbname, for the DATABASE kinds) or the statement's
 * whole text (every other kind), with if_exists 1 when the parse state's
 * flag is set; the statement record gets stype sqlDDL, its code and the
 * packet. */
void sscDDL(ZSQL_DDLTYPE kind, const char *dbname, PARSE_STATE *psp);

/* The text of a name as the statement writes it (case kept) for a name
 * token whose value the lexer upper-cased; a quoted name is returned as
 * the lexer gave it. A copy in the parse tag. */
char *sqlNameAsWritten(PARSE_STATE *psp, const YYSTYPE *name);

/* Raises code with info at pos on the statement's error handle; does not
 * return. */
[[noreturn]] void sqlRaiseAt(PARSE_STATE *psp, KIV_RETCODE code, const char *info, const YYTOKPOS *pos);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_COMPILER_H */
