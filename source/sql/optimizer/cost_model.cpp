// cost_model.cpp - the selectivity of a predicate as the optimizer asks for
// it (exprCost: statistics when the database has them and the values are
// constants, interpolation over the column type's range otherwise), the
// interpolation estimate itself, and the key-depth and page-read estimates
// the rule costs stand on.
#include <cmath>
#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/cost_model.h"
#include "sql/sql_eval.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace {

constexpr uint32_t kClassMask = 0xFu;
constexpr uint32_t kClassPseudo = 0xBu;
constexpr uint32_t kLobBit = 0x1000u;

uint32_t typeClass(uint32_t type) { return type & kClassMask; }
bool isPseudo(uint32_t type) { return typeClass(type) == kClassPseudo; }
// The pseudo types reuse bit 0x1000 (KIV_DEFAULT_AUTO ...): only a real
// type with it is a large object.
bool isLob(uint32_t type) { return (type & kLobBit) != 0 && !isPseudo(type); }

double clampUnit(double sel) {
    KIV_ASSERT(!std::isnan(sel));
    if (!(sel > 0.0)) return 0.0;
    return sel < 1.0 ? sel : 1.0;
}

// The column's type and declared length from the schema of its database;
// KIV_NOVAL and 0 when the table entry names nothing the schema holds (a
// virtual table), so that the estimates fall back to their defaults. The
// length counts the value and one more: characters and the terminator for
// text (a text column itself holds 4 bytes a character), bytes and one
// for binary data.
struct ColumnShape {
    KIV_TYPE type = KIV_NOVAL;
    uint32_t declLen = 0;
};

ColumnShape columnShape(const PARSE_STATE *psp, const TABLE_ACCESS *trp, uint16_t colNdx) {
    ColumnShape shape;
    KIV_SQL hdbc = psp->hdbc;
    if (hdbc == nullptr || trp->dbno >= hdbc->nodbs || hdbc->dbs[trp->dbno].hDb == nullptr) return shape;
    SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[trp->dbno].hDb->sch, trp->tblNdx);
    SCH_COL_INFO_C col = tbl != nullptr ? sch_get_col_by_index(tbl, colNdx) : nullptr;
    if (col == nullptr) return shape;
    shape.type = sch_col_data_type(col);
    const uint32_t len = sch_col_length(col);
    if (typeClass(shape.type) == 8 && len > 0) shape.declLen = (len - 1u) / 4u + 1u;
    if (typeClass(shape.type) == 6) shape.declLen = len + 1u;
    return shape;
}

// The number of distinct values a column of this shape is assumed to hold
// in a table of R rows; never below 1, so that 1 / D stays a fraction.
double distinctEstimate(const ColumnShape &col, double R) {
    double cap = R;
    switch (col.type) {
        case KIV_BOOL:
            return 2.0;
        case KIV_INT8:
            cap = 127.0;
            break;
        case KIV_INT16:
            cap = 32767.0;
            break;
        case KIV_INT32:
            cap = 2147483647.0;
            break;
        case KIV_INT64:
            cap = 9223372036854775807.0;
            break;
        case KIV_UINT8:
            cap = 255.0;
            break;
        case KIV_UINT16:
            cap = 65535.0;
            break;
        case KIV_UINT32:
            cap = 4294967295.0;
            break;
        case KIV_DATE:
            cap = 36500.0;
            break;
        case KIV_TIME:
        case KIV_TIMETZ:
            cap = 86400.0;
            break;
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
            if (col.declLen <= 4) cap = col.declLen == 4 ? 1000.0 : col.declLen == 3 ? 250.0 : 52.0;
            break;
        case KIV_BINARY:
        case KIV_VARBINARY:
            if (col.declLen <= 4) cap = col.declLen == 4 ? 16777216.0 : col.declLen == 3 ? 65536.0 : 256.0;
            break;
        default:
            break;
    }
    const double d = cap < R ? cap : R;
    return d >= 1.0 ? d : 1.0;
}

