/*
 * sessiontest.y - test grammar of the DDL session: a few statements over
 * the DDL lexer's tokens (declared with their codes from ddl_tokens.h) whose
 * actions use the session the way the DDL grammar's actions do; the
 * language and the actions are in session_grammar.h.
 */
%{
#include "session_grammar.h"

#define YYTABLES sessiontest_tables
#define YYACTIONS sessiontest_actions
#define YYSTYPE YYSTYPE
%}

%token TK_IDENT 256
%token TK_INTEGER_LIT 257
%token TK_END_OF_TEXT 290
%token KW_ALTER 301
%token KW_CHECK 319
%token KW_CREATE 324
%token KW_REFERENCES 379
%token KW_SET 387
%token KW_TABLE 390

%%

ddl_text  : statement stmt_end          { return 1; }
          ;

stmt_end  : TK_END_OF_TEXT
          | ';' TK_END_OF_TEXT
          ;

statement : /* empty */
          | KW_CREATE KW_TABLE TK_IDENT opt_ref
                                        { sessiontest::createTable(yyctx, $3, $4); }
          | KW_ALTER KW_TABLE TK_IDENT  { sessiontest::alterTable(yyctx, $3); }
          | KW_CHECK TK_INTEGER_LIT     { sessiontest::raise(yyctx, static_cast<KIV_RETCODE>(-static_cast<int32_t>($2.tok.tuint)), $2); }
          | KW_SET TK_INTEGER_LIT       { sessiontest::raise(yyctx, static_cast<KIV_RETCODE>($2.tok.tuint), $2); }
          ;

opt_ref   : /* empty */                 { $$.tok.tid = nullptr; }
          | KW_REFERENCES TK_IDENT      { $$ = $2; }
          ;
