/*
 * zsql.y - the SQL statement grammar. One text holds one statement,
 * optionally followed by ";". The start rule's action ends the parse with
 * 1; so does a DDL head, which reads only the first words and the object
 * name and hands the whole text to the DDL compiler, so the rest of the
 * text is never read here.
 *
 * Expressions and conditions build their trees through the expression
 * compiler's constructors (expr_compile.h) as they are reduced, operands
 * first; literals, CONVERT's target types, selectivity hints, LIKE and
 * references are handled in expr_syntax.cpp. A parse of one expression or
 * one condition (sqlParseExpression) starts with the token START_EXPRESSION
 * or START_CONDITION, which the lexer returns before the text.
 *
 * Terminals carry the codes of sql_tokens.h, which sscLex returns; only
 * the terminals the rules use are declared.
 *
 * Queries (SELECT) open a query block when the parser has just read
 * SELECT, before any token of the select list, so that the FROM prescan
 * can read ahead from there; the actions in query_syntax.cpp record the
 * clauses in the block and hand it to the query compiler at its end. A
 * subquery is "( SELECT ... )" wherever an expression or a predicate takes
 * one.
 *
 * The database, transaction, lock, SET, UNSET and statistics statements
 * hand what they read to the builders of ssc_trans.cpp and ssc_set.cpp
 * once the statement is parsed; SET first opens the block an assignment's
 * expressions would need. A text that starts as SET, UNSET or UPDATE
 * STATISTICS ON and is no such statement is refused as a whole, by an
 * error rule.
 *
 * Stored procedures, functions and triggers: the head starts the routine
 * (sscInitProc) as soon as its name is read, so that the parameters and
 * the trigger's row variables are known to the body; the body is one
 * statement, compiled as it would be on its own, whose packet the routine
 * then takes (sscProcStmt); the end builds the routine packet
 * (sscCreateProc). SET, CALL and RETURN compile their expressions in a
 * block of their own opened at their first word.
 *
 * Look-ahead: an action that ends the parse or sets parse or query-block
 * state must run before the next token is read, so its rule is reduced in
 * a state that only reduces. tools/check_lookahead.py checks that over the
 * generated states for every mid-rule action and every rule of the
 * nonterminals named on this line:
 *
 * lookahead-free: ddl_head dbname name select_open subquery_open select_comma from_open where_open having_open call_open return_open when_open
 */
%{
#include <strings.h>

#include <cstring>

#include "kivvalue.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/compiler/proc_compile.h"
#include "psp/kiv_assert.h"
#include "sql/sql_tokens.h"
#include "sql/zsql_routine.h"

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

// A database name given as a string: at most 255 characters.
char *dbString(B_PYYCONTEXT ctx, const YYSTYPE &v) {
    if (strlen(v.tok.tstr) > 255)
        sqlRaiseAt(parseState(ctx), eSTRTOOLONG, "max size of db name spec is 256", &v.pos);
    return v.tok.tstr;
}

// UPDATE name ON ...: the name must be STATISTICS (or STATS), which is
// also a table's name elsewhere, so that UPDATE statistics SET ... stays an
// UPDATE.
// UPDATE followed by anything else is an UPDATE with a syntax error at the
// token that ends it.
void statsWord(B_PYYCONTEXT ctx, const YYSTYPE &v) {
    if (strcasecmp(v.tok.tid, "STATISTICS") != 0 && strcasecmp(v.tok.tid, "STATS") != 0) sscSyntaxError(ctx);
}

// DROP PROCEDURE, FUNCTION or TRIGGER [db.]name: the IF EXISTS flag, then
// the packet.
void dropRoutine(B_PYYCONTEXT ctx, const YYSTYPE &ifExists, const YYSTYPE *db, const YYSTYPE &name, int kind) {
    PARSE_STATE *psp = parseState(ctx);
    psp->if_exists = static_cast<int16_t>(ifExists.tok.tbool ? 1 : 0);
    const char *dbname = db != nullptr ? sqlNameAsWritten(psp, db) : nullptr;
    if (kind == 2)
        sscDropTrig(psp, dbname, name.tok.tid);
    else
        sscDropProc(psp, dbname, name.tok.tid, static_cast<int16_t>(kind));
}

// A declared type with its length or precision and scale.
void typeWord(YYSTYPE &result, uint32_t type, uint16_t prec = 0, uint16_t scale = 0) {
    result.tok.tu64 = sscTypeWord(type, prec, scale);
}

// The label a phrase carries, or NULL.
const YYSTYPE *labelOf(const YYSTYPE &v) { return v.tok.tid != nullptr ? &v : nullptr; }

// The condition value of a phrase.
COND_VALUE *condOf(const YYSTYPE &v) { return static_cast<COND_VALUE *>(v.tok.tptr); }

// DEFAULT - literal: numbers change sign; other literals ignore it.
void negateLiteral(KIV_VALUE *v) {
    switch (v->type) {
        case KIV_INT16:
            v->vt.i16v = static_cast<int16_t>(-v->vt.i16v);
            break;
        case KIV_INT32:
            v->vt.i32v = -v->vt.i32v;
            break;
        case KIV_INT64:
            v->vt.i64v = -v->vt.i64v;
            break;
        case KIV_FLOAT:
            v->vt.fv = -v->vt.fv;
            break;
        case KIV_DOUBLE:
            v->vt.dv = -v->vt.dv;
            break;
        default:
            break;
    }
}

// The handle of a phrase's expression.
EXPR_PTR *xp(YYSTYPE &v) { return &v.tok.texpr; }

// An OP_VALUE leaf of the literal in v (not the result's own item: the
// value and the handle share the item's storage).
void valueLeaf(B_PYYCONTEXT ctx, YYSTYPE &v, EXPR_PTR *result) {
    KIV_ASSERT(&v.tok.texpr != result);
    sscExprLeaf(OP_VALUE, &v.tok.tval, nullptr, result, parseState(ctx));
}

// The phrase's result: the inner phrase's value at the outer phrase's
// position.
void inner(YYSTYPE &result, const YYSTYPE &v) { result.tok = v.tok; }

// The value of an integer literal of any width as a count.
uint64_t countOf(int32_t token, const YYSTYPE &v) {
    switch (token) {
        case INT16_LITERAL:
            return static_cast<uint64_t>(v.tok.ti16);
        case INT32_LITERAL:
            return static_cast<uint64_t>(v.tok.ti32);
        case INT64_LITERAL:
            return static_cast<uint64_t>(v.tok.ti64);
        default:
            return v.tok.tu64;
    }
}

} // namespace
%}

%token IDENTIFIER 300
%token EOS 301
%token INT16_LITERAL 302
%token INT32_LITERAL 303
%token INT64_LITERAL 304
%token UINT64_LITERAL 305
%token DOUBLE_LITERAL 306
%token DECIMAL_LITERAL 307
%token STRING_LITERAL 308
%token BINARY_LITERAL 309
%token STAR_EQ 310
%token EQ_STAR 311
%token SCALAR_FUNCTION 312
%token AGGREGATE_FUNCTION 313
%token START_EXPRESSION 314
%token START_CONDITION 315
%token K_AFTER 400
%token K_ALL 402
%token K_ALTER 403
%token K_AND 404
%token K_ANY 405
%token K_ARRAY 406
%token K_ARRAY_MAX_CARDINALITY 407
%token K_AS 408
%token K_ASC 409
%token K_ASCII 410
%token K_ASYMMETRIC 411
%token K_AUTO 413
%token K_AUTOCOMMIT 414
%token K_AUTORUN 415
%token K_B_TREE 416
%token K_BEFORE 417
%token K_BETWEEN 419
%token K_BIGINT 420
%token K_BINARY 421
%token K_BIT 422
%token K_BY 424
%token K_CACHE 425
%token K_CALL 426
%token K_CASCADE 427
%token K_CATALOG 430
%token K_CHAR 431
%token K_CHAR_LENGTH 432
%token K_CHUNK 433
%token K_CIRCULAR 434
%token K_CLOSE 436
%token K_COLUMN 438
%token K_COMMIT 439
%token K_COMMITTED 440
%token K_CONTAINS 442
%token K_CONVERT 444
%token K_COST 445
%token K_COUNT 446
%token K_CREATE 447
%token K_CROSS 448
%token K_CURRENCY 449
%token K_CURRENT 450
%token K_DATA 452
%token K_DATABASE 453
%token K_DATE 454
%token K_DATETIME 455
%token K_DB_ADDR 456
%token K_DEBUG 460
%token K_DEC 461
%token K_DECLARE 462
%token K_DEFAULT 463
%token K_DEFERRED 464
%token K_DELETE 465
%token K_DESC 466
%token K_DETERMINISTIC 467
%token K_DIR 469
%token K_DISTINCT 470
%token K_DOMAIN 472
%token K_DOUBLE 473
%token K_DROP 474
%token K_DYNAMIC 475
%token K_EACH 476
%token K_ELSE 477
%token K_ENCRYPTION 479
%token K_ENDIF 481
%token K_ERROR 482
%token K_ESCAPE 483
%token K_EVERY 484
%token K_EXCLUSIVE 486
%token K_EXISTS 488
%token K_EXPORT 490
%token K_FACTOR 491
%token K_FALSE 492
%token K_FILE 494
%token K_FIRST 496
%token K_FLOAT 497
%token K_FLUSH 498
%token K_FOR 499
%token K_FORMAT 501
%token K_FOUND 503
%token K_FROM 504
%token K_FULL 505
%token K_FUNC 506
%token K_GENERATE 507
%token K_GROUP 510
%token K_GUID 511
%token K_HAVING 514
%token K_HIDE 515
%token K_HISTOSIZE 516
%token K_IDINDEX 517
%token K_IF 518
%token K_IGNORE 519
%token K_IMPORT 520
%token K_IN 521
%token K_INDEX 522
%token K_INITIAL 523
%token K_INITIALIZE 524
%token K_INMEMORY_KEEP 525
%token K_INMEMORY_LOAD 526
%token K_INMEMORY_PERSIST 527
%token K_INMEMORY_VOLATILE 528
%token K_INNER 529
%token K_INOUT 530
%token K_INSERT 531
%token K_INSSTR 532
%token K_INT 533
%token K_INTO 534
%token K_IS 535
%token K_ISOLATION 536
%token K_JOIN 538
%token K_KEY 539
%token K_LANGUAGE 540
%token K_LAST 542
%token K_LEFT 545
%token K_LENGTH 546
%token K_LEVEL 547
%token K_LIKE 548
%token K_LIMIT 549
%token K_LOCK 550
%token K_LONG 551
%token K_MANUAL 553
%token K_MAXPGS 555
%token K_MAXROWS 556
%token K_MEDIA 557
%token K_MINS 558
%token K_MODE 559
%token K_MODIFIES 560
%token K_MSECS 561
%token K_NAT 562
%token K_NEW 563
%token K_NEXT 564
%token K_NORMAL 566
%token K_NOT 567
%token K_NULL 568
%token K_NULLS 570
%token K_OBJECT 571
%token K_OCTET_LENGTH 572
%token K_OF 573
%token K_OFF 574
%token K_OLD 576
%token K_ON 577
%token K_ONDISK 578
%token K_ONE 579
%token K_ONLY 580
%token K_OPEN 581
%token K_OPTIMIZE 582
%token K_OR 583
%token K_ORDER 584
%token K_OUT 585
%token K_OUTER 586
%token K_PACK 587
%token K_PAGESIZE 588
%token K_PARAMETERS 589
%token K_PERCENTAGE 591
%token K_PERSISTENT 592
%token K_PRECISION 593
%token K_PRECOMMIT 594
%token K_PROC 597
%token K_PROCS 598
%token K_READ 600
%token K_READS 601
%token K_REAL 602
%token K_REENCRYPTION 603
%token K_REFERENCING 605
%token K_RELEASE 606
%token K_REPEAT 607
%token K_REPEATABLE 608
%token K_RESTRICT 610
%token K_RESULT 611
%token K_RETURN 612
%token K_RETURNS 613
%token K_RIGHT 614
%token K_ROLLBACK 615
%token K_ROUNDING 616
%token K_ROW 617
%token K_ROWS 618
%token K_SAMPLING 619
%token K_SAVEPOINT 620
%token K_SCHEMA 621
%token K_SECS 622
%token K_SELECT 623
%token K_SERIALIZABLE 624
%token K_SET 625
%token K_SETS 626
%token K_SHARE 627
%token K_SHORT 628
%token K_SIZE 631
%token K_SNAPSHOT 632
%token K_SOME 633
%token K_SORT 634
%token K_SORTED 635
%token K_SOURCE 636
%token K_SQL 637
%token K_START 643
%token K_STATEMENT 644
%token K_STATISTICS 646
%token K_STORAGE 647
%token K_SUBSTRING 648
%token K_SYMMETRIC 649
%token K_TABLE 650
%token K_TEMPORARY 651
%token K_THEN 652
%token K_THOUSANDS 653
%token K_THREADS 654
%token K_THRESHOLD 655
%token K_TIME 656
%token K_TIMEOUT 657
%token K_TINYINT 658
%token K_TO 659
%token K_TRANS 661
%token K_TRIGGER 662
%token K_TRUE 663
%token K_TYPE 664
%token K_UNCOMMITTED 665
%token K_UNICODE 667
%token K_UNION 668
%token K_UNIQUE 669
%token K_UNLOCK 670
%token K_UNSET 671
%token K_UNSIGNED 672
%token K_UPDATE 674
%token K_USE 675
%token K_USING 676
%token K_VACUUM 677
%token K_VALUES 679
%token K_VARBINARY 680
%token K_VARCHAR 681
%token K_VARYING 682
%token K_VIRTUAL 683
%token K_VOLATILE 684
%token K_WCHARACTER 685
%token K_WHEN 687
%token K_WHERE 688
%token K_WILD 690
%token K_WITH 691
%token K_WORK 693
%token K_WRITE 694
%token K_WVARCHAR 695
%token K_XML 696
%token K_ZONE 697
%token K_ATOMIC 412
%token K_BEGIN 418
%token K_CASE 428
%token K_CONDITION 441
%token K_CONTINUE 443
%token K_CURSOR 451
%token K_DEALLOCATE 459
%token K_DIAGNOSTICS 468
%token K_DO 471
%token K_ELSEIF 478
%token K_END 480
%token K_EXCEPTION 485
%token K_EXEC 487
%token K_EXIT 489
%token K_FETCH 493
%token K_GET 508
%token K_HANDLER 512
%token K_ITERATE 537
%token K_LEAVE 544
%token K_LOOP 552
%token K_OKAY 575
%token K_PREPARE 595
%token K_RESIGNAL 609
%token K_SIGNAL 630
%token K_SQLCODE 638
%token K_SQLEXCEPTION 639
%token K_SQLSTATE 640
%token K_SQLWARNING 641
%token K_STACKED 642
%token K_UNDO 666
%token K_UNTIL 673
%token K_VALUE 678
%token K_WHILE 689
%token K_WITHOUT 692

