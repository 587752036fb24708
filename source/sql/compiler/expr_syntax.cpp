// expr_syntax.cpp - what the grammar's expression and condition rules do
// besides calling the expression constructors: literals, references and
// parameter markers, array constructors, CONVERT's target types, SUBSTRING,
// selectivity hints, BETWEEN's flag, the LIKE checks, and the parse of one
// expression or condition (sql_compiler.h).
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "kivbcd.h"
#include "kivdate.h"
#include "kivuuid.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_tokens.h"

namespace {

// The ODBC type names CONVERT accepts, matched exactly as written.
struct SqlTypeName {
    const char *name;
    uint32_t type;
};
constexpr SqlTypeName sql_type[] = {
    {"SQL_CHAR", KIV_CHAR},      {"SQL_WCHAR", KIV_WCHAR},    {"SQL_BIGINT", KIV_INT64},
    {"SQL_INTEGER", KIV_INT32},  {"SQL_SMALLINT", KIV_INT16}, {"SQL_TINYINT", KIV_INT8},
    {"SQL_BIT", KIV_BOOL},       {"SQL_DOUBLE", KIV_DOUBLE},  {"SQL_FLOAT", KIV_FLOAT},
    {"SQL_REAL", KIV_FLOAT},     {"SQL_DECIMAL", KIV_BCD},    {"SQL_BINARY", KIV_BINARY},
    {"SQL_TYPE_DATE", KIV_DATE}, {"SQL_TYPE_TIME", KIV_TIME}, {"SQL_TYPE_TIMESTAMP", KIV_TIMESTAMP},
    {"SQL_GUID", KIV_UUID},      {"SQL_ROWID", KIV_ROWID},
};
static_assert(sizeof sql_type / sizeof sql_type[0] == 17, "the ODBC names CONVERT knows");

// A selectivity of 0 would make the optimizer treat the predicate as never
// true; it is kept as the smallest fraction instead.
constexpr double kLeastSelectivity = 0.000001;

constexpr char kDefaultEscape = '\\';

constexpr uint32_t kCharacterClass = kiv::expr::typeClass(KIV_CHAR);
constexpr uint32_t kIntegerClass = kiv::expr::typeClass(KIV_INT32);

void *parseMem(PARSE_STATE *psp, size_t size) {
    // Unwinds to the statement's out-of-memory exit when the tag is full.
    return psp_getMem(size, psp->parsetag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, __FILE__, __LINE__);
}

char *copyText(PARSE_STATE *psp, const char *text) {
    const size_t len = strlen(text);
    auto *copy = static_cast<char *>(parseMem(psp, len + 1));
    memcpy(copy, text, len + 1);
    return copy;
}

// "a.b.c" of the parts that are present, in the parse tag.
char *joinedName(PARSE_STATE *psp, const char *first, const char *second, const char *third) {
    const char *parts[] = {first, second, third};
    size_t len = 0;
    for (const char *p : parts)
        if (p != nullptr) len += strlen(p) + 1;
    auto *out = static_cast<char *>(parseMem(psp, len + 1));
    char *w = out;
    for (const char *p : parts) {
        if (p == nullptr) continue;
        if (w != out) *w++ = '.';
        const size_t n = strlen(p);
        memcpy(w, p, n);
        w += n;
    }
    *w = 0;
    return out;
}

// The column reference of a plain column leaf, or -1.
int16_t columnOf(const EXPR_PTR *e) {
    if (e->type != X_LEAF || e->p.leaf->op != OP_READ) return -1;
    return e->p.leaf->val.vt.i16v;
}

// The column a column reference reads: its name and declared element count
// (0 for a scalar), from the column table of a parse of one expression or
// from the catalog for a query block's reference.
struct RefColumn {
    const char *name;
    uint16_t elts;
};
RefColumn refColumn(PARSE_STATE *psp, int16_t colref) {
    const SELECT_DATA *blk = kiv::expr::currentBlock(psp);
    if (blk != nullptr && blk->stype != sqlNOSTMT) {
        KIV_ASSERT(colref < blk->notcols);
        const CREF_DATA &c = blk->tcols[colref];
        const _SCH_COL_INFO *col = kiv::expr::catalogColumn(psp, c);
        return {c.colname, col != nullptr ? sch_col_num_elems(col) : uint16_t{0}};
    }
    KIV_ASSERT(colref < psp->norefcols);
    return {psp->refcols[colref].name, psp->refcols[colref].elts};
}

void valueLeaf(PARSE_STATE *psp, const KIV_VALUE &v, EXPR_PTR *result) {
    sscExprLeaf(OP_VALUE, &v, nullptr, result, psp);
}

bool sameTable(const char *a, const char *b) { return a == nullptr || b == nullptr ? a == b : strcasecmp(a, b) == 0; }

SELECT_DATA *newBlock(PARSE_STATE *psp, uint16_t state, const REF_COLUMN *cols, uint16_t ncols) {
    auto *blk = static_cast<SELECT_DATA *>(parseMem(psp, sizeof(SELECT_DATA)));
    blk->psp = psp;
    blk->state = state;
    blk->line = 1;
    blk->column = 1;
    blk->xstackmax = ZSQL_XSTACK_INITIAL;
    blk->xstackcur = ZSQL_XSTACK_INITIAL;
    uint16_t tables = 0;
    if (ncols > 0) {
        blk->tcols = static_cast<CREF_DATA *>(parseMem(psp, sizeof(CREF_DATA) * ncols));
        blk->maxtcols = ncols;
        blk->notcols = ncols;
    }
    for (uint16_t i = 0; i < ncols; ++i) {
        KIV_ASSERT(cols[i].name != nullptr);
        CREF_DATA &c = blk->tcols[i];
        c.tabname = cols[i].table != nullptr ? copyText(psp, cols[i].table) : nullptr;
        c.colname = copyText(psp, cols[i].name);
        c.type = cols[i].type;
        c.dbno = 0;
        // One table entry per distinct table, in order of first appearance.
        c.tabdataNdx = static_cast<int16_t>(tables);
        for (uint16_t j = 0; j < i; ++j)
            if (sameTable(cols[j].table, cols[i].table)) {
                c.tabdataNdx = blk->tcols[j].tabdataNdx;
                break;
            }
        if (c.tabdataNdx == static_cast<int16_t>(tables)) ++tables;
        c.tblNdx = static_cast<uint16_t>(c.tabdataNdx);
        c.colNdx = i;
        c.outerref = -1;
        c.rsltref = -1;
        c.refstate = state;
    }
    if (tables > 0) {
        blk->tabdata = static_cast<TABLE_ACCESS *>(parseMem(psp, sizeof(TABLE_ACCESS) * tables));
        blk->maxtabs = tables;
        blk->notabs = tables;
        for (uint16_t t = 0; t < tables; ++t) {
            blk->tabdata[t].tblNdx = t;
            blk->tabdata[t].stepno = static_cast<int16_t>(t);
        }
    }
    auto *top = static_cast<SEL_STACK *>(parseMem(psp, sizeof(SEL_STACK)));
    top->sdp = blk;
    top->next = psp->selstack;
    psp->selstack = top;
    return blk;
}

// A name of a query block, resolved by the query compiler in the block and
// the blocks around it: a table column, a column of an enclosing block or a
// result column by its alias. A name qualified by a database must resolve
// to a column of that database.
bool tryQueryColumnRef(PARSE_STATE *psp, SELECT_DATA *blk, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name,
                       EXPR_PTR *result) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    sscSelTabColRef(table != nullptr ? table->tok.tid : nullptr, name->tok.tid, blk, &v);
    OP_CODE op = OP_READ;
    bool resolved = true;
    switch (v.type) {
        case KIV_COLREF:
            break;
        case KIV_OUTERREF:
            op = OP_OREAD;
            break;
        case KIV_RESULTCOL:
            op = OP_FETCH;
            resolved = db == nullptr;
            break;
        default:
            resolved = false;
            break;
    }
    if (resolved && op != OP_FETCH && db != nullptr) {
        const int16_t ref = v.vt.i16v;
        KIV_ASSERT(ref >= 0 && ref < blk->notcols);
        const uint16_t dbno = blk->tcols[ref].dbno;
        const KIV_SQL hdbc = psp->hdbc;
        resolved =
            dbno < hdbc->nodbs && hdbc->dbs[dbno].name != nullptr && strcasecmp(hdbc->dbs[dbno].name, db->tok.tid) == 0;
    }
    if (!resolved) return false;
    sscExprLeaf(op, &v, nullptr, result, psp);
    return true;
}

