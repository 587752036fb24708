/*
 * json_reader.cpp - pull reader of JSON text (see json_reader.h).
 *
 * The shared lexer, in SQL identifier mode, cuts the input into tokens
 * (blanks and comments skipped, bare words folded to upper case, strings in
 * either quote with backslash escapes, numbers as integers, doubles or
 * decimals); the reader turns tokens into values and pairs and keeps the
 * nesting of open containers on a stack. The lexer, its token values, the
 * stack and the texts handed out live on the reader's own tag.
 *
 * The documents read at every open (a database's catalog, its optimizer
 * statistics) are text in memory made of little but blanks, punctuation,
 * plain strings, words and numbers: those tokens are cut from the text
 * directly (fastToken), blanks and string bodies scanned sixteen bytes at a
 * time, each token exactly as the lexer would give it, and the lexer reads
 * the rest from where the shortcut left off. A token's text stays a view
 * into the input until it is handed out, when it is copied into the
 * reader's name or text buffer: reading a token allocates nothing.
 */
#include "base/parse/json_reader.h"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kStackStep = 10; // growth of the container stack
constexpr size_t kTextStep = 64;    // first room of a text buffer

// A fraction cut directly has fewer significant digits than the lexer
// checks against their decimal value, and few enough bytes that it can
// neither overflow nor underflow a double.
constexpr int kFastSignificant = 16;
constexpr uint64_t kFastNumberBytes = 40;

KIV_JSON_VALTYPE innermost(KIV_JSON_OBJ json) {
    return json->stack.pos == 0 ? jvNOVAL : json->stack.array[json->stack.pos - 1];
}

[[nodiscard]] KIV_RETCODE push(KIV_JSON_OBJ json, KIV_JSON_VALTYPE type) {
    KIV_JSON_STACK *st = &json->stack;
    if (st->pos == st->size) {
        void *grown = nullptr;
        KIV_TRY(psp_extendMem_rc(st->array, (st->size + kStackStep) * sizeof(KIV_JSON_VALTYPE), json->tag,
                                 PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__));
        st->array = static_cast<KIV_JSON_VALTYPE *>(grown);
        st->size += kStackStep;
    }
    st->array[st->pos++] = type;
    return sOKAY;
}

bool isAsciiLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isWordChar(uint8_t c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '$'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first byte at or after p that is no blank (1 to 32, as the lexer
// skips them), or end.
uint64_t skipBlanks(const uint8_t *b, uint64_t p, uint64_t end) {
    // Mostly none or one: the bytes themselves first.
    if (p < end && static_cast<uint8_t>(b[p] - 1u) >= 32u) return p;
    if (p + 1 < end && static_cast<uint8_t>(b[p + 1] - 1u) >= 32u) return p + 1;
#if defined(__SSE2__)
    // Blank exactly when the byte less one, unsigned, is at most 31.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i top = _mm_set1_epi8(31);
    while (end - p >= 16) {
        const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + p)), one);
        const auto blank = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, top), top)));
        if (blank != 0xFFFFu) return p + static_cast<uint64_t>(__builtin_ctz(~blank));
        p += 16;
    }
#endif
    while (p < end && static_cast<uint8_t>(b[p] - 1u) < 32u) ++p;
    return p;
}

// The first double quote, backslash or zero byte at or after p, or end.
uint64_t scanString(const uint8_t *b, uint64_t p, uint64_t end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmpeq_epi8(x, zero));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hit));
        if (mask != 0) return p + static_cast<uint64_t>(__builtin_ctz(mask));
        p += 16;
    }
#endif
    while (p < end && b[p] != '"' && b[p] != '\\' && b[p] != 0) ++p;
    return p;
}

// A token as the reader uses it. A text cut from the input is a view into
// it (fold: a bare word still to be folded to upper case); a token the
// lexer made keeps its value in lexTok, freed with the token.
struct Token {
    explicit Token(B_LEX l) : lex(l) {}
    ~Token() { release(); }
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    void release() {
        if (fromLexer) b_lexTokenFree(lex, &lexTok);
        fromLexer = false;
    }

