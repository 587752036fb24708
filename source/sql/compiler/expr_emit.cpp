/*
 * expr_emit.cpp - writing expression code: a finished tree as postfix code
 * into its query block's code buffer (sscExprEmit), one instruction at a
 * time (sscSelEmit), and the value record of a constant (its layout is in
 * expr_code.h).
 *
 * Jumps are written with a placeholder distance and patched once the code
 * they skip is there: sscSelEmit returns the code length behind the
 * instruction it wrote, so a jump's operand is the 2 bytes before it.
 *
 * The evaluator's stack is sized here too: the depth is followed as the
 * code is written (xstackcur, from the base slot), and its deepest point
 * becomes the packet's stack size (xstackmax, at least
 * ZSQL_XSTACK_INITIAL). A push instruction takes
 * one element; every expression, whatever it pushed on the way, leaves
 * exactly one value in place of its operands; the first value of an IF
 * replaces the condition under it before the second value is evaluated
 * on the same stack.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/expr_compile.h"

// The code is read in place by the evaluator (decimals, UUIDs and arrays
// point into it), so its byte order is the host's, which is little-endian.
static_assert(std::endian::native == std::endian::little, "expression code is little-endian");

namespace {

constexpr size_t kMaxBinary = 0xFFFF; // a binary payload's length is a uint16

// The SQL engine's reference types, each an int16 number in the value.
bool isReferenceType(uint32_t type) {
    switch (type) {
        case KIV_PARAMREF:
        case KIV_PROCVAR:
        case KIV_GLOBALVAR:
        case KIV_COLREF:
        case KIV_OUTERREF:
        case KIV_RESULTCOL:
        case KIV_SUBQUERY:
            return true;
        default:
            return false;
    }
}

// Types that carry nothing but their code.
bool isBareType(uint32_t type) {
    switch (type) {
        case KIV_NOVAL:
        case KIV_ZERODIV:
        case KIV_AUTOGEN:
        case KIV_DEFAULT:
        case KIV_DEFAULT_AUTO:
        case KIV_DEFAULT_CURRENT:
        case KIV_DEFAULT_CURRDATE:
        case KIV_DEFAULT_CURRTIME:
        case KIV_DEFAULT_CURRTIMESTAMP:
            return true;
        default:
            return false;
    }
}

// The fixed-size storage types a scalar holds inline and an array holds
// element by element.
bool isFixedType(uint32_t type) {
    switch (type) {
        case KIV_BOOL:
        case KIV_INT8:
        case KIV_UINT8:
        case KIV_INT16:
        case KIV_UINT16:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_FLOAT:
        case KIV_DOUBLE:
        case KIV_DATE:
        case KIV_TIME:
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
        case KIV_ROWID:
            return true;
        default:
            return false;
    }
}

bool isTextType(uint32_t type) {
    switch (type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WVARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
        case KIV_CLOB:
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            return true;
        default:
            return false;
    }
}

bool isBinaryType(uint32_t type) { return type == KIV_BINARY || type == KIV_VARBINARY || type == KIV_BLOB; }

// Bytes the value's pointed-to payload of a fixed kind starts at.
const void *pointedData(const KIV_VALUE *v) {
    if (v->elts > 0) return v->vt.pv;
    switch (v->type) {
        case KIV_BCD:
            return v->vt.bcd;
        case KIV_UUID:
            return v->vt.uuid;
        case KIV_TIMESTAMPTZ:
            return v->vt.tszv;
        default:
            return nullptr;
    }
}

void putU32(uint8_t *p, uint32_t x) { std::memcpy(p, &x, sizeof x); }

} // namespace

EXPR_PAYLOAD sscValueRecordShape(VAL_STATUS status, uint32_t type, uint32_t elts, size_t *fixedLen) {
    // Only codes of the list below are cast to KIV_TYPE: a code read from
    // the bytes may be no value of the enumeration at all.
    *fixedLen = 0;
    EXPR_PAYLOAD kind = exprPayloadBad;
    size_t n = 0;
    if (elts > 0) {
        // Arrays are of the fixed-size storage types only.
        if (isFixedType(type)) {
            kind = exprPayloadPointed;
            n = b_typeGetLength(static_cast<KIV_TYPE>(type)) * size_t{elts};
        }
    } else if (isBareType(type)) {
        kind = exprPayloadNone;
    } else if (isTextType(type)) {
        kind = exprPayloadText;
    } else if (isBinaryType(type)) {
        kind = exprPayloadBinary;
    } else if (type == KIV_BCD || type == KIV_UUID || type == KIV_TIMESTAMPTZ) {
        kind = exprPayloadPointed;
        n = b_typeGetLength(static_cast<KIV_TYPE>(type));
    } else if (isFixedType(type)) {
        kind = exprPayloadFixed;
        n = b_typeGetLength(static_cast<KIV_TYPE>(type));
    } else if (isReferenceType(type)) {
        kind = exprPayloadFixed;
        n = sizeof(int16_t);
    }
    if (kind == exprPayloadBad) return kind;
    if (status != vsOKAY) return exprPayloadNone;
    KIV_ASSERT(kind == exprPayloadNone || kind == exprPayloadText || kind == exprPayloadBinary || n > 0);
    *fixedLen = n;
    return kind;
}

size_t sscValueRecordSize(const KIV_VALUE *v) {
    size_t fixed = 0;
    switch (sscValueRecordShape(v->status, v->type, v->elts, &fixed)) {
        case exprPayloadBad:
            return 0;
        case exprPayloadNone:
            return EXPR_VALREC_HEAD;
        case exprPayloadText:
            return EXPR_VALREC_HEAD + (v->vt.cv != nullptr ? std::strlen(v->vt.cv) : 0) + 1;
        case exprPayloadBinary:
            if (v->len > kMaxBinary || (v->len > 0 && v->vt.pv == nullptr)) return 0;
            return EXPR_VALREC_HEAD + sizeof(uint16_t) + v->len;
        case exprPayloadFixed:
            return EXPR_VALREC_HEAD + fixed;
        case exprPayloadPointed:
            return pointedData(v) != nullptr ? EXPR_VALREC_HEAD + fixed : 0;
    }
    return 0;
}

KIV_RETCODE sscValueRecordWrite(const KIV_VALUE *v, uint8_t *buf, size_t room, size_t *written) {
    const size_t size = sscValueRecordSize(v);
    if (size == 0 || size > room) return eSTRTOOLONG;
    size_t fixed = 0;
    const EXPR_PAYLOAD kind = sscValueRecordShape(v->status, v->type, v->elts, &fixed);
    buf[0] = static_cast<uint8_t>(v->status);
    putU32(buf + 1, v->elts);
    putU32(buf + 5, static_cast<uint32_t>(v->type));
    uint8_t *p = buf + EXPR_VALREC_HEAD;
    switch (kind) {
        case exprPayloadBad:
        case exprPayloadNone:
            break;
        case exprPayloadText:
            if (v->vt.cv != nullptr) {
                std::memcpy(p, v->vt.cv, size - EXPR_VALREC_HEAD);
            } else {
                *p = 0;
            }
            break;
        case exprPayloadBinary: {
            const auto n = static_cast<uint16_t>(v->len);
            std::memcpy(p, &n, sizeof n);
            if (n > 0) std::memcpy(p + sizeof n, v->vt.pv, n);
            break;
        }
        case exprPayloadFixed:
            std::memcpy(p, &v->vt, fixed);
            break;
        case exprPayloadPointed:
            std::memcpy(p, pointedData(v), fixed);
            break;
    }
    *written = size;
    return sOKAY;
}

namespace {

constexpr size_t kMaxCode = 0xFFFF; // code positions are uint16
constexpr uint32_t kCodeStep = 256; // the buffer grows by at least this much

void emitExpr(EXPR_PTR *expr, PARSE_STATE *psp);

// One more element in use; the deepest point is the stack's size.
void stackPush(SELECT_DATA *sdp, PARSE_STATE *psp) {
    if (sdp->xstackcur == UINT16_MAX) sscExprRaise(psp, eSTRTOOLONG, "expression deeper than 65535 values");
    ++sdp->xstackcur;
    sdp->xstackmax = std::max(sdp->xstackmax, sdp->xstackcur);
}

// An expression that started at depth before has left its one value. The
// value may be pushed by its own instruction (a function without
// arguments, an aggregate, a subquery), so it counts as a push too.
void stackSettle(SELECT_DATA *sdp, uint16_t before) {
    KIV_ASSERT(before < UINT16_MAX);
    sdp->xstackcur = static_cast<uint16_t>(before + 1);
    sdp->xstackmax = std::max(sdp->xstackmax, sdp->xstackcur);
}

// Whether op pushes a value.
bool pushes(OP_CODE op) {
    switch (op) {
        case OP_VALUE:
        case OP_READ:
        case OP_OREAD:
        case OP_FETCH:
        case OP_ARRAY:
        case OP_AGG:
        case OP_AGGDIST:
            return true;
        default:
            return false;
    }
}

SELECT_DATA *emitBlock(PARSE_STATE *psp) {
    if (psp->selstack == nullptr || psp->selstack->sdp == nullptr) {
        sscExprRaise(psp, eINVFCNSEQ, "no query block to emit expression code into");
    }
    return psp->selstack->sdp;
}

// Makes room for need more bytes of code.
void reserveCode(SELECT_DATA *sdp, size_t need, PARSE_STATE *psp) {
    const size_t want = size_t{sdp->xbuflen} + need;
    if (want > kMaxCode) sscExprRaise(psp, eSTRTOOLONG, "expression code longer than 65535 bytes");
    if (want <= sdp->xbufmax && sdp->xbuf != nullptr) return;
    size_t grown = std::max<size_t>(want, size_t{sdp->xbufmax} + std::max<size_t>(sdp->xbufmax, kCodeStep));
    grown = std::min(grown, kMaxCode);
    void *p = psp_extendMem(sdp->xbuf, grown, psp->parsetag, PSP_MEM_PLAIN, 0, nullptr, __FILE__, __LINE__);
    if (p == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    sdp->xbuf = static_cast<uint8_t *>(p);
    sdp->xbufmax = static_cast<uint32_t>(grown);
}

// Writes the distance from the end of the jump that ends at jumpEnd to
// target into the jump's operand, an int16.
void patchJump(uint16_t jumpEnd, uint16_t target, PARSE_STATE *psp) {
    SELECT_DATA *sdp = emitBlock(psp);
    KIV_ASSERT(jumpEnd >= 3 && target >= jumpEnd && target <= sdp->xbuflen);
    KIV_ASSERT(sscCodeOpIsJump(sdp->xbuf[jumpEnd - 3]));
    if (target - jumpEnd > INT16_MAX) sscExprRaise(psp, eSTRTOOLONG, "expression code skips more than 32767 bytes");
    const auto distance = static_cast<int16_t>(target - jumpEnd);
    std::memcpy(sdp->xbuf + jumpEnd - 2, &distance, sizeof distance);
}

uint16_t emitInt16(OP_CODE op, int16_t operand, PARSE_STATE *psp) {
    KIV_VALUE v{};
    kiv_valueSetInt16(&v, operand);
    return sscSelEmit(op, &v, psp);
}

uint16_t emitOp(OP_CODE op, PARSE_STATE *psp) { return sscSelEmit(op, nullptr, psp); }

// The items of a leaf's list (or its single operand), in order.
uint16_t emitItems(EXPR_PTR *expr, PARSE_STATE *psp) {
    uint16_t n = 0;
    if (expr->type == X_LIST) {
        for (EXPR_LIST *item = expr->p.list; item != nullptr; item = item->next) {
            emitExpr(&item->expr, psp);
            n++;
        }
    } else if (expr->type != X_NULL) {
        emitExpr(expr, psp);
        n = 1;
    }
    return n;
}

// The i-th item (from 0) of a leaf's list; NULL when there is none.
EXPR_PTR *listItem(EXPR_PTR *expr, uint16_t i) {
    if (expr->type != X_LIST) return nullptr;
    EXPR_LIST *item = expr->p.list;
    for (; item != nullptr && i > 0; i--) item = item->next;
    return item != nullptr ? &item->expr : nullptr;
}

void emitNode(EXPR_NODE *node, PARSE_STATE *psp) {
    emitExpr(&node->left, psp);
    if (node->op == OP_AND || node->op == OP_OR) {
        // A FALSE left side of AND (TRUE of OR) is the result: skip the right.
        const uint16_t skip = emitInt16(node->op == OP_AND ? OP_SKIPIF_0 : OP_SKIPIF_1, 0, psp);
        emitExpr(&node->right, psp);
        const uint16_t end = emitOp(node->op, psp);
        patchJump(skip, end, psp);
        return;
    }
    emitExpr(&node->right, psp);
    emitOp(node->op, psp);
}

// IF(c, a, b): OP_IF, c, OP_SKIPIF_0 to b, a, OP_DONECASE behind the end, b,
// OP_ENDCASE.
void emitIf(EXPR_LEAF *leaf, PARSE_STATE *psp) {
    EXPR_PTR *cond = listItem(&leaf->expr, 0);
    EXPR_PTR *then = listItem(&leaf->expr, 1);
    EXPR_PTR *other = listItem(&leaf->expr, 2);
    if (cond == nullptr || then == nullptr || other == nullptr)
        sscExprRaise(psp, eSQL_SYSTEM, "IF without its three operands");
    emitOp(OP_IF, psp);
    emitExpr(cond, psp);
    const uint16_t skip = emitInt16(OP_SKIPIF_0, 0, psp);
    emitExpr(then, psp);
    const uint16_t done = emitInt16(OP_DONECASE, 0, psp);
    patchJump(skip, done, psp);
    emitExpr(other, psp);
    // The evaluator tells the skip of an IF from that of an AND by the
    // bytes before its target: OP_DONECASE three bytes back, OP_AND one
    // back. The high byte of the OP_DONECASE distance lies one back, so it
    // must never equal OP_AND: the second value is padded past that range.
    const size_t distance = size_t{emitBlock(psp)->xbuflen} + 1 - done;
    if (((distance >> 8) & 0xFFu) == OP_AND) {
        for (size_t pad = 256 - (distance & 0xFFu); pad > 0; --pad) emitOp(OP_NOOP, psp);
    }
    const uint16_t end = emitOp(OP_ENDCASE, psp);
    KIV_ASSERT(((static_cast<uint16_t>(end - done) >> 8) & 0xFFu) != OP_AND);
    patchJump(done, end, psp);
}

void emitArray(EXPR_PTR *expr, EXPR_LEAF *leaf, PARSE_STATE *psp) {
    SELECT_DATA *sdp = emitBlock(psp);
    const int16_t arrayno = leaf->val.vt.i16v;
    if (arrayno < 0 || arrayno >= sdp->noarrays) sscExprRaise(psp, eSQL_SYSTEM, "array number out of range");
    uint16_t count = 0;
    for (EXPR_LIST *item = leaf->expr.type == X_LIST ? leaf->expr.p.list : nullptr; item != nullptr;
         item = item->next) {
        count++;
    }
    // The descriptors are kept for every array of the block, noarrays long.
    void *p = psp_extendMem(sdp->arrays, sizeof(ARRAY_DATA) * sdp->noarrays, psp->parsetag, PSP_MEM_PLAIN, 0, nullptr,
                            __FILE__, __LINE__);
    if (p == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    sdp->arrays = static_cast<ARRAY_DATA *>(p);
    sdp->arrays[arrayno] = ARRAY_DATA{expr->data_type, count};
    emitInt16(OP_ARRAY, arrayno, psp);
    int16_t i = 0;
    for (EXPR_LIST *item = leaf->expr.type == X_LIST ? leaf->expr.p.list : nullptr; item != nullptr;
         item = item->next) {
        emitExpr(&item->expr, psp);
        emitInt16(OP_ARRAYELT, i++, psp);
    }
}

void emitLeaf(EXPR_PTR *expr, EXPR_LEAF *leaf, PARSE_STATE *psp) {
    const int16_t number = leaf->val.vt.i16v;
    switch (leaf->op) {
        case OP_IF:
            emitIf(leaf, psp);
            break;
        case OP_SCALAR:   // the function code
        case OP_CONVERT:  // the target type
        case OP_SUBQUERY: // the subquery code, behind the compared value
            emitItems(&leaf->expr, psp);
            emitInt16(leaf->op, number, psp);
            break;
        case OP_BETWEEN:
        case OP_NOTBETWEEN:
            // SYMMETRIC (opdata 1) has opcodes of its own.
            emitItems(&leaf->expr, psp);
            if (leaf->opdata == 1) {
                emitOp(leaf->op == OP_BETWEEN ? OP_BETWEENSYM : OP_NOTBETWEENSYM, psp);
            } else {
                emitOp(leaf->op, psp);
            }
            break;
        case OP_CONVERT_FMT:
        case OP_IS:
        case OP_NOTIS:
        case OP_FOUND: // alone
        case OP_NOTFOUND:
            emitItems(&leaf->expr, psp);
            emitOp(leaf->op, psp);
            break;
        case OP_IN:
        case OP_NOTIN: {
            // The operand counts the list values above the tested one.
            const uint16_t n = emitItems(&leaf->expr, psp);
            if (n == 0) sscExprRaise(psp, eSQL_SYSTEM, "IN without its tested value");
            emitInt16(leaf->op, static_cast<int16_t>(n - 1), psp);
            break;
        }
        case OP_SYSUDF:
        case OP_UDF: {
            const uint16_t n = emitItems(&leaf->expr, psp);
            emitInt16(OP_VALUE, static_cast<int16_t>(n), psp);
            emitInt16(leaf->op, number, psp);
            break;
        }
        case OP_CAST:
            // The packed target description travels as two int16 values,
            // the high half first.
            emitItems(&leaf->expr, psp);
            emitInt16(OP_VALUE, static_cast<int16_t>(leaf->val.vt.u32v >> 16), psp);
            emitInt16(OP_VALUE, static_cast<int16_t>(leaf->val.vt.u32v & 0xFFFFu), psp);
            emitInt16(OP_CAST, leaf->opdata, psp);
            break;
        case OP_LIKE:
        case OP_NOTLIKE:
            // The pattern is the leaf's value, or its second operand when it
            // is read from a column (the value is then KIV_NOVAL).
            emitItems(&leaf->expr, psp);
            if (leaf->val.type != KIV_NOVAL) sscSelEmit(OP_VALUE, &leaf->val, psp);
            emitInt16(leaf->op, leaf->opdata, psp);
            break;
        case OP_OREAD: {
            // The evaluator finds an outer column by its outer-reference
            // number. The leaf keeps its column reference, so the tree can
            // be emitted again (a condition pushed down to a table).
            SELECT_DATA *sdp = emitBlock(psp);
            if (number < 0 || number >= sdp->notcols) sscExprRaise(psp, eSQL_SYSTEM, "column reference out of range");
            KIV_VALUE ref{};
            ref.status = vsOKAY;
            ref.type = KIV_OUTERREF;
            ref.vt.i16v = sdp->tcols[number].outerref;
            sscSelEmit(OP_OREAD, &ref, psp);
            break;
        }
        case OP_ARRAY:
            emitArray(expr, leaf, psp);
            break;
        case OP_AGG:
        case OP_AGGDIST:
        case OP_READ:
        case OP_VALUE:
        case OP_FETCH:
            sscSelEmit(leaf->op, &leaf->val, psp);
            break;
        default:
            break;
    }
}

void emitExpr(EXPR_PTR *expr, PARSE_STATE *psp) {
    SELECT_DATA *sdp = emitBlock(psp);
    const uint16_t before = sdp->xstackcur;
    switch (expr->type) {
        case X_NULL:
            break;
        case X_NODE:
            emitNode(expr->p.node, psp);
            stackSettle(sdp, before);
            break;
        case X_LEAF:
            emitLeaf(expr, expr->p.leaf, psp);
            stackSettle(sdp, before);
            break;
        case X_LIST:
            emitItems(expr, psp);
            break;
    }
}

} // namespace

uint16_t sscSelEmit(OP_CODE op, const KIV_VALUE *val, PARSE_STATE *psp) {
    SELECT_DATA *sdp = emitBlock(psp);
    const auto code = static_cast<uint8_t>(op);
    const bool record = op == OP_VALUE || op == OP_OREAD;
    size_t len = 1;
    if (record) {
        KIV_ASSERT(val != nullptr);
        const size_t rec = val != nullptr ? sscValueRecordSize(val) : 0;
        if (rec == 0) sscExprRaise(psp, eSTRTOOLONG, "constant that expression code cannot carry");
        len += rec;
    } else if ((code & 1) != 0) {
        len += sizeof(int16_t);
    }
    reserveCode(sdp, len, psp);
    uint8_t *p = sdp->xbuf + sdp->xbuflen;
    p[0] = code;
    if (record) {
        size_t written = 0;
        const KIV_RETCODE rc = sscValueRecordWrite(val, p + 1, len - 1, &written);
        KIV_ASSERT(rc == sOKAY && written == len - 1);
        (void)rc;
    } else if ((code & 1) != 0) {
        const int16_t operand = val != nullptr ? val->vt.i16v : 0;
        std::memcpy(p + 1, &operand, sizeof operand);
    }
    sdp->xbuflen = static_cast<uint16_t>(sdp->xbuflen + len);
    if (pushes(op)) stackPush(sdp, psp);
    // The first value of an IF moves down over its condition.
    if (op == OP_DONECASE) {
        KIV_ASSERT(sdp->xstackcur > ZSQL_XSTACK_BASE);
        --sdp->xstackcur;
    }
    if (op == OP_WHERE_BEGIN) sdp->where_pos = sdp->xbuflen;
    if (op == OP_HAVING_BEGIN) sdp->having_pos = sdp->xbuflen;
    return sdp->xbuflen;
}

void sscExprEmit(EXPR_PTR *expr, PARSE_STATE *psp) {
    SELECT_DATA *sdp = emitBlock(psp);
    const uint16_t start = sdp->xbuflen;
    // Each expression runs from the base slot.
    sdp->xstackcur = ZSQL_XSTACK_BASE;
    emitExpr(expr, psp);
    KIV_ASSERT(sdp->xstackcur == (expr->type == X_NULL ? ZSQL_XSTACK_BASE : ZSQL_XSTACK_BASE + 1));
    // What was written decodes, and its jumps stay inside it.
    KIV_ASSERT(sscCodeCheckExpr(sdp->xbuf + start, size_t{sdp->xbuflen} - start) == sOKAY);
    (void)start;
}
