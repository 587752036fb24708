// expr_leaf.cpp - leaves of expression trees (sscExprLeaf) with the typing
// of scalar function calls, the one raise of the expression compiler and
// the small helpers every constructor shares (expr_compile.h).
#include <cstring>

#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace kiv::expr {

// Gives null when the select stack is empty, so callers must allow for an expression compiled
// outside any block.
SELECT_DATA *currentBlock(const PARSE_STATE *psp) { return psp->selstack != nullptr ? psp->selstack->sdp : nullptr; }

bool inWhere(const SELECT_DATA *sdp) { return sdp != nullptr && (sdp->state & ZSQL_BLK_FROM_WHERE) != 0; }

// The zeroed fields matter as well: data_type 0 stands for a type still open, and depth 0 makes a
// leaf built over this handle come out at depth 1.
EXPR_PTR emptyHandle() {
    EXPR_PTR e{};
    e.type = X_NULL;
    e.tabno = ZSQL_TABNO_NONE;
    e.emult = -1.0;
    return e;
}

bool isEmpty(const EXPR_PTR *e) { return e == nullptr || e->type == X_NULL; }

EXPR_LEAF *leafOf(const EXPR_PTR &e) { return e.type == X_LEAF ? e.p.leaf : nullptr; }

bool isLeaf(const EXPR_PTR &e, OP_CODE op) { return e.type == X_LEAF && e.p.leaf->op == op; }

bool isMarkerType(uint32_t type) {
    return type == KIV_PARAMREF || type == KIV_PROCVAR || type == KIV_GLOBALVAR || type == KIV_SUBQUERY;
}

// Parameter markers and variables are OP_VALUE leaves too, so the value's type has to be tested as
// well as the op. Callers such as foldCall read p.leaf->val directly once this holds.
bool isConstant(const EXPR_PTR &e) {
    const EXPR_LEAF *leaf = leafOf(e);
    return leaf != nullptr && leaf->op == OP_VALUE && leaf->expr.type == X_NULL && !isMarkerType(leaf->val.type);
}

// Writes *paramno only when it returns true.
bool isParamMarker(const EXPR_PTR &e, int16_t *paramno) {
    const EXPR_LEAF *leaf = leafOf(e);
    if (leaf == nullptr || leaf->op != OP_VALUE || leaf->val.type != KIV_PARAMREF) return false;
    *paramno = leaf->val.vt.i16v;
    return true;
}

// Merges the tables two operands read. No table with 3 gives 3, 3 with 3 gives 3, and 3 with 5
// gives ZSQL_TABNO_MANY, which then stays whatever is merged in later.
int16_t commonTab(int16_t a, int16_t b) {
    if (a == ZSQL_TABNO_NONE) return b;
    if (b == ZSQL_TABNO_NONE || a == b) return a;
    return ZSQL_TABNO_MANY;
}

// A list handle has no parent link of its own; its items were given theirs when they were added to
// the list.
void setParent(EXPR_PTR &child, const void *parent) {
    switch (child.type) {
        case X_NODE:
            child.p.node->parent = parent;
            break;
        case X_LEAF:
            child.p.leaf->parent = parent;
            break;
        case X_NULL:
        case X_LIST:
            break;
    }
}

// An open type or a marker yields to the other side: KIV_INT32 with a parameter marker gives
// KIV_INT32, and two markers give 0. Only two known types reach valTypeCheck.
uint32_t commonType(uint32_t a, uint32_t b) {
    if (a == 0 || isMarkerType(a)) return isMarkerType(b) ? 0 : b;
    if (b == 0 || isMarkerType(b)) return a;
    return valTypeCheck(static_cast<KIV_TYPE>(a), static_cast<KIV_TYPE>(b));
}

void copyValue(PARSE_STATE *psp, KIV_VALUE *dst, const KIV_VALUE *src) {
    kiv_valueInit(dst);
    if (kiv_valueCopyEx(dst, src, 0, psp->parsetag) != sOKAY) sscExprRaise(psp, eNOMEMORY, nullptr);
    dst->tag = nullptr; // the payload lives in the parse tag; the leaf owns nothing
}

