/*
 * uuid.h - version-4 UUIDs, the library's side.
 *
 * Creation, parsing and the text form (kiv_uuid*) are public and declared,
 * with their contracts, in kivuuid.h (included here); the conversions to and
 * from text and the catalog generator go through them. This header adds the
 * process-wide generator object and the formatter through an output callback
 * that the value conversions of this library use.
 */
#ifndef KIV_BASE_UUID_H
#define KIV_BASE_UUID_H

#include "kivuuid.h"
#include "kivuuidtypes.h"
#include "psp/psp_random.h"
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

/* Writes the lower-case text form through fcn, in braces when asked; returns
 * the first nonzero code of the callback. */
KIV_NODISCARD KIV_RETCODE b_uuidFormat(const KIV_UUID_T *uuid, KIV_BOOL_T braces, KIV_OUTPUT_FCN fcn,
                                       KIV_OUTPUT_CTX ctx);

KIV_EXTERN_C_END

#endif /* KIV_BASE_UUID_H */
