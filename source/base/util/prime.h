/*
 * prime.h - the smallest prime not below a number, for sizing hash tables.
 *
 * b_primeNextGreaterOrEqual sieves the primes up to a limit of about the
 * square root of 4n/3 with a sieve of Atkin (over a bit map of odd numbers,
 * PRIME_CTX) and then tries the odd candidates from n on by trial division
 * with those primes. All memory comes from and returns to the calling
 * thread's tag; the function is reentrant. The cost grows with the square
 * root of n: meant for table sizes, not for numbers near 2^64.
 */
#ifndef KIV_BASE_PRIME_H
#define KIV_BASE_PRIME_H

#include "base/containers/bitmap.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The sieve: bit k of bm stands for the odd number 2k + 1, so a limit L
 * takes (L + 1) / 2 bits. */
typedef struct PRIME_CTX {
    uint64_t limit;
    PSP_MEMTAG tag;
    B_BITMAP bm;
} PRIME_CTX;
typedef PRIME_CTX *B_PRIME;

/* The largest prime below 2^64. */
#define KIV_LARGEST_PRIME64 UINT64_C(18446744073709551557)

/* The smallest prime p >= number (2 for 0, 1 and 2). eRANGE when no such
 * prime fits in 64 bits (number above KIV_LARGEST_PRIME64), eNOMEMORY when
 * the sieve cannot be made, eINVNULLARG without an output. */
KIV_NODISCARD KIV_RETCODE b_primeNextGreaterOrEqual(uint64_t number, uint64_t *prime);

KIV_EXTERN_C_END

#endif /* KIV_BASE_PRIME_H */