%start sql_text

%%

sql_text
    : statement EOS
        { return 1; }
    | statement ';' EOS
        { return 1; }
    | START_EXPRESSION expression EOS
        { parseState(yyctx)->parsed = $2.tok.texpr; return 1; }
    | START_CONDITION condition EOS
        { parseState(yyctx)->parsed = $2.tok.texpr; return 1; }
    ;

statement
    : ddl_head
    | query
    | insert_stmt
    | update_stmt
    | delete_stmt
    | import_stmt
    | export_stmt
    | database_stmt
    | trans_stmt
    | lock_stmt
    | set_stmt
    | unset_stmt
    | routine_stmt
    | trigger_stmt
    | call_stmt
    | get_diag_stmt
    | global_declare
    | K_UPDATE name K_ON dbname
        { statsWord(yyctx, $2); sscUpdateStats(parseState(yyctx), $4.tok.tid); }
    | K_UPDATE name K_ON error
        { statsWord(yyctx, $2); sqlRaiseAt(parseState(yyctx), eSYNTAX, "invalid UPDATE STATS statement", &$1.pos); }
    | K_UPDATE name
        {
            statsWord(yyctx, $2);
            sqlRaiseAt(parseState(yyctx), eSYNTAX, "invalid UPDATE STATS statement", &$1.pos);
        }
    ;

/* ---- queries ---- */

/* The top-level query; ORDER BY, LIMIT and FOR in this order, each
 * optional. */
query
    : query_spec order_by_opt limit_opt for_opt
        { sscQueryEnd(parseState(yyctx), $2.tok.tlist); }
    ;

query_spec
    : select_open set_quantifier select_list from_opt where_opt group_by_opt having_opt
    ;

select_open
    : K_SELECT
        { sscQueryOpen(parseState(yyctx), &$1.pos); }
    ;

set_quantifier
    : /* empty */
        { sscSetQuantifier(parseState(yyctx), 0); }
    | K_ALL
        { sscSetQuantifier(parseState(yyctx), 0); }
    | K_DISTINCT
        { sscSetQuantifier(parseState(yyctx), 1); }
    | K_FIRST
        { sscSetQuantifier(parseState(yyctx), 2); }
    ;

select_list
    : select_item
    | select_list select_comma select_item
    ;

/* A comma of the top-level select list: the next heading starts. */
select_comma
    : ','
        { sscHeadingRestart(parseState(yyctx)); }
    ;

select_item
    : '*'
        { sscSelectStar(parseState(yyctx), nullptr); }
    | name '.' '*'
        { sscSelectStar(parseState(yyctx), &$1); }
    | select_expr alias_opt
    ;

/* The result column is added when the expression ends, with the heading
 * saved up to there; an alias names it afterwards. */
select_expr
    : expression
        { sscSelectExpr(parseState(yyctx), xp($1), false); }
    | K_HIDE expression
        { sscSelectExpr(parseState(yyctx), xp($2), true); }
    ;

alias_opt
    : /* empty */
    | name
        { sscResultAlias(parseState(yyctx), &$1); }
    | K_AS name
        { sscResultAlias(parseState(yyctx), &$2); }
    ;

/* ( SELECT ... ): one select item, no ORDER BY and no FOR. Its value is
 * the compiled block at the parenthesis' position. */
subquery
    : subquery_open set_quantifier subquery_item from_opt where_opt group_by_opt having_opt limit_opt ')'
        { $$.tok.tselect = sscSubqueryEnd(parseState(yyctx), &$1.pos); }
    ;

subquery_open
    : '(' K_SELECT
        { sscSubqueryOpen(parseState(yyctx), &$1.pos); }
    ;

subquery_item
    : '*'
        { sscSelectStar(parseState(yyctx), nullptr); }
    | select_expr alias_opt
    ;

/* ---- FROM ---- */

from_opt
    : /* empty */
    | from_open from_list
        { sscFromEnd(parseState(yyctx)); }
    ;

from_open
    : K_FROM
        { sscFromOpen(parseState(yyctx)); }
    ;

from_list
    : table_ref
    | from_list ',' table_ref
    ;

/* The value of a table reference is the sequence number of its first
 * table. */
table_ref
    : table_primary
    | joined_table
    ;

table_primary
    : table_name
    | nest_open joined_table ')'
        { $$.tok.ti16 = $2.tok.ti16; sscNestClose(parseState(yyctx), $1.tok.ti16); }
    | nest_open K_SELECT
        { sscFromSubquery(parseState(yyctx), &$2.pos); }
    ;

nest_open
    : '('
        { $$.tok.ti16 = sscNestOpen(parseState(yyctx), &$1.pos); }
    ;

table_name
    : name correlation_opt
        { $$.tok.ti16 = sscTableRef(parseState(yyctx), nullptr, &$1, $2.tok.tid); }
    | name '.' name correlation_opt
        { $$.tok.ti16 = sscTableRef(parseState(yyctx), &$1, &$3, $4.tok.tid); }
    ;

correlation_opt
    : /* empty */
        { $$.tok.tid = nullptr; }
    | name
    | K_AS name
        { inner($$, $2); }
    ;

/* A join without ON or USING joins every row with every row, as CROSS
 * JOIN does. */
joined_table
    : table_ref K_CROSS join_mark table_primary
    | table_ref K_NAT join_type join_mark table_primary
        { sscNaturalJoin(parseState(yyctx), $1.tok.ti16, $4.tok.ti16, $3.tok.ti16); }
    | table_ref join_type join_mark table_primary
    | table_ref join_type join_mark table_primary on_open condition
        { sscOnClose(parseState(yyctx), $1.tok.ti16, $3.tok.ti16, xp($6)); }
    | table_ref join_type join_mark table_primary K_USING '(' using_list ')'
        { sscUsingJoin(parseState(yyctx), $1.tok.ti16, $3.tok.ti16, $2.tok.ti16, $7.tok.tlist); }
    ;

/* ON takes the join type of its join: a nested join on the right restores
 * it when it ends. */
on_open
    : K_ON
        { sscOnOpen(parseState(yyctx)); }
    ;

join_type
    : /* empty */
        { $$.tok.ti16 = sscJoinType(parseState(yyctx), ZSQL_JOIN_INNER, nullptr); }
    | K_INNER
        { $$.tok.ti16 = sscJoinType(parseState(yyctx), ZSQL_JOIN_INNER, &$1.pos); }
    | K_LEFT outer_opt
        { $$.tok.ti16 = sscJoinType(parseState(yyctx), ZSQL_JOIN_LEFT, &$1.pos); }
    | K_RIGHT outer_opt
        { $$.tok.ti16 = sscJoinType(parseState(yyctx), ZSQL_JOIN_RIGHT, &$1.pos); }
    | K_FULL outer_opt
        { $$.tok.ti16 = sscJoinType(parseState(yyctx), ZSQL_JOIN_FULL, &$1.pos); }
    ;

outer_opt
    : /* empty */
    | K_OUTER
    ;

/* JOIN: the sequence number of the right operand's first table. */
join_mark
    : K_JOIN
        { $$.tok.ti16 = sscJoinMark(parseState(yyctx)); }
    ;

