// scalar_string.cpp - the built-in string functions (ascii .. unicode), the
// system functions database and rownumber, and the array functions
// trim_array and cardinality.
//
// Texts are measured with strlen and made as CHAR values with their
// terminator, in the statement's row tag. Functions that say "to text"
// turn other scalars into text first (convertToString); the others take
// narrow text only. An argument that must be a size is read as an integer
// from 0 to 4,294,967,295. An argument of a kind a function does not take
// is eSQL_FCNARG.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "kivcursorlinks.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/values/scalar_fcns.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

// The longest text or binary value a function makes: a longer one is eRANGE.
constexpr size_t kMaxMade = UINT32_MAX - 1;

// At most this many characters of a large object are read for replace.
constexpr size_t kClobChars = 2047;

// The database list is built within this many bytes, terminator included.
constexpr size_t kDbListSize = 2500;

bool isBinary(KIV_TYPE t) { return t == KIV_BINARY || t == KIV_VARBINARY; }

bool isNativeWide(KIV_TYPE t) { return t == KIV_WCHAR || t == KIV_WVARCHAR; }

// The tag of texts made: the statement's row tag, or the thread's in a
// call without a statement.
PSP_MEMTAG madeTag(KIV_STMT hstmt) {
    const PSP_MEMTAG tag = rowTagOf(hstmt);
    return tag != nullptr ? tag : PSP_TAG_THREAD;
}

// The bytes of a narrow text value (its terminator not counted).
std::string_view textOf(const KIV_VALUE &v) {
    return v.vt.cv != nullptr ? std::string_view(v.vt.cv, std::strlen(v.vt.cv)) : std::string_view();
}

// A scalar narrow text that is present.
bool isText(const KIV_VALUE &v) { return v.elts == 0 && v.status == vsOKAY && valIsNarrowText(v.type); }

// Text only: sOKAY for a narrow text, else eSQL_FCNARG.
KIV_RETCODE textOnly(const KIV_VALUE &v) { return isText(v) ? sOKAY : eSQL_FCNARG; }

// Any scalar with a text form, in place to text.
KIV_RETCODE toText(KIV_STMT hstmt, KIV_VALUE *v) {
    if (isText(*v)) return sOKAY;
    if (v->elts != 0 || v->status != vsOKAY || hstmt == nullptr) return eSQL_FCNARG;
    const KIV_RETCODE rc = convertToString(hstmt, v);
    if (rc < 0) return rc;
    return isText(*v) ? sOKAY : eSQL_FCNARG;
}

// A whole number of the integer classes (after convertToInteger) in *out;
// false for anything else.
bool integerOf(KIV_STMT hstmt, KIV_VALUE *v, int64_t *out, bool *huge) {
    if (v->elts != 0 || v->status != vsOKAY) return false;
    convertToInteger(hstmt, v);
    const EXPR_TYPE c = valXType(v->type);
    if (v->status != vsOKAY || c < E_INT8 || c > E_UINT64) return false;
    NORM_VAL n{};
    eeeNormType(c, v, &n);
    *huge = c == E_UINT64 && n.uv > static_cast<uint64_t>(INT64_MAX);
    *out = *huge ? INT64_MAX : n.bv;
    return true;
}

// A size argument: an integer from 0 to 4,294,967,295, else eSQL_FCNARG.
KIV_RETCODE toSize(KIV_STMT hstmt, KIV_VALUE *v, uint32_t *out) {
    int64_t n = 0;
    bool huge = false;
    if (!integerOf(hstmt, v, &n, &huge) || huge || n < 0 || n > static_cast<int64_t>(UINT32_MAX)) return eSQL_FCNARG;
    *out = static_cast<uint32_t>(n);
    return sOKAY;
}

// A new CHAR text of n bytes (and its terminator) as the result; NULL with
// the failure stored in result.
char *newText(KIV_VALUE *result, size_t n, KIV_STMT hstmt) {
    if (n > kMaxMade) {
        kiv_valueSetError(result, eRANGE);
        return nullptr;
    }
    char *p = kiv::tagNewArray<char>(madeTag(hstmt), n + 1, PSP_MEM_PLAIN);
    if (p == nullptr) {
        kiv_valueSetError(result, eNOMEMORY);
        return nullptr;
    }
    p[n] = '\0';
    kiv_valueInitWithStatusAndType(result, vsOKAY, KIV_CHAR);
    result->vt.cv = p;
    result->len = n + 1;
    return p;
}

