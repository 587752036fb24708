/*
 * xml_parser.cpp - the parser object of libkivxml over expat. The object
 * owns one expat parser and forwards its callbacks with the caller's user
 * pointer; expat's types and names stay in this file.
 */
#include <expat.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "xml/kivxml.h"

// Keeps the caller's handlers beside an expat parser and passes that parser's events on to them.
// Creation installs one fixed set of callbacks in expat, with this struct as their user data; the
// setters then only change fields here, so a new handler takes effect at the next event. Parsing
// and resuming run those callbacks synchronously and turn expat's status into the library's own
// result codes.
struct KIVXML_PARSER_S {
    XML_Parser xp = nullptr;
    void *user = nullptr;
    KIVXML_START_FCN start = nullptr;
    KIVXML_END_FCN end = nullptr;
    KIVXML_CHARS_FCN chars = nullptr;
    KIVXML_CDATA_FCN cdataStart = nullptr;
    KIVXML_CDATA_FCN cdataEnd = nullptr;
};

namespace {
namespace xml_parser {

// The encodings the parser underneath reads; any other name is refused
// here rather than failing at the first byte.
bool readableEncoding(const char *name) {
    // Compared without regard to case, so "utf-8" passes while "UTF-32" matches no entry and is
    // refused.
    static const char *const kNames[] = {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII"};
    for (const char *n : kNames)
        if (strcasecmp(n, name) == 0) return true;
    return false;
}

// The name and attribute strings belong to expat and last only for this call; a handler that needs
// them later must copy them.
void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **attrs) {
    auto *p = static_cast<KIVXML_PARSER_S *>(ud);
    if (p->start != nullptr) p->start(p->user, name, attrs);
}

void XMLCALL onEnd(void *ud, const XML_Char *name) {
    auto *p = static_cast<KIVXML_PARSER_S *>(ud);
    if (p->end != nullptr) p->end(p->user, name);
}

// The data is not null-terminated, and one run of text may arrive over several calls.
void XMLCALL onChars(void *ud, const XML_Char *data, int len) {
    auto *p = static_cast<KIVXML_PARSER_S *>(ud);
    if (p->chars != nullptr) p->chars(p->user, data, len);
}

void XMLCALL onCdataStart(void *ud) {
    auto *p = static_cast<KIVXML_PARSER_S *>(ud);
    if (p->cdataStart != nullptr) p->cdataStart(p->user);
}

void XMLCALL onCdataEnd(void *ud) {
    auto *p = static_cast<KIVXML_PARSER_S *>(ud);
    if (p->cdataEnd != nullptr) p->cdataEnd(p->user);
}

// Any status other than OK or suspended counts as an error.
int result(XML_Status s) {
    switch (s) {
        case XML_STATUS_OK:
            return KIVXML_OK;
        case XML_STATUS_SUSPENDED:
            return KIVXML_SUSPENDED;
        default:
            return KIVXML_ERROR;
    }
}

} // namespace xml_parser
} // namespace

extern "C" {

KIV_EXPORT KIVXML_PARSER kivxml_parserCreate(const char *encoding) {
    if (encoding != nullptr && !xml_parser::readableEncoding(encoding)) return nullptr;
    // The non-throwing new turns exhausted memory into NULL, so no exception crosses the C
    // interface.
    auto *p = new (std::nothrow) KIVXML_PARSER_S;
    if (p == nullptr) return nullptr;
    p->xp = XML_ParserCreate(encoding);
    if (p->xp == nullptr) {
        delete p;
        return nullptr;
    }
    // Expat gets the struct, not the caller's pointer, because each callback casts its argument
    // back to it.
    XML_SetUserData(p->xp, p);
    XML_SetElementHandler(p->xp, xml_parser::onStart, xml_parser::onEnd);
    XML_SetCharacterDataHandler(p->xp, xml_parser::onChars);
    XML_SetCdataSectionHandler(p->xp, xml_parser::onCdataStart, xml_parser::onCdataEnd);
    // Parameter entities and an external DTD subset are never read.
    (void)XML_SetParamEntityParsing(p->xp, XML_PARAM_ENTITY_PARSING_NEVER);
    return p;
}

KIV_EXPORT void kivxml_parserFree(KIVXML_PARSER parser) {
    if (parser == nullptr) return;
    // Expat's parser goes first, as its pointer is read from the struct deleted next.
    XML_ParserFree(parser->xp);
    delete parser;
}

KIV_EXPORT void kivxml_setUserData(KIVXML_PARSER parser, void *user) { parser->user = user; }

KIV_EXPORT void kivxml_setElementHandler(KIVXML_PARSER parser, KIVXML_START_FCN start, KIVXML_END_FCN end) {
    parser->start = start;
    parser->end = end;
}

KIV_EXPORT void kivxml_setCharacterDataHandler(KIVXML_PARSER parser, KIVXML_CHARS_FCN chars) { parser->chars = chars; }

KIV_EXPORT void kivxml_setCdataSectionHandler(KIVXML_PARSER parser, KIVXML_CDATA_FCN start, KIVXML_CDATA_FCN end) {
    parser->cdataStart = start;
    parser->cdataEnd = end;
}

KIV_EXPORT int kivxml_parse(KIVXML_PARSER parser, const char *bytes, size_t len, int isFinal) {
    // Expat takes the length as an int, which 2147483648 bytes would overflow.
    if (len > static_cast<size_t>(INT32_MAX)) return KIVXML_ERROR;
    return xml_parser::result(XML_Parse(parser->xp, bytes, static_cast<int>(len), isFinal));
}

// XML_TRUE makes the stop resumable; XML_FALSE would end the parse for good.
KIV_EXPORT void kivxml_suspend(KIVXML_PARSER parser) { (void)XML_StopParser(parser->xp, XML_TRUE); }

// May report a suspension again when a later handler suspends, so callers need a loop.
KIV_EXPORT int kivxml_resume(KIVXML_PARSER parser) { return xml_parser::result(XML_ResumeParser(parser->xp)); }

// Expat's codes pass through unchanged, so KIVXML_ERROR_JUNK_AFTER_DOC_ELEMENT must equal expat's
// own value, 9.
KIV_EXPORT int kivxml_errorCode(KIVXML_PARSER parser) { return static_cast<int>(XML_GetErrorCode(parser->xp)); }

KIV_EXPORT const char *kivxml_errorString(int code) {
    const XML_LChar *s = XML_ErrorString(static_cast<XML_Error>(code));
    // Expat has no text for code 0, for example, and returns NULL.
    return s != nullptr ? s : "unknown error";
}

KIV_EXPORT unsigned long kivxml_currentLine(KIVXML_PARSER parser) {
    return static_cast<unsigned long>(XML_GetCurrentLineNumber(parser->xp));
}

} // extern "C"