using_list
    : name
        { $$.tok.tlist = sscNameList(parseState(yyctx), nullptr, &$1); }
    | using_list ',' name
        { $$.tok.tlist = sscNameList(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

/* ---- WHERE, GROUP BY, HAVING ---- */

where_opt
    : /* empty */
    | where_open condition
        { sscWhereClose(parseState(yyctx), xp($2)); }
    ;

where_open
    : K_WHERE
        { sscWhereOpen(parseState(yyctx)); }
    ;

group_by_opt
    : /* empty */
    | group_open group_items using_key_opt
        {
            sscGroupBy(parseState(yyctx), $2.tok.tlist);
            if ($3.tok.tbool) sscUsingKey(parseState(yyctx), ZSQL_UK_GROUPBY);
        }
    ;

group_open
    : K_GROUP K_BY
        { sscClauseOpen(parseState(yyctx)); }
    ;

group_items
    : group_list
    | '(' group_list ')'
        { inner($$, $2); }
    ;

/* Each item appends a SORT_COL to the list of the items before it. */
group_list
    : INT16_LITERAL
        { $$.tok.tlist = sscSortNumber(parseState(yyctx), nullptr, &$1, 'a'); }
    | name
        { $$.tok.tlist = sscSortName(parseState(yyctx), nullptr, nullptr, &$1, 'a'); }
    | name '.' name
        { $$.tok.tlist = sscSortName(parseState(yyctx), nullptr, &$1, &$3, 'a'); }
    | group_list ',' INT16_LITERAL
        { $$.tok.tlist = sscSortNumber(parseState(yyctx), $1.tok.tlist, &$3, 'a'); }
    | group_list ',' name
        { $$.tok.tlist = sscSortName(parseState(yyctx), $1.tok.tlist, nullptr, &$3, 'a'); }
    | group_list ',' name '.' name
        { $$.tok.tlist = sscSortName(parseState(yyctx), $1.tok.tlist, &$3, &$5, 'a'); }
    ;

having_opt
    : /* empty */
    | having_open condition
        { sscHavingClose(parseState(yyctx), xp($2)); }
    ;

having_open
    : K_HAVING
        { sscHavingOpen(parseState(yyctx)); }
    ;

using_key_opt
    : /* empty */
        { $$.tok.tbool = 0; }
    | K_USING K_KEY
        { $$.tok.tbool = 1; }
    ;

/* ---- ORDER BY, LIMIT, FOR ---- */

order_by_opt
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | order_open order_list using_key_opt
        {
            $$.tok.tlist = $2.tok.tlist;
            if ($3.tok.tbool) sscUsingKey(parseState(yyctx), ZSQL_UK_ORDERBY);
        }
    ;

order_open
    : K_ORDER K_BY
        { sscClauseOpen(parseState(yyctx)); }
    ;

order_list
    : INT16_LITERAL direction
        { $$.tok.tlist = sscSortNumber(parseState(yyctx), nullptr, &$1, $2.tok.tchar); }
    | name direction
        { $$.tok.tlist = sscSortName(parseState(yyctx), nullptr, nullptr, &$1, $2.tok.tchar); }
    | name '.' name direction
        { $$.tok.tlist = sscSortName(parseState(yyctx), nullptr, &$1, &$3, $4.tok.tchar); }
    | order_list ',' INT16_LITERAL direction
        { $$.tok.tlist = sscSortNumber(parseState(yyctx), $1.tok.tlist, &$3, $4.tok.tchar); }
    | order_list ',' name direction
        { $$.tok.tlist = sscSortName(parseState(yyctx), $1.tok.tlist, nullptr, &$3, $4.tok.tchar); }
    | order_list ',' name '.' name direction
        { $$.tok.tlist = sscSortName(parseState(yyctx), $1.tok.tlist, &$3, &$5, $6.tok.tchar); }
    ;

direction
    : /* empty */
        { $$.tok.tchar = 'a'; }
    | K_ASC
        { $$.tok.tchar = 'a'; }
    | K_DESC
        { $$.tok.tchar = 'd'; }
    ;

limit_opt
    : /* empty */
    | K_LIMIT '(' limit_count limit_unit ')'
        { sscLimit(parseState(yyctx), $3.tok.tu64, static_cast<LIMIT_UNIT>($4.tok.ti16)); }
    | K_LIMIT limit_count limit_unit
        { sscLimit(parseState(yyctx), $2.tok.tu64, static_cast<LIMIT_UNIT>($3.tok.ti16)); }
    ;

limit_count
    : INT16_LITERAL
        { $$.tok.tu64 = countOf(INT16_LITERAL, $1); }
    | INT32_LITERAL
        { $$.tok.tu64 = countOf(INT32_LITERAL, $1); }
    | INT64_LITERAL
        { $$.tok.tu64 = countOf(INT64_LITERAL, $1); }
    | UINT64_LITERAL
        { $$.tok.tu64 = countOf(UINT64_LITERAL, $1); }
    ;

limit_unit
    : /* empty */
        { $$.tok.ti16 = uROWS; }
    | K_ROWS
        { $$.tok.ti16 = uROWS; }
    | K_MINS
        { $$.tok.ti16 = uMINS; }
    | K_SECS
        { $$.tok.ti16 = uSECS; }
    | K_MSECS
        { $$.tok.ti16 = uMSECS; }
    ;

for_opt
    : /* empty */
    | K_FOR K_SNAPSHOT
        { sscForClause(parseState(yyctx), ZSQL_SF_SNAPSHOT, nullptr); }
    | K_FOR K_UPDATE
        { sscForClause(parseState(yyctx), ZSQL_SF_FORUPDATE, nullptr); }
    | K_FOR K_UPDATE K_OF forupd_list
        { sscForClause(parseState(yyctx), ZSQL_SF_FORUPDATE, $4.tok.tlist); }
    ;

forupd_list
    : name
        { $$.tok.tlist = sscForUpdateCol(parseState(yyctx), nullptr, &$1); }
    | forupd_list ',' name
        { $$.tok.tlist = sscForUpdateCol(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

/* ---- INSERT, UPDATE, DELETE, IMPORT, EXPORT ---- */

/* The target table is set up when its name (and correlation name) has
 * been read, before the column list, the values, the SET list or the
 * WHERE condition that name its columns. */
insert_stmt
    : insert_head insert_columns K_VALUES insert_values
        { sscInsert($2.tok.tlist, xp($4), parseState(yyctx)); }
    | insert_head insert_columns default_values insert_values
        { sscInsert($2.tok.tlist, xp($4), parseState(yyctx)); }
    | insert_head insert_columns insert_query
        { sscInsert($2.tok.tlist, nullptr, parseState(yyctx)); }
    | insert_head insert_columns K_FROM insert_query
        { sscInsert($2.tok.tlist, nullptr, parseState(yyctx)); }
    ;

insert_head
    : K_INSERT K_INTO name
        { sscModTarget(parseState(yyctx), sqlINSERT, nullptr, &$3, nullptr); }
    | K_INSERT K_INTO name '.' name
        { sscModTarget(parseState(yyctx), sqlINSERT, &$3, &$5, nullptr); }
    ;

insert_columns
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | '(' insert_column_list ')'
        { $$.tok.tlist = $2.tok.tlist; }
    ;

insert_column_list
    : name
        { $$.tok.tlist = sscNameList(parseState(yyctx), nullptr, &$1); }
    | insert_column_list ',' name
        { $$.tok.tlist = sscNameList(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

default_values
    : K_DEFAULT K_VALUES
        { sscDefaultValues(parseState(yyctx)); }
    ;

/* One row: items, or items in parentheses. A single parenthesised item
 * is an expression in parentheses, so the parenthesised list has two
 * items at least, or is ( DEFAULT ) or ( ). */
insert_values
    : value_list
    | '(' value_list ',' value_item ')'
        { sscExprList(xp($4), xp($2), xp($$), parseState(yyctx)); }
    | '(' K_DEFAULT ')'
        {
            sscValueItem(parseState(yyctx), ZSQL_ITEM_DEFAULT, &$2.pos, xp($$));
            sscExprList(xp($$), nullptr, xp($$), parseState(yyctx));
        }
    | '(' ')'
        {
            sscValueItem(parseState(yyctx), ZSQL_ITEM_EMPTY, &$2.pos, xp($$));
            sscExprList(xp($$), nullptr, xp($$), parseState(yyctx));
        }
    ;

value_list
    : value_item
        { sscExprList(xp($1), nullptr, xp($$), parseState(yyctx)); }
    | value_list ',' value_item
        { sscExprList(xp($3), xp($1), xp($$), parseState(yyctx)); }
    ;

value_item
    : expression
        { inner($$, $1); sscValueItem(parseState(yyctx), ZSQL_ITEM_EXPRESSION, &$1.pos, xp($$)); }
    | K_DEFAULT
        { sscValueItem(parseState(yyctx), ZSQL_ITEM_DEFAULT, &$1.pos, xp($$)); }
    | /* empty */
        { sscValueItem(parseState(yyctx), ZSQL_ITEM_EMPTY, nullptr, xp($$)); }
    ;

/* The query of INSERT ... SELECT: no ORDER BY. */
insert_query
    : query_spec limit_opt for_opt
        { sscQueryEnd(parseState(yyctx), nullptr); }
    ;

update_stmt
    : update_head K_SET set_list mod_where_opt
        { sscUpdateDelete(sqlUPDATE, $3.tok.tlist, parseState(yyctx)); }
    ;

update_head
    : K_UPDATE name correlation_opt
        { sscModTarget(parseState(yyctx), sqlUPDATE, nullptr, &$2, $3.tok.tid); }
    | K_UPDATE name '.' name correlation_opt
        { sscModTarget(parseState(yyctx), sqlUPDATE, &$2, &$4, $5.tok.tid); }
    ;

/* Each assignment is checked against the target table as it is read. */
set_list
    : name '=' expression
        { $$.tok.tlist = sscSetItem(parseState(yyctx), nullptr, &$1, xp($3)); }
    | set_list ',' name '=' expression
        { $$.tok.tlist = sscSetItem(parseState(yyctx), $1.tok.tlist, &$3, xp($5)); }
    ;

delete_stmt
    : delete_head mod_where_opt
        { sscUpdateDelete(sqlDELETE, nullptr, parseState(yyctx)); }
    ;

delete_head
    : K_DELETE K_FROM name correlation_opt
        { sscModTarget(parseState(yyctx), sqlDELETE, nullptr, &$3, $4.tok.tid); }
    | K_DELETE K_FROM name '.' name correlation_opt
        { sscModTarget(parseState(yyctx), sqlDELETE, &$3, &$5, $6.tok.tid); }
    ;

mod_where_opt
    : /* empty */
    | where_open condition
        { sscWhereClose(parseState(yyctx), xp($2)); }
    | where_open K_CURRENT K_OF name
        { sscCurrentOf(parseState(yyctx), &$4); }
    ;

import_stmt
    : import_head K_FROM file_type K_FILE STRING_LITERAL autocommit_opt
        { sscImport(parseState(yyctx), static_cast<FLT_TYPE>($3.tok.ti16), $5.tok.tstr, $6.tok.ti32); }
    ;

/* Rows are imported through the INSERT compiler. */
import_head
    : K_IMPORT K_INTO name
        { sscModTarget(parseState(yyctx), sqlINSERT, nullptr, &$3, nullptr); }
    | K_IMPORT K_INTO name '.' name
        { sscModTarget(parseState(yyctx), sqlINSERT, &$3, &$5, nullptr); }
    ;

file_type
    : /* empty */
        { $$.tok.ti16 = FLT_ASCII; }
    | K_CHAR
        { $$.tok.ti16 = FLT_ASCII; }
    | K_ASCII
        { $$.tok.ti16 = FLT_ASCII; }
    | K_WCHARACTER
        { $$.tok.ti16 = FLT_UNICODE; }
    | K_UNICODE
        { $$.tok.ti16 = FLT_UNICODE; }
    | K_XML
        { $$.tok.ti16 = FLT_XML; }
    ;

/* Rows between commits: 0 none, 1 at the end. */
autocommit_opt
    : /* empty */
        { $$.tok.ti32 = 0; }
    | K_AUTOCOMMIT
        { $$.tok.ti32 = 1; }
    | K_AUTOCOMMIT K_EVERY INT16_LITERAL rows_opt
        { $$.tok.ti32 = sscCommitEvery(parseState(yyctx), $3.tok.ti16, &$3.pos); }
    | K_AUTOCOMMIT K_EVERY INT32_LITERAL rows_opt
        { $$.tok.ti32 = sscCommitEvery(parseState(yyctx), $3.tok.ti32, &$3.pos); }
    ;

rows_opt
    : /* empty */
    | K_ROWS
    ;

export_stmt
    : K_EXPORT K_INTO file_type K_FILE STRING_LITERAL K_FROM query
        { sscExport(parseState(yyctx), static_cast<FLT_TYPE>($3.tok.ti16), $5.tok.tstr); }
    ;

/* ---- databases ---- */

database_stmt
    : K_OPEN K_DATABASE dbname open_mode_opt
        { sscDatabase(parseState(yyctx), sqlOPEN, $3.tok.tid, $4.tok.ti32); }
    | K_USE database_opt dbname open_mode_opt
        { sscDatabase(parseState(yyctx), sqlOPEN, $3.tok.tid, $4.tok.ti32); }
    | K_OPEN K_DATABASE dbname K_AS K_UNION K_OF union_specs
        { sscOpenUnion(parseState(yyctx), $3.tok.tid, $7.tok.tlist); }
    | K_USE database_opt dbname K_AS K_UNION K_OF union_specs
        { sscOpenUnion(parseState(yyctx), $3.tok.tid, $7.tok.tlist); }
    | K_INITIALIZE database_opt dbname
        { sscInitDatabase(parseState(yyctx), $3.tok.tid); }
    | K_CLOSE K_DATABASE dbname
        { sscDatabase(parseState(yyctx), sqlCLOSE, $3.tok.tid, 0); }
    ;

database_opt
    : /* empty */
    | K_DATABASE
    ;

/* [IN] mode [MODE]: MODE only after IN; -1 when no mode is named. */
open_mode_opt
    : /* empty */
        { $$.tok.ti32 = -1; }
    | open_mode
    | K_IN open_mode
        { inner($$, $2); }
    | K_IN open_mode K_MODE
        { inner($$, $2); }
    ;

open_mode
    : K_SHARE
        { $$.tok.ti32 = KIV_OPEN_SHARED; }
    | K_EXCLUSIVE
        { $$.tok.ti32 = KIV_OPEN_EXCLUSIVE; }
    | K_READ K_ONLY
        { $$.tok.ti32 = KIV_OPEN_READONLY; }
    ;

union_specs
    : STRING_LITERAL
        { $$.tok.tlist = sscTextList(parseState(yyctx), nullptr, $1.tok.tstr); }
    | union_specs ',' STRING_LITERAL
        { $$.tok.tlist = sscTextList(parseState(yyctx), $1.tok.tlist, $3.tok.tstr); }
    ;

/* ---- transactions and locks ---- */

trans_stmt
    : K_START K_TRANS start_name start_actions
        { sscStart(parseState(yyctx), $3.tok.tid, $4.tok.tlist); }
    | K_COMMIT work_opt
        { sscTransact(sqlCOMMIT, nullptr, parseState(yyctx)); }
    | K_PRECOMMIT work_opt
        { sscTransact(sqlPRECOMMIT, nullptr, parseState(yyctx)); }
    | K_SAVEPOINT name
        { sscTransact(sqlSAVEPOINT, $2.tok.tid, parseState(yyctx)); }
    | K_RELEASE K_SAVEPOINT name
        { sscTransact(sqlRELEASE, $3.tok.tid, parseState(yyctx)); }
    | K_ROLLBACK work_opt
        { sscTransact(sqlROLLBACK, nullptr, parseState(yyctx)); }
    | K_ROLLBACK work_opt name
        { sscTransact(sqlROLLBACK, $3.tok.tid, parseState(yyctx)); }
    | K_ROLLBACK work_opt K_TO K_SAVEPOINT name
        { sscTransact(sqlROLLBACK, $5.tok.tid, parseState(yyctx)); }
    ;

work_opt
    : /* empty */
    | K_WORK
    ;

start_name
    : /* empty */
        { $$.tok.tid = nullptr; }
    | name
    ;

start_actions
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | start_action_list
    ;

start_action_list
    : start_action
        { $$.tok.tlist = sscStartActions(parseState(yyctx), nullptr, $1.tok.tlist); }
    | start_action_list ',' start_action
        { $$.tok.tlist = sscStartActions(parseState(yyctx), $1.tok.tlist, $3.tok.tlist); }
    ;

start_action
    : K_READ K_ONLY on_tables_opt
        { $$.tok.tlist = sscStartAction(parseState(yyctx), ZSQL_START_READ, -1, $3.tok.tlist); }
    | K_READ K_WRITE on_tables_opt
        { $$.tok.tlist = sscStartAction(parseState(yyctx), ZSQL_START_UPDATE, -1, $3.tok.tlist); }
    | K_SNAPSHOT on_tables_opt
        { $$.tok.tlist = sscStartAction(parseState(yyctx), ZSQL_START_SNAPSHOT, -1, $2.tok.tlist); }
    | K_ISOLATION K_LEVEL isolation_level
        { $$.tok.tlist = sscStartAction(parseState(yyctx), 0, $3.tok.ti32, nullptr); }
    ;

on_tables_opt
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | K_ON '(' qual_table_list ')'
        { inner($$, $3); }
    ;

qual_table_list
    : qual_table
    | qual_table_list ',' name
        { $$.tok.tlist = sscQualName(parseState(yyctx), $1.tok.tlist, nullptr, &$3); }
    | qual_table_list ',' name '.' name
        { $$.tok.tlist = sscQualName(parseState(yyctx), $1.tok.tlist, &$3, &$5); }
    ;

/* [db.]table: a one-node list. */
qual_table
    : name
        { $$.tok.tlist = sscQualName(parseState(yyctx), nullptr, nullptr, &$1); }
    | name '.' name
        { $$.tok.tlist = sscQualName(parseState(yyctx), nullptr, &$1, &$3); }
    ;

isolation_level
    : K_READ K_COMMITTED
        { $$.tok.ti32 = transLevelReadCommitted; }
    | K_READ K_UNCOMMITTED
        { $$.tok.ti32 = transLevelReadUncommitted; }
    | K_REPEATABLE K_READ
        { $$.tok.ti32 = transLevelRepeatableRead; }
    | K_SNAPSHOT
        { $$.tok.ti32 = transLevelSnapshot; }
    | K_SERIALIZABLE
        { $$.tok.ti32 = transLevelSerializable; }
    ;

lock_stmt
    : K_LOCK K_TABLE lock_list
        { sscLockTable(parseState(yyctx), nullptr, $3.tok.tlist); }
    | K_LOCK K_TABLE K_IN dbname lock_list
        { sscLockTable(parseState(yyctx), $4.tok.tid, $5.tok.tlist); }
    | K_UNLOCK K_TABLE qual_table
        { sscUnlockTable($3.tok.tlist, parseState(yyctx), &$1.pos); }
    | K_UNLOCK K_TABLE K_ALL
        { sscUnlockTable(nullptr, parseState(yyctx), &$1.pos); }
    ;

lock_list
    : name lock_mode
        { $$.tok.tlist = sscLockItem(parseState(yyctx), nullptr, &$1, static_cast<uint32_t>($2.tok.ti32)); }
    | lock_list ',' name lock_mode
        { $$.tok.tlist = sscLockItem(parseState(yyctx), $1.tok.tlist, &$3, static_cast<uint32_t>($4.tok.ti32)); }
    ;

/* A word that names no lock mode is refused by name. */
lock_mode
    : /* empty */
        { $$.tok.ti32 = lockDEFAULT; }
    | K_DEFAULT
        { $$.tok.ti32 = lockDEFAULT; }
    | K_READ
        { $$.tok.ti32 = lockREAD; }
    | K_SHARE
        { $$.tok.ti32 = lockREAD; }
    | K_WRITE
        { $$.tok.ti32 = lockWRITE; }
    | K_EXCLUSIVE
        { $$.tok.ti32 = lockWRITE; }
    | IDENTIFIER
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "valid lock modes are: 'read','write', or 'default'", &$1.pos); }
    ;

/* ---- SET and UNSET ---- */

/* SET opens the block of an assignment's expressions; every other form
 * leaves it unused. Anything that is no SET form is refused as a whole.
 * An assignment's target is an identifier (a keyword that also starts a
 * SET form would leave name to be reduced only after a look-ahead). */
set_stmt
    : set_open set_option
    | assign_stmt
    | set_open IDENTIFIER '['
        { EXPR_PTR target; sscAssignTarget(parseState(yyctx), &$2, &target); sscSyntaxError(yyctx); }
    | set_open '@' name
        { sscGlobalRef(parseState(yyctx), &$3, xp($$)); }
    | set_open error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "invalid SET statement", &$1.pos); }
    ;

set_open
    : K_SET
        { sscAssignOpen(parseState(yyctx), &$1.pos); }
    ;

/* SET variable = value and SET (variable, ...) = (value, ...): each target
 * is resolved when its name is read. */
assign_stmt
    : assign_head expression
        { sscAssignSimple(parseState(yyctx), xp($1), xp($2)); }
    | set_open '(' assign_targets ')' '=' '(' expr_list ')'
        { sscAssignStmt(parseState(yyctx), xp($3), xp($7)); }
    ;

/* The target of SET name = value is resolved once the "=" is read: SET
 * followed by a word that is no option and no assignment is refused as a
 * whole. */
assign_head
    : set_open IDENTIFIER '='
        { sscAssignTarget(parseState(yyctx), &$2, xp($$)); }
    ;

assign_targets
    : assign_target
        { sscExprList(xp($1), nullptr, xp($$), parseState(yyctx)); }
    | assign_targets ',' assign_target
        { sscExprList(xp($3), xp($1), xp($$), parseState(yyctx)); }
    ;

assign_target
    : IDENTIFIER
        { sscAssignTarget(parseState(yyctx), &$1, xp($$)); }
    ;

set_option
    : default_opt K_OPEN K_MODE
        { sscSetInt(parseState(yyctx), KIV_OPT_DEFAULTOPENMODE, 0xFFFF); }
    | default_opt K_OPEN K_MODE open_mode
        { sscSetInt(parseState(yyctx), KIV_OPT_DEFAULTOPENMODE, $4.tok.ti32); }
    | K_TRANS K_READ K_ONLY
        { sscSetInt(parseState(yyctx), KIV_OPT_TRANSDEFAULT, KIV_TRANS_ROOT_READ); }
    | K_TRANS K_READ K_WRITE
        { sscSetInt(parseState(yyctx), KIV_OPT_TRANSDEFAULT, KIV_TRANS_ROOT_UPDATE); }
    | K_TRANS K_SNAPSHOT K_AUTO
        { sscSetInt(parseState(yyctx), KIV_OPT_SNAPSHOT, 1); }
    | K_TRANS K_SNAPSHOT K_MANUAL
        { sscSetInt(parseState(yyctx), KIV_OPT_SNAPSHOT, 0); }
    | K_TRANS K_AUTOCOMMIT on_off
        { sscSetInt(parseState(yyctx), KIV_OPT_AUTOCOMMIT, $3.tok.ti32); }
    | K_TRANS K_ISOLATION K_LEVEL isolation_level
        { sscSetInt(parseState(yyctx), KIV_OPT_TRANSISOLEVEL, $4.tok.ti32); }
    | K_TIMEOUT INT16_LITERAL
        { sscSetInt(parseState(yyctx), KIV_OPT_TIMEOUT, $2.tok.ti16); }
    | K_TIMEOUT '-' INT16_LITERAL
        { sscSetInt(parseState(yyctx), KIV_OPT_TIMEOUT, -$3.tok.ti16); }
    | K_DATE K_FORMAT STRING_LITERAL
        { sscSetParsed(parseState(yyctx), KIV_OPT_DATEFMT, &$3); }
    | K_TIME K_FORMAT STRING_LITERAL
        { sscSetParsed(parseState(yyctx), KIV_OPT_TIMEFMT, &$3); }
    | K_TIME K_ZONE STRING_LITERAL
        { sscSetParsed(parseState(yyctx), KIV_OPT_TIMEZONE, &$3); }
    | K_WILD K_ALL STRING_LITERAL
        { sscSetWild(parseState(yyctx), KIV_OPT_WILDALL, $3.tok.tstr); }
    | K_WILD K_ONE STRING_LITERAL
        { sscSetWild(parseState(yyctx), KIV_OPT_WILDONE, $3.tok.tstr); }
    | cache_option K_CACHE K_SIZE int32_value
        { sscSetInt(parseState(yyctx), static_cast<uint32_t>($1.tok.ti32), $4.tok.ti64); }
    | K_SORT K_COST K_FACTOR DOUBLE_LITERAL
        { sscSetDouble(parseState(yyctx), KIV_OPT_SORTCOST, $4.tok.tdouble); }
    | K_SORT K_COST K_FACTOR DECIMAL_LITERAL
        { sscSetDecimal(parseState(yyctx), KIV_OPT_SORTCOST, $4.tok.tbcd); }
    | K_DEBUG INT16_LITERAL
        { sscSetInt(parseState(yyctx), KIV_OPT_DEBUG, $2.tok.ti16); }
    | flag_option on_off
        { sscSetInt(parseState(yyctx), static_cast<uint32_t>($1.tok.ti32), $2.tok.ti32); }
    | K_STORAGE K_MEDIA storage_medium
        { sscSetInt(parseState(yyctx), KIV_OPT_STORAGE, $3.tok.ti32); }
    | K_PROCS K_DIR STRING_LITERAL
        { sscSetString(parseState(yyctx), KIV_OPT_PROCS_DIR, $3.tok.tstr); }
    | K_ROUNDING K_MODE STRING_LITERAL
        { sscSetString(parseState(yyctx), KIV_OPT_ROUNDINGMODE, $3.tok.tstr); }
    | size_option int64_value
        { sscSetInt(parseState(yyctx), static_cast<uint32_t>($1.tok.ti32), $2.tok.ti64); }
    | K_DATABASE K_SIZE int64_value
        { sscSetInt(parseState(yyctx), KIV_OPT_DB_SIZE, $3.tok.ti64); }
    | K_DATABASE K_SIZE UINT64_LITERAL
        { sscSetInt(parseState(yyctx), KIV_OPT_DB_SIZE, static_cast<int64_t>($3.tok.tu64)); }
    | K_DATABASE enc_dbname K_ENCRYPTION on_off
        { sscSetDbEncryption(parseState(yyctx), $2.tok.tid, static_cast<int16_t>($4.tok.ti32), 0); }
    | K_DATABASE enc_dbname K_ENCRYPTION on_off K_WITH K_FULL K_REENCRYPTION
        { sscSetDbEncryption(parseState(yyctx), $2.tok.tid, static_cast<int16_t>($4.tok.ti32), 1); }
    | K_STATISTICS histosize_opt sampling_opt autorun_opt threads_opt
        { sscSetStats(parseState(yyctx), $2.tok.ti32, $3.tok.tlist, $4.tok.tlist, $5.tok.ti32); }
    ;

default_opt
    : /* empty */
    | K_DEFAULT
    ;

/* The database of SET DATABASE ... ENCRYPTION: an identifier or a string
 * (SIZE would be read as SET DATABASE SIZE). */
enc_dbname
    : IDENTIFIER
        { $$.tok.tid = sqlNameAsWritten(parseState(yyctx), &$1); }
    | STRING_LITERAL
        { $$.tok.tid = dbString(yyctx, $1); }
    ;

on_off
    : K_ON
        { $$.tok.ti32 = 1; }
    | K_OFF
        { $$.tok.ti32 = 0; }
    ;

/* The options of the cache sizes and of the on-off forms, by their words. */
cache_option
    : K_DISTINCT
        { $$.tok.ti32 = KIV_OPT_DCACHESZ; }
    | K_ORDER K_BY
        { $$.tok.ti32 = KIV_OPT_OCACHESZ; }
    | K_GROUP K_BY
        { $$.tok.ti32 = KIV_OPT_GCACHESZ; }
    ;

flag_option
    : K_B_TREE K_USE
        { $$.tok.ti32 = KIV_OPT_BTREEUSE; }
    | K_IGNORE K_IMPORT K_ERROR
        { $$.tok.ti32 = KIV_OPT_IGNOREIMPERROR; }
    | K_GENERATE K_PROC K_SOURCE K_FILE
        { $$.tok.ti32 = KIV_OPT_GENPROCCFILE; }
    | K_OPTIMIZE K_PARAMETERS
        { $$.tok.ti32 = KIV_OPT_OPTIMIZEPARAMS; }
    ;

/* The file-server sizes, 64-bit. */
size_option
    : K_PACK K_WRITE K_CHUNK K_SIZE
        { $$.tok.ti32 = KIV_OPT_PACK_WRITE_CHUNK_SIZE; }
    | K_PACK K_FILE K_SIZE
        { $$.tok.ti32 = KIV_OPT_PACK_FILE_SIZE; }
    | K_VACUUM K_PERCENTAGE
        { $$.tok.ti32 = KIV_OPT_VACUUM_PERCENTAGE; }
    | K_VACUUM K_READ K_CHUNK K_SIZE
        { $$.tok.ti32 = KIV_OPT_VACUUM_READ_CHUNK_SIZE; }
    | K_VACUUM K_WRITE K_CHUNK K_SIZE
        { $$.tok.ti32 = KIV_OPT_VACUUM_WRITE_CHUNK_SIZE; }
    | K_IDINDEX K_FLUSH K_ON K_CLOSE
        { $$.tok.ti32 = KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE; }
    | K_IDINDEX K_FLUSH K_THRESHOLD K_ON K_CLOSE
        { $$.tok.ti32 = KIV_OPT_IDINDEX_FLUSH_THRESHOLD_ON_CLOSE; }
    | K_IDINDEX K_FLUSH K_THRESHOLD
        { $$.tok.ti32 = KIV_OPT_IDINDEX_FLUSH_THRESHOLD; }
    ;

storage_medium
    : K_ONDISK
        { $$.tok.ti32 = 0x10000; }
    | K_INMEMORY_VOLATILE
        { $$.tok.ti32 = 0x20000; }
    | K_INMEMORY_LOAD
        { $$.tok.ti32 = 0x60000; }
    | K_INMEMORY_PERSIST
        { $$.tok.ti32 = 0xE0000; }
    | K_INMEMORY_KEEP
        { $$.tok.ti32 = 0x120000; }
    | error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "Invalid storage option", nullptr); }
    ;

