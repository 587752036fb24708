// UTF-8 decoding under both error behaviours, encoding, character and byte
// counts, copying whole characters, wide conversion and the locale helpers.
// The C library's own UTF-8 decoder (mbrtowc in C.UTF-8) is the oracle for
// random byte strings.
#include <clocale>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"

namespace {

constexpr auto kBreak = PSP_UTF8_ERROR_BREAK;
constexpr auto kContinue = PSP_UTF8_ERROR_CONTINUE;
// Repairs come out as a plain '?' and not as U+FFFD, so a repair and a real question mark look
// alike in the output. The invalid inputs in these tests hold no '?', which keeps the expected
// lists unambiguous.
constexpr uint32_t kRepl = '?';

using Cps = std::vector<uint32_t>;

// Output callback that collects code points; after `limit` of them it answers
// `stopWith` (0 answers never stop).
struct Collector {
    Cps cps;
    size_t limit = SIZE_MAX;
    KIV_RETCODE stopWith = sOKAY;
    KIV_RETCODE answer = sOKAY; // given for every code point before the limit

    static KIV_RETCODE emit(KIV_OUTPUT_CTX ctx, uint32_t cp) {
        auto *c = static_cast<Collector *>(ctx);
        c->cps.push_back(cp);
        // The size is taken after the push, so the code point that triggers the stop is already in
        // cps: with limit 2 on "aé" the answer to é is stopWith. Because of >=, a stopWith that
        // lets the decoder go on is also given for every later code point.
        return c->cps.size() >= c->limit ? c->stopWith : c->answer;
    }
};

struct Decoded {
    KIV_RETCODE rc;
    Cps cps;
};

// Runs the whole buffer through the decoder with a collector that accepts everything. The code
// points gathered before an error are returned along with rc, so a test can look at partial output
// too.
Decoded decode(const std::string &bytes, PSP_UTF8_ERROR_BEHAVIOR eb) {
    BUFFER_INPUT_CTX in{bytes.data(), 0, bytes.size()};
    Collector out;
    KIV_RETCODE rc = psp_processInput(psp_bufferInput, &in, Collector::emit, &out, eb);
    return {rc, out.cps};
}

std::string encode(const Cps &cps) {
    std::string s;
    for (uint32_t cp : cps) {
        char b[4];
        // Four bytes hold the longest encoding, and the returned length is what bounds the append,
        // since no terminator is written. A value above 0x10FFFF has length 0 and so adds nothing.
        s.append(b, psp_utf8_codes(cp, b));
    }
    return s;
}

using kivtest::hex;

// ---- decoding -------------------------------------------------------------

struct DecodeCase {
    const char *name;
    // A std::string, so that the input can hold NUL bytes. A plain literal would end at the first
    // one, which is why the NUL row uses the (1, '\0') constructor.
    std::string bytes;
    bool validUnderBreak;
    Cps underContinue; // also the result under BREAK when valid
};

// Over-long rows follow from the payload bits: C1 BF is (1 << 6) | 0x3F = 0x7F. F0 8F BF BF has
// the same kind of form but yields 0xFFFF, which is never valid, so it becomes '?'. A lead byte
// inside an open sequence gives one '?' and starts afresh, while F8 there is covered by that same
// '?'. Literals are split before letters such as b because a \x escape takes in every hex digit
// that follows.
const std::vector<DecodeCase> kDecodeCases = {
    {"empty", "", true, {}},
    {"ascii", "Az", true, {'A', 'z'}},
    {"nul byte", std::string(1, '\0'), true, {0}},
    {"two bytes", "\xC3\xA9", true, {0xE9}},
    {"three bytes", "\xE2\x82\xAC", true, {0x20AC}},
    {"four bytes", "\xF0\x9F\x98\x80", true, {0x1F600}},
    {"range edges",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     true,
     {0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0x10000, 0x10FFFF}},
    // Over-long forms keep their value when repairing.
    {"overlong zero", "\xC0\x80", false, {0}},
    {"overlong 2-byte 7F", "\xC1\xBF", false, {0x7F}},
    {"overlong 3-byte zero", "\xE0\x80\x80", false, {0}},
    {"overlong 3-byte 7FF", "\xE0\x9F\xBF", false, {0x7FF}},
    {"overlong 4-byte zero", "\xF0\x80\x80\x80", false, {0}},
    {"overlong 4-byte FFFD", "\xF0\x8F\xBF\xBD", false, {0xFFFD}},
    // Code points that are never valid become one '?' each.
    {"overlong 4-byte FFFF", "\xF0\x8F\xBF\xBF", false, {kRepl}},
    {"high surrogate", "\xED\xA0\x80", false, {kRepl}},
    {"low surrogate", "\xED\xBF\xBF", false, {kRepl}},
    {"U+FFFE", "\xEF\xBF\xBE", false, {kRepl}},
    {"U+FFFF",
     "a\xEF\xBF\xBF"
     "b",
     false,
     {'a', kRepl, 'b'}},
    {"above 10FFFF", "\xF4\x90\x80\x80", false, {kRepl}},
    {"F7 lead", "\xF7\xBF\xBF\xBF", false, {kRepl}},
    // Broken sequences.
    {"ascii inside a sequence", "\x41\xC3\x41", false, {'A', kRepl, 'A'}},
    {"ends after lead", "a\xC3", false, {'a', kRepl}},
    {"ends inside four bytes", "\xF0\x9F\x98", false, {kRepl}},
    {"lead inside a sequence", "\xE2\x82\xC3\xA9", false, {kRepl, 0xE9}},
    {"lone continuations", "\x80\xBF", false, {kRepl, kRepl}},
    {"continuation too many", "\xC3\xA9\xA9", false, {0xE9, kRepl}},
    {"F8 and FF", "\xF8\xFF", false, {kRepl, kRepl}},
    {"F8 swallows open sequence",
     "\xE2\x82\xF8"
     "A",
     false,
     {kRepl, 'A'}},
};

TEST(Utf8Decode, TableUnderBothBehaviours) {
    for (const auto &c : kDecodeCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + hex(c.bytes));
        Decoded br = decode(c.bytes, kBreak);
        if (c.validUnderBreak) {
            EXPECT_EQ(sOKAY, br.rc);
            EXPECT_EQ(c.underContinue, br.cps);
        } else {
            // Only the code is compared here, as the table holds no partial output for BREAK. The
            // next test covers what is emitted before the error.
            EXPECT_EQ(eINVUNICODE, br.rc);
        }
        Decoded co = decode(c.bytes, kContinue);
        EXPECT_EQ(sOKAY, co.rc);
        EXPECT_EQ(c.underContinue, co.cps);
    }
}

