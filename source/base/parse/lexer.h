/*
 * lexer.h - B_LEX, the hand-written lexer shared by the SQL and DDL
 * compilers, the key=value option reader and the JSON reader.
 *
 * The lexer reads an input source (input_source.h), skips blanks and
 * comments and returns tokens with their line and column: identifiers
 * (upper-cased in SQL mode unless quoted), integers, decimals, doubles,
 * strings, binary literals and single characters. It can put one token
 * back, make and return to rewind points, and record the source text of an
 * expression while a parser reads it (CHECK and DEFAULT clauses, select-list
 * items). Token values, the file name, saved texts and rewind points are
 * allocated on the caller's usertag and outlive the lexer.
 */
#ifndef KIV_BASE_LEXER_H
#define KIV_BASE_LEXER_H

#include "base/parse/input_source.h"
#include "kivbcdtypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef enum {
    tokEOS = 0,
    tokERROR = -1,
    tokEXCL = 33,
    tokQUOTE = 34,
    tokPOUND = 35,
    tokDOLLAR = 36,
    tokPCT = 37,
    tokAMP = 38,
    tokAPOS = 39,
    tokLPAR = 40,
    tokRPAR = 41,
    tokSTAR = 42,
    tokPLUS = 43,
    tokCOMMA = 44,
    tokMINUS = 45,
    tokPERIOD = 46,
    tokFSLASH = 47,
    tokCOLON = 58,
    tokSEMI = 59,
    tokLT = 60,
    tokEQ = 61,
    tokGR = 62,
    tokQUESTION = 63,
    tokAT = 64,
    tokLBRACK = 91,
    tokBSLASH = 92,
    tokRBRACK = 93,
    tokCIRCUM = 94,
    tokUNDERSCORE = 95,
    tokGRAVE = 96,
    tokLBRACE = 123,
    tokBAR = 124,
    tokRBRACE = 125,
    tokTILDE = 126,
    tokSPECCHAR = 255,
    tokIDENTIFIER = 256,
    tokINTEGER = 257,
    tokDECIMAL = 258,
    tokDOUBLE = 259,
    tokSTRING = 260,
    tokWSTRING = 261,
    tokBINARY = 262
} B_TOKTYPE;

typedef struct {
    B_TOKTYPE type;
    size_t len; /* identifiers and strings: text length plus one; binary: bytes */
    uint32_t line;
    size_t pos; /* column of the first character, from 1 */
    union {
        B_CHAR tok;     /* single characters */
        char *id;       /* identifiers (usertag) */
        char *str;      /* strings (usertag); error messages (constant) */
        uint64_t iv;    /* tokINTEGER */
        double dv;      /* tokDOUBLE */
        KIV_BCD_T *bcd; /* tokDECIMAL (usertag) */
        uint8_t *bv;    /* tokBINARY (usertag) */
    } v;
} B_TOKEN;

/* Room for a file name in a position, the terminating NUL included. */
#define YYTOKPOS_FILE_SIZE 256

/* Where a grammar phrase starts, as the SQL and DDL grammars record it: the
 * lexer's file name (empty text when the text came from memory; cut to
 * fit), the line (0 when lines are not counted) and the column (byte
 * position within the line, from 1) of its first token. */
typedef struct YYTOKPOS_S {
    char file[YYTOKPOS_FILE_SIZE];
    int32_t line;
    int32_t column;
} YYTOKPOS;

typedef struct b_lexstate *B_LEX;
typedef const struct b_lexstate *B_LEX_C;

/* Whether a character continues an identifier. */
typedef KIV_BOOL_T (*B_LEX_IDENTIFIER_FCN)(B_CHAR ch);
/* Whether a token text of len bytes goes into the saved expression. */
typedef KIV_BOOL_T (*B_LEX_SAVE_EXPR_FCN)(const char *text, size_t len);

