/*
 * trans_stack.cpp - the records of SQL transactions and the connection's
 * stack of them: making, finding, pushing and freeing records, the core
 * calls on their handles, and the scope every call of the layer runs in.
 *
 * The stack is made on the first push (the connection is built on a lower
 * floor) and destroyed with the connection. Records, their names, lists and
 * actions live in contag; the stack's nodes in the stack's own tag.
 */
#include <cstring>
#include <strings.h>

#include "base/containers/stack.h"
#include "core/trans_structs.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"

namespace {

// Nesting of TransScope on this thread: only the outermost one disarms and
// re-arms contag. A connection is used by one thread at a time.
thread_local int tScopeDepth = 0;

bool ownedTables(const KIV_TABLE_ID *t) { return t != nullptr && t != ZSQL_TABLES_NONE && t != ZSQL_TABLES_CATALOG; }

// Walks the record's handles from the head with call; each handle whose
// call succeeded leaves the list.
template <class Call>
KIV_RETCODE walkHandles(SQL_TRANS *trans, Call call) {
    KIV_ASSERT(trans != nullptr && trans->llTrans != nullptr);
    while (trans->llTrans->head != nullptr) {
        auto core = static_cast<KIV_TRANS>(trans->llTrans->head->ptr);
        const KIV_RETCODE rc = call(trans->hdbc, core);
        if (rc < 0) return rc;
        (void)b_llDeleteHead(trans->llTrans); // the handle just passed on
    }
    return sOKAY;
}

// A core result: statuses (sSCHEMACHANGE and the like) are success.
KIV_RETCODE coreCode(KIV_RETCODE rc) { return rc < 0 ? rc : sOKAY; }

// Whether core is a running mark of one of the connection's open
// databases. A database closed while a record held its handle rolled the
// transaction back and freed the mark with the database handle: the
// record's handle must then not be touched. Only the live chains are
// read, never the handle itself.
bool liveHandle(KIV_SQL hdbc, KIV_TRANS core) {
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        KIV_DB db = hdbc->dbs[i].hDb;
        if (db == nullptr) continue;
        for (KIV_TRANS m = db->trmark; m != nullptr; m = m->trnext)
            if (m == core) return true;
    }
    return false;
}

} // namespace

namespace kiv::sql {

TransScope::TransScope(KIV_SQL hdbc) : hdbc_(hdbc), aside_(hdbc->hErr) {
    if (tScopeDepth++ == 0) psp_resetTag(nullptr, hdbc->contag);
}

TransScope::~TransScope() {
    KIV_ASSERT(tScopeDepth > 0);
    if (--tScopeDepth == 0) psp_resetTag(hdbc_->NoMemoryExit, hdbc_->contag);
}

} // namespace kiv::sql

KIV_RETCODE createSqlTransHandle(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name, SQL_TRANS **out) {
    KIV_ASSERT(hdbc != nullptr && out != nullptr);
    KIV_ASSERT(type >= transTypeNone && type <= transTypeDDL);
    kiv::sql::TransScope scope(hdbc);
    *out = nullptr;
    auto *trans = kiv::tagNew<SQL_TRANS>(hdbc->contag);
    if (trans == nullptr) return eNOMEMORY;
    trans->id = kiv::tagStrdup(hdbc->contag, name != nullptr ? name : "");
    if (trans->id == nullptr || b_llCreate(KIV_FALSE, hdbc->contag, &trans->llTrans) != sOKAY) {
        if (trans->id != nullptr) PSP_FREE_MEM(trans->id, hdbc->contag);
        PSP_FREE_MEM(trans, hdbc->contag);
        return eNOMEMORY;
    }
    trans->type = type;
    trans->hdbc = hdbc;
    trans->pWTabs = ZSQL_TABLES_NONE;
    trans->pRTabs = ZSQL_TABLES_NONE;
    *out = trans;
    return sOKAY;
}

