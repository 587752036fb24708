/*
 * keyvalue.h - B_KEYVALUE, a parsed option string: keys mapped to one text
 * (a scalar) or several (a list), with typed getters.
 *
 * An option string is a sequence of key=value pairs separated by ";". A
 * value is one element or a list of elements separated by ","; an element
 * is a quoted string (apostrophes or double quotes, with backslash escapes),
 * or unquoted text made of words, numbers and punctuation, which comes back
 * as written with the blanks between its tokens dropped. An element that is
 * a lone number (with an optional sign) is kept in a normal form: integers
 * in decimal, other numbers with six decimals ("%f") unless that would lose
 * digits, in which case they too stay as written. "key=" gives the empty
 * text, which readers of a configuration take as "reset to the default";
 * when a key appears twice the last occurrence wins.
 *
 * The typed configurations (file server, database handle, database on a
 * file server, SQL) look each key up in the vocabulary (option_keys.h) and
 * read its value with the getters here; the settings records keep the text
 * as the getters hand it out.
 *
 * Everything an object holds lives on its own memory tag and goes with
 * b_keyvalueDestroy. The tag has a mutex, but lookups and the iterators
 * share the B-tree's one cursor, so one object is read by one thread at a
 * time.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_KEYVALUE_H
#define KIV_BASE_KEYVALUE_H

#include "base/containers/btree.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* One element of a value. */
typedef struct B_KV_ELEM_S {
    KIV_BOOL_T needs_quotes; /* the element was (or contained) a quoted string */
    char *data;              /* the text, never NULL ("" for an empty element) */
} B_KV_ELEM;

/* One pair: a scalar when num_elems is 1, a list when it is more. */
typedef struct B_KV_S {
    char *key;
    uint32_t num_elems;
    B_KV_ELEM *elems;
} B_KV;

/* Key comparison of an object: byte-wise, or without regard to case (ASCII);
 * negative, zero or positive like strcmp. */
typedef int32_t (*B_KV_KEY_COMPARE)(const char *a, const char *b);

struct b_keyvalue {
    PSP_MEMTAG tag;          /* the object's own tag (with a mutex) */
    B_BT bt;                 /* the pairs (B_KV), "key/value btree", ordered by key */
    B_KV_KEY_COMPARE cmpfcn; /* the object's key comparison */
};
typedef struct b_keyvalue *B_KEYVALUE;

/* Callbacks of the iterators; a non-zero result stops the walk. */
typedef KIV_RETCODE (*B_KV_ITERATE_FCN)(void *ctx, const char *key);
typedef KIV_RETCODE (*B_KV_ITERATE_KEYS_FCN)(void *ctx, B_KV_KEY_COMPARE cmpfcn, const char *key);

/* Creates an object and, when text is given, parses it as an option string.
 * Keys are compared byte-wise when caseSensitive is true, else without regard
 * to case. eINVKEYVALUE for text that is not an option string (a key that is
 * no word or quoted string, a key without "=", an element with a token that
 * no value may hold - ":", "$", a binary or wide string, a decimal number
 * that no double holds, a sign not followed by a number where it cannot be
 * text - or an empty element in a list); eNOMEMORY; eINVNULLARG without an
 * output. On failure nothing is left allocated and *kv is untouched. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueCreate(const char *text, KIV_BOOL_T caseSensitive, B_KEYVALUE *kv);
/* Frees the object and everything in it; NULL is accepted. Always 0. */
KIV_EXPORT KIV_RETCODE b_keyvalueDestroy(B_KEYVALUE kv);

/* The pair of key as the object holds it (elements, quoting), or NULL, also
 * for a missing object or key. */
const B_KV *b_keyvalueFind(B_KEYVALUE kv, const char *key);

/* The text of a scalar. sNOTFOUND when the key is absent, eVALUEISLIST for a
 * list. With a buffer of size bytes the text is copied; a text that does not
 * fit is cut to size - 1 bytes and gives sTRUNCATE. Otherwise sKVNOVALUE for
 * the empty text, else 0 (also without a buffer: a query whether the key has
 * a value). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueGetValue(B_KEYVALUE kv, const char *key, char *buffer, size_t size);
/* Like b_keyvalueGetValue, into a copy on tag that the caller frees. *value
 * is NULL unless the result is 0: sKVNOVALUE for the empty text, eNOMEMORY
 * when the copy cannot be had. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueGetValueString(B_KEYVALUE kv, const char *key, PSP_MEMTAG tag,
                                                              char **value);
/* A scalar read as a boolean word (b_keyvalueGetBooleanFromString). The
 * results of b_keyvalueGetValue other than 0 (sNOTFOUND, sKVNOVALUE,
 * eVALUEISLIST) are returned as they are. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueGetValueBoolean(B_KEYVALUE kv, const char *key, KIV_BOOL_T *flag);
/* "yes", "y", "on", "true", "1" are true; "n", "no", "off", "false", "0"
 * false (without regard to case); anything else eINVOPTIONVALUE. */
KIV_NODISCARD KIV_RETCODE b_keyvalueGetBooleanFromString(const char *text, KIV_BOOL_T *flag);

/* A scalar read as an integer. sNOTFOUND, eVALUEISLIST as above; then 0 when
 * no output is given; sKVNOVALUE for the empty text. A last letter k, m, g,
 * t or p (either case; a line feed may follow it) multiplies by 10^3, 10^6,
 * 10^9, 10^12 or 10^15: 20g is 20000000000. One of these letters anywhere
 * else gives eRANGE ("2gb"). What remains must be a whole decimal number: an
 * optional sign, digits, and at most a fraction of zeros ("1000.000000");
 * anything else gives eINVSTRING. A value outside the type gives eRANGE,
 * among them every negative value but -0 of the unsigned getters. */
KIV_NODISCARD KIV_RETCODE b_keyvalueGetUInt64Value(B_KEYVALUE kv, const char *key, uint64_t *value);
KIV_NODISCARD KIV_RETCODE b_keyvalueGetInt64Value(B_KEYVALUE kv, const char *key, int64_t *value);
KIV_NODISCARD KIV_RETCODE b_keyvalueGetUIntValue(B_KEYVALUE kv, const char *key, uint32_t *value);
KIV_NODISCARD KIV_RETCODE b_keyvalueGetIntValue(B_KEYVALUE kv, const char *key, int32_t *value);
KIV_NODISCARD KIV_RETCODE b_keyvalueGetInt16Value(B_KEYVALUE kv, const char *key, int16_t *value);
KIV_NODISCARD KIV_RETCODE b_keyvalueGetUInt16Value(B_KEYVALUE kv, const char *key, uint16_t *value);

/* The elements of a scalar or a list. sNOTFOUND when the key is absent.
 * *count gets the number of elements; with list given, *list gets an array
 * of copies of their texts on tag (the caller frees each text and the
 * array); eNOMEMORY frees what was copied and leaves *list NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueGetValueList(B_KEYVALUE kv, const char *key, uint32_t *count,
                                                            PSP_MEMTAG tag, char ***list);

/* Call fcn for each key in key order; the first non-zero result ends the
 * walk and is returned, else the last result (0 for no pairs). eINVNULLARG
 * for a missing object or callback. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_keyvalueIterate(B_KEYVALUE kv, void *ctx, B_KV_ITERATE_FCN fcn);
/* The same, handing the object's key comparison to each call. */
KIV_NODISCARD KIV_RETCODE b_keyvalueIterateKeys(B_KEYVALUE kv, void *ctx, B_KV_ITERATE_KEYS_FCN fcn);

KIV_EXTERN_C_END

#endif /* KIV_BASE_KEYVALUE_H */
