/*
 * trans_actions.cpp - routine and trigger catalog changes held until the
 * transaction ends. CREATE and DROP of a routine or trigger queue one
 * action to apply at commit and one to undo at rollback on the innermost
 * record; released savepoints hand theirs to the record below, so that a
 * change made under a savepoint takes effect only when the enclosing
 * transaction commits.
 */
#include "base/containers/stack.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/sys_text.h"
#include "sql/trans/sql_trans.h"

namespace trans_actions {
namespace {

bool onTriggerTable(STMT_TYPE stype) { return stype == sqlCRTRIG || stype == sqlDRTRIG; }

// The slot an action names, found again by its number: the slot's address
// changes when its table grows (the action may have been queued before a
// later CREATE of the same transaction grew it).
PROC_ENTRY *slotOf(KIV_SQL hdbc, const TREND_ACTION *action) {
    if (action->pProc == nullptr) return nullptr;
    const bool trig = onTriggerTable(action->stype);
    PROC_ENTRY *table = trig ? hdbc->trigtable : hdbc->proctable;
    const uint16_t count = trig ? hdbc->maxtrigs : hdbc->noprocs;
    if (table == nullptr || action->pno >= count) return nullptr;
    return &table[action->pno];
}

} // namespace
} // namespace trans_actions

void transApplyAction(KIV_SQL hdbc, const TREND_ACTION *action, TR_ACT_TYPE which) {
    KIV_ASSERT(hdbc != nullptr && action != nullptr);
    if (action->atype != which) return;
    PROC_ENTRY *pe = trans_actions::slotOf(hdbc, action);
    if (pe == nullptr) return;
    if (which == actCOMMIT) {
        switch (action->stype) {
            case sqlCRPROC:
            case sqlCRTRIG:
                catCreateSSP(hdbc, pe); // only with a procedures directory
                break;
            case sqlDRPROC:
                catDropSSP(hdbc, pe);
                catRemoveProcFromTable(hdbc, pe->pno);
                break;
            case sqlDRTRIG:
                catDropSSP(hdbc, pe);
                catRemoveTrigFromTable(hdbc, pe->pno);
                break;
            default:
                break;
        }
    } else if (which == actROLLBACK) {
        switch (action->stype) {
            case sqlCRPROC:
                catRemoveProcFromTable(hdbc, pe->pno);
                break;
            case sqlDRPROC:
            case sqlDRTRIG:
                pe->disabled = KIV_FALSE; // the drop had disabled it
                break;
            case sqlCRTRIG:
                if (!pe->disabled) catRemoveTrigFromTable(hdbc, pe->pno);
                break;
            default:
                break;
        }
    }
}

void transEndActions(KIV_SQL hdbc, TREND_ACTION **list, TR_ACT_TYPE which) {
    KIV_ASSERT(hdbc != nullptr && list != nullptr);
    while (*list != nullptr) {
        TREND_ACTION *a = *list;
        *list = a->next;
        transApplyAction(hdbc, a, which);
        PSP_FREE_MEM(a, hdbc->contag);
    }
}

void transMergeActions(TREND_ACTION **to, TREND_ACTION **from) {
    KIV_ASSERT(to != nullptr && from != nullptr && to != from);
    if (*from == nullptr) return;
    TREND_ACTION **tail = to;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = *from;
    *from = nullptr;
}

SQL_TRANS *transActionHolder(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->stTrans == nullptr) return nullptr;
    for (B_STACK_NODE *n = hdbc->stTrans->top; n != nullptr; n = n->next) {
        auto *trans = static_cast<SQL_TRANS *>(n->data);
        KIV_ASSERT(trans != nullptr);
        if (trans->type != transTypeReadLock) return trans;
        KIV_ASSERT(trans->pActions == nullptr);
    }
    return nullptr;
}

void cxpTrendActionAdd(KIV_SQL hdbc, STMT_TYPE stype, TR_ACT_TYPE atype, PROC_ENTRY *pProc) {
    KIV_ASSERT(hdbc != nullptr);
    KIV_ASSERT(atype == actIGNORE || atype == actCOMMIT || atype == actROLLBACK);
    // A query's read-lock record ends with the query: the change waits on
    // the transaction (or savepoint) under it, or is final at once.
    SQL_TRANS *top = transActionHolder(hdbc);
    if (top == nullptr) {
        // No transaction to wait for: the change is already final.
        const TREND_ACTION now{nullptr, stype, atype, pProc, pProc != nullptr ? pProc->pno : uint16_t{0}};
        transApplyAction(hdbc, &now, actCOMMIT);
        return;
    }
    auto *a = kiv::tagNew<TREND_ACTION>(hdbc->contag); // unwinds inside a framed call
    if (a == nullptr) return;
    a->stype = stype;
    a->atype = atype;
    a->pProc = pProc;
    a->pno = pProc != nullptr ? pProc->pno : 0;
    a->next = top->pActions;
    top->pActions = a;
}
