// Tests of the JSON pull reader: documents walked into a transcript of what
// the reader reported, malformed input, inputs cut at every byte, a file
// source, and allocation failures.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "psp/system/fault_inject.h"
#include "base/parse/json_reader.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

std::string codeText(KIV_RETCODE rc) {
    if (rc == eSYNTAX) return "!SYNTAX";
    if (rc == eNOMEMORY) return "!NOMEMORY";
    return "!" + std::to_string(rc);
}

// One value as transcript text: N number, D double, S<text>, T, F, null,
// "[" and "{" for a container, "]" or "}" for the end of the innermost one.
std::string valueText(const KIV_JSON_VAL &v, KIV_JSON_VALTYPE closing) {
    std::ostringstream os;
    switch (v.type) {
        case jvNUMBER:
            os << 'N' << v.v.num;
            break;
        case jvDOUBLE:
            os.precision(17);
            os << 'D' << v.v.dbl;
            break;
        case jvSTRING:
            os << "S<" << v.v.str << '>';
            break;
        case jvBOOLEAN:
            os << (v.v.flag ? "T" : "F");
            break;
        case jvNULL:
            os << "null";
            break;
        case jvARRAY:
            os << '[';
            break;
        case jvOBJECT:
            os << '{';
            break;
        case jvEND:
            os << (closing == jvARRAY ? ']' : '}');
            break;
        default:
            os << "?" << static_cast<int>(v.type);
            break;
    }
    return os.str();
}

// Walks one top-level value of an open reader with next value and next pair
// and returns the transcript; stops at the first failure, which ends it as
// "!CODE". Also checks that the out type always agrees with the record.
std::string walkReader(KIV_JSON_OBJ r) {
    std::string out;
    std::vector<KIV_JSON_VALTYPE> open;
    do {
        KIV_JSON_VALTYPE t = jvNOVAL;
        KIV_JSON_VAL v{};
        std::string item;
        KIV_RETCODE rc;
        if (!open.empty() && open.back() == jvOBJECT) {
            KIV_JSON_PAIR p{};
            rc = b_jsonNextPair(r, &t, &p);
            if (rc == sOKAY && t != jvEND) item = std::string(p.name) + ":";
            v = p.value;
            if (rc == sOKAY) item += valueText(v, jvOBJECT);
            if (rc == sOKAY) b_jsonFreePair(r, &p);
        } else {
            rc = b_jsonNextValue(r, &t, &v);
            if (rc == sOKAY) item = valueText(v, open.empty() ? jvNOVAL : open.back());
        }
        if (!out.empty()) out += ' ';
        if (rc != sOKAY) return out + codeText(rc);
        EXPECT_EQ(t, v.type) << "out type and value record disagree at " << item;
        out += item;
        if (t == jvARRAY || t == jvOBJECT) open.push_back(t);
        if (t == jvEND) {
            if (open.empty()) return out + " !END-AT-TOP";
            open.pop_back();
        }
    } while (!open.empty());
    return out;
}

// A memory source over the caller's bytes, on a tag of its own, for the
// reader to read; both go when it leaves scope.
class MemorySource {
  public:
    MemorySource(const char *bytes, size_t size) {
        if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__) != sOKAY) {
            tag_ = nullptr;
            return;
        }
        if (b_inputCreateFromMemory(&input_, bytes, size, tag_) != sOKAY) input_ = nullptr;
    }
    ~MemorySource() {
        b_inputClose(input_);
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }
    MemorySource(const MemorySource &) = delete;
    MemorySource &operator=(const MemorySource &) = delete;
    KIV_INPUT_OBJ input() const { return input_; }

  private:
    PSP_MEMTAG tag_ = nullptr;
    KIV_INPUT_OBJ input_ = nullptr;
};

std::string walkBytes(const char *bytes, size_t size) {
    MemorySource src(bytes, size);
    if (src.input() == nullptr) return "open!NOMEMORY";
    KIV_JSON_OBJ r = nullptr;
    KIV_RETCODE rc = b_jsonOpen(&r, src.input());
    if (rc != sOKAY) return "open" + codeText(rc);
    std::string t = walkReader(r);
    b_jsonClose(r);
    return t;
}

std::string walk(const std::string &s) { return walkBytes(s.data(), s.size()); }

struct WalkCase {
    const char *name;
    std::string input;
    std::string transcript;
};

