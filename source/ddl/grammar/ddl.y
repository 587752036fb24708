/*
 * ddl.y - the DDL grammar: one statement per parse (CREATE, ALTER and DROP of
 * databases, domains, tables, columns, keys, references, constraints and
 * indexes), with the CHECK conditions checked for form. The actions build
 * the composite values in YYSTYPE and call the semantic routines
 * (ddl_actions.h) through the steps of ddl_grammar.h. Every raise ends the
 * statement; the error productions turn the common mistakes of form into
 * their own codes.
 *
 * Terminals carry the codes of ddl_tokens.h, which the DDL lexer returns.
 */
%{
#include "ddl/grammar/ddl_grammar.h"
#include "ddl/session/ddl_session.h"

#define YYTABLES kiv_ddl_spec
#define YYACTIONS kivddlActions
#define YYSTYPE YYSTYPE

namespace G = kiv::ddl::grammar;
%}

%token TK_IDENT 256
%token TK_INTEGER_LIT 257
%token TK_DECIMAL_LIT 258
%token TK_DOUBLE_LIT 259
%token TK_STRING_LIT 260
%token TK_BINARY_LIT 262
%token TK_END_OF_TEXT 290
%token TK_FUNCTION 291
%token KW_ADD 300
%token KW_ALTER 301
%token KW_AND 302
%token KW_ARRAY 303
%token KW_AS 304
%token KW_ASC 305
%token KW_ASCII 306
%token KW_AUTO 307
%token KW_AVL_TREE 308
%token KW_BETWEEN 309
%token KW_BIGINT 310
%token KW_BINARY 311
%token KW_BLOB 312
%token KW_BOOLEAN 313
%token KW_BY 314
%token KW_B_TREE 315
%token KW_CASCADE 316
%token KW_CHAR 317
%token KW_CHAR_LENGTH 318
%token KW_CHECK 319
%token KW_CIRCULAR 320
%token KW_CLOB 321
%token KW_COLUMN 322
%token KW_CONSTRAINT 323
%token KW_CREATE 324
%token KW_CURRENT 325
%token KW_CURRENT_DATE 326
%token KW_CURRENT_TIME 327
%token KW_CURRENT_TIMESTAMP 328
%token KW_DATA 329
%token KW_DATABASE 330
%token KW_DATE 331
%token KW_DECIMAL 332
%token KW_DEFAULT 333
%token KW_DELETE 334
%token KW_DESC 335
%token KW_DISPLAY 336
%token KW_DOMAIN 337
%token KW_DOUBLE 338
%token KW_DROP 339
%token KW_ESCAPE 340
%token KW_FALSE 341
%token KW_FLOAT 342
%token KW_FLOAT32 343
%token KW_FLOAT64 344
%token KW_FOR 345
%token KW_FOREIGN 346
%token KW_FROM 347
%token KW_HASH 348
%token KW_IF 349
%token KW_IN 350
%token KW_INDEX 351
%token KW_INSSTR 352
%token KW_INT16 353
%token KW_INT32 354
%token KW_INT64 355
%token KW_INT8 356
%token KW_INTEGER 357
%token KW_IS 358
%token KW_KEY 359
%token KW_LARGE 360
%token KW_LEFT 361
%token KW_LENGTH 362
%token KW_LIKE 363
%token KW_LONG 364
%token KW_MAXROWS 365
%token KW_MONOTONIC 366
%token KW_NOT 367
%token KW_NULL 368
%token KW_OBJECT 369
%token KW_OCTET_LENGTH 370
%token KW_OF 371
%token KW_OFF 372
%token KW_ON 373
%token KW_OR 374
%token KW_ORDER 375
%token KW_PRECISION 376
%token KW_PRIMARY 377
%token KW_REAL 378
%token KW_REFERENCES 379
%token KW_RENAME 380
%token KW_RESTRICT 381
%token KW_RIGHT 382
%token KW_ROWID 383
%token KW_ROWS 384
%token KW_R_TREE 385
%token KW_SCHEMA 386
%token KW_SET 387
%token KW_SMALLINT 388
%token KW_SUBSTRING 389
%token KW_TABLE 390
%token KW_TCHAR 391
%token KW_TCLOB 392
%token KW_TEMPORARY 393
%token KW_TIME 394
%token KW_TIMESTAMP 395
%token KW_TIMESTAMPTZ 396
%token KW_TIMETZ 397
%token KW_TINYINT 398
%token KW_TRUE 399
%token KW_TVARCHAR 400
%token KW_TYPE 401
%token KW_UINT16 402
%token KW_UINT32 403
%token KW_UINT64 404
%token KW_UINT8 405
%token KW_UNICODE 406
%token KW_UNIQUE 407
%token KW_UNSIGNED 408
%token KW_UPDATE 409
%token KW_USING 410
%token KW_UUID 411
%token KW_VALUE 412
%token KW_VARBINARY 413
%token KW_VARCHAR 414
%token KW_VARYING 415
%token KW_VIRTUAL 416
%token KW_WCHAR 417
%token KW_WCLOB 418
%token KW_WITH 419
%token KW_WITHOUT 420
%token KW_WVARCHAR 421
%token KW_ZONE 422

%%

ddl_text        : statement stmt_end            { return 1; }
                | error                         { G::syntaxError(yyctx, $1.pos); }
                ;

stmt_end        : TK_END_OF_TEXT
                | ';' TK_END_OF_TEXT
                ;

statement       : create_domain
                | create_table
                | drop_domain
                | drop_table
                | alter_database
                | alter_table
                | create_index
                | drop_index
                | /* empty: blanks and comments only */
                ;