TEST(Utf8Decode, BreakStopsAtTheFirstInvalidPieceKeepingWhatWasEmitted) {
    // C0 80 is an over-long zero that CONTINUE would repair to 0. Under BREAK it ends the run, so
    // c and d are never delivered although they are valid.
    Decoded d = decode("ab\xC0\x80"
                       "cd",
                       kBreak);
    EXPECT_EQ(eINVUNICODE, d.rc);
    EXPECT_EQ((Cps{'a', 'b'}), d.cps);
}

TEST(Utf8Decode, OutputCallbackResults) {
    const std::string text = "a\xC3\xA9\xFF"
                             "b"; // a é <invalid> b

    struct Case {
        const char *name;
        PSP_UTF8_ERROR_BEHAVIOR eb;
        size_t limit;
        KIV_RETCODE stopWith;
        KIV_RETCODE rc;
        Cps seen;
    };
    // The BREAK rows stop at the first or second code point, before FF is reached, so their result
    // comes from the callback and not from the invalid byte. sNOTFOUND is turned into sOKAY, while
    // eRANGE and sTIMEOUT come back unchanged. In the sNEEDDATA row every code point from the
    // first on gets that answer, and still all four arrive.
    const Case cases[] = {
        {"sNOTFOUND ends with success", kBreak, 2, sNOTFOUND, sOKAY, {'a', 0xE9}},
        {"other code is returned", kBreak, 1, eRANGE, eRANGE, {'a'}},
        {"status code is returned", kBreak, 1, sTIMEOUT, sTIMEOUT, {'a'}},
        {"sNEEDDATA goes on", kContinue, 1, sNEEDDATA, sOKAY, {'a', 0xE9, kRepl, 'b'}},
        {"replacement can stop", kContinue, 3, eRANGE, eRANGE, {'a', 0xE9, kRepl}},
        {"replacement can end", kContinue, 3, sNOTFOUND, sOKAY, {'a', 0xE9, kRepl}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BUFFER_INPUT_CTX in{text.data(), 0, text.size()};
        Collector out;
        out.limit = c.limit;
        out.stopWith = c.stopWith;
        EXPECT_EQ(c.rc, psp_processInput(psp_bufferInput, &in, Collector::emit, &out, c.eb));
        EXPECT_EQ(c.seen, out.cps);
    }

    // sNEEDDATA from every call, and a stop on the '?' at the end of input.
    BUFFER_INPUT_CTX in{text.data(), 0, text.size()};
    Collector out;
    // The limit stays at SIZE_MAX, so this answer is given for each code point, including the '?'
    // that stands for FF.
    out.answer = sNEEDDATA;
    EXPECT_EQ(sOKAY, psp_processInput(psp_bufferInput, &in, Collector::emit, &out, kContinue));
    EXPECT_EQ((Cps{'a', 0xE9, kRepl, 'b'}), out.cps);

    // The sequence E2 82 is still open when the input ends, so its '?' is produced by the end
    // handling and not by a further byte. It is the second code point, hence limit 2, and the
    // callback's code must be passed on from that path as well.
    const std::string truncated = "a\xE2\x82";
    BUFFER_INPUT_CTX in2{truncated.data(), 0, truncated.size()};
    Collector out2;
    out2.limit = 2;
    out2.stopWith = eRANGE;
    EXPECT_EQ(eRANGE, psp_processInput(psp_bufferInput, &in2, Collector::emit, &out2, kContinue));
}

// Input callback that hands out a fixed list of units, then a code.
struct UnitSource {
    std::vector<uint32_t> units;
    size_t pos = 0;
    // eEOD is the normal end of input: an open sequence is then closed as a broken one and the
    // decoder can still succeed. Any other code set here plays the part of a read failure.
    KIV_RETCODE atEnd = eEOD;
    static KIV_RETCODE next(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *s = static_cast<UnitSource *>(ctx);
        // At the end the unit is left unset, so the decoder must look at the return code before it
        // uses the value.
        if (s->pos >= s->units.size()) return s->atEnd;
        *unit = s->units[s->pos++];
        return sOKAY;
    }
};

TEST(Utf8Decode, InputCallbackResults) {
    // A failing input callback's code comes back as it is, inside a sequence
    // or not.
    UnitSource src{{'a', 0xC3}, 0, ePSP_FAILURE};
    Collector out;
    // The failure arrives while C3 is waiting for its continuation byte. Unlike at eEOD, no '?' is
    // emitted for the open sequence, even under CONTINUE, so only 'a' has been seen.
    EXPECT_EQ(ePSP_FAILURE, psp_processInput(UnitSource::next, &src, Collector::emit, &out, kContinue));
    EXPECT_EQ((Cps{'a'}), out.cps);

    // A unit above a byte is no UTF-8, not even one whose low byte would
    // be a lead byte.
    UnitSource wide{{'a', 0x1C3, 0xA9, 'b'}};
    // The collector still holds the 'a' of the run above, so only the return code is checked here.
    EXPECT_EQ(eINVUNICODE, psp_processInput(UnitSource::next, &wide, Collector::emit, &out, kBreak));
    UnitSource wide2{{'a', 0x1C3, 0xA9, 'b'}};
    Collector out2;
    // Cutting 0x1C3 down to its low byte would give C3 A9, a valid é. Instead the unit is invalid
    // by itself, which leaves A9 as a lone continuation byte, hence two replacements.
    EXPECT_EQ(sOKAY, psp_processInput(UnitSource::next, &wide2, Collector::emit, &out2, kContinue));
    EXPECT_EQ((Cps{'a', kRepl, kRepl, 'b'}), out2.cps);
}

TEST(Utf8Decode, StringInputEndsAtTheTerminator) {
    const char text[] = "a\xC3\xA9\0b";
    STRING_INPUT_CTX in{text, 0};
    Collector out;
    EXPECT_EQ(sOKAY, psp_processInput(psp_stringInput, &in, Collector::emit, &out, kBreak));
    EXPECT_EQ((Cps{'a', 0xE9}), out.cps);
    // One byte for a and two for é: the position stays on the terminator and does not move past
    // it.
    EXPECT_EQ(3u, in.pos);

    // A terminator inside a sequence ends it as a broken one.
    STRING_INPUT_CTX cut{"\xE2\x82", 0};
    Collector out2;
    // The string source reports its end at the NUL, so the open sequence E2 82 is an error here
    // and not a NUL character found in the wrong place.
    EXPECT_EQ(eINVUNICODE, psp_processInput(psp_stringInput, &cut, Collector::emit, &out2, kBreak));
}

// mbrtowc in C.UTF-8 decodes like this machine under BREAK, except that it
// accepts U+FFFE, U+FFFF and values above U+10FFFF.
struct Oracle {
    bool valid;
    Cps cps;
};

Oracle oracleDecode(const std::string &bytes, locale_t utf8) {
    // uselocale changes the locale of the calling thread only. Both error exits below are breaks
    // and not returns, so the old locale is put back on every path.
    locale_t old = uselocale(utf8);
    Oracle o{true, {}};
    mbstate_t st{};
    size_t i = 0;
    while (i < bytes.size()) {
        wchar_t w;
        size_t r = mbrtowc(&w, bytes.data() + i, bytes.size() - i, &st);
        // -1 means an invalid sequence and -2 an incomplete one. The call is given all the
        // remaining bytes, so -2 can only mean that the string ends inside a character, which
        // BREAK also rejects.
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
            o.valid = false;
            break;
        }
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
            o.valid = false;
            break;
        }
        o.cps.push_back(cp);
        // mbrtowc returns 0 for a NUL character, not its length. Without counting it as one byte
        // the loop would stay on it forever.
        i += r == 0 ? 1 : r;
    }
    uselocale(old);
    return o;
}

