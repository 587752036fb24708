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
#include <strings.h>

#include <cstdarg>

#include "ddl/catalog/cat_generate.h"
#include "base/types/datetime.h"
#include "ddl/actions/ddl_action_util.h"
#include "ddl/actions/ddl_actions.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "base/types/value.h"

namespace {

using kiv::ddl::failed;
using kiv::ddl::sameName;

constexpr KIV_DOM_INDEX kDomainGrowth = 10;
constexpr KIV_DRAWER kNoDrawer = KIV_NO_DRAWER;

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
        case KIV_INT8:
            return 1;
        case KIV_INT16:
            return 2;
        case KIV_INT32:
            return 3;
        case KIV_INT64:
            return 4;
        default:
            return 0;
    }
}

int unsignedRank(KIV_TYPE t) {
    switch (t) {
        case KIV_UINT8:
            return 1;
        case KIV_UINT16:
            return 2;
        case KIV_UINT32:
            return 3;
        case KIV_UINT64:
            return 4;
        default:
            return 0;
    }
}

bool notNegative(const KIV_VALUE *v) {
    switch (v->type) {
        case KIV_INT8:
            return v->vt.i8v >= 0;
        case KIV_INT16:
            return v->vt.i16v >= 0;
        case KIV_INT32:
            return v->vt.i32v >= 0;
        case KIV_INT64:
            return v->vt.i64v >= 0;
        default:
            return false;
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
        case KIV_TIMESTAMPTZ:
            return false;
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
        case KIV_BLOB:
            return vt == KIV_BINARY;
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_VARCHAR:
        case KIV_WVARCHAR_UTF8:
        case KIV_CLOB:
            return vt == KIV_CHAR;
        case KIV_WVARCHAR:
        case KIV_WCLOB:
            return vt == KIV_CHAR || vt == KIV_WCHAR;
        default:
            return true;
    }
}

// The CURRENT marker a date or time type takes, or KIV_NOVAL.
KIV_TYPE currentMarker(KIV_TYPE t) {
    switch (t) {
        case KIV_DATE:
            return KIV_DEFAULT_CURRDATE;
        case KIV_TIME:
        case KIV_TIMETZ:
            return KIV_DEFAULT_CURRTIME;
        case KIV_TIMESTAMP:
        case KIV_TIMESTAMPTZ:
            return KIV_DEFAULT_CURRTIMESTAMP;
        default:
            return KIV_NOVAL;
    }
}

// ---- declaring a type ---------------------------------------------------------------

// Sets a domain's type as declared: a character length is kept as written
// (prec, the declared length plus 1), not as a column stores it; a column
// declared with the domain takes it as a column of that type would (4 bytes
// a character and the terminator), which the schema works out.
KIV_RETCODE declareType(KIV_DDL ddl, SCH_TYPE_INFO ti, const DATA_TYPE *pType) {
    const KIV_TYPE type = pType->type;
    const uint32_t cls = kiv::typeClass(type);
    KIV_TRY(sch_type_set_data_type(ti, type, ddlUnicode(ddl)));
    if ((cls == kiv::kClassBool || cls == kiv::kClassInt || cls == kiv::kClassFloat) && pType->elts != 0)
        KIV_TRY(sch_type_set_elems(ti, pType->elts));
    const bool sized = ((cls == kiv::kClassBinary || cls == kiv::kClassChar) && !kiv::isLob(type)) ||
                       cls == kiv::kClassDecimal || (cls == kiv::kClassDateTime && type != KIV_DATE);
    if (!sized) return sOKAY;
    KIV_TRY(sch_type_set_length(ti, pType->prec));
    if (cls == kiv::kClassDecimal) KIV_TRY(sch_type_set_scale(ti, pType->scale));
    return sOKAY;
}

// Takes a domain out of the schema again unless the creation completes, so
// that a failing step leaves no half-made domain behind (also when a raise
// unwinds past it).
class DomainUndo {
  public:
    explicit DomainUndo(SCH_DOMAIN_INFO dom) : dom_(dom) {}
    ~DomainUndo() {
        if (dom_ != nullptr) {
            const KIV_RETCODE rc = sch_dom_drop(dom_); // an unused domain always goes
            KIV_ASSERT(rc == sOKAY);
            (void)rc;
        }
    }
    DomainUndo(const DomainUndo &) = delete;
    DomainUndo &operator=(const DomainUndo &) = delete;
    void keep() { dom_ = nullptr; }

  private:
    SCH_DOMAIN_INFO dom_;
};