/* ---- names and literals ---------------------------------------------------- */

name            : TK_IDENT
                | nonreserved_keyword
                ;

nonreserved_keyword
                : KW_ADD | KW_ASC | KW_AUTO | KW_AVL_TREE | KW_B_TREE | KW_R_TREE | KW_CASCADE
                | KW_CIRCULAR | KW_DATA | KW_DESC | KW_DISPLAY | KW_DOMAIN | KW_HASH | KW_INDEX
                | KW_MAXROWS | KW_MONOTONIC | KW_OBJECT | KW_OFF | KW_RENAME | KW_RESTRICT
                | KW_TEMPORARY | KW_TYPE | KW_VIRTUAL | KW_ZONE
                ;

qualified_name  : name                          { $$.tok.qualid = G::qualified(nullptr, $1.tok.tid); }
                | name '.' name                 { $$.tok.qualid = G::qualified($1.tok.tid, $3.tok.tid); }
                | TK_STRING_LIT                 { $$.tok.qualid = G::qualified(nullptr, $1.tok.tstr); }
                ;

unsigned_int    : TK_INTEGER_LIT
                | '+' TK_INTEGER_LIT            { $$.tok.tuint = $2.tok.tuint; }
                ;

negative_int    : '-' TK_INTEGER_LIT            { $$.tok.lit = G::negativeLiteral(yyctx, $2.tok.tuint, $2.pos); }
                ;

unsigned_double : TK_DOUBLE_LIT
                | '+' TK_DOUBLE_LIT             { $$.tok.tdouble = $2.tok.tdouble; }
                ;

negative_double : '-' TK_DOUBLE_LIT             { $$.tok.tdouble = -$2.tok.tdouble; }
                ;

signed_decimal  : TK_DECIMAL_LIT                { $$.tok.lit = G::decimalLiteral(yyctx, $1.tok.tdec, false); }
                | '+' TK_DECIMAL_LIT            { $$.tok.lit = G::decimalLiteral(yyctx, $2.tok.tdec, false); }
                | '-' TK_DECIMAL_LIT            { $$.tok.lit = G::decimalLiteral(yyctx, $2.tok.tdec, true); }
                ;

date_literal    : KW_DATE TK_STRING_LIT         { $$.tok.lit = G::dateTimeLiteral(yyctx, KIV_DATE, $2.tok.tstr, $1.pos); }
                ;
time_literal    : KW_TIME TK_STRING_LIT         { $$.tok.lit = G::dateTimeLiteral(yyctx, KIV_TIME, $2.tok.tstr, $1.pos); }
                ;
timetz_literal  : KW_TIMETZ TK_STRING_LIT       { $$.tok.lit = G::dateTimeLiteral(yyctx, KIV_TIMETZ, $2.tok.tstr, $1.pos); }
                ;
timestamp_literal
                : KW_TIMESTAMP TK_STRING_LIT    { $$.tok.lit = G::dateTimeLiteral(yyctx, KIV_TIMESTAMP, $2.tok.tstr, $1.pos); }
                ;
timestamptz_literal
                : KW_TIMESTAMPTZ TK_STRING_LIT  { $$.tok.lit = G::dateTimeLiteral(yyctx, KIV_TIMESTAMPTZ, $2.tok.tstr, $1.pos); }
                ;

literal         : TK_STRING_LIT                 { $$.tok.lit = G::textLiteral($1.tok.tstr); }
                | unsigned_int                  { $$.tok.lit = G::unsignedLiteral($1.tok.tuint); }
                | negative_int
                | unsigned_double               { $$.tok.lit = G::doubleLiteral($1.tok.tdouble); }
                | negative_double               { $$.tok.lit = G::doubleLiteral($1.tok.tdouble); }
                | signed_decimal
                | TK_BINARY_LIT                 { $$.tok.lit = G::binaryLiteral($1.tok.tbin); }
                | KW_FALSE                      { $$.tok.lit = G::boolLiteral(false); }
                | KW_TRUE                       { $$.tok.lit = G::boolLiteral(true); }
                | KW_UUID TK_STRING_LIT         { $$.tok.lit = G::uuidLiteral(yyctx, $2.tok.tstr, $2.pos); }
                | date_literal
                | time_literal
                | timetz_literal
                | timestamp_literal
                | timestamptz_literal
                | KW_NULL                       { $$.tok.lit = G::nullLiteral(); }
                ;

/* ---- lists -------------------------------------------------------------------- */

name_list       : name                          { $$.tok.list = G::newList(yyctx, $1.tok.tid); }
                | name_list ',' name            { G::append(yyctx, &$$.tok.list, $3.tok.tid); }
                ;

opt_column_list : /* empty */                   { $$.tok.list = DDL_LIST{}; }
                | '(' name_list ')'             { $$.tok.list = $2.tok.list; }
                ;

sort_list       : sort_column                   { $$.tok.list = G::newList(yyctx, G::keep(yyctx, $1.tok.sortcol)); }
                | sort_list ',' sort_column     { G::append(yyctx, &$$.tok.list, G::keep(yyctx, $3.tok.sortcol)); }
                ;

sort_column     : name opt_order                { $$.tok.sortcol = G::sortColumn($1.tok.tid, $2.tok.num); }
                ;

opt_order       : /* empty */                   { $$.tok.num = 0; }
                | KW_ASC                        { $$.tok.num = 1; }
                | KW_DESC                       { $$.tok.num = -1; }
                ;

/* ---- data types ----------------------------------------------------------------- */

