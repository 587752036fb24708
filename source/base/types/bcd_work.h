/*
 * bcd_work.h - the work forms of the DECIMAL arithmetic (bcd.cpp): 40-digit
 * work values and 80-digit raw values, their constants, and the work-path
 * operations that the fast paths on public operands (bcd_coef.cpp) and the
 * functions (bcd_functions.cpp) fall back on or build from.
 *
 * Internal to the types: nothing here is usable from C.
 */
#ifndef KIV_BASE_TYPES_BCD_WORK_H
#define KIV_BASE_TYPES_BCD_WORK_H

#include <array>
#include <cstddef>
#include <cstring>

#include "base/types/bcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace kiv::bcd {

// ---- work forms ------------------------------------------------------------

constexpr int kPubDigits = KIV_BCD_MAXPREC; // digits of a public value
constexpr int kWorkDigits = 40;             // digits of a work value
constexpr int kDWorkDigits = 80;            // digits of a raw sum or product
constexpr int kPubLow = -32;                // lowest digit position of a public value
constexpr int kWorkLow = -40;               // lowest digit position of a work value

constexpr uint8_t kFlagLoss = KIV_BCD_FLAG_PRECISIONLOSS;
constexpr uint8_t kFlagRange = KIV_BCD_FLAG_RANGE;
constexpr uint8_t kFlagDivBy0 = KIV_BCD_FLAG_DIVBY0;
constexpr uint8_t kFlagUnderflow = KIV_BCD_FLAG_UNDERFLOW;
constexpr uint8_t kFlagNoMem = KIV_BCD_FLAG_NOMEMORY;
constexpr uint8_t kFlagNan = KIV_BCD_FLAG_NAN;
constexpr uint8_t kFlagFail = kFlagRange | kFlagDivBy0 | kFlagNan; // flags that end a computation
constexpr uint8_t kFlagPublic = 0x3F;                              // flags a public value may carry
constexpr uint8_t kFlagSticky = 0x80;                              // work values only: non-zero digits were cut

// Newton steps of the reciprocal: the seed has seven digits and each step
// doubles them, so four steps reach 40; the cap only guards against two
// truncated iterates chasing each other.
constexpr int kNewtonCap = 12;
// Steps of the final exactness check of a quotient or root; the candidate is
// off by a few units of its last digit at most.
constexpr int kFixCap = 64;
// Terms of a series; every series here converges long before.
constexpr int kSeriesCap = 400;

// Same four leading fields as KIV_BCD_T; data[0] is a carry digit, data[1]
// up to data[prec] the digits, most significant first. The value is
// 0.d1 d2 ... dprec * 10^exp.
template <int N>
struct Bcd {
    uint8_t prec;
    int8_t exp;
    uint8_t flags;
    int8_t sign;
    uint8_t data[static_cast<size_t>(N) + 1];
};
using WORK_BCD = Bcd<kWorkDigits>;
using DWORK_BCD = Bcd<kDWorkDigits>;
static_assert(sizeof(Bcd<kPubDigits>) == sizeof(KIV_BCD_T));
static_assert(sizeof(KIV_BCD_T) == 37 && sizeof(WORK_BCD) == 45 && sizeof(DWORK_BCD) == 85);

// Read-only digits of a value: digit i (1..prec) stands for position exp - i.
struct View {
    const uint8_t *d;
    int prec;
    int exp;
};

template <int N>
View view(const Bcd<N> &v) {
    return {v.data, v.prec, v.exp};
}

inline int digitAt(const View &v, int pos) {
    const int i = v.exp - pos;
    return (i >= 1 && i <= v.prec) ? v.d[i] : 0;
}

template <int N>
void clear(Bcd<N> &v, uint8_t flags) {
    std::memset(&v, 0, sizeof v);
    v.flags = flags;
    v.sign = 1;
}

// ---- constants ---------------------------------------------------------------

