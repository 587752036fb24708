/*
 * psp_format.h - the engine's own printf: one formatter (psp_vfnprintf) that
 * hands every byte it produces to an output callback, the bounded-buffer forms
 * built on it (psp_vsnprintf, psp_snprintf), the forms that build strings in
 * memory tags (psp_makeStrV, psp_appendStrV and their variants), and an exact
 * fixed-notation formatter for the decimal conversions.
 *
 * Integer and floating-point conversion are done here, not by the C library,
 * so output is the same on every platform. Floating values are printed from
 * the exact decimal expansion of the binary value, rounded half up.
 */
#ifndef KIV_PSP_FORMAT_H
#define KIV_PSP_FORMAT_H

#include <stdarg.h>

#include "psptypes.h"

#if defined(__GNUC__)
#define PSP_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define PSP_PRINTF_LIKE(fmt, first)
#endif

KIV_EXTERN_C_BEGIN

struct lconv;

/* Length modifiers. */
typedef enum CONV_E {
    C_DEFAULT = 0, /* none */
    C_CHAR = 1,    /* hh */
    C_SHORT = 2,   /* h */
    C_LONG = 3,    /* l */
    C_LLONG = 4,   /* ll */
    C_LDOUBLE = 5, /* L */
    C_SIZE = 6,    /* z */
    C_PTRDIFF = 7, /* t */
    C_INTMAX = 8   /* j */
} CONV;

/* One conversion: its flags, width, precision and length modifier. */
typedef struct FORMAT_CTX {
    uint16_t flags; /* 0x001 '-', 0x002 '+', 0x004 ' ', 0x008 '#', 0x010 '0',
                       0x020 '\'', 0x040 capitals, 0x080 unsigned, 0x100 g-style,
                       0x200 e-style, 0x400 pointer prefix */
    CONV conv;
    int32_t base; /* 8, 10 or 16 */
    int64_t width;
    int64_t precision;      /* -1 (all ones) when none was given */
    const char *fmt;        /* position in the format string */
    const struct lconv *lc; /* numeric conventions, fetched once per run */
} FORMAT_CTX;

/* One formatting run. */
typedef struct KIV_PRINTF_CTX {
    KIV_OUTPUT_FCN fcn;
    KIV_OUTPUT_CTX ctx;
    FORMAT_CTX fctx;
    int32_t num;  /* bytes emitted so far (saturates) */
    va_list args; /* the engine's own copy of the arguments */
} KIV_PRINTF_CTX;

/* Work record of an integer conversion. The digits sit at the end of tmp,
 * most significant first in memory, produced from the least significant. */
typedef struct INT_FORMAT {
    char sign;          /* '-', '+', ' ' or 0 */
    const char *prefix; /* "0", "0x", "0X" or NULL */
    int32_t len;        /* digit count */
    int64_t lspadlen;
    int64_t rspadlen;
    int64_t zpadlen;
    int64_t separators; /* bytes of thousands separators */
    char tmp[43];
    uint64_t uval;
} INT_FORMAT;

/* Work record of a floating-point conversion; digit arrays hold the digits
 * most significant first. */
typedef struct FLT_FORMAT {
    char sign;
    int32_t elen; /* length of the exponent part */
    int32_t ilen; /* integer digits */
    int32_t flen; /* fraction digits held in fconvert */
    KIV_BOOL_T estyle;
    int64_t lpadlen;
    int64_t rpadlen;
    int32_t exponent;
    int32_t emitpoint; /* length of the decimal point, 0 for none */
    KIV_BOOL_T omitzeros;
    int32_t omitcount;
    int64_t separators;
    int32_t leadfraczeros;
    char econvert[6]; /* the letter, the sign and up to 4 digits */
    char iconvert[43];
    char fconvert[43];
    uint64_t intpart;
    uint64_t fracpart;
} FLT_FORMAT;

/* Bounded output buffer written through psp_emitCharAsUtf8. */
typedef struct KIV_OUTPUT_BUFF {
    char *buff;  /* destination, or NULL to count only */
    size_t size; /* usable bytes; one is held back for the terminator */
    size_t used_elems;
    size_t used_chars; /* bytes stored */
    size_t needed_elems;
    size_t needed_chars; /* bytes the whole output takes */
    KIV_BOOL_T done;     /* set once a byte found no room */
} KIV_OUTPUT_BUFF;

/* ---- the engine --------------------------------------------------------- */

KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_vfnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt,
                                                   va_list args) PSP_PRINTF_LIKE(3, 0);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_fnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt, ...)
    PSP_PRINTF_LIKE(3, 4);

/* Bounded buffer: returns the length of the whole result (without the
 * terminator) even when it was cut, or -1 on failure. */
KIV_EXPORT int psp_vsnprintf(char *str, size_t size, const char *fmt, va_list args) PSP_PRINTF_LIKE(3, 0);
KIV_EXPORT int psp_snprintf(char *str, size_t size, const char *fmt, ...) PSP_PRINTF_LIKE(3, 4);

/* Strings in memory tags. */
KIV_EXPORT char *psp_makeStrV(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt, va_list args)
    PSP_PRINTF_LIKE(4, 0);
KIV_EXPORT char *psp_makeStrVA(const char *file, int32_t line, PSP_MEMTAG tag, const char *fmt, ...)
    PSP_PRINTF_LIKE(4, 5);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_makeStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                      const char *fmt, ...) PSP_PRINTF_LIKE(5, 6);
KIV_EXPORT char *psp_appendStrV(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt,
                                va_list args) PSP_PRINTF_LIKE(5, 0);
char *psp_appendStrVA(const char *file, int32_t line, PSP_MEMTAG tag, char *str, const char *fmt, ...)
    PSP_PRINTF_LIKE(5, 6);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_appendStrVA_rc(const char *file, int32_t line, char **res, PSP_MEMTAG tag,
                                                        char *str, const char *fmt, ...) PSP_PRINTF_LIKE(6, 7);

/* The bounded buffer behind psp_vsnprintf. Bytes up to 0xFF pass unchanged;
 * a larger unit is no byte and is refused with eINVUNICODE. */
KIV_EXPORT void psp_utf8BuffInit(KIV_OUTPUT_BUFF *info, char *buff, size_t size);
KIV_EXPORT void psp_utf8BuffTerm(KIV_OUTPUT_BUFF *info);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_emitCharAsUtf8(KIV_OUTPUT_CTX ctx, uint32_t uchar);

/* Sends the bytes of a NUL-terminated string (NULL: none) to fcn. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_outputString(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *str);

/* Writes value in fixed notation with exactly fracDigits fraction digits
 * (no point when 0), from its exact decimal expansion rounded half up, with
 * no bound on the magnitude: "-" for values below zero, at least one integer
 * digit, '.' whatever the locale. NaN and infinities give eRANGE with nothing
 * written. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE psp_formatFixedExact(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, double value,
                                                          uint32_t fracDigits);

KIV_EXTERN_C_END

#endif /* KIV_PSP_FORMAT_H */