// The slot for a new domain: the first empty one (a dropped domain's), else
// a new one at the end, for which the array grows by kDomainGrowth.
KIV_RETCODE domainSlot(SCH_INFO sch, KIV_DOM_INDEX *out) {
    KIV_DOM_INDEX ndx = 0;
    while (ndx < sch->next_domain && sch->domains[ndx] != nullptr) ++ndx;
    if (ndx == sch->next_domain) {
        if (sch->next_domain > UINT16_MAX - kDomainGrowth) return eRANGE;
        KIV_TRY(sch_set_next_domain(sch, static_cast<KIV_DOM_INDEX>(sch->next_domain + kDomainGrowth)));
    }
    KIV_ASSERT(ndx < sch->next_domain && sch->domains[ndx] == nullptr);
    *out = ndx;
    return sOKAY;
}

SCH_DOMAIN_INFO findDomain(KIV_DDL_C ddl, const char *name) {
    SCH_INFO_C sch = ddl->sch;
    if (sch == nullptr || sch->domains == nullptr) return nullptr;
    for (KIV_DOM_INDEX d = 0; d < sch->next_domain; ++d)
        if (sch->domains[d] != nullptr && sameName(sch->domains[d]->name, name)) return sch->domains[d];
    return nullptr;
}

// A column this statement added goes again, and then rc is raised with
// its name: the core refused it, or failed writing its default into the
// rows stored before.
void dropAddedColumn(KIV_DDL ddl, SCH_COL_INFO col, KIV_RETCODE rc, const YYTOKPOS *pos) {
    // The drop frees the column's name: raise with a copy.
    const char *colname = ddlStrdup(ddl, ddl->parsetag, col->name);
    ddlDropColumn(ddl, colname, pos); // raises its own failure
    (void)DDL_RAISE(ddl, rc, colname, pos);
}

} // namespace

namespace kiv::ddl {

KIV_RETCODE parseDateTime(KIV_DDL ddl, KIV_TYPE t, const char *text, KIV_VALUE *v) {
    KIV_COLUMN parsed{};
    size_t len = 0;
    KIV_RETCODE rc = sOKAY;
    switch (t) {
        case KIV_DATE:
            rc = kiv_dateFromString(text, ddl->dateFormat, &parsed.dtv);
            break;
        case KIV_TIME:
            rc = kiv_timeFromString(text, &parsed.tmv);
            break;
        case KIV_TIMETZ:
            rc = kiv_timetzFromString(text, &parsed.tmzv);
            break;
        case KIV_TIMESTAMP:
            rc = kiv_timestampFromString(text, ddl->dateFormat, &parsed.tsv);
            break;
        case KIV_TIMESTAMPTZ: {
            auto *ts = static_cast<KIV_PACKED_TIMESTAMPTZ_T *>(ddlGetMem(ddl, ddl->parsetag, sizeof *parsed.tszv));
            rc = kiv_timestamptzFromString(text, ddl->dateFormat, ts);
            parsed.tszv = ts;
            len = sizeof *ts;
            break;
        }
        default:
            return eDDL_INVDEF;
    }
    if (rc < 0) return rc;
    v->type = t;
    v->elts = 0;
    v->len = len;
    v->vt = parsed;
    return sOKAY;
}

} // namespace kiv::ddl

extern "C" {

void ddlValidateDefault(KIV_DDL ddl, SCH_TYPE_INFO_C pi, const char *name, KIV_VALUE *pDefVal, const YYTOKPOS *pos) {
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
        (void)failed(ddl, kiv::ddl::parseDateTime(ddl, t, pDefVal->vt.cv != nullptr ? pDefVal->vt.cv : "", pDefVal),
                     name, pos);
        return;
    }
    if (!acceptsOther(t, pDefVal)) (void)DDL_RAISE(ddl, eDDL_INVDEF, name, pos);
}