const std::vector<WalkCase> &walkCases() {
    static const std::vector<WalkCase> cases = {
        // containers
        {"empty array", "[]", "[ ]"},
        {"empty array with blanks", " [ \n\t] ", "[ ]"},
        {"empty object", "{}", "{ }"},
        {"nested", R"({"a": [1, -2, 3.5, "x"], "b": {"c": null}, "d": true, "e": FALSE})",
         "{ a:[ N1 N-2 D3.5 S<x> ] b:{ c:null } d:T e:F }"},
        {"arrays in arrays", "[[],[[1]],{}]", "[ [ ] [ [ N1 ] ] { } ]"},
        {"pairs without commas", R"({"a":1 "b":2})", "{ a:N1 b:N2 }"},
        {"repeated commas between pairs", R"({"a":1,,"b":2})", "{ a:N1 b:N2 }"},
        {"trailing comma before ]", "[1,]", "[ N1 ]"},
        {"trailing comma before }", R"({"a":1,})", "{ a:N1 !SYNTAX"},
        // scalars at the top
        {"top-level integer", "42", "N42"},
        {"top-level string", "\"hi\"", "S<hi>"},
        {"empty input", "", "!SYNTAX"},
        {"only blanks and a comment", "  /* nothing */ ", "!SYNTAX"},
        // numbers
        {"integers", "[0, 007, +7, -0, 9223372036854775807, -9223372036854775808]",
         "[ N0 N7 N7 N0 N9223372036854775807 N-9223372036854775808 ]"},
        {"doubles", "[.5, 0.25, 1e3, 2.5E-1, 1e+2]", "[ D0.5 D0.25 D1000 D0.25 D100 ]"},
        {"half with sixteen digits is a double", "[0.5000000000000000]", "[ D0.5 ]"},
        {"nineteen digits a double cannot hold", "[1234567890.123456789]", "[ !SYNTAX"},
        {"one past the largest u64", "[18446744073709551616]", "[ D1.8446744073709552e+19 ]"},
        {"two past the largest u64", "[18446744073709551617]", "[ !SYNTAX"},
        {"negative fraction", "[-1.5]", "[ !SYNTAX"},
        {"sign before a string", "[- \"x\"]", "[ !SYNTAX"},
        {"sign before a bracket", "[+[]]", "[ !SYNTAX"},
        // words
        {"bare words", "[abc, Null, tRuE, false, a_b$1]", "[ S<ABC> null T F S<A_B$1> ]"},
        {"bare word as name", "{name: 1, Other: x}", "{ NAME:N1 OTHER:S<X> }"},
        // strings
        {"apostrophes", "['it''s', 'say \"x\"']", "[ S<it's> S<say \"x\"> ]"},
        {"doubled double quote", R"(["a""b", ""])", "[ S<a\"b> S<> ]"},
        {"escapes", R"(["a\tb|\x41|\101|\u0041|\U00000041|\q|\\|\"|\'|\?"])", "[ S<a\tb|A|A|A|A|\\q|\\|\"|'|?> ]"},
        {"latin-1 escape becomes UTF-8", R"(["\u00e9\xff"])", "[ S<\xC3\xA9\xC3\xBF> ]"},
        {"escape above 255", R"(["\u0100"])", "[ !SYNTAX"},
        {"escape above the last code point", R"(["\U00110000"])", "[ !SYNTAX"},
        {"hex escape too large", R"(["\x110000"])", "[ !SYNTAX"},
        {"bad unicode escape digit", R"(["\u00g1"])", "[ !SYNTAX"},
        {"unterminated string", "[\"abc", "[ !SYNTAX"},
        {"unterminated after backslash", "[\"abc\\", "[ !SYNTAX"},
        // comments
        {"comments", "[1, /* two */ 2 -- three\n, 3] -- end", "[ N1 N2 N3 ]"},
        {"comment inside a pair", "{\"a\" /* x */ : -- y\n 1}", "{ a:N1 }"},
        // malformed
        {"missing colon", R"({"a" 1})", "{ !SYNTAX"},
        {"number as name", R"({1: 2})", "{ !SYNTAX"},
        {"colon as value", "[:]", "[ !SYNTAX"},
        {"brace closes an array", "[1}", "[ N1 !SYNTAX"},
        {"bracket closes an object", "{]", "{ !SYNTAX"},
        {"bracket at the top", "]", "!SYNTAX"},
        {"comma at the top", ",1", "!SYNTAX"},
        {"unsupported character", "[1, \xC3\xA9]", "[ N1 !SYNTAX"},
        {"binary literal", "[X'0aff']", "[ !SYNTAX"},
        {"bad binary literal", "[X'0af']", "[ !SYNTAX"},
        {"hex number", "[0x0a]", "[ !SYNTAX"},
        {"cut inside an object", R"({"a": [1, 2)", "{ a:[ N1 N2 !SYNTAX"},
    };
    return cases;
}

