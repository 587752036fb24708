/*
 * psp_random.h - the engine's random-number generator: MT19937 (the
 * Mersenne Twister with the parameters of its reference implementation), so
 * that a seed always gives the same sequence on every platform.
 *
 * A generator made with its own mutex may be shared by threads; one made
 * without belongs to a single thread.
 */
#ifndef KIV_PSP_RANDOM_H
#define KIV_PSP_RANDOM_H

#include "psptypes.h"

KIV_EXTERN_C_BEGIN

#define PSP_RAND_STATE_WORDS 624
/* Seed used when a generator is created with seed 0. */
#define PSP_RAND_DEFAULT_SEED 0x8DF1337Cu

typedef struct PSP_RAND_CTX {
    uint32_t *curr; /* next word of MT to hand out */
    uint32_t *end;  /* one past the last state word */
    PSP_SEM sem;    /* the generator's mutex, or PSP_SEM_INVALID */
    uint32_t MT[PSP_RAND_STATE_WORDS + 1];
} PSP_RAND_CTX;

typedef PSP_RAND_CTX *PSP_RAND;

/* NULL when memory or the mutex cannot be had. A seed of 0 selects
 * PSP_RAND_DEFAULT_SEED. */
KIV_EXPORT PSP_RAND psp_randCreate(uint32_t seed);
KIV_EXPORT PSP_RAND psp_randCreateNoSem(uint32_t seed);
PSP_RAND psp_randCreateEx(uint32_t seed, KIV_BOOL_T bUseSem);
/* Reseeds; here 0 is a seed like any other. */
KIV_EXPORT void psp_randResetSeed(PSP_RAND randCtx, uint32_t seed);

KIV_EXPORT uint32_t psp_randGetUInt32(PSP_RAND randCtx);
/* The low 31 bits of the next output. */
int32_t psp_randGet(PSP_RAND randCtx);
/* Two outputs, the first in the high half. */
KIV_EXPORT uint64_t psp_randGetUInt64(PSP_RAND randCtx);
/* The next output times 2^-32: 0 up to but excluding 1. */
KIV_EXPORT double psp_randGetDouble(PSP_RAND randCtx);

KIV_EXPORT void psp_randDestroy(PSP_RAND randCtx);

KIV_EXTERN_C_END

#endif /* KIV_PSP_RANDOM_H */
