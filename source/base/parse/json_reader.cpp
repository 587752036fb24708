/*
 * json_reader.cpp - pull reader of JSON text (see json_reader.h).
 *
 * The shared lexer, in SQL identifier mode, cuts the input into tokens
 * (blanks and comments skipped, bare words folded to upper case, strings in
 * either quote with backslash escapes, numbers as integers, doubles or
 * decimals); the reader turns tokens into values and pairs and keeps the
 * nesting of open containers on a stack. The lexer, its token values and
 * everything the reader hands out live on the reader's own tag.
 *
 * A catalog loaded at every open is text in memory made of little but
 * punctuation, plain strings, words and integers: those tokens are cut from
 * the text directly (fastToken), each exactly as the lexer would give it,
 * and the lexer reads the rest from where the shortcut left off.
 */
#include "base/parse/json_reader.h"

#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kStackStep = 10; // growth of the container stack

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

// What the shortcut below did with a token.
enum class Fast { Taken, NoMemory, Lexer };

// A token's text, len bytes at from, as the lexer hands it out: a copy on the
// reader's tag, upper case for a bare word.
char *copyTokenText(KIV_JSON_OBJ json, const uint8_t *from, size_t len, bool upper) {
    void *mem = nullptr;
    if (psp_getMem_rc(len + 1, json->tag, PSP_MEM_PLAIN, nullptr, &mem, __FILE__, __LINE__) != sOKAY) return nullptr;
    char *text = static_cast<char *>(mem);
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = from[i];
        text[i] = static_cast<char>(upper && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    text[len] = 0;
    return text;
}

// The tokens of a catalog, cut straight from text in memory: blanks, the six
// punctuation characters, strings in double quotes without an escape or a
// doubled quote, bare words and plain integers. Each comes out exactly as the
// lexer would give it (type, value, column) and the lexer's position moves
// past it; anything else (comments, other quotes, escapes, signs, fractions,
// exponents, hexadecimal and binary literals, the end of the input) goes to
// the lexer, which then reads from where the shortcut left it untouched.
Fast fastToken(KIV_JSON_OBJ json, B_TOKEN *tok) {
    B_LEX lex = json->hLex;
    KIV_INPUT_OBJ in = lex->input;
    if (in == nullptr || in->readFcn != b_inputReadMemory || lex->putback.type != tokEOS || lex->lineno != 0 ||
        lex->saveexpr)
        return Fast::Lexer;
    KIV_MEM_INPUT &m = in->u.mem;
    const uint8_t *b = m.buffer;
    const uint64_t end = m.size;
    // A character the lexer put back (it looks one ahead after most tokens)
    // is the one before the source's position; its end-of-input zero is
    // left to the lexer.
    uint64_t start = m.pos;
    if (lex->ungetch != B_LEX_NO_CHAR) {
        if (lex->ungetch == 0 || start == 0) return Fast::Lexer;
        --start;
        KIV_ASSERT(b[start] == lex->ungetch);
    }
    uint64_t p = start;
    while (p < end && b[p] != 0 && b[p] < 33) ++p;
    if (p >= end) return Fast::Lexer;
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
            tok->type = static_cast<B_TOKTYPE>(c);
            tok->len = 1;
            tok->v.tok = c;
            break;
        case '"': {
            while (q < end && b[q] != '"' && b[q] != '\\' && b[q] != 0) ++q;
            if (q >= end || b[q] != '"' || (q + 1 < end && b[q + 1] == '"')) return Fast::Lexer;
            tok->type = tokSTRING;
            tok->len = static_cast<size_t>(q - p);
            tok->v.str = copyTokenText(json, b + p + 1, tok->len - 1, false);
            ++q; // the closing quote
            break;
        }
        default:
            if (isAsciiLetter(c) || c == '_') {
                if (((c == 'x' || c == 'X') && next == '\'') || ((c == 'u' || c == 'U') && next == '&'))
                    return Fast::Lexer;
                while (q < end && isWordChar(b[q])) ++q;
                tok->type = tokIDENTIFIER;
                tok->len = static_cast<size_t>(q - p) + 1;
                tok->v.id = copyTokenText(json, b + p, tok->len - 1, true);
            } else if (isAsciiDigit(c)) {
                if (c == '0' && (next == 'x' || next == 'X')) return Fast::Lexer;
                uint64_t value = 0;
                for (q = p; q < end && isAsciiDigit(b[q]); ++q) {
                    const uint64_t d = b[q] - '0';
                    if (value > (UINT64_MAX - d) / 10) return Fast::Lexer; // a double
                    value = value * 10 + d;
                }
                if (q < end && (b[q] == '.' || b[q] == 'e' || b[q] == 'E')) return Fast::Lexer;
                tok->type = tokINTEGER;
                tok->len = 0;
                tok->v.iv = value;
            } else {
                return Fast::Lexer;
            }
            break;
    }
    // The lexer's counters as its character reads would leave them; lines
    // are not counted (lineno 0), so the column is the character number.
    tok->line = 0;
    tok->pos = static_cast<size_t>(lex->charno + (p - start) + 1 - lex->linestart);
    lex->charno += static_cast<size_t>(q - start);
    lex->ungetch = B_LEX_NO_CHAR;
    m.pos = q;
    lex->toktype = tok->type;
    if ((tok->type == tokSTRING || tok->type == tokIDENTIFIER) && tok->v.str == nullptr) {
        tok->type = tokERROR; // nothing to free
        lex->toktype = tokERROR;
        return Fast::NoMemory;
    }
    return Fast::Taken;
}

