// The string functions, database, rownumber, trim_array and cardinality,
// called through SQL: each string call folded (literals) and at run time
// (markers), which must agree; the functions that need a row or a
// connection over small loaded tables.
#include <cstring>
#include <string>
#include <vector>

#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "scalar_run.h"
#include "sql/values/scalar_fcns.h"

namespace kivtest::scalar_string {

using namespace kivtest::scalar;
using kivtest::sqlapi::TextRows;

// One row of a results table. The call has one "?" for each entry of args, in the same order, and
// want holds either the expected text or the expected error code. The row carries its own source
// line because the tables are checked in a shared loop.
struct StrCase {
    const char *call;
    std::vector<FnArg> args;
    Want want;
    int line;
};

// TRUE: a value without a text form.
FnArg boolTrue() {
    // The argument has two forms, as the helper's parameters show: the spelling used when the call
    // is written with literals, and a function that binds the same value to marker n. Both must
    // stand for the same value, or the two ways of running the call would be compared on different
    // input.
    return raw("TRUE", [](KIV_STMT s, uint16_t n) {
        const KIV_BOOL_T b = KIV_TRUE;
        return kiv_stmtAssignParam(s, nullptr, n, KIV_BOOL, &b, sizeof b);
    });
}

class ScalarStringTest : public ScalarTest {
  protected:
    // Runs the rows one after another and hands on the row's line. Without it a failure would be
    // reported at this loop, and in a table of twenty rows nobody could tell which one broke.
    void checkAll(const std::vector<StrCase> &cases) {
        for (const StrCase &c : cases) checkFn(c.call, c.args, c.want, c.line);
    }
};

// Expands to the line where it is written, so a table row records its own position. It has to be a
// macro, since a constant or function would give the line of its definition. It is undefined again
// at the end of the tests so that the single letter does not leak further.
#define L __LINE__

// A cross-section of the functions with their plainest arguments. In insstr, start 3 and count 2
// take "cd" out of "abcdef" and put "XY" there. In locate the search begins at 4, but the result 4
// is still counted from the start of "hello". The "ab  " pair sets length, which drops trailing
// blanks (2), against char_length, which keeps them (4).
TEST_F(ScalarStringTest, TheListedResults) {
    checkAll({
        {"substring(?, ?, ?)", {text("hello"), num(2), num(3)}, is("ell"), L},
        {"position(?, ?)", {text("hello"), text("ll")}, is("3"), L},
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(4)}, is("4"), L},
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(3), num(2), text("XY")}, is("abXYef"), L},
        {"trim(?, ?, ?)", {text("xxaxx"), text("x"), num(3)}, is("a"), L},
        {"char(?)", {num(65)}, is("A"), L},
        {"length(?)", {text("ab  ")}, is("2"), L},
        {"char_length(?)", {text("ab  ")}, is("4"), L},
        {"substring(?, ?, ?)", {text("hello"), num(0), num(2)}, fails(eRANGE), L},
        {"char(?)", {num(300)}, fails(eSQL_FCNARG), L},
    });
}

TEST_F(ScalarStringTest, TheListedResultsInOneQuery) {
    // Eight calls share one row here, so a result that overwrote or was mixed up with its
    // neighbour's would show, which calls run one at a time cannot reveal.
    const auto f = query("SELECT substring('hello', 2, 3), position('hello', 'll'), locate('l', 'hello', 4), "
                         "insstr('abcdef', 3, 2, 'XY'), trim('xxaxx', 'x', 3), char(65), length('ab  '), "
                         "char_length('ab  ')");
    ASSERT_EQ(sOKAY, f.rc) << f.failure();
    EXPECT_EQ((TextRows{{"ell", "3", "4", "abXYef", "a", "A", "2", "4"}}), f.rows);
}

