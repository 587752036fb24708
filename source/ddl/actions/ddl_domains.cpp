// ddl_domains.cpp - the DDL actions for domains and default values: CREATE
// DOMAIN, a column declared with a domain, the check of a default against
// the type it is given for (with the CURRENT and AUTO markers and text
// defaults of date and time types), and DEFAULT of a column.
//
// A default reaches the schema as text: it is checked here, printed in the
// form the schema's default parser reads (catPrintDefaultValue) and handed
// to the schema's setter, which parses it again by the column's or the
// domain's type and keeps its own copy of the text.
//
// As in ddl_schema_actions.cpp, each routine returns right after a raise.
#include <cstdarg>

#include "cat_generate.h"
#include "datetime.h"
#include "ddl_actions.h"
#include "psp.h"
#include "psp_format.h"
#include "value.h"

namespace {

bool failed(KIV_DDL ddl, KIV_RETCODE rc, const char *info, const YYTOKPOS *pos) {
    if (rc == sOKAY) return false;
    (void)DDL_RAISE(ddl, rc, info, pos); // unwinds inside a statement
    return true;
}

// ---- the text of a default ------------------------------------------------------

// A default's text printed into the session tag. It starts as the empty
// text, so that an empty character default stays an empty text and is not
// taken for a missing one; it is freed when the holder goes, also when a
// raise unwinds past it.
class DefaultText {
public:
    explicit DefaultText(KIV_DDL ddl) : tag_(ddl->ddltag) {}
    ~DefaultText() {
        if (text_ != nullptr) PSP_FREE_MEM(text_, tag_);
    }
    DefaultText(const DefaultText &) = delete;
    DefaultText &operator=(const DefaultText &) = delete;

    KIV_RETCODE print(const KIV_VALUE *v) {
        text_ = psp_makeStrVA(__FILE__, __LINE__, tag_, "%s", "");
        if (text_ == nullptr) return eNOMEMORY;
        return catPrintDefaultValue(append, this, v);
    }
    const char *text() const { return text_; }

private:
    PSP_PRINTF_LIKE(2, 3) static KIV_RETCODE append(void *self, const char *format, ...) {
        auto *t = static_cast<DefaultText *>(self);
        va_list args;
        va_start(args, format);
        char *grown = psp_appendStrV(__FILE__, __LINE__, t->tag_, t->text_, format, args);
        va_end(args);
        if (grown == nullptr) return eNOMEMORY; // the text so far stays with the holder
        t->text_ = grown;
        return sOKAY;
    }

    PSP_MEMTAG tag_;
    char *text_ = nullptr;
};

// ---- checking a default against a type ---------------------------------------------

bool isCharValue(KIV_TYPE t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR || t == KIV_WVARCHAR || t == KIV_WCHAR_UTF8 ||
           t == KIV_WVARCHAR_UTF8;
}

// The rank of a signed integer type (1 to 4 for 8 to 64 bits), 0 for others.
int signedRank(KIV_TYPE t) {
    switch (t) {
    case KIV_INT8: return 1;
    case KIV_INT16: return 2;
    case KIV_INT32: return 3;
    case KIV_INT64: return 4;
    default: return 0;
    }
}

int unsignedRank(KIV_TYPE t) {
    switch (t) {
    case KIV_UINT8: return 1;
    case KIV_UINT16: return 2;
    case KIV_UINT32: return 3;
    case KIV_UINT64: return 4;
    default: return 0;
    }
}

bool notNegative(const KIV_VALUE *v) {
    switch (v->type) {
    case KIV_INT8: return v->vt.i8v >= 0;
    case KIV_INT16: return v->vt.i16v >= 0;
    case KIV_INT32: return v->vt.i32v >= 0;
    case KIV_INT64: return v->vt.i64v >= 0;
    default: return false;
    }
}

// Whether a default of another type than t suits a column or domain of type
// t (the text defaults of date and time types are handled by the caller):
// a narrower integer that the type holds whatever its value, a narrower
// signed integer of at least 0 for an unsigned type, any number for the
// floating and decimal types, plain bytes for binary types, narrower text
// for character types. Types not named here take any default.
bool acceptsOther(KIV_TYPE t, const KIV_VALUE *v) {
    const KIV_TYPE vt = v->type;
    switch (t) {
    case KIV_INT8:
    case KIV_BOOL:
    case KIV_ROWID:
    case KIV_CHAR:
    case KIV_UUID:
    case KIV_TIMESTAMPTZ: return false;
    case KIV_INT16:
    case KIV_INT32:
    case KIV_INT64: {
        // A signed type holds every integer of a smaller size, signed or not.
        const int rank = signedRank(t);
        const int s = signedRank(vt), u = unsignedRank(vt);
        return (s != 0 && s < rank) || (u != 0 && u < rank);
    }
    case KIV_UINT8:
    case KIV_UINT16:
    case KIV_UINT32:
    case KIV_UINT64: {
        const int rank = unsignedRank(t);
        const int s = signedRank(vt), u = unsignedRank(vt);
        return (u != 0 && u < rank) || (s != 0 && s <= rank && notNegative(v));
    }
    case KIV_FLOAT:
    case KIV_DOUBLE:
    case KIV_BCD: {
        const uint32_t c = kiv::typeClass(vt);
        return c == kiv::kClassInt || c == kiv::kClassFloat || c == kiv::kClassDecimal;
    }
    case KIV_BINARY:
    case KIV_VARBINARY:
    case KIV_BLOB: return vt == KIV_BINARY;
    case KIV_WCHAR:
    case KIV_WCHAR_UTF8:
    case KIV_VARCHAR:
    case KIV_WVARCHAR_UTF8:
    case KIV_CLOB: return vt == KIV_CHAR;
    case KIV_WVARCHAR:
    case KIV_WCLOB: return vt == KIV_CHAR || vt == KIV_WCHAR;
    default: return true;
    }
}

// Parses the text of v into type t (a date or time type); v takes the
// parsed value. The parser's code, else sOKAY.
KIV_RETCODE parseDateText(KIV_DDL ddl, KIV_TYPE t, KIV_VALUE *v) {
    const char *text = v->vt.cv != nullptr ? v->vt.cv : "";
    KIV_COLUMN parsed{};
    KIV_RETCODE rc = sOKAY;
    switch (t) {
    case KIV_DATE: rc = kiv_dateFromString(text, ddl->dateFormat, &parsed.dtv); break;
    case KIV_TIME: rc = kiv_timeFromString(text, &parsed.tmv); break;
    case KIV_TIMETZ: rc = kiv_timetzFromString(text, &parsed.tmzv); break;
    case KIV_TIMESTAMP: rc = kiv_timestampFromString(text, ddl->dateFormat, &parsed.tsv); break;
    default: return eDDL_INVDEF;
    }
    if (rc < 0) return rc;
    v->type = t;
    v->elts = 0;
    v->len = 0;
    v->vt = parsed;
    return sOKAY;
}

// The CURRENT marker a date or time type takes, or KIV_NOVAL.
KIV_TYPE currentMarker(KIV_TYPE t) {
    switch (t) {
    case KIV_DATE: return KIV_DEFAULT_CURRDATE;
    case KIV_TIME:
    case KIV_TIMETZ: return KIV_DEFAULT_CURRTIME;
    case KIV_TIMESTAMP:
    case KIV_TIMESTAMPTZ: return KIV_DEFAULT_CURRTIMESTAMP;
    default: return KIV_NOVAL;
    }
}

} // namespace

