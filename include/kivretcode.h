/*
 * kivretcode.h - result codes by name and the core library's version text.
 *
 * The code lookups read the constant table of result codes (kiverrors.h);
 * they take no handle, record nothing and may be called from any thread.
 * kiv_kivGetVersion writes the library's name, version, build and legal
 * notices into a caller's buffer through a small format language.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVRETCODE_H
#define KIVRETCODE_H

#include <stddef.h>

#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* The code whose name ("eNOMEMORY", "sOKAY", ...) matches name without
 * regard to case; eSYS_BADERRCODE (-20000) for a name no code has, and for
 * NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_retcodeGetCode(const char *name);
/* The name of code, NULL for a code that is not in the table. The text is
 * constant. */
KIV_EXPORT const char *kiv_retcodeGetName(KIV_RETCODE code);
/* The description of code, NULL for a code that is not in the table. */
KIV_EXPORT const char *kiv_retcodeGetDescription(KIV_RETCODE code);

/* Writes text made from format into buf, always NUL-terminated within
 * bytesIn bytes (a longer text is cut; bytesIn 0 writes nothing). Ordinary
 * characters are copied; "%" and the character after it are a directive:
 *   %V  the banner: name, version, " Build ", build number and the build
 *       date in square brackets
 *   %v  the version        %b  the build number
 *   %n  the product name   %w  the maker's name
 *   %c  the short legal notice, with the year
 *   %C  the full legal notice line (short notice, maker, reservation)
 *   %r  the reservation-of-rights sentence
 * "%" followed by any other character gives that character ("%%" one
 * "%"); a "%" at the end of the format ends the text. A NULL format is
 * "%V". buf NULL: eINVNULLARG; otherwise sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_kivGetVersion(const char *format, char *buf, size_t bytesIn);

KIV_EXTERN_C_END

#endif /* KIVRETCODE_H */