// A start past the end gives empty text, not an error, and a count that is too large is cut to
// what remains: start 3 with count 100 leaves "llo". Count -1 means up to the end, while -2 is out
// of range. The two refusals differ by code: a count of -2 gives eRANGE like a start of 0, but a
// start of -1 gives eSQL_FCNARG. One NULL argument in any place makes the result NULL.
TEST_F(ScalarStringTest, Substring) {
    checkAll({
        {"substring(?, ?, ?)", {text("hello"), num(9), num(2)}, is(""), L},
        {"substring(?, ?, ?)", {text("hello"), num(6), num(1)}, is(""), L},  // just past the end
        {"substring(?, ?, ?)", {text("hello"), num(5), num(1)}, is("o"), L}, // the last byte
        {"substring(?, ?, ?)", {text("hello"), num(3), num(100)}, is("llo"), L},
        {"substring(?, ?, ?)", {text("hello"), num(2), num(-1)}, is("ello"), L}, // to the end
        {"substring(?, ?, ?)", {text("hello"), num(2), num(0)}, is(""), L},
        {"substring(?, ?, ?)", {text("hello"), num(2), num(-2)}, fails(eRANGE), L},
        {"substring(?, ?, ?)", {text("hello"), text("2"), real(3)}, is("ell"), L}, // numbers in text and floating
        {"substring(?, ?, ?)", {text("hello"), real(2.5), num(3)}, fails(eSQL_FCNARG), L},
        {"substring(?, ?, ?)", {text("hello"), num(-1), num(3)}, fails(eSQL_FCNARG), L},
        {"substring(?, ?, ?)", {text("hello"), text("two"), num(3)}, fails(eSQL_FCNARG), L},
        {"substring(?, ?, ?)", {num(12345), num(2), num(3)}, fails(eSQL_FCNARG), L}, // text only
        {"substring(?, ?, ?)", {null(), num(2), num(3)}, is("NULL"), L},
        {"substring(?, ?, ?)", {text("hello"), null(), num(3)}, is("NULL"), L},
        {"substring(?, ?, ?)", {text("hello"), num(2), null()}, is("NULL"), L},
    });
}

// The keyword form must give the same text as the comma form. Leaving out FOR takes the rest of
// the text, as a count of -1 does in the comma form.
TEST_F(ScalarStringTest, SubstringSyntaxWithFromAndFor) {
    EXPECT_EQ("ell", runOne("substring('hello' FROM 2 FOR 3)", {}, false).text);
    const Want toEnd = runOne("substring('hello' FROM 2)", {}, false);
    EXPECT_EQ(sOKAY, toEnd.rc);
    EXPECT_EQ("ello", toEnd.text);
}

// The two functions take their texts in opposite order: position has the searched text first,
// locate has it second. They also differ on empty needles: position finds one at 1 even in empty
// text, whereas locate returns its start (2 in "hello") but 0 when the searched text is empty too.
// A number as needle is converted by locate and refused by position.
TEST_F(ScalarStringTest, PositionAndLocate) {
    checkAll({
        {"position(?, ?)", {text("hello"), text("z")}, is("0"), L},
        {"position(?, ?)", {text("hello"), text("")}, is("1"), L},
        {"position(?, ?)", {text(""), text("")}, is("1"), L},
        {"position(?, ?)", {text("ab"), text("abc")}, is("0"), L},
        {"position(?, ?)", {text("hello"), text("o")}, is("5"), L},
        {"position(?, ?)", {text("a1b"), num(1)}, fails(eSQL_FCNARG), L}, // text only
        {"position(?, ?)", {null(), text("x")}, is("NULL"), L},
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(6)}, is("0"), L},
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(5)}, is("0"), L},
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(0)}, is("3"), L}, // start 0 counts as 1
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(1)}, is("3"), L},
        {"locate(?, ?, ?)", {text("lo"), text("hello"), num(3)}, is("4"), L},
        {"locate(?, ?, ?)", {text(""), text("hello"), num(2)}, is("2"), L},
        {"locate(?, ?, ?)", {text(""), text(""), num(1)}, is("0"), L},
        {"locate(?, ?, ?)", {num(1), text("a1b"), num(1)}, is("2"), L}, // the needle to text
        {"locate(?, ?, ?)", {text("l"), text("hello"), text("x")}, fails(eSQL_FCNARG), L},
        {"locate(?, ?, ?)", {text("l"), text("hello"), num(-1)}, fails(eSQL_FCNARG), L},
        {"locate(?, ?, ?)", {text("l"), null(), num(1)}, is("NULL"), L},
        {"locate(?, ?, ?)", {boolTrue(), text("hello"), num(1)}, fails(eSQL_FCNARG), L},
    });
}