data_type       : scalar_type opt_array         { $$.tok.dtype = G::scalarType($1.tok.dtype.type, static_cast<uint16_t>($2.tok.num)); }
                | decimal_type opt_array        { $$.tok.dtype.elts = static_cast<uint16_t>($2.tok.num); }
                | sized_type
                | sized_type KW_ARRAY           { G::raise(yyctx, eDDL_NOARRAYS, nullptr, $1.pos); }
                | lob_type
                ;

scalar_type     : KW_BOOLEAN                    { $$.tok.dtype = G::scalarType(KIV_BOOL, 0); }
                | KW_INT8                       { $$.tok.dtype = G::scalarType(KIV_INT8, 0); }
                | KW_TINYINT                    { $$.tok.dtype = G::scalarType(KIV_INT8, 0); }
                | KW_UINT8                      { $$.tok.dtype = G::scalarType(KIV_UINT8, 0); }
                | KW_UNSIGNED KW_TINYINT        { $$.tok.dtype = G::scalarType(KIV_UINT8, 0); }
                | KW_INT16                      { $$.tok.dtype = G::scalarType(KIV_INT16, 0); }
                | KW_SMALLINT                   { $$.tok.dtype = G::scalarType(KIV_INT16, 0); }
                | KW_UINT16                     { $$.tok.dtype = G::scalarType(KIV_UINT16, 0); }
                | KW_UNSIGNED KW_SMALLINT       { $$.tok.dtype = G::scalarType(KIV_UINT16, 0); }
                | KW_INT32                      { $$.tok.dtype = G::scalarType(KIV_INT32, 0); }
                | KW_INTEGER                    { $$.tok.dtype = G::scalarType(KIV_INT32, 0); }
                | KW_UINT32                     { $$.tok.dtype = G::scalarType(KIV_UINT32, 0); }
                | KW_UNSIGNED KW_INTEGER        { $$.tok.dtype = G::scalarType(KIV_UINT32, 0); }
                | KW_INT64                      { $$.tok.dtype = G::scalarType(KIV_INT64, 0); }
                | KW_BIGINT                     { $$.tok.dtype = G::scalarType(KIV_INT64, 0); }
                | KW_UINT64                     { $$.tok.dtype = G::scalarType(KIV_UINT64, 0); }
                | KW_UNSIGNED KW_BIGINT         { $$.tok.dtype = G::scalarType(KIV_UINT64, 0); }
                | KW_FLOAT32                    { $$.tok.dtype = G::scalarType(KIV_FLOAT, 0); }
                | KW_FLOAT                      { $$.tok.dtype = G::scalarType(KIV_FLOAT, 0); }
                | KW_REAL                       { $$.tok.dtype = G::scalarType(KIV_FLOAT, 0); }
                | KW_FLOAT64                    { $$.tok.dtype = G::scalarType(KIV_DOUBLE, 0); }
                | KW_DOUBLE                     { $$.tok.dtype = G::scalarType(KIV_DOUBLE, 0); }
                | KW_DOUBLE KW_PRECISION        { $$.tok.dtype = G::scalarType(KIV_DOUBLE, 0); }
                ;

decimal_type    : KW_DECIMAL                    { $$.tok.dtype = G::decimalType(yyctx, 0, 0, 0, $1.pos); }
                | KW_DECIMAL '(' unsigned_int ')'
                                                { $$.tok.dtype = G::decimalType(yyctx, 1, $3.tok.tuint, 0, $3.pos); }
                | KW_DECIMAL '(' unsigned_int ',' unsigned_int ')'
                                                { $$.tok.dtype = G::decimalType(yyctx, 2, $3.tok.tuint, $5.tok.tuint, $3.pos); }
                ;

opt_array       : /* empty */                   { $$.tok.num = 0; }
                | KW_ARRAY open_bracket unsigned_int close_bracket
                                                { $$.tok.num = G::arraySize(yyctx, $3.tok.tuint, $3.pos); }
                | KW_ARRAY '('                  { G::raise(yyctx, eDDL_SYNTAX, "expecting '['", $2.pos); }
                ;

open_bracket    : '['
                | '?' '?' '('
                ;

close_bracket   : ']'
                | '?' '?' ')'
                ;

sized_type      : KW_DATE                       { $$.tok.dtype = G::scalarType(KIV_DATE, 0); }
                | KW_TIME opt_precision opt_time_zone
                                                { $$.tok.dtype = G::timeType(KIV_TIME, KIV_TIMETZ, static_cast<uint16_t>($2.tok.num), $3.tok.num != 0); }
                | KW_TIMETZ opt_precision       { $$.tok.dtype = G::timeType(KIV_TIMETZ, KIV_TIMETZ, static_cast<uint16_t>($2.tok.num), true); }
                | KW_TIMESTAMP opt_precision opt_time_zone
                                                { $$.tok.dtype = G::timeType(KIV_TIMESTAMP, KIV_TIMESTAMPTZ, static_cast<uint16_t>($2.tok.num), $3.tok.num != 0); }
                | KW_TIMESTAMPTZ opt_precision  { $$.tok.dtype = G::timeType(KIV_TIMESTAMPTZ, KIV_TIMESTAMPTZ, static_cast<uint16_t>($2.tok.num), true); }
                | KW_UUID                       { $$.tok.dtype = G::scalarType(KIV_UUID, 0); }
                | char_type opt_precision       { $$.tok.dtype = G::sizedCharType(yyctx, $1.tok.dtype.type, static_cast<uint16_t>($2.tok.num), $1.pos); }
                ;

