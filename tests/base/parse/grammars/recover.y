/*
 * recover.y - test grammar of the parser driver's error recovery: statements
 * ended by ';', with an error production for a whole statement (resuming at
 * the next ';') and one for an item of a bracketed list (resuming at once,
 * with no token to synchronise on). Each statement, item and recovery is
 * noted in the context's events; a recovery names where the token that
 * broke the input stood.
 */
%{
#include "test_grammars.h"

#define YYTABLES recover_tables
#define YYACTIONS recover_actions
#define YYSTYPE testgrammar::Value

namespace {
void note(B_PYYCONTEXT ctx, const std::string &event) {
    static_cast<testgrammar::Context *>(ctx)->events.push_back(event);
}
} // namespace
%}

%token NUM 257
%token SKIP

%%

prog  : /* empty */
      | prog stmt
      ;

stmt  : NUM ';'             { note(yyctx, "n" + std::to_string($1.num)); }
      | SKIP ';'            { note(yyctx, "skip"); }
      | '[' items ']' ';'   { note(yyctx, "list"); }
      | error ';'           { note(yyctx, "err@" + std::to_string($1.pos)); }
      ;

items : /* empty */
      | items item
      ;

item  : NUM                 { note(yyctx, "i" + std::to_string($1.num)); }
      | error               { note(yyctx, "ierr@" + std::to_string($1.pos)); }
      ;
