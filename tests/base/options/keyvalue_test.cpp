// Tests of option strings: what the parser makes of a text (pairs, lists,
// quoting, numbers, punctuation, repeated keys, letter case), the exact code
// of every refusal, the typed getters with multipliers and ranges, lists,
// iteration, and allocation failures of the parse and of the list copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "base/options/keyvalue.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// An object that destroys itself.
struct KvDeleter {
    // The status is dropped because a deleter has no way to report it. unique_ptr does not call
    // the deleter for a null pointer, so an empty Kv destroys nothing.
    void operator()(b_keyvalue *kv) const { (void)b_keyvalueDestroy(kv); }
};
using Kv = std::unique_ptr<b_keyvalue, KvDeleter>;

// For texts that are expected to parse. A refusal is recorded as a test failure with the text as
// message, but the test goes on, so the caller may then hold an empty Kv.
Kv make(const char *text, bool caseSensitive = false) {
    B_KEYVALUE kv = nullptr;
    const KIV_RETCODE rc = b_keyvalueCreate(text, caseSensitive ? KIV_TRUE : KIV_FALSE, &kv);
    EXPECT_EQ(sOKAY, rc) << text;
    return Kv(kv);
}

// The key is copied into a std::string, so the collected names do not depend on the object staying
// alive. Returning sOKAY lets the iteration go on to the next key; walkKey below shows that
// another code ends it.
KIV_RETCODE collectKey(void *ctx, const char *key) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(key);
    return sOKAY;
}

// The address of the local vector travels through the iteration as the untyped context, and
// collectKey casts it back to the same type. The two must change together.
std::vector<std::string> keysOf(B_KEYVALUE kv) {
    std::vector<std::string> keys;
    EXPECT_EQ(sOKAY, b_keyvalueIterate(kv, &keys, collectKey));
    return keys;
}

// The whole object as text: pairs in key order separated by ";", elements
// by ","; an element that came from a quoted string is shown between
// apostrophes.
std::string dump(B_KEYVALUE kv) {
    // Every key comes from the iteration and is then looked up again by name, so a dump also
    // checks that the two ways into the object agree.
    std::string out;
    for (const std::string &key : keysOf(kv)) {
        const B_KV *pair = b_keyvalueFind(kv, key.c_str());
        // This text can match no expected dump, so a key that is iterated but not found shows up
        // as a failed comparison instead of a null dereference.
        if (pair == nullptr) return "missing pair " + key;
        // Testing for an empty result is enough to spot the first pair, since each pair writes at
        // least its "=".
        if (!out.empty()) out += ";";
        out += key + "=";
        for (uint32_t i = 0; i < pair->num_elems; ++i) {
            if (i) out += ",";
            const B_KV_ELEM &e = pair->elems[i];
            // Data is shown raw, without doubling or escaping: the value it's comes out as 'it's'.
            // The apostrophes are what tell a quoted empty element ('') from a plain empty one,
            // which shows as nothing at all.
            out += e.needs_quotes ? "'" + std::string(e.data) + "'" : std::string(e.data);
        }
    }
    return out;
}

// The parse of text as a dump, or "!" and the code of the refusal.
std::string parse(const char *text, bool caseSensitive = false) {
    // The output starts as address 1, which is neither null nor a real object, so even a write of
    // null on a failed parse is noticed below.
    B_KEYVALUE kv = reinterpret_cast<B_KEYVALUE>(1);
    const KIV_RETCODE rc = b_keyvalueCreate(text, caseSensitive ? KIV_TRUE : KIV_FALSE, &kv);
    if (rc != sOKAY) {
        // This must come before anything takes ownership of kv, because destroying address 1 would
        // be an invalid access.
        if (kv != reinterpret_cast<B_KEYVALUE>(1)) return "output touched on failure";
        return "!" + std::to_string(rc);
    }
    // Takes ownership only once the parse has succeeded; the object is destroyed after the dump
    // has been built.
    Kv owner(kv);
    return dump(kv);
}

// Built the same way as the refusal text of parse, so that a refused case can be compared as a
// plain string.
const std::string kInvalid = "!" + std::to_string(eINVKEYVALUE);

// Holds the option string and the dump that parse should give for it, in the notation of dump and
// not in the one of the input.
struct ParseCase {
    const char *text;
    std::string expected;
};

