// String and number utilities: decimal parsing with result codes, bounded
// copies, case folding, tokenising, error texts, rounding, floating-point
// classification, hexadecimal digits and bit operations.
#include <bit>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kivtest.h"
#include "psp/psp_internal.h"

namespace {

// ---- integer parsing ----------------------------------------------------------

struct IntCase {
    const char *text;
    KIV_RETCODE rc;
    // In rows with a refusal code this is only a filler, and the tests expect their preset 777 to
    // survive instead.
    int64_t value; // when rc is sOKAY
};

// Leading blanks and one sign are skipped and parsing stops at the first other character, so "1e5"
// gives 1. Zero is accepted only as the exact text "0": "00", "-0" and " 0" are refused just like
// text with no digits at all.
TEST(StrutilTest, Atoi64AcceptsAndRefuses) {
    const IntCase cases[] = {
        {"0", sOKAY, 0},
        {"1", sOKAY, 1},
        {"-17", sOKAY, -17},
        {"+17", sOKAY, 17},
        {"  \t42", sOKAY, 42},
        {"12abc", sOKAY, 12},
        {"1e5", sOKAY, 1},
        {"9223372036854775807", sOKAY, INT64_MAX},
        {"-9223372036854775808", sOKAY, INT64_MIN},
        {"9223372036854775808", eRANGE, 0},
        {"-9223372036854775809", eRANGE, 0},
        {"99999999999999999999999", eRANGE, 0},
        {"00", eINVSTRING, 0},
        {"-0", eINVSTRING, 0},
        {"+0", eINVSTRING, 0},
        {" 0", eINVSTRING, 0},
        {"0x", eINVSTRING, 0},
        {"abc", eINVSTRING, 0},
        {"", eINVSTRING, 0},
        {"-", eINVSTRING, 0},
    };
    for (const IntCase &c : cases) {
        // No row expects 777, so a store on a refused text shows up below.
        int64_t v = 777;
        EXPECT_EQ(c.rc, psp_atoi64(c.text, &v)) << '"' << c.text << '"';
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.value, v) << '"' << c.text << '"';
            // The comparison with strtoll is limited to accepted texts, because strtoll clamps on
            // overflow and returns 0 for text without digits, where the parser reports a code.
            EXPECT_EQ(strtoll(c.text, nullptr, 10), v) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(777, v) << "refused text \"" << c.text << "\" stored a value";
        }
        // The output pointer is optional: without it the text is still judged and must give the
        // same code.
        EXPECT_EQ(c.rc, psp_atoi64(c.text, nullptr)) << '"' << c.text << '"';
    }
    EXPECT_EQ(eINVNULLARG, psp_atoi64(nullptr, nullptr));
}

TEST(StrutilTest, Atoi64RoundTripsRandomValues) {
    std::mt19937_64 gen(11);
    for (int i = 0; i < 2000; ++i) {
        // The signed shift by 0 to 63 bits spreads the magnitudes. Unshifted 64-bit values would
        // nearly all have 18 or 19 digits, while a shift by 60 leaves values from -8 to 7.
        const int64_t want = static_cast<int64_t>(gen()) >> (gen() % 64);
        // Zero equals the starting value of got, so it could not show that anything was stored.
        if (want == 0) continue;
        int64_t got = 0;
        ASSERT_EQ(sOKAY, psp_atoi64(std::to_string(want).c_str(), &got)) << want;
        ASSERT_EQ(want, got);
    }
}

// 2147483648 and -2147483649 fit in 64 bits and must fail on the narrower range, while
// 9223372036854775808 is already too large for the wider one. The refusal of "-0" is the same as
// in the 64-bit parser.
TEST(StrutilTest, Atoi32RangeChecks) {
    const IntCase cases[] = {
        {"2147483647", sOKAY, INT32_MAX},
        {"-2147483648", sOKAY, INT32_MIN},
        {"2147483648", eRANGE, 0},
        {"-2147483649", eRANGE, 0},
        {"9223372036854775808", eRANGE, 0},
        {"0", sOKAY, 0},
        {"-0", eINVSTRING, 0},
        {"x1", eINVSTRING, 0},
    };
    for (const IntCase &c : cases) {
        int32_t v = 777;
        EXPECT_EQ(c.rc, psp_atoi32(c.text, &v)) << '"' << c.text << '"';
        EXPECT_EQ(c.rc == sOKAY ? c.value : 777, v) << '"' << c.text << '"';
    }
}

