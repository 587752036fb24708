/*
 * json_reader.h - pull reader of JSON text.
 *
 * The caller asks for the next value (inside arrays and at the top) or the
 * next name and value pair (inside objects) and walks the document in order;
 * no tree is built. Besides strict JSON the reader takes what the engine's
 * own lexical rules allow: "--" and C-style comments, strings in apostrophes,
 * the lexer's backslash escapes, and bare words, which come back folded to
 * upper case as strings (true, false and null in any case excepted).
 *
 * Strings handed out (names and string values) live in the reader's own
 * two buffers, one for the last name and one for the last string value:
 * each stays valid until the next b_jsonNextValue or b_jsonNextPair on the
 * reader (or its close). A caller that keeps a text copies it.
 *
 * Tokens come from the shared lexer in SQL identifier mode, reading the
 * caller's input source (memory or file), which the reader does not own;
 * text in memory is cut into its plain tokens directly, each as the lexer
 * would give it. A zero byte reads as the end of the input.
 */
#ifndef KIV_BASE_JSON_READER_H
#define KIV_BASE_JSON_READER_H

#include "base/parse/lexer.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef enum KIV_JSON_VALTYPE {
    jvEND = -1, /* the end of the current array or object */
    jvNOVAL = 0,
    jvSTRING = 1,
    jvNUMBER = 2,
    jvDOUBLE = 3,
    jvBOOLEAN = 4,
    jvOBJECT = 5,
    jvARRAY = 6,
    jvNULL = 7
} KIV_JSON_VALTYPE;

typedef struct KIV_JSON_VAL {
    KIV_JSON_VALTYPE type;
    union {
        int64_t num;
        double dbl;
        char *str;
        KIV_BOOL_T flag;
    } v;
} KIV_JSON_VAL;

typedef struct KIV_JSON_PAIR {
    char *name;
    KIV_JSON_VAL value;
} KIV_JSON_PAIR;

/* The nesting of open containers: jvARRAY or jvOBJECT per level. */
typedef struct KIV_JSON_STACK {
    KIV_JSON_VALTYPE *array;
    uint32_t pos;  /* depth */
    uint32_t size; /* capacity */
} KIV_JSON_STACK;

/* A text handed out: a terminated copy in a buffer that grows as needed. */
typedef struct KIV_JSON_TEXT {
    char *bytes; /* on the reader's tag; NULL until the first text */
    size_t size; /* capacity in bytes */
} KIV_JSON_TEXT;

typedef struct _KIV_JSON_DATA {
    PSP_MEMTAG tag;       /* the reader's own: lexer, stack, texts handed out */
    B_LEX hLex;           /* reads the caller's input */
    KIV_JSON_STACK stack; /* open containers, innermost last */
    KIV_JSON_TEXT name;   /* the last pair's name */
    KIV_JSON_TEXT text;   /* the last string value */
    KIV_BOOL_T inMemory;  /* the input is text in memory, cut directly where its tokens are plain */
} KIV_JSON_DATA;

typedef struct _KIV_JSON_DATA *KIV_JSON_OBJ;
typedef const struct _KIV_JSON_DATA *KIV_JSON_OBJ_C;

/* Opens a reader over the caller's input source, which must stay open until
 * the reader closes. eINVNULLARG for a missing argument, eNOMEMORY when the
 * reader cannot be made. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_jsonOpen(KIV_JSON_OBJ *json, KIV_INPUT_OBJ input);

/* The next value of the current array (or of the top level): its type goes to
 * *type and, with its number, double, flag or text, to *val (either may be
 * null). "[" and "{" open a container (jvARRAY, jvOBJECT) and "]" closes the
 * innermost array (jvEND). eSYNTAX for malformed input, after which the
 * reader stands after the offending token; eNOMEMORY when the lexer or a
 * text's buffer cannot grow. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_jsonNextValue(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_VAL *val);

/* The next name and value of the current object; "}" closes it and gives
 * jvEND (as *type and as the pair's value type). eSYNTAX unless the innermost
 * open container is an object, and for malformed input. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_jsonNextPair(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_PAIR *pair);

/* Clears the pair (its texts belong to the reader, which reuses them). */
void b_jsonFreePair(KIV_JSON_OBJ json, KIV_JSON_PAIR *pair);

/* Closes the lexer and frees the reader with its tag and the texts it
 * handed out (not the input source); null is ignored. */
KIV_EXPORT void b_jsonClose(KIV_JSON_OBJ json);

KIV_EXTERN_C_END

#endif /* KIV_BASE_JSON_READER_H */