void ddlCreateDomain(KIV_DDL ddl, const char *name, const DATA_TYPE *pTypedef, KIV_VALUE *pDefault,
                     const char *checkstr, const DISP_SPEC *pDisplay, const YYTOKPOS *pos) {
    if (ddl->sch == nullptr) {
        ddlCreateDatabaseEx(ddl, ddl->dbname, pos);
        if (ddl->sch == nullptr) return;
    }
    SCH_INFO sch = ddl->sch;
    KIV_DOM_INDEX ndx = 0;
    SCH_DOMAIN_INFO dom = nullptr;
    if (failed(ddl, domainSlot(sch, &ndx), name, pos) || failed(ddl, sch_dom_create(sch, ndx, &dom), name, pos)) return;
    // The count is of the domains in the schema (the catalog and its loader
    // rely on it), and it is raised at once so that the undo below, which
    // takes a failed domain out again, lowers it again.
    if (failed(ddl, sch_set_num_domains(sch, static_cast<KIV_DOM_INDEX>(sch->num_domains + 1)), name, pos)) return;
    DomainUndo undo(dom);
    if (failed(ddl, sch_dom_set_name(dom, name), name, pos) ||
        failed(ddl, declareType(ddl, &dom->type, pTypedef), name, pos))
        return;
    if (pDefault != nullptr) {
        ddlValidateDefault(ddl, &dom->type, name, pDefault, pos);
        if (pDefault->status == vsNULL) {
            if (failed(ddl, sch_dom_set_default(dom, nullptr), name, pos)) return;
        } else {
            DefaultText text(ddl);
            if (failed(ddl, text.print(pDefault), name, pos) ||
                failed(ddl, sch_dom_set_default(dom, text.text()), name, pos))
                return;
        }
    }
    if (checkstr != nullptr && failed(ddl, sch_type_set_check_str(&dom->type, checkstr), name, pos)) return;
    if (pDisplay != nullptr) {
        if (failed(ddl, sch_dom_set_width(dom, pDisplay->width), name, pos) ||
            failed(ddl, sch_dom_set_format(dom, pDisplay->format), name, pos))
            return;
    }
    undo.keep();
    ddl->stype = ddlCRDOMAIN;
    KIV_ASSERT(dom->ndx == ndx && dom->sch == sch && sch->domains[ndx] == dom && sch->num_domains <= sch->next_domain);
}

void ddlAddColumnAsDomain(KIV_DDL ddl, const char *name, const char *domname, const YYTOKPOS *pos) {
    KIV_ASSERT(ddl->curTab != nullptr && ddl->curTab->ti != nullptr);
    SCH_DOMAIN_INFO dom = findDomain(ddl, domname);
    if (dom == nullptr) {
        (void)DDL_RAISE(ddl, eDDL_BADDATATYPE, domname, pos);
        return;
    }
    SCH_COL_INFO col = AddColumn(ddl, name, pos);
    if (col == nullptr) return;
    // The column is the current one also when a later step fails.
    ddl->curCol = col;
    if (failed(ddl, sch_col_set_domain(col, dom->ndx), name, pos)) return;
    KIV_ASSERT(col->domain == dom);
    if (kiv::isLob(dom->type.type)) {
        const KIV_DRAWER d = AddDrawer(ddl, col->ndx, KIV_DRAWER_BLOB, pos);
        if (d == kNoDrawer || failed(ddl, sch_col_set_blob_drawer(col, d), name, pos)) return;
    }
    if (ddl->alter_db) (void)failed(ddl, sch_tbl_finalize(ddl->curTab->ti, ddlUnicode(ddl)), name, pos);
}

void ddlSetColumnDefault(KIV_DDL ddl, KIV_VALUE *pDefVal, const YYTOKPOS *pos) {
    // A DEFAULT clause follows its column, of the current table.
    KIV_ASSERT(ddl->curCol != nullptr && ddl->curTab != nullptr && ddl->curCol->table == ddl->curTab->ti);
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
    // Rows already stored lack the new column: the core either refuses a
    // default for them (checkRows) or writes it into each (fillColumn),
    // once the column has it. The callbacks are called directly, so that
    // the column can be taken out before their code is raised.
    const DDL_DYNAMIC_FCNS *fcns = ddl->stype != ddlALTCOLUMN ? ddl->dynamicFcns : nullptr;
    if (fcns != nullptr && fcns->checkRows != nullptr) {
        const KIV_RETCODE rc = fcns->checkRows(ddl->db, tbl);
        if (rc != sOKAY) {
            dropAddedColumn(ddl, col, rc, pos);
            return;
        }
    }
    DefaultText text(ddl);
    if (failed(ddl, text.print(pDefVal), col->name, pos) ||
        failed(ddl, sch_col_set_default(col, text.text()), col->name, pos))
        return;
    if (ddlFinalizeTable(ddl, ddl->curTab) != sOKAY) return; // raised its own failure
    if (fcns != nullptr && fcns->fillColumn != nullptr && !ddl->curTab->newTable) {
        const KIV_RETCODE rc = fcns->fillColumn(ddl->db, col);
        if (rc != sOKAY) dropAddedColumn(ddl, col, rc, pos);
    }
}

} // extern "C"
