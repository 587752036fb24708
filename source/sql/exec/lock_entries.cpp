/*
 * lock_entries.cpp - the tables a statement locks: the packet's lock
 * entries turned into one lock request per database (pTrans, noTrans) for
 * the transaction layer, each table once per list.
 */
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"

namespace {

constexpr const char *kWhere = "cxpAssignLockEntries";

template <class T>
T *lockArray(STMT_EXEC *sxp, size_t n) {
    T *p = kiv::tagNewArray<T>(sxp->hstmt->exectag, n);
    if (p == nullptr) kiv::exec::raise(sxp->hstmt, eNOMEMORY, kWhere);
    return p;
}

bool listHas(const KIV_TABLE_ID *list, uint32_t n, KIV_TABLE_ID id) {
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] == id) return true;
    return false;
}

} // namespace

extern "C" void cxpAssignLockEntries(STMT_EXEC *sxp, const LOCK_ENTRY *entries, uint32_t count) {
    KIV_ASSERT(sxp != nullptr && (count == 0 || entries != nullptr));
    KIV_ASSERT(sxp->pTrans == nullptr && sxp->noTrans == 0);
    if (count == 0) return;
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    // At most one request per entry; each list has room for every entry.
    auto *reqs = lockArray<TRANS_DATA>(sxp, count);
    uint16_t noreqs = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const LOCK_ENTRY &le = entries[e];
        const ZSQL_DBID dbno = cxpBindDbno(sxp, le.dbno);
        KIV_DB hDb = hdbc->dbs[dbno].hDb;
        TRANS_DATA *td = nullptr;
        for (uint16_t i = 0; i < noreqs && td == nullptr; ++i)
            if (reqs[i].hDb == hDb) td = &reqs[i];
        if (td == nullptr) {
            td = &reqs[noreqs++];
            td->hDb = hDb;
            td->pRLkTabs = lockArray<KIV_TABLE_ID>(sxp, count);
            td->pWLkTabs = lockArray<KIV_TABLE_ID>(sxp, count);
        }
        const auto id = static_cast<KIV_TABLE_ID>(0x10000u | (le.tblNdx & 0x7FFFu));
        if (le.type == lockWRITE) {
            if (!listHas(td->pWLkTabs, td->noWLkTabs, id)) td->pWLkTabs[td->noWLkTabs++] = id;
        } else if (le.type == lockREAD) {
            if (!listHas(td->pRLkTabs, td->noRLkTabs, id)) td->pRLkTabs[td->noRLkTabs++] = id;
        } else {
            kiv::exec::raiseFmt(sxp->hstmt, eSQL_SYSTEM, "lock entry of unknown kind %u", le.type);
        }
    }
    sxp->pTrans = reqs;
    sxp->noTrans = noreqs;
}