KIV_COMPARE cxp_transCompare(const void *lookup, const void *item, void *ctx) {
    (void)ctx;
    const auto *a = static_cast<const SQL_TRANS *>(lookup);
    const auto *b = static_cast<const SQL_TRANS *>(item);
    KIV_ASSERT(a != nullptr && b != nullptr && a->id != nullptr && b->id != nullptr);
    const int byName = strcasecmp(a->id, b->id);
    if (byName != 0) return byName < 0 ? KIV_LT : KIV_GT;
    if (a->type == transTypeNone || b->type == transTypeNone || a->type == b->type) return KIV_EQ;
    return a->type < b->type ? KIV_LT : KIV_GT;
}

KIV_RETCODE findSqlTrans(KIV_SQL hdbc, const char *name, ZSQL_TRANS_TYPE type, SQL_TRANS **out) {
    KIV_ASSERT(hdbc != nullptr && out != nullptr);
    *out = nullptr;
    if (hdbc->stTrans == nullptr || name == nullptr) return eINVTRID;
    SQL_TRANS key{};
    key.id = const_cast<char *>(name); // only read by the compare
    key.type = type;
    void *found = nullptr;
    if (b_stackFind(hdbc->stTrans, &key, &found) != sOKAY) return eINVTRID;
    *out = static_cast<SQL_TRANS *>(found);
    KIV_ASSERT((*out)->hdbc == hdbc);
    return sOKAY;
}

KIV_RETCODE sqlTransPush(KIV_SQL hdbc, SQL_TRANS *trans) {
    KIV_ASSERT(hdbc != nullptr && trans != nullptr && trans->hdbc == hdbc);
    if (hdbc->stTrans == nullptr) {
        KIV_TRY(b_stackCreateEx("sql_trans", 0, cxp_transCompare, nullptr, __FILE__, __LINE__, &hdbc->stTrans));
    }
    KIV_TRY(b_stackPush(hdbc->stTrans, trans));
    KIV_CHECK(b_stackCheck(hdbc->stTrans));
    return sOKAY;
}

SQL_TRANS *sqlTransTop(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    return static_cast<SQL_TRANS *>(b_stackTop(hdbc->stTrans));
}

uint64_t sqlTransCount(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    uint64_t n = 0;
    if (hdbc->stTrans != nullptr) (void)b_stackCount(hdbc->stTrans, &n); // cannot fail on a stack
    return n;
}

bool sqlTransCovers(KIV_SQL hdbc, KIV_DB db) {
    KIV_ASSERT(hdbc != nullptr && db != nullptr);
    if (hdbc->stTrans == nullptr) return false;
    for (B_STACK_NODE *n = hdbc->stTrans->top; n != nullptr; n = n->next) {
        const auto *trans = static_cast<const SQL_TRANS *>(n->data);
        if (trans->type == transTypeReadLock) continue;
        // Only the addresses of db's live marks are compared.
        for (KIV_TRANS m = db->trmark; m != nullptr; m = m->trnext) {
            for (const B_LL_NODE *h = trans->llTrans->head; h != nullptr; h = h->next)
                if (h->ptr == m) return true;
        }
    }
    return false;
}

KIV_RETCODE sqlTransAddCore(SQL_TRANS *trans, KIV_TRANS core) {
    KIV_ASSERT(trans != nullptr && trans->llTrans != nullptr && core != nullptr);
    kiv::sql::TransScope scope(trans->hdbc);
    return b_llAddTail(trans->llTrans, core) == sOKAY ? sOKAY : eNOMEMORY;
}

KIV_RETCODE endKivTrans(KIV_SQL hdbc, KIV_TRANS core) {
    kiv::sql::TransScope scope(hdbc);
    if (!liveHandle(hdbc, core)) return eDBNOTOPEN; // rolled back when its database closed
    return coreCode(kiv_transEnd(core));
}

KIV_RETCODE abortKivTrans(KIV_SQL hdbc, KIV_TRANS core) {
    kiv::sql::TransScope scope(hdbc);
    if (!liveHandle(hdbc, core)) return sOKAY; // rolled back when its database closed
    return coreCode(kiv_transEndRollback(core));
}

KIV_RETCODE freeKivTrans(KIV_SQL hdbc, KIV_TRANS core) {
    kiv::sql::TransScope scope(hdbc);
    if (!liveHandle(hdbc, core)) return sOKAY; // rolled back when its database closed
    return coreCode(kiv_transFree(core));
}