TEST(Utf8Decode, AgreesWithTheCLibraryOnRandomBytes) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
    // Bytes chosen to hit every class and every boundary of the table.
    const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                  0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF, 0xBE, 0xBD};
    // A fixed seed makes each run use the same strings, so a failure can be repeated.
    std::mt19937 rng(20240601);
    size_t valid = 0;
    for (int iter = 0; iter < 20000; iter++) {
        std::string s;
        // Lengths run from 0 to 6, which takes in the empty string and leaves room for bytes after
        // a full four-byte character.
        size_t len = rng() % 7;
        for (size_t i = 0; i < len; i++)
            s += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : pool[rng() % sizeof pool]);
        Oracle o = oracleDecode(s, utf8);
        Decoded d = decode(s, kBreak);
        // For invalid strings only the code is compared; the code points emitted before the error
        // are not.
        ASSERT_EQ(o.valid ? sOKAY : eINVUNICODE, d.rc) << hex(s);
        if (o.valid) {
            ASSERT_EQ(o.cps, d.cps) << hex(s);
            valid++;
        }
    }
    freelocale(utf8);
    EXPECT_GT(valid, 1000u); // the sample must hold valid input too
}

// ---- encoding ---------------------------------------------------------------

TEST(Utf8Encode, Lengths) {
    struct Case {
        uint32_t cp;
        std::string bytes;
    };
    // The first and last value of each length, then values out of range. The encoder does not
    // check for surrogates or 0xFFFF, so it can produce bytes that the decoder refuses. From
    // 0x110000 on the length is 0 and nothing is written.
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"}, // encoded like any other value
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cp);
        char b[4] = {'x', 'x', 'x', 'x'};
        uint32_t len = psp_utf8_codes(c.cp, b);
        EXPECT_EQ(c.bytes, std::string(b, len));
        // With a null destination the function only measures, and it must give the same length as
        // when it writes.
        EXPECT_EQ(len, psp_utf8_codes(c.cp, nullptr));
    }
}

