/*
 * format.cpp - the formatting engine: the format-string scanner, the integer,
 * string and floating-point conversions, and the bounded-buffer entry points
 * built on it (strings in memory tags are memory/tag_strings.cpp).
 *
 * psp_vfnprintf hands every byte to an output callback. When the callback is
 * the bounded buffer's own (psp_emitCharAsUtf8) the engine writes runs of
 * bytes straight into the buffer instead, with exactly the same effect on the
 * buffer record, so psp_snprintf pays no indirect call per byte.
 *
 * The digits of floating conversions come from format_float.cpp, on the
 * exact decimal expansion that format_internal.h holds.
 */
#include "psp/psp_format.h"

#include <langinfo.h>
#include <locale.h>

#include "psp/psp.h"
#include "psp/text/format_internal.h"

namespace {

using namespace kiv::fmt;

// ---- output sinks ------------------------------------------------------------

// Any output callback: one call per byte.
struct CallbackSink {
    KIV_OUTPUT_FCN fcn;
    KIV_OUTPUT_CTX ctx;

    KIV_RETCODE put(const char *p, size_t n) {
        // The cast keeps bytes of 0x80 and above in the range 0 to 255; where char is signed they
        // would otherwise sign-extend into huge uint32_t values.
        for (size_t i = 0; i < n; ++i) KIV_TRY(fcn(ctx, static_cast<unsigned char>(p[i])));
        return sOKAY;
    }
    KIV_RETCODE fill(char c, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) KIV_TRY(fcn(ctx, static_cast<unsigned char>(c)));
        return sOKAY;
    }
};

// The bounded buffer, written a run at a time; the record ends up exactly as
// psp_emitCharAsUtf8 would leave it byte by byte.
struct BufferSink {
    KIV_OUTPUT_BUFF *b;

    // Says how many of n bytes may be stored and counts all n as needed; the caller then copies
    // that many and advances the used counts itself. With size 9, 7 used and n = 5, two bytes fit,
    // done is set and the needed counts grow by 5.
    size_t room(uint64_t n) {
        KIV_ASSERT(b->used_chars <= b->size && b->used_chars <= b->needed_chars); // stored <= room, counted
        size_t k = 0;
        if (b->buff != nullptr && !b->done) {
            size_t left = b->size - b->used_chars;
            k = n < left ? static_cast<size_t>(n) : left;
            // A run that fills the buffer exactly does not set done; only a byte that had to be
            // dropped does. Once it is set, later shorter runs store nothing, so the buffer always
            // holds an unbroken beginning of the text.
            if (n > left) b->done = KIV_TRUE;
        }
        // Counted even without a buffer or after the cut, so that the caller can learn the full
        // length from a run that stores little or nothing.
        b->needed_chars += n;
        b->needed_elems += n;
        return k;
    }
    KIV_RETCODE put(const char *p, size_t n) {
        const size_t at = b->used_chars;
        if (size_t k = room(n); k > 0) {
            std::memcpy(b->buff + at, p, k);
            b->used_chars += k;
            b->used_elems += k;
        }
        return sOKAY;
    }
    KIV_RETCODE fill(char c, uint64_t n) {
        const size_t at = b->used_chars;
        if (size_t k = room(n); k > 0) {
            std::memset(b->buff + at, c, k);
            b->used_chars += k;
            b->used_elems += k;
        }
        return sOKAY;
    }
};

// One formatting run over a sink.
template <class Sink>
class Engine {
  public:
    Engine(KIV_PRINTF_CTX &pc, Sink sink) : pc_(pc), f_(pc.fctx), sink_(sink) {}

    KIV_RETCODE run(const char *fmt);

  private:
    void count(uint64_t n) {
        // The sum is made in 64 bits and held at INT32_MAX, so the count that %n stores cannot
        // wrap to a negative number on very long output.
        uint64_t total = static_cast<uint64_t>(pc_.num) + n;
        pc_.num = total > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(total);
    }
    KIV_RETCODE put(const char *p, size_t n) {
        // Returning here before p is used lets integer() pass its null prefix with length 0.
        if (n == 0) return sOKAY;
        count(n);
        return sink_.put(p, n);
    }
    KIV_RETCODE fill(char c, int64_t n) {
        // Callers pass width minus length without checking its sign; a text wider than its field
        // gives a negative count, which means no padding.
        if (n <= 0) return sOKAY;
        count(static_cast<uint64_t>(n));
        return sink_.fill(c, static_cast<uint64_t>(n));
    }