// The arguments of insstr are text, start, count to remove, and text to insert. A start of 0 or
// past the end appends; start 5 with count 10 removes just "ef". The count 4294967295 is -1 in 32
// bits and is accepted, but a start of 4294967296 does not fit and is refused rather than cut to
// 0, which would append. For trim, 1 strips the front, 2 the back, 3 both and 0 neither, and a
// whole run of the character goes, not one.
TEST_F(ScalarStringTest, InsstrAndTrim) {
    checkAll({
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(0), num(2), text("XY")}, is("abcdefXY"), L}, // start 0 appends
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(1), num(0), text("XY")}, is("XYabcdef"), L},
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(10), num(2), text("XY")}, is("abcdefXY"), L},
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(5), num(10), text("")}, is("abcd"), L},
        // A count that is negative as a 32-bit value removes nothing.
        {"insstr(?, ?, ?, ?)", {text("abcdef"), num(2), num(4294967295), text("Z")}, is("aZbcdef"), L},
        {"insstr(?, ?, ?, ?)", {num(12), num(2), num(1), num(7)}, is("17"), L}, // both texts converted
        {"insstr(?, ?, ?, ?)", {text("abc"), num(-1), num(1), text("x")}, fails(eSQL_FCNARG), L},
        {"insstr(?, ?, ?, ?)", {text("abc"), num(4294967296), num(1), text("x")}, fails(eSQL_FCNARG), L},
        {"insstr(?, ?, ?, ?)", {text("abc"), num(1), num(1), null()}, is("NULL"), L},
        {"insstr(?, ?, ?, ?)", {text("abc"), num(1), num(1), boolTrue()}, fails(eSQL_FCNARG), L},
        {"trim(?, ?, ?)", {text("xxaxx"), text("x"), num(1)}, is("axx"), L},
        {"trim(?, ?, ?)", {text("xxaxx"), text("x"), num(2)}, is("xxa"), L},
        {"trim(?, ?, ?)", {text("xxaxx"), text("x"), num(0)}, is("xxaxx"), L},
        {"trim(?, ?, ?)", {text("xxx"), text("x"), num(2)}, is(""), L},
        {"trim(?, ?, ?)", {text("xxx"), text("x"), num(3)}, is(""), L},
        {"trim(?, ?, ?)", {text("xyax"), text("xy"), num(3)}, is("ya"), L}, // the first byte only
        {"trim(?, ?, ?)", {text("xxaxx"), text(""), num(3)}, is("xxaxx"), L},
        {"trim(?, ?, ?)", {num(1001), text("1"), num(3)}, fails(eSQL_FCNARG), L}, // text only
        {"trim(?, ?, ?)", {text("xax"), text("x"), text("both")}, fails(eSQL_FCNARG), L},
        {"trim(?, ?, ?)", {text("xax"), null(), num(3)}, is("NULL"), L},
    });
}

// The range check of char is one-sided in these rows: 256 and 300 are refused, but -191 passes and
// is cut to its low byte, -191 + 256 = 65, "A". On the same two bytes ascii and unicode differ:
// ascii gives the first byte, 0xC3 = 195, while unicode decodes the whole character, (3 << 6) +
// 0x29 = 233. Text after the first character has no effect.
TEST_F(ScalarStringTest, CharAsciiUnicode) {
    checkAll({
        {"char(?)", {num(97)}, is("a"), L},
        {"char(?)", {num(256)}, fails(eSQL_FCNARG), L},
        {"char(?)", {num(-191)}, is("A"), L}, // the low 8 bits
        {"char(?)", {real(66)}, is("B"), L},  // an integral floating value
        {"char(?)", {real(66.5)}, fails(eSQL_FCNARG), L},
        {"char(?)", {text("67")}, is("C"), L}, // a number in text
        {"char(?)", {text("C")}, fails(eSQL_FCNARG), L},
        {"char(?)", {null()}, is("NULL"), L},
        {"ascii(?)", {text("A")}, is("65"), L},
        {"ascii(?)", {text("")}, is("0"), L},
        {"ascii(?)", {text("\xC3\xA9")}, is("195"), L}, // a byte, unsigned
        {"ascii(?)", {num(7)}, is("55"), L},            // '7'
        {"ascii(?)", {null()}, is("NULL"), L},
        {"ascii(?)", {boolTrue()}, fails(eSQL_FCNARG), L},
        {"unicode(?)", {text("A")}, is("65"), L},
        {"unicode(?)", {text("\xC3\xA9t\xC3\xA9")}, is("233"), L},
        {"unicode(?)", {text("\xE2\x82\xAC")}, is("8364"), L},
        {"unicode(?)", {text("\xF0\x9F\x98\x80")}, is("128512"), L},
        {"unicode(?)", {text("")}, is("0"), L},
        {"unicode(?)", {num(5)}, fails(eSQL_FCNARG), L}, // text only
        {"unicode(?)", {null()}, is("NULL"), L},
    });
}

// A broken sequence is no error: the call succeeds and gives a number. For a lead byte without all
// its continuation bytes that number is the lead byte's own payload bits: 0xC3 & 0x1F = 3 and 0xE2
// & 0x0F = 2. In "\xE2\x82" the one continuation byte that is there adds nothing.
TEST_F(ScalarStringTest, UnicodeOfBrokenSequencesAtRunTime) {
    // Bytes that are no UTF-8, bound to a marker.
    const struct {
        // In the last row the literal is split before "A" because a hex escape takes in every hex
        // digit that follows; unsplit, it would be read as the single escape \xC3A.
        const char *bytes;
        const char *want;
    } cases[] = {
        {"\x80", "0"},     // a continuation byte first
        {"\xF8\x80", "0"}, // no lead byte
        {"\xC3", "3"},     // cut short: the lead byte's bits
        {"\xE2\x82", "2"}, // cut short
        {"\xC3"
         "A",
         "3"}, // followed by no continuation byte
    };
    for (const auto &c : cases) {
        const Want w = runOne("unicode(?)", {text(c.bytes)}, true);
        EXPECT_EQ(sOKAY, w.rc) << c.want;
        EXPECT_EQ(c.want, w.text);
    }
}

