/*
 * sql_wire_values.cpp - values on the wire for the SQL request server
 * (sql_server.h): result values and value lists, the generated-key report,
 * parameter blocks with the bindings they make, and procedure arguments.
 *
 * A result value is its null flag (int16, 1 for NULL and nothing more),
 * its type (uint32) and its bytes by type; a type the writer does not carry
 * (wide texts, large objects, arrays) sends nothing after the type. Values
 * with a time zone travel as a parameter block carries them: time and zone,
 * or date, time and zone.
 *
 * Bindings: a parameter record keeps the value the binding points at, so an
 * execution with the same type as the one before only replaces the value;
 * a record whose type changes, whose own buffer must grow or go, or that is
 * new, is bound again.
 */
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_log.h"
#include "psp/tag_new.h"
#include "tfs/sql/sql_server.h"
#include "transport/conn/transport.h"

namespace {

using namespace kiv::tfssql;

// Parameter numbers a block may name; the parser allows no more markers.
constexpr uint16_t kMaxParams = 32767;

std::atomic<uint64_t> bindCount{0};

void consoleLine(const char *fmt, ...) PSP_PRINTF_LIKE(1, 2);
void consoleLine(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    (void)psp_printfV(fmt, ap); // what the console took is not needed
    va_end(ap);
}

// The operator's console learns of a type the server cannot read, as the
// exchange ends.
void sayInvalidType(uint32_t type) { consoleLine("Invalid type: %d\n", static_cast<int32_t>(type)); }

bool isVariable(KIV_TYPE t) {
    switch (t) {
        case KIV_BINARY:
        case KIV_CHAR:
        case KIV_WCHAR:
        case KIV_VARBINARY:
        case KIV_VARCHAR:
        case KIV_WVARCHAR:
            return true;
        default:
            return false;
    }
}

// What a value of type t occupies inline (0 for a type the block does not
// carry).
uint32_t fixedSize(KIV_TYPE t) {
    switch (t) {
        case KIV_INT8:
        case KIV_BOOL:
        case KIV_UINT8:
            return 1;
        case KIV_INT16:
        case KIV_UINT16:
            return 2;
        case KIV_INT32:
        case KIV_DATE:
        case KIV_TIME:
        case KIV_UINT32:
        case KIV_FLOAT:
            return 4;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_ROWID:
        case KIV_DOUBLE:
        case KIV_TIMESTAMP:
        case KIV_TIMETZ:
            return 8;
        case KIV_TIMESTAMPTZ:
            return 12;
        case KIV_BCD:
            return sizeof(KIV_BCD_T);
        case KIV_UUID:
            return sizeof(KIV_UUID_T);
        default:
            return 0;
    }
}

// Reads one fixed-size value of type t into v. The caller checked that t
// has a fixed size.
KIV_RETCODE readFixed(TX_CONN conn, KIV_TYPE t, PARAM_VALUE *v) {
    switch (t) {
        case KIV_INT8:
        case KIV_BOOL:
            return tl_getParamInt8(conn, &v->i8);
        case KIV_UINT8:
            return tl_getParamUInt8(conn, &v->u8);
        case KIV_INT16:
            return tl_getParamInt16(conn, &v->i16);
        case KIV_UINT16:
            return tl_getParamUInt16(conn, &v->u16);
        case KIV_INT32:
        case KIV_DATE:
        case KIV_TIME:
            return tl_getParamInt32(conn, &v->i32);
        case KIV_UINT32:
            return tl_getParamUInt32(conn, &v->u32);
        case KIV_FLOAT:
            return tl_getParamFloat32(conn, &v->f);
        case KIV_INT64:
            return tl_getParamInt64(conn, &v->i64);
        case KIV_UINT64:
        case KIV_ROWID:
            return tl_getParamUInt64(conn, &v->u64);
        case KIV_DOUBLE:
            return tl_getParamFloat64(conn, &v->d);
        case KIV_TIMESTAMP:
            KIV_TRY(tl_getParamUInt32(conn, &v->ts.date));
            return tl_getParamUInt32(conn, &v->ts.time);
        case KIV_TIMETZ:
            KIV_TRY(tl_getParamUInt32(conn, &v->tmz.time));
            return tl_getParamInt16(conn, &v->tmz.tz);
        case KIV_TIMESTAMPTZ:
            KIV_TRY(tl_getParamUInt32(conn, &v->tsz.date));
            KIV_TRY(tl_getParamUInt32(conn, &v->tsz.time));
            return tl_getParamInt16(conn, &v->tsz.tz);
        case KIV_BCD:
            return tl_getParamBytes(conn, &v->bcd, sizeof v->bcd);
        case KIV_UUID:
            return tl_getParamUUID(conn, &v->uuid);
        default:
            KIV_ASSERT(false);
            return eSYS_ERROR;
    }
}

// A variable-length value: a string (bytes and a terminator, *len counting
// the terminator) or length-prefixed bytes, into a new buffer on tag.
KIV_RETCODE readVariable(TX_CONN conn, KIV_TYPE t, PSP_MEMTAG tag, uint8_t **bytes, uint32_t *len) {
    *bytes = nullptr;
    *len = 0;
    if (t == KIV_CHAR || t == KIV_VARCHAR) {
        char *text = nullptr;
        KIV_TRY(tl_getParamString(conn, &text, tag));
        if (text == nullptr) return sOKAY; // a NULL string: an empty text
        *bytes = reinterpret_cast<uint8_t *>(text);
        *len = static_cast<uint32_t>(std::strlen(text)) + 1;
        return sOKAY;
    }
    uint32_t n = 0;
    KIV_TRY(tl_getParamUInt32(conn, &n));
    if (n > tl_getMaxParamLength()) return eTX_NETREAD; // a length no peer of ours sends
    if (n == 0) return sOKAY;
    // Read in pieces, so a length the peer does not back with bytes costs
    // no more memory than what came.
    uint32_t have = 0;
    uint32_t cap = 0;
    uint8_t *buf = nullptr;
    while (have < n) {
        const uint32_t want = n - have < 65536 ? n - have : 65536;
        if (have + want > cap) {
            const uint32_t grown = have + want > cap * 2 ? have + want : (cap * 2 < n ? cap * 2 : n);
            auto *next = kiv::tagNewArray<uint8_t>(tag, grown, PSP_MEM_PLAIN);
            if (next == nullptr) return eNOMEMORY;
            if (have != 0) std::memcpy(next, buf, have);
            if (buf != nullptr) PSP_FREE_MEM(buf, tag);
            buf = next;
            cap = grown;
        }
        KIV_TRY(tl_getParamBytes(conn, buf + have, want));
        have += want;
    }
    *bytes = buf;
    *len = n;
    return sOKAY;
}

PARAM_INFO *recordOf(STMT_CTX *s, uint16_t parno, KIV_RETCODE *rc) {
    *rc = sOKAY;
    if (parno == 0) {
        *rc = eSQL_PARNUMBER;
        return nullptr;
    }
    if (parno > s->nopars) { // initApplyParameter: grow the array to the number
        auto *grown = kiv::tagNewArray<PARAM_INFO *>(PSP_TAG_GLOBAL, parno);
        if (grown == nullptr) {
            *rc = eNOMEMORY;
            return nullptr;
        }
        if (s->nopars != 0) std::memcpy(grown, s->params, s->nopars * sizeof *grown);
        if (s->params != nullptr) PSP_FREE_MEM(s->params, PSP_TAG_GLOBAL);
        s->params = grown;
        s->nopars = parno;
    }
    PARAM_INFO *&p = s->params[parno - 1];
    if (p == nullptr) {
        p = kiv::tagNew<PARAM_INFO>(PSP_TAG_GLOBAL);
        if (p == nullptr) *rc = eNOMEMORY;
    }
    return p;
}

void dropBuffer(PARAM_INFO *p) {
    if (p->size != 0 && p->vt.buf != nullptr) PSP_FREE_MEM(p->vt.buf, PSP_TAG_GLOBAL);
    if (p->size != 0) p->vt = PARAM_VALUE{};
    p->size = 0;
}

KIV_RETCODE bind(STMT_CTX *s, uint16_t parno, PAR_TYPE mode, KIV_TYPE bindType, PARAM_INFO *p, uint64_t bufSize) {
    void *data = p->size != 0 ? static_cast<void *>(p->vt.buf) : static_cast<void *>(&p->vt);
    size_t maxlen = static_cast<size_t>(bufSize);
    if (p->size > maxlen) maxlen = p->size;
    bindCount.fetch_add(1, std::memory_order_relaxed);
    const KIV_RETCODE rc = kiv_stmtBindParameter(s->hStmt, parno, mode, bindType, data, maxlen, &p->len);
    // A binding that failed leaves none: the next value binds again.
    if (rc < 0) p->type = static_cast<KIV_TYPE>(0);
    return rc;
}

// applyParameter: value (fixed) or bytes/len (variable, on the request's
// tag) for type t; at execution when atExec.
KIV_RETCODE applyParameter(STMT_CTX *s, uint16_t parno, PAR_TYPE mode, KIV_TYPE t, const PARAM_VALUE &value,
                           const uint8_t *bytes, uint32_t len, bool atExec, uint64_t bufSize) {
    KIV_RETCODE rc = sOKAY;
    PARAM_INFO *p = recordOf(s, parno, &rc);
    if (p == nullptr) return rc;
    bool renew = p->type != t;
    p->type = t;
    KIV_TYPE bindType = t;
    if (atExec) {
        p->len = KIV_PARAM_DATA_AT_EXEC;
        bindType = t == KIV_CLOB ? KIV_CHAR : t == KIV_WCLOB ? KIV_WCHAR : KIV_BINARY;
        if (p->size != 0) {
            dropBuffer(p);
            renew = true;
        }
    } else if (!isVariable(t)) {
        if (p->size != 0) {
            dropBuffer(p);
            renew = true;
        }
        p->vt = value;
        p->len = 0;
    } else {
        // Texts bind as KIV_CHAR, bytes as KIV_BINARY.
        bindType = (t == KIV_CHAR || t == KIV_VARCHAR) ? KIV_CHAR : t == KIV_WVARCHAR ? KIV_WCHAR : KIV_BINARY;
        const uint64_t want = bufSize > len ? bufSize : len;
        if (want == 0) {
            if (p->size != 0) {
                dropBuffer(p);
                renew = true;
            }
            p->len = 0;
        } else {
            if (want > UINT32_MAX) return eINVARG;
            if (p->size < want) {
                auto *buf = kiv::tagNewArray<uint8_t>(PSP_TAG_GLOBAL, static_cast<uint32_t>(want), PSP_MEM_PLAIN);
                if (buf == nullptr) return eNOMEMORY;
                dropBuffer(p);
                p->vt.buf = buf;
                p->size = static_cast<uint32_t>(want);
                renew = true;
            }
            if (len != 0) std::memcpy(p->vt.buf, bytes, len);
            p->len = len;
        }
    }
    if (!renew) return sOKAY;
    return bind(s, parno, mode, bindType, p, bufSize);
}

// A NULL value: a new record is bound as an input of the marker's declared
// type; an existing one only gets the NULL indicator.
KIV_RETCODE applyNull(STMT_CTX *s, uint16_t parno) {
    KIV_RETCODE rc = sOKAY;
    const bool isNew = parno == 0 || parno > s->nopars || s->params[parno - 1] == nullptr ||
                       s->params[parno - 1]->type == static_cast<KIV_TYPE>(0);
    PARAM_INFO *p = recordOf(s, parno, &rc);
    if (p == nullptr) return rc;
    p->len = KIV_PARAM_NULL;
    if (!isNew) return sOKAY;
    PAR_TYPE mode = parINPUT;
    KIV_TYPE declared = KIV_NOVAL;
    size_t varlen = 0;
    int16_t nullable = 0;
    KIV_TRY(kiv_stmtGetParameterDescr(s->hStmt, parno, &mode, &declared, &varlen, &nullable));
    dropBuffer(p);
    p->type = declared;
    return bind(s, parno, parINPUT, declared, p, 0);
}

} // namespace

