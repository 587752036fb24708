/*
 * psp_strutil.h - string and number utilities that the engine uses in place
 * of the C library's own: decimal parsing with result codes, bounded copies,
 * case folding, tokenising, system error texts, rounding, floating-point
 * classification, hexadecimal digits and bit operations.
 */
#ifndef KIV_PSP_STRUTIL_H
#define KIV_PSP_STRUTIL_H

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef enum KIV_FP_SIGN_E { KIV_FP_NEGATIVE = 0, KIV_FP_POSITIVE = 1 } KIV_FP_SIGN;

/* What a value that is not finite is. */
typedef enum KIV_FP_TYPE_E {
    KIV_FP_POSITIVE_NAN = 1,
    KIV_FP_NEGATIVE_NAN = 2,
    KIV_FP_POSITIVE_INF = 3,
    KIV_FP_NEGATIVE_INF = 4
} KIV_FP_TYPE;

/* ---- number parsing ----------------------------------------------------- */

/* Decimal integers. Leading white space is skipped and parsing stops at the
 * first byte that is no digit. eRANGE on overflow; eINVSTRING when the value
 * is 0 but the text is not exactly "0" (no digits, "00", "-0", ...). The
 * value is stored through pVal (when given) only on success. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_atoi64(const char *str, int64_t *pVal);
KIV_NODISCARD KIV_RETCODE psp_atoi32(const char *str, int32_t *pVal);
/* The unsigned forms accept a leading minus sign, as strtoull does: the
 * value wraps. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_atoui64(const char *str, uint64_t *pVal);
KIV_NODISCARD KIV_RETCODE psp_atoui32(const char *str, uint32_t *pVal);

/* Floating point: eRANGE on overflow or underflow to zero; text that is no
 * number gives 0 (callers check the syntax first). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_strtof(const char *str, float *pVal);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_strtod(const char *str, double *pVal);
KIV_EXPORT double psp_atof(const char *s);

/* ---- strings ------------------------------------------------------------ */

/* Copies at most len - 1 bytes of src (NULL: the empty string) and always
 * terminates dest; with len 0 does nothing. Returns dest. */
KIV_EXPORT char *psp_strncpyZ(char *dest, const char *src, size_t len);
/* Case folding in place by the current locale; NULL is returned as it is. */
KIV_EXPORT char *strupr(char *str);
char *strlwr(char *str);
/* Splits input in place at any byte of tokens. *words gets an array of the
 * pieces allocated in tag (NULL when there are none), *numwords their number.
 * With trim_spaces, blanks and tabs around each piece are cut and pieces left
 * empty dropped. Returns 0, or eNOMEMORY with the outputs untouched. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_tokenize(char *input, const char *tokens, char ***words, uint32_t *numwords,
                                                  KIV_BOOL_T trim_spaces, PSP_MEMTAG tag);
/* The system's message for an error number, as a new string in tag; NULL
 * when memory cannot be had. */
KIV_EXPORT char *psp_strerr_alloc(int32_t err, PSP_MEMTAG tag);
/* strtok_r. */
char *psp_strtok(char *str, const char *delim, char **saveptr);

/* ---- numbers ------------------------------------------------------------ */

/* Rounds half away from zero. */
KIV_EXPORT double psp_round(double lfVal);
float psp_ceilf(float fv);
float psp_floorf(float fv);
/* Whether the value is a NaN (or an infinity); when it is and sign is given,
 * *sign gets the value's sign bit. */
KIV_BOOL_T psp_isnan(double dv, KIV_FP_SIGN *sign);
KIV_BOOL_T psp_isnanf(float fv, KIV_FP_SIGN *sign);
KIV_BOOL_T psp_isinff(float fv, KIV_FP_SIGN *sign);
/* 1 for a finite value; otherwise 0 and (when fpType is given) its kind. */
KIV_EXPORT KIV_BOOL_T psp_validateDouble(double dv, KIV_FP_TYPE *fpType);
KIV_EXPORT KIV_BOOL_T psp_validateFloat(float fv, KIV_FP_TYPE *fpType);

/* 0 to 15 for a hexadecimal digit of either case, 255 for anything else. */
KIV_EXPORT uint8_t psp_hexdigit(int32_t val);

/* For each nibble value, the 1-based position of its highest set bit. */
extern const uint32_t psp_first_bit_lookup[16];
/* 1-based position of the highest set bit; 0 for 0. */
uint32_t psp_bitFirstSet(uint32_t val);
uint32_t psp_bitFirstSet64(uint64_t val);
KIV_EXPORT uint64_t psp_bitReverse64(uint64_t val);

KIV_EXTERN_C_END

#endif /* KIV_PSP_STRUTIL_H */