// The three functions count bytes but treat their input differently. length ignores trailing white
// space, tabs and newlines included, so the five bytes of " a\t\n " count as 2. char_length keeps
// everything and counts a number's text with its sign, so -42 gives 3. octet_length takes no
// numbers at all.
TEST_F(ScalarStringTest, Lengths) {
    checkAll({
        {"octet_length(?)", {text("ab  ")}, is("4"), L},
        {"length(?)", {text(" a\t\n ")}, is("2"), L}, // leading white space stays
        {"length(?)", {text("")}, is("0"), L},
        {"length(?)", {text("   ")}, is("0"), L},
        {"length(?)", {num(12345)}, is("5"), L},
        {"char_length(?)", {text("\xC3\xA9")}, is("2"), L}, // bytes
        {"char_length(?)", {num(-42)}, is("3"), L},
        {"octet_length(?)", {num(12345)}, fails(eSQL_FCNARG), L}, // text only
        {"length(?)", {null()}, is("NULL"), L},
        {"char_length(?)", {null()}, is("NULL"), L},
        {"char_length(?)", {boolTrue()}, fails(eSQL_FCNARG), L},
        {"length(?)", {boolTrue()}, fails(eSQL_FCNARG), L},
        {"octet_length(?)", {null()}, is("NULL"), L},
    });
}

// Neighbouring functions follow different rules for numbers: concat, lcase, left and right turn
// them into text, and ucase refuses them. A floating value is written with six decimals, hence
// "1.500000x". Counts beyond the text give all of it, a count of 0 gives empty text, and a
// negative count for left is refused. The bytes of a non-ASCII letter pass through lcase
// unchanged.
TEST_F(ScalarStringTest, ConcatCaseLeftRight) {
    checkAll({
        {"concat(?, ?)", {text("ab"), text("cd")}, is("abcd"), L},
        {"concat(?, ?)", {text(""), text("")}, is(""), L},
        {"concat(?, ?)", {text("ab"), num(12)}, is("ab12"), L},
        {"concat(?, ?)", {real(1.5), text("x")}, is("1.500000x"), L},
        {"concat(?, ?)", {null(), text("x")}, is("NULL"), L},
        {"concat(?, ?)", {text("x"), null()}, is("NULL"), L},
        {"concat(?, ?)", {text("x"), boolTrue()}, fails(eSQL_FCNARG), L},
        {"lcase(?)", {text("AbC1\xC3\x89")}, is("abc1\xC3\x89"), L}, // ASCII letters only
        {"lcase(?)", {num(12)}, is("12"), L},
        {"lcase(?)", {null()}, is("NULL"), L},
        {"lcase(?)", {boolTrue()}, fails(eSQL_FCNARG), L},
        {"ucase(?)", {text("aBc1")}, is("ABC1"), L},
        {"ucase(?)", {num(12)}, fails(eSQL_FCNARG), L}, // text only
        {"ucase(?)", {null()}, is("NULL"), L},
        {"left(?, ?)", {text("hello"), num(2)}, is("he"), L},
        {"left(?, ?)", {text("hello"), num(9)}, is("hello"), L},
        {"left(?, ?)", {text("hello"), num(0)}, is(""), L},
        {"left(?, ?)", {num(12345), num(2)}, is("12"), L},
        {"left(?, ?)", {text("hello"), num(-1)}, fails(eSQL_FCNARG), L},
        {"left(?, ?)", {text("hello"), null()}, is("NULL"), L},
        {"right(?, ?)", {text("hello"), num(2)}, is("lo"), L},
        {"right(?, ?)", {text("hello"), num(9)}, is("hello"), L},
        {"right(?, ?)", {text("hello"), num(0)}, is(""), L},
        {"right(?, ?)", {text("hello"), text("x")}, fails(eSQL_FCNARG), L},
        {"right(?, ?)", {null(), num(1)}, is("NULL"), L},
        {"right(?, ?)", {boolTrue(), num(1)}, fails(eSQL_FCNARG), L},
        {"left(?, ?)", {boolTrue(), num(1)}, fails(eSQL_FCNARG), L},
    });
}