TEST(KeyValueParse, PairsListsAndResets) {
    const ParseCase cases[] = {
        {"a=1;b=2", "a=1;b=2"},
        {";;a=1;", "a=1"},
        {"", ""},
        {";;;", ""},
        {" a = 1 ; b = 2 ", "a=1;b=2"},
        {"a=", "a="},
        {"a=;b=2", "a=;b=2"},
        {"a=1,2,3", "a=1,2,3"},
        {"a=x, y ,z;b=4", "a=x,y,z;b=4"},
        {"a=1;b=2;a=3", "a=3;b=2"},     // the last occurrence wins
        {"b=1;a=2;c=3", "a=2;b=1;c=3"}, // key order
        {"'my key'=1;\"other\"=2", "my key=1;other=2"},
        {"a=b=c", "a=b=c"},
        {"a=x,'',y", "a=x,'',y"}, // a quoted empty element is written
        {"a=''", "a=''"},
    };
    // The input text is added to the message because a mismatch alone would not tell which row of
    // the table failed.
    for (const ParseCase &c : cases) EXPECT_EQ(c.expected, parse(c.text)) << c.text;
}

// Backslashes pass through two readers. In "a='tab\\there'" the C++ compiler leaves one backslash
// before the t, and the option parser then turns that pair into a tab. One quoted part is enough
// to mark the whole joined element as quoted, so abc'def' becomes 'abcdef'.
TEST(KeyValueParse, TextComesBackAsWritten) {
    const ParseCase cases[] = {
        {"logfile=/tmp/x.log", "logfile=/tmp/x.log"},
        {"a=two words", "a=twowords"}, // blanks between tokens go
        {"a='two words'", "a='two words'"},
        {"a=\"two words\"", "a='two words'"},
        {"a='it''s'", "a='it's'"},
        {"a='tab\\there'", "a='tab\there'"},
        {"a='\\x41\\\\'", "a='A\\'"},
        {"a='caf\xC3\xA9'", "a='caf\xC3\xA9'"}, // any byte inside quotes
        {"a=c:x", "a=c:x"},                     // ':' continues a word
        {"a=x-y+z", "a=x-y+z"},
        {"a=(a|b)*[c]{d}<e>?!#%&@^~`\\", "a=(a|b)*[c]{d}<e>?!#%&@^~`\\"},
        {"a=x.y.", "a=x.y."},
        {"a=/", "a=/"},
        // Numbers after or among other text keep the characters they were
        // written with.
        {"ip=192.168.0.1", "ip=192.168.0.1"},
        {"p=/2024/x", "p=/2024/x"},
        {"p=/data/2024-05/x", "p=/data/2024-05/x"},
        {"p=/x/007", "p=/x/007"},
        {"v=1.5.3", "v=1.5.3"},
        {"v=1-2", "v=1-2"},
        {"v=/-5", "v=/-5"},
        {"v=.5.5", "v=.5.5"},
        {"v=1 2", "v=12"},
        {"db_size=20g", "db_size=20g"},
        {"db_size=020G", "db_size=020G"},
        {"size=1.5k", "size=1.5k"},
        // Quoted parts join the text around them.
        {"a=abc'def'", "a='abcdef'"},
        {"a='x'5", "a='x5'"},
        {"a=/tmp/'my dir'/db", "a='/tmp/my dir/db'"},
    };
    for (const ParseCase &c : cases) EXPECT_EQ(c.expected, parse(c.text)) << c.text;
}

