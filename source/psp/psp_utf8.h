/*
 * psp_utf8.h - UTF-8 validation, decoding and re-encoding, character and
 * byte counts, conversion to the platform's 32-bit wide characters, and the
 * thin locale functions.
 *
 * Every routine here is one decoder, psp_processInput, that reads bytes
 * through an input callback and hands code points to an output callback; the
 * public functions differ only in the pair of callbacks they give it. Each
 * call chooses whether invalid input fails it or is replaced by '?'.
 */
#ifndef KIV_PSP_UTF8_H
#define KIV_PSP_UTF8_H

#include <locale.h>
#include <stddef.h>
#include <wchar.h>

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* What the decoder does with input that is no UTF-8. */
typedef enum PSP_UTF8_ERROR_BEHAVIOR_E {
    PSP_UTF8_ERROR_BREAK = 0,   /* fail the call with eINVUNICODE */
    PSP_UTF8_ERROR_CONTINUE = 1 /* emit U+003F '?' for each invalid piece and go on */
} PSP_UTF8_ERROR_BEHAVIOR;

/* Input context: bytes of a counted buffer; eEOD at `size`. */
typedef struct BUFFER_INPUT_CTX {
    const char *input;
    size_t pos;
    size_t size;
} BUFFER_INPUT_CTX;

/* Input context: bytes of a NUL-terminated string; eEOD at the terminator. */
typedef struct STRING_INPUT_CTX {
    const char *input;
    size_t pos;
} STRING_INPUT_CTX;

/* Output context of psp_copyUTF8Chars. */
typedef struct PSP_UTF8_COPY_INFO {
    char *dest;       /* next byte to write, or NULL to count only */
    size_t size;      /* bytes still free */
    size_t num_chars; /* characters written (or counted) */
    KIV_BOOL_T done;  /* a character did not fit; the rest is only validated */
} PSP_UTF8_COPY_INFO;

/* Output context of psp_countUTF8bytes. */
typedef struct PSP_UTF8_COUNT_BYTES {
    size_t chars; /* characters still to count; 0 counts all */
    size_t bytes;
} PSP_UTF8_COUNT_BYTES;

/* Output context of the wide-character conversions. */
typedef struct WCHAR_EMIT_INFO {
    wchar_t *buff; /* destination, or NULL to count only */
    size_t size;   /* room for characters before the terminator */
    size_t off;    /* characters stored (or counted) */
} WCHAR_EMIT_INFO;

/* Decodes the whole input. Returns 0 at the end of the input or when the
 * output callback stops early with sNOTFOUND, eINVUNICODE for invalid input
 * under PSP_UTF8_ERROR_BREAK, and any other code of either callback as it is. */
KIV_NODISCARD KIV_RETCODE psp_processInput(KIV_INPUT_FCN infcn, KIV_INPUT_CTX inctx, KIV_OUTPUT_FCN outfcn,
                                           KIV_OUTPUT_CTX outctx, PSP_UTF8_ERROR_BEHAVIOR errorBehavior);

/* Copies whole characters while each fits in the room left (dst NULL: only
 * counts them against dst_size). Returns the bytes written and stores the
 * characters through chars_copied; SIZE_MAX on invalid input. No terminator. */
KIV_EXPORT size_t psp_copyUTF8Chars(char *dst, size_t dst_size, const char *src, size_t src_size, size_t *chars_copied,
                                    PSP_UTF8_ERROR_BEHAVIOR errorBehavior);
/* Bytes that the first `chars` characters take (all when 0), each counted by
 * its re-encoded length; SIZE_MAX on invalid input. */
KIV_EXPORT size_t psp_countUTF8bytes(const char *src, size_t size, size_t chars, PSP_UTF8_ERROR_BEHAVIOR errorBehavior);
/* Characters in the input; 0 on invalid input. */
KIV_EXPORT size_t psp_countUTF8chars(const char *src, size_t size, PSP_UTF8_ERROR_BEHAVIOR errorBehavior);

/* UTF-8 to wide characters. destlen counts wide characters including the
 * terminator; characters beyond destlen - 1 are dropped and the terminator is
 * always stored. Returns the characters stored (dest NULL: needed), the
 * terminator included; SIZE_MAX on invalid input. */
size_t psp_utf8_to_wchar(wchar_t *dest, const char *src, size_t destlen, PSP_UTF8_ERROR_BEHAVIOR errorBehavior);
size_t psp_utf8_to_wchar_len(wchar_t *dest, size_t destlen, const char *src, size_t srclen,
                             PSP_UTF8_ERROR_BEHAVIOR errorBehavior);
/* A new wide string in tag; NULL on invalid input or when memory fails. */
wchar_t *psp_convToWchar(const char *str, PSP_UTF8_ERROR_BEHAVIOR errorBehavior, PSP_MEMTAG tag);
/* Stores the new wide string (or NULL) through wstr; returns 0, eINVUNICODE
 * for invalid input, or eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE psp_convToWchar_rc(const char *str, PSP_UTF8_ERROR_BEHAVIOR errorBehavior, wchar_t **wstr,
                                             PSP_MEMTAG tag);

/* UTF-8 length of a code point (0 from 0x110000 up); writes the bytes when
 * `bytes` is not NULL. */
KIV_EXPORT uint32_t psp_utf8_codes(uint32_t val, char *bytes);
/* UTF-8 length of ch; when it fits in `size` bytes they are written and the
 * rest of the `size` bytes zeroed, otherwise nothing is written. */
uint32_t psp_uchar_to_utf8(uint32_t ch, char *buffer, size_t size);

/* ---- locales ------------------------------------------------------------- */

char *psp_setlocale(int category, const char *str);
/* A new locale object for the category mask (e.g. LC_COLLATE_MASK); NULL on
 * failure. */
KIV_EXPORT locale_t psp_createlocale(int category, const char *str);
KIV_EXPORT void psp_freelocale(locale_t locale);
/* True when the locale name's code set is UTF-8, or the name gives none. */
KIV_EXPORT KIV_BOOL_T psp_locale_validate_utf8(const char *strLocale);

KIV_EXTERN_C_END

#ifdef __cplusplus
/* Input callbacks over BUFFER_INPUT_CTX and STRING_INPUT_CTX, for code of
 * this library and its tests. */
KIV_NODISCARD KIV_RETCODE psp_bufferInput(KIV_INPUT_CTX ctx, uint32_t *unit);
KIV_NODISCARD KIV_RETCODE psp_stringInput(KIV_INPUT_CTX ctx, uint32_t *unit);
#endif

#endif /* KIV_PSP_UTF8_H */