opt_time_zone   : /* empty */                   { $$.tok.num = 0; }
                | KW_WITHOUT KW_TIME KW_ZONE    { $$.tok.num = 0; }
                | KW_WITH KW_TIME KW_ZONE       { $$.tok.num = 1; }
                ;

opt_precision   : /* empty */                   { $$.tok.num = 0; }
                | '(' unsigned_int ')'          { $$.tok.num = G::precision(yyctx, $2.tok.tuint, $2.pos); }
                ;

char_type       : KW_CHAR                       { $$.tok.dtype.type = KIV_CHAR; }
                | KW_CHAR KW_VARYING            { $$.tok.dtype.type = KIV_VARCHAR; }
                | KW_VARCHAR                    { $$.tok.dtype.type = KIV_VARCHAR; }
                | KW_TCHAR                      { $$.tok.dtype.type = KIV_WCHAR; }
                | KW_WCHAR                      { $$.tok.dtype.type = KIV_WCHAR; }
                | KW_WCHAR KW_VARYING           { $$.tok.dtype.type = KIV_WVARCHAR; }
                | KW_WVARCHAR                   { $$.tok.dtype.type = KIV_WVARCHAR; }
                | KW_TCHAR KW_VARYING           { $$.tok.dtype.type = KIV_WVARCHAR; }
                | KW_TVARCHAR                   { $$.tok.dtype.type = KIV_WVARCHAR; }
                | KW_BINARY                     { $$.tok.dtype.type = KIV_BINARY; }
                | KW_BINARY KW_VARYING          { $$.tok.dtype.type = KIV_VARBINARY; }
                | KW_VARBINARY                  { $$.tok.dtype.type = KIV_VARBINARY; }
                ;

lob_type        : KW_LONG KW_VARCHAR            { $$.tok.dtype = G::scalarType(KIV_CLOB, 0); }
                | KW_CHAR KW_LARGE KW_OBJECT    { $$.tok.dtype = G::scalarType(KIV_CLOB, 0); }
                | KW_CLOB                       { $$.tok.dtype = G::scalarType(KIV_CLOB, 0); }
                | KW_LONG KW_TVARCHAR           { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_TCHAR KW_LARGE KW_OBJECT   { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_TCLOB                      { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_LONG KW_WVARCHAR           { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_WCHAR KW_LARGE KW_OBJECT   { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_WCLOB                      { $$.tok.dtype = G::scalarType(KIV_WCLOB, 0); }
                | KW_LONG KW_VARBINARY          { $$.tok.dtype = G::scalarType(KIV_BLOB, 0); }
                | KW_BINARY KW_LARGE KW_OBJECT  { $$.tok.dtype = G::scalarType(KIV_BLOB, 0); }
                | KW_BLOB                       { $$.tok.dtype = G::scalarType(KIV_BLOB, 0); }
                ;

/* ---- databases ------------------------------------------------------------------ */

alter_database  : KW_ALTER db_word name         { ddlAlterDatabase(static_cast<KIV_DDL>(yyctx), $3.tok.tid, &$3.pos); }
                | KW_ALTER db_word KW_DEFAULT   { ddlAlterDatabase(static_cast<KIV_DDL>(yyctx), $3.tok.tid, &$3.pos); }
                ;

db_word         : KW_SCHEMA
                | KW_DATABASE
                ;

/* ---- domains ---------------------------------------------------------------------- */

create_domain   : domain_head opt_as data_type
                                                { G::createDomain(yyctx, $1.tok.tid, $3, nullptr, nullptr, nullptr); }
                | domain_head opt_as data_type default_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, &$4.tok.lit, nullptr, nullptr); }
                | domain_head opt_as data_type check_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, nullptr, $4.tok.tstr, nullptr); }
                | domain_head opt_as data_type display_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, nullptr, nullptr, &$4.tok.disp); }
                | domain_head opt_as data_type default_clause check_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, &$4.tok.lit, $5.tok.tstr, nullptr); }
                | domain_head opt_as data_type default_clause display_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, &$4.tok.lit, nullptr, &$5.tok.disp); }
                | domain_head opt_as data_type check_clause display_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, nullptr, $4.tok.tstr, &$5.tok.disp); }
                | domain_head opt_as data_type default_clause check_clause display_clause
                                                { G::createDomain(yyctx, $1.tok.tid, $3, &$4.tok.lit, $5.tok.tstr, &$6.tok.disp); }
                ;

domain_head     : KW_CREATE KW_DOMAIN name      { $$ = $3; }
                ;

opt_as          : /* empty */
                | KW_AS
                ;

default_clause  : default_word literal          { $$.tok.lit = $2.tok.lit; }
                | default_word KW_CURRENT       { $$.tok.lit = G::marker(KIV_DEFAULT_CURRENT); }
                | default_word KW_CURRENT_DATE  { $$.tok.lit = G::marker(KIV_DEFAULT_CURRDATE); }
                | default_word KW_CURRENT_TIME  { $$.tok.lit = G::marker(KIV_DEFAULT_CURRTIME); }
                | default_word KW_CURRENT_TIMESTAMP
                                                { $$.tok.lit = G::marker(KIV_DEFAULT_CURRTIMESTAMP); }
                | default_word KW_AUTO          { $$.tok.lit = G::marker(KIV_DEFAULT_AUTO); }
                | default_word error            { G::raise(yyctx, eMISSINGLITERAL, "DEFAULT spec", $2.pos); }
                ;

default_word    : KW_DEFAULT
                ;