// An element that is a number and nothing else is kept in a normal form.
TEST(KeyValueParse, LoneNumbersAreNormalised) {
    // Whole numbers lose a plus sign and leading zeros, while numbers with a point or an exponent
    // are written with six decimals: 007 gives 7 and 1e3 gives 1000.000000. The minus of -0
    // survives. Each element of a list is treated on its own, as 1,0.25,-3 shows.
    const ParseCase cases[] = {
        {"a=7", "a=7"},
        {"a=007", "a=7"},
        {"timeout=-1", "timeout=-1"},
        {"a=+5", "a=5"},
        {"a=- 5", "a=-5"},
        {"a=-0", "a=-0"},
        {"a=18446744073709551615", "a=18446744073709551615"},
        {"a=0.5", "a=0.500000"},
        {"a=.5", "a=0.500000"},
        {"a=-0.5", "a=-0.500000"},
        {"a=1e3", "a=1000.000000"},
        {"a=2.", "a=2.000000"},
        {"a=1,0.25,-3", "a=1,0.250000,-3"},
        // Six decimals would change these values: they stay as written.
        {"sortcostfactor=0.0000625", "sortcostfactor=0.0000625"},
        {"a=1e-7", "a=1e-7"},
        {"a=-1.0000001", "a=-1.0000001"},
        {"a=1e999", "a=1e999"},
        {"a=1e20", "a=1e20"}, // no fixed notation that far up
        {"a=-18446744073709551616", "a=-18446744073709551616"},
    };
    // These dumps carry no apostrophes, so the rows also check that normalising a number does not
    // mark the element as quoted.
    for (const ParseCase &c : cases) EXPECT_EQ(c.expected, parse(c.text)) << c.text;
}

TEST(KeyValueParse, LetterCaseOfKeys) {
    // When case is ignored, "a" and "A" are one key, and the later pair replaces the spelling as
    // well as the value.
    EXPECT_EQ("A=2", parse("a=1;A=2"));
    // With case respected both pairs stay, and "A" (65) comes before "a" (97) in byte order.
    EXPECT_EQ("A=2;a=1", parse("a=1;A=2", true));
    Kv kv = make("DocRoot=/x");
    char buf[16];
    EXPECT_EQ(sOKAY, b_keyvalueGetValue(kv.get(), "docroot", buf, sizeof buf));
    EXPECT_STREQ("/x", buf);
    Kv exact = make("DocRoot=/x", true);
    // The same lookup that succeeded above now finds nothing, because the case rule is fixed when
    // the object is created and not chosen per call.
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValue(exact.get(), "docroot", buf, sizeof buf));
    EXPECT_EQ(sOKAY, b_keyvalueGetValue(exact.get(), "DocRoot", buf, sizeof buf));
}

// Every refusal of the parser is eINVKEYVALUE, and nothing is handed out.
TEST(KeyValueParse, Refusals) {
    // Many rows have an accepted neighbour in the tables above, and the pair marks the exact
    // border: a=c:x is taken but a=:x is not, v=/-5 is taken but a=/-x is not, and a='' is a value
    // while the gap in a=1,,2 is an error.
    const char *const refused[] = {
        "a=1,2,", // trailing comma
        "a=,1",   // empty element before a comma
        "a=1,,2",
        "a=1,",
        "a", // key without "="
        "a;b=1",
        "a 1",
        "a=1;b",
        "=1",  // no key
        "1=2", // a key must be a word or a quoted string
        "a.b=1;+=2",
        "a=:x", // ':' that starts a token
        "a=10:30",
        "a=$x",
        "a=x;$=1",
        "a=0x1F", // binary literals
        "a=X'0A'",
        "a=12345678901234567.5", // more digits than a double holds
        "a='unterminated",
        "a='bad \\u0100'", // lexical errors
        "a=caf\xC3\xA9",   // bytes above 126 outside quotes
        "a='x\\0y'",       // a NUL byte cannot be handed out
        "'a\\0b'=1",
        "a=-x", // a sign that is no text must have a number
        "a=/-x",
        "a=1-x",
        "a=-",
        "a=+,1",
    };
    // parse would return another text if the output pointer had been written, so this one
    // comparison covers both the code and the untouched output.
    for (const char *text : refused) EXPECT_EQ(kInvalid, parse(text)) << text;
}

TEST(KeyValueObject, EmptyAndMissing) {
    B_KEYVALUE kv = nullptr;
    // A null text is accepted and gives an object without pairs, just like an empty string. The
    // rest of the test needs that object, hence ASSERT.
    ASSERT_EQ(sOKAY, b_keyvalueCreate(nullptr, KIV_FALSE, &kv));
    Kv owner(kv);
    EXPECT_EQ("", dump(kv));
    char buf[8];
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValue(kv, "a", buf, sizeof buf));
    EXPECT_EQ(nullptr, b_keyvalueFind(kv, "a"));
    EXPECT_EQ(eINVNULLARG, b_keyvalueCreate("a=1", KIV_FALSE, nullptr));
    // Destroying null succeeds. The fixture of the create fault test relies on this when the parse
    // has failed and its pointer is still null.
    EXPECT_EQ(sOKAY, b_keyvalueDestroy(nullptr));
    EXPECT_EQ(eINVNULLARG, b_keyvalueGetValue(nullptr, "a", buf, sizeof buf));
    EXPECT_EQ(eINVNULLARG, b_keyvalueGetValue(kv, nullptr, buf, sizeof buf));
    // Find has no return code, so a null object and an absent key look the same to the caller.
    EXPECT_EQ(nullptr, b_keyvalueFind(nullptr, "a"));
}