// Reads the next token. A lexer that could not allocate gives eNOMEMORY; any
// other lexical error stays an error token for the caller to reject.
[[nodiscard]] KIV_RETCODE nextToken(KIV_JSON_OBJ json, B_TOKEN *tok) {
    const Fast fast = fastToken(json, tok);
    if (fast == Fast::Taken) return sOKAY;
    if (fast == Fast::NoMemory) return eNOMEMORY;
    if (b_lexGet(json->hLex, tok) == tokERROR && tok->v.str == kiv::kLexMsgNoMemory) return eNOMEMORY;
    return sOKAY;
}

// Frees the token's value when it leaves scope, whichever way.
class TokenGuard {
  public:
    TokenGuard(KIV_JSON_OBJ json, B_TOKEN *tok) : lex_(json->hLex), tok_(tok) {}
    ~TokenGuard() { b_lexTokenFree(lex_, tok_); }
    TokenGuard(const TokenGuard &) = delete;
    TokenGuard &operator=(const TokenGuard &) = delete;

  private:
    B_LEX lex_;
    B_TOKEN *tok_;
};

// The text of a string or identifier token, taken over from the token: the
// lexer made it on the reader's own tag (its usertag), so the token frees
// nothing after.
char *takeText(B_TOKEN *tok) {
    char *text = tok->v.str;
    tok->v.str = nullptr;
    return text;
}

bool wordIs(const char *word, const char *upperWord) { return strcmp(word, upperWord) == 0; }

// The value that starts with tok (already read).
[[nodiscard]] KIV_RETCODE valueFromToken(KIV_JSON_OBJ json, B_TOKEN *tok, KIV_JSON_VALTYPE *type, KIV_JSON_VAL *val) {
    KIV_JSON_VAL v{};
    v.type = jvNOVAL;
    switch (tok->type) {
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
            const bool negate = tok->type == tokMINUS;
            B_TOKEN num{};
            TokenGuard guard(json, &num);
            KIV_TRY(nextToken(json, &num));
            if (num.type != tokINTEGER) return eSYNTAX;
            v.type = jvNUMBER;
            v.v.num = static_cast<int64_t>(negate ? 0u - num.v.iv : num.v.iv);
            break;
        }
        case tokINTEGER:
            v.type = jvNUMBER;
            v.v.num = static_cast<int64_t>(tok->v.iv);
            break;
        case tokDOUBLE:
            v.type = jvDOUBLE;
            v.v.dbl = tok->v.dv;
            break;
        case tokSTRING:
            v.type = jvSTRING;
            if (val != nullptr) v.v.str = takeText(tok);
            break;
        case tokIDENTIFIER: {
            const char *word = tok->v.id; // already upper case
            if (wordIs(word, "TRUE") || wordIs(word, "FALSE")) {
                v.type = jvBOOLEAN;
                v.v.flag = wordIs(word, "TRUE") ? KIV_TRUE : KIV_FALSE;
            } else if (wordIs(word, "NULL")) {
                v.type = jvNULL;
            } else {
                v.type = jvSTRING;
                if (val != nullptr) v.v.str = takeText(tok);
            }
            break;
        }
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
    *json = r;
    return sOKAY;
}

KIV_RETCODE b_jsonNextValue(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_VAL *val) {
    if (json == nullptr) return eINVNULLARG;
    B_TOKEN tok{};
    TokenGuard guard(json, &tok);
    KIV_TRY(nextToken(json, &tok));
    if (tok.type == tokCOMMA && innermost(json) == jvARRAY) KIV_TRY(nextToken(json, &tok));
    return valueFromToken(json, &tok, type, val);
}

KIV_RETCODE b_jsonNextPair(KIV_JSON_OBJ json, KIV_JSON_VALTYPE *type, KIV_JSON_PAIR *pair) {
    if (json == nullptr) return eINVNULLARG;
    if (pair != nullptr) pair->name = nullptr;
    if (innermost(json) != jvOBJECT) return eSYNTAX;
    B_TOKEN tok{};
    TokenGuard guard(json, &tok);
    KIV_TRY(nextToken(json, &tok));
    if (tok.type == tokRBRACE) {
        json->stack.pos--;
        if (pair != nullptr) pair->value.type = jvEND;
        if (type != nullptr) *type = jvEND;
        return sOKAY;
    }
    while (tok.type == tokCOMMA) KIV_TRY(nextToken(json, &tok));
    if (tok.type != tokSTRING && tok.type != tokIDENTIFIER) return eSYNTAX;
    char *name = pair != nullptr ? takeText(&tok) : nullptr;
    b_lexTokenFree(json->hLex, &tok);
    const KIV_RETCODE rc = nextToken(json, &tok);
    if (rc != sOKAY || tok.type != tokCOLON) {
        if (name != nullptr) PSP_FREE_MEM(name, json->tag);
        return rc != sOKAY ? rc : eSYNTAX;
    }
    if (pair != nullptr) pair->name = name;
    return b_jsonNextValue(json, type, pair != nullptr ? &pair->value : nullptr);
}

void b_jsonFreePair(KIV_JSON_OBJ json, KIV_JSON_PAIR *pair) {
    if (json == nullptr || pair == nullptr) return;
    if (pair->name != nullptr) PSP_FREE_MEM(pair->name, json->tag);
    pair->name = nullptr;
    if (pair->value.type == jvSTRING && pair->value.v.str != nullptr) PSP_FREE_MEM(pair->value.v.str, json->tag);
    pair->value.type = jvNOVAL;
    pair->value.v.str = nullptr;
}

void b_jsonClose(KIV_JSON_OBJ json) {
    if (json == nullptr) return;
    b_lexClose(json->hLex);
    PSP_FREE_TAG(json->tag);
}
