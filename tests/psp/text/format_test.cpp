// format_test.cpp - tests of the formatting engine (psp_vfnprintf and the
// forms built on it) and of the exact fixed-notation formatter.
//
// Where the engine's rules agree with C's printf, the C library's snprintf
// is the oracle over many generated formats and values; exact halfway cases
// are checked against the C library rounding away from zero, since the
// engine rounds half up. The points where the engine's rules differ from
// C's are pinned case by case.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <locale.h>
#include <sys/types.h>

#include <random>
#include <string>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"

// Some tests hand the engine widths beyond any real output on purpose.
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {
namespace format_test {

// The context must point to a std::string. It returns sOKAY for each unit, so a failure in a run
// that uses it comes from the engine and not from the callback.
KIV_RETCODE appendUnit(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    static_cast<std::string *>(ctx)->push_back(static_cast<char>(unit));
    return sOKAY;
}

// Formats through the bounded buffer (measuring first, then writing) and
// through a plain callback; every caller thereby checks that both ways and
// the measured length agree. A failed run yields "<fail>".
std::string vfmt(const char *format, va_list ap) {
    // Each of the three runs gets its own list: ap measures, a1 writes the buffer and a2 feeds the
    // callback. The two copies are ended here; ap stays the caller's to end.
    va_list a1, a2;
    va_copy(a1, ap);
    va_copy(a2, ap);
    const int n = psp_vsnprintf(nullptr, 0, format, ap);
    std::string viaCallback;
    const KIV_RETCODE rc = psp_vfnprintf(appendUnit, &viaCallback, format, a2);
    va_end(a2);
    // When measuring fails, the callback run must have failed too. a1 has to be ended here because
    // this return skips the write that would use it.
    if (n < 0) {
        va_end(a1);
        EXPECT_NE(sOKAY, rc) << format;
        return "<fail>";
    }
    // Allocates one byte for the terminator and one guard byte, but passes only n + 1 as the size.
    // For "abc" n is 3, the string has 5 bytes, s[3] must become the terminator and s[4] must
    // still be '#'.
    std::string s(static_cast<size_t>(n) + 2, '#');
    const int m = psp_vsnprintf(s.data(), static_cast<size_t>(n) + 1, format, a1);
    va_end(a1);
    EXPECT_EQ(n, m) << format;
    EXPECT_EQ('\0', s[static_cast<size_t>(n)]) << format;
    EXPECT_EQ('#', s[static_cast<size_t>(n) + 1]) << format;
    s.resize(static_cast<size_t>(n));
    EXPECT_EQ(sOKAY, rc) << format;
    EXPECT_EQ(s, viaCallback) << format;
    return s;
}

std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = vfmt(format, ap);
    va_end(ap);
    return s;
}

// The C library's result, for the differential tests.
std::string libc(const char *format, ...) {
    // The measuring pass uses up ap, so the writing pass needs the copy. The byte added for the
    // terminator is cut off again at the end.
    va_list ap, ap2;
    va_start(ap, format);
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, ap2);
    va_end(ap2);
    va_end(ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// One pinned call: its source text for the failure message, the output and the expected text. The
// output is produced while the case list is being built, so the checks inside vfmt report before
// expectCases compares anything.
struct Case {
    const char *call;
    std::string got;
    const char *want;
};
// The expected text comes first, and the rest is both the argument list of fmt and the text shown
// on failure. As want is a plain C string, outputs that contain a NUL byte are checked outside
// these tables.
#define CASE(want, ...)                                                                                                \
    Case { #__VA_ARGS__, fmt(__VA_ARGS__), want }

void expectCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) EXPECT_EQ(c.want, c.got) << c.call;
}

// ---- the engine's own rules ----------------------------------------------------

TEST(FormatRules, Integers) {
    // Among the rules pinned here: a precision switches off zero padding, so %08.3d of 5 is padded
    // with spaces; an unknown conversion such as %q prints nothing and takes no argument; %Ld
    // prints 0 and also takes none, which leaves the 5 to the next %d. Narrow types wrap: 300 -
    // 256 = 44 for hh and 70000 - 65536 = 4464 for h. An unfinished conversion at the end of the
    // format is dropped.
    expectCases({
        CASE("", "%.0d", 0),
        CASE("+", "%+.0d", 0),
        CASE("", "%#.0o", 0), // C prints "0"
        CASE("010", "%#o", 8),
        CASE("010", "%#.0o", 8),
        CASE("00010", "%#.5o", 8),
        CASE("00000010", "%#08o", 8),
        CASE("0", "%#x", 0),
        CASE("0XFF", "%#X", 255),
        CASE("0x0000ff", "%#08x", 255),
        CASE("     005", "%08.3d", 5),
        CASE("-0042", "%05d", -42),
        CASE("42   |", "%-05d|", 42),
        CASE("5|7", "%u|%+u", 5, 7),
        CASE("ff", "% x", 255),
        CASE("7", "%q%d", 7),
        CASE("0|5", "%Ld|%d", 5),
        CASE("0|5", "%Lx|%d", 5),
        CASE("44|-1|255", "%hhd|%hhd|%hhu", 300, 255, -1),
        CASE("4464|65535", "%hd|%hu", 70000, -1),
        CASE("-9223372036854775808", "%lld", (long long)INT64_MIN),
        CASE("18446744073709551615", "%lu", ULONG_MAX),
        CASE("-1|-1|-1", "%jd|%zd|%td", (intmax_t)-1, (ssize_t)-1, (ptrdiff_t)-1),
        CASE("1777777777777777777777", "%llo", ~0ull),
        CASE("42   |", "%*d|", -5, 42),
        CASE("   42", "%*d", 5, 42),
        CASE("42|00042", "%.*d|%.*d", -1, 42, 5, 42),
        CASE("1234567", "%'d", 1234567), // the C locale has no separator
        CASE("abc", "abc%"),
        CASE("ab", "ab%-5"),
        CASE("(nil)|   (nil)|(nil)   |", "%p|%8p|%-8p|", (void *)nullptr, (void *)nullptr, (void *)nullptr),
        CASE("0x1234|    0x1234|0x00001234", "%p|%10p|%010p", (void *)0x1234, (void *)0x1234, (void *)0x1234),
    });
}

TEST(FormatRules, StringsAndCharacters) {
    // There is no terminator, so the %.2s case holds only if the engine stops reading at the
    // precision.
    const char unterminated[3] = {'a', 'b', 'c'};
    // The null text is printed whole or not at all: "(null)" needs 6 characters, so a precision of
    // 5 or 3 gives nothing and 6 gives it in full.
    expectCases({
        CASE("a|a|", "%5c|%-5c|", 'a', 'a'),
        CASE("%|%|", "%5%|%-5%|"),
        CASE("|(null)|(null)|  (null)|", "%.5s|%.6s|%s|%8s|", (char *)nullptr, (char *)nullptr, (char *)nullptr,
             (char *)nullptr),
        CASE("", "%.3s", (char *)nullptr),
        CASE("   ab|ab   |", "%05s|%-5s|", "ab", "ab"),
        CASE("ab", "%.2s", unterminated),
        CASE("    x", "%5.1s", "xyz"),
    });
    // The low byte of the int argument, also a NUL byte.
    EXPECT_EQ(std::string("\xe9"), fmt("%c", 0x1E9));
    // The length is passed because a std::string built from the literal alone would end at the
    // NUL.
    EXPECT_EQ(std::string("a\0b", 3), fmt("a%cb", 0));
}

TEST(FormatRules, Floats) {
    // %f takes magnitudes below 2^64 - 1: 18446744073709549568 is the largest double under 2^64
    // and prints, while 1e20 and -2^64 fail. %e has no such bound. With %g, 999999.5 rounds at six
    // digits to 1000000, whose exponent 6 reaches the precision and so selects exponent notation.
    // %a gives the same output as %f.
    expectCases({
        CASE("0.10000000000000001", "%.17g", 0.1),
        CASE("0.13", "%.2f", 0.125), // half up; C rounds this tie to even
        CASE("1|2|3|-3", "%.0f|%.0f|%.0f|%.0f", 0.5, 1.5, 2.5, -2.5),
        CASE("0.3|1.13e+00", "%.1f|%.2e", 0.25, 1.125),
        CASE("2.67", "%.3g", 2.675), // 2.67499999999999982236431605997495353221893310546875
        CASE("0.0001|1e-05", "%g|%g", 0.0001, 0.00001),
        CASE("100000|1e+06|1e+06", "%g|%g|%g", 100000.0, 1000000.0, 999999.5),
        CASE("1e+02|1.00000|1.|2.e+00", "%.0g|%#g|%#.0f|%#.0e", 123.0, 1.0, 1.0, 2.0),
        CASE("0|0.000000|0.000000e+00", "%g|%f|%e", 0.0, -0.0, -0.0),
        CASE("+nan|nan|NAN|INF|-inf", "%+f|%f|%E|%F|% f", NAN, -NAN, NAN, INFINITY, -INFINITY),
        CASE("       inf|inf   |", "%010f|%-6f|", INFINITY, INFINITY),
        CASE("-1.500000|-0001.50", "%05f|%08.2f", -1.5, -1.5),
        CASE("1.000000e+20", "%e", 1e20),
        CASE("<fail>", "%f", 1e20),
        CASE("<fail>", "%.2F", -18446744073709551616.0),
        CASE("18446744073709549568.000000", "%f", 18446744073709549568.0),
        CASE("1.000e+01", "%.3e", 9.9996),
        CASE("0.1000000000000000056|0.1000000000000000056", "%.25f|%.30g", 0.1, 0.1), // precision capped at 19
        CASE("1.500000|INF", "%a|%A", 1.5, INFINITY),
        CASE("4.940656e-324|1.79769e+308", "%e|%g", 4.9406564584124654e-324, DBL_MAX),
        CASE("1234567.500000", "%'f", 1234567.5),
    });
}

TEST(FormatRules, LongDoubles) {
    // An 80-bit long double has a 64-bit significand, so it can hold 2^64 - 2 and 2^64 - 1
    // exactly. The first still prints with %Lf and the second is the first integer to fail.
    expectCases({
        CASE("1.000000e+4000", "%Le", 1e4000L), // the exponent is printed in full
        CASE("0.1000000000000000000", "%.19Lf", 0.1L),
        CASE("3.3621031431120935063e-4932", "%.19Le", LDBL_MIN),
        CASE("18446744073709551614.000000", "%Lf", 18446744073709551614.0L),
        CASE("<fail>", "%Lf", 18446744073709551615.0L),
        CASE("1e+4000|1e-4000", "%Lg|%Lg", 1e4000L, 1e-4000L),
    });
}

TEST(FormatRules, WidthAndPrecisionBeyondRangeFail) {
    std::string out;
    EXPECT_EQ(eRANGE, psp_fnprintf(appendUnit, &out, "ab%99999999999d", 5));
    EXPECT_EQ("ab", out); // what came before stays emitted
    out.clear();
    // 2147483648 is one more than INT_MAX and is refused; INT_MAX itself is accepted as a string
    // precision further down.
    EXPECT_EQ(eRANGE, psp_fnprintf(appendUnit, &out, "%.2147483648f", 1.0));
    EXPECT_EQ(eRANGE, psp_fnprintf(appendUnit, &out, "%f", 1e300));
    EXPECT_EQ(sOKAY, psp_fnprintf(appendUnit, &out, "%.2147483647s", "x"));
    // The buffer form reports the same range failure as -1, not as a return code.
    EXPECT_EQ(-1, psp_snprintf(nullptr, 0, "%2147483648d", 1));
}

// ---- agreement with the C library -----------------------------------------------

std::string randomFlags(std::mt19937_64 &rng, const char *allowed) {
    // Takes each allowed flag with a chance of one in four, at most once and in the order given.
    std::string flags;
    for (const char *f = allowed; *f != '\0'; ++f)
        if (rng() % 4 == 0) flags += *f;
    return flags;
}

// A width or precision: none (-2), '*' (-1) or a number.
int randomField(std::mt19937_64 &rng, int noneOneIn, int max) {
    // After the draws for none and for '*', the number is from 0 to max inclusive. With noneOneIn
    // = 2 and max = 25, half of the results are -2, a tenth are -1 and the rest are 0 to 25.
    if (rng() % static_cast<uint64_t>(noneOneIn) == 0) return -2;
    if (rng() % 5 == 0) return -1;
    return static_cast<int>(rng() % static_cast<unsigned>(max + 1));
}

TEST(FormatOracle, IntegersAgreeWithCLibrary) {
    // The fixed seed gives the same formats and values in each run, so a failure can be repeated.
    std::mt19937_64 rng(1107);
    const char *mods[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
    const char convs[] = "diuoxX";
    for (int i = 0; i < 20000; ++i) {
        const std::string mod = mods[rng() % 8];
        const char conv = convs[rng() % 6];
        std::string head = "%" + randomFlags(rng, "-+ #0'");
        const int width = randomField(rng, 2, 25);
        const int prec = randomField(rng, 3, 25);
        // Star widths run from -20 to 20 and star precisions from -5 to 25. A negative width means
        // left alignment, and a negative precision counts as none given.
        const int starWidth = static_cast<int>(rng() % 41) - 20;
        const int starPrec = static_cast<int>(rng() % 31) - 5;
        if (width == -1) head += "*";
        if (width >= 0) head += std::to_string(width);
        if (prec == -1) head += ".*";
        if (prec >= 0) head += "." + std::to_string(prec);
        const std::string format = "[" + head + mod + conv + "]";

        // The random shift spreads the values over all magnitudes, from one bit to 64; without it
        // nearly all would be huge. Negation is done on the unsigned type, where wrapping is
        // defined.
        uint64_t v = rng() >> (rng() % 64);
        if (rng() % 2) v = 0 - v;
        if (rng() % 16 == 0) v = 0;
        // Arguments of h and hh are promoted to int, so they are passed as int like those with no
        // modifier. The other modifiers take 8-byte types here and get a long long. A wrong width
        // would make both formatters read garbage.
        const bool narrow = mod.empty() || mod == "hh" || mod == "h";
        // C prints "0" for %#.0o of zero; the engine prints nothing.
        uint64_t shown = mod == "hh"   ? static_cast<uint8_t>(v)
                         : mod == "h"  ? static_cast<uint16_t>(v)
                         : mod.empty() ? static_cast<uint32_t>(v)
                                       : v;
        // Turns a negative star precision into -2, the code for none, so that the test below skips
        // only cases whose precision really is 0.
        const int effPrec = prec == -1 ? (starPrec < 0 ? -2 : starPrec) : prec;
        // Looks at the value after narrowing: with hh, v = 256 is shown as 0 and must be skipped
        // as well.
        if (conv == 'o' && head.find('#') != std::string::npos && shown == 0 && effPrec == 0) continue;

        std::string ours, theirs;
        const char *f = format.c_str();
// A macro, because the number and types of the variadic arguments differ from branch to branch.
// Both formatters get the same format and the same arguments.
#define BOTH(...)                                                                                                      \
    do {                                                                                                               \
        ours = fmt(f, __VA_ARGS__);                                                                                    \
        theirs = libc(f, __VA_ARGS__);                                                                                 \
    } while (0)
        const int iv = static_cast<int>(v);
        const long long lv = static_cast<long long>(v);
        // The argument list must match the stars in the format: width first, then precision, then
        // the value. The four branches cover the combinations of star and no star, each with a
        // narrow and a wide value.
        if (width == -1 && prec == -1) {
            if (narrow)
                BOTH(starWidth, starPrec, iv);
            else
                BOTH(starWidth, starPrec, lv);
        } else if (width == -1) {
            if (narrow)
                BOTH(starWidth, iv);
            else
                BOTH(starWidth, lv);
        } else if (prec == -1) {
            if (narrow)
                BOTH(starPrec, iv);
            else
                BOTH(starPrec, lv);
        } else {
            if (narrow)
                BOTH(iv);
            else
                BOTH(lv);
        }
#undef BOTH
        ASSERT_EQ(theirs, ours) << format << " v=" << lv << " *w=" << starWidth << " *p=" << starPrec;
    }
}

TEST(FormatOracle, StringsAgreeWithCLibrary) {
    std::mt19937_64 rng(1108);
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 12, 'x');
        for (char &c : s) c = static_cast<char>('a' + rng() % 26);
        std::string format = "[%" + randomFlags(rng, "-");
        // A result of -1 adds nothing to the format here, just like -2, since no star argument is
        // passed along with the string.
        const int width = randomField(rng, 2, 15);
        const int prec = randomField(rng, 2, 15);
        if (width >= 0) format += std::to_string(width);
        if (prec >= 0) format += "." + std::to_string(prec);
        format += "s]";
        ASSERT_EQ(libc(format.c_str(), s.c_str()), fmt(format.c_str(), s.c_str())) << format << " " << s;
    }
}

