// ddl_grammar.h - what the actions of the DDL grammar (ddl.y) call: the
// makers of its composite values (literals, declared types, lists, keys,
// references, constraints) and the statement steps that are more than one
// call of a semantic routine (a column definition with its clauses, the end
// of a CREATE TABLE, an index, ALTER TABLE's end).
//
// Every function takes the session as the parser's context. Values live in
// the session's parse tag. A failure is raised at the position given and
// ends the statement (the raise unwinds to the statement's frame), so the
// functions return only on success.
#pragma once

#include "ddl/actions/ddl_actions.h"
#include "ddl/session/ddl_session.h"
#include "ddl/ddl_yystype.h"
#include "base/parse/yyparse.h"

namespace kiv::ddl::grammar {

// ---- errors -------------------------------------------------------------------
// Raises code with info at pos; never returns inside a statement.
[[noreturn]] void raise(B_PYYCONTEXT ctx, KIV_RETCODE code, const char *info, const YYTOKPOS &pos);
// A statement that does not parse: eDDL_SYNTAX with the text of the token
// the parser stopped at, at that token's position.
[[noreturn]] void syntaxError(B_PYYCONTEXT ctx, const YYTOKPOS &pos);
// The parser's B_YYEXPECTED: keeps what the states of a syntax error expected
// ("expected X", "expected one of X, Y") for the raise of the error
// production that absorbs it, which adds it to its text.
void expected(B_PYYCONTEXT ctx, const int16_t *states, size_t count);

// ---- names and lists -----------------------------------------------------------
QUALID_TOK qualified(const char *qual, const char *id);
DDL_LIST newList(B_PYYCONTEXT ctx, void *obj);
void append(B_PYYCONTEXT ctx, DDL_LIST *list, void *obj);
// A sort column: order 0 (none written) is ascending, not specified.
SORT_COL sortColumn(const char *id, int64_t order);
// A copy of a sort column in the parse tag, for a list.
SORT_COL *keep(B_PYYCONTEXT ctx, const SORT_COL &col);

// ---- literals ------------------------------------------------------------------
KIV_VALUE textLiteral(const char *text);
// The smallest integer type that holds n.
KIV_VALUE unsignedLiteral(uint64_t n);
// -n: the smallest signed type that holds it; n above 2^63 is refused.
KIV_VALUE negativeLiteral(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos);
KIV_VALUE doubleLiteral(double d);
KIV_VALUE decimalLiteral(B_PYYCONTEXT ctx, const KIV_BCD_T *dec, bool negate);
KIV_VALUE binaryLiteral(const BIN_VAL &bin);
KIV_VALUE boolLiteral(bool b);
KIV_VALUE uuidLiteral(B_PYYCONTEXT ctx, const char *text, const YYTOKPOS &pos);
// DATE, TIME, TIMETZ, TIMESTAMP or TIMESTAMPTZ 'text' (type says which);
// a text that does not parse is raised at pos, the keyword's place.
KIV_VALUE dateTimeLiteral(B_PYYCONTEXT ctx, KIV_TYPE type, const char *text, const YYTOKPOS &pos);
KIV_VALUE nullLiteral();
// A default marker: KIV_DEFAULT_CURRENT, _CURRDATE, _CURRTIME,
// _CURRTIMESTAMP or _AUTO.
KIV_VALUE marker(KIV_TYPE type);

// The text of a CHECK clause the lexer saved since the keyword; memory
// running out while it was saved is raised, never a text cut short.
char *checkText(B_PYYCONTEXT ctx, const YYTOKPOS &pos);

// ---- declared types --------------------------------------------------------------
DATA_TYPE scalarType(KIV_TYPE type, uint16_t elts);
// DECIMAL, DECIMAL(p) or DECIMAL(p, s) (nargs 0, 1 or 2).
DATA_TYPE decimalType(B_PYYCONTEXT ctx, int nargs, uint64_t prec, uint64_t scale, const YYTOKPOS &pos);
uint16_t arraySize(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos);
uint16_t precision(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos);
// A character or binary type with its declared length n (0: none written).
DATA_TYPE sizedCharType(B_PYYCONTEXT ctx, KIV_TYPE type, uint16_t n, const YYTOKPOS &pos);
DATA_TYPE timeType(KIV_TYPE plain, KIV_TYPE withZone, uint16_t prec, bool zone);

// ---- keys, references and constraints ------------------------------------------------
KEY_DATA *keySpec(B_PYYCONTEXT ctx, KIV_KEY_TYPE type, KIV_KEY_METHOD method);
REF_DATA *refSpec(B_PYYCONTEXT ctx, const char *pktab, const DDL_LIST &pkcols, const DDL_LIST &sortcols,
                  const TRIG_ACT &actions);
CONSTR_DATA *constraint(B_PYYCONTEXT ctx, CONSTR_TYPE type, char *text, KEY_DATA *key, REF_DATA *ref);
// CONSTRAINT name on a constraint that has none yet.
void nameConstraint(B_PYYCONTEXT ctx, CONSTR_DATA *con, char *name, const YYTOKPOS &pos);
// A column constraint (NULL: the clause NULL, which changes nothing).
void columnConstraint(B_PYYCONTEXT ctx, const CONSTR_DATA *con, const YYTOKPOS &pos);
void tableConstraint(B_PYYCONTEXT ctx, const CONSTR_DATA *con, const YYTOKPOS &pos);

// DISPLAY(width, 'format').
DISP_SPEC display(B_PYYCONTEXT ctx, uint64_t width, char *format, const YYTOKPOS &pos);

// ---- statements --------------------------------------------------------------------
// The clauses of a column definition after its constraints: NOT NULL when
// notNull, then the default (may be NULL), then the display (may be NULL).
void columnClauses(B_PYYCONTEXT ctx, bool notNull, KIV_VALUE *def, const DISP_SPEC *disp, const YYTOKPOS &pos);
// CREATE DOMAIN name type [default] [check] [display]; type carries the
// position of the declared type.
void createDomain(B_PYYCONTEXT ctx, const char *name, const YYSTYPE &type, KIV_VALUE *def, const char *check,
                  const DISP_SPEC *disp);
// name ROWID: a column of type ROWID, the current one.
void rowidColumn(B_PYYCONTEXT ctx, const char *name, const YYTOKPOS &pos);
// A column of a virtual table, optionally its primary key.
void virtualColumn(B_PYYCONTEXT ctx, const char *name, const DATA_TYPE &type, bool primary, const YYTOKPOS &pos,
                   const YYTOKPOS &keyPos);
// [OF] MAXROWS [=] n of the table being created.
void maxRows(B_PYYCONTEXT ctx, uint64_t n, const YYTOKPOS &pos);
// A circular table written without MAXROWS.
[[noreturn]] void noMaxRows(B_PYYCONTEXT ctx, const YYTOKPOS &pos);
// The table just declared completes the references waiting for it.
void resolveForwardRefs(B_PYYCONTEXT ctx);
// The end of CREATE TABLE: in live DDL the new table is finalized and the
// core engine told.
void tableTail(B_PYYCONTEXT ctx, const YYTOKPOS &pos);
// The end of ALTER TABLE with an action: the table is finalized again.
void alterTail(B_PYYCONTEXT ctx);
// CREATE [UNIQUE] INDEX name [USING method] ON table (columns).
void createIndex(B_PYYCONTEXT ctx, KEY_DATA *index, const QUALID_TOK &table, const DDL_LIST &cols, const YYTOKPOS &pos);
// DROP INDEX [[db.]table.]name.
void dropIndex(B_PYYCONTEXT ctx, const char *db, const char *table, const char *name, const YYTOKPOS &pos);

} // namespace kiv::ddl::grammar