// Where a value's bytes are, as columnValToDouble reads them.
const void *valueBytes(const KIV_VALUE *v) {
    const KIV_TYPE t = v->type;
    if (typeClass(t) == 8) return v->vt.cv; // text of every kind, held as UTF-8
    if (typeClass(t) == 6 || isLob(t)) return v->vt.pv;
    if (t == KIV_BCD) return v->vt.bcd;
    if (t == KIV_UUID) return v->vt.uuid;
    if (t == KIV_TIMESTAMPTZ) return v->vt.tszv;
    return &v->vt;
}

// A constant a range estimate can place: present, a scalar, no pseudo value.
bool isPlaceable(const KIV_VALUE *v) {
    return v != nullptr && v->status == vsOKAY && v->elts == 0 && !isPseudo(v->type) && v->type != KIV_NOVAL;
}

// The double a value operation left in v; false when it failed or gave no
// finite number.
bool finiteResult(const KIV_VALUE *v, const EEE_DATA &eee, double *out) {
    if (v == nullptr || eee.stat != sOKAY || v->status != vsOKAY) return false;
    if (kiv_valueGetDouble(v, out) != sOKAY) return false;
    return std::isfinite(*out);
}

// The selectivity of a range predicate by interpolation between the
// column's least and greatest value: 0.5 when the range has no width or
// any step fails.
double rangeSelectivity(OP_CODE op, const ColumnShape &col, double R, const KIV_VALUE *loval, const KIV_VALUE *hival,
                        double D, PARSE_STATE *psp) {
    if (op == OP_NE) return clampUnit(1.0 - 1.0 / D); // the range plays no part
    const KIV_BCD_ROUNDING_MODE mode = psp->hdbc->opts.roundingMode;
    EEE_DATA eee{sOKAY, nullptr, psp->parsetag};
    KIV_VALUE lo, hi, vmin, vmax, width, diff, sel;
    for (KIV_VALUE *v : {&lo, &hi, &vmin, &vmax, &width, &diff, &sel}) kiv_valueInit(v);
    if (col.type == KIV_ROWID) {
        kiv_valueSetDouble(&vmin, 0.0);
        kiv_valueSetDouble(&vmax, R);
    } else {
        kiv_valueTypeMin(&vmin, col.type);
        kiv_valueTypeMax(&vmax, col.type);
    }
    double w = 0.0;
    if (!finiteResult(eeeSubVal(&vmax, &vmin, mode, &width, &eee), eee, &w) || !(w > 0.0)) return 0.5;
    columnValToDouble(&lo, loval->type, valueBytes(loval));
    columnValToDouble(&hi, hival->type, valueBytes(hival));

    const KIV_VALUE *num = nullptr;
    switch (op) {
        case OP_LT:
        case OP_LE:
            num = eeeSubVal(&lo, &vmin, mode, &diff, &eee);
            break;
        case OP_GT:
        case OP_GE:
            num = eeeSubVal(&vmax, &lo, mode, &diff, &eee);
            break;
        default:
            KIV_ASSERT(op == OP_BETWEEN || op == OP_NOTBETWEEN);
            num = eeeSubVal(&hi, &lo, mode, &diff, &eee);
            break;
    }
    double s = 0.0;
    if (num == nullptr || eee.stat != sOKAY || !finiteResult(eeeDivVal(&diff, &width, mode, &sel, &eee), eee, &s))
        return 0.5;
    s = clampUnit(s);
    return op == OP_NOTBETWEEN ? 1.0 - s : s;
}