    B_LEX lex;
    B_TOKTYPE type = tokEOS;
    const char *text = nullptr; // strings and words: len bytes, not terminated
    size_t len = 0;
    bool fold = false;
    uint64_t iv = 0; // tokINTEGER
    double dv = 0;   // tokDOUBLE
    bool fromLexer = false;
    B_TOKEN lexTok; // set before use
};

// A plain number at p (a digit, not "0x"): an integer that fits 64 bits,
// or a fraction (digits, a point, digits) of fewer significant digits than
// the lexer checks as a decimal. Sets the token and returns the offset after
// it, or 0 for anything else (exponents, overflows, long fractions), which
// the lexer reads.
uint64_t plainNumber(const uint8_t *b, uint64_t p, uint64_t end, Token &tok) {
    uint64_t value = 0;
    uint64_t q = p;
    for (; q < end && isAsciiDigit(b[q]); ++q) {
        const uint64_t d = b[q] - '0';
        if (value > (UINT64_MAX - d) / 10) return 0; // a double
        value = value * 10 + d;
    }
    if (q < end && (b[q] == 'e' || b[q] == 'E')) return 0;
    if (q == end || b[q] != '.') {
        tok.type = tokINTEGER;
        tok.iv = value;
        return q;
    }
    uint64_t r = q + 1;
    while (r < end && isAsciiDigit(b[r])) ++r;
    if (r == q + 1 || r - p > kFastNumberBytes || (r < end && (b[r] == '.' || b[r] == 'e' || b[r] == 'E'))) return 0;
    // Significant digits: from the first that is not zero, the point left out.
    uint64_t first = p;
    while (first < r && (b[first] == '0' || b[first] == '.')) ++first;
    const uint64_t significant = first == r ? 0 : r - first - (first < q ? 1 : 0);
    if (significant >= kFastSignificant) return 0;
    double dv = 0;
    const char *from = reinterpret_cast<const char *>(b + p);
    const char *to = reinterpret_cast<const char *>(b + r);
    const std::from_chars_result res = std::from_chars(from, to, dv);
    if (res.ec != std::errc{} || res.ptr != to) return 0;
    tok.type = tokDOUBLE;
    tok.dv = dv;
    return r;
}

// The plain token at p (no blank) cut straight from text in memory: the
// six punctuation characters, a string in double quotes without an escape
// or a doubled quote, a bare word, a plain integer or fraction, each as the
// lexer would give it. Returns the offset after it, or 0 for anything else
// (comments, other quotes, escapes, signs, exponents, hexadecimal and
// binary literals, the end of the input), which the lexer reads.
uint64_t cutToken(const uint8_t *b, uint64_t p, uint64_t end, Token &tok) {
    if (p >= end) return 0;
    const uint8_t c = b[p];
    const uint8_t next = p + 1 < end ? b[p + 1] : 0;
    uint64_t q = p + 1; // just after the token
    switch (c) {
        case '{':
        case '}':
        case '[':
        case ']':
        case ':':
        case ',':
            tok.type = static_cast<B_TOKTYPE>(c);
            return q;
        case '"':
            q = scanString(b, q, end);
            if (q >= end || b[q] != '"' || (q + 1 < end && b[q + 1] == '"')) return 0;
            tok.type = tokSTRING;
            tok.text = reinterpret_cast<const char *>(b + p + 1);
            tok.len = static_cast<size_t>(q - p - 1);
            tok.fold = false;
            return q + 1; // the closing quote
        default:
            break;
    }
    if (isAsciiLetter(c) || c == '_') {
        if (((c == 'x' || c == 'X') && next == '\'') || ((c == 'u' || c == 'U') && next == '&')) return 0;
        while (q < end && isWordChar(b[q])) ++q;
        tok.type = tokIDENTIFIER;
        tok.text = reinterpret_cast<const char *>(b + p);
        tok.len = static_cast<size_t>(q - p);
        tok.fold = true;
        return q;
    }
    if (isAsciiDigit(c) && !(c == '0' && (next == 'x' || next == 'X'))) return plainNumber(b, p, end, tok);
    return 0;
}

