/*
 * yyparse.h - b_yyparse, the table-driven LALR(1) parser driver shared by the
 * DDL and SQL grammars, and the record of a grammar's generated tables.
 *
 * A grammar is a yacc file run through tools/gen_grammar.py (Plan 9 yacc
 * with the project's skeleton, tools/grammar_skeleton.cpp.in), which writes
 * <grammar>.tab.cpp: the tables as a B_YYTABLES record and the grammar's
 * actions as one B_YYACT function. The owner supplies a lexer callback, an
 * optional syntax-error callback and a context; the driver decides shifts,
 * reductions, error recovery and acceptance, and keeps a state stack and a
 * value stack of fixed-size semantic values that it copies by size.
 *
 * Token numbers: the driver works on the generator's internal token numbers.
 * A lexer callback turns its own token codes into them with b_yyTokenNumber,
 * the one place that reads the generator's token maps (see there).
 */
#ifndef KIV_BASE_YYPARSE_H
#define KIV_BASE_YYPARSE_H

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The tables of one grammar, as the generator wrote them. The first ten
 * members are the classic yacc tables; the rest describe the generator's
 * numbering and the table sizes (written by the skeleton). */
typedef struct B_YYTABLES {
    int16_t yyerrcode;     /* token number of the error token */
    int16_t yylast;        /* entries of yyact */
    const int16_t *yyexca; /* pairs: (-1, state) opens a state's entries, (token, action) follow,
                              a pair with a negative token closes them with the default action */
    const int16_t *yyact;  /* packed shift and goto entries */
    const int16_t *yypact; /* per state: base of its shifts in yyact; -1000 or less: none */
    const int16_t *yypgo;  /* per nonterminal: base of its gotos in yyact */
    const uint16_t *yyr1;  /* per rule: the nonterminal on its left side */
    const uint16_t *yyr2;  /* per rule: the length of its right side */
    const int16_t *yychk;  /* per state: the symbol leading into it (nonterminals negative) */
    const int16_t *yydef;  /* per state: 0 error, -2 see yyexca, else the rule to reduce by */
    int16_t yyeofcode;     /* token number of the end of input */
    size_t yynexca;        /* entries of yyexca */
    size_t yynstates;      /* entries of yypact, yychk and yydef */
    size_t yynprod;        /* entries of yyr1 and yyr2 (rule 0 is the start rule) */
    size_t yynnonterm;     /* entries of yypgo */
    const int16_t *yytok1; /* token numbers of the codes 0 .. yyntok1-1 (characters) */
    size_t yyntok1;
    const int16_t *yytok2; /* token numbers of the codes yyprivate .. yyprivate+yyntok2-1 */
    size_t yyntok2;
    const long *yytok3; /* (code, token number) pairs of other codes, ended by 0 */
    size_t yyntok3;     /* entries of yytok3, the final 0 included */
    int32_t yyprivate;  /* the first code the generator gave a named token */
} B_YYTABLES;

/* The owner's context, passed to every callback. */
typedef void *B_PYYCONTEXT;
/* One semantic value of yytoksize bytes. */
typedef void *B_PYYSTYPE;

/* Returns the next token's number (b_yyTokenNumber) and writes its semantic
 * value to *yylval; a number of 0 or less ends the input. */
typedef int16_t (*B_YYLEX)(B_PYYCONTEXT ctx, B_PYYSTYPE yylval);
/* Runs the action of rule `ruleno`. yypvt is the value of the rule's last
 * symbol: the i-th of n symbols lies (n - i) values below it. yyval arrives
 * holding the first symbol's value (zeroed for an empty rule) and becomes
 * the value of the rule's nonterminal. Non-zero stops the parse, and
 * b_yyparse returns it. */
typedef int16_t (*B_YYACT)(B_PYYCONTEXT ctx, B_PYYSTYPE yypvt, int16_t ruleno, B_PYYSTYPE yyval);
/* Told of a syntax error that no error production absorbed. */
typedef void (*B_YYSYNTAXERR)(B_PYYCONTEXT ctx);
/* Told of each new syntax error as it is found, before recovery pops the
 * stack: the states the parser went through since it read the token that
 * broke the input (default reductions move it on without looking at that
 * token), the last one the state that found the error. What they expect
 * b_yyExpected lists. */