/* Integer literals widened to 32 or 64 bits (into ti64). */
int32_value
    : INT16_LITERAL
        { $$.tok.ti64 = $1.tok.ti16; }
    | INT32_LITERAL
        { $$.tok.ti64 = $1.tok.ti32; }
    ;

int64_value
    : int32_value
    | INT64_LITERAL
    ;

stats_count
    : INT16_LITERAL
        { $$.tok.ti32 = $1.tok.ti16; }
    | INT32_LITERAL
    ;

histosize_opt
    : /* empty */
        { $$.tok.ti32 = 0; }
    | K_HISTOSIZE INT16_LITERAL
        { $$.tok.ti32 = $2.tok.ti16; }
    ;

sampling_opt
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | K_SAMPLING '(' INT16_LITERAL ',' stats_count ',' stats_count ')'
        {
            $$.tok.tlist = sscStatsNumbers(parseState(yyctx), static_cast<uint32_t>($3.tok.ti16),
                                           static_cast<uint32_t>($5.tok.ti32), static_cast<uint32_t>($7.tok.ti32));
        }
    ;

autorun_opt
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | K_AUTORUN '(' INT16_LITERAL ',' stats_count ')'
        {
            $$.tok.tlist = sscStatsNumbers(parseState(yyctx), static_cast<uint32_t>($3.tok.ti16),
                                           static_cast<uint32_t>($5.tok.ti32), 0);
        }
    ;

threads_opt
    : /* empty */
        { $$.tok.ti32 = 0xFFFF; }
    | K_THREADS INT16_LITERAL
        { $$.tok.ti32 = $2.tok.ti16; }
    ;