TEST(StrutilTest, UnsignedParsing) {
    struct Case {
        const char *text;
        KIV_RETCODE rc64;
        // Also the expected 32-bit result in rows where rc32 is sOKAY.
        uint64_t value64;
        KIV_RETCODE rc32;
    };
    // Each text goes through both widths. 4294967296 is one past the 32-bit maximum, so it passes
    // as 64 bits and fails as 32. "-1" wraps to UINT64_MAX, which is again out of range for 32
    // bits.
    const Case cases[] = {
        {"0", sOKAY, 0, sOKAY},
        {"4294967295", sOKAY, 0xFFFFFFFFu, sOKAY},
        {"4294967296", sOKAY, 0x100000000ull, eRANGE},
        {"18446744073709551615", sOKAY, UINT64_MAX, eRANGE},
        {"18446744073709551616", eRANGE, 0, eRANGE},
        {" 7 apples", sOKAY, 7, sOKAY},
        // A minus sign wraps, as strtoull does.
        {"-1", sOKAY, UINT64_MAX, eRANGE},
        {"00", eINVSTRING, 0, eINVSTRING},
        {"-0", eINVSTRING, 0, eINVSTRING},
        {"", eINVSTRING, 0, eINVSTRING},
    };
    for (const Case &c : cases) {
        uint64_t v64 = 777;
        EXPECT_EQ(c.rc64, psp_atoui64(c.text, &v64)) << '"' << c.text << '"';
        if (c.rc64 == sOKAY) {
            EXPECT_EQ(c.value64, v64) << '"' << c.text << '"';
            EXPECT_EQ(strtoull(c.text, nullptr, 10), v64) << '"' << c.text << '"';
        }
        uint32_t v32 = 777;
        EXPECT_EQ(c.rc32, psp_atoui32(c.text, &v32)) << '"' << c.text << '"';
        // The cast drops no bits, since rc32 is sOKAY only for 0, 4294967295 and 7.
        EXPECT_EQ(c.rc32 == sOKAY ? static_cast<uint32_t>(c.value64) : 777u, v32) << '"' << c.text << '"';
    }
}

// ---- floating-point parsing -------------------------------------------------

TEST(StrutilTest, FloatingPointParsing) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        double value;
    };
    // A range error means overflow or a nonzero number that would collapse to zero. A subnormal
    // result still counts as a value, and a spelled-out "inf" is no overflow. Unlike the integer
    // parsers, text without a number succeeds here and yields 0.0.
    const Case doubles[] = {
        {"0.0", sOKAY, 0.0},      {"1.5e3", sOKAY, 1500.0},     {"-2.25", sOKAY, -2.25},   {"1e400", eRANGE, 0},
        {"-1e400", eRANGE, 0},    {"1e-400", eRANGE, 0},        {"4e-320", sOKAY, 4e-320}, // subnormal, still nonzero
        {"inf", sOKAY, HUGE_VAL}, {"not a number", sOKAY, 0.0},
    };
    for (const Case &c : doubles) {
        double v = 777;
        EXPECT_EQ(c.rc, psp_strtod(c.text, &v)) << '"' << c.text << '"';
        EXPECT_EQ(c.rc == sOKAY ? c.value : 777, v) << '"' << c.text << '"';
    }
    // NaN compares unequal even to itself, so it cannot be a row in the table above.
    double nan = 0;
    EXPECT_EQ(sOKAY, psp_strtod("nan", &nan));
    EXPECT_TRUE(std::isnan(nan));

    // The same rules at float limits: 3.5e38 lies above FLT_MAX, about 3.403e38, and 1e-50 lies
    // below the smallest float subnormal, about 1.4e-45. The expected values are rounded to float
    // first, so the cast back from double in the loop is exact.
    const Case floats[] = {
        {"0.5", sOKAY, 0.5},        {"3.4e38", sOKAY, static_cast<double>(3.4e38f)}, {"3.5e38", eRANGE, 0},
        {"1e-50", eRANGE, 0},       {"1e-40", sOKAY, static_cast<double>(1e-40f)}, // subnormal, still nonzero
        {"-inf", sOKAY, -HUGE_VAL},
    };
    for (const Case &c : floats) {
        float v = 777;
        EXPECT_EQ(c.rc, psp_strtof(c.text, &v)) << '"' << c.text << '"';
        EXPECT_EQ(c.rc == sOKAY ? static_cast<float>(c.value) : 777.0f, v) << '"' << c.text << '"';
    }
    // psp_atof returns the number itself and no code, so a caller cannot tell "xyz" from a real
    // zero.
    EXPECT_EQ(12.5, psp_atof("12.5xyz"));
    EXPECT_EQ(0.0, psp_atof("xyz"));
}