    // The locale's numeric conventions, fetched once per run. nl_langinfo
    // reads the same values as localeconv without its shared static record.
    const struct lconv *numeric() {
        if (f_.lc == nullptr) {
            lconv_ = {};
            lconv_.decimal_point = nl_langinfo(RADIXCHAR);
            lconv_.thousands_sep = nl_langinfo(THOUSEP);
            f_.lc = &lconv_;
        }
        return f_.lc;
    }
    // Only a null separator falls back to a comma. An empty one is kept, and putGrouped then
    // prints the digits ungrouped, as happens with %'d in the C locale.
    const char *thousandsSep() {
        const char *s = numeric()->thousands_sep;
        return s != nullptr ? s : ",";
    }
    const char *decimalPoint() {
        const char *s = numeric()->decimal_point;
        // Unlike the thousands separator, an empty decimal point is replaced too, since a fraction
        // printed without one would read as a different number.
        return s != nullptr && *s != '\0' ? s : ".";
    }

    KIV_RETCODE parseNumber(const char *&p, int64_t &out);
    KIV_RETCODE parseSpec(const char *&p);
    int64_t signedArg();
    uint64_t unsignedArg();
    void storeCount();
    KIV_RETCODE convert(char c);
    KIV_RETCODE putGrouped(const char *digits, size_t len, const char *sep, size_t seplen);
    KIV_RETCODE padded(const char *s, size_t n);
    KIV_RETCODE integer(uint64_t mag, char sign);
    KIV_RETCODE floating();

    KIV_PRINTF_CTX &pc_;
    FORMAT_CTX &f_;
    Sink sink_;
    struct lconv lconv_; // filled by numeric()
};

// Reads decimal digits and leaves p at the first character that is not one. No digits at all gives
// 0, which is how "%.f" comes to mean precision 0.
template <class Sink>
KIV_RETCODE Engine<Sink>::parseNumber(const char *&p, int64_t &out) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Checked after each digit, so v is at most kMaxField before it is multiplied again and
        // cannot overflow however many digits follow. On failure out is not written.
        if (v > kMaxField) return eRANGE;
    }
    out = v;
    return sOKAY;
}

// Digits with a separator after every digit whose count of remaining digits
// is a positive multiple of three.
template <class Sink>
KIV_RETCODE Engine<Sink>::putGrouped(const char *digits, size_t len, const char *sep, size_t seplen) {
    if (seplen == 0 || len <= 3) return put(digits, len);
    // The first group takes the one to three digits that leave a multiple of three. For 1234567 it
    // is "1", and the loop then adds a separator and "234", and a separator and "567".
    size_t first = len % 3 == 0 ? 3 : len % 3;
    KIV_TRY(put(digits, first));
    for (size_t i = first; i < len; i += 3) {
        KIV_TRY(put(sep, seplen));
        KIV_TRY(put(digits + i, 3));
    }
    return sOKAY;
}

// A text padded with blanks to the width.
template <class Sink>
KIV_RETCODE Engine<Sink>::padded(const char *s, size_t n) {
    // Negative when the text is wider than the field; fill ignores that, so a text is never cut
    // here. The zero flag plays no part, and the padding is blanks.
    int64_t pad = f_.width - static_cast<int64_t>(n);
    if (!(f_.flags & kLeft)) KIV_TRY(fill(' ', pad));
    KIV_TRY(put(s, n));
    if (f_.flags & kLeft) KIV_TRY(fill(' ', pad));
    return sOKAY;
}