unset_stmt
    : K_UNSET unset_option
        { sscUnset(static_cast<uint32_t>($2.tok.ti32), parseState(yyctx), &$1.pos); }
    | K_UNSET K_STATISTICS
        { sscUnsetStats(parseState(yyctx), &$1.pos); }
    | K_UNSET error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "invalid UNSET statement", &$1.pos); }
    ;

unset_option
    : K_STORAGE K_MEDIA
        { $$.tok.ti32 = KIV_OPT_STORAGE; }
    | K_TIME K_ZONE
        { $$.tok.ti32 = KIV_OPT_TIMEZONE; }
    | K_PROCS K_DIR
        { $$.tok.ti32 = KIV_OPT_PROCS_DIR; }
    | K_ROUNDING K_MODE
        { $$.tok.ti32 = KIV_OPT_ROUNDINGMODE; }
    | K_TIMEOUT
        { $$.tok.ti32 = KIV_OPT_TIMEOUT; }
    | K_TRANS
        { $$.tok.ti32 = KIV_OPT_TRANSDEFAULT; }
    | K_TRANS K_SNAPSHOT
        { $$.tok.ti32 = KIV_OPT_SNAPSHOT; }
    | K_TRANS K_AUTOCOMMIT
        { $$.tok.ti32 = KIV_OPT_AUTOCOMMIT; }
    | default_opt K_OPEN K_MODE
        { $$.tok.ti32 = KIV_OPT_DEFAULTOPENMODE; }
    | K_DATE K_FORMAT
        { $$.tok.ti32 = KIV_OPT_DATEFMT; }
    | K_TIME K_FORMAT
        { $$.tok.ti32 = KIV_OPT_TIMEFMT; }
    | K_WILD K_ALL
        { $$.tok.ti32 = KIV_OPT_WILDALL; }
    | K_WILD K_ONE
        { $$.tok.ti32 = KIV_OPT_WILDONE; }
    | cache_option
    | cache_option K_CACHE K_SIZE
    | K_SORT K_COST K_FACTOR
        { $$.tok.ti32 = KIV_OPT_SORTCOST; }
    | K_DEBUG
        { $$.tok.ti32 = KIV_OPT_DEBUG; }
    | K_B_TREE K_USE
        { $$.tok.ti32 = KIV_OPT_BTREEUSE; }
    | K_IGNORE K_IMPORT K_ERROR
        { $$.tok.ti32 = KIV_OPT_IGNOREIMPERROR; }
    | K_GENERATE K_PROC K_SOURCE K_FILE
        { $$.tok.ti32 = KIV_OPT_GENPROCCFILE; }
    ;

/* ---- stored procedures, functions and triggers ---- */

routine_stmt
    : proc_head proc_params proc_attributes result_sets_opt body_stmt
        { sscCreateProc(parseState(yyctx), sqlCRPROC, $3.tok.ti32); }
    | func_head proc_params func_returns proc_attributes body_stmt
        { sscCreateProc(parseState(yyctx), sqlCRPROC, $4.tok.ti32); }
    | K_DROP K_PROC if_exists name
        { dropRoutine(yyctx, $3, nullptr, $4, 0); }
    | K_DROP K_PROC if_exists name '.' name
        { dropRoutine(yyctx, $3, &$4, $6, 0); }
    | K_DROP K_FUNC if_exists name
        { dropRoutine(yyctx, $3, nullptr, $4, 1); }
    | K_DROP K_FUNC if_exists name '.' name
        { dropRoutine(yyctx, $3, &$4, $6, 1); }
    | K_DROP K_TRIGGER if_exists name
        { dropRoutine(yyctx, $3, nullptr, $4, 2); }
    | K_DROP K_TRIGGER if_exists name '.' name
        { dropRoutine(yyctx, $3, &$4, $6, 2); }
    ;

create_opt
    : /* empty */
    | K_CREATE
    | K_DECLARE
    ;

proc_head
    : create_opt K_PROC name
        { sscInitProc(parseState(yyctx), nullptr, $3.tok.tid, ZSQL_PH_PROCEDURE, &$3.pos); }
    | create_opt K_PROC name '.' name
        {
            sscInitProc(parseState(yyctx), sqlNameAsWritten(parseState(yyctx), &$3), $5.tok.tid, ZSQL_PH_PROCEDURE,
                        &$5.pos);
        }
    ;

func_head
    : create_opt K_FUNC name
        { sscInitProc(parseState(yyctx), nullptr, $3.tok.tid, ZSQL_PH_FUNCTION, &$3.pos); }
    | create_opt K_FUNC name '.' name
        {
            sscInitProc(parseState(yyctx), sqlNameAsWritten(parseState(yyctx), &$3), $5.tok.tid, ZSQL_PH_FUNCTION,
                        &$5.pos);
        }
    ;

proc_params
    : /* empty */
    | '(' ')'
    | '(' param_list ')'
    ;

param_list
    : param
    | param_list ',' param
    ;

param
    : param_mode name data_type
        { sscProcParam(parseState(yyctx), $1.tok.ti32, &$2, $3.tok.tu64); }
    ;

param_mode
    : /* empty */
        { $$.tok.ti32 = varIN_ARG; }
    | K_IN
        { $$.tok.ti32 = varIN_ARG; }
    | K_OUT
        { $$.tok.ti32 = varOUT_ARG; }
    | K_INOUT
        { $$.tok.ti32 = varINOUT_ARG; }
    ;

func_returns
    : K_RETURNS data_type
        { sscProcReturns(parseState(yyctx), $2.tok.tu64); }
    ;

/* The attribute flags (ZSQL_PROC_*). */
proc_attributes
    : language_opt determinism_opt data_access_opt
        { $$.tok.ti32 = $2.tok.ti32 | $3.tok.ti32; }
    ;

language_opt
    : /* empty */
    | K_LANGUAGE K_SQL
    ;

determinism_opt
    : /* empty */
        { $$.tok.ti32 = 0; }
    | K_DETERMINISTIC
        { $$.tok.ti32 = ZSQL_PROC_DETERMINISTIC; }
    | K_NOT K_DETERMINISTIC
        { $$.tok.ti32 = 0; }
    ;

data_access_opt
    : /* empty */
        { $$.tok.ti32 = 0; }
    | K_CONTAINS K_SQL
        { $$.tok.ti32 = 0; }
    | K_READS K_SQL K_DATA
        { $$.tok.ti32 = ZSQL_PROC_READS; }
    | K_MODIFIES K_SQL K_DATA
        { $$.tok.ti32 = ZSQL_PROC_MODIFIES; }
    ;

result_sets_opt
    : /* empty */
    | K_DYNAMIC K_RESULT K_SETS INT16_LITERAL
        { sscProcResultSets(parseState(yyctx), $4.tok.ti16); }
    | K_DYNAMIC K_RESULT K_SETS '-' INT16_LITERAL
        { sscProcResultSets(parseState(yyctx), -$5.tok.ti16); }
    ;

/* A declared type: sscTypeWord of its KIV_TYPE, length or precision and
 * scale. */
data_type
    : K_CHAR length_opt
        { typeWord($$, KIV_CHAR, $2.tok.tu64 & 0xFFFF); }
    | K_CHAR K_VARYING length_opt
        { typeWord($$, KIV_VARCHAR, $3.tok.tu64 & 0xFFFF); }
    | K_VARCHAR length_opt
        { typeWord($$, KIV_VARCHAR, $2.tok.tu64 & 0xFFFF); }
    | K_WCHARACTER length_opt
        { typeWord($$, KIV_WCHAR, $2.tok.tu64 & 0xFFFF); }
    | K_WCHARACTER K_VARYING length_opt
        { typeWord($$, KIV_WVARCHAR, $3.tok.tu64 & 0xFFFF); }
    | K_WVARCHAR length_opt
        { typeWord($$, KIV_WVARCHAR, $2.tok.tu64 & 0xFFFF); }
    | K_BINARY length_opt
        { typeWord($$, KIV_BINARY, $2.tok.tu64 & 0xFFFF); }
    | K_BINARY K_VARYING length_opt
        { typeWord($$, KIV_VARBINARY, $3.tok.tu64 & 0xFFFF); }
    | K_VARBINARY length_opt
        { typeWord($$, KIV_VARBINARY, $2.tok.tu64 & 0xFFFF); }
    | K_BIT
        { typeWord($$, KIV_BOOL); }
    | K_TINYINT
        { typeWord($$, KIV_INT8); }
    | K_UNSIGNED K_TINYINT
        { typeWord($$, KIV_UINT8); }
    | K_SHORT
        { typeWord($$, KIV_INT16); }
    | K_UNSIGNED K_SHORT
        { typeWord($$, KIV_UINT16); }
    | K_INT
        { typeWord($$, KIV_INT32); }
    | K_LONG
        { typeWord($$, KIV_INT32); }
    | K_UNSIGNED K_INT
        { typeWord($$, KIV_UINT32); }
    | K_UNSIGNED K_LONG
        { typeWord($$, KIV_UINT32); }
    | K_BIGINT
        { typeWord($$, KIV_INT64); }
    | K_UNSIGNED K_BIGINT
        { typeWord($$, KIV_UINT64); }
    | K_REAL
        { typeWord($$, KIV_FLOAT); }
    | K_FLOAT
        { typeWord($$, KIV_FLOAT); }
    | K_DOUBLE
        { typeWord($$, KIV_DOUBLE); }
    | K_DOUBLE K_PRECISION
        { typeWord($$, KIV_DOUBLE); }
    | K_DB_ADDR
        { typeWord($$, KIV_ROWID); }
    | K_DATE
        { typeWord($$, KIV_DATE); }
    | K_TIME
        { typeWord($$, KIV_TIME); }
    | K_DATETIME
        { typeWord($$, KIV_TIMESTAMP); }
    | K_GUID
        { typeWord($$, KIV_UUID); }
    | K_DEC
        { typeWord($$, KIV_BCD, 32, 0); }
    | K_DEC '(' INT16_LITERAL ')'
        { typeWord($$, KIV_BCD, static_cast<uint16_t>($3.tok.ti16), 0); }
    | K_DEC '(' INT16_LITERAL ',' INT16_LITERAL ')'
        { typeWord($$, KIV_BCD, static_cast<uint16_t>($3.tok.ti16), static_cast<uint16_t>($5.tok.ti16)); }
    | IDENTIFIER
        { typeWord($$, sscDataTypeName(parseState(yyctx), &$1)); }
    ;

length_opt
    : /* empty */
        { $$.tok.tu64 = 0; }
    | '(' INT16_LITERAL ')'
        { $$.tok.tu64 = static_cast<uint16_t>($2.tok.ti16); }
    ;

/* A routine's body: one statement. A plain statement is compiled as it
 * would be on its own and its packet joins the routine's (sscProcStmt);
 * compound and control statements append their records as they are read
 * (ssc_proc_flow.cpp, ssc_proc_decl.cpp). */
body_stmt
    : proc_stmt
    ;

plain_stmt
    : query
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | insert_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | update_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | delete_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | database_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | trans_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | lock_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | assign_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | call_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | return_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    ;

proc_stmt
    : plain_stmt
    | compound_stmt
    | if_stmt
    | case_stmt
    | loop_stmt
    | while_stmt
    | repeat_stmt
    | for_stmt
    | K_LEAVE IDENTIFIER
        { sscLeaveOrIterate(parseState(yyctx), sql_diagLEAVE, &$2, &$1.pos); }
    | K_LEAVE
        { sscLeaveOrIterate(parseState(yyctx), sql_diagLEAVE, nullptr, &$1.pos); }
    | K_ITERATE IDENTIFIER
        { sscLeaveOrIterate(parseState(yyctx), sql_diagITERATE, &$2, &$1.pos); }
    | K_ITERATE
        { sscLeaveOrIterate(parseState(yyctx), sql_diagITERATE, nullptr, &$1.pos); }
    | K_OPEN IDENTIFIER
        { sscOpenCloseCursor(parseState(yyctx), sqlCUROPEN, &$2, &$1.pos); }
    | K_CLOSE IDENTIFIER
        { sscOpenCloseCursor(parseState(yyctx), sqlCURCLOSE, &$2, &$1.pos); }
    | K_FETCH fetch_from_opt IDENTIFIER K_INTO target_list
        { sscFetch(parseState(yyctx), &$3, $5.tok.tlist, &$1.pos); }
    | K_SIGNAL signal_cond
        { sscSignalStmt(parseState(yyctx), sqlSIGNAL, condOf($2), nullptr, nullptr, &$1.pos); }
    | K_SIGNAL signal_cond K_SET IDENTIFIER '=' STRING_LITERAL
        { sscSignalStmt(parseState(yyctx), sqlSIGNAL, condOf($2), &$4, &$6, &$1.pos); }
    | K_RESIGNAL
        { sscSignalStmt(parseState(yyctx), sqlRESIGNAL, nullptr, nullptr, nullptr, &$1.pos); }
    | K_RESIGNAL K_SET IDENTIFIER '=' STRING_LITERAL
        { sscSignalStmt(parseState(yyctx), sqlRESIGNAL, nullptr, &$3, &$5, &$1.pos); }
    | K_RESIGNAL signal_cond
        { sscSignalStmt(parseState(yyctx), sqlRESIGNAL, condOf($2), nullptr, nullptr, &$1.pos); }
    | K_RESIGNAL signal_cond K_SET IDENTIFIER '=' STRING_LITERAL
        { sscSignalStmt(parseState(yyctx), sqlRESIGNAL, condOf($2), &$4, &$6, &$1.pos); }
    | get_diag_stmt
    | K_PREPARE IDENTIFIER K_FROM IDENTIFIER
        { sscPrepareStmt(parseState(yyctx), &$2, &$4, nullptr, &$1.pos); }
    | K_PREPARE IDENTIFIER K_FROM STRING_LITERAL
        { sscPrepareStmt(parseState(yyctx), &$2, nullptr, &$4, &$1.pos); }
    | K_EXEC IDENTIFIER
        { sscExecuteStmt(parseState(yyctx), &$2, nullptr, &$1.pos); }
    | K_EXEC IDENTIFIER K_INTO target_list
        { sscExecuteStmt(parseState(yyctx), &$2, $4.tok.tlist, &$1.pos); }
    | K_DEALLOCATE K_PREPARE IDENTIFIER
        { sscDeallocStmt(parseState(yyctx), &$3, &$1.pos); }
    ;