// The literal characters a LIKE pattern starts with before its first
// wildcard (an escape and the character after it count as one); -1 when
// the pattern starts with a wildcard or has none.
int32_t literalPrefix(const char *pattern, char esc, char wildAll, char wildOne) {
    int32_t n = 0;
    for (const char *p = pattern; *p != '\0'; ++p, ++n) {
        if (esc != 0 && *p == esc) {
            if (p[1] == '\0') return -1; // a faulty pattern: execution reports it
            ++p;
            continue;
        }
        if (*p == wildAll || *p == wildOne) return n > 0 ? n : -1;
    }
    return -1;
}

double likeSelectivity(char esc, const KIV_VALUE *pattern, double D, const PARSE_STATE *psp) {
    const double base = 1.0 / D;
    if (pattern == nullptr || pattern->status != vsOKAY || !valIsNarrowText(pattern->type) || pattern->elts != 0 ||
        pattern->vt.cv == nullptr)
        return base;
    const KIV_SQL_OPTIONS &opts = psp->hdbc->opts;
    const int32_t n = literalPrefix(pattern->vt.cv, esc, opts.wildAll, opts.wildOne);
    if (n <= 0) return base;
    const double prefix = std::pow(ZSQL_COST_LETTERS, -static_cast<double>(n));
    return prefix > base ? prefix : base;
}

} // namespace

double calculateDepth(double norows) {
    KIV_ASSERT(norows >= 0.0);
    return std::log((norows + 1.0) * 0.5) / ZSQL_COST_LN_FANOUT + 1.0;
}

double pageReadEstimate(const TABLE_ACCESS *ti, double totrows, double norows) {
    (void)ti; // the estimate reads only the counts
    KIV_ASSERT(totrows >= 0.0 && norows >= 0.0);
    if (!(totrows > 0.0)) return 0.0;
    const double b = norows * ZSQL_COST_ROWS_PER_PAGE + 1.0;
    const double P = totrows * ZSQL_COST_ROWS_PER_PAGE + 1.0;
    const double m = norows < P ? norows : P;
    return (m - b) * (1.0 - norows / totrows) + b;
}

void columnValToDouble(KIV_VALUE *val, KIV_TYPE type, const void *ptr) {
    KIV_ASSERT(val != nullptr);
    double d = 0.0;
    const uint32_t cls = typeClass(type);
    if (ptr == nullptr) {
        d = 0.0;
    } else if (type == KIV_ROWID) {
        KIV_ROWID_T rid = 0;
        memcpy(&rid, ptr, sizeof rid);
        d = static_cast<double>(rid);
    } else if (type == KIV_BOOL) {
        KIV_BOOL_T b{};
        memcpy(&b, ptr, sizeof b);
        d = b ? 1.0 : 0.0;
    } else if (type == KIV_TIMESTAMP || type == KIV_TIMESTAMPTZ) {
        // The day, as the type's range is in days.
        KIV_PACKED_DATE_T day = 0;
        memcpy(&day, ptr, sizeof day);
        d = day;
    } else if (type == KIV_TIMETZ) {
        KIV_PACKED_TIME_T t = 0;
        memcpy(&t, ptr, sizeof t);
        d = t;
    } else if (cls >= 1 && cls <= 5) {
        KIV_VALUE tmp;
        kiv_valueInit(&tmp);
        valAssign(&tmp, type, ptr, 0);
        if (kiv_valueGetDouble(&tmp, &d) != sOKAY || !std::isfinite(d)) d = *static_cast<const uint8_t *>(ptr);
    } else {
        d = *static_cast<const uint8_t *>(ptr);
    }
    kiv_valueSetDouble(val, d);
}