TEST(JsonReader, WalksDocumentsAsDocumented) {
    for (const WalkCase &c : walkCases()) EXPECT_EQ(walk(c.input), c.transcript) << c.name << ": " << c.input;
}

// Every prefix of every case, in a heap block of exactly its size, so that
// AddressSanitizer sees any read past the input. A document whose last byte
// closes its outermost container never reads as complete when cut.
TEST(JsonReader, InputsCutAtEveryByte) {
    std::vector<std::string> inputs;
    for (const WalkCase &c : walkCases()) inputs.push_back(c.input);
    inputs.push_back(R"({"deep": [[[{"k": 'v'}]]], "n": -12, "d": 1.5e3, "w": word})");
    for (const std::string &in : inputs) {
        const bool closed = !in.empty() && (in.back() == ']' || in.back() == '}');
        for (size_t k = 0; k < in.size(); k++) {
            std::unique_ptr<char[]> cut(new char[k == 0 ? 1 : k]);
            std::memcpy(cut.get(), in.data(), k);
            const std::string t = walkBytes(cut.get(), k);
            if (closed) {
                EXPECT_TRUE(t.size() >= 7 && t.compare(t.size() - 7, 7, "!SYNTAX") == 0)
                    << "cut at " << k << " of " << in << " gave " << t;
            }
        }
    }
}

TEST(JsonReader, KeepsPositionAfterTheOffendingToken) {
    const std::string doc = "[}, -1.5, 3]";
    MemorySource src(doc.data(), doc.size());
    KIV_JSON_OBJ r = nullptr;
    ASSERT_EQ(b_jsonOpen(&r, src.input()), sOKAY);
    KIV_JSON_VALTYPE t = jvNOVAL;
    KIV_JSON_VAL v{};
    EXPECT_EQ(b_jsonNextValue(r, &t, &v), sOKAY);
    EXPECT_EQ(t, jvARRAY);
    EXPECT_EQ(b_jsonNextValue(r, &t, &v), eSYNTAX); // "}"
    EXPECT_EQ(b_jsonNextValue(r, &t, &v), eSYNTAX); // "-" and "1.5"
    EXPECT_EQ(b_jsonNextValue(r, &t, &v), sOKAY);
    EXPECT_EQ(t, jvNUMBER);
    EXPECT_EQ(v.v.num, 3);
    EXPECT_EQ(b_jsonNextValue(r, &t, &v), sOKAY);
    EXPECT_EQ(t, jvEND);
    b_jsonClose(r);
}

TEST(JsonReader, EndOfInputAndZeroByte) {
    // After the document the end of input is no value; a zero byte ends the
    // input like the end of the buffer does.
    const char doc[] = "[1]\0[2]";
    MemorySource src(doc, sizeof doc - 1);
    KIV_JSON_OBJ r = nullptr;
    ASSERT_EQ(b_jsonOpen(&r, src.input()), sOKAY);
    EXPECT_EQ(walkReader(r), "[ N1 ]");
    KIV_JSON_VALTYPE t = jvNOVAL;
    EXPECT_EQ(b_jsonNextValue(r, &t, nullptr), eSYNTAX);
    b_jsonClose(r);
}

TEST(JsonReader, NextPairOnlyInsideAnObject) {
    const std::string doc = "[{\"a\": 1}]";
    MemorySource src(doc.data(), doc.size());
    KIV_JSON_OBJ r = nullptr;
    ASSERT_EQ(b_jsonOpen(&r, src.input()), sOKAY);
    KIV_JSON_PAIR p{};
    p.name = reinterpret_cast<char *>(&p);              // must be cleared
    EXPECT_EQ(b_jsonNextPair(r, nullptr, &p), eSYNTAX); // at the top
    EXPECT_EQ(p.name, nullptr);
    KIV_JSON_VALTYPE t = jvNOVAL;
    ASSERT_EQ(b_jsonNextValue(r, &t, nullptr), sOKAY);
    EXPECT_EQ(b_jsonNextPair(r, nullptr, &p), eSYNTAX); // inside an array
    ASSERT_EQ(b_jsonNextValue(r, &t, nullptr), sOKAY);
    ASSERT_EQ(t, jvOBJECT);
    ASSERT_EQ(b_jsonNextPair(r, &t, &p), sOKAY);
    EXPECT_STREQ(p.name, "a");
    EXPECT_EQ(t, jvNUMBER);
    b_jsonFreePair(r, &p);
    EXPECT_EQ(p.name, nullptr);
    ASSERT_EQ(b_jsonNextPair(r, &t, &p), sOKAY);
    EXPECT_EQ(t, jvEND);
    EXPECT_EQ(p.value.type, jvEND);
    b_jsonClose(r);
}