TEST(KeyValueGetters, Text) {
    // One key for each shape a getter can meet: plain text, no value, a list and a quoted text.
    Kv kv = make("a=abcdef;e=;l=1,2;q='x y'");
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(sOKAY, b_keyvalueGetValue(kv.get(), "a", buf, sizeof buf));
    EXPECT_STREQ("abcdef", buf);
    // Seven bytes are the six letters and the terminator. One byte less would already be a
    // truncation.
    EXPECT_EQ(sOKAY, b_keyvalueGetValue(kv.get(), "a", buf, 7)); // exactly fits
    EXPECT_STREQ("abcdef", buf);
    // With four bytes, three letters and the terminator are kept. sTRUNCATE still leaves a usable
    // string.
    EXPECT_EQ(sTRUNCATE, b_keyvalueGetValue(kv.get(), "a", buf, 4));
    EXPECT_STREQ("abc", buf);
    // One byte has room for the terminator alone, so the result is an empty string and not an
    // unterminated buffer.
    EXPECT_EQ(sTRUNCATE, b_keyvalueGetValue(kv.get(), "a", buf, 1));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValue(kv.get(), "e", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(eVALUEISLIST, b_keyvalueGetValue(kv.get(), "l", buf, sizeof buf));
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValue(kv.get(), "nope", buf, sizeof buf));
    // Without a buffer (or room) nothing is read out: no value, whatever the
    // text; an absent key or a list is still told apart.
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValue(kv.get(), "a", nullptr, 0));
    // A size without a buffer must not lead to a write through null; it is treated like having no
    // room.
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValue(kv.get(), "a", nullptr, sizeof buf));
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValue(kv.get(), "a", buf, 0));
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValue(kv.get(), "e", nullptr, 0));
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValue(kv.get(), "nope", nullptr, 0));
    EXPECT_EQ(eVALUEISLIST, b_keyvalueGetValue(kv.get(), "l", nullptr, 0));

    kivtest::Tag tag;
    char *s = reinterpret_cast<char *>(1);
    // ASSERT and not EXPECT, because s still holds address 1 if the call fails, and the code below
    // reads and frees it.
    ASSERT_EQ(sOKAY, b_keyvalueGetValueString(kv.get(), "q", tag, &s));
    EXPECT_STREQ("x y", s);
    // The string is a copy that belongs to the caller, who frees it under the tag that was passed
    // in.
    psp_freeMem(s, tag, __FILE__, __LINE__);
    // Set back to address 1 so that the null check below proves that the call itself clears the
    // pointer when there is no value.
    s = reinterpret_cast<char *>(1);
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValueString(kv.get(), "e", tag, &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(eVALUEISLIST, b_keyvalueGetValueString(kv.get(), "l", tag, &s));
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValueString(kv.get(), "nope", tag, &s));
    EXPECT_EQ(nullptr, s);
    // Only one string was freed by hand, so a zero balance also shows that the three calls without
    // a result left no allocation behind.
    EXPECT_EQ(0u, kivtest::tagInfo(tag).used.current);
}