// Exact decimal digits of |v| (as from "%.Ne") and its decimal exponent.
template <class T>
void exactDigits(T v, std::string &digits, int &exponent) {
    // No double has more than 767 significant decimal digits, so 800 places show it exactly and
    // leave the rest zero. The generated long doubles have at most 150 binary places, so 600 are
    // enough for them. The buffer of 1000 has room for the digits and the exponent.
    std::vector<char> buf(1000);
    if constexpr (sizeof(T) == sizeof(double))
        std::snprintf(buf.data(), buf.size(), "%.800e", static_cast<double>(std::fabs(v)));
    else
        std::snprintf(buf.data(), buf.size(), "%.600Le", static_cast<long double>(std::fabs(v)));
    // The text looks like "2.5000e+00": the first digit, one byte of decimal point, then digits up
    // to the 'e'. Skipping buf[1] joins them to "25000", with exponent 0. A decimal comma is one
    // byte too, so this also works in the locale test.
    const char *e = std::strchr(buf.data(), 'e');
    digits.assign(1, buf[0]);
    digits.append(buf.data() + 2, static_cast<size_t>(e - (buf.data() + 2)));
    exponent = std::atoi(e + 1);
}

// True when rounding |v| to `sig` significant digits meets an exact half.
template <class T>
bool exactHalfAt(T v, long sig) {
    // For 0.125 at 2 digits the digits are "125000...": the one at index 2 is 5 and only zeros
    // follow, so it is a half. 2.675 is stored as 2.67499..., has a 4 at index 3 and is not. A
    // negative position means the value is under a tenth of the last printed place, too small to
    // be a half.
    if (v == 0) return false;
    std::string d;
    int x;
    exactDigits(v, d, x);
    if (sig < 0 || static_cast<size_t>(sig) >= d.size() || d[static_cast<size_t>(sig)] != '5') return false;
    return d.find_first_not_of('0', static_cast<size_t>(sig) + 1) == std::string::npos;
}