KIV_RETCODE precommitKivTrans(KIV_SQL hdbc, KIV_TRANS core) {
    kiv::sql::TransScope scope(hdbc);
    if (!liveHandle(hdbc, core)) return eDBNOTOPEN; // rolled back when its database closed
    // A read-only database's part of an update transaction is a read
    // transaction: it has nothing to write.
    if (core->transType == KIV_TRANS_ROOT_READ) return sOKAY;
    return coreCode(kiv_transPrecommit(core));
}

KIV_RETCODE rollbackKivTrans(KIV_SQL hdbc, KIV_TRANS core) {
    kiv::sql::TransScope scope(hdbc);
    if (!liveHandle(hdbc, core)) return eDBNOTOPEN; // rolled back when its database closed
    return coreCode(kiv_transRollback(core));
}

KIV_RETCODE sqlTransEnd(SQL_TRANS *trans) { return walkHandles(trans, endKivTrans); }
KIV_RETCODE sqlTransAbort(SQL_TRANS *trans) { return walkHandles(trans, abortKivTrans); }
KIV_RETCODE sqlTransRelease(SQL_TRANS *trans) { return walkHandles(trans, freeKivTrans); }

void freeSqlTrans(SQL_TRANS *trans, bool destroyList, PSP_MEMTAG tag) {
    if (trans == nullptr) return;
    KIV_ASSERT(tag != nullptr);
    // A handle the API handed out is refused from now on, not read.
    if (trans->bHandedOut) sqlRegistryRemove(trans);
    if (destroyList && trans->llTrans != nullptr) {
        b_llDestroy(trans->llTrans);
        trans->llTrans = nullptr;
    }
    if (ownedTables(trans->pWTabs)) PSP_FREE_MEM(trans->pWTabs, tag);
    if (ownedTables(trans->pRTabs)) PSP_FREE_MEM(trans->pRTabs, tag);
    while (trans->pActions != nullptr) {
        TREND_ACTION *a = trans->pActions;
        trans->pActions = a->next;
        PSP_FREE_MEM(a, tag);
    }
    if (trans->id != nullptr) PSP_FREE_MEM(trans->id, tag);
    PSP_FREE_MEM(trans, tag);
}

void freeSqlTransHandle(SQL_TRANS *trans, bool freeCore) {
    if (trans == nullptr) return;
    KIV_SQL hdbc = trans->hdbc;
    KIV_ASSERT(hdbc != nullptr);
    if (freeCore && trans->llTrans != nullptr) {
        // Every handle is let go, whatever one of them answers: the core
        // keeps a freed mark until its transaction ends.
        for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next)
            (void)freeKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr));
    }
    freeSqlTrans(trans, true, hdbc->contag);
}

KIV_RETCODE transSetCurrent(KIV_SQL hdbc, const SQL_TRANS *trans) {
    KIV_ASSERT(hdbc != nullptr && trans != nullptr && trans->id != nullptr);
    KIV_ASSERT(trans->type != transTypeReadLock && trans->type != transTypeSavepoint);
    kiv::sql::TransScope scope(hdbc);
    char *id = kiv::tagStrdup(hdbc->contag, trans->id);
    if (id == nullptr) return eNOMEMORY;
    if (hdbc->transId != nullptr) PSP_FREE_MEM(hdbc->transId, hdbc->contag);
    hdbc->transId = id;
    hdbc->transType = trans->type;
    return sOKAY;
}

bool sqlDbReadOnly(const OPEN_DB *odp) { return odp->kivOpenMode == KIV_OPEN_READONLY || odp->dbunion != KIV_FALSE; }

KIV_RETCODE transPushCurrent(KIV_SQL hdbc, SQL_TRANS *trans) {
    KIV_TRY(transSetCurrent(hdbc, trans));
    const KIV_RETCODE rc = sqlTransPush(hdbc, trans);
    if (rc != sOKAY) { // the connection goes back to no transaction
        PSP_FREE_MEM(hdbc->transId, hdbc->contag);
        hdbc->transId = nullptr;
        hdbc->transType = transTypeNone;
    }
    return rc;
}
