/*
 * keyvalue_parse.cpp - b_keyvalueCreate: an option string read into a
 * key/value object (see keyvalue.h for the syntax).
 *
 * The shared lexer, opened as "key/value" (no comments, plain identifiers
 * that run on through ".", "/", ":", "\" and "$", no SQL folding), cuts the
 * text into tokens. An unquoted element is rebuilt from its tokens: words,
 * punctuation and quoted parts as they read, numbers as the characters they
 * were written with, taken from the text itself, so that "192.168.0.1",
 * "/data/2024/x" or "v1.007" come back unchanged even though the lexer reads
 * their digits as numbers. Only an element that is nothing but a number
 * (with a sign) is normalised. The lexer's column of a token is its 1-based
 * offset in the text, because lines are not counted (line number 0).
 *
 * The object, the lexer and every token value live on the object's tag; on
 * failure the whole tag goes, so nothing is freed piecemeal on that path.
 */
#include <cmath>
#include <cstring>

#include "base/options/keyvalue.h"
#include "base/options/keyvalue_int.h"
#include "psp/kiv_assert.h"
#include "base/parse/lexer.h"
#include "psp/psp.h"

namespace {

// The formatter writes fixed notation ("%f") only below this magnitude (2^64).
constexpr double kFixedLimit = 18446744073709551616.0;

// Characters that an unquoted element keeps as they are.
bool isTextPunctuation(B_TOKTYPE t) {
    switch (t) {
        case tokEXCL:
        case tokPOUND:
        case tokPCT:
        case tokAMP:
        case tokLPAR:
        case tokRPAR:
        case tokSTAR:
        case tokFSLASH:
        case tokLT:
        case tokEQ:
        case tokGR:
        case tokQUESTION:
        case tokAT:
        case tokLBRACK:
        case tokBSLASH:
        case tokRBRACK:
        case tokCIRCUM:
        case tokLBRACE:
        case tokBAR:
        case tokRBRACE:
        case tokTILDE:
        case tokGRAVE:
        case tokPERIOD:
            return true;
        default:
            return false;
    }
}

bool isNumber(B_TOKTYPE t) { return t == tokINTEGER || t == tokDOUBLE; }

// The text of one element while it is read, grown on the object's tag.
class ElementText {
  public:
    explicit ElementText(PSP_MEMTAG tag) : tag_(tag) {}
    ~ElementText() { psp_freeMem(buf_, tag_, __FILE__, __LINE__); }
    ElementText(const ElementText &) = delete;
    ElementText &operator=(const ElementText &) = delete;

    [[nodiscard]] KIV_RETCODE append(const char *s, size_t n) {
        if (len_ + n + 1 > cap_) {
            size_t want = cap_ == 0 ? 32 : cap_ * 2;
            if (want < len_ + n + 1) want = len_ + n + 1;
            void *grown = nullptr;
            KIV_TRY(psp_extendMem_rc(buf_, want, tag_, PSP_MEM_PLAIN, 0, nullptr, &grown, __FILE__, __LINE__));
            buf_ = static_cast<char *>(grown);
            cap_ = want;
        }
        memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
        return sOKAY;
    }
    const char *text() const { return buf_ != nullptr ? buf_ : ""; }
    void clear() { len_ = 0; }

  private:
    PSP_MEMTAG tag_;
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// Frees the value of a token when it leaves scope, unless it was taken.
class TokenValue {
  public:
    TokenValue(B_LEX lex, B_TOKEN *tok) : lex_(lex), tok_(tok) {}
    ~TokenValue() { b_lexTokenFree(lex_, tok_); }
    TokenValue(const TokenValue &) = delete;
    TokenValue &operator=(const TokenValue &) = delete;
    // The identifier's or string's text, now the caller's.
    char *take() {
        char *s = tok_->v.str;
        tok_->type = tokEOS;
        return s;
    }

  private:
    B_LEX lex_;
    B_TOKEN *tok_;
};

class Parser {
  public:
    Parser(B_KEYVALUE kv, B_LEX lex, const char *text) : kv_(kv), lex_(lex), text_(text), textLen_(strlen(text)) {}

