/*
 * udf_bind.cpp - functions a statement calls by name, bound for one
 * execution: the system functions, the functions of the modules the
 * application registered on the connection (their init callbacks run at
 * binding, their termination callbacks when the statement's results are
 * closed), and stored functions.
 *
 * A system function is bound to its row of SysUDFTable, a module's
 * function to the first row of its name among the connection's modules.
 * Else a stored function, loaded through the catalog; a name found
 * nowhere is refused with eSQL_NOPROC.
 */
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/zsql_routine.h"

namespace {

using kiv::exec::raise;

char *copyName(STMT_EXEC *sxp, const char *name) {
    char *p = kiv::tagStrdup(sxp->hstmt->exectag, name);
    if (p == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    return p;
}

// The UDF count of a state's packet: a routine's expression statements
// keep it in their own head.
uint16_t udfCount(const STMT_EXEC *sxp) {
    switch (sxp->stype) {
        case sqlASSIGN:
        case sqlIF:
        case sqlCALL:
        case sqlRETURN:
            return static_cast<const IF_STMT *>(sxp->ssp)->noudfs;
        default:
            break;
    }
    if (kiv::exec::isQueryType(sxp->stype)) return static_cast<const SELECT_STMT *>(sxp->ssp)->noudfs;
    return static_cast<const MOD_STMT *>(sxp->ssp)->noudfs;
}

// Termination callbacks of the first n bound functions whose init ran;
// their contexts freed.
void terminateUdfs(STMT_EXEC *sxp, uint16_t n) {
    KIV_STMT hstmt = sxp->hstmt;
    for (uint16_t i = 0; i < n; ++i) {
        UDF_EXEC &u = sxp->udfrefs[i];
        if (!u.c_based) {
            u.i.s_udf = nullptr;
            continue;
        }
        C_UDF_INFO &c = u.i.c_udf;
        if (c.dirty != 0 && c.pUdfEntry != nullptr && c.pUdfEntry->udfTerm != nullptr) {
            UdfNestScope nest(hstmt);
            c.pUdfEntry->udfTerm(hstmt, c.regCtx, c.ctx);
        }
        if (c.ctx != nullptr) PSP_FREE_MEM(c.ctx, hstmt->exectag);
        c.ctx = nullptr;
        c.dirty = 0;
    }
}

} // namespace

extern "C" void cxpInitUDF(uint16_t noudfs, const char *dp, STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && (noudfs == 0 || dp != nullptr));
    KIV_STMT hstmt = sxp->hstmt;
    if (noudfs == 0) return;
    if (sxp->udfrefs == nullptr) {
        sxp->udfrefs = kiv::tagNewArray<UDF_EXEC>(hstmt->exectag, noudfs);
        if (sxp->udfrefs == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    }
    // Every name is bound before any init callback runs: a name found
    // nowhere refuses the statement without having called into a module.
    for (uint16_t i = 0; i < noudfs; ++i, dp += std::strlen(dp) + 1) {
        UDF_EXEC &u = sxp->udfrefs[i];
        u = UDF_EXEC{};
        if (*dp == '\0') continue;
        if (const UDFLOADTABLE *sys = catFindSysUdf(dp); sys != nullptr) {
            u.name = copyName(sxp, dp);
            u.c_based = true;
            u.i.c_udf.pUdfEntry = sys;
            u.i.c_udf.szCtx = ZSQL_SYSUDF_CTX;
            continue;
        }
        const UDFLOADTABLE *row = nullptr;
        if (UDF_MOD *mod = cxpFindUDF(hstmt->hdbc, dp, &row); mod != nullptr) {
            u.name = copyName(sxp, dp);
            u.c_based = true;
            u.i.c_udf.pUdfEntry = row;
            u.i.c_udf.szCtx = mod->szUdfCtx;
            u.i.c_udf.regCtx = mod->pUdfRegCtx;
            continue;
        }
        // A stored function of the connection's databases.
        if (PROC_ENTRY *pe = catLoadProc(hstmt, nullptr, dp); pe != nullptr) {
            u.name = copyName(sxp, dp);
            u.c_based = false;
            u.i.s_udf = pe;
            continue;
        }
        raise(hstmt, eSQL_NOPROC, dp);
    }
    for (uint16_t i = 0; i < noudfs; ++i) {
        UDF_EXEC &u = sxp->udfrefs[i];
        if (!u.c_based) continue;
        C_UDF_INFO &c = u.i.c_udf;
        kiv_valueInit(&u.result);
        c.ctx = nullptr;
        const UDFLOADTABLE *row = c.pUdfEntry;
        // An aggregate's contexts are made per group by the grouping.
        if (c.szCtx > 0 && (row == nullptr || row->udfAggCall == nullptr)) {
            c.ctx = kiv::tagNewArray<uint8_t>(hstmt->exectag, c.szCtx);
            if (c.ctx == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        }
        if (row != nullptr && row->udfAggCall != nullptr && kiv::exec::isQueryType(sxp->stype))
            static_cast<SELECT_STMT *>(sxp->ssp)->flags |= ZSQL_SF_AGGREGATES;
        KIV_RETCODE rc = sOKAY;
        if (row != nullptr && row->udfInit != nullptr) {
            UdfNestScope nest(hstmt);
            rc = row->udfInit(hstmt, c.regCtx, c.ctx);
        }
        u.result.status = vsNULL;
        c.dirty = 1;
        if (rc != sOKAY) {
            // The functions initialised so far are terminated now: the
            // state of a failed execution is never closed by its owner.
            c.dirty = 0;
            terminateUdfs(sxp, i);
            raise(hstmt, rc, u.name);
        }
    }
}

extern "C" void cxpCleanupUDF(STMT_EXEC *sxp) {
    if (sxp == nullptr || sxp->udfrefs == nullptr) return;
    terminateUdfs(sxp, udfCount(sxp));
}
