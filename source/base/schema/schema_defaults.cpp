// schema_defaults.cpp - the default values of columns and domains.
//
// The default's text is kept next to its value; the value is parsed from the
// text by the type of the column or domain. "current_date", "current_time"
// and "current_timestamp" (and "auto" for a UUID) give a marker type in place
// of a value, which the core fills when it inserts a row; a row-id default can
// only be "auto", which leaves the value with no status. Payloads that do not
// fit in the value are allocated from the schema's tag.
#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/types/bcd.h"
#include "base/types/datetime.h"
#include "psp/psp.h"
#include "psp/psp_strutil.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "base/codec/uuid.h"
#include "psp/tag_new.h"

namespace {

KIV_RETCODE setDefaultBool(const char *text, KIV_VALUE *v) {
    if (strcasecmp(text, "true") == 0)
        v->vt.bv = KIV_TRUE;
    else if (strcasecmp(text, "false") == 0)
        v->vt.bv = KIV_FALSE;
    else
        return eBADCAT;
    return sOKAY;
}

KIV_RETCODE setDefaultSigned(const char *text, int64_t lo, int64_t hi, int64_t *out) {
    int64_t x = 0;
    if (psp_atoi64(text, &x) != sOKAY || x < lo || x > hi) return eBADCAT;
    *out = x;
    return sOKAY;
}

KIV_RETCODE setDefaultUnsigned(const char *text, uint64_t hi, uint64_t *out) {
    uint64_t x = 0;
    if (psp_atoui64(text, &x) != sOKAY || x > hi) return eBADCAT;
    *out = x;
    return sOKAY;
}

KIV_RETCODE setDefaultReal(const char *text, bool single, KIV_VALUE *v) {
    char *end = nullptr;
    errno = 0;
    const double d = strtod(text, &end);
    if (end == text) return eBADCAT;
    if (!single) {
        v->vt.dv = d;
        return sOKAY;
    }
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return eBADCAT;
    v->vt.fv = static_cast<float>(d);
    return sOKAY;
}

// A text's length counts its terminator; a large object's counts only its
// bytes, which are what a row stores (the copy keeps a terminator anyway).
KIV_RETCODE setDefaultChar(const char *text, bool largeObject, PSP_MEMTAG tag, KIV_VALUE *v) {
    const size_t n = strlen(text) + (largeObject ? 0 : 1);
    auto *copy = kiv::tagStrdup(tag, text);
    if (copy == nullptr) return eNOMEMORY;
    v->vt.cv = copy;
    v->len = n;
    return sOKAY;
}

KIV_RETCODE setDefaultDate(const char *text, KIV_VALUE *v) {
    if (strcasecmp(text, "current_date") == 0) {
        v->type = KIV_DEFAULT_CURRDATE;
        return sOKAY;
    }
    return dt_dateFromString(text, KIV_YYYYMMDD, &v->vt.dtv);
}

KIV_RETCODE setDefaultTime(const char *text, KIV_VALUE *v) {
    if (strcasecmp(text, "current_time") == 0) {
        v->type = KIV_DEFAULT_CURRTIME;
        return sOKAY;
    }
    const char *p = text;
    return convertStringToTimePortion(&p, &v->vt.tmv);
}

KIV_RETCODE setDefaultTimetz(const char *text, KIV_VALUE *v) {
    if (strcasecmp(text, "current_time") == 0) {
        v->type = KIV_DEFAULT_CURRTIME;
        return sOKAY;
    }
    return dt_timetzFromString(text, &v->vt.tmzv);
}

KIV_RETCODE setDefaultTimestamp(const char *text, KIV_VALUE *v) {
    if (strcasecmp(text, "current_timestamp") == 0) {
        v->type = KIV_DEFAULT_CURRTIMESTAMP;
        return sOKAY;
    }
    return dt_timestampFromString(text, KIV_YYYYMMDD, &v->vt.tsv);
}

// Parses a payload of type T into a block from the tag, freed again when the
// parse fails.
template <class T, class Parse>
KIV_RETCODE setBlock(const char *text, PSP_MEMTAG tag, KIV_VALUE *v, Parse parse) {
    auto *p = kiv::tagNew<T>(tag);
    if (p == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = parse(text, p);
    if (rc < 0) {
        PSP_FREE_MEM(p, tag);
        return rc;
    }
    v->vt.pv = p;
    return rc;
}

KIV_RETCODE setDefaultTimestamptz(const char *text, PSP_MEMTAG tag, KIV_VALUE *v) {
    if (strcasecmp(text, "current_timestamp") == 0) {
        v->type = KIV_DEFAULT_CURRTIMESTAMP;
        return sOKAY;
    }
    return setBlock<KIV_PACKED_TIMESTAMPTZ_T>(text, tag, v, [](const char *s, KIV_PACKED_TIMESTAMPTZ_T *x) {
        return dt_timestamptzFromString(s, KIV_YYYYMMDD, x);
    });
}

KIV_RETCODE setDefaultUUID(const char *text, PSP_MEMTAG tag, KIV_VALUE *v) {
    if (strcasecmp(text, "auto") == 0) {
        v->type = KIV_DEFAULT_AUTO;
        return sOKAY;
    }
    return setBlock<KIV_UUID_T>(text, tag, v, [](const char *s, KIV_UUID_T *x) { return kiv_uuidFromString(s, x); });
}

KIV_RETCODE setDefaultDecimal(const char *text, PSP_MEMTAG tag, KIV_VALUE *v) {
    const KIV_RETCODE rc =
        setBlock<KIV_BCD_T>(text, tag, v, [](const char *s, KIV_BCD_T *x) { return kiv_bcdFromString(s, x); });
    // A text the parser refuses is a bad catalog; a decimal that could not be
    // allocated is not.
    if (rc == eNOMEMORY) return rc;
    if (rc < 0) return eBADCAT;
    v->len = sizeof(KIV_BCD_T);
    return rc;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

KIV_RETCODE parseBinaryDefault(const char *text, PSP_MEMTAG tag, KIV_VALUE *v) {
    const size_t n = strlen(text);
    if (n % 2 != 0) return eBADCAT;
    for (size_t i = 0; i < n; ++i)
        if (hexDigit(text[i]) < 0) return eBADCAT;
    v->len = n / 2;
    if (n == 0) return sOKAY;
    auto *bytes = kiv::tagNewArray<uint8_t>(tag, n / 2, PSP_MEM_PLAIN);
    if (bytes == nullptr) {
        v->len = 0;
        return eNOMEMORY;
    }
    for (size_t i = 0; i < n / 2; ++i)
        bytes[i] = static_cast<uint8_t>(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
    v->vt.pv = bytes;
    return sOKAY;
}

KIV_RETCODE parseDefault(const char *text, KIV_TYPE type, PSP_MEMTAG tag, KIV_VALUE *v) {
    int64_t s = 0;
    uint64_t u = 0;
    switch (type) {
        case KIV_INT8:
            KIV_TRY(setDefaultSigned(text, INT8_MIN, INT8_MAX, &s));
            v->vt.i8v = static_cast<int8_t>(s);
            break;
        case KIV_INT16:
            KIV_TRY(setDefaultSigned(text, INT16_MIN, INT16_MAX, &s));
            v->vt.i16v = static_cast<int16_t>(s);
            break;
        case KIV_INT32:
            KIV_TRY(setDefaultSigned(text, INT32_MIN, INT32_MAX, &s));
            v->vt.i32v = static_cast<int32_t>(s);
            break;
        case KIV_UINT8:
            KIV_TRY(setDefaultUnsigned(text, UINT8_MAX, &u));
            v->vt.u8v = static_cast<uint8_t>(u);
            break;
        case KIV_UINT16:
            KIV_TRY(setDefaultUnsigned(text, UINT16_MAX, &u));
            v->vt.u16v = static_cast<uint16_t>(u);
            break;
        case KIV_UINT32:
            KIV_TRY(setDefaultUnsigned(text, UINT32_MAX, &u));
            v->vt.u32v = static_cast<uint32_t>(u);
            break;
        case KIV_INT64:
            return psp_atoi64(text, &v->vt.i64v);
        case KIV_UINT64:
            return psp_atoui64(text, &v->vt.u64v);
        case KIV_FLOAT:
            return setDefaultReal(text, true, v);
        case KIV_DOUBLE:
            return setDefaultReal(text, false, v);
        case KIV_BOOL:
            return setDefaultBool(text, v);
        case KIV_BCD:
            return setDefaultDecimal(text, tag, v);
        case KIV_DATE:
            return setDefaultDate(text, v);
        case KIV_TIME:
            return setDefaultTime(text, v);
        case KIV_TIMETZ:
            return setDefaultTimetz(text, v);
        case KIV_TIMESTAMP:
            return setDefaultTimestamp(text, v);
        case KIV_TIMESTAMPTZ:
            return setDefaultTimestamptz(text, tag, v);
        case KIV_UUID:
            return setDefaultUUID(text, tag, v);
        case KIV_ROWID:
            if (strcasecmp(text, "auto") != 0) return eBADCAT;
            v->status = vsNOVAL;
            break;
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
            return setDefaultChar(text, false, tag, v);
        case KIV_CLOB:
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            return setDefaultChar(text, true, tag, v);
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
            return parseBinaryDefault(text, tag, v);
        default:
            return eNOTIMPLEMENTED;
    }
    return sOKAY;
}

// The payload of a default that holds one: markers and row-id defaults have none.
void freeDefault(SCH_TYPE_INFO_C type, KIV_VALUE *def, PSP_MEMTAG tag) {
    if (def->status == vsOKAY && def->type == type->type && type->type_info != nullptr &&
        type->type_info->free_fcn != nullptr)
        type->type_info->free_fcn(def, tag);
}

// The common steps for columns and domains. The new value is parsed first
// and the text copied after it, so that any failure leaves the default as it
// was; only then is the previous payload freed.
KIV_RETCODE setDefault(SCH_TYPE_INFO_C type, PSP_MEMTAG tag, KIV_VALUE *def, char **defstr, const char *text) {
    KIV_VALUE nv{};
    KIV_RETCODE rc = sOKAY;
    if (text == nullptr) {
        nv.status = vsNULL;
    } else {
        nv.status = vsOKAY;
        nv.type = type->type;
        rc = parseDefault(text, type->type, tag, &nv);
        if (rc < 0) return rc; // the parsers free what they allocated
    }
    if (const KIV_RETCODE copied = sch_string_input(tag, defstr, text); copied != sOKAY) {
        freeDefault(type, &nv, tag);
        return copied;
    }
    freeDefault(type, def, tag);
    *def = nv;
    return rc;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE sch_col_set_default(SCH_COL_INFO col, const char *text) {
    if (col == nullptr) return eINVNULLARG;
    if (col->table == nullptr || col->table->sch == nullptr) return eBADCAT;
    return setDefault(kiv::schColType(col), col->table->sch->tag, &col->def, &col->defstr, text);
}

KIV_EXPORT KIV_RETCODE sch_dom_set_default(SCH_DOMAIN_INFO dom, const char *text) {
    if (dom == nullptr) return eINVNULLARG;
    if (dom->sch == nullptr) return eBADCAT;
    return setDefault(&dom->type, dom->sch->tag, &dom->def, &dom->defstr, text);
}

} // extern "C"
