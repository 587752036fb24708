/*
 * param_assign.cpp - the conversion of a supplied parameter value to its
 * marker's compiled type (assignParameterData), the type rule that binding
 * and assignment apply first, and execute's reading of the bound
 * variables (stmtAssignBoundParams).
 *
 * A value is built aside and only then stored in the binding, so a
 * failure leaves the binding as it was. Its payload, when held by
 * reference, ends up in the binding's own buffer (see stmt_params.h).
 */
#include <cstring>

#include "base/types/convert.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/api/stmt_params.h"
#include "sql/diag/diagnostics.h"
#include "sql/values/value_ops.h"

namespace {

constexpr uint32_t kClassBinary = 0x6;
constexpr uint32_t kClassPseudo = 0xB;

uint32_t classOf(KIV_TYPE t) { return static_cast<uint32_t>(t) & 0xFu; }
bool isLargeObject(KIV_TYPE t) { return (static_cast<uint32_t>(t) & 0x1000u) != 0; }
// KIV_WCHAR and KIV_WVARCHAR: text in 4-byte units.
bool isNativeWide(KIV_TYPE t) { return t == KIV_WCHAR || t == KIV_WVARCHAR; }

[[noreturn]] void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info) {
    (void)errStmtExec(hstmt, rc, info); // unwinds to the frame the call runs in
    KIV_ASSERT_MSG(false, "a parameter value was converted outside a frame");
    std::abort();
}

// Bytes of a native wide text up to and including its 4-byte terminator,
// looked for within limit bytes (0: no limit).
size_t wideTextLength(const void *p, size_t limit) {
    const auto *u = static_cast<const uint8_t *>(p);
    for (size_t n = 0; limit == 0 || n + 4 <= limit; n += 4) {
        if (u[n] == 0 && u[n + 1] == 0 && u[n + 2] == 0 && u[n + 3] == 0) return n + 4;
    }
    return limit / 4 * 4;
}

// The bytes of the payload a value holds by reference, 0 for one held in
// the value itself.
size_t payloadSize(const KIV_VALUE &v) {
    if (v.status != vsOKAY || v.elts != 0 || v.vt.pv == nullptr) return 0;
    if (valIsNarrowText(v.type)) return strlen(v.vt.cv) + 1;
    if (classOf(v.type) == kClassBinary || isLargeObject(v.type) || isNativeWide(v.type)) return v.len;
    if (v.type == KIV_BCD) return sizeof(KIV_BCD_T);
    if (v.type == KIV_UUID) return sizeof(KIV_UUID_T);
    if (v.type == KIV_TIMESTAMPTZ) return sizeof(KIV_PACKED_TIMESTAMPTZ_T);
    return 0;
}

// Stores v in the binding, its payload copied into the binding's buffer
// (grown in stmthndltag: a new block is taken before the old one goes, so
// a failed allocation leaves the binding whole).
void keepValue(KIV_STMT hstmt, PAR_BINDING *par, KIV_VALUE v) {
    const size_t size = payloadSize(v);
    if (size > 0) {
        if (size > par->buflen || par->buf == nullptr) {
            void *grown = PSP_GET_MEM(size, hstmt->stmthndltag, PSP_MEM_PLAIN, nullptr);
            if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
            if (par->buf != nullptr) PSP_FREE_MEM(par->buf, hstmt->stmthndltag);
            par->buf = grown;
            par->buflen = size;
        }
        KIV_ASSERT(par->buflen >= size);
        memmove(par->buf, v.vt.pv, size);
        v.vt.pv = par->buf;
        if (valIsNarrowText(v.type)) {
            static_cast<char *>(par->buf)[size - 1] = '\0';
            v.len = size;
        }
    }
    v.tag = nullptr;
    par->val = v;
}

// Text of n bytes at p (0: up to its terminator) as a terminated text: in
// place when a terminator comes within the n bytes, else copied into
// scratch. *len receives its length with the terminator.
const char *terminatedText(KIV_STMT hstmt, const void *p, size_t n, PSP_MEMTAG scratch, size_t *len) {
    const auto *text = static_cast<const char *>(p);
    const size_t k = n == 0 ? strlen(text) : strnlen(text, n);
    *len = k + 1;
    if (n == 0 || k < n) return text;
    auto *copy = static_cast<char *>(PSP_GET_MEM(k + 1, scratch, PSP_MEM_PLAIN, nullptr));
    if (copy == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    memcpy(copy, text, k);
    copy[k] = '\0';
    return copy;
}

} // namespace

KIV_RETCODE paramCheckType(KIV_STMT hstmt, const PAR_BINDING *pPar, KIV_TYPE type, int64_t len) {
    KIV_ASSERT(hstmt != nullptr && pPar != nullptr);
    if (type == KIV_NOVAL || classOf(type) == kClassPseudo) return eSQL_PARMTYPE;
    const KIV_TYPE xtype = pPar->xtype;
    if (xtype != KIV_NOVAL && xtype != type && valTypeCheck(xtype, type) == KIV_NOVAL &&
        valTypeCheck(type, xtype) == KIV_NOVAL && b_convertVerify(type, xtype, nullptr) != sOKAY)
        return eSQL_PARMTYPE;
    if (len == KIV_PARAM_DATA_AT_EXEC) {
        if (!isLargeObject(xtype)) return eSQL_BLOBPARSONLY;
        if (hstmt->stype != sqlINSERT && hstmt->stype != sqlUPDATE) return eSQL_DATAATEXEC;
    }
    return sOKAY;
}

