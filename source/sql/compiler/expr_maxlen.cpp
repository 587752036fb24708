/*
 * expr_maxlen.cpp - the longest value an expression can produce, in bytes
 * (sscExprMaxLen): what the packet builder reserves for a result column,
 * an aggregate's argument, a sort field or a subquery's value.
 *
 * Lengths come from the tree: a column's declared byte length (from the
 * open database's schema when the reference is resolved, else its type's
 * length), a constant's own length, the type table for everything else,
 * and per built-in function a rule over its arguments (scalarFcnMaxLen).
 * Every length that comes out 0 becomes 8.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/schema/schema_read.h"
#include "base/types/typeinfo.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"

namespace {

constexpr size_t kDefaultLen = 8;    // the length of what has no better one
constexpr size_t kOtherTextLen = 25; // a character function without a rule of its own

size_t orDefault(size_t len) { return len != 0 ? len : kDefaultLen; }

bool isCharType(uint32_t type) { return (type & 0xFu) == (KIV_CHAR & 0xFu) && (type & 0x1000u) == 0; }

bool isNumericType(uint32_t type) {
    const uint32_t cls = type & 0xFu;
    return cls == 2 || cls == 3 || cls == 5;
}

size_t maxLen(const EXPR_PTR *expr, SELECT_DATA *sdp, PARSE_STATE *psp);

// The i-th item (from 0) of a list; NULL when there is none.
const EXPR_PTR *item(const EXPR_PTR *list, uint16_t i) {
    if (list == nullptr || list->type != X_LIST)
        return i == 0 && list != nullptr && list->type != X_NULL ? list : nullptr;
    const EXPR_LIST *it = list->p.list;
    for (; it != nullptr && i > 0; i--) it = it->next;
    return it != nullptr ? &it->expr : nullptr;
}

size_t itemLen(const EXPR_PTR *list, uint16_t i, SELECT_DATA *sdp, PARSE_STATE *psp) {
    const EXPR_PTR *x = item(list, i);
    return x != nullptr ? maxLen(x, sdp, psp) : 0;
}

// The integer of a constant operand; false when the operand is none.
bool constantCount(const EXPR_PTR *x, int64_t *out) {
    if (x == nullptr || x->type != X_LEAF || x->p.leaf->op != OP_VALUE) return false;
    const KIV_VALUE &v = x->p.leaf->val;
    if (v.status != vsOKAY || v.elts != 0) return false;
    switch (v.type) {
        case KIV_INT8:
            *out = v.vt.i8v;
            return true;
        case KIV_UINT8:
            *out = v.vt.u8v;
            return true;
        case KIV_INT16:
            *out = v.vt.i16v;
            return true;
        case KIV_UINT16:
            *out = v.vt.u16v;
            return true;
        case KIV_INT32:
            *out = v.vt.i32v;
            return true;
        case KIV_UINT32:
            *out = v.vt.u32v;
            return true;
        case KIV_INT64:
            *out = v.vt.i64v;
            return true;
        default:
            return false;
    }
}

// A column reference: its declared length in the schema, the display size
// of a numeric array, else its type's length.
size_t columnLen(SELECT_DATA *sdp, int16_t ref, PARSE_STATE *psp) {
    KIV_ASSERT(ref >= 0 && ref < sdp->notcols);
    if (ref < 0 || ref >= sdp->notcols || sdp->tcols == nullptr) return 0;
    const CREF_DATA &c = sdp->tcols[ref];
    if (SCH_COL_INFO_C col = kiv::expr::catalogColumn(psp, c); col != nullptr) {
        if (col->type.elems > 0 && isNumericType(col->type.type)) {
            return b_typeDisplaySize(col->type.type, col->type.elems);
        }
        return col->type.byte_len;
    }
    return b_typeGetLength(static_cast<KIV_TYPE>(c.type));
}

size_t constantLen(const KIV_VALUE &v) {
    if (v.len != 0) return v.len;
    return b_typeGetLength(v.type) * std::max<size_t>(v.elts, 1);
}

size_t scalarLen(const EXPR_LEAF *leaf, SELECT_DATA *sdp, PARSE_STATE *psp);

size_t leafLen(const EXPR_PTR *expr, const EXPR_LEAF *leaf, SELECT_DATA *sdp, PARSE_STATE *psp) {
    const int16_t number = leaf->val.vt.i16v;
    switch (leaf->op) {
        case OP_READ:
        case OP_OREAD:
            return columnLen(sdp, number, psp);
        case OP_VALUE:
            return constantLen(leaf->val);
        case OP_IF:
            return std::max(itemLen(&leaf->expr, 1, sdp, psp), itemLen(&leaf->expr, 2, sdp, psp));
        case OP_AGG:
        case OP_AGGDIST: {
            // The argument's length. The aggregate's own len is not
            // written here: the constructor set it (the argument's length
            // for text, binary, UUID and decimal arguments, 8 for numbers,
            // which an accumulator of 8 bytes needs).
            KIV_ASSERT(number >= 0 && number < sdp->nocalcs);
            if (number < 0 || number >= sdp->nocalcs || sdp->calcargs == nullptr) return 0;
            return maxLen(&sdp->calcargs[number], sdp, psp);
        }
        case OP_CONVERT: {
            if (!isCharType(static_cast<uint16_t>(number))) return kDefaultLen;
            const EXPR_PTR *src = item(&leaf->expr, 0);
            if (src == nullptr) return 0;
            if (isCharType(src->data_type)) return maxLen(src, sdp, psp);
            // The display size, and the terminator that text lengths count.
            return b_typeDisplaySize(static_cast<KIV_TYPE>(src->data_type), 0) + 1;
        }
        case OP_CONVERT_FMT: {
            int64_t width = 0;
            if (constantCount(item(&leaf->expr, 1), &width) && width >= 0) return static_cast<size_t>(width) + 1;
            return kDefaultLen;
        }
        case OP_SUBQUERY: {
            // Its first result column's.
            const int32_t q = number / 42;
            KIV_ASSERT(number >= 0 && q < sdp->nosubqs);
            if (number < 0 || q >= sdp->nosubqs || sdp->subqs == nullptr) return 0;
            SELECT_DATA *sub = sdp->subqs[q];
            if (sub == nullptr || sub->norcols == 0 || sub->rcols == nullptr) return 0;
            return maxLen(&sub->rcols[0].expr, sub, psp);
        }
        case OP_ARRAY: {
            uint32_t count = 0;
            for (const EXPR_LIST *it = leaf->expr.type == X_LIST ? leaf->expr.p.list : nullptr; it != nullptr;
                 it = it->next) {
                count++;
            }
            return b_typeDisplaySize(static_cast<KIV_TYPE>(expr->data_type), count);
        }
        case OP_FETCH:
            if (number < 0 || number >= sdp->norcols || sdp->rcols == nullptr) return 0;
            return maxLen(&sdp->rcols[number].expr, sdp, psp);
        case OP_SCALAR:
            return scalarLen(leaf, sdp, psp);
        case OP_UDF:
        case OP_SYSUDF:
            if (number < 0 || number >= sdp->noudfs || sdp->udfrefs == nullptr) return 0;
            return b_typeGetLength(static_cast<KIV_TYPE>(sdp->udfrefs[number].udfType));
        default:
            // Predicates and the other operators: their result type's length.
            return b_typeGetLength(static_cast<KIV_TYPE>(expr->data_type));
    }
}

size_t maxLen(const EXPR_PTR *expr, SELECT_DATA *sdp, PARSE_STATE *psp) {
    size_t len = 0;
    switch (expr->type) {
        case X_NULL:
            break;
        case X_NODE: {
            const EXPR_NODE *node = expr->p.node;
            KIV_ASSERT(node != nullptr && node->left.type != X_NULL);
            const size_t l = maxLen(&node->left, sdp, psp);
            const size_t r = node->right.type != X_NULL ? maxLen(&node->right, sdp, psp) : 0;
            len = node->op == OP_CAT ? l + r : std::max(l, r);
            break;
        }
        case X_LEAF:
            len = leafLen(expr, expr->p.leaf, sdp, psp);
            break;
        case X_LIST:
            for (const EXPR_LIST *it = expr->p.list; it != nullptr; it = it->next) {
                len = std::max(len, maxLen(&it->expr, sdp, psp));
            }
            break;
    }
    return orDefault(len);
}

// The length of a built-in scalar function's result.
size_t scalarFcnMaxLen(FCN_CODE fcode, const EXPR_PTR *args, SELECT_DATA *sdp, PARSE_STATE *psp) {
    const SQL_FCN_DEFN *def = sscFcnFind(fcode);
    const uint32_t rtype = def != nullptr ? def->rtype : 0;
    auto arg = [&](uint16_t i) { return itemLen(args, i, sdp, psp); };
    if (rtype == 0) return fcode == FN_IFNULL ? std::max(arg(0), arg(1)) : kDefaultLen;
    if (!isCharType(rtype)) return b_typeGetLength(static_cast<KIV_TYPE>(rtype));
    int64_t count = 0;
    switch (fcode) {
        case FN_CONCAT: {
            size_t sum = 0;
            for (uint16_t i = 0; item(args, i) != nullptr; i++) sum += arg(i);
            return sum != 0 ? sum : kDefaultLen;
        }
        case FN_DATABASE: {
            size_t sum = 0;
            KIV_SQL hdbc = psp->hdbc;
            for (uint16_t i = 0; hdbc != nullptr && i < hdbc->nodbs; i++) {
                const OPEN_DB &db = hdbc->dbs[i];
                if (db.hDb != nullptr && db.name != nullptr) sum += std::strlen(db.name) + 2;
            }
            return sum != 0 ? sum : kDefaultLen;
        }
        case FN_INSSTR:
            return arg(0) + arg(3);
        case FN_LCASE:
        case FN_LTRIM:
        case FN_RTRIM:
        case FN_SUBSTRING:
        case FN_TRIM:
        case FN_UCASE:
            return arg(0);
        case FN_LEFT:
        case FN_RIGHT:
            if (constantCount(item(args, 1), &count) && count >= 0) return static_cast<size_t>(count) + 1;
            return arg(0);
        case FN_REPEAT:
            if (constantCount(item(args, 1), &count) && count >= 0) {
                const size_t one = arg(0);
                const auto n = static_cast<uint64_t>(count);
                return n <= SIZE_MAX / one ? static_cast<size_t>(n) * one : SIZE_MAX;
            }
            return 2 * arg(0);
        case FN_REPLACE:
            return arg(0) + arg(2);
        default:
            return kOtherTextLen;
    }
}

size_t scalarLen(const EXPR_LEAF *leaf, SELECT_DATA *sdp, PARSE_STATE *psp) {
    return scalarFcnMaxLen(static_cast<FCN_CODE>(leaf->val.vt.i16v), &leaf->expr, sdp, psp);
}

} // namespace

size_t sscExprMaxLen(EXPR_PTR *expr, PARSE_STATE *psp) {
    SELECT_DATA *sdp = psp->selstack != nullptr ? psp->selstack->sdp : nullptr;
    if (sdp == nullptr) sscExprRaise(psp, eINVFCNSEQ, "no query block for the expression");
    return maxLen(expr, sdp, psp);
}
