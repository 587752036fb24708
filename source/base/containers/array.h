/*
 * array.h - B_ARRAY, a growable array of caller-owned pointers.
 *
 * The record and the slots live in the caller's tag; the array grows four
 * slots at a time. Not synchronised.
 */
#ifndef KIV_BASE_ARRAY_H
#define KIV_BASE_ARRAY_H

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Called per item by b_arrFind and b_arrIterate. */
typedef KIV_RETCODE (*B_ARR_ITERATE_FCN)(void *item, void *ctx);
/* Called by b_arrIterate to undo the items handled before a failure. */
typedef void (*B_ARR_UNDO_FCN)(void *item, void *ctx);

typedef struct _B_ARRAY {
    uint32_t size;  /* slots allocated */
    uint32_t count; /* slots used */
    void **arr;
    PSP_MEMTAG tag; /* the caller's tag */
} * B_ARRAY;
typedef const struct _B_ARRAY *B_ARRAY_C;

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_arrCreate(B_ARRAY *parray, PSP_MEMTAG tag);
KIV_EXPORT void b_arrDestroy(B_ARRAY array);
/* Appends the item; its slot goes to *index when given. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_arrAdd(B_ARRAY array, void *item, uint32_t *index);
/* sNOTFOUND past the end. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_arrLookup(B_ARRAY_C array, uint32_t index, void **item);
/* The first slot holding exactly this pointer, else sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE b_arrGetIndex(B_ARRAY_C array, const void *item, uint32_t *index);
/* Removes a slot, moving the later items down; sNOTFOUND past the end. */
KIV_NODISCARD KIV_RETCODE b_arrRemove(B_ARRAY array, uint32_t index);
/* Count 0, used slots zeroed, allocation kept. */
KIV_EXPORT void b_arrClear(B_ARRAY array);
KIV_EXPORT uint32_t b_arrCount(B_ARRAY_C array);
/* Calls fcn(item, ctx) from slot 0: 0 is a match (its slot into *index when
 * given, and 0 returned), sNOTFOUND goes on, anything else is returned at
 * once. sNOTFOUND when nothing matched. */
KIV_NODISCARD KIV_RETCODE b_arrFind(B_ARRAY_C array, B_ARR_ITERATE_FCN fcn, void *ctx, uint32_t *index);
/* Calls fcn(item, ctx) from slot 0 up to the first nonzero result, which is
 * returned after undo_fcn (when given) has been called for the failing item
 * and then every earlier one, in reverse order. */
KIV_NODISCARD KIV_RETCODE b_arrIterate(B_ARRAY_C array, B_ARR_ITERATE_FCN fcn, B_ARR_UNDO_FCN undo_fcn, void *ctx);

KIV_EXTERN_C_END

#endif /* KIV_BASE_ARRAY_H */