typedef void (*B_YYEXPECTED)(B_PYYCONTEXT ctx, const int16_t *states, size_t count);

/* One parse request. */
typedef struct B_YYPDATA {
    size_t yytoksize;        /* bytes of one semantic value */
    B_PYYCONTEXT yyctx;      /* passed to every callback */
    const B_YYTABLES *yytab; /* the grammar */
    B_YYLEX yylex;
    B_YYACT yyacts;
    B_YYSYNTAXERR yysyntaxerr; /* optional */
    PSP_MEMTAG yytag;          /* tag of the stacks; B_YYTAG_OWN: a tag of the parse's own */
    B_YYEXPECTED yyexpected;   /* optional */
    size_t yymaxdepth;         /* most states the stack may hold (nesting); 0: no bound */
} B_YYPDATA;

/* yytag value that makes the driver create a tag for the parse and free it,
 * with everything on it, when the parse ends. It is the value of
 * PSP_TAG_THREAD, so the calling thread's own tag cannot hold the stacks. */
#define B_YYTAG_OWN ((PSP_MEMTAG)(uintptr_t)1)

/* Result of a syntax error with no state to resume from (also of reaching
 * the end of input while recovering). */
#define B_YY_SYNTAX_ERROR 3
/* Result of an input nested deeper than yymaxdepth allows (nothing more is
 * read; yysyntaxerr is not called). */
#define B_YY_TOO_DEEP 4

/* Parses one input. Returns 0 when it was accepted; while error recovery was
 * still in progress at acceptance, the tokens it still had to shift (1 to 3);
 * the action's result when an action returned non-zero; B_YY_SYNTAX_ERROR
 * when a syntax error left no state to resume from (yysyntaxerr is called
 * once, after an own tag is freed) or the input ended while recovering;
 * B_YY_TOO_DEEP when the stack would pass yymaxdepth states;
 * eNOMEMORY when the stacks cannot be had from a tag without an unwind
 * target (a tag with one unwinds there); eINVNULLARG for a missing request,
 * table, lexer, action or tag. On a caller's tag the stacks stay until the
 * caller frees the tag. */
KIV_NODISCARD KIV_EXPORT int16_t b_yyparse(const B_YYPDATA *pd);

/* The generator's token number of a token code, as the grammar's tables map
 * it. Codes are what the grammar's yacc file gives its terminals:
 *   - a character literal ('(' ';') is its character code, which is also the
 *     shared lexer's token type for that character;
 *   - a terminal declared with a number (%token INTEGER_LIT 257) has that
 *     number; grammars that take a kind of the shared lexer's tokens as it
 *     is declare its terminal with the lexer's number (tokIDENTIFIER 256 to
 *     tokBINARY 262, lexer.h);
 *   - any other named terminal (a keyword) has the code the generator gave
 *     it, #defined under its name in <grammar>.tab.h.
 * 0 (tokEOS) is the end of input. A negative code (tokERROR), a code the
 * grammar does not know and the error token's own code give the number of
 * the generator's unknown token, which no rule accepts: a syntax error. */
KIV_EXPORT int16_t b_yyTokenNumber(const B_YYTABLES *tab, int32_t code);

/* The token code that the generator's token number `token` stands for (the
 * inverse of b_yyTokenNumber); -1 for the end of input, the error token,
 * the unknown token and a number the grammar does not have. */
int32_t b_yyTokenCode(const B_YYTABLES *tab, int16_t token);

/* The token codes that the given states of the grammar take next without a
 * syntax error: the tokens any of them shifts and those their exception
 * entries act on, each once, in the generator's token order, the end of
 * input and the error token left out. Writes the first `max` of them to
 * codes (may be NULL when max is 0) and returns how many there are. A state
 * the tables do not have adds none. */
KIV_EXPORT size_t b_yyExpected(const B_YYTABLES *tab, const int16_t *states, size_t count, int32_t *codes, size_t max);

KIV_EXTERN_C_END

#endif /* KIV_BASE_YYPARSE_H */
