/*
 * expr.y - test grammar of the parser driver: arithmetic over + - * with the
 * usual precedence and left associativity, parentheses, and NUM (declared
 * with the shared lexer's number for integers, so the lexer's tokens feed it
 * as they are). No error productions. The value of the whole input goes to
 * the context's result.
 */
%{
#include "test_grammars.h"

#define YYTABLES expr_tables
#define YYACTIONS expr_actions
#define YYSTYPE testgrammar::Value
%}

%token NUM 257

%left '+' '-'
%left '*'

%%

top : e             { static_cast<testgrammar::Context *>(yyctx)->result = $1.num; }
    ;

e   : e '+' e       { $$.num = $1.num + $3.num; }
    | e '-' e       { $$.num = $1.num - $3.num; }
    | e '*' e       { $$.num = $1.num * $3.num; }
    | '(' e ')'     { $$.num = $2.num; }
    | NUM
    ;