// The result as a copy of the bytes s.
int16_t textResult(KIV_VALUE *result, std::string_view s, KIV_STMT hstmt) {
    char *p = newText(result, s.size(), hstmt);
    if (p == nullptr) return 1;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return 0;
}

int16_t intResult(KIV_VALUE *result, int64_t n) {
    KIV_ASSERT(n >= INT32_MIN && n <= INT32_MAX);
    kiv_valueSetInt32(result, static_cast<int32_t>(n));
    return 0;
}

// The 1-based place of needle in text at or after byte from; 0 when absent.
int64_t placeOf(std::string_view text, std::string_view needle, size_t from) {
    const size_t at = text.find(needle, from);
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text with every byte mapped through f (ASCII letters only).
template <class F>
int16_t mapText(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt, F f) {
    KIV_RETCODE rc = textOnly(args[0]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    char *p = newText(result, s.size(), hstmt);
    if (p == nullptr) return 1;
    for (size_t i = 0; i < s.size(); ++i) p[i] = f(s[i]);
    return 0;
}

// The table column whose large object clob stands for: the column the
// expression read last when it is one, else the only large-object column
// of the statement that holds this value; -1 when there is none or the
// choice is not clear.
int32_t clobColumn(const STMT_EXEC *sxp, const KIV_VALUE &clob) {
    const SELECT_STMT *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    if (head == nullptr || sxp->tcols == nullptr || sxp->blobs == nullptr) return -1;
    auto holds = [&](int32_t i) {
        const TCOL_REF &t = sxp->tcols[i];
        return t.blobno >= 0 && t.type == KIV_CLOB && t.pVal != nullptr && sxp->blobs[t.blobno].cursor != nullptr &&
               t.pVal->type == clob.type && t.pVal->status == clob.status && t.pVal->vt.ridv == clob.vt.ridv;
    };
    if (sxp->curr_tcol >= 0 && sxp->curr_tcol < head->notcols && holds(sxp->curr_tcol)) return sxp->curr_tcol;
    int32_t found = -1;
    for (int32_t i = 0; i < head->notcols; ++i) {
        if (!holds(i)) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

// Up to kClobChars characters of the large object clob, read from its
// table column, in *text (row tag). eSQL_BLOBEXPR when no column of the
// statement holds it.
KIV_RETCODE readClobForFunction(KIV_STMT hstmt, const KIV_VALUE &clob, std::string_view *text) {
    const auto *sxp = hstmt != nullptr ? static_cast<const STMT_EXEC *>(hstmt->execpkt) : nullptr;
    const int32_t col = sxp != nullptr ? clobColumn(sxp, clob) : -1;
    if (col < 0) return eSQL_BLOBEXPR;
    const TCOL_REF &tcol = sxp->tcols[col];
    const size_t room = kClobChars * 4;
    char *buf = kiv::tagNewArray<char>(madeTag(hstmt), room + 1, PSP_MEM_PLAIN);
    if (buf == nullptr) return eNOMEMORY;
    // The column identifier: the table index above bit 17, the column below.
    const KIV_COLUMN_ID colId = (static_cast<uint32_t>(tcol.tblNdx) << 17) | tcol.colNdx;
    size_t bytes = 0;
    size_t chars = 0;
    const KIV_RETCODE rc = kiv_cursorReadClob(sxp->blobs[tcol.blobno].cursor, colId, 0, buf, room, &bytes, &chars);
    if (rc < 0) return rc;
    KIV_ASSERT(bytes <= room);
    // Whole characters up to the limit: a lead byte starts each one.
    size_t end = 0;
    for (size_t seen = 0; end < bytes; ++end) {
        if ((static_cast<unsigned char>(buf[end]) & 0xC0u) != 0x80u && seen++ == kClobChars) break;
    }
    KIV_ASSERT(end <= bytes);
    buf[end] = '\0';
    *text = std::string_view(buf, end);
    return sOKAY;
}

} // namespace

extern "C" int16_t fcnAscii(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    kiv_valueSetInt16(result, s.empty() ? 0 : static_cast<int16_t>(static_cast<unsigned char>(s[0])));
    return 0;
}

extern "C" int16_t fcnChar(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *v = &args[0];
    if (v->elts != 0 || v->status != vsOKAY) return scalarFail(result, eSQL_FCNARG);
    convertStringToNumber(hstmt, v);
    // An integral floating value counts as the integer it is.
    int64_t n = 0;
    bool huge = false;
    if (!integerOf(hstmt, v, &n, &huge) || huge || n >= 256) return scalarFail(result, eSQL_FCNARG);
    const char byte = static_cast<char>(static_cast<uint64_t>(n) & 0xFFu);
    return textResult(result, std::string_view(&byte, 1), hstmt);
}

extern "C" int16_t fcnCharLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc < 0) return scalarFail(result, rc);
    const size_t n = textOf(args[0]).size();
    if (n > INT32_MAX) return scalarFail(result, eRANGE);
    return intResult(result, static_cast<int64_t>(n));
}

extern "C" int16_t fcnConcat(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc >= 0) rc = toText(hstmt, &args[1]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view a = textOf(args[0]);
    const std::string_view b = textOf(args[1]);
    char *p = newText(result, a.size() + b.size(), hstmt);
    if (p == nullptr) return 1;
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
    return 0;
}

extern "C" int16_t fcnInsStr(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    uint32_t start = 0;
    uint32_t count = 0;
    KIV_RETCODE rc = toSize(hstmt, &args[1], &start);
    if (rc >= 0) rc = toSize(hstmt, &args[2], &count);
    if (rc >= 0) rc = toText(hstmt, &args[0]);
    if (rc >= 0) rc = toText(hstmt, &args[3]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    const std::string_view ins = textOf(args[3]);
    // Start 0 keeps the whole text; a count that is negative as a 32-bit
    // value removes nothing.
    const size_t keep = start == 0 ? s.size() : std::min<size_t>(s.size(), start - 1);
    const size_t remove = static_cast<int32_t>(count) < 0 ? 0 : std::min<size_t>(s.size() - keep, count);
    KIV_ASSERT(keep + remove <= s.size());
    const std::string_view rest = s.substr(keep + remove);
    char *p = newText(result, keep + ins.size() + rest.size(), hstmt);
    if (p == nullptr) return 1;
    if (keep > 0) std::memcpy(p, s.data(), keep);
    if (!ins.empty()) std::memcpy(p + keep, ins.data(), ins.size());
    if (!rest.empty()) std::memcpy(p + keep + ins.size(), rest.data(), rest.size());
    return 0;
}

extern "C" int16_t fcnLcase(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc < 0) return scalarFail(result, rc);
    return mapText(result, args, hstmt, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

extern "C" int16_t fcnUcase(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    return mapText(result, args, hstmt, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

extern "C" int16_t fcnLeft(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    uint32_t n = 0;
    KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc >= 0) rc = toSize(hstmt, &args[1], &n);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    return textResult(result, s.substr(0, n), hstmt);
}

extern "C" int16_t fcnRight(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    uint32_t n = 0;
    KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc >= 0) rc = toSize(hstmt, &args[1], &n);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    return textResult(result, s.substr(s.size() - std::min<size_t>(s.size(), n)), hstmt);
}

extern "C" int16_t fcnLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc < 0) return scalarFail(result, rc);
    std::string_view s = textOf(args[0]);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    if (s.size() > INT32_MAX) return scalarFail(result, eRANGE);
    return intResult(result, static_cast<int64_t>(s.size()));
}

extern "C" int16_t fcnOctetLength(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    const KIV_RETCODE rc = textOnly(args[0]);
    if (rc < 0) return scalarFail(result, rc);
    const size_t n = textOf(args[0]).size();
    if (n > INT32_MAX) return scalarFail(result, eRANGE);
    return intResult(result, static_cast<int64_t>(n));
}

extern "C" int16_t fcnLocate(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const bool wideNeedle = args[0].elts == 0 && isNativeWide(args[0].type);
    uint32_t start = 0;
    KIV_RETCODE rc = toText(hstmt, &args[0]);
    if (rc >= 0) rc = toText(hstmt, &args[1]);
    if (rc >= 0) rc = toSize(hstmt, &args[2], &start);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view text = textOf(args[1]);
    if (start == 0) start = 1;
    if (wideNeedle || start > text.size() || text.size() > INT32_MAX) return intResult(result, 0);
    return intResult(result, placeOf(text, textOf(args[0]), start - 1));
}

extern "C" int16_t fcnPosition(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    KIV_RETCODE rc = textOnly(args[0]);
    if (rc >= 0) rc = textOnly(args[1]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view text = textOf(args[0]);
    if (text.size() > INT32_MAX) return scalarFail(result, eRANGE);
    // An empty needle is found at once, even in an empty text.
    return intResult(result, placeOf(text, textOf(args[1]), 0));
}

extern "C" int16_t fcnLtrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = textOnly(args[0]);
    if (rc < 0) return scalarFail(result, rc);
    std::string_view s = textOf(args[0]);
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return textResult(result, s, hstmt);
}

extern "C" int16_t fcnRtrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_RETCODE rc = textOnly(args[0]);
    if (rc < 0) return scalarFail(result, rc);
    std::string_view s = textOf(args[0]);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return textResult(result, s, hstmt);
}