struct b_lexstate {
    const char *name;
    KIV_INPUT_OBJ input;
    KIV_INPUT_OBJ local_input;
    B_CHAR ungetch; /* B_LEX_NO_CHAR when none */
    char *fileName;
    uint32_t lineno;
    size_t charno;
    size_t linestart;
    size_t prevlinestart;
    char *tokbuf;
    size_t szTokbuf;
    size_t tokpos;
    wchar_t *wtokbuf;
    size_t szWTokbuf;
    KIV_BOOL_T saveexpr;
    KIV_BOOL_T skipcomments;
    KIV_BOOL_T doubleQuoteAsIdentifier;
    char *xbuf;
    size_t szXbuf;
    size_t xpos;
    B_CHAR exch;
    int16_t pcnt;
    KIV_BOOL_T xlost;         /* a part of the saved text could not be kept (no memory) */
    KIV_BOOL_T saveAsWritten; /* the saved text keeps names as written, not folded */
    B_TOKTYPE toktype;
    B_TOKEN putback;
    B_LEX_IDENTIFIER_FCN identifierFcn;
    B_LEX_SAVE_EXPR_FCN saveExprFcn;
    PSP_MEMTAG lextag;
    PSP_MEMTAG usertag;
};

#define B_LEX_NO_CHAR 0xFFFFFFFFu

typedef struct {
    B_CHAR ungetch;
    uint32_t lineno;
    size_t charno;
    size_t linestart;
    size_t prevlinestart;
    KIV_REWIND_POINT rewindPoint;
} B_LEX_REWIND_POINT;

/* A lexer, or NULL when memory runs out. Comments are skipped unless the
 * name is "key/value". name is kept, not copied. */
KIV_EXPORT B_LEX b_lexOpen(const char *name, KIV_BOOL_T useSQLIdentifiers, KIV_BOOL_T doubleQuoteAsIdentifier,
                           PSP_MEMTAG lextag);
/* Starts reading the NUL-terminated text (kept, not copied), counting lines
 * from lineno (0: no counting). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_lexInit(B_LEX lex, const char *text, const char *fileName, uint32_t lineno,
                                               PSP_MEMTAG usertag);
/* The next token's type, also stored in *token. */
KIV_EXPORT B_TOKTYPE b_lexGet(B_LEX lex, B_TOKEN *token);
/* The next b_lexGet returns this token again (one level). */
KIV_EXPORT void b_lexPutback(B_LEX lex, const B_TOKEN *token);
/* Frees the value of an identifier, string, decimal or binary token. */
KIV_EXPORT void b_lexTokenFree(B_LEX lex, B_TOKEN *token);
KIV_EXPORT const char *b_lexGetTokString(B_LEX_C lex);
KIV_EXPORT uint32_t b_lexGetLineNumber(B_LEX_C lex);
size_t b_lexGetCharacterNumber(B_LEX_C lex);
KIV_EXPORT const char *b_lexGetFileName(B_LEX_C lex);
/* The position of token, read from lex, into pos (line and column held to
 * INT32_MAX). */
KIV_EXPORT void b_lexTokenPosition(B_LEX_C lex, const B_TOKEN *token, YYTOKPOS *pos);
/* Starts saving the expression text with the current token. */
KIV_EXPORT void b_lexExprSaveBegin(B_LEX lex);
/* With on, the saved text keeps unquoted names as the text writes them
 * (SQL mode folds the token's own text to upper case either way); off by
 * default. */
KIV_EXPORT void b_lexSaveNamesAsWritten(B_LEX lex, KIV_BOOL_T on);
/* The saved text, a copy on the usertag (NULL when nothing was saved, or
 * when memory ran out while saving or copying: a text with a part missing
 * is never handed out); stops saving. */
KIV_EXPORT char *b_lexExprGet(B_LEX lex);
/* A point on the usertag that b_lexRewind returns to; freed by the caller. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_lexCreateRewindPoint(B_LEX lex, B_LEX_REWIND_POINT **point);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_lexRewind(B_LEX lex, const B_LEX_REWIND_POINT *point);
KIV_EXPORT KIV_BOOL_T b_lexSQLReserved(const char *word);
/* Frees the lexer's own source, buffers and state; NULL is ignored. */
KIV_EXPORT void b_lexClose(B_LEX lex);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv {
/* The message of the error token that reports a failed allocation. Error
 * messages are constants, so a reader that must turn this failure into
 * eNOMEMORY compares the token's text pointer with this one. */
KIV_EXPORT extern const char kLexMsgNoMemory[];
} // namespace kiv
#endif

#endif /* KIV_BASE_LEXER_H */
