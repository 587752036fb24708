// libkivxml: the parser's events, encodings, suspension and errors, and
// the hexadecimal decoding of binary element text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/kivxml.h"

namespace {
namespace xml_reader_test {

// Every event as one line of text: "<name a=v ...>", "</name>", "text".
struct Events {
    // Finished event lines in document order; pending character data joins them only when flush()
    // runs.
    std::vector<std::string> lines;
    // Collects character data across calls, since an expat-style parser may hand over one run of
    // text in several parts.
    std::string text;
    // Kept here because the handlers receive only this struct, and onEnd needs the parser to
    // suspend it.
    KIVXML_PARSER parser = nullptr;
    std::string suspendAt; // an end tag whose handler suspends the parser

    // Turns the pending text into a single line. Empty text adds nothing, so adjacent tags leave
    // no blank line between them.
    void flush() {
        if (!text.empty()) lines.push_back(text);
        text.clear();
    }
};

void onStart(void *u, const char *name, const char **attrs) {
    auto *e = static_cast<Events *>(u);
    e->flush();
    std::string s = std::string("<") + name;
    // attrs alternates names and values and ends with a null name, so a="1" b="2" takes two rounds
    // and appends " a=1 b=2".
    for (int i = 0; attrs[i] != nullptr; i += 2) s += std::string(" ") + attrs[i] + "=" + attrs[i + 1];
    e->lines.push_back(s + ">");
}

void onEnd(void *u, const char *name) {
    auto *e = static_cast<Events *>(u);
    e->flush();
    e->lines.push_back(std::string("</") + name + ">");
    // Comes after the push, so the end tag is already in lines when the suspended parse returns.
    // An empty suspendAt equals no element name and never suspends.
    if (e->suspendAt == name) kivxml_suspend(e->parser);
}

// The length is passed on because data need not end in a zero byte.
void onChars(void *u, const char *data, int len) { static_cast<Events *>(u)->text.append(data, size_t(len)); }

struct Parser {
    explicit Parser(const char *encoding) : p(kivxml_parserCreate(encoding)) {
        if (p == nullptr) return;
        ev.parser = p;
        // The parser holds the address of ev from here on, so both must stay in place for as long
        // as it is used.
        kivxml_setUserData(p, &ev);
        kivxml_setElementHandler(p, onStart, onEnd);
        kivxml_setCharacterDataHandler(p, onChars);
    }
    ~Parser() { kivxml_parserFree(p); }
    // Flushes after each call so that text at the end of the input also becomes a line. Text cut
    // between two calls would therefore show up as two lines.
    int parse(const std::string &doc, bool final = true) {
        const int r = kivxml_parse(p, doc.data(), doc.size(), final ? 1 : 0);
        ev.flush();
        return r;
    }
    KIVXML_PARSER p;
    Events ev;
};

// Puts the low byte first and a zero after it, so 'T' becomes 54 00. This holds for ASCII input
// only.
std::string utf16le(const std::string &ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

TEST(XmlReader, ElementsAttributesTextAndCdataInOrder) {
    Parser ps(nullptr);
    ASSERT_NE(ps.p, nullptr);
    const std::string doc = "<?xml version=\"1.0\"?>\n<T><R a=\"1\" b='x&amp;y'><c>2</c><d/>"
                            "<e><![CDATA[<raw>]]></e></R></T>";
    ASSERT_EQ(ps.parse(doc), KIVXML_OK);
    // The declaration and the newline before the root give no line, &amp; arrives decoded, <d/>
    // gives both a start and an end, and CDATA keeps its angle brackets as text.
    const std::vector<std::string> want = {"<T>",  "<R a=1 b=x&y>", "<c>",   "2",    "</c>", "<d>",
                                           "</d>", "<e>",           "<raw>", "</e>", "</R>", "</T>"};
    EXPECT_EQ(ps.ev.lines, want);
}

TEST(XmlReader, DocumentFedInPiecesGivesTheSameEvents) {
    const std::string doc = "<T><R a=\"\xC3\xA9\">text over pieces</R></T>";
    Parser whole(nullptr);
    ASSERT_EQ(whole.parse(doc), KIVXML_OK);
    Parser pieces(nullptr);
    // Single bytes split tags and also the two-byte character C3 A9. kivxml_parse is called
    // directly because Parser::parse would flush the text after every byte.
    for (size_t i = 0; i < doc.size(); ++i)
        ASSERT_EQ(kivxml_parse(pieces.p, doc.data() + i, 1, 0), KIVXML_OK) << "byte " << i;
    // An empty final call declares the end of the document.
    ASSERT_EQ(kivxml_parse(pieces.p, nullptr, 0, 1), KIVXML_OK);
    pieces.ev.flush();
    EXPECT_EQ(pieces.ev.lines, whole.ev.lines);
}

TEST(XmlReader, Utf16DocumentsAreReadAsUtf8) {
    const std::string body = "<T><R a=\"1\">x</R></T>";
    Parser le("UTF-16LE");
    ASSERT_NE(le.p, nullptr);
    ASSERT_EQ(le.parse(utf16le(body)), KIVXML_OK);
    // With a byte order mark and no declared encoding the parser finds it.
    Parser found(nullptr);
    ASSERT_EQ(found.parse(std::string("\xFF\xFE", 2) + utf16le(body)), KIVXML_OK);
    const std::vector<std::string> want = {"<T>", "<R a=1>", "x", "</R>", "</T>"};
    EXPECT_EQ(le.ev.lines, want);
    EXPECT_EQ(found.ev.lines, want);
}

TEST(XmlReader, Utf32AndUnknownEncodingsAreRefused) {
    for (const char *enc : {"UTF-32BE", "UTF-32LE", "UTF-32", "EBCDIC"}) {
        KIVXML_PARSER p = kivxml_parserCreate(enc);
        EXPECT_EQ(p, nullptr) << enc;
        kivxml_parserFree(p);
    }
    // A supported name in lower case still gives a parser, so the nulls above are tied to those
    // encodings.
    KIVXML_PARSER p = kivxml_parserCreate("utf-8");
    EXPECT_NE(p, nullptr);
    kivxml_parserFree(p);
}

TEST(XmlReader, ErrorsCarryCodeLineAndText) {
    struct Case {
        const char *doc;
        unsigned long line;
        bool junk;
    };
    const Case cases[] = {
        {"<T>\n<R>\n</X></T>", 3, false},     // mismatched tag
        {"<T>\n<R a=\"1></R></T>", 2, false}, // unclosed attribute
        {"<T/>\n<T/>", 2, true},              // a second root element
        {"<T>&nosuch;</T>", 1, false},        // undefined entity
    };
    for (const Case &c : cases) {
        Parser ps(nullptr);
        EXPECT_EQ(ps.parse(c.doc), KIVXML_ERROR) << c.doc;
        const int code = kivxml_errorCode(ps.p);
        EXPECT_NE(code, 0) << c.doc;
        // Compares two truth values, so the junk code must appear for the second root and must not
        // appear for the other cases.
        EXPECT_EQ(code == KIVXML_ERROR_JUNK_AFTER_DOC_ELEMENT, c.junk) << c.doc;
        EXPECT_EQ(kivxml_currentLine(ps.p), c.line) << c.doc;
        EXPECT_GT(std::strlen(kivxml_errorString(code)), 0u);
    }
    // A truncated document is only an error once the end is declared.
    Parser cut(nullptr);
    EXPECT_EQ(cut.parse("<T><R>", false), KIVXML_OK);
    // The empty final piece leaves <T> and <R> open, which turns the accepted prefix into an
    // error.
    EXPECT_EQ(cut.parse("", true), KIVXML_ERROR);
}

TEST(XmlReader, ExternalEntitiesAreNotRead) {
    // The entity names a file that exists; its content must not appear.
    const std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE T [<!ENTITY x SYSTEM \"/etc/hostname\">]><T>&x;</T>";
    Parser ps(nullptr);
    (void)ps.parse(doc);
    // The parse result is left open; only the events count. Any entity content would be flushed as
    // a line of its own and fail here.
    for (const std::string &l : ps.ev.lines) EXPECT_TRUE(l == "<T>" || l == "</T>") << l;
}

TEST(XmlReader, SuspendStopsAfterTheHandlerAndResumeGoesOn) {
    Parser ps(nullptr);
    ps.ev.suspendAt = "R";
    const std::string doc = "<T><R>1</R><R>2</R><R>3</R></T>";
    int r = ps.parse(doc);
    std::vector<size_t> seen;
    while (r == KIVXML_SUSPENDED) {
        seen.push_back(ps.ev.lines.size());
        r = kivxml_resume(ps.p);
        // kivxml_resume bypasses Parser::parse, so pending text has to be flushed here.
        ps.ev.flush();
    }
    ASSERT_EQ(r, KIVXML_OK);
    // Suspended right after each </R>, nothing read beyond it.
    EXPECT_EQ(seen, (std::vector<size_t>{4, 7, 10}));
    EXPECT_EQ(ps.ev.lines.back(), "</T>");
}

TEST(XmlDecode, HexTextToBytes) {
    struct Case {
        const char *text;
        // Number of decoded bytes, or -1 when the text is refused.
        int64_t n;
        const char *bytes;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"00ff7A", 3, "\x00\xff\x7a"},
        {" 0A\n\t0b\r\n ", 2, "\x0a\x0b"},
        {"DEADbeef", 4, "\xde\xad\xbe\xef"},
        {"a b", 1, "\xab"},    // white space may split a byte
        {"abc", -1, nullptr},  // odd digits
        {"0g", -1, nullptr},   // not hexadecimal
        {"0x00", -1, nullptr}, // no prefix is taken
        {"-1", -1, nullptr},
    };
    for (const Case &c : cases) {
        unsigned char out[16] = {};
        const int64_t n = xml_decode(c.text, std::strlen(c.text), out, sizeof out);
        ASSERT_EQ(n, c.n) << c.text;
        // Refused cases have a null bytes pointer, so the comparison must be skipped for them.
        if (n > 0) {
            EXPECT_EQ(std::memcmp(out, c.bytes, size_t(n)), 0) << c.text;
        }
    }
}

TEST(XmlDecode, InPlaceAndCapacity) {
    char text[] = "4b 49 56 00 01";
    // Output overwrites the input from its start. Five bytes need ten digits, so the result is
    // shorter than the text it replaces.
    EXPECT_EQ(xml_decode(text, std::strlen(text), text, sizeof text), 5);
    // memcmp with a count is needed because the fourth byte is zero and would end a string
    // comparison.
    EXPECT_EQ(std::memcmp(text, "KIV\x00\x01", 5), 0);
    unsigned char out[2];
    // Three bytes do not fit into two and the call fails, while the next one fills the buffer
    // exactly and succeeds.
    EXPECT_EQ(xml_decode("010203", 6, out, sizeof out), -1);
    EXPECT_EQ(xml_decode("0102", 4, out, sizeof out), 2);
}

} // namespace xml_reader_test
} // namespace
