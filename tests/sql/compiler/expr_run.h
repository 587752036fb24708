// expr_run.h - builds expression trees through the expression compiler's
// constructors inside a statement's framed call, as the grammar's actions
// would during a prepare: a parse state with its parse tag, a query block
// with a small table of columns of two tables (for OP_READ), and a printer
// that renders a tree as text for tables of cases.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "../sql_fixture.h"
#include "kivvalue.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/frame/sql_frame.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_params.h"
#include "sql/zsqlsys.h"

namespace kivtest {

// The columns of the test block: the OP_READ index, its name in renders,
// its type and table entry (tables 0 and 1, FROM-list steps 0 and 1).
struct ExprColumn {
    const char *name;
    KIV_TYPE type;
    int16_t tabno;
};
inline constexpr ExprColumn kExprColumns[] = {
    {"I", KIV_INT32, 0},  {"D", KIV_DATE, 0},  {"TS", KIV_TIMESTAMP, 0}, {"C", KIV_CHAR, 0},
    {"J", KIV_INT32, 1},  {"B", KIV_INT64, 1}, {"U", KIV_UINT32, 1},     {"T", KIV_TIME, 1},
    {"F", KIV_DOUBLE, 1}, {"N", KIV_BCD, 1},   {"BIN", KIV_BINARY, 0},
};
enum ExprCol : int16_t { cI, cD, cTS, cC, cJ, cB, cU, cT, cF, cN, cBIN };

// A new query block in the parse tag with the test columns and tables,
// counters as a block starts them.
inline SELECT_DATA *newExprBlock(PARSE_STATE *psp) {
    auto *sdp = kiv::tagNew<SELECT_DATA>(psp->parsetag);
    sdp->psp = psp;
    sdp->stype = sqlSELECT;
    sdp->xstackmax = sdp->xstackcur = ZSQL_XSTACK_INITIAL;
    constexpr auto n = static_cast<uint16_t>(std::size(kExprColumns));
    sdp->tcols = kiv::tagNewArray<CREF_DATA>(psp->parsetag, n);
    for (uint16_t i = 0; i < n; ++i) {
        sdp->tcols[i].colname = const_cast<char *>(kExprColumns[i].name);
        sdp->tcols[i].type = kExprColumns[i].type;
        sdp->tcols[i].tabdataNdx = kExprColumns[i].tabno;
        sdp->tcols[i].outerref = -1;
        sdp->tcols[i].rsltref = -1;
    }
    sdp->notcols = sdp->maxtcols = n;
    sdp->tabdata = kiv::tagNewArray<TABLE_ACCESS>(psp->parsetag, 2);
    sdp->tabdata[0].stepno = 0;
    sdp->tabdata[1].stepno = 1;
    sdp->notabs = sdp->maxtabs = 2;
    return sdp;
}

// Runs body(psp, sdp) inside a prepare frame on hstmt with a fresh block
// of the given state on top of the block stack; returns the frame's code.
template <class Body>
KIV_RETCODE runExpr(KIV_STMT hstmt, uint32_t state, Body &&body) {
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    auto frame = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = s->psp;
        sqlParseReset(psp, "");
        SELECT_DATA *sdp = newExprBlock(psp);
        sdp->state = state;
        auto *top = kiv::tagNew<SEL_STACK>(psp->parsetag);
        top->sdp = sdp;
        psp->selstack = top;
        body(psp, sdp);
        psp->selstack = nullptr;
        return sOKAY;
    };
    return kiv::sql::framedCall(hstmt, kCall, frame);
}

// Leaves for the cases.
inline EXPR_PTR colExpr(PARSE_STATE *psp, int16_t col) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetColRef(&v, col);
    EXPR_PTR r{};
    sscExprLeaf(OP_READ, &v, nullptr, &r, psp);
    return r;
}
inline EXPR_PTR valExpr(PARSE_STATE *psp, const KIV_VALUE &v) {
    EXPR_PTR r{};
    sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
    return r;
}
inline EXPR_PTR i16Expr(PARSE_STATE *psp, int16_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt16(&v, n);
    return valExpr(psp, v);
}
inline EXPR_PTR strExpr(PARSE_STATE *psp, const char *s) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    if (kiv_valueSetString(&v, s) != sOKAY) return EXPR_PTR{};
    return valExpr(psp, v);
}
// A list of the items in order; an empty handle for none.
inline EXPR_PTR listExpr(PARSE_STATE *psp, std::initializer_list<EXPR_PTR> items) {
    EXPR_PTR list{};
    bool first = true;
    for (EXPR_PTR i : items) {
        sscExprList(&i, first ? nullptr : &list, &list, psp);
        first = false;
    }
    return list;
}
inline EXPR_PTR node(PARSE_STATE *psp, OP_CODE op, EXPR_PTR l, EXPR_PTR r) {
    EXPR_PTR out{};
    sscExprNode(op, &l, &r, &out, psp);
    return out;
}
inline EXPR_PTR unary(PARSE_STATE *psp, OP_CODE op, EXPR_PTR l) {
    EXPR_PTR out{};
    sscExprNode(op, &l, nullptr, &out, psp);
    return out;
}

