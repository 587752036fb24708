// prime.cpp - the smallest prime not below a number (prime.h).
//
// The primes up to L = isqrt(4 * floor((n + 2) / 3)) are sieved with the
// sieve of Atkin over a bit map of odd numbers; every composite candidate
// below (L + 1)^2 (which is above 4n/3, beyond the next prime after n) has a
// prime factor among them, so trial division finds the answer. The limit and
// the candidates are computed without overflow up to the largest 64-bit
// prime; above it there is no answer.
#include "base/util/prime.h"

#include <cmath>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// The integer square root of v.
uint64_t isqrt(unsigned __int128 v) {
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
    while (static_cast<unsigned __int128>(r) * r > v) --r;
    while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
    return r;
}

// The sieve context and its bit map on the calling thread's tag.
class Sieve {
  public:
    Sieve() = default;
    ~Sieve() {
        if (ctx_ == nullptr) return;
        b_bmDestroy(ctx_->bm);
        PSP_FREE_MEM(ctx_, ctx_->tag);
    }
    Sieve(const Sieve &) = delete;
    Sieve &operator=(const Sieve &) = delete;

    KIV_RETCODE create(uint64_t limit) {
        ctx_ = kiv::tagNew<PRIME_CTX>(PSP_TAG_THREAD);
        if (ctx_ == nullptr) return eNOMEMORY;
        ctx_->limit = limit;
        ctx_->tag = PSP_TAG_THREAD;
        return b_bmCreate((limit + 1) / 2, PSP_TAG_THREAD, &ctx_->bm);
    }

    // Sieve of Atkin up to the limit; bit k stands for 2k + 1.
    void run() {
        const uint64_t limit = ctx_->limit;
        const B_BITMAP bm = ctx_->bm;
        const uint64_t s = isqrt(limit);
        for (uint64_t x = 1; x <= s; ++x) {
            for (uint64_t y = 1; y <= s; ++y) {
                const uint64_t xx = x * x, yy = y * y;
                uint64_t v = 4 * xx + yy;
                if (v <= limit && (v % 12 == 1 || v % 12 == 5)) (void)b_bmNegateBit(bm, v / 2); // old value unused
                v = 3 * xx + yy;
                if (v <= limit && v % 12 == 7) (void)b_bmNegateBit(bm, v / 2);
                if (x > y) {
                    v = 3 * xx - yy;
                    if (v <= limit && v % 12 == 11) (void)b_bmNegateBit(bm, v / 2);
                }
            }
        }
        // Multiples of squares of primes are not prime; only their odd
        // multiples are in the map.
        for (uint64_t r = 5; r <= s; r += 2) {
            if (b_bmTestBit(bm, r / 2) == KIV_FALSE) continue;
            const uint64_t square = r * r;
            for (uint64_t m = square; m <= limit; m += 2 * square) (void)b_bmClearBit(bm, m / 2);
        }
        (void)b_bmSetBit(bm, 3 / 2); // beyond a map of one bit (limit 2) it is ignored
    }

    const PRIME_CTX *ctx() const { return ctx_; }

  private:
    PRIME_CTX *ctx_ = nullptr;
};

// An array of numbers on the calling thread's tag.
class Primes {
  public:
    ~Primes() {
        if (p_ != nullptr) PSP_FREE_MEM(p_, PSP_TAG_THREAD);
    }
    KIV_RETCODE collect(const PRIME_CTX *sieve) {
        const uint64_t count = b_bmCount(sieve->bm) + 1;
        if (count > SIZE_MAX / sizeof(uint64_t)) return eNOMEMORY;
        p_ = kiv::tagNewArray<uint64_t>(PSP_TAG_THREAD, static_cast<size_t>(count), PSP_MEM_PLAIN);
        if (p_ == nullptr) return eNOMEMORY;
        p_[n_++] = 2;
        // The bit of 1 is never set, so the odd primes are the count less one.
        for (uint64_t odd = 3; odd <= sieve->limit; odd += 2) {
            if (b_bmTestBit(sieve->bm, odd / 2) == KIV_FALSE) continue;
            KIV_ASSERT(n_ < count);
            p_[n_++] = odd;
        }
        return sOKAY;
    }
    // Whether an odd candidate has none of the odd primes as a factor. The
    // primes beyond its square root need no trying: a composite has a factor
    // at or below it.
    bool coprime(uint64_t candidate) const {
        for (uint64_t i = 1; i < n_; ++i) {
            const uint64_t p = p_[i];
            if (static_cast<unsigned __int128>(p) * p > candidate) return true;
            if (candidate % p == 0) return false;
        }
        return true;
    }

  private:
    uint64_t *p_ = nullptr;
    uint64_t n_ = 0;
};

} // namespace

extern "C" {

KIV_RETCODE b_primeNextGreaterOrEqual(uint64_t number, uint64_t *prime) {
    if (prime == nullptr) return eINVNULLARG;
    if (number <= 2) {
        *prime = 2;
        return sOKAY;
    }
    if (number > KIV_LARGEST_PRIME64) return eRANGE;
    // (number + 2) / 3 without overflow, and four times it in 128 bits.
    const uint64_t third = number / 3 + (number % 3 + 2) / 3;
    const uint64_t limit = isqrt(static_cast<unsigned __int128>(third) * 4);

    Primes primes;
    {
        Sieve sieve;
        KIV_TRY(sieve.create(limit));
        sieve.run();
        KIV_TRY(primes.collect(sieve.ctx()));
    }
    uint64_t candidate = number | 1;
    while (!primes.coprime(candidate)) candidate += 2;
    *prime = candidate;
    return sOKAY;
}

} // extern "C"
