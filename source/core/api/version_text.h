/*
 * version_text.h - the version text of the core library (kiv_kivGetVersion)
 * and the bounded text it is built in.
 *
 * The texts are the library's own: the product name and maker, the
 * version and build of platform support (psp_version), the build date, and
 * the legal notices. Nothing here keeps state; any thread may call it. C++
 * only.
 */
#ifndef KIV_CORE_VERSION_TEXT_H
#define KIV_CORE_VERSION_TEXT_H

#include <cstddef>

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* A bounded text being built: strbuf holds buflen bytes, strlen of them
 * text before its terminator. */
typedef struct DB_STRING_S {
    char *strbuf;
    size_t buflen;
    size_t strlen;
} DB_STRING;

/* Appends as much of text as fits before the buffer's last byte, keeps
 * the text NUL-terminated, sets strlen to the new length and returns
 * strbuf. A NULL text appends nothing. The buffer must hold a terminated
 * text of strlen bytes and buflen must be at least 1. */
char *STRcat(DB_STRING *s, const char *text);

/* The version text of format (NULL: "%V") in buf of size bytes; see
 * kiv_kivGetVersion (kivretcode.h) for the directives. size 0 writes
 * nothing. Always sOKAY; buf must not be NULL when size is not 0. */
KIV_NODISCARD KIV_RETCODE kivGetVersion(const char *format, char *buf, size_t size);

KIV_EXTERN_C_END

#endif /* KIV_CORE_VERSION_TEXT_H */