void queryColumnRef(PARSE_STATE *psp, SELECT_DATA *blk, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name,
                    EXPR_PTR *result) {
    if (tryQueryColumnRef(psp, blk, db, table, name, result)) return;
    const YYSTYPE *first = db != nullptr ? db : table != nullptr ? table : name;
    sqlRaiseAt(psp, eSQL_NOCOLUMN,
               joinedName(psp, db != nullptr ? db->tok.tid : nullptr, table != nullptr ? table->tok.tid : nullptr,
                          name->tok.tid),
               &first->pos);
}

} // namespace

EXPR_PTR sqlParseExpression(PARSE_STATE *psp, int32_t start, uint16_t state, const REF_COLUMN *cols, uint16_t ncols,
                            SELECT_DATA **block) {
    KIV_ASSERT(psp != nullptr && psp->currstmt != nullptr && (ncols == 0 || cols != nullptr));
    KIV_ASSERT(start == START_EXPRESSION || start == START_CONDITION);
    KIV_ASSERT(psp->selstack == nullptr && psp->start_token == 0);
    SELECT_DATA *blk = newBlock(psp, state, cols, ncols);
    if (block != nullptr) *block = blk;
    psp->refcols = cols;
    psp->norefcols = ncols;
    psp->start_token = start;
    const uint32_t first = psp->hstmt->lineNum != 0 ? psp->hstmt->lineNum : 1;
    const KIV_RETCODE rc = b_lexInit(psp->hLex, psp->currstmt, nullptr, first, psp->parsetag);
    if (rc != sOKAY) sqlRaiseAt(psp, rc, nullptr, nullptr);
    const int16_t result = b_yyparse(psp->yypdata);
    // The start rule ends the parse with 1; a syntax error raises in
    // sscSyntaxError.
    if (result != 1) sqlRaiseAt(psp, result == eNOMEMORY ? eNOMEMORY : eSYNTAX, nullptr, nullptr);
    KIV_ASSERT(psp->parsed.type != X_NULL);
    return psp->parsed;
}