// The limit in repeat applies to the result, not to the count: 4294967295 copies of empty text are
// still empty and pass, while the same count of "ab" would need 8,589,934,590 bytes and is
// refused. replace scans from left to right and goes on after the match, so "aaa" turns its first
// two letters into "b" and keeps the last. An empty search text changes nothing, which also keeps
// the scan from matching at every position.
TEST_F(ScalarStringTest, TrimsRepeatReplace) {
    checkAll({
        {"ltrim(?)", {text(" \t a b ")}, is("a b "), L},
        {"rtrim(?)", {text(" a b \t\n")}, is(" a b"), L},
        {"ltrim(?)", {text("   ")}, is(""), L},
        {"rtrim(?)", {text("")}, is(""), L},
        {"ltrim(?)", {num(5)}, fails(eSQL_FCNARG), L}, // text only
        {"rtrim(?)", {num(5)}, fails(eSQL_FCNARG), L},
        {"ltrim(?)", {null()}, is("NULL"), L},
        {"rtrim(?)", {null()}, is("NULL"), L},
        {"repeat(?, ?)", {text("ab"), num(3)}, is("ababab"), L},
        {"repeat(?, ?)", {text("ab"), num(0)}, is(""), L},
        {"repeat(?, ?)", {num(12), num(2)}, is("1212"), L},
        {"repeat(?, ?)", {text(""), num(4294967295)}, is(""), L},
        // Longer than any value may be: refused before anything is made.
        {"repeat(?, ?)", {text("ab"), num(4294967295)}, fails(eRANGE), L},
        {"repeat(?, ?)", {text("ab"), num(-1)}, fails(eSQL_FCNARG), L},
        {"repeat(?, ?)", {text("ab"), null()}, is("NULL"), L},
        {"repeat(?, ?)", {boolTrue(), num(2)}, fails(eSQL_FCNARG), L},
        {"replace(?, ?, ?)", {text("banana"), text("an"), text("AN")}, is("bANANa"), L},
        {"replace(?, ?, ?)", {text("aaa"), text("aa"), text("b")}, is("ba"), L}, // not overlapping
        {"replace(?, ?, ?)", {text("abc"), text(""), text("x")}, is("abc"), L},
        {"replace(?, ?, ?)", {text("abcb"), text("b"), text("")}, is("ac"), L},
        {"replace(?, ?, ?)", {text("abc"), text("z"), text("y")}, is("abc"), L},
        {"replace(?, ?, ?)", {text("a"), text("a"), text("xyz")}, is("xyz"), L},
        {"replace(?, ?, ?)", {num(151), text("5"), text("6")}, fails(eSQL_FCNARG), L}, // text only
        {"replace(?, ?, ?)", {text("abc"), text("b"), num(2)}, fails(eSQL_FCNARG), L},
        {"replace(?, ?, ?)", {text("abc"), null(), text("x")}, is("NULL"), L},
    });
}

TEST_F(ScalarStringTest, RepeatOfBinaryIsBinary) {
    // The zero byte in the middle is the point of the data: code that measured the value as a C
    // string would stop after 0x41 and repeat one byte instead of three.
    const unsigned char bytes[] = {0x41, 0x00, 0x42};
    for (bool bind : {false, true}) {
        KIV_STMT s = stmt();
        // Both forms carry the same three bytes, once bound to a marker and once as a hex literal,
        // so the checks below serve for both.
        const char *sql = bind ? "SELECT repeat(?, 2)" : "SELECT repeat(x'410042', 2)";
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, sql)) << lastInfo();
        if (bind) {
            ASSERT_EQ(sOKAY, kiv_stmtAssignBinaryParam(s, nullptr, 1, bytes, sizeof bytes));
        }
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        // The fetch hands back a pointer instead of filling storage here, so vals is read in full
        // before the statement is freed.
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << sql << ": " << lastInfo();
        ASSERT_EQ(1, n);
        // Fixed and varying binary are both accepted; what must not come back is a text type.
        EXPECT_TRUE(vals[0].type == KIV_BINARY || vals[0].type == KIV_VARBINARY) << vals[0].type;
        // Two times three bytes, with no terminator counted, unlike text values, whose len
        // includes one. This stops the test on a wrong length, so the comparison below cannot read
        // past a shorter value.
        ASSERT_EQ(6u, vals[0].len) << sql;
        EXPECT_EQ(0, std::memcmp(vals[0].vt.pv, "A\0BA\0B", 6)) << sql;
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
}

// ---- direct calls ------------------------------------------------------------------------------

KIV_VALUE textValue(KIV_TYPE type, const char *s) {
    // The value borrows s and makes no copy, so s must outlive it; the callers pass string
    // literals. The type is free to choose, which lets a test label the same bytes as another kind
    // of text.
    KIV_VALUE v;
    kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
    v.vt.cv = s;
    // The length of a text value includes the terminating zero, so "hello" has length 6. The
    // functions' results follow the same rule, as the check for 4 on "ell" shows.
    v.len = std::strlen(s) + 1;
    return v;
}

// Makes the starts, counts and plain numbers for the direct calls, always as a 64-bit integer. The
// value is initialised before it is set.
KIV_VALUE intValue(int64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt64(&v, n);
    return v;
}

