/*
 * compare.cpp - three-way comparison of expression values and the
 * relational predicates built on it.
 *
 * Values compare by what they hold, never by a difference: subtracting
 * would let overflow flip the order (INT64_MIN against 1) and leave pairs
 * without a subtraction rule equal. Integers of any signedness compare as
 * exact integers, an integer against a floating value exactly (no rounding
 * of either), a decimal against an integer or another decimal by the
 * decimal order and against a floating value by the exact decimal
 * expansion of the double. NaN sorts after every number and equals NaN;
 * -0.0 equals 0.0.
 *
 * Values of unrelated kinds order by kind, so that a < b and b > a always
 * agree: NULL first, then numbers, dates and times, UUIDs, binary data,
 * text, and values without an order of their own last (those compare 0
 * among themselves). Text against a date, time or timestamp is read as
 * that type first, whichever side it is on.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "kivbcd.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/values/value_ops.h"
#include "base/types/typeinfo.h"

namespace {

using Int128 = __int128;

enum class Kind { Null, Number, DateTime, Uuid, Binary, Text, Other };

Kind kindOf(const KIV_VALUE *v) {
    if (v->status == vsNULL || v->type == KIV_NOVAL) return Kind::Null;
    switch (v->type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
            // The wide kinds are held as UTF-8 too: they order as their text.
            return Kind::Text;
        case KIV_BINARY:
        case KIV_VARBINARY:
            return Kind::Binary;
        case KIV_UUID:
            return Kind::Uuid;
        default:
            break;
    }
    const EXPR_TYPE c = valXType(v->type);
    if (c >= E_INT8 && c <= E_BCD) return Kind::Number;
    if (c >= E_DATE && c <= E_TIMESTTZ) return Kind::DateTime;
    return Kind::Other;
}

int16_t sign3(int c) { return static_cast<int16_t>((c > 0) - (c < 0)); }

template <class T>
int16_t order(const T &a, const T &b) {
    return static_cast<int16_t>((b < a) - (a < b));
}

/* Absent payload pointers: two absent ones are equal, an absent one first. */
bool absentOrder(const void *a, const void *b, int16_t *out) {
    if (a != nullptr && b != nullptr) return false;
    *out = a == b ? 0 : (a == nullptr ? -1 : 1);
    return true;
}

/* ---- numbers ------------------------------------------------------------------- */

bool isIntegral(EXPR_TYPE c) { return c >= E_INT8 && c <= E_UINT64; }

Int128 exactInt(EXPR_TYPE c, const NORM_VAL &n) {
    return c == E_UINT64 ? static_cast<Int128>(n.uv) : static_cast<Int128>(n.bv);
}

/* An integer within [-2^63, 2^64) against a double, exactly. */
int16_t intAgainstDouble(Int128 i, double d) {
    if (std::isnan(d)) return -1;
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr double kMinusTwo63 = -9223372036854775808.0;
    if (d >= kTwo64) return -1;
    if (d < kMinusTwo63) return 1;
    const double t = std::trunc(d); // within the range above: exact in 128 bits
    const Int128 ti = static_cast<Int128>(t);
    if (i != ti) return order(i, ti);
    const double frac = d - t; // exact
    return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

int16_t doubles(double a, double b) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb) return static_cast<int16_t>(na - nb);
    return order(a, b);
}

/* A nonzero finite number as sign, significant digits (no leading or
 * trailing zeros) and e with value = 0.digits * 10^e. */
struct Decimal {
    int sign = 0; // 0 for zero
    int e = 0;
    char digits[800];
    size_t n = 0;
};

void trimTrailing(Decimal *d) {
    while (d->n > 0 && d->digits[d->n - 1] == '0') --d->n;
    if (d->n == 0) d->sign = 0;
}

Decimal decimalOfBcd(const KIV_BCD_T &b) {
    Decimal d;
    int e = b.exp;
    bool leading = true;
    for (int i = 1; i <= b.prec && i <= KIV_BCD_MAXPREC; ++i) {
        if (leading && b.data[i] == 0) {
            --e;
            continue;
        }
        leading = false;
        d.digits[d.n++] = static_cast<char>('0' + b.data[i]);
    }
    d.sign = b.sign < 0 ? -1 : 1;
    d.e = e;
    trimTrailing(&d);
    return d;
}

