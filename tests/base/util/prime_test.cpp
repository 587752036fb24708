// prime_test.cpp - the smallest prime not below a number: every number up to
// a bound against a plain sieve, large numbers against a Miller-Rabin test,
// the end of the 64-bit range, and a failed allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "kivtest.h"
#include "base/util/prime.h"

namespace {

uint64_t next(uint64_t n) {
    uint64_t p = 0;
    EXPECT_EQ(sOKAY, b_primeNextGreaterOrEqual(n, &p)) << n;
    return p;
}

// ---- the oracle: a deterministic Miller-Rabin test for 64-bit numbers ------

uint64_t mulmod(uint64_t a, uint64_t b, uint64_t m) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

uint64_t powmod(uint64_t b, uint64_t e, uint64_t m) {
    uint64_t r = 1;
    for (b %= m; e != 0; e >>= 1, b = mulmod(b, b, m))
        if (e & 1) r = mulmod(r, b, m);
    return r;
}

bool isPrime(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t p : {2u, 3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u}) {
        if (n % p == 0) return n == p;
    }
    uint64_t d = n - 1;
    int s = 0;
    for (; d % 2 == 0; d /= 2) ++s;
    for (uint64_t a : {2u, 3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u}) {
        uint64_t x = powmod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) {
            x = mulmod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

TEST(Prime, DocumentedValues) {
    const struct {
        uint64_t n, p;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 5}, {9, 11}, {14, 17}, {100, 101}, {1000000, 1000003}};
    for (const auto &c : cases) EXPECT_EQ(c.p, next(c.n)) << c.n;
}

// Every number up to a bound, against a sieve of Eratosthenes: the small
// sieve limits (1, 2, 3, 7, ...), the squares of the sieved primes and every
// gap between primes in the range.
TEST(Prime, EveryNumberUpToABound) {
    constexpr uint64_t kBound = 60000;
    constexpr uint64_t kSieve = kBound + 100;
    std::vector<bool> composite(kSieve + 1, false);
    for (uint64_t i = 2; i * i <= kSieve; ++i)
        if (!composite[i])
            for (uint64_t j = i * i; j <= kSieve; j += i) composite[j] = true;
    uint64_t expected = kSieve;
    std::vector<uint64_t> nextPrime(kBound + 1);
    for (uint64_t n = kSieve; n-- > 0;) {
        if (n >= 2 && !composite[n]) expected = n;
        if (n <= kBound) nextPrime[n] = n < 2 ? 2 : expected;
    }
    for (uint64_t n = 0; n <= kBound; ++n) {
        uint64_t p = 0;
        ASSERT_EQ(sOKAY, b_primeNextGreaterOrEqual(n, &p)) << n;
        ASSERT_EQ(nextPrime[n], p) << n;
    }
}

// Large numbers: the answer is prime and no number between is.
TEST(Prime, LargeNumbers) {
    const uint64_t values[] = {
        UINT64_C(1000000000),       UINT64_C(2147483647),   UINT64_C(4294967291),    UINT64_C(4294967292),
        UINT64_C(4294967296),       UINT64_C(999999999989), UINT64_C(1000000000000), UINT64_C(1) << 40,
        UINT64_C(1693182318746372), // just past a prime followed by a gap of 1132
        UINT64_C(10000000000000),
    };
    for (uint64_t n : values) {
        SCOPED_TRACE(n);
        const uint64_t p = next(n);
        EXPECT_TRUE(isPrime(p));
        for (uint64_t c = n; c < p; ++c) ASSERT_FALSE(isPrime(c)) << c;
    }
    EXPECT_EQ(UINT64_C(4294967311), next(UINT64_C(4294967292)));
    EXPECT_EQ(UINT64_C(1000000000039), next(UINT64_C(1000000000000)));
    EXPECT_EQ(UINT64_C(1693182318747503), next(UINT64_C(1693182318746372)));
}

// Above the largest 64-bit prime there is no answer.
TEST(Prime, EndOfTheRange) {
    EXPECT_TRUE(isPrime(KIV_LARGEST_PRIME64));
    for (uint64_t n = KIV_LARGEST_PRIME64 + 1; n != 0; ++n) ASSERT_FALSE(isPrime(n)) << n;
    uint64_t p = 7;
    EXPECT_EQ(eRANGE, b_primeNextGreaterOrEqual(KIV_LARGEST_PRIME64 + 1, &p));
    EXPECT_EQ(eRANGE, b_primeNextGreaterOrEqual(UINT64_MAX, &p));
    EXPECT_EQ(7u, p);
    EXPECT_EQ(eINVNULLARG, b_primeNextGreaterOrEqual(10, nullptr));
}

// The sieve and the array of primes come from the calling thread's tag; a
// failure of either is eNOMEMORY and leaves nothing behind.
TEST(PrimeFaults, FailedAllocationLeavesNothingBehind) {
    kivtest::FaultCase c;
    c.name = "PrimeNextGreaterOrEqual";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto prime = std::make_shared<uint64_t>(0);
        return kivtest::FaultSubject{[prime] { return b_primeNextGreaterOrEqual(1000000, prime.get()); },
                                     [prime] { return std::to_string(*prime); },
                                     {},
                                     prime};
    };
    kivtest::runFaultLoop(c);
}

} // namespace