// Just the type label differs between the two passes; the needle's bytes are the same "l". So the
// change from 3 to 0 comes from the label alone, and a wide needle counts as not found rather than
// as an error.
TEST_F(ScalarStringTest, ANativeWideNeedleIsNeverFound) {
    KIV_STMT s = stmt();
    for (KIV_TYPE needleType : {KIV_VARCHAR, KIV_WVARCHAR}) {
        KIV_VALUE args[3] = {textValue(needleType, "l"), textValue(KIV_VARCHAR, "hello"), intValue(1)};
        KIV_VALUE result{};
        result.status = vsOKAY;
        // Called directly, a function returns 0 on success and 1 on failure, and puts its value or
        // its error into the result argument.
        ASSERT_EQ(0, fcnLocate(&result, args, s));
        ASSERT_EQ(KIV_INT32, result.type);
        EXPECT_EQ(needleType == KIV_VARCHAR ? 3 : 0, result.vt.i32v);
    }
}

// The statement may be null as long as the arguments already have the right kinds: substring of
// text with integer start and count still makes its result. Turning a number into text is what
// needs the statement, so lcase of 5 fails without one, though through SQL lcase(12) gives "12".
TEST_F(ScalarStringTest, WithoutAStatementTextIsMadeButNothingIsConverted) {
    KIV_VALUE args[3] = {textValue(KIV_CHAR, "hello"), intValue(2), intValue(3)};
    KIV_VALUE result{};
    result.status = vsOKAY;
    ASSERT_EQ(0, fcnSubstring(&result, args, nullptr));
    ASSERT_EQ(KIV_CHAR, result.type);
    EXPECT_STREQ("ell", result.vt.cv);
    EXPECT_EQ(4u, result.len);
    // A number has no text without the statement's formats and tag.
    KIV_VALUE number = intValue(5);
    KIV_VALUE failed{};
    failed.status = vsOKAY;
    ASSERT_EQ(1, fcnLcase(&failed, &number, nullptr));
    // The return value says no more than that the call failed; the reason is read from the result
    // value.
    EXPECT_EQ(eSQL_FCNARG, scalarErrorCode(&failed));
}

// ---- functions over rows and the connection --------------------------------------------------

constexpr char kStringRowsDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, s VARCHAR(20), n INT32, c1 CLOB, c2 CLOB);\n";

// Supplies the table and its rows through the two overrides, and gives the tests two ways to ask:
// rowsOf for whole results that must succeed, and one for a single value or an expected error
// code.
class StringRowsTest : public ScalarTest {
  protected:
    const char *ddl() const override { return kStringRowsDdl; }
    // Rows 1..4 with texts and numbers (NULL in row 4); c1 of row 1 holds
    // "h\xC3\xA9llo", of row 2 3,000 characters "abab..."; c2 of row 1 "zzz";
    // the other objects NULL.
    void loadRows() override {
        // A fatal failure inside a helper leaves that helper alone, not its caller. The wrapper
        // stops the loading here, so the large objects are not written for rows that were never
        // inserted.
        ASSERT_NO_FATAL_FAILURE(
            insertRows("t", {"id", "s", "n"}, {{1, "one", 1}, {2, "two", 2}, {3, "three", 3}, {4, nullptr, nullptr}}));
        // 1,500 pairs make 3,000 characters, well over the 2,047 that replace reads from an
        // object, so the cut shows in the result.
        std::string longText;
        for (int i = 0; i < 1500; ++i) longText += "ab";
        // The outer list goes by row: its first entry fills row 1 and its second row 2. Rows 3 and
        // 4 have no entry, which leaves their objects NULL.
        ASSERT_NO_FATAL_FAILURE(writeLobs("t", {{{"c1", "h\xC3\xA9llo"}, {"c2", "zzz"}}, {{"c1", longText}}}));
    }
    TextRows rowsOf(const std::string &sql) {
        const auto f = query(sql);
        // A non-fatal check is needed here, since the fatal kind returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        return f.rows;
    }
    // The single value of "SELECT what" as text; "<code>" when it failed.
    std::string one(const std::string &what, const std::vector<FnArg> &args = {}) {
        // Arguments, when given, go to markers; without them the text runs as it is written. The
        // text may go on past the expression, so callers add a FROM clause or a second column to
        // it.
        const Want w = runOne(what, args, !args.empty());
        // The angle brackets keep an error code apart from a numeric result, so an expected "3"
        // can never be met by a code.
        return w.rc == sOKAY ? w.text : "<" + std::to_string(w.rc) + ">";
    }
};