check_clause    : check_word '(' condition ')'  { $$.tok.tstr = G::checkText(yyctx, $1.pos); }
                | check_word '(' error          { G::raise(yyctx, eDDL_CONDEXPR, "CHECK clause", $3.pos); }
                | check_word error              { G::raise(yyctx, eDDL_CONDEXPR, "expecting '('", $2.pos); }
                ;

check_word      : KW_CHECK                      { b_lexExprSaveBegin(static_cast<KIV_DDL>(yyctx)->hLex); }
                ;

display_clause  : KW_DISPLAY '(' unsigned_int ',' TK_STRING_LIT ')'
                                                { $$.tok.disp = G::display(yyctx, $3.tok.tuint, $5.tok.tstr, $3.pos); }
                | KW_DISPLAY '(' error          { G::raise(yyctx, eDDL_DISPLAY, nullptr, $3.pos); }
                | KW_DISPLAY error              { G::raise(yyctx, eDDL_DISPLAY, "expecting '('", $2.pos); }
                ;

/* ---- tables ---------------------------------------------------------------------------- */

create_table    : standard_table table_tail
                | circular_table table_tail
                | temporary_table table_tail
                | virtual_table table_tail
                ;

table_tail      : /* empty */                   { G::tableTail(yyctx, $0.pos); }
                ;

standard_table  : table_head '(' element_list ')'
                                                { G::resolveForwardRefs(yyctx); }
                | table_head maxrows_clause '(' element_list ')'
                                                { G::resolveForwardRefs(yyctx); }
                ;

table_head      : KW_CREATE KW_TABLE qualified_name
                                                { ddlCreateTable(static_cast<KIV_DDL>(yyctx), KIV_TABLE_STANDARD, $3.tok.qualid.qual, $3.tok.qualid.id, &$3.pos); }
                ;

circular_table  : circular_head maxrows_clause '(' element_list ')'
                                                { G::resolveForwardRefs(yyctx); }
                | circular_head '('             { G::noMaxRows(yyctx, $2.pos); }
                ;

circular_head   : KW_CREATE KW_CIRCULAR KW_TABLE qualified_name
                                                { ddlCreateTable(static_cast<KIV_DDL>(yyctx), KIV_TABLE_CIRCULAR, $4.tok.qualid.qual, $4.tok.qualid.id, &$4.pos); }
                ;

maxrows_clause  : KW_OF KW_MAXROWS opt_equals unsigned_int
                                                { G::maxRows(yyctx, $4.tok.tuint, $4.pos); }
                | KW_MAXROWS opt_equals unsigned_int
                                                { G::maxRows(yyctx, $3.tok.tuint, $3.pos); }
                ;

opt_equals      : /* empty */
                | '='
                ;

virtual_table   : virtual_head '(' virtual_column_list ')'
                                                { G::resolveForwardRefs(yyctx); }
                ;

virtual_head    : KW_CREATE KW_VIRTUAL KW_TABLE qualified_name
                                                { ddlCreateTable(static_cast<KIV_DDL>(yyctx), KIV_TABLE_VIRTUAL, $4.tok.qualid.qual, $4.tok.qualid.id, &$4.pos); }
                ;

virtual_column_list
                : virtual_column
                | virtual_column_list ',' virtual_column
                ;

virtual_column  : name virtual_type             { G::virtualColumn(yyctx, $1.tok.tid, $2.tok.dtype, false, $2.pos, $2.pos); }
                | name virtual_type KW_PRIMARY KW_KEY
                                                { G::virtualColumn(yyctx, $1.tok.tid, $2.tok.dtype, true, $2.pos, $3.pos); }
                ;

virtual_type    : scalar_type
                | sized_type
                | lob_type                      { G::raise(yyctx, eDDL_NOBLOBS, nullptr, $1.pos); }
                ;

/* Accepted and ignored: a temporary table changes nothing. */
temporary_table : KW_CREATE KW_TEMPORARY KW_TABLE qualified_name '(' temp_element_list ')'
                ;

temp_element_list
                : temp_element
                | temp_element_list ',' temp_element
                ;

temp_element    : name data_type default_clause temp_key
                | name name temp_key
                | key_def
                | KW_CONSTRAINT name key_def
                ;

temp_key        : key_spec
                | KW_CONSTRAINT name key_spec
                ;

element_list    : element
                | element_list ',' element
                | element_list error            { G::raise(yyctx, eDDL_COLDECL, "missing ','?", $2.pos); }
                ;

element         : column_def
                | table_constraint_def          { G::tableConstraint(yyctx, $1.tok.con, $1.pos); }
                | /* empty */
                ;

/* ---- columns ------------------------------------------------------------------------------ */

column_head     : name data_type                { ddlAddColumnAsType(static_cast<KIV_DDL>(yyctx), $1.tok.tid, &$2.tok.dtype, &$2.pos); }
                | name name                     { ddlAddColumnAsDomain(static_cast<KIV_DDL>(yyctx), $1.tok.tid, $2.tok.tid, &$2.pos); }
                | data_type                     { G::raise(yyctx, eDDL_COLTYPE, nullptr, $1.pos); }
                ;

column_def      : column_head
                | column_head column_default
                | column_head constraint_list
                | column_head display_clause    { G::columnClauses(yyctx, false, nullptr, &$2.tok.disp, $2.pos); }
                | column_head column_default constraint_list
                | column_head column_default display_clause
                                                { G::columnClauses(yyctx, false, nullptr, &$3.tok.disp, $3.pos); }
                | column_head constraint_list display_clause
                                                { G::columnClauses(yyctx, false, nullptr, &$3.tok.disp, $3.pos); }
                | column_head column_default constraint_list display_clause
                                                { G::columnClauses(yyctx, false, nullptr, &$4.tok.disp, $4.pos); }
                | rowid_head rowid_constraint_list
                ;