// The position, in significant digits of |v|, at which the conversion rounds.
template <class T>
long roundingPosition(T v, char conv, int prec) {
    // %e prints one digit before the point, hence prec + 1. %g counts significant digits and
    // treats 0 as 1. For %f the position depends on the size of the value: 1234.5 with one place
    // has exponent 3 and gives 3 + 1 + 1 = 5.
    if (conv == 'e' || conv == 'E') return prec + 1;
    if (conv == 'g' || conv == 'G') return prec == 0 ? 1 : prec;
    if (v == 0) return -1;
    std::string d;
    int x;
    exactDigits(v, d, x);
    return x + 1 + prec;
}

// The C library's output for v, rounded half up (away from zero) when v sits
// exactly halfway; the C library otherwise rounds to nearest like the engine.
template <class T>
std::string libcHalfUp(const char *format, T v, bool half) {
    // The C library's printf obeys the rounding mode, so a directed mode pushes a tie outwards:
    // 0.125 with %.2f gives 0.13, and -2.5 with %.0f gives -3. It is set only for exact halves,
    // because upward rounding would also turn 0.121 into 0.13. The old mode is restored so that
    // the later steps are not affected.
    const int saved = std::fegetround();
    if (half) std::fesetround(v < 0 ? FE_DOWNWARD : FE_UPWARD);
    std::string s = libc(format, v);
    std::fesetround(saved);
    return s;
}