// ---- strings ----------------------------------------------------------------------

TEST(StrutilTest, BoundedCopyAlwaysTerminates) {
    struct Case {
        const char *src;
        // Size of the destination including the terminator: 4 leaves room for three characters,
        // and 1 for the terminator alone.
        size_t len;
        const char *want;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"ab", 4, "ab"}, {"abcdef", 1, ""}, {nullptr, 4, ""},
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(buf, psp_strncpyZ(buf, c.src, c.len));
        EXPECT_STREQ(c.want, buf);
        // Bytes from len onward must keep their filler. Those between the terminator and len are
        // not checked, for example buf[3] after copying "ab" with len 4.
        for (size_t i = c.len; i < sizeof buf; ++i) EXPECT_EQ('#', buf[i]) << "byte " << i << " written";
    }
    char untouched[2] = {'#', '#'};
    // With a length of 0 there is no room even for the terminator, so the buffer must stay as it
    // was and is not a terminated string afterwards.
    EXPECT_EQ(untouched, psp_strncpyZ(untouched, "abc", 0));
    EXPECT_EQ('#', untouched[0]);
}

TEST(StrutilTest, CaseFoldingInPlace) {
    // A writable array is needed because both functions change the text in place. The escape \xE9
    // ends before the t only because t is no hexadecimal digit.
    char text[] = "Hello, World! 123 \xE9t\xC9";
    EXPECT_EQ(text, strupr(text));
    // Bytes above 0x7F are no letters in the C locale and stay as they are.
    EXPECT_STREQ("HELLO, WORLD! 123 \xE9T\xC9", text);
    // This works on the upper-case result, so letters that began as capitals and those that did
    // not both end in lower case.
    EXPECT_EQ(text, strlwr(text));
    EXPECT_STREQ("hello, world! 123 \xE9t\xC9", text);
    EXPECT_EQ(nullptr, strupr(nullptr));
    EXPECT_EQ(nullptr, strlwr(nullptr));
}

// Gives each test a memory tag in tag_, which starts with the block allocator and is released in
// TearDown. A test can call make again to go on with another allocator.
class StrutilTagTest : public ::testing::Test {
  protected:
    void SetUp() override { make(BLOCK_ALLOCATOR); }
    void TearDown() override {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }
    // Replaces the current tag, so memory obtained from the old one must not be used after the
    // call. It returns void because the fatal assertion inside needs that.
    void make(PSP_ALLOCATOR_TYPE type) {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
        // The result overwrites the pointer just freed even when creation fails, so TearDown then
        // finds null and does not free the old tag twice.
        tag_ = PSP_CREATE_TAG(nullptr, 0, type);
        ASSERT_NE(nullptr, tag_);
    }
    PSP_MEMTAG tag_ = nullptr;
};

// Copies the words into strings so that whole lists can be compared; words may be null when n is
// 0.
std::vector<std::string> tokens(char **words, uint32_t n) { return std::vector<std::string>(words, words + n); }