/* DECLARE of global variables outside routines: @name (the connection's
 * own), db.name or name (a database's). */
global_declare
    : declare_open global_names data_type var_default_opt
        { sscDeclareGlobals(parseState(yyctx), $2.tok.tlist, $3.tok.tu64, 0, &$4.tok.tval, &$1.pos); }
    | declare_open global_names data_type K_ARRAY array_bound array_default_opt
        {
            const uint32_t dim = sscArrayBound(parseState(yyctx), $3.tok.tu64, $5.tok.ti64, &$4.pos);
            sscDeclareGlobals(parseState(yyctx), $2.tok.tlist, $3.tok.tu64, static_cast<int32_t>(dim), nullptr, &$1.pos);
        }
    ;

global_names
    : '@' IDENTIFIER
        { $$.tok.tlist = sscGlobalName(parseState(yyctx), nullptr, "@", &$2); }
    | IDENTIFIER
        { $$.tok.tlist = sscGlobalName(parseState(yyctx), nullptr, nullptr, &$1); }
    | IDENTIFIER '.' IDENTIFIER
        { $$.tok.tlist = sscGlobalName(parseState(yyctx), nullptr, sqlNameAsWritten(parseState(yyctx), &$1), &$3); }
    | global_names ',' '@' IDENTIFIER
        { $$.tok.tlist = sscGlobalName(parseState(yyctx), $1.tok.tlist, "@", &$4); }
    | global_names ',' IDENTIFIER
        { $$.tok.tlist = sscGlobalName(parseState(yyctx), $1.tok.tlist, nullptr, &$3); }
    | global_names ',' IDENTIFIER '.' IDENTIFIER
        {
            $$.tok.tlist =
                sscGlobalName(parseState(yyctx), $1.tok.tlist, sqlNameAsWritten(parseState(yyctx), &$3), &$5);
        }
    ;

/* A list of statements, each ended by ";". */
proc_stmt_list
    : proc_stmt ';'
    | proc_stmt_list proc_stmt ';'
    ;

end_label_opt
    : /* empty */
        { $$.tok.tid = nullptr; }
    | IDENTIFIER
    ;

/* [label:] BEGIN [NOT ATOMIC | ATOMIC | TRANSACTION] declarations and
 * statements END [label]. */
compound_stmt
    : begin_head compound_body K_END end_label_opt
        { sscEndStmt(parseState(yyctx), labelOf($4), &$3.pos); }
    ;

begin_head
    : K_BEGIN begin_type
        { sscBeginStmt(parseState(yyctx), nullptr, $2.tok.ti32, &$1.pos); }
    | IDENTIFIER ':' K_BEGIN begin_type
        { sscBeginStmt(parseState(yyctx), $1.tok.tid, $4.tok.ti32, &$3.pos); }
    ;

begin_type
    : /* empty */
        { $$.tok.ti32 = beginSIMPLE; }
    | K_NOT K_ATOMIC
        { $$.tok.ti32 = beginSIMPLE; }
    | K_ATOMIC
        { $$.tok.ti32 = beginATOMIC; }
    | K_TRANS
        { $$.tok.ti32 = beginTRANS; }
    ;

compound_body
    : /* empty */
    | compound_body decl_stmt ';'
    | compound_body proc_stmt ';'
    ;

/* DECLARE of variables, conditions, cursors and handlers. */
decl_stmt
    : declare_open var_names data_type var_default_opt
        { (void)sscDeclareScalarVar(parseState(yyctx), $2.tok.tlist, $3.tok.tu64, 0, &$4.tok.tval, &$1.pos); }
    | declare_open var_names data_type K_ARRAY array_bound array_default_opt
        {
            const uint32_t dim = sscArrayBound(parseState(yyctx), $3.tok.tu64, $5.tok.ti64, &$4.pos);
            (void)sscDeclareScalarVar(parseState(yyctx), $2.tok.tlist, $3.tok.tu64, static_cast<int32_t>(dim), nullptr, &$1.pos);
        }
    | declare_open var_names error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "data type", &$3.pos); }
    | declare_open IDENTIFIER K_CONDITION
        { sscDeclareCondition(parseState(yyctx), &$2, nullptr); }
    | declare_open IDENTIFIER K_CONDITION K_FOR signal_cond
        { sscDeclareCondition(parseState(yyctx), &$2, condOf($5)); }
    | declare_open IDENTIFIER K_CURSOR return_opt K_FOR query
        { sscDeclareCursor(parseState(yyctx), &$2, static_cast<int16_t>($4.tok.ti32), &$1.pos); }
    | handler_head proc_stmt
        { sscHandlerClose(parseState(yyctx), &$1.pos); }
    ;

declare_open
    : K_DECLARE
        { parseState(yyctx)->if_exists = 1; parseState(yyctx)->phase |= ZSQL_PH_DECLARE; }
    | K_DECLARE K_IF K_NOT K_EXISTS
        { parseState(yyctx)->if_exists = 0; parseState(yyctx)->phase |= ZSQL_PH_DECLARE; }
    ;

var_names
    : IDENTIFIER
        { $$.tok.tlist = sscNameList(parseState(yyctx), nullptr, &$1); }
    | var_names ',' IDENTIFIER
        { $$.tok.tlist = sscNameList(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

/* The default: a literal with an optional sign, NULL, or none (status
 * other than vsOKAY). */
var_default_opt
    : /* empty */
        { kiv_valueInit(&$$.tok.tval); }
    | K_DEFAULT K_NULL
        { kiv_valueInit(&$$.tok.tval); }
    | K_DEFAULT literal
        { $$.tok.tval = $2.tok.tval; }
    | K_DEFAULT '+' literal
        { $$.tok.tval = $3.tok.tval; }
    | K_DEFAULT '-' literal
        { $$.tok.tval = $3.tok.tval; negateLiteral(&$$.tok.tval); }
    | K_DEFAULT error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "default value", &$1.pos); }
    ;

/* An array's bound: -1 when none is written. */
array_bound
    : /* empty */
        { $$.tok.ti64 = -1; }
    | '[' ']'
        { $$.tok.ti64 = -1; }
    | '[' INT16_LITERAL ']'
        { $$.tok.ti64 = $2.tok.ti16; }
    | '[' INT32_LITERAL ']'
        { $$.tok.ti64 = $2.tok.ti32; }
    | '[' INT64_LITERAL ']'
        { $$.tok.ti64 = $2.tok.ti64 > 65535 ? 65535 : $2.tok.ti64; }
    ;

array_default_opt
    : /* empty */
    | K_DEFAULT K_NULL
    | K_DEFAULT K_ARRAY '[' ']'
    ;

return_opt
    : /* empty */
        { $$.tok.ti32 = 0; }
    | K_WITH K_RETURN
        { $$.tok.ti32 = 1; }
    | K_WITHOUT K_RETURN
        { $$.tok.ti32 = 0; }
    ;

handler_head
    : K_DECLARE handler_type K_HANDLER K_FOR cond_list
        { sscHandlerOpen(parseState(yyctx), $2.tok.ti32, $5.tok.tlist, &$1.pos); }
    ;

handler_type
    : K_CONTINUE
        { $$.tok.ti32 = hdlrCONTINUE; }
    | K_UNDO
        { $$.tok.ti32 = hdlrUNDO; }
    | K_EXIT
        { $$.tok.ti32 = hdlrEXIT; }
    ;

cond_list
    : handler_cond
        { $$.tok.tlist = sscCondList(parseState(yyctx), nullptr, condOf($1)); }
    | cond_list ',' handler_cond
        { $$.tok.tlist = sscCondList(parseState(yyctx), $1.tok.tlist, condOf($3)); }
    ;

handler_cond
    : K_SQLEXCEPTION
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condEXCEPTION, nullptr); }
    | K_SQLWARNING
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condWARNING, nullptr); }
    | K_NOT K_FOUND
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condNOTFOUND, nullptr); }
    | signal_cond
    ;

/* A condition SIGNAL names: SQLSTATE 'state', SQLCODE code, or a
 * declared condition. */
signal_cond
    : K_SQLSTATE value_opt STRING_LITERAL
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condSQLSTATE, &$3); }
    | K_SQLCODE value_opt sql_code
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condSQLCODE, &$3); }
    | IDENTIFIER
        { $$.tok.tptr = sscCondValue(parseState(yyctx), condNAMED, &$1); }
    ;

value_opt
    : /* empty */
    | K_VALUE
    ;

sql_code
    : INT16_LITERAL
        { $$.tok.ti32 = $1.tok.ti16; }
    | INT32_LITERAL
    | '-' INT16_LITERAL
        { $$.tok.ti32 = -$2.tok.ti16; }
    | '-' INT32_LITERAL
        { $$.tok.ti32 = -$2.tok.ti32; }
    | IDENTIFIER
        { $$.tok.ti32 = sscCodeByName(parseState(yyctx), &$1); }
    ;

fetch_from_opt
    : /* empty */
    | K_NEXT
    | K_FROM
    | K_NEXT K_FROM
    ;