double randomDouble(std::mt19937_64 &rng) {
    // Mixes six shapes of value, because evenly random bits would hardly ever produce ties,
    // carries or numbers within the range of %f.
    switch (rng() % 6) {
        case 0: { // any finite bit pattern
            // Draws again when the bits form an infinity or a NaN; FormatRules.Floats covers
            // those.
            for (;;) {
                uint64_t bits = rng();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                if (std::isfinite(d)) return d;
            }
        }
        case 1: // a full significand at a moderate scale
            // The shift leaves 53 bits, which a double holds exactly. The scale runs from 2^-110
            // to 2^29.
            return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 110) *
                   (rng() % 2 ? -1 : 1);
        case 2: // short binary fractions: many exact halves
            // Dividing by up to 2^11 gives values such as 1/8 = 0.125, a tie at two decimals.
            return std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 12)) *
                   (rng() % 2 ? -1 : 1);
        case 3: // around powers of ten
            // Covers 1e-30 to 1e29. The factor 1 - 1e-16 becomes the next double below 1, while 1
            // + 1e-16 rounds back to 1.
            return std::pow(10.0, static_cast<int>(rng() % 60) - 30) *
                   (1 + (static_cast<double>(rng() % 3) - 1) * 1e-16);
        case 4: // rounding that carries: 9.99..
            // For example 10 - 2^-10 = 9.9990234375, which at two decimals carries into a new
            // digit and gives 10.00.
            return 10.0 - std::ldexp(1.0, -static_cast<int>(rng() % 60)) - static_cast<double>(rng() % 3);
        default:
            return static_cast<double>(static_cast<int64_t>(rng())) / std::pow(10.0, static_cast<int>(rng() % 25));
    }
}

// One generated floating-point conversion run through both formatters.
template <class T>
void checkFloatAgainstLibc(std::mt19937_64 &rng, T v, bool longDouble) {
    // g is listed three times, so it is drawn in three of eight cases.
    static const char convs[] = "fFeEgGgg";
    const char conv = convs[rng() % 8];
    const std::string flags = randomFlags(rng, "-+ #0");
    const int width = rng() % 2 ? -1 : static_cast<int>(rng() % 31);
    const int prec = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % 26);
    // The engine stops at 19 places, so the C library is asked for no more than that while the
    // engine gets the original number: %.25f is compared with %.19f. The default of 6 is needed
    // only to find the rounding position, since neither format then names a precision.
    const int effPrec = prec < 0 ? 6 : std::min(prec, 19);
    std::string head = "%" + flags + (width >= 0 ? std::to_string(width) : "");
    const std::string mod = longDouble ? "L" : "";
    const std::string ours = "[" + head + (prec >= 0 ? "." + std::to_string(prec) : "") + mod + conv + "]";
    const std::string theirs = "[" + head + (prec >= 0 ? "." + std::to_string(effPrec) : "") + mod + conv + "]";

    // These values must fail in the engine although the C library prints them, so they are handled
    // before the comparison. The test is done in long double because 2^64 - 1 is not exact as a
    // double.
    if ((conv == 'f' || conv == 'F') && std::fabs(static_cast<long double>(v)) >= 18446744073709551615.0L) {
        EXPECT_EQ("<fail>", fmt(ours.c_str(), v)) << ours;
        return;
    }
    const bool half = exactHalfAt(v, roundingPosition(v, conv, effPrec));
    ASSERT_EQ(libcHalfUp(theirs.c_str(), v, half), fmt(ours.c_str(), v))
        << ours << " of " << libc("%.17Lg", static_cast<long double>(v)) << (half ? " (half)" : "");
}