// The out pointers are optional: a walk with types only sees the same types.
TEST(JsonReader, WalksWithoutValueRecords) {
    const std::string doc = R"({"a": ["s", w, 1, 2.5, true, null, {}], "b": "t"})";
    const std::vector<KIV_JSON_VALTYPE> expect = {jvOBJECT, jvARRAY,  jvSTRING, jvSTRING, jvNUMBER, jvDOUBLE, jvBOOLEAN,
                                                  jvNULL,   jvOBJECT, jvEND,    jvEND,    jvSTRING, jvEND};
    MemorySource src(doc.data(), doc.size());
    KIV_JSON_OBJ r = nullptr;
    ASSERT_EQ(b_jsonOpen(&r, src.input()), sOKAY);
    std::vector<KIV_JSON_VALTYPE> seen, open;
    do {
        KIV_JSON_VALTYPE t = jvNOVAL;
        KIV_RETCODE rc =
            !open.empty() && open.back() == jvOBJECT ? b_jsonNextPair(r, &t, nullptr) : b_jsonNextValue(r, &t, nullptr);
        ASSERT_EQ(rc, sOKAY) << "after " << seen.size() << " values";
        seen.push_back(t);
        if (t == jvARRAY || t == jvOBJECT) open.push_back(t);
        if (t == jvEND) open.pop_back();
    } while (!open.empty());
    EXPECT_EQ(seen, expect);
    b_jsonClose(r);
}

// Nesting deeper than the stack's first steps, and texts longer than the
// token buffer's first steps.
std::string deepDocument(int depth, size_t textLen) {
    std::string doc;
    for (int i = 0; i < depth; i++) doc += i % 2 ? "[" : "{\"" + std::string(textLen, 'k') + "\":";
    doc += "'" + std::string(textLen, 'v') + "'";
    for (int i = depth - 1; i >= 0; i--) doc += i % 2 ? "]" : "}";
    return doc;
}

std::string deepTranscript(int depth, size_t textLen) {
    std::string t;
    for (int i = 0; i < depth; i++) t += i % 2 ? "[ " : "{ " + std::string(textLen, 'k') + ":";
    t += "S<" + std::string(textLen, 'v') + ">";
    for (int i = depth - 1; i >= 0; i--) t += i % 2 ? " ]" : " }";
    return t;
}

TEST(JsonReader, DeepNestingAndLongTexts) {
    EXPECT_EQ(walk(deepDocument(101, 300)), deepTranscript(101, 300));
    EXPECT_EQ(walk(deepDocument(1, 0)), "{ :S<> }");
}

// A document of many 1024-byte blocks read from a file. The reader does not
// own its source: after it closes, the source rewinds and a second reader
// walks the same document.
// A file holding doc, written to path, and a source over it from its
// start; both closed when it leaves scope.
class FileSource {
  public:
    FileSource(const std::string &path, const std::string &doc, PSP_MEMTAG tag) {
        fh_ = psp_fileOpen(path.c_str(), O_RDWR | O_CREAT, 0);
        PSP_FILE_OFFSET at = 1;
        if (fh_ == nullptr || psp_fileWrite(fh_, doc.data(), doc.size()) != doc.size() ||
            psp_fileSeek(fh_, 0, SEEK_SET, &at) != sOKAY || b_inputCreateFromFile(&input_, fh_, tag) != sOKAY)
            input_ = nullptr;
    }
    ~FileSource() {
        b_inputClose(input_);
        if (fh_ != nullptr) psp_fileClose(fh_);
    }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    KIV_INPUT_OBJ input() const { return input_; }

  private:
    PSP_FH fh_ = nullptr;
    KIV_INPUT_OBJ input_ = nullptr;
};

TEST(JsonReader, ReadsAFileSourceItDoesNotOwn) {
    kivtest::TempDir dir;
    kivtest::Tag tag;
    const std::string doc = deepDocument(101, 300);
    ASSERT_GT(doc.size(), 8u * KIV_FILE_INPUT_BLOCK);
    FileSource src(dir.file("doc.json"), doc, tag);
    KIV_INPUT_OBJ input = src.input();
    ASSERT_NE(input, nullptr);
    for (int pass = 0; pass < 2; pass++) {
        KIV_JSON_OBJ r = nullptr;
        ASSERT_EQ(b_jsonOpen(&r, input), sOKAY);
        EXPECT_EQ(walkReader(r), deepTranscript(101, 300)) << "pass " << pass;
        b_jsonClose(r);
        ASSERT_EQ(input->rewindFcn(input, nullptr), sOKAY);
    }
}

