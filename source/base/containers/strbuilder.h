/*
 * strbuilder.h - B_STR, a string builder whose allocation failures unwind to
 * the caller's catch frame instead of returning.
 *
 * A builder is created with the unwind target of a catch frame (the target of
 * a kiv::ErrorFrame or kiv::UnwindFrame) or with none. When the text has to
 * grow and the allocation fails, the builder unwinds to that target with
 * eNOMEMORY as the value; without a target the operation returns eNOMEMORY.
 * Built without a tag, a builder makes a tag of its own that carries the same
 * target, so every allocation it makes unwinds on failure; b_strReset moves
 * both to the new target. The text grows in steps of 256 bytes.
 */
#ifndef KIV_BASE_STRBUILDER_H
#define KIV_BASE_STRBUILDER_H

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef struct b_str {
    PSP_MEMTAG tag;
    char *buffer;              /* the text; NULL until something is added */
    size_t size;               /* bytes allocated */
    size_t pos;                /* length of the text */
    KIV_BOOL_T ownTag;         /* the builder made `tag` and frees it whole */
    PSP_UNWIND_TARGET *jmpbuf; /* where a failed growth unwinds, or NULL */
} * B_STR;

/* Creates a builder on `tag`, or on a tag of its own (carrying jmpbuf) when
 * tag is NULL. eINVNULLARG without pstr; eNOMEMORY when nothing could be
 * allocated and no target is set. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_strCreate(B_STR *pstr, PSP_UNWIND_TARGET *jmpbuf, PSP_MEMTAG tag);
/* Frees the builder: its own tag whole, or the text and the record. */
KIV_EXPORT void b_strDestroy(B_STR str);
/* Empties the text (the allocation is kept) and installs a new target. */
KIV_EXPORT void b_strReset(B_STR str, PSP_UNWIND_TARGET *jmpbuf);
/* Appends the text (NULL appends nothing). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_strAppend(B_STR str, const char *text);
/* The text, terminated; NULL only when room for the terminator could not be
 * had and no target is set. */
KIV_EXPORT const char *b_strString(B_STR str);
/* Length of the text. */
KIV_EXPORT size_t b_strSize(B_STR str);
/* The character at offset, or 0 at or past the end. */
char b_strChar(B_STR str, size_t offset);

KIV_EXTERN_C_END

#endif /* KIV_BASE_STRBUILDER_H */