TEST(FormatOracle, DoublesAgreeWithCLibrary) {
    std::mt19937_64 rng(1109);
    for (int i = 0; i < 6000; ++i) {
        double v = randomDouble(rng);
        // Negative zero compares equal to 0, so this assignment replaces it with positive zero.
        if (v == 0) v = 0; // the engine prints no sign for -0
        checkFloatAgainstLibc(rng, v, false);
        // An ASSERT inside the helper leaves only the helper; this check ends the loop at the
        // first mismatch.
        if (HasFatalFailure()) return;
    }
    // Values at the ends of the double range, plus ties such as 9.5 and 99.5 whose rounding adds a
    // digit. Each is run with 40 random formats.
    for (double v : {DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1e23, 5e-324, 0.5, 1.0 / 3, 2.0 / 3, 1e15 + 0.5, 9.5, 99.5})
        for (int i = 0; i < 40; ++i) checkFloatAgainstLibc(rng, v, false);
}

TEST(FormatOracle, LongDoublesAgreeWithCLibrary) {
    std::mt19937_64 rng(1110);
    for (int i = 0; i < 800; ++i) {
        // All 64 random bits fit the significand. The scale runs from 2^-150 to 2^49, so the
        // values stay short enough for exactDigits.
        long double v = std::ldexp(static_cast<long double>(rng()), static_cast<int>(rng() % 200) - 150);
        // Replaces about a third of the values with fractions of at most 7 binary places, which
        // often sit on exact halves.
        if (rng() % 3 == 0) v = std::ldexp(static_cast<long double>(rng() % 4096), -static_cast<int>(rng() % 8));
        if (rng() % 2) v = -v;
        checkFloatAgainstLibc(rng, v, true);
        if (HasFatalFailure()) return;
    }
    // The precision drawn below is 0 to 19, within the engine's cap, so one format serves both
    // formatters.
    for (long double v : {LDBL_MAX, LDBL_MIN, 1e4000L, 1e-4000L, 0.1L})
        for (int i = 0; i < 20; ++i) {
            // Keep to notations the C library prints exactly at these scales.
            std::string f = std::string("%.") + std::to_string(rng() % 20) + (rng() % 2 ? "Le" : "Lg");
            ASSERT_EQ(libc(f.c_str(), v), fmt(f.c_str(), v)) << f;
        }
}

// Grouping and the decimal point follow the locale: a locale is compiled
// into a temporary directory and used in a child process.
TEST(FormatLocale, GroupingAndDecimalPointFollowTheLocale) {
    kivtest::TempDir dir;
    const std::string cmd = "localedef -i fr_FR -f UTF-8 '" + dir.file("fr_FR.UTF-8") + "' >/dev/null 2>&1";
    // Building the locale needs the system's locale sources; without them the test is skipped and
    // not failed.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build fr_FR.UTF-8 here";
    auto body = [&] {
        // LOCPATH makes the C library look for locales in the new directory. It must be set before
        // setlocale, and both changes end with the child.
        setenv("LOCPATH", dir.path().c_str(), 1);
        ASSERT_NE(nullptr, setlocale(LC_ALL, "fr_FR.UTF-8"));
        const std::string sep = nl_langinfo(THOUSEP);
        ASSERT_GT(sep.size(), 1u); // U+202F: the width counts its bytes
        EXPECT_EQ("1" + sep + "234" + sep + "567", fmt("%'d", 1234567));
        EXPECT_EQ("123", fmt("%'d", 123));
        // A precision counts the separator bytes too, and the width is
        // filled to what is really printed.
        EXPECT_EQ(" 1" + sep + "234" + sep + "567|", fmt("%'14.9d|", 1234567));
        // Seven digits and two separators of 3 bytes make 13 bytes, so a precision of 15 adds two
        // zeros. The precision of 9 above is already passed and adds none; there the width of 14
        // adds one space.
        EXPECT_EQ("001" + sep + "234" + sep + "567|", fmt("%'.15d|", 1234567));
        EXPECT_EQ("1,5", fmt("%.1f", 1.5));
        // Agreement with the C library in this locale.
        for (const char *f : {"[%'d]", "[%'15d]", "[%-'15d]", "[%'+d]", "[%'u]"})
            for (int v : {0, 12, 1234, -123456, 1234567, INT_MAX, INT_MIN})
                EXPECT_EQ(libc(f, v), fmt(f, v)) << f << " " << v;
        // conv and prec repeat what the format string says, because roundingPosition cannot read
        // it. They must be kept in step with it.
        struct FloatFormat {
            const char *format;
            char conv;
            int prec;
        };
        // The C library counts a separator as one character in a float's
        // width; the engine counts its bytes, as it does for integers.
        EXPECT_EQ("    1" + sep + "234" + sep + "567,13|", fmt("%'20.2f|", 1234567.125));
        // 1234.25 is a tie and becomes 1234,3. The sign, five digits, the comma and a 3-byte
        // separator take 10 bytes, so a width of 13 leaves three spaces.
        EXPECT_EQ("-1" + sep + "234,3   |", fmt("%'-13.1f|", -1234.25));
        // None of these formats has a width, so the different counting of separators plays no part
        // and the outputs can be compared directly.
        for (FloatFormat ff : {FloatFormat{"[%'f]", 'f', 6},
                               {"[%'.2f]", 'f', 2},
                               {"[%'e]", 'e', 6},
                               {"[%'g]", 'g', 6},
                               {"[%'.10g]", 'g', 10},
                               {"[%#.0f]", 'f', 0},
                               {"[%'+.1f]", 'f', 1}})
            for (double v : {0.0, 1.5, -1234.25, 1234567.125, 0.00012, 98765432.5})
                EXPECT_EQ(libcHalfUp(ff.format, v, exactHalfAt(v, roundingPosition(v, ff.conv, ff.prec))),
                          fmt(ff.format, v))
                    << ff.format << " " << v;
    };
    EXPECT_EQ(0, kivtest::runInChild(body));
}

// ---- the bounded buffer ------------------------------------------------------------