TEST(KeyValueGetters, Booleans) {
    struct Case {
        const char *word;
        KIV_RETCODE rc;
        KIV_BOOL_T flag;
    };
    // Letter case is ignored, but the whole word has to match: "yess" is refused although it
    // begins with "yes". Among numbers just 1 and 0 are taken. An overlong word gets the same code
    // as any other unknown word, not a truncation code.
    const Case cases[] = {
        {"yes", sOKAY, KIV_TRUE},     {"Y", sOKAY, KIV_TRUE},    {"ON", sOKAY, KIV_TRUE},
        {"True", sOKAY, KIV_TRUE},    {"1", sOKAY, KIV_TRUE},    {"n", sOKAY, KIV_FALSE},
        {"NO", sOKAY, KIV_FALSE},     {"off", sOKAY, KIV_FALSE}, {"FALSE", sOKAY, KIV_FALSE},
        {"0", sOKAY, KIV_FALSE},      {"2", eINVOPTIONVALUE, 0}, {"maybe", eINVOPTIONVALUE, 0},
        {"yess", eINVOPTIONVALUE, 0}, {"", eINVOPTIONVALUE, 0},  {"yesyesyesyes", eINVOPTIONVALUE, 0},
    };
    for (const Case &c : cases) {
        // Preset to 7 so that a call which reports success without writing the flag fails the
        // comparison.
        KIV_BOOL_T flag = 7;
        EXPECT_EQ(c.rc, b_keyvalueGetBooleanFromString(c.word, &flag)) << c.word;
        // The flag is compared only on success; what it holds after a refusal is left open here.
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.flag, flag) << c.word;
        }
    }
    EXPECT_EQ(eINVNULLARG, b_keyvalueGetBooleanFromString(nullptr, nullptr));

    // The same words, now read through an object. The 0 of "n" is a lone number and goes through
    // the parser's normal form before it is read as a boolean.
    Kv kv = make("a=Yes;b=off;e=;l=1,0;w=yesyesyesyes;n=0");
    KIV_BOOL_T flag = 7;
    EXPECT_EQ(sOKAY, b_keyvalueGetValueBoolean(kv.get(), "a", &flag));
    EXPECT_EQ(KIV_TRUE, flag);
    EXPECT_EQ(sOKAY, b_keyvalueGetValueBoolean(kv.get(), "b", &flag));
    EXPECT_EQ(KIV_FALSE, flag);
    EXPECT_EQ(sOKAY, b_keyvalueGetValueBoolean(kv.get(), "n", &flag));
    EXPECT_EQ(KIV_FALSE, flag);
    EXPECT_EQ(sKVNOVALUE, b_keyvalueGetValueBoolean(kv.get(), "e", &flag));
    EXPECT_EQ(eVALUEISLIST, b_keyvalueGetValueBoolean(kv.get(), "l", &flag));
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValueBoolean(kv.get(), "x", &flag));
    EXPECT_EQ(eINVOPTIONVALUE, b_keyvalueGetValueBoolean(kv.get(), "w", &flag));
}

// Integer getters over one value each: the value read or the code.
enum class Getter { U64, I64, U32, I32, I16, U16 };

// One row of the integer table: which getter reads "v", the code it must return and, for sOKAY,
// the number it must deliver.
struct IntCase {
    const char *text; // the option string; its key is "v"
    Getter getter;
    KIV_RETCODE rc;
    // A single type for signed and unsigned results, because the table runs from
    // -9223372036854775808 to 18446744073709551615 and no 64-bit integer type covers both ends.
    long double value;
};

// Each branch passes a variable of exactly the type its getter fills, so the limits under test are
// those of that type. The result is stored whatever the code, so callers must look at the code
// first.
KIV_RETCODE readInt(B_KEYVALUE kv, Getter g, long double *out) {
    KIV_RETCODE rc = sOKAY;
    switch (g) {
        case Getter::U64: {
            uint64_t v = 0;
            rc = b_keyvalueGetUInt64Value(kv, "v", &v);
            *out = static_cast<long double>(v);
            break;
        }
        case Getter::I64: {
            int64_t v = 0;
            rc = b_keyvalueGetInt64Value(kv, "v", &v);
            *out = static_cast<long double>(v);
            break;
        }
        case Getter::U32: {
            uint32_t v = 0;
            rc = b_keyvalueGetUIntValue(kv, "v", &v);
            *out = v;
            break;
        }
        case Getter::I32: {
            int32_t v = 0;
            rc = b_keyvalueGetIntValue(kv, "v", &v);
            *out = v;
            break;
        }
        case Getter::I16: {
            int16_t v = 0;
            rc = b_keyvalueGetInt16Value(kv, "v", &v);
            *out = v;
            break;
        }
        case Getter::U16: {
            uint16_t v = 0;
            rc = b_keyvalueGetUInt16Value(kv, "v", &v);
            *out = v;
            break;
        }
    }
    return rc;
}