// ---- literals -----------------------------------------------------------------

void sscStringLiteral(const char *text, KIV_VALUE *out) {
    KIV_ASSERT(text != nullptr);
    kiv_valueInit(out);
    // Without a tag the value keeps the lexer's copy, which lives in the
    // parse tag as long as the tree does.
    const KIV_RETCODE rc = kiv_valueSetString(out, text);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
}

void sscBinaryLiteral(const BIN_VAL *bin, KIV_VALUE *out) {
    kiv_valueInit(out);
    const KIV_RETCODE rc = kiv_valueSetBinary(out, bin->data, bin->len);
    KIV_ASSERT(rc == sOKAY);
    (void)rc;
}

void sscDecimalLiteral(const KIV_BCD_T *bcd, KIV_VALUE *out) {
    KIV_ASSERT(bcd != nullptr);
    kiv_valueInitWithStatusAndType(out, vsOKAY, KIV_BCD);
    out->vt.bcd = bcd;
    out->len = sizeof(KIV_BCD_T);
}

void sscTypedLiteral(PARSE_STATE *psp, int32_t kind, const YYSTYPE *text, KIV_VALUE *out) {
    const char *str = text->tok.tstr;
    const KIV_DATE_FORMAT fmt = psp->hdbc->opts.date_format;
    KIV_RETCODE rc = sOKAY;
    kiv_valueInit(out);
    switch (kind) {
        case K_GUID: {
            auto *uuid = static_cast<KIV_UUID_T *>(parseMem(psp, sizeof(KIV_UUID_T)));
            rc = kiv_uuidFromString(str, uuid);
            if (rc == sOKAY) rc = kiv_valueSetUuid(out, uuid);
            break;
        }
        case K_DATE: {
            KIV_PACKED_DATE_T d{};
            rc = kiv_dateFromString(str, fmt, &d);
            if (rc == sOKAY) kiv_valueSetDate(out, d);
            break;
        }
        case K_TIME: {
            KIV_PACKED_TIME_T t{};
            rc = kiv_timeFromString(str, &t);
            if (rc == sOKAY) kiv_valueSetTime(out, t);
            break;
        }
        default: {
            KIV_ASSERT(kind == K_DATETIME);
            KIV_PACKED_TIMESTAMP_T ts{};
            rc = kiv_timestampFromString(str, fmt, &ts);
            if (rc == sOKAY) kiv_valueSetTimestamp(out, ts);
            break;
        }
    }
    if (rc != sOKAY) sqlRaiseAt(psp, rc, str, &text->pos);
}

