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

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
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
 * pointers, query blocks, IF EXISTS flag, the start token, columns and
 * tree of a parse of one expression) and remembers the text. */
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
/* The same for a name token's text lexed, read at pos; lexed itself when
 * the text there is not that name in some case (a quoted name). */
const char *sqlTextAsWritten(PARSE_STATE *psp, const char *lexed, const YYTOKPOS *pos);

/* Raises code with info at pos on the statement's error handle; does not
 * return. */
[[noreturn]] void sqlRaiseAt(PARSE_STATE *psp, KIV_RETCODE code, const char *info, const YYTOKPOS *pos);

/* ---- expressions and conditions (expr_syntax.cpp) -------------------------
 * What the expression rules do beyond calling the expression constructors
 * (expr_compile.h). Each raises at the offending phrase's position (pos, or
 * the phrase's own), except where the current query block's position is
 * named; every raise unwinds to the framed call. */

/* EXPR_PTR xflags bit of a parameter marker. */
#define ZSQL_XF_PARAM 0x2

/* A parse of one expression (start START_EXPRESSION) or one condition
 * (START_CONDITION) of the text sqlParseReset remembered (the caller sets
 * phase bits after the reset), in a new query block on the parse tag whose
 * clause bits are state; a name resolves to the column of cols with that
 * name (and table, when qualified), its index in cols being the OP_READ
 * column reference and its table the table entry (one entry per distinct
 * table, in order of first appearance). Stands in for the query compiler
 * until query blocks are compiled: the tree comes back, the block in
 * *block (block may be NULL). Raises as sqlParse and as the actions do. */
EXPR_PTR sqlParseExpression(PARSE_STATE *psp, int32_t start, uint16_t state, const REF_COLUMN *cols, uint16_t ncols,
                            SELECT_DATA **block);

/* Literals: a string (KIV_CHAR over text, which stays in the parse tag), a
 * binary, a decimal (KIV_BCD over bcd), and the typed texts after GUID,
 * DATE, TIME and TIMESTAMP (kind K_GUID, K_DATE, K_TIME or K_DATETIME),
 * parsed by the base conversions (dates in the connection's date format);
 * a text that does not parse raises the conversion's code with the text. */
void sscStringLiteral(const char *text, KIV_VALUE *out);
void sscBinaryLiteral(const BIN_VAL *bin, KIV_VALUE *out);
void sscDecimalLiteral(const KIV_BCD_T *bcd, KIV_VALUE *out);
void sscTypedLiteral(PARSE_STATE *psp, int32_t kind, const YYSTYPE *text, KIV_VALUE *out);

/* The leaf of a column reference [db.][table.]name (db and table NULL when
 * not written): OP_READ of the column's reference. Raises eSQL_NOCOLUMN
 * (no such column), eSQL_AMBIGUOUSCOLREF (an unqualified name that more
 * than one table has). */
void sscColumnRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name, EXPR_PTR *result);
/* A global variable @name of the connection: an OP_VALUE leaf of its
 * reference. eSQL_GLOBALVARREF inside a trigger, eSQL_UNDECLAREDVARREF
 * when there is none, each with "@name". */
void sscGlobalRef(PARSE_STATE *psp, const YYSTYPE *name, EXPR_PTR *result);
/* The column [db.][table.]name of the current block (or an enclosing one)
 * into *result, as sscColumnRef resolves it; false, with nothing raised,
 * when there is none. */
bool sscTryColumnRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name, EXPR_PTR *result);
/* A parameter marker ("?" when name is NULL, else ":name"), numbered by
 * getParamRef: an OP_VALUE leaf of a parameter reference, flagged
 * ZSQL_XF_PARAM. */
void sscParamMarker(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos, EXPR_PTR *result);

/* ARRAY[ opens a constructor (eSQL_INVARRAYTYPE inside another one);
 * ] closes it: OP_ARRAY over list. */
void sscArrayOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscArrayClose(PARSE_STATE *psp, EXPR_PTR *list, EXPR_PTR *result);
/* ref[subscript]: an OP_ARRAYREF node typed as ref's elements. Raises
 * eSQL_NOTARRAY with the name at the block's position for a column that is
 * no array, eTYPEMISMATCH for a subscript that is no integer. */
void sscArraySubscript(PARSE_STATE *psp, EXPR_PTR *ref, EXPR_PTR *subscript, EXPR_PTR *result);
/* ARRAY_MAX_CARDINALITY(ref): the declared element count of the array
 * column ref as an unsigned 16-bit constant; eSQL_NOTARRAY with the
 * column's name at the block's position for anything else. */
void sscArrayMaxCardinality(PARSE_STATE *psp, EXPR_PTR *ref, EXPR_PTR *result);

/* A built-in scalar function by its keyword token (args NULL: none);
 * eSYNTAX for a keyword that carries no function. */
void sscBuiltin(PARSE_STATE *psp, const YYSTYPE *fcn, EXPR_PTR *args, EXPR_PTR *result);
/* SUBSTRING(str, start[, len]) as the built-in over three arguments, the
 * length -1 (INT32) when not written. */
void sscSubstring(PARSE_STATE *psp, const YYSTYPE *fcn, EXPR_PTR *str, EXPR_PTR *start, EXPR_PTR *len,
                  EXPR_PTR *result);
/* COUNT marks the current block (ZSQL_SF_COUNT). */
void sscCountUsed(PARSE_STATE *psp);

/* CONVERT(expr, type): an OP_CONVERT leaf holding the type, typed by it. */
void sscConvert(PARSE_STATE *psp, EXPR_PTR *expr, uint32_t type, EXPR_PTR *result);
/* CONVERT(expr, CHAR, fmt1, fmt2): OP_CONVERT_FMT over the expression and
 * the two literals. */
void sscConvertFormatted(PARSE_STATE *psp, EXPR_PTR *expr, YYSTYPE *fmt1, YYSTYPE *fmt2, EXPR_PTR *result);
/* The type an ODBC type name (SQL_INTEGER, ...) stands for, the name
 * compared exactly as the statement writes it; eINVSQLTYPE with the name
 * for any other. */