TEST_F(StrutilTagTest, TokenizeSplitsAndTrims) {
    using V = std::vector<std::string>;
    struct Case {
        const char *input;
        // A set of single characters, not one separator string: ";=" splits at either of the two.
        const char *delims;
        KIV_BOOL_T trim;
        V want;
    };
    // Empty pieces are dropped with or without trimming. A piece of blanks alone, as in "a,\t ,b",
    // survives untrimmed but vanishes once trimming has emptied it.
    const Case cases[] = {
        {" a ,, b ", ",", KIV_TRUE, V{"a", "b"}},
        {" a ,, b ", ",", KIV_FALSE, V{" a ", " b "}},
        {"a,\t ,b", ",", KIV_TRUE, V{"a", "b"}},
        {"a,\t ,b", ",", KIV_FALSE, V{"a", "\t ", "b"}},
        {"k1=v1;k2 = v2", ";=", KIV_TRUE, V{"k1", "v1", "k2", "v2"}},
        {"\tword\t", ",", KIV_TRUE, V{"word"}},
        {"no delimiter", ",", KIV_FALSE, V{"no delimiter"}},
    };
    for (const Case &c : cases) {
        // Splitting writes into the text, so each row needs its own writable copy.
        std::string input = c.input;
        char **words = nullptr;
        uint32_t n = 99;
        ASSERT_EQ(sOKAY, psp_tokenize(input.data(), c.delims, &words, &n, c.trim, tag_)) << c.input;
        ASSERT_NE(nullptr, words) << c.input;
        EXPECT_EQ(c.want, tokens(words, n)) << '"' << c.input << '"';
        // The words point into the caller's text, which was split in place.
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_GE(words[i], input.data());
            EXPECT_LT(words[i], input.data() + input.size());
        }
    }
    // Text without any word is a success, not an error. The third input yields nothing only
    // because trimming is on.
    for (const char *empty : {"", ",,,", " , \t,"}) {
        std::string input = empty;
        // A non-null start value proves that the call itself stored the null pointer.
        char *sentinel[1] = {nullptr};
        char **words = sentinel;
        uint32_t n = 99;
        ASSERT_EQ(sOKAY, psp_tokenize(input.data(), ",", &words, &n, KIV_TRUE, tag_));
        EXPECT_EQ(nullptr, words) << '"' << empty << '"';
        EXPECT_EQ(0u, n) << '"' << empty << '"';
    }
}

TEST_F(StrutilTagTest, TokenizeManyPiecesOnEveryAllocator) {
    std::string text;
    // The text ends in a comma, and the empty piece after it must not count, which leaves exactly
    // 300 words, w0 to w299.
    for (int i = 0; i < 300; ++i) text += "w" + std::to_string(i) + ",";
    for (PSP_ALLOCATOR_TYPE type : {BLOCK_ALLOCATOR, LIST_ALLOCATOR, STACK_ALLOCATOR, LEGACY_ALLOCATOR}) {
        make(type);
        // The previous round cut up its input, so each allocator starts from a fresh copy.
        std::string input = text;
        char **words = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(sOKAY, psp_tokenize(input.data(), ",", &words, &n, KIV_FALSE, tag_)) << "allocator " << type;
        ASSERT_EQ(300u, n) << "allocator " << type;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ("w" + std::to_string(i), words[i]) << "allocator " << type;
    }
}

TEST_F(StrutilTagTest, TokenizeOutOfMemoryStoresNothing) {
    KIV_EXPECT_CHILD_OK([this] {
        // Hold more than the smallest allowed limit, then cap memory at what
        // is in use, so the tag cannot get another block.
        PSP_MEMTAG filler = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, filler);
        ASSERT_NE(nullptr, PSP_GET_MEM(5u << 20, filler, PSP_MEM_PLAIN, nullptr));
        // The usage is read after the filler allocation so that the limit includes it and leaves
        // no headroom.
        uint64_t used = 0;
        psp_getMemUsage(&used, nullptr);
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, used));

        char input[] = "a,b,c";
        char *sentinel[1] = {nullptr};
        char **words = sentinel;
        uint32_t n = 99;
        EXPECT_EQ(eNOMEMORY, psp_tokenize(input, ",", &words, &n, KIV_FALSE, tag_));
        // On failure both outputs keep their old values, unlike the case of no words, where null
        // and 0 are stored.
        EXPECT_EQ(sentinel, words);
        EXPECT_EQ(99u, n);
    });
}

TEST_F(StrutilTagTest, ErrorTexts) {
    // The list goes beyond real error numbers: for 0, 123456 and -5 the text must still match what
    // strerror gives.
    for (int err : {ENOENT, EACCES, EINVAL, 0, 123456, -5}) {
        char *text = psp_strerr_alloc(err, tag_);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(strerror(err), text) << err;
    }
}