TEST_F(StringRowsTest, FunctionsOverColumns) {
    EXPECT_EQ(
        (TextRows{
            {"1", "ONE", "3", "e"}, {"2", "TWO", "3", "o"}, {"3", "THREE", "5", "e"}, {"4", "NULL", "NULL", "NULL"}}),
        rowsOf("SELECT id, ucase(s), char_length(s), right(s, 1) FROM t ORDER BY id"));
    // "two" has no "e" and gives 0. In row 4 the position is NULL, and NULL > 0 is not true, so
    // that row drops out as well.
    EXPECT_EQ((TextRows{{"1"}, {"3"}}), rowsOf("SELECT id FROM t WHERE position(s, 'e') > 0 ORDER BY id"));
    // A size from a column.
    EXPECT_EQ((TextRows{{"o"}, {"tw"}, {"thr"}, {"NULL"}}), rowsOf("SELECT left(s, n) FROM t ORDER BY id"));
}

// The number counts rows that pass, not rows that are read. With id > 1 AND rownumber() <= 2, row
// 1 fails the first condition and uses up no number; row 2 then gets 1, row 3 gets 2, and row 4
// would get 3 and is left out. Likewise the single row with id 3 is numbered 1.
TEST_F(StringRowsTest, RowNumberCountsTheRowsMade) {
    EXPECT_EQ((TextRows{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}),
              rowsOf("SELECT id, rownumber() FROM t ORDER BY id"));
    // In WHERE: the number the row would get, so the first two rows pass.
    EXPECT_EQ((TextRows{{"2"}, {"3"}}), rowsOf("SELECT id FROM t WHERE id > 1 AND rownumber() <= 2"));
    EXPECT_EQ((TextRows{{"1"}}), rowsOf("SELECT rownumber() FROM t WHERE id = 3"));
    EXPECT_EQ(eSQL_NUMFCNARGS, query("SELECT rownumber(1) FROM t").rc);
}

// The names come back as one text value joined by a comma without a blank, and selecting from a
// table must not change them.
TEST_F(StringRowsTest, DatabaseNamesTheOpenDatabases) {
    const TextRows rows = rowsOf("SELECT database()");
    ASSERT_EQ(1u, rows.size());
    ASSERT_EQ(1u, rows[0].size());
    // The system catalog first, then the connection's database.
    EXPECT_EQ("syscat,apidb", rows[0][0]);
    EXPECT_EQ(rows, rowsOf("SELECT database() FROM t WHERE id = 1"));
}

TEST_F(StringRowsTest, ReplaceReadsALargeObjectFromItsColumn) {
    // The search text 'l' occurs twice and both are replaced, while the two-byte letter before
    // them comes through whole.
    EXPECT_EQ((TextRows{{"h\xC3\xA9LLo"}}), rowsOf("SELECT replace(c1, 'l', 'L') FROM t WHERE id = 1"));
    // Another column is read after the object: it still comes from its own.
    EXPECT_EQ((TextRows{{"h\xC3\xA9llo"}}), rowsOf("SELECT replace(c1, s, 'x') FROM t WHERE id = 1"));
    // The condition brings the second object column into the query, yet the text must still come
    // from c1: "llo" shrinks to "lo", and nothing of "zzz" appears.
    EXPECT_EQ((TextRows{{"h\xC3\xA9lo"}}),
              rowsOf("SELECT replace(c1, 'll', 'l') FROM t WHERE id = 1 AND c2 IS NOT NULL"));
    // At most 2,047 characters of the object are read.
    const TextRows rows = rowsOf("SELECT replace(c1, 'b', 'B') FROM t WHERE id = 2");
    ASSERT_EQ(1u, rows.size());
    // 1,023 pairs are 2,046 characters, and the 2,047th is an "a" whose "b" was cut off. The
    // expected text therefore ends in a lone "a".
    std::string want;
    for (int i = 0; i < 1023; ++i) want += "aB";
    want += "a";
    EXPECT_EQ(want, rows[0][0]);
    EXPECT_EQ((TextRows{{"NULL"}}), rowsOf("SELECT replace(c1, 'a', 'b') FROM t WHERE id = 3"));
    // Two objects of the row came without their bytes and the column read
    // last is neither: which one the value is cannot be told, so it is
    // refused instead of guessed.
    EXPECT_EQ("<" + std::to_string(eSQL_BLOBEXPR) + ">", one("replace(c1, s, 'x'), c2 FROM t WHERE id = 1"));
}

// Row 1 is used because its c1 holds text, so the refusal is due to the kind of the value and not
// to a NULL. The same column is accepted by replace.
TEST_F(StringRowsTest, LargeObjectsAndArraysAreRefusedAtRunTime) {
    EXPECT_EQ("<" + std::to_string(eSQL_FCNARG) + ">", one("ucase(c1) FROM t WHERE id = 1"));
    EXPECT_EQ("<" + std::to_string(eSQL_FCNARG) + ">", one("char_length(c1) FROM t WHERE id = 1"));
    EXPECT_EQ("<" + std::to_string(eSQL_FCNARG) + ">", one("concat(ARRAY[1, 2], 'x')"));
    // Where text is declared, the compiler refuses an array of numbers.
    EXPECT_EQ("<" + std::to_string(eTYPEMISMATCH) + ">", one("left(ARRAY[1, 2], 1)"));
}

