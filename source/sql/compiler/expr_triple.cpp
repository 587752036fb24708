// expr_triple.cpp - leaves over three operands (sscExprTriple): BETWEEN and
// NOT BETWEEN, IF (THEN and ELSE values) and formatted conversion.
#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"

using namespace kiv::expr;

// Builds one leaf whose operand is a list of the three expressions in argument order. The operator
// decides only the data type and aggregate flag, and the handles are copied first, so result may
// alias an operand.
void sscExprTriple(OP_CODE op, EXPR_PTR *first, EXPR_PTR *second, EXPR_PTR *third, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(op == OP_BETWEEN || op == OP_NOTBETWEEN || op == OP_IF || op == OP_CONVERT_FMT);
    KIV_ASSERT(!isEmpty(first) && !isEmpty(second) && !isEmpty(third) && result != nullptr && psp != nullptr);
    SELECT_DATA *sdp = currentBlock(psp);
    if (inWhere(sdp) && ZSQL_OP_IS_RELOP(op)) ++sdp->noexps;
    const EXPR_PTR a = *first;
    const EXPR_PTR b = *second;
    const EXPR_PTR c = *third;

    int16_t paramno = 0;
    // Typing goes by parameter number; the local copies b and c keep the data_type they had on
    // entry, hence the marker tests below.
    if (isParamMarker(b, &paramno)) typeMarkerFrom(psp, paramno, a);
    if (isParamMarker(c, &paramno)) typeMarkerFrom(psp, paramno, a);

    EXPR_PTR r = emptyHandle();
    switch (op) {
        case OP_BETWEEN:
        case OP_NOTBETWEEN: {
            const uint32_t bounds = commonType(b.data_type, c.data_type);
            // When both bounds have data_type 0, typed is false and nothing is raised here.
            const bool typed = bounds != 0 || b.data_type != 0 || c.data_type != 0;
            if (typed && bounds == 0 && !isMarkerType(b.data_type) && !isMarkerType(c.data_type))
                sscExprRaise(psp, eTYPEMISMATCH, nullptr);
            r.data_type = commonType(a.data_type, bounds);
            // Raised only if both sides have a type; a zero from marker bounds passes.
            if (r.data_type == 0 && a.data_type != 0 && bounds != 0) sscExprRaise(psp, eTYPEMISMATCH, nullptr);
            // NOT BETWEEN over an aggregate contains it as much as BETWEEN
            // does: both carry the flag.
            r.xflags = static_cast<int16_t>((a.xflags | b.xflags | c.xflags) & ZSQL_XF_AGGREGATE);
            break;
        }
        case OP_IF:
            r.data_type = commonType(b.data_type, c.data_type);
            if (r.data_type == 0 && b.data_type != 0 && c.data_type != 0 && !isMarkerType(b.data_type) &&
                !isMarkerType(c.data_type))
                sscExprRaise(psp, eTYPEMISMATCH, nullptr);
            r.xflags = static_cast<int16_t>((b.xflags | c.xflags) & ZSQL_XF_AGGREGATE);
            break;
        default:
            // The result is character data whatever the operand types, and only the first operand
            // passes on its aggregate flag.
            r.data_type = KIV_CHAR;
            r.xflags = static_cast<int16_t>(a.xflags & ZSQL_XF_AGGREGATE);
            break;
    }

    EXPR_PTR list = emptyHandle();
    EXPR_PTR item = a;
    // A null list starts a new one; the next two calls extend it.
    sscExprList(&item, nullptr, &list, psp);
    item = b;
    sscExprList(&item, &list, &list, psp);
    item = c;
    sscExprList(&item, &list, &list, psp);

    auto *leaf = parseNew<EXPR_LEAF>(psp);
    leaf->op = op;
    leaf->expr = list;
    kiv_valueInit(&leaf->val);
    // Matches the three list items.
    kiv_valueSetInt16(&leaf->val, 3);
    r.type = X_LEAF;
    r.p.leaf = leaf;
    r.tabno = a.tabno;
    // With a and c on table 2 and b on none, the leaf stays on 2; a differing table goes through
    // commonTab.
    for (const EXPR_PTR *o : {&b, &c}) {
        if (o->tabno != ZSQL_TABNO_NONE && o->tabno != r.tabno) r.tabno = commonTab(r.tabno, o->tabno);
    }
    setDepth(psp, r, list.depth);
    *result = r;
    KIV_ASSERT(sscExprCheck(result));
}