// Prints a magnitude and an optional sign character (0 for none). All lengths are settled first,
// because the padding in front depends on them; then the parts go out in the order blanks, sign,
// prefix, zeros, digits, blanks.
template <class Sink>
KIV_RETCODE Engine<Sink>::integer(uint64_t mag, char sign) {
    INT_FORMAT fi; // tmp is written before it is read
    fi.sign = sign;
    fi.prefix = nullptr;
    fi.lspadlen = fi.rspadlen = fi.zpadlen = fi.separators = 0;
    fi.uval = mag;
    int64_t prec = f_.precision;
    const uint16_t flags = f_.flags;

    // Zero takes no prefix, so "%#x" of 0 prints "0" and "%#o" of 0 does not print "00".
    if (mag != 0) {
        if (f_.base == 8 && (flags & kAlt)) {
            fi.prefix = "0";
            // The octal prefix counts as one of the digits the precision asks for. "%#.4o" of 8
            // has the digits "10"; the precision drops to 3, one zero is added, and with the
            // prefix the result is "0010".
            if (prec > 0) --prec;
        } else if (f_.base == 16 && (flags & (kAlt | kPointer))) {
            fi.prefix = (flags & kUpper) ? "0X" : "0x";
        }
    }

    // Digits are written backwards from the end of tmp, lowest first, so they need no reversing; d
    // ends at the first digit and the length is the distance to end.
    char *end = fi.tmp + sizeof fi.tmp;
    char *d = end;
    // An explicit precision of 0 prints no digits for the value 0, while a sign and the width
    // still apply. In all other cases the loops run at least once, so 0 gives "0".
    if (!(prec == 0 && mag == 0)) {
        if (f_.base == 10) {
            d = putDecimal(mag, end);
        } else if (f_.base == 8) {
            do {
                *--d = static_cast<char>('0' + (mag & 7));
                mag >>= 3;
            } while (mag != 0);
        } else {
            const char *hex = (flags & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
            do {
                *--d = hex[mag & 15];
                mag >>= 4;
            } while (mag != 0);
        }
    }
    fi.len = static_cast<int32_t>(end - d);

    const char *sep = nullptr;
    size_t seplen = 0;
    if ((flags & kGroup) && fi.len > 3) {
        sep = thousandsSep();
        seplen = std::strlen(sep);
        // One separator fewer than there are groups, each counted in bytes: 7 digits make (7 + 2)
        // / 3 - 1 = 2 separators, 6 digits make 1. This must agree with what putGrouped prints, or
        // the field width comes out wrong.
        fi.separators = static_cast<int64_t>(static_cast<size_t>((fi.len + 2) / 3 - 1) * seplen);
    }

    const int64_t digits = fi.len + fi.separators;
    if (prec != kNoPrecision && prec > digits) fi.zpadlen = prec - digits;
    const size_t plen = fi.prefix != nullptr ? std::strlen(fi.prefix) : 0;
    const int64_t field = (sign != 0 ? 1 : 0) + static_cast<int64_t>(plen) + fi.zpadlen + digits;
    // Left alignment wins over the zero flag, and an explicit precision switches the zero flag
    // off. "%08d" of -42 has a field of 3 and gets 5 zeros, "-0000042"; "%08.3d" has a field of 4
    // and gets 4 blanks, "    -042".
    if (f_.width > field) {
        int64_t pad = f_.width - field;
        if (flags & kLeft)
            fi.rspadlen = pad;
        else if ((flags & kZero) && prec == kNoPrecision)
            fi.zpadlen += pad;
        else
            fi.lspadlen = pad;
    }

    KIV_TRY(fill(' ', fi.lspadlen));
    if (sign != 0) KIV_TRY(put(&fi.sign, 1));
    KIV_TRY(put(fi.prefix, plen));
    // Zeros come after the sign and the prefix, so that a padded value reads "0x00ff" and not
    // "000xff".
    KIV_TRY(fill('0', fi.zpadlen));
    KIV_TRY(putGrouped(d, static_cast<size_t>(fi.len), sep, seplen));
    return fill(' ', fi.rspadlen);
}

// Prints a floating-point argument: prepareFloat supplies the digit strings and their lengths in
// ff, and this method adds sign, separators, decimal point and padding around them.
template <class Sink>
KIV_RETCODE Engine<Sink>::floating() {
    const uint16_t flags = f_.flags;
    long double ld = 0;
    double dv = 0;
    // Only the L modifier reads a long double. The type read must be the one the caller passed, or
    // the arguments after it are read wrongly as well.
    const bool isLong = f_.conv == C_LDOUBLE;
    if (isLong)
        ld = va_arg(pc_.args, long double);
    else
        dv = va_arg(pc_.args, double);

    FLT_FORMAT ff{};
    const bool negative = isLong ? ld < 0 : dv < 0;
    ff.sign = negative ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : 0;

    const bool nan = isLong ? std::isnan(ld) : std::isnan(dv);
    const bool inf = isLong ? std::isinf(ld) : std::isinf(dv);
    if (nan || inf) {
        // Room for a sign and the three letters; the text is not terminated, as padded takes its
        // length. NaN and infinity are padded with blanks even under the zero flag, so "%05f" of
        // infinity gives "  inf".
        char text[4];
        size_t n = 0;
        if (ff.sign != 0) text[n++] = ff.sign;
        const char *word = nan ? ((flags & kUpper) ? "NAN" : "nan") : ((flags & kUpper) ? "INF" : "inf");
        std::memcpy(text + n, word, 3);
        return padded(text, n + 3);
    }

    int prec = f_.precision == kNoPrecision ? kDefaultFloatPrecision
                                            : static_cast<int>(std::min<int64_t>(f_.precision, kMaxFloatPrecision));
    // In the %g style the precision counts significant digits, and there must be at least one.
    if ((flags & kGStyle) && prec == 0) prec = 1;

    // The magnitude is passed without its sign, which ff.sign already holds. The lengths used
    // below are valid only after this call.
    KIV_TRY(isLong ? prepareFloat(flags, prec, std::fabs(ld), ff) : prepareFloat(flags, prec, std::fabs(dv), ff));

    const int64_t fracShown = ff.leadfraczeros + ff.flen;
    const char *point = nullptr;
    // The point appears only when fraction digits follow or the # flag asks for it: "%.0f" of 3
    // prints "3" and "%#.0f" prints "3.".
    if (fracShown > 0 || (flags & kAlt)) {
        point = decimalPoint();
        // A locale's decimal point may take several bytes, and the width is counted in bytes, so
        // its length is measured and not assumed to be 1.
        ff.emitpoint = static_cast<int32_t>(std::strlen(point));
    }
    const char *sep = nullptr;
    size_t seplen = 0;
    if ((flags & kGroup) && ff.ilen > 3) {
        sep = thousandsSep();
        seplen = std::strlen(sep);
        ff.separators = static_cast<int64_t>(static_cast<size_t>((ff.ilen + 2) / 3 - 1) * seplen);
    }

    const int64_t field = ff.elen + ff.ilen + fracShown + ff.emitpoint + (ff.sign != 0 ? 1 : 0) + ff.separators;
    int64_t zeros = 0;
    // As for integers, left alignment wins over the zero flag, but here a precision does not
    // switch the zeros off. "%08.2f" of -3.5 has a field of 5 and prints "-0003.50", the three
    // zeros standing between the sign and the digits.
    if (f_.width > field) {
        int64_t pad = f_.width - field;
        if (flags & kLeft)
            ff.rpadlen = pad;
        else if (flags & kZero)
            zeros = pad;
        else
            ff.lpadlen = pad;
    }

    KIV_TRY(fill(' ', ff.lpadlen));
    if (ff.sign != 0) KIV_TRY(put(&ff.sign, 1));
    KIV_TRY(fill('0', zeros));
    KIV_TRY(putGrouped(ff.iconvert, static_cast<size_t>(ff.ilen), sep, seplen));
    if (point != nullptr) KIV_TRY(put(point, static_cast<size_t>(ff.emitpoint)));
    KIV_TRY(fill('0', ff.leadfraczeros));
    KIV_TRY(put(ff.fconvert, static_cast<size_t>(ff.flen)));
    KIV_TRY(put(ff.econvert, static_cast<size_t>(ff.elen)));
    return fill(' ', ff.rpadlen);
}

// Reads the flags, width, precision and length modifier of a conversion
// into f_, leaving p at its conversion letter.
template <class Sink>
KIV_RETCODE Engine<Sink>::parseSpec(const char *&p) {
    // The same record serves every conversion of a run, so each field is reset here; a flag left
    // over would change the next conversion.
    f_.flags = 0;
    f_.conv = C_DEFAULT;
    f_.base = 10;
    f_.width = 0;
    f_.precision = kNoPrecision;

    // Flags may come in any order and repeat. A 0 met here is always the flag, so a literal width
    // begins with a digit from 1 to 9. The continue statements advance p, while the two breaks
    // leave it on the first character that is no flag.
    for (;; ++p) {
        switch (*p) {
            case ' ':
                f_.flags |= kSpace;
                continue;
            case '#':
                f_.flags |= kAlt;
                continue;
            case '\'':
                f_.flags |= kGroup;
                continue;
            case '+':
                f_.flags |= kPlus;
                continue;
            case '-':
                f_.flags |= kLeft;
                continue;
            case '0':
                f_.flags |= kZero;
                continue;
            default:
                break;
        }
        break;
    }

    if (*p == '*') {
        ++p;
        int w = va_arg(pc_.args, int);
        if (w < 0) {
            f_.flags |= kLeft;
            // Widened before it is negated, because the magnitude of INT_MIN does not fit an int.
            // A width argument of -5 thus means left alignment in a field of 5.
            f_.width = -static_cast<int64_t>(w);
        } else {
            f_.width = w;
        }
    } else {
        KIV_TRY(parseNumber(p, f_.width));
    }

    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int v = va_arg(pc_.args, int);
            // A negative precision argument counts as no precision given, which differs from 0:
            // "%.*s" with -1 prints the whole string.
            f_.precision = v < 0 ? kNoPrecision : v;
        } else {
            KIV_TRY(parseNumber(p, f_.precision));
        }
    }

    switch (*p) {
        case 'h':
            // Looking one character ahead stays inside the format, since the current character is
            // not the terminator.
            if (p[1] == 'h') {
                f_.conv = C_CHAR;
                p += 2;
            } else {
                f_.conv = C_SHORT;
                ++p;
            }
            break;
        case 'l':
            if (p[1] == 'l') {
                f_.conv = C_LLONG;
                p += 2;
            } else {
                f_.conv = C_LONG;
                ++p;
            }
            break;
        case 'L':
            f_.conv = C_LDOUBLE;
            ++p;
            break;
        case 'j':
            f_.conv = C_INTMAX;
            ++p;
            break;
        case 'z':
            f_.conv = C_SIZE;
            ++p;
            break;
        case 't':
            f_.conv = C_PTRDIFF;
            ++p;
            break;
        default:
            break;
    }
    // Digits stop at kMaxField; a '*' width is an int, whose magnitude may be 2^31.
    KIV_ASSERT(f_.width >= 0 && f_.width <= kMaxField + 1);
    KIV_ASSERT(f_.precision >= kNoPrecision && f_.precision <= kMaxField);
    return sOKAY;
}

