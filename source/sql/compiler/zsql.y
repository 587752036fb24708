/*
 * zsql.y - the SQL statement grammar. One text holds one statement,
 * optionally followed by ";". The start rule's action ends the parse with
 * 1; so does a DDL head, which reads only the first words and the object
 * name and hands the whole text to the DDL compiler, so the rest of the
 * text is never read here.
 *
 * Terminals carry the codes of sql_tokens.h, which sscLex returns; only
 * the terminals the rules use are declared.
 *
 * Look-ahead: an action that ends the parse or sets parse or query-block
 * state must run before the next token is read, so its rule is reduced in
 * a state that only reduces. tools/check_lookahead.py checks that over the
 * generated states for every mid-rule action and every rule of the
 * nonterminals named on this line:
 *
 * lookahead-free: ddl_head dbname name
 */
%{
#include <cstring>

#include "sql/compiler/sql_compiler.h"
#include "sql/sql_tokens.h"

#define YYTABLES zsql_spec
#define YYACTIONS sscsqlActions
#define YYSTYPE YYSTYPE

namespace {

PARSE_STATE *parseState(B_PYYCONTEXT ctx) { return static_cast<PARSE_STATE *>(ctx); }

// A DDL head: the IF [NOT] EXISTS flag, then the packet; the parse ends.
int16_t ddlHead(B_PYYCONTEXT ctx, ZSQL_DDLTYPE kind, const char *dbname, int16_t ifExists) {
    PARSE_STATE *psp = parseState(ctx);
    psp->if_exists = ifExists;
    sscDDL(kind, dbname, psp);
    return 1;
}

} // namespace
%}

%token IDENTIFIER 300
%token EOS 301
%token STRING_LITERAL 308
%token K_AFTER 400
%token K_ALTER 403
%token K_ASC 409
%token K_AUTO 413
%token K_AUTOCOMMIT 414
%token K_AUTORUN 415
%token K_BEFORE 417
%token K_CACHE 425
%token K_CALL 426
%token K_CASCADE 427
%token K_CATALOG 430
%token K_CIRCULAR 434
%token K_COLUMN 438
%token K_COMMITTED 440
%token K_COST 445
%token K_CREATE 447
%token K_CURRENCY 449
%token K_DATA 452
%token K_DATABASE 453
%token K_DEBUG 460
%token K_DEFERRED 464
%token K_DESC 466
%token K_DIR 469
%token K_DOMAIN 472
%token K_DROP 474
%token K_EXCLUSIVE 486
%token K_EXISTS 488
%token K_FACTOR 491
%token K_FILE 494
%token K_HISTOSIZE 516
%token K_IDINDEX 517
%token K_IF 518
%token K_INDEX 522
%token K_INITIAL 523
%token K_INITIALIZE 524
%token K_LAST 542
%token K_LOCK 550
%token K_MANUAL 553
%token K_MAXPGS 555
%token K_MAXROWS 556
%token K_MINS 558
%token K_MODE 559
%token K_MSECS 561
%token K_NEXT 564
%token K_NORMAL 566
%token K_NOT 567
%token K_NULLS 570
%token K_OBJECT 571
%token K_OFF 574
%token K_ONE 579
%token K_PAGESIZE 588
%token K_PERSISTENT 592
%token K_RESTRICT 610
%token K_SAMPLING 619
%token K_SCHEMA 621
%token K_SECS 622
%token K_SHARE 627
%token K_SIZE 631
%token K_SORT 634
%token K_SORTED 635
%token K_STATEMENT 644
%token K_STATISTICS 646
%token K_TABLE 650
%token K_TEMPORARY 651
%token K_THOUSANDS 653
%token K_THREADS 654
%token K_THRESHOLD 655
%token K_TIMEOUT 657
%token K_TYPE 664
%token K_UNIQUE 669
%token K_UNLOCK 670
%token K_VIRTUAL 683
%token K_VOLATILE 684
%token K_WILD 690
%token K_WRITE 694
%token K_XML 696
%token K_ZONE 697

%start sql_text

%%

sql_text
    : statement EOS
        { return 1; }
    | statement ';' EOS
        { return 1; }
    ;

statement
    : ddl_head
    ;

/* CREATE, ALTER and DROP of databases, domains, tables and indexes: the
 * first words and the object name only. */