Decimal decimalOfDouble(double v) {
    Decimal d;
    if (v == 0.0) return d;
    char text[840];
    // Scientific with 780 fraction digits shows every digit of a double.
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 780);
    KIV_ASSERT(r.ec == std::errc());
    const std::string_view s(text, static_cast<size_t>(r.ptr - text));
    size_t i = 0;
    d.sign = 1;
    if (s[i] == '-') {
        d.sign = -1;
        ++i;
    }
    for (; i < s.size() && s[i] != 'e'; ++i)
        if (s[i] != '.') d.digits[d.n++] = s[i];
    int exp10 = 0;
    std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
    d.e = exp10 + 1;
    trimTrailing(&d);
    return d;
}

int16_t decimals(const Decimal &a, const Decimal &b) {
    if (a.sign != b.sign) return order(a.sign, b.sign);
    if (a.sign == 0) return 0;
    int16_t mag = 0;
    if (a.e != b.e) {
        mag = order(a.e, b.e);
    } else {
        const int c = memcmp(a.digits, b.digits, a.n < b.n ? a.n : b.n);
        mag = c != 0 ? sign3(c) : order(a.n, b.n);
    }
    return static_cast<int16_t>(mag * a.sign);
}

int16_t bcdAgainst(const KIV_BCD_T *bcd, EXPR_TYPE c, const NORM_VAL &n) {
    if (isIntegral(c)) {
        KIV_BCD_T other;
        if (c == E_UINT64) {
            (void)kiv_bcdFromUInt64(n.uv, &other); // exact
        } else {
            (void)kiv_bcdFromInt64(n.bv, &other); // exact
        }
        return static_cast<int16_t>(kiv_bcdCompare(bcd, &other));
    }
    if (std::isnan(n.dv)) return -1;
    if (std::isinf(n.dv)) return n.dv > 0 ? -1 : 1;
    return decimals(decimalOfBcd(*bcd), decimalOfDouble(n.dv));
}

int16_t numbers(const KIV_VALUE *l, const KIV_VALUE *r, EXPR_TYPE cl, EXPR_TYPE cr) {
    NORM_VAL a;
    NORM_VAL b;
    a.uv = 0;
    b.uv = 0;
    eeeNormType(cl, l, &a);
    eeeNormType(cr, r, &b);
    if (cl == E_BCD || cr == E_BCD) {
        // A decimal without its payload sorts first, as absent text does.
        const KIV_BCD_T *bl = cl == E_BCD ? l->vt.bcd : nullptr;
        const KIV_BCD_T *br = cr == E_BCD ? r->vt.bcd : nullptr;
        if ((cl == E_BCD && bl == nullptr) || (cr == E_BCD && br == nullptr)) {
            const bool absentL = cl == E_BCD && bl == nullptr;
            const bool absentR = cr == E_BCD && br == nullptr;
            return static_cast<int16_t>(absentR - absentL);
        }
        if (bl != nullptr && br != nullptr) return static_cast<int16_t>(kiv_bcdCompare(bl, br));
        if (bl != nullptr) return bcdAgainst(bl, cr, b);
        return static_cast<int16_t>(-bcdAgainst(br, cl, a));
    }
    if (isIntegral(cl) && isIntegral(cr)) return order(exactInt(cl, a), exactInt(cr, b));
    if (isIntegral(cl)) return intAgainstDouble(exactInt(cl, a), b.dv);
    if (isIntegral(cr)) return static_cast<int16_t>(-intAgainstDouble(exactInt(cr, b), a.dv));
    return doubles(a.dv, b.dv);
}

/* ---- text, binary, UUID ---------------------------------------------------------- */

int16_t texts(const KIV_VALUE *l, const KIV_VALUE *r) {
    int16_t absent = 0;
    if (absentOrder(l->vt.cv, r->vt.cv, &absent)) return absent;
    return sign3(strcmp(l->vt.cv, r->vt.cv)); // bytes as unsigned: UTF-8 code point order
}

