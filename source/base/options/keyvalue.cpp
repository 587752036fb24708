/*
 * keyvalue.cpp - the key/value object and its typed getters (see
 * keyvalue.h); the option-string parser that fills it is keyvalue_parse.cpp.
 *
 * Pairs live in a B-tree ordered by the object's key comparison. Integer
 * getters expand a trailing multiplier letter and then insist on a whole
 * decimal number, so that a value such as "20x" or "1.5" is refused instead
 * of being read as its leading digits.
 */
#include "base/options/keyvalue.h"

#include <cstring>

#include "base/options/keyvalue_int.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int32_t compareBytes(const char *a, const char *b) {
    const int r = strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t compareNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char ca = static_cast<unsigned char>(lowerAscii(*a));
        const unsigned char cb = static_cast<unsigned char>(lowerAscii(*b));
        if (ca != cb || ca == 0) return ca < cb ? -1 : (ca > cb ? 1 : 0);
    }
}

// B-tree order of pairs; the context is the object.
KIV_COMPARE comparePairs(const void *a, const void *b, void *ctx) {
    const B_KEYVALUE kv = static_cast<B_KEYVALUE>(ctx);
    const int32_t r = kv->cmpfcn(static_cast<const B_KV *>(a)->key, static_cast<const B_KV *>(b)->key);
    return r < 0 ? KIV_LT : (r > 0 ? KIV_GT : KIV_EQ);
}

const B_KV *findPair(B_KEYVALUE kv, const char *key) {
    B_KV probe{};
    probe.key = const_cast<char *>(key);
    const auto *pair = static_cast<const B_KV *>(b_btFind(kv->bt, &probe));
    // The tree finds a pair by its key under the object's comparison.
    KIV_ASSERT(pair == nullptr || kv->cmpfcn(pair->key, key) == 0);
    return pair;
}

// The text of a scalar, or the code that says why there is none.
KIV_RETCODE scalarText(B_KEYVALUE kv, const char *key, const char **text) {
    if (kv == nullptr || key == nullptr) return eINVNULLARG;
    const B_KV *pair = findPair(kv, key);
    if (pair == nullptr) return sNOTFOUND;
    if (pair->num_elems > 1) return eVALUEISLIST;
    // A stored pair always has a value: a key alone is kept as one empty text.
    KIV_ASSERT(pair->num_elems == 1 && pair->elems != nullptr);
    *text = pair->elems[0].data;
    return sOKAY;
}

bool equalNoCase(const char *a, const char *word) { return compareNoCase(a, word) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The integer rule of the getters: an optional last multiplier letter (a
// line feed may follow it), then blanks, a sign, digits and at most a point
// with zeros after it. The magnitude and the sign come back separately so
// that each getter judges its own range.
KIV_RETCODE parseInteger(const char *text, uint64_t *magnitude, bool *negative) {
    size_t end = strlen(text);
    uint32_t zeros = 0;
    const char *mult = strpbrk(text, "gkmptGKMPT");
    if (mult != nullptr) {
        const size_t at = static_cast<size_t>(mult - text);
        const bool last = at + 1 == end || (at + 2 == end && text[at + 1] == '\n');
        if (!last) return eRANGE;
        switch (lowerAscii(*mult)) {
            case 'k':
                zeros = 3;
                break;
            case 'm':
                zeros = 6;
                break;
            case 'g':
                zeros = 9;
                break;
            case 't':
                zeros = 12;
                break;
            default:
                zeros = 15;
                break; // 'p'
        }
        end = at;
    }
    size_t i = 0;
    while (i < end && isBlank(text[i])) ++i;
    bool neg = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    uint64_t v = 0;
    bool overflow = false;
    const size_t firstDigit = i;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        if (v > (UINT64_MAX - d) / 10) overflow = true;
        v = v * 10 + d;
    }
    if (i == firstDigit) return eINVSTRING;
    if (i < end && text[i] == '.')
        for (++i; i < end && text[i] == '0'; ++i) {
        }
    if (i != end) return eINVSTRING;
    for (uint32_t z = 0; z < zeros && !overflow; ++z) {
        if (v > UINT64_MAX / 10) overflow = true;
        v *= 10;
    }
    if (overflow) return eRANGE;
    *magnitude = v;
    *negative = neg && v != 0;
    return sOKAY;
}

KIV_RETCODE toUInt64(const char *text, uint64_t *value) {
    uint64_t mag = 0;
    bool neg = false;
    KIV_TRY(parseInteger(text, &mag, &neg));
    if (neg) return eRANGE;
    *value = mag;
    return sOKAY;
}

KIV_RETCODE toInt64(const char *text, int64_t *value) {
    uint64_t mag = 0;
    bool neg = false;
    KIV_TRY(parseInteger(text, &mag, &neg));
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
    if (neg) {
        if (mag > kMaxPositive + 1) return eRANGE;
        *value = mag == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
    } else {
        if (mag > kMaxPositive) return eRANGE;
        *value = static_cast<int64_t>(mag);
    }
    return sOKAY;
}

// The common steps of the integer getters before the conversion. Gives
// sOKAY with *text set when there is something to convert; *text stays NULL
// when the caller passed no output (the result is then final).
KIV_RETCODE integerText(B_KEYVALUE kv, const char *key, bool wantValue, const char **text) {
    *text = nullptr;
    const char *t = nullptr;
    KIV_TRY(scalarText(kv, key, &t));
    if (!wantValue) return sOKAY;
    if (t[0] == '\0') return sKVNOVALUE;
    *text = t;
    return sOKAY;
}

} // namespace