uint32_t sscConvertTypeName(PARSE_STATE *psp, const YYSTYPE *name);

/* A predicate's expected fraction of rows, 0 to 1 (0 is kept as 0.000001),
 * into pred's emult; eRANGE outside. The decimal form compares exactly. */
void sscSelectivity(PARSE_STATE *psp, double fraction, const YYTOKPOS *pos, EXPR_PTR *pred);
void sscSelectivityDecimal(PARSE_STATE *psp, const KIV_BCD_T *fraction, const YYTOKPOS *pos, EXPR_PTR *pred);

/* [NOT] BETWEEN [SYMMETRIC]: the triple, its flag byte 1 when symmetric. */
void sscBetween(PARSE_STATE *psp, OP_CODE op, int32_t symmetric, EXPR_PTR *value, EXPR_PTR *low, EXPR_PTR *high,
                EXPR_PTR *result);
/* [NOT] LIKE: an OP_LIKE or OP_NOTLIKE leaf (KIV_INT16) over left holding
 * the pattern's value and the escape character (escape: the ESCAPE string,
 * NULL for the default backslash). A parameter pattern is typed from a
 * plain column on the left. Raises eSQL_CHARREQD "for LIKE" at the block's
 * position when both sides have types and neither is character,
 * eSQL_ESCAPECHAR with the escape string when it is not one character or
 * is one of the connection's wildcards. */
void sscLike(PARSE_STATE *psp, OP_CODE op, EXPR_PTR *left, EXPR_PTR *pattern, const YYSTYPE *escape, EXPR_PTR *result);
/* FOUND: an OP_FOUND leaf; eSQL_USEINPROCONLY outside a stored procedure
 * or function. */
void sscFound(PARSE_STATE *psp, const YYTOKPOS *pos, EXPR_PTR *result);
/* left [NOT] IN (subquery), op OP_IN or OP_NOTIN: the quantified comparison
 * left = SOME (subquery), or left <> ALL (subquery) (sscExprSubQuery). */
void sscInSubquery(PARSE_STATE *psp, OP_CODE op, EXPR_PTR *left, SELECT_DATA *subq, EXPR_PTR *result);

/* ---- queries (query_syntax.cpp) ---------------------------------------------
 * What the query rules record in the current query block (the top of
 * selstack) and hand to the query compiler (select_compile.h). A query
 * block is opened when the parser has just read SELECT, before any token
 * of its select list; clause openers that change what the lexer returns
 * (FROM, WHERE, HAVING) run before the clause's first token is read. Each
 * raises at the offending phrase's position, or at the block's when none
 * is named; every raise unwinds to the framed call. */

/* Join-type bits of an outer join (the ON state bits ZSQL_BLK_OJ_LEFT and
 * ZSQL_BLK_OJ_RIGHT, kept in lastoj); 0 for an inner join. */
#define ZSQL_JOIN_INNER 0
#define ZSQL_JOIN_LEFT 'L'
#define ZSQL_JOIN_RIGHT 'R'
#define ZSQL_JOIN_FULL 'F'

/* SELECT of the top-level query (pos: the keyword): opens its block,
 * records its position and starts saving the first heading. */
void sscQueryOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
/* "( SELECT" of a subquery (pos: the parenthesis): opens a subquery block
 * (ZSQL_BLK_SUBQUERY), which saves no headings. */
void sscSubqueryOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
/* ALL or none (0), DISTINCT (1), FIRST (2) into the block's flags. */
void sscSetQuantifier(PARSE_STATE *psp, uint16_t quantifier);
/* A comma of the top-level select list: the next heading starts. */
void sscHeadingRestart(PARSE_STATE *psp);
/* "*" (qualifier NULL) or "qualifier.*" of a select list. */
void sscSelectStar(PARSE_STATE *psp, const YYSTYPE *qualifier);
/* An expression of the select list, hidden for HIDE: a result column with
 * the saved heading (top-level blocks only). */
void sscSelectExpr(PARSE_STATE *psp, EXPR_PTR *expr, bool hidden);
/* [AS] name after a select-list expression: the alias of the result column
 * just added. */
void sscResultAlias(PARSE_STATE *psp, const YYSTYPE *name);

/* FROM: the block leaves its select list and enters the FROM and WHERE
 * context; the end of the FROM list marks virtual tables and leaves it. */
void sscFromOpen(PARSE_STATE *psp);
void sscFromEnd(PARSE_STATE *psp);
/* A table [db.]table [[AS] corr] of the FROM list: the prescan's entry for
 * it gets the next sequence number, which is returned. Raises catFindTable's
 * code with the table's name, eSYNTAX with the name when the prescan made
 * no entry for it. */
int16_t sscTableRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const char *corr);
/* A join type (ZSQL_JOIN_*) before JOIN, at pos: its ON state bits.
 * Raises eSQL_OUTERJOIN for a RIGHT join preceded by an inner one, eSYNTAX
 * "full outer joins not supported". */
int16_t sscJoinType(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos);
/* JOIN: the sequence number the right operand's first table gets. */
int16_t sscJoinMark(PARSE_STATE *psp);
/* The parenthesis of a nested join (eSQL_OUTERJOIN after a LEFT join):
 * returns the join type bits that its end restores (sscNestClose); a
 * SELECT behind it raises eSQL_TBD "SELECT in FROM clause not supported". */
int16_t sscNestOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscNestClose(PARSE_STATE *psp, int16_t lastoj);
[[noreturn]] void sscFromSubquery(PARSE_STATE *psp, const YYTOKPOS *pos);
/* ON of the join whose type was read last, of the tables numbered first ..
 * mark - 1 (left) and mark .. (right): an inner join's condition is and-ed
 * into the WHERE condition when it ends, an outer join's goes to
 * sscOuterJoinOn. */