// The argument of a signed conversion, as its length modifier passed it.
template <class Sink>
int64_t Engine<Sink>::signedArg() {
    // Arguments narrower than int arrive promoted to int, so they are read as int and then
    // narrowed: "%hhd" of 300 prints 44. The default case reads the l, ll, j, z and t modifiers
    // alike, which relies on those types being as wide as long long.
    switch (f_.conv) {
        case C_DEFAULT:
            return va_arg(pc_.args, int);
        case C_CHAR:
            return static_cast<signed char>(va_arg(pc_.args, int));
        case C_SHORT:
            return static_cast<short>(va_arg(pc_.args, int));
        case C_LDOUBLE:
            return 0; // no argument
        default:
            return va_arg(pc_.args, long long);
    }
}

// The argument of an unsigned conversion, as its length modifier passed it.
template <class Sink>
uint64_t Engine<Sink>::unsignedArg() {
    // Mirrors signedArg for unsigned types; the narrowing drops the upper bits, so "%hhx" of 0x1ff
    // prints "ff".
    switch (f_.conv) {
        case C_DEFAULT:
            return va_arg(pc_.args, unsigned);
        case C_CHAR:
            return static_cast<unsigned char>(va_arg(pc_.args, unsigned));
        case C_SHORT:
            return static_cast<unsigned short>(va_arg(pc_.args, unsigned));
        case C_LDOUBLE:
            return 0; // no argument
        default:
            return va_arg(pc_.args, unsigned long long);
    }
}