TEST(Utf8Encode, UcharToUtf8WritesOnlyWhenItFits) {
    char small[3] = {'x', 'x', 'x'};
    // The result is the length needed, not the length written: 3 with room for 2 tells the caller
    // that nothing was stored. The array is one byte longer than the stated room, so a partial
    // write or an overrun would show.
    EXPECT_EQ(3u, psp_uchar_to_utf8(0x20AC, small, 2));
    EXPECT_EQ(std::string("xxx"), std::string(small, 3));

    char big[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(3u, psp_uchar_to_utf8(0x20AC, big, 5));
    // Room left over is filled with zeros: 5 - 3 gives two NUL bytes, and the sixth byte, beyond
    // the stated room, keeps its x.
    EXPECT_EQ(std::string("\xE2\x82\xAC\0\0x", 6), std::string(big, 6));

    char exact[3];
    // An exact fit leaves no place for a zero, so the result is then not a terminated string.
    EXPECT_EQ(3u, psp_uchar_to_utf8(0x20AC, exact, 3));
    EXPECT_EQ(std::string("\xE2\x82\xAC"), std::string(exact, 3));
}

TEST(Utf8Encode, RoundTripOfRandomCodePoints) {
    std::mt19937 rng(7);
    // One range per encoded length, so each length is well sampled.
    const uint32_t tops[] = {0x80, 0x800, 0x10000, 0x110000};
    Cps all;
    for (int i = 0; i < 40000; i++) {
        // Each top is exclusive and every draw starts at 0, so shorter encodings turn up too.
        // Below 0x800, for example, 0x780 of the 0x800 values need two bytes, which is 15 in 16.
        const auto cp = static_cast<uint32_t>(rng() % tops[i % 4]);
        char b[4];
        uint32_t len = psp_utf8_codes(cp, b);
        ASSERT_EQ(cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u, len);
        std::string s(b, len);
        bool neverValid = (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF;
        Decoded br = decode(s, kBreak);
        Decoded co = decode(s, kContinue);
        if (neverValid) {
            ASSERT_EQ(eINVUNICODE, br.rc) << cp;
            ASSERT_EQ(Cps{kRepl}, co.cps) << cp;
        } else {
            ASSERT_EQ(sOKAY, br.rc) << cp;
            ASSERT_EQ(Cps{cp}, br.cps) << cp;
            // Only code points that the decoder accepts are kept, as the joined text must pass
            // BREAK as a whole.
            all.push_back(cp);
        }
    }
    // The same code points as one string, through every entry point.
    std::string text = encode(all);
    EXPECT_EQ(all, decode(text, kBreak).cps);
    EXPECT_EQ(all.size(), psp_countUTF8chars(text.data(), text.size(), kBreak));
    // A character count of 0 means no limit, so this measures the whole text.
    EXPECT_EQ(text.size(), psp_countUTF8bytes(text.data(), text.size(), 0, kBreak));
    std::string copy(text.size(), '\0');
    size_t chars = 0;
    EXPECT_EQ(text.size(), psp_copyUTF8Chars(copy.data(), copy.size(), text.data(), text.size(), &chars, kBreak));
    EXPECT_EQ(all.size(), chars);
    EXPECT_EQ(text, copy);
    // One element more than there are code points, for the terminator. The returned count includes
    // it, and the comparison below leaves it off.
    std::vector<wchar_t> wide(all.size() + 1);
    EXPECT_EQ(wide.size(), psp_utf8_to_wchar_len(wide.data(), wide.size(), text.data(), text.size(), kBreak));
    EXPECT_EQ(all, Cps(wide.begin(), wide.end() - 1));
}

// ---- counting -----------------------------------------------------------------

TEST(Utf8Count, CharsAndBytes) {
    const std::string euro = "a\xE2\x82\xAC";
    EXPECT_EQ(2u, psp_countUTF8chars(euro.data(), euro.size(), kBreak));
    EXPECT_EQ(0u, psp_countUTF8chars(nullptr, 0, kBreak));

    struct Case {
        const char *name;
        std::string bytes;
        size_t chars;
        PSP_UTF8_ERROR_BEHAVIOR eb;
        size_t expected;
    };
    // The result is the size of the output, not of the source bytes read: E2 82 a becomes "?a", so
    // 2, and C0 80 becomes a single NUL, so 1. Decoding stops once the count is reached, which is
    // why "a\xFF" passes with a count of 1, while a count of 2 runs into FF.
    const Case cases[] = {
        {"first char", euro, 1, kBreak, 1},
        {"all chars", euro, 0, kBreak, 4},
        {"exactly all", euro, 2, kBreak, 4},
        {"more than there are", euro, 5, kBreak, 4},
        {"invalid", "a\xC3", 0, kBreak, SIZE_MAX},
        {"stops before the invalid rest", "a\xFF", 1, kBreak, 1},
        {"invalid within the count",
         "a\xFF"
         "b",
         2, kBreak, SIZE_MAX},
        {"replacements count one byte",
         "\xE2\x82"
         "a",
         0, kContinue, 2},
        {"overlong counts re-encoded", "\xC0\x80", 0, kContinue, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, psp_countUTF8bytes(c.bytes.data(), c.bytes.size(), c.chars, c.eb));
    }

    // Here an error gives 0, the same as empty input, whereas the byte counter reports SIZE_MAX.
    // The valid 'a' before the error is not counted either.
    EXPECT_EQ(0u, psp_countUTF8chars("a\xC3", 2, kBreak));
    EXPECT_EQ(3u, psp_countUTF8chars("A\xC3"
                                     "A",
                                     3, kContinue));
}

// ---- copying ----------------------------------------------------------------------

TEST(Utf8Copy, WholeCharactersOnly) {
    struct Case {
        const char *name;
        std::string src;
        size_t room;
        PSP_UTF8_ERROR_BEHAVIOR eb;
        size_t bytes;    // result
        size_t chars;    // through chars_copied
        std::string out; // what was written
    };
    const std::string euro = "a\xE2\x82\xAC";
    // Copying ends for good at the first character that does not fit: with room 2 the euro sign
    // needs 3, and the 'a' after it stays out although it would fit. Decoding still goes on to the
    // end, so an FF in the uncopied rest turns the result into SIZE_MAX, while the count of copied
    // characters stays at 1.
    const Case cases[] = {
        {"split character stays out", euro, 3, kBreak, 1, 1, "a"},
        {"everything fits", euro, 4, kBreak, 4, 2, euro},
        {"no room", euro, 0, kBreak, 0, 0, ""},
        {"no later character jumps the gap",
         "\xE2\x82\xAC"
         "a",
         2, kBreak, 0, 0, ""},
        {"rest is still validated", euro + "\xFF", 1, kBreak, SIZE_MAX, 1, "a"},
        {"repairs",
         "A\xC3"
         "A",
         10, kContinue, 3, 3, "A?A"},
        {"overlong zero repaired", "\xC0\x80", 10, kContinue, 1, 1, std::string(1, '\0')},
        {"empty", "", 10, kBreak, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dst(c.room + 4, '#'); // guard bytes after the room
        // A start value that no row expects, so a count left unset would be noticed, also in the
        // rows that expect 0.
        size_t chars = 99;
        EXPECT_EQ(c.bytes, psp_copyUTF8Chars(dst.data(), c.room, c.src.data(), c.src.size(), &chars, c.eb));
        EXPECT_EQ(c.chars, chars);
        EXPECT_EQ(c.out, dst.substr(0, c.out.size()));
        // Nothing after the copied bytes is touched: no terminator, no overrun.
        EXPECT_EQ(std::string(dst.size() - c.out.size(), '#'), dst.substr(c.out.size()));

        // Without a destination the same bytes are counted.
        EXPECT_EQ(c.bytes, psp_copyUTF8Chars(nullptr, c.room, c.src.data(), c.src.size(), nullptr, c.eb));
    }
}

// ---- wide characters ------------------------------------------------------------------

TEST(Utf8Wide, TerminatedInput) {
    wchar_t w[8];
    std::wmemset(w, L'#', 8);
    // Both the room and the result are in wide characters and include the terminator. Room 2
    // therefore takes only a and the terminator, and the third element stays untouched.
    EXPECT_EQ(2u, psp_utf8_to_wchar(w, "ab", 2, kBreak));
    EXPECT_EQ(L'a', w[0]);
    EXPECT_EQ(L'\0', w[1]);
    EXPECT_EQ(L'#', w[2]);
    // With a null destination the room of 0 is ignored and the full need is returned: two
    // characters plus the terminator.
    EXPECT_EQ(3u, psp_utf8_to_wchar(nullptr, "ab", 0, kBreak));

    EXPECT_EQ(1u, psp_utf8_to_wchar(w, "ab", 1, kBreak));
    EXPECT_EQ(L'\0', w[0]);

    // Nine bytes become three characters and a terminator. U+1F600 takes one element, as wchar_t
    // holds a whole code point here and no surrogate pair is used.
    EXPECT_EQ(4u, psp_utf8_to_wchar(w, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 8, kBreak));
    EXPECT_EQ(std::wstring(L"\u00E9\u20AC\U0001F600"), std::wstring(w));

    EXPECT_EQ(1u, psp_utf8_to_wchar(w, "", 8, kBreak));
    EXPECT_EQ(L'\0', w[0]);
}

TEST(Utf8Wide, InvalidInput) {
    wchar_t w[8];
    std::wmemset(w, L'#', 8);
    EXPECT_EQ(SIZE_MAX, psp_utf8_to_wchar(w,
                                          "a\xED\xA0\x80"
                                          "b",
                                          8, kBreak));
    // What was converted stays, and the destination is still terminated.
    EXPECT_EQ(L'a', w[0]);
    EXPECT_EQ(L'\0', w[1]);
    // Measuring validates as well, so an error can be found before anything is allocated.
    EXPECT_EQ(SIZE_MAX, psp_utf8_to_wchar(nullptr, "a\xC3", 0, kBreak));

    EXPECT_EQ(4u, psp_utf8_to_wchar(w,
                                    "a\xED\xA0\x80"
                                    "b",
                                    8, kContinue));
    EXPECT_EQ(std::wstring(L"a?b"), std::wstring(w));
}

TEST(Utf8Wide, CountedInputKeepsNulBytes) {
    wchar_t w[8];
    const char text[] = {'a', '\0', 'b'};
    EXPECT_EQ(4u, psp_utf8_to_wchar_len(w, 8, text, 3, kBreak));
    EXPECT_EQ(std::wstring(L"a\0b", 4), std::wstring(w, 4));
    EXPECT_EQ(4u, psp_utf8_to_wchar_len(nullptr, 0, text, 3, kBreak));
    // The result is what was stored, not what was needed: b is dropped and 3 is returned, while
    // the measuring call above gives 4. A caller that must have everything measures first.
    EXPECT_EQ(3u, psp_utf8_to_wchar_len(w, 3, text, 3, kBreak));
    EXPECT_EQ(std::wstring(L"a\0\0", 3), std::wstring(w, 3));
    // The length is respected even when the bytes go on.
    EXPECT_EQ(2u, psp_utf8_to_wchar_len(w, 8, "xyz", 1, kBreak));
    EXPECT_EQ(std::wstring(L"x"), std::wstring(w));
}

TEST(Utf8Wide, NoRoomEvenForTheTerminator) {
    wchar_t w[2] = {L'#', L'#'};
    // A result of 0 is the one case where the destination is not terminated, so it must not be
    // read as a string afterwards.
    EXPECT_EQ(0u, psp_utf8_to_wchar(w, "ab", 0, kBreak));
    EXPECT_EQ(0u, psp_utf8_to_wchar_len(w, 0, "ab", 2, kBreak));
    EXPECT_EQ(L'#', w[0]);
    // The input is checked even when nothing can be stored, so the error wins over the lack of
    // room.
    EXPECT_EQ(SIZE_MAX, psp_utf8_to_wchar(w, "\xFF", 0, kBreak));
    EXPECT_EQ(L'#', w[0]);
}

class Utf8ConvToWchar : public kivtest::TagTest {};

TEST_F(Utf8ConvToWchar, AllocatesInTheTag) {
    wchar_t *w = psp_convToWchar("a\xE2\x82\xAC", kBreak, tag_);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(std::wstring(L"a\u20AC"), std::wstring(w));

    wchar_t *empty = psp_convToWchar("", kBreak, tag_);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(L'\0', empty[0]);

    wchar_t *fixed = psp_convToWchar("a\xC3", kContinue, tag_);
    ASSERT_NE(nullptr, fixed);
    EXPECT_EQ(std::wstring(L"a?"), std::wstring(fixed));

    // A start value that is neither null nor a usable pointer, so the test depends on the function
    // setting it.
    wchar_t *rc_w = reinterpret_cast<wchar_t *>(1);
    EXPECT_EQ(sOKAY, psp_convToWchar_rc("\xF0\x9F\x98\x80", kBreak, &rc_w, tag_));
    ASSERT_NE(nullptr, rc_w);
    EXPECT_EQ(std::wstring(L"\U0001F600"), std::wstring(rc_w));
}

TEST_F(Utf8ConvToWchar, InvalidInputIsNotAMemoryFailure) {
    // This form returns a bare null pointer, which does not tell the cause. The _rc form below
    // reports eINVUNICODE and also sets the caller's pointer to null.
    EXPECT_EQ(nullptr, psp_convToWchar("a\xC0\x80", kBreak, tag_));
    wchar_t *w = reinterpret_cast<wchar_t *>(1);
    EXPECT_EQ(eINVUNICODE, psp_convToWchar_rc("a\xC0\x80", kBreak, &w, tag_));
    EXPECT_EQ(nullptr, w);
}

// ---- locales ----------------------------------------------------------------

TEST(Utf8Locale, ValidateUtf8Names) {
    struct Case {
        const char *name;
        KIV_BOOL_T utf8;
    };
    // What counts is the part after the last dot, up to an '@': "a.b.UTF-8" passes and "a.UTF-8.b"
    // does not. A null name, or one with no codeset or an empty one, passes too. The codeset must
    // match in full, in either case and with or without the hyphen, so "UTF-8x" and "UTF" fail.
    const Case cases[] = {
        {nullptr, KIV_TRUE},
        {"", KIV_TRUE},
        {"C", KIV_TRUE},
        {"en_US", KIV_TRUE},
        {"en_US.", KIV_TRUE},
        {"en_US.utf-8", KIV_TRUE},
        {"en_US.UTF-8", KIV_TRUE},
        {"C.utf8", KIV_TRUE},
        {"de_DE.UTF-8@euro", KIV_TRUE},
        {"sr_RS@latin", KIV_TRUE},
        {"a.b.UTF-8", KIV_TRUE},
        {"en_US.ISO-8859-1", KIV_FALSE},
        {"en_US.UTF-16", KIV_FALSE},
        {"en_US.UTF-8x", KIV_FALSE},
        {"en_US.UTF", KIV_FALSE},
        {"de_DE.ISO-8859-15@euro", KIV_FALSE},
        {"a.UTF-8.b", KIV_FALSE},
    };
    for (const auto &c : cases) EXPECT_EQ(c.utf8, psp_locale_validate_utf8(c.name)) << (c.name ? c.name : "(null)");
}

TEST(Utf8Locale, CreateAndFree) {
    locale_t loc = psp_createlocale(LC_COLLATE_MASK, "C.UTF-8");
    ASSERT_NE(static_cast<locale_t>(0), loc);
    // The object orders text the way its collation says.
    EXPECT_LT(strcoll_l("a", "b", loc), 0);
    psp_freelocale(loc);

    EXPECT_EQ(static_cast<locale_t>(0), psp_createlocale(LC_COLLATE_MASK, "xx_NOWHERE.UTF-8"));
    // The null object that a failed creation returns may be handed to the free function, so
    // callers need no check of their own.
    psp_freelocale(static_cast<locale_t>(0));
}

TEST(Utf8Locale, SetLocaleChangesTheProcess) {
    // setlocale acts on the whole process, so the calls run in a child and the other tests keep
    // their locale.
    KIV_EXPECT_CHILD_OK([] {
        const char *r = psp_setlocale(LC_CTYPE, "C.UTF-8");
        ASSERT_NE(nullptr, r);
        EXPECT_STREQ("C.UTF-8", psp_setlocale(LC_CTYPE, nullptr));
        EXPECT_EQ(nullptr, psp_setlocale(LC_CTYPE, "xx_NOWHERE.UTF-8"));
        // A null name only asks for the current setting. It shows that the failed change left the
        // earlier locale in force.
        EXPECT_STREQ("C.UTF-8", psp_setlocale(LC_CTYPE, nullptr));
    });
}

} // namespace