// The count is kept in the first item only, so the handle must point at the head of the list.
// Anything that is not a list counts as 0, even a single expression.
uint16_t listCount(const EXPR_PTR &list) {
    if (list.type != X_LIST || list.p.list == nullptr) return 0;
    return list.p.list->item_count;
}

void setDepth(PARSE_STATE *psp, EXPR_PTR &e, uint32_t below) {
    // Checked before the narrowing to 16 bits. The greatest depth accepted is ZSQL_MAX_EXPR_DEPTH
    // itself, reached when below is one less.
    if (below >= ZSQL_MAX_EXPR_DEPTH) sscExprRaise(psp, eSYNTAX, "expression nested too deeply");
    e.depth = static_cast<uint16_t>(below + 1);
}

} // namespace kiv::expr

using namespace kiv::expr;

void sscExprRaise(PARSE_STATE *psp, KIV_RETCODE code, const char *info) {
    const SELECT_DATA *sdp = currentBlock(psp);
    // Relies on sqlRaiseAt not returning, since sdp is read right after this. Without a block
    // there is no position to report.
    if (sdp == nullptr) sqlRaiseAt(psp, code, info, nullptr);
    YYTOKPOS pos{};
    static_assert(sizeof pos.file == sizeof sdp->file, "a block's file is a position's file");
    std::memcpy(pos.file, sdp->file, sizeof pos.file);
    pos.file[sizeof pos.file - 1] = '\0';
    pos.line = sdp->line;
    pos.column = sdp->column;
    sqlRaiseAt(psp, code, info, &pos);
}

namespace {

/* An argument's type against a letter of a function's argument string. */
bool argFits(char letter, uint32_t type) {
    // Letters that compare classes take every type of the class, while dates and times are matched
    // by exact type; a timestamp fits both 'd' and 't'.
    const uint32_t cls = typeClass(type);
    switch (letter) {
        case 'c':
            return cls == typeClass(KIV_CHAR); // narrow and wide text, and the character large objects
        case 'd':
            return type == KIV_DATE || type == KIV_TIMESTAMP;
        case 'i':
            return cls == typeClass(KIV_INT32) || type == KIV_BOOL;
        case 'n':
            return cls == typeClass(KIV_INT32) || cls == typeClass(KIV_DOUBLE) || cls == typeClass(KIV_BCD) ||
                   type == KIV_BOOL;
        case 't':
            return type == KIV_TIME || type == KIV_TIMESTAMP;
        default:
            // A blank in the argument string ends here and takes any type, as for both arguments
            // of concat.
            return true;
    }
}

/* The result type of a scalar function call over its argument list. */
uint32_t scalarFcnType(PARSE_STATE *psp, const SQL_FCN_DEFN *fd, const EXPR_PTR &args) {
    // Functions whose row has determ 0, such as rand or curdate, are refused while the CASE phase
    // bit is set.
    if ((psp->phase & ZSQL_PH_CASE) != 0 && fd->determ == 0) sscExprRaise(psp, eSQL_NOTDETERMINISTIC, fd->name);
    const size_t letters = fd->args != nullptr ? std::strlen(fd->args) : 0;
    size_t i = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    for (const EXPR_LIST *item = args.type == X_LIST ? args.p.list : nullptr; item != nullptr; item = item->next, ++i) {
        const uint32_t t = item->expr.data_type;
        if (i == 0) first = t;
        if (i == 1) second = t;
        // A value known only at run time, or one whose type is still open,
        // is checked when it is there.
        if (i >= letters || t == 0 || t == KIV_PROCVAR || t == KIV_PARAMREF || t == KIV_SUBQUERY) continue;
        if (!argFits(fd->args[i], t)) sscExprRaise(psp, eTYPEMISMATCH, fd->name);
    }
    // The result may come from either argument, so both types count. If both are open the result
    // stays open; otherwise a common type of 0 is a mismatch.
    if (fd->fcode == FN_IFNULL) {
        if (isMarkerType(first)) return second;
        const uint32_t t = commonType(first, second);
        if (t == 0 && (first != 0 || second != 0)) sscExprRaise(psp, eTYPEMISMATCH, fd->name);
        return t;
    }
    // So abs over a KIV_INT64 gives KIV_INT64, while sqrt gives KIV_DOUBLE whatever its argument.
    return fd->rtype != 0 ? fd->rtype : first;
}

} // namespace

