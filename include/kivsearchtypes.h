/*
 * kivsearchtypes.h - the search arguments of the public interface: a key
 * given as a struct laid out as the key (KIV_SEARCH_KEY) or as an array of
 * values (KIV_SEARCH_VALUE), the bounds of a key range in the same two
 * forms (KIV_RANGE_KEY, KIV_RANGE_VALUE) and whether a bound includes what
 * equals it (KIV_RANGE), an R-tree search (KIV_RTREE_KEY with its relation
 * KIV_RTREE_TYPE), and the progress report of a key rebuild.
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

/* A bound of a key range as the key's struct, or as one value per key
 * column: numKeyCols leading key columns count (0: all of them); range
 * tells whether entries equal to the bound belong to the range. */
typedef struct S_KIV_RANGE_KEY {
    const void *value;
    size_t bytesIn;
    uint16_t numKeyCols;
    KIV_RANGE range;
} KIV_RANGE_KEY;

typedef struct S_KIV_RANGE_VALUE {
    const KIV_VALUE *colValues;
    uint16_t numKeyCols;
    KIV_RANGE range;
} KIV_RANGE_VALUE;

/* The relation an R-tree search asks for between the search box and an entry. */
typedef enum KIV_RTREE_TYPE_E {
    KIV_RTREE_ALL = 0,
    KIV_RTREE_EXACT = 1,
    KIV_RTREE_OVERLAP = 2,
    KIV_RTREE_CONTAINS = 3,
    KIV_RTREE_NEAREST = 4
} KIV_RTREE_TYPE;

/* An R-tree search: value the search box as the key's struct (a point, as
 * the box's lower corner, for KIV_RTREE_NEAREST; NULL with
 * KIV_RTREE_ALL), bytesIn its length (0: the key's struct length), type
 * the relation, maxNeighbors the most rows a nearest search gives. */
typedef struct S_KIV_RTREE_KEY {
    const void *value;
    size_t bytesIn;
    KIV_RTREE_TYPE type;
    uint32_t maxNeighbors;
} KIV_RTREE_KEY;

/* Called while keys are rebuilt: table name, key name, the row slot just
 * indexed and the table drawer's next slot. Its result is not inspected. */
typedef KIV_RETCODE (*KIV_REBUILD_INDEX_REPORT_FCN)(const char *table, const char *key, uint64_t slot,
                                                    uint64_t nextSlot);

#endif /* KIVSEARCHTYPES_H */