// ---- references and parameter markers -------------------------------------------

void sscColumnRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name, EXPR_PTR *result) {
    const char *tab = table != nullptr ? table->tok.tid : nullptr;
    SELECT_DATA *blk = kiv::expr::currentBlock(psp);
    // Inside a routine a name is a column or one of its variables.
    if (psp->proc_c != nullptr && blk != nullptr) {
        sscVarColRef(psp, db != nullptr ? db : table, db != nullptr ? table : nullptr, name, result);
        return;
    }
    if (blk != nullptr && blk->stype != sqlNOSTMT) {
        queryColumnRef(psp, blk, db, table, name, result);
        return;
    }
    int32_t found = -1;
    // No database is open to a parse of one expression: a name qualified by
    // a database resolves nowhere.
    for (uint16_t i = 0; db == nullptr && i < psp->norefcols; ++i) {
        const REF_COLUMN &c = psp->refcols[i];
        if (strcasecmp(c.name, name->tok.tid) != 0) continue;
        if (tab != nullptr && (c.table == nullptr || strcasecmp(c.table, tab) != 0)) continue;
        if (found >= 0) {
            // The same name in two tables: a qualifier must say which.
            const char *other = psp->refcols[found].table;
            if (other == nullptr || c.table == nullptr || strcasecmp(other, c.table) != 0)
                sqlRaiseAt(psp, eSQL_AMBIGUOUSCOLREF, name->tok.tid, &name->pos);
            continue;
        }
        found = i;
    }
    const YYSTYPE *first = db != nullptr ? db : table != nullptr ? table : name;
    if (found < 0 || kiv::expr::currentBlock(psp) == nullptr) {
        sqlRaiseAt(psp, eSQL_NOCOLUMN, joinedName(psp, db != nullptr ? db->tok.tid : nullptr, tab, name->tok.tid),
                   &first->pos);
    }
    KIV_ASSERT(found < kiv::expr::currentBlock(psp)->notcols);
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetColRef(&v, static_cast<int16_t>(found));
    sscExprLeaf(OP_READ, &v, nullptr, result, psp);
}

bool sscTryColumnRef(PARSE_STATE *psp, const YYSTYPE *db, const YYSTYPE *table, const YYSTYPE *name, EXPR_PTR *result) {
    SELECT_DATA *blk = kiv::expr::currentBlock(psp);
    KIV_ASSERT(blk != nullptr);
    return tryQueryColumnRef(psp, blk, db, table, name, result);
}

void sscGlobalRef(PARSE_STATE *psp, const YYSTYPE *name, EXPR_PTR *result) {
    char *text = static_cast<char *>(parseMem(psp, strlen(name->tok.tid) + 2));
    text[0] = '@';
    memcpy(text + 1, name->tok.tid, strlen(name->tok.tid) + 1);
    // A trigger runs in whichever connection modifies its table: the
    // connection's own globals mean nothing there.
    if ((psp->phase & ZSQL_PH_TRIGGER) != 0) sqlRaiseAt(psp, eSQL_GLOBALVARREF, text, &name->pos);
    const int32_t n = sscFindGlobalVar(psp, "@", name->tok.tid);
    if (n < 0) sqlRaiseAt(psp, eSQL_UNDECLAREDVARREF, text, &name->pos);
    sscGlobalLeaf(psp, n, result);
}

