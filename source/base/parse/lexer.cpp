// lexer.cpp - the shared lexer (see lexer.h).
//
// Characters come from the input source one at a time with one character of
// push-back, which keeps the line and column counters exact across
// look-ahead. The token text is built in tokbuf on the lextag; values handed
// to the caller are copied to the usertag. While an expression is being
// saved, each token adds its text to xbuf as it is read.
#include "base/parse/lexer.h"

#include <cstdlib>
#include <cstring>

#include "base/types/bcd.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_utf8.h"

// Turns characters from an input source into typed tokens. b_lexGet serves a put-back token first,
// otherwise skips blanks and comments, chooses a reader by the token's first character and ends in
// done or fail, which both record the type in toktype. The readers share one token buffer and one
// put-back character, so each has to finish its look-ahead before the next read. Saving an
// expression runs beside this: it starts from toktype and tokbuf, grows as tokens are read and
// ends with b_lexExprGet. An input must be attached first, by b_lexInit or directly as the JSON
// reader does.
const char kiv::kLexMsgNoMemory[] = "out of memory";

namespace {

// First size of tokbuf and xbuf, and the least step by which reserve grows them.
constexpr size_t kBufStep = 65;

const char kMsgNoInit[] = "must first call b_lexInit";
const char kMsgBadBinary[] = "bad binary literal";
const char kMsgNoQuote[] = "string literal missing terminal quote";
const char kMsgBadEscape[] = "invalid escape sequence";
const char kMsgBadUnicodeLiteral[] = "Invalid Unicode literal sequence";
const char kMsgUnicode[] = "Unicode characters are not supported";
const char kMsgUnsupported[] = "unsupported character";
const char kMsgDecimalOverflow[] = "decimal conversion overflow";

bool isLetter(B_CHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(B_CHAR c) { return c >= '0' && c <= '9'; }
// The value of a hexadecimal digit, or -1. The 0 that stands for the end of input gives -1 too,
// which is what ends the digit loops at the end of the text.
int hexValue(B_CHAR c) {
    if (isDigit(c)) return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The address of this function doubles as the mode flag: identifier compares identifierFcn with it
// to decide whether a name is folded to upper case.
KIV_BOOL_T sqlIdentifierChar(B_CHAR c) { return isLetter(c) || isDigit(c) || c == '_' || c == '$'; }
// Takes path characters as well, so once a letter has opened the word, C:\dir/a.txt is read as one
// identifier. Names read in this mode keep their case.
KIV_BOOL_T plainIdentifierChar(B_CHAR c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c == '\\';
}

// The word must be given in upper case, as only a is folded. Both have to end together: "ALLOW"
// against "ALL" stops at i = 3 with len 5 and is no match.
bool equalNoCase(const char *a, size_t len, const char *word) {
    size_t i = 0;
    for (; i < len && word[i] != 0; i++)
        if (upper(a[i]) != word[i]) return false;
    return i == len && word[i] == 0;
}

// SQL keeps every text in a saved select-list item except the words that
// introduce or qualify the list itself.
KIV_BOOL_T sqlSaveText(const char *text, size_t len) {
    return !(equalNoCase(text, len, "ALL") || equalNoCase(text, len, "DISTINCT") || equalNoCase(text, len, "FROM") ||
             equalNoCase(text, len, "SELECT"));
}

const char *const kSqlReservedWords[] = {
#include "base/parse/sql_reserved_words.inc"
};
constexpr size_t kSqlReservedCount = sizeof(kSqlReservedWords) / sizeof(kSqlReservedWords[0]);
// Pins the number of entries in the included list, so a lost or doubled word stops the build. It
// does not check the order, which the binary search in b_lexSQLReserved depends on.
static_assert(kSqlReservedCount == 288);

// Order of the reserved-word table: byte-wise on lower-case letters.
int compareLower(const char *a, const char *b) {
    for (;; a++, b++) {
        // Folding to lower rather than upper case matters for the underscore: its code 95 sorts
        // before 'a' (97) but would sort after 'Z' (90). The table has to be sorted by the same
        // rule.
        const int ca = (*a >= 'A' && *a <= 'Z') ? *a - 'A' + 'a' : static_cast<unsigned char>(*a);
        const int cb = (*b >= 'A' && *b <= 'Z') ? *b - 'A' + 'a' : static_cast<unsigned char>(*b);
        // Stops at the first difference or when both words end together. A word that is a prefix
        // of the other compares its 0 with a letter and so sorts first.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// ---- characters ---------------------------------------------------------

B_CHAR getChar(B_LEX lex) {
    B_CHAR c = 0;
    KIV_INPUT_OBJ in = lex->input;
    // The put-back character comes before the source, whose position is already past it.
    // B_LEX_NO_CHAR marks the slot empty, as 0 is a valid content: a put-back end of input.
    if (lex->ungetch != B_LEX_NO_CHAR) {
        c = lex->ungetch;
        lex->ungetch = B_LEX_NO_CHAR;
    } else if (in->readFcn == b_inputReadMemory) {
        // Text in memory (a catalog, a statement) without a call a character.
        KIV_MEM_INPUT &m = in->u.mem;
        // At the end the position stays put, so further reads keep giving 0. A zero byte inside
        // the text gives the same 0 as the end.
        c = m.pos < m.size ? m.buffer[m.pos++] : 0;
    } else if (in->readFcn(in, &c) != sOKAY) {
        c = 0;
    }
    if (c != 0) {
        // The end of input is not counted, so charno is the number of characters consumed and
        // charno - linestart is a column counted from 1. In "ab\nc" the line end sets linestart to
        // 3, and c, the fourth character, gets column 1.
        lex->charno++;
        // A line number of 0 switches line counting off; linestart then stays where it is.
        if (c == '\n' && lex->lineno != 0) {
            lex->lineno++;
            lex->prevlinestart = lex->linestart;
            lex->linestart = lex->charno;
        }
    }
    return c;
}

void ungetChar(B_LEX lex, B_CHAR c) {
    // There is one slot: a second put-back before the next read would overwrite a character.
    KIV_ASSERT(lex->ungetch == B_LEX_NO_CHAR);
    lex->ungetch = c;
    if (c != 0) {
        lex->charno--;
        if (c == '\n' && lex->lineno != 0) {
            lex->lineno--;
            // One earlier line start is enough, because at most one character, and so at most one
            // line end, can be put back.
            lex->linestart = lex->prevlinestart;
        }
    }
}

// Leaves the slot filled, so the next getChar returns the same character and takes it out of the
// counters' way only then. Callers that accept the character must still read it.
B_CHAR peekChar(B_LEX lex) {
    const B_CHAR c = getChar(lex);
    ungetChar(lex, c);
    return c;
}

// ---- buffers ------------------------------------------------------------

// Makes room for `more` bytes after `used` in a buffer that grows by 65.
bool reserve(char **buf, size_t *size, size_t used, size_t more, PSP_MEMTAG tag) {
    // The usual step is 65 bytes; a larger need gets its size plus 65. With size 65, used 60 and
    // more 100, a step gives 130, which is short of 160, so 225 is asked for. The caller's pointer
    // and size change only after success.
    if (used + more <= *size) return true;
    size_t want = *size + kBufStep;
    if (want < used + more) want = used + more + kBufStep;
    void *grown = nullptr;
    if (psp_extendMem_rc(*buf, want, tag, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__) != sOKAY) return false;
    *buf = static_cast<char *>(grown);
    *size = want;
    return true;
}

bool tokAdd(B_LEX lex, char c) {
    // Room for two bytes, the character and the terminator, which keeps tokbuf a terminated string
    // after each added character.
    if (!reserve(&lex->tokbuf, &lex->szTokbuf, lex->tokpos, 2, lex->lextag)) return false;
    lex->tokbuf[lex->tokpos++] = c;
    lex->tokbuf[lex->tokpos] = 0;
    return true;
}

void tokClear(B_LEX lex) {
    lex->tokpos = 0;
    lex->tokbuf[0] = 0;
}

// Saved expression text. Failures to grow it drop the text: the saved
// expression is then incomplete but the token stream is unaffected.
void saveBytes(B_LEX lex, const char *text, size_t len) {
    if (!lex->saveexpr || len == 0) return;
    // One byte more than the text, for the terminator written below.
    if (!reserve(&lex->xbuf, &lex->szXbuf, lex->xpos, len + 1, lex->lextag)) {
        // The mark stays set while later tokens may still be appended, so b_lexExprGet can refuse
        // a text with a gap in it instead of returning it.
        lex->xlost = KIV_TRUE;
        return;
    }
    memcpy(lex->xbuf + lex->xpos, text, len);
    lex->xpos += len;
    lex->xbuf[lex->xpos] = 0;
    // The last byte saved, by which saveBlank reduces a run of blanks and comments to a single
    // space.
    lex->exch = static_cast<unsigned char>(text[len - 1]);
}

void saveBlank(B_LEX lex) {
    // No space is put at the front of the saved text, nor a second one after a space.
    if (lex->saveexpr && lex->xpos != 0 && lex->exch != ' ') saveBytes(lex, " ", 1);
}

void saveSingle(B_LEX lex, B_CHAR c) {
    if (!lex->saveexpr) return;
    // A comma outside parentheses ends a list item and a semicolon ends the statement, so neither
    // belongs to the saved item. In "f(a, b), c" the first comma is read with pcnt 1 and kept, the
    // second with pcnt 0 and dropped.
    if (c == ';' || (c == ',' && lex->pcnt == 0)) return;
    // Counted after the comma test; the parentheses themselves are saved below.
    if (c == '(') lex->pcnt++;
    if (c == ')') lex->pcnt--;
    char bytes[4];
    const uint32_t n = psp_utf8_codes(c, bytes);
    saveBytes(lex, bytes, n);
}

// A token text through the mode's filter (no filter: not saved).
void saveText(B_LEX lex, const char *text, size_t len) {
    if (!lex->saveexpr || lex->saveExprFcn == nullptr || !lex->saveExprFcn(text, len)) return;
    saveBytes(lex, text, len);
}

// A string's value between its quotes, the quote doubled inside. A zero
// character (from an escape) is saved as the escape \000: the byte itself
// would end the saved text there. Three octal digits, so that a digit after
// it in the value is not read as part of the escape.
void saveQuoted(B_LEX lex, char quote, const char *text, size_t len) {
    if (!lex->saveexpr || lex->saveExprFcn == nullptr || !lex->saveExprFcn(text, len)) return;
    saveBytes(lex, &quote, 1);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == 0) {
            saveBytes(lex, "\\000", 4);
            continue;
        }
        saveBytes(lex, &text[i], 1);
        // The second copy of an inner quote makes the saved literal readable again: the value it's
        // is saved as 'it''s'.
        if (text[i] == quote) saveBytes(lex, &quote, 1);
    }
    saveBytes(lex, &quote, 1);
}

// ---- tokens -------------------------------------------------------------

B_TOKTYPE fail(B_LEX lex, B_TOKEN *token, const char *msg) {
    token->type = tokERROR;
    token->len = 0;
    // The message is a constant, not memory of the usertag; b_lexTokenFree leaves error tokens
    // alone for that reason. The JSON reader recognises the out-of-memory message by its address,
    // so that failure has to be reported with kLexMsgNoMemory itself and not with a copy of its
    // text.
    token->v.str = const_cast<char *>(msg);
    lex->toktype = tokERROR;
    return tokERROR;
}

B_TOKTYPE done(B_LEX lex, B_TOKEN *token, B_TOKTYPE type) {
    token->type = type;
    // b_lexExprSaveBegin reads this later to learn how to save the token that was already read.
    lex->toktype = type;
    return type;
}

// Copies the token text (with its terminator) to the usertag.
char *copyText(B_LEX lex) {
    void *mem = nullptr;
    // Copies by length, not up to the first zero, so a zero byte from an escape survives inside a
    // string value.
    if (psp_getMem_rc(lex->tokpos + 1, lex->usertag, PSP_MEM_PLAIN | PSP_MEM_COPY, lex->tokbuf, &mem, __FILE__,
                      __LINE__) != sOKAY)
        return nullptr;
    return static_cast<char *>(mem);
}

// Hexadecimal pairs into tokbuf as bytes until a character that is not a
// digit (returned); a lone digit is a fault.
bool readHexPairs(B_LEX lex, B_CHAR *stop, bool *noMemory) {
    // Two digits make a byte, so x'0aff' gives 0A and FF. No digits at all is a valid, empty
    // literal; an odd count such as 0xabc fails at the character after the c.
    for (;;) {
        const B_CHAR c = getChar(lex);
        const int hi = hexValue(c);
        if (hi < 0) {
            *stop = c;
            return true;
        }
        const B_CHAR c2 = getChar(lex);
        const int lo = hexValue(c2);
        if (lo < 0) {
            *stop = c2;
            return false;
        }
        if (!tokAdd(lex, static_cast<char>(hi * 16 + lo))) {
            *noMemory = true;
            return false;
        }
    }
}

B_TOKTYPE binaryToken(B_LEX lex, B_TOKEN *token, const char *prefix, bool quoted) {
    tokClear(lex);
    B_CHAR stop = 0;
    bool noMemory = false;
    const bool pairs = readHexPairs(lex, &stop, &noMemory);
    if (noMemory) return fail(lex, token, kiv::kLexMsgNoMemory);
    if (!pairs || (quoted && stop != '\'')) {
        // The character that stopped an unquoted literal belongs to the next token and goes back.
        // In a quoted literal a wrong character is consumed with the error, while the end of input
        // is put back.
        if (!quoted || stop == 0) ungetChar(lex, stop);
        return fail(lex, token, kMsgBadBinary);
    }
    // A quoted literal has consumed its closing apostrophe; an unquoted one has read one character
    // too far.
    if (!quoted) ungetChar(lex, stop);
    const size_t n = lex->tokpos;
    // One byte at least: the empty literal still gets a value. (Copy and
    // zero-size flags together would mean a string duplication.)
    void *mem = nullptr;
    if (psp_getMem_rc(n == 0 ? 1 : n, lex->usertag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) !=
        sOKAY)
        return fail(lex, token, kiv::kLexMsgNoMemory);
    // The bytes must leave tokbuf before it is cleared and rewritten below; from here on mem is
    // the only copy of the value.
    memcpy(mem, lex->tokbuf, n);
    // The token text becomes the literal as written, digits in upper case:
    // that is what a saved expression keeps.
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t *bytes = static_cast<const uint8_t *>(mem);
    tokClear(lex);
    bool room = true;
    for (const char *p = prefix; *p != 0; p++) room = room && tokAdd(lex, *p);
    // The high half of the byte comes first: 0A becomes '0' and 'A'. The text is twice as long as
    // the value, plus the prefix and a closing quote where there is one.
    for (size_t i = 0; i < n; i++) room = room && tokAdd(lex, kHex[bytes[i] >> 4]) && tokAdd(lex, kHex[bytes[i] & 15]);
    if (quoted) room = room && tokAdd(lex, '\'');
    if (!room) {
        psp_freeMem(mem, lex->usertag, __FILE__, __LINE__);
        return fail(lex, token, kiv::kLexMsgNoMemory);
    }
    // Saved without asking the mode's filter, unlike names, numbers and strings.
    saveBytes(lex, lex->tokbuf, lex->tokpos);
    // The count of bytes alone; string and identifier lengths include a terminator, this one has
    // none.
    token->len = n;
    token->v.bv = static_cast<uint8_t *>(mem);
    return done(lex, token, tokBINARY);
}

// Appends a code point of a string as UTF-8.
bool addCodePoint(B_LEX lex, uint32_t cp) {
    char bytes[4];
    const uint32_t n = psp_utf8_codes(cp, bytes);
    for (uint32_t i = 0; i < n; i++)
        if (!tokAdd(lex, bytes[i])) return false;
    return true;
}

B_TOKTYPE finishString(B_LEX lex, B_TOKEN *token, char quote) {
    // The value is copied before anything is saved, so a failed copy adds nothing to the saved
    // expression.
    char *value = copyText(lex);
    if (value == nullptr) return fail(lex, token, kiv::kLexMsgNoMemory);
    saveQuoted(lex, quote, lex->tokbuf, lex->tokpos);
    // Counts the terminator, so the empty string has length 1. The JSON reader takes one off to
    // get the text's length.
    token->len = lex->tokpos + 1;
    token->v.str = value;
    return done(lex, token, tokSTRING);
}

// n hexadecimal digits, or -1 when one is missing.
int64_t readHexDigits(B_LEX lex, int n) {
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        const B_CHAR c = getChar(lex);
        const int d = hexValue(c);
        if (d < 0) {
            // The offending character goes back, so a quote that cuts the digits short is not
            // swallowed here.
            ungetChar(lex, c);
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

// Excludes the surrogate range, which stands for no character by itself, and also the -1 that
// readHexDigits returns for a missing digit, so its caller needs no separate test.
bool validCodePoint(int64_t cp) { return cp >= 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// U&'...': doubled apostrophes, doubled backslashes and \XXXX or \+XXXXXX.
B_TOKTYPE unicodeString(B_LEX lex, B_TOKEN *token) {
    const B_CHAR quote = getChar(lex);
    // The apostrophe must follow the ampersand at once: U& 'a' with a blank between them is an
    // error.
    if (quote != '\'') {
        ungetChar(lex, quote);
        return fail(lex, token, kMsgBadUnicodeLiteral);
    }
    tokClear(lex);
    for (;;) {
        B_CHAR c = getChar(lex);
        if (c == 0) return fail(lex, token, kMsgNoQuote);
        if (c == '\'') {
            // A single apostrophe ends the string; the character after it stays put back for the
            // next token. A doubled one falls through with c as the apostrophe and is added once.
            if (peekChar(lex) != '\'') break;
            c = getChar(lex);
        } else if (c == '\\') {
            const B_CHAR next = peekChar(lex);
            int64_t cp;
            if (next == '\\') {
                c = getChar(lex);
            } else {
                if (next == '+') {
                    (void)getChar(lex);
                    cp = readHexDigits(lex, 6);
                } else {
                    cp = readHexDigits(lex, 4);
                }
                if (!validCodePoint(cp)) return fail(lex, token, kMsgBadEscape);
                if (!addCodePoint(lex, static_cast<uint32_t>(cp))) return fail(lex, token, kiv::kLexMsgNoMemory);
                // The code point has been added already; falling through would add the backslash
                // as well.
                continue;
            }
        }
        if (!tokAdd(lex, static_cast<char>(c))) return fail(lex, token, kiv::kLexMsgNoMemory);
    }
    return finishString(lex, token, '\'');
}

// The character after a backslash in a quoted string; *code receives the
// value, or -1 when the backslash and the character stay as written.
const char *readEscape(B_LEX lex, int64_t *code) {
    const B_CHAR c = getChar(lex);
    switch (c) {
        case '"':
        case '\'':
        // Stands for itself after a backslash, as the quotes and the backslash do.
        case '?':
        case '\\':
            *code = c;
            return nullptr;
        case 'a':
            *code = 7;
            return nullptr;
        case 'b':
            *code = 8;
            return nullptr;
        case 'f':
            *code = 12;
            return nullptr;
        case 'n':
            *code = 10;
            return nullptr;
        case 'r':
            *code = 13;
            return nullptr;
        case 't':
            *code = 9;
            return nullptr;
        case 'v':
            *code = 11;
            return nullptr;
        case 'x':
        case 'X': {
            int64_t v = 0;
            int digits = 0;
            for (;;) {
                const B_CHAR h = getChar(lex);
                const int d = hexValue(h);
                if (d < 0) {
                    ungetChar(lex, h);
                    break;
                }
                digits++;
                // Takes as many digits as follow, so \x414 is one code, 1044, and not "A4". Once v
                // has passed the largest code point it stops growing, which keeps a long run from
                // overflowing; the digits are still consumed and the escape is rejected below.
                if (v < 0x110000) v = v * 16 + d;
            }
            if (digits == 0 || v >= 0x110000) return kMsgBadEscape;
            *code = v;
            return nullptr;
        }
        case 'u':
        case 'U': {
            // A lower-case u takes exactly four digits, an upper-case U exactly eight. Eight
            // digits reach at most 0xFFFFFFFF, which fits the signed 64-bit result.
            const int64_t v = readHexDigits(lex, c == 'u' ? 4 : 8);
            if (v < 0 || v > 0x10FFFF) return kMsgBadEscape;
            *code = v;
            return nullptr;
        }
        default:
            break;
    }
    if (c >= '0' && c <= '7') {
        int64_t v = c - '0';
        // Up to three octal digits in all, the first already in v: \101 is 1*64 + 0*8 + 1 = 65,
        // the letter A. \777 gives 511, which quotedString then rejects as above 255.
        for (int i = 1; i < 3; i++) {
            const B_CHAR o = getChar(lex);
            if (o < '0' || o > '7') {
                ungetChar(lex, o);
                break;
            }
            v = v * 8 + (o - '0');
        }
        *code = v;
        return nullptr;
    }
    // An unknown escape is no error. For \q the q goes back, quotedString adds the backslash and
    // then reads the q as an ordinary character.
    ungetChar(lex, c);
    *code = -1;
    return nullptr;
}

// Takes from text in memory the bytes of a quoted string up to its next
// quote, backslash, line end or zero byte into tokbuf at once, as getChar
// and tokAdd would one by one; false when tokbuf cannot grow.
bool takeStringRun(B_LEX lex, char quote) {
    KIV_INPUT_OBJ in = lex->input;
    // A put-back character comes before m.pos and must be read first, so the run is left to a
    // later round. Returning true only means that nothing failed; the caller goes on with getChar.
    if (lex->ungetch != B_LEX_NO_CHAR || in->readFcn != b_inputReadMemory) return true;
    KIV_MEM_INPUT &m = in->u.mem;
    uint64_t end = m.pos;
    while (end < m.size) {
        const uint8_t b = m.buffer[end];
        // A line end stops the run because getChar has to count the line. The quote, the backslash
        // and the zero byte need the caller's decision.
        if (b == static_cast<uint8_t>(quote) || b == '\\' || b == '\n' || b == 0) break;
        ++end;
    }
    const auto n = static_cast<size_t>(end - m.pos);
    if (n == 0) return true;
    if (!reserve(&lex->tokbuf, &lex->szTokbuf, lex->tokpos, n + 1, lex->lextag)) return false;
    memcpy(lex->tokbuf + lex->tokpos, m.buffer + m.pos, n);
    lex->tokpos += n;
    lex->tokbuf[lex->tokpos] = 0;
    // Keeps the column exact, as the bytes in the run did not pass through getChar.
    lex->charno += n;
    m.pos = end;
    return true;
}

B_TOKTYPE quotedString(B_LEX lex, B_TOKEN *token, char quote) {
    tokClear(lex);
    for (;;) {
        if (!takeStringRun(lex, quote)) return fail(lex, token, kiv::kLexMsgNoMemory);
        const B_CHAR c = getChar(lex);
        if (c == 0) return fail(lex, token, kMsgNoQuote);
        if (c == static_cast<B_CHAR>(static_cast<unsigned char>(quote))) {
            // The character after a lone quote is left put back for the next token. A doubled
            // quote is read fully and c, still the quote, is added once below.
            if (peekChar(lex) != c) break;
            (void)getChar(lex);
        } else if (c == '\\') {
            int64_t code = -1;
            const char *msg = readEscape(lex, &code);
            if (msg != nullptr) return fail(lex, token, msg);
            if (code < 0) {
                if (!tokAdd(lex, '\\')) return fail(lex, token, kiv::kLexMsgNoMemory);
                continue;
            }
            // Escapes reach code 255 at most, and those from 128 up are stored as two UTF-8 bytes:
            // \xE9 becomes C3 A9.
            if (code > 255) return fail(lex, token, kMsgUnicode);
            const bool added = code == 0 ? tokAdd(lex, 0) : addCodePoint(lex, static_cast<uint32_t>(code));
            if (!added) return fail(lex, token, kiv::kLexMsgNoMemory);
            continue;
        }
        if (!tokAdd(lex, static_cast<char>(c))) return fail(lex, token, kiv::kLexMsgNoMemory);
    }
    return finishString(lex, token, quote);
}

B_TOKTYPE identifier(B_LEX lex, B_TOKEN *token, B_CHAR first, bool quoted) {
    tokClear(lex);
    if (quoted) {
        if (first == 0) return fail(lex, token, kMsgNoQuote);
    }
    if (!(quoted && first == '"') && !tokAdd(lex, static_cast<char>(first)))
        return fail(lex, token, kiv::kLexMsgNoMemory);
    if (!(quoted && first == '"')) {
        for (;;) {
            const B_CHAR c = getChar(lex);
            if (quoted && c == '"') break;
            if (!lex->identifierFcn(c)) {
                // The first character that does not belong to the name opens the next token.
                ungetChar(lex, c);
                break;
            }
            if (!tokAdd(lex, static_cast<char>(c))) return fail(lex, token, kiv::kLexMsgNoMemory);
        }
    }
    // SQL mode folds an unquoted name to upper case; the saved text takes
    // it as written or as folded, as the lexer was asked.
    if (!quoted && lex->saveAsWritten) saveText(lex, lex->tokbuf, lex->tokpos);
    // Comes after the as-written save and before the copy, so the caller's value is folded in
    // either case. Only ASCII letters change.
    if (!quoted && lex->identifierFcn == sqlIdentifierChar)
        for (size_t i = 0; i < lex->tokpos; i++) lex->tokbuf[i] = upper(lex->tokbuf[i]);
    char *value = copyText(lex);
    if (value == nullptr) return fail(lex, token, kiv::kLexMsgNoMemory);
    if (quoted) {
        // A quoted name is saved with its quotes and without asking the filter about its text, so
        // a column named "ALL" is not taken for the keyword.
        if (lex->saveexpr && lex->saveExprFcn != nullptr) {
            saveBytes(lex, "\"", 1);
            saveBytes(lex, lex->tokbuf, lex->tokpos);
            saveBytes(lex, "\"", 1);
        }
    } else if (!lex->saveAsWritten) {
        saveText(lex, lex->tokbuf, lex->tokpos);
    }
    token->len = lex->tokpos + 1;
    token->v.id = value;
    return done(lex, token, tokIDENTIFIER);
}

B_TOKTYPE number(B_LEX lex, B_TOKEN *token, B_CHAR first) {
    tokClear(lex);
    bool point = false, exponent = false, overflow = false, leading = true;
    uint64_t value = 0;
    int significant = 0;
    B_CHAR prev = 0;
    for (B_CHAR c = first;; prev = c, c = getChar(lex)) {
        if (isDigit(c)) {
            if (!exponent) {
                // Leading zeros do not count, on either side of the point, but later zeros do:
                // 0.00120 has three significant digits. Digits of the exponent are left out.
                if (c != '0' || significant > 0) significant++;
                if (!point) {
                    const uint64_t d = c - '0';
                    // Tested before the multiplication. 18446744073709551615 still passes; with a
                    // last digit of 6 the bound is 1844674407370955160, which the value exceeds.
                    // The value may then wrap, but it is no longer used: the number is converted
                    // from its text.
                    if (value > (UINT64_MAX - d) / 10) overflow = true;
                    value = value * 10 + d;
                }
            }
            // Leading zeros are dropped from the text, so 007 is stored as 7. The code below puts
            // one zero back where the text would otherwise lack it.
            if (leading && c == '0' && !point && !exponent) continue;
            leading = false;
        } else if (c == '.' && !point && !exponent) {
            // A second point, or a point after the exponent, ends the number: 1.2.3 is read as 1.2
            // followed by .3.
            point = true;
            leading = false;
        } else if ((c == 'e' || c == 'E') && !exponent) {
            exponent = true;
            leading = false;
        } else if ((c == '+' || c == '-') && (prev == 'e' || prev == 'E') && exponent) {
        } else {
            // A sign gets here unless it directly follows the exponent's letter, so 1e+5 is one
            // number and 1+5 is three tokens.
            ungetChar(lex, c);
            break;
        }
        // Both 0.5 and .5 arrive at the point with an empty buffer and become "0.5".
        if (lex->tokpos == 0 && (c == '.' || c == 'e' || c == 'E') && !tokAdd(lex, '0'))
            return fail(lex, token, kiv::kLexMsgNoMemory);
        if (!tokAdd(lex, static_cast<char>(c))) return fail(lex, token, kiv::kLexMsgNoMemory);
    }
    // Only zeros were read: 0 and 000 both become "0".
    if (lex->tokpos == 0 && !tokAdd(lex, '0')) return fail(lex, token, kiv::kLexMsgNoMemory);
    saveText(lex, lex->tokbuf, lex->tokpos);
    token->len = 0;
    if (!point && !exponent && !overflow) {
        token->v.iv = value;
        return done(lex, token, tokINTEGER);
    }
    const double dv = strtod(lex->tokbuf, nullptr);
    // From 16 significant digits on, a double may not hold the value exactly, so the decimal read
    // from the text is compared with the double and kept if they differ. The JSON reader's
    // kFastSignificant must not exceed this limit, or it would return doubles where this code
    // gives decimals.
    if (significant >= 16 && !exponent) {
        KIV_BCD_T fromText{};
        const KIV_RETCODE rc = kiv_bcdFromString(lex->tokbuf, &fromText);
        if (rc == eRANGE) return fail(lex, token, kMsgDecimalOverflow);
        KIV_BCD_T fromDouble{};
        if (kiv_bcdFromDouble(dv, &fromDouble) != sOKAY || kiv_bcdCompare(&fromText, &fromDouble) != KIV_EQ) {
            void *mem = nullptr;
            if (psp_getMem_rc(sizeof(KIV_BCD_T), lex->usertag, PSP_MEM_PLAIN | PSP_MEM_COPY, &fromText, &mem, __FILE__,
                              __LINE__) != sOKAY)
                return fail(lex, token, kiv::kLexMsgNoMemory);
            token->v.bcd = static_cast<KIV_BCD_T *>(mem);
            return done(lex, token, tokDECIMAL);
        }
    }
    token->v.dv = dv;
    return done(lex, token, tokDOUBLE);
}

// Skips blanks and comments; returns the first character of the token.
B_CHAR skipBlanks(B_LEX lex) {
    for (;;) {
        B_CHAR c = getChar(lex);
        if (c == 0) return 0;
        // Codes 1 to 32 all count as blanks. The JSON reader's own skipping uses the same range
        // and has to change together with this one.
        if (c < 33) {
            saveBlank(lex);
            continue;
        }
        // A lexer that does not skip comments returns these two characters as tokens of their own.
        if (lex->skipcomments && (c == '-' || c == '/')) {
            const B_CHAR next = peekChar(lex);
            if (c == '-' && next == '-') {
                // The first round consumes the second dash that was only peeked at. The comment
                // takes its line end with it, or stops at the end of input.
                do c = getChar(lex);
                while (c != 0 && c != '\n');
                saveBlank(lex);
                continue;
            }
            if (c == '/' && next == '*') {
                (void)getChar(lex);
                B_CHAR last = 0;
                for (c = getChar(lex); c != 0 && !(last == '*' && c == '/'); c = getChar(lex)) last = c;
                saveBlank(lex);
                continue;
            }
        }
        return c;
    }
}

} // namespace

KIV_EXPORT B_LEX b_lexOpen(const char *name, KIV_BOOL_T useSQLIdentifiers, KIV_BOOL_T doubleQuoteAsIdentifier,
                           PSP_MEMTAG lextag) {
    void *mem = nullptr;
    if (psp_getMem_rc(sizeof(b_lexstate), lextag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) !=
        sOKAY)
        return nullptr;
    B_LEX lex = static_cast<B_LEX>(mem);
    void *buf = nullptr;
    if (psp_getMem_rc(kBufStep, lextag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &buf, __FILE__, __LINE__) != sOKAY) {
        psp_freeMem(lex, lextag, __FILE__, __LINE__);
        return nullptr;
    }
    lex->name = name;
    lex->ungetch = B_LEX_NO_CHAR;
    lex->tokbuf = static_cast<char *>(buf);
    lex->szTokbuf = kBufStep;
    lex->skipcomments = (name != nullptr && strcmp(name, "key/value") == 0) ? KIV_FALSE : KIV_TRUE;
    lex->doubleQuoteAsIdentifier = doubleQuoteAsIdentifier ? KIV_TRUE : KIV_FALSE;
    lex->identifierFcn = useSQLIdentifiers ? sqlIdentifierChar : plainIdentifierChar;
    lex->saveExprFcn = useSQLIdentifiers ? sqlSaveText : nullptr;
    lex->lextag = lextag;
    return lex;
}

KIV_EXPORT KIV_RETCODE b_lexInit(B_LEX lex, const char *text, const char *fileName, uint32_t lineno,
                                 PSP_MEMTAG usertag) {
    if (lex == nullptr || text == nullptr) return eINVNULLARG;
    KIV_INPUT_OBJ input = nullptr;
    // The new source and the file name are both made before the lexer is touched, so a failure
    // leaves it on its previous text with its state intact.
    KIV_TRY(b_inputCreateFromMemory(&input, text, strlen(text), lex->lextag));
    char *name = nullptr;
    if (fileName != nullptr) {
        void *mem = nullptr;
        const KIV_RETCODE rc = psp_getMem_rc(0, usertag, PSP_MEM_STRDUP, fileName, &mem, __FILE__, __LINE__);
        if (rc != sOKAY) {
            // The lexer has not taken over the new source yet, so it is closed here.
            b_inputClose(input);
            return rc;
        }
        name = static_cast<char *>(mem);
    }
    b_inputClose(lex->local_input);
    // local_input marks the source as the lexer's own, to be closed by the next b_lexInit or by
    // b_lexClose. A source that is set only in input stays with whoever attached it.
    lex->local_input = input;
    lex->input = input;
    lex->fileName = name;
    lex->usertag = usertag;
    lex->ungetch = B_LEX_NO_CHAR;
    lex->lineno = lineno;
    lex->charno = 0;
    lex->linestart = 0;
    lex->prevlinestart = 0;
    lex->saveexpr = KIV_FALSE;
    lex->xpos = 0;
    lex->exch = 0;
    lex->pcnt = 0;
    lex->toktype = tokEOS;
    lex->putback.type = tokEOS;
    tokClear(lex);
    return sOKAY;
}

KIV_EXPORT B_TOKTYPE b_lexGet(B_LEX lex, B_TOKEN *token) {
    if (token == nullptr) return tokERROR;
    if (lex == nullptr || lex->input == nullptr) {
        token->type = tokERROR;
        token->len = 0;
        token->v.str = const_cast<char *>(kMsgNoInit);
        return tokERROR;
    }
    // tokEOS marks the slot as empty, so putting back an end-of-input token has no effect and the
    // next call reads the source again. tokbuf is not refilled: it keeps the text of the token
    // last read.
    if (lex->putback.type != tokEOS) {
        *token = lex->putback;
        lex->putback.type = tokEOS;
        lex->toktype = token->type;
        return token->type;
    }
    token->len = 0;
    token->v.iv = 0;
    const B_CHAR c = skipBlanks(lex);
    // Taken right after the token's first character, before the rest of it moves the counters.
    token->line = lex->lineno;
    token->pos = lex->charno - lex->linestart;
    tokClear(lex);
    if (c == 0) return done(lex, token, tokEOS);

    if (c == 'x' || c == 'X') {
        // Without the apostrophe the x is the start of an ordinary name; the character peeked at
        // waits in the slot and identifier reads it next.
        if (peekChar(lex) == '\'') {
            (void)getChar(lex);
            const char prefix[3] = {static_cast<char>(c), '\'', 0};
            return binaryToken(lex, token, prefix, true);
        }
    } else if (c == 'u' || c == 'U') {
        if (peekChar(lex) == '&') {
            (void)getChar(lex);
            return unicodeString(lex, token);
        }
    }
    if (c == '\'') return quotedString(lex, token, '\'');
    if (c == '"') {
        if (lex->doubleQuoteAsIdentifier) return identifier(lex, token, getChar(lex), true);
        return quotedString(lex, token, '"');
    }
    if (isLetter(c) || c == '_') return identifier(lex, token, c, false);
    if (c == '0') {
        // A zero opens a binary literal only before x or X; otherwise it goes on to number, with
        // the next character put back.
        const B_CHAR next = peekChar(lex);
        if (next == 'x' || next == 'X') {
            (void)getChar(lex);
            const char prefix[3] = {'0', static_cast<char>(next), 0};
            return binaryToken(lex, token, prefix, false);
        }
    }
    // A point needs a digit after it to start a number and is otherwise a token by itself. Signs
    // are not part of numbers: -5 gives a minus and then 5, which the JSON reader joins again.
    if (isDigit(c) || (c == '.' && isDigit(peekChar(lex)))) return number(lex, token, c);
    if (c > 126) return fail(lex, token, kMsgUnsupported);
    (void)tokAdd(lex, static_cast<char>(c));
    saveSingle(lex, c);
    token->len = 1;
    token->v.tok = c;
    // Blanks and codes above 126 are gone by now, so the character's code, 33 to 126, serves
    // directly as the token type. The JSON reader's cutToken depends on the same mapping.
    return done(lex, token, static_cast<B_TOKTYPE>(c));
}

KIV_EXPORT void b_lexPutback(B_LEX lex, const B_TOKEN *token) {
    if (lex == nullptr || token == nullptr) return;
    // There is one slot, so a second put-back replaces the first. The copy shares the token's
    // value: the caller must not free that value while the token waits here.
    lex->putback = *token;
}

KIV_EXPORT void b_lexTokenFree(B_LEX lex, B_TOKEN *token) {
    if (lex == nullptr || token == nullptr) return;
    void *value = nullptr;
    switch (token->type) {
        case tokIDENTIFIER:
            value = token->v.id;
            break;
        case tokSTRING:
            value = token->v.str;
            break;
        case tokDECIMAL:
            value = token->v.bcd;
            break;
        case tokBINARY:
            value = token->v.bv;
            break;
        default:
            return;
    }
    // Uses the lexer's present usertag, so tokens have to be freed before b_lexInit switches to
    // another tag.
    if (value != nullptr) psp_freeMem(value, lex->usertag, __FILE__, __LINE__);
    // Clears the pointer through the shared union, so freeing the same token again finds null and
    // does nothing.
    token->v.iv = 0;
}

// Points into the lexer's own buffer: the next token overwrites the text and may move it. For a
// binary literal it is the literal with its prefix, not the bytes.
KIV_EXPORT const char *b_lexGetTokString(B_LEX_C lex) { return lex == nullptr ? nullptr : lex->tokbuf; }
// Where the lexer stands now, which may be past the last token; the line a token began on is in
// the token itself.
KIV_EXPORT uint32_t b_lexGetLineNumber(B_LEX_C lex) { return lex == nullptr ? 0 : lex->lineno; }
size_t b_lexGetCharacterNumber(B_LEX_C lex) { return lex == nullptr ? 0 : lex->charno; }
KIV_EXPORT const char *b_lexGetFileName(B_LEX_C lex) { return lex == nullptr ? nullptr : lex->fileName; }

KIV_EXPORT void b_lexTokenPosition(B_LEX_C lex, const B_TOKEN *token, YYTOKPOS *pos) {
    KIV_ASSERT(token != nullptr && pos != nullptr);
    const char *file = b_lexGetFileName(lex);
    pos->file[0] = 0;
    if (file != nullptr) {
        // A longer file name is cut so that the terminator still fits the fixed array.
        const size_t n = strnlen(file, YYTOKPOS_FILE_SIZE - 1);
        memcpy(pos->file, file, n);
        pos->file[n] = 0;
    }
    // Positions beyond the signed 32-bit range are held at its largest value instead of turning
    // negative.
    pos->line = token->line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(token->line);
    pos->column = token->pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(token->pos);
}

KIV_EXPORT void b_lexExprSaveBegin(B_LEX lex) {
    if (lex == nullptr) return;
    lex->xlost = KIV_FALSE;
    if (lex->xbuf == nullptr) {
        void *mem = nullptr;
        // Without a buffer saving stays off, so the writes that rely on xbuf are not reached and
        // b_lexExprGet returns null.
        if (psp_getMem_rc(kBufStep, lex->lextag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__) != sOKAY) {
            lex->xlost = KIV_TRUE;
            return;
        }
        lex->xbuf = static_cast<char *>(mem);
        lex->szXbuf = kBufStep;
    }
    lex->saveexpr = KIV_TRUE;
    lex->xpos = 0;
    lex->xbuf[0] = 0;
    lex->exch = 0;
    lex->pcnt = 0;
    // The token already read opens the expression.
    if (lex->toktype > 0 && lex->toktype <= 126)
        saveSingle(lex, static_cast<B_CHAR>(lex->toktype));
    else if (lex->toktype == tokIDENTIFIER || lex->toktype == tokINTEGER || lex->toktype == tokDOUBLE ||
             lex->toktype == tokDECIMAL)
        saveText(lex, lex->tokbuf, lex->tokpos);
    else if (lex->toktype == tokBINARY)
        saveBytes(lex, lex->tokbuf, lex->tokpos);
    else if (lex->toktype == tokSTRING)
        saveQuoted(lex, '\'', lex->tokbuf, lex->tokpos);
}

KIV_EXPORT void b_lexSaveNamesAsWritten(B_LEX lex, KIV_BOOL_T on) {
    // b_lexInit does not reset this choice, so it holds for later texts until it is changed here.
    if (lex != nullptr) lex->saveAsWritten = on;
}

// Ends the saving and returns the text on the usertag, or null when it is empty, was lost or
// cannot be copied. For "a + b , c" in SQL mode, begun once the a is read, the outer comma is not
// saved and the blank before it is trimmed, leaving "A + B".
KIV_EXPORT char *b_lexExprGet(B_LEX lex) {
    if (lex == nullptr) return nullptr;
    char *copy = nullptr;
    if (lex->xbuf != nullptr) {
        while (lex->xpos > 0 && lex->xbuf[lex->xpos - 1] == ' ') lex->xpos--;
        lex->xbuf[lex->xpos] = 0;
        if (lex->xpos > 0 && !lex->xlost) {
            void *mem = nullptr;
            if (psp_getMem_rc(lex->xpos + 1, lex->usertag, PSP_MEM_PLAIN | PSP_MEM_COPY, lex->xbuf, &mem, __FILE__,
                              __LINE__) == sOKAY)
                copy = static_cast<char *>(mem);
        }
        // The buffer itself is kept for the next expression; only its content is dropped.
        lex->xpos = 0;
        lex->xbuf[0] = 0;
    }
    lex->saveexpr = KIV_FALSE;
    lex->xlost = KIV_FALSE;
    tokClear(lex);
    return copy;
}

KIV_EXPORT KIV_RETCODE b_lexCreateRewindPoint(B_LEX lex, B_LEX_REWIND_POINT **point) {
    if (lex == nullptr || point == nullptr) return eINVNULLARG;
    if (lex->input == nullptr) return eINVALID;
    void *mem = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(B_LEX_REWIND_POINT), lex->usertag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem,
                          __FILE__, __LINE__));
    B_LEX_REWIND_POINT *p = static_cast<B_LEX_REWIND_POINT *>(mem);
    const KIV_RETCODE rc = lex->input->createRewindPointFcn(lex->input, &p->rewindPoint);
    if (rc != sOKAY) {
        psp_freeMem(p, lex->usertag, __FILE__, __LINE__);
        return rc;
    }
    // The source may already be one character ahead of the lexer, so its position is complete only
    // together with the put-back character.
    p->ungetch = lex->ungetch;
    p->lineno = lex->lineno;
    p->charno = lex->charno;
    p->linestart = lex->linestart;
    p->prevlinestart = lex->prevlinestart;
    *point = p;
    // The point covers the source position, the put-back character and the counters. A put-back
    // token, toktype and the saved expression are not part of it, and b_lexRewind leaves them as
    // they are.
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_lexRewind(B_LEX lex, const B_LEX_REWIND_POINT *point) {
    if (lex == nullptr || point == nullptr) return eINVNULLARG;
    if (lex->input == nullptr) return eINVALID;
    // The source goes first: if it cannot be moved back, the counters still match where it stands.
    KIV_TRY(lex->input->rewindFcn(lex->input, &point->rewindPoint));
    lex->ungetch = point->ungetch;
    lex->lineno = point->lineno;
    lex->charno = point->charno;
    lex->linestart = point->linestart;
    lex->prevlinestart = point->prevlinestart;
    return sOKAY;
}

KIV_EXPORT KIV_BOOL_T b_lexSQLReserved(const char *word) {
    if (word == nullptr) return KIV_FALSE;
    size_t lo = 0, hi = kSqlReservedCount;
    // The word, if present, lies in the half-open range from lo up to but not including hi. Each
    // round halves the range, so 288 entries take at most 9 comparisons.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int cmp = compareLower(word, kSqlReservedWords[mid]);
        if (cmp == 0) return KIV_TRUE;
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return KIV_FALSE;
}

KIV_EXPORT void b_lexClose(B_LEX lex) {
    if (lex == nullptr) return;
    // Only a source made by b_lexInit is closed; one attached directly, as by the JSON reader,
    // stays open for its owner. Token values and the file name on the usertag are not freed here.
    b_inputClose(lex->local_input);
    if (lex->tokbuf != nullptr) psp_freeMem(lex->tokbuf, lex->lextag, __FILE__, __LINE__);
    if (lex->xbuf != nullptr) psp_freeMem(lex->xbuf, lex->lextag, __FILE__, __LINE__);
    if (lex->wtokbuf != nullptr) psp_freeMem(lex->wtokbuf, lex->lextag, __FILE__, __LINE__);
    // Has to come last, as the calls above read the buffers and the tag from the lexer itself.
    psp_freeMem(lex, lex->lextag, __FILE__, __LINE__);
}