TEST(StrutilTest, StrtokIsReentrant) {
    char outer[] = "a b;c d";
    char *saveOuter = nullptr;
    std::vector<std::string> seen;
    // The outer loop yields "a b" and then "c d", while the inner loop splits each group. Each
    // level keeps its position in its own save pointer; with shared state the inner loop would
    // overwrite the outer position and "c d" would be lost.
    for (char *group = psp_strtok(outer, ";", &saveOuter); group; group = psp_strtok(nullptr, ";", &saveOuter)) {
        char *saveInner = nullptr;
        for (char *w = psp_strtok(group, " ", &saveInner); w; w = psp_strtok(nullptr, " ", &saveInner))
            seen.push_back(w);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), seen);
}

// ---- numbers ----------------------------------------------------------------------

TEST(StrutilTest, RoundHalfAwayFromZero) {
    struct Case {
        double in, want;
    };
    // Ties go away from zero on both sides. Near 2^52 doubles have no fraction left: adding 0.5 to
    // 4503599627370497 is a tie that rounds to the even neighbour 4503599627370498, so large
    // values must come back unchanged.
    const Case cases[] = {
        {2.5, 3.0},
        {-2.5, -3.0},
        {0.5, 1.0},
        {-0.5, -1.0},
        {1.4999999999999998, 1.0},
        {0.49999999999999994, 0.0},               // floor(x + 0.5) gets this wrong
        {4503599627370497.0, 4503599627370497.0}, // odd, above 2^52
        {-4503599627370497.0, -4503599627370497.0},
        {1e300, 1e300},
        {HUGE_VAL, HUGE_VAL},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, psp_round(c.in)) << std::hexfloat << c.in;
    EXPECT_TRUE(std::isnan(psp_round(NAN)));
    EXPECT_EQ(3.0f, psp_ceilf(2.1f));
    // The negative inputs tell rounding up or down from cutting off the fraction: -2.9 goes up to
    // -2, and -2.1 goes down to -3.
    EXPECT_EQ(-2.0f, psp_ceilf(-2.9f));
    EXPECT_EQ(2.0f, psp_floorf(2.9f));
    EXPECT_EQ(-3.0f, psp_floorf(-2.1f));
}

TEST(StrutilTest, FloatingPointClassification) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        KIV_BOOL_T finite;
        KIV_FP_TYPE type; // when not finite
    };
    const Case cases[] = {
        {0.0, 1, {}},
        {-0.0, 1, {}},
        {DBL_MAX, 1, {}},
        {-DBL_TRUE_MIN, 1, {}},
        {inf, 0, KIV_FP_POSITIVE_INF},
        {-inf, 0, KIV_FP_NEGATIVE_INF},
        {nan, 0, KIV_FP_POSITIVE_NAN},
        {std::copysign(nan, -1.0), 0, KIV_FP_NEGATIVE_NAN},
    };
    for (const Case &c : cases) {
        const bool isNan = std::isnan(c.v);
        // signbit also sees the sign of -0.0 and of a NaN, for which a comparison with zero is
        // false.
        const KIV_FP_SIGN sign = std::signbit(c.v) ? KIV_FP_NEGATIVE : KIV_FP_POSITIVE;
        // Narrowing can change the class: DBL_MAX becomes infinity as a float. The float checks
        // below therefore ask about f and not about c.finite.
        const float f = static_cast<float>(c.v);
        SCOPED_TRACE(c.v);

        KIV_FP_TYPE type = static_cast<KIV_FP_TYPE>(0);
        EXPECT_EQ(c.finite, psp_validateDouble(c.v, &type));
        if (!c.finite) {
            EXPECT_EQ(c.type, type);
        }
        // Cleared again so that the type stored by the double call cannot satisfy the float check.
        type = static_cast<KIV_FP_TYPE>(0);
        EXPECT_EQ(std::isfinite(f) ? 1 : 0, psp_validateFloat(f, &type));
        if (!c.finite) {
            EXPECT_EQ(c.type, type);
        }

        // The sign is stored only for a value of the kind asked about.
        const KIV_FP_SIGN other = sign == KIV_FP_NEGATIVE ? KIV_FP_POSITIVE : KIV_FP_NEGATIVE;
        // Starts as the opposite of the true sign, so a missing store and a wrong store both show.
        KIV_FP_SIGN s = other;
        EXPECT_EQ(isNan, psp_isnan(c.v, &s) != 0);
        EXPECT_EQ(isNan ? sign : other, s);
        s = other;
        EXPECT_EQ(isNan, psp_isnanf(f, &s) != 0);
        EXPECT_EQ(isNan ? sign : other, s);
        s = other;
        EXPECT_EQ(std::isinf(f), psp_isinff(f, &s) != 0);
        EXPECT_EQ(std::isinf(f) ? sign : other, s);
    }
    KIV_FP_TYPE type{};
    EXPECT_EQ(0, psp_validateFloat(-std::numeric_limits<float>::infinity(), &type));
    EXPECT_EQ(KIV_FP_NEGATIVE_INF, type);
    // The type pointer may be null, for finite and for non-finite values alike.
    EXPECT_EQ(1, psp_validateFloat(FLT_MAX, nullptr));
    EXPECT_EQ(0, psp_validateDouble(nan, nullptr));
}

