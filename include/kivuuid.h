/*
 * kivuuid.h - version-4 UUIDs: creation from one process-wide random
 * generator, the 8-4-4-4-12 text form with or without braces, and parsing of
 * that form.
 *
 * File servers and databases are identified by UUIDs, and UUIDs are the
 * values of the UUID column type (kivuuidtypes.h). The functions allocate
 * nothing the caller must free and may be called from any thread; creation
 * takes the generator's lock.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVUUID_H
#define KIVUUID_H

#include <stddef.h>

#include "kivtypes.h"
#include "kivuuidtypes.h"

KIV_EXTERN_C_BEGIN

/* A fresh random (version 4, variant 10) UUID. When the generator cannot be
 * had the UUID is left unchanged. */
KIV_EXPORT void kiv_uuidCreate(KIV_UUID_T *uuid);

/* Parses the 8-4-4-4-12 form: leading blanks, optional braces around the
 * whole, blanks and tabs around each group. *uuid is written only on
 * success; ePSP_INVUUID for anything else, eINVNULLARG for a NULL
 * argument. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_uuidFromString(const char *str, KIV_UUID_T *uuid);

/* The lower-case text form into str (len bytes), always terminated when
 * len > 0; sTRUNCATE when it did not fit, eINVNULLARG for a NULL uuid or a
 * NULL str with len > 0. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_uuidToString(const KIV_UUID_T *uuid, char *str, size_t len, KIV_BOOL_T braces);

/* Bytes the text form needs with its terminator (37, or 39 with braces);
 * (size_t)-1 when it cannot be formatted. */
KIV_EXPORT size_t kiv_uuidStrLen(const KIV_UUID_T *uuid, KIV_BOOL_T braces);

KIV_EXTERN_C_END

#endif /* KIVUUID_H */
