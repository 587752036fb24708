/*
 * blob_structs.h - the records of large-object columns: a blob position
 * (BLOB_INFO, one per cursor and column, kept in the handle's btBlobInfo),
 * the context of a column's blob index (BLOB_INDEX_INFO), the origins of a
 * seek and what the whole-structure checker saw.
 *
 * A large-object column keeps its content in its own blob drawer as chunk
 * items of at most BLOB_CHUNK_UNITS units (bytes for KIV_BLOB, UTF-8
 * characters for the character types), found through a B-tree of
 * (row slot, chunk sequence) entries in the same drawer.
 *
 * Records only; plain (trivially destructible) so that they live in tag
 * memory. C++ only.
 */
#ifndef KIV_CORE_BLOB_STRUCTS_H
#define KIV_CORE_BLOB_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/cursor_structs.h"
#include "core/db_structs.h"

KIV_EXTERN_C_BEGIN

/* Units one chunk holds: chunk k holds units k * 4000 to (k + 1) * 4000 - 1,
 * and every chunk of a blob but the last is full. */
#define BLOB_CHUNK_UNITS 4000u

/* Where a seek's offset counts from. */
typedef enum BLOB_ORIGIN_E { B_START = 0, B_CURRENT = 1, B_END = 2 } BLOB_ORIGIN;

/* A blob position: the (cursor, column) it belongs to, the row and union
 * member it is bound to (dbi NULL: unbound), the position and size in units
 * and whether the column is not NULL. Lives in the handle's tag. */
typedef struct BLOB_INFO_S {
    CURSOR_HEAD *cursor; /* may be NULL: the handle's own position */
    SCH_COL_INFO_C ci;
    KIV_SLOT slot;
    uint64_t pos;
    uint64_t size;
    KIV_HAS_VALUE_T hasValue;
    DB_INSTANCE *dbi;
} BLOB_INFO;

/* The context of a column's blob-index operation table in one member. */
typedef struct BLOB_INDEX_INFO_S {
    SCH_COL_INFO_C ci;
    DB_INSTANCE *dbi;
} BLOB_INDEX_INFO;

/* The found context of a blob-index search: rowSlot the row sought; found
 * tells that the entry shown belongs to it, with its sequence and chunk. */
typedef struct BLOB_INDEX_FOUND_S {
    KIV_SLOT rowSlot;
    uint64_t seq;
    KIV_SLOT chunkSlot;
    KIV_BOOL_T found;
} BLOB_INDEX_FOUND;

/* What the whole-structure checker saw of a column's blobs. */
typedef struct BLOB_CHECK_INFO_S {
    uint64_t entries; /* index entries, one per chunk */
    uint64_t blobs;   /* rows with at least one chunk */
    uint64_t units;   /* units in all chunks */
} BLOB_CHECK_INFO;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<BLOB_INFO>);

#endif /* KIV_CORE_BLOB_STRUCTS_H */