extern "C" int16_t fcnRepeat(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE *v = &args[0];
    const bool binary = v->elts == 0 && v->status == vsOKAY && isBinary(v->type);
    uint32_t count = 0;
    KIV_RETCODE rc = binary ? sOKAY : toText(hstmt, v);
    if (rc >= 0) rc = toSize(hstmt, &args[1], &count);
    if (rc < 0) return scalarFail(result, rc);
    const size_t unit = binary ? v->len : textOf(*v).size();
    if (unit != 0 && count > kMaxMade / unit) return scalarFail(result, eRANGE);
    const size_t total = unit * count;
    KIV_ASSERT(total <= kMaxMade);
    if (!binary) {
        char *p = newText(result, total, hstmt);
        if (p == nullptr) return 1;
        for (size_t i = 0; i < count && unit > 0; ++i) std::memcpy(p + i * unit, v->vt.cv, unit);
        return 0;
    }
    auto *p = kiv::tagNewArray<uint8_t>(madeTag(hstmt), total > 0 ? total : 1, PSP_MEM_PLAIN);
    if (p == nullptr) return scalarFail(result, eNOMEMORY);
    for (size_t i = 0; i < count && unit > 0; ++i) std::memcpy(p + i * unit, v->vt.pv, unit);
    kiv_valueInitWithStatusAndType(result, vsOKAY, v->type);
    result->vt.pv = p;
    result->len = total;
    return 0;
}