TEST_F(StringRowsTest, AWrongKindLiteralBesideAColumnIsRefusedByTheCompiler) {
    // Not folded (n is a column): the compiler checks the literal's kind
    // against the function's and refuses a number where text is declared,
    // while the same number bound to a marker is turned into text at run time.
    EXPECT_EQ("<" + std::to_string(eTYPEMISMATCH) + ">", one("left(12345, n) FROM t WHERE id = 2"));
    // In row 2 the column n is 2, so two characters of the converted "12345" are kept.
    EXPECT_EQ("12", one("left(?, n) FROM t WHERE id = 2", {num(12345)}));
    EXPECT_EQ("12", one("left(12345, 2)")); // folded
}

// The second argument of trim_array is the number of elements to keep, not the number to drop as
// in standard SQL: three elements with 2 leave two, where dropping would leave one. It must lie
// between 1 and the number of elements, so 0 and 4 are out of range for three. array_cardinality
// wraps most calls because it turns the array into a number that can be compared as text.
TEST_F(StringRowsTest, TrimArrayAndCardinality) {
    EXPECT_EQ("3", one("array_cardinality(ARRAY[1, 2, 3])"));
    EXPECT_EQ("0", one("array_cardinality(5)")); // a scalar
    EXPECT_EQ("2", one("array_cardinality(trim_array(ARRAY[1, 2, 3], 2))"));
    EXPECT_EQ("1", one("array_cardinality(trim_array(ARRAY[7, 8], 1))"));
    EXPECT_EQ("NULL", one("array_cardinality(n) FROM t WHERE id = 4"));
    // A NULL count makes the whole array NULL, and its cardinality is then NULL too, not 0.
    EXPECT_EQ("NULL", one("array_cardinality(trim_array(ARRAY[1], n)) FROM t WHERE id = 4"));
    // The first elements are kept.
    EXPECT_EQ((TextRows{{"1"}}),
              rowsOf("SELECT id FROM t WHERE id = 1 AND trim_array(ARRAY[4, 5, 6], 2) = ARRAY[4, 5]"));
    // The counterpart of the query above: same length, other elements. It must find no row, which
    // shows that the comparison looks at the elements and not just at their number.
    EXPECT_EQ((TextRows{}), rowsOf("SELECT id FROM t WHERE id = 1 AND trim_array(ARRAY[4, 5, 6], 2) = ARRAY[5, 6]"));
    EXPECT_EQ("<" + std::to_string(eRANGE) + ">", one("array_cardinality(trim_array(ARRAY[1, 2, 3], 0))"));
    EXPECT_EQ("<" + std::to_string(eRANGE) + ">", one("array_cardinality(trim_array(ARRAY[1, 2, 3], 4))"));
    EXPECT_EQ("<" + std::to_string(eRANGE) + ">", one("array_cardinality(trim_array(5, 1))")); // no elements
    // The compiler checks the kinds of its arguments: text is no count.
    EXPECT_EQ("<" + std::to_string(eTYPEMISMATCH) + ">", one("trim_array(ARRAY[1, 2], 'x')"));
    EXPECT_EQ("<" + std::to_string(eTYPEMISMATCH) + ">", one("array_cardinality(s) FROM t WHERE id = 1"));
}

// The text '1' is accepted from a marker, although a text literal in the same place is refused by
// the compiler. After conversion the count obeys the same limits, so 3 and -1 are out of range for
// two elements. Text that is no number gives eINVLITERAL here, not the eSQL_FCNARG that the string
// functions report.
TEST_F(StringRowsTest, TrimArrayCountFromAMarker) {
    // A marker's kind is known at run time only: the count is converted then.
    EXPECT_EQ("1", one("array_cardinality(trim_array(ARRAY[4, 5], ?))", {text("1")}));
    EXPECT_EQ("2", one("array_cardinality(trim_array(ARRAY[4, 5], ?))", {num(2)}));
    EXPECT_EQ("<" + std::to_string(eRANGE) + ">", one("array_cardinality(trim_array(ARRAY[4, 5], ?))", {num(3)}));
    EXPECT_EQ("<" + std::to_string(eRANGE) + ">", one("array_cardinality(trim_array(ARRAY[4, 5], ?))", {num(-1)}));
    // A failed conversion gives its own code.
    EXPECT_EQ("<" + std::to_string(eINVLITERAL) + ">",
              one("array_cardinality(trim_array(ARRAY[4, 5], ?))", {text("x")}));
}

#undef L

} // namespace kivtest::scalar_string