// %n: the count of bytes so far, stored through the argument.
template <class Sink>
void Engine<Sink>::storeCount() {
    // The modifier decides how many bytes are written through the pointer, so it must match the
    // type the pointer refers to. The narrow forms keep only the low bits of the count.
    switch (f_.conv) {
        case C_DEFAULT:
            *va_arg(pc_.args, int *) = pc_.num;
            break;
        case C_CHAR:
            *va_arg(pc_.args, signed char *) = static_cast<signed char>(pc_.num);
            break;
        case C_SHORT:
            *va_arg(pc_.args, short *) = static_cast<short>(pc_.num);
            break;
        case C_LDOUBLE:
            break; // nothing stored, no argument
        default:
            *va_arg(pc_.args, long long *) = pc_.num;
            break;
    }
}

// Prints one conversion, whose letter is c, as f_ describes it.
template <class Sink>
KIV_RETCODE Engine<Sink>::convert(char c) {
    switch (c) {
        case '%':
            KIV_TRY(put("%", 1));
            break;
        case 'c': {
            char ch = static_cast<char>(va_arg(pc_.args, int));
            KIV_TRY(put(&ch, 1));
            break;
        }
        case 's': {
            const char *s = va_arg(pc_.args, const char *);
            // A null string prints as "(null)", or as nothing when the precision is too small for
            // all six characters, so the word is never shown cut.
            if (s == nullptr) s = (f_.precision != kNoPrecision && f_.precision < 6) ? "" : "(null)";
            // With a precision, strnlen looks at no more than that many bytes, so the argument
            // need not be terminated if it is at least that long.
            size_t n = f_.precision == kNoPrecision ? std::strlen(s) : strnlen(s, static_cast<size_t>(f_.precision));
            KIV_TRY(padded(s, n));
            break;
        }
        case 'd':
        case 'i': {
            const int64_t v = signedArg();
            char sign = v < 0 ? '-' : (f_.flags & kPlus) ? '+' : (f_.flags & kSpace) ? ' ' : 0;
            // Negated as an unsigned value, because -v would overflow for the smallest int64_t;
            // this way it gives 2^63 correctly.
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            KIV_TRY(integer(mag, sign));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            f_.flags |= kUnsigned;
            f_.base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            if (c == 'X') f_.flags |= kUpper;
            // The sign is passed as 0, so the plus and space flags have no effect on unsigned
            // conversions.
            KIV_TRY(integer(unsignedArg(), 0));
            break;
        }
        case 'p': {
            const void *ptr = va_arg(pc_.args, const void *);
            if (ptr == nullptr) {
                KIV_TRY(padded("(nil)", 5));
            } else {
                // kPointer makes integer() add the "0x" prefix without the # flag.
                f_.flags |= kUnsigned | kPointer;
                f_.base = 16;
                KIV_TRY(integer(reinterpret_cast<uintptr_t>(ptr), 0));
            }
            break;
        }
        case 'n':
            storeCount();
            break;
        case 'F':
        case 'A':
            f_.flags |= kUpper;
            KIV_TRY(floating());
            break;
        case 'f':
        case 'a':
            KIV_TRY(floating());
            break;
        case 'E':
            f_.flags |= kUpper;
            [[fallthrough]];
        case 'e':
            f_.flags |= kEStyle;
            KIV_TRY(floating());
            break;
        case 'G':
            f_.flags |= kUpper;
            [[fallthrough]];
        case 'g':
            f_.flags |= kGStyle;
            KIV_TRY(floating());
            break;
        default:
            break; // no conversion: nothing printed, no argument taken
    }
    return sOKAY;
}