/* The default goes in as soon as it is read, before the constraints that
   follow it: a column added to a table with rows holds it in every row by
   the time a NOT NULL written after it looks for NULLs. */
column_default  : nullability default_clause    { G::columnClauses(yyctx, $1.tok.num != 0, &$2.tok.lit, nullptr, $2.pos); }
                ;

nullability     : /* empty */                   { $$.tok.num = 0; }
                | KW_NULL                       { $$.tok.num = 0; }
                | KW_NOT KW_NULL                { $$.tok.num = 1; }
                ;

constraint_list : column_constraint_def
                | constraint_list column_constraint_def
                ;

column_constraint_def
                : column_constraint             { G::columnConstraint(yyctx, $1.tok.con, $1.pos); }
                | KW_CONSTRAINT name column_constraint
                                                { G::nameConstraint(yyctx, $3.tok.con, $2.tok.tid, $2.pos);
                                                  G::columnConstraint(yyctx, $3.tok.con, $3.pos); }
                | KW_CONSTRAINT name error      { G::raise(yyctx, eDDL_COLCONSTRAINT, $2.tok.tid, $3.pos); }
                ;

column_constraint
                : KW_NULL                       { $$.tok.con = nullptr; }
                | KW_NOT KW_NULL                { $$.tok.con = G::constraint(yyctx, ctNOTNULL, nullptr, nullptr, nullptr); }
                | check_clause                  { $$.tok.con = G::constraint(yyctx, ctCHECK, $1.tok.tstr, nullptr, nullptr); }
                | key_spec                      { $$.tok.con = G::constraint(yyctx, static_cast<CONSTR_TYPE>($1.tok.key->type), nullptr, $1.tok.key, nullptr); }
                | references_clause             { $$.tok.con = G::constraint(yyctx, ctFOREIGN, nullptr, nullptr, $1.tok.ref); }
                ;

rowid_head      : name KW_ROWID                 { G::rowidColumn(yyctx, $1.tok.tid, $2.pos); }
                ;

rowid_constraint_list
                : rowid_constraint_def
                | rowid_constraint_list rowid_constraint_def
                ;

rowid_constraint_def
                : rowid_constraint              { G::columnConstraint(yyctx, $1.tok.con, $1.pos); }
                | KW_CONSTRAINT name rowid_constraint
                                                { G::nameConstraint(yyctx, $3.tok.con, $2.tok.tid, $2.pos);
                                                  G::columnConstraint(yyctx, $3.tok.con, $3.pos); }
                ;

rowid_constraint
                : KW_PRIMARY KW_KEY             { $$.tok.con = G::constraint(yyctx, ctPRIMARY, nullptr, G::keySpec(yyctx, KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_ROWID), nullptr); }
                | references_clause             { $$.tok.con = G::constraint(yyctx, ctFOREIGN, nullptr, nullptr, $1.tok.ref); }
                | KW_NOT KW_NULL                { $$.tok.con = G::constraint(yyctx, ctNOTNULL, nullptr, nullptr, nullptr); }
                ;

/* ---- keys and references ------------------------------------------------------------------------ */

table_constraint_def
                : table_constraint
                | KW_CONSTRAINT name table_constraint
                                                { $$ = $3; G::nameConstraint(yyctx, $$.tok.con, $2.tok.tid, $2.pos); }
                ;

table_constraint
                : check_clause                  { $$.tok.con = G::constraint(yyctx, ctCHECK, $1.tok.tstr, nullptr, nullptr); }
                | key_def                       { $$.tok.con = G::constraint(yyctx, static_cast<CONSTR_TYPE>($1.tok.key->type), nullptr, $1.tok.key, nullptr); }
                | foreign_key_def               { $$.tok.con = G::constraint(yyctx, ctFOREIGN, nullptr, nullptr, $1.tok.ref); }
                ;

key_def         : key_spec '(' sort_list ')'    { $$.tok.key->cols = $3.tok.list; }
                | key_spec error                { G::raise(yyctx, eDDL_KEYSPEC, nullptr, $2.pos); }
                ;

foreign_key_def : KW_FOREIGN KW_KEY '(' name_list ')' references_clause
                                                { $$.tok.ref = $6.tok.ref; $$.tok.ref->fkcols = $4.tok.list; }
                | KW_FOREIGN KW_KEY error       { G::raise(yyctx, eDDL_FORKEYSPEC, nullptr, $3.pos); }
                ;

key_spec        : key_kind opt_using            { $$.tok.key = G::keySpec(yyctx, static_cast<KIV_KEY_TYPE>($1.tok.num), static_cast<KIV_KEY_METHOD>($2.tok.num)); }
                ;

key_kind        : KW_PRIMARY KW_KEY             { $$.tok.num = KIV_KEY_TYPE_PRIMARY; }
                | KW_UNIQUE                     { $$.tok.num = KIV_KEY_TYPE_UNIQUE; }
                | KW_KEY                        { $$.tok.num = KIV_KEY_TYPE_NONUNIQUE; }
                ;

opt_using       : /* empty */                   { $$.tok.num = KIV_KEY_METHOD_BTREE; }
                | KW_USING KW_B_TREE            { $$.tok.num = KIV_KEY_METHOD_BTREE; }
                | KW_USING KW_AVL_TREE          { $$.tok.num = KIV_KEY_METHOD_AVL; }
                | KW_USING KW_HASH              { $$.tok.num = KIV_KEY_METHOD_HASH; }
                | KW_USING KW_R_TREE            { $$.tok.num = KIV_KEY_METHOD_RTREE; }
                | KW_USING error                { G::raise(yyctx, eDDL_INDEXMETHOD, nullptr, $2.pos); }
                ;