namespace kiv {

KIV_RETCODE kvNewObject(bool caseSensitive, B_KEYVALUE *out) {
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    void *mem = nullptr;
    if (psp_getMem_rc(sizeof(b_keyvalue), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) !=
        sOKAY) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    B_KEYVALUE kv = static_cast<B_KEYVALUE>(mem);
    kv->tag = tag;
    kv->cmpfcn = caseSensitive ? compareBytes : compareNoCase;
    if (B_BT_CREATE("key/value btree", comparePairs, 32, 0, kv, &kv->bt) != sOKAY) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    *out = kv;
    return sOKAY;
}

KIV_RETCODE kvPutPair(B_KEYVALUE kv, B_KV *pair) {
    KIV_ASSERT(pair != nullptr && pair->key != nullptr);
    KIV_ASSERT(pair->num_elems >= 1 && pair->elems != nullptr);
    B_KV *old = static_cast<B_KV *>(b_btDelete(kv->bt, pair));
    if (old != nullptr) kvFreePair(kv, old);
    const KIV_RETCODE rc = b_btAdd(kv->bt, pair);
    // Once added, the key finds this very pair.
    KIV_ASSERT(rc != sOKAY || findPair(kv, pair->key) == pair);
    return rc;
}

void kvFreePair(B_KEYVALUE kv, B_KV *pair) {
    KIV_ASSERT(pair->num_elems == 0 || pair->elems != nullptr);
    for (uint32_t i = 0; i < pair->num_elems; ++i) psp_freeMem(pair->elems[i].data, kv->tag, __FILE__, __LINE__);
    psp_freeMem(pair->elems, kv->tag, __FILE__, __LINE__);
    psp_freeMem(pair->key, kv->tag, __FILE__, __LINE__);
    psp_freeMem(pair, kv->tag, __FILE__, __LINE__);
}

} // namespace kiv

