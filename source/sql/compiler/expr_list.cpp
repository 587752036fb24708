// expr_list.cpp - expression lists (sscExprList) and the leaves over them
// that test a value against a list or build an array (sscExprInOrArray).
#include <algorithm>

#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"

using namespace kiv::expr;

void sscExprList(EXPR_PTR *expr, EXPR_PTR *list, EXPR_PTR *out, PARSE_STATE *psp) {
    KIV_ASSERT(expr != nullptr && out != nullptr && psp != nullptr);
    auto *item = parseNew<EXPR_LIST>(psp);
    item->expr = *expr;
    setParent(item->expr, item);
    EXPR_PTR l;
    if (isEmpty(list)) {
        l = emptyHandle();
        l.type = X_LIST;
        l.p.list = item;
        item->item_count = 1;
    } else {
        KIV_ASSERT(list->type == X_LIST && list->p.list != nullptr);
        l = *list;
        EXPR_LIST *first = l.p.list;
        if (first->item_count == UINT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
        EXPR_LIST *last = first;
        while (last->next != nullptr) last = last->next;
        last->next = item;
        ++first->item_count;
    }
    // A list reads the tables its items read and carries their aggregates;
    // its type is its last item's.
    l.tabno = l.p.list == item ? item->expr.tabno : commonTab(l.tabno, item->expr.tabno);
    l.xflags = static_cast<int16_t>(l.xflags | item->expr.xflags);
    l.data_type = item->expr.data_type;
    // A list is a level of its own over its deepest item.
    setDepth(psp, l, std::max<uint32_t>(l.depth > 0 ? l.depth - 1u : 0u, item->expr.depth));
    *out = l;
    KIV_ASSERT(sscExprCheck(out));
}

void sscExprInOrArray(OP_CODE op, EXPR_PTR *tested, EXPR_PTR *list, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(op == OP_IN || op == OP_NOTIN || op == OP_ARRAY);
    KIV_ASSERT(list != nullptr && list->type == X_LIST && result != nullptr && psp != nullptr);
    SELECT_DATA *sdp = currentBlock(psp);
    const bool hasTested = !isEmpty(tested);
    if (hasTested && inWhere(sdp)) ++sdp->noexps;

    // The items must go together with the tested value and with each
    // other. An array has no tested value: its elements set the type from
    // the first one on.
    uint32_t running = hasTested ? tested->data_type : 0;
    int16_t tabno = hasTested ? tested->tabno : ZSQL_TABNO_NONE;
    int16_t xflags = hasTested ? tested->xflags : 0;
    for (EXPR_LIST *item = list->p.list; item != nullptr; item = item->next) {
        int16_t paramno = 0;
        if (hasTested && isParamMarker(item->expr, &paramno)) typeMarkerFrom(psp, paramno, *tested);
        const uint32_t t = item->expr.data_type;
        if (t != 0 && !isMarkerType(t)) {
            const uint32_t common = commonType(running, t);
            if (common == 0) sscExprRaise(psp, eTYPEMISMATCH, nullptr);
            running = common;
        }
        // An array reads what its elements read, so that a condition over
        // it is not placed before the tables it needs.
        if (!hasTested)
            tabno = commonTab(tabno, item->expr.tabno);
        else if (item->expr.tabno != ZSQL_TABNO_NONE && item->expr.tabno != tabno)
            tabno = ZSQL_TABNO_MANY;
        xflags = static_cast<int16_t>(xflags | item->expr.xflags);
    }
    const uint32_t lastType = list->data_type;

    EXPR_PTR items = *list;
    if (hasTested) {
        // The tested value goes in front of the list.
        auto *head = parseNew<EXPR_LIST>(psp);
        head->expr = *tested;
        setParent(head->expr, head);
        head->next = items.p.list;
        if (items.p.list->item_count >= INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
        head->item_count = static_cast<uint16_t>(items.p.list->item_count + 1);
        items.p.list->item_count = 0; // meaningful in the first item only
        items.p.list = head;
        setDepth(psp, items, std::max<uint32_t>(items.depth > 0 ? items.depth - 1u : 0u, tested->depth));
        items.tabno = tabno;
        items.xflags = xflags;
    }

    auto *leaf = parseNew<EXPR_LEAF>(psp);
    leaf->op = op;
    leaf->expr = items;
    kiv_valueInit(&leaf->val);
    if (op == OP_ARRAY) {
        const uint16_t arrayno = sdp != nullptr ? sdp->noarrays : 0;
        if (sdp != nullptr) {
            if (sdp->noarrays == INT16_MAX) sscExprRaise(psp, eRANGE, nullptr);
            ++sdp->noarrays;
        }
        kiv_valueSetInt16(&leaf->val, static_cast<int16_t>(arrayno));
    } else {
        kiv_valueSetInt16(&leaf->val, static_cast<int16_t>(items.p.list->item_count));
    }

    EXPR_PTR r = emptyHandle();
    r.type = X_LEAF;
    r.p.leaf = leaf;
    r.data_type = lastType;
    r.tabno = tabno;
    r.xflags = xflags;
    setDepth(psp, r, items.depth);
    *result = r;
    KIV_ASSERT(sscExprCheck(result));
}