void sscParamMarker(PARSE_STATE *psp, const char *name, const YYTOKPOS *pos, EXPR_PTR *result) {
    const int16_t n = getParamRef(name, psp, pos);
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetParamRef(&v, n);
    valueLeaf(psp, v, result);
    KIV_ASSERT(result->type == X_LEAF && result->data_type == KIV_PARAMREF);
    result->data_prec = 0;
    result->tabno = ZSQL_TABNO_NONE;
    result->xflags = static_cast<int16_t>(result->xflags | ZSQL_XF_PARAM);
    result->emult = -1.0;
}

// ---- arrays -----------------------------------------------------------------------

void sscArrayOpen(PARSE_STATE *psp, const YYTOKPOS *pos) {
    if ((psp->phase & ZSQL_PH_ARRAY) != 0)
        sqlRaiseAt(psp, eSQL_INVARRAYTYPE, "arrays of arrays are not supported", pos);
    psp->phase |= ZSQL_PH_ARRAY;
}

void sscArrayClose(PARSE_STATE *psp, EXPR_PTR *list, EXPR_PTR *result) {
    KIV_ASSERT((psp->phase & ZSQL_PH_ARRAY) != 0);
    psp->phase &= ~ZSQL_PH_ARRAY;
    sscExprInOrArray(OP_ARRAY, nullptr, list, result, psp);
}

void sscArraySubscript(PARSE_STATE *psp, EXPR_PTR *ref, EXPR_PTR *subscript, EXPR_PTR *result) {
    const int16_t colref = columnOf(ref);
    if (colref >= 0) {
        const RefColumn c = refColumn(psp, colref);
        if (c.elts == 0) sscExprRaise(psp, eSQL_NOTARRAY, c.name);
    }
    // A routine's variable: only one declared as an array takes a subscript.
    const EXPR_LEAF *leaf = kiv::expr::leafOf(*ref);
    if (leaf != nullptr && leaf->op == OP_VALUE && leaf->val.type == KIV_PROCVAR && psp->proc_c != nullptr) {
        const VAR_DESCR &v = static_cast<const PROC_DATA *>(psp->proc_c)->procvars[leaf->val.vt.i16v];
        if (v.dim == 0) sscExprRaise(psp, eSQL_NOTARRAY, v.name);
    }
    const uint32_t stype = subscript->data_type;
    if (stype != 0 && !kiv::expr::isMarkerType(stype) && kiv::expr::typeClass(stype) != kIntegerClass)
        sscExprRaise(psp, eTYPEMISMATCH, nullptr);
    auto *node = static_cast<EXPR_NODE *>(parseMem(psp, sizeof(EXPR_NODE)));
    node->op = OP_ARRAYREF;
    node->left = *ref;
    node->right = *subscript;
    kiv::expr::setParent(node->left, node);
    kiv::expr::setParent(node->right, node);
    EXPR_PTR out = kiv::expr::emptyHandle();
    out.type = X_NODE;
    out.p.node = node;
    // One element of the array: the type the array column declares.
    out.data_type = ref->data_type;
    out.tabno = kiv::expr::commonTab(ref->tabno, subscript->tabno);
    out.xflags = static_cast<int16_t>(ref->xflags | subscript->xflags);
    kiv::expr::setDepth(psp, out, std::max(ref->depth, subscript->depth));
    *result = out;
    KIV_ASSERT(sscExprCheck(result));
}

void sscArrayMaxCardinality(PARSE_STATE *psp, EXPR_PTR *ref, EXPR_PTR *result) {
    const EXPR_PTR *column = ref;
    // A subscripted column is one element, not the array.
    if (ref->type == X_NODE && ref->p.node->op == OP_ARRAYREF) column = &ref->p.node->left;
    const int16_t colref = columnOf(column);
    if (colref < 0) sscExprRaise(psp, eSQL_NOTARRAY, nullptr);
    const RefColumn c = refColumn(psp, colref);
    if (column != ref || c.elts == 0) sscExprRaise(psp, eSQL_NOTARRAY, c.name);
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetUInt16(&v, c.elts);
    valueLeaf(psp, v, result);
}