extern "C" {

KIV_EXPORT KIV_RETCODE b_keyvalueDestroy(B_KEYVALUE kv) {
    if (kv == nullptr) return sOKAY;
    PSP_MEMTAG tag = kv->tag; // the record itself lives on the tag
    b_btDestroy(kv->bt);
    PSP_FREE_TAG(tag);
    return sOKAY;
}

const B_KV *b_keyvalueFind(B_KEYVALUE kv, const char *key) {
    if (kv == nullptr || key == nullptr) return nullptr;
    return findPair(kv, key);
}

KIV_EXPORT KIV_RETCODE b_keyvalueGetValue(B_KEYVALUE kv, const char *key, char *buffer, size_t size) {
    const char *text = nullptr;
    KIV_TRY(scalarText(kv, key, &text));
    // Without room for the text nothing is read out: no value for the caller.
    if (buffer == nullptr || size == 0) return sKVNOVALUE;
    const size_t len = strlen(text);
    if (len >= size) {
        memcpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
        return sTRUNCATE;
    }
    memcpy(buffer, text, len + 1);
    return len == 0 ? sKVNOVALUE : sOKAY;
}

KIV_EXPORT KIV_RETCODE b_keyvalueGetValueString(B_KEYVALUE kv, const char *key, PSP_MEMTAG tag, char **value) {
    if (value == nullptr) return eINVNULLARG;
    *value = nullptr;
    const char *text = nullptr;
    KIV_TRY(scalarText(kv, key, &text));
    if (text[0] == '\0') return sKVNOVALUE;
    void *copy = nullptr;
    if (psp_getMem_rc(0, tag, PSP_MEM_STRDUP, text, &copy, __FILE__, __LINE__) != sOKAY) return eNOMEMORY;
    *value = static_cast<char *>(copy);
    return sOKAY;
}

KIV_RETCODE b_keyvalueGetBooleanFromString(const char *text, KIV_BOOL_T *flag) {
    if (text == nullptr || flag == nullptr) return eINVNULLARG;
    static const char *const kTrue[] = {"yes", "y", "on", "true", "1"};
    static const char *const kFalse[] = {"n", "no", "off", "false", "0"};
    for (const char *w : kTrue)
        if (equalNoCase(text, w)) {
            *flag = KIV_TRUE;
            return sOKAY;
        }
    for (const char *w : kFalse)
        if (equalNoCase(text, w)) {
            *flag = KIV_FALSE;
            return sOKAY;
        }
    return eINVOPTIONVALUE;
}

KIV_EXPORT KIV_RETCODE b_keyvalueGetValueBoolean(B_KEYVALUE kv, const char *key, KIV_BOOL_T *flag) {
    // Every boolean word fits in this buffer with room to spare, so a text
    // cut to its size is never a word.
    char word[10];
    const KIV_RETCODE rc = b_keyvalueGetValue(kv, key, word, sizeof word);
    if (rc != sOKAY && rc != sTRUNCATE) return rc;
    return b_keyvalueGetBooleanFromString(word, flag);
}

KIV_RETCODE b_keyvalueGetUInt64Value(B_KEYVALUE kv, const char *key, uint64_t *value) {
    const char *text = nullptr;
    KIV_TRY(integerText(kv, key, value != nullptr, &text));
    if (text == nullptr) return sOKAY;
    return toUInt64(text, value);
}

KIV_RETCODE b_keyvalueGetInt64Value(B_KEYVALUE kv, const char *key, int64_t *value) {
    const char *text = nullptr;
    KIV_TRY(integerText(kv, key, value != nullptr, &text));
    if (text == nullptr) return sOKAY;
    return toInt64(text, value);
}

KIV_RETCODE b_keyvalueGetUIntValue(B_KEYVALUE kv, const char *key, uint32_t *value) {
    uint64_t v = 0;
    const KIV_RETCODE rc = b_keyvalueGetUInt64Value(kv, key, value != nullptr ? &v : nullptr);
    if (rc != sOKAY || value == nullptr) return rc;
    if (v > UINT32_MAX) return eRANGE;
    *value = static_cast<uint32_t>(v);
    return sOKAY;
}

KIV_RETCODE b_keyvalueGetIntValue(B_KEYVALUE kv, const char *key, int32_t *value) {
    int64_t v = 0;
    const KIV_RETCODE rc = b_keyvalueGetInt64Value(kv, key, value != nullptr ? &v : nullptr);
    if (rc != sOKAY || value == nullptr) return rc;
    if (v < INT32_MIN || v > INT32_MAX) return eRANGE;
    *value = static_cast<int32_t>(v);
    return sOKAY;
}

KIV_RETCODE b_keyvalueGetInt16Value(B_KEYVALUE kv, const char *key, int16_t *value) {
    int64_t v = 0;
    const KIV_RETCODE rc = b_keyvalueGetInt64Value(kv, key, value != nullptr ? &v : nullptr);
    if (rc != sOKAY || value == nullptr) return rc;
    if (v < INT16_MIN || v > INT16_MAX) return eRANGE;
    *value = static_cast<int16_t>(v);
    return sOKAY;
}

KIV_RETCODE b_keyvalueGetUInt16Value(B_KEYVALUE kv, const char *key, uint16_t *value) {
    int64_t v = 0;
    const KIV_RETCODE rc = b_keyvalueGetInt64Value(kv, key, value != nullptr ? &v : nullptr);
    if (rc != sOKAY || value == nullptr) return rc;
    if (v < 0 || v > UINT16_MAX) return eRANGE;
    *value = static_cast<uint16_t>(v);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_keyvalueGetValueList(B_KEYVALUE kv, const char *key, uint32_t *count, PSP_MEMTAG tag,
                                              char ***list) {
    if (kv == nullptr || key == nullptr || count == nullptr) return eINVNULLARG;
    if (list != nullptr) *list = nullptr;
    const B_KV *pair = findPair(kv, key);
    if (pair == nullptr) return sNOTFOUND;
    *count = pair->num_elems;
    if (list == nullptr) return sOKAY;
    void *mem = nullptr;
    if (psp_getMem_rc(sizeof(char *) * pair->num_elems, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__,
                      __LINE__) != sOKAY)
        return eNOMEMORY;
    char **texts = static_cast<char **>(mem);
    for (uint32_t i = 0; i < pair->num_elems; ++i) {
        void *copy = nullptr;
        if (psp_getMem_rc(0, tag, PSP_MEM_STRDUP, pair->elems[i].data, &copy, __FILE__, __LINE__) != sOKAY) {
            for (uint32_t j = 0; j < i; ++j) psp_freeMem(texts[j], tag, __FILE__, __LINE__);
            psp_freeMem(texts, tag, __FILE__, __LINE__);
            return eNOMEMORY;
        }
        texts[i] = static_cast<char *>(copy);
    }
    *list = texts;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_keyvalueIterate(B_KEYVALUE kv, void *ctx, B_KV_ITERATE_FCN fcn) {
    if (kv == nullptr || fcn == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sOKAY;
    for (void *p = b_btFirst(kv->bt); p != nullptr; p = b_btNext(kv->bt)) {
        rc = fcn(ctx, static_cast<const B_KV *>(p)->key);
        if (rc != sOKAY) break;
    }
    return rc;
}

KIV_RETCODE b_keyvalueIterateKeys(B_KEYVALUE kv, void *ctx, B_KV_ITERATE_KEYS_FCN fcn) {
    if (kv == nullptr || fcn == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sOKAY;
    for (void *p = b_btFirst(kv->bt); p != nullptr; p = b_btNext(kv->bt)) {
        rc = fcn(ctx, kv->cmpfcn, static_cast<const B_KV *>(p)->key);
        if (rc != sOKAY) break;
    }
    return rc;
}

} // extern "C"