namespace kiv::tfssql {

uint64_t sqlBindCount() { return bindCount.load(std::memory_order_relaxed); }

KIV_RETCODE sendColumn(TX_CONN conn, const KIV_VALUE *v) {
    if (v->status == vsNULL) return tl_putParamInt16(conn, 1);
    KIV_TRY(tl_putParamInt16(conn, 0));
    KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(v->type)));
    if (v->elts != 0) return sOKAY; // arrays are not carried
    const KIV_COLUMN &c = v->vt;
    switch (v->type) {
        case KIV_INT8:
        case KIV_BOOL:
        case KIV_UINT8:
            return tl_putParamUInt8(conn, c.u8v);
        case KIV_INT16:
            return tl_putParamInt16(conn, c.i16v);
        case KIV_UINT16:
            return tl_putParamUInt16(conn, c.u16v);
        case KIV_INT32:
            return tl_putParamInt32(conn, c.i32v);
        case KIV_UINT32:
        case KIV_DATE:
        case KIV_TIME:
            return tl_putParamUInt32(conn, c.u32v);
        case KIV_INT64:
            return tl_putParamInt64(conn, c.i64v);
        case KIV_UINT64:
        case KIV_ROWID:
            return tl_putParamUInt64(conn, c.u64v);
        case KIV_FLOAT:
            return tl_putParamFloat32(conn, c.fv);
        case KIV_DOUBLE:
            return tl_putParamFloat64(conn, c.dv);
        case KIV_TIMESTAMP:
            KIV_TRY(tl_putParamUInt32(conn, c.tsv.date));
            return tl_putParamUInt32(conn, c.tsv.time);
        case KIV_TIMETZ:
            KIV_TRY(tl_putParamUInt32(conn, c.tmzv.time));
            return tl_putParamInt16(conn, c.tmzv.tz);
        case KIV_TIMESTAMPTZ: {
            const KIV_PACKED_TIMESTAMPTZ_T zero{};
            const KIV_PACKED_TIMESTAMPTZ_T *t = c.tszv != nullptr ? c.tszv : &zero;
            KIV_TRY(tl_putParamUInt32(conn, t->date));
            KIV_TRY(tl_putParamUInt32(conn, t->time));
            return tl_putParamInt16(conn, t->tz);
        }
        case KIV_BCD: {
            const KIV_BCD_T zero{};
            return tl_putParamBCD(conn, c.bcd != nullptr ? c.bcd : &zero);
        }
        case KIV_UUID: {
            const KIV_UUID_T zero{};
            return tl_putParamUUID(conn, c.uuid != nullptr ? c.uuid : &zero);
        }
        case KIV_CHAR:
        case KIV_VARCHAR:
            return tl_putParamStringWithLength(conn, c.cv != nullptr ? c.cv : "");
        case KIV_BINARY:
        case KIV_VARBINARY: {
            const size_t n = c.pv != nullptr ? v->len : 0;
            if (n > UINT32_MAX) return eINVARG;
            KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(n)));
            return n == 0 ? sOKAY : tl_putParamBytes(conn, c.pv, static_cast<uint32_t>(n));
        }
        default:
            return sOKAY; // wide texts, large objects, no value: the type alone
    }
}