// ---- functions --------------------------------------------------------------------

void sscBuiltin(PARSE_STATE *psp, const YYSTYPE *fcn, EXPR_PTR *args, EXPR_PTR *result) {
    // CHARACTER shares CHAR's token but names no function.
    if (fcn->tok.tfcn.fcode == FN_NONE) sqlRaiseAt(psp, eSYNTAX, fcn->tok.tfcn.fname, &fcn->pos);
    sscExprScalar(&fcn->tok.tfcn, args, result, psp);
}

void sscSubstring(PARSE_STATE *psp, const YYSTYPE *fcn, EXPR_PTR *str, EXPR_PTR *start, EXPR_PTR *len,
                  EXPR_PTR *result) {
    KIV_ASSERT(fcn->tok.tfcn.fcode == FN_SUBSTRING);
    EXPR_PTR whole{};
    if (len == nullptr) {
        // No length: to the end of the string.
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt32(&v, -1);
        valueLeaf(psp, v, &whole);
        len = &whole;
    }
    EXPR_PTR list{};
    sscExprList(str, nullptr, &list, psp);
    sscExprList(start, &list, &list, psp);
    sscExprList(len, &list, &list, psp);
    sscExprScalar(&fcn->tok.tfcn, &list, result, psp);
}

void sscCountUsed(PARSE_STATE *psp) {
    SELECT_DATA *blk = kiv::expr::currentBlock(psp);
    if (blk != nullptr) blk->flags = static_cast<uint16_t>(blk->flags | ZSQL_SF_COUNT);
}

// ---- CONVERT ----------------------------------------------------------------------

void sscConvert(PARSE_STATE *psp, EXPR_PTR *expr, uint32_t type, EXPR_PTR *result) {
    KIV_ASSERT(type != 0 && type <= UINT16_MAX);
    KIV_VALUE v;
    kiv_valueInit(&v);
    // The leaf holds the type's 16 bits (KIV_BOOL's top bit included).
    kiv_valueSetInt16(&v, static_cast<int16_t>(static_cast<uint16_t>(type)));
    sscExprLeaf(OP_CONVERT, &v, expr, result, psp);
    result->data_type = type;
}

void sscConvertFormatted(PARSE_STATE *psp, EXPR_PTR *expr, YYSTYPE *fmt1, YYSTYPE *fmt2, EXPR_PTR *result) {
    EXPR_PTR first{};
    EXPR_PTR second{};
    valueLeaf(psp, fmt1->tok.tval, &first);
    valueLeaf(psp, fmt2->tok.tval, &second);
    sscExprTriple(OP_CONVERT_FMT, expr, &first, &second, result, psp);
}

uint32_t sscConvertTypeName(PARSE_STATE *psp, const YYSTYPE *name) {
    // The lexer gives unquoted names in upper case; the type names are
    // matched as the statement writes them.
    const char *written = sqlNameAsWritten(psp, name);
    for (const SqlTypeName &t : sql_type)
        if (strcmp(t.name, written) == 0) return t.type;
    sqlRaiseAt(psp, eINVSQLTYPE, written, &name->pos);
}

// ---- conditions -------------------------------------------------------------------

void sscSelectivity(PARSE_STATE *psp, double fraction, const YYTOKPOS *pos, EXPR_PTR *pred) {
    if (!(fraction >= 0.0 && fraction <= 1.0)) sqlRaiseAt(psp, eRANGE, nullptr, pos);
    pred->emult = fraction == 0.0 ? kLeastSelectivity : fraction;
}

void sscSelectivityDecimal(PARSE_STATE *psp, const KIV_BCD_T *fraction, const YYTOKPOS *pos, EXPR_PTR *pred) {
    KIV_BCD_T one;
    const KIV_RETCODE made = kiv_bcdFromInt16(1, &one);
    KIV_ASSERT(made == sOKAY);
    (void)made;
    if (kiv_bcdSign(fraction) < 0 || kiv_bcdCompare(fraction, &one) == KIV_GT) sqlRaiseAt(psp, eRANGE, nullptr, pos);
    double d = 0.0;
    // eRANGE here only says that the double is the nearest, not the same.
    (void)kiv_bcdToDouble(fraction, &d);
    sscSelectivity(psp, d, pos, pred);
}