// Alternates between the literal text up to the next percent sign, sent as one run, and one
// conversion, until no percent sign is left.
template <class Sink>
KIV_RETCODE Engine<Sink>::run(const char *fmt) {
    const char *p = fmt;
    for (;;) {
        const char *pct = std::strchr(p, '%');
        if (pct == nullptr) return put(p, std::strlen(p));
        KIV_TRY(put(p, static_cast<size_t>(pct - p)));
        p = pct + 1;
        KIV_TRY(parseSpec(p));
        const char c = *p;
        // The text before the unfinished conversion has already been printed, and the run still
        // succeeds: "abc%5" gives "abc". Stopping here also keeps p from stepping past the
        // terminator.
        if (c == '\0') return sOKAY; // the format ends inside a conversion
        f_.fmt = ++p;
        KIV_TRY(convert(c));
    }
}

// Ends the engine's copy of the argument list however the run leaves.
struct VaCopy {
    // A reference, because va_end has to be applied to the very list that va_start or va_copy set
    // up.
    va_list &list;
    ~VaCopy() { va_end(list); }
};

// ---- exact fixed notation without bounds -------------------------------------

template <class Sink>
KIV_RETCODE fixedExact(Sink &sink, double value, uint32_t fracDigits) {
    // Refused before anything is written, so a failure of this kind leaves no partial output.
    if (!std::isfinite(value)) return eRANGE;
    if (value < 0) KIV_TRY(sink.put("-", 1));
    const Binary b = decompose(std::fabs(value));
    ExactDecimal<ScratchWords<double>::value> ed(b);

    // Fraction digits the value has; past them every digit is zero.
    const size_t exactFrac = (b.m != 0 && b.e < 0) ? static_cast<size_t>(-b.e) : 0;
    // One place in front for a carry, then the integer digits (309 at most).
    char idig[1 + 320];
    size_t ni = ed.intCount();
    idig[0] = '0';
    // A value below 1 has no integer digits and is given a single "0".
    if (ni == 0) {
        idig[1] = '0';
        ni = 1;
    } else {
        std::memcpy(idig + 1, ed.intDigits(), ni);
    }

    // Every digit the value has is wanted, so nothing is rounded and the rest is filled with
    // zeros: 2.5 with four places prints "2.5000". The fill needs no buffer, so fracDigits may be
    // as large as the caller likes.
    if (fracDigits >= exactFrac) {
        KIV_TRY(sink.put(idig + 1, ni));
        if (fracDigits == 0) return sOKAY;
        KIV_TRY(sink.put(".", 1));
        // Large enough for any double, as the smallest one, 2^-1074, has 1074 decimal places.
        char fdig[1080];
        ed.fracDigits(fdig, exactFrac);
        KIV_TRY(sink.put(fdig, exactFrac));
        return sink.fill('0', fracDigits - exactFrac);
    }

    char fdig[1080]; // the fraction digits kept and the one to round by
    ed.fracDigits(fdig, static_cast<size_t>(fracDigits) + 1);
    const char *istart = idig + 1;
    // The digits are exact, so the first one dropped decides alone, and halves round away from
    // zero: 0.125 to two places gives 0.13. The integer part is raised only if the fraction
    // carries out. For 9.96875 to one place the 9 becomes 0 and carries, the integer 9 does the
    // same, and the spare place in front makes it "10.0".
    if (fdig[fracDigits] >= '5' && incrementDigits(fdig, fracDigits) && incrementDigits(idig + 1, ni)) {
        idig[0] = '1';
        istart = idig;
        ++ni;
    }
    KIV_TRY(sink.put(istart, ni));
    if (fracDigits == 0) return sOKAY;
    // The point is always a full stop here, whatever the locale, unlike in floating().
    KIV_TRY(sink.put(".", 1));
    return sink.put(fdig, fracDigits);
}

} // namespace