// Where the lexer stands in text in memory: the offset of its next
// character, or false when that is a put-back end of input. (The lexer
// looks one character ahead after most tokens and puts it back; it is the
// one before the source's position.)
bool memoryStart(KIV_JSON_OBJ json, uint64_t *start) {
    B_LEX lex = json->hLex;
    // The reader's own lexer never puts back, counts lines or saves text.
    KIV_ASSERT(json->inMemory && lex->putback.type == tokEOS && lex->lineno == 0 && !lex->saveexpr);
    const KIV_MEM_INPUT &m = lex->input->u.mem;
    *start = m.pos;
    if (lex->ungetch == B_LEX_NO_CHAR) return true;
    if (lex->ungetch == 0 || m.pos == 0) return false;
    --*start;
    KIV_ASSERT(m.buffer[*start] == lex->ungetch);
    return true;
}

// Moves the lexer from start to q, past tokens cut directly (the last of
// type last), its counters as its own character reads would leave them.
void memoryMove(KIV_JSON_OBJ json, uint64_t start, uint64_t q, B_TOKTYPE last) {
    B_LEX lex = json->hLex;
    lex->charno += static_cast<size_t>(q - start);
    lex->ungetch = B_LEX_NO_CHAR;
    lex->toktype = last;
    lex->input->u.mem.pos = q;
}

// The next token of text in memory cut directly, the lexer moved past it;
// false leaves it to the lexer, untouched.
bool fastToken(KIV_JSON_OBJ json, Token &tok) {
    uint64_t start = 0;
    if (!memoryStart(json, &start)) return false;
    const KIV_MEM_INPUT &m = json->hLex->input->u.mem;
    const uint64_t q = cutToken(m.buffer, skipBlanks(m.buffer, start, m.size), m.size, tok);
    if (q == 0) return false;
    memoryMove(json, start, q, tok.type);
    return true;
}

// The head of a pair in text in memory, cut directly in one go: commas,
// the name, the colon and the value's first token (into name and value).
// All of it or nothing: false leaves the lexer untouched for the token by
// token path, which then reads exactly the same. *afterName is where the
// name ends, *start where the lexer stood.
bool fastPairHead(KIV_JSON_OBJ json, Token &name, Token &value, uint64_t *start, uint64_t *afterName, uint64_t *end) {
    if (!memoryStart(json, start)) return false;
    const KIV_MEM_INPUT &m = json->hLex->input->u.mem;
    const uint8_t *b = m.buffer;
    uint64_t p = skipBlanks(b, *start, m.size);
    while (p < m.size && b[p] == ',') p = skipBlanks(b, p + 1, m.size);
    if (p >= m.size || (b[p] != '"' && !isAsciiLetter(b[p]) && b[p] != '_')) return false; // "}" among them
    p = cutToken(b, p, m.size, name);
    if (p == 0 || (name.type != tokSTRING && name.type != tokIDENTIFIER)) return false;
    *afterName = p;
    p = skipBlanks(b, p, m.size);
    if (p >= m.size || b[p] != ':') return false;
    p = cutToken(b, skipBlanks(b, p + 1, m.size), m.size, value);
    if (p == 0) return false;
    *end = p;
    return true;
}

// Reads the next token into tok (its previous value released). A lexer
// that could not allocate gives eNOMEMORY; any other lexical error stays an
// error token for the caller to reject.
[[nodiscard]] KIV_RETCODE nextToken(KIV_JSON_OBJ json, Token &tok) {
    tok.release();
    if (json->inMemory && fastToken(json, tok)) return sOKAY;
    tok.lexTok = B_TOKEN{};
    tok.type = b_lexGet(json->hLex, &tok.lexTok);
    tok.fromLexer = true;
    switch (tok.type) {
        case tokERROR:
            if (tok.lexTok.v.str == kiv::kLexMsgNoMemory) return eNOMEMORY;
            break;
        case tokSTRING:
        case tokIDENTIFIER: // already folded
            tok.text = tok.lexTok.v.str;
            tok.len = tok.lexTok.len - 1;
            tok.fold = false;
            break;
        case tokINTEGER:
            tok.iv = tok.lexTok.v.iv;
            break;
        case tokDOUBLE:
            tok.dv = tok.lexTok.v.dv;
            break;
        default:
            break;
    }
    return sOKAY;
}