// Text in memory takes the reader's shortcut for plain tokens; a file source
// goes through the lexer for every token. Both read every case alike, and so
// does memory after a token the lexer read (a comment or a sign before it).
TEST(JsonReader, MemoryAndFileSourcesReadAlike) {
    kivtest::TempDir dir;
    kivtest::Tag tag;
    std::vector<std::string> inputs;
    for (const WalkCase &c : walkCases()) {
        inputs.push_back(c.input);
        inputs.push_back("/**/" + c.input);
    }
    inputs.push_back(R"({"a":-1,"b":[x'00',07,"q""q",'s',tRUE,u&'x',1e2,0,12345678901234567890],c1:"\n"})");
    inputs.push_back("{\"k\"\n:\t\"multi\nline\", \"\xC3\xA9\": [ 1 ,2,3] }");
    // Fractions the shortcut cuts and those it leaves to the lexer (sixteen
    // significant digits and more, exponents, a second point, no digit
    // after the point).
    inputs.push_back("[0.1, 0.25, 7.000, 00.5, 0.0000000000000000000001, 123456789012345.5, 1234567890123456.5, "
                     "0.1234567890123456, 0.12345678901234567, 99999999999999999999.5, 1.5e3, 2.5E-1, 1., 1.2.3, "
                     "2.5x, 3.25]");
    // Pair heads cut in one go and those that fall back: blanks and commas
    // around the colon, words as names, a sign, a string that needs the
    // lexer, a missing colon, a value that is no value.
    inputs.push_back(R"({"k":1,"l" : "v" , m:"w",,"n":{"o":[1,2]}, "p"  :  -1, "q": "x\ty", "r": 'a', s/**/:2})");
    inputs.push_back(R"({"a": 1, "b" "c": 2})");
    inputs.push_back(R"({"a": 1, "b": })");
    inputs.push_back(R"({"a": 1, "b": :})");
    inputs.push_back(R"({"a": 1, x'41': 2})");
    inputs.push_back("{\"a\": 1, \"b\":");
    // Blank runs and strings longer than sixteen bytes, with an escape, a
    // doubled quote or a zero byte past the first sixteen.
    const std::string run(37, ' ');
    inputs.push_back("[" + run + "\t\n\r" + run + "1" + run + "," + run + "\"" + std::string(40, 's') + "\"" + run +
                     "]");
    inputs.push_back("[\"" + std::string(20, 'e') + "\\n" + std::string(20, 'e') + "\"]");
    inputs.push_back("[\"" + std::string(20, 'd') + "\"\"" + std::string(20, 'd') + "\"]");
    inputs.push_back(std::string("[\"") + std::string(20, 'z') + std::string(1, '\0') + "z\"]");
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &doc = inputs[i];
        FileSource src(dir.file("doc" + std::to_string(i) + ".json"), doc, tag);
        ASSERT_NE(src.input(), nullptr);
        KIV_JSON_OBJ r = nullptr;
        ASSERT_EQ(b_jsonOpen(&r, src.input()), sOKAY);
        const std::string fromFile = walkReader(r);
        b_jsonClose(r);
        EXPECT_EQ(walk(doc), fromFile) << doc;
    }
}

TEST(JsonReader, OpenNeedsASource) {
    KIV_JSON_OBJ r = nullptr;
    EXPECT_EQ(b_jsonOpen(&r, nullptr), eINVNULLARG);
    MemorySource src("[]", 2);
    EXPECT_EQ(b_jsonOpen(nullptr, src.input()), eINVNULLARG);
}

// A failed allocation reaches the caller as eNOMEMORY, and the walk up to it
// was the walk of the document.
TEST(JsonReader, AllocationFailuresGiveNoMemory) {
    const std::string doc = deepDocument(23, 70);
    const std::string reference = walk(doc);
    ASSERT_EQ(reference, deepTranscript(23, 70));
    for (uint64_t n = 1;; n++) {
        kiv::fault::failAllocAt(n);
        const std::string t = walk(doc);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!failed) {
            EXPECT_EQ(t, reference);
            break;
        }
        if (t == "open!NOMEMORY") continue;
        const size_t cut = t.rfind("!NOMEMORY");
        ASSERT_NE(cut, std::string::npos) << "failure " << n << " gave " << t;
        EXPECT_EQ(cut + 9, t.size()) << "failure " << n;
        // Every value before the failure is the document's.
        EXPECT_EQ(reference.compare(0, cut, t, 0, cut), 0) << "failure " << n << " gave " << t;
        ASSERT_LT(n, 10000u);
    }
}

} // namespace