KIV_RETCODE return_kivValues(TX_CONN conn, const KIV_VALUE *vals, uint16_t n) {
    if (vals == nullptr) n = 0;
    KIV_TRY(tl_putParamUInt16(conn, n));
    for (uint16_t i = 0; i < n; ++i) KIV_TRY(sendColumn(conn, &vals[i]));
    return sOKAY;
}

KIV_RETCODE sendGeneratedKeys(TX_CONN conn, const KIV_GENKEY_T *gk) {
    const uint32_t n = gk->pRowIds != nullptr ? gk->numRowIds : 0;
    KIV_TRY(tl_putParamUInt32(conn, n));
    if (n == 0) return sOKAY;
    KIV_TRY(tl_putParamInt32(conn, gk->columnId));
    KIV_TRY(tl_putParamStringWithLength(conn, gk->columnName));
    for (uint32_t i = 0; i < n; ++i) KIV_TRY(tl_putParamUInt64(conn, gk->pRowIds[i]));
    return sOKAY;
}

KIV_RETCODE getParameters(TX_CONN conn, STMT_CTX *s, KIV_RETCODE *result) {
    uint16_t count = 0;
    KIV_TRY(tl_getParamUInt16(conn, &count));
    if (count != 0 && s == nullptr && *result == sOKAY) *result = eINVHANDLE;
    // The tag for variable-length values is made when the first one comes:
    // a block of numbers, the common case, takes nothing from the
    // process-wide allocator that every connection's requests share.
    PSP_MEMTAG tag = nullptr;
    KIV_RETCODE rc = sOKAY;
    for (uint16_t i = 0; i < count && rc == sOKAY; ++i) {
        uint16_t parno = 0;
        uint32_t mode = 0;
        int16_t isNull = 0;
        uint64_t bufSize = 0;
        uint32_t type = 0;
        if ((rc = tl_getParamUInt16(conn, &parno)) != sOKAY) break;
        if ((rc = tl_getParamUInt32(conn, &mode)) != sOKAY) break;
        if ((rc = tl_getParamInt16(conn, &isNull)) != sOKAY) break;
        if (mode != parINPUT && (rc = tl_getParamUInt64(conn, &bufSize)) != sOKAY) break;
        if ((rc = tl_getParamUInt32(conn, &type)) != sOKAY) break;
        const auto t = static_cast<KIV_TYPE>(type);
        const bool atExec = t == KIV_BLOB || t == KIV_CLOB;
        if (!atExec && fixedSize(t) == 0 && !isVariable(t)) {
            sayInvalidType(type);
            rc = eSYS_ERROR;
            break;
        }
        PARAM_VALUE value;
        std::memset(&value, 0, sizeof value); // a 1-byte value leaves the rest zero
        uint8_t *bytes = nullptr;
        uint32_t len = 0;
        if (isNull == 0 && !atExec) {
            if (isVariable(t)) {
                if (tag == nullptr && psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__,
                                                         __LINE__) != sOKAY) {
                    rc = eNOMEMORY;
                    break;
                }
                rc = readVariable(conn, t, tag, &bytes, &len);
            } else
                rc = readFixed(conn, t, &value);
            if (rc != sOKAY) break;
        }
        if (*result != sOKAY) continue; // read on, bind nothing more
        if (parno == 0 || parno > kMaxParams) {
            *result = eSQL_PARNUMBER;
            continue;
        }
        const KIV_RETCODE bound =
            isNull != 0 ? applyNull(s, parno)
                        : applyParameter(s, parno, static_cast<PAR_TYPE>(mode), t, value, bytes, len, atExec, bufSize);
        if (bound < 0) *result = bound;
        if (bytes != nullptr) PSP_FREE_MEM(bytes, tag);
    }
    if (tag != nullptr) PSP_FREE_TAG(tag);
    return rc;
}

