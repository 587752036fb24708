/*
 * sql_tokens.h - the token codes of the SQL grammar's terminals.
 *
 * The SQL lexer (sscLex, lexer/ssc_lex.h) returns these codes turned into
 * the parser's token numbers with b_yyTokenNumber, so the grammar
 * (compiler/zsql.y) declares each terminal it uses with exactly the code
 * written here, e.g.
 *
 *     %token IDENTIFIER 300
 *     %token K_CREATE 457
 *
 * A grammar declares only the terminals its rules use; a code it does not
 * know reaches the parser as the generator's unknown token, a syntax error.
 * Single characters ( ) , . ; : ? @ [ ] + - * / % | ! < = > are their
 * character codes. Keyword tokens are named after their first spelling with
 * the prefix K_ (so that they clash with nothing: NULL, TRUE, CHAR), in
 * alphabetical order; synonyms share their first spelling's token (the
 * keyword table, lexer/sql_keywords.h). All scalar function names share
 * SCALAR_FUNCTION, and the aggregates other than COUNT, EVERY, ANY and SOME
 * share AGGREGATE_FUNCTION.
 *
 * The generator writes the same definitions into the grammar's token header
 * with the same text, so both may be seen by one translation unit.
 *
 * Usable from C.
 */
#ifndef KIV_ZSQL_SQL_TOKENS_H
#define KIV_ZSQL_SQL_TOKENS_H

/* Terminals that are not keywords. */
#define IDENTIFIER 300         /* a name: tid */
#define EOS 301                /* the end of the statement text */
#define INT16_LITERAL 302      /* ti16: an unsigned integer up to 32767 */
#define INT32_LITERAL 303      /* ti32: up to 2147483647 */
#define INT64_LITERAL 304      /* ti64: up to 9223372036854775807 */
#define UINT64_LITERAL 305     /* tu64: larger */
#define DOUBLE_LITERAL 306     /* tdouble */
#define DECIMAL_LITERAL 307    /* tbcd */
#define STRING_LITERAL 308     /* tstr */
#define BINARY_LITERAL 309     /* tbin */
#define STAR_EQ 310            /* the operator "*=" */
#define EQ_STAR 311            /* the operator "=*" */
#define SCALAR_FUNCTION 312    /* tfcn: every scalar function name */
#define AGGREGATE_FUNCTION 313 /* tfcn: MIN, MAX, SUM, AVG, ..., and ANY or SOME used as an aggregate */
/* Returned once, before the text's first token, by a parse of one
 * expression or one condition (PARSE_STATE's start_token); no text gives
 * them. */
#define START_EXPRESSION 314
#define START_CONDITION 315