target_list
    : IDENTIFIER
        { $$.tok.tlist = sscTargetList(parseState(yyctx), nullptr, &$1); }
    | target_list ',' IDENTIFIER
        { $$.tok.tlist = sscTargetList(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

/* GET [CURRENT | STACKED] DIAGNOSTICS [EXCEPTION n | CONDITION n]
 * target = item, ... */
get_diag_stmt
    : K_GET diag_kind K_DIAGNOSTICS diag_items
        { sscGetDiagnostics(parseState(yyctx), $2.tok.ti32, 0, $4.tok.tlist, &$1.pos); }
    | K_GET diag_kind K_DIAGNOSTICS diag_cond INT16_LITERAL diag_items
        { sscGetDiagnostics(parseState(yyctx), $2.tok.ti32, $5.tok.ti16, $6.tok.tlist, &$1.pos); }
    ;

diag_kind
    : /* empty */
        { $$.tok.ti32 = 1; }
    | K_CURRENT
        { $$.tok.ti32 = 1; }
    | K_STACKED
        { $$.tok.ti32 = 0; }
    ;

diag_cond
    : K_EXCEPTION
    | K_CONDITION
    ;

diag_items
    : IDENTIFIER '=' name
        { $$.tok.tlist = sscDiagItem(parseState(yyctx), nullptr, &$1, &$3); }
    | diag_items ',' IDENTIFIER '=' name
        { $$.tok.tlist = sscDiagItem(parseState(yyctx), $1.tok.tlist, &$3, &$5); }
    ;

/* IF condition THEN statements [ELSEIF condition THEN statements] ...
 * [ELSE statements] END IF. */
if_stmt
    : if_test proc_stmt_list elseif_parts else_part end_if
        { sscIf(parseState(yyctx)); }
    ;

if_open
    : K_IF
        { sscIfOpen(parseState(yyctx), &$1.pos); }
    ;

if_test
    : if_open condition K_THEN
        { sscIfTest(parseState(yyctx), xp($2)); }
    ;

elseif_parts
    : /* empty */
    | elseif_parts elseif_test proc_stmt_list
    ;

elseif_test
    : elseif_open condition K_THEN
        { sscIfTest(parseState(yyctx), xp($2)); }
    ;

elseif_open
    : K_ELSEIF
        { sscIfBranch(parseState(yyctx), true, &$1.pos); }
    ;

else_part
    : /* empty */
    | else_open proc_stmt_list
    ;

else_open
    : K_ELSE
        { sscIfBranch(parseState(yyctx), false, &$1.pos); }
    ;

end_if
    : K_END K_IF
    | K_ENDIF
    ;

/* CASE [operand] WHEN ... THEN statements ... [ELSE statements | ELSE
 * OKAY] END CASE. */
case_stmt
    : case_open searched_whens case_else K_END K_CASE
        { sscCase(parseState(yyctx), &$4.pos); }
    | case_operand simple_whens case_else K_END K_CASE
        { sscCase(parseState(yyctx), &$4.pos); }
    ;

case_open
    : K_CASE
        { sscCaseOpen(parseState(yyctx), &$1.pos); }
    ;

case_operand
    : case_open expression
        { sscCaseOperand(parseState(yyctx), xp($2), &$1.pos); }
    ;

searched_whens
    : searched_test proc_stmt_list
    | searched_whens searched_test proc_stmt_list
    ;

searched_test
    : case_when_open condition K_THEN
        { sscCaseWhen(parseState(yyctx), xp($2)); }
    ;

simple_whens
    : simple_test proc_stmt_list
    | simple_whens simple_test proc_stmt_list
    ;

simple_test
    : case_when_open '=' expression K_THEN
        { sscCaseWhen(parseState(yyctx), xp($3)); }
    | case_when_open expression K_THEN
        { sscCaseWhen(parseState(yyctx), xp($2)); }
    ;

case_when_open
    : K_WHEN
        { sscCaseWhenOpen(parseState(yyctx), &$1.pos); }
    ;

case_else
    : /* empty */
        { sscCaseElse(parseState(yyctx), 0, nullptr); }
    | case_else_open proc_stmt_list
    | K_ELSE K_OKAY
        { sscCaseElse(parseState(yyctx), 2, &$1.pos); }
    ;

case_else_open
    : K_ELSE
        { sscCaseElse(parseState(yyctx), 1, &$1.pos); }
    ;

/* [label:] LOOP statements END LOOP [label]. */
loop_stmt
    : loop_head proc_stmt_list K_END K_LOOP end_label_opt
        { sscLoopEnd(parseState(yyctx), sql_diagLOOP, labelOf($5), nullptr, &$3.pos); }
    ;

loop_head
    : K_LOOP
        { sscLoopBegin(parseState(yyctx), sql_diagLOOP, nullptr, &$1.pos); }
    | IDENTIFIER ':' K_LOOP
        { sscLoopBegin(parseState(yyctx), sql_diagLOOP, $1.tok.tid, &$3.pos); }
    ;

/* [label:] WHILE condition DO statements END WHILE [label]. */
while_stmt
    : while_test proc_stmt_list K_END K_WHILE end_label_opt
        { sscLoopEnd(parseState(yyctx), sql_diagWHILE, labelOf($5), nullptr, &$3.pos); }
    ;

while_test
    : while_head condition K_DO
        { sscWhileTest(parseState(yyctx), xp($2)); }
    ;

while_head
    : K_WHILE
        { sscLoopBegin(parseState(yyctx), sql_diagWHILE, nullptr, &$1.pos); }
    | IDENTIFIER ':' K_WHILE
        { sscLoopBegin(parseState(yyctx), sql_diagWHILE, $1.tok.tid, &$3.pos); }
    ;

/* [label:] REPEAT statements UNTIL condition END REPEAT [label]. */
repeat_stmt
    : repeat_head proc_stmt_list until_open condition K_END K_REPEAT end_label_opt
        { sscLoopEnd(parseState(yyctx), sql_diagREPEAT, labelOf($7), xp($4), &$3.pos); }
    ;

repeat_head
    : K_REPEAT
        { sscLoopBegin(parseState(yyctx), sql_diagREPEAT, nullptr, &$1.pos); }
    | IDENTIFIER ':' K_REPEAT
        { sscLoopBegin(parseState(yyctx), sql_diagREPEAT, $1.tok.tid, &$3.pos); }
    ;

until_open
    : K_UNTIL
        { sscCondOpen(parseState(yyctx), &$1.pos); }
    ;

/* [label:] FOR [name AS] [cursor CURSOR FOR] query DO statements END FOR
 * [label]. */
for_stmt
    : for_head proc_stmt_list K_END K_FOR end_label_opt
        { sscForEnd(parseState(yyctx), labelOf($5), &$3.pos); }
    ;

for_head
    : for_open query K_DO
        { sscForInit(parseState(yyctx), $1.tok.tid, nullptr, nullptr, &$1.pos, &$3.pos); }
    | for_open IDENTIFIER K_AS query K_DO
        { sscForInit(parseState(yyctx), $1.tok.tid, $2.tok.tid, nullptr, &$1.pos, &$5.pos); }
    | for_open IDENTIFIER K_AS IDENTIFIER K_CURSOR K_FOR query K_DO
        { sscForInit(parseState(yyctx), $1.tok.tid, $2.tok.tid, $4.tok.tid, &$1.pos, &$8.pos); }
    | for_open IDENTIFIER K_CURSOR K_FOR query K_DO
        { sscForInit(parseState(yyctx), $1.tok.tid, nullptr, $2.tok.tid, &$1.pos, &$6.pos); }
    ;

for_open
    : K_FOR
        { $$.tok.tid = nullptr; }
    | IDENTIFIER ':' K_FOR
    ;

/* CALL [db.]name [( arguments )]: the routine is found when its name is
 * read, so that the arguments are checked against its parameters. */
call_stmt
    : call_head
        { sscCall(parseState(yyctx), nullptr); }
    | call_head '(' ')'
        { sscCall(parseState(yyctx), nullptr); }
    | call_head '(' expr_list ')'
        { sscCall(parseState(yyctx), xp($3)); }
    ;

call_head
    : call_open name
        { sscValidateProc(parseState(yyctx), nullptr, &$2); }
    | call_open name '.' name
        { sscValidateProc(parseState(yyctx), &$2, &$4); }
    ;

call_open
    : K_CALL
        { sscCallOpen(parseState(yyctx), &$1.pos); }
    ;

return_stmt
    : return_open expression
        { sscReturn(parseState(yyctx), xp($2)); }
    ;

return_open
    : K_RETURN
        { sscReturnOpen(parseState(yyctx), &$1.pos); }
    ;

/* CREATE TRIGGER [db.]name event [OF columns] ON [db.]table [REFERENCING
 * ...] [FOR EACH ROW [WHEN (condition)] | FOR EACH STATEMENT] action. */
trigger_stmt
    : trig_head trig_target trig_refs trig_granularity trig_action
        { sscCreateProc(parseState(yyctx), sqlCRTRIG, ZSQL_PROC_TRIGGER); }
    ;

trig_head
    : K_CREATE K_TRIGGER name
        { sscInitProc(parseState(yyctx), nullptr, $3.tok.tid, ZSQL_PH_TRIGGER, &$3.pos); }
    | K_CREATE K_TRIGGER name '.' name
        {
            sscInitProc(parseState(yyctx), sqlNameAsWritten(parseState(yyctx), &$3), $5.tok.tid, ZSQL_PH_TRIGGER,
                        &$5.pos);
        }
    ;

trig_target
    : trig_event trig_cols_opt K_ON name
        { sscTrigTable(parseState(yyctx), $1.tok.ti32, $2.tok.tlist, nullptr, &$4); }
    | trig_event trig_cols_opt K_ON name '.' name
        { sscTrigTable(parseState(yyctx), $1.tok.ti32, $2.tok.tlist, &$4, &$6); }
    ;

trig_event
    : K_BEFORE K_INSERT
        { $$.tok.ti32 = TRIG_BEFORE_INSERT; }
    | K_BEFORE K_UPDATE
        { $$.tok.ti32 = TRIG_BEFORE_UPDATE; }
    | K_BEFORE K_DELETE
        { $$.tok.ti32 = TRIG_BEFORE_DELETE; }
    | K_AFTER K_INSERT
        { $$.tok.ti32 = TRIG_AFTER_INSERT; }
    | K_AFTER K_UPDATE
        { $$.tok.ti32 = TRIG_AFTER_UPDATE; }
    | K_AFTER K_DELETE
        { $$.tok.ti32 = TRIG_AFTER_DELETE; }
    ;

trig_cols_opt
    : /* empty */
        { $$.tok.tlist = nullptr; }
    | K_OF trig_col_list
        { inner($$, $2); }
    ;

trig_col_list
    : name
        { $$.tok.tlist = sscNameList(parseState(yyctx), nullptr, &$1); }
    | trig_col_list ',' name
        { $$.tok.tlist = sscNameList(parseState(yyctx), $1.tok.tlist, &$3); }
    ;

/* The row variables are declared once the aliases are known. */
trig_refs
    : /* empty */
        { sscTrigColumns(parseState(yyctx)); }
    | K_REFERENCING trig_ref_list
        { sscTrigColumns(parseState(yyctx)); }
    ;

trig_ref_list
    : trig_ref
    | trig_ref_list trig_ref
    ;

trig_ref
    : K_OLD row_opt as_opt name
        { sscTrigAlias(parseState(yyctx), varOLD, &$4); }
    | K_NEW row_opt as_opt name
        { sscTrigAlias(parseState(yyctx), varNEW, &$4); }
    ;

row_opt
    : /* empty */
    | K_ROW
    ;

as_opt
    : /* empty */
    | K_AS
    ;

trig_granularity
    : /* empty */
    | K_FOR K_EACH K_STATEMENT
        { sscTrigGranularity(parseState(yyctx), 's'); }
    | K_FOR K_EACH K_ROW
        { sscTrigGranularity(parseState(yyctx), 'r'); }
    | K_FOR K_EACH K_ROW when_open '(' condition ')'
        { sscTrigGranularity(parseState(yyctx), 'r'); sscWhenClose(parseState(yyctx), xp($6)); }
    ;

when_open
    : K_WHEN
        { sscWhenOpen(parseState(yyctx), &$1.pos); }
    ;

trig_action
    : compound_stmt
        { sscTrigCompound(parseState(yyctx), &$1.pos); }
    | insert_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | update_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | delete_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
    | call_stmt
        { sscProcStmt(parseState(yyctx), &$1.pos); }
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
        { $$.tok.tid = dbString(yyctx, $1); }
    ;

/* ---- conditions, loosest binding first ---- */

condition
    : conjunction
    | condition K_OR conjunction
        { sscExprNode(OP_OR, xp($1), xp($3), xp($$), parseState(yyctx)); }
    ;

conjunction
    : predicate
    | conjunction K_AND predicate
        { sscExprNode(OP_AND, xp($1), xp($3), xp($$), parseState(yyctx)); }
    ;

predicate
    : simple_predicate
    | '(' condition ')'
        { inner($$, $2); }
    | '(' simple_predicate ',' DOUBLE_LITERAL ')'
        { inner($$, $2); sscSelectivity(parseState(yyctx), $4.tok.tdouble, &$4.pos, xp($$)); }
    | '(' simple_predicate ',' DECIMAL_LITERAL ')'
        { inner($$, $2); sscSelectivityDecimal(parseState(yyctx), $4.tok.tbcd, &$4.pos, xp($$)); }
    | '(' simple_predicate ',' INT16_LITERAL ')'
        { inner($$, $2); sscSelectivity(parseState(yyctx), $4.tok.ti16 / 100.0, &$4.pos, xp($$)); }
    | K_NOT predicate
        { inner($$, $2); sscExprNegate(xp($$), parseState(yyctx)); }
    ;

simple_predicate
    : expression comparison expression
        { sscExprNode($2.tok.topcode, xp($1), xp($3), xp($$), parseState(yyctx)); }
    | oj_column STAR_EQ oj_column
        { sscExprOuterJoin(xp($1), xp($3), xp($$), parseState(yyctx)); }
    | oj_column EQ_STAR oj_column
        { sscExprOuterJoin(xp($3), xp($1), xp($$), parseState(yyctx)); }
    | expression K_IS K_NULL
        { sscExprLeaf(OP_IS, nullptr, xp($1), xp($$), parseState(yyctx)); }
    | expression K_IS K_NOT K_NULL
        { sscExprLeaf(OP_NOTIS, nullptr, xp($1), xp($$), parseState(yyctx)); }
    | expression between_op between_kind expression K_AND expression
        { sscBetween(parseState(yyctx), $2.tok.topcode, $3.tok.tbool, xp($1), xp($4), xp($6), xp($$)); }
    | expression like_op like_pattern
        { sscLike(parseState(yyctx), $2.tok.topcode, xp($1), xp($3), nullptr, xp($$)); }
    | expression like_op like_pattern K_ESCAPE STRING_LITERAL
        { sscLike(parseState(yyctx), $2.tok.topcode, xp($1), xp($3), &$5, xp($$)); }
    | expression in_op '(' expr_list ')'
        { sscExprInOrArray($2.tok.topcode, xp($1), xp($4), xp($$), parseState(yyctx)); }
    | expression in_op subquery
        { sscInSubquery(parseState(yyctx), $2.tok.topcode, xp($1), $3.tok.tselect, xp($$)); }
    | expression comparison quantifier subquery
        { sscExprSubQuery($2.tok.topcode, $3.tok.ti16, $4.tok.tselect, xp($1), xp($$), parseState(yyctx)); }
    | K_EXISTS subquery
        { sscExprSubQuery(OP_EXISTS, Q_NONE, $2.tok.tselect, nullptr, xp($$), parseState(yyctx)); }
    | K_FOUND
        { sscFound(parseState(yyctx), &$1.pos, xp($$)); }
    ;

comparison
    : '='
        { $$.tok.topcode = OP_EQ; }
    | '=' '='
        { $$.tok.topcode = OP_EQ; }
    | '!' '='
        { $$.tok.topcode = OP_NE; }
    | '<' '>'
        { $$.tok.topcode = OP_NE; }
    | '<'
        { $$.tok.topcode = OP_LT; }
    | '<' '='
        { $$.tok.topcode = OP_LE; }
    | '>'
        { $$.tok.topcode = OP_GT; }
    | '>' '='
        { $$.tok.topcode = OP_GE; }
    ;

/* ANY and SOME are quantifiers here: the lexer returns their keywords
 * inside the conditions of FROM, WHERE and HAVING. */
quantifier
    : K_ALL
        { $$.tok.ti16 = Q_ALL; }
    | K_ANY
        { $$.tok.ti16 = Q_SOME; }
    | K_SOME
        { $$.tok.ti16 = Q_SOME; }
    ;

between_op
    : K_BETWEEN
        { $$.tok.topcode = OP_BETWEEN; }
    | K_NOT K_BETWEEN
        { $$.tok.topcode = OP_NOTBETWEEN; }
    ;

between_kind
    : /* empty */
        { $$.tok.tbool = 0; }
    | K_ASYMMETRIC
        { $$.tok.tbool = 0; }
    | K_SYMMETRIC
        { $$.tok.tbool = 1; }
    ;

like_op
    : K_LIKE
        { $$.tok.topcode = OP_LIKE; }
    | K_NOT K_LIKE
        { $$.tok.topcode = OP_NOTLIKE; }
    ;

/* A LIKE pattern: a string, a parameter marker or a column. */
like_pattern
    : STRING_LITERAL
        {
            KIV_VALUE v;
            sscStringLiteral($1.tok.tstr, &v);
            sscExprLeaf(OP_VALUE, &v, nullptr, xp($$), parseState(yyctx));
        }
    | param_marker
    | column_name
    ;

in_op
    : K_IN
        { $$.tok.topcode = OP_IN; }
    | K_NOT K_IN
        { $$.tok.topcode = OP_NOTIN; }
    ;

/* A column of an old-style outer join: [qualifier.]name. */
oj_column
    : name
        { sscColumnRef(parseState(yyctx), nullptr, nullptr, &$1, xp($$)); }
    | name '.' name
        { sscColumnRef(parseState(yyctx), nullptr, &$1, &$3, xp($$)); }
    ;

/* ---- expressions, loosest binding first ---- */

expression
    : term
    | expression '+' term
        { sscExprNode(OP_ADD, xp($1), xp($3), xp($$), parseState(yyctx)); }
    | expression '-' term
        { sscExprNode(OP_SUB, xp($1), xp($3), xp($$), parseState(yyctx)); }
    | expression '|' '|' term
        { sscExprNode(OP_CAT, xp($1), xp($4), xp($$), parseState(yyctx)); }
    ;

term
    : factor
    | term '*' factor
        { sscExprNode(OP_MULT, xp($1), xp($3), xp($$), parseState(yyctx)); }
    | term '/' factor
        { sscExprNode(OP_DIV, xp($1), xp($3), xp($$), parseState(yyctx)); }
    | term '%' factor
        { sscExprNode(OP_MODULO, xp($1), xp($3), xp($$), parseState(yyctx)); }
    ;

factor
    : '(' expression ')'
        { inner($$, $2); }
    | literal
        { valueLeaf(yyctx, $1, xp($$)); }
    | K_NULL
        {
            KIV_VALUE v;
            kiv_valueInitAndSetNull(&v);
            sscExprLeaf(OP_VALUE, &v, nullptr, xp($$), parseState(yyctx));
        }
    | function_call
    | '-' factor
        { sscExprNode(OP_CHGSIGN, xp($2), nullptr, xp($$), parseState(yyctx)); }
    | '+' factor
        { inner($$, $2); }
    | param_marker
    | reference
    | subquery
        { sscExprSubQuery(OP_SUBQUERY, Q_NONE, $1.tok.tselect, nullptr, xp($$), parseState(yyctx)); }
    | array_open expr_list ']'
        { sscArrayClose(parseState(yyctx), xp($2), xp($$)); }
    | K_ARRAY_MAX_CARDINALITY '(' reference ')'
        { sscArrayMaxCardinality(parseState(yyctx), xp($3), xp($$)); }
    | K_CASE case_conditions case_expr_else K_END
        { sscCaseExpr(parseState(yyctx), nullptr, $2.tok.tlist, xp($3), xp($$)); }
    | case_expr_operand case_values case_expr_else K_END
        { sscCaseExpr(parseState(yyctx), xp($1), $2.tok.tlist, xp($3), xp($$)); }
    ;

/* CASE expressions: CASE WHEN condition THEN value ... [ELSE value] END,
 * and CASE operand WHEN value THEN value ... [ELSE value] END; without
 * ELSE the value is NULL when no arm holds (sscCaseExpr). */
case_conditions
    : K_WHEN condition K_THEN expression
        { $$.tok.tlist = sscCaseArm(parseState(yyctx), nullptr, xp($2), xp($4)); }
    | case_conditions K_WHEN condition K_THEN expression
        { $$.tok.tlist = sscCaseArm(parseState(yyctx), $1.tok.tlist, xp($3), xp($5)); }
    ;

case_values
    : K_WHEN expression K_THEN expression
        { $$.tok.tlist = sscCaseArm(parseState(yyctx), nullptr, xp($2), xp($4)); }
    | case_values K_WHEN expression K_THEN expression
        { $$.tok.tlist = sscCaseArm(parseState(yyctx), $1.tok.tlist, xp($3), xp($5)); }
    ;

case_expr_else
    : /* empty */
        { *xp($$) = kiv::expr::emptyHandle(); }
    | K_ELSE expression
        { inner($$, $2); }
    ;

/* A simple CASE's operand is computed for each WHEN it is compared with:
 * no function in it may give another value on another call. */
case_expr_operand
    : case_operand_phase expression
        {
            if ($1.tok.ti32 == 0) parseState(yyctx)->phase &= ~ZSQL_PH_CASE;
            inner($$, $2);
        }
    ;

case_operand_phase
    : K_CASE
        {
            $$.tok.ti32 = (parseState(yyctx)->phase & ZSQL_PH_CASE) != 0 ? 1 : 0;
            parseState(yyctx)->phase |= ZSQL_PH_CASE;
        }
    ;

/* ARRAY[: an array constructor begins (none may begin inside another). */
array_open
    : K_ARRAY '['
        { sscArrayOpen(parseState(yyctx), &$1.pos); }
    ;

/* "?" or ":name". */
param_marker
    : '?'
        { sscParamMarker(parseState(yyctx), nullptr, &$1.pos, xp($$)); }
    | ':' name
        { sscParamMarker(parseState(yyctx), $2.tok.tid, &$1.pos, xp($$)); }
    ;

/* A column, variable or parameter by name, or a global variable (@name),
 * each optionally subscripted. */
reference
    : column_name
    | column_name '[' expression ']'
        { sscArraySubscript(parseState(yyctx), xp($1), xp($3), xp($$)); }
    | '@' name
        { sscGlobalRef(parseState(yyctx), &$2, xp($$)); }
    | '@' name '[' expression ']'
        { sscGlobalRef(parseState(yyctx), &$2, xp($$)); }
    ;

column_name
    : name
        { sscColumnRef(parseState(yyctx), nullptr, nullptr, &$1, xp($$)); }
    | name '.' name
        { sscColumnRef(parseState(yyctx), nullptr, &$1, &$3, xp($$)); }
    | name '.' name '.' name
        { sscColumnRef(parseState(yyctx), &$1, &$3, &$5, xp($$)); }
    ;

expr_list
    : expression
        { sscExprList(xp($1), nullptr, xp($$), parseState(yyctx)); }
    | expr_list ',' expression
        { sscExprList(xp($3), xp($1), xp($$), parseState(yyctx)); }
    ;

literal
    : STRING_LITERAL
        { sscStringLiteral($1.tok.tstr, &$$.tok.tval); }
    | INT16_LITERAL
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetInt16(&$$.tok.tval, $1.tok.ti16); }
    | INT32_LITERAL
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetInt32(&$$.tok.tval, $1.tok.ti32); }
    | INT64_LITERAL
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetInt64(&$$.tok.tval, $1.tok.ti64); }
    | UINT64_LITERAL
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetUInt64(&$$.tok.tval, $1.tok.tu64); }
    | DOUBLE_LITERAL
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetDouble(&$$.tok.tval, $1.tok.tdouble); }
    | DECIMAL_LITERAL
        { sscDecimalLiteral($1.tok.tbcd, &$$.tok.tval); }
    | BINARY_LITERAL
        { sscBinaryLiteral(&$1.tok.tbin, &$$.tok.tval); }
    | K_TRUE
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetBoolean(&$$.tok.tval, KIV_TRUE); }
    | K_FALSE
        { kiv_valueInit(&$$.tok.tval); kiv_valueSetBoolean(&$$.tok.tval, KIV_FALSE); }
    | K_GUID STRING_LITERAL
        { sscTypedLiteral(parseState(yyctx), K_GUID, &$2, &$$.tok.tval); }
    | K_DATE STRING_LITERAL
        { sscTypedLiteral(parseState(yyctx), K_DATE, &$2, &$$.tok.tval); }
    | K_DATE error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "expecting 'DATE string'", &$1.pos); }
    | K_TIME STRING_LITERAL
        { sscTypedLiteral(parseState(yyctx), K_TIME, &$2, &$$.tok.tval); }
    | K_TIME error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "expecting 'TIME string'", &$1.pos); }
    | K_DATETIME STRING_LITERAL
        { sscTypedLiteral(parseState(yyctx), K_DATETIME, &$2, &$$.tok.tval); }
    | K_DATETIME error
        { sqlRaiseAt(parseState(yyctx), eSYNTAX, "expecting 'TIMESTAMP string'", &$1.pos); }
    ;