void releaseBindings(STMT_CTX *s) {
    for (uint16_t i = 0; i < s->nopars; ++i) {
        PARAM_INFO *p = s->params[i];
        if (p == nullptr) continue;
        dropBuffer(p);
        PSP_FREE_MEM(p, PSP_TAG_GLOBAL);
    }
    if (s->params != nullptr) PSP_FREE_MEM(s->params, PSP_TAG_GLOBAL);
    s->params = nullptr;
    s->nopars = 0;
}

KIV_RETCODE getProcArgs(TX_CONN conn, PSP_MEMTAG tag, uint16_t n, KIV_VALUE *args) {
    for (uint16_t i = 0; i < n; ++i) {
        KIV_VALUE &v = args[i];
        v = KIV_VALUE{};
        int16_t isNull = 0;
        uint32_t type = 0;
        KIV_TRY(tl_getParamInt16(conn, &isNull));
        KIV_TRY(tl_getParamUInt32(conn, &type));
        const auto t = static_cast<KIV_TYPE>(type);
        // The time-zone types and the large objects are not carried here;
        // after an argument that cannot be read the rest cannot be found.
        const bool fixed = fixedSize(t) != 0 && t != KIV_TIMETZ && t != KIV_TIMESTAMPTZ;
        if (!fixed && !isVariable(t)) {
            sayInvalidType(type);
            return eSYS_ERROR;
        }
        v.type = t;
        v.tag = tag;
        if (isNull != 0) {
            v.status = vsNULL;
            continue;
        }
        v.status = vsOKAY;
        if (isVariable(t)) {
            uint8_t *bytes = nullptr;
            uint32_t len = 0;
            KIV_TRY(readVariable(conn, t, tag, &bytes, &len));
            if (bytes == nullptr && (t == KIV_CHAR || t == KIV_VARCHAR)) {
                bytes = reinterpret_cast<uint8_t *>(kiv::tagStrdup(tag, ""));
                if (bytes == nullptr) return eNOMEMORY;
                len = 1;
            }
            v.vt.pv = bytes;
            v.len = len;
            continue;
        }
        PARAM_VALUE value;
        std::memset(&value, 0, sizeof value);
        KIV_TRY(readFixed(conn, t, &value));
        switch (t) {
            case KIV_BCD: {
                auto *b = kiv::tagNew<KIV_BCD_T>(tag);
                if (b == nullptr) return eNOMEMORY;
                *b = value.bcd;
                v.vt.bcd = b;
                v.len = sizeof *b;
                break;
            }
            case KIV_UUID: {
                auto *u = kiv::tagNew<KIV_UUID_T>(tag);
                if (u == nullptr) return eNOMEMORY;
                *u = value.uuid;
                v.vt.uuid = u;
                break;
            }
            default:
                static_assert(sizeof v.vt == 8);
                std::memcpy(&v.vt, &value, sizeof v.vt);
                break;
        }
    }
    return sOKAY;
}

} // namespace kiv::tfssql