TEST(StrutilTest, HexDigits) {
    struct Case {
        // Wider than a char, so values outside the character range can be passed as well.
        int32_t c;
        uint8_t want;
    };
    // 255 means no digit. The rows include the characters next to the valid ranges, such as '/'
    // and ':' around the decimal digits. '0' + 256 has the low byte of '0', and 0xB0 is '0' with
    // the top bit set, so cutting the argument to 8 or 7 bits would wrongly accept them.
    const Case cases[] = {{'0', 0},   {'9', 9},   {'a', 10},   {'f', 15},       {'A', 10},  {'F', 15},
                          {'g', 255}, {'G', 255}, {'/', 255},  {':', 255},      {'@', 255}, {'`', 255},
                          {0, 255},   {-1, 255},  {0xB0, 255}, {'0' + 256, 255}};
    for (const Case &c : cases) EXPECT_EQ(c.want, psp_hexdigit(c.c)) << "char " << c.c;
}

// Positions count from 1, which leaves 0 to mean that no bit is set: bit 40 gives 41.
TEST(StrutilTest, HighestSetBit) {
    EXPECT_EQ(0u, psp_bitFirstSet(0));
    EXPECT_EQ(1u, psp_bitFirstSet(1));
    EXPECT_EQ(32u, psp_bitFirstSet(0x80000000u));
    EXPECT_EQ(0u, psp_bitFirstSet64(0));
    EXPECT_EQ(41u, psp_bitFirstSet64(1ull << 40));
    EXPECT_EQ(64u, psp_bitFirstSet64(UINT64_MAX));
    // Every bit position, with every pattern of lower bits the generator
    // gives, against the C++ library.
    std::mt19937_64 gen(5);
    for (int k = 0; k < 64; ++k) {
        const uint64_t top = 1ull << k;
        // The highest bit alone, then with all lower bits set, then with two random fillings. The
        // lower bits must not affect the answer.
        for (uint64_t v : {top, top | (top - 1), top | (gen() & (top - 1)), top | (gen() & (top - 1))}) {
            ASSERT_EQ(static_cast<uint32_t>(std::bit_width(v)), psp_bitFirstSet64(v)) << std::hex << v;
            // Only values below 2^32 go to the 32-bit function, so the cast loses nothing.
            if (k < 32) {
                ASSERT_EQ(static_cast<uint32_t>(std::bit_width(v)), psp_bitFirstSet(static_cast<uint32_t>(v)))
                    << std::hex << v;
            }
        }
    }
    // The table holds the same 1-based position for each 4-bit value: 0 gives 0, 1 gives 1, 2 and
    // 3 give 2, 4 to 7 give 3, and 8 to 15 give 4.
    for (uint32_t nibble = 0; nibble < 16; ++nibble)
        EXPECT_EQ(static_cast<uint32_t>(std::bit_width(nibble)), psp_first_bit_lookup[nibble]);
}

TEST(StrutilTest, BitReversal) {
    EXPECT_EQ(1ull << 63, psp_bitReverse64(1));
    EXPECT_EQ(1ull, psp_bitReverse64(1ull << 63));
    EXPECT_EQ(0x00000000FFFFFFFFull, psp_bitReverse64(0xFFFFFFFF00000000ull));
    std::mt19937_64 gen(9);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t v = gen();
        uint64_t want = 0;
        // Builds the expected value one bit at a time, moving bit b to 63 - b, so bit 0 lands on
        // 63 and bit 10 on 53.
        for (int b = 0; b < 64; ++b)
            if (v & (1ull << b)) want |= 1ull << (63 - b);
        ASSERT_EQ(want, psp_bitReverse64(v)) << std::hex << v;
    }
}

} // namespace
