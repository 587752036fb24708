/*
 * legacy_errors.h - the older result codes and their translation.
 *
 * Before the current result codes the engine reported a smaller numeric
 * scheme (0 success, small positive statuses, negative errors down to -9021).
 * Entry points kept for older applications translate their results into it.
 * This header holds the table of the older codes with their names and
 * messages, the lookups by code, and the two translations between the
 * schemes. Everything here is constant data: every function is reentrant.
 */
#ifndef KIV_BASE_LEGACY_ERRORS_H
#define KIV_BASE_LEGACY_ERRORS_H

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* One older code: its value, its name and its message. */
typedef struct KIV_ERROR {
    int32_t sStatus;
    const char *name;
    const char *errorstring;
} KIV_ERROR;

#define KIV_ERRORS_OLD_COUNT 272
#define KIV_ERRORS_OLD_FIRST (-9021)
#define KIV_ERRORS_OLD_LAST 27

/* Sorted by sStatus, ascending; each code once. */
extern const KIV_ERROR kiv_errors_old[KIV_ERRORS_OLD_COUNT];

/* The row of an older code, or NULL when the table does not hold it. */
const KIV_ERROR *b_findError(int32_t code);
/* Name and message of an older code, or NULL when the table does not hold
 * it. */
const char *b_errorname(int32_t code);
const char *b_errorstr(int32_t code);

/* The current code of an older one; eSYS_BADERRCODE for an older code that
 * has no current twin and for any code the table does not hold. The codes
 * 1002, 1007, 1008, 1009, 1012, 1016 and 1017 of the older platform layer
 * give the matching ePSP_* codes. */
KIV_NODISCARD KIV_RETCODE b_errorFromLegacy(int32_t legacy);
/* The older code of a current one: the row that translates to it, with a few
 * codes sent to a nearer older meaning; any other code gives -901
 * (S_SYSERR). */
KIV_EXPORT int32_t b_errorToLegacy(KIV_RETCODE code);

KIV_EXTERN_C_END

#endif /* KIV_BASE_LEGACY_ERRORS_H */
