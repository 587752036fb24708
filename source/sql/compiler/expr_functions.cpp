// expr_functions.cpp - function calls in expressions: the table of what
// the compiler knows of each built-in function (sscFcnFind), scalar calls
// (sscExprScalar), aggregates (sscExprAggregate) and calls by name
// (sscExprUDF): the system functions and the functions of the modules
// registered on the connection, whose check callback types a call
// (callUDFCheck). Stored functions come with the routine layer.
#include <strings.h>

#include <cstring>

#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/compiler/expr_compile.h"
#include "sql/values/scalar_fcns.h"

using namespace kiv::expr;

namespace {

constexpr uint32_t kChar = KIV_CHAR;
constexpr uint32_t kSmall = KIV_INT16;
constexpr uint32_t kInt = KIV_INT32;
constexpr uint32_t kBig = KIV_INT64;
constexpr uint32_t kDouble = KIV_DOUBLE;
constexpr uint32_t kBool = KIV_BOOL;

/* A module's aggregate is compiled as this code + its reference; the
 * codes run to kLastUdfAggregate, the last the function codes hold. */
constexpr uint32_t kFirstUdfAggregate = 2000;
constexpr uint32_t kLastUdfAggregate = 2047;

/* Scalar functions by code (row code - 1), then the aggregates by code -
 * FN_MIN. Result type 0 follows the (first) argument. A scalar function's
 * implementation is the evaluator's (scalarFcn). */
constexpr SQL_FCN_DEFN kScalars[] = {
    {FN_ABS, "abs", 1, "n", 0, 1, 0},
    {FN_ACOS, "acos", 1, "n", kDouble, 1, 0},
    {FN_AGE, "age", 1, "d", kInt, 0, 0},
    {FN_ASCII, "ascii", 1, "c", kSmall, 1, 0},
    {FN_ASIN, "asin", 1, "n", kDouble, 1, 0},
    {FN_ATAN, "atan", 1, "n", kDouble, 1, 0},
    {FN_ATAN2, "atan2", 2, "nn", kDouble, 1, 0},
    {FN_CEILING, "ceiling", 1, "n", 0, 1, 0},
    {FN_CHAR, "char", 1, "i", kChar, 1, 0},
    {FN_CHARLENGTH, "char_length", 1, "c", kInt, 1, 0},
    {FN_CONCAT, "concat", 2, "  ", kChar, 1, 0},
    {FN_COS, "cos", 1, "n", kDouble, 1, 0},
    {FN_COT, "cot", 1, "n", kDouble, 1, 0},
    {FN_CURDATE, "curdate", 0, "", KIV_DATE, 0, 0},
    {FN_CURTIME, "curtime", 0, "", KIV_TIME, 0, 0},
    {FN_CURTS, "curtimestamp", 0, "", KIV_TIMESTAMP, 0, 0},
    {FN_DATABASE, "database", 0, "", kChar, 0, 0},
    {FN_DAYOFMONTH, "dayofmonth", 1, "d", kSmall, 1, 0},
    {FN_DAYOFWEEK, "dayofweek", 1, "d", kSmall, 1, 0},
    {FN_DAYOFYEAR, "dayofyear", 1, "d", kSmall, 1, 0},
    {FN_DEGREES, "degrees", 1, "n", 0, 1, 0},
    {FN_EXP, "exp", 1, "n", kDouble, 1, 0},
    {FN_FLOOR, "floor", 1, "n", 0, 1, 0},
    {FN_HOUR, "hour", 1, "t", kSmall, 1, 0},
    {FN_IFNULL, "ifnull", 2, "  ", 0, 0, 0},
    {FN_INSSTR, "insstr", 4, "ciic", kChar, 1, 0},
    {FN_LCASE, "lcase", 1, "c", kChar, 1, 0},
    {FN_LEFT, "left", 2, "ci", kChar, 1, 0},
    {FN_LENGTH, "length", 1, "c", kInt, 1, 0},
    {FN_LOCATE, "locate", 3, "cci", kInt, 1, 0},
    {FN_LOG, "log", 1, "n", kDouble, 1, 0},
    {FN_LTRIM, "ltrim", 1, "c", kChar, 1, 0},
    {FN_MINUTE, "minute", 1, "t", kInt, 1, 0},
    {FN_MOD, "mod", 2, "nn", kInt, 1, 0},
    {FN_MONTH, "month", 1, "d", kSmall, 1, 0},
    {FN_OCTETLENGTH, "octet_length", 1, "c", kInt, 1, 0},
    {FN_PI, "pi", 0, "", kDouble, 1, 0},
    {FN_POSITION, "position", 2, "cc", kInt, 1, 0},
    {FN_POWER, "power", 2, "nn", kDouble, 1, 0},
    {FN_QUARTER, "quarter", 1, "d", kSmall, 1, 0},
    {FN_RADIANS, "radians", 1, "n", 0, 1, 0},
    {FN_RAND, "rand", 1, "i", kDouble, 0, 0},
    {FN_REPEAT, "repeat", 2, "ci", kChar, 1, 0},
    {FN_REPLACE, "replace", 3, "ccc", kChar, 1, 0},
    {FN_RIGHT, "right", 2, "ci", kChar, 1, 0},
    {FN_ROUND, "round", 1, "n", 0, 1, 0},
    {FN_ROWNUMBER, "rownumber", 0, "", kBig, 0, 0},
    {FN_RTRIM, "rtrim", 1, "c", kChar, 1, 0},
    {FN_SECOND, "second", 1, "t", kSmall, 1, 0},
    {FN_SIGN, "sign", 1, "n", kSmall, 1, 0},
    {FN_SIN, "sin", 1, "n", kDouble, 1, 0},
    {FN_SQRT, "sqrt", 1, "n", kDouble, 1, 0},
    {FN_SUBSTRING, "substring", 3, "cii", kChar, 1, 0},
    {FN_TAN, "tan", 1, "n", kDouble, 1, 0},
    {FN_TRIM, "trim", 3, "cci", kChar, 1, 0},
    {FN_TRUNCTIME, "trunctime", 2, "tc", 0, 1, 0},
    {FN_TYPEOF, "typeof", 1, " ", kChar, 1, 0},
    {FN_UCASE, "ucase", 1, "c", kChar, 1, 0},
    {FN_UNICODE, "unicode", 1, "c", kInt, 1, 0},
    {FN_WEEK, "week", 1, "d", kSmall, 1, 0},
    {FN_YEAR, "year", 1, "d", kSmall, 1, 0},
    {FN_TRIM_ARRAY, "trim_array", 2, "nn", 0, 0, 0},
    {FN_CARDINALITY, "cardinality", 1, "n", 0, 0, 0},
};

constexpr SQL_FCN_DEFN kAggregates[] = {
    {FN_MIN, "min", 1, " ", 0, 1, 0},
    {FN_MAX, "max", 1, " ", 0, 1, 0},
    {FN_EVERY, "every", 1, " ", kBool, 1, 0},
    {FN_ANY, "any", 1, " ", kBool, 1, 0},
    {FN_INVAR, "invar", 1, " ", 0, 1, 0},
    {FN_COUNT, "count", 1, " ", kBig, 1, 0},
    {FN_SUM, "sum", 1, "n", 0, 1, 1},
    {FN_AVG, "avg", 1, "n", kDouble, 1, 1},
    {FN_VAR_POP, "var_pop", 1, "n", kDouble, 1, 1},
    {FN_VAR_SAMP, "var_samp", 1, "n", kDouble, 1, 1},
    {FN_STDDEV_POP, "stddev_pop", 1, "n", kDouble, 1, 1},
    {FN_STDDEV_SAMP, "stddev_samp", 1, "n", kDouble, 1, 1},
};

constexpr bool tablesInOrder() {
    for (size_t i = 0; i < std::size(kScalars); ++i)
        if (kScalars[i].fcode != static_cast<FCN_CODE>(i + 1)) return false;
    for (size_t i = 0; i < std::size(kAggregates); ++i)
        if (kAggregates[i].fcode != static_cast<FCN_CODE>(FN_MIN + i)) return false;
    return std::size(kScalars) == FN_CARDINALITY && std::size(kAggregates) == FN_STDDEV_SAMP - FN_AGG;
}
static_assert(tablesInOrder(), "the function tables are indexed by code");

bool isNumericType(uint32_t t) {
    const uint32_t cls = typeClass(t);
    return t != 0 && (cls == typeClass(KIV_INT32) || cls == typeClass(KIV_DOUBLE) || cls == typeClass(KIV_BCD));
}

/* The room an aggregate keeps for its argument's values: the longest
 * value for text, binary data, UUIDs and decimals; 8 for the fixed-size
 * rest. */
uint64_t argLen(PARSE_STATE *psp, EXPR_PTR *arg) {
    const uint32_t t = arg->data_type;
    const uint32_t cls = typeClass(t);
    const bool lob = (t & 0x1000u) != 0;
    const bool varies =
        ((cls == typeClass(KIV_CHAR) || cls == typeClass(KIV_BINARY)) && !lob) || t == KIV_UUID || t == KIV_BCD;
    return varies ? sscExprMaxLen(arg, psp) : 8;
}

/* Every item of a list is a constant. */
bool allConstant(const EXPR_PTR &args) {
    for (const EXPR_LIST *item = args.type == X_LIST ? args.p.list : nullptr; item != nullptr; item = item->next)
        if (!isConstant(item->expr)) return false;
    return true;
}

/* Calls a deterministic function over constant arguments now, through the
 * implementation and the NULL rule the evaluator uses, so that a folded
 * call gives the value the call gives at run time. False when there is
 * nothing to fold: a result that is no value, or a
 * division by zero, which is left to the run, where it is raised only
 * when the value is stored. */
bool foldCall(PARSE_STATE *psp, const SQL_FCN_DEFN *fd, const EXPR_PTR &args, uint16_t nargs, EXPR_PTR *result) {
    const SCALAR_DEFN *impl = scalarFcn(fd->fcode);
    if (impl == nullptr || fd->determ == 0 || !allConstant(args)) return false;
    KIV_VALUE *vals = nargs > 0 ? kiv::tagNewArray<KIV_VALUE>(psp->parsetag, nargs) : nullptr;
    if (nargs > 0 && vals == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint16_t i = 0;
    for (const EXPR_LIST *item = args.type == X_LIST ? args.p.list : nullptr; item != nullptr; item = item->next)
        copyValue(psp, &vals[i++], &item->expr.p.leaf->val);
    KIV_VALUE res{};
    res.status = vsOKAY;
    if (scalarApply(impl, &res, vals, psp->hstmt) != 0) {
        const KIV_RETCODE rc = scalarErrorCode(&res);
        if (rc == eDIVBY0) return false;
        sscExprRaise(psp, rc, fd->name);
    }
    if (res.type == KIV_NOVAL || res.type == KIV_ZERODIV) return false;
    sscExprLeaf(OP_VALUE, &res, nullptr, result, psp);
    return true;
}

} // namespace

const SQL_FCN_DEFN *sscFcnFind(FCN_CODE fcode) {
    if (fcode >= FN_ABS && fcode <= FN_CARDINALITY) return &kScalars[fcode - FN_ABS];
    if (fcode >= FN_MIN && fcode <= FN_STDDEV_SAMP) return &kAggregates[fcode - FN_MIN];
    return nullptr;
}

void sscExprScalar(const FCN_TOK *fcn, EXPR_PTR *args, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(fcn != nullptr && result != nullptr && psp != nullptr);
    SELECT_DATA *sdp = currentBlock(psp);
    const EXPR_PTR list = isEmpty(args) ? emptyHandle() : *args;
    const uint16_t nargs = listCount(list);
    if (nargs != fcn->noitems) sscExprRaise(psp, eSQL_NUMFCNARGS, fcn->fname);
    const SQL_FCN_DEFN *fd = sscFcnFind(fcn->fcode);
    if (fd == nullptr || fd->fcode >= FN_AGG) sscExprRaise(psp, eSQL_NOPROC, fcn->fname);
    if (foldCall(psp, fd, list, nargs, result)) return;
    if (fd->fcode == FN_ROWNUMBER && (sdp == nullptr || sdp->stype != sqlSELECT))
        sscExprRaise(psp, eSQL_ROWNUMBER, nullptr);

    KIV_VALUE code;
    kiv_valueInit(&code);
    kiv_valueSetInt16(&code, static_cast<int16_t>(fd->fcode));
    EXPR_PTR argsCopy = list;
    EXPR_PTR r = emptyHandle();
    sscExprLeaf(OP_SCALAR, &code, &argsCopy, &r, psp);
    *result = r;
}

void sscExprAggregate(FCN_CODE fcode, int16_t distinct, EXPR_PTR *arg, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(result != nullptr && psp != nullptr);
    SELECT_DATA *sdp = currentBlock(psp);
    const SQL_FCN_DEFN *fd = sscFcnFind(fcode);
    // A module's aggregate: code kFirstUdfAggregate + its reference.
    const UDF_INFO *udf = nullptr;
    const auto code = static_cast<uint32_t>(fcode);
    if (code >= kFirstUdfAggregate && sdp != nullptr && code - kFirstUdfAggregate < sdp->noudfs)
        udf = &sdp->udfrefs[code - kFirstUdfAggregate];
    const char *name = fd != nullptr ? fd->name : udf != nullptr ? udf->name : nullptr;
    if (sdp == nullptr || inWhere(sdp)) sscExprRaise(psp, eSQL_WHERECALCS, name);
    const bool star = isEmpty(arg);
    if (star && fcode != FN_COUNT) sscExprRaise(psp, eSQL_FCNARG, "* only allowed with count()");
    if (!star && (arg->xflags & ZSQL_XF_AGGREGATE) != 0) sscExprRaise(psp, eSQL_NESTEDAGGS, name);
    if (udf == nullptr && (fd == nullptr || fcode < FN_MIN)) sscExprRaise(psp, eSQL_NOPROC, nullptr);

    // DISTINCT changes nothing for MIN and MAX.
    const bool dist = distinct != 0 && fcode != FN_MIN && fcode != FN_MAX;
    if (dist) ++sdp->nodistincts;

    const uint32_t argType = star ? 0 : arg->data_type;
    uint32_t type = 0;
    if (udf != nullptr) {
        // The module says what its aggregate gives.
        const auto *row = static_cast<const UDFLOADTABLE *>(udf->udf_entry);
        int16_t determ = 0;
        EXPR_LIST one{};
        one.item_count = 1;
        one.expr = *arg;
        EXPR_PTR list = emptyHandle();
        list.type = X_LIST;
        list.p.list = &one;
        type = callUDFCheck(row, udf->udf_ctx, &list, &determ, udf->name, psp);
    } else {
        if (fd->numeric != 0 && !isNumericType(argType)) sscExprRaise(psp, eTYPEMISMATCH, name);
        type = fd->rtype != 0 ? fd->rtype : argType;
        if (fcode == FN_SUM && typeClass(argType) == typeClass(KIV_INT32)) type = KIV_INT64;
    }
    if (type == 0) sscExprRaise(psp, eTYPEMISMATCH, name);

    if (sdp->nocalcs == sdp->maxcalcs) {
        // calcargs grows beside calcfcns, entry for entry.
        uint16_t fmax = sdp->maxcalcs;
        growFor(psp, sdp->calcfcns, fmax, sdp->nocalcs, 5);
        uint16_t amax = sdp->maxcalcs;
        growFor(psp, sdp->calcargs, amax, sdp->nocalcs, 5);
        sdp->maxcalcs = fmax;
    }
    if (sdp->nocalcs >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
    const uint16_t index = sdp->nocalcs++;
    CALC_INFO &ci = sdp->calcfcns[index];
    ci = CALC_INFO{};
    ci.fcode = static_cast<uint32_t>(fcode);
    ci.argxpos = 0;
    ci.distinct = dist ? 1 : 0;
    ci.type = argType;
    ci.len = star ? 8 : argLen(psp, arg);
    sdp->calcargs[index] = star ? emptyHandle() : *arg;
    sdp->flags = static_cast<uint16_t>(sdp->flags | ZSQL_SF_AGGREGATES);

    auto *leaf = parseNew<EXPR_LEAF>(psp);
    leaf->op = dist ? OP_AGGDIST : OP_AGG;
    leaf->expr = emptyHandle();
    kiv_valueInit(&leaf->val);
    kiv_valueSetInt16(&leaf->val, static_cast<int16_t>(index));
    EXPR_PTR r = emptyHandle();
    r.type = X_LEAF;
    r.p.leaf = leaf;
    r.data_type = type;
    r.xflags = ZSQL_XF_AGGREGATE;
    setDepth(psp, r, 0);
    *result = r;
    KIV_ASSERT(sscExprCheck(result));
}

namespace {

/* A call of a stored function (a routine with a return type), or of the
 * function being compiled by itself: OP_UDF over the arguments with a new
 * UDF_INFO reference of the routine; its type the routine's return type. */
void storedFunction(const char *dbname, const char *fname, int16_t distinct, EXPR_PTR *args, EXPR_PTR *result,
                    PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    const EXPR_PTR list = isEmpty(args) ? emptyHandle() : *args;
    const uint16_t nargs = listCount(list);
    const auto *self = static_cast<const PROC_DATA *>(psp->proc_c);
    PROC_ENTRY *pe = nullptr;
    uint32_t type = 0;
    uint16_t noargs = 0;
    int16_t determ = 0;
    if (self != nullptr && self->name != nullptr && strcasecmp(self->name, fname) == 0 && self->rettype != 0) {
        type = self->rettype;
        noargs = self->noargs;
    } else {
        // No user database open, or no routine of that name: unknown.
        if (psp->hstmt != nullptr) {
            const KIV_RETCODE rc = CheckSysTableForProc(psp->hstmt->hdbc, dbname, fname, nullptr);
            if (rc < 0 && rc != eDBNOTOPEN) sscExprRaise(psp, rc, fname);
            if (rc == sOKAY) pe = catLoadProc(psp->hstmt, dbname, fname);
        }
        if (pe == nullptr || pe->pDefn == nullptr || pe->pDefn->rtype == 0) sscExprRaise(psp, eSQL_NOPROC, fname);
        type = pe->pDefn->rtype;
        noargs = pe->pDefn->noargs;
        determ = pe->pDefn->determ;
    }
    if (distinct != 0) sscExprRaise(psp, eSQL_NOTUDFAGG, fname);
    if (nargs != noargs) sscExprRaise(psp, eSQL_NUMARGS, fname);
    if ((psp->phase & ZSQL_PH_CASE) != 0 && determ == 0) sscExprRaise(psp, eSQL_NOTDETERMINISTIC, fname);
    int16_t ref = 0;
    if (sdp != nullptr) {
        growFor(psp, sdp->udfrefs, sdp->maxudfs, sdp->noudfs, 5);
        if (sdp->noudfs >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
        ref = static_cast<int16_t>(sdp->noudfs++);
        UDF_INFO &u = sdp->udfrefs[ref];
        u = UDF_INFO{};
        u.name = kiv::tagStrdup(psp->parsetag, fname);
        if (u.name == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        u.determ = determ;
        u.c_based = 0;
        u.udfType = type;
        u.proc = pe;
    }
    KIV_VALUE refv;
    kiv_valueInit(&refv);
    kiv_valueSetInt16(&refv, ref);
    EXPR_PTR argsCopy = list;
    EXPR_PTR r = emptyHandle();
    sscExprLeaf(OP_UDF, &refv, &argsCopy, &r, psp);
    r.data_type = type;
    *result = r;
}

} // namespace

uint32_t callUDFCheck(const UDFLOADTABLE *row, void *regCtx, const EXPR_PTR *args, int16_t *determ, const char *name,
                      PARSE_STATE *psp) {
    KIV_ASSERT(row != nullptr && determ != nullptr && psp != nullptr);
    *determ = 0;
    if (row->udfCheck == nullptr) return row->udfType;
    const EXPR_PTR list = args == nullptr || isEmpty(args) ? emptyHandle() : *args;
    const uint16_t nargs = listCount(list);
    KIV_VALUE *vals = nargs > 0 ? kiv::tagNewArray<KIV_VALUE>(psp->parsetag, nargs) : nullptr;
    if (nargs > 0 && vals == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    bool known = true;
    uint16_t i = 0;
    for (const EXPR_LIST *item = list.type == X_LIST ? list.p.list : nullptr; item != nullptr; item = item->next) {
        KIV_VALUE &v = vals[i++];
        kiv_valueInit(&v);
        if (isConstant(item->expr)) {
            // A constant as it is, so the check can look at it.
            copyValue(psp, &v, &item->expr.p.leaf->val);
            v.status = vsOKAY;
        } else if (isMarkerType(item->expr.data_type)) {
            // A marker, variable or subquery: neither status nor type.
            known = false;
        } else {
            // Computed when the statement runs: its type only.
            v.type = static_cast<KIV_TYPE>(item->expr.data_type);
            known = false;
        }
    }
    KIV_TYPE type = KIV_NOVAL;
    KIV_BOOL_T det = KIV_FALSE;
    KIV_RETCODE rc = sOKAY;
    {
        UdfNestScope nest(psp->hstmt);
        rc = row->udfCheck(psp->hstmt, regCtx, nargs, vals, &type, &det);
    }
    if (rc != sOKAY) sscExprRaise(psp, rc == eSQL_SQLERROR ? eSQL_UDF : rc, name);
    *determ = known && det != KIV_FALSE ? 1 : 0;
    return type != KIV_NOVAL ? static_cast<uint32_t>(type) : static_cast<uint32_t>(row->udfType);
}

void sscExprUDF(const char *dbname, const char *fname, int16_t distinct, EXPR_PTR *args, EXPR_PTR *result,
                PARSE_STATE *psp) {
    KIV_ASSERT(fname != nullptr && result != nullptr && psp != nullptr);
    (void)dbname; // a qualifier names the database of a stored function; the others have none
    SELECT_DATA *sdp = currentBlock(psp);
    // The system functions come first, then the connection's modules in
    // the order they were registered.
    const UDFLOADTABLE *row = catFindSysUdf(fname);
    const bool sys = row != nullptr;
    UDF_MOD *mod = nullptr;
    if (!sys && psp->hstmt != nullptr) mod = cxpFindUDF(psp->hstmt->hdbc, fname, &row);
    if (row == nullptr) {
        storedFunction(dbname, fname, distinct, args, result, psp);
        return;
    }
    const bool isAgg = row->udfAggCall != nullptr;
    if (distinct != 0 && !isAgg) sscExprRaise(psp, eSQL_NOTUDFAGG, fname);
    if (isAgg && (sdp == nullptr || inWhere(sdp))) sscExprRaise(psp, eSQL_WHERECALCS, fname);

    const EXPR_PTR list = isEmpty(args) ? emptyHandle() : *args;
    const uint16_t nargs = listCount(list);
    if (isAgg && nargs != 1) sscExprRaise(psp, eSQL_UDFNOARGS, "aggregate UDFs must have one argument");

    int16_t determ = 0;
    uint32_t type = row->udfType;
    // A scalar function's check types the call now; an aggregate's is
    // asked by the aggregate's own compilation.
    if (!isAgg) type = callUDFCheck(row, mod != nullptr ? mod->pUdfRegCtx : nullptr, &list, &determ, row->udfName, psp);
    if ((psp->phase & ZSQL_PH_CASE) != 0 && determ == 0) sscExprRaise(psp, eSQL_NOTDETERMINISTIC, fname);

    int16_t ref = 0;
    if (sdp != nullptr) {
        growFor(psp, sdp->udfrefs, sdp->maxudfs, sdp->noudfs, 5);
        if (sdp->noudfs >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
        ref = static_cast<int16_t>(sdp->noudfs++);
        UDF_INFO &u = sdp->udfrefs[ref];
        u = UDF_INFO{};
        // The name as the row has it (a full row's name has no
        // terminator): the one its messages give.
        const size_t n = strnlen(row->udfName, sizeof row->udfName);
        u.name = kiv::tagNewArray<char>(psp->parsetag, n + 1);
        if (u.name != nullptr) {
            std::memcpy(u.name, row->udfName, n);
            u.name[n] = '\0';
        }
        if (u.name == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        u.determ = determ;
        u.c_based = 1;
        u.is_agg = isAgg ? 1 : 0;
        u.sysfcn = sys ? static_cast<int16_t>(row - SysUDFTable + 1) : 0;
        u.udfType = type;
        u.udf_entry = const_cast<UDFLOADTABLE *>(row);
        u.udf_ctx = mod != nullptr ? mod->pUdfRegCtx : nullptr;
        u.ctxsize = sys ? ZSQL_SYSUDF_CTX : mod->szUdfCtx;
    } else if (isAgg) {
        sscExprRaise(psp, eSQL_WHERECALCS, fname);
    }

    if (isAgg) {
        if (kFirstUdfAggregate + static_cast<uint32_t>(ref) > kLastUdfAggregate) sscExprRaise(psp, eRANGE, fname);
        EXPR_PTR arg = list.p.list->expr;
        sscExprAggregate(static_cast<FCN_CODE>(kFirstUdfAggregate + static_cast<uint32_t>(ref)), distinct, &arg, result,
                         psp);
        return;
    }

    KIV_VALUE refv;
    kiv_valueInit(&refv);
    kiv_valueSetInt16(&refv, ref);
    EXPR_PTR argsCopy = list;
    EXPR_PTR r = emptyHandle();
    sscExprLeaf(sys ? OP_SYSUDF : OP_UDF, &refv, &argsCopy, &r, psp);
    r.data_type = type;
    *result = r;
}
