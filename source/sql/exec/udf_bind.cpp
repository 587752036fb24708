/*
 * udf_bind.cpp - functions a statement calls by name, bound for one
 * execution: the system functions, the functions of the modules the
 * application registered on the connection (their init callbacks run at
 * binding, their termination callbacks when the statement's results are
 * closed), and stored functions.
 *
 * A system function has no row of callbacks in this build: it is bound by
 * name and run by the evaluator's system-function operation. Stored
 * functions are not loadable yet, so a name found neither among the
 * system functions nor in a module is refused with eSQL_NOPROC.
 */
#include <strings.h>

#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/zsql_routine.h"

namespace {

using kiv::exec::raise;

// The system functions, which a name matches before any module's.
constexpr const char *kSystemUdfs[] = {"query", "last_insert_id", "last_insert_guid", "new_guid"};
constexpr uint32_t kSystemUdfCtx = 32;

bool isSystemUdf(const char *name) {
    for (const char *s : kSystemUdfs)
        if (strcasecmp(s, name) == 0) return true;
    return false;
}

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

// The connection's and the statement's nesting counters raised around a
// callback into the application: the calls refused inside a function
// check them.
class UdfNest {
  public:
    explicit UdfNest(KIV_STMT hstmt) : hstmt_(hstmt) {
        ++hstmt_->hdbc->udfNest;
        ++hstmt_->udfNest;
    }
    ~UdfNest() {
        --hstmt_->hdbc->udfNest;
        --hstmt_->udfNest;
    }
    UdfNest(const UdfNest &) = delete;
    UdfNest &operator=(const UdfNest &) = delete;

  private:
    KIV_STMT hstmt_;
};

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
            UdfNest nest(hstmt);
            c.pUdfEntry->udfTerm(hstmt, c.regCtx, c.ctx);
        }
        if (c.ctx != nullptr) PSP_FREE_MEM(c.ctx, hstmt->exectag);
        c.ctx = nullptr;
        c.dirty = 0;
    }
}

} // namespace

extern "C" UDF_MOD *cxpFindUDF(KIV_SQL hdbc, const char *name, const UDFLOADTABLE **ppUdfEntry) {
    KIV_ASSERT(hdbc != nullptr && name != nullptr);
    auto *mods = static_cast<UDF_MOD *>(hdbc->udfMods);
    for (uint16_t m = 0; m < hdbc->noUdfMods; ++m) {
        const UDFLOADTABLE *table = mods[m].udfTable;
        for (uint16_t r = 0; table != nullptr && r < mods[m].noUDFs; ++r) {
            // A name fills its array without a terminator at most.
            if (strncasecmp(table[r].udfName, name, sizeof table[r].udfName) == 0 &&
                std::strlen(name) <= sizeof table[r].udfName) {
                if (ppUdfEntry != nullptr) *ppUdfEntry = &table[r];
                return &mods[m];
            }
        }
    }
    if (ppUdfEntry != nullptr) *ppUdfEntry = nullptr;
    return nullptr;
}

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
        if (isSystemUdf(dp)) {
            u.name = copyName(sxp, dp);
            u.c_based = true;
            u.i.c_udf.pUdfEntry = nullptr;
            u.i.c_udf.szCtx = kSystemUdfCtx;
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
            UdfNest nest(hstmt);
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