/* ---- function calls ---- */

function_call
    : name '(' ')'
        { sscExprUDF(nullptr, $1.tok.tid, 0, nullptr, xp($$), parseState(yyctx)); }
    | name '(' all_distinct expr_list ')'
        { sscExprUDF(nullptr, $1.tok.tid, static_cast<int16_t>($3.tok.tbool), xp($4), xp($$), parseState(yyctx)); }
    | name '.' name '(' ')'
        { sscExprUDF($1.tok.tid, $3.tok.tid, 0, nullptr, xp($$), parseState(yyctx)); }
    | name '.' name '(' all_distinct expr_list ')'
        { sscExprUDF($1.tok.tid, $3.tok.tid, static_cast<int16_t>($5.tok.tbool), xp($6), xp($$), parseState(yyctx)); }
    | builtin
        { sscBuiltin(parseState(yyctx), &$1, nullptr, xp($$)); }
    | builtin '(' ')'
        { sscBuiltin(parseState(yyctx), &$1, nullptr, xp($$)); }
    | builtin '(' expr_list ')'
        { sscBuiltin(parseState(yyctx), &$1, xp($3), xp($$)); }
    | K_IF '(' condition ',' expression ',' expression ')'
        { sscExprTriple(OP_IF, xp($3), xp($5), xp($7), xp($$), parseState(yyctx)); }
    | K_IF '(' condition ')' K_THEN expression K_ELSE expression K_ENDIF
        { sscExprTriple(OP_IF, xp($3), xp($6), xp($8), xp($$), parseState(yyctx)); }
    | K_CONVERT '(' expression ',' convert_type ')'
        { sscConvert(parseState(yyctx), xp($3), $5.tok.tsqlt, xp($$)); }
    | K_CONVERT '(' expression ',' K_CHAR ',' literal ',' literal ')'
        { sscConvertFormatted(parseState(yyctx), xp($3), &$7, &$9, xp($$)); }
    | K_SUBSTRING '(' expression substring_from expression ')'
        { sscSubstring(parseState(yyctx), &$1, xp($3), xp($5), nullptr, xp($$)); }
    | K_SUBSTRING '(' expression substring_from expression substring_for expression ')'
        { sscSubstring(parseState(yyctx), &$1, xp($3), xp($5), xp($7), xp($$)); }
    | K_SUBSTRING '(' ')'
        { sqlRaiseAt(parseState(yyctx), eSQL_NUMFCNARGS, "substring", &$1.pos); }
    | K_SUBSTRING '(' expression ')'
        { sqlRaiseAt(parseState(yyctx), eSQL_NUMFCNARGS, "substring", &$1.pos); }
    | aggregate '(' all_distinct expression ')'
        { sscExprAggregate($1.tok.tfcn.fcode, static_cast<int16_t>($3.tok.tbool), xp($4), xp($$), parseState(yyctx)); }
    | aggregate '(' '*' ')'
        { sscExprAggregate($1.tok.tfcn.fcode, 0, nullptr, xp($$), parseState(yyctx)); }
    | K_EVERY '(' condition ')'
        { sscExprAggregate(FN_EVERY, 0, xp($3), xp($$), parseState(yyctx)); }
    ;

/* Built-in scalar functions: the shared token and the names with a token
 * of their own; each carries its function code. */
builtin
    : SCALAR_FUNCTION
    | K_ASCII
    | K_CHAR
    | K_CHAR_LENGTH
    | K_DATABASE
    | K_INSSTR
    | K_LEFT
    | K_LENGTH
    | K_OCTET_LENGTH
    | K_REPEAT
    | K_RIGHT
    | K_UNICODE
    ;

aggregate
    : AGGREGATE_FUNCTION
    | K_COUNT
        { sscCountUsed(parseState(yyctx)); }
    ;

all_distinct
    : /* empty */
        { $$.tok.tbool = 0; }
    | K_ALL
        { $$.tok.tbool = 0; }
    | K_DISTINCT
        { $$.tok.tbool = 1; }
    ;

substring_from
    : ','
    | K_FROM
    ;

substring_for
    : ','
    | K_FOR
    ;

/* CONVERT's target type: a type keyword, or an ODBC type name matched
 * exactly as written. */
convert_type
    : K_CHAR
        { $$.tok.tsqlt = KIV_CHAR; }
    | K_BIGINT
        { $$.tok.tsqlt = KIV_INT64; }
    | K_INT
        { $$.tok.tsqlt = KIV_INT32; }
    | K_SHORT
        { $$.tok.tsqlt = KIV_INT16; }
    | K_TINYINT
        { $$.tok.tsqlt = KIV_INT8; }
    | K_BIT
        { $$.tok.tsqlt = KIV_BOOL; }
    | K_DOUBLE
        { $$.tok.tsqlt = KIV_DOUBLE; }
    | K_FLOAT
        { $$.tok.tsqlt = KIV_FLOAT; }
    | K_REAL
        { $$.tok.tsqlt = KIV_FLOAT; }
    | K_DATE
        { $$.tok.tsqlt = KIV_DATE; }
    | K_TIME
        { $$.tok.tsqlt = KIV_TIME; }
    | K_DATETIME
        { $$.tok.tsqlt = KIV_TIMESTAMP; }
    | K_DEC
        { $$.tok.tsqlt = KIV_BCD; }
    | K_BINARY
        { $$.tok.tsqlt = KIV_BINARY; }
    | IDENTIFIER
        { $$.tok.tsqlt = sscConvertTypeName(parseState(yyctx), &$1); }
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
