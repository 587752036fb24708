// random.cpp - the MT19937 random-number generator.
//
// The whole 624-word state is regenerated at once when it runs out (and right
// after seeding), then handed out word by word through the tempering step.
// A generator created with a mutex holds it around seeding and drawing, so
// that threads sharing the generator each get distinct outputs of the one
// sequence.
#include "psp/psp_internal.h"
#include "psp/psp_lock.h"

namespace {

constexpr int kN = PSP_RAND_STATE_WORDS;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

void regenerate(PSP_RAND r) {
    uint32_t *mt = r->MT;
    for (int i = 0; i < kN; ++i) {
        const uint32_t y = (mt[i] & kUpperMask) | (mt[(i + 1) % kN] & kLowerMask);
        mt[i] = mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    r->curr = mt;
}

void seedLocked(PSP_RAND r, uint32_t seed) {
    uint32_t *mt = r->MT;
    mt[0] = seed;
    for (uint32_t i = 1; i < kN; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
    r->end = mt + kN;
    regenerate(r);
}

uint32_t drawLocked(PSP_RAND r) {
    if (r->curr == r->end) regenerate(r);
    uint32_t y = *r->curr++;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

} // namespace

extern "C" {

PSP_RAND psp_randCreateEx(uint32_t seed, KIV_BOOL_T bUseSem) {
    auto *r = static_cast<PSP_RAND>(
        psp_getMem(sizeof(PSP_RAND_CTX), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__));
    if (r == nullptr) return nullptr;
    r->sem = PSP_SEM_INVALID;
    if (bUseSem) {
        r->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (r->sem == PSP_SEM_INVALID) {
            psp_freeMem(r, PSP_TAG_GLOBAL, __FILE__, __LINE__);
            return nullptr;
        }
    }
    psp_randResetSeed(r, seed != 0 ? seed : PSP_RAND_DEFAULT_SEED);
    return r;
}

KIV_EXPORT PSP_RAND psp_randCreate(uint32_t seed) { return psp_randCreateEx(seed, KIV_TRUE); }

KIV_EXPORT PSP_RAND psp_randCreateNoSem(uint32_t seed) { return psp_randCreateEx(seed, KIV_FALSE); }

KIV_EXPORT void psp_randResetSeed(PSP_RAND randCtx, uint32_t seed) {
    kiv::psp::SemLock lock(randCtx->sem, kiv::psp::LockRank::PspRandom);
    seedLocked(randCtx, seed);
}

KIV_EXPORT uint32_t psp_randGetUInt32(PSP_RAND randCtx) {
    kiv::psp::SemLock lock(randCtx->sem, kiv::psp::LockRank::PspRandom);
    return drawLocked(randCtx);
}

int32_t psp_randGet(PSP_RAND randCtx) { return static_cast<int32_t>(psp_randGetUInt32(randCtx) & 0x7FFFFFFFu); }

KIV_EXPORT uint64_t psp_randGetUInt64(PSP_RAND randCtx) {
    // Both halves under one hold, so a shared generator gives consecutive
    // outputs to one caller.
    kiv::psp::SemLock lock(randCtx->sem, kiv::psp::LockRank::PspRandom);
    const uint64_t high = drawLocked(randCtx);
    return (high << 32) | drawLocked(randCtx);
}

KIV_EXPORT double psp_randGetDouble(PSP_RAND randCtx) {
    return static_cast<double>(psp_randGetUInt32(randCtx)) * (1.0 / 4294967296.0);
}

KIV_EXPORT void psp_randDestroy(PSP_RAND randCtx) {
    if (randCtx == nullptr) return;
    if (randCtx->sem != PSP_SEM_INVALID) psp_syncDelete(randCtx->sem);
    psp_freeMem(randCtx, PSP_TAG_GLOBAL, __FILE__, __LINE__);
}

} // extern "C"