void sscOnOpen(PARSE_STATE *psp);
void sscOnClose(PARSE_STATE *psp, int16_t first, int16_t mark, EXPR_PTR *cond);
/* NATURAL and USING joins of the tables numbered first .. mark - 1 (left)
 * and mark .. (right): the equalities of their common or named columns
 * and-ed into the WHERE condition, or for an outer join (ojbits) the
 * outer-join equalities given to sscOuterJoinOn.
 * NATURAL raises eSQL_DUPJOINCOL with a left column that matches twice,
 * eSQL_NOJOINCOLMATCH without a common column; USING raises
 * eSQL_NOJOINCOLMATCH with a name that a side lacks. names: a list of
 * names (sscNameList). */
void sscNaturalJoin(PARSE_STATE *psp, int16_t first, int16_t mark, int16_t ojbits);
void sscUsingJoin(PARSE_STATE *psp, int16_t first, int16_t mark, int16_t ojbits, ZSQL_LIST *names);
/* Appends name's text to list (NULL: a new list). */
ZSQL_LIST *sscNameList(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name);

/* WHERE and HAVING: the clause bit is set at the keyword; the condition is
 * stored (WHERE's and-ed to the join conditions) and the bit cleared. */
void sscWhereOpen(PARSE_STATE *psp);
void sscWhereClose(PARSE_STATE *psp, EXPR_PTR *cond);
void sscHavingOpen(PARSE_STATE *psp);
void sscHavingClose(PARSE_STATE *psp, EXPR_PTR *cond);
/* GROUP BY or ORDER BY: the block leaves its select list. */
void sscClauseOpen(PARSE_STATE *psp);

/* An ORDER BY or GROUP BY item appended to list (NULL: a new list) as a
 * SORT_COL: a column number (eSQL_SORTCOLREF outside 1 .. the result
 * columns) or a [qualifier.]name (sscSelSortCol); order 'a' or 'd'. */
ZSQL_LIST *sscSortNumber(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *number, char order);
ZSQL_LIST *sscSortName(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *qualifier, const YYSTYPE *name, char order);
/* GROUP BY's list, and a USING KEY (ZSQL_UK_ bit). */
void sscGroupBy(PARSE_STATE *psp, ZSQL_LIST *list);
void sscUsingKey(PARSE_STATE *psp, uint16_t bit);
/* LIMIT amount unit. */
void sscLimit(PARSE_STATE *psp, uint64_t amount, LIMIT_UNIT unit);
/* FOR SNAPSHOT (ZSQL_SF_SNAPSHOT) or FOR UPDATE (ZSQL_SF_FORUPDATE) with
 * the FORUPD_COL list of OF (NULL: none); a name appended to that list. */
void sscForClause(PARSE_STATE *psp, uint16_t flag, ZSQL_LIST *cols);
ZSQL_LIST *sscForUpdateCol(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name);

/* The end of the top-level query: the block is compiled (sscSelect) with
 * its ORDER BY list (NULL: none). */
void sscQueryEnd(PARSE_STATE *psp, ZSQL_LIST *orderlist);
/* The closing parenthesis of a subquery opened at open: the block is
 * compiled and popped, and returned. Raises eSYNTAX "only LIMIT(1) is
 * allowed in a subquery" for any other limit. */
SELECT_DATA *sscSubqueryEnd(PARSE_STATE *psp, const YYTOKPOS *open);

/* ---- INSERT, UPDATE, DELETE, IMPORT and EXPORT ------------------------------
 * The grammar's actions (mod_syntax.cpp) set up the target table, check
 * the items of VALUES and the UPDATE assignments as they are read, and
 * hand the statement to the modification compiler (mod_compile.cpp),
 * which builds its MOD_STMT packet; the lock planners (mod_locks.cpp) mark
 * the tables a modification must lock for writing. Each raises on the
 * statement's error handle and unwinds to the framed call. */

/* The kinds of a VALUES item. */
#define ZSQL_ITEM_EXPRESSION 0
#define ZSQL_ITEM_DEFAULT 1
#define ZSQL_ITEM_EMPTY 2

/* The target [db.]table [[AS] corr] of INSERT (stype sqlINSERT, also for
 * IMPORT), UPDATE or DELETE: sscModInit at the name's position; INSERT
 * sets ZSQL_PH_TARGET, clears insert_def and starts counting values. */
void sscModTarget(PARSE_STATE *psp, uint32_t stype, const YYSTYPE *db, const YYSTYPE *table, const char *corr);
/* DEFAULT VALUES: only empty items may follow. */
void sscDefaultValues(PARSE_STATE *psp);
/* A VALUES item of kind ZSQL_ITEM_*: an expression (in *item already) is
 * kept; DEFAULT and an empty item become an OP_VALUE leaf of a value that
 * has none (KIV_NOVAL, vsNOVAL) in *item. Raises eSQL_DEFINSERTVALS for
 * an expression or DEFAULT after DEFAULT VALUES, eSQL_NOINSERTVALS for an
 * empty item without it. */
void sscValueItem(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos, EXPR_PTR *item);
/* An UPDATE assignment name = value appended to list (NULL: a new list)
 * as an UPDATE_ITEM. Raises eSQL_NOCOLUMN with the name for a column the
 * target lacks, eTYPEMISMATCH with the name for a value whose type does
 * not go with the column's; a parameter marker takes the column's type,
 * nullability and length. */
ZSQL_LIST *sscSetItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name, EXPR_PTR *value);
/* WHERE CURRENT OF cursor: a positioned UPDATE or DELETE. */
void sscCurrentOf(PARSE_STATE *psp, const YYSTYPE *cursor);
/* AUTOCOMMIT EVERY n: n, or eRANGE "must be > 1" at pos below 2. */
int32_t sscCommitEvery(PARSE_STATE *psp, int32_t n, const YYTOKPOS *pos);

/* One UPDATE assignment (parse tag). */
typedef struct UPDATE_ITEM_S {
    uint16_t colNdx; /* the target column */
    int16_t tcolno;  /* its column reference in the block */
    char *name;
    EXPR_PTR value;
} UPDATE_ITEM;