TEST(KeyValueGetters, Integers) {
    // The letters are decimal multipliers in either case, so 2G is 2000000000 and not 2147483648.
    // The range is checked after multiplying: 20000000t would be 20000000000000000000, above the
    // 64-bit limit of 18446744073709551615. The row 65596 would read as 60 if the upper bits were
    // simply cut off. A fraction is accepted only when it is zero, so 1.0k is 1000 but 1.5k is
    // refused, although it would come to 1500.
    const IntCase cases[] = {
        {"v=20g", Getter::U64, sOKAY, 20000000000.0L},
        {"v=10k", Getter::U64, sOKAY, 10000},
        {"v=2G", Getter::U64, sOKAY, 2000000000},
        {"v=3m", Getter::U64, sOKAY, 3000000},
        {"v=4T", Getter::U64, sOKAY, 4000000000000.0L},
        {"v=5p", Getter::U64, sOKAY, 5000000000000000.0L},
        {"v='6k\\n'", Getter::U64, sOKAY, 6000}, // a line feed may follow the letter
        {"v=020g", Getter::U64, sOKAY, 20000000000.0L},
        {"v=1e3", Getter::U64, sOKAY, 1000}, // "1000.000000"
        {"v=1.0k", Getter::U64, sOKAY, 1000},
        {"v=18446744073709551615", Getter::U64, sOKAY, 18446744073709551615.0L},
        {"v=2gb", Getter::U64, eRANGE, 0}, // the letter must come last
        {"v=k", Getter::U64, eINVSTRING, 0},
        {"v=g5", Getter::U64, eRANGE, 0},
        {"v='6k\\n\\n'", Getter::U64, eRANGE, 0},
        {"v=18446744073709551616", Getter::U64, eRANGE, 0},
        {"v=20000000t", Getter::U64, eRANGE, 0},
        {"v=-1", Getter::U64, eRANGE, 0}, // no wrap-around
        {"v=-0", Getter::U64, sOKAY, 0},
        {"v=0.5", Getter::U64, eINVSTRING, 0}, // "0.500000"
        {"v=1.5k", Getter::U64, eINVSTRING, 0},
        {"v=20x", Getter::U64, eINVSTRING, 0}, // not read as 20
        {"v=abc", Getter::U64, eINVSTRING, 0},
        {"v=inf", Getter::I64, eINVSTRING, 0},
        {"v='5 '", Getter::U64, eINVSTRING, 0},
        {"v=' 5'", Getter::U64, sOKAY, 5},
        {"v=-1", Getter::I64, sOKAY, -1},
        {"v=-1k", Getter::I64, sOKAY, -1000},
        {"v=-9223372036854775808", Getter::I64, sOKAY, -9223372036854775808.0L},
        {"v=-9223372036854775809", Getter::I64, eRANGE, 0},
        {"v=9223372036854775807", Getter::I64, sOKAY, 9223372036854775807.0L},
        {"v=9223372036854775808", Getter::I64, eRANGE, 0},
        {"v=4294967295", Getter::U32, sOKAY, 4294967295.0L},
        {"v=4g", Getter::U32, sOKAY, 4000000000.0L},
        {"v=5g", Getter::U32, eRANGE, 0},
        {"v=-1", Getter::U32, eRANGE, 0},
        {"v=-2147483648", Getter::I32, sOKAY, -2147483648.0L},
        {"v=2147483648", Getter::I32, eRANGE, 0},
        {"v=-32768", Getter::I16, sOKAY, -32768},
        {"v=32768", Getter::I16, eRANGE, 0},
        {"v=65596", Getter::I16, eRANGE, 0},
        {"v=65535", Getter::U16, sOKAY, 65535},
        {"v=65536", Getter::U16, eRANGE, 0},
        {"v=-1", Getter::U16, eRANGE, 0},
        {"v=", Getter::U64, sKVNOVALUE, 0},
        {"v=", Getter::I16, sKVNOVALUE, 0},
        {"v=1,2", Getter::U32, eVALUEISLIST, 0},
        {"w=1", Getter::I32, sNOTFOUND, 0},
    };
    for (const IntCase &c : cases) {
        Kv kv = make(c.text);
        long double v = -12345;
        // The getter is printed as its position in the enumeration, counted from 0: "getter 4" in
        // a message means I16.
        EXPECT_EQ(c.rc, readInt(kv.get(), c.getter, &v)) << c.text << " getter " << static_cast<int>(c.getter);
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    // Without an output only the key is looked at.
    Kv kv = make("v=abc;l=1,2");
    // The text abc is no number, yet the call succeeds: with no output the value is not converted,
    // and just the presence of a single value is reported.
    EXPECT_EQ(sOKAY, b_keyvalueGetUInt64Value(kv.get(), "v", nullptr));
    EXPECT_EQ(sOKAY, b_keyvalueGetInt16Value(kv.get(), "v", nullptr));
    EXPECT_EQ(eVALUEISLIST, b_keyvalueGetUIntValue(kv.get(), "l", nullptr));
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetIntValue(kv.get(), "x", nullptr));
}