int16_t binaries(const KIV_VALUE *l, const KIV_VALUE *r) {
    int16_t absent = 0;
    if (absentOrder(l->vt.pv, r->vt.pv, &absent)) return absent;
    const size_t n = l->len < r->len ? l->len : r->len;
    const int c = n > 0 ? memcmp(l->vt.pv, r->vt.pv, n) : 0;
    return c != 0 ? sign3(c) : order(l->len, r->len);
}

int16_t uuids(const KIV_VALUE *l, const KIV_VALUE *r) {
    int16_t absent = 0;
    if (absentOrder(l->vt.uuid, r->vt.uuid, &absent)) return absent;
    return sign3(memcmp(l->vt.uuid, r->vt.uuid, sizeof(KIV_UUID_T)));
}

/* ---- dates and times --------------------------------------------------------------- */

/* The text read as a value of the date's type, in hEee->mtag; false after a
 * failure went through eeeError. */
bool textAsDate(const KIV_VALUE *text, KIV_TYPE type, KIV_VALUE *out, EEE_DATA *hEee) {
    kiv_valueInit(out);
    const KIV_RETCODE rc = valConvert(out, text, type, 0, hEee->mtag, nullptr);
    if (rc < 0) {
        (void)eeeError(rc, nullptr, text->vt.cv, hEee);
        return false;
    }
    return true;
}

int16_t dateTimes(const KIV_VALUE *l, const KIV_VALUE *r, EEE_DATA *hEee) {
    KIV_VALUE converted;
    if (valIsNarrowText(r->type)) {
        if (!textAsDate(r, l->type, &converted, hEee)) return 0;
        return eeeDateCompare(l, &converted);
    }
    if (valIsNarrowText(l->type)) {
        if (!textAsDate(l, r->type, &converted, hEee)) return 0;
        return eeeDateCompare(&converted, r);
    }
    return eeeDateCompare(l, r);
}

struct DayTime {
    bool hasDay;
    bool hasTime;
    KIV_PACKED_DATE_T day;
    KIV_PACKED_TIME_T time;
};

DayTime dayTimeOf(const KIV_VALUE *v) {
    switch (v->type) {
        case KIV_DATE:
            return {true, false, v->vt.dtv, 0};
        case KIV_TIME:
            return {false, true, 0, v->vt.tmv};
        case KIV_TIMETZ:
            return {false, true, 0, v->vt.tmzv.time};
        case KIV_TIMESTAMP:
            return {true, true, v->vt.tsv.date, v->vt.tsv.time};
        case KIV_TIMESTAMPTZ:
            if (v->vt.tszv == nullptr) return {false, false, 0, 0};
            return {true, true, v->vt.tszv->date, v->vt.tszv->time};
        default:
            return {false, false, 0, 0};
    }
}

} // namespace

extern "C" int16_t eeeDateCompare(const KIV_VALUE *left, const KIV_VALUE *right) {
    KIV_ASSERT(left != nullptr && right != nullptr);
    const DayTime a = dayTimeOf(left);
    const DayTime b = dayTimeOf(right);
    const bool dateOnly = !a.hasTime || !b.hasTime;
    if (a.hasDay && b.hasDay) {
        if (a.day != b.day || dateOnly) return order(a.day, b.day);
        return order(a.time, b.time);
    }
    // A time against a time, or against a timestamp's time of day.
    if (a.hasTime && b.hasTime) return order(a.time, b.time);
    return 0;
}