references_clause
                : KW_REFERENCES name opt_column_list opt_order_by opt_ref_actions
                                                { $$.tok.ref = G::refSpec(yyctx, $2.tok.tid, $3.tok.list, $4.tok.list, $5.tok.trig); }
                ;

opt_order_by    : /* empty */                   { $$.tok.list = DDL_LIST{}; }
                | KW_ORDER KW_BY '(' sort_list ')'
                                                { $$.tok.list = $4.tok.list; }
                | KW_ORDER KW_BY '(' error      { G::raise(yyctx, eDDL_ORDERBY, nullptr, $4.pos); }
                | KW_ORDER KW_BY error          { G::raise(yyctx, eDDL_ORDERBY, "expecting '('", $3.pos); }
                ;

opt_ref_actions : /* empty */                   { $$.tok.trig = TRIG_ACT{KIV_REF_ACTION_NOVAL, KIV_REF_ACTION_NOVAL}; }
                | on_update                     { $$.tok.trig = TRIG_ACT{static_cast<KIV_REF_ACTION>($1.tok.num), KIV_REF_ACTION_NOVAL}; }
                | on_update on_delete           { $$.tok.trig = TRIG_ACT{static_cast<KIV_REF_ACTION>($1.tok.num), static_cast<KIV_REF_ACTION>($2.tok.num)}; }
                | on_delete                     { $$.tok.trig = TRIG_ACT{KIV_REF_ACTION_RESTRICT, static_cast<KIV_REF_ACTION>($1.tok.num)}; }
                | on_delete on_update           { $$.tok.trig = TRIG_ACT{static_cast<KIV_REF_ACTION>($2.tok.num), static_cast<KIV_REF_ACTION>($1.tok.num)}; }
                ;

on_update       : KW_ON KW_UPDATE ref_action    { $$.tok.num = $3.tok.num; }
                ;

on_delete       : KW_ON KW_DELETE ref_action    { $$.tok.num = $3.tok.num; }
                ;

ref_action      : KW_CASCADE                    { $$.tok.num = KIV_REF_ACTION_CASCADE; }
                | KW_RESTRICT                   { $$.tok.num = KIV_REF_ACTION_RESTRICT; }
                | KW_SET KW_NULL                { $$.tok.num = KIV_REF_ACTION_SET_NULL; }
                | error                         { G::raise(yyctx, eDDL_ONACTION, nullptr, $1.pos); }
                ;

/* ---- indexes -------------------------------------------------------------------------------------- */

create_index    : index_head KW_ON qualified_name '(' sort_list ')'
                                                { G::createIndex(yyctx, $1.tok.key, $3.tok.qualid, $5.tok.list, $3.pos); }
                ;

index_head      : KW_CREATE KW_INDEX name opt_using
                                                { $$.tok.key = G::keySpec(yyctx, KIV_KEY_TYPE_NONUNIQUE, static_cast<KIV_KEY_METHOD>($4.tok.num));
                                                  $$.tok.key->name = $3.tok.tid; }
                | KW_CREATE KW_UNIQUE KW_INDEX name opt_using
                                                { $$.tok.key = G::keySpec(yyctx, KIV_KEY_TYPE_UNIQUE, static_cast<KIV_KEY_METHOD>($5.tok.num));
                                                  $$.tok.key->name = $4.tok.tid; }
                ;

drop_index      : KW_DROP KW_INDEX name         { G::dropIndex(yyctx, nullptr, nullptr, $3.tok.tid, $3.pos); }
                | KW_DROP KW_INDEX name '.' name
                                                { G::dropIndex(yyctx, nullptr, $3.tok.tid, $5.tok.tid, $5.pos); }
                | KW_DROP KW_INDEX name '.' name '.' name
                                                { G::dropIndex(yyctx, $3.tok.tid, $5.tok.tid, $7.tok.tid, $7.pos); }
                ;

/* ---- dropping --------------------------------------------------------------------------------------- */

drop_domain     : KW_DROP KW_DOMAIN qualified_name
                                                { ddlDropDomain(static_cast<KIV_DDL>(yyctx), $3.tok.qualid.qual, $3.tok.qualid.id, &$3.pos); }
                ;

drop_table      : KW_DROP KW_TABLE qualified_name opt_drop_behaviour
                                                { ddlDropTable(static_cast<KIV_DDL>(yyctx), $3.tok.qualid.qual, $3.tok.qualid.id, static_cast<KIV_REF_ACTION>($4.tok.num), &$3.pos); }
                ;

opt_drop_behaviour
                : /* empty */                   { $$.tok.num = KIV_REF_ACTION_RESTRICT; }
                | KW_RESTRICT                   { $$.tok.num = KIV_REF_ACTION_RESTRICT; }
                | KW_CASCADE                    { $$.tok.num = KIV_REF_ACTION_CASCADE; }
                | error                         { G::raise(yyctx, eDDL_ONACTION, nullptr, $1.pos); }
                ;

/* ---- altering tables ----------------------------------------------------------------------------------- */

alter_table     : alter_table_head
                | alter_table_head alter_action alter_tail
                ;

alter_table_head: KW_ALTER KW_TABLE qualified_name
                                                { ddlAlterTable(static_cast<KIV_DDL>(yyctx), $3.tok.qualid.qual, $3.tok.qualid.id, &$3.pos); }
                ;