const KIV_VALUE *getParamValue(PARSE_STATE *psp, const KIV_VALUE *val) {
    KIV_ASSERT(psp != nullptr);
    if (val == nullptr || val->type != KIV_PARAMREF || psp->hstmt == nullptr) return val;
    KIV_STMT s = psp->hstmt;
    const int16_t n = val->vt.i16v;
    if (n < 0 || n >= s->nopars || s->params == nullptr) return val;
    const PAR_BINDING &par = static_cast<const PAR_BINDING *>(s->params)[n];
    // A bound variable's value is in val only from the moment execute
    // reads it until the execution ends; a value still to come at
    // execution (a length below -1) is not there at all.
    const bool read = par.assigned || (s->op_flags & ZSQL_OPF_BOUNDREAD) != 0;
    if (!read || static_cast<int64_t>(par.val.len) < -1) return val;
    auto *copy = kiv::tagNew<KIV_VALUE>(psp->parsetag);
    if (copy == nullptr) return val;
    kiv_valueInit(copy);
    if (valCopy(copy, &par.val, psp->parsetag) != sOKAY) return val;
    return copy;
}

double intrpBasedCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                      const KIV_VALUE *hival, PARSE_STATE *psp) {
    KIV_ASSERT(psp != nullptr && psp->hdbc != nullptr && trp != nullptr);
    const ColumnShape col = columnShape(psp, trp, colNdx);
    const double R = static_cast<double>(trp->norows);
    const double D = distinctEstimate(col, R);
    KIV_ASSERT(D >= 1.0);
    switch (op) {
        case OP_EQ:
        case OP_STAREQ:
        case OP_IS:
            return 1.0 / D;
        case OP_NOTIS:
            return 1.0 - 1.0 / D;
        case OP_LIKE:
            return clampUnit(likeSelectivity(esc, loval, D, psp));
        case OP_NOTLIKE:
            return 1.0 - clampUnit(likeSelectivity(esc, loval, D, psp));
        case OP_IN:
        case OP_NOTIN: {
            if (loval == nullptr) return 0.5;
            // n operands: the column and n - 1 values. NOT IN lets through
            // what IN does not, so both count the same values.
            const double values = loval->vt.u16v > 0 ? loval->vt.u16v - 1.0 : 0.0;
            const double in = clampUnit(values / D);
            return op == OP_IN ? in : 1.0 - in;
        }
        case OP_NE:
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
        case OP_BETWEEN:
        case OP_NOTBETWEEN:
            if (!isPlaceable(loval) || !isPlaceable(hival)) return 0.5;
            return rangeSelectivity(op, col, R, loval, hival, D, psp);
        default:
            return 0.5;
    }
}

double exprCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                const KIV_VALUE *hival, SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr && trp != nullptr);
    PARSE_STATE *psp = sdp->psp;
    KIV_SQL hdbc = psp->hdbc;
    KIV_ASSERT(hdbc != nullptr);
    const bool isList = op == OP_IN || op == OP_NOTIN;
    loval = getParamValue(psp, loval);
    if (!isList) hival = getParamValue(psp, hival); // a list's values stay as written

    // The values the estimate compares with: the list's for IN, else the
    // one or two bounds.
    bool anyLob = false;
    bool allConstant = true;
    auto look = [&](const KIV_VALUE *v) {
        if (v == nullptr) return;
        anyLob = anyLob || isLob(v->type);
        allConstant = allConstant && !isLob(v->type) && !isPseudo(v->type);
    };
    if (isList) {
        const uint16_t n = loval != nullptr ? loval->vt.u16v : 0;
        if (hival != nullptr)
            for (uint16_t i = 0; i + 1 < n; ++i) look(&hival[i]);
    } else {
        look(loval);
        look(hival);
    }

    const bool hasStats = trp->dbno < hdbc->nodbs && hdbc->dbs[trp->dbno].pStats != nullptr;
    const KIV_TYPE type = columnShape(psp, trp, colNdx).type;
    const bool statsColumn = hasStats && type != KIV_ROWID && !isLob(type);
    if (statsColumn && !anyLob && psp->hstmt != nullptr) psp->hstmt->op_flags |= ZSQL_OPF_REPLAN;
    if (statsColumn && allConstant) return statsBasedCost(op, esc, trp, colNdx, loval, hival, psp);
    return intrpBasedCost(op, esc, trp, colNdx, loval, hival, psp);
}