/* Opens the block of a modification of stype (sqlINSERT, sqlUPDATE,
 * sqlDELETE) on table, whose one table entry carries alias (NULL: none);
 * catFindTable's code is raised with the table's name at pos. An INSERT
 * block gets valcrefs, one -1 per active column. */
void sscModInit(uint32_t stype, const QUAL_ID *table, const char *alias, PARSE_STATE *psp, const YYTOKPOS *pos);
/* Completes INSERT ... VALUES (values: the item list), INSERT ... SELECT
 * (values NULL, the query compiled on top of the INSERT block) and IMPORT
 * (values NULL, no query) into the statement's packet. cols: the column
 * names (sscNameList), NULL when none. */
void sscInsert(ZSQL_LIST *cols, EXPR_PTR *values, PARSE_STATE *psp);
/* Completes UPDATE (setlist: UPDATE_ITEMs) or DELETE (setlist NULL),
 * searched or positioned, into the statement's packet. */
void sscUpdateDelete(uint32_t stype, ZSQL_LIST *setlist, PARSE_STATE *psp);
/* IMPORT: the INSERT compiler's IMPORT form, then the file and the commit
 * interval (0 none, 1 at the end, n every n rows). */
void sscImport(PARSE_STATE *psp, FLT_TYPE type, const char *path, int32_t commitEvery);
/* EXPORT: the query just compiled becomes an export into the file. */
void sscExport(PARSE_STATE *psp, FLT_TYPE type, const char *path);
/* A parameter marker given as col's value (value: any expression) takes
 * the column's type, nullability and length as its description. */
void sscDescribeMarker(PARSE_STATE *psp, const EXPR_PTR *value, SCH_COL_INFO_C col);
/* Raises an INSERT error: code with info (the database name) and no
 * position; sdp may be NULL. */
[[noreturn]] void exitWithInsertError(KIV_STMT hstmt, KIV_RETCODE code, const char *info, SELECT_DATA *sdp);

/* Lock marks of ZSQL_TBL_INFO's locked: none (0), write for an update,
 * write for a delete, read (a RESTRICT member of a table rows are deleted
 * from, read to find whether an owner row has members). */
#define ZSQL_LOCK_UPDATE 1
#define ZSQL_LOCK_DELETE 2
#define ZSQL_LOCK_READ 3

/* Lock planning of a modification of table tblNdx of odp: marks in odp's
 * tblInfo (locked: 1 update, 2 delete) the table and every table that its
 * owners and referential actions may reach, and returns how many tables
 * were newly marked. Members whose ON UPDATE (ON DELETE) action is
 * RESTRICT are not followed; a delete marks them for reading. */
uint16_t assignLocksForUpdate(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx);
uint16_t assignLocksForDelete(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx);

/* ---- database, transaction and lock statements (ssc_trans.cpp) -------------
 * Packets built once the statement is parsed: each is allocated in the
 * statement tag, sized to a multiple of 8 with its text tail, and stored in
 * the statement record with its type and code. Names are found among the
 * connection's open databases and their tables at compile time; a failure
 * is raised (without position unless one is named) and leaves no packet. */

/* A table of an ON list of START TRANSACTION or of UNLOCK TABLE: [db.]table. */
ZSQL_LIST *sscQualName(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *db, const YYSTYPE *table);

/* One action of START TRANSACTION: a mode (ZSQL_START_UPDATE, _READ,
 * _SNAPSHOT; 0 for an isolation level) with its ON tables (a list of
 * sscQualName, NULL for none), or an isolation level (ZSQL_TRANS_LEVEL;
 * -1 for none). A one-node list; sscStartActions appends such a node's
 * action to list (NULL: a new list). */
ZSQL_LIST *sscStartAction(PARSE_STATE *psp, uint32_t mode, int32_t level, ZSQL_LIST *tables);
ZSQL_LIST *sscStartActions(PARSE_STATE *psp, ZSQL_LIST *list, ZSQL_LIST *action);
/* START TRANSACTION [name] [actions] (actions NULL: one action of the
 * connection's default mode). Raises eSQL_NOTINTRIGGER in a trigger,
 * eSQL_TRMODE for a mode given twice, eNOTIMPLEMENTED for an isolation
 * level that SET refuses too, eSQL_MULTIDBTRANS with the database of a
 * table outside the first table's database, the database lookup's code,
 * eTABNOTFOUND with a table's name. An accepted isolation level is set on
 * the connection at once. */
void sscStart(PARSE_STATE *psp, const char *name, ZSQL_LIST *actions);
/* COMMIT, PRECOMMIT, SAVEPOINT name, RELEASE SAVEPOINT name, ROLLBACK
 * [TO SAVEPOINT] [name] (stype sqlCOMMIT .. sqlPRECOMMIT; name NULL: none).
 * Raises eSQL_NOTINTRIGGER in a trigger, eSQL_NOTINFORLOOP for COMMIT and
 * ROLLBACK inside a FOR loop. */
void sscTransact(uint32_t stype, const char *name, PARSE_STATE *psp);

/* A lock of LOCK TABLE: table with mode ZSQL_LOCK_TYPE, appended to list
 * (NULL: a new list); the names are found by sscLockTable. */
ZSQL_LIST *sscLockItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *table, uint32_t mode);
/* LOCK TABLE [IN dbname] locks: the database after IN (NULL or "": the
 * latest opened one; the lookup's code with the name), each table found
 * there (eTABNOTFOUND with its name). */
void sscLockTable(PARSE_STATE *psp, const char *dbname, ZSQL_LIST *locks);
/* UNLOCK TABLE [db.]table (qualified: a one-node sscQualName list) or ALL
 * (NULL). Raises eDBNOTOPEN, the lookup's code or eTABNOTFOUND, each with
 * "UNLOCK TABLE". */
void sscUnlockTable(ZSQL_LIST *qualified, PARSE_STATE *psp, const YYTOKPOS *pos);

/* OPEN DATABASE / USE dbname [mode] (mode -1: the connection's default
 * open mode) and CLOSE DATABASE dbname (stype sqlOPEN or sqlCLOSE). */