alter_tail      : /* empty */                   { G::alterTail(yyctx); }
                ;

alter_action    : KW_RENAME name                { ddlRenameTable(static_cast<KIV_DDL>(yyctx), $2.tok.tid, &$2.pos); }
                | KW_ADD KW_COLUMN column_def
                | KW_ADD column_def
                | KW_DROP KW_COLUMN name        { ddlDropColumn(static_cast<KIV_DDL>(yyctx), $3.tok.tid, &$3.pos); }
                | KW_DROP name                  { ddlDropColumn(static_cast<KIV_DDL>(yyctx), $2.tok.tid, &$2.pos); }
                | KW_ADD table_constraint_def   { G::tableConstraint(yyctx, $2.tok.con, $2.pos); }
                | KW_DROP KW_CONSTRAINT name opt_drop_behaviour
                                                { ddlDropTableConstraint(static_cast<KIV_DDL>(yyctx), $3.tok.tid, &$3.pos); }
                | alter_column_head alter_column_action
                | error                         { G::raise(yyctx, eDDL_ALTERACT, "ALTER TABLE", $1.pos); }
                ;

alter_column_head
                : KW_ALTER KW_COLUMN name       { ddlAlterColumn(static_cast<KIV_DDL>(yyctx), $3.tok.tid, &$3.pos); }
                | KW_ALTER name                 { ddlAlterColumn(static_cast<KIV_DDL>(yyctx), $2.tok.tid, &$2.pos); }
                | KW_ALTER error                { G::raise(yyctx, eDDL_ALTERCOL, nullptr, $2.pos); }
                ;

alter_column_action
                : KW_RENAME name                { ddlRenameColumn(static_cast<KIV_DDL>(yyctx), $2.tok.tid, &$2.pos); }
                | KW_SET default_clause         { ddlSetColumnDefault(static_cast<KIV_DDL>(yyctx), &$2.tok.lit, &$2.pos); }
                | KW_DROP KW_DEFAULT            { ddlDropColumnDefault(static_cast<KIV_DDL>(yyctx), &$2.pos); }
                | KW_SET KW_NOT KW_NULL         { G::columnClauses(yyctx, true, nullptr, nullptr, $2.pos); }
                | KW_DROP KW_NOT KW_NULL        { ddlDropColumnNotNull(static_cast<KIV_DDL>(yyctx), &$2.pos); }
                | KW_SET KW_DATA KW_TYPE data_type
                                                { ddlSetColumnDataType(static_cast<KIV_DDL>(yyctx), &$4.tok.dtype, &$4.pos); }
                | KW_SET display_clause         { ddlSetColumnDisplay(static_cast<KIV_DDL>(yyctx), $2.tok.disp.width, $2.tok.disp.format, &$2.pos); }
                | KW_DROP KW_DISPLAY            { ddlDropColumnDisplay(static_cast<KIV_DDL>(yyctx), &$2.pos); }
                | error                         { G::raise(yyctx, eDDL_ALTERACT, "ALTER COLUMN", $1.pos); }
                ;

/* ---- CHECK conditions: checked for form, kept as text ------------------------------------------------- */

condition       : condition KW_OR and_condition
                | and_condition
                ;

and_condition   : and_condition KW_AND not_condition
                | not_condition
                ;

not_condition   : '(' condition ')'
                | predicate
                | KW_NOT not_condition
                ;

predicate       : expression comparison expression
                | expression KW_IS opt_not KW_NULL
                | expression opt_not KW_BETWEEN expression KW_AND expression
                | expression opt_not KW_IN '(' expression_list ')'
                | expression opt_not KW_LIKE TK_STRING_LIT opt_escape
                | expression error              { G::raise(yyctx, eDDL_CONDEXPR, "invalid relational operator", $2.pos); }
                ;

opt_not         : /* empty */
                | KW_NOT
                ;

opt_escape      : /* empty */
                | KW_ESCAPE TK_STRING_LIT
                ;

comparison      : '='
                | '=' '='
                | '!' '='
                | '<' '>'
                | '<'
                | '<' '='
                | '>'
                | '>' '='
                ;

expression      : term
                | expression add_op term
                ;

add_op          : '+'
                | '-'
                ;

term            : factor
                | term mul_op factor
                ;

mul_op          : '*'
                | '/'
                | '%'
                ;

expression_list : expression
                | expression_list ',' expression
                ;

factor          : '(' expression ')'
                | column_ref
                | literal
                | function_call
                ;

column_ref      : name opt_subscript
                | KW_VALUE opt_subscript
                ;

opt_subscript   : /* empty */
                | '[' unsigned_int ']'
                ;

function_call   : name '(' ')'
                | name '(' expression_list ')'
                | function_name
                | function_name '(' ')'
                | function_name '(' expression_list ')'
                | KW_IF '(' condition ',' expression ',' expression ')'
                | KW_SUBSTRING '(' expression from_sep expression ')'
                | KW_SUBSTRING '(' expression from_sep expression for_sep expression ')'
                ;

from_sep        : ','
                | KW_FROM
                ;

for_sep         : ','
                | KW_FOR
                ;

function_name   : TK_FUNCTION | KW_ASCII | KW_CHAR | KW_CHAR_LENGTH | KW_LEFT | KW_LENGTH | KW_OCTET_LENGTH
                | KW_RIGHT | KW_INSSTR | KW_UNICODE | KW_WCHAR | KW_CURRENT_DATE | KW_CURRENT_TIME
                | KW_CURRENT_TIMESTAMP
                ;