TEST(FormatBuffer, CutsTerminatesAndReturnsTheFullLength) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // A size of 4 stores three characters and the terminator, so buf[4] stays untouched. The
    // return value is the length of the uncut text.
    EXPECT_EQ(5, psp_snprintf(buf, 4, "%s", "hello"));
    EXPECT_STREQ("hel", buf);
    EXPECT_EQ('#', buf[4]);
    EXPECT_EQ(5, psp_snprintf(nullptr, 0, "%s", "hello"));
    EXPECT_EQ(5, psp_snprintf(buf, 0, "%s", "hello"));
    EXPECT_EQ('h', buf[0]); // size 0 writes nothing
    EXPECT_EQ(5, psp_snprintf(buf, 1, "%s", "hello"));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(5, psp_snprintf(buf, 6, "%s", "hello"));
    EXPECT_STREQ("hello", buf);
    EXPECT_EQ(5, psp_snprintf(buf, 5, "%s", "hello"));
    EXPECT_STREQ("hell", buf);

    // A failed run still leaves a terminated buffer.
    std::memset(buf, '#', sizeof buf);
    // Seven characters and the terminator fill the buffer before the engine reaches the width it
    // refuses.
    EXPECT_EQ(-1, psp_snprintf(buf, sizeof buf, "abcdefghij%99999999999d", 1));
    EXPECT_STREQ("abcdefg", buf);
}

TEST(FormatBuffer, LengthLimit) {
    // The limit is 2,147,483,646 bytes with the terminator; widths beyond the
    // buffer are only counted.
    char buf[4];
    // 2147483645 bytes and the terminator meet the limit exactly. The buffer gets only the first
    // three padding spaces.
    EXPECT_EQ(2147483645, psp_snprintf(buf, sizeof buf, "%2147483645d", 7));
    EXPECT_STREQ("   ", buf);
    EXPECT_EQ(-1, psp_snprintf(nullptr, 0, "%2147483646d", 7));
    // Each part alone is within the limit, but 2147483640 + 7 = 2147483647 is over it, so the sum
    // has to be checked as well.
    EXPECT_EQ(-1, psp_snprintf(nullptr, 0, "%2147483640d%s", 7, "1234567"));
}

TEST(FormatBuffer, RecordFollowsEachByte) {
    char buf[4];
    KIV_OUTPUT_BUFF b;
    psp_utf8BuffInit(&b, buf, sizeof buf);
    // The record's size leaves out the byte reserved for the terminator: 4 - 1 = 3.
    EXPECT_EQ(3u, b.size);
    for (char c : std::string("abc")) EXPECT_EQ(sOKAY, psp_emitCharAsUtf8(&b, static_cast<unsigned char>(c)));
    EXPECT_EQ(3u, b.used_chars);
    EXPECT_FALSE(b.done); // full, but no byte was refused yet
    // A byte that does not fit is still accepted with sOKAY. It sets done and raises the needed
    // count but not the used one, which lets a run go on to find the full length.
    EXPECT_EQ(sOKAY, psp_emitCharAsUtf8(&b, 0xE9));
    EXPECT_TRUE(b.done);
    EXPECT_EQ(3u, b.used_chars);
    EXPECT_EQ(4u, b.needed_chars);
    // A unit above 0xFF is no byte: refused, nothing counted.
    EXPECT_EQ(eINVUNICODE, psp_emitCharAsUtf8(&b, 0x20AC));
    EXPECT_EQ(4u, b.needed_chars);
    psp_utf8BuffTerm(&b);
    // Ending the record counts the terminator: four bytes offered plus one is 5.
    EXPECT_EQ(5u, b.needed_chars);
    EXPECT_STREQ("abc", buf);

    // Without a buffer the record only counts.
    psp_utf8BuffInit(&b, nullptr, 100);
    EXPECT_EQ(sOKAY, psp_fnprintf(psp_emitCharAsUtf8, &b, "%d-%s", 12, "ab"));
    psp_utf8BuffTerm(&b);
    EXPECT_EQ(0u, b.used_chars);
    // "12-ab" is 5 bytes, and the terminator makes 6. The size of 100 has no effect without a
    // buffer.
    EXPECT_EQ(6u, b.needed_chars);
}

// The engine writes runs straight into the buffer; the record must end up as
// byte-by-byte emission would leave it.
TEST(FormatBuffer, DirectWritesMatchByteByByteEmission) {
    const char *format = "%-7s|%08.3f|%'x|%5c|%s";
    // The whole text is 34 bytes, so only 60 holds it all. The smaller sizes cut it at different
    // points: 5 stops inside the padding of the first field, 9 right after the first bar and 20
    // inside the hexadecimal digits.
    for (size_t size : {0u, 1u, 2u, 5u, 9u, 20u, 60u}) {
        char direct[64], byByte[64];
        std::memset(direct, '#', sizeof direct);
        // Both arrays start with the same filler, so comparing them whole also shows a write
        // beyond the allowed size.
        std::memset(byByte, '#', sizeof byByte);
        KIV_OUTPUT_BUFF a, b;
        psp_utf8BuffInit(&a, direct, size);
        EXPECT_EQ(sOKAY, psp_fnprintf(psp_emitCharAsUtf8, &a, format, "ab", 3.14159, 0xabcdef, 'q', "tail"));
        std::string text;
        EXPECT_EQ(sOKAY, psp_fnprintf(appendUnit, &text, format, "ab", 3.14159, 0xabcdef, 'q', "tail"));
        psp_utf8BuffInit(&b, byByte, size);
        // Replays the finished text through the callback one byte at a time, which gives the
        // reference record for the direct run above.
        for (char c : text) ASSERT_EQ(sOKAY, psp_emitCharAsUtf8(&b, static_cast<unsigned char>(c)));
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.used_elems, a.used_elems);
        EXPECT_EQ(b.used_chars, a.used_chars);
        EXPECT_EQ(b.needed_elems, a.needed_elems);
        EXPECT_EQ(b.needed_chars, a.needed_chars);
        EXPECT_EQ(b.done, a.done) << size;
        EXPECT_EQ(0, std::memcmp(direct, byByte, sizeof direct)) << size;
    }
}