    [[nodiscard]] KIV_RETCODE run() {
        for (;;) {
            B_TOKEN tok{};
            KIV_TRY(next(&tok));
            TokenValue keyValue(lex_, &tok);
            if (tok.type == tokSEMI) continue;
            if (tok.type == tokEOS) return sOKAY;
            if (tok.type != tokIDENTIFIER && tok.type != tokSTRING) return eINVKEYVALUE;
            if (tok.type == tokSTRING && memchr(tok.v.str, 0, tok.len - 1) != nullptr) return eINVKEYVALUE;
            B_TOKEN eq{};
            KIV_TRY(next(&eq));
            TokenValue eqValue(lex_, &eq);
            if (eq.type != tokEQ) return eINVKEYVALUE;
            KIV_TRY(readPair(keyValue.take()));
        }
    }

  private:
    // The next token; a lexer that ran out of memory gives eNOMEMORY, any
    // other lexical error stays an error token for the caller to refuse.
    [[nodiscard]] KIV_RETCODE next(B_TOKEN *tok) {
        if (b_lexGet(lex_, tok) == tokERROR && tok->v.str == kiv::kLexMsgNoMemory) return eNOMEMORY;
        return sOKAY;
    }

    // The characters of the number token just read, as written.
    [[nodiscard]] KIV_RETCODE appendNumberAsWritten(ElementText *out, const B_TOKEN &tok) {
        const size_t start = tok.pos - 1;
        const size_t end = b_lexGetCharacterNumber(lex_);
        KIV_ASSERT(tok.pos >= 1 && start < end && end <= textLen_);
        return out->append(text_ + start, end - start);
    }

