/*
 * ddl_tokens.h - the token codes of the DDL grammar's terminals.
 *
 * The DDL lexer (ddlLex) returns these codes turned into the parser's token
 * numbers with b_yyTokenNumber, so a grammar that runs on the DDL lexer
 * declares each terminal it uses with exactly the code written here, e.g.
 *
 *     %token TK_IDENT 256
 *     %token KW_CREATE 324
 *
 * The terminals the shared lexer already has keep its token types (an
 * identifier, an integer, a decimal, a double, a string, a binary literal);
 * the end of a statement's text, the token of every built-in function name
 * and the keyword tokens get codes of their own above those, below the
 * generator's private range. Single characters ( ) [ ] , . ; ? + - * / % = < > !
 * are their character codes. The names carry a prefix so that they clash with
 * nothing (NULL, TRUE, CHAR, DOUBLE); the keyword tokens are named after
 * their main spelling, in alphabetical order.
 *
 * The generator writes the same definitions into the grammar's tables, with
 * the same text, so both may be seen by one translation unit.
 */
#ifndef KIV_DDL_TOKENS_H
#define KIV_DDL_TOKENS_H

/* Terminals that are not keywords. */
#define TK_IDENT 256       /* a name (the shared lexer's tokIDENTIFIER) */
#define TK_INTEGER_LIT 257 /* tokINTEGER */
#define TK_DECIMAL_LIT 258 /* tokDECIMAL */
#define TK_DOUBLE_LIT 259  /* tokDOUBLE */
#define TK_STRING_LIT 260  /* tokSTRING */
#define TK_BINARY_LIT 262  /* tokBINARY */
#define TK_END_OF_TEXT 290 /* the end of the statement's text */
#define TK_FUNCTION 291    /* a built-in function name that is no keyword of its own */

/* Keyword tokens: the first, the last, and every one between. */
#define KW_FIRST 300
#define KW_LAST 422
#define KW_ADD 300
#define KW_ALTER 301
#define KW_AND 302
#define KW_ARRAY 303
#define KW_AS 304
#define KW_ASC 305
#define KW_ASCII 306
#define KW_AUTO 307
#define KW_AVL_TREE 308
#define KW_BETWEEN 309
#define KW_BIGINT 310
#define KW_BINARY 311
#define KW_BLOB 312
#define KW_BOOLEAN 313
#define KW_BY 314
#define KW_B_TREE 315
#define KW_CASCADE 316
#define KW_CHAR 317
#define KW_CHAR_LENGTH 318
#define KW_CHECK 319
#define KW_CIRCULAR 320
#define KW_CLOB 321
#define KW_COLUMN 322
#define KW_CONSTRAINT 323
#define KW_CREATE 324
#define KW_CURRENT 325
#define KW_CURRENT_DATE 326
#define KW_CURRENT_TIME 327
#define KW_CURRENT_TIMESTAMP 328
#define KW_DATA 329
#define KW_DATABASE 330
#define KW_DATE 331
#define KW_DECIMAL 332
#define KW_DEFAULT 333
#define KW_DELETE 334
#define KW_DESC 335
#define KW_DISPLAY 336
#define KW_DOMAIN 337
#define KW_DOUBLE 338
#define KW_DROP 339
#define KW_ESCAPE 340
#define KW_FALSE 341
#define KW_FLOAT 342
#define KW_FLOAT32 343
#define KW_FLOAT64 344
#define KW_FOR 345
#define KW_FOREIGN 346
#define KW_FROM 347
#define KW_HASH 348
#define KW_IF 349
#define KW_IN 350
#define KW_INDEX 351
#define KW_INSSTR 352
#define KW_INT16 353
#define KW_INT32 354
#define KW_INT64 355
#define KW_INT8 356
#define KW_INTEGER 357
#define KW_IS 358
#define KW_KEY 359
#define KW_LARGE 360
#define KW_LEFT 361
#define KW_LENGTH 362
#define KW_LIKE 363
#define KW_LONG 364
#define KW_MAXROWS 365
#define KW_MONOTONIC 366
#define KW_NOT 367
#define KW_NULL 368
#define KW_OBJECT 369
#define KW_OCTET_LENGTH 370
#define KW_OF 371
#define KW_OFF 372
#define KW_ON 373
#define KW_OR 374
#define KW_ORDER 375
#define KW_PRECISION 376
#define KW_PRIMARY 377
#define KW_REAL 378
#define KW_REFERENCES 379
#define KW_RENAME 380
#define KW_RESTRICT 381
#define KW_RIGHT 382
#define KW_ROWID 383
#define KW_ROWS 384
#define KW_R_TREE 385
#define KW_SCHEMA 386
#define KW_SET 387
#define KW_SMALLINT 388
#define KW_SUBSTRING 389
#define KW_TABLE 390
#define KW_TCHAR 391
#define KW_TCLOB 392
#define KW_TEMPORARY 393
#define KW_TIME 394
#define KW_TIMESTAMP 395
#define KW_TIMESTAMPTZ 396
#define KW_TIMETZ 397
#define KW_TINYINT 398
#define KW_TRUE 399
#define KW_TVARCHAR 400
#define KW_TYPE 401
#define KW_UINT16 402
#define KW_UINT32 403
#define KW_UINT64 404
#define KW_UINT8 405
#define KW_UNICODE 406
#define KW_UNIQUE 407
#define KW_UNSIGNED 408
#define KW_UPDATE 409
#define KW_USING 410
#define KW_UUID 411
#define KW_VALUE 412
#define KW_VARBINARY 413
#define KW_VARCHAR 414
#define KW_VARYING 415
#define KW_VIRTUAL 416
#define KW_WCHAR 417
#define KW_WCLOB 418
#define KW_WITH 419
#define KW_WITHOUT 420
#define KW_WVARCHAR 421
#define KW_ZONE 422

#endif /* KIV_DDL_TOKENS_H */