// The token's text, terminated (and folded, for a bare word cut from the
// input), in one of the reader's buffers, which grows as needed.
[[nodiscard]] KIV_RETCODE keepText(KIV_JSON_OBJ json, KIV_JSON_TEXT *buf, const Token &tok, char **out) {
    KIV_ASSERT(tok.type == tokSTRING || tok.type == tokIDENTIFIER);
    if (tok.len >= buf->size) {
        size_t want = buf->size == 0 ? kTextStep : 2 * buf->size;
        if (want <= tok.len) want = tok.len + 1;
        void *grown = nullptr;
        KIV_TRY(psp_extendMem_rc(buf->bytes, want, json->tag, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__));
        buf->bytes = static_cast<char *>(grown);
        buf->size = want;
    }
    char *text = buf->bytes;
    if (tok.fold) {
        for (size_t i = 0; i < tok.len; ++i) text[i] = upper(tok.text[i]);
    } else if (tok.len > 0) {
        memcpy(text, tok.text, tok.len);
    }
    text[tok.len] = 0;
    *out = text;
    return sOKAY;
}

// A word's text is upperWord in any case (the lexer's words come folded).
bool wordIs(const Token &tok, const char *upperWord) {
    size_t i = 0;
    for (; i < tok.len && upperWord[i] != 0; ++i)
        if (upper(tok.text[i]) != upperWord[i]) return false;
    return i == tok.len && upperWord[i] == 0;
}

// The value that starts with tok (already read).
[[nodiscard]] KIV_RETCODE valueFromToken(KIV_JSON_OBJ json, Token &tok, KIV_JSON_VALTYPE *type, KIV_JSON_VAL *val) {
    KIV_JSON_VAL v{};
    v.type = jvNOVAL;
    switch (tok.type) {
        case tokLBRACK:
            KIV_TRY(push(json, jvARRAY));
            v.type = jvARRAY;
            break;
        case tokLBRACE:
            KIV_TRY(push(json, jvOBJECT));
            v.type = jvOBJECT;
            break;
        case tokRBRACK:
            if (innermost(json) != jvARRAY) return eSYNTAX;
            json->stack.pos--;
            v.type = jvEND;
            break;
        case tokPLUS:
        case tokMINUS: {
            const bool negate = tok.type == tokMINUS;
            KIV_TRY(nextToken(json, tok));
            if (tok.type != tokINTEGER) return eSYNTAX;
            v.type = jvNUMBER;
            v.v.num = static_cast<int64_t>(negate ? 0u - tok.iv : tok.iv);
            break;
        }
        case tokINTEGER:
            v.type = jvNUMBER;
            v.v.num = static_cast<int64_t>(tok.iv);
            break;
        case tokDOUBLE:
            v.type = jvDOUBLE;
            v.v.dbl = tok.dv;
            break;
        case tokSTRING:
            v.type = jvSTRING;
            if (val != nullptr) KIV_TRY(keepText(json, &json->text, tok, &v.v.str));
            break;
        case tokIDENTIFIER:
            if (wordIs(tok, "TRUE") || wordIs(tok, "FALSE")) {
                v.type = jvBOOLEAN;
                v.v.flag = wordIs(tok, "TRUE") ? KIV_TRUE : KIV_FALSE;
            } else if (wordIs(tok, "NULL")) {
                v.type = jvNULL;
            } else {
                v.type = jvSTRING;
                if (val != nullptr) KIV_TRY(keepText(json, &json->text, tok, &v.v.str));
            }
            break;
        default: // "}", ":", decimals, binary literals, errors, the end of input
            return eSYNTAX;
    }
    if (val != nullptr) *val = v;
    if (type != nullptr) *type = v.type;
    return sOKAY;
}

} // namespace