    // The normal form of an element that is one number with an optional
    // sign: integers in decimal, other numbers with six decimals unless
    // that changes their value or the formatter has no fixed notation for
    // them (then the written text stays).
    [[nodiscard]] KIV_RETCODE normalNumber(const B_TOKEN &num, bool negative, const char *written, char **out) {
        const char *sign = negative ? "-" : "";
        char *s = nullptr;
        if (num.type == tokINTEGER) {
            KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &s, kv_->tag, "%s%llu", sign,
                                     static_cast<unsigned long long>(num.v.iv)));
        } else if (!psp_validateDouble(num.v.dv, nullptr) || std::fabs(num.v.dv) >= kFixedLimit) {
            KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &s, kv_->tag, "%s", written));
        } else {
            KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &s, kv_->tag, "%f", num.v.dv));
            double back = 0;
            const bool exact = psp_strtod(s, &back) == sOKAY && back == num.v.dv;
            psp_freeMem(s, kv_->tag, __FILE__, __LINE__);
            s = nullptr;
            if (exact)
                KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &s, kv_->tag, "%s%f", sign, num.v.dv));
            else
                KIV_TRY(psp_makeStrVA_rc(__FILE__, __LINE__, &s, kv_->tag, "%s", written));
        }
        *out = s;
        return sOKAY;
    }

    // One element, up to the "," ";" or end that follows it (put back).
    // *written is false when the element has no token at all.
    [[nodiscard]] KIV_RETCODE readElement(B_KV_ELEM *elem, bool *written) {
        ElementText text(kv_->tag);
        bool quoted = false, afterIdentifier = false;
        uint32_t pieces = 0;     // tokens (a sign and its number count once)
        bool loneNumber = false; // the only piece so far is a number
        bool negative = false;
        B_TOKEN number{};
        for (bool more = true; more;) {
            B_TOKEN tok{};
            KIV_TRY(next(&tok));
            TokenValue value(lex_, &tok);
            switch (tok.type) {
                case tokIDENTIFIER:
                    KIV_TRY(text.append(tok.v.id, tok.len - 1));
                    afterIdentifier = true;
                    ++pieces;
                    break;
                case tokSTRING:
                    // A NUL byte (from an escape) cannot be handed out in a text.
                    if (memchr(tok.v.str, 0, tok.len - 1) != nullptr) return eINVKEYVALUE;
                    KIV_TRY(text.append(tok.v.str, tok.len - 1));
                    quoted = true;
                    ++pieces;
                    break;
                case tokINTEGER:
                case tokDOUBLE:
                    KIV_TRY(appendNumberAsWritten(&text, tok));
                    loneNumber = ++pieces == 1;
                    number = tok;
                    negative = false;
                    break;
                case tokPLUS:
                case tokMINUS: {
                    const char sign = tok.type == tokPLUS ? '+' : '-';
                    if (afterIdentifier) {
                        KIV_TRY(text.append(&sign, 1));
                        afterIdentifier = false;
                        ++pieces;
                        break;
                    }
                    B_TOKEN num{};
                    KIV_TRY(next(&num));
                    TokenValue numValue(lex_, &num);
                    if (!isNumber(num.type)) return eINVKEYVALUE;
                    KIV_TRY(text.append(&sign, 1));
                    KIV_TRY(appendNumberAsWritten(&text, num));
                    loneNumber = ++pieces == 1;
                    number = num;
                    negative = sign == '-';
                    break;
                }
                case tokCOMMA:
                case tokSEMI:
                case tokEOS:
                    b_lexPutback(lex_, &tok);
                    more = false;
                    break;
                default:
                    if (!isTextPunctuation(tok.type)) return eINVKEYVALUE;
                    {
                        const char c = static_cast<char>(tok.type);
                        KIV_TRY(text.append(&c, 1));
                    }
                    ++pieces;
                    break;
            }
        }
        char *data = nullptr;
        if (loneNumber && pieces == 1) {
            KIV_TRY(normalNumber(number, negative, text.text(), &data));
        } else {
            void *copy = nullptr;
            KIV_TRY(psp_getMem_rc(0, kv_->tag, PSP_MEM_STRDUP, text.text(), &copy, __FILE__, __LINE__));
            data = static_cast<char *>(copy);
        }
        elem->data = data;
        elem->needs_quotes = quoted ? KIV_TRUE : KIV_FALSE;
        *written = pieces > 0;
        return sOKAY;
    }

    // The value after "key=", entered as a pair that owns key.
    [[nodiscard]] KIV_RETCODE readPair(char *key) {
        void *mem = nullptr;
        KIV_TRY(psp_getMem_rc(sizeof(B_KV), kv_->tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__));
        B_KV *pair = static_cast<B_KV *>(mem);
        pair->key = key;
        bool anyEmpty = false;
        for (;;) {
            void *grown = nullptr;
            KIV_TRY(psp_extendMem_rc(pair->elems, sizeof(B_KV_ELEM) * (pair->num_elems + 1), kv_->tag, PSP_MEM_PLAIN, 0,
                                     nullptr, &grown, __FILE__, __LINE__));
            pair->elems = static_cast<B_KV_ELEM *>(grown);
            bool written = false;
            KIV_TRY(readElement(&pair->elems[pair->num_elems], &written));
            ++pair->num_elems;
            anyEmpty = anyEmpty || !written;
            B_TOKEN tok{};
            KIV_TRY(next(&tok));
            if (tok.type != tokCOMMA) {
                b_lexPutback(lex_, &tok);
                break;
            }
        }
        // In a list every element must be written: "a=1,2," and "a=1,,2"
        // are mistakes, not lists with empty texts.
        if (pair->num_elems > 1 && anyEmpty) return eINVKEYVALUE;
        const KIV_RETCODE rc = kiv::kvPutPair(kv_, pair);
        if (rc == eDUPLICATE) return eINVKEYVALUE; // cannot happen: an equal key was removed
        return rc;
    }

    B_KEYVALUE kv_;
    B_LEX lex_;
    const char *text_;
    size_t textLen_;
};

KIV_RETCODE parseInto(B_KEYVALUE kv, const char *text) {
    B_LEX lex = b_lexOpen("key/value", KIV_FALSE, KIV_FALSE, kv->tag);
    if (lex == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = b_lexInit(lex, text, nullptr, 0, kv->tag);
    if (rc == sOKAY) {
        Parser parser(kv, lex, text);
        rc = parser.run();
    }
    b_lexClose(lex);
    return rc;
}

} // namespace

extern "C" KIV_EXPORT KIV_RETCODE b_keyvalueCreate(const char *text, KIV_BOOL_T caseSensitive, B_KEYVALUE *out) {
    if (out == nullptr) return eINVNULLARG;
    B_KEYVALUE kv = nullptr;
    KIV_TRY(kiv::kvNewObject(caseSensitive != KIV_FALSE, &kv));
    if (text != nullptr) {
        const KIV_RETCODE rc = parseInto(kv, text);
        if (rc != sOKAY) {
            (void)b_keyvalueDestroy(kv); // always 0
            return rc;
        }
    }
    *out = kv;
    return sOKAY;
}
