/*
 * uuid.h - version-4 UUIDs: creation from one process-wide random generator,
 * the 8-4-4-4-12 text form with or without braces, and parsing of that form.
 *
 * File servers and databases are identified by UUIDs, and UUIDs are the
 * values of the UUID column type; the conversions to and from text and the
 * catalog generator go through these functions.
 */
#ifndef KIV_BASE_UUID_H
#define KIV_BASE_UUID_H

#include "kivuuidtypes.h"
#include "psp_random.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The named process-wide object "pspuuid": the generator shared by every
 * thread that creates UUIDs. */
typedef struct PSP_UUID_GLOBALS {
    PSP_RAND uuidRand;
} PSP_UUID_GLOBALS;

#define PSP_UUID_GLOBAL_NAME "pspuuid"

/* Create and delete callbacks of "pspuuid". */
int32_t psp_uuidInit(void *data);
void psp_uuidTerm(void *data);

/* A fresh random (version 4, variant 10) UUID. When the generator cannot be
 * had the UUID is left unchanged. */
KIV_EXPORT void kiv_uuidCreate(KIV_UUID_T *uuid);

/* Parses the 8-4-4-4-12 form: leading blanks, optional braces around the
 * whole, blanks and tabs around each group. *uuid is written only on
 * success; ePSP_INVUUID for anything else. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_uuidFromString(const char *str, KIV_UUID_T *uuid);

/* Writes the lower-case text form through fcn, in braces when asked; returns
 * the first nonzero code of the callback. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uuidFormat(const KIV_UUID_T *uuid, KIV_BOOL_T braces, KIV_OUTPUT_FCN fcn,
                                    KIV_OUTPUT_CTX ctx);

/* The text form into str (len bytes), always terminated when len > 0;
 * sTRUNCATE when it did not fit. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_uuidToString(const KIV_UUID_T *uuid, char *str, size_t len, KIV_BOOL_T braces);

/* Bytes the text form needs with its terminator (37, or 39 with braces);
 * (size_t)-1 when it cannot be formatted. */
KIV_EXPORT size_t kiv_uuidStrLen(const KIV_UUID_T *uuid, KIV_BOOL_T braces);

KIV_EXTERN_C_END

#endif /* KIV_BASE_UUID_H */