KIV_RETCODE b_jsonOpen(KIV_JSON_OBJ *json, KIV_INPUT_OBJ input) {
    if (json == nullptr || input == nullptr) return eINVNULLARG;
    *json = nullptr;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    void *p = nullptr;
    if (psp_getMem_rc(sizeof(KIV_JSON_DATA), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &p, __FILE__, __LINE__) !=
        sOKAY) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    KIV_JSON_OBJ r = static_cast<KIV_JSON_OBJ>(p);
    r->tag = tag;
    // Double quotes delimit strings; bare words fold to upper case.
    r->hLex = b_lexOpen("json", KIV_TRUE, KIV_FALSE, tag);
    if (r->hLex == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    // The caller's source is attached as it stands: no line counting,
    // nothing pushed back, token values on the reader's tag.
    r->hLex->input = input;
    r->hLex->lineno = 0;
    r->hLex->ungetch = B_LEX_NO_CHAR;
    r->hLex->putback.type = tokEOS;
    r->hLex->usertag = tag;
    r->inMemory = input->readFcn == b_inputReadMemory ? KIV_TRUE : KIV_FALSE;
    *json = r;
    return sOKAY;
}

KIV_RETCODE b_jsonNextValue(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_VAL *val) {
    if (json == nullptr) return eINVNULLARG;
    Token tok(json->hLex);
    KIV_TRY(nextToken(json, tok));
    if (tok.type == tokCOMMA && innermost(json) == jvARRAY) KIV_TRY(nextToken(json, tok));
    return valueFromToken(json, tok, type, val);
}

KIV_RETCODE b_jsonNextPair(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_PAIR *pair) {
    if (json == nullptr) return eINVNULLARG;
    if (pair != nullptr) pair->name = nullptr;
    if (innermost(json) != jvOBJECT) return eSYNTAX;
    Token tok(json->hLex);
    if (json->inMemory) {
        Token value(json->hLex);
        uint64_t start = 0, afterName = 0, end = 0;
        if (fastPairHead(json, tok, value, &start, &afterName, &end)) {
            char *name = nullptr;
            if (pair != nullptr) {
                const KIV_RETCODE rc = keepText(json, &json->name, tok, &name);
                if (rc != sOKAY) {
                    memoryMove(json, start, afterName, tok.type); // as the token by token path stops
                    return rc;
                }
            }
            memoryMove(json, start, end, value.type);
            if (pair != nullptr) pair->name = name;
            return valueFromToken(json, value, type, pair != nullptr ? &pair->value : nullptr);
        }
    }
    KIV_TRY(nextToken(json, tok));
    if (tok.type == tokRBRACE) {
        json->stack.pos--;
        if (pair != nullptr) pair->value.type = jvEND;
        if (type != nullptr) *type = jvEND;
        return sOKAY;
    }
    while (tok.type == tokCOMMA) KIV_TRY(nextToken(json, tok));
    if (tok.type != tokSTRING && tok.type != tokIDENTIFIER) return eSYNTAX;
    char *name = nullptr;
    if (pair != nullptr) KIV_TRY(keepText(json, &json->name, tok, &name));
    KIV_TRY(nextToken(json, tok));
    if (tok.type != tokCOLON) return eSYNTAX;
    if (pair != nullptr) pair->name = name;
    return b_jsonNextValue(json, type, pair != nullptr ? &pair->value : nullptr);
}

void b_jsonFreePair(KIV_JSON_OBJ json, KIV_JSON_PAIR *pair) {
    if (json == nullptr || pair == nullptr) return;
    pair->name = nullptr;
    pair->value.type = jvNOVAL;
    pair->value.v.str = nullptr;
}

void b_jsonClose(KIV_JSON_OBJ json) {
    if (json == nullptr) return;
    b_lexClose(json->hLex);
    PSP_FREE_TAG(json->tag);
}