inline const char *opText(OP_CODE op) {
    switch (op) {
        case OP_ADD:
            return "+";
        case OP_SUB:
            return "-";
        case OP_MULT:
            return "*";
        case OP_DIV:
            return "/";
        case OP_CHGSIGN:
            return "neg";
        case OP_CAT:
            return "||";
        case OP_MODULO:
            return "mod";
        case OP_EQ:
            return "=";
        case OP_NE:
            return "<>";
        case OP_LT:
            return "<";
        case OP_LE:
            return "<=";
        case OP_GT:
            return ">";
        case OP_GE:
            return ">=";
        case OP_STAREQ:
            return "*=";
        case OP_AND:
            return "and";
        case OP_OR:
            return "or";
        case OP_IN:
            return "in";
        case OP_NOTIN:
            return "notin";
        case OP_LIKE:
            return "like";
        case OP_NOTLIKE:
            return "notlike";
        case OP_BETWEEN:
            return "between";
        case OP_NOTBETWEEN:
            return "notbetween";
        case OP_IS:
            return "isnull";
        case OP_NOTIS:
            return "notnull";
        case OP_IF:
            return "if";
        case OP_ARRAY:
            return "array";
        case OP_SCALAR:
            return "scalar";
        case OP_SYSUDF:
            return "sysudf";
        case OP_AGG:
            return "agg";
        case OP_AGGDIST:
            return "aggdist";
        case OP_SUBQUERY:
            return "subq";
        case OP_FOUND:
            return "found";
        case OP_NOTFOUND:
            return "notfound";
        case OP_CONVERT_FMT:
            return "convfmt";
        default:
            return "?";
    }
}

inline std::string valueText(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "null";
    char buf[64];
    switch (v.type) {
        case KIV_INT8:
        case KIV_INT16:
        case KIV_INT32:
        case KIV_INT64: {
            int64_t n = 0;
            if (v.type == KIV_INT8) n = v.vt.i8v;
            if (v.type == KIV_INT16) n = v.vt.i16v;
            if (v.type == KIV_INT32) n = v.vt.i32v;
            if (v.type == KIV_INT64) n = v.vt.i64v;
            snprintf(buf, sizeof buf, "%" PRId64, n);
            return buf;
        }
        case KIV_UINT64:
            snprintf(buf, sizeof buf, "%" PRIu64 "u", v.vt.u64v);
            return buf;
        case KIV_DOUBLE:
            snprintf(buf, sizeof buf, "%gd", v.vt.dv);
            return buf;
        case KIV_CHAR:
        case KIV_VARCHAR:
            return std::string("'") + (v.vt.cv != nullptr ? v.vt.cv : "") + "'";
        case KIV_PARAMREF:
            return "?" + std::to_string(v.vt.i16v);
        default:
            snprintf(buf, sizeof buf, "<type %#x>", static_cast<unsigned>(v.type));
            return buf;
    }
}

// A tree as text: nodes as "(left op right)" or "(op left)", column reads
// by name, constants by value, leaves over lists as "op[item,...]" with
// their int16 behind a "#".
inline std::string render(const EXPR_PTR &e) {
    switch (e.type) {
        case X_NULL:
            return "-";
        case X_NODE: {
            const EXPR_NODE *n = e.p.node;
            if (n->right.type == X_NULL) return std::string("(") + opText(n->op) + " " + render(n->left) + ")";
            return "(" + render(n->left) + " " + opText(n->op) + " " + render(n->right) + ")";
        }
        case X_LIST: {
            std::string s;
            for (const EXPR_LIST *i = e.p.list; i != nullptr; i = i->next)
                s += (s.empty() ? "" : ",") + render(i->expr);
            return s;
        }
        case X_LEAF:
            break;
    }
    const EXPR_LEAF *l = e.p.leaf;
    if (l->op == OP_READ) return kExprColumns[l->val.vt.i16v].name;
    if (l->op == OP_VALUE) return valueText(l->val);
    std::string s = std::string(opText(l->op)) + "#" + std::to_string(l->val.vt.i16v);
    if (l->expr.type != X_NULL) s += "[" + render(l->expr) + "]";
    return s;
}

} // namespace kivtest