extern "C" int16_t fcnReplace(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    const KIV_VALUE &t = args[0];
    std::string_view text;
    KIV_RETCODE rc = sOKAY;
    // A large object counts one element.
    const bool clob = t.type == KIV_CLOB && t.elts <= 1;
    if (clob && t.status == vsNOVAL) {
        // Read without its bytes: they come from its column.
        rc = readClobForFunction(hstmt, t, &text);
    } else if (clob && t.status == vsOKAY) {
        text = t.vt.cv != nullptr ? std::string_view(t.vt.cv, strnlen(t.vt.cv, t.len)) : std::string_view();
    } else {
        rc = textOnly(t);
        if (rc >= 0) text = textOf(t);
    }
    if (rc >= 0) rc = textOnly(args[1]);
    if (rc >= 0) rc = textOnly(args[2]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view find = textOf(args[1]);
    const std::string_view with = textOf(args[2]);
    if (find.empty()) return textResult(result, text, hstmt);
    size_t hits = 0;
    for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, at + find.size())) ++hits;
    // The result's length, refused before it could overflow.
    const size_t kept = text.size() - hits * find.size();
    if (with.size() != 0 && hits > (kMaxMade - kept) / with.size()) return scalarFail(result, eRANGE);
    char *p = newText(result, kept + hits * with.size(), hstmt);
    if (p == nullptr) return 1;
    size_t from = 0;
    for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
        std::memcpy(p, text.data() + from, at - from);
        p += at - from;
        if (!with.empty()) std::memcpy(p, with.data(), with.size());
        p += with.size();
        from = at + find.size();
    }
    KIV_ASSERT(from <= text.size() && p + (text.size() - from) == result->vt.cv + result->len - 1);
    if (from < text.size()) std::memcpy(p, text.data() + from, text.size() - from);
    return 0;
}

extern "C" int16_t fcnSubstring(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    uint32_t start = 0;
    int64_t length = 0;
    bool huge = false;
    KIV_RETCODE rc = textOnly(args[0]);
    if (rc >= 0) rc = toSize(hstmt, &args[1], &start);
    if (rc >= 0 && !integerOf(hstmt, &args[2], &length, &huge)) rc = eSQL_FCNARG;
    if (rc < 0) return scalarFail(result, rc);
    // Start 0 and a length below -1 are range errors; -1 reads to the end.
    if (start == 0 || length < -1) return scalarFail(result, eRANGE);
    const std::string_view s = textOf(args[0]);
    if (start > s.size() + 1) return textResult(result, std::string_view(), hstmt);
    KIV_ASSERT(start - 1 <= s.size());
    const std::string_view tail = s.substr(start - 1);
    const size_t n = length == -1 ? tail.size() : std::min<size_t>(tail.size(), static_cast<uint64_t>(length));
    return textResult(result, tail.substr(0, n), hstmt);
}

