/*
 * type_check.cpp - valTypeCheck, the common type of two operand types that
 * the compiler and the parameter binding ask for.
 *
 * Numbers meet at the wider of their operand classes (integers by width,
 * then FLOAT, DOUBLE, DECIMAL), except that a decimal with a floating type
 * gives DOUBLE, as their arithmetic does: ordering by the raw type codes
 * would make UINT8 the common type of UINT8 and DOUBLE, and SMALLINT that
 * of SMALLINT and DECIMAL.
 */
#include "sql/values/value_ops.h"

namespace {

constexpr uint32_t kClassMask = 0xF;
constexpr uint32_t kLargeObject = 0x1000;

uint32_t typeClass(KIV_TYPE t) { return static_cast<uint32_t>(t) & kClassMask; }

bool isNumeric(KIV_TYPE t) {
    const uint32_t c = typeClass(t);
    return c == 2 || c == 3 || c == 5;
}

bool isInteger(KIV_TYPE t) { return typeClass(t) == 2; }

bool isCharacter(KIV_TYPE t) { return typeClass(t) == 8; }

bool isShortText(KIV_TYPE t) { return isCharacter(t) && (static_cast<uint32_t>(t) & kLargeObject) == 0; }

bool isBinary(KIV_TYPE t) { return typeClass(t) == 6; }

bool isShortBinary(KIV_TYPE t) { return isBinary(t) && (static_cast<uint32_t>(t) & kLargeObject) == 0; }

bool isDateTimeOrUuid(KIV_TYPE t) { return typeClass(t) == 4 || t == KIV_UUID; }

KIV_TYPE commonNumeric(KIV_TYPE l, KIV_TYPE r) {
    const EXPR_TYPE cl = valXType(l);
    const EXPR_TYPE cr = valXType(r);
    const bool realL = cl == E_FLOAT || cl == E_DOUBLE;
    const bool realR = cr == E_FLOAT || cr == E_DOUBLE;
    if ((cl == E_BCD && realR) || (cr == E_BCD && realL)) return KIV_DOUBLE;
    return cl >= cr ? l : r;
}

} // namespace

extern "C" KIV_TYPE valTypeCheck(KIV_TYPE left, KIV_TYPE right) {
    if (left == KIV_NOVAL) return right;
    if (right == KIV_NOVAL) return left;

    if (isNumeric(left) || isNumeric(right)) {
        if (isNumeric(left) && isNumeric(right)) return commonNumeric(left, right);
        if (right == KIV_BOOL) return left;
        if (left == KIV_BOOL) return right;
        if (left == KIV_ROWID && isInteger(right)) return KIV_ROWID;
        if (right == KIV_ROWID && isInteger(left)) return KIV_ROWID;
        return KIV_NOVAL;
    }

    if (left == right) return left;
    if (left == KIV_TIMETZ && right == KIV_TIME) return KIV_TIMETZ;
    if (left == KIV_TIMESTAMPTZ && right == KIV_TIMESTAMP) return KIV_TIMESTAMPTZ;

    if (isShortText(left) && isCharacter(right)) return left;
    if ((left == KIV_CLOB || left == KIV_WCLOB_UTF8) && valIsNarrowText(right)) return left;
    if (left == KIV_WCLOB && isCharacter(right)) return KIV_WCLOB;
    if (left == KIV_BLOB && isBinary(right)) return KIV_BLOB;
    if (isShortBinary(left) && isBinary(right)) return left;

    if (valIsNarrowText(left) && isDateTimeOrUuid(right)) return right;
    if (valIsNarrowText(right) && isDateTimeOrUuid(left)) return left;
    return KIV_NOVAL;
}
