/*
 * sql_values.h - the small allocation helpers the whole SQL engine uses:
 * zeroed value arrays for rows, growing a tag-allocated array, and the
 * engine's list nodes (ZSQL_LIST).
 *
 * Every helper allocates from the tag it is given. Inside a framed call the
 * tags carry the call's out-of-memory exit and a failure unwinds there;
 * outside one a failure returns NULL or eNOMEMORY and changes nothing.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_SQL_VALUES_H
#define KIV_ZSQL_SQL_VALUES_H

#include "kivvaluetypes.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* n zero-filled values from tag; NULL for n = 0 or when memory runs out. */
KIV_VALUE *allocKivValues(uint32_t n, PSP_MEMTAG tag);

/* Grows *pArray (NULL for none yet) from curItems to newItems items of
 * itemSize bytes, keeping the old items and zero-filling the new ones.
 * Equal counts change nothing; a smaller newItems gives eRANGE; eNOMEMORY
 * (the array is left as it was) when memory runs out or the size does not
 * fit the allocator. */
KIV_NODISCARD KIV_RETCODE extendMemory(void **pArray, uint32_t curItems, uint32_t newItems, size_t itemSize,
                                       PSP_MEMTAG tag);

/* Appends a node to the list currList belongs to (NULL: starts a list) and
 * returns it. With len non-zero the object is copied into tag (len bytes),
 * otherwise referenced; seqno is the node's position from 0, or len when
 * obj is NULL. NULL when memory runs out (the list is unchanged). */
ZSQL_LIST *listAddObj(ZSQL_LIST *currList, const void *obj, uint32_t len, PSP_MEMTAG tag);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_VALUES_H */