// ---- callbacks -------------------------------------------------------------------------

struct StopAfter {
    std::string seen;
    size_t limit;
};

KIV_RETCODE stopAfter(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    auto *s = static_cast<StopAfter *>(ctx);
    // The limit is tested before the unit is stored, so seen never grows past it and holds exactly
    // what was accepted before the failure.
    if (s->seen.size() == s->limit) return eEOD;
    s->seen.push_back(static_cast<char>(unit));
    return sOKAY;
}

TEST(FormatCallback, FirstFailureEndsTheRun) {
    // The callback fails at the fourth unit in each case, and its code must come back unchanged.
    // The formats place that unit in literal text, in left padding, in right padding and among the
    // digits of a float.
    StopAfter s{{}, 3};
    EXPECT_EQ(eEOD, psp_fnprintf(stopAfter, &s, "abcdef%d", 1));
    EXPECT_EQ("abc", s.seen);
    s = {{}, 3};
    EXPECT_EQ(eEOD, psp_fnprintf(stopAfter, &s, "%6d", 12));
    EXPECT_EQ("   ", s.seen);
    s = {{}, 3};
    EXPECT_EQ(eEOD, psp_fnprintf(stopAfter, &s, "%-6s|", "x"));
    EXPECT_EQ("x  ", s.seen);
    s = {{}, 3};
    EXPECT_EQ(eEOD, psp_fnprintf(stopAfter, &s, "%.3f", 1.0));
    EXPECT_EQ("1.0", s.seen);
    s = {{}, 3};
    // Plain string output has to stop in the same way as the formatting engine.
    EXPECT_EQ(eEOD, psp_outputString(stopAfter, &s, "abcdef"));
    EXPECT_EQ("abc", s.seen);
    std::string all;
    EXPECT_EQ(sOKAY, psp_outputString(appendUnit, &all, "\xc3\xa9!"));
    EXPECT_EQ("\xc3\xa9!", all);
}

TEST(FormatCallback, BytesArriveUnsigned) {
    std::vector<uint32_t> units;
    auto collect = [](KIV_OUTPUT_CTX ctx, uint32_t unit) -> KIV_RETCODE {
        static_cast<std::vector<uint32_t> *>(ctx)->push_back(unit);
        return sOKAY;
    };
    // Bytes from the format, from a string and from %c are all above 0x7F. Where char is signed, a
    // plain conversion would deliver 0xC3 as 0xFFFFFFC3.
    EXPECT_EQ(sOKAY, psp_fnprintf(collect, &units, "\xc3%s%c", "\xa9", 0xFF));
    EXPECT_EQ((std::vector<uint32_t>{0xC3, 0xA9, 0xFF}), units);
}

// A caller may run the engine twice over one argument list.
std::string twice(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string first, second;
    // Both runs get the same ap with no copy between them. If the engine read from it directly,
    // the second run would start behind the last argument.
    EXPECT_EQ(sOKAY, psp_vfnprintf(appendUnit, &first, format, ap));
    EXPECT_EQ(sOKAY, psp_vfnprintf(appendUnit, &second, format, ap));
    va_end(ap);
    EXPECT_EQ(first, second);
    return second;
}

TEST(FormatCallback, ArgumentListIsNotAdvanced) { EXPECT_EQ("1 two 3.5", twice("%d %s %.1f", 1, "two", 3.5)); }

TEST(FormatCallback, CountOfBytesStored) {
    int n = -1;
    signed char c = -1;
    short h = -1;
    long long ll = -1;
    // The counts are those at each %n: 2 after "ab", 4 after "abcd" and 5 for the last two, which
    // have no text between them. fmt runs the engine three times, and each run stores the same
    // numbers again.
    EXPECT_EQ("abcde", fmt("ab%ncd%hhne%hn%lln", &n, &c, &h, &ll));
    EXPECT_EQ(2, n);
    EXPECT_EQ(4, c);
    EXPECT_EQ(5, h);
    EXPECT_EQ(5, ll);
    // With L nothing is stored and no argument is taken.
    n = -1;
    EXPECT_EQ("xy7", fmt("x%Lny%d", 7));
    EXPECT_EQ(-1, n);
}

// ---- strings in memory tags -----------------------------------------------------------

class FormatAlloc : public kivtest::TagTest {};

TEST_F(FormatAlloc, MakeAndAppendBuildStrings) {
    char *s = psp_makeStrVA(__FILE__, __LINE__, tag_, "%s-%d", "abc", 42);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("abc-42", s);

    char *big = nullptr;
    // The padded number takes 10000 bytes and the bar one more, which shows that the result is not
    // tied to a small fixed buffer.
    EXPECT_EQ(sOKAY, psp_makeStrVA_rc(__FILE__, __LINE__, &big, tag_, "%10000d|", 5));
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(10001u, std::strlen(big));

    // With a null old string, appending makes a new one.
    char *a = psp_appendStrVA(__FILE__, __LINE__, tag_, nullptr, "x=%d", 1);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("x=1", a);
    std::string want = "x=1";
    for (int i = 0; i < 300; ++i) {
        // The same variable is both the old string and the place for the result, so after each
        // success a points to the longer string and the previous pointer must not be used.
        ASSERT_EQ(sOKAY, psp_appendStrVA_rc(__FILE__, __LINE__, &a, tag_, a, ",%d", i));
        want += "," + std::to_string(i);
    }
    EXPECT_EQ(want, a);
    a = psp_appendStrVA(__FILE__, __LINE__, tag_, a, "%s", "");
    EXPECT_EQ(want, a);

    char *t = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%.3f", 2.0 / 3);
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("0.667", t);
    // The string has to be released under the same tag it was made with.
    PSP_FREE_MEM(t, PSP_TAG_THREAD);
}