void sscDatabase(PARSE_STATE *psp, uint32_t stype, const char *dbname, int32_t mode);
/* OPEN DATABASE dbname AS UNION OF specs (a list of strings): each spec
 * must parse as a connection URI (eINVTFSSPEC with the spec). */
void sscOpenUnion(PARSE_STATE *psp, const char *dbname, ZSQL_LIST *specs);
/* Appends a string (referenced, not copied) to list (NULL: a new list). */
ZSQL_LIST *sscTextList(PARSE_STATE *psp, ZSQL_LIST *list, const char *text);
/* INITIALIZE DATABASE dbname. */
void sscInitDatabase(PARSE_STATE *psp, const char *dbname);
/* UPDATE STATISTICS ON dbname: the database must be open (the lookup's
 * code with the name). */
void sscUpdateStats(PARSE_STATE *psp, const char *dbname);
/* SET DATABASE dbname ENCRYPTION on [WITH FULL REENCRYPTION]. */
void sscSetDbEncryption(PARSE_STATE *psp, const char *dbname, int16_t on, int16_t full);

/* ---- SET and UNSET (ssc_set.cpp) ---------------------------------------------
 * The value a SET form hands over: an integer (iv, sign-extended to 64
 * bits), a double (dv), a string (str, for the string options and the
 * parsed texts) and a date separator (sep). */
typedef struct SET_VALUE_S {
    int64_t iv;
    double dv;
    const char *str;
    char sep;
} SET_VALUE;

/* SET option value: checks the value by option (eSQL_CACHESIZE below 100,
 * eBADWILDALL, eBADWILDONE, eRANGE for a size above 4,294,967,295 or a
 * time zone outside -840..840 minutes, eNOTIMPLEMENTED for an isolation
 * level other than serializable and read committed, eSQL_SORTCOST outside
 * 0..1 exclusive, eSQL_DEBUGMODE above 4; no position), then builds the
 * SET_STMT packet with the value in every field. */
void sscSet(uint32_t option, const SET_VALUE *value, PARSE_STATE *psp);
/* The SET forms of one integer, one double or one string value. */
void sscSetInt(PARSE_STATE *psp, uint32_t option, int64_t value);
void sscSetDouble(PARSE_STATE *psp, uint32_t option, double value);
void sscSetDecimal(PARSE_STATE *psp, uint32_t option, const KIV_BCD_T *value);
void sscSetString(PARSE_STATE *psp, uint32_t option, const char *text);
/* SET WILD ALL / ONE 'c': the string's first character. */
void sscSetWild(PARSE_STATE *psp, uint32_t option, const char *text);
/* SET DATE FORMAT, TIME FORMAT and TIME ZONE 'text' (option
 * KIV_OPT_DATEFMT, KIV_OPT_TIMEFMT or KIV_OPT_TIMEZONE): the text parsed;
 * a text that does not parse raises the parser's code with the form's
 * message at the text's position. */
void sscSetParsed(PARSE_STATE *psp, uint32_t option, const YYSTYPE *text);
/* UNSET option (pos: the UNSET keyword, NULL for none). */
void sscUnset(uint32_t option, PARSE_STATE *psp, const YYTOKPOS *pos);
/* SET STATISTICS: histosize, sampling (a one-node sscStatsNumbers list of
 * percent, minimum, maximum, or NULL), autorun (percent, minimum, or NULL)
 * and threads (65535: not given); eRANGE with the failed check's text. */
ZSQL_LIST *sscStatsNumbers(PARSE_STATE *psp, uint32_t a, uint32_t b, uint32_t c);
void sscSetStats(PARSE_STATE *psp, int32_t histosize, ZSQL_LIST *sampling, ZSQL_LIST *autorun, int32_t threads);
/* UNSET STATISTICS (pos: the UNSET keyword). */
void sscUnsetStats(PARSE_STATE *psp, const YYTOKPOS *pos);
/* SET opens a block of type sqlASSIGN at pos, for the expressions of an
 * assignment. */
void sscAssignOpen(PARSE_STATE *psp, const YYTOKPOS *pos);

/* ---- stored routines and triggers (ssc_proc.cpp, ssc_proc_names.cpp,
 * ssc_proc_stmts.cpp) ---------------------------------------------------------
 * CREATE PROCEDURE, FUNCTION and TRIGGER compile into a routine packet
 * (CRPROC_STMT, zsql_routine.h): the head starts the routine (PROC_DATA in
 * proc_c, phase bits ZSQL_PH_PROCEDURE, _FUNCTION or _TRIGGER), the
 * parameters and trigger columns become its variables, each body statement
 * is compiled as a statement of its own and its packet collected, and the
 * end builds the routine packet from them. Names inside a routine resolve
 * to columns, then to its variables (sscVarColRef). Every failure is
 * raised at the phrase's position and unwinds to the framed call. */

/* Attribute flags of a routine head; the trigger flag of sscCreateProc. */
#define ZSQL_PROC_DETERMINISTIC 0x1
#define ZSQL_PROC_READS 0x2
#define ZSQL_PROC_MODIFIES 0x4
#define ZSQL_PROC_TRIGGER 0x8

/* Starts a routine named name (dbname: its database as named, NULL when
 * none) with the phase bits flags, at pos. A named database is opened if
 * needed (its failure raised with the name). Unless the statement
 * recompiles a stored routine (recompile set), an enabled routine (or, for
 * a trigger, trigger) of that name and database already in the
 * connection's table raises eSQL_DUPPROC (eSQL_TRIGEXISTS) with the name. */
void sscInitProc(PARSE_STATE *psp, const char *dbname, const char *name, uint32_t flags, const YYTOKPOS *pos);
/* A parameter: mode 1 IN, 2 OUT, 3 INOUT, its type word. eSQL_OUTARGS
 * with the name for OUT or INOUT in a function. */