// ---- the engine ---------------------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE psp_vfnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt, va_list args) {
    if (fcn == nullptr || fmt == nullptr) return eINVNULLARG;
    KIV_PRINTF_CTX pc{};
    pc.fcn = fcn;
    pc.ctx = ctx;
    // The engine reads from its own copy, so the caller's list stays where it was and remains the
    // caller's to end.
    va_copy(pc.args, args);
    VaCopy guard{pc.args};
    // Passing this callback selects the direct path, so ctx must then point to a KIV_OUTPUT_BUFF.
    if (fcn == psp_emitCharAsUtf8)
        return Engine<BufferSink>(pc, BufferSink{static_cast<KIV_OUTPUT_BUFF *>(ctx)}).run(fmt);
    return Engine<CallbackSink>(pc, CallbackSink{fcn, ctx}).run(fmt);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_fnprintf(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_vfnprintf(fcn, ctx, fmt, args);
}

// ---- the bounded buffer -----------------------------------------------------

extern "C" KIV_EXPORT void psp_utf8BuffInit(KIV_OUTPUT_BUFF *info, char *buff, size_t size) {
    std::memset(info, 0, sizeof *info);
    // One byte is held back for the terminator: a buffer of 10 takes 9 bytes of text. A null
    // buffer or a size of 0 leaves buff null, and the record then only counts.
    if (buff != nullptr && size > 0) {
        info->buff = buff;
        info->size = size - 1;
    }
}

