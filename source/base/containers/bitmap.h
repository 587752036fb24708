/*
 * bitmap.h - a fixed-size map of bits in 32-bit chunks.
 *
 * Bit i lives in chunk i / 32 at bit i mod 32, least significant first. The
 * map is created zeroed from a memory tag for a given number of bits and
 * never grows; a bit index at or beyond the size is refused (nothing changes
 * and the answer is false), so no caller can write past the chunks. The prime
 * sieve (prime.h) keeps its odd numbers in one.
 */
#ifndef KIV_BASE_BITMAP_H
#define KIV_BASE_BITMAP_H

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef struct BITMAP_CTX {
    uint32_t *data;     /* numChunks chunks; NULL for a map of no bits */
    uint64_t size;      /* number of bits */
    uint64_t numChunks; /* (size + 31) / 32 */
    PSP_MEMTAG tag;     /* where the record and the chunks live */
} BITMAP_CTX;
typedef BITMAP_CTX *B_BITMAP;

typedef enum KIV_BIT_OP_E { KIV_SET_BIT = 0, KIV_CLR_BIT = 1, KIV_NEG_BIT = 2 } KIV_BIT_OP;

/* A zeroed map of `size` bits on `tag`; eNOMEMORY (nothing kept) when the
 * tag cannot give it, eINVNULLARG without an output. */
KIV_NODISCARD KIV_RETCODE b_bmCreate(uint64_t size, PSP_MEMTAG tag, B_BITMAP *bm);
/* Frees the chunks and the record; NULL is ignored. */
void b_bmDestroy(B_BITMAP bm);

/* Sets, clears or inverts a bit and returns its old value; a bit at or
 * beyond the size (or a NULL map) changes nothing and gives KIV_FALSE. */
KIV_BOOL_T setOrClearBit(B_BITMAP bm, KIV_BIT_OP op, uint64_t bit);
KIV_BOOL_T b_bmSetBit(B_BITMAP bm, uint64_t bit);
KIV_BOOL_T b_bmClearBit(B_BITMAP bm, uint64_t bit);
KIV_BOOL_T b_bmNegateBit(B_BITMAP bm, uint64_t bit);
/* The bit's value; KIV_FALSE beyond the size. */
KIV_BOOL_T b_bmTestBit(B_BITMAP bm, uint64_t bit);
/* How many bits are set. */
uint64_t b_bmCount(B_BITMAP bm);

KIV_EXTERN_C_END

#endif /* KIV_BASE_BITMAP_H */