void sscProcParam(PARSE_STATE *psp, int32_t mode, const YYSTYPE *name, uint64_t type);
/* The KIV_TYPE of a column type name that is no keyword of the statement
 * language (INT8 .. INT64, UINT8 .. UINT64, FLOAT32, FLOAT64, TIMETZ,
 * TIMESTAMPTZ), so that routine parameters, results and variables take
 * every type a column may have: eSYNTAX "data type" for any other name. */
uint32_t sscDataTypeName(PARSE_STATE *psp, const YYSTYPE *name);
/* RETURNS type; DYNAMIC RESULT SETS n (negative: 0). */
void sscProcReturns(PARSE_STATE *psp, uint64_t type);
void sscProcResultSets(PARSE_STATE *psp, int32_t n);
/* A statement of the body has just been compiled (its first token at
 * pos): its packet leaves the statement record and joins the routine's.
 * A query raises eSQL_RESULTSET in a function, a trigger or a handler. */
void sscProcStmt(PARSE_STATE *psp, const YYTOKPOS *pos);
/* Records that a statement of type stype of a transaction routine uses
 * table tblNdx of database dbname (lockREAD or lockWRITE as the statement
 * asks): all its tables must be in one database (eSQL_MULTIDBTRANS); a
 * write of a table read before turns its entry into a write. */
void sscProcTableRef(PARSE_STATE *psp, const char *dbname, uint16_t tblNdx, uint32_t type, const YYTOKPOS *pos);
/* The end of the routine: builds its packet (statement type sqlCRPROC or
 * sqlCRTRIG, flags ZSQL_PROC_*) and makes it the statement's. Raises
 * eSQL_MODIFIES with the name for a body that modifies data in a routine
 * not declared MODIFIES SQL DATA, eDBNOTOPEN when no database is open. */
void sscCreateProc(PARSE_STATE *psp, uint32_t stype, int32_t flags);
/* With the connection's debugProc set (SET DEBUG 4), writes the listing
 * of routine packet pkt to "debug.%03d" numbered by the connection's
 * callCount, which goes up by one; raises eSQL_GENFILE with the file's
 * name when it cannot be opened. Without it does nothing. */
void sscProcListing(KIV_STMT hstmt, const struct CRPROC_STMT_S *pkt);

/* A trigger's event (TRIG_EVENT), UPDATE OF names (NULL: none) and table
 * [db.]table: eSQL_TRIGCOLLIST with the first name for OF on an event
 * other than an UPDATE, eSQL_TRIGDBMISMATCH with a qualifier other than
 * the trigger's database, the database lookup's code, eTABNOTFOUND with
 * the table's name. */
void sscTrigTable(PARSE_STATE *psp, int32_t event, ZSQL_LIST *cols, const YYSTYPE *db, const YYSTYPE *table);
/* REFERENCING OLD (kind 9) or NEW (kind 10) [ROW] [AS] name. */
void sscTrigAlias(PARSE_STATE *psp, int32_t kind, const YYSTYPE *name);
/* The end of the REFERENCING clause: the row variables of the aliases;
 * eCOLNOTFOUND with an OF name the table lacks. */
void sscTrigColumns(PARSE_STATE *psp);
/* FOR EACH ROW ('r') or STATEMENT ('s'). */
void sscTrigGranularity(PARSE_STATE *psp, char kind);
/* WHEN ( condition ): opened at WHEN (the condition is parsed in a block
 * of its own in the FROM/WHERE and trigger states) and closed with the
 * condition, which becomes the IF record run before the action. */
void sscWhenOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscWhenClose(PARSE_STATE *psp, EXPR_PTR *cond);

/* DROP PROCEDURE / FUNCTION (function 1) and DROP TRIGGER [db.]name, with
 * the parse state's IF EXISTS flag. */
void sscDropProc(PARSE_STATE *psp, const char *dbname, const char *name, int16_t function);
void sscDropTrig(PARSE_STATE *psp, const char *dbname, const char *name);

/* A name of one to three parts inside a routine (first and middle NULL
 * when not written): a column of the current block's tables, else a
 * routine variable (OLD and NEW aliases, the routine's own name, row
 * variables), else a global variable. Raises eCOLNOTFOUND, eSQL_ARGREF,
 * eSQL_BADARGFORM, eSQL_LABELNOTFOUND, eSQL_NOTROWVAR,
 * eSQL_UNDECLAREDVARREF with the name at its position. */
void sscVarColRef(PARSE_STATE *psp, const YYSTYPE *first, const YYSTYPE *middle, const YYSTYPE *name, EXPR_PTR *result);
/* The number of the global variable [db.]name of the connection (qualifier
 * "@": the connection's own), or -1; sets the routine's globalrefs when
 * found. */
int32_t sscFindGlobalVar(PARSE_STATE *psp, const char *qualifier, const char *name);
/* The OP_VALUE leaf of global variable n, typed as it was declared. */
void sscGlobalLeaf(PARSE_STATE *psp, int32_t n, EXPR_PTR *result);

/* SET target = value: the target (an IDENTIFIER; outside a routine no
 * variable exists: eSQL_UNDECLAREDVARREF), then the assignment record.
 * A target that is an IN argument or a condition raises eSQL_INARGASGT. */
void sscAssignTarget(PARSE_STATE *psp, const YYSTYPE *name, EXPR_PTR *target);
void sscAssignSimple(PARSE_STATE *psp, EXPR_PTR *target, EXPR_PTR *value);
/* SET (targets) = (values), two lists: eSQL_ASGTEXPRCOUNT when their
 * lengths differ. */
void sscAssignStmt(PARSE_STATE *psp, EXPR_PTR *targets, EXPR_PTR *values);

/* CALL [db.]name [( args )]: opened at CALL (pos), the routine found at
 * its name (eSQL_NOPROC with the name when there is none), the record
 * built at the end (args NULL: none): eSQL_CALLFUNCTION, eSQL_NUMARGS,
 * eSQL_OUTARGCALL, eSQL_INARGASGT. */
void sscCallOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscValidateProc(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *name);
void sscCall(PARSE_STATE *psp, EXPR_PTR *args);
/* RETURN expression: opened at RETURN (eSQL_INVRETURN outside a
 * function), the record at the end (eSQL_RETURNTYPE for a value whose
 * type does not go with the function's). */
void sscReturnOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscReturn(PARSE_STATE *psp, EXPR_PTR *value);

/* ---- compound bodies (ssc_proc_flow.cpp, ssc_proc_decl.cpp) -------------------------
 * Each routine below appends its records to the routine being compiled
 * (compiler/proc_compile.h has the compile-time records and the shapes).
 * Failures are raised at the phrase's position. */

/* [label:] BEGIN [ATOMIC | TRANS] at pos (type BEGIN_TYPE): eSQL_BEGINTRANS
 * for a transaction block inside another, eSQL_DUPLICATELABEL for a label
 * an enclosing block has. END [label]: eSQL_LABELMISMATCH when the label
 * is not the BEGIN's. */
void sscBeginStmt(PARSE_STATE *psp, const char *label, int32_t type, const YYTOKPOS *pos);
void sscEndStmt(PARSE_STATE *psp, const YYSTYPE *endLabel, const YYTOKPOS *pos);
/* LOOP (scode 90), WHILE (97, its condition block opened), REPEAT (95);
 * the WHILE test; the end (untilCond: REPEAT's condition, parsed in a
 * block opened by sscCondOpen). */
void sscLoopBegin(PARSE_STATE *psp, SQL_SCODE scode, const char *label, const YYTOKPOS *pos);
void sscWhileTest(PARSE_STATE *psp, EXPR_PTR *cond);
void sscLoopEnd(PARSE_STATE *psp, SQL_SCODE scode, const YYSTYPE *endLabel, EXPR_PTR *untilCond, const YYTOKPOS *pos);
/* LEAVE (89) or ITERATE (102) label: eSYNTAX without a label,
 * eSQL_LABELNOTFOUND, eSQL_LEAVEHANDLER out of a handler's body. */
void sscLeaveOrIterate(PARSE_STATE *psp, SQL_SCODE scode, const YYSTYPE *label, const YYTOKPOS *pos);
/* IF: opened at IF and at ELSEIF (sscIfBranch with condition true), the
 * test after each condition, ELSE (condition false); sscIf at END IF
 * completes the chain: each test still waiting for its false target, and
 * the GOTO ending each branch, go to the statement after the IF. */
void sscIfOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscIfTest(PARSE_STATE *psp, EXPR_PTR *cond);
void sscIfBranch(PARSE_STATE *psp, bool condition, const YYTOKPOS *pos);
void sscIf(PARSE_STATE *psp);
/* CASE: opened at CASE; a simple CASE's operand; each WHEN (opened at
 * WHEN, then the condition or the compared value); the ELSE part (kind 0
 * none: an unmatched value signals eSQL_CASENOTFOUND, 1 ELSE statements,
 * 2 ELSE OKAY); sscCase at END CASE completes the chain as sscIf does and
 * closes a simple CASE's block of its hidden operand. */
void sscCaseOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscCaseOperand(PARSE_STATE *psp, EXPR_PTR *operand, const YYTOKPOS *pos);
void sscCaseWhenOpen(PARSE_STATE *psp, const YYTOKPOS *pos);
void sscCaseWhen(PARSE_STATE *psp, EXPR_PTR *value);
void sscCaseElse(PARSE_STATE *psp, int32_t kind, const YYTOKPOS *pos);
void sscCase(PARSE_STATE *psp, const YYTOKPOS *pos);
/* [label:] FOR [loopvar AS] [cursor CURSOR FOR] query DO ... END FOR
 * [label]: the query has just been compiled (label, loopvar, cursor NULL
 * when not written); eSQL_ALIASEDCOLSREQD for a column without a plain
 * name. */
void sscForInit(PARSE_STATE *psp, const char *label, const char *loopvar, const char *cursor, const YYTOKPOS *pos,
                const YYTOKPOS *doPos);
void sscForEnd(PARSE_STATE *psp, const YYSTYPE *endLabel, const YYTOKPOS *pos);
void sscForCursor(PARSE_STATE *psp, const char *cursor, const YYTOKPOS *pos);
void sscForFetch(PARSE_STATE *psp, const char *cursor, const YYTOKPOS *pos);
/* A trigger's compound action: eSQL_BEGINATOMIC unless it is BEGIN
 * ATOMIC. */
void sscTrigCompound(PARSE_STATE *psp, const YYTOKPOS *pos);

/* DECLARE names type [ARRAY[bound]] [DEFAULT value]: names a list of
 * char*, type a type word, dim 0 for a scalar (sscArrayBound gives an
 * array's), deflt NULL for none. Returns the number of the first variable
 * declared (the others follow it). */
uint16_t sscDeclareScalarVar(PARSE_STATE *psp, ZSQL_LIST *names, uint64_t type, int32_t dim, const KIV_VALUE *deflt,
                             const YYTOKPOS *pos);
/* DECLARE of global variables outside a routine: names a list of
 * "qualifier.name" texts (sscGlobalName; "@" qualifies a connection
 * global, a database name a database's, none the latest database's).
 * A name an existing global has is skipped under IF NOT EXISTS, else
 * eSQL_DUPVARREF. The record becomes the statement's. */
void sscDeclareGlobals(PARSE_STATE *psp, ZSQL_LIST *names, uint64_t type, int32_t dim, const KIV_VALUE *deflt,
                       const YYTOKPOS *pos);
ZSQL_LIST *sscGlobalName(PARSE_STATE *psp, ZSQL_LIST *list, const char *qualifier, const YYSTYPE *name);
/* The DECLARE record of variable n alone, without a default. */
void sscDeclareRecord(PARSE_STATE *psp, uint16_t n, int32_t line);
/* The element count of an array of type (bound < 0: none, 65535):
 * eSYNTAX "data type cannot be an ARRAY", "exceeds max array dimension". */
uint32_t sscArrayBound(PARSE_STATE *psp, uint64_t type, int64_t bound, const YYTOKPOS *pos);
/* A condition value of kind (COND_TYPE): SQLSTATE text (eSQL_NOOERRCODE
 * above 5 characters), SQLCODE (ti32), a declared condition's name
 * (eSQL_NOTCONDITION), or a general kind (value NULL). */
