/*
 * value_structs.h - the core's value containers: the search value of one key
 * (_KIV_SEARCH_VAL), the row value of one table (_KIV_ROW_VALUE) and the
 * array of row values of a bulk insert (_KIV_ROW_VALUE_ARRAY), and the sort
 * value of one reference (_KIV_SORT_VALUE).
 *
 * Each container, its value array and every payload its values point to
 * live in the memory tag it was made on; freeing that tag frees them all.
 * The operations are values/values.h.
 *
 * Records only, plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_VALUE_STRUCTS_H
#define KIV_CORE_VALUE_STRUCTS_H

#include <type_traits>

#include "kivsearchtypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The values of one key, one per key element (values[i] belongs to element
 * i), with how much of them a search counts and a cached hash. */
struct _KIV_SEARCH_VAL {
    SCH_KEY_INFO_C ki;
    KIV_VALUE *values;          /* num_elems values */
    KIV_COL_INDEX num_elems;    /* the key's element count */
    uint16_t num;               /* leading elements that count; 0: all */
    uint16_t strlen;            /* characters of element num - 1 that count; 0: all */
    KIV_RTREE_TYPE type;        /* relation of an R-tree search */
    uint32_t maxNeighbors;      /* limit of a nearest-neighbour search */
    KIV_RANGE range;            /* whether this bound is closed */
    KIV_COMPARE closed_cmp;     /* a closed bound's answer when every counted element is equal */
    uint64_t hashCode;          /* valid while hashCodeIsValid */
    KIV_BOOL_T hashCodeIsValid; /* cleared by every change of the values */
    PSP_MEMTAG tag;             /* holds the record, the array and the payloads */
};
typedef struct _KIV_SEARCH_VAL *KIV_SEARCH_VAL;

/* One column of a row value. */
typedef struct KIV_COL_VALUE_S {
    SCH_COL_INFO_C ci;
    KIV_VALUE value;
} KIV_COL_VALUE;

/* The values of a row of one table: one entry per active column, in column
 * order. */
struct _KIV_ROW_VALUE {
    SCH_TBL_INFO_C ti;
    KIV_COL_VALUE *values;    /* num_values entries; NULL when 0 */
    KIV_COL_INDEX num_values; /* the table's active column count */
    PSP_MEMTAG tag;
};
typedef struct _KIV_ROW_VALUE *KIV_ROW_VALUE;

/* The rows of a bulk insert into one table. */
struct _KIV_ROW_VALUE_ARRAY {
    KIV_ROW_VALUE *rv; /* num row values */
    SCH_TBL_INFO_C ti;
    uint32_t num;
    PSP_MEMTAG tag;
};
typedef struct _KIV_ROW_VALUE_ARRAY *KIV_ROW_VALUE_ARRAY;

/* The sort-column values of a member row in one reference: values[i] belongs
 * to the reference's sort column i. */
struct _KIV_SORT_VALUE {
    SCH_REF_INFO_C ri;
    KIV_VALUE *values; /* one per sort column; NULL without sort columns */
    PSP_MEMTAG tag;
};
typedef struct _KIV_SORT_VALUE *KIV_SORT_VALUE;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<_KIV_SEARCH_VAL>, "lives in tag memory");
static_assert(std::is_trivially_destructible_v<_KIV_ROW_VALUE>, "lives in tag memory");
static_assert(std::is_trivially_destructible_v<_KIV_ROW_VALUE_ARRAY>, "lives in tag memory");
static_assert(std::is_trivially_destructible_v<_KIV_SORT_VALUE>, "lives in tag memory");

#endif /* KIV_CORE_VALUE_STRUCTS_H */
