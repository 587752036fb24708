/*
 * kivsearchtypes.h - the search arguments of the public interface: a key
 * given as a struct laid out as the key (KIV_SEARCH_KEY) or as an array of
 * values (KIV_SEARCH_VALUE), whether a range bound includes what equals it
 * (KIV_RANGE), and the relation of an R-tree search (KIV_RTREE_TYPE).
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVSEARCHTYPES_H
#define KIVSEARCHTYPES_H

#include <stddef.h>
#include <stdint.h>

#include "kivvaluetypes.h"

/* A key value as the key's struct: numKeyCols leading key columns count (0:
 * all of them); stringLen characters of the last one count (0: the whole
 * value), for a prefix search on a character column. */
typedef struct S_KIV_SEARCH_KEY {
    const void *value;
    size_t bytesIn;
    uint16_t numKeyCols;
    uint16_t stringLen;
} KIV_SEARCH_KEY;

/* A key value as one value per key column, in key order; numKeyCols and
 * stringLen as in KIV_SEARCH_KEY. */
typedef struct S_KIV_SEARCH_VALUE {
    const KIV_VALUE *colValues;
    uint16_t numKeyCols;
    uint16_t stringLen;
} KIV_SEARCH_VALUE;

/* A range bound that is open or closed. */
typedef enum KIV_RANGE_E { KIV_RANGE_OPEN = 0, KIV_RANGE_CLOSED = 1 } KIV_RANGE;

/* The relation an R-tree search asks for between the search box and an entry. */
typedef enum KIV_RTREE_TYPE_E {
    KIV_RTREE_ALL = 0,
    KIV_RTREE_EXACT = 1,
    KIV_RTREE_OVERLAP = 2,
    KIV_RTREE_CONTAINS = 3,
    KIV_RTREE_NEAREST = 4
} KIV_RTREE_TYPE;

#endif /* KIVSEARCHTYPES_H */