struct COND_VALUE_S *sscCondValue(PARSE_STATE *psp, int32_t kind, const YYSTYPE *value);
/* The code of a result-code name: eSQL_NOOERRCODE when none has it. */
int32_t sscCodeByName(PARSE_STATE *psp, const YYSTYPE *name);
ZSQL_LIST *sscCondList(PARSE_STATE *psp, ZSQL_LIST *list, struct COND_VALUE_S *cond);
/* DECLARE name CONDITION [FOR value]. */
void sscDeclareCondition(PARSE_STATE *psp, const YYSTYPE *name, const struct COND_VALUE_S *value);
/* DECLARE (CONTINUE 1 | UNDO 2 | EXIT 3) HANDLER FOR conds, before its
 * body; the end of the body. eSQL_UNDONOTATOMIC, eSQL_GENEXCEPTION,
 * eSQL_DUPCONDITION. */
void sscHandlerOpen(PARSE_STATE *psp, int32_t type, ZSQL_LIST *conds, const YYTOKPOS *pos);
void sscHandlerClose(PARSE_STATE *psp, const YYTOKPOS *pos);
/* SIGNAL (sqlSIGNAL) and RESIGNAL (sqlRESIGNAL) [cond] [SET item = text]:
 * eSQL_MSGTEXT for an item other than MESSAGE_TEXT. */
void sscSignalStmt(PARSE_STATE *psp, uint32_t stype, const struct COND_VALUE_S *cond, const YYSTYPE *item,
                   const YYSTYPE *text, const YYTOKPOS *pos);
/* DECLARE name CURSOR [WITH RETURN] FOR query (just compiled):
 * eSQL_RESULTSET, eSQL_NORESULTSETS. OPEN / CLOSE (sqlCUROPEN,
 * sqlCURCLOSE), FETCH name INTO targets (a list of YYSTYPE copies,
 * sscTargetList): eSQL_CURNOTDECLARED, eSQL_FORCURSOR, eSQL_FETCHVARS,
 * eSQL_FETCHVARDATATYPE. */
void sscDeclareCursor(PARSE_STATE *psp, const YYSTYPE *name, int16_t withReturn, const YYTOKPOS *pos);
void sscOpenCloseCursor(PARSE_STATE *psp, uint32_t stype, const YYSTYPE *name, const YYTOKPOS *pos);
void sscCursorClose(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos);
void sscFetch(PARSE_STATE *psp, const YYSTYPE *cursor, ZSQL_LIST *targets, const YYTOKPOS *pos);
ZSQL_LIST *sscTargetList(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *name);
/* GET [CURRENT (1) | STACKED (0)] DIAGNOSTICS [CONDITION n] target = item,
 * ... (items: target and item name in turn, sscDiagItem):
 * eSQL_INVDIAGITEM, eTYPEMISMATCH. */
ZSQL_LIST *sscDiagItem(PARSE_STATE *psp, ZSQL_LIST *list, const YYSTYPE *target, const YYSTYPE *item);
void sscGetDiagnostics(PARSE_STATE *psp, int32_t current, int32_t condno, ZSQL_LIST *items, const YYTOKPOS *pos);
/* PREPARE name FROM variable | 'text'; EXECUTE name [INTO targets];
 * DEALLOCATE PREPARE name. eSQL_PREPVAROUT, eSQL_PREPVARROW,
 * eSQL_PREPVARTYPE, eSQL_BADINTOVARTYPE. */
void sscPrepareStmt(PARSE_STATE *psp, const YYSTYPE *name, const YYSTYPE *var, const YYSTYPE *text,
                    const YYTOKPOS *pos);
void sscExecuteStmt(PARSE_STATE *psp, const YYSTYPE *name, ZSQL_LIST *targets, const YYTOKPOS *pos);
void sscDeallocStmt(PARSE_STATE *psp, const YYSTYPE *name, const YYTOKPOS *pos);

KIV_EXTERN_C_END

/* n rounded up to a multiple of 8: the offsets and sizes of packets. */
inline uint32_t sscRound8(size_t n) { return static_cast<uint32_t>((n + 7) & ~static_cast<size_t>(7)); }

/* A declared type packed into one word: the KIV_TYPE in bits 0-31, the
 * length or precision in bits 32-47, the scale in bits 48-63. */
constexpr uint64_t sscTypeWord(uint32_t type, uint16_t prec, uint16_t scale) {
    return uint64_t{type} | (uint64_t{prec} << 32) | (uint64_t{scale} << 48);
}

/* A zeroed packet of size bytes (a multiple of 8) in the statement tag,
 * its pktsz set and its line 0; a size beyond 32 bits raises eSTRTOOLONG,
 * an allocation failure unwinds through the tag. */
template <class R>
R *sscNewPacket(PARSE_STATE *psp, size_t size) {
    KIV_ASSERT(size % 8 == 0 && size >= sizeof(R));
    if (size > UINT32_MAX) sqlRaiseAt(psp, eSTRTOOLONG, nullptr, nullptr);
    auto *p = static_cast<R *>(
        psp_getMem(size, psp->hstmt->stmttag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    p->pktsz = static_cast<uint32_t>(size);
    p->lineno = 0;
    return p;
}

/* Stores a statement packet built in stmttag (its pktsz set) as the
 * statement's: the packet's and the statement's type and code, the packet
 * and its size. */
template <class R>
void sscInstallPacket(PARSE_STATE *psp, R *pkt, uint32_t stype, SQL_SCODE scode) {
    pkt->stype = stype;
    pkt->scode = scode;
    KIV_STMT hstmt = psp->hstmt;
    hstmt->stype = static_cast<STMT_TYPE>(stype);
    hstmt->scode = scode;
    hstmt->stmtpkt = pkt;
    hstmt->stmtsz = pkt->pktsz;
}

#endif /* KIV_ZSQL_SQL_COMPILER_H */