void sscBetween(PARSE_STATE *psp, OP_CODE op, int32_t symmetric, EXPR_PTR *value, EXPR_PTR *low, EXPR_PTR *high,
                EXPR_PTR *result) {
    KIV_ASSERT(op == OP_BETWEEN || op == OP_NOTBETWEEN);
    sscExprTriple(op, value, low, high, result, psp);
    KIV_ASSERT(result->type == X_LEAF && result->p.leaf->op == op);
    result->p.leaf->opdata = symmetric != 0 ? 1 : 0;
}

void sscLike(PARSE_STATE *psp, OP_CODE op, EXPR_PTR *left, EXPR_PTR *pattern, const YYSTYPE *escape, EXPR_PTR *result) {
    KIV_ASSERT(op == OP_LIKE || op == OP_NOTLIKE);
    KIV_ASSERT(pattern->type == X_LEAF);
    const EXPR_LEAF *pat = pattern->p.leaf;
    if (pat->op == OP_VALUE && pat->val.type == KIV_PARAMREF) {
        // A marker takes the description of a plain column on the left.
        const int16_t colref = columnOf(left);
        if (colref >= 0) (void)saveParamDescr(static_cast<int16_t>(pat->val.vt.i16v + 1), colref, psp);
    } else if (left->data_type != 0 && pattern->data_type != 0 &&
               kiv::expr::typeClass(left->data_type) != kCharacterClass &&
               kiv::expr::typeClass(pattern->data_type) != kCharacterClass) {
        sscExprRaise(psp, eSQL_CHARREQD, "for LIKE");
    }
    char esc = kDefaultEscape;
    if (escape != nullptr) {
        const char *text = escape->tok.tstr;
        const KIV_SQL_OPTIONS &opts = psp->hdbc->opts;
        if (strlen(text) != 1 || text[0] == opts.wildAll || text[0] == opts.wildOne)
            sqlRaiseAt(psp, eSQL_ESCAPECHAR, text, &escape->pos);
        esc = text[0];
    }
    if (pat->op == OP_VALUE) {
        // A literal or a marker: the leaf carries the pattern, and the code
        // pushes it after the tested value.
        const KIV_VALUE patternValue = pat->val;
        sscExprLeaf(op, &patternValue, left, result, psp);
    } else {
        // A pattern read from a column: both are operands of the leaf, and
        // the leaf carries no pattern value (KIV_NOVAL).
        EXPR_PTR operands = kiv::expr::emptyHandle();
        EXPR_PTR item = *left;
        sscExprList(&item, nullptr, &operands, psp);
        item = *pattern;
        sscExprList(&item, &operands, &operands, psp);
        const KIV_VALUE none{};
        sscExprLeaf(op, &none, &operands, result, psp);
    }
    KIV_ASSERT(result->type == X_LEAF && result->p.leaf->op == op);
    result->p.leaf->opdata = static_cast<uint8_t>(esc);
    result->data_type = KIV_INT16;
}

void sscInSubquery(PARSE_STATE *psp, OP_CODE op, EXPR_PTR *left, SELECT_DATA *subq, EXPR_PTR *result) {
    KIV_ASSERT(op == OP_IN || op == OP_NOTIN);
    // IN holds when some row equals the value; NOT IN when every row differs.
    if (op == OP_IN)
        sscExprSubQuery(OP_EQ, Q_SOME, subq, left, result, psp);
    else
        sscExprSubQuery(OP_NE, Q_ALL, subq, left, result, psp);
}

void sscFound(PARSE_STATE *psp, const YYTOKPOS *pos, EXPR_PTR *result) {
    if ((psp->phase & (ZSQL_PH_PROCEDURE | ZSQL_PH_FUNCTION)) == 0) sqlRaiseAt(psp, eSQL_USEINPROCONLY, "FOUND", pos);
    sscExprLeaf(OP_FOUND, nullptr, nullptr, result, psp);
}