extern "C" {

KIV_EXPORT void ddlValidateDefault(KIV_DDL ddl, SCH_TYPE_INFO_C pi, const char *name, KIV_VALUE *pDefVal,
                                   const YYTOKPOS *pos) {
    if (pDefVal->status == vsNULL) return;
    const KIV_TYPE t = pi->type;
    const KIV_TYPE vt = pDefVal->type;
    if (vt == KIV_DEFAULT_AUTO) {
        if (t != KIV_ROWID && t != KIV_UUID) (void)DDL_RAISE(ddl, eDDL_DEFAUTO, name, pos);
        return;
    }
    if (vt == KIV_DEFAULT_CURRENT || vt == KIV_DEFAULT_CURRDATE || vt == KIV_DEFAULT_CURRTIME ||
        vt == KIV_DEFAULT_CURRTIMESTAMP) {
        const KIV_TYPE marker = currentMarker(t);
        if (marker == KIV_NOVAL || (vt != KIV_DEFAULT_CURRENT && vt != marker)) {
            (void)DDL_RAISE(ddl, eDDL_DEFCURRENT, name, pos);
            return;
        }
        pDefVal->type = marker;
        return;
    }
    if (vt == t) return;
    if (t == KIV_DATE || t == KIV_TIME || t == KIV_TIMETZ || t == KIV_TIMESTAMP) {
        if (!isCharValue(vt) || pDefVal->elts != 0) {
            (void)DDL_RAISE(ddl, eDDL_INVDEF, name, pos);
            return;
        }
        (void)failed(ddl, parseDateText(ddl, t, pDefVal), name, pos);
        return;
    }
    if (!acceptsOther(t, pDefVal)) (void)DDL_RAISE(ddl, eDDL_INVDEF, name, pos);
}

KIV_EXPORT void ddlSetColumnDefault(KIV_DDL ddl, KIV_VALUE *pDefVal, const YYTOKPOS *pos) {
    SCH_COL_INFO col = ddl->curCol;
    SCH_TBL_INFO tbl = col->table;
    ddlValidateDefault(ddl, sch_col_type_c(col), col->name, pDefVal, pos);
    if (pDefVal->status == vsNULL) {
        if (col->not_null) {
            (void)DDL_RAISE(ddl, eDDL_NULLCONFLICT, col->name, pos);
            return;
        }
        if (failed(ddl, sch_col_set_default(col, nullptr), col->name, pos)) return;
        (void)ddlFinalizeTable(ddl, ddl->curTab); // raises its own failure
        return;
    }
    // Rows already stored would lack the new column's default: a column
    // with a default goes only into an empty table. The callback is called
    // directly, so that the column can be taken out before its code is
    // raised.
    if (ddl->stype != ddlALTCOLUMN && ddl->dynamicFcns != nullptr && ddl->dynamicFcns->checkRows != nullptr) {
        const KIV_RETCODE rc = ddl->dynamicFcns->checkRows(ddl->db, tbl);
        if (rc != sOKAY) {
            // The drop frees the column's name: raise with a copy.
            const char *colname = ddlStrdup(ddl, ddl->parsetag, col->name);
            ddlDropColumn(ddl, colname, pos); // raises its own failure
            (void)DDL_RAISE(ddl, rc, colname, pos);
            return;
        }
    }
    DefaultText text(ddl);
    if (failed(ddl, text.print(pDefVal), col->name, pos) ||
        failed(ddl, sch_col_set_default(col, text.text()), col->name, pos))
        return;
    (void)ddlFinalizeTable(ddl, ddl->curTab); // raises its own failure
}

} // extern "C"