extern "C" int16_t eeeCompare(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                              EEE_DATA *hEee) {
    KIV_ASSERT(left != nullptr && right != nullptr && hEee != nullptr);
    (void)mode; // comparison is exact: nothing is rounded
    if (left->status != vsNULL && right->status != vsNULL) {
        // Numbers first: the common case, decided on the classes alone.
        const EXPR_TYPE cl = valXType(left->type);
        const EXPR_TYPE cr = valXType(right->type);
        if (cl >= E_INT8 && cl <= E_BCD && cr >= E_INT8 && cr <= E_BCD) return numbers(left, right, cl, cr);
    }
    const Kind kl = kindOf(left);
    const Kind kr = kindOf(right);
    const bool dateAndText = (kl == Kind::DateTime && kr == Kind::Text && valIsNarrowText(right->type)) ||
                             (kr == Kind::DateTime && kl == Kind::Text && valIsNarrowText(left->type));
    if (dateAndText) return dateTimes(left, right, hEee);
    if (kl != kr) return order(static_cast<int>(kl), static_cast<int>(kr));
    switch (kl) {
        case Kind::Number:
            return numbers(left, right, valXType(left->type), valXType(right->type));
        case Kind::DateTime:
            return eeeDateCompare(left, right);
        case Kind::Text:
            return texts(left, right);
        case Kind::Binary:
            return binaries(left, right);
        case Kind::Uuid:
            return uuids(left, right);
        case Kind::Null:
        case Kind::Other:
            return 0;
    }
    return 0;
}

namespace {

bool truthOf(int32_t opcode, int16_t c) {
    switch (opcode) {
        case EEE_REL_EQ:
            return c == 0;
        case EEE_REL_NE:
            return c != 0;
        case EEE_REL_LT:
            return c < 0;
        case EEE_REL_LE:
            return c <= 0;
        case EEE_REL_GT:
            return c > 0;
        default:
            KIV_ASSERT(opcode == EEE_REL_GE);
            return c >= 0;
    }
}

/* Element i of an array of fixed-width elements, as a scalar. */
void elementOf(const KIV_VALUE *array, uint32_t i, size_t width, KIV_VALUE *out) {
    kiv_valueInitWithType(out, array->type);
    out->status = vsOKAY;
    memcpy(&out->vt, static_cast<const uint8_t *>(array->vt.pv) + static_cast<size_t>(i) * width, width);
}

/* Whether two arrays hold the same elements in the same order. */
bool arraysEqual(const KIV_VALUE *l, const KIV_VALUE *r, KIV_BCD_ROUNDING_MODE mode, EEE_DATA *hEee) {
    if (l->elts == 0 || r->elts == 0 || l->elts != r->elts) return false;
    const size_t wl = b_typeGetLength(l->type);
    const size_t wr = b_typeGetLength(r->type);
    if (wl == 0 || wl > sizeof(KIV_COLUMN) || wr == 0 || wr > sizeof(KIV_COLUMN)) return false;
    if (l->vt.pv == nullptr || r->vt.pv == nullptr) return l->vt.pv == r->vt.pv;
    for (uint32_t i = 0; i < l->elts; ++i) {
        KIV_VALUE a;
        KIV_VALUE b;
        elementOf(l, i, wl, &a);
        elementOf(r, i, wr, &b);
        if (eeeCompare(&a, &b, mode, hEee) != 0) return false;
    }
    return true;
}

} // namespace

extern "C" KIV_VALUE *eeeRelCompare(int32_t opcode, const KIV_VALUE *left, const KIV_VALUE *right,
                                    KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res, EEE_DATA *hEee) {
    KIV_ASSERT(left != nullptr && right != nullptr && res != nullptr && hEee != nullptr);
    int16_t truth = -1;
    const bool unknown =
        left->status == vsNULL || right->status == vsNULL || left->type == KIV_NOVAL || right->type == KIV_NOVAL;
    if (!unknown) {
        if (left->elts > 0 || right->elts > 0) {
            if (opcode != EEE_REL_EQ && opcode != EEE_REL_NE)
                return eeeError(eSQL_INVARRAYOP, nullptr, "only = or != comparisons allowed", hEee);
            const bool equal = arraysEqual(left, right, mode, hEee);
            truth = static_cast<int16_t>(equal == (opcode == EEE_REL_EQ));
        } else {
            const KIV_RETCODE before = hEee->stat;
            hEee->stat = sOKAY;
            const int16_t c = eeeCompare(left, right, mode, hEee);
            if (hEee->stat != sOKAY) return nullptr;
            hEee->stat = before;
            truth = static_cast<int16_t>(truthOf(opcode, c));
        }
    }
    res->status = vsOKAY;
    res->type = KIV_INT16;
    res->elts = 0;
    res->len = 0;
    res->vt.i16v = truth;
    return res;
}