TEST(KeyValueGetters, Lists) {
    // A list with a plain, a quoted and a numeric element, a single value and a key without a
    // value; the list getter accepts all three shapes.
    Kv kv = make("a=x,'y z',3;s=one;e=");
    kivtest::Tag tag;
    uint32_t count = 0;
    char **list = nullptr;
    ASSERT_EQ(sOKAY, b_keyvalueGetValueList(kv.get(), "a", &count, tag, &list));
    // The count has to be right before the elements are read, otherwise list[2] could lie outside
    // the array.
    ASSERT_EQ(3u, count);
    EXPECT_STREQ("x", list[0]);
    EXPECT_STREQ("y z", list[1]);
    EXPECT_STREQ("3", list[2]);
    // Every string is an allocation of its own beside the array. The strings go first, since their
    // addresses are found only in the array.
    for (uint32_t i = 0; i < count; ++i) psp_freeMem(list[i], tag, __FILE__, __LINE__);
    psp_freeMem(list, tag, __FILE__, __LINE__);
    EXPECT_EQ(0u, kivtest::tagInfo(tag).used.current);

    count = 0;
    // A null list asks for the number of elements alone. A single value counts as a list of one.
    ASSERT_EQ(sOKAY, b_keyvalueGetValueList(kv.get(), "s", &count, tag, nullptr));
    EXPECT_EQ(1u, count);
    // A key without a value also gives one element, an empty string, where the text getters answer
    // sKVNOVALUE.
    ASSERT_EQ(sOKAY, b_keyvalueGetValueList(kv.get(), "e", &count, tag, &list));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("", list[0]);
    list = reinterpret_cast<char **>(1);
    EXPECT_EQ(sNOTFOUND, b_keyvalueGetValueList(kv.get(), "nope", &count, tag, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(eINVNULLARG, b_keyvalueGetValueList(kv.get(), "a", nullptr, tag, &list));
}

// The context of both walk callbacks. It records the keys seen and, for the variant that passes
// one, the comparison function.
struct Walk {
    std::vector<std::string> keys;
    // The default is a count that no walk reaches, so a walk runs to its end unless a test sets a
    // limit.
    size_t stopAt = SIZE_MAX;
    B_KV_KEY_COMPARE cmp = nullptr;
};

// The key is stored before the limit is checked, so the key at which the walk stops is part of the
// record.
KIV_RETCODE walkKey(void *ctx, const char *key) {
    auto *w = static_cast<Walk *>(ctx);
    w->keys.push_back(key);
    return w->keys.size() == w->stopAt ? eINVALID : sOKAY;
}

KIV_RETCODE walkKeyWithCompare(void *ctx, B_KV_KEY_COMPARE cmp, const char *key) {
    auto *w = static_cast<Walk *>(ctx);
    w->cmp = cmp;
    // This callback ignores stopAt and goes through all keys.
    w->keys.push_back(key);
    return sOKAY;
}

TEST(KeyValueObject, Iteration) {
    Kv kv = make("c=1;A=2;b=3");
    Walk all;
    EXPECT_EQ(sOKAY, b_keyvalueIterate(kv.get(), &all, walkKey));
    // The pairs were written as c, A, b. They come back sorted, and "A" keeps the letter case it
    // was written with.
    EXPECT_EQ((std::vector<std::string>{"A", "b", "c"}), all.keys);
    Walk stop;
    stop.stopAt = 2;
    // The callback's own code is passed back to the caller unchanged, and "c" is not visited after
    // the stop at the second key.
    EXPECT_EQ(eINVALID, b_keyvalueIterate(kv.get(), &stop, walkKey));
    EXPECT_EQ((std::vector<std::string>{"A", "b"}), stop.keys);

    Walk keys;
    // This variant also hands the callback the comparison that fits the object, so the callback
    // can match names by the same case rule as the object.
    EXPECT_EQ(sOKAY, b_keyvalueIterateKeys(kv.get(), &keys, walkKeyWithCompare));
    EXPECT_EQ(3u, keys.keys.size());
    ASSERT_NE(nullptr, keys.cmp);
    EXPECT_EQ(0, keys.cmp("DocRoot", "docroot")); // this object ignores case
    Kv exact = make("k=1", true);
    Walk exactKeys;
    EXPECT_EQ(sOKAY, b_keyvalueIterateKeys(exact.get(), &exactKeys, walkKeyWithCompare));
    ASSERT_NE(nullptr, exactKeys.cmp);
    EXPECT_NE(0, exactKeys.cmp("DocRoot", "docroot"));

    // An object without pairs is a successful walk with no callback, whereas a null object or a
    // null callback is an error.
    Kv empty = make("");
    Walk none;
    EXPECT_EQ(sOKAY, b_keyvalueIterate(empty.get(), &none, walkKey));
    EXPECT_TRUE(none.keys.empty());
    EXPECT_EQ(eINVNULLARG, b_keyvalueIterate(nullptr, &none, walkKey));
    EXPECT_EQ(eINVNULLARG, b_keyvalueIterate(kv.get(), &none, nullptr));
    EXPECT_EQ(eINVNULLARG, b_keyvalueIterateKeys(kv.get(), &none, nullptr));
}

// ---- allocation failures -----------------------------------------------------

using kivtest::FaultCase;
using kivtest::FaultSubject;

// A text that takes every path of the parser that allocates: words,
// strings, numbers as written and normalised, lists, a replaced pair.
const char kRichText[] =
    "docroot=/data/2024/kiv;name='server one';db_size=20g;a=1,2.5,'x';timeout=-1;"
    "ip=192.168.0.1;A=again;sortcostfactor=0.0000625;e=;long='" // a value longer than the first buffers
    "0123456789012345678901234567890123456789012345678901234567890123456789'";

// The parse is run through the fault loop over a text that reaches its allocating paths. In that
// text "A=again" replaces the earlier list of "a", so the release of a replaced pair is exercised
// too.
TEST(KeyValueFaults, CreateLeavesNothingBehind) {
    FaultCase c;
    c.name = "KeyValueCreate";
    // Each call builds a new fixture, so one run cannot see an object left by another.
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            B_KEYVALUE kv = nullptr;
            ~Fixture() { (void)b_keyvalueDestroy(kv); }
        };
        // Shared ownership, because both functions below and the subject itself refer to the
        // fixture; it is destroyed, with the parsed object, when the last of them goes.
        auto f = std::make_shared<Fixture>();
        // The first function is the call under test; the second describes its outcome as text,
        // "none" while no object has been handed out.
        return FaultSubject{[f] { return b_keyvalueCreate(kRichText, KIV_FALSE, &f->kv); },
                            [f] { return f->kv == nullptr ? std::string("none") : dump(f->kv); },
                            {},
                            f};
    };
    kivtest::runFaultLoop(c);
}

// Copying four elements takes several allocations, so a failure can strike when part of the list
// already exists.
TEST(KeyValueFaults, ListCopyLeavesNothingBehind) {
    FaultCase c;
    c.name = "KeyValueGetValueList";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            // The object is parsed while the fixture is built, outside the function under test, so
            // that function consists of the list copy alone.
            Kv kv = make("a=one,two,three,four");
            kivtest::Tag tag;
            uint32_t count = 0;
            char **list = nullptr;
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] { return b_keyvalueGetValueList(f->kv.get(), "a", &f->count, f->tag, &f->list); },
                            [f] {
                                std::string s = f->list == nullptr ? "none" : "";
                                // The null check stands in the loop condition, so a count that is
                                // set without a list never leads to a read through null.
                                for (uint32_t i = 0; f->list != nullptr && i < f->count; ++i)
                                    s += std::string(f->list[i]) + " ";
                                return s;
                            },
                            {f->tag.get()},
                            f};
    };
    kivtest::runFaultLoop(c);
}

} // namespace