ddl_head
    : K_CREATE db_word if_not_exists dbname
        { return ddlHead(yyctx, zddlCREATEDB, $4.tok.tid, static_cast<int16_t>($3.tok.tbool ? 0 : 1)); }
    | K_ALTER db_word dbname
        { return ddlHead(yyctx, zddlALTERDB, $3.tok.tid, 0); }
    | K_DROP db_word if_exists dbname
        { return ddlHead(yyctx, zddlDROPDB, $4.tok.tid, static_cast<int16_t>($3.tok.tbool ? 1 : 0)); }
    | K_CREATE K_DOMAIN name
        { return ddlHead(yyctx, zddlCRDOMAIN, nullptr, 0); }
    | K_DROP K_DOMAIN name
        { return ddlHead(yyctx, zddlDRDOMAIN, nullptr, 0); }
    | K_CREATE K_TABLE name
        { return ddlHead(yyctx, zddlCRTABLE, nullptr, 0); }
    | K_ALTER K_TABLE name
        { return ddlHead(yyctx, zddlALTTABLE, nullptr, 0); }
    | K_DROP K_TABLE name
        { return ddlHead(yyctx, zddlDRTABLE, nullptr, 0); }
    | K_DROP K_TABLE STRING_LITERAL
        { return ddlHead(yyctx, zddlDRTABLE, nullptr, 0); }
    | K_CREATE K_INDEX name
        { return ddlHead(yyctx, zddlCRINDEX, nullptr, 0); }
    | K_CREATE K_UNIQUE K_INDEX name
        { return ddlHead(yyctx, zddlCRINDEX, nullptr, 0); }
    | K_DROP K_INDEX name
        { return ddlHead(yyctx, zddlDRINDEX, nullptr, 0); }
    ;

db_word
    : K_DATABASE
    | K_SCHEMA
    ;

if_not_exists
    : /* empty */
        { $$.tok.tbool = 0; }
    | K_IF K_NOT K_EXISTS
        { $$.tok.tbool = 1; }
    ;

if_exists
    : /* empty */
        { $$.tok.tbool = 0; }
    | K_IF K_EXISTS
        { $$.tok.tbool = 1; }
    ;

/* A database name: a name as written, or a string literal of at most 255
 * characters. */
dbname
    : name
        { $$.tok.tid = sqlNameAsWritten(parseState(yyctx), &$1); }
    | STRING_LITERAL
        {
            if (strlen($1.tok.tstr) > 255)
                sqlRaiseAt(parseState(yyctx), eSTRTOOLONG, "max size of db name spec is 256", &$1.pos);
            $$.tok.tid = $1.tok.tstr;
        }
    ;

/* A name: an identifier or a non-reserved keyword, its text as the lexer
 * gave it. */
name
    : IDENTIFIER
    | K_AFTER
    | K_ASC
    | K_AUTO
    | K_AUTOCOMMIT
    | K_AUTORUN
    | K_BEFORE
    | K_CACHE
    | K_CALL
    | K_CASCADE
    | K_CATALOG
    | K_CIRCULAR
    | K_COLUMN
    | K_COMMITTED
    | K_COST
    | K_CURRENCY
    | K_DATA
    | K_DEBUG
    | K_DEFERRED
    | K_DESC
    | K_DIR
    | K_DOMAIN
    | K_EXCLUSIVE
    | K_FACTOR
    | K_FILE
    | K_HISTOSIZE
    | K_IDINDEX
    | K_INITIAL
    | K_INITIALIZE
    | K_LAST
    | K_LOCK
    | K_MANUAL
    | K_MAXPGS
    | K_MAXROWS
    | K_MINS
    | K_MODE
    | K_MSECS
    | K_NEXT
    | K_NORMAL
    | K_NULLS
    | K_OBJECT
    | K_OFF
    | K_ONE
    | K_PAGESIZE
    | K_PERSISTENT
    | K_RESTRICT
    | K_SAMPLING
    | K_SCHEMA
    | K_SECS
    | K_SHARE
    | K_SIZE
    | K_SORT
    | K_SORTED
    | K_STATEMENT
    | K_STATISTICS
    | K_TEMPORARY
    | K_THOUSANDS
    | K_THREADS
    | K_THRESHOLD
    | K_TIMEOUT
    | K_TYPE
    | K_UNLOCK
    | K_VIRTUAL
    | K_VOLATILE
    | K_WILD
    | K_WRITE
    | K_XML
    | K_ZONE
    ;

%%