extern "C" int16_t fcnTrim(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    uint32_t mode = 0;
    KIV_RETCODE rc = textOnly(args[0]);
    if (rc >= 0) rc = textOnly(args[1]);
    if (rc >= 0) rc = toSize(hstmt, &args[2], &mode);
    if (rc < 0) return scalarFail(result, rc);
    std::string_view s = textOf(args[0]);
    const std::string_view what = textOf(args[1]);
    // An empty second text has no byte to remove.
    if (!what.empty()) {
        const char c = what.front();
        if ((mode & 1u) != 0)
            while (!s.empty() && s.front() == c) s.remove_prefix(1);
        if ((mode & 2u) != 0)
            while (!s.empty() && s.back() == c) s.remove_suffix(1);
    }
    return textResult(result, s, hstmt);
}

extern "C" int16_t fcnUnicode(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    const KIV_RETCODE rc = textOnly(args[0]);
    if (rc < 0) return scalarFail(result, rc);
    const std::string_view s = textOf(args[0]);
    if (s.empty()) return intResult(result, 0);
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t more = 0;
    uint32_t cp = 0;
    if (lead < 0x80u) {
        cp = lead;
    } else if ((lead & 0xE0u) == 0xC0u) {
        cp = lead & 0x1Fu;
        more = 1;
    } else if ((lead & 0xF0u) == 0xE0u) {
        cp = lead & 0x0Fu;
        more = 2;
    } else if ((lead & 0xF8u) == 0xF0u) {
        cp = lead & 0x07u;
        more = 3;
    } else {
        return intResult(result, 0); // a continuation byte or no lead byte at all
    }
    // A sequence cut short (the text ends or a byte is no continuation
    // byte) gives the lead byte's bits alone.
    uint32_t whole = cp;
    for (size_t i = 1; i <= more; ++i) {
        const auto b = i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
        if ((b & 0xC0u) != 0x80u) return intResult(result, cp);
        whole = (whole << 6) | (b & 0x3Fu);
    }
    return intResult(result, whole);
}

extern "C" int16_t fcnDatabase(KIV_VALUE *result, KIV_VALUE *, KIV_STMT hstmt) {
    if (hstmt == nullptr || hstmt->hdbc == nullptr) return scalarFail(result, eSQL_FCNARG);
    const KIV_SQL hdbc = hstmt->hdbc;
    char list[kDbListSize];
    size_t n = 0;
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        const OPEN_DB &db = hdbc->dbs[i];
        if (db.hDb == nullptr || db.name == nullptr) continue;
        const size_t len = std::strlen(db.name);
        const size_t sep = n > 0 ? 1 : 0;
        // A name goes in only while the list stays within its room.
        if (n + sep + len > kDbListSize - 1) break;
        if (sep != 0) list[n++] = ',';
        std::memcpy(list + n, db.name, len);
        n += len;
    }
    return textResult(result, std::string_view(list, n), hstmt);
}

extern "C" int16_t fcnRowNumber(KIV_VALUE *result, KIV_VALUE *, KIV_STMT hstmt) {
    const auto *sxp = hstmt != nullptr ? static_cast<const STMT_EXEC *>(hstmt->execpkt) : nullptr;
    if (sxp == nullptr) return scalarFail(result, eSQL_ROWNUMBER);
    kiv_valueSetInt64(result, static_cast<int64_t>(sxp->totrows + 1));
    return 0;
}

extern "C" int16_t fcnTrimArray(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT hstmt) {
    KIV_VALUE count;
    kiv_valueInit(&count);
    const KIV_RETCODE rc = valConvert(&count, &args[1], KIV_UINT32, 0, madeTag(hstmt), hstmt);
    if (rc < 0) return scalarFail(result, rc);
    if (count.type != KIV_UINT32 || count.status != vsOKAY) return scalarFail(result, eSQL_FCNARG);
    const uint32_t keep = count.vt.u32v;
    if (keep == 0 || keep > args[0].elts) return scalarFail(result, eRANGE);
    // The first elements of the same storage.
    *result = args[0];
    result->elts = keep;
    return 0;
}

extern "C" int16_t fcnCardinality(KIV_VALUE *result, KIV_VALUE *args, KIV_STMT) {
    kiv_valueSetUInt32(result, args[0].elts);
    return 0;
}
