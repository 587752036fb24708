// format_float.cpp - the digits of a %f, %e or %g conversion: the exact
// decimal expansion of the value (format_internal.h) cut to the precision and
// rounded half up on the magnitude, which the one digit after the last one
// printed decides, laid out in a FLT_FORMAT for the engine to pad and print.
#include "psp/text/format_internal.h"

namespace kiv::fmt {

template <class T>
__attribute__((noinline)) KIV_RETCODE prepareFloat(uint16_t flags, int prec, T mag, FLT_FORMAT &ff) {
    KIV_ASSERT(prec >= 0 && prec <= kMaxFloatPrecision && !(prec == 0 && (flags & kGStyle)));
    KIV_ASSERT(!(mag < 0)); // the engine passes the magnitude
    const bool gstyle = (flags & kGStyle) != 0;
    if (!(flags & (kEStyle | kGStyle)) && static_cast<long double>(mag) >= kFixedLimit) return eRANGE;

    const Binary b = decompose(mag);
    ExactDecimal<ScratchWords<T>::value> ed(b);

    if (flags & (kEStyle | kGStyle)) {
        // P significant digits and one more to round by.
        const int P = gstyle ? prec : prec + 1;
        char d[kMaxFloatPrecision + 3];
        int X = 0;
        if (b.m == 0) {
            std::memset(d, '0', static_cast<size_t>(P) + 1);
        } else if (size_t ni = ed.intCount(); ni > 0) {
            X = static_cast<int>(ni) - 1;
            size_t take = std::min(ni, static_cast<size_t>(P) + 1);
            std::memcpy(d, ed.intDigits(), take);
            ed.fracDigits(d + take, static_cast<size_t>(P) + 1 - take);
        } else {
            X = -static_cast<int>(ed.skipFracZeros()) - 1;
            ed.fracDigits(d, static_cast<size_t>(P) + 1);
        }
        if (d[P] >= '5' && incrementDigits(d, static_cast<size_t>(P))) {
            d[0] = '1';
            ++X;
        }
        if (gstyle && X >= -4 && X < prec) {
            // Fixed notation with P - 1 - X fraction digits: the same digits.
            ff.estyle = KIV_FALSE;
            if (X >= 0) {
                ff.ilen = X + 1;
                std::memcpy(ff.iconvert, d, static_cast<size_t>(ff.ilen));
                ff.flen = P - 1 - X;
                std::memcpy(ff.fconvert, d + ff.ilen, static_cast<size_t>(ff.flen));
            } else {
                ff.ilen = 1;
                ff.iconvert[0] = '0';
                ff.leadfraczeros = -X - 1;
                ff.flen = P;
                std::memcpy(ff.fconvert, d, static_cast<size_t>(P));
            }
        } else {
            ff.estyle = KIV_TRUE;
            ff.exponent = X;
            ff.ilen = 1;
            ff.iconvert[0] = d[0];
            ff.flen = P - 1;
            std::memcpy(ff.fconvert, d + 1, static_cast<size_t>(ff.flen));
        }
    } else {
        // The limit above keeps the integer part within 20 digits.
        size_t ni = ed.intCount();
        if (ni == 0) {
            ff.iconvert[1] = '0';
            ni = 1;
        } else {
            std::memcpy(ff.iconvert + 1, ed.intDigits(), ni);
        }
        ed.fracDigits(ff.fconvert, static_cast<size_t>(prec) + 1);
        ff.flen = prec;
        // iconvert[0] is room for a carry out of the top digit.
        if (ff.fconvert[prec] >= '5' && incrementDigits(ff.fconvert, static_cast<size_t>(prec)) &&
            incrementDigits(ff.iconvert + 1, ni)) {
            ff.iconvert[0] = '1';
            ++ni;
        } else {
            std::memmove(ff.iconvert, ff.iconvert + 1, ni);
        }
        ff.ilen = static_cast<int32_t>(ni);
    }

    if (gstyle && !(flags & kAlt)) {
        int32_t z = 0;
        while (z < ff.flen && ff.fconvert[ff.flen - 1 - z] == '0') ++z;
        ff.omitzeros = KIV_TRUE;
        ff.omitcount = z;
        ff.flen -= z;
        if (ff.flen == 0) ff.leadfraczeros = 0;
    }

    KIV_ASSERT(ff.ilen >= 1 && static_cast<size_t>(ff.ilen) <= sizeof ff.iconvert);
    KIV_ASSERT(ff.flen >= 0 && static_cast<size_t>(ff.flen) <= sizeof ff.fconvert);
    if (ff.estyle) {
        char *e = ff.econvert;
        *e++ = (flags & kUpper) ? 'E' : 'e';
        *e++ = ff.exponent < 0 ? '-' : '+';
        unsigned x = static_cast<unsigned>(ff.exponent < 0 ? -ff.exponent : ff.exponent);
        char tmp[8];
        char *t = putDecimal(x, tmp + sizeof tmp);
        if (x < 10) *--t = '0';
        size_t nd = static_cast<size_t>(tmp + sizeof tmp - t);
        std::memcpy(e, t, nd);
        ff.elen = static_cast<int32_t>(2 + nd);
        KIV_ASSERT(static_cast<size_t>(ff.elen) <= sizeof ff.econvert);
    }
    return sOKAY;
}

template KIV_RETCODE prepareFloat<double>(uint16_t, int, double, FLT_FORMAT &);
template KIV_RETCODE prepareFloat<long double>(uint16_t, int, long double, FLT_FORMAT &);

} // namespace kiv::fmt