extern "C" KIV_EXPORT void psp_utf8BuffTerm(KIV_OUTPUT_BUFF *info) {
    if (info->buff != nullptr) {
        // Gives back the byte held by psp_utf8BuffInit and clears done, so that the terminator is
        // stored even after the text was cut. It must run once, after the last output; the
        // terminator is included in the needed counts.
        ++info->size;
        info->done = KIV_FALSE;
    }
    (void)psp_emitCharAsUtf8(info, 0); // the terminator is below 0x100: it cannot fail
}

extern "C" KIV_EXPORT KIV_RETCODE psp_emitCharAsUtf8(KIV_OUTPUT_CTX ctx, uint32_t uchar) {
    // Each value is stored as one byte, so anything above 0xFF is refused before the record
    // changes.
    if (uchar > 0xFF) return eINVUNICODE;
    auto *info = static_cast<KIV_OUTPUT_BUFF *>(ctx);
    if (info->buff != nullptr) {
        if (!info->done && info->used_chars < info->size) {
            info->buff[info->used_chars++] = static_cast<char>(uchar);
            ++info->used_elems;
        } else {
            info->done = KIV_TRUE;
        }
    }
    ++info->needed_chars;
    ++info->needed_elems;
    return sOKAY;
}

extern "C" int psp_vsnprintf(char *str, size_t size, const char *fmt, va_list args) {
    KIV_OUTPUT_BUFF info;
    psp_utf8BuffInit(&info, str, size);
    KIV_RETCODE rc = psp_vfnprintf(psp_emitCharAsUtf8, &info, fmt, args);
    // Done before rc is looked at, so a buffer of at least one byte ends up terminated even when
    // formatting fails.
    psp_utf8BuffTerm(&info);
    if (rc != sOKAY || info.needed_chars > 2147483646u) return -1;
    // The full length without the terminator, whether or not it fitted: "hello!" into 5 bytes
    // stores "hell" and returns 6, so a result of size or more means the text was cut.
    return static_cast<int>(info.needed_chars - 1);
}

extern "C" KIV_EXPORT int psp_snprintf(char *str, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaCopy guard{args};
    return psp_vsnprintf(str, size, fmt, args);
}

extern "C" KIV_EXPORT KIV_RETCODE psp_outputString(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, const char *str) {
    // A null string counts as empty and succeeds. No terminator is sent to the callback in either
    // case.
    if (str == nullptr) return sOKAY;
    for (; *str != '\0'; ++str) KIV_TRY(fcn(ctx, static_cast<unsigned char>(*str)));
    return sOKAY;
}

// ---- exact fixed notation -----------------------------------------------------

extern "C" KIV_EXPORT KIV_RETCODE psp_formatFixedExact(KIV_OUTPUT_FCN fcn, KIV_OUTPUT_CTX ctx, double value,
                                                       uint32_t fracDigits) {
    if (fcn == nullptr) return eINVNULLARG;
    // Takes the same shortcut as psp_vfnprintf. No terminator is written, so a caller using the
    // bounded buffer has to call psp_utf8BuffTerm afterwards.
    if (fcn == psp_emitCharAsUtf8) {
        BufferSink sink{static_cast<KIV_OUTPUT_BUFF *>(ctx)};
        return fixedExact(sink, value, fracDigits);
    }
    CallbackSink sink{fcn, ctx};
    return fixedExact(sink, value, fracDigits);
}