void assignParamValue(KIV_STMT hstmt, PAR_BINDING *pPar, KIV_TYPE type, const void *pval, int64_t len,
                      PSP_MEMTAG scratch) {
    KIV_ASSERT(hstmt != nullptr && pPar != nullptr && scratch != nullptr);
    const KIV_TYPE xtype = pPar->xtype;
    KIV_VALUE v;
    kiv_valueInit(&v);
    if (len == KIV_PARAM_NULL || len == KIV_PARAM_DATA_AT_EXEC) {
        // No payload: a NULL, or the large object's bytes that come later.
        // The whole value is replaced so no earlier value shows through.
        v.type = xtype != KIV_NOVAL ? xtype : type;
        v.status = len == KIV_PARAM_NULL ? vsNULL : vsNOVAL;
        v.len = static_cast<size_t>(len);
        pPar->val = v;
        return;
    }
    if (len < KIV_PARAM_NTS) raise(hstmt, eINVARG, "parameter length");
    KIV_ASSERT(len >= KIV_PARAM_NTS);
    const size_t given = len == KIV_PARAM_NTS ? 0 : static_cast<size_t>(len);
    KIV_TYPE src = type == KIV_BLOB ? KIV_BINARY : type == KIV_CLOB ? KIV_CHAR : type;
    const bool binary = classOf(src) == kClassBinary;
    if (pval == nullptr && !(binary && given == 0)) raise(hstmt, eSQL_NUMPAR, nullptr);
    static constexpr uint8_t kNoBytes[1] = {0};
    const void *data = pval != nullptr ? pval : kNoBytes;

    // The source's bytes: text up to its terminator (never past the given
    // length), native wide text up to its 4-byte terminator.
    size_t srcLen = given;
    if (valIsNarrowText(src)) {
        data = terminatedText(hstmt, data, given, scratch, &srcLen);
    } else if (isNativeWide(src) && given == 0) {
        srcLen = wideTextLength(data, 0);
    } else if (src == KIV_BCD) {
        srcLen = sizeof(KIV_BCD_T);
    } else if (src == KIV_UUID) {
        srcLen = sizeof(KIV_UUID_T);
    } else if (!binary && !isLargeObject(src) && !isNativeWide(src)) {
        srcLen = 0; // fixed width
    }

    if (xtype == KIV_NOVAL || xtype == src || (valIsNarrowText(xtype) && valIsNarrowText(src))) {
        // Text goes to a text marker whole: a comparison with a longer
        // text must not match a shorter one.
        if (isNativeWide(src)) {
            v.status = vsOKAY; // its bytes as they are (valAssign keeps none of wide text)
            v.type = src;
            v.len = srcLen;
            v.vt.pv = data;
        } else {
            valAssign(&v, src, data, srcLen);
        }
        keepValue(hstmt, pPar, v);
        return;
    }
    if (pPar->varlen == 0) pPar->varlen = valMaxLen(src, srcLen, xtype);
    KIV_SQL hdbc = hstmt->hdbc;
    const KIV_RETCODE rc =
        kiv_valueConvertFromBuffer(&v, xtype, pPar->varlen, data, src, srcLen, hdbc->opts.date_format,
                                   hdbc->opts.date_sep, hdbc->opts.time_format, hdbc->time_zone, scratch);
    if (rc < 0) raise(hstmt, rc, nullptr);
    // A value cut to the marker's length is accepted; another status is
    // recorded as such and the value kept.
    if (rc > 0 && rc != sTRUNCATE) (void)errStmtExec(hstmt, rc, nullptr); // a status: recorded, not unwound
    keepValue(hstmt, pPar, v);
}

void assignParameterData(KIV_STMT hstmt, PAR_BINDING *pPar, const void *pval, int64_t len) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    assignParamValue(hstmt, pPar, pPar->ptype, pval, len, hstmt->hdbc->temptag);
}

void stmtAssignBoundParams(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    const STMT_TYPE t = hstmt->stype;
    if (t != sqlSELECT && t != sqlINSERT && t != sqlUPDATE && t != sqlDELETE && t != sqlCALL) return;
    // A new execution: no data-at-execution parameter is current yet.
    hstmt->curpar = nullptr;
    hstmt->parmdata = 0;
    auto *params = static_cast<PAR_BINDING *>(hstmt->params);
    for (uint16_t i = 0; i < hstmt->nopars; ++i) {
        PAR_BINDING *par = &params[i];
        if (par->assigned) continue;
        // Only a CALL gives values back; an output marker of any other
        // statement would be read as no value at all. An output marker
        // passes no value in: an INOUT argument it stands for starts NULL,
        // not with the previous execution's output (whose memory that
        // execution's end gave back).
        if (par->partype == parOUTPUT && t == sqlCALL) {
            kiv_valueInitWithStatusAndType(&par->val, vsNULL, par->xtype != KIV_NOVAL ? par->xtype : par->ptype);
            continue;
        }
        // A marker without a value: never bound, never assigned, or bound
        // for output only.
        if (par->ptype == KIV_NOVAL || par->partype == parOUTPUT) raise(hstmt, eSQL_NUMPAR, par->name);
        int64_t len = par->plen != nullptr ? *par->plen : 0;
        if (len >= 0 && par->maxlen != 0) {
            // Never read past the bound variable: a length beyond it is
            // refused, a text without one ends at the variable's end.
            if (static_cast<uint64_t>(len) > par->maxlen) raise(hstmt, eINVARG, "parameter length beyond its variable");
            const bool text = valIsNarrowText(par->ptype) || par->ptype == KIV_CLOB || isNativeWide(par->ptype);
            if (len == 0 && text) len = static_cast<int64_t>(par->maxlen);
        } else if (len == KIV_PARAM_NTS && par->maxlen != 0 && valIsNarrowText(par->ptype)) {
            len = static_cast<int64_t>(par->maxlen);
        }
        assignParameterData(hstmt, par, par->pval, len);
    }
}
