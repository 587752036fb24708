// expr_parse_run.h - parses one expression or condition through the grammar's
// entry (sqlParseExpression) inside a statement's framed call, as a
// prepare would, and renders the tree as text for tables of cases.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "kivdate.h"
#include "kivuuid.h"
#include "psp/psp.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "sql/sql_tokens.h"

namespace kivtest {

// Gives the operator word that renderExpr puts after the opening parenthesis, so expected trees in
// test tables depend on these exact spellings. An operator without a case comes out as "?" instead
// of failing, which makes a tree like "(? a b)" the sign that a new one needs a case here.
inline const char *opName(OP_CODE op) {
    switch (op) {
        case OP_ADD:
            return "add";
        case OP_SUB:
            return "sub";
        case OP_MULT:
            return "mult";
        case OP_DIV:
            return "div";
        case OP_CHGSIGN:
            return "chgsign";
        case OP_CAT:
            return "cat";
        case OP_MODULO:
            return "mod";
        case OP_SCALAR:
            return "scalar";
        case OP_AGG:
            return "agg";
        case OP_AGGDIST:
            return "aggdist";
        case OP_SYSUDF:
            return "sysudf";
        case OP_UDF:
            return "udf";
        case OP_IF:
            return "if";
        case OP_CONVERT:
            return "convert";
        case OP_CONVERT_FMT:
            return "convertfmt";
        case OP_EQ:
            return "eq";
        case OP_NE:
            return "ne";
        case OP_LT:
            return "lt";
        case OP_LE:
            return "le";
        case OP_GT:
            return "gt";
        case OP_GE:
            return "ge";
        case OP_STAREQ:
            return "stareq";
        case OP_LIKE:
            return "like";
        case OP_NOTLIKE:
            return "notlike";
        case OP_BETWEEN:
            return "between";
        case OP_NOTBETWEEN:
            return "notbetween";
        case OP_IN:
            return "in";
        case OP_NOTIN:
            return "notin";
        case OP_IS:
            return "is";
        case OP_NOTIS:
            return "notis";
        case OP_SUBQUERY:
            return "subquery";
        case OP_AND:
            return "and";
        case OP_OR:
            return "or";
        case OP_FOUND:
            return "found";
        case OP_NOTFOUND:
            return "notfound";
        case OP_READ:
            return "read";
        case OP_VALUE:
            return "value";
        case OP_ARRAYREF:
            return "arrayref";
        case OP_ARRAY:
            return "array";
        default:
            return "?";
    }
}

// Takes the type as 32 bits and falls back to its hex form when no case matches, so an unlisted
// type is still distinguishable in a failed comparison. The 16-byte buffer is enough for "0x",
// eight digits and the terminator.
inline std::string typeName(uint32_t type) {
    switch (type) {
        case KIV_BOOL:
            return "BOOL";
        case KIV_INT8:
            return "INT8";
        case KIV_INT16:
            return "INT16";
        case KIV_UINT16:
            return "UINT16";
        case KIV_INT32:
            return "INT32";
        case KIV_INT64:
            return "INT64";
        case KIV_UINT64:
            return "UINT64";
        case KIV_FLOAT:
            return "FLOAT";
        case KIV_DOUBLE:
            return "DOUBLE";
        case KIV_BCD:
            return "BCD";
        case KIV_DATE:
            return "DATE";
        case KIV_TIME:
            return "TIME";
        case KIV_TIMESTAMP:
            return "TIMESTAMP";
        case KIV_ROWID:
            return "ROWID";
        case KIV_UUID:
            return "UUID";
        case KIV_CHAR:
            return "CHAR";
        case KIV_WCHAR:
            return "WCHAR";
        case KIV_VARCHAR:
            return "VARCHAR";
        case KIV_BINARY:
            return "BINARY";
        default: {
            char buf[16];
            snprintf(buf, sizeof buf, "0x%x", type);
            return buf;
        }
    }
}

// A constant as "<kind>:<value>".
inline std::string renderValue(const KIV_VALUE &v) {
    char buf[96];
    // The status is tested before the type because a null constant has no value to read from vt.
    // Its type is dropped, so nulls of different types render alike.
    if (v.status == vsNULL) return "null";
    switch (v.type) {
        case KIV_BOOL:
            return std::string("bool:") + (v.vt.bv ? "1" : "0");
        case KIV_INT16:
            return "i16:" + std::to_string(v.vt.i16v);
        case KIV_UINT16:
            return "u16:" + std::to_string(v.vt.u16v);
        case KIV_INT32:
            return "i32:" + std::to_string(v.vt.i32v);
        case KIV_INT64:
            return "i64:" + std::to_string(v.vt.i64v);
        case KIV_UINT64:
            return "u64:" + std::to_string(v.vt.u64v);
        case KIV_DOUBLE:
            // %g keeps six significant digits: 1.5 gives "dbl:1.5", but 0.1234567 gives
            // "dbl:0.123457". Doubles that differ only beyond that render the same.
            snprintf(buf, sizeof buf, "dbl:%g", v.vt.dv);
            return buf;
        case KIV_BCD:
            return "bcd";
        case KIV_CHAR:
            // The text is read up to its terminating zero and v.len is not consulted, unlike the
            // binary case below.
            return std::string("str:") + v.vt.cv;
        case KIV_PARAMREF:
            return "param:" + std::to_string(v.vt.i16v);
        case KIV_BINARY: {
            std::string s = "bin:";
            // Two hex digits per byte, counted by v.len, so zero bytes are kept: the bytes 0x0A
            // 0x00 0xFF give "bin:0a00ff". An empty value gives "bin:".
            for (size_t i = 0; i < v.len; ++i) {
                snprintf(buf, sizeof buf, "%02x", static_cast<const uint8_t *>(v.vt.pv)[i]);
                s += buf;
            }
            return s;
        }
        case KIV_DATE:
            // When the conversion fails buf may hold nothing usable, so a fixed "?" text is
            // returned instead. The time, timestamp and UUID cases do the same.
            if (kiv_dateToString(v.vt.dtv, KIV_YYYYMMDD, '-', buf, sizeof buf, nullptr) != sOKAY) return "date:?";
            return std::string("date:") + buf;
        case KIV_TIME:
            if (kiv_timeToString(v.vt.tmv, KIV_HHMMSSFFFF, buf, sizeof buf, nullptr) != sOKAY) return "time:?";
            return std::string("time:") + buf;
        case KIV_TIMESTAMP:
            if (kiv_timestampToString(v.vt.tsv, KIV_YYYYMMDD, '-', KIV_HHMMSS, buf, sizeof buf, nullptr) != sOKAY)
                return "ts:?";
            return std::string("ts:") + buf;
        case KIV_UUID:
            if (kiv_uuidToString(v.vt.uuid, buf, sizeof buf, KIV_FALSE) != sOKAY) return "uuid:?";
            return std::string("uuid:") + buf;
        default:
            // Types without a case of their own show only their type, not their value: a KIV_FLOAT
            // constant is "type:FLOAT" whatever number it holds.
            return "type:" + typeName(v.type);
    }
}

// A tree as an S-expression: a constant as renderValue, a column read as the
// column's name, a node "(op left right)", a leaf over operands "(op[/extra]
// operands...)" where extra is the converted-to type (CONVERT), the escape
// character (LIKE), "sym" (symmetric BETWEEN) or the function code
// (scalar functions, aggregates).
inline std::string renderExpr(const EXPR_PTR &e, const SELECT_DATA *blk) {
    // The type tells which member of e.p may be read. Only leaves are meant to leave the switch,
    // since the code after it reads e.p.leaf; a further kind of expression would need a case that
    // returns.
    switch (e.type) {
        case X_NULL:
            return "nil";
        case X_LIST: {
            std::string s;
            for (const EXPR_LIST *item = e.p.list; item != nullptr; item = item->next) {
                // Items are joined by single spaces with no parentheses around them, so a list of
                // columns a and b under a leaf reads as two operands, "(op a b)". An empty list
                // gives an empty string.
                if (!s.empty()) s += ' ';
                s += renderExpr(item->expr, blk);
            }
            return s;
        }
        case X_NODE: {
            const EXPR_NODE *n = e.p.node;
            // The left side is rendered even when absent, as "nil", while an absent right side is
            // left out. One operand therefore reads "(op a)" and two read "(op a b)".
            std::string s = std::string("(") + opName(n->op) + " " + renderExpr(n->left, blk);
            if (n->right.type != X_NULL) s += " " + renderExpr(n->right, blk);
            return s + ")";
        }
        case X_LEAF:
            break;
    }
    const EXPR_LEAF *l = e.p.leaf;
    if (l->op == OP_VALUE) return renderValue(l->val);
    if (l->op == OP_READ) {
        const int16_t ref = l->val.vt.i16v;
        // The reference is an index into the block's columns, valid from 0 to notcols - 1.
        // Anything else, or a missing block, gives "read:?" instead of an access outside tcols.
        return ref >= 0 && blk != nullptr && ref < blk->notcols ? blk->tcols[ref].colname : "read:?";
    }
    std::string s = std::string("(") + opName(l->op);
    // The target type sits in a signed 16-bit field. Going through uint16_t stops sign extension:
    // a stored 0x8001 stays 0x8001 and does not widen to 0xffff8001 in typeName.
    if (l->op == OP_CONVERT) s += "/" + typeName(static_cast<uint16_t>(l->val.vt.i16v));
    if (l->op == OP_LIKE || l->op == OP_NOTLIKE) s += std::string("/") + static_cast<char>(l->opdata);
    if ((l->op == OP_BETWEEN || l->op == OP_NOTBETWEEN) && l->opdata != 0) s += "/sym";
    // Only OP_SCALAR adds its function code; aggregate leaves render with the bare operator word.
    if (l->op == OP_SCALAR) s += "/" + std::to_string(l->val.vt.i16v);
    // LIKE keeps its pattern in the leaf's own value, and it is written before the operand: escape
    // '!', pattern "a%" and column name give "(like/! str:a% name)".
    if ((l->op == OP_LIKE || l->op == OP_NOTLIKE)) s += " " + renderValue(l->val);
    if (l->expr.type != X_NULL) s += " " + renderExpr(l->expr, blk);
    return s + ")";
}

// What one parse gave: the framed call's result, the tree as text and the
// root handle's type and selectivity, the block's flags and parameters.
struct Parsed {
    // The body returns only sOKAY, so a failing rc comes from the framed call. The other fields
    // are filled after the parser returns and keep these defaults if it does not.
    KIV_RETCODE rc = sOKAY;
    std::string tree;
    uint32_t type = 0;
    double emult = 0;
    int16_t xflags = 0;
    uint16_t blockFlags = 0;
    uint16_t params = 0;
};

// Parses text on hstmt as an expression (condition false) or a condition,
// in a block with the clause bits state, names resolving to cols, with the
// parse state's phase bits phase.
inline Parsed parseExpr(KIV_STMT hstmt, const char *text, bool condition, const std::vector<REF_COLUMN> &cols,
                        uint16_t state = 0, uint32_t phase = 0) {
    static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
    Parsed out;
    auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = s->psp;
        // The count is read back into out.params below, so it starts from zero here to keep an
        // earlier parse on the same statement out of it.
        s->nopars = 0;
        errDiagReset(s->hdbc);
        SELECT_DATA *blk = nullptr;
        sqlParseReset(psp, text);
        // Set after sqlParseReset so that the reset cannot overwrite the caller's phase bits.
        psp->phase = phase;
        const EXPR_PTR tree = sqlParseExpression(psp, condition ? START_CONDITION : START_EXPRESSION, state,
                                                 cols.data(), static_cast<uint16_t>(cols.size()), &blk);
        // The tree is turned into text, and the handle's and block's fields are copied, before the
        // parse memory is freed below. Anything more a test wants from tree or blk must be taken
        // at this point too.
        out.tree = renderExpr(tree, blk);
        out.type = tree.data_type;
        out.emult = tree.emult;
        out.xflags = tree.xflags;
        out.blockFlags = blk->flags;
        out.params = s->nopars;
        psp_freeTagMem(psp->parsetag, KIV_FALSE, __FILE__, __LINE__);
        // Cleared along with the freed parse memory, so the parse state, which outlives this call,
        // keeps no block pointer from this parse.
        psp->selstack = nullptr;
        return sOKAY;
    };
    // The body captures out by reference and runs inside this call, so the other fields are
    // already filled when rc is stored.
    out.rc = kiv::sql::framedCall(hstmt, kCall, body);
    return out;
}

} // namespace kivtest