// Type, flags and table number start from the argument; the value may then override the type and
// table according to op. Callers with a better type, such as those building OP_UDF, set data_type
// on the result afterwards.
void sscExprLeaf(OP_CODE op, const KIV_VALUE *val, EXPR_PTR *arg, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(result != nullptr && psp != nullptr);
    SELECT_DATA *sdp = currentBlock(psp);
    if (inWhere(sdp) && ZSQL_OP_IS_RELOP(op)) ++sdp->noexps;

    EXPR_PTR r = emptyHandle();
    auto *leaf = parseNew<EXPR_LEAF>(psp);
    leaf->op = op;
    leaf->expr = emptyHandle();
    const bool hasArg = !isEmpty(arg);
    if (hasArg) {
        leaf->expr = *arg;
        setParent(leaf->expr, leaf);
        r.data_type = arg->data_type;
        r.xflags = arg->xflags;
        // An IS or IS NOT test keeps ZSQL_TABNO_NONE even when its argument reads a table.
        if (op != OP_IS && op != OP_NOTIS) r.tabno = arg->tabno;
    }
    if (val != nullptr) {
        copyValue(psp, &leaf->val, val);
        // An index or function code only for the reading, fetching and scalar ops; the other cases
        // leave it unused.
        const int16_t ref = val->vt.i16v;
        switch (op) {
            case OP_READ:
            case OP_OREAD:
                KIV_ASSERT(sdp != nullptr && ref >= 0 && ref < sdp->notcols);
                // Tested again after the assertion so that a bad index never reads outside tcols.
                if (sdp != nullptr && ref >= 0 && ref < sdp->notcols) {
                    r.data_type = sdp->tcols[ref].type;
                    r.tabno = sdp->tcols[ref].tabdataNdx;
                }
                break;
            case OP_FETCH:
                // In an INSERT a name reads another column of the row.
                if (sdp != nullptr && sdp->stype == sqlINSERT) {
                    r.data_type = sscInsertColumnType(sdp, ref);
                    break;
                }
                KIV_ASSERT(sdp != nullptr && ref >= 0 && ref < sdp->norcols);
                if (sdp != nullptr && ref >= 0 && ref < sdp->norcols) r.data_type = sdp->rcols[ref].expr.data_type;
                break;
            case OP_VALUE:
                // Routine and global variables take their declared types
                // from the routine compiler, which is not there yet: open.
                if (val->type == KIV_PROCVAR || val->type == KIV_GLOBALVAR)
                    r.data_type = 0;
                else
                    r.data_type = hasArg ? 0u : static_cast<uint32_t>(val->type);
                break;
            case OP_SCALAR: {
                const SQL_FCN_DEFN *fd = sscFcnFind(static_cast<FCN_CODE>(ref));
                if (fd == nullptr || fd->fcode >= FN_AGG) sscExprRaise(psp, eSQL_NOPROC, nullptr);
                // Passes leaf->expr rather than arg, which may be null for a call without
                // arguments; the empty handle simply gives no items to check.
                r.data_type = scalarFcnType(psp, fd, leaf->expr);
                break;
            }
            default:
                r.data_type = hasArg ? 0u : static_cast<uint32_t>(val->type);
                break;
        }
    } else {
        kiv_valueInit(&leaf->val);
    }
    r.type = X_LEAF;
    r.p.leaf = leaf;
    // Without an argument the depth below is 0 and the leaf gets 1; over an argument of depth 3 it
    // gets 4.
    setDepth(psp, r, leaf->expr.depth);
    *result = r;
    KIV_ASSERT(sscExprCheck(result));
}