/* Keyword tokens. */
#define K_AFTER 400
#define K_ALGORITHM 401
#define K_ALL 402
#define K_ALTER 403
#define K_AND 404
#define K_ANY 405
#define K_ARRAY 406
#define K_ARRAY_MAX_CARDINALITY 407
#define K_AS 408
#define K_ASC 409
#define K_ASCII 410
#define K_ASYMMETRIC 411
#define K_ATOMIC 412
#define K_AUTO 413
#define K_AUTOCOMMIT 414
#define K_AUTORUN 415
#define K_B_TREE 416
#define K_BEFORE 417
#define K_BEGIN 418
#define K_BETWEEN 419
#define K_BIGINT 420
#define K_BINARY 421
#define K_BIT 422
#define K_BLOB 423
#define K_BY 424
#define K_CACHE 425
#define K_CALL 426
#define K_CASCADE 427
#define K_CASE 428
#define K_CAST 429
#define K_CATALOG 430
#define K_CHAR 431
#define K_CHAR_LENGTH 432
#define K_CHUNK 433
#define K_CIRCULAR 434
#define K_CLOB 435
#define K_CLOSE 436
#define K_COALESCE 437
#define K_COLUMN 438
#define K_COMMIT 439
#define K_COMMITTED 440
#define K_CONDITION 441
#define K_CONTAINS 442
#define K_CONTINUE 443
#define K_CONVERT 444
#define K_COST 445
#define K_COUNT 446
#define K_CREATE 447
#define K_CROSS 448
#define K_CURRENCY 449
#define K_CURRENT 450
#define K_CURSOR 451
#define K_DATA 452
#define K_DATABASE 453
#define K_DATE 454
#define K_DATETIME 455
#define K_DB_ADDR 456
#define K_DBA4 457
#define K_DBA8 458
#define K_DEALLOCATE 459
#define K_DEBUG 460
#define K_DEC 461
#define K_DECLARE 462
#define K_DEFAULT 463
#define K_DEFERRED 464
#define K_DELETE 465
#define K_DESC 466
#define K_DETERMINISTIC 467
#define K_DIAGNOSTICS 468
#define K_DIR 469
#define K_DISTINCT 470
#define K_DO 471
#define K_DOMAIN 472
#define K_DOUBLE 473
#define K_DROP 474
#define K_DYNAMIC 475
#define K_EACH 476
#define K_ELSE 477
#define K_ELSEIF 478
#define K_ENCRYPTION 479
#define K_END 480
#define K_ENDIF 481
#define K_ERROR 482
#define K_ESCAPE 483
#define K_EVERY 484
#define K_EXCEPTION 485
#define K_EXCLUSIVE 486
#define K_EXEC 487
#define K_EXISTS 488
#define K_EXIT 489
#define K_EXPORT 490
#define K_FACTOR 491
#define K_FALSE 492
#define K_FETCH 493
#define K_FILE 494
#define K_FILTER 495
#define K_FIRST 496
#define K_FLOAT 497
#define K_FLUSH 498
#define K_FOR 499
#define K_FOREIGN 500
#define K_FORMAT 501
#define K_FORWARD 502
#define K_FOUND 503
#define K_FROM 504
#define K_FULL 505
#define K_FUNC 506
#define K_GENERATE 507
#define K_GET 508
#define K_GLOBAL 509
#define K_GROUP 510
#define K_GUID 511
#define K_HANDLER 512
#define K_HASH 513
#define K_HAVING 514
#define K_HIDE 515
#define K_HISTOSIZE 516
#define K_IDINDEX 517
#define K_IF 518
#define K_IGNORE 519
#define K_IMPORT 520
#define K_IN 521
#define K_INDEX 522
#define K_INITIAL 523
#define K_INITIALIZE 524
#define K_INMEMORY_KEEP 525
#define K_INMEMORY_LOAD 526
#define K_INMEMORY_PERSIST 527
#define K_INMEMORY_VOLATILE 528
#define K_INNER 529
#define K_INOUT 530
#define K_INSERT 531
#define K_INSSTR 532
#define K_INT 533
#define K_INTO 534
#define K_IS 535
#define K_ISOLATION 536
#define K_ITERATE 537
#define K_JOIN 538
#define K_KEY 539
#define K_LANGUAGE 540
#define K_LARGE 541
#define K_LAST 542
#define K_LEADING 543
#define K_LEAVE 544
#define K_LEFT 545
#define K_LENGTH 546
#define K_LEVEL 547
#define K_LIKE 548
#define K_LIMIT 549
#define K_LOCK 550
#define K_LONG 551
#define K_LOOP 552
#define K_MANUAL 553
#define K_MAXIMUM 554
#define K_MAXPGS 555
#define K_MAXROWS 556
#define K_MEDIA 557
#define K_MINS 558
#define K_MODE 559
#define K_MODIFIES 560
#define K_MSECS 561
#define K_NAT 562
#define K_NEW 563
#define K_NEXT 564
#define K_NO 565
#define K_NORMAL 566
#define K_NOT 567
#define K_NULL 568
#define K_NULLIF 569
#define K_NULLS 570
#define K_OBJECT 571
#define K_OCTET_LENGTH 572
#define K_OF 573
#define K_OFF 574
#define K_OKAY 575
#define K_OLD 576
#define K_ON 577
#define K_ONDISK 578
#define K_ONE 579
#define K_ONLY 580
#define K_OPEN 581
#define K_OPTIMIZE 582
#define K_OR 583
#define K_ORDER 584
#define K_OUT 585
#define K_OUTER 586
#define K_PACK 587
#define K_PAGESIZE 588
#define K_PARAMETERS 589
#define K_PASSCODE 590
#define K_PERCENTAGE 591
#define K_PERSISTENT 592
#define K_PRECISION 593
#define K_PRECOMMIT 594
#define K_PREPARE 595
#define K_PRIMARY 596
#define K_PROC 597
#define K_PROCS 598
#define K_RANGE 599
#define K_READ 600
#define K_READS 601
#define K_REAL 602
#define K_REENCRYPTION 603
#define K_REFERENCES 604
#define K_REFERENCING 605
#define K_RELEASE 606
#define K_REPEAT 607
#define K_REPEATABLE 608
#define K_RESIGNAL 609
#define K_RESTRICT 610
#define K_RESULT 611
#define K_RETURN 612
#define K_RETURNS 613
#define K_RIGHT 614
#define K_ROLLBACK 615
#define K_ROUNDING 616
#define K_ROW 617
#define K_ROWS 618
#define K_SAMPLING 619
#define K_SAVEPOINT 620
#define K_SCHEMA 621
#define K_SECS 622
#define K_SELECT 623
#define K_SERIALIZABLE 624
#define K_SET 625
#define K_SETS 626
#define K_SHARE 627
#define K_SHORT 628
#define K_SHOW 629
#define K_SIGNAL 630
#define K_SIZE 631
#define K_SNAPSHOT 632
#define K_SOME 633
#define K_SORT 634
#define K_SORTED 635
#define K_SOURCE 636
#define K_SQL 637
#define K_SQLCODE 638
#define K_SQLEXCEPTION 639
#define K_SQLSTATE 640
#define K_SQLWARNING 641
#define K_STACKED 642
#define K_START 643
#define K_STATEMENT 644
#define K_STATIC 645
#define K_STATISTICS 646
#define K_STORAGE 647
#define K_SUBSTRING 648
#define K_SYMMETRIC 649
#define K_TABLE 650
#define K_TEMPORARY 651
#define K_THEN 652
#define K_THOUSANDS 653
#define K_THREADS 654
#define K_THRESHOLD 655
#define K_TIME 656
#define K_TIMEOUT 657
#define K_TINYINT 658
#define K_TO 659
#define K_TRAILING 660
#define K_TRANS 661
#define K_TRIGGER 662
#define K_TRUE 663
#define K_TYPE 664
#define K_UNCOMMITTED 665
#define K_UNDO 666
#define K_UNICODE 667
#define K_UNION 668
#define K_UNIQUE 669
#define K_UNLOCK 670
#define K_UNSET 671
#define K_UNSIGNED 672
#define K_UNTIL 673
#define K_UPDATE 674
#define K_USE 675
#define K_USING 676
#define K_VACUUM 677
#define K_VALUE 678
#define K_VALUES 679
#define K_VARBINARY 680
#define K_VARCHAR 681
#define K_VARYING 682
#define K_VIRTUAL 683
#define K_VOLATILE 684
#define K_WCHARACTER 685
#define K_WCLOB 686
#define K_WHEN 687
#define K_WHERE 688
#define K_WHILE 689
#define K_WILD 690
#define K_WITH 691
#define K_WITHOUT 692
#define K_WORK 693
#define K_WRITE 694
#define K_WVARCHAR 695
#define K_XML 696
#define K_ZONE 697

#endif /* KIV_ZSQL_SQL_TOKENS_H */