constexpr WORK_BCD mk(const char *digits, int exp, uint8_t flags) {
    WORK_BCD v{};
    int n = 0;
    while (digits[n] != '\0') {
        v.data[n + 1] = static_cast<uint8_t>(digits[n] - '0');
        ++n;
    }
    v.prec = static_cast<uint8_t>(n);
    v.exp = static_cast<int8_t>(exp);
    v.flags = flags;
    v.sign = 1;
    return v;
}

constexpr WORK_BCD c_1 = mk("1", 1, 0);
constexpr WORK_BCD c_1_2 = mk("5", 0, 0);
constexpr WORK_BCD c_2 = mk("2", 1, 0);
constexpr WORK_BCD kTen = mk("10", 2, 0);
constexpr WORK_BCD c_2_3 = mk("6666666666666666666666666666666666666667", 0, kFlagLoss);
constexpr WORK_BCD c_4_3 = mk("1333333333333333333333333333333333333333", 1, kFlagLoss);
constexpr WORK_BCD c_ln2 = mk("6931471805599453094172321214581765680755", 0, kFlagLoss);
constexpr WORK_BCD c_ln10 = mk("2302585092994045684017991454684364207601", 1, kFlagLoss);
constexpr WORK_BCD c_1_ln10 = mk("4342944819032518276511289189166050822944", 0, kFlagLoss);
constexpr WORK_BCD c_pi = mk("3141592653589793238462643383279502884197", 1, kFlagLoss);
constexpr WORK_BCD c_2pi = mk("6283185307179586476925286766559005768394", 1, kFlagLoss);
constexpr WORK_BCD c_e = mk("2718281828459045235360287471352662497757", 1, kFlagLoss);
using u128 = unsigned __int128;

// ---- the work path (bcd.cpp) --------------------------------------------------

int ucompare(const View &a, const View &b);
void normalizeWork(WORK_BCD &w);
bool isZero(const WORK_BCD &w);
bool sameValue(const WORK_BCD &a, const WORK_BCD &b);
WORK_BCD failed(uint8_t flags);
WORK_BCD magnitude(WORK_BCD w);
WORK_BCD negated(WORK_BCD w);
WORK_BCD work_add(const WORK_BCD &a, const WORK_BCD &b);
WORK_BCD work_sub(const WORK_BCD &a, const WORK_BCD &b);
WORK_BCD work_mult(const WORK_BCD &a, const WORK_BCD &b);
WORK_BCD work_div(const WORK_BCD &l, const WORK_BCD &d);
WORK_BCD work_reciprocal(const WORK_BCD &x);
WORK_BCD workDivSmall(const WORK_BCD &a, uint32_t k);
WORK_BCD workTrunc(const WORK_BCD &a);
bool hasFraction(const WORK_BCD &a);
// The square root's candidate s made the exact truncation of sqrt(x).
void fixSquareRoot(WORK_BCD &s, const WORK_BCD &x);
bool roundsUp(KIV_BCD_ROUNDING_MODE mode, int dropped, bool further, bool lastOdd, int sign);
void checkDigits(const KIV_BCD_T &v);
// Rounds a work value to at most 32 digits, none below 10^-32, and stores it.
KIV_RETCODE assign_result(WORK_BCD w, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res);
bool validPublic(const KIV_BCD_T *p);
// A public operand as a work value. A malformed one (more than 32 digits or
// a digit above 9) is not a number.
WORK_BCD load(const KIV_BCD_T *p);
WORK_BCD loadInt(int64_t v);

template <class Op>
KIV_RETCODE unary(const KIV_BCD_T *x, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, Op op) {
    return assign_result(op(load(x)), mode, res);
}

template <class Op>
KIV_RETCODE binary(const KIV_BCD_T *l, const KIV_BCD_T *r, KIV_BCD_ROUNDING_MODE mode, KIV_BCD_T *res, Op op) {
    return assign_result(op(load(l), load(r)), mode, res);
}

} // namespace kiv::bcd

#endif /* KIV_BASE_TYPES_BCD_WORK_H */