TEST_F(FormatAlloc, FailuresGiveNullAndKeepTheOldString) {
    EXPECT_EQ(nullptr, psp_makeStrVA(__FILE__, __LINE__, tag_, "%f", 1e30));
    // Starts as a non-null dummy, so a null afterwards shows that the failing call cleared the
    // result. The pointer is never read through.
    char *res = reinterpret_cast<char *>(1);
    // A range failure in the format is reported as eNOMEMORY by the string-building calls, unlike
    // the eRANGE of psp_fnprintf.
    EXPECT_EQ(eNOMEMORY, psp_makeStrVA_rc(__FILE__, __LINE__, &res, tag_, "%99999999999d", 1));
    EXPECT_EQ(nullptr, res);

    char *s = psp_makeStrVA(__FILE__, __LINE__, tag_, "keep");
    ASSERT_NE(nullptr, s);
    // -1e25 is too large for %f, so the append fails. The old string still belongs to the caller
    // and is read again at the end of the test.
    EXPECT_EQ(nullptr, psp_appendStrVA(__FILE__, __LINE__, tag_, s, "%f", -1e25));
    res = reinterpret_cast<char *>(1);
    EXPECT_EQ(eNOMEMORY, psp_appendStrVA_rc(__FILE__, __LINE__, &res, tag_, s, "%.99999999999f", 1.0));
    EXPECT_EQ(nullptr, res);
    EXPECT_STREQ("keep", s);
}

// ---- exact fixed notation -----------------------------------------------------------

std::string fixedExact(double v, uint32_t digits) {
    // Puts the return code into the text on failure, so one comparison covers both the code and
    // the output. Anything emitted before the failure is dropped.
    std::string s;
    const KIV_RETCODE rc = psp_formatFixedExact(appendUnit, &s, v, digits);
    return rc == sOKAY ? s : "<rc " + std::to_string(rc) + ">";
}

TEST(FormatExact, FixedNotationWithoutBound) {
    // The double nearest to 1e31 is this 31-digit number. It shows that neither the %f limit of
    // 2^64 - 1 nor the cap of 19 decimals applies here.
    EXPECT_EQ("9999999999999999635896294965248", fixedExact(1e31, 0));
    EXPECT_EQ("9999999999999999635896294965248.00", fixedExact(1e31, 2));
    EXPECT_EQ("-100000000000000004764729344.000", fixedExact(-1e26, 3));
    EXPECT_EQ("0.100000000000000005551115123125782702118158340454101562500000", fixedExact(0.1, 60));
    // Ties go away from zero as in the engine, 999.9996 carries into a fourth digit before the
    // point, and negative zero prints without a sign.
    EXPECT_EQ("0.13|3|-3|1000.000|0.000|0", fixedExact(0.125, 2) + "|" + fixedExact(2.5, 0) + "|" +
                                                fixedExact(-2.5, 0) + "|" + fixedExact(999.9996, 3) + "|" +
                                                fixedExact(0.0, 3) + "|" + fixedExact(-0.0, 0));
    EXPECT_EQ("9.99", fixedExact(9.995, 2)); // 9.9949999999999992184
    EXPECT_EQ("1." + std::string(5000, '0'), fixedExact(1.0, 5000));
    // The smallest double is 2^-1074 and has exactly 1074 decimal places, so asking for 1077 may
    // only add three zeros.
    const std::string eps = libc("%.1074f", DBL_TRUE_MIN);
    EXPECT_EQ(eps, fixedExact(DBL_TRUE_MIN, 1074));
    EXPECT_EQ(eps + "000", fixedExact(DBL_TRUE_MIN, 1077));
    EXPECT_EQ(libc("%.0f", DBL_MAX), fixedExact(DBL_MAX, 0));
    EXPECT_EQ(libc("%.0f", -DBL_MAX) + ".0", fixedExact(-DBL_MAX, 1));
    const std::string rangeErr = "<rc " + std::to_string(eRANGE) + ">";
    EXPECT_EQ(rangeErr, fixedExact(NAN, 2));
    EXPECT_EQ(rangeErr, fixedExact(-INFINITY, 2));

    // Through the bounded buffer's callback.
    char buf[8];
    KIV_OUTPUT_BUFF b;
    psp_utf8BuffInit(&b, buf, sizeof buf);
    EXPECT_EQ(sOKAY, psp_formatFixedExact(psp_emitCharAsUtf8, &b, 1e31, 1));
    psp_utf8BuffTerm(&b);
    EXPECT_STREQ("9999999", buf);
    // 31 digits, the point and one decimal make 33 bytes, and the terminator makes 34, although
    // only seven digits fit the buffer.
    EXPECT_EQ(34u, b.needed_chars);
}

TEST(FormatExact, AgreesWithCLibraryAtAnyScale) {
    std::mt19937_64 rng(1111);
    for (int i = 0; i < 3000; ++i) {
        double v = randomDouble(rng);
        // Spreads a quarter of the values from 2^-1100 up to nearly 2^1022, which includes
        // subnormals. Some underflow to zero, so the zero test has to come after this line.
        if (rng() % 4 == 0) v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2070) - 1100);
        if (v == 0) v = 0;
        // Most runs use 0 to 39 places; one in eight goes up to 1099, past the 1074 that a double
        // can fill.
        const uint32_t digits =
            rng() % 8 == 0 ? static_cast<uint32_t>(rng() % 1100) : static_cast<uint32_t>(rng() % 40);
        std::string d;
        int x;
        bool half = false;
        if (v != 0) {
            exactDigits(v, d, x);
            // This is the rounding position of %f: 2.5 with no decimals has exponent 0, so
            // position 1, where the digit is 5 with only zeros after it. Zero skips this step
            // because it has nothing to round.
            half = exactHalfAt(v, x + 1 + static_cast<long>(digits));
        }
        const int saved = std::fegetround();
        if (half) std::fesetround(v < 0 ? FE_DOWNWARD : FE_UPWARD);
        const std::string want = libc("%.*f", static_cast<int>(digits), v);
        // The mode is reset before fixedExact runs, so the formatter under test works in the usual
        // rounding mode.
        std::fesetround(saved);
        ASSERT_EQ(want, fixedExact(v, digits)) << libc("%.17g", v) << " with " << digits << (half ? " (half)" : "");
    }
}

} // namespace format_test
} // namespace
