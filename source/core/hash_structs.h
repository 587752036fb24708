/*
 * hash_structs.h - the records of the hash index: the context one key's
 * operations run with (HASH_INFO: the key, the member, the global depth as
 * last read and the code hook of the tests), a position in the index
 * (HASH_CURR) and what the whole-index checker saw (HASH_CHECK_INFO).
 *
 * A hash key's drawer is an extendible hash: buckets of at most 31 entries,
 * addressed by the bit-reversed 64-bit hash code r of the key value. A
 * bucket of local depth d in slot s holds the codes whose r agrees with
 * s - 1 in its low d bits; there is no directory, so the slot of r at
 * global depth D is (r AND (2^D - 1)) + 1, and when that slot does not
 * exist the bucket is its nearest existing ancestor (the slot with the
 * highest set bit of s - 1 cleared, and so on down to slot 1 or 2).
 *
 * Records only, plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_HASH_STRUCTS_H
#define KIV_CORE_HASH_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/db_structs.h"
#include "core/item_structs.h"

KIV_EXTERN_C_BEGIN

/* A bucket of this depth is never split: a deeper one would need a slot
 * number of more than 64 bits. */
#define HASH_MAX_DEPTH 63
/* Slots of the two buckets every hash drawer starts with (depth 1). */
#define HASH_FIRST_BUCKET 1
#define HASH_SECOND_BUCKET 2
/* The longest candidate chain of a slot: one per bit of s - 1. */
#define HASH_MAX_CANDIDATES 63

/* Replaces a hash code. Tests only: a weak function put here forces
 * collisions and deep splits; the engine leaves it NULL. It must be a
 * function of the code alone while the drawer lives, as stored entries keep
 * the codes it gave. */
typedef uint64_t (*HASH_CODE_HOOK)(uint64_t code, void *hook_ctx);

/* The context of one hash key's operations in one union member. depth is
 * the global depth as last read from item zero (0: not yet read); it is
 * read again when a bucket shows it stale. */
typedef struct HASH_INFO_S {
    SCH_KEY_INFO_C ki;
    DB_INSTANCE *dbi;
    uint32_t depth;
    HASH_CODE_HOOK code_hook; /* tests only; NULL */
    void *hook_ctx;
} HASH_INFO;

/* A key currency's position in a hash index: the row slot, the bucket's
 * slot, the entry's index in the bucket and the row slot's index in the
 * entry. Valid while the bucket is unchanged. */
typedef struct HASH_CURR_S {
    KIV_SLOT slot;
    KIV_SLOT bucketSlot;
    uint32_t entry;
    uint32_t identry;
} HASH_CURR;

/* What the whole-index checker saw of a sound index. */
typedef struct HASH_CHECK_INFO_S {
    uint64_t buckets;
    uint64_t entries;
    uint32_t globalDepth;
    uint32_t deepest; /* the largest local depth */
    KIV_SLOT highest; /* the highest bucket slot */
} HASH_CHECK_INFO;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<HASH_INFO> && std::is_trivially_destructible_v<HASH_CURR>);

#endif /* KIV_CORE_HASH_STRUCTS_H */
